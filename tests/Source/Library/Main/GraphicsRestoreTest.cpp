// Divided graphs and the refill of every graph after a device loss: grids cut from one image,
// their mirrored form, refills and failures; what each graph remembers, how often a file is read
// again, and graphs whose source is gone.
#include <gtest/gtest.h>

#include "GraphTestSupport.h"

using namespace ZiDaz;
using namespace velk_graph_test;
using ZiDaz::testing::RecordingBackend;

namespace {

// The checks shared by the tests below, on top of GraphFixture. Each test follows the same
// pattern: make graphs, keep their expected pixels, overwrite the images with WipeGraphImage, run
// a restore and compare again. Without the wipe, a restore that did nothing would pass.
class GraphRestoreTest : public GraphFixture {
  protected:
    // Each cell of a grid equals its part of the decode (mirrored within the cell when asked).
    static void ExpectCells(const std::vector<HandleValue>& cells,
                            const std::vector<std::uint8_t>& rgb, int imageWidth, int columns,
                            int cellWidth, int cellHeight, bool mirrored = false) {
        // Cells are numbered row by row, so cell i lies at column i % columns and row i / columns.
        // With 16 columns of 8 x 16 cells, cell 17 has column 1 and row 1 and starts at x 8, y 16.
        // The list must therefore hold the cells from number 0 on without gaps.
        for (std::size_t i = 0; i < cells.size(); ++i) {
            SCOPED_TRACE("cell " + std::to_string(i));
            const MEMIMG* view = GetGraphMemImg(cells[i]);
            // An ASSERT in this helper leaves only the helper. The calling test goes on, so later
            // checks there may fail as a consequence of the first one.
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->Width, cellWidth);
            ASSERT_EQ(view->Height, cellHeight);
            const int ox = static_cast<int>(i) % columns * cellWidth;
            const int oy = static_cast<int>(i) / columns * cellHeight;
            // Wrong pixels are counted and reported once per cell, so a broken cell gives one
            // failure instead of one for every pixel.
            int bad = 0;
            for (int y = 0; y < cellHeight; ++y)
                for (int x = 0; x < cellWidth; ++x) {
                    // Mirroring turns x around inside the cell and leaves the cell's origin alone.
                    // In a cell 8 wide that starts at 16, x 0 reads source column 23 and x 7 reads
                    // column 16.
                    int sx = ox + (mirrored ? cellWidth - 1 - x : x);
                    // The decode is tightly packed with three bytes a pixel, so the row step is
                    // the width of the whole image and not that of the cell. The expected value is
                    // always built for 32 bits, which is why the callers start with
                    // StartSoftware(32).
                    std::size_t k = (static_cast<std::size_t>(oy + y) * imageWidth + sx) * 3;
                    if (MemImgPixel(*view, x, y) !=
                        ScreenFormatOf(rgb[k], rgb[k + 1], rgb[k + 2], 32))
                        ++bad;
                }
            EXPECT_EQ(bad, 0);
        }
    }
};

TEST_F(GraphRestoreTest, A128CellGridSharesOneImageAndIsReadOnceOnRestore) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("sheet.bmp"), 128, 128, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("sheet.bmp")})[0];
    std::vector<HandleValue> cells(128, -7);
    int before = GetGraphHandleCount();
    // 16 columns of width 8 and 8 rows of height 16 cover the 128 x 128 image exactly, so each of
    // the 128 cells has a part of its own.
    ASSERT_EQ(LoadDivGraphFromImageFile("sheet.bmp", 128, 16, 8, 8, 16, cells.data(), 1, 0), 0);
    EXPECT_EQ(GetGraphHandleCount(), before + 128);  // the base graph is gone
    GraphImage* image = LookUpGraphRecord(cells[0], 0)->Image;
    // One reference for each cell and none left over from the graph that was cut up. A higher
    // count would keep the image alive after the last cell is deleted.
    EXPECT_EQ(image->RefCount, 128);
    const GraphRestoreSource* source = LookUpGraphRecord(cells[0], 0)->Restore;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->RefCount, 128);
    for (HandleValue c : cells) {
        EXPECT_EQ(LookUpGraphRecord(c, 0)->Image, image);
        EXPECT_EQ(LookUpGraphRecord(c, 0)->Restore, source);
    }
    ExpectCells(cells, rgb, 128, 16, 8, 16);
    CountingStreams& streams = CountingStreams::Instance();
    // The counter goes in after the load, so the single open expected below can only come from the
    // restore.
    streams.Install();
    // All cells point at the same image, so it is wiped through the first one only.
    WipeGraphImage(cells[0]);
    EXPECT_EQ(RunGraphicsRestore(), 0);
    // The 128 cells share one restore source, and the file is opened once for that source, not
    // once for each graph.
    EXPECT_EQ(streams.OpensOf("sheet.bmp"), 1);
    ExpectCells(cells, rgb, 128, 16, 8, 16);
    std::string log = Log();
    EXPECT_NE(log.find("グラフィックを復帰します"), std::string::npos);
    EXPECT_NE(log.find("グラフィックの復帰が完了しました"), std::string::npos);
    // Deleting one cell keeps the shared source for the others.
    EXPECT_EQ(DestroyGraph(cells[5]), 0);
    // The pointer taken before the deletion may still be read here because 127 other cells hold
    // the source.
    EXPECT_EQ(source->RefCount, 127);
    cells.erase(cells.begin() + 5);
    WipeGraphImage(cells[0]);
    RestoreAllGraphs();
    // After the erase, list positions from 5 on no longer match the grid numbers: position 5 now
    // holds cell 6. ExpectCells works out a cell's place from its position, so only the first five
    // cells can be compared.
    std::vector<HandleValue> firstFive(cells.begin(), cells.begin() + 5);
    ExpectCells(firstFive, rgb, 128, 16, 8, 16);
}

// 17 columns of width 8 need 136 pixels, but the image has 128. The first 16 cells of the top row
// fit; cell number 16 would start at x 128, just past the right edge.
TEST_F(GraphRestoreTest, AGridWiderThanItsImageFailsAtItsSeventeenthCell) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("sheet.bmp"), 128, 128, "BMP"));
    int before = GetGraphHandleCount();
    // The array starts out filled with 5, so the -1 found in every entry afterwards must have been
    // written by the failing call.
    std::vector<HandleValue> cells(136, 5);
    EXPECT_EQ(LoadDivGraphFromImageFile("sheet.bmp", 136, 17, 8, 8, 16, cells.data(), 1, 0), -1);
    for (HandleValue c : cells) EXPECT_EQ(c, -1);
    // The total is back where it was, so neither the cells that did fit nor the graph they were
    // cut from stays behind after the failure.
    EXPECT_EQ(GetGraphHandleCount(), before);
    std::string log = Log();
    EXPECT_NE(
        log.find("グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい"
                 "指定になってしまっています。 in CreateDivGraphFromGraphImage"),
        std::string::npos);
    EXPECT_NE(log.find("の分割読み込みに失敗しました"), std::string::npos);
    // Counts that no grid can hold fail before anything is read.
    EXPECT_EQ(LoadDivGraphFromImageFile("sheet.bmp", 0, 16, 8, 8, 16, cells.data(), 1, 0), -1);
    // 16 columns and 8 rows hold at most 128 cells, so 129 is one too many.
    EXPECT_EQ(LoadDivGraphFromImageFile("sheet.bmp", 129, 16, 8, 8, 16, cells.data(), 1, 0), -1);
    // Four cells fit a 2 x 2 grid, so here the missing file is the only reason to fail, and the
    // log names it.
    EXPECT_EQ(LoadDivGraphFromImageFile("none.bmp", 4, 2, 2, 8, 8, cells.data(), 1, 0), -1);
    EXPECT_NE(Log().find("none.bmp のロードに失敗しました"), std::string::npos);
    EXPECT_EQ(GetGraphHandleCount(), before);
}

TEST_F(GraphRestoreTest, AMirroredGridShowsEachCellsOwnPartMirrored) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("m.bmp"), 32, 16, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("m.bmp")})[0];
    std::vector<HandleValue> cells(8);
    ASSERT_EQ(LoadDivGraphFromImageFile("m.bmp", 8, 4, 2, 8, 8, cells.data(), 1, 1), 0);
    // If the image were mirrored as a whole, cell 0 would start with source column 31. Mirrored
    // cell by cell, it starts with column 7.
    ExpectCells(cells, rgb, 32, 4, 8, 8, true);
    WipeGraphImage(cells[0]);
    RestoreAllGraphs();
    // The restore reads the unmirrored file again, so the cells match only if the mirroring is
    // applied a second time.
    ExpectCells(cells, rgb, 32, 4, 8, 8, true);
}

TEST_F(GraphRestoreTest, ARefillPutsEveryCellBack) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("r.bmp"), 32, 16, "BMP"));
    std::vector<std::uint8_t> bytes = velk_test::ReadBytes(Path("r.bmp"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("r.bmp")})[0];
    for (int mirror : {0, 1}) {
        SCOPED_TRACE(mirror ? "mirrored" : "plain");
        std::vector<HandleValue> cells(8);
        ASSERT_EQ(CreateDivGraphFromImageInMemory(bytes.data(), static_cast<int>(bytes.size()), 8,
                                                  4, 2, 8, 8, cells.data(), 1, mirror, nullptr, 0),
                  0);
        // The handles are kept to show that the refill below works on the existing graphs instead
        // of making new ones.
        std::vector<HandleValue> kept = cells;
        WipeGraphImage(cells[0]);
        LoadGraphParams params;
        InitLoadGraphParams(&params);
        // The same grid is loaded again from the same bytes, this time as a refill: cells goes in
        // with the handles already made. The cell size is passed both as a whole number and as a
        // float, 8 and 8.0f for each direction.
        ASSERT_EQ(LoadDivGraphFromMemoryWithParams(
                      &params, 1, bytes.data(), static_cast<int>(bytes.size()), 8, 4, 2, 0, 8, 8.0f,
                      8, 8.0f, cells.data(), 1, mirror, nullptr, 0, 0, nullptr),
                  0);
        EXPECT_EQ(cells, kept);
        ExpectCells(cells, rgb, 32, 4, 8, 8, mirror != 0);
        // A refill from a smaller image is refused and transfers nothing.
        ASSERT_TRUE(WritePatternImage(Path("small.bmp"), 24, 16, "BMP"));
        // This image is 24 wide, while four columns of width 8 need 32, so the last column has no
        // source.
        std::vector<std::uint8_t> small = velk_test::ReadBytes(Path("small.bmp"));
        EXPECT_EQ(LoadDivGraphFromMemoryWithParams(
                      &params, 1, small.data(), static_cast<int>(small.size()), 8, 4, 2, 0, 8, 8.0f,
                      8, 8.0f, cells.data(), 1, mirror, nullptr, 0, 0, nullptr),
                  -1);
        // The check runs over all cells, including those the smaller image could have filled. It
        // would catch a refill that wrote the first three columns before noticing the fourth.
        ExpectCells(cells, rgb, 32, 4, 8, 8, mirror != 0);
        // A later restore refills each cell from its own cell of the source.
        WipeGraphImage(cells[0]);
        RestoreAllGraphs();
        ExpectCells(cells, rgb, 32, 4, 8, 8, mirror != 0);
        // Each pass makes eight graphs of its own, and they are deleted before the other mirror
        // setting is tried.
        for (HandleValue c : cells) DestroyGraph(c);
    }
}

TEST_F(GraphRestoreTest, TenCellsInAFourByThreeGrid) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("g.bmp"), 40, 30, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("g.bmp")})[0];
    std::vector<HandleValue> cells(10);
    // The grid has room for 12 cells and only 10 are asked for, so the last row is filled halfway
    // and its two remaining places get no handle.
    ASSERT_EQ(LoadDivGraphFromImageFile("g.bmp", 10, 4, 3, 10, 10, cells.data(), 1, 0), 0);
    for (HandleValue c : cells) EXPECT_EQ(IsGraphHandleValid(c), 1);
    // Cell 9 is in column 9 % 4 = 1 and row 9 / 4 = 2, which gives x 10 and y 20 with cells of 10
    // x 10.
    EXPECT_EQ(LookUpGraphRecord(cells[9], 0)->X, 10);
    EXPECT_EQ(LookUpGraphRecord(cells[9], 0)->Y, 20);
    ExpectCells(cells, rgb, 40, 4, 10, 10);
}

TEST_F(GraphRestoreTest, AnAsynchronousGridIsReadyWhenAnyCellIsUsed) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("a.bmp"), 32, 16, "BMP"));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("a.bmp")})[0];
    int before = GetGraphHandleCount();
    EnableASyncLoad(1);
    // The list starts with -1, so the check for handles of 0 or more proves that the call filled
    // in all eight entries, even with asynchronous loading on.
    std::vector<HandleValue> cells(8, -1);
    ASSERT_EQ(LoadDivGraphFromImageFile("a.bmp", 8, 4, 2, 8, 8, cells.data(), 1, 0), 0);
    for (HandleValue c : cells) EXPECT_GE(c, 0);
    // Only the last cell is asked about, yet all eight are compared further down. Using one cell
    // has to be enough to finish the whole grid.
    EXPECT_EQ(IsGraphHandleValid(cells[7]), 1);
    EnableASyncLoad(0);
    ExpectCells(cells, rgb, 32, 4, 8, 8);
    // Just the eight cells remain, so the graph they were cut from is also gone when the load ran
    // asynchronously.
    EXPECT_EQ(GetGraphHandleCount(), before + 8);
}

TEST_F(GraphRestoreTest, EachMirrorFlagOfOneFileIsReadOnItsOwn) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("p.bmp"), 12, 8, "BMP"));
    HandleValue plain = LoadGraphFromImageFileEx("p.bmp", 1, 0, 0);
    HandleValue mirrored = LoadGraphFromImageFileEx("p.bmp", 1, 1, 0);
    HandleValue mirroredAgain = LoadGraphFromImageFileEx("p.bmp", 1, 1, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(mirroredAgain, 0);
    std::vector<std::uint8_t> before[3];
    HandleValue graphs[3] = {plain, mirrored, mirroredAgain};
    for (int i = 0; i < 3; ++i) {
        const MEMIMG* v = GetGraphMemImg(graphs[i]);
        // Whole rows of the shared image are kept, as many bytes as its pitch for each of the 8
        // rows, so any padding is compared too.
        before[i].assign(v->Shared->Pixels,
                         v->Shared->Pixels + static_cast<std::size_t>(v->Shared->Pitch) * 8);
        WipeGraphImage(graphs[i]);
    }
    CountingStreams& streams = CountingStreams::Instance();
    // Installed after the three loads, so the count covers the restore alone.
    streams.Install();
    RestoreAllGraphs();
    // Two opens for three graphs: the plain graph needs one, and the two mirrored graphs share the
    // other. One read for all three would give some of them the wrong orientation.
    EXPECT_EQ(streams.OpensOf("p.bmp"), 2);
    for (int i = 0; i < 3; ++i) {
        const MEMIMG* v = GetGraphMemImg(graphs[i]);
        EXPECT_EQ(std::memcmp(before[i].data(), v->Shared->Pixels, before[i].size()), 0) << i;
    }
}

TEST_F(GraphRestoreTest, AGraphFromAFreedBaseImageRestoresFromItsCopy) {
    StartSoftware(32);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(9, 7, &image), 0);
    // x goes up to 8 and y up to 6, so the largest values are 160 and 180. They fit a byte, and
    // every pixel gets a colour of its own.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) WriteBaseImagePixelRgba(&image, x, y, x * 20, y * 30, 77, 255);
    HandleValue g = CreateGraphFromBaseImage(&image);
    ASSERT_GE(g, 0);
    // The caller's image is gone before the restore, so the pixels can only come back from what
    // the graph itself kept.
    DisposeBaseImage(&image);
    std::vector<std::uint32_t> want;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) want.push_back(MemImgPixel(*GetGraphMemImg(g), x, y));
    WipeGraphImage(g);
    RestoreAllGraphs();
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(MemImgPixel(*GetGraphMemImg(g), x, y), want[y * 9 + x]);
}

TEST_F(GraphRestoreTest, ABlockImageCopyHoldsEveryBlock) {
    // A 6 x 6 DXT5 image is four blocks of 16 bytes; the copy must hold all of them.
    StartSoftware(32);
    std::vector<std::uint8_t> storage(64);
    // The product is cut to its low byte. Since 37 is odd, the 64 bytes all differ, and a block
    // that is missing or out of place shows up in the comparison.
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::uint8_t>(i * 37);
    BASEIMAGE dxt{};
    InitColorFormatFromMasks(&dxt.Format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
    dxt.Format.FormatKind = 5;
    dxt.Format.BitsPerPixel = 8;
    dxt.Width = dxt.Height = 6;
    // One row of blocks, not of pixels: 6 pixels need two blocks of 16 bytes each, so the pitch is
    // 32 and two such rows make 64 bytes.
    dxt.Pitch = 32;
    dxt.Pixels = storage.data();
    // This copies the description only, so both images point at storage at first. Decoding gives
    // decoded a pixel block of its own, which is freed at the end, and dxt stays compressed.
    BASEIMAGE decoded = dxt;
    ASSERT_EQ(DecodeBlockCompressedBaseImage(&decoded, 0), 0);
    HandleValue g = CreateGraphFromBaseImage(&dxt);
    ASSERT_GE(g, 0);
    const GraphRestoreSource* source = LookUpGraphRecord(g, 0)->Restore;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::memcmp(source->Color->Pixels, storage.data(), 64), 0);
    // Clearing the caller's bytes makes sure that the restore uses the graph's copy. If it still
    // read storage, the pixels would not match the decode made earlier.
    std::fill(storage.begin(), storage.end(), 0);
    WipeGraphImage(g);
    RestoreAllGraphs();
    int bad = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            if (MemImgPixel(*GetGraphMemImg(g), x, y) !=
                (ReadBaseImagePixelArgb(&decoded, x, y) & 0xFFFFFF))
                ++bad;
    EXPECT_EQ(bad, 0);
    FreeTrackedMemory(decoded.Pixels);
}

// A restore reads an image's "_a" alpha file exactly when its load did. With the alpha files
// turned off, "pic_a.png" is a picture of its own, here of another size, which as an alpha image
// would leave "pic.png" unfilled; "q.png", loaded with them on, gets its alpha file again.
TEST_F(GraphRestoreTest, AnAlphaFileIsReadOnRestoreOnlyWhenTheLoadReadIt) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImages({{Path("pic.png"), 8, 8, "PNG"},
                                    {Path("pic_a.png"), 4, 6, "PNG", false, "RGB", 3},
                                    {Path("q.png"), 8, 8, "PNG", false, "RGB", 5},
                                    {Path("q_a.png"), 8, 8, "PNG", false, "RGB", 7}}));
    // Here the counter goes in before the loads, because the opens made by the loads are checked
    // as well.
    CountingStreams& streams = CountingStreams::Instance();
    streams.Install();
    SetLoadAlphaCompanionImages(0);
    const HandleValue own = LoadGraphFromImageFile("pic.png", 0);
    SetLoadAlphaCompanionImages(1);
    const HandleValue paired = LoadGraphFromImageFile("q.png", 0);
    ASSERT_GE(own, 0);
    ASSERT_GE(paired, 0);
    EXPECT_EQ(streams.OpensOf("pic_a.png"), 0);
    EXPECT_EQ(streams.OpensOf("q_a.png"), 1);
    // Every byte of a graph's pixels, alpha included.
    const auto pixels = [](HandleValue graph) {
        const MEMIMG& image = *GetGraphMemImg(graph);
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < image.Height; ++y) {
            // The pitch belongs to the shared image and can be longer than the graph's row. Only
            // Width * 4 bytes of each row are taken, which leaves out whatever lies beyond the
            // row.
            const std::uint8_t* row = image.Pixels + std::ptrdiff_t(y) * image.Shared->Pitch;
            bytes.insert(bytes.end(), row, row + image.Width * 4);
        }
        return bytes;
    };
    const std::vector<std::uint8_t> ownPixels = pixels(own), pairedPixels = pixels(paired);
    // Both settings are tried at the restore and must give the same result: what counts is the
    // setting at the time of the load. With the alpha files off, q_a.png is still read, and with
    // them on, pic_a.png still is not.
    for (const bool companions : {false, true}) {
        SCOPED_TRACE(companions ? "alpha files on at the restore" : "alpha files off");
        SetLoadAlphaCompanionImages(companions ? 1 : 0);
        WipeGraphImage(own);
        WipeGraphImage(paired);
        // The counts start again for each pass, otherwise the second pass would see two opens of
        // q_a.png.
        streams.Reset();
        RestoreAllGraphs();
        EXPECT_EQ(streams.OpensOf("pic_a.png"), 0);
        EXPECT_EQ(streams.OpensOf("q_a.png"), 1);
        EXPECT_EQ(pixels(own), ownPixels);
        EXPECT_EQ(pixels(paired), pairedPixels);
    }
}

TEST_F(GraphRestoreTest, APictureRemovedBeforeTheRestoreIsLoggedAndTheOthersAreRestored) {
    StartSoftware(32);
    ASSERT_TRUE(WritePatternImage(Path("gone.bmp"), 8, 8, "BMP"));
    ASSERT_TRUE(WritePatternImage(Path("kept.bmp"), 8, 8, "BMP", false, "RGB", 9));
    std::vector<std::uint8_t> rgb = velk_test::PillowDecode({Path("kept.bmp")})[0];
    HandleValue gone = LoadGraphFromImageFile("gone.bmp", 0);
    HandleValue kept = LoadGraphFromImageFile("kept.bmp", 0);
    ASSERT_GE(kept, 0);
    // The file goes only after its graph has loaded, so the restore is the first to miss it.
    std::filesystem::remove(Path("gone.bmp"));
    WipeGraphImage(gone);
    WipeGraphImage(kept);
    RestoreAllGraphs();
    EXPECT_EQ(CompareGraphWithRgb(kept, rgb, 8, 8, 32), 0);
    // The failed graph keeps its handle and still shows the wipe pattern, so nothing was written
    // into it.
    EXPECT_EQ(MemImgPixel(*GetGraphMemImg(gone), 0, 0), 0x5A5A5Au);
    std::string log = Log();
    std::size_t at = log.find("Image File Load Error : ");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the error text, so an earlier mention of the file in the log does not
    // count.
    EXPECT_NE(log.find("gone.bmp", at), std::string::npos);
}

TEST_F(GraphRestoreTest, ADeviceRebuildRefillsThroughTheBackEnd) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    ASSERT_TRUE(WritePatternImage(Path("d.bmp"), 32, 16, "BMP"));
    std::vector<HandleValue> cells(8);
    // Eight plain cells of one file, to set against the block image below: these are sent to the
    // device one by one.
    ASSERT_EQ(LoadDivGraphFromImageFile("d.bmp", 8, 4, 2, 8, 8, cells.data(), 1, 0), 0);
    // A block image: one whole-image transfer however many graphs show it.
    std::vector<std::uint8_t> storage(4 * 4 * 8, 0x33);
    BASEIMAGE dxt{};
    InitColorFormatFromMasks(&dxt.Format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
    dxt.Format.FormatKind = 1;
    dxt.Format.BitsPerPixel = 4;
    dxt.Width = dxt.Height = 16;
    // Four blocks of 8 bytes cover the 16 pixels of a row, which gives a pitch of 32. Four such
    // rows fill the 128 bytes of storage.
    dxt.Pitch = 32;
    dxt.Pixels = storage.data();
    HandleValue block = CreateGraphFromBaseImage(&dxt);
    ASSERT_GE(block, 0);
    // A second graph on the same image that shows only its middle 8 x 8 pixels. It must not lead
    // to a second transfer.
    HandleValue part = DeriveGraphFromRect(4, 4, 8, 8, block);
    ASSERT_GE(part, 0);
    // The library's own graphs are not restored: they go before the device is made again.
    HandleValue white = GetWhiteGraph();
    ASSERT_GE(white, 0);
    CountingStreams& streams = CountingStreams::Instance();
    streams.Install();
    // Forget the transfers made while loading, so that the counts below belong to the rebuild
    // alone.
    b.transfers.clear();
    DeleteInternalGraphs();
    EXPECT_EQ(RebuildAfterDeviceLoss(), 0);
    EXPECT_EQ(b.Named("RebuildDevice").size(), 1u);
    EXPECT_EQ(streams.OpensOf("d.bmp"), 1);
    int cellTransfers = 0, wholeTransfers = 0;
    for (const auto& t : b.transfers) {
        if (t.wholeImage) {
            ++wholeTransfers;
            // The rectangle spans the full 16 pixels even if the transfer runs through the smaller
            // graph. Which of the two graphs carries it is left open.
            EXPECT_EQ(t.rect.right, 16);
            EXPECT_EQ(t.graph == block || t.graph == part, true);
        } else {
            ++cellTransfers;
        }
    }
    // One transfer for each cell, although the file was opened just once for all eight.
    EXPECT_EQ(cellTransfers, 8);
    EXPECT_EQ(wholeTransfers, 1);
    EXPECT_EQ(IsGraphHandleValid(white), 0);
}

}  // namespace
