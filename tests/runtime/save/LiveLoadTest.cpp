// A save loaded into the running game, followed through to what the next frames show: the map
// events keep the look the save restored, and the graphs of the game before the load are gone.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <tuple>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/data/MapData.h"
#include "runtime/data/TileSet.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/save/SaveTestSupport.h"
#include "runtime/script/CharacterCommands.h"
#include "runtime/script/ScreenCommands.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/shell/FrameLoopTestSupport.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_Fog.h"
#include "runtime/world/Game_Panorama.h"

namespace {

constexpr std::int32_t kMapId = 1;
constexpr std::int32_t kPageVariable = 2000005;
// System database type 8: the graphics a move route may switch to.
constexpr std::int32_t kGraphicListType = 8;

class LiveLoadTest : public save_test::SaveTest {
  protected:
    void SetUp() override {
        save_test::SaveTest::SetUp();
        // The map part reads its map file again, as in the game.
        ResetSavePartTable();
        GetSnapshotLiveServices().reloadDatabases = [] {
            LoadDatabases(DataPath, false);
            GiveNormalVariables();
            GiveMapSettings();
        };
        GetSnapshotLiveServices().reloadDatabases();
        savedHandler_ = GetCommandHandler(201);
        InstallCharacterCommands();
        InstallMapLinks();
        savedScreen_ = {ScreenWidth, ScreenHeight, WindowScale};
        ScreenWidth = 160;
        ScreenHeight = 120;
        WindowScale = 1;
        ASSERT_TRUE(
            gamedata::SaveBytes(PathOf("BasicData/CommonEvent.dat"),
                                gamedata::WriteCommonEventFile(Game_CommonEventList{}, {}, {})));
        WriteMap();
        Game_TileSet tiles;
        tiles.chipFlags.assign(64, 0);
        tiles.chipTags.assign(64, 0);
        TheMapState.tileSetList.tileSets = {tiles};
        ASSERT_TRUE(TheMapState.LoadMap(kMapId));
        player_->TransferTo(2, 2);
    }
    void TearDown() override {
        scene_.reset();
        if (libraryStarted_) {
            ClearGraphicCache();
            ZiDaz::EndLibrary();
            ZiDaz::MainWindow = ZiDaz::MainWindowState{};
            ZiDaz::GraphicsSystemState = ZiDaz::GraphicsSystemStateData{};
        }
        ScreenWidth = savedScreen_[0];
        ScreenHeight = savedScreen_[1];
        WindowScale = savedScreen_[2];
        SetCommandHandler(201, savedHandler_);
        ResetInterpreterLinks();
        ResetSceneServices();
        save_test::SaveTest::TearDown();
    }

    // Map 1 names its file; graphic list row 1 is "C.png".
    static void GiveMapSettings() {
        Game_DatabaseType settings;
        settings.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                               kNumberFieldBase + 2, kNumberFieldBase + 3};
        settings.entries.assign(2, Game_DatabaseEntry{{-2, -2, 0, -1}, {"m.mps"}});
        TheSystemDatabase.types[0] = settings;
        Game_DatabaseType graphics;
        graphics.fieldKinds = {kStringFieldBase};
        graphics.entries = {Game_DatabaseEntry{{}, {""}}, Game_DatabaseEntry{{}, {"C.png"}}};
        TheSystemDatabase.types[kGraphicListType] = graphics;
    }

    // A 10 x 8 map with event 0: page 0 shows "A.png"; page 1, taken while normal variable 5 is
    // 1, shows "B.png" at full opacity and move speed 3.
    void WriteMap() {
        Game_MapData map;
        map.header.name = "Load";
        map.header.tileSetNumber = 0;
        map.header.width = 10;
        map.header.height = 8;
        map.ResetLayers();
        for (std::int32_t& v : map.layers[0]) v = 0;
        Game_EventData event;
        event.id = 0;
        event.name = "Guide";
        event.x = 4;
        event.y = 3;
        Game_EventPage first;
        first.graphicFile = "A.png";
        first.commands = {Game_EventCommand{}};
        first.commands[0].arguments = {kEndOfListCode};
        first.commandCount = 1;
        Game_EventPage second = first;
        second.graphicFile = "B.png";
        second.condition.conditions[0] = 1 | 2 << 4;  // variable == value
        second.condition.variableIds[0] = kPageVariable;
        second.condition.values[0] = 1;
        event.pages = {first, second};
        event.pageCount = 2;
        map.events = {event};
        map.header.eventCount = 1;
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("m.mps"), gamedata::WriteMapFile(map, {})));
    }

    // Runs one event command through its handler.
    static void Run(Game_EventCommand command) {
        auto list = std::make_shared<Game_CommandList>();
        list->push_back(std::move(command));
        Game_Interpreter i;
        i.Start(list, -1, -1);
        i.currentCommand = &(*i.list)[0];
        ASSERT_TRUE(GetCommandHandler(i.currentCommand->Code())(i));
    }

    static Game_EventCommand Command(std::initializer_list<std::int32_t> arguments) {
        Game_EventCommand c;
        c.arguments = arguments;
        return c;
    }

    // The scene with only the map's own update among the frame's outside steps.
    Game_Scene& Scene() {
        if (!scene_) {
            const SceneServices defaults = GetSceneServices();
            ClearSceneServices();
            GetSceneServices().updateMap = defaults.updateMap;
            scene_ = std::make_unique<Game_Scene>();
        }
        return *scene_;
    }

    void StartSoftwareLibrary() {
        ZiDaz::StoreWindowModeFlag(1);
        ZiDaz::SetUseHardwareDrawing(0);
        ASSERT_EQ(ZiDaz::SetScreenMode(ScreenWidth, ScreenHeight, 32, 0), 0);
        ASSERT_EQ(ZiDaz::StartLibrary(), 0);
        libraryStarted_ = true;
    }

    Game_Event& Event() { return *TheMapState.FindEvent(0); }

    frame_test::VirtualClockScope clock_;
    std::unique_ptr<Game_Scene> scene_;

  private:
    CommandHandler savedHandler_ = nullptr;
    std::array<std::int32_t, 3> savedScreen_{};
    bool libraryStarted_ = false;
};

TEST_F(LiveLoadTest, MapEventsKeepTheLookAndMovementTheSaveRestored) {
    TheVariables.SetValue(kPageVariable, 1);
    TheMapState.RefreshEvents();
    ASSERT_EQ(Event().pageIndex, 1);
    ASSERT_EQ(Event().graphicName, "B.png");
    // A script gives the event another graphic, opacity and speed.
    Game_EventCommand route;
    route.arguments = {201, 0};
    Game_MoveRoute moves;
    moves.commands = {Game_MoveCommand{44, {1}, ""}, Game_MoveCommand{45, {100}, ""},
                      Game_MoveCommand{29, {5}, ""}};
    route.moveRoute = moves;
    Run(route);
    ASSERT_EQ(Event().graphicName, "C.png");
    ASSERT_EQ(Event().opacity, 100);
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    TheVariables.SetValue(kPageVariable, 0);
    TheMapState.RefreshEvents();
    ASSERT_EQ(Event().graphicName, "A.png");
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    // The first frame finishes the load: the events take their pages again.
    Scene().UpdateFrame();
    EXPECT_EQ(Event().pageIndex, 1);
    EXPECT_EQ(Event().graphicName, "C.png");
    EXPECT_EQ(Event().opacity, 100);
    EXPECT_EQ(Event().moveSpeed, 5);
    // Later page changes take the page's look again.
    TheVariables.SetValue(kPageVariable, 0);
    TheMapState.refreshRequest = 1;
    Scene().UpdateFrame();
    EXPECT_EQ(Event().pageIndex, 0);
    EXPECT_EQ(Event().graphicName, "A.png");
    EXPECT_EQ(Event().opacity, 255);
}

// A tileset switched by a script is named nowhere in a save, only its images and chip flags are:
// after a load the map still reads the switched tileset's tile tags, and restoring the chip flags
// gives back the switched tileset's flags, not those of the map's own tileset.
TEST_F(LiveLoadTest, ATilesetSwitchedByAScriptKeepsItsTagsAndFlagsAcrossALoad) {
    Game_TileSet own, night;
    for (Game_TileSet* set : {&own, &night}) {
        set->chipFlags.assign(64, 0);
        set->chipTags.assign(64, 0);
    }
    own.imageFiles[0] = "Day.png";
    own.chipTags[32] = 3;
    night.imageFiles[0] = "Night.png";
    night.chipTags[32] = 7;
    night.chipFlags[32] = 0xF;
    TheMapState.tileSetList.tileSets = {own, night};
    ASSERT_TRUE(TheMapState.LoadMap(kMapId));
    ASSERT_EQ(TheMapState.GetTileTag(4, 4), 3);
    Run(Command({241, 1}));
    ASSERT_EQ(TheMapState.GetTileTag(4, 4), 7);
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    Scene().UpdateFrame();
    EXPECT_EQ(TheMapState.imageNames[0], "Night.png");
    EXPECT_EQ(TheMapState.GetTileTag(4, 4), 7);
    TheMapState.tileFlags[32] = 0;  // a script opens the floor, then restores every chip's flags
    Run(Command({240, -1000000}));
    EXPECT_EQ(TheMapState.tileFlags[32], 0xF);
}

// On a map that loops both ways, a save made while the view is scrolled past the map's width and
// an event is halfway through a step over the left seam comes back as it was: the view where it
// was, and the event arriving on the far side.
TEST_F(LiveLoadTest, ALoopingMapComesBackWithItsViewAndAnEventHalfwayOverTheSeam) {
    GetSnapshotLiveServices().reloadDatabases = [] {
        LoadDatabases(DataPath, false);
        GiveNormalVariables();
        GiveMapSettings();
        TheSystemDatabase.types[0].entries[kMapId].numbers[2] = 3;  // loops both ways
    };
    GetSnapshotLiveServices().reloadDatabases();
    ASSERT_TRUE(TheMapState.LoadMap(kMapId));
    ASSERT_TRUE(TheMapState.loopX && TheMapState.loopY);
    Event().PlaceAt(0, 0, 0);
    Event().MoveInDirection(4, true);
    ASSERT_EQ(Event().x, -1);
    TheMapState.ScrollRight(2 * 10 * TileSize * 4 + 40);
    const std::int32_t display = TheMapState.displayX;
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    Event().PlaceAt(5, 5, 0);
    TheMapState.displayX = 0;
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    for (int frame = 0; frame < 20; ++frame) Scene().UpdateFrame();
    EXPECT_EQ(TheMapState.displayX, display);
    EXPECT_EQ(Event().x, 2 * 10 - 1);
    EXPECT_EQ(Event().y, 0);
    EXPECT_FALSE(Event().CheckBetweenTiles());
}

TEST_F(LiveLoadTest, ALoadDeletesTheGraphsOfTheGameBefore) {
    StartSoftwareLibrary();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    const int settled = ZiDaz::GetGraphHandleCount();
    // Graphs outside the graphic cache: a screen copy a script made, a cut piece of it.
    const int copy = ZiDaz::CreateDrawableGraph(32, 32, 0);
    ASSERT_GE(copy, 0);
    ASSERT_GE(ZiDaz::DeriveGraphFromRect(0, 0, 8, 8, copy), 0);
    ASSERT_EQ(ZiDaz::GetGraphHandleCount(), settled + 2);
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    EXPECT_EQ(ZiDaz::GetGraphHandleCount(), settled);
    int w = 0, h = 0;
    EXPECT_EQ(ZiDaz::GetGraphSize(copy, &w, &h), -1);
}

// Graph handles are a slot and a check number that wraps at 255, and new graphs take the lowest
// free slots: after a load has deleted every graph, an old number still kept somewhere names one
// of the load's new graphs whenever the check numbers come round to it. Before each load here the
// game runs one more frame than before, each making and deleting one passing graph (as a scaled
// window's cursor cell does), so the loads meet the check numbers at every value they take. After
// each load and the frame that makes the windows' graphs again, every picture, window skin and
// the transition image must still be there to draw.
TEST_F(LiveLoadTest, EveryLoadTimingKeepsTheGraphsTheLoadMade) {
    StartSoftwareLibrary();
    graphics_test::UsePlayerImageSettings();
    // The text windows live on after the test: they forget what they hold before the library ends.
    struct ForgetGraphs {
        ~ForgetGraphs() { ZiDaz::DeleteAllGraphs(); }
    } forgetGraphs;
    const auto grey = [](int, int) { return 0x808080u; };
    for (const auto& [name, w, h] :
         {std::tuple{"Wait.bmp", 16, 16}, std::tuple{"Skin.bmp", 48, 48},
          std::tuple{"Cursor.bmp", 48, 48}, std::tuple{"Pic.bmp", 32, 32},
          std::tuple{"Wipe.bmp", 160, 120}}) {
        ASSERT_TRUE(graphics_test::WriteBmp(dir / name, w, h, grey));
    }
    // Window images (system type 10): the key-wait cursor, the choice skin and the choice
    // cursor; transition image 0 (type 11).
    static const auto giveImages = [] {
        Game_DatabaseType windows;
        windows.fieldKinds = {kStringFieldBase, kNumberFieldBase};
        windows.entries = {Game_DatabaseEntry{{1}, {"Wait.bmp"}},
                           Game_DatabaseEntry{{1}, {"Skin.bmp"}},
                           Game_DatabaseEntry{{1}, {"Cursor.bmp"}}};
        TheSystemDatabase.types[10] = windows;
        Game_DatabaseType transitions;
        transitions.fieldKinds = {kStringFieldBase};
        transitions.entries = {Game_DatabaseEntry{{}, {"Wipe.bmp"}}};
        TheSystemDatabase.types[11] = transitions;
    };
    GetSnapshotLiveServices().reloadDatabases = [] {
        LoadDatabases(DataPath, false);
        GiveNormalVariables();
        GiveMapSettings();
        giveImages();
    };
    giveImages();

    ActiveMessageWindowRef().LoadSkin();
    ActiveChoiceWindowRef().LoadSkin();
    TheGameSystem.CreateScreenGraphs();
    TheSystemState.transitionImage = 0;
    TheGameSystem.SetTransition(0, 20, 0);
    auto picture = std::make_unique<Game_Picture>();
    picture->id = 1;
    picture->fileName = "Pic.bmp";
    picture->divisionsX = picture->divisionsY = 2;
    ASSERT_TRUE(picture->LoadImage("Pic.bmp", 2, 2));
    ThePictureList.pictures.push_back(std::move(picture));
    ThePictureList.RebuildIndex();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    const auto draws = [](int graph, int w, int h) {
        int gw = 0, gh = 0;
        return ZiDaz::GetGraphSize(graph, &gw, &gh) == 0 && gw == w && gh == h;
    };
    for (int frames = 0; frames < 300; ++frames) {
        SCOPED_TRACE(frames);
        for (int f = 0; f < frames; ++f) {
            const int passing = ZiDaz::CreateDrawableGraph(8, 8, 0);
            ASSERT_GE(passing, 0);
            ZiDaz::DestroyGraph(passing);
        }
        ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
        // The frame after a load makes the windows' graphs again, letting go of the old ones.
        ActiveMessageWindowRef().LoadSkin();
        ActiveChoiceWindowRef().LoadSkin();

        const Game_ChoiceWindow& choice = ActiveChoiceWindowRef();
        ASSERT_EQ(choice.skinGraphs.size(), 10u);
        ASSERT_EQ(choice.cursorGraphs.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
            const int size = i == 0 ? 48 : 16;
            ASSERT_TRUE(draws(choice.skinGraphs[i], size, size)) << "skin " << i;
            ASSERT_TRUE(draws(choice.cursorGraphs[i], size, size)) << "cursor " << i;
        }
        ASSERT_TRUE(draws(ActiveMessageWindowRef().cursorGraph, 16, 16));
        ASSERT_TRUE(draws(TheGameSystem.captureGraph, 160, 120));
        ASSERT_TRUE(draws(TheGameSystem.storedScreenGraph, 160, 120));
        ASSERT_TRUE(draws(TheGameSystem.transitionImage, 160, 120));
        const Game_Picture* shown = ThePictureList.Find(1);
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->cellHandles.size(), 4u);
        for (const std::int32_t cell : shown->cellHandles) ASSERT_TRUE(draws(cell, 16, 16));
        ASSERT_EQ(PictureImageCache.entries.size(), 1u);
        ASSERT_TRUE(draws(PictureImageCache.entries[0].wholeGraph, 32, 32));
    }
}

// A game sets its transition image once and later names it again as -2 ("the image already
// chosen"); it saves, quits, and a new session loads the save: the load has no image of its own
// to take again, so the saved settings must still name the game's image.
TEST_F(LiveLoadTest, ATransitionImageNamedAgainAsMinusTwoComesBackInANewSession) {
    StartSoftwareLibrary();
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "Wipe.bmp", 40, 30,
                                        [](int x, int) { return x < 20 ? 0x000000u : 0xFFFFFFu; }));
    GetSnapshotLiveServices().reloadDatabases = [] {
        LoadDatabases(DataPath, false);
        GiveNormalVariables();
        GiveMapSettings();
        Game_DatabaseType transitions;
        transitions.fieldKinds = {kStringFieldBase};
        transitions.entries = {Game_DatabaseEntry{{}, {"Wipe.bmp"}}};
        TheSystemDatabase.types[11] = transitions;
    };
    GetSnapshotLiveServices().reloadDatabases();
    const CommandHandler savedSettings = GetCommandHandler(160);
    InstallScreenCommands();
    Run(Command({160, 0, 1 << 16 | 20}));
    Run(Command({160, -2, 45}));
    SetCommandHandler(160, savedSettings);
    const auto wipeLoaded = [] {
        int w = 0, h = 0;
        return TheGameSystem.transitionWithoutImage == 0 &&
               ZiDaz::GetGraphSize(TheGameSystem.transitionImage, &w, &h) == 0 && w == 160 &&
               h == 120;
    };
    ASSERT_TRUE(wipeLoaded());
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    // The new session starts with no transition image chosen.
    TheGameSystem.SetTransition(-1, 0, 0);
    TheSystemState = Game_SystemState{};
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    EXPECT_TRUE(wipeLoaded());
    EXPECT_EQ(TheGameSystem.transitionTime, 20);
    EXPECT_EQ(TheGameSystem.transitionMode, 1);
}

// A script that numbers the panorama on a map whose own panorama is given as text: a save of that
// game loads back with the number the script set (system variable 66) and its image, not with
// the map's text taking over again.
TEST_F(LiveLoadTest, ANumberedPanoramaOnAMapWithATextPanoramaComesBackNumbered) {
    StartSoftwareLibrary();
    const auto colour = [](std::uint32_t c) { return [c](int, int) { return c; }; };
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "Text.bmp", 160, 120, colour(0x0000FFu)));
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "Far.bmp", 160, 120, colour(0xFF0000u)));
    GetSnapshotLiveServices().reloadDatabases = [] {
        LoadDatabases(DataPath, false);
        GiveNormalVariables();
        GiveMapSettings();
        // Map 1 gives its panorama as text (field 4 is -3, field 7 the text).
        Game_DatabaseType& settings = TheSystemDatabase.types[0];
        settings.fieldKinds = {kStringFieldBase,     kNumberFieldBase,     kNumberFieldBase + 1,
                               kNumberFieldBase + 2, kNumberFieldBase + 3, kNumberFieldBase + 4,
                               kNumberFieldBase + 5, kStringFieldBase + 1};
        settings.entries.assign(
            2, Game_DatabaseEntry{{-2, -2, 0, -3, 0, 0}, {"m.mps", "Text.bmp\n0\n0\n0"}});
        Game_DatabaseType backdrops;
        backdrops.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                                kNumberFieldBase + 2};
        backdrops.entries = {Game_DatabaseEntry{{3, 0, 0}, {"Far.bmp"}}};
        TheSystemDatabase.types[kBackdropDatabaseType] = backdrops;
    };
    GetSnapshotLiveServices().reloadDatabases();
    InstallSystemVariables();
    ASSERT_TRUE(TheMapState.LoadMap(kMapId));
    // The scene rebuilds its panorama after the load, as in the game.
    const SceneServices defaults = GetSceneServices();
    Scene();
    GetSceneServices().rebuildMapParts = defaults.rebuildMapParts;
    GetSceneServices().clearGraphicCache = defaults.clearGraphicCache;
    const auto panorama = [] { return static_cast<Game_Panorama*>(TheGameSystem.activePanorama); };
    const auto shownFile = [&] {
        const std::int32_t entry = panorama()->graphic;
        for (const auto& [name, index] : GraphicCache.nameMap)
            if (index == entry) return name;
        return std::string("(none)");
    };
    panorama()->Draw();
    ASSERT_EQ(GetSystemVariable(TheVariables, 66), -2);
    ASSERT_EQ(shownFile(), "Text.bmp");
    SetSystemVariable(TheVariables, 66, 0);
    panorama()->Draw();
    ASSERT_EQ(shownFile(), "Far.bmp");
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));

    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    Scene().UpdateFrame();
    panorama()->Draw();
    EXPECT_EQ(GetSystemVariable(TheVariables, 66), 0);
    EXPECT_EQ(shownFile(), "Far.bmp");
    EXPECT_EQ(GetSystemVariable(TheVariables, 67), 3);

    // A script that gives the fog a text and then loads in the same frame: the save's numbered
    // fog stands, not the text given before the load.
    SetSystemVariable(TheVariables, 61, 0);
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    SetSystemString(TheVariables, 31, "Text.bmp");
    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    Scene().UpdateFrame();
    static_cast<Game_Fog*>(TheGameSystem.activeFog)->Draw();
    EXPECT_EQ(GetSystemVariable(TheVariables, 61), 0);
}

}  // namespace
