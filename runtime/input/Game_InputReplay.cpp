/*
 * Packs each frame's input into one byte and merges equal neighbouring frames into runs, kept as
 * pairs at the same index of two parallel vectors. Recording holds the newest run open outside the
 * vectors until the input changes, the run fills up or Flush is called. Playback walks the same
 * vectors with its own index and uses the runs up as it goes. Save writes only closed entries, so
 * a recorder needs Flush first if its last run is to be kept.
 */
#include "runtime/input/Game_InputReplay.h"

#include <algorithm>
#include <cstdio>

#include "runtime/base/GameRandom.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"

Game_InputReplay TheInputReplay{Game_InputReplay::Quiet{}};
std::uint8_t ReplayPlaying = 0;
std::uint8_t ReplayStopRequested = 0;

Game_InputReplay::Game_InputReplay() {
    StartSegment(static_cast<std::int32_t>(GameRandom(1, 0)));
    framesPlayed = 0;
}

void Game_InputReplay::StartSegment(std::int32_t seed) {
    // The open run must be closed first, or its frames would land behind the seed that starts the
    // next segment.
    Flush();
    counts.push_back(kSeedTag);
    values.push_back(seed);
}

void Game_InputReplay::Flush() {
    if (runLength != 0) {
        counts.push_back(static_cast<std::uint8_t>(runLength));
        values.push_back(currentValue);
    }
    // With the length at 0, whatever input comes next starts a run without an empty entry being
    // written before it.
    runLength = 0;
    currentValue = 0;
}

void Game_InputReplay::RecordFrame(std::uint8_t up, std::uint8_t down, std::uint8_t left,
                                   std::uint8_t right, std::uint8_t decide, std::uint8_t cancel,
                                   std::uint8_t sub, std::uint8_t extra) {
    const std::uint8_t v = static_cast<std::uint8_t>(
        (up ? 1 : 0) | (down ? 2 : 0) | (left ? 4 : 0) | (right ? 8 : 0) | (decide ? 16 : 0) |
        (cancel ? 32 : 0) | (sub ? 64 : 0) | (extra ? 128 : 0));
    if (v == currentValue) {
        ++runLength;
        // The cap keeps run counts below the tag values. The input stays current, so 500 frames of
        // Up give two entries (240, 1) and an open run of 20.
        if (runLength >= kMaxRecordedRun) {
            counts.push_back(kMaxRecordedRun);
            values.push_back(v);
            runLength = 0;
        }
        return;
    }
    // The length is 0 here right after a full run or a Flush; there is then nothing to close.
    if (runLength != 0) {
        counts.push_back(static_cast<std::uint8_t>(runLength));
        values.push_back(currentValue);
    }
    currentValue = v;
    runLength = 1;
}

void Game_InputReplay::PlayFrame(std::uint8_t outputs[8]) {
    for (int i = 0; i < 8; ++i) outputs[i] = 0;
    const std::size_t n = counts.size() < values.size() ? counts.size() : values.size();
    while (readIndex < n) {
        const std::uint32_t i = readIndex;
        const std::uint8_t count = counts[i];
        if (count == kSeedCheckTag) {
            const std::int32_t current = static_cast<std::int32_t>(GameRandom(1, 0));
            if (i >= kUncheckedEntries && values[i] != current) {
                char text[256];
                std::snprintf(text, sizeof text,
                              TranslateMessageUtf8(u"乱数シードが違います 保存=%d 現在=%d"),
                              values[i], current);
                // Its wait was never recorded: the player closes it, and the frame that found
                // the difference still plays the entry after it.
                ++readIndex;
                PlayersOwnWait wait;
                ReportRuntimeError(true, text, "", "");
                // The index has already moved on, so the increment at the loop's end must be
                // skipped or an entry would be lost.
                continue;
            }
        } else if (count >= 1 && count < kSeedTag) {
            const std::int32_t v = values[i];
            if (v != 0) {
                for (int b = 0; b < 8; ++b) outputs[b] = (v >> b) & 1;
            }
            // The run is counted down in place and the index stays on it. An entry (3, 17) gives
            // Up and Decide for three calls; the fourth finds 0 and moves on. A stream can
            // therefore be played only once per load.
            counts[i] = static_cast<std::uint8_t>(count - 1);
            ++framesPlayed;
            return;
        }
        // Seed tags, unknown tags and used-up runs are passed over.
        ++readIndex;
    }
    // The stop comes first: the report waits for the player, and the input updates of that wait
    // must not play (and report the end) again.
    ReplayStopRequested = 1;
    ++framesPlayed;
    ReportRuntimeError(true, TranslateMessageUtf8(u"リプレイデータが終了しました"), "", "");
}

bool Game_InputReplay::Save(const Game_InputReplay* recorder) {
    SaveStream& s = TheSaveStream;
    if (recorder == nullptr || !s.withReplay) {
        s.WriteByte(0);
        return true;
    }
    const std::size_t n = std::min(recorder->counts.size(), recorder->values.size());
    s.WriteByte(1);
    s.WriteInt32(static_cast<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t count = recorder->counts[i];
        s.WriteByte(count);
        // A run takes two bytes and a tagged entry five. Load must split at the same tag value to
        // stay in step.
        if (count < kSeedTag) {
            s.WriteByte(static_cast<std::uint8_t>(recorder->values[i]));
        } else {
            s.WriteInt32(recorder->values[i]);
        }
    }
    return true;
}

bool Game_InputReplay::Load() {
    SaveStream& s = TheSaveStream;
    std::uint8_t present = 0;
    if (!s.ReadByte(present)) return false;
    if (present != 1) return true;
    std::int32_t signedCount = 0;
    if (!s.ReadInt32(signedCount)) return false;
    // As unsigned, a negative count becomes at least 2147483648 and fails the size test below.
    const std::uint32_t n = static_cast<std::uint32_t>(signedCount);
    // Every entry takes at least two bytes: a count that cannot fit in what is left is damage,
    // found before anything is allocated for it.
    if (n > static_cast<std::uint32_t>(s.Remaining()) / 2) {
        s.overrun = true;
        return false;
    }
    // The old entries are gone from here on, even if a later read fails. The read index is not
    // reset, so playing from the start needs it at 0.
    counts.assign(n, 0);
    values.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t c = 0;
        if (!s.ReadByte(c)) return false;
        counts[i] = c;
        if (c < kSeedTag) {
            std::uint8_t v = 0;
            if (!s.ReadByte(v)) return false;
            values[i] = v;
        } else {
            std::int32_t v = 0;
            if (!s.ReadInt32(v)) return false;
            values[i] = v;
        }
    }
    return true;
}
