#include "runtime/testplay/MapReload.h"

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/TileSet.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/CompilePass.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"

void ReloadEditedGameData() {
    Game_MapState& map = TheMapState;
    const std::int32_t displayX = map.displayX, displayY = map.displayY;
    CommonEventNameMap.clear();
    InsertedCommonFiles.clear();
    if (TheCommonEvents.Count() == 0) TheCommonEvents.Resize(1);
    LoadCommonEvents("BasicData/CommonEvent.dat");
    BuildCommonEventNameMap();
    TheSystemState.panoramaNumber = -1;
    // The variable database keeps what the game made of it: only the edited user and system
    // databases are read again (the reload screen says so).
    LoadDatabases(DataPath, true);
    // The edited sound lists may have grown: sounds played by file name take the spare entries
    // after them, never one of their entries.
    RecordSoundListCounts(TheGameSystem);
    BuildDatabaseNameIndex();
    CompileCommonEvents();
    LoadTileSetData(map.tileSetList, DataPath);
    TheSoundManager.Reset();
    // The edited pictures may no longer match the images the cache keeps, nor the text icons of
    // "BasicData" the ones loaded (the font handles are dropped first, and made again on use).
    ThePictureList.Clear(true);
    LoadTextIcons();
    // The parallel common events are built again from the new list by the map load.
    map.runners.clear();
    SetupInterpreter(*TheSystemState.mainInterpreter, true);
    BuildDatabaseNameIndex();
    map.LoadMap(map.mapId);
    map.StartMapMusic();
    map.displayX = displayX;
    map.displayY = displayY;
}
