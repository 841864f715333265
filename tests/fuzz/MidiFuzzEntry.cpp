/*
 * Adds the file image to the player's list, plays it from two places, and aborts if the position
 * reported in state 1 lies outside 0 to the piece's length.
 */
#include "fuzz/MidiFuzzEntry.h"

#include <cstdlib>
#include <vector>

#include "platform/GuruGuruSmf.h"

using namespace platform::ggs;

namespace {

struct Status {
    std::int32_t state, tempo, ms, tick, loops;
};

}  // namespace

int RunMidiFuzzInput(const std::uint8_t* data, std::size_t size) {
    // The sound font is loaded once: opening is the slow part.
    static const int opened = GGS4OpenDevice(-1, nullptr);
    (void)opened;
    // The player takes the size as an int, so a larger one would not survive the cast.
    if (size > 0x7FFFFFFF) return 0;
    if (GGS4AddListFromMemory(data, static_cast<int>(size), 1, 1) != 0) return 0;
    std::int32_t info[9] = {};
    if (GGS4GetSmfInformation(info, sizeof(info), 1) != 0) std::abort();
    const std::int32_t lengthMs = info[1];
    std::vector<float> mix(2 * 2048);
    for (int start : {0, lengthMs / 2}) {
        // The start plays unchanged; a 60000 ms piece then plays from 30000 at tempo 3.5, shifted
        // by -24.
        GGS4SetMasterTempo(start == 0 ? 1.0f : 3.5f);
        if (GGS4Play(kGgsPlayLoop, 1, start, 0, start == 0 ? 0 : -24) != 0) continue;
        for (int i = 0; i < 3; ++i) {
            MixMidi(mix.data(), 2048);
            Status s{};
            GGS4GetPlayerStatus(&s, sizeof(s));
            if (s.state == 1 && (s.ms < 0 || s.ms > lengthMs)) std::abort();
        }
        GGS4Stop(0);
    }
    GGS4ClearList();
    return 0;
}
