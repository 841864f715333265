// Sounds through the Media Foundation converter and its byte stream, over this platform's source
// reader: every format a game may bring decodes to what ffmpeg decodes from the same file, a seek
// lands on the exact sample frame, and damaged data is refused cleanly. On Linux the source reader
// is our stand-in over FFmpeg, so every sample is ffmpeg's. On Windows (under Wine in CI) it is
// the system's, and the formats are those Wine decodes (through GStreamer); where Wine's decoder is
// another than ffmpeg's, the case states how far a sample may be from ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Main/Windows/DxMovieWin.h"
#include "Main/Windows/DxSoundConvertWin.h"
#include "Source/Library/Main/SoundConvertSupport.h"
#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "platform/Modules.h"

#ifdef _WIN32
// The system's COM start (its headers would clash with the platform types).
extern "C" __declspec(dllimport) long __stdcall CoInitializeEx(void* reserved, unsigned long model);
#endif

namespace ZiDaz {
namespace {

using mftest::Bytes;

// Every other converter left out, so the file can only go through Media Foundation.
constexpr int kOnlyMediaFoundation = 0x3F;

struct SoundCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg output options
    // How far any sample may be from ffmpeg's decode of the same file: 0 means the same bits.
    int tolerance = 0;
    // ffmpeg's options for reading the file back.
    const char* decodeOptions = "";
};

class MediaFoundationSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
#ifdef _WIN32
        // Media Foundation's objects are COM objects; the library's start does the same.
        CoInitializeEx(nullptr, 0 /* COINIT_MULTITHREADED */);
#endif
    }
    void TearDown() override {
        EndPlatformMovies();
    }
    // A 1.3 s stereo tone with a sweep, so that every sample differs from its neighbours.
    Bytes Make(const SoundCase& c) {
        const auto path = folder_ / c.file;
        const std::string source =
            "-f lavfi -i "
            "\"aevalsrc=0.4*sin(2*PI*(220+200*t)*t)|0.3*sin(2*PI*330*t):s=44100:d=1.3\"";
        if (!mftest::Ffmpeg(source + " " + c.encode + " " + mftest::Quoted(path))) return {};
        return mftest::ReadAll(path);
    }
    mftest::FixtureFolder folder_;
};

// Whether every sample of `ours` is within `tolerance` of `theirs` over `bytes`: the index of the
// first that is not, or -1.
std::ptrdiff_t FirstDifference(const std::vector<std::uint8_t>& ours, const std::uint8_t* theirs,
                               std::size_t bytes, int tolerance) {
    for (std::size_t i = 0; i + 1 < bytes && i + 1 < ours.size(); i += 2) {
        const int a = static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8);
        const int b = static_cast<std::int16_t>(theirs[i] | theirs[i + 1] << 8);
        if (std::abs(a - b) > tolerance) return static_cast<std::ptrdiff_t>(i / 2);
    }
    return -1;
}

// The formats a game may bring, as this platform's Media Foundation decodes them.
std::vector<SoundCase> SoundCases() {
#ifdef _WIN32
    // Wine decodes these through GStreamer: WAVE to the same bits as ffmpeg; MP3, Vorbis and FLAC
    // with decoders whose rounding is not ffmpeg's, and GStreamer's conversion to 16 bits adds its
    // dither, so each run differs a little. Measured under Wine 8 over this very fixture (the
    // whole decode and every seek below, several runs): MP3 and Vorbis within 1 (43 % and 56 % of
    // the sample frames off), FLAC within 2; a sample may be 2 off and no more. Wine hands out an
    // MP3's whole frames, the encoder's delay included, which ffmpeg keeps too when told to leave
    // the trimming to its caller.
    return {
        {"WAVE", "tone.wav", "-c:a pcm_s16le"},
        {"MP3", "tone.mp3", "-c:a libmp3lame -b:a 128k", 2, "-flags2 +skip_manual"},
        {"Ogg Vorbis", "tone.ogg", "-c:a libvorbis", 2},
        {"FLAC", "tone.flac", "-c:a flac", 2},
    };
#else
    return {
        {"AAC in MP4", "tone.mp4", "-c:a aac -b:a 128k"},
        {"AAC in M4A", "tone.m4a", "-c:a aac -b:a 96k"},
        {"WMA 1", "tone1.wma", "-c:a wmav1 -b:a 128k"},
        {"WMA 2", "tone2.wma", "-c:a wmav2 -b:a 128k"},
        {"MP3", "tone.mp3", "-c:a libmp3lame -b:a 128k"},
        {"FLAC", "tone.flac", "-c:a flac"},
    };
#endif
}

TEST_F(MediaFoundationSoundTest, EveryFormatDecodesAsFfmpegDoesAndSeeksExactly) {
    for (const SoundCase& c : SoundCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = Make(c);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not write the fixture";
        const Bytes theirs =
            mftest::FfmpegPcm(folder_ / c.file, folder_ / "pcm.raw", c.decodeOptions);
        ASSERT_FALSE(theirs.empty());

        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertMediaFoundation);
        SoundFormat format{};
        const std::vector<std::uint8_t> ours = conv.Whole(&format);
        EXPECT_EQ(format.formatTag, 1);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.samplesPerSec, 44100u);
        EXPECT_EQ(format.bitsPerSample, 16);
        // The same sample frames and the same bits (or within the case's tolerance). The converted
        // size comes from the stream's duration, so a sound is never handed out longer than that.
        const std::size_t expected =
            std::min<std::size_t>(theirs.size(), conv.state()->dataSize / 4 * 4);
        EXPECT_EQ(ours.size() / 4, expected / 4);
        EXPECT_GE(expected / 4, 44100u * 12 / 10);
        if (c.tolerance == 0) {
            EXPECT_EQ(mftest::Checksum(ours.data(), std::min(ours.size(), expected)),
                      mftest::Checksum(theirs.data(), expected));
        } else {
            EXPECT_EQ(FirstDifference(ours, theirs.data(), expected, c.tolerance), -1);
        }

        // Forward and back, into the middle of a decoded block: the next bytes are the straight
        // decode's from that very sample frame.
        for (const std::int64_t frame :
             {std::int64_t{30001}, std::int64_t{7}, std::int64_t{44099}}) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(SeekSoundConversion(conv.state(), frame), 0);
            const std::vector<std::uint8_t> after = conv.Read(4000);
            ASSERT_EQ(after.size(), 4000u);
            EXPECT_EQ(FirstDifference(after, theirs.data() + frame * 4, 4000, c.tolerance), -1);
        }
    }
}

#ifdef _WIN32
// AAC and WMA, which Wine decodes once GStreamer's libav plugins are installed (the install
// script installs them). Wine's decoders place the sound otherwise than ffmpeg does, measured under
// Wine 8 (GStreamer 1.22) over this very fixture, and the converter hands on what they give (it
// drops nothing: every sample Wine stamps is kept):
// - AAC: one sample frame more at the start, the last packet (1,024 frames) not handed out; the
//   decoder's start differs most (measured over runs: 32 to 40 off within the first 2,640 frames,
//   GStreamer's dither making each run differ), then 2 or 3 off; allowed: 64 in the first 3,000
//   frames, 4 after. After a seek Wine's decoder starts at the target frame without the packet
//   before it, which AAC needs, so the frames after a seek are wrong for a while (measured: up to
//   2,590 frames, 12,320 off) and then within the same 4 of ffmpeg's at the same frame.
// - WMA: the decoder's delay of 2,048 frames of lead-in is kept where ffmpeg drops it, and the
//   sound ends 2,067 frames before ffmpeg's; within 1 elsewhere (2 allowed, for the dither). Its
//   seeks land up to 10 frames from the target and are not compared.
struct ShiftedCase {
    SoundCase sound;
    std::size_t lead;      // frames Wine hands out before ffmpeg's first
    std::size_t lostTail;  // frames of ffmpeg's end Wine does not hand out
    std::size_t settle;    // frames at the start compared with startTolerance
    int startTolerance;
    bool seeksLand;  // whether a seek lands on the frame (compared from 3,000 frames after it)
};

TEST_F(MediaFoundationSoundTest, AacAndWmaDecodeAsFfmpegDoesLessWinesStatedDifferences) {
    const ShiftedCase cases[] = {
        {{"AAC in MP4", "tone.mp4", "-c:a aac -b:a 128k", 4}, 1, 1024, 3000, 64, true},
        {{"AAC in M4A", "tone.m4a", "-c:a aac -b:a 96k", 4}, 1, 1024, 3000, 64, true},
        {{"WMA 1", "tone1.wma", "-c:a wmav1 -b:a 128k", 2}, 2048, 2067, 0, 2, false},
        {{"WMA 2", "tone2.wma", "-c:a wmav2 -b:a 128k", 2}, 2048, 2067, 0, 2, false},
    };
    for (const ShiftedCase& c : cases) {
        SCOPED_TRACE(c.sound.name);
        const Bytes file = Make(c.sound);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not write the fixture";
        const Bytes theirs = mftest::FfmpegPcm(folder_ / c.sound.file, folder_ / "pcm.raw", "");
        ASSERT_GT(theirs.size() / 4, c.lostTail + c.settle);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertMediaFoundation);
        SoundFormat format{};
        const std::vector<std::uint8_t> ours = conv.Whole(&format);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.samplesPerSec, 44100u);
        EXPECT_EQ(format.bitsPerSample, 16);
        const std::size_t frames = theirs.size() / 4 - c.lostTail;
        ASSERT_EQ(ours.size() / 4, c.lead + frames);
        const std::vector<std::uint8_t> shifted(ours.begin() + c.lead * 4, ours.end());
        EXPECT_EQ(FirstDifference(shifted, theirs.data(), c.settle * 4, c.startTolerance), -1);
        const std::vector<std::uint8_t> settled(shifted.begin() + c.settle * 4, shifted.end());
        EXPECT_EQ(FirstDifference(settled, theirs.data() + c.settle * 4, (frames - c.settle) * 4,
                                  c.sound.tolerance),
                  -1);
        if (!c.seeksLand) continue;
        for (const std::int64_t frame : {std::int64_t{30001}, std::int64_t{7}}) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(SeekSoundConversion(conv.state(), frame), 0);
            const std::vector<std::uint8_t> after = conv.Read(4 * 7000);
            ASSERT_EQ(after.size(), 4u * 7000);
            const std::vector<std::uint8_t> late(after.begin() + 4 * 3000, after.end());
            EXPECT_EQ(FirstDifference(late, theirs.data() + (frame + 3000) * 4, 4 * 4000,
                                      c.sound.tolerance),
                      -1);
        }
    }
}
#endif

#ifndef _WIN32
// The formats only the Linux stand-in of the source reader decodes (through FFmpeg).
TEST_F(MediaFoundationSoundTest, TheWholeConverterChainHandsTheOtherFormatsToMediaFoundation) {
    // With every converter in the chain (the earlier ones read the file and refuse it, DirectShow
    // to its very end), the sound still opens from its start.
    const SoundCase cases[] = {
        {"AAC in M4A", "chain.m4a", "-c:a aac"},
        {"WMA 1", "chain1.wma", "-c:a wmav1"},
        {"WMA 2", "chain2.wma", "-c:a wmav2"},
        {"FLAC", "chain.flac", "-c:a flac"},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Make(c);
        ASSERT_FALSE(file.empty());
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(0), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertMediaFoundation);
        EXPECT_GE(conv.Whole().size(), 44100u * 4);
    }
}

// An MP3 without a frame count, whose first frames have another bit rate than the rest (one part
// joined after another, or a VBR file written without its info frame), has a length FFmpeg only
// guesses from the first frames. Its length is measured instead: decoded whole it holds every
// frame, as ffmpeg decodes it, where it stopped at the guess (at 2.3 of its 5 seconds with the
// higher rate first), and its converted size is the sound's own.
TEST_F(MediaFoundationSoundTest, AnMp3WhoseBitRateChangesIsDecodedWholeToItsLastFrame) {
    const auto part = [&](const char* name, const char* tone, const char* rate) {
        const auto path = folder_ / name;
        EXPECT_TRUE(mftest::Ffmpeg(std::string("-f lavfi -i \"") + tone +
                                   ":sample_rate=44100\" -ac 2 -c:a libmp3lame -b:a " + rate +
                                   " -write_xing 0 -id3v2_version 0 " + mftest::Quoted(path)));
        return mftest::ReadAll(path);
    };
    const Bytes high = part("high.mp3", "sine=frequency=440:duration=2", "320k");
    const Bytes low = part("low.mp3", "sine=frequency=660:duration=3", "32k");
    const struct {
        const char* name;
        Bytes first, second;
    } cases[] = {{"higher rate first", high, low}, {"lower rate first", low, high}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.first;
        file.insert(file.end(), c.second.begin(), c.second.end());
        const auto path = folder_ / "joined.mp3";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        const Bytes theirs = mftest::FfmpegPcm(path, folder_ / "joined.raw");
        ASSERT_GT(theirs.size(), 44100u * 4 * 5);

        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(theirs.size()));
        const std::vector<std::uint8_t> ours = conv.Whole();
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(mftest::Checksum(ours.data(), ours.size()),
                  mftest::Checksum(theirs.data(), theirs.size()));
    }
}
#endif

// A movie written to a pipe (a recorder's or a converter's output saved as it came) in a container
// whose length stands in a header written first states no length: the reader reports a duration
// of 0. Its sound track is measured instead, so that it plays whole, as ffmpeg decodes it, rather
// than as a sound of no length: the movie played silent.
TEST_F(MediaFoundationSoundTest, ASoundTrackWhoseFileStatesNoLengthIsMeasuredAndPlaysWhole) {
    const auto path = folder_ / "piped.wmv";
    ASSERT_EQ(velk_test::HostSystem(
                  "ffmpeg -nostdin -v error -y -f lavfi -i "
                  "\"aevalsrc=0.4*sin(2*PI*(220+200*t)*t)|0.3*sin(2*PI*330*t):s=44100:d=1.3\" "
                  "-f lavfi -i testsrc=size=64x48:rate=30:duration=1.3 -map 1:v -map 0:a "
                  "-c:v wmv2 -c:a wmav2 -b:a 128k -f asf pipe:1 2>/dev/null > " +
                  mftest::Quoted(path)),
              0);
    const Bytes file = mftest::ReadAll(path);
    ASSERT_FALSE(file.empty());
    const Bytes theirs = mftest::FfmpegPcm(path, folder_ / "pcm.raw");
    ASSERT_GE(theirs.size() / 4, 44100u * 12 / 10);

    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
    EXPECT_EQ(conv.state()->kind, SoundConvertMediaFoundation);
    // The measure leaves the reader at the start: a stream of the sound plays from its first
    // frame.
    const std::vector<std::uint8_t> first = conv.Read(4000);
#ifdef _WIN32
    // Wine 8's reader ends such a file at once: measured, its very first read (before any seek)
    // reports the end of the stream with no sample. The library cannot read past the reader's
    // end; Windows' own ASF source plays a file sent as a broadcast.
    if (first.empty()) GTEST_SKIP() << "this system's reader hands out nothing of the file";
#endif
    EXPECT_EQ(GetConvertedSoundSize(conv.state()) / 4,
              static_cast<std::int64_t>(theirs.size() / 4));
    ASSERT_EQ(first.size(), 4000u);
    EXPECT_EQ(mftest::Checksum(first.data(), 4000), mftest::Checksum(theirs.data(), 4000));
    const std::vector<std::uint8_t> ours = conv.Whole();
    ASSERT_EQ(ours.size() / 4, theirs.size() / 4);
    EXPECT_EQ(mftest::Checksum(ours.data(), ours.size()),
              mftest::Checksum(theirs.data(), ours.size()));
}

TEST_F(MediaFoundationSoundTest, DamagedAndForeignDataIsRefusedAndRewound) {
#ifdef _WIN32
    const SoundCase good = {"MP3", "cut.mp3", "-c:a libmp3lame -b:a 128k"};
#else
    const SoundCase good = {"AAC in M4A", "cut.m4a", "-c:a aac"};
#endif
    const Bytes whole = Make(good);
    ASSERT_FALSE(whole.empty());
    Bytes garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 7);
    Bytes headerOnly(whole.begin(), whole.begin() + 64);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}}, {"garbage", garbage}, {"header only", headerOnly}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConversion conv(c.bytes);
        EXPECT_EQ(conv.Begin(kOnlyMediaFoundation), -1);
        EXPECT_EQ(conv.state()->open, 0);
        EXPECT_EQ(MemoryStreamTell(conv.stream()), 0);
    }
    // A file cut in its middle plays what it holds and then ends.
    Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
    MemoryConversion conv(cut);
    if (conv.Begin(kOnlyMediaFoundation) == 0) {
        const std::vector<std::uint8_t> pcm = conv.ReadAll();
        EXPECT_LT(pcm.size(), 44100u * 4 * 13 / 10);
    }
}

// A source reader over a file damaged from a point on: every read of a sample stamped from there
// on fails. Its seeks land at the start, as a demuxer without an index lands on the last point it
// knows before the time asked for, so the samples after a seek come before the position asked for
// and are dropped. `transient` damages only the first reader made: a read that fails once.
class DamagedReader final : public IMFSourceReader {
  public:
    DamagedReader(IMFSourceReader* real, LONGLONG damagedFrom)
        : real_(real), damagedFrom_(damagedFrom) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return real_->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }
    HRESULT GetStreamSelection(DWORD stream, BOOL* selected) override {
        return real_->GetStreamSelection(stream, selected);
    }
    HRESULT SetStreamSelection(DWORD stream, BOOL selected) override {
        return real_->SetStreamSelection(stream, selected);
    }
    HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
        return real_->GetNativeMediaType(stream, index, type);
    }
    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        return real_->GetCurrentMediaType(stream, type);
    }
    HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override {
        return real_->SetCurrentMediaType(stream, reserved, type);
    }
    HRESULT SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
        PROPVARIANT start;
        std::memset(&start, 0, sizeof(start));
        start.vt = VT_I8;
        if (landEarly >= 0) start.hVal = std::max<LONGLONG>(0, position.hVal - landEarly);
        return real_->SetCurrentPosition(format, start);
    }
    HRESULT ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* time,
                       IMFSample** sample) override {
        const HRESULT hr = real_->ReadSample(stream, control, actual, flags, time, sample);
        if (SUCCEEDED(hr) && *sample != nullptr && *time >= damagedFrom_) {
            (*sample)->Release();
            *sample = nullptr;
            return E_FAIL;
        }
        return hr;
    }
    HRESULT Flush(DWORD stream) override { return real_->Flush(stream); }
    HRESULT GetServiceForStream(DWORD stream, REFGUID service, REFIID iid,
                                LPVOID* object) override {
        return real_->GetServiceForStream(stream, service, iid, object);
    }
    HRESULT GetPresentationAttribute(DWORD stream, REFGUID key, PROPVARIANT* value) override {
        return real_->GetPresentationAttribute(stream, key, value);
    }

    // The readers made over the damaged file; a bound, so that a converter that rebuilds without
    // end is seen failing rather than hanging the test.
    static inline int made = 0;
    static inline bool transient = false;
    static inline bool rebuildFails = false;
    static inline LONGLONG from = 0;
    // Where a seek lands: at the start (below 0), or this long (100-ns units) before the time
    // asked, as a reader lands on the start of the sample that holds the time.
    static inline LONGLONG landEarly = -1;
    static inline decltype(SystemApi.MFCreateSourceReaderFromByteStream) create = nullptr;
    static HRESULT Create(IMFByteStream* stream, IMFAttributes* attributes,
                          IMFSourceReader** reader) {
        if (++made > 20 || (rebuildFails && made > 1)) return E_FAIL;
        IMFSourceReader* real = nullptr;
        const HRESULT hr = create(stream, attributes, &real);
        if (FAILED(hr)) return hr;
        *reader = new DamagedReader(real, transient && made > 1 ? INT64_MAX : from);
        return S_OK;
    }

    // Puts the damaged readers in the system's place for a scope.
    struct Installed {
        explicit Installed(LONGLONG damagedFrom) {
            EnsureSystemApiTable();
            create = SystemApi.MFCreateSourceReaderFromByteStream;
            SystemApi.MFCreateSourceReaderFromByteStream = &Create;
            from = damagedFrom;
            made = 0;
            transient = rebuildFails = false;
            landEarly = -1;
        }
        ~Installed() { SystemApi.MFCreateSourceReaderFromByteStream = create; }
    };

  private:
    ~DamagedReader() = default;
    IMFSourceReader* real_;
    LONGLONG damagedFrom_;
    ULONG references_ = 1;
};

// A read that fails is answered by one rebuild of the reader, which goes on from the sample frame
// the sound had reached: a failure that passes is not heard, and damage that stays ends the sound
// where it starts, at once, however the rebuilt reader's seek lands.
TEST_F(MediaFoundationSoundTest, AFailedReadRebuildsTheReaderOnceAndGoesOnWhereItWas) {
    const SoundCase flac = {"FLAC", "damaged.flac", "-c:a flac", 2};
    const Bytes file = Make(flac);
    ASSERT_FALSE(file.empty());
    MemoryConversion straight(file);
    ASSERT_EQ(straight.Begin(kOnlyMediaFoundation), 0);
    const std::vector<std::uint8_t> whole = straight.ReadAll();
    ASSERT_GE(whole.size(), 44100u * 4);

    const DamagedReader::Installed damaged(5000000);  // half a second in
    const std::size_t heard = 44100 / 2 * 4;
    for (const bool transient : {true, false}) {
        SCOPED_TRACE(transient ? "a failure that passes" : "damage that stays");
        DamagedReader::transient = transient;
        DamagedReader::made = 0;
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
        const std::vector<std::uint8_t> ours = conv.ReadAll();
        EXPECT_EQ(DamagedReader::made, 2);
        const std::size_t expected = transient ? whole.size() : heard;
        // A sample may begin a little before the damage's time: up to a FLAC frame more is heard.
        if (transient) {
            EXPECT_EQ(ours.size(), expected);
        } else {
            EXPECT_GE(ours.size(), expected);
            EXPECT_LT(ours.size(), expected + 4608 * 4);
        }
        EXPECT_EQ(FirstDifference(ours, whole.data(), std::min(ours.size(), whole.size()),
                                  flac.tolerance),
                  -1);
    }
}

// A seek lands on the start of the sample that holds the time asked, before it: what lies before
// the position is cut from that sample, so what follows is what a straight decode holds there. The
// whole sample was dropped before, and what followed began up to a sample late (a loop came back
// past its loop point).
TEST_F(MediaFoundationSoundTest, ASampleThatBeginsBeforeTheSeekIsCutToIt) {
    const SoundCase flac = {"FLAC", "early.flac", "-c:a flac", 2};
    const Bytes file = Make(flac);
    ASSERT_FALSE(file.empty());
    MemoryConversion straight(file);
    ASSERT_EQ(straight.Begin(kOnlyMediaFoundation), 0);
    const std::vector<std::uint8_t> whole = straight.ReadAll();
    ASSERT_GE(whole.size(), 44100u * 4);

    const DamagedReader::Installed early(INT64_MAX);
    for (const LONGLONG landEarly : {LONGLONG{0}, LONGLONG{226757}, LONGLONG{1000000}}) {
        SCOPED_TRACE(landEarly);
        DamagedReader::landEarly = landEarly;  // 0, 1,000 and 4,410 sample frames early
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
        for (const std::int64_t at : {std::int64_t{30000}, std::int64_t{7}, std::int64_t{50001}}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(SeekSoundConversion(conv.state(), at), 0);
            const std::vector<std::uint8_t> ours = conv.Read(8000);
            ASSERT_EQ(ours.size(), 8000u);
            EXPECT_EQ(FirstDifference(ours, whole.data() + at * 4, ours.size(), flac.tolerance),
                      -1);
        }
    }
}

// A rebuild that cannot be made ends the sound for good: a looping sound's seek back to its start
// then finds no reader, and its reads give nothing instead of calling through a null reader.
TEST_F(MediaFoundationSoundTest, ASoundWhoseRebuildFailedStaysSilentAfterALoopsSeek) {
    const Bytes file = Make({"FLAC", "lost.flac", "-c:a flac"});
    ASSERT_FALSE(file.empty());
    const DamagedReader::Installed damaged(5000000);
    DamagedReader::rebuildFails = true;
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(kOnlyMediaFoundation), 0);
    EXPECT_GE(conv.ReadAll().size(), 44100u / 2 * 4);
    EXPECT_EQ(DamagedReader::made, 2);
    EXPECT_EQ(SeekSoundConversion(conv.state(), 0), 0);
    EXPECT_EQ(conv.ReadAll().size(), 0u);
}

// An MP4 cut before its index (which ffmpeg, like most writers, puts last), or a WMA cut before
// the end of its header, is refused before Media Foundation sees it: nobody can play it, and
// Wine's demuxer, handed one, now and then waits for ever instead of failing (the third or fourth
// of a few opens of the same cut file, under Wine 8). A file whose index or header is whole plays
// what it holds when its sound is cut.
TEST_F(MediaFoundationSoundTest, AFileCutBeforeItsIndexIsRefusedEveryTime) {
    const Bytes last = Make({"AAC, index last", "last.m4a", "-c:a aac"});
    const Bytes first = Make({"AAC, index first", "first.m4a", "-c:a aac -movflags +faststart"});
    const Bytes wma = Make({"WMA 2", "cut.wma", "-c:a wmav2"});
    const Bytes flac = Make({"FLAC", "other.flac", "-c:a flac"});
    ASSERT_FALSE(last.empty());
    ASSERT_FALSE(first.empty());
    const auto cut = [](const Bytes& b, std::size_t size) {
        return Bytes(b.begin(), b.begin() + size);
    };
    const struct {
        const char* name;
        Bytes bytes;
        bool lacking;
    } cases[] = {
        {"whole, index last", last, false},
        {"whole, index first", first, false},
        {"cut to a third, index last", cut(last, last.size() / 3), true},
        {"cut in the index", cut(last, last.size() - 10), true},
        {"cut to its first box", cut(last, 40), true},
        {"index first, sound cut", cut(first, first.size() / 2), false},
        {"WMA whole", wma, false},
        {"WMA, sound cut", cut(wma, wma.size() / 3), false},
        {"WMA cut in its header", cut(wma, 100), true},
        {"FLAC", flac, false},
        {"seven bytes", Bytes(7, 0), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConversion conv(c.bytes);
        conv.Bind();
        EXPECT_EQ(IsCutBeforeItsIndex(conv.state()->binding), c.lacking);
        EXPECT_EQ(MemoryStreamTell(conv.stream()), 0);
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        for (const Bytes& bytes : {cut(last, last.size() / 3), cut(wma, 100)}) {
            MemoryConversion conv(bytes);
            EXPECT_EQ(conv.Begin(), -1);
            EXPECT_EQ(MemoryStreamTell(conv.stream()), 0);
        }
    }
    MemoryConversion part(cut(first, first.size() / 2));
    ASSERT_EQ(part.Begin(kOnlyMediaFoundation), 0);
    const std::size_t got = part.ReadAll().size();
    EXPECT_GT(got, 44100u * 4 / 4);
    EXPECT_LT(got, 44100u * 4);
}

#ifndef _WIN32
// (The system's DLLs cannot be made absent on Windows.)
TEST_F(MediaFoundationSoundTest, WithoutMediaFoundationTheConverterFailsQuietly) {
    const Bytes file = Make({"FLAC", "absent.flac", "-c:a flac"});
    ASSERT_FALSE(file.empty());
    for (const char* dll : {"Mfplat.dll", "Mfreadwrite.dll"}) {
        SCOPED_TRACE(dll);
        platform::HideModule(dll, true);
        ReleaseSystemApiTable();
        MemoryConversion conv(file);
        EXPECT_EQ(conv.Begin(kOnlyMediaFoundation), -1);
        platform::ResetHiddenModules();
        ReleaseSystemApiTable();
    }
}
#endif

// ---- The byte stream ----------------------------------------------------------------------------

// Records the read that completes and ends it as Media Foundation would. Media Foundation holds
// the callback through the read's result and lets it go on its own thread after the call returns,
// possibly after the test has seen the read end: so the callback lives on the heap by its
// references alone, and the test waits for Media Foundation to let it go before it ends.
class EndReadCallback final : public IMFAsyncCallback {
  public:
    explicit EndReadCallback(IMFByteStream* stream) : stream_(stream) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override {
        std::lock_guard lock(mutex_);
        return ++references_;
    }
    // The count falls under the lock, so a waiter that sees it fall has this call's last touch of
    // the object behind it.
    ULONG Release() override {
        ULONG left;
        {
            std::lock_guard lock(mutex_);
            left = --references_;
            changed_.notify_all();
        }
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        ULONG read = 0;
        HRESULT end = stream_->EndRead(result, &read);
        // Published together: the test thread reads the results once it sees them.
        std::lock_guard lock(mutex_);
        endResult_ = end;
        read_ = read;
        done_ = true;
        changed_.notify_all();
        return S_OK;
    }
    // Waits for the worker's call; the guard only ends a wait for one that never comes.
    bool WaitDone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
    }
    // Waits until only the caller's own reference is left: Media Foundation has let go.
    bool WaitOnlyOwnReference() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [this] { return references_ == 1; });
    }
    ULONG read_ = 0;
    HRESULT endResult_ = E_FAIL;

  private:
    ~EndReadCallback() = default;
    IMFByteStream* stream_;
    ULONG references_ = 1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

class ByteStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureSystemApiTable();
        // The worker hands a finished read to Media Foundation's work queues, which run only once
        // Media Foundation is started; the converter starts it before it makes a byte stream.
        if (!MediaFoundationStarted) {
            MediaFoundationStarted = 1;
            ASSERT_EQ(SystemApi.MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        }
        for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<unsigned char>(i);
        stream_ = CreateMemoryStream(data_.data(), data_.size());
        binding_.ops = *GetMemoryStreamAccess();
        binding_.stream = stream_;
        byteStream_ = CreateSoundConvertMFByteStream(&binding_, data_.size());
        ASSERT_NE(byteStream_, nullptr);
    }
    void TearDown() override {
        if (byteStream_) {
            EXPECT_EQ(byteStream_->Release(), 0u);
        }
        // Media Foundation may still hold the callback when a read never ended: it then goes
        // with Media Foundation's last reference.
        if (callback_) callback_->Release();
        FreeMemoryStream(stream_);
        EndPlatformMovies();
    }
    std::vector<unsigned char> data_ = std::vector<unsigned char>(1000);
    MemoryStream* stream_ = nullptr;
    StreamReaderBinding binding_{};
    D_SoundConvertMFByteStream* byteStream_ = nullptr;
    EndReadCallback* callback_ = nullptr;
};

TEST_F(ByteStreamTest, InterfacesCapabilitiesAndRefusals) {
    void* object = nullptr;
    EXPECT_EQ(byteStream_->QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(byteStream_->QueryInterface(IID_IMFByteStream, nullptr), E_INVALIDARG);
    ASSERT_EQ(byteStream_->QueryInterface(IID_IMFAttributes, &object), S_OK);
    EXPECT_NE(object, static_cast<void*>(byteStream_));
    static_cast<IMFAttributes*>(object)->Release();
    ASSERT_EQ(byteStream_->QueryInterface(IID_IMFByteStream, &object), S_OK);
    EXPECT_EQ(byteStream_->Release(), 1u);
    DWORD capabilities = 0;
    byteStream_->GetCapabilities(&capabilities);
    EXPECT_EQ(capabilities, 5u);
    EXPECT_EQ(byteStream_->Seek(static_cast<MFBYTESTREAM_SEEK_ORIGIN>(2), 0, 0, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(byteStream_->SetLength(5), E_NOTIMPL);
    EXPECT_EQ(byteStream_->Write(nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(byteStream_->Flush(), E_NOTIMPL);
    // No worker yet: Close returns at once.
    EXPECT_EQ(byteStream_->Close(), S_OK);
    BOOL end = TRUE;
    QWORD position = 0;
    ASSERT_EQ(byteStream_->Seek(msoBegin, 999, 0, &position), S_OK);
    EXPECT_EQ(position, 999u);
    byteStream_->IsEndOfStream(&end);
    EXPECT_EQ(end, FALSE);
    ULONG read = 0;
    BYTE last = 0;
    ASSERT_EQ(byteStream_->Read(&last, 1, &read), S_OK);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(last, data_[999]);
    byteStream_->IsEndOfStream(&end);
    EXPECT_EQ(end, TRUE);
}

TEST_F(ByteStreamTest, AsynchronousReadThroughTheWorkerKeepsOthersAway) {
    ASSERT_EQ(StartByteStreamWorker(byteStream_), S_OK);
    ASSERT_EQ(byteStream_->SetCurrentPosition(100), S_OK);
    callback_ = new EndReadCallback(byteStream_);
    EndReadCallback& callback = *callback_;
    // Hold the lock so that the worker cannot finish before the checks below.
    DX_LOCK(&byteStream_->lock);
    std::vector<BYTE> buffer(50);
    ASSERT_EQ(byteStream_->BeginRead(buffer.data(), 50, &callback, nullptr), S_OK);
    EXPECT_EQ(byteStream_->BeginRead(buffer.data(), 50, &callback, nullptr), E_FAIL);
    ULONG read = 0;
    EXPECT_EQ(byteStream_->Read(buffer.data(), 1, &read), E_FAIL);
    QWORD position = 0;
    EXPECT_EQ(byteStream_->Seek(msoBegin, 500, 0, &position), S_OK);  // dropped
    DX_UNLOCK(&byteStream_->lock);
    ASSERT_TRUE(callback.WaitDone());
    EXPECT_EQ(callback.endResult_, S_OK);
    EXPECT_EQ(callback.read_, 50u);
    EXPECT_EQ(buffer[0], data_[100]);
    EXPECT_EQ(buffer[49], data_[149]);
    EXPECT_EQ(byteStream_->EndRead(nullptr, &read), E_FAIL);  // nothing pending any more
    EXPECT_EQ(byteStream_->Close(), S_OK);
    EXPECT_EQ(byteStream_->workerThread, nullptr);
    // The read's result, and with it Media Foundation's hold on the callback, is let go once the
    // call has returned: nothing of this test is touched after it ends.
    EXPECT_TRUE(callback.WaitOnlyOwnReference());
}

// The worker reads with the byte stream's lock held, so that a position query from Media
// Foundation's threads (GetCurrentPosition, IsEndOfStream, which take it) never meets the stream
// in the middle of a read: it waits for the read's end. The stream's own read says whether its
// thread held the lock.
D_SoundConvertMFByteStream* gLockedReadStream = nullptr;
std::atomic<int> gReadsWithLock{0}, gReadsWithoutLock{0};

std::size_t ReadNotingTheLock(void* buffer, std::size_t size, std::size_t count, void* stream) {
    const auto owner = reinterpret_cast<std::uintptr_t>(
        std::atomic_ref<HANDLE>(gLockedReadStream->lock.section.OwningThread).load());
    (owner == QueryCurrentThreadId() ? gReadsWithLock : gReadsWithoutLock)++;
    return GetMemoryStreamAccess()->Read(buffer, size, count, stream);
}

TEST_F(ByteStreamTest, TheWorkersReadHoldsOffPositionQueries) {
    binding_.ops.Read = &ReadNotingTheLock;
    gLockedReadStream = byteStream_;
    gReadsWithLock = gReadsWithoutLock = 0;
    ASSERT_EQ(StartByteStreamWorker(byteStream_), S_OK);
    ASSERT_EQ(byteStream_->SetCurrentPosition(990), S_OK);
    callback_ = new EndReadCallback(byteStream_);
    std::vector<BYTE> buffer(50);
    ASSERT_EQ(byteStream_->BeginRead(buffer.data(), 50, callback_, nullptr), S_OK);
    ASSERT_TRUE(callback_->WaitDone());
    EXPECT_EQ(callback_->read_, 10u);
    EXPECT_EQ(buffer[9], data_[999]);
    EXPECT_EQ(gReadsWithLock.load(), 1);
    EXPECT_EQ(gReadsWithoutLock.load(), 0);
    BOOL end = FALSE;
    byteStream_->IsEndOfStream(&end);
    EXPECT_EQ(end, TRUE);
    EXPECT_EQ(byteStream_->Close(), S_OK);
    EXPECT_TRUE(callback_->WaitOnlyOwnReference());
    gLockedReadStream = nullptr;
}

}  // namespace
}  // namespace ZiDaz
