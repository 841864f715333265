/*
 * Builds a small map, events and a player from fuzz bytes, then runs one query command after
 * another on them and checks the destination variable after each. The commands find the player and
 * the events through the interpreter links set in SetUpGame. Map and variables live on from one
 * command to the next, but the destination gets a new start value each time. All replaced globals
 * are put back before the return.
 */
#include "fuzz/QueryCommandFuzzEntry.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/QueryCommand.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

namespace {

constexpr std::int32_t kTarget = 2000001;

// The bytes may start at any address, so they are copied rather than read through a cast pointer.
std::int32_t ReadInt(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return static_cast<std::int32_t>(v);
}

// Global so that the capture-free player link can reach it. It points at a local of
// RunQueryCommandFuzzInput and is cleared before that returns.
Game_Character* gPlayer = nullptr;

// The live game the commands run in; the previous one comes back afterwards, so that the replay
// leaves the other tests' globals as they were.
void SetUpGame() {
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.kind = kSystemDatabase;
    // Twenty-four types make index 14 valid; that type gets one number field and twenty entries of
    // 0.
    TheSystemDatabase.SetTypeCount(24);
    Game_DatabaseType normal;
    normal.fieldKinds = {kNumberFieldBase};
    normal.entries.assign(20, Game_DatabaseEntry{{0}, {}});
    TheSystemDatabase.types[14] = normal;
    TheVariables = Game_Variables();
    InterpreterLinks& links = GetInterpreterLinks();
    links.player = [] { return gPlayer; };
    links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
}

}  // namespace

int RunQueryCommandFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const InterpreterLinks savedLinks = GetInterpreterLinks();
    const Game_Database savedDatabase = TheSystemDatabase;
    Game_Variables savedVariables = TheVariables;
    const Game_MapState savedMap = TheMapState;
    SetUpGame();
    Game_MapState& map = TheMapState;
    map = Game_MapState{};
    map.mapId = 1;
    map.mapData.header.width = data[0] % 16;
    map.mapData.header.height = data[1] % 16;
    map.mapData.ResetLayers();
    // Counted after ResetLayers, which follows the width and height. Either may be 0, so a map
    // without cells is a valid case.
    const std::size_t cells = map.mapData.layers[0].size();
    std::size_t at = 4;
    for (auto& layer : map.mapData.layers) {
        for (std::size_t c = 0; c < cells; ++c) {
            // Empty tiles, base chips and autotiles with the input's part codes.
            const std::uint8_t b = at < size ? data[at++] : 0;
            // 40 stays 40; 100 gives 1 * 100000 + 3700 = 103700. Once the input has run out, b is
            // 0 and the remaining cells are empty.
            layer[c] = b < 64 ? b : (b % 33) * 100000 + b * 37 % 10000;
        }
    }
    // The tags get half as many entries as the flags, so tile numbers beyond either table are
    // tried: 10 gives 10 flags and 5 tags.
    map.tileFlags.assign(data[3], 0x3FF);
    map.tileTags.assign(data[3] / 2, 7);
    const int events = data[2] % 8;
    for (int e = 0; e < events && at + 2 <= size; ++e, at += 2) {
        Game_Event event;
        // Ids run 0, 3, 6 and so on, so a command's operand can also name an event that does not
        // exist. The signed coordinates may lie outside the map, and page indexes alternate
        // between -1 and 0.
        event.id = e * 3;
        event.x = static_cast<std::int8_t>(data[at]);
        event.y = static_cast<std::int8_t>(data[at + 1]);
        event.fineX = event.x * 64;
        event.fineY = event.y * 64;
        event.pageIndex = e % 2 - 1;
        map.events.push_back(event);
    }
    Game_Character player;
    player.id = -2;
    player.isPlayer = 1;
    gPlayer = &player;

    for (; at + 16 <= size; at += 16) {
        const std::int32_t settings = ReadInt(data + at);
        const std::int32_t start = ReadInt(data + at + 12);
        TheVariables.SetValue(kTarget, start);
        // Read back rather than taken from start, so that the comparison below uses what the
        // variable really holds.
        const std::int32_t stored = TheVariables.GetValue(kTarget);
        Game_EventCommand command;
        // The indirect bit would send the write to wherever the start value points.
        command.arguments = {124, kTarget, settings & ~0x10, ReadInt(data + at + 4),
                             ReadInt(data + at + 8)};
        Game_Interpreter interpreter;
        interpreter.Setup(false);
        interpreter.StartCopy({command, Game_EventCommand{}}, 0, -1);
        interpreter.line = 0;
        // Points into the interpreter's own copy of the list, not at the local command.
        interpreter.currentCommand = &(*interpreter.list)[0];
        if (!CommandSetVariableEx(interpreter)) std::abort();
        const std::int32_t result = TheVariables.GetValue(kTarget);
        const std::int32_t source = settings >> 12 & 0xF;
        const std::int32_t op = settings >> 8 & 0xF;
        // Sources 1 to 4 with operations 0 to 8 may write; the rest must leave the value alone.
        // Settings 0x3201 mean source 3, operation 2 and the range limit on; 0x0201 has source 0,
        // so nothing may change.
        if ((source < 1 || source > 4 || op > 8) && result != stored) std::abort();
        if (source >= 1 && source <= 4 && op <= 8 && (settings & 1) &&
            (result < -999999 || result > 999999))
            std::abort();
    }
    gPlayer = nullptr;
    TheMapState = savedMap;
    TheVariables = savedVariables;
    TheSystemDatabase = savedDatabase;
    GetInterpreterLinks() = savedLinks;
    return 0;
}
