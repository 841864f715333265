// Standard MIDI Files written by the tests: tracks of (delta ticks, bytes) events.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velk_test {

using MidiBytes = std::vector<std::uint8_t>;

struct MidiTrack {
    MidiBytes bytes;

    // An event after `delta` ticks; running status is the caller's choice.
    MidiTrack& At(std::uint32_t delta, std::initializer_list<std::uint8_t> event) {
        VarLen(delta);
        bytes.insert(bytes.end(), event);
        return *this;
    }
    MidiTrack& Tempo(std::uint32_t delta, std::uint32_t usPerQuarter) {
        return At(delta, {0xFF, 0x51, 0x03, std::uint8_t(usPerQuarter >> 16),
                          std::uint8_t(usPerQuarter >> 8), std::uint8_t(usPerQuarter)});
    }
    MidiTrack& End(std::uint32_t delta) { return At(delta, {0xFF, 0x2F, 0x00}); }

    void VarLen(std::uint32_t v) {
        std::uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = std::uint8_t(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0) bytes.push_back(std::uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
    }
};

inline void PutBe(MidiBytes& out, std::uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

inline MidiBytes MakeMidiFile(int format, int division, const std::vector<MidiTrack>& tracks) {
    MidiBytes out = {'M', 'T', 'h', 'd'};
    PutBe(out, 6, 4);
    PutBe(out, std::uint32_t(format), 2);
    PutBe(out, std::uint32_t(tracks.size()), 2);
    PutBe(out, std::uint32_t(division), 2);
    for (const MidiTrack& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutBe(out, std::uint32_t(t.bytes.size()), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

// 96 ticks a quarter: two quarters at 120 beats a minute (1 s), then two at 240 (0.5 s); a piano
// note through the whole piece on channel 0 and a drum hit at the start on channel 9. 1,500 ms.
inline MidiBytes TempoChangeSong() {
    MidiTrack conductor;
    conductor.Tempo(0, 500000).Tempo(192, 250000).End(192);
    MidiTrack notes;
    notes.At(0, {0xC0, 0}).At(0, {0x90, 60, 100}).At(0, {0x99, 38, 100}).At(48, {0x89, 38, 0});
    notes.At(336, {0x80, 60, 0}).End(0);
    return MakeMidiFile(1, 96, {conductor, notes});
}

}  // namespace velk_test
