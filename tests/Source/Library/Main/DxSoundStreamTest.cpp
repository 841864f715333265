// Stream sounds pulled through the mixer frame for frame: the ring sizes, the loop from a "smpl"
// chunk, a loop text file or the setters, the position jump, the end of a pass, the silence after
// the data, and the refusals of a stream made of several files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SoundPlaySupport.h"

namespace ZiDaz {
namespace {

using velk::sound::Bytes;

constexpr std::int64_t kLoopPoint = 1000;
constexpr std::int64_t kLoopStart = 50000;

// What a loop of 1,000 .. 49,999 after the first 50,000 frames plays at frame k.
std::int64_t Expected(std::size_t k) {
    if (static_cast<std::int64_t>(k) < kLoopStart) return static_cast<std::int64_t>(k);
    return kLoopPoint + (static_cast<std::int64_t>(k) - kLoopStart) % (kLoopStart - kLoopPoint);
}

class StreamSoundTest : public SoundPlayTest {};

TEST_F(StreamSoundTest, RingSizesFollowTheKindOfStream) {
    const StreamSizes file = ComputeStreamSizes(Pcm16Format(), 1);
    EXPECT_EQ(file.ring, 2293200);
    EXPECT_EQ(file.window, 2249100);
    const StreamSizes memory = ComputeStreamSizes(Pcm16Format(), 0);
    EXPECT_EQ(memory.ring, 176400);
    EXPECT_EQ(memory.window, 132300);

    // Thirteen seconds: the first fill of a file stream has data enough.
    const auto path = WriteFile("long.wav", RampWaveFile(44100 * 13));
    ASSERT_EQ(SetSoundLoadMode(3), 0);
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    const HandleValue fileStream =
        LoadSoundFromFileWithParams(&params, U16(path).c_str(), 1, -1, 0, 0);
    ASSERT_GE(fileStream, 0);
    EXPECT_EQ(Data(fileStream)->ringSize, 2293200);
    EXPECT_EQ(Data(fileStream)->writeOffset, 2249100);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    InitSoundLoadParams(&params);
    const HandleValue memoryStream =
        LoadSoundFromFileWithParams(&params, U16(path).c_str(), 1, -1, 0, 0);
    ASSERT_GE(memoryStream, 0);
    EXPECT_EQ(Data(memoryStream)->ringSize, 176400);
    EXPECT_EQ(Data(memoryStream)->writeOffset, 132300);
    EXPECT_EQ(Data(memoryStream)->entries[0].sourceKind, 2);
    EXPECT_EQ(Data(fileStream)->entries[0].sourceKind, 3);
}

enum class LoopFrom { SampleChunk, TextFile, Setters };

struct LoopCase {
    const char* name;
    LoopFrom from;
    int mode;  // 0: the runtime's memory-image load (a path load for a loop text), 2 or 3: a path
               // load in that mode
};

HandleValue LoadLoopedRamp(SoundPlayTest* test, const LoopCase& c,
                           const std::filesystem::path& folder) {
    std::vector<velk::sound::WaveChunk> chunks;
    if (c.from == LoopFrom::SampleChunk) {
        chunks.push_back(velk::sound::SampleLoopChunk(kLoopPoint, kLoopStart));
    }
    const Bytes wave = RampWaveFile(60000, chunks);
    HandleValue h = -1;
    static Bytes image;
    if (c.mode == 0 && c.from != LoopFrom::TextFile) {
        image = wave;
        h = LoadSoundFromMemoryImage(image.data(), image.size(), 3, -1);
    } else {
        const std::filesystem::path path = folder / "ramp.wav";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(wave.data()),
                      static_cast<std::streamsize>(wave.size()));
        }
        if (c.from == LoopFrom::TextFile) {
            std::ofstream text(folder / "ramp_loop.txt", std::ios::binary);
            text << "LOOPSTART=1000\r\nLOOPEND=50000\r\n";
        }
        EXPECT_EQ(SetSoundLoadMode(c.mode), 0);
        SoundLoadParams params;
        InitSoundLoadParams(&params);
        const std::string s = path.string();
        const std::u16string wide(s.begin(), s.end());
        h = LoadSoundFromFileWithParams(&params, wide.c_str(), 3, -1, 0, 0);
    }
    if (h >= 0 && c.from == LoopFrom::Setters) {
        EXPECT_EQ(SetSoundLoopPoint(kLoopPoint, h), 0);
        EXPECT_EQ(SetSoundLoopStart(kLoopStart, h), 0);
    }
    (void)test;
    return h;
}

TEST_F(StreamSoundTest, LoopPlaysTheIntroThenTheLoopForEverWhereverTheLoopComesFrom) {
    const LoopCase cases[] = {
        {"smpl chunk, memory image", LoopFrom::SampleChunk, 0},
        {"smpl chunk, file stream", LoopFrom::SampleChunk, 3},
        {"loop text, load mode 0", LoopFrom::TextFile, 0},
        {"loop text, memory stream", LoopFrom::TextFile, 2},
        {"loop text, file stream", LoopFrom::TextFile, 3},
        {"setters, memory image", LoopFrom::Setters, 0},
        {"setters, file stream", LoopFrom::Setters, 3},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HandleValue h = LoadLoopedRamp(this, c, folder_);
        ASSERT_GE(h, 0);
        ASSERT_EQ(Data(h)->isStream, 1);
        EXPECT_EQ(Data(h)->bufferCount, 1);
        EXPECT_EQ(Data(h)->entries[0].loopCount, 255);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
        const std::vector<std::int64_t> got = Indices(Mix(160000));
        std::size_t bad = got.size();
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (got[k] != Expected(k)) {
                bad = k;
                break;
            }
        }
        EXPECT_EQ(bad, got.size())
            << "frame " << bad << " is " << got[bad] << ", not " << Expected(bad);
        EXPECT_EQ(IsSoundPlaying(h), 1);
        EXPECT_EQ(DeleteHandle(h), 0);
        SetSoundLoadMode(0);
    }
}

TEST_F(StreamSoundTest, PositionJumpsBackWhenTheCursorCrossesTheJump) {
    const Bytes wave = RampWaveFile(60000, {velk::sound::SampleLoopChunk(1000, 50000)});
    const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 3, -1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
    Mix(49000);
    // The jump is already written into the ring; the position has not taken it yet.
    EXPECT_EQ(Data(h)->loopPending, 1);
    EXPECT_EQ(GetSoundPositionBytes(h), 49000 * 4);
    EXPECT_EQ(GetSoundPositionMs(h), 49000 * 1000 / 44100);
    Mix(2000);
    EXPECT_EQ(GetSoundPositionBytes(h), (1000 + 1000) * 4);
    EXPECT_EQ(GetSoundPositionMs(h), 2000 * 1000 / 44100);
}

TEST_F(StreamSoundTest, StopWithModeOneEndsThePassThenSilenceThenTheStop) {
    const Bytes wave = RampWaveFile(60000, {velk::sound::SampleLoopChunk(1000, 50000)});
    const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 3, -1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
    Mix(60000);  // into the second pass: frame 11,000 next
    ASSERT_EQ(StopSoundPlayback(h, 1), 0);
    const std::vector<MixedFrame> rest = Mix(60000);
    std::size_t k = 0;
    for (; k < rest.size() && RampIndex(rest[k]) != 0; ++k) {
        ASSERT_EQ(RampIndex(rest[k]), 11000 + static_cast<std::int64_t>(k)) << k;
    }
    EXPECT_EQ(k, 39000u);  // 11,000 .. 49,999
    for (; k < rest.size(); ++k) ASSERT_EQ(RampIndex(rest[k]), 0) << k;
    EXPECT_EQ(IsSoundPlaying(h), 0);
    EXPECT_EQ(Data(h)->inPlayingList, 0);
    // The stream went back to its start: a new start without restart plays from the top.
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 0), 0);
    const std::vector<std::int64_t> again = Indices(Mix(1000));
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(again[999], 999);
}

TEST_F(StreamSoundTest, EightBitStreamsArePaddedWith127) {
    velk::sound::WaveSpec spec;
    spec.channels = 1;
    spec.bitsPerSample = 8;
    spec.sampleRate = 8000;
    const Bytes wave = velk::sound::WriteWave(spec, Bytes(4000, 200));
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
    ASSERT_GE(h, 0);
    SoundHandleData* d = Data(h);
    ASSERT_EQ(d->isStream, 1);
    // The whole sound fits the first fill: it ends there, with an eighth of a second of silence.
    EXPECT_EQ(d->endReached, 1);
    EXPECT_EQ(d->endOffset, 4000u);
    const unsigned char* ring = d->buffers[0].waveData->data;
    EXPECT_EQ(ring[3999], 200);
    for (int i = 4000; i < 5000; ++i) ASSERT_EQ(ring[i], 127) << i;
}

TEST_F(StreamSoundTest, FilesJoinOnlyOfOneFormatUpToThreeAndNotWhilePlaying) {
    const Bytes a = RampWaveFile(20000);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_GE(h, 0);
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    EXPECT_EQ(AddStreamSoundFromMemoryImage(&params, a.data(), a.size(), 0, h, 2, -1, 0), 0);
    EXPECT_EQ(AddStreamSoundFromMemoryImage(&params, a.data(), a.size(), 0, h, 2, -1, 0), 0);
    EXPECT_EQ(AddStreamSoundFromMemoryImage(&params, a.data(), a.size(), 0, h, 2, -1, 0), -1);
    EXPECT_EQ(Count("ストリーム風サウンドの制御データ領域がいっぱいです"), 1);
    EXPECT_EQ(GetSoundLengthSamples(h), 60000);

    const HandleValue g = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    velk::sound::WaveSpec other;
    other.sampleRate = 22050;
    const Bytes b =
        velk::sound::WriteWave(other, velk::sound::PcmBytes16(velk::sound::RampWave(2, 1000)));
    EXPECT_EQ(AddStreamSoundFromMemoryImage(&params, b.data(), b.size(), 0, g, 2, -1, 0), -1);
    EXPECT_EQ(Count("フォーマットの違う音声データは同時に使うことは出来ません"), 1);
    ASSERT_EQ(StartSoundPlayback(g, DX_PLAYTYPE_LOOP, 1), 0);
    EXPECT_EQ(AddStreamSoundFromMemoryImage(&params, a.data(), a.size(), 0, g, 2, -1, 0), -1);
    EXPECT_EQ(Count("既に再生中のストリームサウンドデータにデータを追加しようとしました"), 1);
    EXPECT_EQ(Data(g)->entryCount, 1);
}

TEST_F(StreamSoundTest, TwoFileStreamRefusesAPositionAndPlaysOnFromWhereItWas) {
    const Bytes a = RampWaveFile(20000);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_GE(h, 0);
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    ASSERT_EQ(AddStreamSoundFromMemoryImage(&params, a.data(), a.size(), 0, h, 2, -1, 0), 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
    const std::vector<std::int64_t> first = Indices(Mix(30000));
    EXPECT_EQ(first[19999], 19999);
    EXPECT_EQ(first[20000], 0);  // the second file
    EXPECT_EQ(first[29999], 9999);
    EXPECT_EQ(SetSoundPositionMs(100, h), -1);
    EXPECT_EQ(IsSoundPlaying(h), 1);
    const std::vector<std::int64_t> next = Indices(Mix(100));
    EXPECT_EQ(next[0], 10000);
    EXPECT_EQ(next[99], 10099);
    // A one-file stream moves; the position lands on whole frames.
    ASSERT_EQ(StopSoundPlayback(h, 0), 0);
    const HandleValue g = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_EQ(SetSoundPositionBytes(4 * 1234 + 3, g), 0);
    EXPECT_EQ(Data(g)->decodedBytes, 4 * 1234);
    ASSERT_EQ(StartSoundPlayback(g, DX_PLAYTYPE_BACK, 0), 0);
    EXPECT_EQ(Indices(Mix(1))[0], 1234);
}

TEST_F(StreamSoundTest, PlainStreamEndsAndStartsAgainFromTheTop) {
    const Bytes a = RampWaveFile(20000);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
    const std::vector<std::int64_t> got = Indices(Mix(30000));
    EXPECT_EQ(got[19999], 19999);
    EXPECT_EQ(got[20000], 0);
    EXPECT_EQ(got[29999], 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 0), 0);
    const std::vector<std::int64_t> looped = Indices(Mix(41000));
    EXPECT_EQ(looped[0], 0);
    EXPECT_EQ(looped[20000], 0);  // play type 3 goes round the whole stream
    EXPECT_EQ(looped[40999], 999);
    // Starting a playing stream without restart is refused, and it plays on.
    EXPECT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 0), -1);
    EXPECT_EQ(Indices(Mix(1))[0], 1000);
}

// The runs of consecutive frame indices, as "first..last " each.
std::string RunsOf(const std::vector<std::int64_t>& v) {
    std::string runs;
    std::size_t from = 0;
    for (std::size_t k = 1; k <= v.size(); ++k) {
        if (k == v.size() || v[k] != v[k - 1] + 1) {
            runs += std::to_string(v[from]) + ".." + std::to_string(v[k - 1]) + " ";
            from = k;
        }
    }
    return runs;
}

TEST_F(StreamSoundTest, AStreamAtOrPastItsLoopStartTakesTheLoopAtOnceAndKeepsIt) {
    const Bytes a = RampWaveFile(60000);
    for (int mode : {2, 3}) {
        // Started at, or past, the loop start of 1,000 .. 4,999.
        for (std::int64_t start : {5000, 7000}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", start " << start);
            ASSERT_EQ(SetSoundLoadMode(mode), 0);
            const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
            ASSERT_GE(h, 0);
            ASSERT_EQ(SetSoundLoopPoint(1000, h), 0);
            ASSERT_EQ(SetSoundLoopStart(5000, h), 0);
            ASSERT_EQ(SetSoundPositionBytes(start * 4, h), 0);
            ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 0), 0);
            std::string loops;
            for (int k = 0; k < 15; ++k) loops += "1000..4999 ";
            EXPECT_EQ(RunsOf(Indices(Mix(60000))), loops);
            DeleteHandle(h);
        }
        // The loop start moved behind the play position while the loop plays.
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", loop start moved back");
        const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
        ASSERT_EQ(SetSoundLoopPoint(1000, h), 0);
        ASSERT_EQ(SetSoundLoopStart(5000, h), 0);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
        EXPECT_EQ(RunsOf(Indices(Mix(8000))), "0..4999 1000..3999 ");
        ASSERT_EQ(SetSoundLoopStart(3000, h), 0);
        EXPECT_EQ(RunsOf(Indices(Mix(9000))),
                  "1000..2999 1000..2999 1000..2999 1000..2999 1000..1999 ");
        DeleteHandle(h);
    }
    SetSoundLoadMode(0);
}

// A loop point set on a stream whose first fill already holds its whole data (a sound shorter
// than the fill: its end, or the jump to its top, is already written) loops all the same, in
// every play type; cleared while a jump is written, the sound ends at its end; a loop start set
// beyond what was decoded after a written jump cuts the pass there.
TEST_F(StreamSoundTest, ALoopSetAfterTheWholeSoundWasDecodedIsTaken) {
    const Bytes a = RampWaveFile(20000);
    struct Case {
        int mode;
        std::int64_t point;
        int playType;
        const char* runs;
    };
    const Case cases[] = {
        {2, 0, DX_PLAYTYPE_BACK, "0..19999 0..19999 0..9999 "},
        {2, 1000, DX_PLAYTYPE_BACK, "0..19999 1000..19999 1000..11999 "},
        {3, 1000, DX_PLAYTYPE_BACK, "0..19999 1000..19999 1000..11999 "},
        {2, 1000, DX_PLAYTYPE_LOOP, "0..19999 1000..19999 1000..11999 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", point " << c.point << ", play type " << c.playType);
        ASSERT_EQ(SetSoundLoadMode(c.mode), 0);
        const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(SetSoundLoopPoint(c.point, h), 0);
        ASSERT_EQ(StartSoundPlayback(h, c.playType, 1), 0);
        EXPECT_EQ(RunsOf(Indices(Mix(50000))), c.runs);
        DeleteHandle(h);
    }
    // In the second pass the jump back to 0 is already written; cleared, the loop is gone.
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_EQ(SetSoundLoopPositionMs(0, h), 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
    Mix(25000);
    ASSERT_EQ(SetSoundLoopPositionMs(-1, h), 0);
    const std::vector<std::int64_t> rest = Indices(Mix(20000));
    EXPECT_EQ(RunsOf(std::vector<std::int64_t>(rest.begin(), rest.begin() + 15000)),
              "5000..19999 ");
    EXPECT_EQ(std::count(rest.begin() + 15000, rest.end(), 0), 5000);
    EXPECT_EQ(IsSoundPlaying(h), 0);

    const HandleValue g = LoadSoundFromMemoryImage(a.data(), a.size(), 1, -1);
    ASSERT_EQ(SetSoundLoopPoint(1000, g), 0);
    ASSERT_EQ(StartSoundPlayback(g, DX_PLAYTYPE_LOOP, 1), 0);
    Mix(2000);
    // The fill holds 0 .. 19,999, the jump, then 1,000 onwards, not yet as far as 19,700.
    ASSERT_EQ(Data(g)->loopPending, 1);
    ASSERT_LT(Data(g)->decodedBytes, 4 * 19700);
    ASSERT_EQ(SetSoundLoopStart(19700, g), 0);
    EXPECT_EQ(RunsOf(Indices(Mix(30000))), "2000..19699 1000..13299 ");
    SetSoundLoadMode(0);
}

// A stop with mode 1 made while the jump back (or the wrap to the top) is already decoded into
// the ring, as it is up to a whole fill ahead, still ends the pass it is in: the jump written is
// not taken.
TEST_F(StreamSoundTest, StopWithModeOneEndsThePassWhoseJumpIsAlreadyWritten) {
    const Bytes looped = RampWaveFile(60000, {velk::sound::SampleLoopChunk(1000, 50000)});
    const Bytes plain = RampWaveFile(20000);
    struct Case {
        const char* name;
        const Bytes* wave;
        int mode;
        std::size_t before;  // frames mixed before the stop
        std::int64_t last;   // the last frame heard
    };
    const Case cases[] = {
        {"loop, memory stream", &looped, 2, 49000, 49999},
        {"loop, file stream", &looped, 3, 30000, 49999},
        {"wrap to the top", &plain, 2, 15000, 19999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetSoundLoadMode(c.mode), 0);
        const HandleValue h = LoadSoundFromMemoryImage(c.wave->data(), c.wave->size(), 1, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
        Mix(c.before);
        ASSERT_EQ(Data(h)->loopPending, 1);
        ASSERT_EQ(StopSoundPlayback(h, 1), 0);
        const std::vector<std::int64_t> rest = Indices(Mix(70000));
        const std::size_t heard = static_cast<std::size_t>(c.last + 1) - c.before;
        EXPECT_EQ(RunsOf(std::vector<std::int64_t>(rest.begin(), rest.begin() + heard)),
                  std::to_string(c.before) + ".." + std::to_string(c.last) + " ");
        EXPECT_EQ(std::count(rest.begin() + heard, rest.end(), 0),
                  static_cast<std::ptrdiff_t>(rest.size() - heard));
        EXPECT_EQ(IsSoundPlaying(h), 0);
        DeleteHandle(h);
    }
    SetSoundLoadMode(0);
}

// A loop point at or past the loop start, as a music entry's own loop point gives a file whose
// loop ends before it: the jump would land where the next jump is already due, so nothing would
// be written between the jumps and the ring's old data would be heard, then silence. The loop is
// taken at the end of the data instead.
TEST_F(StreamSoundTest, ALoopPointAtOrPastTheLoopStartLoopsAtTheEndOfTheData) {
    const Bytes wave = RampWaveFile(20000, {velk::sound::SampleLoopChunk(1000, 5000)});
    struct Case {
        int mode;
        std::int64_t point;
        bool startSetLast;  // the loop start set after the loop point, not taken from the file
        const char* runs;
    };
    const Case cases[] = {
        {2, 5000, false, "0..19999 5000..19999 5000..19999 5000..14999 "},
        {2, 8000, false, "0..19999 8000..19999 8000..19999 8000..19999 8000..11999 "},
        {3, 8000, false, "0..19999 8000..19999 8000..19999 8000..19999 8000..11999 "},
        {2, 8000, true, "0..19999 8000..19999 8000..19999 8000..19999 8000..11999 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", point " << c.point
                                        << (c.startSetLast ? ", start set last" : ""));
        ASSERT_EQ(SetSoundLoadMode(c.mode), 0);
        const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(Data(h)->entries[0].loopStart, 5000);
        ASSERT_EQ(SetSoundLoopPoint(c.point, h), 0);
        if (c.startSetLast) ASSERT_EQ(SetSoundLoopStart(5000, h), 0);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
        EXPECT_EQ(RunsOf(Indices(Mix(60000))), c.runs);
        EXPECT_EQ(IsSoundPlaying(h), 1);
        DeleteHandle(h);
    }
    SetSoundLoadMode(0);
}

// A loop shorter than the time between two refills (its file's own loop, or a whole short file
// looped) needs several jumps back written in one refill: it is heard looping for as long as it
// plays, and the play position stays in the loop, frame for frame.
TEST_F(StreamSoundTest, LoopsShorterThanARefillRoundKeepLooping) {
    struct Case {
        const char* what;
        std::size_t frames;
        std::vector<velk::sound::WaveChunk> after;
        int playType;
        std::int64_t point, end;  // the frame played after end - 1 is point
    };
    const Case cases[] = {
        {"sampler loop of 100 frames",
         8000,
         {velk::sound::SampleLoopChunk(1000, 1100)},
         DX_PLAYTYPE_BACK,
         1000,
         1100},
        {"sampler loop of 10 frames",
         8000,
         {velk::sound::SampleLoopChunk(1000, 1010)},
         DX_PLAYTYPE_BACK,
         1000,
         1010},
        {"sampler loop to the end of the data",
         8000,
         {velk::sound::SampleLoopChunk(7900, 9000)},
         DX_PLAYTYPE_BACK,
         7900,
         8000},
        {"file of 100 frames looped", 100, {}, DX_PLAYTYPE_LOOP, 0, 100},
        {"file of 300 frames looped", 300, {}, DX_PLAYTYPE_LOOP, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes wave = RampWaveFile(c.frames, c.after);
        ASSERT_EQ(SetSoundLoadMode(2), 0);
        const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(StartSoundPlayback(h, c.playType, 1), 0);
        auto expected = [&](std::int64_t k) {
            return k < c.end ? k : c.point + (k - c.end) % (c.end - c.point);
        };
        const std::vector<std::int64_t> heard = Indices(Mix(30000));
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < heard.size(); ++k) {
            if (heard[k] != expected(static_cast<std::int64_t>(k))) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << RunsOf(heard).substr(0, 200);
        EXPECT_EQ(IsSoundPlaying(h), 1);
        EXPECT_EQ(GetSoundPositionBytes(h), 4 * expected(30000));
        DeleteHandle(h);
    }
    SetSoundLoadMode(0);
}

// The bytes a stream's converter reads from its source, through a wrapper of the source's reads.
std::size_t g_sourceBytes = 0;
std::size_t (*g_sourceRead)(void*, std::size_t, std::size_t, void*) = nullptr;

std::size_t CountedRead(void* buffer, std::size_t size, std::size_t count, void* stream) {
    const std::size_t got = g_sourceRead(buffer, size, count, stream);
    g_sourceBytes += got * size;
    return got;
}

// A compressed stream whose loop lasts a few frames (its file's loop, or a tiny file looped) took
// a seek of its decoder, a page search and a decode, for every pass: tens of thousands a second,
// under the lock of every sound. The loop is decoded once and copied: however long it plays, the
// stream reads no more than its file from the source, and it is heard as the decoder gave it.
TEST_F(StreamSoundTest, ATinyLoopOfACompressedFileIsDecodedOnce) {
    struct Case {
        const char* what;
        std::size_t frames;
        std::vector<std::string> comments;
        int playType;
        std::int64_t point, end;  // the frame played after end - 1 is point
    };
    const Case cases[] = {
        {"loop of one frame",
         30000,
         {"LOOPSTART=20025", "LOOPLENGTH=1"},
         DX_PLAYTYPE_BACK,
         20025,
         20026},
        {"loop of 37 frames",
         30000,
         {"LOOPSTART=5000", "LOOPLENGTH=37"},
         DX_PLAYTYPE_BACK,
         5000,
         5037},
        {"file of 300 frames looped", 300, {}, DX_PLAYTYPE_LOOP, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = velk::sound::EncodeVorbis(
            velk::sound::SineWave(2, 44100, 441, 12000, c.frames), 2, 44100, c.comments);
        ASSERT_EQ(SetSoundLoadMode(2), 0);
        const HandleValue h = LoadSoundFromMemoryImage(file.data(), file.size(), 1, -1);
        SetSoundLoadMode(0);
        ASSERT_GE(h, 0);
        ASSERT_EQ(Data(h)->isStream, 1);
        const std::int64_t end = c.end >= 0 ? c.end : Data(h)->totalSamples;
        ASSERT_GT(end, c.point);
        SoundConvertState& converter = Data(h)->entries[0].conversion;
        g_sourceRead = converter.binding.ops.Read;
        converter.binding.ops.Read = &CountedRead;
        g_sourceBytes = 0;
        ASSERT_EQ(StartSoundPlayback(h, c.playType, 1), 0);
        const std::size_t frames = static_cast<std::size_t>(end) + 3 * 44100;
        const std::vector<MixedFrame> heard = Mix(frames);
        EXPECT_EQ(IsSoundPlaying(h), 1);
        EXPECT_LE(g_sourceBytes, 2 * file.size());
        // Past the first pass every frame is the one a loop's length before it.
        const std::size_t length = static_cast<std::size_t>(end - c.point);
        std::size_t wrong = 0;
        for (std::size_t k = static_cast<std::size_t>(end); k < frames; ++k) {
            if (heard[k].left != heard[k - length].left ||
                heard[k].right != heard[k - length].right) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // And the first pass is the sine, not silence.
        int sounding = 0;
        for (std::size_t k = static_cast<std::size_t>(c.point); k < static_cast<std::size_t>(end);
             ++k) {
            sounding += heard[k].left != 0;
        }
        EXPECT_GT(sounding, 0);
        converter.binding.ops.Read = g_sourceRead;
        DeleteHandle(h);
    }
}

// A loop of fewer bytes than the converter lets a near seek pass (eight frames of 8-bit mono, one
// cycle of a tone) still jumps back at its end.
TEST_F(StreamSoundTest, ALoopOfAFewBytesJumpsBack) {
    const std::int64_t point = 1000;
    const std::int64_t end = 1008;
    const std::size_t frames = 2000;
    velk::sound::Bytes data(frames);
    for (std::size_t k = 0; k < frames; ++k) data[k] = static_cast<std::uint8_t>(k % 200 + 20);
    velk::sound::WaveSpec spec;
    spec.channels = 1;
    spec.bitsPerSample = 8;
    spec.afterData = {velk::sound::SampleLoopChunk(point, end)};
    const Bytes wave = velk::sound::WriteWave(spec, data);
    ASSERT_EQ(SetSoundLoadMode(2), 0);
    const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
    SetSoundLoadMode(0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
    const std::vector<MixedFrame> heard = Mix(5000);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        const std::int64_t i = static_cast<std::int64_t>(k) < end
                                   ? static_cast<std::int64_t>(k)
                                   : point + (static_cast<std::int64_t>(k) - end) % (end - point);
        if (heard[k].left != data[static_cast<std::size_t>(i)] * 257 - 32768) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    DeleteHandle(h);
}

// A stream set back to within a few bytes of where its decoder stands, or played again after its
// decoder reached the end, plays from the position asked for: a tiny sound replayed, a position
// set just before the end of a sound decoded whole.
TEST_F(StreamSoundTest, APositionNearTheDecoderOrAfterTheEndPlaysFromThere) {
    struct Case {
        const char* name;
        std::size_t frames;
        bool playToEndFirst;
        std::int64_t position;  // -1: play again from the top without setting one
    };
    const Case cases[] = {
        {"ten frames played again after their end", 10, true, -1},
        {"ten frames set back to the top after their end", 10, true, 0},
        {"set near the end of a sound decoded whole", 2000, false, 1990},
        {"set near the end after the sound ended", 2000, true, 1995},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velk::sound::Bytes data(c.frames);
        for (std::size_t k = 0; k < c.frames; ++k)
            data[k] = static_cast<std::uint8_t>(k % 200 + 20);
        velk::sound::WaveSpec spec;
        spec.channels = 1;
        spec.bitsPerSample = 8;
        const Bytes wave = velk::sound::WriteWave(spec, data);
        ASSERT_EQ(SetSoundLoadMode(2), 0);
        const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
        SetSoundLoadMode(0);
        ASSERT_GE(h, 0);
        if (c.playToEndFirst) {
            ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
            Mix(c.frames + 20000);
            ASSERT_EQ(IsSoundPlaying(h), 0);
        }
        if (c.position >= 0) ASSERT_EQ(SetSoundPositionBytes(c.position, h), 0);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, c.position < 0 ? 1 : 0), 0);
        const std::size_t from = c.position < 0 ? 0 : static_cast<std::size_t>(c.position);
        const std::vector<MixedFrame> heard = Mix(c.frames - from);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < heard.size(); ++k)
            if (heard[k].left != data[from + k] * 257 - 32768) ++wrong;
        EXPECT_EQ(wrong, 0u);
        DeleteHandle(h);
    }
}

}  // namespace
}  // namespace ZiDaz
