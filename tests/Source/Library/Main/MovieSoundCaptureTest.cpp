// A Theora movie's Vorbis track: nothing is heard while the movie is only open, and its track is
// heard from its first sample as the movie starts playing; the converter reads and seeks the track
// of a file that multiplexes it with the Theora stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Main/DxMovie.h"
#include "Main/DxUseCLibOgg.h"
#include "PillowOracle.h"
#include "SoundPlaySupport.h"
#include "tools/movie/MovieWriter.h"

namespace ZiDaz {
namespace {

// The test mixes the output itself and the main thread refills the streams between mixes, so the
// track's refills never fall behind the output however loaded the machine is.
class MovieSoundCaptureTest : public SoundPlayTest {
  protected:
    void SetUp() override {
        SoundPlayTest::SetUp();
        if (HasFatalFailure()) return;
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        ASSERT_EQ(StartMovieSystem(), 0);
    }
    void TearDown() override {
        ShutdownMovieSystem();
        SoundPlayTest::TearDown();
    }
};

TEST_F(MovieSoundCaptureTest, TrackIsHeardFromItsStartWhenTheMovieStarts) {
    velk::movie::MovieSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.frames = 30;
    spec.vorbis = true;
    const velk::movie::Bytes file = velk::movie::WriteTheoraMovie(spec);
    velk_test::WriteBytes(folder_ / "m.ogv", file);
    const std::string narrow = (folder_ / "m.ogv").string();
    const std::u16string wide(narrow.begin(), narrow.end());
    const HandleValue movie =
        OpenMovie(-1, nullptr, wide.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_GE(movie, 0);
    ASSERT_GE(LookupMovieHandle(movie)->sound, 0);
    std::vector<MixedFrame> captured = Mix(8820);
    const std::size_t playedAt = captured.size();
    ASSERT_EQ(StartMoviePlayback(movie, 1, 0), 0);
    EXPECT_EQ(GetTheoraCurrentFrame(LookupMovieHandle(movie)->decoder), 0);
    const std::vector<MixedFrame> played = Mix(22050);
    captured.insert(captured.end(), played.begin(), played.end());
    DeleteHandle(movie);

    std::size_t first = 0;
    while (first < captured.size() && captured[first].left == 0 && captured[first].right == 0)
        ++first;
    // Silent while only open; heard as the movie starts.
    EXPECT_GE(first, playedAt);
    EXPECT_LE(first, playedAt + 2);
    // The writer's tone from its phase 0 at the start: 0.25 x sin(2 pi 440 n / 44100).
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t n = 0; n < 4410; ++n) {
        const double want = 0.25 * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / 44100);
        const double got = captured[playedAt + n].left;
        ab += want * got;
        aa += want * want;
        bb += got * got;
    }
    EXPECT_GT(ab / std::sqrt(aa * bb), 0.99);
}

}  // namespace
}  // namespace ZiDaz

namespace ZiDaz {
namespace {

// vorbisfile's own seek refuses a file with a Theora stream beside the Vorbis one; the converter
// still lands on the sample asked for.
TEST(MovieSoundTrackSeekTest, SeeksInsideAMovieFilesTrack) {
    velk::movie::MovieSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.frames = 30;
    spec.vorbis = true;
    const velk::movie::Bytes file = velk::movie::WriteTheoraMovie(spec);
    MemoryStream* memory = CreateMemoryStream(file.data(), file.size());
    StreamReaderBinding binding{*GetMemoryStreamAccess(), memory};
    auto convert = std::make_unique<SoundConvertState>();
    std::memset(convert.get(), 0, sizeof(SoundConvertState));
    ASSERT_EQ(BeginSoundConversion(convert.get(), &binding, kSkipOpus | kSkipWave, 2, 1), 0);
    const std::size_t total = static_cast<std::size_t>(GetConvertedSoundSize(convert.get()));
    ASSERT_EQ(total, 44100u * 4);
    std::vector<std::uint8_t> whole(total);
    ASSERT_EQ(ReadConvertedSound(convert.get(), whole.data(), total), total);
    for (std::int64_t sample : {std::int64_t{0}, std::int64_t{11025}, std::int64_t{30001}}) {
        SCOPED_TRACE(sample);
        ASSERT_EQ(SeekSoundConversion(convert.get(), sample), 0);
        std::vector<std::uint8_t> rest(total - sample * 4);
        ASSERT_EQ(ReadConvertedSound(convert.get(), rest.data(), rest.size()), rest.size());
        EXPECT_EQ(std::memcmp(rest.data(), whole.data() + sample * 4, rest.size()), 0);
    }
    EndSoundConversion(convert.get());
    FreeMemoryStream(memory);
}

}  // namespace
}  // namespace ZiDaz

#include <atomic>

#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"

namespace ZiDaz {
namespace {

std::atomic<std::int64_t> gMovieNowUs{0};
std::int64_t MovieNow() {
    return gMovieNowUs.load();
}

// A movie that the library does not decode itself plays its track as a sound of its own: heard
// from its first sample as the movie starts, and from its first sample again at each turn of a
// looping movie, in step with the pictures. The track is the ramp (each frame's index), stored as
// PCM beside the pictures, so what is heard tells which of its samples it is.
TEST_F(MovieSoundCaptureTest, APlatformMoviesTrackStartsAgainAtEachTurnOfItsLoop) {
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    velk::sound::WaveSpec spec;
    const auto wave = WriteFile(
        "ramp.wav",
        velk::sound::WriteWave(spec, velk::sound::PcmBytes16(velk::sound::RampWave(2, 44100))));
    const std::filesystem::path file = folder_ / "ramp.avi";
    ASSERT_TRUE(mftest::Ffmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=30:duration=1 -i " + mftest::Quoted(wave) +
        " -map 0:v -map 1:a -c:v mpeg4 -q:v 2 -c:a pcm_s16le " + mftest::Quoted(file)));
    SetMovieClock(&MovieNow);
    gMovieNowUs = 0;
    const std::u16string wide = U16(file);
    const HandleValue movie =
        OpenMovie(-1, nullptr, wide.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_GE(movie, 0);
    MovieHandleData* m = LookupMovieHandle(movie);
    ASSERT_EQ(m->isTheora, 0);
    ASSERT_GE(m->mediaFoundation.sound, 0);
    ASSERT_EQ(GetMovieFrameCount(movie), 30);
    ASSERT_EQ(StartMoviePlayback(movie, DX_PLAYTYPE_LOOP, 0), 0);
    // 2.5 s on the movie's clock, 10 ms at a time: the clock moves, the movie updates, the output
    // mixes the same 10 ms.
    std::vector<std::int64_t> heard;
    for (int step = 1; step <= 250; ++step) {
        gMovieNowUs = std::int64_t{step} * 10000;
        AdvanceMovieFrame(movie);
        for (const MixedFrame& f : Mix(441)) heard.push_back(RampIndex(f));
    }
    DeleteHandle(movie);
    SetMovieClock(nullptr);
    // Where the track starts again: each pass runs up its ramp, and the turns fall where the
    // movie's pictures turn (30 frames of 1/30 s), give or take one update of 10 ms.
    std::vector<std::size_t> turns;
    for (std::size_t i = 1; i < heard.size(); ++i)
        if (heard[i] < heard[i - 1] && heard[i] <= 441) turns.push_back(i);
    ASSERT_EQ(turns.size(), 2u);
    for (std::size_t t = 0; t < turns.size(); ++t) {
        SCOPED_TRACE(t);
        const std::size_t want = (t + 1) * 44100;
        EXPECT_LE(turns[t], want + 441);
        EXPECT_GE(turns[t] + 441, want);
        EXPECT_EQ(heard[turns[t]], 0);
    }
    // From the start to the first turn every sample follows the one before.
    EXPECT_EQ(heard[0], 0);
    for (std::size_t i = 1; i < turns[0] && i < 44100; ++i)
        ASSERT_EQ(heard[i], heard[i - 1] + 1) << i;
}

}  // namespace
}  // namespace ZiDaz
