/*
 * Gathers free functions with plain signatures over the live objects (map state, system state,
 * player, pictures, text windows, saves) and the ZiDaz library, and puts their addresses into one
 * table of function pointers. The frame and restart code fetches that table through
 * GetSceneServices and calls its entries, so control passes from there through an adapter here
 * into the module that does the work. The adapters keep no state of their own: they look the live
 * object up on each call, which lets the restart point replace those objects without touching the
 * table. The table itself is built at its first use and can be reset or emptied in place.
 */
#include "runtime/shell/SceneServices.h"
#include "runtime/shell/DebugWindowDialog.h"

#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxGraphicsDraw.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "Source/Library/Main/DxMask.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/shell/TitleScreen.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/testplay/DebugDataOverlay.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

void DrawSceneMap(Game_Scene& scene) {
    scene.Draw();
}
void UpdateLiveMap() {
    TheMapState.Update();
}
// The interpreter is reached through TheSystemState on each call because the restart point assigns
// a new Game_SystemState; a pointer kept here could outlive the interpreter it names.
void RunMainInterpreter() {
    TheSystemState.mainInterpreter->Update();
}
// The size is read again on each turn, so a runner appended during the pass still gets its frame
// in it: with two runners, one added at the end by the first is reached at index 2.
void RunCommonEventRunners() {
    // By index: a runner's script may change the list it stands in.
    for (std::size_t i = 0; i < TheMapState.runners.size(); ++i) TheMapState.runners[i].RunFrame();
}
void UpdateSoundManager() {
    TheSoundManager.Update();
}
void UpdateSystemTimers() {
    TheGameSystem.UpdateTimers();
}
void UpdateSystemEffects() {
    TheSystemState.UpdateEffects();
}
// The order decides what lies on top where boxes overlap: the main interpreter's is drawn first,
// then those of the map events, then those of the common event runners.
void DrawStringInputs() {
    TheSystemState.mainInterpreter->DrawStringInput();
    // A parallel map event's string input is drawn too, or the player would type into a box
    // that is never shown.
    for (Game_Event& event : TheMapState.events) event.DrawStringInput();
    for (std::size_t i = 0; i < TheMapState.runners.size(); ++i) {
        TheMapState.runners[i].DrawStringInput();
    }
}
// Without a player the transfer is dropped, not kept for later. The animation is reset after the
// move, so the player does not arrive in the middle of a step begun at the old place.
void TransferMapPlayer(std::int32_t x, std::int32_t y) {
    if (MapPlayer == nullptr) return;
    MapPlayer->TransferTo(x, y);
    MapPlayer->ResetAnimation();
}
void UpdateMapPlayer(bool inputPhase, bool updatePhase) {
    if (MapPlayer) MapPlayer->UpdateInput(inputPhase, updatePhase);
}
void GatherMapFollowers() {
    if (MapPlayer) MapPlayer->GatherFollowers();
}
// The restart point sets the new player's graphic and game settings after this call; made earlier,
// those settings would go to the player being replaced.
void ResetMapPlayer() {
    RebuildPlayer();
}
void RebuildSceneMapParts(Game_Scene& scene) {
    scene.RebuildMapParts();
}
void ReloadSceneEventGraphics(Game_Scene& scene) {
    scene.ReloadEventGraphics();
}
void SetSceneDisplayOrigin(Game_Scene& scene, std::int32_t x, std::int32_t y) {
    scene.SetDisplayOrigin(x, y);
}
void SetupSceneMapRenderer(Game_Scene& scene, bool loadTilesetImages) {
    scene.SetupMapRenderer(loadTilesetImages);
}
void UpdateScenePanoramaAndFog(Game_Scene& scene) {
    scene.UpdatePanoramaAndFog();
}
void ClearCachedGraphics() {
    ClearGraphicCache();
}
void FlushSaves() {
    FlushDirtySaves();
}
// Values still waiting to be written belong to the manager being replaced, so FlushSaves has to
// run first, as it does at the top of the restart point.
void ResetSaves() {
    ReplaceSaveManager();
}
// The stop call is there only once the MIDI player has been connected, which the start-up does
// when the game asks for MIDI and the player library loads; otherwise there is nothing to stop.
void StopMidiPlayback() {
    if (GetMidiPlayerCalls().stop) GetMidiPlayerCalls().stop();
}
int FlipLibraryScreen() {
    return ZiDaz::FlipScreen();
}
int ClearLibraryDrawTarget() {
    return ZiDaz::ClearDrawTarget(nullptr);
}
int SetLibraryDrawTarget(std::int32_t target) {
    return ZiDaz::SetDrawTarget(target);
}
int SelectLibraryTextureFilter(std::int32_t filter) {
    return ZiDaz::SelectTextureFilter(filter);
}
int SelectLibraryBlendMode(std::int32_t mode, std::int32_t parameter) {
    return ZiDaz::SelectBlendMode(mode, parameter);
}
// Painting goes through the system state's drawing hook, not straight to the library. With no hook
// installed nothing is painted and the result is 0.
int PaintLibraryRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                          std::uint32_t colour, bool fill) {
    auto paint = GetSystemStateDrawing().paintRectangle;
    return paint ? paint(x1, y1, x2, y2, colour, fill) : 0;
}
int SetLibraryBrightness(std::int32_t red, std::int32_t green, std::int32_t blue) {
    return ZiDaz::SetBrightnessColor(red, green, blue);
}
// Graph handles held anywhere else are dead after this. That is why the restart point releases the
// progress picture before the call and loads it again after it, and then makes the screen graphs
// and window skins anew.
int DeleteLibraryGraphs() {
    return ZiDaz::DeleteAllGraphs();
}
int DeleteLibrarySoftImages() {
    return ZiDaz::DeleteAllSoftImages();
}
void UpdateLivePictures() {
    ThePictureList.UpdatePictures();
}
void DrawLivePictureLayer(std::int32_t layer) {
    ThePictureList.DrawPictureLayer(layer);
}
void DropCachedLivePictureImage(const std::string& name) {
    DropCachedPictureImage(name);
}
void ResetLivePictures() {
    ThePictureList.Clear(true);
}
void ResetLiveMaskScreen() {
    TheMaskScreen.Reset();
}
int CreateLibraryMaskLayer() {
    return ZiDaz::CreateMaskLayer();
}
int SetLibraryMaskLayerActive(int flag) {
    return ZiDaz::SetMaskLayerActive(flag);
}
int SetLibraryKeepRunning(int flag) {
    return ZiDaz::SetKeepRunningWhenInactive(flag);
}
int SetLibraryMouseCursorVisible(int flag) {
    return ZiDaz::SetMouseCursorVisible(flag);
}
// The table's signature carries a mode, but the key handling takes none, so the argument is
// ignored.
void HandlePlayerKeys(std::int32_t) {
    HandleSystemKeys();
}

// The text windows are made at their first use, which loads their images; a reload right after
// would only load them twice.
void CloseMessageWindow() {
    // Even closing goes through the accessor that makes the window when there is none yet, so a
    // first call here can load images.
    ActiveMessageWindowRef().Close();
}
void CloseChoiceWindow() {
    ActiveChoiceWindowRef().Close();
}
void UpdateMessageWindow() {
    ActiveMessageWindowRef().Update();
}
void UpdateChoiceWindow() {
    ActiveChoiceWindowRef().Update();
}
void DrawMessageWindow() {
    ActiveMessageWindowRef().Draw();
}
void DrawChoiceWindow() {
    ActiveChoiceWindowRef().Draw();
}
// Needed after all graphs were deleted, since the skins went with them. A window that exists loads
// its skin again, and one that does not is made, so both exist afterwards.
void ReloadWindowSkins() {
    // The choice window's first, as after a graphics reset.
    if (ActiveChoiceWindow)
        ActiveChoiceWindow->LoadSkin();
    else
        ActiveChoiceWindowRef();
    if (ActiveMessageWindow)
        ActiveMessageWindow->LoadSkin();
    else
        ActiveMessageWindowRef();
}

// The empty braces set each pointer to null before the assignments, so a new entry in
// SceneServices that is not assigned here stays a null step and not a wild pointer. The default
// shutDownGame ends the process and never returns, so the restart point gets to its own "return
// false" only when that entry has been replaced or cleared.
SceneServices DefaultServices() {
    SceneServices s{};
    s.drawMap = DrawSceneMap;
    s.pollDownload = PollDownload;
    s.updateMap = UpdateLiveMap;
    s.runMainInterpreter = RunMainInterpreter;
    s.runCommonEvents = RunCommonEventRunners;
    s.updateSounds = UpdateSoundManager;
    s.updateTimers = UpdateSystemTimers;
    s.updateEffects = UpdateSystemEffects;
    s.drawStringInputs = DrawStringInputs;
    s.playerTransferTo = TransferMapPlayer;
    s.playerUpdateInput = UpdateMapPlayer;
    s.gatherFollowers = GatherMapFollowers;
    s.resetPlayer = ResetMapPlayer;
    s.flushDirtySaves = FlushSaves;
    s.clearGraphicCache = ClearCachedGraphics;
    s.selectDefaultFonts = SelectDefaultFonts;
    s.loadTextIcons = LoadTextIcons;
    s.closeMessageWindow = CloseMessageWindow;
    s.closeChoiceWindow = CloseChoiceWindow;
    s.updateMessageWindow = UpdateMessageWindow;
    s.updateChoiceWindow = UpdateChoiceWindow;
    s.drawMessageWindow = DrawMessageWindow;
    s.drawChoiceWindow = DrawChoiceWindow;
    s.reloadWindowSkins = ReloadWindowSkins;
    s.rebuildMapParts = RebuildSceneMapParts;
    s.reloadEventGraphics = ReloadSceneEventGraphics;
    s.setDisplayOrigin = SetSceneDisplayOrigin;
    s.setupMapRenderer = SetupSceneMapRenderer;
    s.updatePanoramaAndFog = UpdateScenePanoramaAndFog;
    s.resetSaveManager = ResetSaves;
    s.stopMidi = StopMidiPlayback;
    s.showStartupProgress = ShowStartupProgress;
    s.buildWindowTitle = BuildWindowTitle;
    s.flipScreen = FlipLibraryScreen;
    s.clearDrawTarget = ClearLibraryDrawTarget;
    s.setDrawTarget = SetLibraryDrawTarget;
    s.selectTextureFilter = SelectLibraryTextureFilter;
    s.setBlendMode = SelectLibraryBlendMode;
    s.paintRectangle = PaintLibraryRectangle;
    s.setBrightness = SetLibraryBrightness;
    s.deleteAllGraphs = DeleteLibraryGraphs;
    s.deleteAllSoftImages = DeleteLibrarySoftImages;
    s.updatePictures = UpdateLivePictures;
    s.drawPictureLayer = DrawLivePictureLayer;
    s.dropCachedPictureImage = DropCachedLivePictureImage;
    s.resetPictures = ResetLivePictures;
    s.resetMaskScreen = ResetLiveMaskScreen;
    s.createMaskLayer = CreateLibraryMaskLayer;
    s.setMaskLayerActive = SetLibraryMaskLayerActive;
    s.setKeepRunningInactive = SetLibraryKeepRunning;
    s.setMouseCursorVisible = SetLibraryMouseCursorVisible;
    s.handleSystemKeys = HandlePlayerKeys;
    s.drawDebugOverlay = DrawDebugDataOverlay;
    s.refreshDebugWindow = RefreshDebugWindow;
    s.updateWindowTitleInfo = UpdateWindowTitleInfo;
    // Common events that cannot be read at the restart point end the game at once.
    s.shutDownGame = [] { ShutDownGame(1); };
    return s;
}

// A local static is built at the first call, so the table is ready even for code that runs during
// static initialisation.
SceneServices& Services() {
    static SceneServices services = DefaultServices();
    return services;
}

}  // namespace

// Hands out the live table, not a copy: assigning to an entry changes it for every later caller.
SceneServices& GetSceneServices() {
    return Services();
}

// Assigns into the same object, so references taken earlier stay valid and see the defaults again.
void ResetSceneServices() {
    Services() = DefaultServices();
}

// After this, callers must test an entry before calling it, as the restart point's Call helper
// does.
void ClearSceneServices() {
    Services() = SceneServices{};
}
