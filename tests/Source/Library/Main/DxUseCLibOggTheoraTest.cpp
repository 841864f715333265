// The Theora movie decoder, over movies written at test time by our movie writer, against
// libtheora's own decode of the same files and ffmpeg's.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "Main/DxBaseImage.h"
#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/DxUseCLibOgg.h"
#include "RecordingGraphicsBackend.h"
#include "tools/movie/MovieWriter.h"

namespace ZiDaz {
namespace {

using velk::movie::Bytes;
using velk::movie::Chroma;
using velk::movie::MovieDamage;
using velk::movie::MovieSpec;

// One decoded frame, planes top-down and unpadded.
struct Planes {
    // The rows are packed without padding, so yWidth and cWidth are also the strides used to index
    // y, u and v. u and v share the chroma size: a 16 x 16 frame has two 8 x 8 planes in 4:2:0,
    // two 8 x 16 planes in 4:2:2 and two 16 x 16 planes in 4:4:4.
    int yWidth = 0, yHeight = 0, cWidth = 0, cHeight = 0;
    bool keyframe = false;
    std::vector<std::uint8_t> y, u, v;
};

// libtheora's own decode of every frame of a file, one entry per data packet.
std::vector<Planes> LibtheoraFrames(const Bytes& file) {
    std::vector<Planes> frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into the sync buffer at once, so the page loop never has to refill it.
    // The loop ends at the first result other than 1, which is how a file cut inside a page comes
    // to its end here.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    ogg_stream_state stream;
    bool have = false;
    int headers = 0;
    th_dec_ctx* decoder = nullptr;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // Each first page of a logical stream is tried as Theora until one is accepted. A Vorbis
        // track that comes first fails th_decode_headerin, its stream state is cleared, and the
        // next first page gets its turn with the same info and comment.
        if (ogg_page_bos(&page) && !have) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_stream_pagein(&stream, &page);
            ogg_packet p;
            if (ogg_stream_packetout(&stream, &p) == 1 &&
                th_decode_headerin(&info, &comment, &setup, &p) > 0) {
                have = true;
                headers = 1;
            } else {
                ogg_stream_clear(&stream);
            }
            continue;
        }
        if (!have) continue;
        // Pages of other tracks also arrive here once the video is found. libogg refuses a page
        // whose serial number is not the stream's, so the packet loop below sees video packets
        // alone.
        ogg_stream_pagein(&stream, &page);
        ogg_packet p;
        while (ogg_stream_packetout(&stream, &p) == 1) {
            if (headers < 3) {
                // Theora has three header packets: identification, comment and setup. The first
                // was counted when the stream was accepted, and the decoder can be allocated only
                // after the third, because it needs the setup tables.
                if (th_decode_headerin(&info, &comment, &setup, &p) > 0) ++headers;
                if (headers == 3) decoder = th_decode_alloc(&info, setup);
                continue;
            }
            // A packet of zero bytes is no header, so it goes on to the decoder. libtheora takes
            // it as a repeat of the last frame, th_decode_ycbcr_out hands out the same planes
            // again, and the result gains one more entry whose keyframe flag is false.
            if (th_packet_isheader(&p)) continue;
            th_decode_packetin(decoder, &p, nullptr);
            th_ycbcr_buffer ycbcr;
            th_decode_ycbcr_out(decoder, ycbcr);
            Planes f;
            f.keyframe = th_packet_iskeyframe(&p) == 1;
            f.yWidth = ycbcr[0].width;
            f.yHeight = ycbcr[0].height;
            f.cWidth = ycbcr[1].width;
            f.cHeight = ycbcr[1].height;
            for (int pl = 0; pl < 3; ++pl) {
                auto& out = pl == 0 ? f.y : pl == 1 ? f.u : f.v;
                for (int r = 0; r < ycbcr[pl].height; ++r) {
                    // libtheora's stride may be larger than the width, so each row is located by
                    // the stride and only its width is copied. That is what makes the planes of
                    // the result unpadded.
                    const unsigned char* row = ycbcr[pl].data + r * ycbcr[pl].stride;
                    out.insert(out.end(), row, row + ycbcr[pl].width);
                }
            }
            frames.push_back(std::move(f));
        }
    }
    // The decoder is still null when the file ended before the third header. The setup data is
    // only needed to allocate the decoder and is released separately; th_setup_free accepts null.
    if (decoder) th_decode_free(decoder);
    th_setup_free(setup);
    // The stream state is live only when a Theora stream was accepted. In the other cases it was
    // never initialised or was already cleared in the loop, so clearing it here without the test
    // would touch unset memory.
    if (have) ogg_stream_clear(&stream);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_sync_clear(&sync);
    return frames;
}

// ffmpeg's decode of a 4:2:0 file: the planes of every frame, one after the other.
std::vector<std::uint8_t> FfmpegFrames(const Bytes& file) {
    const auto folder = std::filesystem::temp_directory_path();
    // The process id in the name keeps two test processes that run at the same time from
    // overwriting each other's files.
    const std::string stem = "velk-theora-" + std::to_string(::getpid());
    const auto input = folder / (stem + ".ogv");
    const auto output = folder / (stem + ".yuv");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg is started on it.
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    // The option -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite a
    // leftover output instead of asking. The output is raw yuv420p: for each frame all of Y, then
    // all of U, then all of V, with no header between frames.
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + velk_test::HostPath(input) +
                                "' -f rawvideo -pix_fmt yuv420p '" + velk_test::HostPath(output) +
                                "'";
    // An ASSERT cannot be used in a function that returns a value. After a failure the function
    // still returns whatever output exists, possibly nothing, so callers check the size or the
    // number of frames before they index it.
    EXPECT_EQ(velk_test::HostSystem(command), 0) << command;
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(output, std::ios::binary);  // closed before the removal (Windows)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return bytes;
}

// ffmpeg's decode of a 4:2:0 file whose frames are `width` x `height`, frame by frame.
std::vector<Planes> FfmpegPlanes(const Bytes& file, int width, int height) {
    const std::vector<std::uint8_t> bytes = FfmpegFrames(file);
    const std::size_t ySize = static_cast<std::size_t>(width) * height;
    // Halving without rounding up fits even sizes only. For 24 x 16 the luma takes 384 bytes and
    // each chroma plane 12 * 8 = 96, so one frame is 576 bytes.
    const std::size_t cSize = static_cast<std::size_t>(width / 2) * (height / 2);
    std::vector<Planes> frames;
    // A frame is taken only when all three of its planes are there, so a partial frame at the end
    // is dropped, and empty output gives an empty list. The keyframe flag stays false, since raw
    // video does not carry it.
    for (std::size_t at = 0; at + ySize + 2 * cSize <= bytes.size(); at += ySize + 2 * cSize) {
        Planes f;
        f.yWidth = width;
        f.yHeight = height;
        f.cWidth = width / 2;
        f.cHeight = height / 2;
        f.y.assign(bytes.begin() + at, bytes.begin() + at + ySize);
        f.u.assign(bytes.begin() + at + ySize, bytes.begin() + at + ySize + cSize);
        f.v.assign(bytes.begin() + at + ySize + cSize, bytes.begin() + at + ySize + 2 * cSize);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The picture of a 4:2:0 frame (at even offsets) cut out of libtheora's whole coded frame.
Planes CutPicture(const Planes& whole, const velk::movie::PictureRect& p) {
    Planes f;
    f.keyframe = whole.keyframe;
    f.yWidth = p.width;
    f.yHeight = p.height;
    f.cWidth = p.width / 2;
    f.cHeight = p.height / 2;
    for (int r = 0; r < p.height; ++r) {
        // Rows are found in the coded frame by its own width. For a picture at 0,16 in a 32 x 32
        // frame the first row starts at 16 * 32 + 0 = 512.
        const auto row = whole.y.begin() + (p.y + r) * whole.yWidth + p.x;
        f.y.insert(f.y.end(), row, row + p.width);
    }
    for (int r = 0; r < f.cHeight; ++r) {
        // The offsets are halved for the chroma planes, which is exact only when they are even; an
        // odd one would pair pixels with the wrong sample. For the picture at 0,16 the first
        // chroma row starts at 8 * 16 + 0 = 128.
        const int at = (p.y / 2 + r) * whole.cWidth + p.x / 2;
        f.u.insert(f.u.end(), whole.u.begin() + at, whole.u.begin() + at + f.cWidth);
        f.v.insert(f.v.end(), whole.v.begin() + at, whole.v.begin() + at + f.cWidth);
    }
    return f;
}

// A decoder over a file image held by the test.
class TheoraTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The module state outlives a suite, so it is set up only if no earlier test in the
        // process has done so.
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
    }
    void TearDown() override {
        // The decoder reads through stream_, so it has to be closed before the stream is freed.
        Close();
        if (stream_ != nullptr) FreeMemoryStream(stream_);
        stream_ = nullptr;
    }
    TheoraMovieDecoder* Open(const Bytes& file, int noGraphs = 0) {
        // An earlier decoder and its stream are dropped first, in that order, so a test may call
        // Open repeatedly. file_ is replaced only after that, because the old stream was made over
        // its bytes.
        Close();
        if (stream_ != nullptr) FreeMemoryStream(stream_);
        // The fixture keeps its own copy of the file, so a temporary such as the result of
        // WriteTheoraMovie can be passed in and go away while the decoder is still open.
        file_ = file;
        stream_ = CreateMemoryStream(file_.data(), file_.size());
        // The 20 is the number of frame slots. A refused file leaves decoder_ null, while stream_
        // stays and is freed by the next Open or by TearDown.
        decoder_ = OpenTheoraDecoder(GetMemoryStreamAccess(), stream_, 20, noGraphs, nullptr);
        return decoder_;
    }
    void Close() {
        if (decoder_ != nullptr) CloseTheoraDecoder(decoder_);
        // Setting the pointer to null makes a second call harmless, as when a test closes the
        // decoder itself and TearDown follows.
        decoder_ = nullptr;
    }
    // The slot holding the current frame, after the RGB image was made of it.
    const TheoraFrameSlot* CurrentSlot() {
        ConvertTheoraFrame(decoder_, 1, 0, 0, nullptr);
        // The slots are shared with the decode thread, so they are searched under the decoder's
        // lock. The current frame is the filled slot whose packet equals targetPacket; if there is
        // none the result is null and the caller's ASSERT reports it.
        DX_LOCK(&decoder_->lock);
        const TheoraFrameSlot* found = nullptr;
        for (int i = 0; i < decoder_->slotCount; ++i)
            if (decoder_->slots[i].filled && decoder_->slots[i].packet == decoder_->targetPacket)
                found = &decoder_->slots[i];
        DX_UNLOCK(&decoder_->lock);
        return found;
    }
    // The current frame equals the oracle's frame, plane by plane, and the RGB image holds it.
    void ExpectCurrentFrame(const Planes& expected, int frameNumber) {
        // The conversion inside CurrentSlot has to come first, since the RGB image compared at the
        // end is made there. An ASSERT that fails here leaves only this helper, so long loops test
        // HasFatalFailure themselves.
        const TheoraFrameSlot* slot = CurrentSlot();
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->yWidth, expected.yWidth);
        ASSERT_EQ(slot->yHeight, expected.yHeight);
        ASSERT_EQ(slot->uvWidth, expected.cWidth);
        ASSERT_EQ(slot->uvHeight, expected.cHeight);
        // The flag stops the loops at the first difference, so a wrong frame gives one message
        // instead of one per row or sample. Rows are compared singly because the slot's pitch need
        // not equal the width.
        bool same = true;
        for (int r = 0; r < expected.yHeight && same; ++r)
            same = std::memcmp(slot->yPlane + r * slot->yPitch,
                               expected.y.data() + r * expected.yWidth, expected.yWidth) == 0;
        for (int r = 0; r < expected.cHeight && same; ++r)
            for (int x = 0; x < expected.cWidth && same; ++x)
                same = slot->uvPlane[r * slot->uvPitch + 2 * x] ==
                           expected.u[r * expected.cWidth + x] &&
                       slot->uvPlane[r * slot->uvPitch + 2 * x + 1] ==
                           expected.v[r * expected.cWidth + x];
        EXPECT_TRUE(same) << "planes differ from libtheora's frame " << frameNumber;
        // The number drawn into a picture wraps at a modulus that depends on the plane's size, so
        // the luma and chroma marks are each compared with their own remainder. For a repeated
        // frame the caller passes the number of the frame it repeats, not its index in the movie.
        const int modulus = velk::movie::MarkerModulus(expected.cWidth, expected.cHeight);
        EXPECT_EQ(ReadU(slot), frameNumber % modulus);
        EXPECT_EQ(
            velk::movie::ReadFrameMarker(slot->yPlane, slot->yPitch, slot->yWidth, slot->yHeight),
            frameNumber % velk::movie::MarkerModulus(slot->yWidth, slot->yHeight));
        BASEIMAGE expectedRgb;
        ASSERT_EQ(NewBaseImageXrgb8(slot->yWidth, slot->yHeight, &expectedRgb), 0);
        // The oracle holds U and V apart, while ReferenceConvert takes them interleaved like the
        // decoder's slot, with U at byte 2 * i and V at byte 2 * i + 1.
        std::vector<std::uint8_t> uv(static_cast<std::size_t>(expected.cWidth) * 2 *
                                     expected.cHeight);
        for (std::size_t i = 0; i < expected.u.size(); ++i) {
            uv[2 * i] = expected.u[i];
            uv[2 * i + 1] = expected.v[i];
        }
        ReferenceConvert(expected.y.data(), expected.yWidth, expected.yHeight, uv.data(),
                         expected.cWidth, expected.cHeight, &expectedRgb);
        const BASEIMAGE* image = GetTheoraFrameImage(decoder_);
        // Four bytes per pixel are compared, so the fourth byte, which ReferenceConvert sets to
        // 255, is checked too. No ASSERT stands between the creation of the expected image and its
        // disposal, so it is always released.
        bool rgbSame = true;
        for (int r = 0; r < expectedRgb.Height && rgbSame; ++r)
            rgbSame =
                std::memcmp(
                    static_cast<const std::uint8_t*>(image->Pixels) + r * image->Pitch,
                    static_cast<const std::uint8_t*>(expectedRgb.Pixels) + r * expectedRgb.Pitch,
                    expectedRgb.Width * 4) == 0;
        EXPECT_TRUE(rgbSame) << "RGB image of frame " << frameNumber;
        DisposeBaseImage(&expectedRgb);
    }
    // The U plane's marker read out of the interleaved plane.
    static int ReadU(const TheoraFrameSlot* slot) {
        // The marker reader wants one sample per byte, so the U samples are gathered from every
        // second byte into a packed plane whose pitch is its width.
        std::vector<std::uint8_t> u(static_cast<std::size_t>(slot->uvWidth) * slot->uvHeight);
        for (int r = 0; r < slot->uvHeight; ++r)
            for (int x = 0; x < slot->uvWidth; ++x)
                u[r * slot->uvWidth + x] = slot->uvPlane[r * slot->uvPitch + 2 * x];
        return velk::movie::ReadFrameMarker(u.data(), slot->uvWidth, slot->uvWidth, slot->uvHeight);
    }

  public:
    // The conversion written out pixel by pixel: the fixed-point formula for 4:2:0, the floating
    // one for the other layouts, each pixel with the chroma sample that covers it.
    static void ReferenceConvert(const std::uint8_t* y, int yw, int yh, const std::uint8_t* uv,
                                 int cw, int ch, BASEIMAGE* out) {
        // Values outside 0..255 are cut to the nearest end; a plain cast to a byte would wrap 256
        // to 0.
        const auto clampTable = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
        for (int r = 0; r < yh; ++r)
            for (int x = 0; x < yw; ++x) {
                // Integer division picks the sample that covers the pixel. With 16 luma rows over
                // 8 chroma rows, rows 6 and 7 both give 3; when the two sizes are equal, each
                // pixel has its own sample.
                const int cy = r * ch / yh, cx = x * cw / yw;
                const int Y = y[r * yw + x], U = uv[cy * cw * 2 + cx * 2],
                          V = uv[cy * cw * 2 + cx * 2 + 1];
                int R, G, B;
                // The fixed-point branch is taken only when chroma is exactly half of luma in both
                // directions. An odd size, or chroma given per pixel, goes to the floating-point
                // branch, and the two can differ by one step.
                if (cw * 2 == yw && ch * 2 == yh) {
                    // The factors are the floating-point ones times 16384, rounded down: 1.164 *
                    // 16384 = 19070.98 becomes 19070. With neutral chroma, Y = 235 gives 19070 *
                    // 219 >> 14 = 254, and Y = 236 gives 256, cut to 255.
                    const int yt = 19070 * (Y - 16);
                    R = clampTable((yt + 26148 * (V - 128)) >> 14);
                    G = clampTable((yt - 6406 * (U - 128) - 13320 * (V - 128)) >> 14);
                    B = clampTable((yt + 33062 * (U - 128)) >> 14);
                } else {
                    const float l = (Y - 16) * 1.164f;
                    // The cast drops the fraction towards zero, whereas the shift in the other
                    // branch rounds down. The two differ only below zero, where clamping gives 0
                    // either way.
                    R = clampTable(static_cast<int>(l + 1.596f * (V - 128)));
                    G = clampTable(static_cast<int>(l - 0.391f * (U - 128) - 0.813f * (V - 128)));
                    B = clampTable(static_cast<int>(l + 2.018f * (U - 128)));
                }
                // A pixel is stored as blue, green, red and a fourth byte of 255, and rows are
                // found by the image's pitch, which may be larger than four times its width.
                auto* p = static_cast<std::uint8_t*>(out->Pixels) + r * out->Pitch + x * 4;
                p[0] = static_cast<std::uint8_t>(B);
                p[1] = static_cast<std::uint8_t>(G);
                p[2] = static_cast<std::uint8_t>(R);
                p[3] = 255;
            }
    }

  protected:
    Bytes file_;
    MemoryStream* stream_ = nullptr;
    TheoraMovieDecoder* decoder_ = nullptr;
};

// Ten frames is a number many tests rely on when they write step % 10. The default interval of 4
// puts keyframes at 0, 4 and 8, so most frames can be reached only by decoding on from an earlier
// one.
MovieSpec Small(Chroma chroma, int keyframe = 4) {
    MovieSpec s;
    s.width = 16;
    s.height = 16;
    s.frames = 10;
    s.chroma = chroma;
    s.keyframeInterval = keyframe;
    return s;
}

// With 300 frames and a keyframe every 30, seeks can land on a keyframe, just before one or just
// after it, and the movie is far longer than the twenty slots.
MovieSpec Large() {
    MovieSpec s;
    s.width = 320;
    s.height = 240;
    s.frames = 300;
    s.keyframeInterval = 30;
    s.textured = true;
    return s;
}

const Bytes& LargeFile() {
    // The movie is written on first use and kept for the rest of the process, so the tests that
    // share it pay for it once, and pointers into its bytes stay valid.
    static const Bytes file = velk::movie::WriteTheoraMovie(Large());
    return file;
}

const std::vector<Planes>& LargeFrames() {
    // Kept for the same reason as the file. Each frame takes 320 * 240 * 3 / 2 = 115200 bytes, so
    // the whole list holds about 34.6 million bytes until the program ends.
    static const std::vector<Planes> frames = LibtheoraFrames(LargeFile());
    return frames;
}

TEST_F(TheoraTest, OpenIndexesEveryFrameAndKeyframe) {
    MovieSpec spec = Small(Chroma::k420, 4);
    // A rate that is no whole number shows that both the numerator and the denominator are read
    // from the header.
    spec.fpsNumerator = 30000;
    spec.fpsDenominator = 1001;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    const std::vector<Planes> oracle = LibtheoraFrames(file);
    ASSERT_EQ(oracle.size(), 10u);
    ASSERT_NE(Open(file), nullptr);
    TheoraMovieInfo info;
    EXPECT_EQ(GetTheoraMovieInfo(decoder_, &info), 0);
    EXPECT_EQ(info.frameCount, 10);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 16);
    EXPECT_DOUBLE_EQ(info.framesPerSecond, 30000.0 / 1001.0);
    EXPECT_EQ(decoder_->packetCount, 10);
    // Without repeated frames each frame has its own packet, so the frame table maps every number
    // to itself.
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(decoder_->frameTable[f], f);
        EXPECT_EQ(decoder_->keyframeFlags[f], oracle[f].keyframe ? 1 : 0) << f;
        // The interval is an upper limit and the encoder may set keyframes of its own, so only 0,
        // 4 and 8 are required here. The other flags are compared with what libtheora says of the
        // packet.
        if (f % 4 == 0) {
            EXPECT_EQ(decoder_->keyframeFlags[f], 1) << f;
        }
    }
    EXPECT_EQ(decoder_->pageTable[0].offset, 0);
    EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 0);
    // The first frame's RGB image is ready as soon as the open returns. No graphics device is set
    // up in this fixture, so there is no surface and the graph handle reads -1.
    EXPECT_EQ(decoder_->rgbReady, 1);
    EXPECT_EQ(GetTheoraFrameSurface(decoder_), nullptr);
    EXPECT_EQ(GetTheoraYGraph(decoder_), -1);
}

TEST_F(TheoraTest, AdvancingShowsEveryFrameOfEachLayoutAndWrapsAround) {
    for (Chroma chroma : {Chroma::k420, Chroma::k422, Chroma::k444}) {
        SCOPED_TRACE(static_cast<int>(chroma));
        const Bytes file = velk::movie::WriteTheoraMovie(Small(chroma));
        const std::vector<Planes> oracle = LibtheoraFrames(file);
        ASSERT_EQ(oracle.size(), 10u);
        ASSERT_NE(Open(file), nullptr);
        // Twenty-five steps over ten frames cross the end twice and stop in the middle of the
        // third pass.
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(GetTheoraCurrentFrame(decoder_), step % 10);
            ExpectCurrentFrame(oracle[step % 10], step % 10);
            AdvanceTheoraFrames(decoder_, 1);
        }
        // A clock that ran on for several loops stays inside the movie.
        AdvanceTheoraFrames(decoder_, 23);
        // The loop made 25 advances and left the movie at frame 5; 23 more pass the end twice and
        // give 48 % 10 = 8.
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), (25 + 23) % 10);
        ExpectCurrentFrame(oracle[(25 + 23) % 10], (25 + 23) % 10);
        // A count of zero or below leaves the position alone; it does not step backwards.
        AdvanceTheoraFrames(decoder_, 0);
        AdvanceTheoraFrames(decoder_, -3);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), (25 + 23) % 10);
    }
}

// A frame that repeats is written as empty packets after it, one per repetition (an encoder's
// duplicates): each is a frame of the movie that shows the frame before it again, in time order,
// whether reached by advancing, looping or seeking.
TEST_F(TheoraTest, RepeatedFramesShowTheFrameTheyRepeat) {
    MovieSpec spec = Small(Chroma::k420, 8);
    spec.frames = 9;
    // Two empty packets follow every third source frame, so 9 source frames become 15 packets.
    spec.duplicateEvery = 3;
    spec.duplicates = 2;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    const std::vector<Planes> oracle = LibtheoraFrames(file);
    // The source frame each packet shows: frames 2, 5 and 8 are each shown three times.
    std::vector<int> shown;
    // The list comes out as 0 1 2 2 2 3 4 5 5 5 6 7 8 8 8: its index is the frame number in the
    // movie and its value the source picture.
    for (int f = 0; f < spec.frames; ++f)
        for (int n = 0; n < (f % 3 == 2 ? 3 : 1); ++n) shown.push_back(f);
    // Both sides must count the empty packets as frames before the lists can be indexed together.
    ASSERT_EQ(oracle.size(), shown.size());
    const int frames = static_cast<int>(shown.size());
    ASSERT_NE(Open(file), nullptr);
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(decoder_, &info);
    EXPECT_EQ(info.frameCount, frames);
    // 33 steps go through the movie twice and a little into a third pass, so the repeats of frame
    // 8 at the end are followed by frame 0 twice.
    for (int step = 0; step < 2 * frames + 3; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(GetTheoraCurrentFrame(decoder_), step % frames);
        ExpectCurrentFrame(oracle[step % frames], shown[step % frames]);
        AdvanceTheoraFrames(decoder_, 1);
    }
    // Frames 14 and 9 are the last repeats of 8 and 5, while 4 and 3 are the second and first
    // repeats of 2. A seek onto an empty packet has to find the picture before it, which that
    // packet does not carry.
    for (int f : {frames - 1, 4, 3, 0, 9}) {
        SCOPED_TRACE(f);
        SeekTheoraFrame(decoder_, f);
        ExpectCurrentFrame(oracle[f], shown[f]);
    }
}

TEST_F(TheoraTest, AFewSlotsStillReachEveryFrameAcrossTheLoop) {
    const Bytes file = velk::movie::WriteTheoraMovie(Small(Chroma::k420, 3));
    const std::vector<Planes> oracle = LibtheoraFrames(file);
    for (int slots : {1, 2, 3}) {
        SCOPED_TRACE(slots);
        // Open always asks for twenty slots, so its steps are repeated here with the slot count of
        // the case.
        Close();
        if (stream_ != nullptr) FreeMemoryStream(stream_);
        file_ = file;
        stream_ = CreateMemoryStream(file_.data(), file_.size());
        decoder_ = OpenTheoraDecoder(GetMemoryStreamAccess(), stream_, slots, 0, nullptr);
        ASSERT_NE(decoder_, nullptr);
        for (int step = 0; step < 23; ++step) {
            ExpectCurrentFrame(oracle[step % 10], step % 10);
            // The advance alternates with the parity of step, and the next line together with the
            // loop's own increment moves step by the same amount, so step stays equal to the
            // position. The frames visited are 0, 1, 3, 5 and so on, and those between are
            // skipped.
            AdvanceTheoraFrames(decoder_, 1 + step % 2);
            step += step % 2;
        }
        // Three on from frame 8 is 11, which wraps to 1, so frames after a seek are taken across
        // the end of the movie.
        SeekTheoraFrame(decoder_, 8);
        AdvanceTheoraFrames(decoder_, 3);
        ExpectCurrentFrame(oracle[1], 1);
    }
}

// A movie shorter than the ring of twenty frames decoded ahead (a one-frame title card, a short
// loop) still shows each of its frames in turn, across several loops and after seeks.
TEST_F(TheoraTest, MoviesShorterThanTheReadAheadShowEveryFrameAcrossLoops) {
    // Lengths 1 and 2 fit into the twenty slots many times over, and 21 is the first length that
    // no longer fits. An interval of 1 makes every frame a keyframe, while 30 is longer than each
    // of these movies.
    for (int frames : {1, 2, 21}) {
        for (int keyframe : {1, 30}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, keyframe every " +
                         std::to_string(keyframe));
            MovieSpec spec = Small(Chroma::k420, keyframe);
            spec.frames = frames;
            const Bytes file = velk::movie::WriteTheoraMovie(spec);
            const std::vector<Planes> oracle = LibtheoraFrames(file);
            ASSERT_EQ(oracle.size(), static_cast<std::size_t>(frames));
            ASSERT_NE(Open(file), nullptr);
            for (int step = 0; step < 3 * frames + 2; ++step) {
                SCOPED_TRACE(step);
                ASSERT_EQ(GetTheoraCurrentFrame(decoder_), step % frames);
                ExpectCurrentFrame(oracle[step % frames], step % frames);
                AdvanceTheoraFrames(decoder_, 1);
            }
            // Going backwards makes each seek leave the place where reading ahead had got to. The
            // advance by frames + 1 is one full loop and one frame, so it must show the frame
            // after f; in a one-frame movie that is f itself.
            for (int f = frames - 1; f >= 0; --f) {
                SeekTheoraFrame(decoder_, f);
                ExpectCurrentFrame(oracle[f], f);
                AdvanceTheoraFrames(decoder_, frames + 1);
                ExpectCurrentFrame(oracle[(f + 1) % frames], (f + 1) % frames);
            }
        }
    }
}

TEST_F(TheoraTest, LargeMovieEqualsLibtheoraAndFfmpegByAdvancingSeekingAndLooping) {
    const std::vector<Planes>& oracle = LargeFrames();
    ASSERT_EQ(oracle.size(), 300u);
    const std::vector<std::uint8_t> ffmpeg = FfmpegFrames(LargeFile());
    const std::size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(ffmpeg.size(), frameBytes * 300);
    // The two outside decoders are compared with each other first, so a later difference points at
    // the decoder under test and not at a doubtful oracle.
    for (int f = 0; f < 300; ++f) {
        const Planes& p = oracle[f];
        // The planes are joined in the order Y, U, V, which is how ffmpeg writes a raw yuv420p
        // frame.
        std::vector<std::uint8_t> joined = p.y;
        joined.insert(joined.end(), p.u.begin(), p.u.end());
        joined.insert(joined.end(), p.v.begin(), p.v.end());
        ASSERT_EQ(std::memcmp(joined.data(), ffmpeg.data() + f * frameBytes, frameBytes), 0)
            << "libtheora and ffmpeg differ at frame " << f;
    }
    ASSERT_NE(Open(LargeFile()), nullptr);
    TheoraMovieInfo info;
    GetTheoraMovieInfo(decoder_, &info);
    EXPECT_EQ(info.frameCount, 300);
    // Every frame by advancing, then across the loop.
    for (int step = 0; step < 310; ++step) {
        SCOPED_TRACE(step);
        ExpectCurrentFrame(oracle[step % 300], step % 300);
        // A fatal failure inside ExpectCurrentFrame does not leave the test, so without this check
        // one broken frame could be reported for hundreds of steps.
        if (HasFatalFailure()) return;
        AdvanceTheoraFrames(decoder_, 1);
    }
    // Seeks forward and back, onto keyframes and beside them.
    for (int frame : {299, 0, 150, 29, 30, 31, 61, 5, 298, 120, 119, 299}) {
        SCOPED_TRACE(frame);
        // Keyframes lie at multiples of 30: 0, 30, 120 and 150 are hit exactly, while 29, 31, 61
        // and 119 lie next to one. The advance after each seek shows that decoding goes on from
        // the new place.
        EXPECT_EQ(SeekTheoraFrame(decoder_, frame), 0);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), frame);
        ExpectCurrentFrame(oracle[frame], frame);
        AdvanceTheoraFrames(decoder_, 1);
        ExpectCurrentFrame(oracle[(frame + 1) % 300], (frame + 1) % 300);
    }
    // Seeks by time: 30 frames a second.
    for (const auto& [microseconds, frame] : std::vector<std::pair<std::int64_t, int>>{
             {0, 0}, {1000000, 30}, {4999999, 149}, {9966667, 299}, {60000000, 299}, {-5, 0}}) {
        SCOPED_TRACE(microseconds);
        // The frame is the time multiplied by the rate and rounded down: 4999999 microseconds give
        // 149.99997, so 149, and 9966667 give 299.00001, so 299. One minute lies past the
        // ten-second movie and ends on the last frame; a negative time ends on the first.
        EXPECT_EQ(SeekTheoraTime(decoder_, microseconds), 0);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), frame);
        ExpectCurrentFrame(oracle[frame], frame);
    }
    // Seeks out of range are clamped to the movie.
    SeekTheoraFrame(decoder_, 1000);
    EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 299);
    SeekTheoraFrame(decoder_, -7);
    EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 0);
}

// A picture smaller than the coded frame is the movie, wherever the encoder put it in the frame
// (libtheora's encoder puts a 24 x 16 picture at row 16 of a 32 x 32 frame), as ffmpeg shows it.
// ffmpeg 5.1 does not cut a picture whose left offset is not 0; there libtheora's own frame cut
// to the picture is the oracle.
TEST_F(TheoraTest, AnOffsetPictureIsTheMovieAsFfmpegShowsIt) {
    struct Case {
        int width, height;
        velk::movie::PictureRect picture;
        // Chooses the oracle: ffmpeg's own output when true, libtheora's coded frame cut by
        // CutPicture when false.
        bool ffmpeg;
    };
    const Case cases[] = {
        {32, 32, {0, 16, 24, 16}, true},
        {32, 32, {0, 6, 20, 18}, true},
        {32, 32, {0, 0, 24, 16}, true},
        {48, 32, {16, 8, 24, 16}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) +
                     " at " + std::to_string(c.picture.x) + "," + std::to_string(c.picture.y));
        MovieSpec spec = Small(Chroma::k420, 4);
        spec.width = c.width;
        spec.height = c.height;
        spec.pictureWidth = c.picture.width;
        spec.pictureHeight = c.picture.height;
        spec.pictureX = c.picture.x;
        spec.pictureY = c.picture.y;
        // PicturePlacement tells where the writer really puts the picture. If that were not the
        // requested place, the cut below would be taken from the wrong part of the frame.
        const velk::movie::PictureRect placed = velk::movie::PicturePlacement(spec);
        EXPECT_EQ(placed.x, c.picture.x);
        EXPECT_EQ(placed.y, c.picture.y);
        const Bytes file = velk::movie::WriteTheoraMovie(spec);
        std::vector<Planes> expected;
        if (c.ffmpeg) {
            expected = FfmpegPlanes(file, c.picture.width, c.picture.height);
        } else {
            // The one case that comes here has offsets 16 and 8, both even, as CutPicture needs.
            for (const Planes& whole : LibtheoraFrames(file))
                expected.push_back(CutPicture(whole, c.picture));
        }
        ASSERT_EQ(expected.size(), 10u);
        ASSERT_NE(Open(file), nullptr);
        TheoraMovieInfo info;
        GetTheoraMovieInfo(decoder_, &info);
        EXPECT_EQ(info.width, c.picture.width);
        EXPECT_EQ(info.height, c.picture.height);
        // The RGB image has the size of the picture, not of the coded frame, so a drawing caller
        // never sees the border.
        EXPECT_EQ(GetTheoraFrameImage(decoder_)->Width, c.picture.width);
        EXPECT_EQ(GetTheoraFrameImage(decoder_)->Height, c.picture.height);
        for (int f = 0; f < 10; ++f) {
            SCOPED_TRACE(f);
            ExpectCurrentFrame(expected[f], f);
            if (HasFatalFailure()) return;
            AdvanceTheoraFrames(decoder_, 1);
        }
    }
}

// A picture that starts at an odd column or row of a 4:2:0 frame: each pixel takes the chroma
// sample under its own luma sample in the coded frame, as libtheora's planes hold it.
TEST_F(TheoraTest, APictureAtAnOddOffsetKeepsEachPixelsOwnColour) {
    for (const velk::movie::PictureRect& rect :
         {velk::movie::PictureRect{1, 1, 14, 14}, velk::movie::PictureRect{3, 0, 12, 16},
          velk::movie::PictureRect{0, 3, 16, 11}}) {
        SCOPED_TRACE(std::to_string(rect.x) + "," + std::to_string(rect.y));
        MovieSpec spec = Small(Chroma::k420, 4);
        spec.pictureWidth = rect.width;
        spec.pictureHeight = rect.height;
        spec.pictureX = rect.x;
        spec.pictureY = rect.y;
        const velk::movie::PictureRect p = velk::movie::PicturePlacement(spec);
        // The test proves nothing if the writer moves the picture to even offsets, so that is
        // ruled out first. The three rectangles are odd in both directions, in the column only and
        // in the row only.
        ASSERT_TRUE(p.x % 2 == 1 || p.y % 2 == 1);
        const Bytes file = velk::movie::WriteTheoraMovie(spec);
        const std::vector<Planes> oracle = LibtheoraFrames(file);
        ASSERT_NE(Open(file), nullptr);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            // libtheora's coded frame cut to the picture, one chroma pair per pixel.
            const Planes& whole = oracle[f];
            std::vector<std::uint8_t> y, uv;
            for (int r = 0; r < p.height; ++r)
                for (int x = 0; x < p.width; ++x) {
                    y.push_back(whole.y[(p.y + r) * whole.yWidth + p.x + x]);
                    // The offset is added before halving, so the pairs follow the coded frame.
                    // With p.x = 1 the columns 0, 1, 2, 3 take chroma columns 0, 1, 1, 2; halving
                    // x alone would give 0, 0, 1, 1 and shift the colours.
                    const int c = ((p.y + r) / 2) * whole.cWidth + (p.x + x) / 2;
                    uv.push_back(whole.u[c]);
                    uv.push_back(whole.v[c]);
                }
            BASEIMAGE expected;
            ASSERT_EQ(NewBaseImageXrgb8(p.width, p.height, &expected), 0);
            // Chroma is passed at the size of the luma, one pair per pixel, so ReferenceConvert
            // takes its floating-point branch here although the file is 4:2:0.
            ReferenceConvert(y.data(), p.width, p.height, uv.data(), p.width, p.height, &expected);
            const BASEIMAGE* image = GetTheoraFrameImage(decoder_);
            ASSERT_EQ(image->Width, p.width);
            ASSERT_EQ(image->Height, p.height);
            // Counting the rows gives one message per frame, and the number tells a single wrong
            // edge row from a picture that is wrong throughout.
            int differing = 0;
            for (int r = 0; r < p.height; ++r)
                differing +=
                    std::memcmp(
                        static_cast<const std::uint8_t*>(image->Pixels) + r * image->Pitch,
                        static_cast<const std::uint8_t*>(expected.Pixels) + r * expected.Pitch,
                        static_cast<std::size_t>(p.width) * 4) != 0;
            EXPECT_EQ(differing, 0) << "rows whose colours differ";
            DisposeBaseImage(&expected);
            AdvanceTheoraFrames(decoder_, 1);
        }
    }
}

TEST_F(TheoraTest, ASeekToTheCurrentPacketDoesNotHoldTheThread) {
    ASSERT_NE(Open(velk::movie::WriteTheoraMovie(Small(Chroma::k420))), nullptr);
    AdvanceTheoraFrames(decoder_, 3);
    // This makes the RGB image of frame 3, so rgbReady is already 1 before the seek and can show
    // that the seek did not discard it.
    ASSERT_NE(CurrentSlot(), nullptr);
    // With the lock held here the decode thread cannot acknowledge a hold: a seek that asked for
    // one would never return.
    DX_LOCK(&decoder_->lock);
    EXPECT_EQ(SeekTheoraFrame(decoder_, 3), 0);
    // Both request flags remaining 0 shows that the seek neither asked the decode thread to pause
    // nor gave it a new position.
    EXPECT_EQ(decoder_->holdRequest, 0);
    EXPECT_EQ(decoder_->seekRequest, 0);
    EXPECT_EQ(decoder_->rgbReady, 1);
    DX_UNLOCK(&decoder_->lock);
    EXPECT_EQ(ConvertTheoraFrame(decoder_, 1, 0, 0, nullptr), 0);  // nothing left to prepare
}

// A reader that counts what it hands out.
struct CountingStream {
    // The wrapped stream is not owned; the test creates and frees it. The counters start at zero
    // with each new CountingStream.
    MemoryStream* memory;
    std::size_t bytesRead = 0;
    int reads = 0;
};

StreamReaderOps CountingOps() {
    // The memory stream's table is copied and then changed entry by entry. The lambdas capture
    // nothing, so they can be stored as plain function pointers, and the counters are reached
    // through the stream pointer the decoder passes back.
    StreamReaderOps ops = *GetMemoryStreamAccess();
    ops.Read = [](void* buffer, std::size_t size, std::size_t count, void* stream) {
        auto* s = static_cast<CountingStream*>(stream);
        const std::size_t got = GetMemoryStreamAccess()->Read(buffer, size, count, s->memory);
        // Read returns the number of items, as fread does, so it is multiplied by the item size to
        // get bytes. A short read is thus counted by what was delivered, not by what was asked
        // for.
        s->bytesRead += got * size;
        ++s->reads;
        return got;
    };
    ops.Seek = [](void* stream, std::int64_t offset, int origin) {
        return GetMemoryStreamAccess()->Seek(static_cast<CountingStream*>(stream)->memory, offset,
                                             origin);
    };
    ops.Tell = [](void* stream) {
        return GetMemoryStreamAccess()->Tell(static_cast<CountingStream*>(stream)->memory);
    };
    ops.Eof = [](void* stream) {
        return GetMemoryStreamAccess()->Eof(static_cast<CountingStream*>(stream)->memory);
    };
    return ops;
}

TEST_F(TheoraTest, DataWithoutOggSIsRefusedAfterFourBytes) {
    Bytes file = velk::movie::WriteTheoraMovie(Small(Chroma::k420));
    // The capture pattern becomes OggT, wrong only in its last byte, so all four bytes have to be
    // compared to notice it.
    file[3] = 'T';
    CountingStream counting{CreateMemoryStream(file.data(), file.size())};
    const StreamReaderOps ops = CountingOps();
    EXPECT_EQ(OpenTheoraDecoder(&ops, &counting, 20, 0, nullptr), nullptr);
    // One read of four bytes means that the refusal comes before any page is parsed. The stream
    // still belongs to the test afterwards, which frees it.
    EXPECT_EQ(counting.reads, 1);
    EXPECT_EQ(counting.bytesRead, 4u);
    FreeMemoryStream(counting.memory);
}

TEST_F(TheoraTest, AnOggFileWithoutTheoraIsReadToItsEndAndRefused) {
    MovieSpec spec;
    // The file is valid Ogg with a Vorbis track alone, so it passes the check of the first four
    // bytes and must be refused by the search for a Theora stream.
    spec.video = false;
    spec.vorbis = true;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    CountingStream counting{CreateMemoryStream(file.data(), file.size())};
    const StreamReaderOps ops = CountingOps();
    // The count is taken after the stream was made, so only blocks left by the refused open can
    // change it.
    const int blocksBefore = GetTrackedMemoryCount();
    EXPECT_EQ(OpenTheoraDecoder(&ops, &counting, 20, 0, nullptr), nullptr);
    EXPECT_EQ(counting.bytesRead, file.size() + 4);  // the magic, then the whole file
    EXPECT_EQ(GetTrackedMemoryCount(), blocksBefore);
    FreeMemoryStream(counting.memory);
}

TEST_F(TheoraTest, AVorbisTrackBesideTheVideoIsPassedOver) {
    MovieSpec spec = Small(Chroma::k420);
    spec.width = 32;
    spec.vorbis = true;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    const std::vector<Planes> oracle = LibtheoraFrames(file);
    ASSERT_EQ(oracle.size(), 10u);
    ASSERT_NE(Open(file), nullptr);
    // The seeks jump both ways through a file in which pages of the two tracks share the same
    // space, so positions in the index have to count video packets alone.
    for (int f : {0, 7, 2, 9}) {
        SeekTheoraFrame(decoder_, f);
        ExpectCurrentFrame(oracle[f], f);
    }
}

struct RefusedCase {
    const char* name;
    MovieSpec spec;
    MovieDamage damage;
};

TEST_F(TheoraTest, BrokenFilesAreRefusedAndLeaveNothingBehind) {
    MovieSpec headersOnly = Small(Chroma::k420);
    headersOnly.frames = 0;
    MovieDamage none;
    MovieDamage zeroRate;
    zeroRate.zeroFrameRate = true;
    // Theora pages: 0 identification, 1 comment and setup, then data pages.
    MovieDamage farGranule;
    // The granule position holds the keyframe's number above the low 6 bits and the distance from
    // it within them. Page 2, the first data page, thus claims to end at about frame 1000000 in a
    // movie of ten; the 6 bits match the keyframe interval of 64 used for this case.
    farGranule.theoraGranules = {{2, std::int64_t{1000000} << 6}};
    MovieDamage headersCut;
    // Only the identification header is left, so the size is known but there is nothing to build a
    // decoder from.
    headersCut.keepPages = 1;
    MovieDamage cutInHeader;
    // An Ogg page header with one segment takes 28 bytes and Theora's identification header 42, so
    // the first page ends at byte 70 and a cut at 60 leaves it incomplete.
    cutInHeader.keepBytes = 60;
    const std::vector<RefusedCase> cases = {
        {"headers only", headersOnly, none},
        {"zero frame rate", Small(Chroma::k420), zeroRate},
        {"granule far ahead", Small(Chroma::k420, 64), farGranule},
        {"setup header cut off", Small(Chroma::k420), headersCut},
        {"cut inside the first page", Small(Chroma::k420), cutInHeader},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file =
            velk::movie::DamageMovie(velk::movie::WriteTheoraMovie(c.spec), c.damage);
        MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
        // Both the number of blocks and their total size must return to these values, so a refusal
        // halfway through the open has to release what it had allocated by then.
        const int blocksBefore = GetTrackedMemoryCount();
        const std::int64_t bytesBefore = GetTrackedMemorySize();
        EXPECT_EQ(OpenTheoraDecoder(GetMemoryStreamAccess(), stream, 20, 0, nullptr), nullptr);
        EXPECT_EQ(GetTrackedMemoryCount(), blocksBefore);
        EXPECT_EQ(GetTrackedMemorySize(), bytesBefore);
        FreeMemoryStream(stream);
    }
}

// A few bytes of header can claim frames whose decoding (the ring of decoded frames, libtheora's
// own frames and the RGB image) takes far more than one image: such a claim is refused before
// anything is allocated, and a movie of a real size is not.
TEST_F(TheoraTest, AFrameClaimPastTheDecodingBudgetIsRefusedBeforeAllocating) {
    // Twenty 4:2:0 frames of 3840 x 2160 take 20 * 12441600 = 248832000 bytes, and at 8192 x 8192
    // they take 2013265920. The default budget has to lie between what the two sizes need in all.
    EXPECT_LT(TheoraDecodingBytes(3840, 2160, OC_PF_420, 20),
              std::uint64_t(kDefaultTheoraDecodingBudget));
    EXPECT_LT(TheoraDecodingBytes(1920, 1088, OC_PF_444, 20),
              std::uint64_t(kDefaultTheoraDecodingBudget));
    EXPECT_GT(TheoraDecodingBytes(8192, 8192, OC_PF_420, 20),
              std::uint64_t(kDefaultTheoraDecodingBudget));
    // Even a single slot does not bring this size under the budget: the RGB image alone takes
    // 16384 * 16368 * 4 = 1072693248 bytes.
    EXPECT_GT(TheoraDecodingBytes(16384, 16368, OC_PF_420, 1),
              std::uint64_t(kDefaultTheoraDecodingBudget));
    const Bytes honest = velk::movie::WriteTheoraMovie(Small(Chroma::k420));
    // Only the size claimed in the header changes; the file still holds the small 16 x 16 movie.
    // The test therefore costs little memory as long as the claim is refused.
    const auto claiming = [&honest](int width, int height) {
        MovieDamage damage;
        damage.claimedWidth = width;
        damage.claimedHeight = height;
        return velk::movie::DamageMovie(honest, damage);
    };
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t budget;
    };
    // One RGB image of 8192 x 8192 is a quarter of the image limit; its decoding is several
    // times the limit. A lowered budget shows the rule on sizes that cost little to try.
    const Case cases[] = {
        {"8192 x 8192", claiming(8192, 8192), kDefaultTheoraDecodingBudget},
        {"16384 x 16368", claiming(16384, 16368), kDefaultTheoraDecodingBudget},
        {"512 x 512 under 4 MB", claiming(512, 512), std::int64_t(4) << 20},
    };
    struct RestoreBudget {
        // The budget is a global, so the destructor puts the default back on every way out of the
        // test, including the return made by a failed ASSERT.
        ~RestoreBudget() { TheoraDecodingBudget = kDefaultTheoraDecodingBudget; }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For 512 x 512 the twenty 4:2:0 frames alone need 20 * 393216 = 7864320 bytes, which is
        // above the 4194304 allowed in that case.
        TheoraDecodingBudget = c.budget;
        MemoryStream* stream = CreateMemoryStream(c.file.data(), c.file.size());
        const int blocksBefore = GetTrackedMemoryCount();
        const std::int64_t bytesBefore = GetTrackedMemorySize();
        TheoraMovieDecoder* decoder =
            OpenTheoraDecoder(GetMemoryStreamAccess(), stream, 20, 0, nullptr);
        EXPECT_EQ(decoder, nullptr);
        // If a claim is accepted against expectation, the decoder is closed so that the stream can
        // be freed and the remaining cases still run.
        if (decoder != nullptr) CloseTheoraDecoder(decoder);
        EXPECT_EQ(GetTrackedMemoryCount(), blocksBefore);
        EXPECT_EQ(GetTrackedMemorySize(), bytesBefore);
        FreeMemoryStream(stream);
    }
    // The honest movie opens under the lowered budget.
    TheoraDecodingBudget = std::int64_t(4) << 20;
    // At 16 x 16 twenty frames take 20 * 384 = 7680 bytes, far below the lowered limit, so that
    // limit refuses by size and not every file.
    ASSERT_NE(Open(honest), nullptr);
}

TEST_F(TheoraTest, ACutFileShowsTheFramesItStillHolds) {
    const Bytes& whole = LargeFile();
    const auto pages = velk::movie::ListOggPages(whole);
    // One cut removes about half of the movie and the other only its last page, where the index
    // has to stop just short of the real end.
    for (std::size_t keep : {pages.size() / 2, pages.size() - 1}) {
        SCOPED_TRACE(keep);
        MovieDamage cut;
        cut.keepPages = static_cast<int>(keep);
        // The page numbered keep is the first one dropped, and 40 bytes of it remain. The file
        // therefore ends in a page that has begun but cannot be completed.
        cut.keepBytes = static_cast<std::int64_t>(pages[keep].offset) + 40;  // and a piece more
        const Bytes file = velk::movie::DamageMovie(whole, cut);
        const std::vector<Planes> oracle = LibtheoraFrames(file);
        ASSERT_NE(Open(file), nullptr);
        TheoraMovieInfo info;
        GetTheoraMovieInfo(decoder_, &info);
        // The number of frames must follow the packets that can still be read, which libtheora's
        // decode of the same cut file counts.
        EXPECT_EQ(info.frameCount, static_cast<int>(oracle.size()));
        EXPECT_LT(info.frameCount, 300);
        const int last = info.frameCount - 1;
        for (int f : {last, 0, last / 2}) {
            SeekTheoraFrame(decoder_, f);
            ExpectCurrentFrame(oracle[f], f);
        }
        // The loop has to turn at the new last frame; running on towards frames that the file once
        // had would find no data.
        SeekTheoraFrame(decoder_, last);
        AdvanceTheoraFrames(decoder_, 1);
        ExpectCurrentFrame(oracle[0], 0);
    }
}

TEST_F(TheoraTest, OddGranulePositionsKeepTheIndexInsideTheData) {
    // A granule behind the packets makes no frames; one a little ahead (within one keyframe
    // interval) leaves frames that show the next packet.
    MovieDamage behind;
    // Page 3 is the second data page, and its position of 0 lies before what page 2 has already
    // reached.
    behind.theoraGranules = {{3, 0}};
    MovieDamage ahead;
    // The upper part is 0 and the distance 40, so the first data page claims to reach frame 40
    // although the movie holds ten. With an interval of 64 that distance is a possible one.
    ahead.theoraGranules = {{2, (std::int64_t{0} << 6) + 40}};
    for (const MovieDamage& damage : {behind, ahead}) {
        const Bytes file = velk::movie::DamageMovie(
            velk::movie::WriteTheoraMovie(Small(Chroma::k420, 64)), damage);
        if (Open(file) == nullptr) continue;  // the pages may also be refused as damaged
        TheoraMovieInfo info;
        GetTheoraMovieInfo(decoder_, &info);
        EXPECT_GT(info.frameCount, 0);
        // Whatever the granules claim, every frame must map to a packet that exists, because the
        // table's values are used to choose what is decoded.
        for (int f = 0; f < info.frameCount; ++f) {
            EXPECT_GE(decoder_->frameTable[f], 0);
            EXPECT_LT(decoder_->frameTable[f], decoder_->packetCount);
        }
        // The walk goes three frames past the end, so the frames without packets of their own and
        // the loop back to the start are both shown once.
        for (int f = 0; f < info.frameCount + 3; ++f) {
            EXPECT_EQ(ConvertTheoraFrame(decoder_, 1, 0, 0, nullptr) >= 0, true);
            AdvanceTheoraFrames(decoder_, 1);
        }
    }
}

TEST(TheoraConvertTest, FixedPointValuesAtTheEdgesOfTheLumaRange) {
    // This is a plain TEST without the fixture's suite setup, so it prepares the image module
    // itself.
    if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
    struct Case {
        int y, u, v;
        int r, g, b;
    };
    const std::vector<Case> cases = {
        {16, 128, 128, 0, 0, 0},        {235, 128, 128, 254, 254, 254},
        {236, 128, 128, 255, 255, 255}, {255, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0},         {81, 90, 240, 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        const std::uint8_t y[4] = {static_cast<std::uint8_t>(c.y), static_cast<std::uint8_t>(c.y),
                                   static_cast<std::uint8_t>(c.y), static_cast<std::uint8_t>(c.y)};
        // One chroma pair over 2 x 2 luma samples is the smallest 4:2:0 picture, so all four
        // pixels must come out alike.
        const std::uint8_t uv[2] = {static_cast<std::uint8_t>(c.u), static_cast<std::uint8_t>(c.v)};
        BASEIMAGE out;
        ASSERT_EQ(NewBaseImageXrgb8(2, 2, &out), 0);
        EXPECT_EQ(ConvertYuvPlanesToXrgb(y, 2, 2, 2, uv, 1, 1, 2, &out), 0);
        BASEIMAGE reference;
        ASSERT_EQ(NewBaseImageXrgb8(2, 2, &reference), 0);
        TheoraTest::ReferenceConvert(y, 2, 2, uv, 1, 1, &reference);
        for (int i = 0; i < 4; ++i) {
            const auto* p =
                static_cast<const std::uint8_t*>(out.Pixels) + (i / 2) * out.Pitch + (i % 2) * 4;
            // The written-out colours are compared for Y = 16 and for 235 and above, where neutral
            // chroma gives grey values at the ends of the range. The rows with Y = 0 and 81 are
            // compared with ReferenceConvert alone.
            if (c.y == 16 || c.y >= 235) {
                EXPECT_EQ(p[2], c.r);
                EXPECT_EQ(p[1], c.g);
                EXPECT_EQ(p[0], c.b);
            }
            EXPECT_EQ(p[3], 255);
            EXPECT_EQ(std::memcmp(p,
                                  static_cast<const std::uint8_t*>(reference.Pixels) +
                                      (i / 2) * reference.Pitch + (i % 2) * 4,
                                  4),
                      0);
        }
        DisposeBaseImage(&out);
        DisposeBaseImage(&reference);
    }
}

// Graph operations standing in for the graph module: handles of a spare type, and transfers
// handed to the back end's texture transfer as the graph module does, with the planes kept.
constexpr int kTestGraphType = 21;
// One plane handed to a graph, with bytes holding pitch * height bytes, row padding included;
// readers have to step by pitch.
struct PlaneTransfer {
    HandleValue graph;
    int width, height, pitch, channels;
    std::vector<std::uint8_t> bytes;
};
// Both records are globals because the graph operations are plain functions without a test object.
// TheoraGraphTest::SetUp empties them, so no test sees the planes of the one before.
std::vector<PlaneTransfer> transfers;
std::map<HandleValue, std::pair<int, int>> createdGraphs;

HandleValue CreateTestPlaneGraph(int width, int height, int channels, void*) {
    const HandleValue h = AllocateHandle(kTestGraphType, 0, -1);
    // Width and channels are packed into one number: a Y graph 32 wide with one channel is stored
    // as 321, a UV graph 16 wide with two channels as 162. This is readable for channel counts
    // below ten.
    createdGraphs[h] = {width * 10 + channels, height};
    return h;
}

int TransferTestPlane(HandleValue graph, const BASEIMAGE* plane, void* context) {
    PlaneTransfer t{graph, plane->Width, plane->Height, plane->Pitch, plane->Format.ChannelCount,
                    {}};
    const auto* p = static_cast<const std::uint8_t*>(plane->Pixels);
    // The bytes are copied, because the tests look at them after this call has returned and later
    // frames have been transferred.
    t.bytes.assign(p, p + plane->Pitch * plane->Height);
    transfers.push_back(std::move(t));
    RECT rect{0, 0, plane->Width, plane->Height};
    // The transfer is passed on to the back end, so the recording back end notes it under the name
    // TransferImageToTexture and its result goes back to the decoder.
    return Backend_TransferImageToTexture(&rect, 0, 0, graph, plane, nullptr, 0, 0, 1, context);
}

const TheoraGraphOps kTestGraphOps = {&CreateTestPlaneGraph, &TransferTestPlane};

// The planes reach the graphs widened from studio range to the full range the YUV image filter
// reads: luma 16..235 onto 0..255, chroma 16..240 about 128 onto 0..255, to the nearest step.
std::uint8_t FullLuma(std::uint8_t v) {
    // Adding 0.5 before floor rounds to the nearest step: 126 gives 128.08, so 128, and 235 gives
    // 255. Values outside the studio range are cut, so 15 gives -1 and becomes 0.
    return static_cast<std::uint8_t>(
        std::clamp(static_cast<int>(std::floor((v - 16) * 255.0 / 219.0 + 0.5)), 0, 255));
}
std::uint8_t FullChroma(std::uint8_t v) {
    // The scaling is done about 128, so neutral chroma stays exactly 128. The top value 240 gives
    // 128 + 128 = 256, cut to 255, and 16 gives -127 + 128 = 1.
    return static_cast<std::uint8_t>(
        std::clamp(static_cast<int>(std::floor((v - 128) * 255.0 / 224.0 + 0.5)) + 128, 0, 255));
}
// Whether `rows` rows of `width` luma bytes at `pitch` are the oracle's (`oraclePitch`) widened.
bool LumaWidened(const std::uint8_t* bytes, int pitch, const std::uint8_t* oracle, int oraclePitch,
                 int width, int rows) {
    // Only the first width bytes of each row are compared. What lies between them and the pitch is
    // padding and may hold anything.
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x)
            if (bytes[r * pitch + x] != FullLuma(oracle[r * oraclePitch + x])) return false;
    return true;
}

class TheoraGraphTest : public TheoraTest {
  protected:
    void SetUp() override {
        // All of this has to stand before a test calls Open, because the decoder makes its graphs
        // and transfers the first frame while it is being opened.
        testing::RecordingBackend::Instance().Install();
        testing::RecordingBackend::Instance().calls.clear();
        testing::RecordingBackend::Instance().shaderModel = 300;
        GraphicsBackendKind = 1;
        RegisterHandleType(kTestGraphType, sizeof(HandleHeader), 64, nullptr, nullptr, nullptr,
                           u"TheoraTestGraph");
        SetTheoraGraphOps(&kTestGraphOps);
        transfers.clear();
        createdGraphs.clear();
    }
    void TearDown() override {
        // The base class closes the decoder first, since closing deletes its graph handles and
        // their type must still be registered then. The globals are reset afterwards, so later
        // tests find no graph operations and no device.
        TheoraTest::TearDown();
        SetTheoraGraphOps(nullptr);
        UnregisterHandleType(kTestGraphType);
        GraphicsBackendKind = 0;
        testing::RecordingBackend::Instance().shaderModel = 0;
        testing::RecordingBackend::Instance().Remove();
    }
};

TEST_F(TheoraGraphTest, YAndUvGraphsCarryThePlanesInFullRangeAboveShaderModelTwo) {
    MovieSpec spec = Small(Chroma::k420);
    spec.width = 32;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    const std::vector<Planes> oracle = LibtheoraFrames(file);
    ASSERT_NE(Open(file), nullptr);
    const HandleValue y = GetTheoraYGraph(decoder_);
    const HandleValue uv = GetTheoraUvGraph(decoder_);
    ASSERT_GE(y, 0);
    ASSERT_GE(uv, 0);
    EXPECT_EQ(decoder_->graphsReady, 1);
    // The Y graph has the size of the picture and one channel; the UV graph has half of both sizes
    // and two channels.
    EXPECT_EQ(createdGraphs[y], std::make_pair(32 * 10 + 1, 16));
    EXPECT_EQ(createdGraphs[uv], std::make_pair(16 * 10 + 2, 8));
    // Opening has already transferred the first frame: Y comes first, then the interleaved UV
    // plane.
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].channels, 1);
    EXPECT_EQ(transfers[1].channels, 2);
    EXPECT_TRUE(
        LumaWidened(transfers[0].bytes.data(), transfers[0].pitch, oracle[0].y.data(), 32, 32, 16));
    EXPECT_EQ(transfers[1].bytes[0], FullChroma(oracle[0].u[0]));
    EXPECT_EQ(transfers[1].bytes[1], FullChroma(oracle[0].v[0]));
    EXPECT_EQ(testing::RecordingBackend::Instance().Named("TransferImageToTexture").size(), 2u);
    // The next frame goes into the same graphs.
    AdvanceTheoraFrames(decoder_, 1);
    // The 0 and 1 ask for the graphs without the RGB image, and the result 1 tells that something
    // was prepared. Both planes go over again, so the number of transfers grows by two per frame.
    EXPECT_EQ(ConvertTheoraFrame(decoder_, 0, 1, 0, nullptr), 1);
    EXPECT_EQ(GetTheoraYGraph(decoder_), y);
    EXPECT_EQ(transfers.size(), 4u);
    EXPECT_TRUE(
        LumaWidened(transfers[2].bytes.data(), transfers[2].pitch, oracle[1].y.data(), 32, 32, 16));
    // A graph deleted behind the decoder's back reads -1 and is made again.
    DeleteHandle(y);
    // The decoder still remembers the old handle, so the getter has to notice that it no longer
    // stands for a graph.
    EXPECT_EQ(GetTheoraYGraph(decoder_), -1);
    AdvanceTheoraFrames(decoder_, 1);
    EXPECT_EQ(ConvertTheoraFrame(decoder_, 0, 1, 0, nullptr), 1);
    EXPECT_GE(GetTheoraYGraph(decoder_), 0);
    // Only the missing graph is made anew; the UV graph keeps its handle, so a caller that holds
    // it is not disturbed.
    EXPECT_EQ(GetTheoraUvGraph(decoder_), uv);
    Close();
    // Closing deletes the remade Y graph as well as the UV graph, so no handle of the type is
    // left.
    EXPECT_EQ(HandleTypeTable[kTestGraphType].count, 0);
}

// The Y and UV graphs, which the device draws the frame from, hold the visible picture alone.
TEST_F(TheoraGraphTest, PlaneGraphsHoldTheOffsetPictureAlone) {
    MovieSpec spec = Small(Chroma::k420);
    spec.width = 32;
    spec.height = 32;
    spec.pictureWidth = 24;
    spec.pictureHeight = 16;
    spec.pictureY = 16;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    // The expected planes are cut from libtheora's first coded frame at even offsets, giving 24 x
    // 16 luma and 12 x 8 chroma.
    const Planes picture =
        CutPicture(LibtheoraFrames(file)[0], velk::movie::PicturePlacement(spec));
    ASSERT_NE(Open(file), nullptr);
    const HandleValue y = GetTheoraYGraph(decoder_);
    const HandleValue uv = GetTheoraUvGraph(decoder_);
    ASSERT_GE(y, 0);
    ASSERT_GE(uv, 0);
    EXPECT_EQ(createdGraphs[y], std::make_pair(24 * 10 + 1, 16));
    EXPECT_EQ(createdGraphs[uv], std::make_pair(12 * 10 + 2, 8));
    ASSERT_EQ(transfers.size(), 2u);
    // The sizes are fatal checks because the comparisons below index both planes by them; a
    // smaller transfer would be read past its end.
    ASSERT_EQ(transfers[0].width, 24);
    ASSERT_EQ(transfers[0].height, 16);
    EXPECT_TRUE(
        LumaWidened(transfers[0].bytes.data(), transfers[0].pitch, picture.y.data(), 24, 24, 16));
    ASSERT_EQ(transfers[1].width, 12);
    ASSERT_EQ(transfers[1].height, 8);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(transfers[1].bytes[r * transfers[1].pitch + 2 * x],
                      FullChroma(picture.u[r * 12 + x]));
            EXPECT_EQ(transfers[1].bytes[r * transfers[1].pitch + 2 * x + 1],
                      FullChroma(picture.v[r * 12 + x]));
        }
}

TEST_F(TheoraGraphTest, OnlyTheRgbImageWithoutShaderModelTwoOrWithTheOption) {
    const Bytes file = velk::movie::WriteTheoraMovie(Small(Chroma::k420));
    for (const auto& [shaderModel, noGraphs] :
         std::vector<std::pair<int, int>>{{199, 0}, {300, 1}}) {
        // 199 lies just under shader model 2, which is written as 200 here. In the second pair the
        // device could use the graphs, but the open's option turns them off.
        testing::RecordingBackend::Instance().shaderModel = shaderModel;
        ASSERT_NE(Open(file, noGraphs), nullptr);
        EXPECT_EQ(GetTheoraYGraph(decoder_), -1);
        EXPECT_EQ(GetTheoraUvGraph(decoder_), -1);
        EXPECT_EQ(decoder_->rgbReady, 1);
        AdvanceTheoraFrames(decoder_, 1);
        // The call asks for graphs as well as the RGB image. Without graphs it must still make the
        // image and transfer no plane.
        ConvertTheoraFrame(decoder_, 1, 1, 1, nullptr);
        EXPECT_TRUE(transfers.empty());
        EXPECT_EQ(decoder_->rgbReady, 1);
    }
}

// Without a test stand-in the decoder makes its planes into real graphs of the graph module.
class TheoraModuleGraphTest : public velk_graph_test::GraphFixture {};

TEST_F(TheoraModuleGraphTest, PlanesGoIntoGraphsOfTheGraphModuleOnADevice) {
    if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
    StartDevice(4096, false);
    // The value has to be set before the open, which is when the decoder decides whether it makes
    // graphs.
    testing::RecordingBackend::Instance().shaderModel = 300;
    MovieSpec spec = Small(Chroma::k420);
    spec.width = 32;
    const Bytes file = velk::movie::WriteTheoraMovie(spec);
    MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
    TheoraMovieDecoder* decoder =
        OpenTheoraDecoder(GetMemoryStreamAccess(), stream, 20, 0, nullptr);
    ASSERT_NE(decoder, nullptr);
    const HandleValue y = GetTheoraYGraph(decoder);
    const HandleValue uv = GetTheoraUvGraph(decoder);
    int w = 0;
    int h = 0;
    // The sizes are asked of the graph module itself, so the handles are shown to be graphs that
    // other drawing functions could use.
    ASSERT_EQ(GetGraphSize(y, &w, &h), 0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(32, 16));
    ASSERT_EQ(GetGraphSize(uv, &w, &h), 0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(16, 8));
    EXPECT_EQ(decoder->graphsReady, 1);
    EXPECT_GE(testing::RecordingBackend::Instance().Named("TransferImageToTexture").size(), 2u);
    CloseTheoraDecoder(decoder);
    FreeMemoryStream(stream);
    // Closing the decoder must delete both graphs, so the module no longer finds a record for
    // either handle.
    EXPECT_EQ(LookUpGraphRecord(y, 1), nullptr);
    EXPECT_EQ(LookUpGraphRecord(uv, 1), nullptr);
}

TEST_F(TheoraTest, ClosingWhileTheThreadDecodesAheadIsClean) {
    // The stream is made over the shared movie, whose static storage keeps the bytes in place for
    // all five rounds.
    MemoryStream* stream = CreateMemoryStream(LargeFile().data(), LargeFile().size());
    const int blocksBefore = GetTrackedMemoryCount();
    for (int round = 0; round < 5; ++round) {
        MemoryStreamSeek(stream, 0, SEEK_SET);  // the open reads the magic where the stream is
        TheoraMovieDecoder* d = OpenTheoraDecoder(GetMemoryStreamAccess(), stream, 20, 0, nullptr);
        ASSERT_NE(d, nullptr);
        // The rounds advance by 0, 7, 14, 21 and 28 frames, the last two going past the twenty
        // slots. Odd rounds also seek, to 199 and 197, so the close comes right after the decode
        // thread has been sent elsewhere.
        AdvanceTheoraFrames(d, round * 7);
        if (round % 2) SeekTheoraFrame(d, 200 - round);
        CloseTheoraDecoder(d);
    }
    // A block left behind by even one of the five opens would show here, because the stream was
    // allocated before the count was taken.
    EXPECT_EQ(GetTrackedMemoryCount(), blocksBefore);
    FreeMemoryStream(stream);
}

}  // namespace
}  // namespace ZiDaz
