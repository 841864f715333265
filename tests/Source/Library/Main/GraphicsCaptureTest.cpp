// Reading back the draw target: the lock and its rectangle rules, copies into graphs and soft
// images, single pixels, the texture format table, and screenshots in the four file types checked
// with Pillow.
#include "GraphTestSupport.h"

using namespace velk_graph_test;
using ZiDaz::testing::RecordingBackend;

namespace {

// Adds a known picture to the graph fixture, so that a test can compare each captured pixel with
// the place on the screen it came from.
class CaptureTest : public GraphFixture {
  protected:
    // Paints a pattern straight into the software screen; returns it as RGB rows, as the screen
    // holds it (16-bit screens keep the top bits of each channel).
    std::vector<std::uint8_t> PaintScreen() {
        MEMIMG& s = GraphicsSystemState.ScreenImage;
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                // Each channel follows its own formula, so swapped channels, shifted rows or a
                // wrong pitch change the result. Pixel (10, 20) gets r = 50, g = 100 + 1 = 101 and
                // b = 10 ^ 20 = 30.
                int r = (x * 3 + y) & 0xFF, g = (y * 5 + x / 7) & 0xFF, b = (x ^ y) & 0xFF;
                std::uint32_t v = ComposeFormatColor(s.Shared->Format, r, g, b, 255);
                // Rows are Pitch bytes apart, which need not equal the width times the pixel size.
                std::uint8_t* p = s.Pixels + y * s.Shared->Pitch;
                if (s.Shared->Format->BitsPerPixel == 16) {
                    std::memcpy(p + x * 2, &v, 2);
                } else {
                    std::memcpy(p + x * 4, &v, 4);
                }
                // Read back from the screen instead of reusing r, g and b, because a 16-bit format
                // has already dropped low bits. MemImgPixel gives the colour as 0xRRGGBB whatever
                // the screen depth.
                std::uint32_t held = MemImgPixel(s, x, y);
                rgb.push_back(static_cast<std::uint8_t>(held >> 16));
                rgb.push_back(static_cast<std::uint8_t>(held >> 8));
                rgb.push_back(static_cast<std::uint8_t>(held));
            }
        return rgb;
    }
};

TEST_F(CaptureTest, RectanglesMustLieInsideTheDrawTarget) {
    StartSoftware(32);
    PaintScreen();
    BASEIMAGE view{};
    BASEIMAGE dest{};
    // 64 x 64 is the size that the accepted copy at the end fills exactly.
    ASSERT_EQ(NewBaseImageXrgb8(64, 64, &dest), 0);
    HandleValue graph = CreateDrawableGraph(40, 10, 0);
    ASSERT_GE(graph, 0);
    // x1 = x2 is refused by every rectangle operation.
    EXPECT_EQ(LockDrawTargetRect(5, 0, 5, 10, &view, -1, -1, -1, 1, 0), -1);
    EXPECT_EQ(CopyDrawTargetToBaseImage(5, 0, 5, 10, &dest), -1);
    // The source -2 is no graph and so stands for the screen; the empty rectangle is refused on
    // this route too.
    EXPECT_EQ(CopyGraphRectToGraph(-2, 0, 0, 5, 0, 5, 10, 0, 0, graph), -1);
    EXPECT_EQ(SaveDrawTargetRectToFile(5, 0, 5, 10, "a.png", DX_IMAGESAVE_PNG, 80, 1, 6), -1);
    EXPECT_EQ(SaveGraphRectToFile(graph, 5, 0, 5, 10, "b.png", DX_IMAGESAVE_PNG, 80, 1, 6), -1);
    EXPECT_FALSE(std::filesystem::exists(Path("a.png")));
    EXPECT_FALSE(std::filesystem::exists(Path("b.png")));
    // Up to exactly the right and bottom edges is accepted, one pixel more is not.
    ASSERT_EQ(LockDrawTargetRect(600, 470, 640, 480, &view, -1, -1, -1, 1, 0), 0);
    EXPECT_EQ(GraphicsSystemState.DrawTargetLocked, 1);
    EXPECT_EQ(view.Width, 40);
    EXPECT_EQ(view.Height, 10);
    // The same pitch as the screen shows that the view points into the screen memory and is not a
    // packed copy. Its first pixel is therefore screen pixel (600, 470), while the view itself is
    // 40 x 10.
    EXPECT_EQ(view.Pitch, GraphicsSystemState.ScreenImage.Shared->Pitch);
    std::uint32_t first;
    std::memcpy(&first, view.Pixels, 4);
    // The top byte of a 32-bit pixel is no part of the colour and is masked off before comparing.
    EXPECT_EQ(first & 0xFFFFFF, MemImgPixel(GraphicsSystemState.ScreenImage, 600, 470));
    // A lock that succeeded has to be paired with an unlock. The refused locks below take nothing
    // and need none.
    EXPECT_EQ(UnlockDrawTarget(), 0);
    EXPECT_EQ(GraphicsSystemState.DrawTargetLocked, 0);
    EXPECT_EQ(LockDrawTargetRect(600, 470, 641, 480, &view, -1, -1, -1, 1, 0), -1);
    EXPECT_EQ(LockDrawTargetRect(600, 470, 640, 481, &view, -1, -1, -1, 1, 0), -1);
    EXPECT_EQ(CopyDrawTargetToBaseImage(600, 0, 641, 10, &dest), -1);
    EXPECT_EQ(CopyDrawTargetToBaseImage(576, 0, 640, 64, &dest), 0);
    // The destination must hold the rectangle at its offset.
    EXPECT_EQ(GetDrawTargetBaseImageAt(576, 0, 640, 64, &dest, 1, 0), -1);
    DisposeBaseImage(&dest);
}

TEST_F(CaptureTest, CopiesIntoGraphsNeedTheExactSizeAndTakeTheScreenForNonGraphs) {
    StartSoftware(32);
    PaintScreen();
    // One column wider than the 40 x 10 rectangle copied below, so a copy that accepts any graph
    // large enough would be caught.
    HandleValue wide = CreateDrawableGraph(41, 10, 0);
    HandleValue exact = CreateDrawableGraph(40, 10, 0);
    ASSERT_GE(wide, 0);
    ASSERT_GE(exact, 0);
    // Gives the graph a known content, so the check after the refused copy can show that nothing
    // was written before the refusal.
    WipeGraphImage(wide);
    const std::uint32_t wiped = MemImgPixel(*GetGraphMemImg(wide), 0, 0);
    EXPECT_EQ(CopyDrawTargetToGraph(100, 200, 140, 210, wide), -1);
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(wide), 0, 0), wiped);
    ASSERT_EQ(CopyDrawTargetToGraph(100, 200, 140, 210, exact), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(MemImgPixel(*GetGraphMemImg(exact), x, y),
                      MemImgPixel(GraphicsSystemState.ScreenImage, 100 + x, 200 + y));
    // Any source value that is not a graph is the screen.
    ASSERT_EQ(CopyGraphRectToGraph(12345, 0, 0, 10, 20, 30, 25, 1, 2, wide), 0);
    // The rectangle (10, 20) to (30, 25) goes to offset (1, 2). Its first pixel lands on (1, 2)
    // and its last, (29, 24), on (20, 6), as the right and bottom edges are exclusive.
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(wide), 1, 2),
              MemImgPixel(GraphicsSystemState.ScreenImage, 10, 20));
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(wide), 20, 6),
              MemImgPixel(GraphicsSystemState.ScreenImage, 29, 24));
    // Graph to graph.
    ASSERT_EQ(CopyGraphRectToGraph(exact, 0, 0, 0, 0, 40, 10, 1, 0, wide), 0);
    // Forty columns at offset 1 just fit into 41, so source column 39 ends up in column 40. Offset
    // 2 would need 42 columns and is refused.
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(wide), 40, 9),
              MemImgPixel(*GetGraphMemImg(exact), 39, 9));
    EXPECT_EQ(CopyGraphRectToGraph(exact, 0, 0, 0, 0, 40, 10, 2, 0, wide), -1);
    // Unlike the source, the destination has no fallback to the screen: a handle that is no graph
    // is an error.
    EXPECT_EQ(CopyGraphRectToGraph(exact, 0, 0, 0, 0, 40, 10, 0, 0, -2), -1);
}

TEST_F(CaptureTest, PixelsAreReadAsStoredInsideTheTargetOnly) {
    for (int bits : {16, 32}) {
        StartSoftware(bits);
        PaintScreen();
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        // Starts at zero because a 16-bit pixel fills just two of the four bytes, and the
        // comparison uses the whole value.
        std::uint32_t stored = 0;
        // The raw bytes of pixel (5, 7): seven rows of Pitch bytes, then 5 * 2 or 5 * 4 bytes. The
        // function under test returns this stored form, not a colour converted to 8 bits per
        // channel.
        std::memcpy(&stored, s.Pixels + 7 * s.Shared->Pitch + 5 * (bits / 8), bits / 8);
        EXPECT_EQ(static_cast<std::uint32_t>(GetDrawTargetPixel(5, 7)), stored);
        EXPECT_EQ(GetDrawTargetPixel(640, 0), -1);
        EXPECT_EQ(GetDrawTargetPixel(0, 480), -1);
        EXPECT_EQ(GetDrawTargetPixel(-1, 0), -1);
        // Ended inside the loop so that the second pass can start the library afresh with the
        // other colour depth.
        EndLibrary();
    }
}

TEST_F(CaptureTest, TheTextureFormatTable) {
    EXPECT_EQ(GetTextureColorFormatByIndex(49), nullptr);
    EXPECT_EQ(GetTextureColorFormatByIndex(-1), nullptr);
    // Index 0 is a valid index with an entry that describes no format: the pointer is not null,
    // but all its fields are zero. Valid indexes run from 0 to 48.
    const COLORFORMAT* zero = GetTextureColorFormatByIndex(0);
    ASSERT_NE(zero, nullptr);
    COLORFORMAT empty{};
    EXPECT_EQ(std::memcmp(zero, &empty, sizeof(empty)), 0);
    const COLORFORMAT* argb = GetTextureColorFormatByIndex(9);
    EXPECT_EQ(argb->BitsPerPixel, 32);
    EXPECT_EQ(argb->AlphaMask, 0xFF000000u);
    // A 16-bit layout with a single alpha bit at the top, 0x8000, and five bits of red right below
    // it, 0x7C00.
    const COLORFORMAT* a1 = GetTextureColorFormatByIndex(10);
    EXPECT_EQ(a1->AlphaMask, 0x8000u);
    EXPECT_EQ(a1->RedMask, 0x7C00u);
    EXPECT_EQ(GetTextureColorFormatByIndex(12)->FormatKind, 1);
    // Four bits per pixel is less than a byte, so sizes have to be worked out in bits; dividing by
    // 8 first would give 0.
    EXPECT_EQ(GetTextureColorFormatByIndex(12)->BitsPerPixel, 4);
    EXPECT_EQ(GetTextureColorFormatByIndex(22)->FormatKind, 11);
    EXPECT_EQ(GetTextureColorFormatByIndex(22)->BitsPerPixel, 8);
    EXPECT_EQ(GetTextureColorFormatByIndex(30)->ChannelCount, 1);
    EXPECT_EQ(GetTextureColorFormatByIndex(30)->FloatFlag, 1);
    EXPECT_EQ(GetTextureColorFormatByIndex(48)->ChannelCount, 2);
    EXPECT_EQ(GetTextureColorFormatByIndex(48)->BitsPerChannel, 32);
    const COLORFORMAT* plain = GetTextureColorFormat(0, 0, 1, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->BitsPerPixel, 32);
    EXPECT_EQ(plain->AlphaMask, 0u);
    // Against the call above, the first and third arguments have changed places, and the result
    // goes from 32 bits without alpha to 16 bits with alpha.
    const COLORFORMAT* alpha16 = GetTextureColorFormat(1, 0, 0, 0);
    ASSERT_NE(alpha16, nullptr);
    EXPECT_EQ(alpha16->BitsPerPixel, 16);
    EXPECT_NE(alpha16->AlphaMask, 0u);
}

TEST_F(CaptureTest, ScreenshotsInTheFourTypesDecodeToTheFrame) {
    StartSoftware(32);
    const std::vector<std::uint8_t> frame = PaintScreen();
    // The position in this list is also the type number passed to the save call: 0 for BMP, 1 for
    // JPEG, 2 for PNG and 3 for DDS.
    const char* names[] = {"shot.bmp", "shot.jpg", "shot.png", "shot.dds"};
    for (int type = 0; type < 4; ++type)
        ASSERT_EQ(SaveDrawTargetRectToFile(0, 0, 640, 480, Path(names[type]).string().c_str(), type,
                                           90, 1, 6),
                  0)
            << type;
    // The order here differs from that of the names above: the JPEG comes last and is decoded[2].
    auto decoded = velk_test::PillowDecode({Path("shot.bmp"), Path("shot.png"), Path("shot.jpg")});
    EXPECT_EQ(decoded[0], frame);
    EXPECT_EQ(decoded[1], frame);
    // This Pillow reads every uncompressed RGB DDS as 24 bits per pixel; ImageMagick decodes it.
    EXPECT_EQ(ImageMagickRgb(Path("shot.dds")), frame);
    // The JPEG file decodes to what Pillow's own JPEG of the frame at the same quality does.
    ExpectLikePillowJpeg(decoded[2], frame, 640, 480, 90, Path("pillow"));
}

TEST_F(CaptureTest, ASixteenBitScreenAndAGraphRectangleSaveAsPng) {
    StartSoftware(16);
    const std::vector<std::uint8_t> frame = PaintScreen();
    ASSERT_EQ(SaveDrawTargetRectToFile(0, 0, 640, 480, Path("s16.png").string().c_str(),
                                       DX_IMAGESAVE_PNG, 80, 1, 6),
              0);
    HandleValue graph = CreateDrawableGraph(30, 20, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(CopyDrawTargetToGraph(50, 60, 80, 80, graph), 0);
    // Columns 10 to 29 and rows 5 to 19 of the graph, which gives a picture of 20 x 15 pixels.
    ASSERT_EQ(SaveGraphRectAsPng(graph, 10, 5, 30, 20, Path("g.png").string().c_str(), 6), 0);
    auto decoded = velk_test::PillowDecode({Path("s16.png"), Path("g.png")});
    ASSERT_EQ(decoded[0].size(), frame.size());
    int bad = 0;
    // The frame holds the channels with their low bits clear, while the saved file may fill them
    // when widening to 8 bits. With five stored bits, three are filled, so 248 may become 255: a
    // difference of 0 to 7 is right, and a lower value is not.
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (decoded[0][i] < frame[i] || decoded[0][i] - frame[i] > 7) ++bad;
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(decoded[1].size(), 20u * 15 * 3);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c) {
                // The graph was taken from (50, 60) and saved from (10, 5), so its pixel (0, 0) is
                // screen pixel (60, 65), at byte (65 * 640 + 60) * 3 = 124980.
                std::size_t i = (static_cast<std::size_t>(y + 65) * 640 + x + 60) * 3 + c;
                // Exact this time, because both pictures come from 16-bit pixels widened on the
                // way to a PNG.
                ASSERT_EQ(decoded[1][(y * 20 + x) * 3 + c], decoded[0][i]);
            }
}

TEST_F(CaptureTest, AFailedWriteOrAnUnknownTypeIsNoSavedScreenshot) {
    StartSoftware(32);
    PaintScreen();
    // The folders do not exist, so opening the file fails whatever the type, and that failure has
    // to reach the caller.
    const std::string missing = Path("no/such/folder/shot.png").string();
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ(SaveDrawTargetRectToFile(0, 0, 64, 64, missing.c_str(), type, 80, 1, 6), -1);
    EXPECT_EQ(SaveDrawTargetRectAsJpeg(0, 0, 64, 64, missing.c_str(), 80, 1), -1);
    HandleValue graph = CreateDrawableGraph(8, 8, 0);
    EXPECT_EQ(SaveGraphRectAsPng(graph, 0, 0, 8, 8, missing.c_str(), 6), -1);
    // Type 4 is one past the last known type. It must be refused without leaving an empty file
    // behind.
    EXPECT_EQ(SaveDrawTargetRectToFile(0, 0, 64, 64, Path("odd.png").string().c_str(), 4, 80, 1, 6),
              -1);
    EXPECT_FALSE(std::filesystem::exists(Path("odd.png")));
    // Saving reads the screen under a lock, so each failed save above has to release it; otherwise
    // the draw target would stay locked for the rest of the program.
    EXPECT_EQ(GraphicsSystemState.DrawTargetLocked, 0);
}

// A name is written as given: an overlong "../" in it names a file of that folder, never the
// folder above.
TEST_F(CaptureTest, AnOverlongClimbInANameStaysInItsFolder) {
    StartSoftware(32);
    PaintScreen();
    std::filesystem::create_directories(Path("game"));
    // If the name were decoded leniently and encoded again on its way to the file system, these
    // bytes would turn into a real "../" and the picture would land beside the game folder.
    const std::string climb = "\xC0\xAE\xC0\xAE\xC0\xAF";
    const std::string shot = Path("game").string() + "/" + climb + "shot.jpg";
    // Here a real slash follows the odd bytes, so they name a subfolder, which has not been
    // created.
    const std::string png = Path("game").string() + "/\xE0\x80\xAE\xE0\x80\xAE/shot.png";
    HandleValue graph = CreateDrawableGraph(8, 8, 0);
    ASSERT_GE(graph, 0);
    // The results are not checked, since whether such a name can be created depends on the
    // platform. What counts is that nothing appears in the folder above.
    SaveDrawTargetRectAsJpeg(0, 0, 64, 64, shot.c_str(), 80, 1);
    SaveGraphRectAsPng(graph, 0, 0, 8, 8, png.c_str(), 6);
    EXPECT_FALSE(std::filesystem::exists(Path("shot.jpg")));
    EXPECT_FALSE(std::filesystem::exists(Path("shot.png")));
#ifndef _WIN32
    // Where file names are plain bytes, the file exists under exactly the bytes that were passed
    // in.
    EXPECT_TRUE(std::filesystem::exists(shot));
#endif
}

TEST_F(CaptureTest, SoftImagesTakePicturesOfTheScreen) {
    StartSoftware(32);
    PaintScreen();
    HandleValue soft = MakeXrgb8SoftImage(100, 50);
    ASSERT_GE(soft, 0);
    // The rectangle is 100 x 50 and fills the soft image exactly, so soft image pixel (x, y) is
    // screen pixel (10 + x, 20 + y).
    EXPECT_EQ(GetDrawScreenSoftImage(10, 20, 110, 70, soft), 0);
    SoftImageRecord* r = LookUpSoftImageRecord(soft);
    ASSERT_NE(r, nullptr);
    // Steps of 7 and 9 take samples across the picture; a wrong offset or pitch already shows in
    // them.
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 100; x += 9) {
            std::uint32_t p;
            std::memcpy(
                &p, static_cast<std::uint8_t*>(r->Image.Pixels) + y * r->Image.Pitch + x * 4, 4);
            ASSERT_EQ(p & 0xFFFFFF, MemImgPixel(GraphicsSystemState.ScreenImage, 10 + x, 20 + y));
        }
    // Too large for the soft image, or a handle that is none.
    EXPECT_EQ(GetDrawScreenSoftImage(0, 0, 101, 50, soft), -1);
    // The neighbouring number was not handed out, so it must be refused and not resolved to the
    // image next to it.
    EXPECT_EQ(GetDrawScreenSoftImage(0, 0, 10, 10, soft + 1), -1);
    HandleValue graph = CreateGraphFromSoftImage(soft);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    // The pixel has gone from the screen to the soft image and on to the graph: (3, 4) there is
    // (13, 24) on the screen.
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(graph), 3, 4),
              MemImgPixel(GraphicsSystemState.ScreenImage, 13, 24));
    EXPECT_EQ(DeleteSoftImage(soft), 0);
    // After the first delete the handle is dead, both for another delete and as a source for a
    // graph.
    EXPECT_EQ(DeleteSoftImage(soft), -1);
    EXPECT_EQ(CreateGraphFromSoftImage(soft), -1);
    HandleValue a = MakeXrgb8SoftImage(4, 4), b = MakeXrgb8SoftImage(4, 4);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    EXPECT_EQ(LookUpSoftImageRecord(a), nullptr);
    EXPECT_EQ(MakeXrgb8SoftImage(-1, 4), -1);
    // The count also shows that the refused negative width left no half-made record in the table.
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_SOFTIMAGE].count, 0);
}

TEST_F(CaptureTest, TheDevicePathLocksCopiesAndReadsThroughTheBackEnd) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    HandleValue source = CreateDrawableGraph(64, 64, 0);
    HandleValue dest = CreateDrawableGraph(64, 64, 0);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    // Drops the calls made while the graphs were created, so the counts below cover the operations
    // under test.
    b.calls.clear();
    ASSERT_EQ(CopyGraphRectToGraph(source, 0, 0, 0, 0, 32, 32, 8, 8, dest), 0);
    ASSERT_EQ(b.Named("CopyGraphRect").size(), 1u);
    EXPECT_EQ(b.Named("CopyGraphRect")[0].args[5], "64");
    GetDrawTargetPixel(3, 4);
    ASSERT_EQ(b.Named("ReadPixelColor").size(), 1u);
    EXPECT_EQ(GetDrawTargetPixel(640, 0), -1);
    // Still one call: the coordinate outside the target is turned away before the back end is
    // asked.
    EXPECT_EQ(b.Named("ReadPixelColor").size(), 1u);
    BASEIMAGE view{};
    ASSERT_EQ(LockDrawTargetRect(0, 0, 16, 16, &view, dest, -1, -1, 1, 0), 0);
    EXPECT_EQ(b.Named("LockDrawTarget").size(), 1u);
    UnlockDrawTarget();
    UnlockDrawTarget();
    // The second unlock finds no lock and does not reach the back end, so two unlocks give one
    // recorded call.
    EXPECT_EQ(b.Named("UnlockDrawTarget").size(), 1u);
    // Makes the recorded back end report failure. A lock it refuses must not set DrawTargetLocked,
    // or a later unlock would release something that was not locked.
    b.results = -1;
    EXPECT_EQ(LockDrawTargetRect(0, 0, 16, 16, &view, dest, -1, -1, 1, 0), -1);
    EXPECT_EQ(GraphicsSystemState.DrawTargetLocked, 0);
    // The recorder is shared by the whole program, so its result is put back for whatever runs
    // next.
    b.results = 0;
}

TEST_F(CaptureTest, TheTransparentColourReadsBackAsSet) {
    StartSoftware(32);
    // Just the low 8 bits of a channel are kept: 0x112 reads back as 0x12 and is not clamped to
    // 0xFF.
    ASSERT_EQ(SetTransparentColor(0x112, 0x34, 0x56), 0);
    int r = 0, g = 0, bl = 0;
    EXPECT_EQ(GetTransparentColor(&r, &g, &bl), 0);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(bl, 0x56);
}

}  // namespace
