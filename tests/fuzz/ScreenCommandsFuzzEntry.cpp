/*
 * Turns the input into a run of screen commands and calls the installed handler of each directly,
 * with a fresh interpreter per command. The map, party and pictures are built once per input, so
 * one command meets what earlier ones left behind. Handlers reach this small world through the
 * interpreter links and the picture list access, which are redirected here and put back at the end
 * together with the graphics settings and the handlers. Stored colours and flags are checked once,
 * after the last command.
 */
#include "fuzz/ScreenCommandsFuzzEntry.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/ScreenCommands.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

namespace {

// A command byte picks from this list by its remainder: 9 % 7 = 2 gives 161. The 7 is repeated
// where handlers are saved, picked and put back, so a new code needs all of those changed.
constexpr std::int32_t kCodes[] = {151, 160, 161, 162, 280, 281, 290};

// Built on first use: their types reach other globals while they are built.
std::array<Game_Character, 6>& Party() {
    static std::array<Game_Character, 6> party;
    return party;
}
std::vector<std::unique_ptr<Game_Picture>>& Pictures() {
    static std::vector<std::unique_ptr<Game_Picture>> pictures;
    return pictures;
}

// Tests the three low bytes against 200 and wants the top byte zero: 0x00C8C8C8 passes, 0x00C90000
// fails on its 201, and a negative word fails on the last test.
bool ColourInRange(std::int32_t word) {
    for (int shift = 0; shift <= 16; shift += 8) {
        if (((word >> shift) & 0xFF) > 200) return false;
    }
    return (word >> 24) == 0;
}

void CheckPicture(const Game_Picture& p) {
    for (std::int32_t word :
         {p.flashColour, p.blinkColour, p.pulseColour, p.tintColour, p.tintColourStart}) {
        if (!ColourInRange(word)) std::abort();
    }
    if (p.maskUse != 0 && p.maskUse != 1) std::abort();
}

}  // namespace

int RunScreenCommandsFuzzInput(const std::uint8_t* data, std::size_t size) {
    // The state the commands act on, fresh for every input; what the process had is put back.
    const GameSystemGraphics savedGraphics = GetGameSystemGraphics();
    const InterpreterLinks savedLinks = GetInterpreterLinks();
    const PictureListAccess savedAccess = GetPictureListAccess();
    // Read before InstallScreenCommands, so the last loop can put back what was registered
    // earlier.
    std::array<CommandHandler, 7> savedHandlers{};
    for (std::size_t k = 0; k < 7; ++k) savedHandlers[k] = GetCommandHandler(kCodes[k]);
    InstallScreenCommands();
    GetGameSystemGraphics() = GameSystemGraphics{};

    TheMapState = Game_MapState{};
    TheMapState.mapId = 1;
    TheMapState.mapData.header.width = 20;
    TheMapState.mapData.header.height = 15;
    TheMapState.events.emplace_back().id = 0;
    TheSystemState = Game_SystemState{};
    TheMaskScreen = Game_MaskScreen();
    for (std::size_t k = 0; k < Party().size(); ++k) {
        Party()[k] = Game_Character();
        Party()[k].id = -2 - static_cast<std::int32_t>(k);
    }
    Pictures().clear();
    // Ids run from -2 to 5 in ascending order, which findIndex below relies on.
    for (std::int32_t id = -2; id < 6; ++id) {
        Pictures().push_back(std::make_unique<Game_Picture>());
        Pictures().back()->id = id;
    }
    InterpreterLinks& links = GetInterpreterLinks();
    links.player = [] { return &Party()[0]; };
    // Follower 0 is Party()[1] and follower 4 is Party()[5], since slot 0 is the player; other
    // indexes give null.
    links.follower = [](std::int32_t i) -> Game_Character* {
        return i >= 0 && i < 5 ? &Party()[static_cast<std::size_t>(i + 1)] : nullptr;
    };
    links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
    PictureListAccess& access = GetPictureListAccess();
    access.count = [] { return Pictures().size(); };
    access.at = [](std::size_t i) { return Pictures()[i].get(); };
    // Gives the first position whose id is not lower than the one asked for: id 3 gives 5, and id
    // 9 gives 8, one past the end. The caller still has to compare the id.
    access.findIndex = [](std::int32_t id) {
        std::size_t i = 0;
        while (i < Pictures().size() && Pictures()[i]->id < id) ++i;
        return i;
    };
    access.copyRange = nullptr;

    std::size_t at = 0;
    while (at + 2 <= size) {
        Game_EventCommand command;
        command.arguments = {kCodes[data[at] % 7]};
        const std::size_t count = data[at + 1] % 9;
        at += 2;
        for (std::size_t n = 0; n < count; ++n) {
            std::uint32_t v = 0;
            // The position advances even past the end and missing bytes count as zero, so a
            // cut-off last command keeps its full argument count.
            for (int b = 0; b < 4; ++b, ++at) {
                if (at < size) v |= static_cast<std::uint32_t>(data[at]) << (8 * b);
            }
            auto value = static_cast<std::int32_t>(v);
            // Beyond the flag word, values from 1,000,000 name variables; keep to literals.
            if (n > 0 && value >= 1000000) value %= 1000000;
            command.arguments.push_back(value);
        }
        Game_Interpreter interpreter;
        interpreter.Setup(false);
        interpreter.Start(std::make_shared<const Game_CommandList>(Game_CommandList{command}), 0,
                          -1);
        // No run loop is involved, so the line and the current command are set by hand before the
        // handler is called.
        interpreter.line = 0;
        interpreter.currentCommand = &(*interpreter.list)[0];
        GetCommandHandler(command.Code())(interpreter);
    }

    for (const auto& p : Pictures()) CheckPicture(*p);
    for (const Game_Character& c : Party()) {
        if (c.masked > 1 || c.steppingMode < 0 || c.steppingMode > 1) std::abort();
    }

    // Map, system and mask state were not saved; they are left at their defaults.
    Pictures().clear();
    TheMapState = Game_MapState{};
    TheSystemState = Game_SystemState{};
    TheMaskScreen = Game_MaskScreen();
    TheGameSystem.transitionActive = 0;
    TheGameSystem.transitionPrepared = 0;
    GetPictureListAccess() = savedAccess;
    GetInterpreterLinks() = savedLinks;
    GetGameSystemGraphics() = savedGraphics;
    for (std::size_t k = 0; k < 7; ++k) SetCommandHandler(kCodes[k], savedHandlers[k]);
    return 0;
}
