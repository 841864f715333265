// The readers and writers over libjpeg, libtiff and libpng: JPEG and TIFF files written by Pillow
// and ImageMagick decode to Pillow's pixels; the JPEG source manager completes cut files; our PNG
// files decode in Pillow to their sources and our JPEG files are baseline with the quantisation
// tables of their quality; the DirectShow helpers against test doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "ImageFileBuilders.h"
#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxMemory.h"
#include "Main/DxSoundConvert.h"
#include "Main/DxUseCLib.h"
#include "Main/Windows/DxSoundConvertWin.h"
#include "MemoryCeiling.h"
#include "PillowOracle.h"
#include "platform/DShow.h"

using namespace ZiDaz;
using namespace velk_test;

namespace {

std::u16string Widen(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Runs a Python program (with Pillow) that writes its files into the folder.
void RunPillowScript(const ScratchDir& dir, const std::string& script) {
    { std::ofstream(dir.path / "make.py") << script; }
    const std::string command =
        "/usr/bin/python3 '" + HostPath(dir.path / "make.py") + "' '" + HostPath(dir.path) + "'";
    ASSERT_EQ(HostSystem(command), 0);
}

void RunConvert(const ScratchDir& dir, const std::string& arguments) {
    // ImageMagick's convert itself, by its full path.
    const std::string command = "cd '" + HostPath(dir.path) + "' && /usr/bin/convert " + arguments;
    ASSERT_EQ(HostSystem(command), 0) << command;
}

constexpr const char* kSources = R"(import sys, random
from PIL import Image
d = sys.argv[1]
random.seed(9)
def img(mode, size, values):
    im = Image.new(mode, size)
    im.putdata([values() for _ in range(size[0] * size[1])])
    return im
smooth = lambda: (random.randrange(100, 140), random.randrange(0, 256, 64), random.randrange(256))
)";

TEST(UseCLibTest, JpegFilesDecodeToPillowsPixels) {
    ScratchDir dir("jpegreader");
    RunPillowScript(dir, std::string(kSources) + R"(
img('RGB', (37, 21), smooth).save(d + '/baseline.jpg', quality=90)
img('RGB', (37, 21), smooth).save(d + '/progressive.jpg', quality=75, progressive=True)
img('RGB', (16, 16), smooth).save(d + '/444.jpg', quality=95, subsampling=0)
img('L', (13, 9), lambda: random.randrange(256)).save(d + '/grey.jpg')
img('RGB', (3, 2), smooth).save(d + '/tiny.jpg')
img('CMYK', (11, 7), lambda: smooth() + (random.randrange(256),)).save(d + '/cmyk.jpg')
img('RGB', (30, 20), smooth).save(d + '/source.ppm')
)");
    RunConvert(dir, "source.ppm -quality 85 magick-baseline.jpg");
    RunConvert(dir, "source.ppm -interlace JPEG -quality 70 magick-progressive.jpg");
    RunConvert(dir, "source.ppm -colorspace CMYK magick-cmyk.jpg");
    const char* colour[] = {"baseline.jpg", "progressive.jpg",     "444.jpg",
                            "tiny.jpg",     "magick-baseline.jpg", "magick-progressive.jpg"};
    std::vector<std::filesystem::path> paths;
    for (const char* name : colour) paths.push_back(dir.path / name);
    paths.push_back(dir.path / "grey.jpg");
    const auto decoded = PillowDecode(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].string());
        BASEIMAGE image;
        const Bytes file = ReadBytes(paths[i]);
        ASSERT_EQ(RunReader(ReadJpegImage, file, &image), 0);
        ASSERT_FALSE(decoded[i].empty());
        EXPECT_EQ(ImagePixels(image), decoded[i]);
        EXPECT_EQ(image.Pitch, image.Width * image.Format.BytesPerPixel);
        FreeTrackedMemory(image.Pixels);
        // The 32-bit form of colour images: the same colours, a fourth byte of 255, rows
        // unpadded; grey stays one byte a pixel.
        const bool grey = i + 1 == paths.size();
        ASSERT_EQ(RunReader(ReadJpegImageXrgb8, file, &image), 0);
        EXPECT_EQ(ImagePixels(image), decoded[i]);
        EXPECT_EQ(image.Format.BytesPerPixel, grey ? 1 : 4);
        EXPECT_EQ(image.Pitch, image.Width * image.Format.BytesPerPixel);
        if (!grey) {
            EXPECT_EQ(image.Format.RedMask, 0xFF0000u);
            EXPECT_EQ(image.Format.AlphaMask, 0u);
            int fourth = 0;
            for (int p = 0; p < image.Width * image.Height; ++p)
                fourth += static_cast<const std::uint8_t*>(image.Pixels)[4 * p + 3] == 255;
            EXPECT_EQ(fourth, image.Width * image.Height);
        }
        FreeTrackedMemory(image.Pixels);
    }
    BASEIMAGE image;
    // Greyscale: one byte a pixel with the grey palette, rows unpadded.
    ASSERT_EQ(RunReader(ReadJpegImage, ReadBytes(dir.path / "grey.jpg"), &image), 0);
    EXPECT_EQ(image.Format.BytesPerPixel, 1);
    EXPECT_EQ(image.Pitch, 13);
    EXPECT_EQ(image.Format.Palette[200][1], 200);
    FreeTrackedMemory(image.Pixels);
    // 3 x 2: pitch 9.
    ASSERT_EQ(RunReader(ReadJpegImage, ReadBytes(dir.path / "tiny.jpg"), &image), 0);
    EXPECT_EQ(image.Pitch, 9);
    EXPECT_EQ(image.Format.BytesPerPixel, 3);
    FreeTrackedMemory(image.Pixels);
    // Header only: the size, no pixels.
    ASSERT_EQ(RunReader(ReadJpegImage, ReadBytes(dir.path / "baseline.jpg"), &image, 1), 0);
    EXPECT_EQ(image.Width, 37);
    EXPECT_EQ(image.Height, 21);
    EXPECT_EQ(image.Pixels, nullptr);

    // CMYK (Adobe, inverted): red, green, blue = k x c / 255, k x m / 255, k x y / 255 of the
    // stored components, which are 255 minus Pillow's CMYK values.
    using Case = std::pair<const char*, ImageReader>;
    for (const auto& [name, reader] :
         {Case{"cmyk.jpg", ReadJpegImage}, Case{"magick-cmyk.jpg", ReadJpegImage},
          Case{"cmyk.jpg", ReadJpegImageXrgb8}}) {
        SCOPED_TRACE(name);
        const Bytes cmyk = PillowDecode({dir.path / name}, "CMYK")[0];
        ASSERT_EQ(RunReader(reader, ReadBytes(dir.path / name), &image), 0);
        EXPECT_EQ(image.Format.BytesPerPixel, 3);
        ASSERT_EQ(cmyk.size(), std::size_t(image.Width) * image.Height * 4);
        Bytes expected;
        for (std::size_t i = 0; i < cmyk.size(); i += 4) {
            const int c = 255 - cmyk[i], m = 255 - cmyk[i + 1], y = 255 - cmyk[i + 2],
                      k = 255 - cmyk[i + 3];
            expected.insert(expected.end(), {std::uint8_t(k * c / 255), std::uint8_t(k * m / 255),
                                             std::uint8_t(k * y / 255)});
        }
        EXPECT_EQ(ImagePixels(image), expected);
        FreeTrackedMemory(image.Pixels);
    }
}

// A JPEG file of random colours (or grey) made by libjpeg's own compressor, which can code it
// arithmetically and put restart markers where Pillow and ImageMagick do not.
struct JpegCoding {
    const char* name;
    bool grey;
    bool arithmetic;
    bool progressive;
    unsigned restartRows;
};

Bytes EncodeWithLibjpeg(const JpegCoding& coding, int width, int height) {
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &out, &size);
    const int components = coding.grey ? 1 : 3;
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = components;
    compressor.in_color_space = coding.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 85, TRUE);
    compressor.arith_code = coding.arithmetic ? TRUE : FALSE;
    if (coding.progressive) jpeg_simple_progression(&compressor);
    compressor.restart_in_rows = static_cast<int>(coding.restartRows);
    jpeg_start_compress(&compressor, TRUE);
    const Bytes pixels = RandomBytes(std::size_t(width) * height * components, 23);
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) +
                       std::size_t(compressor.next_scanline) * width * components;
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    Bytes file(out, out + size);
    jpeg_destroy_compress(&compressor);
    std::free(out);
    return file;
}

// The offset of the first frame header's marker (SOF0 to SOF15 but DHT, JPG and DAC).
std::size_t FrameHeaderAt(const Bytes& file) {
    for (std::size_t i = 2; i + 9 < file.size(); ++i) {
        const int m = file[i + 1];
        if (file[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return i;
        }
    }
    return 0;
}

TEST(UseCLibTest, ArithmeticCodedAndRestartMarkedJpegsDecodeToPillowsPixels) {
    ScratchDir dir("jpegcodings");
    const JpegCoding codings[] = {
        {"arithmetic.jpg", false, true, false, 0},
        {"arithmetic-progressive.jpg", false, true, true, 0},
        {"arithmetic-grey.jpg", true, true, false, 0},
        {"restart.jpg", false, false, false, 1},
        {"restart-progressive.jpg", false, false, true, 1},
        {"arithmetic-restart.jpg", false, true, false, 1},
    };
    std::vector<std::filesystem::path> paths;
    std::vector<Bytes> files;
    for (const JpegCoding& coding : codings) {
        files.push_back(EncodeWithLibjpeg(coding, 45, 29));
        const Bytes& file = files.back();
        // The file really is coded so: an arithmetic frame header (SOF9 or SOF10), restart
        // markers.
        const std::size_t frame = FrameHeaderAt(file);
        ASSERT_NE(frame, 0u) << coding.name;
        EXPECT_EQ(file[frame + 1] >= 0xC9, coding.arithmetic) << coding.name;
        bool restart = false;
        for (std::size_t i = 0; i + 1 < file.size(); ++i)
            restart |= file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7;
        EXPECT_EQ(restart, coding.restartRows != 0) << coding.name;
        paths.push_back(dir.path / coding.name);
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const auto decoded = PillowDecode(paths);
    const int blocks = GetTrackedMemoryCount();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(codings[i].name);
        BASEIMAGE image;
        ASSERT_EQ(RunReader(ReadJpegImage, files[i], &image), 0);
        ASSERT_FALSE(decoded[i].empty());
        EXPECT_EQ(image.Width, 45);
        EXPECT_EQ(image.Format.BytesPerPixel, codings[i].grey ? 1 : 3);
        EXPECT_EQ(ImagePixels(image), decoded[i]);
        FreeTrackedMemory(image.Pixels);
        // Cut short, each still reads as -1 or as a whole image.
        for (std::size_t cut = 0; cut < files[i].size(); cut += 37) {
            const Bytes part(files[i].begin(), files[i].begin() + std::ptrdiff_t(cut));
            if (RunReader(ReadJpegImage, part, &image) == 0) FreeTrackedMemory(image.Pixels);
        }
    }
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// Samples of 12 bits (the extended frames' other precision) are not read by this 8-bit decoder:
// the reader refuses them, header-only included, and keeps nothing.
TEST(UseCLibTest, TwelveBitJpegsAreRefused) {
    const int blocks = GetTrackedMemoryCount();
    for (const JpegCoding& coding : {JpegCoding{"huffman", false, false, false, 0},
                                     JpegCoding{"arithmetic", true, true, false, 0}}) {
        SCOPED_TRACE(coding.name);
        Bytes file = EncodeWithLibjpeg(coding, 16, 8);
        const std::size_t frame = FrameHeaderAt(file);
        ASSERT_NE(frame, 0u);
        ASSERT_EQ(file[frame + 4], 8);
        file[frame + 4] = 12;
        if (file[frame + 1] == 0xC0) file[frame + 1] = 0xC1;  // 12 bits come in extended frames
        BASEIMAGE image;
        EXPECT_EQ(RunReader(ReadJpegImage, file, &image), -1);
        EXPECT_EQ(RunReader(ReadJpegImageXrgb8, file, &image), -1);
        EXPECT_EQ(RunReader(ReadJpegImage, file, &image, 1), -1);
        EXPECT_EQ(image.Pixels, nullptr);
    }
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// The memory stream's functions under other names: readers take it for a stream of unknown kind
// and go through Read in blocks.
std::size_t BlockRead(void* buffer, std::size_t size, std::size_t count, void* stream) {
    return GetMemoryStreamAccess()->Read(buffer, size, count, stream);
}

int RunThroughBlocks(ImageReader reader, const Bytes& file, BASEIMAGE* image) {
    std::memset(image, 0, sizeof(*image));
    StreamReaderOps ops = *GetMemoryStreamAccess();
    ops.Read = BlockRead;
    MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
    ImageReaderAccess access{&ops, stream};
    const int r = reader(&access, image, 0);
    ops.Close(stream);
    return r;
}

TEST(UseCLibTest, JpegStreamsThatEndEarlyOrAreNotJpeg) {
    ScratchDir dir("jpegcut");
    RunPillowScript(dir, std::string(kSources) + R"(
img('RGB', (24, 24), smooth).save(d + '/a.jpg', quality=80)
img('RGB', (24, 24), smooth).save(d + '/p.jpg', quality=80, progressive=True)
img('RGB', (200, 150), smooth).save(d + '/big.jpg', quality=95)
)");
    BASEIMAGE image;
    // Not starting with 0xFF: refused before libjpeg is involved.
    EXPECT_EQ(RunReader(ReadJpegImage, Bytes{0xFE, 0xD8, 0xFF}, &image), -1);
    EXPECT_EQ(RunReader(ReadJpegImage, Bytes{}, &image), -1);
    // Nothing after the first byte but the first byte: the empty-input error; no SOI: an error.
    EXPECT_EQ(RunReader(ReadJpegImage, Bytes{0xFF}, &image), -1);
    EXPECT_EQ(RunReader(ReadJpegImage, Bytes{0xFF, 0x00, 0x12}, &image), -1);
    for (const char* name : {"a.jpg", "p.jpg", "big.jpg"}) {
        const Bytes file = ReadBytes(dir.path / name);
        const bool big = std::string(name) == "big.jpg";
        const int blocks = GetTrackedMemoryCount();
        // A file cut after its header is completed with the end-of-image code and decodes.
        const Bytes half(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 3 / 4));
        ASSERT_EQ(RunReader(ReadJpegImage, half, &image), 0) << name;
        EXPECT_EQ(image.Width, big ? 200 : 24);
        FreeTrackedMemory(image.Pixels);
        // Read in 4,096-byte blocks from a stream of unknown kind: the same pixels, and a cut
        // file completed the same way.
        BASEIMAGE inPlace, blocks4k;
        for (const Bytes* f : {&file, &half}) {
            ASSERT_EQ(RunReader(ReadJpegImage, *f, &inPlace), 0);
            ASSERT_EQ(RunThroughBlocks(ReadJpegImage, *f, &blocks4k), 0);
            EXPECT_EQ(ImagePixels(blocks4k), ImagePixels(inPlace));
            FreeTrackedMemory(inPlace.Pixels);
            FreeTrackedMemory(blocks4k.Pixels);
        }
        // Every cut and bit flip: -1 or a complete image, nothing left allocated.
        for (std::size_t cut = 0; cut < file.size(); cut += big ? 97 : 3) {
            const Bytes part(file.begin(), file.begin() + std::ptrdiff_t(cut));
            if (RunReader(ReadJpegImage, part, &image) == 0) {
                EXPECT_EQ(image.Pitch, big ? 600 : 72);
                FreeTrackedMemory(image.Pixels);
            }
            if (RunThroughBlocks(ReadJpegImage, part, &image) == 0) FreeTrackedMemory(image.Pixels);
        }
        for (std::size_t bit = 16; bit < std::min<std::size_t>(file.size(), 400) * 8; bit += 7) {
            Bytes flipped = file;
            flipped[bit / 8] ^= std::uint8_t(1 << (bit % 8));
            if (RunReader(ReadJpegImage, flipped, &image) == 0) FreeTrackedMemory(image.Pixels);
        }
        EXPECT_EQ(GetTrackedMemoryCount(), blocks);
    }
}

// The frame header's height and width replaced: a small file that claims a vast image.
Bytes WithClaimedSize(Bytes file, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 0; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = std::uint8_t(height >> 8);
            file[i + 6] = std::uint8_t(height);
            file[i + 7] = std::uint8_t(width >> 8);
            file[i + 8] = std::uint8_t(width);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(UseCLibTest, JpegClaimsBeyondTheImageLimitAreRefusedBeforeDecoding) {
    ScratchDir dir("jpegclaim");
    RunPillowScript(dir, std::string(kSources) + R"(
img('L', (16, 16), lambda: random.randrange(256)).save(d + '/grey.jpg', progressive=True)
img('RGB', (16, 16), smooth).save(d + '/colour.jpg', quality=80)
)");
    const Bytes grey = ReadBytes(dir.path / "grey.jpg");
    const Bytes colour = ReadBytes(dir.path / "colour.jpg");
    BASEIMAGE image;
    const int blocks = GetTrackedMemoryCount();
    struct Case {
        const char* name;
        Bytes file;
    };
    // The grey image itself would fit (538 MB), but a progressive file needs two bytes per sample
    // for its coefficients first; the colour one is three times the limit.
    for (const Case& c : {Case{"progressive grey 23200", WithClaimedSize(grey, 23200, 23200)},
                          Case{"baseline colour 60000", WithClaimedSize(colour, 60000, 60000)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunReader(ReadJpegImage, c.file, &image), -1);
        // The header alone still tells the claimed size.
        ASSERT_EQ(RunReader(ReadJpegImage, c.file, &image, 1), 0);
        EXPECT_GT(image.Width, 20000);
    }
    // A progressive claim within the limit that the file's data can hold decodes (the missing
    // scans stay as libjpeg leaves them).
    ASSERT_EQ(RunReader(ReadJpegImage, WithClaimedSize(grey, 200, 100), &image), 0);
    EXPECT_EQ(image.Width, 200);
    FreeTrackedMemory(image.Pixels);
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// Within the image limit a claim must still be one the file's bytes can hold: every block of the
// first scan takes at least a bit, and libjpeg would fill what is missing with grey at the full
// claimed size (a few hundred bytes cost 900 MB and seconds).
TEST(UseCLibTest, JpegClaimsTheFilesDataCannotHoldAreRefused) {
    ScratchDir dir("jpegdata");
    RunPillowScript(dir, std::string(kSources) + R"(
img('L', (16, 16), lambda: random.randrange(256)).save(d + '/grey.jpg', quality=90)
img('L', (16, 16), lambda: random.randrange(256)).save(d + '/p.jpg', progressive=True)
img('RGB', (16, 16), smooth).save(d + '/colour.jpg', quality=80)
)");
    const Bytes grey = ReadBytes(dir.path / "grey.jpg");
    ASSERT_LT(grey.size(), 1000u);
    BASEIMAGE image;
    const int blocks = GetTrackedMemoryCount();
    for (const Bytes& file :
         {WithClaimedSize(grey, 30000, 30000), WithClaimedSize(grey, 4000, 4000),
          WithClaimedSize(ReadBytes(dir.path / "p.jpg"), 4000, 4000),
          WithClaimedSize(ReadBytes(dir.path / "colour.jpg"), 3000, 3000)}) {
        EXPECT_EQ(RunReader(ReadJpegImage, file, &image), -1);
        EXPECT_EQ(RunReader(ReadJpegImageXrgb8, file, &image), -1);
    }
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
    // The 30000 x 30000 claim is refused without taking its memory.
    const Bytes vast = WithClaimedSize(grey, 30000, 30000);
    const auto verdict = WithinMemoryCeiling(std::size_t(64) << 20, [&vast] {
        BASEIMAGE refused;
        return RunReader(ReadJpegImage, vast, &refused) == -1;
    });
    if (verdict) {
        EXPECT_TRUE(*verdict);
    }
}

// Each TIFF reads as its decoded pixels, in rows of 32-bit pixels, and leaves nothing allocated
// once its pixels are freed.
void ExpectTiffsDecodeTo(const std::vector<std::filesystem::path>& paths,
                         const std::vector<Bytes>& decoded) {
    const int blocks = GetTrackedMemoryCount();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].string());
        BASEIMAGE image;
        ASSERT_EQ(RunReader(ReadTiffImage, ReadBytes(paths[i]), &image), 0);
        ASSERT_FALSE(decoded[i].empty());
        EXPECT_EQ(ImagePixels(image, true), decoded[i]);
        EXPECT_EQ(image.Pitch, image.Width * 4);
        FreeTrackedMemory(image.Pixels);
    }
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// The file cut every step bytes reads as -1 or as an image, and leaves nothing allocated.
void ExpectCutTiffsLeaveNothing(const Bytes& file, std::size_t step) {
    const int blocks = GetTrackedMemoryCount();
    for (std::size_t cut = 0; cut < file.size(); cut += step) {
        BASEIMAGE image;
        const Bytes part(file.begin(), file.begin() + std::ptrdiff_t(cut));
        if (RunReader(ReadTiffImage, part, &image) == 0) FreeTrackedMemory(image.Pixels);
    }
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// Straight RGBA bytes as the TIFF reader gives them back: libtiff premultiplies the colour by the
// alpha with rounding (`premultiply`, for unassociated alpha; associated alpha is stored that
// way), and the reader divides it by the alpha again, rounding down. Transparent pixels are
// transparent black.
Bytes ThroughLibtiffAlpha(Bytes rgba, bool premultiply) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (std::size_t c = i; c < i + 3; ++c) {
            const unsigned p = premultiply ? (rgba[c] * a + 127) / 255 : rgba[c];
            rgba[c] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, p * 255 / a));
        }
    }
    return rgba;
}

TEST(UseCLibTest, TiffStripLayoutsDecodeToPillowsPixels) {
    ScratchDir dir("tiffreader");
    RunPillowScript(dir, std::string(kSources) + R"(
img('RGB', (6, 40), smooth).save(d + '/source.ppm')
img('RGBA', (9, 13), lambda: smooth() + (random.randrange(256),)).save(d + '/source-rgba.png')
img('RGB', (8, 9), smooth).save(d + '/pillow.tif')
img('RGB', (8, 9), smooth).save(d + '/pillow-lzw.tif', compression='tiff_lzw')
img('L', (5, 4), lambda: random.randrange(256)).save(d + '/pillow-grey.tif')
)");
    RunConvert(dir, "source.ppm -define tiff:rows-per-strip=16 strips16.tif");
    RunConvert(dir, "source.ppm -define tiff:rows-per-strip=1 strips1.tif");
    RunConvert(dir, "source.ppm -define tiff:rows-per-strip=7 -compress zip strips7.tif");
    RunConvert(dir, "source.ppm -endian MSB -define tiff:rows-per-strip=40 bigendian.tif");
    RunConvert(dir, "source-rgba.png -define tiff:rows-per-strip=5 rgba.tif");
    std::vector<std::filesystem::path> paths;
    for (const char* name : {"strips16.tif", "strips1.tif", "strips7.tif", "bigendian.tif",
                             "rgba.tif", "pillow.tif", "pillow-lzw.tif", "pillow-grey.tif"}) {
        paths.push_back(dir.path / name);
    }
    // libtiff's RGBA reading premultiplies unassociated alpha, and the reader divides it out again.
    auto decoded = PillowDecode(paths, "RGBA");
    decoded[4] = ThroughLibtiffAlpha(decoded[4], true);
    ExpectTiffsDecodeTo(paths, decoded);
    BASEIMAGE image;
    ASSERT_EQ(RunReader(ReadTiffImage, ReadBytes(dir.path / "strips16.tif"), &image, 1), 0);
    EXPECT_EQ(image.Height, 40);
    EXPECT_EQ(image.Pixels, nullptr);
    // "IM" is no byte order.
    Bytes notTiff = ReadBytes(dir.path / "strips16.tif");
    notTiff[1] = 'M';
    EXPECT_EQ(RunReader(ReadTiffImage, notTiff, &image), -1);
    ExpectCutTiffsLeaveNothing(ReadBytes(dir.path / "strips7.tif"), 5);
}

// Tiled TIFFs, which have no strips, read whole as well: colour, and alpha straight as in strips;
// tiles that overhang the image's right and bottom edges are cut off.
TEST(UseCLibTest, TiffTileLayoutsDecodeToPillowsPixels) {
    ScratchDir dir("tifftiles");
    RunPillowScript(dir, std::string(kSources) + R"(
img('RGB', (37, 23), smooth).save(d + '/source.ppm')
img('RGBA', (20, 35), lambda: smooth() + (random.randrange(256),)).save(d + '/source-rgba.png')
)");
    RunConvert(dir, "source.ppm -define tiff:tile-geometry=16x16 tiled.tif");
    RunConvert(dir, "source.ppm -define tiff:tile-geometry=32x16 -compress zip tiled-zip.tif");
    RunConvert(dir, "source-rgba.png -define tiff:tile-geometry=16x16 tiled-rgba.tif");
    const std::vector<std::filesystem::path> paths = {
        dir.path / "tiled.tif", dir.path / "tiled-zip.tif", dir.path / "tiled-rgba.tif"};
    auto decoded = PillowDecode(paths, "RGBA");
    decoded[2] = ThroughLibtiffAlpha(decoded[2], true);
    ExpectTiffsDecodeTo(paths, decoded);
    ExpectCutTiffsLeaveNothing(ReadBytes(paths[1]), 7);
}

// Alpha in TIFF files is straight in the image, however the file stores it: a half-transparent
// white pixel stays white (libtiff's RGBA reading would hand it over as grey), unassociated and
// associated alpha alike, while grey with alpha, which libtiff leaves straight, is untouched.
TEST(UseCLibTest, TiffAlphaComesOutStraight) {
    ScratchDir dir("tiffalpha");
    RunPillowScript(dir, std::string(kSources) + R"(
rgba = img('RGBA', (7, 5), lambda: (random.randrange(256), random.randrange(256),
                                    random.randrange(256), random.choice([0, 1, 128, 200, 255])))
rgba.putpixel((0, 0), (255, 255, 255, 128))
rgba.save(d + '/unassociated.tif')
rgba.save(d + '/alpha.png')
img('LA', (6, 3), lambda: (random.randrange(256), random.randrange(256))).save(d + '/grey.tif')
)");
    // ImageMagick stores associated alpha: the colour premultiplied, as libtiff hands it over.
    RunConvert(dir, "alpha.png -define tiff:alpha=associated associated.tif");
    const auto path = [&](const char* name) { return dir.path / name; };
    const Bytes unassociated = ReadBytes(path("unassociated.tif"));
    BASEIMAGE image;
    ASSERT_EQ(RunReader(ReadTiffImage, unassociated, &image), 0);
    const Bytes pixels = ImagePixels(image, true);
    FreeTrackedMemory(image.Pixels);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), (Bytes{255, 255, 255, 128}));
    EXPECT_EQ(pixels,
              ThroughLibtiffAlpha(PillowDecode({path("unassociated.tif")}, "RGBA")[0], true));

    ASSERT_EQ(RunReader(ReadTiffImage, ReadBytes(path("associated.tif")), &image), 0);
    // Pillow divides associated alpha out as the reader does.
    EXPECT_EQ(ImagePixels(image, true), PillowDecode({path("associated.tif")}, "RGBA")[0]);
    FreeTrackedMemory(image.Pixels);

    ASSERT_EQ(RunReader(ReadTiffImage, ReadBytes(path("grey.tif")), &image), 0);
    EXPECT_EQ(ImagePixels(image, true), PillowDecode({path("grey.tif")}, "RGBA")[0]);
    FreeTrackedMemory(image.Pixels);
}

// A little-endian TIFF of 8-bit RGB strips, made field by field.
Bytes MakeStripTiff(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                    bool writeRowsPerStrip, const Bytes& pixels) {
    const std::uint32_t strips = rowsPerStrip == 0 ? 1 : (height + rowsPerStrip - 1) / rowsPerStrip;
    const std::uint32_t stripRows = rowsPerStrip == 0 ? height : rowsPerStrip;
    Bytes f = {'I', 'I', 42, 0};
    Put(f, 8, 4);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> entries;
    const std::uint32_t ifdSize = 2 + 12 * 11 + 4;
    const std::uint32_t arrays = 8 + ifdSize;
    const std::uint32_t data = arrays + strips * 8 + 8;
    entries.push_back({256, 4, 1, width});
    entries.push_back({257, 4, 1, height});
    entries.push_back({258, 3, 3, arrays + strips * 8});
    entries.push_back({259, 3, 1, 1});
    entries.push_back({262, 3, 1, 2});
    entries.push_back({273, 4, strips, strips == 1 ? data : arrays});
    entries.push_back({277, 3, 1, 3});
    if (writeRowsPerStrip) entries.push_back({278, 4, 1, rowsPerStrip});
    const std::uint32_t lastBytes = (height - (strips - 1) * stripRows) * width * 3;
    entries.push_back({279, 4, strips, strips == 1 ? lastBytes : arrays + strips * 4});
    entries.push_back({284, 3, 1, 1});
    Put(f, static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        Put(f, e.tag, 2);
        Put(f, e.type, 2);
        Put(f, e.count, 4);
        Put(f, e.value, 4);
    }
    Put(f, 0, 4);
    f.resize(arrays, 0);
    for (std::uint32_t s = 0; s < strips; ++s) Put(f, data + s * stripRows * width * 3, 4);
    for (std::uint32_t s = 0; s < strips; ++s) {
        Put(f, s + 1 < strips ? stripRows * width * 3 : lastBytes, 4);
    }
    Put(f, 0x00080008, 4);
    Put(f, 0x00000008, 4);
    f.resize(data, 0);
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

TEST(UseCLibTest, TiffStripsFillTheirRowsAndAZeroStripHeightIsTheWholeImage) {
    const std::uint32_t width = 3, height = 40;
    const Bytes pixels = RandomBytes(width * height * 3, 41);
    auto expectRows = [&](const Bytes& file) {
        BASEIMAGE image;
        ASSERT_EQ(RunReader(ReadTiffImage, file, &image), 0);
        ASSERT_EQ(image.Height, 40);
        const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* q = p + y * image.Pitch + x * 4;
                const std::uint8_t* s = pixels.data() + (y * width + x) * 3;
                ASSERT_EQ(Bytes(q, q + 4), (Bytes{s[2], s[1], s[0], 255})) << y;
            }
        }
        FreeTrackedMemory(image.Pixels);
    };
    // Three strips of 16 rows and height 40: the last strip's 8 rows are rows 32 to 39.
    expectRows(MakeStripTiff(width, height, 16, true, pixels));
    // No tag: one strip.
    expectRows(MakeStripTiff(width, height, 0, false, pixels));
    // A RowsPerStrip of 0 would never advance the strip loop. This libtiff already refuses such
    // a file at open; the reader would take it as the whole height.
    BASEIMAGE image;
    EXPECT_EQ(RunReader(ReadTiffImage, MakeStripTiff(width, height, 0, true, pixels), &image), -1);
}

TEST(UseCLibTest, PngWriterFilesDecodeInPillowToTheirSources) {
    ScratchDir dir("pngwriter");
    BASEIMAGE argb{}, rgb{};
    InitColorFormatArgb8(&argb.Format);
    argb.Width = 2;
    argb.Height = 2;
    argb.Pitch = 8;
    Bytes argbPixels = RandomBytes(8 * 2, 51);
    argb.Pixels = argbPixels.data();
    InitColorFormatRgb24(&rgb.Format);
    rgb.Width = 5;
    rgb.Height = 3;
    rgb.Pitch = 16;  // padded rows are written unpadded
    Bytes rgbPixels = RandomBytes(16 * 3, 52);
    rgb.Pixels = rgbPixels.data();
    const auto argbPath = dir.path / "argb.png";
    const auto rgbPath = dir.path / "rgb.png";
    ASSERT_EQ(WriteBaseImagePngFile(Widen(argbPath).c_str(), &argb, 6), 0);
    // The narrow path, in the library's narrow encoding, is taken when there is no wide one.
    const std::int32_t narrow = NarrowEncoding, wide = WideEncoding;
    NarrowEncoding = CharEncoding::Utf8;
    WideEncoding = CharEncoding::Utf16Le;
    const int narrowResult = EncodePngFile(nullptr, rgbPath.string().c_str(), &rgb, 9);
    NarrowEncoding = narrow;
    WideEncoding = wide;
    ASSERT_EQ(narrowResult, 0);
    // Colour types 6 and 2.
    EXPECT_EQ(ReadBytes(argbPath)[25], 6);
    EXPECT_EQ(ReadBytes(rgbPath)[25], 2);
    EXPECT_EQ(PillowDecode({argbPath}, "RGBA")[0], ImagePixels(argb, true));
    EXPECT_EQ(PillowDecode({rgbPath})[0], ImagePixels(rgb));
    // Other formats go through the pixel reader.
    BASEIMAGE r565{};
    InitColorFormatR5G6B5(&r565.Format);
    r565.Width = 3;
    r565.Height = 2;
    r565.Pitch = 6;
    Bytes r565Pixels = RandomBytes(12, 53);
    r565.Pixels = r565Pixels.data();
    const auto r565Path = dir.path / "r565.png";
    ASSERT_EQ(WriteBaseImagePngFile(Widen(r565Path).c_str(), &r565, 6), 0);
    Bytes r565Expected;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            int r, g, b;
            ReadBaseImagePixelRgba(&r565, x, y, &r, &g, &b, nullptr);
            r565Expected.insert(r565Expected.end(),
                                {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
        }
    }
    EXPECT_EQ(PillowDecode({r565Path})[0], r565Expected);
    // Both PNG readers read them back.
    BASEIMAGE back;
    ASSERT_EQ(RunReader(ReadPngImage, ReadBytes(argbPath), &back), 0);
    EXPECT_EQ(ImagePixels(back, true), ImagePixels(argb, true));
    FreeTrackedMemory(back.Pixels);
    // A file that cannot be created, and a level zlib refuses.
    EXPECT_EQ(WriteBaseImagePngFile(Widen(dir.path / "no" / "such.png").c_str(), &rgb, 6), -1);
    const int blocks = GetTrackedMemoryCount();
    EXPECT_EQ(WriteBaseImagePngFile(Widen(dir.path / "bad.png").c_str(), &rgb, 42), -1);
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// The baseline luminance and chrominance tables scaled as libjpeg scales them for a quality.
std::vector<int> ScaledTable(const int (&base)[64], int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<int> out;
    for (int v : base) out.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
    return out;
}

TEST(UseCLibTest, JpegWriterFilesAreBaselineWithTheirQualitysTables) {
    ScratchDir dir("jpegwriter");
    static const int kLuminance[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int kChrominance[64] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    BASEIMAGE image{};
    InitColorFormatXrgb8(&image.Format);
    image.Width = 19;
    image.Height = 11;
    image.Pitch = 19 * 4;
    Bytes pixels = RandomBytes(19 * 4 * 11, 61);
    image.Pixels = pixels.data();
    const std::string tables = R"(import sys
from PIL import Image
for p in sys.argv[1:]:
    im = Image.open(p)
    q = im.quantization
    print(' '.join(str(v) for t in (q[0], q[1]) for v in t))
)";
    { std::ofstream(dir.path / "tables.py") << tables; }
    for (int quality : {100, 90, 10}) {
        SCOPED_TRACE(quality);
        const auto path = dir.path / ("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(WriteBaseImageJpegFile(Widen(path).c_str(), &image, quality, 0), 0);
        const Bytes file = ReadBytes(path);
        // Baseline: a SOF0 frame and no progressive or extended one.
        bool sof0 = false, other = false;
        for (std::size_t i = 0; i + 1 < file.size(); ++i) {
            if (file[i] != 0xFF) continue;
            sof0 |= file[i + 1] == 0xC0;
            other |= file[i + 1] == 0xC1 || file[i + 1] == 0xC2;
        }
        EXPECT_TRUE(sof0);
        EXPECT_FALSE(other);
        // The sampling flag makes no difference.
        const auto flagged = dir.path / "flagged.jpg";
        ASSERT_EQ(WriteBaseImageJpegFile(Widen(flagged).c_str(), &image, quality, 1), 0);
        EXPECT_EQ(ReadBytes(flagged), file);
        // Pillow lists the tables in natural order, as the standard's tables are written here.
        std::vector<int> expected = ScaledTable(kLuminance, quality);
        const std::vector<int> chroma = ScaledTable(kChrominance, quality);
        expected.insert(expected.end(), chroma.begin(), chroma.end());
        std::vector<int> got;
        const std::vector<std::uint8_t> listed = HostOutput(
            "/usr/bin/python3 '" + HostPath(dir.path / "tables.py") + "' '" + HostPath(path) + "'");
        std::istringstream numbers(std::string(listed.begin(), listed.end()));
        for (int v; numbers >> v;) got.push_back(v);
        EXPECT_EQ(got, expected);
        // Our reader and Pillow agree on the written file.
        BASEIMAGE back;
        ASSERT_EQ(RunReader(ReadJpegImage, file, &back), 0);
        EXPECT_EQ(ImagePixels(back), PillowDecode({path})[0]);
        FreeTrackedMemory(back.Pixels);
    }
    // A file that cannot be created, and an empty image.
    EXPECT_EQ(WriteBaseImageJpegFile(Widen(dir.path / "none" / "x.jpg").c_str(), &image, 90, 0),
              -1);
    BASEIMAGE empty{};
    InitColorFormatXrgb8(&empty.Format);
    const int blocks = GetTrackedMemoryCount();
    EXPECT_EQ(WriteBaseImageJpegFile(Widen(dir.path / "empty.jpg").c_str(), &empty, 90, 0), -1);
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
}

// The writer takes every pixel format: the file of an image in any layout is the very file of
// the same colours in 32-bit rows (what each pixel reads as), whether the writer hands the rows
// to libjpeg as they are or builds them pixel by pixel.
TEST(UseCLibTest, JpegWriterFilesOfEveryLayoutHoldTheImagesColours) {
    ScratchDir dir("jpegwriterformats");
    const int width = 21, height = 9;
    struct Case {
        const char* name;
        int (*init)(COLORFORMAT*);
    };
    const Case cases[] = {
        {"ARGB8", InitColorFormatArgb8},   {"ABGR8", InitColorFormatAbgr8},
        {"RGB24", InitColorFormatRgb24},   {"BGR24", InitColorFormatBgr24},
        {"R5G6B5", InitColorFormatR5G6B5}, {"X1R5G5B5", InitColorFormatX1R5G5B5},
        {"Pal8", InitColorFormatPal8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASEIMAGE image{};
        c.init(&image.Format);
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k)
                image.Format.Palette[i][k] = static_cast<std::uint8_t>(i * (k + 3) + 17);
        image.Width = width;
        image.Height = height;
        image.Pitch = width * image.Format.BytesPerPixel + 3;  // rows padded beyond the width
        Bytes pixels = RandomBytes(std::size_t(image.Pitch) * height, 71);
        image.Pixels = pixels.data();
        // The same colours as XRGB8.
        BASEIMAGE xrgb{};
        InitColorFormatXrgb8(&xrgb.Format);
        xrgb.Width = width;
        xrgb.Height = height;
        xrgb.Pitch = width * 4;
        Bytes words(std::size_t(width) * height * 4, 0);
        xrgb.Pixels = words.data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int r = 0, g = 0, b = 0, a = 0;
                ReadBaseImagePixelRgba(&image, x, y, &r, &g, &b, &a);
                std::uint8_t* p = words.data() + (y * width + x) * 4;
                p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r);
            }
        const auto path = dir.path / "image.jpg", reference = dir.path / "reference.jpg";
        ASSERT_EQ(WriteBaseImageJpegFile(Widen(path).c_str(), &image, 95, 0), 0);
        ASSERT_EQ(WriteBaseImageJpegFile(Widen(reference).c_str(), &xrgb, 95, 0), 0);
        const Bytes file = ReadBytes(path);
        EXPECT_EQ(file, ReadBytes(reference));
        // And the file is one Pillow reads at the image's size.
        EXPECT_EQ(PillowDecode({path})[0].size(), std::size_t(width) * height * 3);
    }
}

// ---- The DirectShow helpers, against test doubles ------------------------------------------

struct FakePin : IPin {
    PIN_DIRECTION direction;
    int references = 1;
    explicit FakePin(PIN_DIRECTION d) : direction(d) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++references); }
    ULONG Release() override { return ULONG(--references); }
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION* d) override {
        *d = direction;
        return S_OK;
    }
    HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return E_NOTIMPL; }
    HRESULT BeginFlush() override { return E_NOTIMPL; }
    HRESULT EndFlush() override { return E_NOTIMPL; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
};

struct FakeEnumPins : IEnumPins {
    std::vector<FakePin*> pins;
    std::size_t next = 0;
    int references = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++references); }
    ULONG Release() override { return ULONG(--references); }
    HRESULT Next(ULONG, IPin** out, ULONG* fetched) override {
        if (next == pins.size()) {
            *fetched = 0;
            return S_FALSE;
        }
        *out = pins[next++];
        (*out)->AddRef();
        *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }
};

struct FakeFilter : IBaseFilter {
    FakeEnumPins* enumerator = nullptr;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT EnumPins(IEnumPins** out) override {
        if (enumerator == nullptr) return E_OUTOFMEMORY;
        enumerator->AddRef();
        *out = enumerator;
        return S_OK;
    }
    HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

TEST(UseCLibTest, FilterPinSearchHoldsOnlyTheFoundPin) {
    FakePin in1(PINDIR_INPUT), in2(PINDIR_INPUT), out(PINDIR_OUTPUT);
    FakeEnumPins pins;
    pins.pins = {&in1, &in2, &out};
    FakeFilter filter;
    filter.enumerator = &pins;
    EXPECT_EQ(FindFilterPinByDirection(&filter, PINDIR_OUTPUT), &out);
    EXPECT_EQ(out.references, 2);  // the caller's reference
    EXPECT_EQ(in1.references, 1);
    EXPECT_EQ(in2.references, 1);
    EXPECT_EQ(pins.references, 1);  // the enumerator released
    pins.next = 0;
    EXPECT_EQ(FindFilterPinByDirection(&filter, PINDIR_INPUT), &in1);
    EXPECT_EQ(in1.references, 2);
    EXPECT_EQ(in2.references, 1);
    pins.pins = {&in1};
    pins.next = 0;
    EXPECT_EQ(FindFilterPinByDirection(&filter, PINDIR_OUTPUT), nullptr);
    EXPECT_EQ(in1.references, 2);
    filter.enumerator = nullptr;
    EXPECT_EQ(FindFilterPinByDirection(&filter, PINDIR_INPUT), nullptr);
}

struct FakeSample : IMediaSample {
    Bytes data;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetPointer(BYTE** p) override {
        *p = data.data();
        return S_OK;
    }
    LONG GetSize() override { return LONG(data.size()); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT IsSyncPoint() override { return S_OK; }
    HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
    LONG GetActualDataLength() override { return LONG(data.size()); }
    HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
    HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT IsDiscontinuity() override { return S_FALSE; }
    HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

TEST(UseCLibTest, GrabbedSamplesAppendAndGrowTheBuffer) {
    SoundConvertState state{};
    auto* pcm = ConverterArea<DirectShowMp3ConvertData>(&state);
    FakeSample sample;
    // Without a buffer the sample is dropped.
    sample.data = RandomBytes(100, 71);
    EXPECT_EQ(AppendGrabbedSample(&sample, &state), 0);
    EXPECT_EQ(pcm->pcmSize, 0u);
    pcm->pcmBuffer = static_cast<unsigned char*>(DX_ALLOC(1000));
    pcm->capacity = 1000;
    EXPECT_EQ(AppendGrabbedSample(&sample, &state), 0);
    EXPECT_EQ(pcm->pcmSize, 100u);
    EXPECT_EQ(pcm->capacity, 1000u);
    // A sample bigger than any step gets exactly the room it needs; what was there stays.
    FakeSample big;
    big.data = RandomBytes(0x180000, 72);
    EXPECT_EQ(AppendGrabbedSample(&big, &state), 0);
    EXPECT_GE(pcm->capacity, 100u + 0x180000);
    EXPECT_EQ(pcm->pcmSize, 100u + 0x180000);
    EXPECT_EQ(std::memcmp(pcm->pcmBuffer, sample.data.data(), 100), 0);
    EXPECT_EQ(std::memcmp(pcm->pcmBuffer + 100, big.data.data(), big.data.size()), 0);
    DX_FREE(pcm->pcmBuffer);
}

// A completed decode keeps only the bytes it decoded: the first guess of ten times the file (and
// the slack of a doubling) is given back, the sound's bytes stay as they were.
TEST(UseCLibTest, AFinishedDecodeKeepsOnlyItsDecodedBytes) {
    struct Case {
        std::uint32_t first;
        std::size_t samples;
    };
    // A short sound inside the first guess, and one that outgrew it by a doubling.
    for (const Case c : {Case{1'000'000, 3}, Case{40'000, 3}}) {
        SCOPED_TRACE(c.first);
        SoundConvertState state{};
        auto* pcm = ConverterArea<DirectShowMp3ConvertData>(&state);
        pcm->pcmBuffer = static_cast<unsigned char*>(DX_ALLOC(c.first));
        pcm->capacity = c.first;
        FakeSample sample;
        sample.data = RandomBytes(0x4000, 74);
        for (std::size_t i = 0; i < c.samples; ++i)
            ASSERT_EQ(AppendGrabbedSample(&sample, &state), 0);
        const std::uint32_t decoded = pcm->pcmSize;
        ASSERT_EQ(decoded, c.samples * sample.data.size());
        const std::int64_t held = pcm->capacity;
        const std::int64_t before = GetTrackedMemorySize();
        FitGrabbedSamples(&state);
        EXPECT_EQ(GetTrackedMemorySize(), before - (held - decoded));
        ASSERT_EQ(pcm->pcmSize, decoded);
        for (std::size_t i = 0; i < c.samples; ++i) {
            EXPECT_EQ(std::memcmp(pcm->pcmBuffer + i * sample.data.size(), sample.data.data(),
                                  sample.data.size()),
                      0);
        }
        DX_FREE(pcm->pcmBuffer);
    }
}

// A long sound whose PCM far outgrows the first buffer (a long low-bitrate MP3 decodes to many
// times ten times its size) is copied a bounded number of times while it grows: the bytes moved
// by all the regrowths stay within a small multiple of the sound, not its square over a
// megabyte.
TEST(UseCLibTest, GrabbedSamplesOutgrowingTheBufferAreCopiedBoundedTimes) {
    SoundConvertState state{};
    auto* pcm = ConverterArea<DirectShowMp3ConvertData>(&state);
    pcm->pcmBuffer = static_cast<unsigned char*>(DX_ALLOC(1000));
    pcm->capacity = 1000;
    FakeSample sample;
    sample.data = RandomBytes(0x4000, 73);  // a decoder's usual sample, 16 KiB
    constexpr std::uint64_t kTotal = 48ull << 20;
    std::uint64_t copied = 0;
    int regrowths = 0;
    while (pcm->pcmSize < kTotal) {
        const unsigned char* before = pcm->pcmBuffer;
        const std::uint32_t size = pcm->pcmSize;
        ASSERT_EQ(AppendGrabbedSample(&sample, &state), 0);
        ASSERT_NE(pcm->pcmBuffer, nullptr);
        if (pcm->pcmBuffer != before) {
            copied += size;
            ++regrowths;
        }
    }
    EXPECT_LE(copied, 2 * kTotal);
    EXPECT_LE(regrowths, 16);
    EXPECT_GE(pcm->capacity, pcm->pcmSize);
    // The last sample sits where the sound ends.
    EXPECT_EQ(std::memcmp(pcm->pcmBuffer + pcm->pcmSize - sample.data.size(), sample.data.data(),
                          sample.data.size()),
              0);
    DX_FREE(pcm->pcmBuffer);
}

}  // namespace
