#include "Main/DxUseCLibOgg.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <limits>

#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "platform/LeakCheck.h"

namespace ZiDaz {

namespace {

struct VorbisConvertData {
    std::int32_t open;
    OggVorbis_File file;
    std::int32_t sampleWidth;
    std::int64_t loopStart;
    std::int64_t loopEnd;
    // A chained file whose links do not all have the sound's channel count: each read goes
    // through this buffer and is mapped to the sound's channels (null when every link has them).
    unsigned char* linkBuffer;
    // The fewest channels of any link: a read asks for no more frames than the block holds.
    std::int32_t fewestChannels;
    // Set once a link the sound cannot play has been reported.
    std::int32_t unplayableReported;
};

struct OpusConvertData {
    std::int32_t open;
    OggOpusFile* file;
    std::int32_t bytesPerFrame;
};

// A converted size that stays meaningful when a damaged file claims an absurd sample count.
std::int64_t BytesOfSamples(std::int64_t samples, std::int64_t bytesPerSample) {
    if (samples <= 0 || bytesPerSample <= 0) return 0;
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
    if (samples > limit / bytesPerSample) return limit;
    return samples * bytesPerSample;
}

StreamReaderBinding* AsBinding(void* source) {
    return static_cast<StreamReaderBinding*>(source);
}

// ---- vorbisfile callbacks --------------------------------------------------------------------

std::size_t VorbisReadCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
    StreamReaderBinding* b = AsBinding(source);
    if (b == nullptr) return static_cast<std::size_t>(-1);
    return b->ops.Read(buffer, size, count, b->stream);
}

int StreamSeekCallback(void* source, ogg_int64_t offset, int origin) {
    StreamReaderBinding* b = AsBinding(source);
    if (b == nullptr) return -1;
    return b->ops.Seek(b->stream, offset, origin);
}

long VorbisTellCallback(void* source) {
    StreamReaderBinding* b = AsBinding(source);
    if (b == nullptr) return -1;
    return static_cast<long>(b->ops.Tell(b->stream));
}

int CloseCallback(void*) {
    return 0;  // the stream belongs to the converter's caller
}

// ---- opusfile callbacks ---------------------------------------------------------------------

int OpusReadCallback(void* source, unsigned char* buffer, int bytes) {
    StreamReaderBinding* b = AsBinding(source);
    if (b == nullptr) return -1;
    if (bytes <= 0) return 0;
    return static_cast<int>(b->ops.Read(buffer, 1, static_cast<std::size_t>(bytes), b->stream));
}

int OpusSeekCallback(void* source, opus_int64 offset, int origin) {
    return StreamSeekCallback(source, offset, origin);
}

opus_int64 OpusTellCallback(void* source) {
    StreamReaderBinding* b = AsBinding(source);
    if (b == nullptr) return -1;
    return b->ops.Tell(b->stream);
}

// Maps `frames` frames of `from` channels to `to` channels: a mono link fills every channel, a
// mono sound takes the mean of the link's channels. Samples are `width` bytes (1: unsigned,
// 2: signed little-endian).
void MapLinkChannels(const unsigned char* in, int from, unsigned char* out, int to, int width,
                     std::int64_t frames) {
    const auto sample = [width](const unsigned char* p) {
        return width == 1 ? static_cast<int>(p[0]) - 128
                          : static_cast<int>(static_cast<std::int16_t>(p[0] | p[1] << 8));
    };
    const auto put = [width](unsigned char* p, int value) {
        if (width == 1) {
            p[0] = static_cast<unsigned char>(value + 128);
        } else {
            p[0] = static_cast<unsigned char>(value & 0xFF);
            p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
        }
    };
    for (std::int64_t f = 0; f < frames; ++f, in += from * width, out += to * width) {
        if (from == 1) {
            for (int c = 0; c < to; ++c) std::memcpy(out + c * width, in, width);
        } else {
            int sum = 0;
            for (int c = 0; c < from; ++c) sum += sample(in + c * width);
            put(out, sum / from);
        }
    }
}

bool CommentNamed(const char* comment, const char* name, int length) {
    return CompareCodeStringsN(CharEncoding::Ascii, comment, name, length) == 0;
}

}  // namespace

// ============================================================================================
// Vorbis
// ============================================================================================

int OpenVorbisConversion(SoundConvertState* state) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    // 1.
    v->open = 0;
    const ov_callbacks callbacks = {VorbisReadCallback, StreamSeekCallback, CloseCallback,
                                    VorbisTellCallback};
    // vorbisfile loses the list of stream numbers it has read so far when the open fails on a
    // damaged first header (8 bytes or so per failed open, inside the library, out of our reach);
    // a successful open's memory is given back by the close.
    int opened;
    {
        platform::LeaksUnchecked outOfLeakChecks;
        opened = ov_open_callbacks(&state->binding, &v->file, nullptr, 0, callbacks);
    }
    if (opened != 0) return -1;
    // 2.
    v->open = 1;
    vorbis_info* info = ov_info(&v->file, -1);
    vorbis_comment* comments = ov_comment(&v->file, -1);
    const int width = state->vorbisSampleWidth == 1 ? 1 : 2;
    const std::uint64_t blockAlign = info ? static_cast<std::uint64_t>(info->channels) * width : 0;
    if (info == nullptr || info->channels <= 0 || info->rate <= 0 || blockAlign > 0xFFFF ||
        blockAlign * static_cast<std::uint64_t>(info->rate) > 0xFFFFFFFFu) {
        CloseVorbisConversion(state);
        return -1;
    }
    // vorbisfile leaves a file with another stream multiplexed in (the sound track of a movie)
    // at its end once it has been opened; going back to the first page starts every file at its
    // first sample.
    if (ov_seekable(&v->file)) ov_raw_seek(&v->file, 0);
    // A chained file may change its format from link to link: a link of other channels (a mono
    // link after a stereo one) is mapped to the first link's channels as it is read; one of
    // another rate ends the sound where it begins.
    v->fewestChannels = info->channels;
    bool linksDiffer = false;
    for (long link = 0; link < ov_streams(&v->file); ++link) {
        const vorbis_info* linkInfo = ov_info(&v->file, static_cast<int>(link));
        if (linkInfo == nullptr ||
            (linkInfo->channels == info->channels && linkInfo->rate == info->rate))
            continue;
        linksDiffer = true;
        if (linkInfo->channels > 0 && linkInfo->channels < v->fewestChannels)
            v->fewestChannels = linkInfo->channels;
    }
    if (linksDiffer) {
        v->linkBuffer = static_cast<unsigned char*>(DX_ALLOC(kVorbisBlockBytes));
        if (v->linkBuffer == nullptr) {
            CloseVorbisConversion(state);
            return -1;
        }
    }
    // 3. Loop comments; a later one of the same name wins.
    std::int64_t loopStart = -1;
    std::int64_t loopLength = -1;
    for (int i = 0; comments != nullptr && i < comments->comments; ++i) {
        const char* text = comments->user_comments[i];
        if (text == nullptr) continue;
        if (CommentNamed(text, "LOOPSTART=", 10)) {
            loopStart = ParseCodeStringInt64(CharEncoding::Ascii, text + 10);
        } else if (CommentNamed(text, "LOOPLENGTH=", 11)) {
            loopLength = ParseCodeStringInt64(CharEncoding::Ascii, text + 11);
        }
    }
    // 4.
    v->loopStart = -1;
    v->loopEnd = -1;
    const bool lengthGiven = loopLength > 0;
    if (loopStart < 0) {
        if (lengthGiven) {
            v->loopStart = 0;
            v->loopEnd = loopLength;
        }
    } else if (!lengthGiven) {
        v->loopStart = loopStart;
        v->loopEnd = ov_pcm_total(&v->file, -1);
    } else {
        v->loopStart = loopStart;
        v->loopEnd = loopLength > std::numeric_limits<std::int64_t>::max() - loopStart
                         ? std::numeric_limits<std::int64_t>::max()
                         : loopStart + loopLength;
    }
    // 5.
    SoundFormat& out = state->outputFormat;
    out.formatTag = kSoundFormatPcm;
    out.channels = static_cast<std::uint16_t>(info->channels);
    out.samplesPerSec = static_cast<std::uint32_t>(info->rate);
    out.bitsPerSample = static_cast<std::uint16_t>(8 * width);
    out.blockAlign = static_cast<std::uint16_t>(blockAlign);
    out.avgBytesPerSec = static_cast<std::uint32_t>(blockAlign * info->rate);
    out.extraSize = 0;
    v->sampleWidth = width;
    state->blockSize = kVorbisBlockBytes;
    // 6.
    state->kind = SoundConvertVorbis;
    state->dataSize = GetVorbisConvertedSize(state);
    return 0;
}

namespace {

// Once per sound: a seek back before the link plays the sound up to it again.
void ReportUnplayableLink(VorbisConvertData* v, const char16_t* text) {
    if (v->unplayableReported) return;
    v->unplayableReported = 1;
    WriteLogTextUtf16(text);
}

}  // namespace

int FillVorbisBlock(SoundConvertState* state) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    const int width = v->sampleWidth;
    const int channels = state->outputFormat.channels;
    // Every link has the sound's channels: the decoder writes the block itself.
    unsigned char* into = v->linkBuffer ? v->linkBuffer : state->blockBuffer;
    std::int64_t ask = state->blockSize;
    if (v->linkBuffer) ask = state->blockSize / (channels * width) * v->fewestChannels * width;
    int bitstream = 0;
    long got;
    // A hole in the data is passed over; any other error ends the sound.
    do {
        got = ov_read(&v->file, reinterpret_cast<char*>(into), static_cast<int>(ask), 0, width,
                      width != 1 ? 1 : 0, &bitstream);
    } while (got == OV_HOLE);
    if (got <= 0) return -1;
    if (v->linkBuffer == nullptr) {
        state->blockBytesLeft = got;
        return 0;
    }
    const vorbis_info* link = ov_info(&v->file, bitstream);
    const int from = link ? link->channels : 0;
    if (from <= 0) return -1;
    if (link->rate != static_cast<long>(state->outputFormat.samplesPerSec)) {
        // Played at the sound's rate it would sound at another pitch and speed: the sound ends
        // here, with a word in the log.
        ReportUnplayableLink(v,
                             u"Ogg Vorbis の連結されたストリームのサンプリングレートが途中で"
                             u"変わっています(変換できないため再生をここで終えます)\n");
        return -1;
    }
    if (from == channels) {
        std::memcpy(state->blockBuffer, into, static_cast<std::size_t>(got));
        state->blockBytesLeft = got;
        return 0;
    }
    if (from != 1 && channels != 1) {
        // No faithful mapping between two layouts of several channels: the sound ends here,
        // with a word in the log, rather than playing the link's samples as another layout.
        ReportUnplayableLink(v,
                             u"Ogg Vorbis の連結されたストリームのチャンネル数が途中で"
                             u"変わっています(変換できないため再生をここで終えます)\n");
        return -1;
    }
    const std::int64_t frames = got / (static_cast<std::int64_t>(from) * width);
    MapLinkChannels(into, from, state->blockBuffer, channels, width, frames);
    state->blockBytesLeft = frames * channels * width;
    return 0;
}

int SeekVorbisConversion(SoundConvertState* state, std::int64_t sample) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    state->blockBytesLeft = 0;
    state->blockReadOffset = 0;
    state->outputPosition = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    if (ov_pcm_seek(&v->file, sample) == 0) return 0;
    // vorbisfile's page search refuses a file with another stream multiplexed in (the sound
    // track of a movie): start again from the top and decode up to the sample, keeping the rest
    // of the last block for the next read.
    if (ov_raw_seek(&v->file, 0) != 0) return 0;
    std::int64_t skip = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    while (skip > 0) {
        if (FillVorbisBlock(state) != 0) {
            state->blockBytesLeft = 0;
            break;
        }
        if (state->blockBytesLeft > skip) {
            state->blockReadOffset = skip;
            state->blockBytesLeft -= skip;
            break;
        }
        skip -= state->blockBytesLeft;
        state->blockBytesLeft = 0;
    }
    return 0;
}

std::int64_t GetVorbisConvertedSize(SoundConvertState* state) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    return BytesOfSamples(ov_pcm_total(&v->file, -1),
                          static_cast<std::int64_t>(v->sampleWidth) * state->outputFormat.channels);
}

int CloseVorbisConversion(SoundConvertState* state) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    if (v->open) {
        ov_clear(&v->file);
        v->open = 0;
    }
    DX_FREE(v->linkBuffer);
    v->linkBuffer = nullptr;
    return 0;
}

int GetVorbisLoopArea(SoundConvertState* state, std::int64_t* start, std::int64_t* end) {
    const VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    if (v->loopStart < 0 || v->loopEnd < 0) return -1;
    if (start) *start = v->loopStart;
    if (end) *end = v->loopEnd;
    return 0;
}

// ============================================================================================
// Opus
// ============================================================================================

int OpenOpusConversion(SoundConvertState* state) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    // 1.
    o->open = 0;
    const OpusFileCallbacks callbacks = {OpusReadCallback, OpusSeekCallback, OpusTellCallback,
                                         CloseCallback};
    int error = 0;
    o->file = op_open_callbacks(&state->binding, &callbacks, nullptr, 0, &error);
    if (o->file == nullptr) return -1;
    // 2.
    o->open = 1;
    const OpusHead* head = op_head(o->file, -1);
    if (head == nullptr || head->channel_count <= 0) {
        CloseOpusConversion(state);
        return -1;
    }
    // 3.
    SoundFormat& out = state->outputFormat;
    out.formatTag = kSoundFormatPcm;
    out.channels = static_cast<std::uint16_t>(head->channel_count);
    out.samplesPerSec = kOpusOutputRate;
    out.bitsPerSample = 16;
    out.blockAlign = static_cast<std::uint16_t>(head->channel_count * 2);
    out.avgBytesPerSec = out.blockAlign * kOpusOutputRate;
    out.extraSize = 0;
    o->bytesPerFrame = out.blockAlign;
    state->blockSize = kOpusBlockBytes;
    // 4.
    state->kind = SoundConvertOpus;
    state->dataSize = GetOpusConvertedSize(state);
    return 0;
}

int FillOpusBlock(SoundConvertState* state) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    const int values = static_cast<int>(state->blockSize / o->bytesPerFrame);
    const int frames =
        op_read(o->file, reinterpret_cast<opus_int16*>(state->blockBuffer), values, nullptr);
    if (frames <= 0) return -1;  // the end, or a decoding error
    state->blockBytesLeft = static_cast<std::int64_t>(frames) * o->bytesPerFrame;
    return 0;
}

int SeekOpusConversion(SoundConvertState* state, std::int64_t sample) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    op_pcm_seek(o->file, sample);
    state->blockBytesLeft = 0;
    state->blockReadOffset = 0;
    state->outputPosition = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    return 0;
}

std::int64_t GetOpusConvertedSize(SoundConvertState* state) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    return BytesOfSamples(op_pcm_total(o->file, -1), o->bytesPerFrame);
}

int CloseOpusConversion(SoundConvertState* state) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    if (o->open) {
        op_free(o->file);
        o->file = nullptr;
        o->open = 0;
    }
    return 0;
}

}  // namespace ZiDaz
