/*
 * Moves the game state between three places: the live globals, a snapshot object and
 * TheSaveStream. Both directions walk one table whose order is the order of the bytes in a save,
 * so writing and reading cannot drift apart. A save copies the live parts into a snapshot, which
 * then writes itself; a load fills either a snapshot or the live globals. The live load wraps the
 * reads in steps that tear down graphics, fonts and sounds first and apply the loaded settings
 * afterwards. These steps go through a second table of function pointers, where a null entry skips
 * its step.
 */
#include "runtime/save/Game_SaveData.h"

#include "Source/Library/Main/DxGraphicsGraph.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/CompilePass.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_Player.h"

// ---- Player and followers ----

void Game_PlayerPart::CopyFromLive() {
    if (MapPlayer != nullptr) player = *MapPlayer;
}

// Without a live player the part is dropped silently; a caller that has just read it has still
// moved the stream past its bytes.
void Game_PlayerPart::CopyToLive() const {
    if (MapPlayer != nullptr) *MapPlayer = player;
}

// ---- The snapshot ----

Game_SaveData::Game_SaveData() {
    Relink();
    systemState.savedFlag = 0;
}

// Written out for the Relink at the end: the variables hold a pointer to a system state, and it
// must name this object's own member, not the one in `other`. A member added to the class must be
// added here and in operator= too.
Game_SaveData::Game_SaveData(const Game_SaveData& other)
    : mapState(other.mapState),
      systemState(other.systemState),
      variables(other.variables),
      playerPart(other.playerPart),
      pictures(other.pictures),
      variableDatabase(other.variableDatabase),
      inputReplay(other.inputReplay) {
    Relink();
}

Game_SaveData& Game_SaveData::operator=(const Game_SaveData& other) {
    if (this == &other) return *this;
    mapState = other.mapState;
    systemState = other.systemState;
    variables = other.variables;
    playerPart = other.playerPart;
    pictures = other.pictures;
    variableDatabase = other.variableDatabase;
    inputReplay = other.inputReplay;
    Relink();
    return *this;
}

// EncodeSaveFile calls this twice, first to measure and then to write into a buffer sized from
// that measure, so a part's write should give the same length both times.
bool Game_SaveData::WriteSave() {
    // The map state, first in the body, always writes a text to carry them.
    TheSaveStream.nextTextTail = variableDatabase.DataNamesForAnEarlierText();
    for (const SavePart& part : SavePartTable()) part.write(*this);
    // Cleared so that a tail no text has taken cannot end up on a text written later.
    TheSaveStream.nextTextTail.clear();
    systemState.savedFlag = 1;
    return true;
}

namespace {

// Everything a load into the live game does before the parts are read (steps 1 to 7).
void PrepareLiveLoad() {
    const SnapshotLiveServices& s = GetSnapshotLiveServices();
    if (s.stopMusic) s.stopMusic();
    if (s.clearGraphicCache) s.clearGraphicCache();
    if (s.deleteAllGraphs) s.deleteAllGraphs();
    // Must follow deleteAllGraphs, which would take the new screen graphs with the old ones.
    if (s.createScreenGraphs) s.createScreenGraphs();
    TheGameSystem.sceneReloadRequested = 1;
    // The map is reset here because its default table entry has no resetLive.
    TheMapState.Reset();
    if (s.selectDefaultFonts) s.selectDefaultFonts();
    if (s.resetFontCache) s.resetFontCache();
    if (s.loadTextIcons) s.loadTextIcons();
    for (const SavePart& part : SavePartTable())
        if (part.resetLive) part.resetLive();
    if (TestPlay && s.reloadCommonEvents) s.reloadCommonEvents();
    // Runs after the resets but before the parts are read, so the level comes from the fresh
    // system state, not from the save.
    if (s.setFrameSkipLevel) s.setFrameSkipLevel(TheSystemState.frameSkipLevel);
    if (s.clearScheduledSounds) s.clearScheduledSounds();
    // Gives the databases their data file contents first; the database part read later puts the
    // saved variable database over them.
    if (s.reloadDatabases) s.reloadDatabases();
}

// Steps 9 and 10, after the parts.
void FinishLiveLoad() {
    const SnapshotLiveServices& s = GetSnapshotLiveServices();
    TheMapState.refreshRequest = 1;
    if (MapPlayer != nullptr) {
        // An empty list gets one byte, so that the write to index 0 stays in bounds.
        if (MapPlayer->settingBytes.empty()) MapPlayer->settingBytes.resize(1);
        // Only the low byte is kept: a playerShadow of 257 is stored as 1. The system state has
        // been read by now, so its value replaces whatever the player part brought.
        MapPlayer->settingBytes[0] = static_cast<std::uint8_t>(TheSystemState.playerShadow & 0xFF);
    }
    if (s.setTransition)
        s.setTransition(TheSystemState.transitionImage, TheSystemState.transitionTime,
                        TheSystemState.transitionMode);
    if (s.setFontSlot) {
        // The loaded names go over the default fonts chosen before the read; the index in the list
        // is the slot number.
        for (std::size_t i = 0; i < TheSystemState.fontNames.size(); ++i)
            s.setFontSlot(static_cast<std::int32_t>(i), TheSystemState.fontNames[i]);
    }
    if (!TestPlay) TheGameSystem.titleInfoMode = -10;
}

}  // namespace

// Load first reads the same body into a scratch snapshot and rewinds the stream, so the live game
// is touched only after that read has passed its checks.
bool Game_SaveData::ReadSave(bool toLive) {
    auto& table = SavePartTable();
    bool ok = true;
    if (!toLive) {
        mapState.Reset();
        pictures.Clear(false);
        // Every reader runs even after one failed: each checks the stream again, and the caller
        // judges the whole read.
        for (const SavePart& part : table) ok = part.read(*this) && ok;
        Relink();
        return ok;
    }
    PrepareLiveLoad();
    // Stops one short of the end: with seven entries, i runs from 0 to 5, and the replay at index
    // 6 is read after FinishLiveLoad. The reader stands left of `&&`, so it runs even when `ok` is
    // already false.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) ok = table[i].readLive() && ok;
    FinishLiveLoad();
    ok = table.back().readLive() && ok;
    return ok;
}

// ---- The part table ----

namespace {

// With no live player this returns a default part, so a snapshot does not keep the player of an
// earlier save.
Game_PlayerPart LivePlayerPart() {
    Game_PlayerPart part;
    part.CopyFromLive();
    return part;
}

// Each entry lists name, copyFromLive, write, read, resetLive and readLive. Only copyFromLive and
// resetLive are tested for null before the call; a replacement entry must supply the other three.
// The replay has no copyFromLive, so a save leaves the snapshot's own inputReplay as it was.
std::array<SavePart, kSavePartCount> DefaultParts() {
    return {{
        {"map", [](Game_SaveData& d) { d.mapState = TheMapState; },
         [](Game_SaveData& d) { d.mapState.WriteSave(); },
         [](Game_SaveData& d) { return d.mapState.ReadSave(false); }, nullptr,
         [] { return TheMapState.ReadSave(true); }},
        {"system", [](Game_SaveData& d) { d.systemState = TheSystemState; },
         [](Game_SaveData& d) { d.systemState.WriteSave(); },
         [](Game_SaveData& d) { return d.systemState.ReadSave(); },
         [] {
             // The tile image list is no part of a save: the list the game set up stays for
             // the loaded game's map, as it stays until the game resets it.
             std::vector<TileImageEntry> tileImages = std::move(TheSystemState.tileImageList);
             TheSystemState = Game_SystemState();
             TheSystemState.tileImageList = std::move(tileImages);
         },
         [] { return TheSystemState.ReadSave(); }},
        {"variables",
         [](Game_SaveData& d) {
             d.variables = TheVariables;
             // The assignment may bring the live link along; the snapshot's variables must use the
             // snapshot's system state.
             d.Relink();
         },
         [](Game_SaveData& d) { d.variables.Save(); },
         [](Game_SaveData& d) {
             const bool ok = d.variables.Load(false);
             d.Relink();
             return ok;
         },
         [] { TheVariables = Game_Variables(); },
         [] {
             const bool ok = TheVariables.Load(true);
             // The reset put a fresh Game_Variables here, so the link to the live system state is
             // set again, even after a failed load.
             TheVariables.systemState = &TheSystemState;
             return ok;
         }},
        {"player", [](Game_SaveData& d) { d.playerPart = LivePlayerPart(); },
         [](Game_SaveData& d) { d.playerPart.WriteSave(); },
         [](Game_SaveData& d) { return d.playerPart.ReadSave(); },
         [] { Game_PlayerPart().CopyToLive(); },
         [] {
             Game_PlayerPart part;
             const bool ok = part.ReadSave();
             // Copied even when the read failed; the result tells the caller.
             part.CopyToLive();
             return ok;
         }},
        {"pictures", [](Game_SaveData& d) { d.pictures = ThePictureList; },
         [](Game_SaveData& d) { d.pictures.Save(); },
         [](Game_SaveData& d) { return d.pictures.Load(false); },
         [] { ThePictureList.Clear(true); }, [] { return ThePictureList.Load(true); }},
        {"database", [](Game_SaveData& d) { d.variableDatabase = TheVariableDatabase; },
         [](Game_SaveData& d) { d.variableDatabase.WriteSave(); },
         [](Game_SaveData& d) { return d.variableDatabase.ReadSave(); },
         [] { TheVariableDatabase = Game_Database(); },
         [] {
             const bool ok = TheVariableDatabase.ReadSave();
             // The names now match the saved entries (and their counts), not the data files'.
             BuildDatabaseNameIndex();
             return ok;
         }},
        {"replay", nullptr, [](Game_SaveData& d) { Game_InputReplay::Save(&d.inputReplay); },
         [](Game_SaveData& d) { return d.inputReplay.Load(); }, nullptr,
         [] { return TheInputReplay.Load(); }},
    }};
}

// Built on first use, so a module may replace entries during start-up without depending on the
// order in which globals are initialised.
std::array<SavePart, kSavePartCount>& Table() {
    static std::array<SavePart, kSavePartCount> table = DefaultParts();
    return table;
}

// The inserted file list and the name map belong to the old events, so both are emptied before the
// load, and the map is rebuilt from the new events before they are compiled.
void ReloadCommonEventsForTestPlay() {
    InsertedCommonFiles.clear();
    CommonEventNameMap.clear();
    TheCommonEvents.EnsureNotEmpty();
    LoadCommonEvents("BasicData/CommonEvent.dat");
    BuildCommonEventNameMap();
    CompileCommonEvents();
}

void ReloadAllDatabases() {
    LoadDatabases(DataPath, false);
    BuildDatabaseNameIndex();
}

SnapshotLiveServices DefaultLiveServices() {
    // The braces set every pointer to null, so a service not assigned below is skipped rather than
    // called through a stray value.
    SnapshotLiveServices s{};
    s.stopMusic = [] {
        TheSoundManager.Play(SoundKind::Bgm, -1, 0, 0, 0);
        TheSoundManager.Play(SoundKind::Bgs, -1, 0, 0, 0);
    };
    s.createScreenGraphs = [] { TheGameSystem.CreateScreenGraphs(); };
    s.reloadCommonEvents = ReloadCommonEventsForTestPlay;
    s.setFrameSkipLevel = SetFrameSkipLevel;
    s.clearScheduledSounds = [] { TheSoundManager.ClearScheduledSounds(); };
    s.reloadDatabases = ReloadAllDatabases;
    s.setTransition = [](std::int32_t image, std::int32_t time, std::int32_t mode) {
        TheGameSystem.SetTransition(image, time, mode);
    };
    s.clearGraphicCache = [] { ClearGraphicCache(); };
    // Graphs outside the graphic cache (pictures, captures, effect screens) go too; the steps
    // after it make what the loaded game needs anew.
    s.deleteAllGraphs = [] { ZiDaz::DeleteAllGraphs(); };
    s.selectDefaultFonts = SelectDefaultFonts;
    s.resetFontCache = ResetFontCache;
    s.loadTextIcons = LoadTextIcons;
    s.setFontSlot = [](std::int32_t slot, const std::string& face) { SetFontSlot(slot, face); };
    return s;
}

SnapshotLiveServices& LiveServices() {
    static SnapshotLiveServices services = DefaultLiveServices();
    return services;
}

}  // namespace

std::array<SavePart, kSavePartCount>& SavePartTable() {
    return Table();
}

// Assigns into the same array, so references already taken from SavePartTable stay valid and see
// the defaults.
void ResetSavePartTable() {
    Table() = DefaultParts();
}

SnapshotLiveServices& GetSnapshotLiveServices() {
    return LiveServices();
}

// Also overwrites in place: replaced services are lost, but references to the table stay good.
void ResetSnapshotLiveServices() {
    LiveServices() = DefaultLiveServices();
}
