/*
 * Plays the input as a series of reads and writes of numbered system variables and strings, then
 * checks that the limited entries still read inside their ranges. The system records are rebuilt
 * for each input and the services replaced by quiet ones. Global values outside those records are
 * held by a Kept object and return when it is destroyed, after the closing resets. Services and
 * store links are put back by hand.
 */
#include "fuzz/SystemVariablesFuzzEntry.h"

#include <array>
#include <cstdlib>
#include <string>

#include "runtime/base/GameIni.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"

namespace {

// Only the game's own records change; nothing reaches the window, the clipboard or the fonts.
SystemVariableServices QuietServices() {
    SystemVariableServices s{};
    // A constant time lets a replayed input take the same path on each run.
    s.currentTime = [] { return std::int64_t{951782400}; };
    s.fullScreenClientSize = [](std::int32_t* w, std::int32_t* h) {
        *w = 1920;
        *h = 1040;
    };
    return s;
}

std::string LastChipName;

// Take does not check bounds, so Has must be asked first. Its subtraction cannot wrap as long as
// the position stays within the size. Bytes are little-endian: 2C 01 reads as 300.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool Has(std::size_t n) const { return size - at >= n; }
    std::uint32_t Take(std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{data[at + i]} << (8 * i);
        at += n;
        return v;
    }
};

// What the entries change outside the records the entry rebuilds, put back afterwards.
struct Kept {
    // These initialisers copy the globals before the constructor body runs, so a Kept has to exist
    // before anything is changed.
    GameIniValues ini = GameIniSettings;
    std::int32_t language = UiLanguage;
    Game_Input input = TheInput;
    SystemVariableRunState run = SystemVariableRun;
    std::array<std::int32_t, 10> sound{};

    // One list of addresses serves both saving and restoring, which keeps the order the same; a
    // further field also needs the size 10 raised here and in the array.
    static std::array<std::int32_t*, 10> Sound() {
        Game_SoundManager& m = TheSoundManager;
        return {&m.bgmVolume,         &m.bgsVolume,        &m.bgmFadeLeft, &m.bgsFadeLeft,
                &m.bgmFadeLength,     &m.bgsFadeLength,    &m.bgmTempo,    &m.bgsTempo,
                &m.bgmFadeFromVolume, &m.bgsFadeFromVolume};
    }
    Kept() {
        for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = *Sound()[i];
    }
    ~Kept() {
        GameIniSettings = ini;
        UiLanguage = language;
        TheInput = input;
        SystemVariableRun = run;
        for (std::size_t i = 0; i < sound.size(); ++i) *Sound()[i] = sound[i];
    }
};

void CheckRange(std::int32_t n, std::int32_t low, std::int32_t high) {
    const std::int32_t v = GetSystemVariable(TheVariables, n);
    if (v < low || v > high) std::abort();
}

}  // namespace

int RunSystemVariablesFuzzInput(const std::uint8_t* data, std::size_t size) {
    const Kept kept;
    const SystemVariableServices saved = GetSystemVariableServices();
    const VariableStoreLinks savedLinks = GetVariableStoreLinks();
    GetSystemVariableServices() = QuietServices();
    GetVariableStoreLinks().writeCharacterGraphic = [](VariableCharacter, const std::string& name) {
        LastChipName = name;
        return true;
    };
    TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
    TheGameSystem = Game_System(Game_System::QuietConstruction{});
    TheVariables.systemState = &TheSystemState;
    TheMapState = Game_MapState();

    Reader in{data, size};
    // Three bytes are the kind and the entry number; a shorter rest ends the run.
    while (in.Has(3)) {
        const std::uint32_t kind = in.Take(1);
        // The remainder keeps entry numbers in 0 to 149, so 300 becomes entry 0.
        const auto n = static_cast<std::int32_t>(in.Take(2) % 150);
        if (kind & 1) {
            if (!in.Has(1)) break;
            std::size_t length = in.Take(1);
            // A length beyond the input is cut to what is left: 10 with 4 bytes remaining takes 4.
            if (!in.Has(length)) length = size - in.at;
            const std::string text(reinterpret_cast<const char*>(data + in.at), length);
            in.at += length;
            if (kind & 2) {
                // Cleared first, so a write that never reaches the graphic link is not judged by
                // an older name.
                LastChipName.clear();
                SetSystemString(TheVariables, n, text);
                if (n >= 10 && n <= 15 && LastChipName.find("//") != std::string::npos) {
                    std::abort();
                }
            } else {
                GetSystemString(TheVariables, n);
            }
        } else {
            if (!in.Has(4)) break;
            // The value is taken for reads too, so both directions use up the same number of
            // bytes.
            const auto value = static_cast<std::int32_t>(in.Take(4));
            if (kind & 2) {
                SetSystemVariable(TheVariables, n, value);
            } else {
                GetSystemVariable(TheVariables, n);
            }
        }
    }
    // Checked once, after all operations. For entry 15 the upper limit is the top of the type, so
    // only the lower one can fail.
    CheckRange(15, 1, INT32_MAX);
    CheckRange(22, 0, 3);
    CheckRange(42, 0, 3);
    CheckRange(120, 0, 2);
    CheckRange(125, 1, 10);
    CheckRange(129, 0, 10000);
    CheckRange(131, -99999, 99999);

    GetSystemVariableServices() = saved;
    GetVariableStoreLinks() = savedLinks;
    TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
    TheGameSystem = Game_System(Game_System::QuietConstruction{});
    TheMapState = Game_MapState();
    return 0;
}
