// Loading graphs: files written by Pillow compared with Pillow's own decode in 16- and 32-bit
// screens, asynchronous loads on the load threads, reloads, transfers of base images (block images
// included) into software and device graphs, and many loads at once while some are deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "FunctionJob.h"
#include "GraphTestSupport.h"
#include "ImageFileBuilders.h"
#include "LoadThreadWatch.h"
#include "Main/DxASyncLoad.h"
#include "Main/DxFile.h"
#include "Main/DxFont.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxWinAPI.h"

using namespace ZiDaz;
using namespace velk_graph_test;
using ZiDaz::testing::RecordingBackend;

namespace {

// Compares the pixels of graphs with Pillow's decode, with a second route through the library, or
// with colours worked out by hand. A test starts a software screen or a recording device back end,
// writes the files it needs, makes a graph, and then reads the pixels through the graph's MEMIMG
// or inspects the transfers the back end recorded. The transparent colour and the asynchronous
// switch are library-wide settings, so they are set before the load they should affect. Tests of
// pending loads hold a load thread, look at the handle while its job cannot finish, and then let
// the job go. Leak tests take their handle and memory counts at fixed points around the loads and
// deletions, so the order of those lines matters.
class GraphLoadTest : public GraphFixture {};

// The parameter is a format name and a screen depth. The name serves twice, as the format Pillow
// writes and as the file's extension, so "JPEG" gives a file called picture.JPEG.
class GraphFileLoadTest : public GraphFixture,
                          public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(GraphFileLoadTest, AFileLoadsAsAGraphEqualToPillowsDecodeInTheScreenFormat) {
    const auto [format, bits] = GetParam();
    StartSoftware(bits);
    std::string extension = std::string(".") + format;
    std::filesystem::path file = Path(std::string("picture") + extension);
    ASSERT_TRUE(WritePatternImage(file, 37, 21, format, true));
    ASSERT_TRUE(LoaderAccepts(file)) << file;
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({file})[0];
    // Three bytes a pixel with no row padding: 37 * 21 * 3 = 2331. The comparison below indexes
    // this buffer by pixel, so a wrong size has to stop the test here.
    ASSERT_EQ(rgb.size(), 37u * 21u * 3u);
    // Pillow decodes JPEG through the same libjpeg, so every format compares exactly.
    for (int transparent : {1, 0}) {
        SCOPED_TRACE(transparent ? "transparent colour on" : "transparent colour off");
        // Both settings come before the load because the graph takes them over when it is made;
        // the checks on its shared image below read them back.
        SetUseTransparentColor(transparent);
        SetTransparentColor(255, 0, 255);
        HandleValue g = LoadGraphFromImageFile(file.string().c_str(), 0);
        ASSERT_GE(g, 0);
        int w = 0, h = 0;
        GetGraphSize(g, &w, &h);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 21);
        EXPECT_EQ(CompareGraphWithRgb(g, rgb, 37, 21, bits, 0), 0);
        const MemImgShared* shared = GetGraphMemImg(g)->Shared;
        EXPECT_EQ(shared->UseTransColor, static_cast<std::uint32_t>(transparent));
        // Only the bits of the screen's pixel are compared, the low 16 or the low 24. Magenta
        // (255, 0, 255) in 5-6-5 is 31 << 11 | 0 << 5 | 31 = 0xF81F, and in 32 bits it is
        // 0xFF00FF.
        EXPECT_EQ(shared->TransColor & (bits == 16 ? 0xFFFFu : 0xFFFFFFu),
                  bits == 16 ? 0xF81Fu : 0xFF00FFu);
        EXPECT_EQ(LookUpGraphRecord(g, 0)->Image->FormatIndex, bits == 16 ? 51 : 53);
        DestroyGraph(g);
    }
}

// Three formats by two depths give six cases. Each is named by format and depth, for example
// BMP16, because googletest needs unique names made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Formats, GraphFileLoadTest,
                         ::testing::Combine(::testing::Values("BMP", "PNG", "JPEG"),
                                            ::testing::Values(16, 32)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    std::to_string(std::get<1>(info.param));
                         });

// A JPEG's colour reaches a graph as 32-bit pixels written by the decoder itself; every bit of
// the graph's pixels is the same as when the graph is made from the 24-bit image of the file.
TEST_F(GraphLoadTest, AJpegGraphHoldsThePixelsOfAGraphMadeFromItsTwentyFourBitImage) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        StartSoftware(bits);
        // The same file name is written again for the second depth, so each pass reads a file it
        // has written itself.
        const std::filesystem::path file = Path("photo.jpg");
        // 37 wide: rows whose pixel count is no multiple of 4 or 16.
        ASSERT_TRUE(WritePatternImage(file, 37, 21, "JPEG", true));
        const std::string name = file.string();
        // Copies the path unit by unit, which gives the right UTF-16 name only while the path is
        // plain ASCII.
        const std::u16string wide(name.begin(), name.end());
        for (int transparent : {1, 0}) {
            SCOPED_TRACE(transparent);
            SetUseTransparentColor(transparent);
            SetTransparentColor(255, 0, 255);
            BASEIMAGE image{};
            ASSERT_EQ(ReadImageToBaseImage(wide.c_str(), nullptr, 0, 0, 0, 0, 0, &image, nullptr,
                                           nullptr),
                      0);
            // The comparison means something only if this route really goes through 24-bit pixels.
            // If the reader returned 4 bytes a pixel here, both graphs would come from the same
            // kind of image.
            ASSERT_EQ(image.Format.BytesPerPixel, 3);
            const HandleValue fromImage = CreateGraphFromBaseImage(&image);
            const HandleValue loaded = LoadGraphFromImageFile(name.c_str(), 0);
            ASSERT_GE(fromImage, 0);
            ASSERT_GE(loaded, 0);
            const MEMIMG& a = *GetGraphMemImg(loaded);
            const MEMIMG& b = *GetGraphMemImg(fromImage);
            EXPECT_EQ(a.Shared->Format, b.Shared->Format);
            // Mismatches are summed and checked once, so a failure prints one number and not up to
            // 37 * 21 = 777 lines.
            int differing = 0;
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 37; ++x)
                    differing += MemImgPixel(a, x, y) != MemImgPixel(b, x, y);
            EXPECT_EQ(differing, 0);
            DestroyGraph(loaded);
            DestroyGraph(fromImage);
            DisposeBaseImage(&image);
        }
    }
}

// A new graph may keep the very pixels its file was decoded into (32-bit JPEG colour, or a PNG
// with alpha, in rows that need no padding) instead of a copy of them. Whichever it does, from a
// file or from memory, it holds what a graph made from the file's image holds, its derived graphs
// and reloads see and write the pixels it draws, and deleting it leaves no memory behind.
TEST_F(GraphLoadTest, AGraphOfADecodedFileHoldsAndFreesItsPixelsAsACopyWould) {
    StartSoftware(32);
    // The widths give different row lengths at 4 bytes a pixel: 40 pixels take 160 bytes, a
    // multiple of 16, and 37 take 148, which is not. other.jpg has the size of photo.jpg so that
    // it can be reloaded into the same graph.
    ASSERT_TRUE(WritePatternImages({{Path("photo.jpg"), 40, 21, "JPEG", true, "RGB", 0},
                                    {Path("other.jpg"), 40, 21, "JPEG", false, "RGB", 90},
                                    {Path("alpha40.png"), 40, 9, "PNG", true, "RGBA", 0},
                                    {Path("alpha37.png"), 37, 9, "PNG", true, "RGBA", 0}}));
    // Reads the four stored bytes of a pixel, including the top byte, which a PNG with alpha has
    // to match. It starts from the view's own Pixels, so for a derived graph x and y count from
    // the corner of its rectangle. The copy through memcpy avoids an unaligned or wrongly typed
    // read.
    auto raw = [](const MEMIMG& m, int x, int y) {
        std::uint32_t p;
        std::memcpy(&p, m.Pixels + static_cast<std::ptrdiff_t>(y) * m.Shared->Pitch + x * 4, 4);
        return p;
    };
    for (const char* name : {"photo.jpg", "alpha40.png", "alpha37.png"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = Path(name);
        const bool alpha = file.extension() == ".png";
        // Only the colour and alpha of each pixel count: a JPEG's fourth byte is its own.
        const std::uint32_t compared = alpha ? 0xFFFFFFFFu : 0xFFFFFFu;
        BASEIMAGE image{};
        ASSERT_EQ(ReadImageToBaseImage(Wide(file).c_str(), nullptr, 0, 0, 0, 0, 0, &image, nullptr,
                                       nullptr),
                  0);
        const int w = image.Width, h = image.Height;
        const std::vector<std::uint8_t> bytes = velk_test::ReadBytes(file);
        DestroyGraph(LoadGraphFromImageFile(file.string().c_str(), 0));  // the tables grown
        // The counts are taken after the base image and file bytes were read and before any graph
        // of the comparison exists. The image's memory is therefore in both the earlier and the
        // later figure, which is why the image is disposed of only after the second count.
        const int count = GetTrackedMemoryCount();
        const std::int64_t size = GetTrackedMemorySize();
        {
            const HandleValue copy = CreateGraphFromBaseImage(&image);
            const HandleValue loaded = LoadGraphFromImageFile(file.string().c_str(), 0);
            const HandleValue fromMemory = CreateGraphFromImageInMemory(
                bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1, 0);
            ASSERT_GE(copy, 0);
            ASSERT_GE(loaded, 0);
            ASSERT_GE(fromMemory, 0);
            // This refers to the MEMIMG of the copy, so the copy has to stay alive until the last
            // comparison against it.
            const MEMIMG& want = *GetGraphMemImg(copy);
            for (HandleValue g : {loaded, fromMemory}) {
                const MEMIMG& got = *GetGraphMemImg(g);
                ASSERT_EQ(got.Shared->Format, want.Shared->Format);
                int differing = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        differing += ((raw(got, x, y) ^ raw(want, x, y)) & compared) != 0;
                EXPECT_EQ(differing, 0);
            }
            // A derived graph sees the pixels; a reload writes the ones the graph draws.
            const HandleValue part = DeriveGraphFromRect(3, 2, 10, 5, loaded);
            ASSERT_GE(part, 0);
            // The part starts at (3, 2) of the loaded graph, so its pixel (1, 1) is pixel (4, 3)
            // of the whole picture.
            EXPECT_EQ(raw(*GetGraphMemImg(part), 1, 1) & compared, raw(want, 4, 3) & compared);
            // Only the JPEG pass has a second file of matching size, so only it checks a reload.
            // The part is compared again afterwards: it was derived before the reload and still
            // has to show the new pixels.
            if (!alpha) {
                EXPECT_EQ(ReloadGraphFromImageFile(Path("other.jpg").string().c_str(), loaded, 0),
                          0);
                const auto other = velk_test::PillowDecode({Path("other.jpg")})[0];
                EXPECT_EQ(CompareGraphWithRgb(loaded, other, w, h, 32), 0);
                // The last three arguments place the 10 x 5 part inside the decoded picture: start
                // at column 3, row 2, in rows of w pixels.
                EXPECT_EQ(CompareGraphWithRgb(part, other, 10, 5, 32, 0, 3, 2, w), 0);
            }
            // The derived part goes first, while the graph whose pixels it shares still exists.
            // The references taken above are dead after this line.
            for (HandleValue g : {part, copy, loaded, fromMemory}) DestroyGraph(g);
        }
        EXPECT_EQ(GetTrackedMemoryCount(), count);
        EXPECT_EQ(GetTrackedMemorySize(), size);
        DisposeBaseImage(&image);
    }
}

TEST_F(GraphLoadTest, AMirroredLoadShowsTheImageMirrored) {
    StartSoftware(32);
    std::filesystem::path file = Path("m.bmp");
    ASSERT_TRUE(WritePatternImage(file, 9, 5, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({file})[0];
    // The third argument asks for mirroring; the block and float test below passes its mirror flag
    // in the same place.
    HandleValue g = LoadGraphFromImageFileEx(file.string().c_str(), 1, 1, 0);
    ASSERT_GE(g, 0);
    const MEMIMG* view = GetGraphMemImg(g);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            // Column x of the graph shows column 8 - x of the file. At x = 0, y = 1 the source
            // pixel is 9 + 8 = 17, whose red byte is at 17 * 3 = 51.
            std::size_t i = (static_cast<std::size_t>(y) * 9 + (8 - x)) * 3;
            EXPECT_EQ(MemImgPixel(*view, x, y), ScreenFormatOf(rgb[i], rgb[i + 1], rgb[i + 2], 32));
        }
}

// A mirrored load shows the file mirrored whatever its pixels: a block-compressed file is decoded
// first (its compressed bytes exchanged as 4-byte pixels left the picture as it was, and reached
// past the blocks of a small one), and float pixels are exchanged whole (they were left alone).
TEST_F(GraphLoadTest, AMirroredLoadOfBlockOrFloatPixelsShowsThemMirrored) {
    StartSoftware(32);
    // Both 8 x 4, red on the left half and blue on the right.
    velk_test::DdsSpec dxt1;
    dxt1.width = 8;
    dxt1.height = 4;
    dxt1.flags = 0x81007;
    dxt1.pitch = 16;
    dxt1.pfFlags = 0x4;
    dxt1.fourCc = velk_test::FourCcOf("DXT1");
    dxt1.bitCount = 0;
    // Two 8-byte blocks, each covering 4 x 4 pixels. In the first both end colours are 0xF800, red
    // in 5-6-5, and in the second both are 0x001F, blue. With every index 0 a block is one flat
    // colour, so the expected picture does not depend on interpolation.
    dxt1.data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    // Copies the size and flags of the first spec; the lines below replace only the pitch, the
    // format and the data. A pixel is four floats, 16 bytes, so a row of 8 takes 128 bytes and the
    // picture 512.
    velk_test::DdsSpec floats = dxt1;
    floats.pitch = 8 * 16;
    floats.fourCc = 116;  // four 32-bit float channels
    floats.data.clear();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const float pixel[4] = {x < 4 ? 1.0f : 0.0f, 0.0f, x < 4 ? 0.0f : 1.0f, 1.0f};
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixel);
            floats.data.insert(floats.data.end(), bytes, bytes + sizeof(pixel));
        }
    }
    for (const auto& [name, spec] : {std::pair{"dxt1.dds", dxt1}, std::pair{"float.dds", floats}}) {
        velk_test::WriteBytes(Path(name), velk_test::MakeDds(spec));
        // The plain load is the control. It shows that the file decodes to red on the left and
        // blue on the right, without which a swapped result in the mirrored load would prove
        // little.
        for (const int mirror : {0, 1}) {
            SCOPED_TRACE(std::string(name) + (mirror ? " mirrored" : ""));
            const HandleValue g =
                LoadGraphFromImageFileEx(Path(name).string().c_str(), 1, mirror, 0);
            ASSERT_GE(g, 0);
            const MEMIMG* view = GetGraphMemImg(g);
            ASSERT_NE(view, nullptr);
            const std::uint32_t left = mirror ? 0x0000FFu : 0xFF0000u;
            const std::uint32_t right = mirror ? 0xFF0000u : 0x0000FFu;
            for (int y = 0; y < 4; ++y) {
                // The outermost columns are checked because they swap places under mirroring. The
                // mask leaves out the top byte, which this test says nothing about.
                EXPECT_EQ(MemImgPixel(*view, 0, y) & 0xFFFFFF, left);
                EXPECT_EQ(MemImgPixel(*view, 7, y) & 0xFFFFFF, right);
            }
            DestroyGraph(g);
        }
    }
}

TEST_F(GraphLoadTest, APackedDibIsReadAsTheSourceOfAGraphWithItsAlphaDib) {
    // Two top-down 24-bit DIBs of 2 x 1 pixels: colour and alpha.
    struct PackedDib {
        BITMAPINFO info{};
        // Two 24-bit pixels take 6 bytes, and a DIB row is padded to a multiple of 4, so the
        // single row is 8 bytes long.
        std::uint8_t bits[8];
    };
    auto make = [](std::uint8_t first) {
        PackedDib d;
        d.info.bmiHeader.biSize = 40;
        d.info.bmiHeader.biWidth = 2;
        // A negative height marks a DIB whose first row in memory is the top one.
        d.info.bmiHeader.biHeight = -1;
        d.info.bmiHeader.biPlanes = 1;
        d.info.bmiHeader.biBitCount = 24;
        // Consecutive values make each byte tell its own position: from 10, the first pixel is 10,
        // 11, 12, the second 13, 14, 15, and the last two bytes are padding.
        for (int i = 0; i < 8; ++i) d.bits[i] = static_cast<std::uint8_t>(first + i);
        return d;
    };
    const PackedDib colour = make(10), alpha = make(50);
    for (const bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "with alpha" : "colour only");
        GraphLoadRequest request{};
        request.BitmapInfo = &colour.info;
        request.BitmapBits = colour.bits;
        if (withAlpha) {
            request.AlphaBitmapInfo = &alpha.info;
            request.AlphaBitmapBits = alpha.bits;
        }
        request.Mirror = 1;
        GraphSourceImages images;
        // The result tells the two cases apart: 0 when colour and alpha images were both read, 1
        // when there is only a colour image.
        ASSERT_EQ(ReadGraphSourceImage(&request, &images), withAlpha ? 0 : 1);
        ASSERT_NE(images.Color, nullptr);
        EXPECT_EQ(images.Color->Width, 2);
        // Read as copies of their own, mirrored: the second pixel comes first.
        EXPECT_NE(images.Color->Pixels, static_cast<const void*>(colour.bits));
        // Mirroring puts the second pixel first, and its first byte is 10 + 3 = 13. The alpha DIB
        // starts at 50, so there the same byte is 53, which shows that it was mirrored along with
        // the colour.
        EXPECT_EQ(static_cast<const std::uint8_t*>(images.Color->Pixels)[0], 13);
        ASSERT_EQ(images.Alpha != nullptr, withAlpha);
        if (withAlpha) {
            EXPECT_EQ(static_cast<const std::uint8_t*>(images.Alpha->Pixels)[0], 53);
        }
        ReleaseGraphSourceImage(&request, &images);
    }
}

TEST_F(GraphLoadTest, ANullNameOrAMissingFileReturnsMinusOneAndLeavesNoHandle) {
    StartSoftware(32);
    // The count is compared after each failed load, since a handle made before the failure and
    // then forgotten would otherwise go unnoticed.
    int count = GetGraphHandleCount();
    EXPECT_EQ(LoadGraphFromImageFile(nullptr, 0), -1);
    EnableASyncLoad(1);
    // A null name is refused in the call itself even with asynchronous loading on. That differs
    // from a missing file, for which an asynchronous load hands out a handle first and fails
    // later.
    EXPECT_EQ(LoadGraphFromImageFile(nullptr, 0), -1);
    EnableASyncLoad(0);
    EXPECT_EQ(GetGraphHandleCount(), count);
    EXPECT_EQ(LoadGraphFromImageFile("missing.png", 0), -1);
    EXPECT_EQ(GetGraphHandleCount(), count);
    // The name in the log is the one passed in, followed by the Japanese for "does not exist".
    EXPECT_NE(Log().find("missing.png がありません"), std::string::npos);
    // A file that exists but that no reader takes fails after its existence check.
    velk_test::WriteBytes(Path("junk.png"), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(LoadGraphFromImageFile("junk.png", 0), -1);
    EXPECT_EQ(GetGraphHandleCount(), count);
}

TEST_F(GraphLoadTest, AnAsynchronousLoadReturnsAtOnceAndTheFirstSizeQueryWaits) {
    StartSoftware(32);
    std::filesystem::path file = Path("async.bmp");
    ASSERT_TRUE(WritePatternImage(file, 64, 48, "BMP"));
    CountingStreams& streams = CountingStreams::Instance();
    streams.Install();
    // Opens are held before the load is requested. Set any later, the load thread could finish the
    // file before the checks on the loading state are made.
    streams.hold = true;
    EnableASyncLoad(1);
    HandleValue g = LoadGraphFromImageFile("async.bmp", 0);
    ASSERT_GE(g, 0);
    // The job is held in its open: the handle is loading.
    EXPECT_EQ(IsHandleLoading(g), 1);
    // The graph knows its job's slot, so a use finishes that job rather than waiting its turn.
    EXPECT_GE(LookupHandleRecord(g)->jobIndex, 0);
    // A reload of a graph still loading is refused and changes nothing.
    EXPECT_EQ(ReloadGraphFromImageFile("async.bmp", g, 0), -1);
    // The size query below blocks this thread until the job is done, so another thread has to let
    // the open continue. The 50 ms give the query time to start waiting first.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        streams.hold = false;
    });
    int w = 0, h = 0;
    // Between starting the release thread and joining it only EXPECT checks may be used. An ASSERT
    // that failed would return from the test and destroy a joinable std::thread, which ends the
    // whole program.
    EXPECT_EQ(GetGraphSize(g, &w, &h), 0);
    release.join();
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(IsHandleLoading(g), 0);
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({file})[0];
    EXPECT_EQ(CompareGraphWithRgb(g, rgb, 64, 48, 32), 0);
    // The job read the file by its full path, resolved when the call was made.
    EXPECT_EQ(streams.OpensOf("async.bmp"), 1);
    // A failing asynchronous load deletes its handle.
    HandleValue bad = LoadGraphFromImageFile("nothing.bmp", 0);
    ASSERT_GE(bad, 0);
    // Nothing in the test waits between the load call and this query. The handle was handed out as
    // valid because the missing file is only discovered by the job.
    EXPECT_EQ(IsGraphHandleValid(bad), 0);
}

// A graph keeps the transparent colour set when it was asked for: one loaded on a load thread
// while the program goes on to set another colour, and a palette graph filled again after the
// colour changed, both still leave out the colour they were made with. Two pixels drawn over blue:
// the first in the old colour, the second in the new.
TEST_F(GraphLoadTest, AGraphKeysTheTransparentColourSetWhenItWasAskedFor) {
    StartSoftware(32);
    SetUsePaletteGraphs(1);
    SetUseTransparentColor(1);
    // 24 bits: magenta, green; 8 bits: palette entries 1 and 2 (253, 96, 48) and (50, 187, 85).
    velk_test::BmpSpec rgb;
    rgb.width = 2;
    rgb.height = -1;
    // Bytes run blue, green, red, and two of padding fill the row to 8. The height of -1 stores
    // the row top-down.
    rgb.data = {255, 0, 255, 0, 255, 0, 0, 0};
    velk_test::WriteBytes(Path("keyed.bmp"), velk_test::MakeBmp(rgb));
    velk_test::BmpSpec indexed;
    indexed.width = 2;
    indexed.height = -1;
    indexed.bitCount = 8;
    // Two one-byte palette indices padded to a 4-byte row.
    indexed.data = {1, 2, 0, 0};
    velk_test::WriteBytes(Path("indexed.bmp"), velk_test::MakeBmp(indexed));
    // In each case the first pixel of the file has the old key colour and the second the new one.
    // A graph that picked up the new key would therefore show its first pixel and lose its second.
    // The last field is the colour the second pixel must keep, for example (50, 187, 85) =
    // 0x32BB55.
    const struct Case {
        const char* what;
        const char* file;
        int oldKey[3], newKey[3];
        std::uint32_t second;
    } cases[] = {
        {"loaded on a load thread", "keyed.bmp", {255, 0, 255}, {0, 255, 0}, 0x00FF00u},
        {"a palette graph filled again", "indexed.bmp", {253, 96, 48}, {50, 187, 85}, 0x32BB55u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTransparentColor(c.oldKey[0], c.oldKey[1], c.oldKey[2]);
        HandleValue g = -1;
        if (c.file == std::string("keyed.bmp")) {
            CountingStreams& streams = CountingStreams::Instance();
            streams.Install();
            streams.hold = true;
            EnableASyncLoad(1);
            g = LoadGraphFromImageFile(c.file, 0);
            ASSERT_GE(g, 0);
            EXPECT_EQ(IsHandleLoading(g), 1);
            // The open is still held, so the colour changes while the load is certainly
            // unfinished. The job can only be right if it works with the colour in force at the
            // call.
            SetTransparentColor(c.newKey[0], c.newKey[1], c.newKey[2]);
            // The hold is lifted before the size query, because that query waits on this very
            // thread and nothing else here would lift it.
            streams.hold = false;
            int w = 0, h = 0;
            EXPECT_EQ(GetGraphSize(g, &w, &h), 0);
            EnableASyncLoad(0);
        } else {
            g = LoadGraphFromImageFile(c.file, 0);
            ASSERT_GE(g, 0);
            SetTransparentColor(c.newKey[0], c.newKey[1], c.newKey[2]);
            // The reload runs under the new colour, yet the graph has to go on leaving out the
            // colour it was created with.
            ASSERT_EQ(ReloadGraphFromImageFile(c.file, g, 0), 0);
        }
        // Blue differs from both keys and both pixel colours, so a blue pixel after the draw can
        // only mean that the graph left it out.
        PaintRectangle(0, 0, 8, 8, ComposeScreenColor(0, 0, 255), 1);
        ASSERT_EQ(PutGraph(0, 0, g, 1), 0);
        const MEMIMG& screen = GraphicsSystemState.ScreenImage;
        // The first pixel has the old key colour and is skipped, so the background stays. The
        // second equals the new key and has to be drawn.
        EXPECT_EQ(MemImgPixel(screen, 0, 0) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(MemImgPixel(screen, 1, 0) & 0xFFFFFF, c.second);
        DestroyGraph(g);
    }
}

TEST_F(GraphLoadTest, ReloadsReplaceThePixelsOnlyWhenTheImageFits) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImages({{Path("a.bmp"), 20, 10, "BMP", false, "RGB", 0},
                                    {Path("b.bmp"), 20, 10, "BMP", false, "RGB", 40},
                                    {Path("wide.bmp"), 21, 10, "BMP", false, "RGB", 80}}));
    auto decoded = velk_test::PillowDecode({Path("a.bmp"), Path("b.bmp")});
    HandleValue g = LoadGraphFromImageFile("a.bmp", 0);
    ASSERT_GE(g, 0);
    // One column too many, 21 against 20, is enough for a refusal. The comparison that follows
    // shows that the old pixels survive it, as they do after a missing file.
    EXPECT_EQ(ReloadGraphFromImageFile("wide.bmp", g, 0), -1);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[0], 20, 10, 32), 0);
    EXPECT_EQ(ReloadGraphFromImageFile("missing.bmp", g, 0), -1);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[0], 20, 10, 32), 0);
    EXPECT_EQ(ReloadGraphFromImageFile("b.bmp", g, 0), 0);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[1], 20, 10, 32), 0);
    // The reload's file is what the graph now remembers.
    const GraphRestoreSource* source = LookUpGraphRecord(g, 0)->Restore;
    ASSERT_NE(source, nullptr);
    std::u16string name(source->FileName);
    // The character before "b.bmp" has to be a path separator. The reload was given a bare name,
    // so this shows that the graph keeps the resolved path and not the text passed in.
    EXPECT_EQ(name.substr(name.size() - 6, 1).find_first_of(u"/\\"), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), u"b.bmp");
    // The same from memory.
    std::vector<std::uint8_t> a = velk_test::ReadBytes(Path("a.bmp"));
    std::vector<std::uint8_t> wide = velk_test::ReadBytes(Path("wide.bmp"));
    EXPECT_EQ(RecreateGraphFromImageInMemory(wide.data(), static_cast<int>(wide.size()), g, nullptr,
                                             0, 1, 0),
              -1);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[1], 20, 10, 32), 0);
    EXPECT_EQ(
        RecreateGraphFromImageInMemory(a.data(), static_cast<int>(a.size()), g, nullptr, 0, 1, 0),
        0);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[0], 20, 10, 32), 0);
    source = LookUpGraphRecord(g, 0)->Restore;
    ASSERT_NE(source, nullptr);
    // Filling from memory replaces the remembered file altogether: the name is gone and the byte
    // count is that of the buffer.
    EXPECT_EQ(source->FileName, nullptr);
    EXPECT_EQ(source->DataSize, static_cast<int>(a.size()));
    // The graph holds its own copy of the encoded bytes, so a later restore does not depend on the
    // caller's buffer.
    EXPECT_NE(source->Data, a.data());
    // A new graph from memory.
    HandleValue m =
        CreateGraphFromImageInMemory(a.data(), static_cast<int>(a.size()), nullptr, 0, 1, 0);
    ASSERT_GE(m, 0);
    EXPECT_EQ(CompareGraphWithRgb(m, decoded[0], 20, 10, 32), 0);
}

// A graph drawn with its transparent colour shows what the latest fill put into it: after a
// reload with other pixels (the keyed pixels now elsewhere) the draw keys the new pixels, not
// the old ones.
TEST_F(GraphLoadTest, AKeyedDrawAfterEachFillShowsThatFillsPixels) {
    StartSoftware(32);
    SetUseTransparentColor(1);
    SetTransparentColor(255, 0, 255);
    constexpr int kW = 40, kH = 12;
    ASSERT_TRUE(WritePatternImages({{Path("a.bmp"), kW, kH, "BMP", true, "RGB", 0},
                                    {Path("b.bmp"), kW, kH, "BMP", false, "RGB", 9}}));
    const auto decoded = velk_test::PillowDecode({Path("a.bmp"), Path("b.bmp")});
    HandleValue g = LoadGraphFromImageFile("a.bmp", 0);
    ASSERT_GE(g, 0);

    // Draw area, blend mode and brightness are shared drawing state, not properties of the target.
    // They are saved here and put back at the end so that later drawing finds them as they were.
    const RECT savedArea = MemImgDrawState.DrawArea;
    const int savedMode = MemImgDrawState.BlendMode, savedParam = MemImgDrawState.BlendParam;
    const std::uint32_t savedBright = MemImgDrawState.DrawBright;
    const RECT area{0, 0, kW, kH};
    SetMemImgDrawArea(&area);
    // With no blending and full brightness a drawn pixel equals its source pixel, which lets the
    // comparison be exact.
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(0xFFFFFF);
    MEMIMG target{};
    ASSERT_EQ(SetupMemImgDefault(&target, kW, kH, 1), 0);
    constexpr std::uint32_t kBackground = 0x123456;
    // Clears the target, draws the graph with its key on, and returns the number of pixels that
    // are wrong. A pixel of the key colour should show the background and any other its decoded
    // colour.
    auto drawnDiffers = [&](const std::vector<std::uint8_t>& rgb) {
        FillMemImgRect(&target, nullptr, kBackground);
        DrawMemImg(&target, GetGraphMemImg(g), 0, 0, 1, nullptr);
        int bad = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * 3;
                std::uint32_t want = ScreenFormatOf(rgb[i], rgb[i + 1], rgb[i + 2], 32);
                if (want == 0xFF00FF) want = kBackground;
                // The counter rises only for a pixel that differs, because && skips the increment
                // otherwise. Every difference is counted but only the first three are printed.
                if (MemImgPixel(target, x, y) != want && ++bad <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << MemImgPixel(target, x, y) << " instead of " << want;
                }
            }
        }
        return bad;
    };
    // This draw has to come before the reload. Whatever is prepared for keyed drawing from the
    // first pixels then exists, and the next draw shows whether the reload replaced it.
    EXPECT_EQ(drawnDiffers(decoded[0]), 0);
    EXPECT_EQ(ReloadGraphFromImageFile("b.bmp", g, 0), 0);
    EXPECT_EQ(drawnDiffers(decoded[1]), 0);
    // Going back to the first file checks a second refill, with the keyed pixels returning to
    // their earlier places.
    EXPECT_EQ(ReloadGraphFromImageFile("a.bmp", g, 0), 0);
    EXPECT_EQ(drawnDiffers(decoded[0]), 0);
    ReleaseMemImg(&target);
    SetMemImgDrawArea(&savedArea);
    SetMemImgBlendMode(savedMode, savedParam);
    SetMemImgDrawBright(savedBright);
}

// A 10 x 10 DXT1 image: 3 x 3 blocks of red and blue with varied indices.
BASEIMAGE MakeDxt1(std::vector<std::uint8_t>* storage, int width = 10, int height = 10) {
    // Sizes are rounded up to whole 4 x 4 blocks: (10 + 3) / 4 = 3 each way, so 9 blocks of 8
    // bytes, 72 bytes in all. The image points into the caller's vector, which has to outlive it
    // and must not be resized meanwhile.
    int bw = (width + 3) / 4, bh = (height + 3) / 4;
    storage->assign(static_cast<std::size_t>(bw) * bh * 8, 0);
    for (int b = 0; b < bw * bh; ++b) {
        std::uint8_t* block = storage->data() + b * 8;
        // Each block adds 0x40 to its second colour, two steps of green, so blocks differ and one
        // put in the wrong place shows. At b = 8 it is 0x021F, still below 0xF800, and the first
        // colour being the larger keeps DXT1 in its four-colour mode.
        std::uint16_t c0 = 0xF800, c1 = static_cast<std::uint16_t>(0x001F + b * 0x40);
        std::memcpy(block, &c0, 2);
        std::memcpy(block + 2, &c1, 2);
        // The byte 0x1B holds the 2-bit values 3, 2, 1 and 0, so in block 0 each row uses all four
        // colours. Multiplying by b + 1 varies the pattern from block to block, and unsigned
        // overflow simply wraps.
        std::uint32_t indices = 0x1B1B1B1Bu * static_cast<std::uint32_t>(b + 1);
        std::memcpy(block + 4, &indices, 4);
    }
    BASEIMAGE image{};
    // The masks describe ordinary 32-bit ARGB; the next two lines turn the format into a block
    // format. Four bits a pixel follows from 8 bytes for 16 pixels.
    InitColorFormatFromMasks(&image.Format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
    image.Format.FormatKind = 1;
    image.Format.BitsPerPixel = 4;
    image.Width = width;
    image.Height = height;
    // For a block image the pitch is the length of one row of blocks, here 3 * 8 = 24 bytes.
    image.Pitch = bw * 8;
    image.Pixels = storage->data();
    return image;
}

TEST_F(GraphLoadTest, ABlockImageIsDecodedBeforeItReachesASoftwareGraph) {
    StartSoftware(32);
    std::vector<std::uint8_t> storage;
    BASEIMAGE dxt = MakeDxt1(&storage);
    // A shallow copy that at first shares the vector's pixels. Decoding gives it a buffer of its
    // own, which is why the test frees that one at the end and leaves the vector to free the
    // blocks.
    BASEIMAGE decoded = dxt;
    ASSERT_EQ(DecodeBlockCompressedBaseImage(&decoded, 0), 0);
    HandleValue g = CreateGraphFromBaseImage(&dxt);
    ASSERT_GE(g, 0);
    int w, h;
    GetGraphSize(g, &w, &h);
    EXPECT_EQ(w, 10);
    const MEMIMG* view = GetGraphMemImg(g);
    int bad = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (MemImgPixel(*view, x, y) != (ReadBaseImagePixelArgb(&decoded, x, y) & 0xFFFFFF))
                ++bad;
    EXPECT_EQ(bad, 0);
    // The caller's image is untouched.
    EXPECT_EQ(dxt.Pixels, storage.data());
    EXPECT_EQ(dxt.Format.FormatKind, 1);
    FreeTrackedMemory(decoded.Pixels);
}

TEST_F(GraphLoadTest, ADeviceGraphGetsBlocksDecodedOnlyWhenTheBackEndAsks) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    std::vector<std::uint8_t> storage;
    BASEIMAGE dxt = MakeDxt1(&storage);
    for (bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "decoded" : "kept");
        // The recorder is emptied in each pass, so the single transfer found below is the one from
        // this pass.
        b.transfers.clear();
        // Stands in for the back end's answer on whether it needs the blocks decoded. The flag is
        // captured by value because the callback stays installed after the loop variable is gone.
        b.transferConversion = [decode](int kind, int* needs, int, int*) {
            EXPECT_EQ(kind, 1);
            *needs = decode ? 1 : 0;
        };
        HandleValue g = CreateGraphFromBaseImage(&dxt);
        ASSERT_GE(g, 0);
        GraphImage* image = LookUpGraphRecord(g, 0)->Image;
        EXPECT_EQ(image->FormatIndex, 12);
        // A width of 10 is not whole blocks, so the texture is made 12 wide, three blocks of 4.
        EXPECT_EQ(image->Pieces[0].TextureWidth, 12);
        ASSERT_EQ(b.transfers.size(), 1u);
        const auto& t = b.transfers[0];
        // The kind in the transfer tells what reached the back end: 1 is still blocks, as set by
        // MakeDxt1, and 0 is decoded pixels.
        EXPECT_EQ(t.colorKind, decode ? 0 : 1);
        EXPECT_EQ(t.rect.right, 12);  // rounded up to whole blocks
        EXPECT_EQ(t.rect.bottom, 12);
        EXPECT_EQ(t.colorWidth, 12);
        EXPECT_EQ(t.wholeImage, 0);
        EXPECT_FALSE(t.loadThread);
    }
}

TEST_F(GraphLoadTest, TransfersOfNothingAndRefusedTransfers) {
    StartSoftware(32);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(8, 8, &image), 0);
    FillBaseImage(&image, 10, 20, 30, 255);
    HandleValue g = CreateGraphFromBaseImage(&image);
    ASSERT_GE(g, 0);
    // The caller's image changes after the graph was made. The graph goes on showing 10, 20, 30,
    // so it does not share these pixels.
    FillBaseImage(&image, 200, 100, 50, 255);
    // Left and right are both 2, so the rectangle has no width. That counts as success and writes
    // nothing, and pixel (0, 0) keeps its old colour 0x0A141E.
    RECT none{2, 2, 2, 6};
    EXPECT_EQ(TransferBaseImageRectToGraph(&none, 0, 0, g, &image, nullptr, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 0, 0), 0x0A141Eu);
    RECT part{0, 0, 4, 4};
    // Copies the 4 x 4 corner to (4, 4). Pixel (5, 5) becomes 200, 100, 50 = 0xC86432, while (3,
    // 3), just outside, keeps its old value.
    EXPECT_EQ(
        TransferImageRectToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, &part, 4, 4, g), 0);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 5, 5), 0xC86432u);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 3, 3), 0x0A141Eu);
    // A derived graph's transfer lands inside its own rectangle of the shared image.
    HandleValue d = DeriveGraphFromRect(2, 0, 6, 8, g);
    FillBaseImage(&image, 1, 2, 3, 255);
    EXPECT_EQ(TransferImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, d), 0);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 1, 0), 0x0A141Eu);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 2, 0), 0x010203u);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), 7, 7), 0x010203u);
    EXPECT_NE(LookUpGraphRecord(d, 0)->Restore, nullptr);
    // One past a real handle stands for a handle that names no graph.
    EXPECT_EQ(TransferBaseImageRectToGraph(&part, 0, 0, d + 1, &image, nullptr, 0, 0, 0, nullptr),
              -1);
    // An alpha image of another size is refused.
    BASEIMAGE alpha{};
    NewBaseImageXrgb8(7, 8, &alpha);
    EXPECT_EQ(CreateGraphFromBaseImagePair(&image, &alpha, 1, 0), -1);
    // A block image that is not whole blocks with a plain alpha image is refused.
    std::vector<std::uint8_t> storage;
    // The default size is 10 x 10, which does not divide into whole blocks. The alpha image has
    // the same size this time, so a size mismatch cannot be the cause of the refusal.
    BASEIMAGE dxt = MakeDxt1(&storage);
    BASEIMAGE alpha10{};
    NewBaseImageXrgb8(10, 10, &alpha10);
    EXPECT_EQ(CreateGraphFromBaseImagePair(&dxt, &alpha10, 1, 0), -1);
    DisposeBaseImage(&alpha10);
    DisposeBaseImage(&alpha);
    DisposeBaseImage(&image);
}

// A new graph is filled straight after its set-up; when that fill fails it shows black, not what
// the storage held before (a wiped graph of the same size is freed first, so that its storage is
// likely handed on).
TEST_F(GraphLoadTest, ANewGraphWhoseFirstFillFailsIsBlack) {
    StartSoftware(32);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(64, 32, &image), 0);
    HandleValue first = CreateGraphFromBaseImage(&image);
    ASSERT_GE(first, 0);
    WipeGraphImage(first);
    DestroyGraph(first);
    // Keeps size, format and pitch but has no pixels, so the graph can be set up while its fill
    // has nothing to read. The original keeps its pointer and is still disposed of normally.
    BASEIMAGE noPixels = image;
    noPixels.Pixels = nullptr;
    HandleValue g = CreateGraphFromBaseImageNow(&noPixels, nullptr, 1, nullptr);
    // The failed fill does not turn into a failed creation: the caller gets a valid handle, which
    // makes the content of the graph matter.
    ASSERT_GE(g, 0);
    const MEMIMG* view = GetGraphMemImg(g);
    int lit = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) lit += MemImgPixel(*view, x, y) != 0 ? 1 : 0;
    EXPECT_EQ(lit, 0);
    DisposeBaseImage(&image);
}

TEST_F(GraphLoadTest, AReloadWhoseTransferFailsSaysSo) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    ASSERT_TRUE(WritePatternImage(Path("r.bmp"), 16, 16, "BMP"));
    std::vector<std::uint8_t> bytes = velk_test::ReadBytes(Path("r.bmp"));
    HandleValue g = LoadGraphFromImageFile("r.bmp", 0);
    ASSERT_GE(g, 0);
    // Makes the recording back end report failure for transfers. Reading and decoding still
    // succeed, so the -1 results below come from the transfer step.
    b.transferResult = -1;
    EXPECT_EQ(ReloadGraphFromImageFile("r.bmp", g, 0), -1);
    EXPECT_EQ(RecreateGraphFromImageInMemory(bytes.data(), static_cast<int>(bytes.size()), g,
                                             nullptr, 0, 1, 0),
              -1);
    b.transferResult = 0;
    // The same handle accepts the same file once transfers work again, so the failed attempts did
    // not spoil the graph.
    EXPECT_EQ(ReloadGraphFromImageFile("r.bmp", g, 0), 0);
}

TEST_F(GraphLoadTest, ManyLoadsOnTheLoadThreadsWhileSomeAreDeletedEqualTheirSynchronousLoads) {
    StartSoftware(32);
    const int kFiles = 40;
    std::vector<std::filesystem::path> files;
    std::vector<PatternImage> images;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(Path("many" + std::to_string(i) + ".bmp"));
        // Each file has its own width, from 8 for the first to 47 for the last, and its own
        // pattern seed. A result delivered to the wrong handle would fail on size or pixels.
        images.push_back(PatternImage{files.back(), 8 + i, 6 + i % 7, "BMP", false, "RGB", i});
    }
    ASSERT_TRUE(WritePatternImages(images));
    // The synchronous loads first.
    std::vector<HandleValue> sync;
    for (const auto& f : files) sync.push_back(LoadGraphFromImageFile(f.string().c_str(), 0));
    // Taken after the synchronous graphs exist and before the first asynchronous load, since the
    // synchronous graphs stay alive to the end of the test and belong in both counts.
    int memoryBefore = GetTrackedMemoryCount();
    int handlesBefore = GetGraphHandleCount();
    velk_test::LoadThreadWatch watch;
    EnableASyncLoad(1);
    std::vector<HandleValue> async;
    for (const auto& f : files) async.push_back(LoadGraphFromImageFile(f.string().c_str(), 0));
    // Deletes 14 of the 40, numbers 0, 3 and so on up to 39. It follows the loads directly, so a
    // deleted load may be waiting, running or already finished.
    for (int i = 0; i < kFiles; i += 3) EXPECT_EQ(DestroyGraph(async[i]), 0);
    // Only loads asked for after this are synchronous; those already queued still complete.
    EnableASyncLoad(0);
    for (int i = 0; i < kFiles; ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(IsGraphHandleValid(async[i]), 0);
            continue;
        }
        SCOPED_TRACE(i);
        ASSERT_EQ(IsGraphHandleValid(async[i]), 1);
        const MEMIMG* a = GetGraphMemImg(async[i]);
        const MEMIMG* s = GetGraphMemImg(sync[i]);
        ASSERT_EQ(a->Width, s->Width);
        ASSERT_EQ(a->Height, s->Height);
        // Rows are compared over their visible width * 4 bytes, each graph using its own pitch, so
        // bytes past the end of a row play no part.
        for (int y = 0; y < a->Height; ++y)
            ASSERT_EQ(
                std::memcmp(a->Pixels + y * a->Shared->Pitch, s->Pixels + y * s->Shared->Pitch,
                            static_cast<std::size_t>(a->Width) * 4),
                0);
    }
    for (int i = 0; i < kFiles; ++i)
        if (i % 3 != 0) DestroyGraph(async[i]);
    // A load whose handle was deleted may still be running. The counts are compared only after the
    // job list is empty, or its memory would look like a leak.
    ASSERT_TRUE(watch.WaitUntil([] { return CountQueuedASyncLoadJobs() == 0; }));
    EXPECT_EQ(GetGraphHandleCount(), handlesBefore);
    EXPECT_EQ(GetTrackedMemoryCount(), memoryBefore);
}

TEST_F(GraphLoadTest, ABlankGraphMadeOnALoadThreadIsReadyWhenUsed) {
    StartSoftware(16);
    EnableASyncLoad(1);
    HandleValue g = CreateEmptyGraph(33, 17, 0);
    ASSERT_GE(g, 0);
    // The size query is the first use of the graph, with nothing in the test waiting for its
    // creation.
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(g, &w, &h), 0);
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(LookUpGraphRecord(g, 0)->Image->FormatIndex, 51);
}

TEST_F(GraphLoadTest, ANarrowNameOfManyUnitsIsConvertedInAnAllocatedBuffer) {
    StartSoftware(32);
    std::string longName(600, 'x');
    longName += ".bmp";
    std::filesystem::path dir = Path("d");
    // The name is too long for one path part; it is cut into folders.
    std::string relative;
    // The 604 characters are cut every 100: six folders of 100 and a last part ".bmp". With the
    // six separators the name is 6 * 101 + 4 = 610 units long.
    for (std::size_t i = 0; i < longName.size(); i += 100) {
        std::string part = longName.substr(i, 100);
        if (i + 100 < longName.size()) {
            relative += part + "/";
        } else {
            relative += part;
        }
    }
    // All the folders have to exist first, since Pillow's writer is given only the final path.
    std::filesystem::create_directories(Path(relative).parent_path());
    ASSERT_TRUE(WritePatternImage(Path(relative), 4, 4, "BMP"));
    // Guards the purpose of the test: a shorter name would still load but would not exercise the
    // long conversion.
    ASSERT_GE(relative.size(), 497u);
    HandleValue g = LoadGraphFromImageFile(relative.c_str(), 0);
    EXPECT_GE(g, 0);
}

TEST_F(GraphLoadTest, AnAlphaImageInMemoryGivesTheGraphItsAlpha) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImages({{Path("c.bmp"), 6, 4, "BMP", false, "RGB", 0},
                                    {Path("c_alpha.bmp"), 6, 4, "BMP", false, "RGB", 50}}));
    std::vector<std::uint8_t> color = velk_test::ReadBytes(Path("c.bmp"));
    std::vector<std::uint8_t> alpha = velk_test::ReadBytes(Path("c_alpha.bmp"));
    auto decoded = velk_test::PillowDecode({Path("c.bmp"), Path("c_alpha.bmp")});
    HandleValue g =
        CreateGraphFromImageInMemory(color.data(), static_cast<int>(color.size()), alpha.data(),
                                     static_cast<int>(alpha.size()), 1, 0);
    ASSERT_GE(g, 0);
    GraphHandleRecord* r = LookUpGraphRecord(g, 0);
    EXPECT_EQ(r->Image->FormatIndex, 54);
    EXPECT_EQ(r->Image->Format.Alpha, 1);
    const MEMIMG* view = GetGraphMemImg(g);
    const COLORFORMAT* f = view->Shared->Format;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint32_t p;
            std::memcpy(&p, view->Pixels + y * view->Shared->Pitch + x * 4, 4);
            int red, green, blue, a;
            DecomposeFormatColor(f, p, &red, &green, &blue, &a);
            std::size_t k = (static_cast<std::size_t>(y) * 6 + x) * 3;
            // The graph's alpha comes from the first byte of each decoded triple of the alpha
            // image, its red channel. Colour still comes from the other file.
            EXPECT_EQ(a, decoded[1][k]) << x << "," << y;
            EXPECT_EQ(red, decoded[0][k]) << x << "," << y;
        }
    // The graph keeps both files' bytes for a restore.
    EXPECT_EQ(r->Restore->AlphaSize, static_cast<int>(alpha.size()));
    // Wiping destroys the pixels, so the values read afterwards can only come from the stored
    // bytes of the two files. The view taken before the wipe is used again, which requires the
    // restore to refill the same MEMIMG.
    WipeGraphImage(g);
    RestoreAllGraphs();
    std::uint32_t p;
    std::memcpy(&p, view->Pixels, 4);
    int red, a;
    DecomposeFormatColor(f, p, &red, nullptr, nullptr, &a);
    EXPECT_EQ(a, decoded[1][0]);
    EXPECT_EQ(red, decoded[0][0]);
}

TEST_F(GraphLoadTest, ABlendGraphIsOneChannelOfTheImagesRed) {
    StartSoftware(16);
    ASSERT_TRUE(WritePatternImage(Path("blend.bmp"), 10, 6, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("blend.bmp")})[0];
    HandleValue g = LoadBlendGraph("blend.bmp");
    ASSERT_GE(g, 0);
    // The load switches the blend setting on only for its own graph. Were it left on, the ordinary
    // load at the end of this test would become one-channel too.
    EXPECT_EQ(GraphCreationSettings.BlendImage, 0);
    const MEMIMG* view = GetGraphMemImg(g);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Shared->ColorType, 2u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(view->Pixels[y * view->Shared->Pitch + x], rgb[(y * 10 + x) * 3]);
    // A later load is an ordinary graph again.
    HandleValue plain = LoadGraphFromImageFile("blend.bmp", 0);
    EXPECT_EQ(GetGraphMemImg(plain)->Shared->ColorType, 0u);
}

TEST_F(GraphLoadTest, AnAsynchronousRecreateFromMemoryRefillsWhenTheGraphIsNextUsed) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImages({{Path("a.bmp"), 12, 12, "BMP", false, "RGB", 0},
                                    {Path("b.bmp"), 12, 12, "BMP", false, "RGB", 99}}));
    auto decoded = velk_test::PillowDecode({Path("a.bmp"), Path("b.bmp")});
    std::vector<std::uint8_t> b = velk_test::ReadBytes(Path("b.bmp"));
    HandleValue g = LoadGraphFromImageFile("a.bmp", 0);
    EnableASyncLoad(1);
    // The 0 says only that the refill was accepted. The pixels arrive through a job, and the
    // comparison below uses the graph with no wait of its own.
    EXPECT_EQ(
        RecreateGraphFromImageInMemory(b.data(), static_cast<int>(b.size()), g, nullptr, 0, 1, 0),
        0);
    EnableASyncLoad(0);
    EXPECT_EQ(IsGraphHandleValid(g), 1);
    EXPECT_EQ(CompareGraphWithRgb(g, decoded[1], 12, 12, 32), 0);
}

TEST_F(GraphLoadTest, ALoadThreadHandsItsContextToTheBackEnd) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    ASSERT_TRUE(WritePatternImage(Path("t.bmp"), 16, 16, "BMP"));
    b.transfers.clear();
    EnableASyncLoad(1);
    HandleValue g = LoadGraphFromImageFile("t.bmp", 0);
    EnableASyncLoad(0);
    int w = 0;
    // The query waits for the load to finish. Only then are the back end's records read, as the
    // load thread is what writes them.
    EXPECT_EQ(GetGraphSize(g, &w, nullptr), 0);
    EXPECT_EQ(w, 16);
    ASSERT_EQ(b.transfers.size(), 1u);
    EXPECT_TRUE(b.transfers[0].loadThread);
    auto created = b.Named("CreateImageTextures");
    ASSERT_FALSE(created.empty());
    // Recorded arguments are kept as text, so the pointer is compared with the text of a null
    // pointer. Any other text means that the load thread passed a context.
    EXPECT_NE(created.back().args[1], ZiDaz::testing::ArgText(static_cast<const void*>(nullptr)));
}

TEST_F(GraphLoadTest, ABitmapObjectIsTransferredAndKeptForTheRestore) {
    StartSoftware(32);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 5;
    info.bmiHeader.biHeight = -3;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Five pixels of 3 bytes take 15, padded to 16 a row, for three rows.
    std::vector<std::uint8_t> bits(16 * 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = &bits[y * 16 + x * 3];
            p[0] = static_cast<std::uint8_t>(x * 50);  // blue
            p[1] = static_cast<std::uint8_t>(y * 80);  // green
            p[2] = static_cast<std::uint8_t>(200 - x * 10);
        }
    COLORFORMAT format;
    InitColorFormatRgb24(&format);
    HBITMAP bitmap = BuildDIBSection(&info, bits.data(), 0, &format);
    ASSERT_NE(bitmap, nullptr);
    HandleValue g = CreateEmptyGraph(5, 3, 0);
    ASSERT_GE(g, 0);
    ASSERT_EQ(TransferImageToGraph(&format, bitmap, nullptr, 1, nullptr, nullptr, 0, 0, g), 0);
    // Works out each expected pixel again from the formulas used to fill the bitmap. At x = 4, y =
    // 2 red is 160, green 160 and blue 200, which gives 0xA0A0C8. It runs once after the transfer
    // and once after the restore.
    auto check = [&] {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(
                    MemImgPixel(*GetGraphMemImg(g), x, y),
                    static_cast<std::uint32_t>((200 - x * 10) << 16 | (y * 80) << 8 | (x * 50)))
                    << x << "," << y;
    };
    check();
    const GraphRestoreSource* source = LookUpGraphRecord(g, 0)->Restore;
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->Color, nullptr);
    // The bitmap is gone before the restore, so the pixels can only come back from the image the
    // graph kept.
    SystemApi.DeleteObject(bitmap);
    WipeGraphImage(g);
    RestoreAllGraphs();
    check();
}

// A handle deleted while its load still waits in the queue takes its job with it: the count of
// pending loads drops, the job never runs, and neither the handle nor the job leaves memory.
TEST_F(GraphLoadTest, AHandleDeletedWhileItsLoadIsQueuedDropsTheJobAndItsMemory) {
    StartSoftware(32);
    // A complete WAV file of 52 bytes: the size field holds 52 - 8 = 44 and the data chunk holds 8
    // bytes.
    std::vector<std::uint8_t> wave = {'R', 'I', 'F',  'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                                      'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,   0x40, 0x1F,
                                      0,   0,   0x80, 0x3E, 0,  0, 2, 0, 16,  0,   'd', 'a',  't',
                                      'a', 8,   0,    0,    0,  1, 2, 3, 4,   5,   6,   7,    8};
    velk_test::WriteBytes(Path("queued.wav"), wave);
    ASSERT_TRUE(WritePatternImage(Path("queued.bmp"), 12, 9, "BMP"));
    const std::u16string wavePath = Path("queued.wav").u16string();
    const std::string bmpPath = Path("queued.bmp").string();
    // One load thread, held by a job of its own: every load after it waits in the queue.
    LimitActiveLoadThreads(1);
    std::atomic<bool> release{false};
    std::atomic<bool> blockerRunning{false};
    // An ASSERT that fails returns from the test early. This destructor still lets the blocking
    // job end, which would otherwise occupy the only load thread for good. It is declared after
    // the flag it refers to, so it runs while that flag exists.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeBlockingJob(release, blockerRunning)), 0);
    velk_test::LoadThreadWatch watch;
    // Waits until the blocker is really running. Before that, a load queued below could be picked
    // up first and would not be waiting when it is deleted.
    ASSERT_TRUE(watch.ServeUntil([&] { return blockerRunning.load(); }));
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    const struct Case {
        const char* what;
        std::function<HandleValue()> load;
    } cases[] = {
        {"graph", [&] { return LoadGraphFromImageFile(bmpPath.c_str(), 0); }},
        {"sound",
         [&] { return LoadSoundFromFileWithParams(&params, wavePath.c_str(), 1, -1, 1, 0); }},
        {"software sound",
         [&] { return LoadSoftSoundWithParams(&params, wavePath.c_str(), nullptr, 0, 1); }},
        {"font",
         [] { return CreateFontToHandle(nullptr, 18, 4, DX_FONTTYPE_NORMAL, 1, 0, 0, -1); }},
        {"file", [&] { return OpenReadFileHandle(bmpPath.c_str(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Measured anew for each kind, so a leak is reported under the kind that caused it.
        const int memoryBefore = GetTrackedMemoryCount();
        EnableASyncLoad(1);
        const HandleValue h = c.load();
        EnableASyncLoad(0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(IsHandleLoading(h), 1);
        // The blocker and this one load. After the deletion only the blocker may remain.
        EXPECT_EQ(CountQueuedASyncLoadJobs(), 2);
        EXPECT_EQ(DeleteHandle(h), 0);
        // A deleted handle answers -1, which differs from the 0 of a finished load.
        EXPECT_EQ(IsHandleLoading(h), -1);
        EXPECT_EQ(CountQueuedASyncLoadJobs(), 1);
        EXPECT_EQ(GetTrackedMemoryCount(), memoryBefore);
    }
    release = true;
    // The blocking job refers to two local flags, so it has to be finished before the test
    // returns.
    ASSERT_TRUE(watch.ServeUntil([] { return CountQueuedASyncLoadJobs() == 0; }));
}

// A program that ends while its loads are still queued or running: the end waits for the load
// threads, every load of every kind is finished or dropped with its handle, and nothing they
// allocated is left behind.
TEST_F(GraphLoadTest, EndingTheLibraryWhileLoadsRunLeavesNoHandleJobOrMemory) {
    constexpr int kEach = 24;
    std::vector<PatternImage> images;
    for (int i = 0; i < kEach; ++i)
        images.push_back(PatternImage{Path("end" + std::to_string(i) + ".bmp"), 9 + i, 7, "BMP",
                                      false, "RGB", i});
    ASSERT_TRUE(WritePatternImages(images));
    // The 44-byte header has zeros for its two sizes; they are filled in once the samples are
    // appended.
    std::vector<std::uint8_t> wave = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                      1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E, 0,   0,   2,
                                      0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
    for (int i = 0; i < 4000; ++i) {
        wave.push_back(static_cast<std::uint8_t>(i * 7));
        wave.push_back(static_cast<std::uint8_t>(i >> 4));
    }
    // Writes a 32-bit value at an offset, lowest byte first, as RIFF stores its sizes. With 8000
    // bytes of samples the file has 8044, so offset 4 gets 8036 and offset 40 gets 8000.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b) wave[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    put32(4, static_cast<std::uint32_t>(wave.size() - 8));
    put32(40, static_cast<std::uint32_t>(wave.size() - 44));
    velk_test::WriteBytes(Path("end.wav"), wave);
    const std::u16string wavePath = Path("end.wav").u16string();
    const std::u16string missingWave = Path("none.wav").u16string();

    // The memory a started library holds of its own, when it ends with no load left.
    StartSoftware(32);
    // Ending the library can leave some memory tracked by itself. This run without loads gives the
    // figure the loaded run has to match, and both reset the settings before they count.
    ASSERT_EQ(EndLibrary(), 0);
    ResetToFreshProgramSettings();
    const int memoryAfterPlainEnd = GetTrackedMemoryCount();

    StartSoftware(32);
    // One load thread, held until the end begins stopping the load threads: every load below is
    // still queued when the library ends.
    LimitActiveLoadThreads(1);
    std::atomic<bool> blockerRunning{false};
    // This thread is inside EndLibrary when the blocker has to stop, so it could not set a flag of
    // its own. The blocker watches the library's stop flag, read atomically because another thread
    // sets it.
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&blockerRunning] {
                  blockerRunning = true;
                  while (__atomic_load_n(&ASyncLoad.stopFlag, __ATOMIC_ACQUIRE) == 0)
                      SleepMilliseconds(1);
              })),
              0);
    velk_test::LoadThreadWatch watch;
    // The loads are queued only once the blocker occupies the thread; otherwise some could finish
    // before the end.
    ASSERT_TRUE(watch.ServeUntil([&] { return blockerRunning.load(); }));
    EnableASyncLoad(1);
    // Each round queues six jobs, two of them for files that do not exist, so the end also meets
    // loads that could only fail.
    for (int i = 0; i < kEach; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(LoadGraphFromImageFile(images[i].path.string().c_str(), 0), 0);
        ASSERT_GE(LoadGraphFromImageFile("none.bmp", 0), 0);
        SoundLoadParams params;
        InitSoundLoadParams(&params);
        ASSERT_GE(LoadSoundFromFileWithParams(&params, wavePath.c_str(), 1, -1, 1, 0), 0);
        ASSERT_GE(LoadSoundFromFileWithParams(&params, missingWave.c_str(), 1, -1, 1, 0), 0);
        ASSERT_GE(LoadSoftSoundWithParams(&params, wavePath.c_str(), nullptr, 0, 1), 0);
        ASSERT_GT(OpenReadFileHandle(Path("end.wav").string().c_str(), 0), 0);
    }
    // 24 rounds of six and the blocker make 145 jobs, which shows that none has finished yet.
    EXPECT_EQ(CountQueuedASyncLoadJobs(), 1 + 6 * kEach);
    // The handles are left undeleted on purpose: ending the library has to deal with them and
    // their jobs.
    ASSERT_EQ(EndLibrary(), 0);
    EnableASyncLoad(0);
    EXPECT_EQ(ASyncLoad.jobCount, 0);
    // Besides the job count, the range of used slots has to be back at zero, so no slot is still
    // taken by a dropped job.
    EXPECT_EQ(ASyncLoad.usedSlotEnd, 0);
    EXPECT_EQ(GetGraphHandleCount(), 0);
    ResetToFreshProgramSettings();
    EXPECT_EQ(GetTrackedMemoryCount(), memoryAfterPlainEnd);
}

}  // namespace
