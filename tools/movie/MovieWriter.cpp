/*
 * Encodes numbered test frames with libtheora, muxes them with an optional Vorbis tone into one
 * Ogg byte vector, and can alter the finished bytes afterwards. WriteTheoraMovie checks the spec,
 * writes the identification pages, then the other headers, then alternates each frame with the
 * sound up to that frame's end. MarkerSample draws the frame number and ReadFrameMarker recovers
 * it, so the two must agree on block size, digit order and marker constants. DamageMovie finds its
 * targets through ListOggPages, overwrites fields in place, renews the page checksum with SetCrc
 * and cuts the file last.
 */
#include "tools/movie/MovieWriter.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velk::movie {

namespace {

// The page only points into libogg's stream buffers, so its bytes are copied out before the stream
// is used again.
void Append(Bytes& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Forces out everything queued, even as a short page, so that the next packet starts on a fresh
// page. Headers and stream ends need this.
void Flush(Bytes& out, ogg_stream_state* stream) {
    ogg_page page;
    while (ogg_stream_flush(stream, &page) != 0) Append(out, page);
}

// Takes only the pages libogg considers full; the remaining packets wait in the stream for more
// data or for Flush.
void Drain(Bytes& out, ogg_stream_state* stream) {
    ogg_page page;
    while (ogg_stream_pageout(stream, &page) != 0) Append(out, page);
}

th_pixel_fmt PixelFormat(Chroma chroma) {
    switch (chroma) {
        case Chroma::k422:
            return TH_PF_422;
        case Chroma::k444:
            return TH_PF_444;
        default:
            return TH_PF_420;
    }
}

// The smallest shift whose power of two reaches the interval: 30 gives 5 (32), 64 gives 6, 1 gives
// 0. A Theora granule position keeps the frames since the last keyframe in that many low bits. The
// cap of 30 keeps 1 << shift within an int.
int GranuleShift(int interval) {
    int shift = 0;
    while ((1 << shift) < interval && shift < 30) ++shift;
    return shift;
}

// A small deterministic noise of position and frame.
std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Unsigned arithmetic wraps, so the same three inputs give the same noise on each run and the
    // movies stay repeatable.
    std::uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The Vorbis track: an encoder with its Ogg stream.
struct VorbisTrack {
    // The calls go in the order Start, WriteUntil as often as needed, Finish, Clear. The libvorbis
    // and libogg states are plain C structs without destructors, so Clear must be called to free
    // them.
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Samples per channel handed to the encoder so far; it also gives the tone its phase.
    std::int64_t written = 0;
    int channels = 0;
    int rate = 0;

    // Writes only the identification header's page. The comment and setup headers go back to the
    // caller, who must queue them later, because the first pages of all streams come before any
    // other page.
    void Start(int channelCount, int sampleRate, Bytes& out, ogg_packet* second,
               ogg_packet* third) {
        channels = channelCount;
        rate = sampleRate;
        vorbis_info_init(&info);
        if (vorbis_encode_init_vbr(&info, channels, rate, 0.1f) != 0)
            throw std::runtime_error("vorbis_encode_init_vbr refused the track");
        vorbis_comment_init(&comment);
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        // A fixed serial keeps the output repeatable; it must differ from the video stream's,
        // since the serial is what tells pages of the two streams apart.
        ogg_stream_init(&stream, 0x566F7262);
        ogg_packet first;
        vorbis_analysis_headerout(&dsp, &comment, &first, second, third);
        ogg_stream_packetin(&stream, &first);
        Flush(out, &stream);
    }
    // Samples of a tone up to the given end sample.
    void WriteUntil(std::int64_t end, Bytes& out) {
        // The end is an absolute position, so only the missing samples are made: at 44100 Hz and
        // 30 frames a second, 1470 for each frame. An end already reached adds nothing.
        if (end > written) {
            const int count = static_cast<int>(end - written);
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            for (int i = 0; i < count; ++i) {
                // The phase comes from the absolute sample index, so the tone runs on without a
                // jump from one call to the next.
                const float v =
                    0.25f *
                    static_cast<float>(std::sin((written + i) * 2.0 * 3.14159265 * 440.0 / rate));
                for (int c = 0; c < channels; ++c) buffer[c][i] = v;
            }
            vorbis_analysis_wrote(&dsp, count);
            written = end;
        }
        Pump(out);
    }
    void Finish(Bytes& out) {
        // A count of 0 tells libvorbis that the sound has ended, which releases the last blocks
        // and marks the final packet. No samples may follow it.
        vorbis_analysis_wrote(&dsp, 0);
        Pump(out);
        Flush(out, &stream);
    }
    void Pump(Bytes& out) {
        // libvorbis hands out a block only once it has enough samples, so a call may yield none or
        // several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // With no packet given here, the result goes through the bitrate manager, which
            // returns the packets in the inner loop.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                Drain(out, &stream);
            }
        }
    }
    void Clear() {
        // Released in the reverse order of Start, the info last, because the encoder state was set
        // up from it.
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

// Needed after each change to a page, since Ogg readers drop pages whose checksum does not match.
// The page must come from ListOggPages and still have its old size and segment table.
void SetCrc(Bytes& file, const OggPageInfo& page) {
    ogg_page p;
    // An Ogg page header is 27 fixed bytes plus one byte per segment, with the segment count in
    // byte 26; one segment makes 28 bytes.
    const std::size_t headerBytes = 27 + file[page.offset + 26];
    p.header = file.data() + page.offset;
    p.header_len = static_cast<long>(headerBytes);
    p.body = file.data() + page.offset + headerBytes;
    p.body_len = static_cast<long>(page.size - headerBytes);
    // The header pointer leads into the file's own bytes, so the new checksum lands there
    // directly.
    ogg_page_checksum_set(&p);
}

}  // namespace

int ChromaWidth(Chroma chroma, int width) {
    // Both 4:2:0 and 4:2:2 halve the width; only 4:2:0 halves the height as well.
    return chroma == Chroma::k444 ? width : width / 2;
}

int ChromaHeight(Chroma chroma, int height) {
    return chroma == Chroma::k420 ? height / 2 : height;
}

std::uint8_t MarkerSample(int frame, int plane, int x, int y, int planeWidth, int planeHeight,
                          bool textured) {
    // Rounded up, so a partial block at the right edge still counts as one; ReadFrameMarker counts
    // the same way.
    const int blocksPerRow = (planeWidth + 7) / 8;
    const int block = (y / 8) * blocksPerRow + x / 8;
    if (!textured || block < kMarkerDigits) {
        // Frame 300 is 12 + 2 * 16 + 1 * 256, so blocks 0, 1 and 2 hold digits 12, 2 and 1, which
        // become samples 184, 64 and 52. Three digits reach 4095; frame 4096 looks like frame 0.
        int digit = frame;
        for (int i = 0; i < block % kMarkerDigits; ++i) digit /= 16;
        return static_cast<std::uint8_t>(kMarkerBase + kMarkerStep * (digit % 16));
    }
    (void)planeHeight;
    // A diagonal wave that moves with the frame, plus noise.
    const double phase = (x + y + frame * 3) * (plane == 0 ? 0.21 : 0.13);
    const int wave = static_cast<int>(60.0 * std::sin(phase));
    const int noise = static_cast<int>(Hash(x, y, frame * 3 + plane) % 25) - 12;
    // The wave stays within 60 and the noise within 12 of zero, so the sum lies in 56..200 and the
    // clamp does not bite. Like the marker's highest value, 220, this stays below kOutsideSample.
    return static_cast<std::uint8_t>(std::clamp(128 + wave + noise, 16, 235));
}

int MarkerModulus(int width, int height) {
    // A 16 x 16 plane has four blocks, of which three digits count, giving 4096; its 8 x 8 chroma
    // plane in 4:2:0 has one block and gives 16.
    const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
    int modulus = 1;
    for (int i = 0; i < std::min(blocks, kMarkerDigits); ++i) modulus *= 16;
    return modulus;
}

int ReadFrameMarker(const std::uint8_t* samples, std::ptrdiff_t stride, int width, int height) {
    const int blocksPerRow = (width + 7) / 8;
    const int blocks = blocksPerRow * ((height + 7) / 8);
    int number = 0;
    int scale = 1;
    for (int b = 0; b < std::min(blocks, kMarkerDigits); ++b) {
        const int bx = (b % blocksPerRow) * 8, by = (b / blocksPerRow) * 8;
        int sum = 0, count = 0;
        // The limits cut a partial block at the plane's edge, and count follows the samples really
        // read, so the mean stays right there.
        for (int y = by; y < std::min(by + 8, height); ++y)
            for (int x = bx; x < std::min(bx + 8, width); ++x) {
                sum += samples[y * stride + x];
                ++count;
            }
        // Levels lie 12 apart, so a mean less than 6 off still finds its digit: 186.3 gives 12.19,
        // which rounds to 12. The clamp keeps stronger errors at the ends within 0..15.
        const double mean = static_cast<double>(sum) / count;
        const int digit =
            std::clamp(static_cast<int>(std::lround((mean - kMarkerBase) / kMarkerStep)), 0, 15);
        number += digit * scale;
        scale *= 16;
    }
    return number;
}

PictureRect PicturePlacement(const MovieSpec& spec) {
    PictureRect r;
    // Width and height fall back to the frame separately. Nothing is checked here;
    // WriteTheoraMovie tests the result against the frame.
    r.width = spec.pictureWidth > 0 ? spec.pictureWidth : spec.width;
    r.height = spec.pictureHeight > 0 ? spec.pictureHeight : spec.height;
    r.x = spec.pictureX;
    r.y = spec.pictureY;
    return r;
}

Bytes WriteTheoraMovie(const MovieSpec& spec) {
    if (spec.video &&
        (spec.width <= 0 || spec.height <= 0 || spec.width % 16 != 0 || spec.height % 16 != 0))
        throw std::invalid_argument("frame sizes must be positive multiples of 16");
    const PictureRect picture = PicturePlacement(spec);
    // Theora's own limits: the picture inside the frame, its offsets from the left and from the
    // bottom each at most 255.
    if (spec.video && (picture.x < 0 || picture.y < 0 || picture.x + picture.width > spec.width ||
                       picture.y + picture.height > spec.height || picture.x > 255 ||
                       spec.height - picture.height - picture.y > 255))
        throw std::invalid_argument("the picture must lie inside the frame");
    if (!spec.video && !spec.vorbis) throw std::invalid_argument("a movie needs a stream");
    Bytes out;
    th_enc_ctx* encoder = nullptr;
    ogg_stream_state video;
    th_info info;
    th_comment comment;
    // Set up even without video, because the clear at the end runs for every movie.
    th_comment_init(&comment);
    if (spec.video) {
        th_info_init(&info);
        info.frame_width = spec.width;
        info.frame_height = spec.height;
        info.pic_width = picture.width;
        info.pic_height = picture.height;
        // From the top, as libtheora takes it; it writes the offset from the bottom.
        info.pic_x = picture.x;
        info.pic_y = picture.y;
        info.fps_numerator = spec.fpsNumerator;
        info.fps_denominator = spec.fpsDenominator;
        info.aspect_numerator = 1;
        info.aspect_denominator = 1;
        info.colorspace = TH_CS_UNSPECIFIED;
        info.pixel_fmt = PixelFormat(spec.chroma);
        info.target_bitrate = 0;
        info.quality = spec.quality;
        // The shift and the forced keyframe interval below come from the same number, so the count
        // of frames since a keyframe fits its bits: 30 gives 5 bits, which count to 31.
        info.keyframe_granule_shift = GranuleShift(std::max(spec.keyframeInterval, 1));
        encoder = th_encode_alloc(&info);
        if (encoder == nullptr) throw std::runtime_error("th_encode_alloc refused the settings");
        ogg_uint32_t interval = static_cast<ogg_uint32_t>(std::max(spec.keyframeInterval, 1));
        th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof(interval));
        ogg_stream_init(&video, 0x54686F72);
        ogg_packet packet;
        // The identification header alone on the first page.
        if (th_encode_flushheader(encoder, &comment, &packet) <= 0)
            throw std::runtime_error("th_encode_flushheader failed");
        ogg_stream_packetin(&video, &packet);
        Flush(out, &video);
    }
    VorbisTrack audio;
    ogg_packet vorbisHeaders[2];
    if (spec.vorbis)
        audio.Start(spec.audioChannels, spec.audioRate, out, &vorbisHeaders[0], &vorbisHeaders[1]);
    if (spec.video) {
        ogg_packet packet;
        // Continues where the single call above stopped and yields the comment and setup headers
        // until none are left. The flush then lets the first frame begin on a new page.
        while (th_encode_flushheader(encoder, &comment, &packet) > 0)
            ogg_stream_packetin(&video, &packet);
        Flush(out, &video);
    }
    if (spec.vorbis) {
        ogg_stream_packetin(&audio.stream, &vorbisHeaders[0]);
        ogg_stream_packetin(&audio.stream, &vorbisHeaders[1]);
        Flush(out, &audio.stream);
    }
    if (spec.video) {
        const int cw = ChromaWidth(spec.chroma, spec.width);
        const int ch = ChromaHeight(spec.chroma, spec.height);
        std::vector<std::uint8_t> planes[3];
        planes[0].resize(static_cast<std::size_t>(spec.width) * spec.height);
        planes[1].resize(static_cast<std::size_t>(cw) * ch);
        planes[2].resize(static_cast<std::size_t>(cw) * ch);
        // Ten frames at 30/1 and 44100 Hz with a share of 0.5 give 7350 samples. A share above 1
        // gives an end beyond the last frame.
        const std::int64_t audioEnd = static_cast<std::int64_t>(
            static_cast<double>(spec.frames) * spec.audioRate * spec.fpsDenominator /
            std::max<std::uint32_t>(spec.fpsNumerator, 1) * spec.audioShare);
        for (int f = 0; f < spec.frames; ++f) {
            th_ycbcr_buffer buffer;
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? spec.width : cw;
                const int h = p == 0 ? spec.height : ch;
                // The picture in this plane's samples.
                const int px = p == 0 ? picture.x : picture.x * cw / spec.width;
                const int py = p == 0 ? picture.y : picture.y * ch / spec.height;
                const int pw = p == 0 ? picture.width : ChromaWidth(spec.chroma, picture.width);
                const int ph = p == 0 ? picture.height : ChromaHeight(spec.chroma, picture.height);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Positions are passed relative to the picture's corner, so block 0 of the
                        // marker starts there, not at the coded frame's corner.
                        const bool inside = x >= px && x < px + pw && y >= py && y < py + ph;
                        planes[p][static_cast<std::size_t>(y) * w + x] =
                            inside ? MarkerSample(f, p, x - px, y - py, pw, ph, spec.textured)
                                   : static_cast<std::uint8_t>(kOutsideSample);
                    }
                buffer[p].width = w;
                buffer[p].height = h;
                buffer[p].stride = w;
                buffer[p].data = planes[p].data();
            }
            // With duplicateEvery 5 this picks frames 4, 9, 14 and so on. The count applies to the
            // next frame submitted, so it must be set before th_encode_ycbcr_in.
            if (spec.duplicateEvery > 0 && f % spec.duplicateEvery == spec.duplicateEvery - 1) {
                int copies = spec.duplicates;
                if (th_encode_ctl(encoder, TH_ENCCTL_SET_DUP_COUNT, &copies, sizeof(copies)) != 0)
                    throw std::runtime_error("th_encode_ctl refused the duplicates");
            }
            if (th_encode_ycbcr_in(encoder, buffer) != 0)
                throw std::runtime_error("th_encode_ycbcr_in failed");
            ogg_packet packet;
            // A frame with duplicates yields several packets, and all must be taken before the
            // next frame goes in. The flag on the last frame marks the end of the stream.
            while (th_encode_packetout(encoder, f + 1 == spec.frames, &packet) > 0) {
                ogg_stream_packetin(&video, &packet);
                Drain(out, &video);
            }
            if (spec.vorbis) {
                // Computed from the frame index each time, so rounding does not add up: at
                // 30000/1001 and 44100 Hz the ends are 1471, 2942 and 4414.
                const std::int64_t end = static_cast<std::int64_t>(f + 1) * spec.audioRate *
                                         spec.fpsDenominator /
                                         std::max<std::uint32_t>(spec.fpsNumerator, 1);
                audio.WriteUntil(std::min(end, audioEnd), out);
            }
        }
        // Adds what is left when the sound outlasts the video; otherwise there are no new samples
        // to write.
        if (spec.vorbis) audio.WriteUntil(audioEnd, out);
        Flush(out, &video);
        ogg_stream_clear(&video);
        th_encode_free(encoder);
    } else if (spec.vorbis) {
        // Half a second of tone; the frame count and audioShare play no part without video.
        audio.WriteUntil(spec.audioRate / 2, out);
    }
    if (spec.vorbis) {
        audio.Finish(out);
        audio.Clear();
    }
    th_comment_clear(&comment);
    return out;
}

std::vector<OggPageInfo> ListOggPages(const Bytes& file) {
    std::vector<OggPageInfo> pages;
    std::size_t at = 0;
    // The walk ends at the first place without a whole fixed header and the "OggS" mark; the two
    // breaks below end it where the segment table or the body runs past the end of the file.
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const int segments = file[at + 26];
        if (at + 27 + segments > file.size()) break;
        std::size_t body = 0;
        int ended = 0;
        for (int i = 0; i < segments; ++i) {
            // Each lacing value adds to the body size, and one below 255 ends a packet: 600 bytes
            // are laced as 255, 255, 90, and 510 bytes as 255, 255, 0.
            body += file[at + 27 + i];
            if (file[at + 27 + i] < 255) ++ended;
        }
        const std::size_t size = 27 + segments + body;
        if (at + size > file.size()) break;
        OggPageInfo page{};
        page.offset = at;
        page.size = size;
        std::uint64_t granule = 0;
        // The position is stored lowest byte first in bytes 6 to 13, so reading starts from the
        // highest.
        for (int i = 7; i >= 0; --i) granule = granule << 8 | file[at + 6 + i];
        page.granule = static_cast<std::int64_t>(granule);
        page.serial = static_cast<std::uint32_t>(file[at + 14]) | file[at + 15] << 8 |
                      file[at + 16] << 16 | static_cast<std::uint32_t>(file[at + 17]) << 24;
        page.beginning = (file[at + 5] & 2) != 0;
        page.continued = (file[at + 5] & 1) != 0;
        page.packetsEnded = ended;
        pages.push_back(page);
        at += size;
    }
    return pages;
}

Bytes DamageMovie(const Bytes& file, const MovieDamage& damage) {
    Bytes out = file;
    // The edits below replace bytes without moving any, so these offsets hold until the cuts at
    // the end.
    std::vector<OggPageInfo> pages = ListOggPages(out);
    // The Theora stream is the one whose first page starts with its identification header.
    std::uint32_t theoraSerial = 0;
    // Without a Theora stream the header and granule changes are skipped, but the cuts still
    // apply.
    bool found = false;
    for (const OggPageInfo& page : pages) {
        const std::size_t body = page.offset + 27 + out[page.offset + 26];
        if (page.beginning && body + 7 <= out.size() &&
            std::memcmp(out.data() + body, "\x80theora", 7) == 0) {
            theoraSerial = page.serial;
            found = true;
            if (damage.zeroFrameRate && body + 26 <= out.size()) {
                // The frame-rate numerator is the four bytes at 22 of the identification header.
                std::memset(out.data() + body + 22, 0, 4);
                SetCrc(out, page);
            }
            if (damage.claimedWidth > 0 && damage.claimedHeight > 0 && body + 22 <= out.size()) {
                // Frame size in macroblocks (16 bits each), picture size (24 bits each) and a
                // picture offset of 0, all big-endian.
                const std::uint32_t w = static_cast<std::uint32_t>(damage.claimedWidth);
                const std::uint32_t h = static_cast<std::uint32_t>(damage.claimedHeight);
                const std::uint32_t fields[4][2] = {
                    {(w + 15) / 16, 2}, {(h + 15) / 16, 2}, {w, 3}, {h, 3}};
                // The fields start at byte 10 and, with the two offset bytes, end before byte 22,
                // where the frame rate begins. A claim of 1920x1080 writes 120 x 68 macroblocks,
                // then 1920 and 1080.
                std::size_t at = body + 10;
                for (const auto& [value, bytes] : fields) {
                    for (std::uint32_t i = 0; i < bytes; ++i)
                        out[at++] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
                }
                out[at++] = 0;
                out[at++] = 0;
                SetCrc(out, page);
            }
            break;
        }
    }
    if (found) {
        int index = 0;
        for (const OggPageInfo& page : pages) {
            // The index counts pages of the Theora stream alone; Vorbis pages in between do not
            // move it.
            if (page.serial != theoraSerial) continue;
            for (const auto& [pageIndex, granule] : damage.theoraGranules) {
                if (pageIndex != index) continue;
                // Written lowest byte first, as ListOggPages reads it. The unsigned cast turns -1
                // into eight bytes of 0xFF. If a page is named twice, the later entry stands.
                for (int i = 0; i < 8; ++i)
                    out[page.offset + 6 + i] =
                        static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
                SetCrc(out, page);
            }
            ++index;
        }
    }
    // Cutting at the start of page keepPages leaves the pages before it: 3 keeps pages 0, 1 and 2,
    // and 0 empties the file.
    if (damage.keepPages >= 0 && damage.keepPages < static_cast<int>(pages.size()))
        out.resize(pages[damage.keepPages].offset);
    // Compared with the size after the page cut, so the shorter of the two cuts decides.
    if (damage.keepBytes >= 0 && damage.keepBytes < static_cast<std::int64_t>(out.size()))
        out.resize(static_cast<std::size_t>(damage.keepBytes));
    return out;
}

}  // namespace velk::movie
