// Sounds through the Media Foundation converter and its byte stream, over this platform's source
// reader: every format a game may bring decodes to what ffmpeg decodes from the same file, a seek
// lands on the exact sample frame, and damaged data is refused cleanly. On Linux the source reader
// is our stand-in over FFmpeg, so every sample is ffmpeg's. On Windows (under Wine in CI) it is
// the system's, and the formats are those Wine decodes (through GStreamer); where Wine's decoder is
// another than ffmpeg's, the case states how far a sample may be from ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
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
    // Wine decodes these through GStreamer: WAVE to the same bits as ffmpeg; MP3 and Vorbis with
    // decoders whose float rounding is not ffmpeg's, measured under Wine 8 over this very fixture
    // (the whole decode and every seek below): 43 % of the MP3's and 56 % of the Vorbis sample
    // frames 1 off, none further, so a sample may be 1 off and no more. Wine hands out an MP3's
    // whole frames, the encoder's delay included, which ffmpeg keeps too when told to leave the
    // trimming to its caller.
    return {
        {"WAVE", "tone.wav", "-c:a pcm_s16le"},
        {"MP3", "tone.mp3", "-c:a libmp3lame -b:a 128k", 1, "-flags2 +skip_manual"},
        {"Ogg Vorbis", "tone.ogg", "-c:a libvorbis", 1},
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
#endif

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

// Records the read that completes and ends it as Media Foundation would.
class EndReadCallback final : public IMFAsyncCallback {
  public:
    explicit EndReadCallback(IMFByteStream* stream) : stream_(stream) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        ULONG read = 0;
        HRESULT end = stream_->EndRead(result, &read);
        // Published together: the test thread reads the results once it sees them.
        std::lock_guard lock(mutex_);
        endResult_ = end;
        read_ = read;
        done_ = true;
        ended_.notify_all();
        return S_OK;
    }
    // Waits for the worker's call; the guard only ends a wait for one that never comes.
    bool WaitDone() {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
    }
    ULONG read_ = 0;
    HRESULT endResult_ = E_FAIL;

  private:
    IMFByteStream* stream_;
    ULONG references_ = 1;
    std::mutex mutex_;
    std::condition_variable ended_;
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
        FreeMemoryStream(stream_);
        EndPlatformMovies();
    }
    std::vector<unsigned char> data_ = std::vector<unsigned char>(1000);
    MemoryStream* stream_ = nullptr;
    StreamReaderBinding binding_{};
    D_SoundConvertMFByteStream* byteStream_ = nullptr;
    // Outlives the byte stream, which may still hold it when a read never ended.
    std::optional<EndReadCallback> callback_;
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
    EndReadCallback& callback = callback_.emplace(byteStream_);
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
}

}  // namespace
}  // namespace ZiDaz
