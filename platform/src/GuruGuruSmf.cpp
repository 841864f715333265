// The outside MIDI player over FluidSynth. Files are read by our own Standard MIDI File reader
// into one time-ordered list of channel events with their times from the tempo map; the player
// walks that list against its own clock, which advances only by the frames it renders, so the
// position, the end of the piece and the loop all follow the file's ticks (FluidSynth's own file
// player keeps reporting "playing" for seconds after the last note, and tests could not drive it).
#include "platform/GuruGuruSmf.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SmfFile.h"
#include "platform/Modules.h"

namespace platform::ggs {

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 256;
constexpr int kDrumChannel = 9;

struct Player {
    std::mutex mutex;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::map<int, std::shared_ptr<const SmfPiece>> list;

    std::shared_ptr<const SmfPiece> piece;  // the piece that plays (kept while it plays)
    bool playing = false;
    bool paused = false;
    bool loop = false;
    bool cut = false;  // stopped by a call: no fading tail is heard
    int keyShift = 0;
    int loops = 0;
    std::size_t next = 0;  // the next event to send
    // File time of the next frame, counted in frames at the file's own tempo (exact for whole
    // tempo factors, so positions come out in whole milliseconds where they should).
    double positionFrames = 0;
    double PositionUs() const { return positionFrames * 1e6 / kRate; }
    double tempoFactor = 1.0;
    float gain = 1.0f;
};

Player& ThePlayer() {
    static Player player;
    return player;
}

void CloseSynthLocked(Player& p) {
    if (p.synth) delete_fluid_synth(p.synth);
    if (p.settings) delete_fluid_settings(p.settings);
    p.synth = nullptr;
    p.settings = nullptr;
}

// The sound font: $VELK_SOUNDFONT when set, else Debian's General MIDI fonts.
bool LoadSoundFont(fluid_synth_t* synth) {
    std::vector<std::string> candidates;
    if (const char* own = std::getenv("VELK_SOUNDFONT")) candidates.emplace_back(own);
    candidates.emplace_back("/usr/share/sounds/sf2/default-GM.sf2");
    candidates.emplace_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
    candidates.emplace_back("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    for (const std::string& path : candidates) {
        if (fluid_is_soundfont(path.c_str()) && fluid_synth_sfload(synth, path.c_str(), 1) >= 0) {
            return true;
        }
    }
    return false;
}

int OpenSynthLocked(Player& p) {
    if (p.synth) return 0;
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) {
        fluid_set_log_function(level, nullptr, nullptr);
    }
    p.settings = new_fluid_settings();
    if (p.settings == nullptr) return kGgsFailed;
    fluid_settings_setnum(p.settings, "synth.sample-rate", kRate);
    fluid_settings_setint(p.settings, "synth.cpu-cores", 1);
    fluid_settings_setnum(p.settings, "synth.gain", 0.5);
    p.synth = new_fluid_synth(p.settings);
    if (p.synth == nullptr || !LoadSoundFont(p.synth)) {
        CloseSynthLocked(p);
        return kGgsNoSoundFont;
    }
    return 0;
}

// Sends one channel event; notes move by the key shift except on the drum channel, and a note
// shifted out of range is dropped.
void SendLocked(Player& p, const SmfEvent& e, bool withNotes) {
    const int channel = e.status & 0x0F;
    int key = e.data1;
    const bool note = (e.status & 0xF0) <= 0xA0;
    if (note) {
        if (!withNotes) return;
        if (channel != kDrumChannel) key += p.keyShift;
        if (key < 0 || key > 127) return;
    }
    switch (e.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(p.synth, channel, key);
            break;
        case 0x90:
            if (e.data2 == 0) {
                fluid_synth_noteoff(p.synth, channel, key);
            } else {
                fluid_synth_noteon(p.synth, channel, key, e.data2);
            }
            break;
        case 0xA0:
            fluid_synth_key_pressure(p.synth, channel, key, e.data2);
            break;
        case 0xB0:
            fluid_synth_cc(p.synth, channel, e.data1, e.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(p.synth, channel, e.data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(p.synth, channel, e.data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(p.synth, channel, e.data1 | e.data2 << 7);
            break;
        default:
            break;
    }
}

// Moves the piece to a file time: every event before it is sent without its notes, so programs,
// controllers and bends are as they would be there.
void SeekLocked(Player& p, double us) {
    fluid_synth_all_sounds_off(p.synth, -1);
    fluid_synth_system_reset(p.synth);
    p.positionFrames = std::max(0.0, us) * kRate / 1e6;
    p.next = 0;
    const std::vector<SmfEvent>& events = p.piece->events;
    while (p.next < events.size() && events[p.next].us < p.PositionUs()) {
        SendLocked(p, events[p.next++], false);
    }
}

void StopLocked(Player& p) {
    p.cut = true;
    p.playing = false;
    p.paused = false;
    p.piece.reset();
    if (p.synth) fluid_synth_all_sounds_off(p.synth, -1);
}

// Sends what is due, handles the end, and returns how many frames may be rendered before the
// next event is due (at least 1, at most `limit`).
std::size_t AdvanceLocked(Player& p, std::size_t limit) {
    if (!p.playing || p.paused) return limit;
    const SmfPiece& piece = *p.piece;
    for (int guard = 0; guard < 2; ++guard) {
        while (p.next < piece.events.size() && piece.events[p.next].us <= p.PositionUs()) {
            SendLocked(p, piece.events[p.next++], true);
        }
        if (p.next < piece.events.size() || p.PositionUs() < piece.lengthUs) break;
        // The end of the piece, by its ticks.
        if (!p.loop || piece.lengthUs <= piece.loopUs) {
            p.playing = false;
            p.piece.reset();
            fluid_synth_all_notes_off(p.synth, -1);
            return limit;
        }
        ++p.loops;
        p.positionFrames = piece.loopUs * kRate / 1e6;
        p.next =
            std::size_t(std::lower_bound(piece.events.begin(), piece.events.end(), piece.loopUs,
                                         [](const SmfEvent& e, double us) { return e.us < us; }) -
                        piece.events.begin());
    }
    const double due = p.next < piece.events.size() ? piece.events[p.next].us : piece.lengthUs;
    const double frames = std::ceil((due * kRate / 1e6 - p.positionFrames) / p.tempoFactor);
    return std::size_t(std::clamp(frames, 1.0, double(limit)));
}

// Reads a list id's piece under the lock.
std::shared_ptr<const SmfPiece> FindLocked(Player& p, int listId) {
    auto it = p.list.find(listId);
    return it == p.list.end() ? nullptr : it->second;
}

void PutInt(void* record, int offset, std::int64_t value) {
    const std::int32_t v = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    std::memcpy(static_cast<unsigned char*>(record) + offset, &v, 4);
}

}  // namespace

int GGS4OpenDevice(int, void*) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    return OpenSynthLocked(p);
}

int GGS4Play(int option, int listId, int startMs, int, int keyShift) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    if (p.synth == nullptr) return kGgsFailed;
    std::shared_ptr<const SmfPiece> piece = FindLocked(p, listId);
    if (!piece) return kGgsFailed;
    StopLocked(p);
    p.piece = std::move(piece);
    p.loop = (option & kGgsPlayLoop) != 0;
    p.keyShift = std::clamp(keyShift, -127, 127);
    p.loops = 0;
    SeekLocked(p, std::max(0, startMs) * 1000.0);
    p.playing = true;
    p.cut = false;
    return 0;
}

void GGS4Stop(int) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    StopLocked(p);
}

void GGS4Pause() {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    if (!p.playing || p.paused) return;
    p.paused = true;
    fluid_synth_all_sounds_off(p.synth, -1);
}

void GGS4Restart() {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    p.paused = false;
}

void GGS4SetMasterTempo(float factor) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    if (std::isfinite(factor) && factor > 0)
        p.tempoFactor = std::clamp(double(factor), 0.01, 100.0);
}

void GGS4SetMasterVolume(int volume) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    const double level = (std::clamp(volume, -127, 0) + 127) / 127.0;
    p.gain = static_cast<float>(level * level);
}

void GGS4GetPlayerStatus(void* record, int size) {
    if (record == nullptr || size < 20) return;
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    const int state = !p.playing ? 0 : p.paused ? 2 : 1;
    const SmfPiece* piece = p.piece.get();
    // The clock moves in whole frames, so it may stand a fraction of a frame past the end until
    // the next buffer ends the piece: the position never reads past the length.
    const double us = p.playing && piece ? std::min(p.PositionUs(), piece->lengthUs) : 0;
    PutInt(record, 0, state);
    PutInt(record, 4, piece ? piece->TempoAt(us) : 500000);
    PutInt(record, 8, std::int64_t(us / 1000));
    PutInt(record, 12, piece ? piece->TickAt(us) : 0);
    PutInt(record, 16, p.loops);
}

int GGS4AddListFromMemory(const void* image, int size, int, int listId) {
    if (image == nullptr || size <= 0) return kGgsBadSmf;
    auto piece = std::make_shared<SmfPiece>();
    if (!ReadSmf(static_cast<const std::uint8_t*>(image), std::size_t(size), piece.get())) {
        return kGgsBadSmf;
    }
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    p.list[listId] = std::move(piece);
    return 0;
}

void GGS4DeleteListItem(int listId) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    p.list.erase(listId);
}

void GGS4ClearList() {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    p.list.clear();
}

int GGS4GetSmfInformation(void* record, int size, int listId) {
    if (record == nullptr || size < 36) return kGgsFailed;
    Player& p = ThePlayer();
    std::shared_ptr<const SmfPiece> piece;
    {
        std::lock_guard lock(p.mutex);
        piece = FindLocked(p, listId);
    }
    if (!piece) return kGgsFailed;
    PutInt(record, 0, piece->division);
    PutInt(record, 4, std::int64_t(piece->lengthUs / 1000));
    PutInt(record, 8, piece->lengthTicks);
    PutInt(record, 12, piece->firstNoteTick);
    PutInt(record, 16, std::int64_t(piece->UsAt(piece->firstNoteTick) / 1000));
    PutInt(record, 20, piece->lastNoteTick);
    PutInt(record, 24, std::int64_t(piece->UsAt(piece->lastNoteTick) / 1000));
    PutInt(record, 28, piece->loopTick);
    PutInt(record, 32, std::int64_t(piece->loopUs / 1000));
    return 0;
}

void MixMidi(float* mix, std::size_t frames) {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    if (p.synth == nullptr || mix == nullptr) return;
    float left[kBlock], right[kBlock];
    while (frames > 0) {
        if (!p.playing && (p.cut || fluid_synth_get_active_voice_count(p.synth) == 0)) return;
        const std::size_t n = AdvanceLocked(p, std::min(frames, kBlock));
        fluid_synth_write_float(p.synth, int(n), left, 0, 1, right, 0, 1);
        for (std::size_t i = 0; i < n; ++i) {
            mix[2 * i] += left[i] * p.gain;
            mix[2 * i + 1] += right[i] * p.gain;
        }
        if (p.playing && !p.paused) p.positionFrames += double(n) * p.tempoFactor;
        mix += 2 * n;
        frames -= n;
    }
}

void ResetMidiPlayer() {
    Player& p = ThePlayer();
    std::lock_guard lock(p.mutex);
    StopLocked(p);
    CloseSynthLocked(p);
    p.list.clear();
    p.tempoFactor = 1.0;
    p.gain = 1.0f;
}

namespace {
// The seven entries the runtime looks up but never calls are not offered.
const ModuleExports kExports("GuruGuruSMF4.dll",
                             {{"GGS4OpenDevice", Export(&GGS4OpenDevice)},
                              {"GGS4Play", Export(&GGS4Play)},
                              {"GGS4Stop", Export(&GGS4Stop)},
                              {"GGS4Pause", Export(&GGS4Pause)},
                              {"GGS4Restart", Export(&GGS4Restart)},
                              {"GGS4SetMasterTempo", Export(&GGS4SetMasterTempo)},
                              {"GGS4SetMasterVolume", Export(&GGS4SetMasterVolume)},
                              {"GGS4GetPlayerStatus", Export(&GGS4GetPlayerStatus)},
                              {"GGS4AddListFromMemory", Export(&GGS4AddListFromMemory)},
                              {"GGS4DeleteListItem", Export(&GGS4DeleteListItem)},
                              {"GGS4ClearList", Export(&GGS4ClearList)},
                              {"GGS4GetSmfInformation", Export(&GGS4GetSmfInformation)}});
}  // namespace

}  // namespace platform::ggs
