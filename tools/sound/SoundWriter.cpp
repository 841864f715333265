/*
 * Builds complete sound files in memory, as WAVE, Ogg Vorbis, Ogg Opus or MP3, and returns them as
 * byte vectors. For a WAVE, PcmBytes, PcmBytes16 or FloatBytes turn samples into the data bytes,
 * and WriteWave sets them among the chunks a WaveSpec lists, where the results of SampleLoopChunk
 * and BroadcastChunk fit in. The encoders take interleaved 16-bit samples, such as SineWave and
 * RampWave make, and run their library from setup to flush within one call. No state is kept
 * between calls, and a failed encoder setup throws std::runtime_error.
 */
#include "tools/sound/SoundWriter.h"

#include <lame/lame.h>
#include <opusenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace velk::sound {

namespace {

// The Put functions append the low byte first whatever the host's byte order, as RIFF wants:
// 0x1234 becomes 34 12. Bits above the sixteenth are dropped here.
void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(Bytes& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}
// A chunk id takes exactly four bytes: a shorter one is filled up with spaces, of a longer one the
// rest is cut off.
void PutId(Bytes& out, const std::string& id) {
    for (int i = 0; i < 4; ++i) out.push_back(i < static_cast<int>(id.size()) ? id[i] : ' ');
}
// The size field states the data without its padding byte: 5 bytes of data are stated as 5 but
// take 6, so that the next chunk starts at an even offset.
void PutChunk(Bytes& out, const WaveChunk& chunk) {
    PutId(out, chunk.id);
    Put32(out, static_cast<std::uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.data.size() & 1) out.push_back(0);
}

Bytes FormatChunkData(const WaveSpec& spec) {
    // A value set in the spec wins over the derived one, so a header can state what does not match
    // its samples. Derived, 2 channels of 16 bits give a block of 4 bytes, and at 44100 Hz 176400
    // bytes a second.
    const std::uint16_t blockAlign = spec.blockAlign.value_or(
        static_cast<std::uint16_t>(spec.channels * spec.bitsPerSample / 8));
    Bytes f;
    Put16(f, spec.formatTag);
    Put16(f, spec.channels);
    Put32(f, spec.sampleRate);
    Put32(f, spec.avgBytesPerSec.value_or(blockAlign * spec.sampleRate));
    Put16(f, blockAlign);
    Put16(f, spec.bitsPerSample);
    if (spec.formatChunkSize >= 18) {
        // The extra size counts what follows these 18 bytes: 0 for a chunk of 18 bytes, 22 for the
        // extensible one of 40.
        Put16(f, spec.extraSize.value_or(static_cast<std::uint16_t>(spec.formatChunkSize - 18)));
        f.insert(f.end(), spec.formatExtension.begin(), spec.formatExtension.end());
    }
    // These fields belong at offset 18, directly after the extra size. Bytes in formatExtension
    // are written before them and would move them back.
    if (spec.formatChunkSize >= 40) {
        Put16(f, spec.bitsPerSample);              // valid bits
        // The mask has one bit per speaker: 0x4 is the front centre, 0x3 the front left and right.
        Put32(f, spec.channels == 1 ? 0x4 : 0x3);  // channel mask
        // The subformat {tag-0000-0010-8000-00AA00389B71} (PCM 1, float 3).
        const std::uint8_t guid[16] = {static_cast<std::uint8_t>(spec.subFormat & 0xFF),
                                       static_cast<std::uint8_t>(spec.subFormat >> 8),
                                       0x00,
                                       0x00,
                                       0x00,
                                       0x00,
                                       0x10,
                                       0x00,
                                       0x80,
                                       0x00,
                                       0x00,
                                       0xAA,
                                       0x00,
                                       0x38,
                                       0x9B,
                                       0x71};
        f.insert(f.end(), guid, guid + 16);
    }
    // The chunk gets exactly the size asked for: missing bytes become zeros, and anything beyond
    // it is cut, so that a size of 14 loses the bits per sample.
    f.resize(spec.formatChunkSize, 0);
    return f;
}

}  // namespace

Bytes WriteWave(const WaveSpec& spec, const Bytes& data) {
    Bytes body;
    PutId(body, "WAVE");
    // Only the size fields use the stated size. The bytes written, their padding and the RIFF size
    // go by the real data, so a header may claim more or less than follows it.
    const std::uint64_t stated = spec.statedDataSize.value_or(data.size());
    if (spec.rf64) {
        Bytes ds64;
        Put64(ds64, 0);  // the RIFF size, patched below
        Put64(ds64, stated);
        const std::uint32_t blockAlign = spec.blockAlign.value_or(
            static_cast<std::uint16_t>(spec.channels * spec.bitsPerSample / 8));
        // The sample count is in frames and comes from the real data, not from the stated size. A
        // block size of 0 gives 0 instead of a division by zero.
        Put64(ds64, blockAlign ? data.size() / blockAlign : 0);
        // A table entry takes 12 bytes (a 4-byte id and an 8-byte size), so 24 table bytes are
        // announced as 2 entries. The entries themselves are filler.
        Put32(ds64, spec.ds64TableBytes / 12);
        ds64.resize(ds64.size() + spec.ds64TableBytes, 0xEE);
        PutChunk(body, {"ds64", ds64});
    }
    for (const WaveChunk& c : spec.beforeFormat) PutChunk(body, c);
    PutChunk(body, {"fmt ", FormatChunkData(spec)});
    for (const WaveChunk& c : spec.beforeData) PutChunk(body, c);
    PutId(body, "data");
    // In an RF64 file 0xFFFFFFFF sends the reader to the ds64 chunk for the 64-bit size.
    Put32(body, spec.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stated));
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
    for (const WaveChunk& c : spec.afterData) PutChunk(body, c);

    Bytes file;
    PutId(file, spec.rf64 ? "RF64" : "RIFF");
    // The body already starts with "WAVE", so its length is just what the RIFF size counts:
    // everything after the first 8 bytes.
    Put32(file, spec.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    if (spec.rf64) {
        const std::uint64_t riffSize = file.size() - 8;
        // Offset 20 is the first field of ds64: 12 bytes of RF64 header with "WAVE", then 8 of
        // chunk id and size. This holds only while ds64 is the first chunk in the body.
        for (int i = 0; i < 8; ++i) file[20 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    }
    return file;
}

// Each sample is expected to be in the range of the given width already: higher bits are cut off,
// not clamped. An unsupported width throws at the first sample, so an empty list passes with any
// width.
Bytes PcmBytes(const std::vector<std::int32_t>& samples, int bits) {
    Bytes out;
    for (std::int32_t s : samples) {
        switch (bits) {
            case 8:
                // WAVE stores 8-bit samples unsigned, with silence at 128: -128 becomes 0 and 127
                // becomes 255.
                out.push_back(static_cast<std::uint8_t>(s + 128));
                break;
            case 16:
                Put16(out, static_cast<std::uint16_t>(s));
                break;
            case 24:
                out.push_back(static_cast<std::uint8_t>(s));
                out.push_back(static_cast<std::uint8_t>(s >> 8));
                out.push_back(static_cast<std::uint8_t>(s >> 16));
                break;
            case 32:
                Put32(out, static_cast<std::uint32_t>(s));
                break;
            default:
                throw std::invalid_argument("PCM bits must be 8, 16, 24 or 32");
        }
    }
    return out;
}

Bytes PcmBytes16(const std::vector<std::int16_t>& samples) {
    Bytes out;
    out.reserve(samples.size() * 2);
    for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
    return out;
}

Bytes FloatBytes(const std::vector<float>& samples) {
    Bytes out;
    for (float v : samples) {
        std::uint32_t bits;
        // Copies the bit pattern of the float, where a cast would convert its value; Put32 then
        // fixes the byte order.
        std::memcpy(&bits, &v, 4);
        Put32(out, bits);
    }
    return out;
}

// Written in full, the chunk has 60 bytes: 36 of header and one loop of 24. A smaller keepBytes
// cuts it short, 44 for instance just before the loop start, and a larger one adds zeros.
WaveChunk SampleLoopChunk(std::uint32_t loopStart, std::uint32_t loopEnd, std::uint32_t keepBytes) {
    Bytes d;
    for (int i = 0; i < 7; ++i) Put32(d, 0);  // manufacturer .. SMPTE offset
    Put32(d, 1);                              // loop count
    Put32(d, 0);                              // sampler data
    Put32(d, 0);                              // loop identifier
    Put32(d, 0);                              // loop type: forward
    Put32(d, loopStart);
    Put32(d, loopEnd);
    Put32(d, 0);  // fraction
    Put32(d, 0);  // play count: endless
    d.resize(keepBytes, 0);
    return {"smpl", d};
}

WaveChunk BroadcastChunk(std::uint32_t size) {
    Bytes d(size, 0);
    const char* text = "velk fixture";
    // Stops at the end of the text or of the chunk, whichever comes first: a size of 5 keeps "velk
    // ", and a size of 0 nothing.
    for (std::size_t i = 0; text[i] && i < size; ++i) d[i] = static_cast<std::uint8_t>(text[i]);
    return {"bext", d};
}

std::vector<std::int16_t> SineWave(int channels, int rate, double frequency, double amplitude,
                                   std::size_t frames) {
    std::vector<std::int16_t> out(frames * channels);
    const double step = 2.0 * M_PI * frequency / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channels slightly apart in phase so that a channel mix-up shows.
            double v = amplitude * std::sin(step * static_cast<double>(i) + c * 0.5);
            // Nothing clamps the value, so the amplitude must not exceed 32767.
            out[i * channels + c] = static_cast<std::int16_t>(std::lround(v));
        }
    }
    return out;
}

// Makes samples that tell their own position: channel 0 holds the low 15 bits of the frame number,
// the other channels the next 15. Frame 40000 has 7232 in channel 0 and 1 in channel 1, since
// 32768 + 7232 = 40000. No sample is negative.
std::vector<std::int16_t> RampWave(int channels, std::size_t frames) {
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] =
                static_cast<std::int16_t>(c == 0 ? (i & 0x7FFF) : (i >> 15) & 0x7FFF);
        }
    }
    return out;
}

// ---- Vorbis --------------------------------------------------------------------------------

Bytes EncodeVorbis(const std::vector<std::int16_t>& samples, int channels, int rate,
                   const std::vector<std::string>& comments, float quality, int serial) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string& c : comments) vorbis_comment_add(&comment, c.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    Bytes out;
    auto writePage = [&out](const ogg_page& page) {
        // The page only points into the stream's own buffers, so its bytes are copied before the
        // next call on the stream.
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, commentPacket, codebook;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebook);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebook);
    // Flushing the three headers here ends their last page, so that the audio starts on a page of
    // its own, as Ogg Vorbis requires.
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) writePage(page);

    const std::size_t frames = samples.size() / channels;
    std::size_t done = 0;
    bool ended = false;
    while (!ended) {
        // 10000 frames go in as 4096, 4096, 1808 and then 0. The round with 0 tells the encoder
        // that the input has ended; without it the last packet would not carry the end-of-stream
        // mark. Empty input goes straight to that round.
        const std::size_t chunk = std::min<std::size_t>(4096, frames - done);
        if (chunk == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            // The encoder wants one array per channel, with samples scaled to -1 up to just below
            // 1, so the interleaved input is split here.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
            for (std::size_t i = 0; i < chunk; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
            done += chunk;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) {
                    writePage(page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        if (chunk == 0) ended = true;
    }
    while (ogg_stream_flush(&stream, &page)) writePage(page);
    // The order matters: the block and the encoder state refer to the info, which is therefore
    // cleared last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// ---- Opus ----------------------------------------------------------------------------------

namespace {
// The library hands over the finished Ogg bytes piece by piece; `user` is the vector given when
// the encoder was created. Returning 0 reports success.
int OpusWrite(void* user, const unsigned char* data, opus_int32 length) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), data, data + length);
    return 0;
}
int OpusClose(void*) {
    return 0;
}
}  // namespace

Bytes EncodeOpus(const std::vector<std::int16_t>& samples, int channels, int inputRate,
                 int bitRate) {
    Bytes out;
    OpusEncCallbacks callbacks = {OpusWrite, OpusClose};
    OggOpusComments* comments = ope_comments_create();
    int error = 0;
    // The encoder keeps the address of `out`, which must therefore outlive it. Channel mapping
    // family 0 covers mono and stereo only, so more channels need family 1.
    OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &out, comments, inputRate,
                                                       channels, channels > 2 ? 1 : 0, &error);
    if (encoder == nullptr) {
        ope_comments_destroy(comments);
        throw std::runtime_error("ope_encoder_create_callbacks failed");
    }
    ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate));
    // The length is counted in samples per channel, not in single values.
    ope_encoder_write(encoder, samples.data(), static_cast<int>(samples.size() / channels));
    // Pushes out what the encoder still holds back and ends the stream; without it the end of the
    // sound would be missing.
    ope_encoder_drain(encoder);
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    return out;
}

// ---- MP3 -----------------------------------------------------------------------------------

Bytes Id3v2Tag(std::uint32_t size, int version, bool footer) {
    Bytes tag = {'I', 'D',
                 '3', static_cast<std::uint8_t>(version),
                 0,   static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    // The size is written as four bytes of 7 bits each, so that none has its top bit set: 1000
    // becomes 0, 0, 7, 104 (7 * 128 + 104). It counts the body without header or footer and must
    // stay below 2^28.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    // A frame of text, then padding.
    Bytes body = {'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 0, 'v', 'e', 'l', 'k'};
    // The text frame takes 15 bytes, so a smaller size cuts it off.
    body.resize(size, 0);
    tag.insert(tag.end(), body.begin(), body.end());
    if (footer) {
        tag.push_back('3');
        tag.push_back('D');
        tag.push_back('I');
        tag.insert(tag.end(), tag.begin() + 3, tag.begin() + 10);
    }
    return tag;
}

Bytes Id3v1Tag() {
    Bytes tag(128, 0);
    tag[0] = 'T';
    tag[1] = 'A';
    tag[2] = 'G';
    const char* title = "velk";
    std::memcpy(tag.data() + 3, title, 4);
    tag[127] = 255;  // no genre
    return tag;
}

Bytes EncodeMp3(const std::vector<std::int16_t>& samples, int channels, int rate,
                const Mp3Options& options) {
    lame_global_flags* lame = lame_init();
    lame_set_num_channels(lame, channels);
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
    if (options.vbr) {
        lame_set_VBR(lame, vbr_mtrh);
        lame_set_VBR_quality(lame, 4.0f);
    } else {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, options.bitRate);
    }
    // Set in both cases, as LAME writes this frame by default.
    lame_set_bWriteVbrTag(lame, options.infoFrame ? 1 : 0);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        throw std::runtime_error("lame_init_params failed");
    }
    const std::size_t frames = samples.size() / channels;
    // LAME's worst case for one encoding call is 1.25 bytes per frame plus 7200; the rest leaves
    // room for the flush. One second at 44100 Hz gives 55125 + 7200 + 16384 = 78709 bytes.
    Bytes mp3(frames * 5 / 4 + 7200 + 16384);
    int written;
    // LAME's interleaved call takes a pointer to non-const samples, so it gets a copy.
    std::vector<std::int16_t> copy(samples);
    if (channels == 1) {
        written = lame_encode_buffer(lame, copy.data(), copy.data(), static_cast<int>(frames),
                                     mp3.data(), static_cast<int>(mp3.size()));
    } else {
        written = lame_encode_buffer_interleaved(lame, copy.data(), static_cast<int>(frames),
                                                 mp3.data(), static_cast<int>(mp3.size()));
    }
    if (written < 0) {
        lame_close(lame);
        throw std::runtime_error("lame_encode_buffer failed");
    }
    int flushed =
        lame_encode_flush(lame, mp3.data() + written, static_cast<int>(mp3.size()) - written);
    mp3.resize(written + (flushed > 0 ? flushed : 0));
    if (options.infoFrame) {
        unsigned char frame[2880];
        // The frame holds totals known only after the flush, so LAME first puts a placeholder at
        // the start of the stream, which is overwritten here. This has to come before lame_close.
        std::size_t size = lame_get_lametag_frame(lame, frame, sizeof(frame));
        if (size > 0 && size <= mp3.size()) std::memcpy(mp3.data(), frame, size);
    }
    lame_close(lame);
    Bytes file;
    if (options.id3v2Size > 0) {
        file = Id3v2Tag(options.id3v2Size, options.id3v2Version, options.id3v2Footer);
    }
    file.insert(file.end(), mp3.begin(), mp3.end());
    // Readers look for this tag in the last 128 bytes of the file, so nothing may be appended
    // after it.
    if (options.id3v1) {
        Bytes tag = Id3v1Tag();
        file.insert(file.end(), tag.begin(), tag.end());
    }
    return file;
}

}  // namespace velk::sound
