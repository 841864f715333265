/*
 * Feeds a file image to Media Foundation by one of two routes and aborts when the answers do not
 * fit together. ThroughTheReader wraps the bytes in a MemoryByteStream, settles the output types,
 * works out from them how large a sample has to be, and lets ReadSamples hold each sample against
 * that size. ThroughTheConverter goes through the sound library's memory stream and conversion
 * calls instead, and checks the block size and the byte counts. A file that is refused is a normal
 * outcome on both routes and just ends the run.
 */
#include "fuzz/MediaFoundationFuzzEntry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxSoundConvert.h"
#include "platform/Mf.h"

namespace {

using namespace ZiDaz;

void Check(bool holds) {
    if (!holds) std::abort();
}

// A byte stream over memory whose asynchronous reads complete at once.
class MemoryByteStream final : public IMFByteStream {
  public:
    // Keeps the pointer without copying, so the bytes must outlive the stream.
    MemoryByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // Reaching zero deletes nothing, because the stream lives on its creator's stack; the count
    // starts at 1 for that owner.
    ULONG Release() override { return --references_; }
    HRESULT GetCapabilities(DWORD* c) override {
        *c = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }
    HRESULT GetLength(QWORD* length) override {
        *length = size_;
        return S_OK;
    }
    HRESULT SetLength(QWORD) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(QWORD* position) override {
        *position = position_;
        return S_OK;
    }
    HRESULT SetCurrentPosition(QWORD position) override {
        // Stopping at the end keeps `size_ - position_` in Read from wrapping below zero. With 100
        // bytes, a seek to 250 lands on 100 and the next read gives 0 bytes.
        position_ = position < size_ ? position : size_;
        return S_OK;
    }
    HRESULT IsEndOfStream(BOOL* end) override {
        *end = position_ >= size_;
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, ULONG count, ULONG* read) override {
        // A read near the end is short but still succeeds: at position 90 of 100, a request for 64
        // gives 10.
        const std::size_t n = count < size_ - position_ ? count : size_ - position_;
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        *read = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                      IUnknown* state) override {
        // The bytes and their count must be in place before the callback is invoked, since EndRead
        // only hands back lastRead_. That one field serves a single outstanding read at a time.
        Read(buffer, count, &lastRead_);
        IMFAsyncResult* result = nullptr;
        if (FAILED(platform::mf::MFCreateAsyncResult(nullptr, callback, state, &result)))
            return E_FAIL;
        platform::mf::MFInvokeCallback(result);
        result->Release();
        return S_OK;
    }
    HRESULT EndRead(IMFAsyncResult*, ULONG* read) override {
        *read = lastRead_;
        return S_OK;
    }
    HRESULT Write(const BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT EndWrite(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) override { return E_NOTIMPL; }
    HRESULT Flush() override { return E_NOTIMPL; }
    HRESULT Close() override { return S_OK; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    ULONG lastRead_ = 0;
    ULONG references_ = 1;
};

// Reads up to `count` samples of a stream; each must be as large as its type says.
void ReadSamples(IMFSourceReader* reader, DWORD stream, int count, DWORD frameBytes,
                 bool wholeFrames) {
    LONGLONG previous = -1;
    for (int i = 0; i < count; ++i) {
        DWORD actual = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        if (FAILED(reader->ReadSample(stream, 0, &actual, &flags, &time, &sample))) return;
        // A successful call without a sample is accepted only at the end of the stream.
        if (sample == nullptr) {
            Check((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0);
            return;
        }
        DWORD length = 0;
        sample->GetTotalLength(&length);
        // Sound may come in any positive number of whole frames, while a picture must be exactly
        // one frame. For 16-bit stereo, with 4 bytes a frame, 4096 bytes pass and 4098 abort.
        if (wholeFrames)
            Check(length > 0 && length % frameBytes == 0);
        else
            Check(length == frameBytes);
        Check(time >= 0);
        // Only sound has to come in time order; a picture's time just must not be negative.
        if (wholeFrames) Check(time >= previous);
        previous = time;
        sample->Release();
    }
}

void ThroughTheReader(const std::uint8_t* data, std::size_t size, bool rgb) {
    MemoryByteStream stream(data, size);
    IMFSourceReader* reader = nullptr;
    if (FAILED(platform::mf::MFCreateSourceReaderFromByteStream(&stream, nullptr, &reader))) return;
    DWORD audioFrame = 0, videoFrame = 0;
    IMFMediaType* type = platform::mf::NewMediaType();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (SUCCEEDED(
            reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, type))) {
        IMFMediaType* current = nullptr;
        Check(
            SUCCEEDED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &current)));
        UINT32 align = 0;
        // The alignment becomes the divisor in ReadSamples, so zero must be ruled out here.
        Check(SUCCEEDED(current->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align)) && align > 0);
        audioFrame = align;
        current->Release();
    }
    // The same type object is used again for video, so the audio attributes have to go first.
    type->DeleteAllItems();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, rgb ? MFVideoFormat_RGB32 : MFVideoFormat_IYUV);
    if (SUCCEEDED(
            reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type))) {
        IMFMediaType* current = nullptr;
        Check(
            SUCCEEDED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current)));
        UINT64 frameSize = 0;
        Check(SUCCEEDED(current->GetUINT64(MF_MT_FRAME_SIZE, &frameSize)));
        // The attribute packs the width into the upper 32 bits and the height into the lower.
        const UINT32 w = static_cast<UINT32>(frameSize >> 32), h = static_cast<UINT32>(frameSize);
        Check(w > 0 && h > 0);
        // IYUV has one full plane and two of half size, rounded up. A 5 by 3 picture takes 15 + 2
        // * 3 * 2 = 27 bytes, and as RGB 5 * 3 * 4 = 60.
        videoFrame = rgb ? w * h * 4 : w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        current->Release();
    }
    type->Release();
    PROPVARIANT duration{};
    if (SUCCEEDED(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
                                                   &duration))) {
        // Start, middle, then start again, so there is a seek in both directions. Times count in
        // 100 ns units: a two-second file is read at 0, 10000000 and 0.
        for (const LONGLONG at :
             {LONGLONG{0}, static_cast<LONGLONG>(duration.uhVal / 2), LONGLONG{0}}) {
            PROPVARIANT position{};
            position.vt = VT_I8;
            position.hVal = at;
            reader->SetCurrentPosition(GUID_NULL, position);
            // A frame size still at 0 means the reader did not take that output type, so the
            // stream is not read.
            if (audioFrame)
                ReadSamples(reader, MF_SOURCE_READER_FIRST_AUDIO_STREAM, 4, audioFrame, true);
            if (videoFrame)
                ReadSamples(reader, MF_SOURCE_READER_FIRST_VIDEO_STREAM, 4, videoFrame, false);
        }
    }
    // The reader goes while `stream`, which it reads from, is still in scope.
    reader->Release();
}

void ThroughTheConverter(const std::uint8_t* data, std::size_t size) {
    MemoryStream* stream = CreateMemoryStream(data, size);
    if (stream == nullptr) return;
    StreamReaderBinding binding{*GetMemoryStreamAccess(), stream};
    SoundConvertState state;
    std::memset(&state, 0, sizeof(state));
    // Every converter but Media Foundation's left out.
    if (BeginSoundConversion(&state, &binding, 0x3F, 2, 0) == 0) {
        Check(state.outputFormat.blockAlign > 0);
        std::vector<unsigned char> buffer(65536);
        // The last seek goes back from 3000 to sample 1, so it tests a backward move that does not
        // land on the very start.
        for (const std::int64_t sample : {std::int64_t{0}, std::int64_t{3000}, std::int64_t{1}}) {
            SeekSoundConversion(&state, sample);
            const std::size_t got = ReadConvertedSound(&state, buffer.data(), buffer.size());
            Check(got <= buffer.size());
        }
        EndSoundConversion(&state);
    }
    FreeMemoryStream(stream);
}

}  // namespace

int RunMediaFoundationFuzzInput(const std::uint8_t* data, std::size_t size) {
    // Startup runs once per process; if it fails, each later input returns at once.
    static const bool started = [] {
        EnableLogOutput(0);
        return SUCCEEDED(platform::mf::MFStartup(MF_VERSION, MFSTARTUP_FULL));
    }();
    if (!started || size < 1) return 0;
    // A first byte of 1 means the reader with IYUV and 3 the reader with RGB. With 0 or 2 the
    // converter runs, which ignores bit 1.
    if (data[0] & 1)
        ThroughTheReader(data + 1, size - 1, (data[0] & 2) != 0);
    else
        ThroughTheConverter(data + 1, size - 1);
    return 0;
}
