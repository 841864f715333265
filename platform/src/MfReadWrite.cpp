// Mfreadwrite: the source reader, over FFmpeg. It reads a file by path, or a caller's
// IMFByteStream through that stream's asynchronous reads (BeginRead, a wait for the callback,
// EndRead), demuxes it, and decodes the first audio and the first video stream into the
// uncompressed type the caller sets: PCM or float audio at the asked channels, rate and width,
// IYUV or 32-bit RGB video.
//
// Positions are exact: a seek goes to a point at or before the target and the samples before the
// target are decoded and dropped (audio down to the sample frame, video down to the frame that
// shows at the target); an audio-only reader decodes from the start again to go back, so that
// what follows a seek is bit for bit what a straight decode gives. At the end of the data each
// decoder is drained, so the frames it holds back come out too.
//
// Only the containers of the formats games use are opened (MP4/M4A, ASF (WMA/WMV), MP3, FLAC,
// AVI, MPEG program and elementary streams, ADTS AAC); all input goes through our own I/O, so no
// FFmpeg protocol is ever reached from a name.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ComObject.h"
#include "MfInternal.h"
#include "platform/HostPath.h"
#include "platform/Mf.h"
#include "platform/Modules.h"

namespace platform::mf {

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;  // 100-nanosecond units
constexpr AVRational kUnitBase = {1, 10000000};
constexpr const char* kFormats = "mov,mp4,m4a,asf,mp3,flac,avi,mpeg,mpegvideo,aac";
constexpr int kIoBufferBytes = 32768;
// Limits that keep hostile headers from asking for absurd allocations.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 25;
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 384000;
// How long a read waits for the byte stream's callback before it counts as failed.
constexpr auto kReadTimeout = std::chrono::seconds(30);

// Time of a sample frame, cut to whole 100-nanosecond units as the system's readers (Wine's
// among them) stamp it: a time stamp may thus lie a fraction of a frame before its frame.
std::int64_t FrameTime(std::int64_t frame, int rate) {
    return frame * kUnitsPerSecond / rate;
}

// The frame a time stamp stands for: the nearest one.
std::int64_t FrameAt(std::int64_t time, int rate) {
    return (time * rate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

// ---- Where the bytes come from ----------------------------------------------------------------

class Input {
  public:
    virtual ~Input() = default;
    // Bytes read, or an AVERROR.
    virtual int Read(std::uint8_t* buffer, int size) = 0;
    // The new position, the size for AVSEEK_SIZE, or a negative value.
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
};

class FileInput final : public Input {
  public:
    explicit FileInput(std::FILE* file) : file_(file) {}
    ~FileInput() override { std::fclose(file_); }
    int Read(std::uint8_t* buffer, int size) override {
        const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size), file_);
        if (n == 0) return std::ferror(file_) ? AVERROR(EIO) : AVERROR_EOF;
        return static_cast<int>(n);
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) {
            const long here = std::ftell(file_);
            if (std::fseek(file_, 0, SEEK_END) != 0) return -1;
            const long size = std::ftell(file_);
            std::fseek(file_, here, SEEK_SET);
            return size;
        }
        if (std::fseek(file_, offset, whence & ~AVSEEK_FORCE) != 0) return -1;
        return std::ftell(file_);
    }

  private:
    std::FILE* file_;
};

// Waits for the byte stream's worker to finish one BeginRead.
class ReadCallback final : public ComObject<IMFAsyncCallback> {
  public:
    explicit ReadCallback(IMFByteStream* stream) : stream_(stream) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IMFAsyncCallback, object);
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        ULONG read = 0;
        const HRESULT hr = stream_->EndRead(result, &read);
        std::lock_guard<std::mutex> hold(lock_);
        result_ = hr;
        read_ = read;
        done_ = true;
        wake_.notify_all();
        return S_OK;
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = false;
        read_ = 0;
        result_ = S_OK;
    }
    // Bytes read, or -1 when the read failed or never finished.
    long Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        if (!wake_.wait_for(hold, kReadTimeout, [this] { return done_; })) return -1;
        return FAILED(result_) ? -1 : static_cast<long>(read_);
    }

  private:
    IMFByteStream* stream_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    ULONG read_ = 0;
    HRESULT result_ = S_OK;
};

class ByteStreamInput final : public Input {
  public:
    explicit ByteStreamInput(IMFByteStream* stream) : stream_(stream) {
        stream_->AddRef();
        callback_ = new ReadCallback(stream_);
        // A source reader reads its file from the start, wherever the caller left the stream
        // (the sound converter's earlier converters may have read it to its end); FFmpeg's own
        // position starts at 0 too.
        stream_->SetCurrentPosition(0);
    }
    ~ByteStreamInput() override {
        callback_->Release();
        stream_->Release();
    }
    int Read(std::uint8_t* buffer, int size) override {
        callback_->Reset();
        if (FAILED(stream_->BeginRead(buffer, static_cast<ULONG>(size), callback_, nullptr))) {
            // A stream that reads only synchronously.
            ULONG read = 0;
            if (FAILED(stream_->Read(buffer, static_cast<ULONG>(size), &read))) return AVERROR(EIO);
            return read == 0 ? AVERROR_EOF : static_cast<int>(read);
        }
        const long read = callback_->Wait();
        if (read < 0) return AVERROR(EIO);
        return read == 0 ? AVERROR_EOF : static_cast<int>(read);
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        QWORD length = 0;
        if (FAILED(stream_->GetLength(&length))) return -1;
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(length);
        std::int64_t target = offset;
        if (whence == SEEK_CUR) {
            QWORD here = 0;
            if (FAILED(stream_->GetCurrentPosition(&here))) return -1;
            target += static_cast<std::int64_t>(here);
        } else if (whence == SEEK_END) {
            target += static_cast<std::int64_t>(length);
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if (target < 0) return -1;
        if (FAILED(stream_->SetCurrentPosition(static_cast<QWORD>(target)))) return -1;
        QWORD now = 0;
        if (FAILED(stream_->GetCurrentPosition(&now))) return -1;
        return static_cast<std::int64_t>(now);
    }

  private:
    IMFByteStream* stream_;
    ReadCallback* callback_;
};

int ReadThunk(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<Input*>(opaque)->Read(buffer, size);
}
std::int64_t SeekThunk(void* opaque, std::int64_t offset, int whence) {
    return static_cast<Input*>(opaque)->Seek(offset, whence);
}

// ---- The reader -------------------------------------------------------------------------------

struct StreamState {
    bool video = false;
    int index = -1;  // FFmpeg's stream index
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr;
    bool selected = true;
    bool active = false;  // configured or read: only active streams are decoded
    IMFMediaType* native = nullptr;
    IMFMediaType* current = nullptr;
    bool uncompressed = false;  // the current type is one we produce
    std::int64_t startPts = 0;  // the stream's first time stamp, in its time base
    std::deque<IMFSample*> queue;
    bool ended = false;
    std::int64_t dropUntil = -1;  // audio: sample frame; video: 100-ns time; -1 for none
    // Audio.
    SwrContext* resampler = nullptr;
    AVChannelLayout inLayout{};
    int inFormat = -1, inRate = 0;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    int outChannels = 0, outRate = 0, outBits = 0;
    std::int64_t nextFrame = 0;  // sample frame of the next decoded output
    std::int64_t handedTo = 0;   // sample frame after the last sample handed out
    // Video.
    SwsContext* scaler = nullptr;
    AVPixelFormat outPixels = AV_PIX_FMT_YUV420P;
    int width = 0, height = 0;
    std::int64_t frameTime = 0;  // 100-ns units a frame
    std::int64_t nextTime = 0;
    bool checkLanding = false;  // the first frame after a seek must not lie past the target
    bool landedLate = false;
};

class SourceReader final : public ComObject<IMFSourceReader> {
  public:
    explicit SourceReader(std::unique_ptr<Input> input) : input_(std::move(input)) {}

    HRESULT Open() {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) return E_OUTOFMEMORY;
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, input_.get(), &ReadThunk, nullptr,
                                 &SeekThunk);
        if (io_ == nullptr) {
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        const HRESULT opened = OpenFormat();
        if (FAILED(opened)) return opened;
        SetUpStream(audio_, AVMEDIA_TYPE_AUDIO);
        SetUpStream(video_, AVMEDIA_TYPE_VIDEO);
        if (audio_.decoder == nullptr && video_.decoder == nullptr) return MF_E_INVALID_FILE_FORMAT;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) return E_OUTOFMEMORY;
        duration_ = Duration();
        // A length FFmpeg only guessed from a byte rate (an MP3 without a frame count, whose first
        // frames may have another bit rate than the rest) is measured instead: the packets are
        // walked once without decoding, and the container is opened anew for the reads. A sound
        // decoded whole ends at this length, which would otherwise cut it short.
        if (video_.decoder == nullptr && audio_.decoder != nullptr &&
            format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
            const std::int64_t measured = MeasuredAudioDuration();
            if (!Reopen()) return MF_E_INVALID_FILE_FORMAT;
            if (measured > 0) duration_ = measured;
        }
        return S_OK;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IMFSourceReader, object);
    }

    HRESULT GetStreamSelection(DWORD stream, BOOL* selected) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        if (selected == nullptr) return E_POINTER;
        *selected = s->selected ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT SetStreamSelection(DWORD stream, BOOL selected) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (stream == MF_SOURCE_READER_ALL_STREAMS) {
            for (StreamState* s : {&audio_, &video_})
                if (s->decoder != nullptr) Select(*s, selected != FALSE);
            return S_OK;
        }
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        Select(*s, selected != FALSE);
        return S_OK;
    }
    HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        if (index != 0) return MF_E_NO_MORE_TYPES;
        return Copy(s->native, type);
    }
    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        return Copy(s->current, type);
    }
    HRESULT SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (type == nullptr) return E_POINTER;
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        GUID major{}, subtype{};
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        const HRESULT hr = s->video ? SetVideoType(*s, major, subtype, type)
                                    : SetAudioType(*s, major, subtype, type);
        if (SUCCEEDED(hr)) s->active = true;
        return hr;
    }
    HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!(timeFormat == GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
        if (position.vt != VT_I8 || position.hVal < 0) return E_INVALIDARG;
        SeekTo(position.hVal);
        return S_OK;
    }
    HRESULT ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (sample != nullptr) *sample = nullptr;
        if (streamFlags != nullptr) *streamFlags = 0;
        if (timestamp != nullptr) *timestamp = 0;
        StreamState* s = Find(stream);
        if (s == nullptr) return MF_E_INVALIDSTREAMNUMBER;
        if (!s->selected) return MF_E_INVALIDREQUEST;
        if (actualStream != nullptr) *actualStream = static_cast<DWORD>(s->index);
        if (!s->uncompressed) return MF_E_INVALIDMEDIATYPE;  // compressed output is not offered
        s->active = true;
        while (s->queue.empty() && !s->ended) {
            Pump();
            // A seek that found no key frame at or before the target, or no frame at all: from
            // the start again.
            if (video_.landedLate || (video_.checkLanding && video_.ended)) RewindForLateLanding();
        }
        if (s->queue.empty()) {
            if (streamFlags != nullptr) *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        IMFSample* next = s->queue.front();
        s->queue.pop_front();
        if (!s->video && s->outRate > 0) {
            LONGLONG time = 0, duration = 0;
            next->GetSampleTime(&time);
            next->GetSampleDuration(&duration);
            s->handedTo = FrameAt(time + duration, s->outRate);
        }
        if (timestamp != nullptr) next->GetSampleTime(timestamp);
        if (sample != nullptr)
            *sample = next;
        else
            next->Release();
        return S_OK;
    }
    HRESULT Flush(DWORD) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (StreamState* s : {&audio_, &video_}) ClearQueue(*s);
        return S_OK;
    }
    HRESULT GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetPresentationAttribute(DWORD stream, REFGUID key, PROPVARIANT* value) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (value == nullptr) return E_POINTER;
        if (stream != MF_SOURCE_READER_MEDIASOURCE) return MF_E_ATTRIBUTENOTFOUND;
        if (!(key == MF_PD_DURATION)) return MF_E_ATTRIBUTENOTFOUND;
        std::memset(value, 0, sizeof(*value));
        value->vt = VT_UI8;
        value->uhVal = static_cast<ULONGLONG>(duration_);
        return S_OK;
    }

  protected:
    ~SourceReader() override {
        for (StreamState* s : {&audio_, &video_}) {
            ClearQueue(*s);
            if (s->native) s->native->Release();
            if (s->current) s->current->Release();
            avcodec_free_context(&s->decoder);
            swr_free(&s->resampler);
            av_channel_layout_uninit(&s->inLayout);
            sws_freeContext(s->scaler);
        }
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        if (format_ != nullptr) avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

  private:
    StreamState* Find(DWORD stream) {
        StreamState* s = nullptr;
        if (stream == MF_SOURCE_READER_FIRST_AUDIO_STREAM)
            s = &audio_;
        else if (stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM)
            s = &video_;
        else if (static_cast<int>(stream) == audio_.index)
            s = &audio_;
        else if (static_cast<int>(stream) == video_.index)
            s = &video_;
        return s != nullptr && s->decoder != nullptr ? s : nullptr;
    }

    static HRESULT Copy(IMFMediaType* from, IMFMediaType** to) {
        IMFMediaType* copy = NewMediaType();
        if (copy == nullptr) return E_OUTOFMEMORY;
        from->CopyAllItems(copy);
        *to = copy;
        return S_OK;
    }

    void Select(StreamState& s, bool selected) {
        s.selected = selected;
        if (!selected) ClearQueue(s);
    }

    static void ClearQueue(StreamState& s) {
        for (IMFSample* sample : s.queue) sample->Release();
        s.queue.clear();
    }

    void SetUpStream(StreamState& s, AVMediaType kind) {
        s.video = kind == AVMEDIA_TYPE_VIDEO;
        int index = -1;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* st = format_->streams[i];
            if (st->codecpar->codec_type != kind) continue;
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art
            index = static_cast<int>(i);
            break;
        }
        if (index < 0) return;
        AVStream* st = format_->streams[index];
        const AVCodecParameters* par = st->codecpar;
        if (s.video) {
            if (par->width <= 0 || par->height <= 0 ||
                std::int64_t{par->width} * par->height > kMaxPixels)
                return;
        } else if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels > 64 ||
                   par->sample_rate <= 0 || par->sample_rate > kMaxRate) {
            return;
        }
        s.index = index;
        if (!OpenDecoder(s)) {
            s.index = -1;
            return;
        }
        s.startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        s.native = NewMediaType();
        if (s.native == nullptr) {
            avcodec_free_context(&s.decoder);
            return;
        }
        const GUID subtype = MediaSubtypeOf(
            par->codec_tag != 0 ? par->codec_tag : static_cast<std::uint32_t>(par->codec_id));
        s.native->SetGUID(MF_MT_SUBTYPE, subtype);
        if (s.video) {
            AVRational rate = st->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) rate = {0, 1};
            AVRational aspect = par->sample_aspect_ratio;
            if (aspect.num <= 0 || aspect.den <= 0) aspect = {1, 1};
            s.width = par->width;
            s.height = par->height;
            s.frameTime = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), kUnitBase) : 166666;
            s.native->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            s.native->SetUINT64(MF_MT_FRAME_SIZE, UINT64(par->width) << 32 | UINT32(par->height));
            s.native->SetUINT64(MF_MT_FRAME_RATE, UINT64(rate.num) << 32 | UINT32(rate.den));
            s.native->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO,
                                UINT64(aspect.num) << 32 | UINT32(aspect.den));
        } else {
            s.native->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
            s.native->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, par->ch_layout.nb_channels);
            s.native->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, par->sample_rate);
        }
        s.current = NewMediaType();
        if (s.current != nullptr) s.native->CopyAllItems(s.current);
    }

    // A decoder for the stream at the state's index.
    bool OpenDecoder(StreamState& s) {
        AVStream* st = format_->streams[s.index];
        const AVCodecParameters* par = st->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr) return false;
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        if (decoder == nullptr) return false;
        if (avcodec_parameters_to_context(decoder, par) < 0) {
            avcodec_free_context(&decoder);
            return false;
        }
        decoder->pkt_timebase = st->time_base;
        decoder->thread_count = s.video ? 4 : 1;
        if (avcodec_open2(decoder, codec, nullptr) < 0) {
            avcodec_free_context(&decoder);
            return false;
        }
        s.stream = st;
        s.decoder = decoder;
        return true;
    }

    // Opens the container on the input from its first byte.
    HRESULT OpenFormat() {
        format_ = avformat_alloc_context();
        if (format_ == nullptr) return E_OUTOFMEMORY;
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->format_whitelist = av_strdup(kFormats);
        if (avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0) {
            format_ = nullptr;  // freed by the failed open
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        }
        if (avformat_find_stream_info(format_, nullptr) < 0) return MF_E_INVALID_FILE_FORMAT;
        return S_OK;
    }

    // Back to the very start by opening the container and the decoders again: a seek to the
    // start drops the first packets of some containers (the priming of AAC in MP4, say), and
    // only a fresh start decodes exactly as the first pass did.
    bool Reopen() {
        for (StreamState* s : {&audio_, &video_}) {
            ClearQueue(*s);
            avcodec_free_context(&s->decoder);
            swr_free(&s->resampler);
            s->inFormat = -1;
        }
        avformat_close_input(&format_);
        if (avio_seek(io_, 0, SEEK_SET) < 0) return false;
        io_->eof_reached = 0;
        io_->error = 0;
        if (FAILED(OpenFormat())) return false;
        bool any = false;
        for (StreamState* s : {&audio_, &video_}) {
            if (s->index < 0) continue;
            if (s->index >= static_cast<int>(format_->nb_streams) ||
                format_->streams[s->index]->codecpar->codec_type !=
                    (s->video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO) ||
                !OpenDecoder(*s)) {
                s->index = -1;
                continue;
            }
            any = true;
        }
        demuxEnded_ = false;
        for (StreamState* s : {&audio_, &video_}) {
            s->ended = s->decoder == nullptr;
            s->checkLanding = false;
            s->landedLate = false;
        }
        audio_.nextFrame = 0;
        video_.nextTime = 0;
        return any;
    }

    // The audio stream's length from the time stamps of all its packets, in 100-ns units; 0 when
    // none has one. Leaves the demuxer at the end.
    std::int64_t MeasuredAudioDuration() {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return 0;
        std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        while (av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == audio_.index && packet->pts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
                const std::int64_t after =
                    packet->pts + (packet->duration > 0 ? packet->duration : 0);
                if (end == AV_NOPTS_VALUE || after > end) end = after;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (end == AV_NOPTS_VALUE || end <= first) return 0;
        return av_rescale_q(end - first, audio_.stream->time_base, kUnitBase);
    }

    std::int64_t Duration() const {
        // The video's own length where there is one (a movie's frame count comes from it), else
        // the whole presentation's.
        std::int64_t duration = 0;
        if (video_.decoder != nullptr && video_.stream->duration > 0)
            duration = av_rescale_q(video_.stream->duration, video_.stream->time_base, kUnitBase);
        else if (format_->duration > 0)
            duration = av_rescale_q(format_->duration, AV_TIME_BASE_Q, kUnitBase);
        // A length measured between the first and the last time stamp (MPEG program streams)
        // ends where the last frame starts: that frame's own time is added.
        if (duration > 0 && video_.decoder != nullptr &&
            format_->duration_estimation_method == AVFMT_DURATION_FROM_PTS)
            duration += video_.frameTime;
        if (duration > 0) return duration;
        if (audio_.decoder != nullptr && audio_.stream->duration > 0)
            return av_rescale_q(audio_.stream->duration, audio_.stream->time_base, kUnitBase);
        return 0;
    }

    HRESULT SetAudioType(StreamState& s, const GUID& major, const GUID& subtype,
                         IMFMediaType* type) {
        if (!(major == MFMediaType_Audio)) return MF_E_INVALIDMEDIATYPE;
        const bool isFloat = subtype == MFAudioFormat_Float;
        if (!isFloat && !(subtype == MFAudioFormat_PCM)) return MF_E_INVALIDMEDIATYPE;
        UINT32 channels = 0, rate = 0, bits = 0;
        if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)))
            channels = std::min(s.decoder->ch_layout.nb_channels, kMaxChannels);
        if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)))
            rate = static_cast<UINT32>(s.decoder->sample_rate);
        if (FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits))) bits = isFloat ? 32 : 16;
        AVSampleFormat format = AV_SAMPLE_FMT_NONE;
        if (isFloat && bits == 32)
            format = AV_SAMPLE_FMT_FLT;
        else if (!isFloat && bits == 8)
            format = AV_SAMPLE_FMT_U8;
        else if (!isFloat && bits == 16)
            format = AV_SAMPLE_FMT_S16;
        else if (!isFloat && bits == 32)
            format = AV_SAMPLE_FMT_S32;
        if (format == AV_SAMPLE_FMT_NONE || channels == 0 || channels > kMaxChannels ||
            rate < 1000 || rate > kMaxRate)
            return MF_E_INVALIDMEDIATYPE;
        IMFMediaType* current = NewMediaType();
        if (current == nullptr) return E_OUTOFMEMORY;
        const UINT32 blockAlign = channels * bits / 8;
        current->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        current->SetGUID(MF_MT_SUBTYPE, subtype);
        current->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
        current->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        current->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        current->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
        current->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, blockAlign * rate);
        current->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        if (s.current) s.current->Release();
        s.current = current;
        s.uncompressed = true;
        s.outFormat = format;
        s.outChannels = static_cast<int>(channels);
        s.outRate = static_cast<int>(rate);
        s.outBits = static_cast<int>(bits);
        swr_free(&s.resampler);  // made again for the next decoded frame
        s.inFormat = -1;
        return S_OK;
    }

    HRESULT SetVideoType(StreamState& s, const GUID& major, const GUID& subtype,
                         IMFMediaType* type) {
        if (!(major == MFMediaType_Video)) return MF_E_INVALIDMEDIATYPE;
        AVPixelFormat pixels = AV_PIX_FMT_NONE;
        if (subtype == MFVideoFormat_IYUV || subtype == MFVideoFormat_I420)
            pixels = AV_PIX_FMT_YUV420P;
        else if (subtype == MFVideoFormat_RGB32)
            pixels = AV_PIX_FMT_BGR0;  // B, G, R, X in memory: XRGB as a 32-bit word
        if (pixels == AV_PIX_FMT_NONE) return MF_E_INVALIDMEDIATYPE;
        UINT64 size = 0;
        int width = s.decoder->width, height = s.decoder->height;
        if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
            width = static_cast<int>(size >> 32);
            height = static_cast<int>(size & 0xFFFFFFFF);
        }
        if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxPixels)
            return MF_E_INVALIDMEDIATYPE;
        IMFMediaType* current = NewMediaType();
        if (current == nullptr) return E_OUTOFMEMORY;
        s.native->CopyAllItems(current);
        current->SetGUID(MF_MT_SUBTYPE, subtype);
        current->SetUINT64(MF_MT_FRAME_SIZE, UINT64(width) << 32 | UINT32(height));
        current->SetUINT32(MF_MT_DEFAULT_STRIDE, pixels == AV_PIX_FMT_BGR0 ? width * 4 : width);
        current->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        if (s.current) s.current->Release();
        s.current = current;
        s.uncompressed = true;
        s.outPixels = pixels;
        s.width = width;
        s.height = height;
        return S_OK;
    }

    // Reads one packet and decodes it for the stream it belongs to; at the end of the data every
    // active decoder is drained.
    void Pump() {
        if (demuxEnded_) {
            for (StreamState* s : {&audio_, &video_}) s->ended = true;
            return;
        }
        if (av_read_frame(format_, packet_) < 0) {
            demuxEnded_ = true;
            for (StreamState* s : {&audio_, &video_}) {
                if (s->decoder == nullptr) continue;
                if (s->active && s->selected) {
                    avcodec_send_packet(s->decoder, nullptr);
                    Receive(*s);
                    if (!s->video) ConvertAudio(*s, nullptr);
                }
                s->ended = true;
            }
            return;
        }
        for (StreamState* s : {&audio_, &video_}) {
            if (s->decoder == nullptr || packet_->stream_index != s->index) continue;
            if (!s->active || !s->selected || !s->uncompressed) break;
            // Damaged packets are skipped; the decoder goes on with the next one.
            if (avcodec_send_packet(s->decoder, packet_) >= 0) Receive(*s);
            break;
        }
        av_packet_unref(packet_);
    }

    void Receive(StreamState& s) {
        while (avcodec_receive_frame(s.decoder, frame_) == 0) {
            if (s.video)
                ConvertVideo(s, frame_);
            else
                ConvertAudio(s, frame_);
            av_frame_unref(frame_);
        }
    }

    bool MakeResampler(StreamState& s, const AVFrame* frame) {
        swr_free(&s.resampler);
        av_channel_layout_uninit(&s.inLayout);
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            av_channel_layout_check(&frame->ch_layout) == 0)
            av_channel_layout_default(&s.inLayout, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&s.inLayout, &frame->ch_layout);
        AVChannelLayout out{};
        av_channel_layout_default(&out, s.outChannels);
        const int rc = swr_alloc_set_opts2(&s.resampler, &out, s.outFormat, s.outRate, &s.inLayout,
                                           static_cast<AVSampleFormat>(frame->format),
                                           frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (rc < 0 || swr_init(s.resampler) < 0) {
            swr_free(&s.resampler);
            return false;
        }
        s.inFormat = frame->format;
        s.inRate = frame->sample_rate;
        return true;
    }

    // One decoded frame (or, with null, what the resampler still holds) into output samples;
    // frames before the drop target are thrown away to the exact sample frame.
    void ConvertAudio(StreamState& s, const AVFrame* frame) {
        if (frame != nullptr) {
            if (frame->ch_layout.nb_channels <= 0 || frame->ch_layout.nb_channels > 64 ||
                frame->sample_rate <= 0 || frame->sample_rate > kMaxRate || frame->nb_samples <= 0)
                return;
            if (s.resampler == nullptr || frame->format != s.inFormat ||
                frame->sample_rate != s.inRate ||
                frame->ch_layout.nb_channels != s.inLayout.nb_channels) {
                if (!MakeResampler(s, frame)) return;
            }
        } else if (s.resampler == nullptr) {
            return;
        }
        const int inSamples = frame != nullptr ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(s.resampler, inSamples);
        if (room <= 0) return;
        const int blockAlign = s.outChannels * s.outBits / 8;
        std::vector<std::uint8_t> out;
        try {
            out.resize(static_cast<std::size_t>(room) * blockAlign);
        } catch (const std::bad_alloc&) {
            return;
        }
        std::uint8_t* planes[1] = {out.data()};
        const int made = swr_convert(
            s.resampler, planes, room,
            frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
            inSamples);
        if (made <= 0) return;
        const std::int64_t first = s.nextFrame;
        s.nextFrame += made;
        std::int64_t skip = 0;
        if (s.dropUntil > first) skip = std::min<std::int64_t>(made, s.dropUntil - first);
        if (skip == made) return;
        s.dropUntil = -1;
        const std::int64_t index = first + skip;
        const std::int64_t count = made - skip;
        const std::int64_t time = FrameTime(index, s.outRate);
        IMFSample* sample = NewSampleWithBuffer(out.data() + skip * blockAlign,
                                                static_cast<DWORD>(count * blockAlign), time,
                                                FrameTime(index + count, s.outRate) - time);
        if (sample != nullptr) s.queue.push_back(sample);
    }

    void ConvertVideo(StreamState& s, AVFrame* frame) {
        const std::int64_t pts = frame->best_effort_timestamp;
        const std::int64_t time =
            pts != AV_NOPTS_VALUE ? av_rescale_q(pts - s.startPts, s.stream->time_base, kUnitBase)
                                  : s.nextTime;
        s.nextTime = time + s.frameTime;
        if (s.checkLanding) {
            s.checkLanding = false;
            // The seek found no key frame at or before the target: go back to the start.
            if (time > s.dropUntil) {
                s.landedLate = true;
                return;
            }
        }
        if (s.dropUntil >= 0) {
            if (time + s.frameTime <= s.dropUntil) return;
            s.dropUntil = -1;
        }
        if (frame->width <= 0 || frame->height <= 0 ||
            std::int64_t{frame->width} * frame->height > kMaxPixels)
            return;
        s.scaler = sws_getCachedContext(
            s.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            s.width, s.height, s.outPixels, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (s.scaler == nullptr) return;
        const int w = s.width, h = s.height;
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<std::uint8_t> out;
        std::uint8_t* planes[4] = {};
        int pitches[4] = {};
        try {
            if (s.outPixels == AV_PIX_FMT_YUV420P) {
                out.resize(std::size_t(w) * h + 2 * std::size_t(cw) * ch);
                planes[0] = out.data();
                planes[1] = planes[0] + std::size_t(w) * h;
                planes[2] = planes[1] + std::size_t(cw) * ch;
                pitches[0] = w;
                pitches[1] = pitches[2] = cw;
            } else {
                out.resize(std::size_t(w) * h * 4);
                planes[0] = out.data();
                pitches[0] = w * 4;
            }
        } catch (const std::bad_alloc&) {
            return;
        }
        if (sws_scale(s.scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches) <=
            0)
            return;
        IMFSample* sample =
            NewSampleWithBuffer(out.data(), static_cast<DWORD>(out.size()), time, s.frameTime);
        if (sample != nullptr) s.queue.push_back(sample);
    }

    void ResetDecoders() {
        demuxEnded_ = false;
        for (StreamState* s : {&audio_, &video_}) {
            if (s->decoder == nullptr) continue;
            ClearQueue(*s);
            avcodec_flush_buffers(s->decoder);
            swr_free(&s->resampler);
            s->inFormat = -1;
            s->ended = false;
            s->landedLate = false;
            s->checkLanding = false;
        }
    }

    void SeekTo(std::int64_t target) {
        const bool videoPlays = video_.decoder != nullptr && video_.active && video_.selected;
        if (!videoPlays) {
            if (audio_.decoder == nullptr) return;
            // Audio alone: go on from here when the target lies ahead, else decode from the
            // start again; both give exactly the straight decode's samples.
            const int rate = audio_.outRate > 0 ? audio_.outRate : audio_.decoder->sample_rate;
            // The frame the time falls in, as Wine's readers take it.
            const std::int64_t frame = target * rate / kUnitsPerSecond;
            std::int64_t queued = 0;
            for (IMFSample* sample : audio_.queue) {
                DWORD length = 0;
                sample->GetTotalLength(&length);
                queued += length;
            }
            const int blockAlign = std::max(1, audio_.outChannels * audio_.outBits / 8);
            const std::int64_t decodedTo = audio_.nextFrame - queued / blockAlign;
            if (frame >= decodedTo && !audio_.ended && !demuxEnded_) {
                ClearQueue(audio_);
                audio_.dropUntil = frame;
                return;
            }
            Reopen();
            audio_.dropUntil = frame;
            return;
        }
        const std::int64_t timestamp =
            av_rescale_q(target, kUnitBase, video_.stream->time_base) + video_.startPts;
        if (av_seek_frame(format_, video_.index, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            Reopen();
        } else {
            ResetDecoders();
            video_.checkLanding = true;
        }
        video_.dropUntil = target;
        // A sound read beside the picture goes on from about the same place; only a reader of
        // sound alone is sample-exact.
        audio_.dropUntil = -1;
        audio_.nextFrame = (target * std::max(1, audio_.outRate)) / kUnitsPerSecond;
        audio_.handedTo = audio_.nextFrame;
    }

    void RewindForLateLanding() {
        const std::int64_t target = video_.dropUntil;
        const std::int64_t handed = audio_.handedTo;
        Reopen();
        video_.dropUntil = target;
        // Sound read beside the picture goes on from the target, and never hands out again what
        // it already has.
        if (audio_.outRate > 0)
            audio_.dropUntil =
                std::max((target * audio_.outRate + kUnitsPerSecond - 1) / kUnitsPerSecond, handed);
    }

    std::recursive_mutex lock_;
    std::unique_ptr<Input> input_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    StreamState audio_, video_;
    std::int64_t duration_ = 0;
    bool demuxEnded_ = false;
};

HRESULT MakeReader(std::unique_ptr<Input> input, IMFSourceReader** reader) {
    // FFmpeg's own notes about damaged input would go to standard error; the caller learns of
    // a refusal from the result.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    auto* made = new (std::nothrow) SourceReader(std::move(input));
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = made->Open();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *reader = made;
    return S_OK;
}

}  // namespace

HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader) {
    if (reader == nullptr || url == nullptr) return E_POINTER;
    *reader = nullptr;
    if (!IsStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::string path;
    if (!HostPathFromWide(url, path)) return E_INVALIDARG;
    // Only a regular file: a named pipe would block the open (or the first read) for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return static_cast<HRESULT>(0x80070002);  // file not found
    struct stat info;
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !OpenFileLeavesItsFolder(path, fd) &&
        ::fcntl(fd, F_SETFL, 0) == 0) {
        file = ::fdopen(fd, "rb");
    }
    if (file == nullptr) {
        ::close(fd);
        return static_cast<HRESULT>(0x80070005);  // access denied
    }
    return MakeReader(std::make_unique<FileInput>(file), reader);
}

HRESULT MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes*,
                                           IMFSourceReader** reader) {
    if (reader == nullptr || stream == nullptr) return E_POINTER;
    *reader = nullptr;
    if (!IsStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    return MakeReader(std::make_unique<ByteStreamInput>(stream), reader);
}

namespace {
const ModuleExports kExports("Mfreadwrite.dll",
                             {{"MFCreateSourceReaderFromURL", Export(&MFCreateSourceReaderFromURL)},
                              {"MFCreateSourceReaderFromByteStream",
                               Export(&MFCreateSourceReaderFromByteStream)}});
}  // namespace

}  // namespace platform::mf
