// The imaging component reader: GIF (first frame, transparency) and ICO (the directory's first
// image, PNG or DIB with its mask) read through the library's whole load path, after every built-in
// reader has refused them; damaged files are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../ImageFileBuilders.h"
#include "../PillowOracle.h"
#include "Main/DxBaseImage.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxWinAPI.h"
#include "MemoryCeiling.h"

using namespace ZiDaz;
using namespace velk_test;

namespace {

// A 5 x 3 picture, B G R A in memory order, with a transparent corner (0 = transparent black).
const Bytes& Picture5x3() {
    static const Bytes p = {
        0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00,
        0x00, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0x00, 0x00,  // row 0
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x80,
        0x80, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF,  // row 1
        0x00, 0x00, 0x00, 0x00, 0x40, 0x80, 0xC0, 0xFF, 0x00, 0x00,
        0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF,  // row 2
    };
    return p;
}

// Writes the BGRA picture to `name` through Pillow (GIF, or ICO with the given sizes).
Bytes PillowWrite(const ScratchDir& dir, const Bytes& bgra, int width, int height,
                  const std::string& name, const std::string& saveArguments = "") {
    Bytes rgba = bgra;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    const auto raw = dir.path / (name + ".rgba");
    const auto out = dir.path / name;
    WriteBytes(raw, rgba);
    const std::string command = std::string("/usr/bin/python3") +
                                " -c \"import sys; from PIL import Image\n"
                                "im = Image.frombytes('RGBA', (" +
                                std::to_string(width) + ", " + std::to_string(height) +
                                "), open(sys.argv[1], 'rb').read())\n"
                                "im.save(sys.argv[2]" +
                                saveArguments + ")\" '" + HostPath(raw) + "' '" + HostPath(out) +
                                "'";
    EXPECT_EQ(HostSystem(command), 0) << command;
    return ReadBytes(out);
}

// An icon or cursor directory of DIB entries: each entry's header, palette, colour rows
// (bottom-up) and AND mask are given ready-made.
struct IconEntry {
    int width, height, bitCount;
    Bytes dib;
};

Bytes MakeIconFile(int kind, const std::vector<IconEntry>& entries) {
    Bytes f;
    Put(f, 0, 2);
    Put(f, kind, 2);
    Put(f, std::uint32_t(entries.size()), 2);
    std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
    for (const IconEntry& e : entries) {
        f.push_back(std::uint8_t(e.width & 0xFF));
        f.push_back(std::uint8_t(e.height & 0xFF));
        f.push_back(0);
        f.push_back(0);
        Put(f, 1, 2);
        Put(f, std::uint32_t(e.bitCount), 2);
        Put(f, std::uint32_t(e.dib.size()), 4);
        Put(f, offset, 4);
        offset += std::uint32_t(e.dib.size());
    }
    for (const IconEntry& e : entries) f.insert(f.end(), e.dib.begin(), e.dib.end());
    return f;
}

// A DIB as icons keep it: header (height doubled), palette, colour rows, mask rows.
Bytes IconDib(int width, int height, int bitCount, const Bytes& palette, const Bytes& colourRows,
              const Bytes& maskRows) {
    Bytes d;
    Put(d, 40, 4);
    Put(d, std::uint32_t(width), 4);
    Put(d, std::uint32_t(height * 2), 4);
    Put(d, 1, 2);
    Put(d, std::uint32_t(bitCount), 2);
    for (int i = 0; i < 4; ++i) Put(d, 0, 4);
    Put(d, std::uint32_t(palette.size() / 4), 4);  // colours used
    Put(d, 0, 4);
    d.insert(d.end(), palette.begin(), palette.end());
    d.insert(d.end(), colourRows.begin(), colourRows.end());
    d.insert(d.end(), maskRows.begin(), maskRows.end());
    return d;
}

class WicImageReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The imaging component is a COM class: the library's start enters COM before the image
        // module starts, and these cases start no library (a thread that some other case entered
        // already stays as it is).
        EnsureSystemApiTable();
        ASSERT_NE(SystemApi.CoInitializeEx, nullptr);
        SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        // Another test of this program may have ended the component since.
        StartWicImageReader();
    }

    // The image read through the library's whole load path: its ARGB8 pixels as they lie in
    // memory (B, G, R, A), rows top first; empty when refused.
    static Bytes Read(const Bytes& file, int* width = nullptr, int* height = nullptr) {
        BASEIMAGE image{};
        const int blocks = GetTrackedMemoryCount();
        if (ReadImageToBaseImage(nullptr, file.data(), file.size(), 1, 0, 0, 0, &image, nullptr,
                                 nullptr) != 0) {
            EXPECT_EQ(GetTrackedMemoryCount(), blocks);
            return {};
        }
        EXPECT_EQ(image.Format.BytesPerPixel, 4);
        EXPECT_EQ(image.Format.AlphaMask, 0xFF000000u);
        EXPECT_EQ(image.Pitch, image.Width * 4);
        if (width) *width = image.Width;
        if (height) *height = image.Height;
        const auto* bytes = static_cast<const std::uint8_t*>(image.Pixels);
        Bytes pixels(bytes, bytes + std::size_t(image.Pitch) * image.Height);
        FreeTrackedMemory(image.Pixels);
        return pixels;
    }
};

TEST_F(WicImageReaderTest, GifFirstFrameWithTransparencyReads) {
    ScratchDir dir("velk-wic-gif");
    struct Case {
        const char* name;
        std::string arguments;
    };
    const Case cases[] = {
        {"plain.gif", ""},
        {"interlaced.gif", ", interlace=True"},
        // A second frame of other colours must not show through.
        {"animated.gif",
         ", save_all=True, append_images=[Image.new('RGBA', (5, 3), (9, 9, 9, 255))]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes gif = PillowWrite(dir, Picture5x3(), 5, 3, c.name, c.arguments);
        ASSERT_GT(gif.size(), 6u);
        int w = 0, h = 0;
        EXPECT_EQ(Read(gif, &w, &h), Picture5x3());
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 3);
    }
    // A taller interlaced picture exercises all four passes: rows of four colours in an order
    // that repeats nowhere, so a row put in the wrong place shows (few colours, so that Pillow
    // keeps them exact).
    const char* order = "0123102302132031201";
    const std::uint8_t colours[4][4] = {
        {0, 0, 0xFF, 0xFF}, {0, 0xFF, 0, 0xFF}, {0xFF, 0, 0, 0xFF}, {0x20, 0x40, 0x60, 0xFF}};
    Bytes tall;
    for (int y = 0; y < 19; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* c = colours[(order[y] - '0' + x) % 4];
            tall.insert(tall.end(), c, c + 4);
        }
    }
    EXPECT_EQ(Read(PillowWrite(dir, tall, 3, 19, "tall.gif", ", interlace=True")), tall);
}

TEST_F(WicImageReaderTest, DamagedGifIsRefused) {
    ScratchDir dir("velk-wic-gif-bad");
    const Bytes gif = PillowWrite(dir, Picture5x3(), 5, 3, "good.gif");
    ASSERT_GT(gif.size(), 40u);
    // Cut inside the pixel data, cut after the header, no image at all, and a huge claimed
    // size with nothing behind it.
    Bytes cut(gif.begin(), gif.end() - 8);
    Bytes header(gif.begin(), gif.begin() + 13);
    Bytes empty(gif.begin(), gif.begin() + 13);
    empty.push_back(0x3B);  // trailer
    Bytes huge = {'G',  'I', 'F',  '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                  0,    0,   0x2C, 0,   0,   0,   0,    0xFF, 0xFF, 0xFF, 0xFF,
                  0x80, 0,   0,    0,   0,   0,   0,    0,    0x02};
    for (const Bytes* bad : {&cut, &header, &empty, &huge}) {
        EXPECT_TRUE(Read(*bad).empty()) << bad->size();
    }
}

// A 35-byte GIF that claims 8192 x 8192: its few codes cannot hold the picture, so it is refused
// before the 256 MB picture is allocated.
Bytes ClaimingGif(std::uint16_t width, std::uint16_t height) {
    const auto lo = [](std::uint16_t v) { return std::uint8_t(v & 0xFF); };
    const auto hi = [](std::uint16_t v) { return std::uint8_t(v >> 8); };
    return {'G', 'I', 'F', '8', '9', 'a', lo(width), hi(width), lo(height), hi(height), 0x80, 0, 0,
            // Two colours, then the image descriptor at 0, 0.
            0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0, lo(width), hi(width), lo(height),
            hi(height), 0,
            // Code size 2, one block of two bytes (clear, a pixel, end), the trailer.
            0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

TEST_F(WicImageReaderTest, AGifClaimItsDataCannotHoldIsRefusedBeforeAllocating) {
    const Bytes small = ClaimingGif(1, 1);
    ASSERT_EQ(small.size(), 35u);
    int w = 0, h = 0;
    EXPECT_EQ(Read(small, &w, &h).size(), 4u);
    EXPECT_EQ(w, 1);
    const Bytes vast = ClaimingGif(8192, 8192);
    EXPECT_TRUE(Read(vast).empty());
    EXPECT_TRUE(Read(ClaimingGif(2000, 2000)).empty());
    const auto verdict =
        WithinMemoryCeiling(std::size_t(64) << 20, [&vast] { return Read(vast).empty(); });
    if (verdict) {
        EXPECT_TRUE(*verdict);
    }
}

TEST_F(WicImageReaderTest, IconsReadTheFirstImageOfTheirDirectory) {
    ScratchDir dir("velk-wic-ico");
    // Pillow writes a PNG entry.
    Bytes big;
    for (int i = 0; i < 32 * 32; ++i) {
        big.insert(big.end(), {std::uint8_t(i), std::uint8_t(i / 32 * 8), 0x55, 0xFF});
    }
    big[3] = 0;
    big[0] = big[1] = big[2] = 0;
    int w = 0, h = 0;
    EXPECT_EQ(Read(PillowWrite(dir, big, 32, 32, "png.ico", ", sizes=[(32, 32)]"), &w, &h), big);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);

    // A 4-bit palette DIB of 3 x 2 with its mask, and a 1 x 1 entry: the image is frame 0 of the
    // imaging component's icon decoder, the directory's first entry, not its largest.
    const Bytes palette = {1, 2, 3, 0, 10, 20, 30, 0, 0xFF, 0xFF, 0xFF, 0};
    // Bottom row first: indices 2 1 0, then 0 1 2; rows padded to 4 bytes.
    const Bytes colour = {0x21, 0x00, 0, 0, 0x01, 0x20, 0, 0};
    // Mask: bottom row hides its last pixel, top row shows all.
    const Bytes mask = {0x20, 0, 0, 0, 0x00, 0, 0, 0};
    const IconEntry tiny{1, 1, 24, IconDib(1, 1, 24, {}, {9, 9, 9, 0}, {0, 0, 0, 0})};
    const IconEntry small{3, 2, 4, IconDib(3, 2, 4, palette, colour, mask)};
    const Bytes smallPixels = {1,    2,    3,    0xFF, 10, 20, 30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 10, 20, 30, 0xFF, 0,    0,    0,    0};
    EXPECT_EQ(Read(MakeIconFile(1, {small, tiny}), &w, &h), smallPixels);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Read(MakeIconFile(1, {tiny, small}), &w, &h), Bytes({9, 9, 9, 0xFF}));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // A cursor's directory looks the same, but the component has no decoder for cursors.
    EXPECT_TRUE(Read(MakeIconFile(2, {small, tiny})).empty());

    // 32-bit colour carries its alpha; with every alpha 0 the mask decides instead.
    const Bytes withAlpha = {5, 6, 7, 0x80, 8, 9, 10, 0xFF};
    EXPECT_EQ(
        Read(MakeIconFile(1, {{2, 1, 32, IconDib(2, 1, 32, {}, withAlpha, {0x40, 0, 0, 0})}})),
        withAlpha);
    const Bytes noAlpha = {5, 6, 7, 0, 8, 9, 10, 0};
    EXPECT_EQ(Read(MakeIconFile(1, {{2, 1, 32, IconDib(2, 1, 32, {}, noAlpha, {0x40, 0, 0, 0})}})),
              Bytes({5, 6, 7, 0xFF, 0, 0, 0, 0}));
}

TEST_F(WicImageReaderTest, AHeaderOnlyReadGivesTheSizeAndNoPixels) {
    ScratchDir dir("velk-wic-header");
    const Bytes gif = PillowWrite(dir, Picture5x3(), 5, 3, "header.gif");
    const Bytes icon =
        MakeIconFile(1, {{3, 2, 24, IconDib(3, 2, 24, {}, Bytes(24, 7), Bytes(8, 0))}});
    struct Case {
        const Bytes* file;
        int width, height;
    };
    for (const Case& c : {Case{&gif, 5, 3}, Case{&icon, 3, 2}}) {
        SCOPED_TRACE(c.width);
        ImageLoadParams params;
        InitImageLoadParams(&params, 1);
        BASEIMAGE image{};
        const int blocks = GetTrackedMemoryCount();
        ASSERT_EQ(ReadImageWithParams(&params, nullptr, c.file->data(), c.file->size(), 1, 0, 0, 0,
                                      &image, nullptr, nullptr),
                  0);
        EXPECT_EQ(image.Pixels, nullptr);
        EXPECT_EQ(GetTrackedMemoryCount(), blocks);
        EXPECT_EQ(image.Width, c.width);
        EXPECT_EQ(image.Height, c.height);
        EXPECT_EQ(image.Pitch, c.width * 4);
        FreeTrackedMemory(image.Pixels);  // nothing, unless the read decoded after all
    }
}

TEST_F(WicImageReaderTest, DamagedIconsAndOtherFormatsAreRefused) {
    const Bytes good = IconDib(2, 2, 24, {}, Bytes(16, 7), Bytes(8, 0));
    Bytes truncated = MakeIconFile(1, {{2, 2, 24, good}});
    truncated.resize(truncated.size() - 10);  // the mask is cut
    Bytes pastEnd = MakeIconFile(1, {{2, 2, 24, good}});
    pastEnd[18] = 0xF0;  // the entry's offset points past the file
    Bytes badDepth = MakeIconFile(1, {{2, 2, 24, IconDib(2, 2, 7, {}, Bytes(16, 7), {})}});
    Bytes hugeDib = MakeIconFile(1, {{2, 2, 24, good}});
    // A DIB header claiming a width of two thousand million pixels.
    hugeDib[6 + 16 + 4] = 0xFF;
    hugeDib[6 + 16 + 7] = 0x7F;
    const Bytes noEntries = {0, 0, 1, 0, 0, 0};
    const Bytes pngEntryCut = MakeIconFile(
        1, {{2, 2, 32, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'}}});
    const Bytes notAnImage = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (const Bytes* bad : std::initializer_list<const Bytes*>{
             &truncated, &pastEnd, &badDepth, &hugeDib, &noEntries, &pngEntryCut, &notAnImage}) {
        EXPECT_TRUE(Read(*bad).empty()) << bad->size();
    }
}

TEST_F(WicImageReaderTest, TheReaderWorksOnlyOnMemoryStreams) {
    const Bytes file = MakeIconFile(1, {{1, 1, 24, IconDib(1, 1, 24, {}, {1, 2, 3, 0}, Bytes(4))}});
    MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
    ImageReaderAccess memory{GetMemoryStreamAccess(), stream};
    BASEIMAGE image{};
    ASSERT_EQ(ReadWicImage(&memory, &image, 0), 0);
    EXPECT_EQ(image.Width, 1);
    FreeTrackedMemory(image.Pixels);
    // The same bytes behind other stream operations are refused.
    ImageReaderAccess other{GetFileStreamAccess(), stream};
    image = BASEIMAGE{};
    EXPECT_EQ(ReadWicImage(&other, &image, 0), -1);
    EXPECT_EQ(image.Pixels, nullptr);
    GetMemoryStreamAccess()->Close(stream);
}

}  // namespace
