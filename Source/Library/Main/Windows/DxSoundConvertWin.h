// The sound converters that use the platform's codecs: their dispatch, the audio compression
// manager (compressed WAVE data, and MP3 files whose frames this module walks itself), and the
// boundaries of the Media Foundation and DirectShow converters.
#pragma once

#include <cstdint>

#include "Main/DxSoundConvert.h"
#include "Main/DxThread.h"
#include "platform/Mf.h"
#include "platform/Msacm32.h"

namespace ZiDaz {

// The ACM converter's record.
struct AcmConvertData {
    unsigned char* sourceFormat;  // the compressed format handed to ACM
    HACMSTREAM mainStream;
    HACMSTREAM lookAheadStream;  // runs toward the loop point; its output is thrown away
    unsigned char* compressedData;
    std::uint32_t compressedSize;
    std::int64_t mainConsumed;
    std::int64_t totalSamples;  // frames of the whole sound when known (MP3), else -1
    std::int64_t lookAheadConsumed;
    std::int64_t lookAheadProduced;
    unsigned char* scratchBuffer;  // destination of the look-ahead steps, block size bytes
};

// The library's own IMFByteStream over a converter's stream binding, so that Media Foundation
// reads the library's streams; its asynchronous reads are served by a worker thread. Allocated
// with new and destroyed through its virtual destructor by its last Release.
class D_SoundConvertMFByteStream : public IMFByteStream {
  public:
    D_SoundConvertMFByteStream(const StreamReaderBinding* binding, std::int64_t length);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT GetLength(QWORD* length) override;
    HRESULT SetLength(QWORD length) override;
    HRESULT GetCurrentPosition(QWORD* position) override;
    HRESULT SetCurrentPosition(QWORD position) override;
    HRESULT IsEndOfStream(BOOL* endOfStream) override;
    HRESULT Read(BYTE* buffer, ULONG count, ULONG* read) override;
    HRESULT BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                      IUnknown* state) override;
    HRESULT EndRead(IMFAsyncResult* result, ULONG* read) override;
    HRESULT Write(const BYTE* buffer, ULONG count, ULONG* written) override;
    HRESULT BeginWrite(const BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                       IUnknown* state) override;
    HRESULT EndWrite(IMFAsyncResult* result, ULONG* written) override;
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                 QWORD* position) override;
    HRESULT Flush() override;
    HRESULT Close() override;
    virtual ~D_SoundConvertMFByteStream();

    std::int32_t referenceCount;
    std::int32_t readPending;
    IMFAsyncResult* pendingResult;
    BYTE* readBuffer;
    std::uint32_t readLength;
    std::uint32_t bytesRead;
    const StreamReaderBinding* binding;  // the converter state's; not owned
    std::int64_t length;
    IMFAttributes* attributes;
    TracedLock lock;
    HANDLE workerThread;
    HANDLE wakeEvent;
    std::int32_t exitRequest;
    std::int32_t workerEnded;
};

// Null when the allocation fails.
D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(const StreamReaderBinding* binding,
                                                           std::int64_t length);
// S_OK, or E_FAIL when the event or the thread cannot be made.
HRESULT StartByteStreamWorker(D_SoundConvertMFByteStream* stream);

// The Media Foundation converter's record; the interface pointers are the system's objects.
struct MediaFoundationConvertData {
    IMFSourceReader* sourceReader;
    IMFMediaType* currentMediaType;
    IMFMediaType* requestedMediaType;
    D_SoundConvertMFByteStream* byteStream;
    std::int64_t duration;  // 100-nanosecond units
    std::uint32_t copyBufferCapacity;
    unsigned char* copyBuffer;
    std::uint32_t copyReadOffset;
    std::uint32_t copyFill;
    // 1 from a seek until a sample is taken: that sample is cut to the position.
    std::int32_t cutToPosition;
};

// The DirectShow MP3 converter's record: the whole decoded sound.
struct DirectShowMp3ConvertData {
    unsigned char* pcmBuffer;
    std::uint32_t capacity;
    std::uint32_t pcmSize;
    std::uint32_t readOffset;
};

// One MPEG audio frame header as parsed.
struct Mp3FrameInfo {
    std::uint8_t layer;    // 0 Layer I, 1 Layer II, 2 Layer III
    std::uint8_t version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    std::uint8_t bitRateIndex;
    std::uint8_t sampleRateIndex;
    std::uint8_t padding;
    std::uint8_t channels;
    std::uint32_t sampleRate;   // Hz
    std::uint32_t bitRate;      // kbit/s
    std::uint32_t frameLength;  // bytes, header included
    std::uint32_t samplesPerFrame;
};

// The ACM entry points bound from "msacm32.dll".
struct AcmEntryPoints {
    HMODULE module;
    MMRESULT (*acmFormatSuggest)(HACMDRIVER, WAVEFORMATEX*, WAVEFORMATEX*, DWORD, DWORD);
    MMRESULT(*acmStreamOpen)
    (HACMSTREAM*, HACMDRIVER, WAVEFORMATEX*, WAVEFORMATEX*, WAVEFILTER*, DWORD_PTR, DWORD_PTR,
     DWORD);
    MMRESULT (*acmStreamClose)(HACMSTREAM, DWORD);
    MMRESULT (*acmMetrics)(HACMOBJ, UINT, LPVOID);
    MMRESULT (*acmStreamPrepareHeader)(HACMSTREAM, ACMSTREAMHEADER*, DWORD);
    MMRESULT (*acmStreamConvert)(HACMSTREAM, ACMSTREAMHEADER*, DWORD);
    MMRESULT (*acmStreamUnprepareHeader)(HACMSTREAM, ACMSTREAMHEADER*, DWORD);
    MMRESULT (*acmStreamSize)(HACMSTREAM, DWORD, LPDWORD, DWORD);
};

extern AcmEntryPoints AcmApi;

int LoadAcmEntryPoints();
int UnloadAcmEntryPoints();

// Dispatch over the platform converters: ACM on a compressed WAVE, MP3 through ACM, MP3 through
// DirectShow, Media Foundation, in this order.
int OpenPlatformConversion(SoundConvertState* state, const StreamReaderBinding* binding,
                           int skipMask);
int FillPlatformBlock(SoundConvertState* state);
int SeekPlatformConversion(SoundConvertState* state, std::int64_t sample);
std::int64_t GetPlatformConvertedSize(SoundConvertState* state);
void ClosePlatformConversion(SoundConvertState* state);

// ACM.
int OpenAcmWaveConversion(SoundConvertState* state);
int OpenMp3AcmConversion(SoundConvertState* state);
// 0; -2 without frame sync; -1 for a refused version, layer, bit-rate or sample-rate index.
int ParseMp3FrameHeader(const unsigned char* header, Mp3FrameInfo* info);
int FillAcmBlock(SoundConvertState* state);
int SeekAcmConversion(SoundConvertState* state, std::int64_t sample);
std::int64_t GetAcmConvertedSize(SoundConvertState* state);
void CloseAcmConversion(SoundConvertState* state);

// Media Foundation.
int OpenMediaFoundationConversion(SoundConvertState* state);
int FillMediaFoundationBlock(SoundConvertState* state);
int SeekMediaFoundationConversion(SoundConvertState* state, std::int64_t sample);
// Average bytes per second x the claimed duration, exact; -1 for a claim no sound can have (a
// negative duration, or more than a terabyte of output), which the open refuses.
std::int64_t GetMediaFoundationConvertedSize(SoundConvertState* state);
void CloseMediaFoundationConversion(SoundConvertState* state);
// The smallest multiple of the block align that is at least 4,096 bytes.
std::int64_t MediaFoundationBlockSize(std::uint32_t blockAlign);
// Whether the stream is cut before the part a player needs first: an MP4 file (its first box
// "ftyp") without a whole index ("moov" box; most writers put it last), or an ASF file (WMA)
// whose header object runs past its end. Such a file is refused before Media Foundation sees it.
// Anything else is not. The position is left at the start.
bool IsCutBeforeItsIndex(const StreamReaderBinding& binding);

// MP3 through DirectShow.
int DecodeMp3ThroughDirectShow(SoundConvertState* state);
int FillDirectShowMp3Block(SoundConvertState* state);
int SeekDirectShowMp3(SoundConvertState* state, std::int64_t sample);

}  // namespace ZiDaz
