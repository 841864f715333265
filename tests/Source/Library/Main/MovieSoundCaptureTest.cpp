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
