#include "Main/DxUseCLibOgg.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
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
    // A chained file whose links do not all have the sound's channels and rate: each read goes
    // through this buffer and is mapped to the sound's channels (null when every link has them).
    unsigned char* linkBuffer;
    // The fewest channels of any link: a read asks for no more frames than the block holds.
    std::int32_t fewestChannels;
    // Set once a link the sound cannot play has been reported.
    std::int32_t unplayableReported;
    // The links of such a file and where each stands in the sound (null for other files).
    struct VorbisLinks* links;
};

// One link of a chained file as the sound plays it: a link of another rate is brought to the
// sound's rate, so that it keeps its pitch and length.
struct VorbisLinkSpan {
    std::int64_t inputStart;   // its first sample among all the file's samples
    std::int64_t inputFrames;  // its samples in its own rate
    std::int64_t soundStart;   // its first sample in the sound
    std::int64_t soundFrames;  // its samples in the sound's rate
    long rate;
};

struct VorbisLinks {
    VorbisLinkSpan* spans;
    int count;                 // the links the sound plays: those before the first it cannot play
    int frameBytes;            // bytes of one frame in the sound's channels
    std::int64_t soundFrames;  // the sound's whole length
    // The link being read (-1 before the first read and after a link's end) and, for a link of
    // another rate, the next sound sample to make: it lies `nextRemainder` / rate of the sound
    // past the link's sample `nextAt`. The last sample read, in the sound's channels, is kept at
    // the head of `mapped`, so that a sample between two reads has both its neighbours.
    int current;
    std::int64_t nextOut;
    std::int64_t nextAt;
    std::int64_t nextRemainder;
    std::int64_t inputEnd;  // the link's samples read so far
    bool carried;
    unsigned char* mapped;
};

struct OpusConvertData {
    std::int32_t open;
    OggOpusFile* file;
    std::int32_t bytesPerFrame;
    // A chained file whose links do not all have the sound's channels: each read goes through
    // this buffer and is mapped to the sound's channels (null when every link has them).
    opus_int16* linkBuffer;
    // Set once a link the sound cannot play has been reported.
    std::int32_t unplayableReported;
    // 1 when the channels come in Vorbis order (a surround file of mapping family 1).
    std::int32_t vorbisOrder;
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

// The value of a sample `width` bytes wide (1: unsigned, 2: signed little-endian), and back.
int SampleValue(const unsigned char* p, int width) {
    return width == 1 ? static_cast<int>(p[0]) - 128
                      : static_cast<int>(static_cast<std::int16_t>(p[0] | p[1] << 8));
}

void PutSample(unsigned char* p, int width, int value) {
    if (width == 1) {
        p[0] = static_cast<unsigned char>(value + 128);
    } else {
        p[0] = static_cast<unsigned char>(value & 0xFF);
        p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    }
}

// Maps `frames` frames of `from` channels to `to` channels: a mono link fills every channel, a
// mono sound takes the mean of the link's channels.
void MapLinkChannels(const unsigned char* in, int from, unsigned char* out, int to, int width,
                     std::int64_t frames) {
    for (std::int64_t f = 0; f < frames; ++f, in += from * width, out += to * width) {
        if (from == 1) {
            for (int c = 0; c < to; ++c) std::memcpy(out + c * width, in, width);
        } else {
            int sum = 0;
            for (int c = 0; c < from; ++c) sum += SampleValue(in + c * width, width);
            PutSample(out, width, sum / from);
        }
    }
}

// A link of another rate is brought to the sound's when the two lie within this factor of each
// other; further apart, the link ends the sound.
constexpr std::int64_t kLinkRateFactor = 16;

bool ChannelsMap(int from, int to) {
    return from > 0 && (from == to || from == 1 || to == 1);
}

bool RateMaps(long from, long to) {
    // Rates beyond any sound's keep the arithmetic below far from overflow.
    constexpr long kHighestRate = 4000000;
    if (from == to) return from > 0;
    return from > 0 && from <= kHighestRate && to <= kHighestRate &&
           static_cast<std::int64_t>(from) * kLinkRateFactor >= to &&
           from <= static_cast<std::int64_t>(to) * kLinkRateFactor;
}

// value x multiplier / divisor, rounded down (and its remainder), without overflowing where the
// result fits; a result that would not fit is held at a quarter of the range.
std::int64_t ScaleFrames(std::int64_t value, std::int64_t multiplier, std::int64_t divisor,
                         std::int64_t* remainder = nullptr) {
    const std::int64_t whole = value / divisor;
    const std::int64_t part = value % divisor;
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 4;
    if (remainder) *remainder = part * multiplier % divisor;
    if (whole > limit / multiplier) return limit;
    return whole * multiplier + part * multiplier / divisor;
}

// The frames of input read at a time in a chained file, whatever the link's channels.
std::int64_t LinkReadFrames(const VorbisLinks& links) {
    return kVorbisBlockBytes / links.frameBytes;
}

// Lays out the links of a chained file in the sound: each link's length in the sound's rate, and
// the links the sound plays (up to the first whose channels or rate it cannot take).
bool MeasureLinks(VorbisConvertData* v, int channels, long rate, int width) {
    const int count = static_cast<int>(ov_streams(&v->file));
    auto* links = static_cast<VorbisLinks*>(DX_ALLOC(sizeof(VorbisLinks)));
    if (links == nullptr) return false;
    std::memset(links, 0, sizeof(*links));
    v->links = links;
    links->current = -1;
    links->frameBytes = channels * width;
    links->spans = static_cast<VorbisLinkSpan*>(
        DX_ALLOC(sizeof(VorbisLinkSpan) * static_cast<std::size_t>(count > 0 ? count : 1)));
    links->mapped = static_cast<unsigned char*>(
        DX_ALLOC(static_cast<std::size_t>((LinkReadFrames(*links) + 1) * links->frameBytes)));
    if (links->spans == nullptr || links->mapped == nullptr) return false;
    std::int64_t inputStart = 0;
    std::int64_t soundStart = 0;
    links->count = count;
    for (int link = 0; link < count; ++link) {
        const vorbis_info* linkInfo = ov_info(&v->file, link);
        if (linkInfo == nullptr || !ChannelsMap(linkInfo->channels, channels) ||
            !RateMaps(linkInfo->rate, rate)) {
            links->count = link;
            break;
        }
        VorbisLinkSpan& span = links->spans[link];
        const ogg_int64_t frames = ov_pcm_total(&v->file, link);
        span.inputStart = inputStart;
        span.inputFrames = frames > 0 ? frames : 0;
        span.soundStart = soundStart;
        span.rate = linkInfo->rate;
        span.soundFrames = span.inputFrames;
        if (span.rate != rate) {
            // Rounded to the nearest sample of the sound's rate.
            std::int64_t remainder = 0;
            span.soundFrames = ScaleFrames(span.inputFrames, rate, span.rate, &remainder);
            if (remainder * 2 >= span.rate) ++span.soundFrames;
        }
        inputStart += span.inputFrames;
        soundStart += span.soundFrames;
    }
    links->soundFrames = soundStart;
    return true;
}

// A block holds what one read of a link can make: its frames brought up to the sound's rate, and
// the last frames of the link before it.
std::int64_t LinkBlockBytes(const VorbisConvertData* v, long rate) {
    const VorbisLinks& links = *v->links;
    std::int64_t most = 1;
    for (int link = 0; link < links.count; ++link) {
        const long from = links.spans[link].rate;
        most = std::max<std::int64_t>(most, (rate + from - 1) / from);
    }
    return (LinkReadFrames(links) * most + most + 4) * links.frameBytes;
}

void FreeLinks(VorbisConvertData* v) {
    if (v->links == nullptr) return;
    DX_FREE(v->links->spans);
    DX_FREE(v->links->mapped);
    DX_FREE(v->links);
    v->links = nullptr;
}

bool CommentNamed(const char* comment, const char* name, int length) {
    return CompareCodeStringsN(CharEncoding::Ascii, comment, name, length) == 0;
}

// Vorbis orders the channels of a surround file front left, centre, front right, then the rear
// or side ones and the low frequencies last (Opus surround files follow it); the sound output
// reads them in the order of a WAVE file: front left, front right, centre, low frequencies, then
// the rear and side ones. For each channel count Vorbis defines an order for, the Vorbis channel
// that each WAVE channel takes (two channels or four are alike in both).
const int* VorbisToWaveOrder(int channels) {
    static const int three[] = {0, 2, 1};
    static const int five[] = {0, 2, 1, 3, 4};
    static const int six[] = {0, 2, 1, 5, 3, 4};
    static const int seven[] = {0, 2, 1, 6, 5, 3, 4};
    static const int eight[] = {0, 2, 1, 7, 5, 6, 3, 4};
    switch (channels) {
        case 3:
            return three;
        case 5:
            return five;
        case 6:
            return six;
        case 7:
            return seven;
        case 8:
            return eight;
        default:
            return nullptr;
    }
}

// Puts the frames of decoded samples `width` bytes wide into WAVE channel order.
void PutChannelsInWaveOrder(unsigned char* data, std::int64_t bytes, int channels, int width) {
    const int* order = VorbisToWaveOrder(channels);
    if (order == nullptr || width <= 0 || width > 2) return;
    const int frameBytes = channels * width;
    unsigned char frame[16];
    for (std::int64_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
        std::memcpy(frame, data + at, static_cast<std::size_t>(frameBytes));
        for (int c = 0; c < channels; ++c)
            std::memcpy(data + at + c * width, frame + order[c] * width,
                        static_cast<std::size_t>(width));
    }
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
    // link after a stereo one) is mapped to the first link's channels as it is read, and one of
    // another rate is brought to the first link's rate.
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
        if (v->linkBuffer == nullptr || !MeasureLinks(v, info->channels, info->rate, width)) {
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
        v->loopEnd = v->links ? v->links->soundFrames : ov_pcm_total(&v->file, -1);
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
    state->blockSize = v->links ? LinkBlockBytes(v, info->rate) : kVorbisBlockBytes;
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

namespace {

// Makes the sound's samples of a link of another rate from the `frames` frames just read (in the
// sound's channels, after the frame carried from the read before): each lies on the straight line
// between the two link samples around it. Returns the frames made.
std::int64_t ResampleLink(VorbisLinks* links, const VorbisLinkSpan& span, long rate, int width,
                          std::int64_t frames, unsigned char* out, std::int64_t room) {
    const int bytes = links->frameBytes;
    const std::int64_t base = links->inputEnd - (links->carried ? 1 : 0);
    const std::int64_t last = links->inputEnd + frames - 1;
    std::int64_t made = 0;
    while (made < room && links->nextOut < span.soundFrames && links->nextAt + 1 <= last) {
        const std::int64_t at = std::max(links->nextAt, base) - base;
        const unsigned char* a = links->mapped + at * bytes;
        const unsigned char* b = a + bytes;
        unsigned char* into = out + made * bytes;
        for (int i = 0; i < bytes; i += width) {
            const std::int64_t from = SampleValue(a + i, width);
            const std::int64_t to = SampleValue(b + i, width);
            PutSample(into + i, width,
                      static_cast<int>(from + (to - from) * links->nextRemainder / rate));
        }
        ++made;
        ++links->nextOut;
        links->nextRemainder += span.rate;
        while (links->nextRemainder >= rate) {
            links->nextRemainder -= rate;
            ++links->nextAt;
        }
    }
    std::memmove(links->mapped, links->mapped + (last - base) * bytes,
                 static_cast<std::size_t>(bytes));
    links->carried = true;
    links->inputEnd = last + 1;
    return made;
}

// The end of a link of another rate: its last samples, which lie past its last sample read, hold
// that sample, so that the link lasts its length in the sound (a link cut short by damage ends
// where its samples end). Returns the frames made.
std::int64_t FinishLink(VorbisLinks* links, long rate, unsigned char* out, std::int64_t room) {
    std::int64_t made = 0;
    if (links->current >= 0 && links->carried) {
        const VorbisLinkSpan& span = links->spans[links->current];
        const std::int64_t end =
            std::min(span.soundFrames, ScaleFrames(links->inputEnd, rate, span.rate) + 1);
        while (span.rate != rate && made < room && links->nextOut < end) {
            std::memcpy(out + made * links->frameBytes, links->mapped,
                        static_cast<std::size_t>(links->frameBytes));
            ++made;
            ++links->nextOut;
        }
    }
    links->current = -1;
    return made;
}

void StartLink(VorbisLinks* links, int link, std::int64_t soundFrame, std::int64_t at,
               std::int64_t remainder) {
    links->current = link;
    links->nextOut = soundFrame;
    links->nextAt = at;
    links->nextRemainder = remainder;
    links->inputEnd = at;
    links->carried = false;
}

// A read of a chained file whose links differ: each link's frames in the sound's channels and
// rate. A link the sound cannot take ends the sound where it begins, with a word in the log.
int FillVorbisLinks(SoundConvertState* state, VorbisConvertData* v) {
    VorbisLinks* links = v->links;
    const int width = v->sampleWidth;
    const int channels = state->outputFormat.channels;
    const long rate = static_cast<long>(state->outputFormat.samplesPerSec);
    const int bytes = links->frameBytes;
    const std::int64_t room = state->blockSize / bytes;
    const std::int64_t ask = LinkReadFrames(*links) * v->fewestChannels * width;
    std::int64_t made = 0;
    // A read that makes no sample (a short one of a link of a higher rate) reads on.
    while (made == 0) {
        int bitstream = 0;
        long got;
        // A hole in the data is passed over; any other error ends the sound.
        do {
            got = ov_read(&v->file, reinterpret_cast<char*>(v->linkBuffer), static_cast<int>(ask),
                          0, width, width != 1 ? 1 : 0, &bitstream);
        } while (got == OV_HOLE);
        if (got <= 0 || bitstream != links->current) {
            made += FinishLink(links, rate, state->blockBuffer, room);
            if (got <= 0) break;
            if (bitstream < 0 || bitstream >= links->count) {
                const vorbis_info* link = ov_info(&v->file, bitstream);
                ReportUnplayableLink(
                    v, link != nullptr && !ChannelsMap(link->channels, channels)
                           ? u"Ogg Vorbis の連結されたストリームのチャンネル数が途中で"
                             u"変わっています(変換できないため再生をここで終えます)\n"
                           : u"Ogg Vorbis の連結されたストリームのサンプリングレートが途中で"
                             u"変わっています(変換できないため再生をここで終えます)\n");
                break;
            }
            StartLink(links, bitstream, 0, 0, 0);
        }
        const VorbisLinkSpan& span = links->spans[bitstream];
        const int from = ov_info(&v->file, bitstream)->channels;
        // (A block holds a read's frames after the end of the link before: none are cut.)
        const std::int64_t frames =
            std::min(got / (static_cast<std::int64_t>(from) * width), room - made);
        if (frames <= 0) continue;
        const bool resample = span.rate != rate;
        unsigned char* mapped = resample ? links->mapped + (links->carried ? bytes : 0)
                                         : state->blockBuffer + made * bytes;
        if (from == channels) {
            std::memcpy(mapped, v->linkBuffer, static_cast<std::size_t>(frames * bytes));
        } else {
            MapLinkChannels(v->linkBuffer, from, mapped, channels, width, frames);
        }
        made += resample ? ResampleLink(links, span, rate, width, frames,
                                        state->blockBuffer + made * bytes, room - made)
                         : frames;
    }
    if (made == 0) return -1;
    state->blockBytesLeft = made * bytes;
    return 0;
}

// Where a sample of the sound lies in a chained file whose links differ: the link's own sample
// to seek to, and the reading state that makes the sound's sample there.
std::int64_t PlaceInLinks(VorbisLinks* links, long rate, std::int64_t sample) {
    for (int link = 0; link < links->count; ++link) {
        const VorbisLinkSpan& span = links->spans[link];
        if (sample >= span.soundStart + span.soundFrames) continue;
        const std::int64_t into = std::max<std::int64_t>(0, sample - span.soundStart);
        std::int64_t remainder = 0;
        const std::int64_t at =
            span.rate == rate ? into : ScaleFrames(into, span.rate, rate, &remainder);
        StartLink(links, link, into, at, remainder);
        return span.inputStart + at;
    }
    // Past the sound's end: the link it cannot play, or the file's end.
    links->current = -1;
    return links->count > 0 ? links->spans[links->count - 1].inputStart +
                                  links->spans[links->count - 1].inputFrames
                            : 0;
}

}  // namespace

int FillVorbisBlock(SoundConvertState* state) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    if (v->links) {
        if (FillVorbisLinks(state, v) != 0) return -1;
        PutChannelsInWaveOrder(state->blockBuffer, state->blockBytesLeft,
                               state->outputFormat.channels, v->sampleWidth);
        return 0;
    }
    int bitstream = 0;
    long got;
    // A hole in the data is passed over; any other error ends the sound.
    do {
        got = ov_read(&v->file, reinterpret_cast<char*>(state->blockBuffer),
                      static_cast<int>(state->blockSize), 0, v->sampleWidth,
                      v->sampleWidth != 1 ? 1 : 0, &bitstream);
    } while (got == OV_HOLE);
    if (got <= 0) return -1;
    state->blockBytesLeft = got;
    PutChannelsInWaveOrder(state->blockBuffer, got, state->outputFormat.channels, v->sampleWidth);
    return 0;
}

int SeekVorbisConversion(SoundConvertState* state, std::int64_t sample) {
    VorbisConvertData* v = ConverterArea<VorbisConvertData>(state);
    state->blockBytesLeft = 0;
    state->blockReadOffset = 0;
    state->outputPosition = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    const std::int64_t linkSample =
        v->links
            ? PlaceInLinks(v->links, static_cast<long>(state->outputFormat.samplesPerSec), sample)
            : sample;
    if (ov_pcm_seek(&v->file, linkSample) == 0) return 0;
    // vorbisfile's page search refuses a file with another stream multiplexed in (the sound
    // track of a movie): start again from the top and decode up to the sample, keeping the rest
    // of the last block for the next read.
    if (ov_raw_seek(&v->file, 0) != 0) return 0;
    if (v->links) v->links->current = -1;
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
    if (v->links) return BytesOfSamples(v->links->soundFrames, v->links->frameBytes);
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
    FreeLinks(v);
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
    o->vorbisOrder = head->mapping_family == 1 ? 1 : 0;
    state->blockSize = kOpusBlockBytes;
    // opusfile hands out each link in its own channels: a chained file whose links differ is
    // mapped to the first link's channels as it is read, as a chained Vorbis file is.
    for (int link = 0; link < op_link_count(o->file); ++link) {
        if (op_channel_count(o->file, link) != head->channel_count && o->linkBuffer == nullptr) {
            o->linkBuffer = static_cast<opus_int16*>(DX_ALLOC(kOpusBlockBytes));
            if (o->linkBuffer == nullptr) {
                CloseOpusConversion(state);
                return -1;
            }
        }
    }
    // 4.
    state->kind = SoundConvertOpus;
    state->dataSize = GetOpusConvertedSize(state);
    return 0;
}

int FillOpusBlock(SoundConvertState* state) {
    OpusConvertData* o = ConverterArea<OpusConvertData>(state);
    const int channels = state->outputFormat.channels;
    if (o->linkBuffer == nullptr) {
        const int values = static_cast<int>(state->blockSize / o->bytesPerFrame);
        int frames;
        // A hole in the data (a damaged or missing page) is passed over, as in a Vorbis file;
        // any other error ends the sound.
        do {
            frames = op_read(o->file, reinterpret_cast<opus_int16*>(state->blockBuffer), values,
                             nullptr);
        } while (frames == OP_HOLE);
        if (frames <= 0) return -1;  // the end, or a decoding error
        state->blockBytesLeft = static_cast<std::int64_t>(frames) * o->bytesPerFrame;
        if (o->vorbisOrder)
            PutChannelsInWaveOrder(state->blockBuffer, state->blockBytesLeft, channels, 2);
        return 0;
    }
    // As many values as the block holds frames: a link of any channels fits it once mapped.
    const int values = static_cast<int>(state->blockSize / o->bytesPerFrame);
    int link = -1;
    int frames;
    do {
        frames = op_read(o->file, o->linkBuffer, values, &link);
    } while (frames == OP_HOLE);
    if (frames <= 0) return -1;
    const int from = op_channel_count(o->file, link);
    const auto* in = reinterpret_cast<const unsigned char*>(o->linkBuffer);
    if (from == channels) {
        std::memcpy(state->blockBuffer, in, static_cast<std::size_t>(frames) * o->bytesPerFrame);
        const OpusHead* head = op_head(o->file, link);
        if (head != nullptr && head->mapping_family == 1)
            PutChannelsInWaveOrder(state->blockBuffer,
                                   static_cast<std::int64_t>(frames) * o->bytesPerFrame, channels,
                                   2);
    } else if (ChannelsMap(from, channels)) {
        MapLinkChannels(in, from, state->blockBuffer, channels, 2, frames);
    } else {
        // No faithful mapping between two layouts of several channels: the sound ends here.
        if (!o->unplayableReported) {
            o->unplayableReported = 1;
            WriteLogTextUtf16(
                u"Ogg Opus の連結されたストリームのチャンネル数が途中で"
                u"変わっています(変換できないため再生をここで終えます)\n");
        }
        return -1;
    }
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
    DX_FREE(o->linkBuffer);
    o->linkBuffer = nullptr;
    return 0;
}

}  // namespace ZiDaz
