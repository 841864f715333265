/*
 * Converts input replays between a readable description, made of a seed and a list of key runs,
 * and the bytes the player reads. ForEachEntry turns a description into (count, value) entries;
 * WriteReplayFile puts these into a stream, and ReplayFrames spreads them into one key byte per
 * frame. DecodeReplayFile goes the other way through the player's own loader, for which it borrows
 * the global TheSaveStream.
 */
#include "tools/gamedata/ReplayFile.h"

#include <stdexcept>
#include <string>

#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_InputReplay.h"

namespace gamedata {

namespace {

// The index is the bit number in a key byte, and KeyBits and KeyNames both depend on this order:
// "up" is 1, "decide" is 16, and both together are 17.
constexpr const char* kKeys[8] = {"up",     "down",   "left", "right",
                                  "decide", "cancel", "sub",  "extra"};

std::int32_t Int32(const Json& j, const char* key) {
    if (!j.contains(key)) throw std::runtime_error(std::string("needs \"") + key + "\"");
    const Json& v = j.at(key);
    if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN ||
        v.get<std::int64_t>() > INT32_MAX) {
        throw std::runtime_error(std::string(key) + ": " + v.dump() + " is not a 32-bit number");
    }
    return static_cast<std::int32_t>(v.get<std::int64_t>());
}

// A run without "keys" holds no key. Names have to match exactly, and one given twice just sets
// the same bit again.
std::uint8_t KeyBits(const Json& run) {
    std::uint8_t bits = 0;
    if (!run.contains("keys")) return bits;
    for (const Json& key : run.at("keys")) {
        int found = -1;
        for (int b = 0; b < 8; ++b) {
            if (key.is_string() && key.get<std::string>() == kKeys[b]) found = b;
        }
        if (found < 0) throw std::runtime_error("unknown key " + key.dump());
        bits = static_cast<std::uint8_t>(bits | (1 << found));
    }
    return bits;
}

Json KeyNames(std::int32_t bits) {
    Json keys = Json::array();
    for (int b = 0; b < 8; ++b) {
        if (bits & (1 << b)) keys.push_back(kKeys[b]);
    }
    return keys;
}

// The runs of a description as (count, value) entries.
void ForEachEntry(const Json& description, auto&& entry) {
    if (!description.is_object()) throw std::runtime_error("a replay is an object");
    // The seed goes out ahead of the runs, since DecodeReplayFile takes the first seed entry as
    // the main one and later ones as segment seeds.
    entry(Game_InputReplay::kSeedTag, Int32(description, "seed"));
    const Json runs = description.value("runs", Json::array());
    if (!runs.is_array()) throw std::runtime_error("runs: a list");
    for (const Json& run : runs) {
        // An element with a seed check or a segment seed becomes one tagged entry, and any frames
        // or keys in it are ignored.
        if (run.contains("seedCheck")) {
            entry(Game_InputReplay::kSeedCheckTag, Int32(run, "seedCheck"));
            continue;
        }
        if (run.contains("segmentSeed")) {
            entry(Game_InputReplay::kSeedTag, Int32(run, "segmentSeed"));
            continue;
        }
        std::int64_t frames = Int32(run, "frames");
        if (frames < 1) throw std::runtime_error("a run lasts one frame or more");
        const std::uint8_t bits = KeyBits(run);
        // An entry's count is one byte, so long runs are cut: 500 frames become entries of 240,
        // 240 and 20 with the same keys.
        while (frames > 0) {
            const std::int64_t n =
                std::min<std::int64_t>(frames, Game_InputReplay::kMaxRecordedRun);
            entry(static_cast<std::uint8_t>(n), bits);
            frames -= n;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> WriteReplayFile(const Json& description) {
    // Collected first because the number of entries is written ahead of them and is known only
    // once the runs have been split.
    std::vector<std::pair<std::uint8_t, std::int32_t>> entries;
    ForEachEntry(description, [&](std::uint8_t count, std::int32_t value) {
        entries.emplace_back(count, value);
    });
    SaveStream stream;
    stream.BeginWrite(false);
    // The leading 1 says that a replay is present; DecodeReplayFile refuses a file without it.
    stream.WriteByte(1);
    stream.WriteInt32(static_cast<std::int32_t>(entries.size()));
    for (const auto& [count, value] : entries) {
        stream.WriteByte(count);
        // Counts below kSeedTag carry their keys in one byte, the others a full 32-bit value, so
        // the count byte alone tells how wide the value is.
        if (count < Game_InputReplay::kSeedTag) {
            stream.WriteByte(static_cast<std::uint8_t>(value));
        } else {
            stream.WriteInt32(value);
        }
    }
    // Cut at the write position, so that anything the buffer holds beyond it stays out of the
    // file.
    return std::vector<std::uint8_t>(stream.buffer.begin(),
                                     stream.buffer.begin() + stream.position);
}

Json DecodeReplayFile(const std::vector<std::uint8_t>& bytes) {
    // The player's reader runs over the one save stream; what it held is put back afterwards.
    SaveStream saved = std::move(TheSaveStream);
    TheSaveStream = SaveStream{};
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    Game_InputReplay replay{Game_InputReplay::Quiet{}};
    const bool read = replay.Load() && !TheSaveStream.overrun;
    const bool present = !bytes.empty() && bytes[0] == 1;
    const std::int32_t left = TheSaveStream.Remaining();
    // Put back before the checks below can throw, so a refused file leaves the player's stream as
    // it was. What those checks need is read out above.
    TheSaveStream = std::move(saved);
    if (!read) throw std::runtime_error("the replay is cut short");
    if (!present) throw std::runtime_error("the file holds no replay (its first byte is not 1)");
    if (left != 0) throw std::runtime_error("bytes follow the replay's entries");
    Json description = Json::object();
    Json runs = Json::array();
    bool seeded = false;
    for (std::size_t i = 0; i < replay.counts.size(); ++i) {
        const std::uint8_t count = replay.counts[i];
        const std::int32_t value = replay.values[i];
        if (count == Game_InputReplay::kSeedTag && !seeded) {
            description["seed"] = value;
            seeded = true;
        } else if (count == Game_InputReplay::kSeedTag) {
            runs.push_back(Json{{"segmentSeed", value}});
        } else if (count == Game_InputReplay::kSeedCheckTag) {
            runs.push_back(Json{{"seedCheck", value}});
        } else if (count >= 1 && count < Game_InputReplay::kSeedTag) {
            // Play-back sets the keys from the value's low eight bits. An entry joins the run
            // before it only where the writer would split the joined run into the same entries
            // (a run of whole recorder runs, 240 frames each, goes on): the runs stay as written
            // and the description encodes back to the same bytes.
            const Json keys = KeyNames(value & 0xFF);
            // 240 frames and then 20 with the same keys join as 260, which is written as 240 and
            // 20 again; 100 and then 50 stay two runs, as 150 would be written as one entry. A run
            // without "keys" compares as an empty list.
            if (!runs.empty() && runs.back().contains("frames") &&
                runs.back()["frames"].get<std::int64_t>() % Game_InputReplay::kMaxRecordedRun ==
                    0 &&
                runs.back().value("keys", Json::array()) == keys) {
                runs.back()["frames"] = runs.back()["frames"].get<std::int64_t>() + count;
            } else {
                Json run{{"frames", count}};
                if (!keys.empty()) run["keys"] = keys;
                runs.push_back(run);
            }
        } else {
            throw std::runtime_error("entry " + std::to_string(i) + " (count " +
                                     std::to_string(count) + ") is not one this tool writes");
        }
    }
    if (!seeded) throw std::runtime_error("the replay has no seed entry");
    description["runs"] = runs;
    return description;
}

std::vector<std::uint8_t> ReplayFrames(const Json& description) {
    std::vector<std::uint8_t> frames;
    ForEachEntry(description, [&](std::uint8_t count, std::int32_t value) {
        // Seeds and seed checks take up no frame; a run of 3 frames with "up" adds 1, 1, 1.
        if (count < Game_InputReplay::kSeedTag)
            frames.insert(frames.end(), count, std::uint8_t(value));
    });
    return frames;
}

}  // namespace gamedata
