// Standard MIDI Files (formats 0, 1 and 2) read into one list of channel events in play order,
// each with its time from the file's tempo map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::ggs {

struct SmfEvent {
    double us;  // file time in microseconds
    std::uint32_t tick;
    std::uint8_t status;  // 0x80..0xEF
    std::uint8_t data1;
    std::uint8_t data2;
};

struct SmfTempo {
    std::uint32_t tick;
    double us;  // file time where this tempo starts
    std::uint32_t usPerQuarter;
};

struct SmfPiece {
    int division = 480;             // ticks per quarter note (or per second for SMPTE timing)
    double usPerTickFixed = 0;      // SMPTE timing: a tick's length; 0 under the tempo map
    std::vector<SmfTempo> tempos;   // sorted by tick, the first at tick 0
    std::vector<SmfEvent> events;   // sorted by time, file order kept within a tick
    std::uint32_t lengthTicks = 0;  // the last event of any track (end-of-track included)
    double lengthUs = 0;
    std::uint32_t firstNoteTick = 0, lastNoteTick = 0;
    std::uint32_t loopTick = 0;  // the first controller 111, else 0
    double loopUs = 0;

    double UsAt(std::uint32_t tick) const;
    std::uint32_t TickAt(double us) const;
    std::uint32_t TempoAt(double us) const;
};

// False for anything that is not a whole, readable file (the piece is then unspecified).
bool ReadSmf(const std::uint8_t* data, std::size_t size, SmfPiece* piece);

}  // namespace platform::ggs
