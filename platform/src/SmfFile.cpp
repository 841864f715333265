/*
 * Parses a Standard MIDI File from memory into one time-sorted event list and converts between
 * ticks and microseconds. ReadSmf checks the header, then has ReadTrack append each track's
 * channel events and raw tempo changes, still in ticks. Only when all tracks are read can it sort
 * the tempo changes into a map, and only then does UsAt give the events, the length and the loop
 * point their times. The SmfPiece conversions binary-search that map, or use a fixed tick length
 * when the header gives SMPTE timing.
 */
#include "SmfFile.h"

#include <algorithm>
#include <cstring>

namespace platform::ggs {

namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // 120 beats a minute
// A piece longer than this many ticks is refused: the times could not be told apart anyway.
constexpr std::uint64_t kMaxTick = 0x7FFFFFFF;

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A read position bounded by one track's chunk, so a damaged length cannot carry the reader into
// the next chunk.
struct Cursor {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool Left(std::size_t n) const { return std::size_t(end - p) >= n; }
    // A variable-length number of at most four bytes.
    bool VarLen(std::uint32_t* out) {
        // Each byte adds seven bits, high ones first, and a set top bit means more follow: 0x83
        // 0x60 gives 3 * 128 + 96 = 480. A fourth byte that still asks for more is an error.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p == end) return false;
            const std::uint8_t b = *p++;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        return false;
    }
};

// A tempo change as read, without a start time, because that depends on all earlier changes in
// whichever track they stand.
struct RawTempo {
    std::uint32_t tick;
    std::uint32_t usPerQuarter;
    std::uint32_t order;
};

// One track's events appended; a track cut short keeps what was read before the cut.
bool ReadTrack(Cursor c, std::uint32_t trackStart, std::vector<SmfEvent>* events,
               std::vector<RawTempo>* tempos, std::uint32_t* endTick, std::uint32_t* loopTick,
               bool* haveLoop) {
    std::uint64_t tick = trackStart;
    std::uint8_t running = 0;
    while (c.p < c.end) {
        std::uint32_t delta = 0;
        // Leaving the loop means the data ran out and what was read is kept; returning false makes
        // ReadSmf refuse the whole file.
        if (!c.VarLen(&delta)) break;
        tick += delta;
        if (tick > kMaxTick) return false;
        if (!c.Left(1)) break;
        // The byte is only peeked at: without its top bit it is already the first data byte of an
        // event that reuses the running status, and must stay unread.
        std::uint8_t status = *c.p;
        if (status & 0x80) {
            ++c.p;
        } else if (running == 0) {
            return false;  // data without a status
        } else {
            status = running;
        }
        if (status == 0xFF) {
            if (!c.Left(1)) break;
            const std::uint8_t type = *c.p++;
            std::uint32_t length = 0;
            if (!c.VarLen(&length) || !c.Left(length)) break;
            if (type == 0x51 && length >= 3) {
                // The bytes 07 A1 20 give 500000. A zero tempo is dropped, as TickAt divides by
                // this value.
                const std::uint32_t t = std::uint32_t(c.p[0]) << 16 | c.p[1] << 8 | c.p[2];
                if (t > 0) tempos->push_back({std::uint32_t(tick), t, 0});
            }
            // Skipping by the stated length steps over meta events of unknown type and over
            // surplus tempo bytes.
            c.p += length;
            *endTick = std::max<std::uint32_t>(*endTick, std::uint32_t(tick));
            if (type == 0x2F) return true;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length = 0;
            if (!c.VarLen(&length) || !c.Left(length)) break;
            c.p += length;
            // A system exclusive event cancels running status, so the next event must bring its
            // own; a meta event leaves it in force.
            running = 0;
            continue;
        }
        if (status >= 0xF0) return false;  // no system common or real-time bytes in a file
        running = status;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
        // messages two.
        const std::size_t need = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        if (!c.Left(need)) break;
        // The time stays 0 until ReadSmf has the complete tempo map.
        SmfEvent e{0, std::uint32_t(tick), status, std::uint8_t(c.p[0] & 0x7F),
                   std::uint8_t(need == 2 ? c.p[1] & 0x7F : 0)};
        c.p += need;
        events->push_back(e);
        *endTick = std::max<std::uint32_t>(*endTick, std::uint32_t(tick));
        if ((status & 0xF0) == 0xB0 && e.data1 == 111 && !*haveLoop) {
            *haveLoop = true;
            *loopTick = e.tick;
        }
    }
    return true;
}

}  // namespace

double SmfPiece::UsAt(std::uint32_t tick) const {
    if (usPerTickFixed > 0) return tick * usPerTickFixed;
    // The search finds the first change after the tick, so the entry before it applies. That entry
    // exists because the map starts at tick 0. With 480 ticks a quarter at 500000, tick 960 lies
    // at 1000000 us.
    auto it = std::upper_bound(tempos.begin(), tempos.end(), tick,
                               [](std::uint32_t t, const SmfTempo& s) { return t < s.tick; });
    const SmfTempo& s = *(it - 1);
    return s.us + double(tick - s.tick) * s.usPerQuarter / division;
}

std::uint32_t SmfPiece::TickAt(double us) const {
    if (usPerTickFixed > 0) return std::uint32_t(std::min(us / usPerTickFixed, double(kMaxTick)));
    auto it = std::upper_bound(tempos.begin(), tempos.end(), us,
                               [](double u, const SmfTempo& s) { return u < s.us; });
    // A time before the first entry has no predecessor; it uses the first tempo and is clamped to
    // tick 0 below. Fractions of a tick are cut off.
    const SmfTempo& s = it == tempos.begin() ? tempos.front() : *(it - 1);
    const double ticks = s.tick + (us - s.us) * division / s.usPerQuarter;
    return std::uint32_t(std::clamp(ticks, 0.0, double(kMaxTick)));
}

std::uint32_t SmfPiece::TempoAt(double us) const {
    // Under SMPTE timing tempo changes do not affect the clock, so a nominal value is returned.
    if (usPerTickFixed > 0) return kDefaultTempo;
    auto it = std::upper_bound(tempos.begin(), tempos.end(), us,
                               [](double u, const SmfTempo& s) { return u < s.us; });
    return (it == tempos.begin() ? tempos.front() : *(it - 1)).usPerQuarter;
}

bool ReadSmf(const std::uint8_t* data, std::size_t size, SmfPiece* piece) {
    *piece = SmfPiece{};
    if (data == nullptr || size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
    const std::uint32_t headerLength = Be32(data + 4);
    // Size is at least 14 here, so the subtraction cannot wrap. A header longer than six bytes is
    // accepted and its extra bytes are skipped.
    if (headerLength < 6 || headerLength > size - 8) return false;
    const unsigned format = unsigned(data[8]) << 8 | data[9];
    const unsigned division = unsigned(data[12]) << 8 | data[13];
    if (format > 2 || division == 0) return false;
    if (division & 0x8000) {
        // The high byte is the negated frame rate and the low byte the ticks per frame: 0xE728
        // means 25 frames of 40 ticks, so 1000 us a tick. A rate of 29 stands for 29.97.
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const int perFrame = division & 0xFF;
        if (fps <= 0 || perFrame == 0) return false;
        const double rate = fps == 29 ? 29.97 : fps;
        piece->usPerTickFixed = 1e6 / (rate * perFrame);
        piece->division = perFrame;
    } else {
        piece->division = int(division);
    }
    std::vector<RawTempo> tempos;
    std::uint32_t endTick = 0, loopTick = 0;
    bool haveLoop = false, anyTrack = false;
    std::size_t at = 8 + headerLength;
    // The position never passes size, because each step is limited to what is left; otherwise this
    // unsigned difference would wrap.
    while (size - at >= 8) {
        const std::uint32_t length = Be32(data + at + 4);
        const bool track = std::memcmp(data + at, "MTrk", 4) == 0;
        at += 8;
        // A chunk claiming more than the file holds is clipped, so a truncated last track is still
        // read.
        const std::size_t available = std::min<std::size_t>(length, size - at);
        if (track) {
            // Format 2 holds independent sequences: they play one after the other.
            const std::uint32_t start = format == 2 && anyTrack ? endTick : 0;
            Cursor c{data + at, data + at + available};
            if (!ReadTrack(c, start, &piece->events, &tempos, &endTick, &loopTick, &haveLoop)) {
                return false;
            }
            anyTrack = true;
        }
        at += available;
    }
    if (!anyTrack) return false;

    // The tempo map: a later change at the same tick wins.
    for (std::size_t i = 0; i < tempos.size(); ++i) tempos[i].order = std::uint32_t(i);
    // The sort must be stable: changes at the same tick stay in reading order, which the overwrite
    // below relies on.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
    // This entry guarantees UsAt a predecessor for any tick; a change at tick 0 overwrites its
    // tempo.
    piece->tempos.push_back({0, 0, kDefaultTempo});
    for (const RawTempo& t : tempos) {
        SmfTempo& last = piece->tempos.back();
        if (t.tick == last.tick) {
            last.usPerQuarter = t.usPerQuarter;
            continue;
        }
        // Each start time builds on the previous entry, which is why the changes must be sorted
        // first.
        const double us =
            last.us + double(t.tick - last.tick) * last.usPerQuarter / piece->division;
        piece->tempos.push_back({t.tick, us, t.usPerQuarter});
    }
    std::stable_sort(piece->events.begin(), piece->events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
    bool anyNote = false;
    for (SmfEvent& e : piece->events) {
        e.us = piece->UsAt(e.tick);
        // A note-on with velocity 0 is a note-off and does not count. The events are sorted by
        // now, so the first and last hits are the earliest and latest notes.
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
            if (!anyNote) piece->firstNoteTick = e.tick;
            piece->lastNoteTick = e.tick;
            anyNote = true;
        }
    }
    piece->lengthTicks = endTick;
    piece->lengthUs = piece->UsAt(endTick);
    piece->loopTick = loopTick;
    piece->loopUs = piece->UsAt(loopTick);
    return true;
}

}  // namespace platform::ggs
