// The Direct3D 11 textures, buffers and handles over stand-in device objects: what the uploads
// hand to UpdateSubresource (boxes, pitches, subresources and the staged pixels), releases of
// records filled or never filled, buffer writes, fills and the shader-model answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceBrightness.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

namespace ZiDaz {
namespace {

using testing::CountingD3D11Device;
using testing::FakeD3D11Buffer;
using testing::FakeD3D11DepthStencilView;
using testing::FakeD3D11RenderTargetView;
using testing::FakeD3D11ShaderResourceView;
using testing::FakeD3D11Texture2D;

// Keeps every UpdateSubresource and clear with what it was given; the staged rows are copied,
// since the staging memory is reused by the next upload.
class RecordingContext : public testing::CountingD3D11Context {
  public:
    // One recorded upload. It is a plain value, so a test can still check it after the caller has
    // reused or freed the memory it uploaded from.
    struct Update {
        ID3D11Resource* resource;
        UINT subresource;
        // False when the caller passed no box, which in Direct3D 11 means the whole subresource.
        // The box field is then all zeros and says nothing about the size written.
        bool hasBox;
        D3D11_BOX box;
        UINT rowPitch;
        std::vector<std::uint8_t> rows;  // rowPitch x the box's height, or every slice
        UINT depthPitch;
    };
    // Lets the counting base class see the call first, then works out how many bytes the caller's
    // pitches and box describe and copies them. The data must be readable for that whole length,
    // since the copy takes it in one piece.
    void UpdateSubresource(ID3D11Resource* r, UINT subresource, const D3D11_BOX* box,
                           const void* data, UINT rowPitch, UINT depthPitch) override {
        CountingD3D11Context::UpdateSubresource(r, subresource, box, data, rowPitch, depthPitch);
        Update u{r, subresource, box != nullptr, box ? *box : D3D11_BOX{}, rowPitch, {}, 0};
        // Without a box the height is unknown here, so one row is kept. An upload of a whole block
        // texture is therefore recorded as its first row of blocks.
        const std::size_t rows = box ? box->bottom - box->top : 1;
        // A row pitch of 0 is what a buffer write may pass. The box then counts bytes, so its
        // width is the length: left 160 and right 480 give 320 bytes. With neither pitch nor box
        // nothing is kept.
        std::size_t bytes = rowPitch != 0 ? rowPitch * rows : (box ? box->right - box->left : 0);
        // A volume replaces the length found above with whole slices: a depth pitch of 65536 and a
        // box from 0 to 128 in depth give 8388608 bytes.
        if (depthPitch != 0 && box != nullptr) bytes = depthPitch * (box->back - box->front);
        u.depthPitch = depthPitch;
        const auto* p = static_cast<const std::uint8_t*>(data);
        u.rows.assign(p, p + bytes);
        updates.push_back(u);
    }
    void ClearRenderTargetView(ID3D11RenderTargetView* v, const FLOAT* c) override {
        CountingD3D11Context::ClearRenderTargetView(v, c);
        clears.push_back({v, {c[0], c[1], c[2], c[3]}});
    }
    // One clear with the view it was aimed at. The four colour values are copied, since the
    // caller's array need not outlive the call.
    struct Clear {
        ID3D11RenderTargetView* view;
        std::vector<float> color;
    };
    // Copies and resolves as "CopyResource", "CopySubresourceRegion s" (s the source
    // subresource) and "ResolveSubresource"; maps of any texture answer mapped.
    void CopyResource(ID3D11Resource*, ID3D11Resource*) override {
        copies.push_back("CopyResource");
    }
    void CopySubresourceRegion(ID3D11Resource*, UINT, UINT, UINT, UINT, ID3D11Resource*,
                               UINT source, const D3D11_BOX*) override {
        copies.push_back("CopySubresourceRegion " + std::to_string(source));
    }
    void ResolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) override {
        copies.push_back("ResolveSubresource");
    }
    // Textures are answered with the shared block of memory at a fixed row pitch of 256, whatever
    // their width, while buffers and other resources go to the base class. A caller that works out
    // the pitch from the width instead of reading RowPitch gets wrong rows for a 32 pixel wide
    // level.
    HRESULT Map(ID3D11Resource* r, UINT s, D3D11_MAP t, UINT f,
                D3D11_MAPPED_SUBRESOURCE* m) override {
        if (dynamic_cast<FakeD3D11Texture2D*>(r) == nullptr)
            return CountingD3D11Context::Map(r, s, t, f, m);
        m->pData = mapped.data();
        m->RowPitch = 256;
        m->DepthPitch = 0;
        return S_OK;
    }
    std::vector<Update> updates;
    std::vector<Clear> clears;
    std::vector<std::string> copies;
    // 64 rows of 256 bytes, which covers the 64 x 32 textures of four bytes a pixel that the
    // read-back test maps. Pointers into it are compared by address, so it must not be resized
    // while a test runs.
    std::vector<std::uint8_t> mapped = std::vector<std::uint8_t>(256 * 64);
};

class D3D11FakeDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copy has to be taken before the record is changed, because TearDown writes it back
        // whole, including the fields a test altered, such as a null device.
        saved_ = D3D11Api;
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
        D3D11Api.featureLevel = D3D_FEATURE_LEVEL_11_0;
    }
    void TearDown() override {
        // The staging memory of the uploads outlives the calls that fill it, so it is given back
        // after each test. The record is restored afterwards, before the device and context
        // members it points to are destroyed.
        G_D3D11_ReleaseTransferBuffer();
        D3D11Api = saved_;
    }

    // An ARGB8 image whose pixels differ everywhere.
    static BASEIMAGE Pattern(int width, int height, int faces = 1) {
        // The returned record does not own its pixels: they lie in the static pixels_, which the
        // next call overwrites and may move. A test can thus use one pattern at a time, and
        // compares uploads with pixels_ directly.
        BASEIMAGE image{};
        InitColorFormatArgb8(&image.Format);
        image.Width = width;
        image.Height = height;
        image.Pitch = width * 4;
        // A single image is marked by a count of 0, not 1. Several faces are stored one after
        // another, so face f starts at pixel f * width * height.
        image.ImageCount = faces > 1 ? faces : 0;
        pixels_.assign(static_cast<std::size_t>(width) * height * faces, 0);
        // The multiplication spreads neighbouring indices over all colour channels and the OR
        // forces alpha to 255. Pixel 0 becomes 0xFF000000 and pixel 1 becomes 0xFF9E3779, so a
        // shift by one column or row shows up as a mismatch.
        for (std::size_t i = 0; i < pixels_.size(); ++i)
            pixels_[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        image.Pixels = pixels_.data();
        return image;
    }
    // Reads one four-byte pixel of a recorded upload. The coordinates count from the corner of the
    // box, not of the texture, and are not checked against the recorded size. The copy through
    // memcpy avoids reading a byte buffer as 32-bit values.
    static std::uint32_t At(const RecordingContext::Update& u, int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, u.rows.data() + static_cast<std::size_t>(y) * u.rowPitch + x * 4, 4);
        return v;
    }

    CountingD3D11Device device_;
    RecordingContext context_;
    D3D11ApiRecord saved_;
    // Static because Pattern is static. It stays filled after a test until the next call of
    // Pattern replaces it.
    static std::vector<std::uint32_t> pixels_;
};

std::vector<std::uint32_t> D3D11FakeDeviceTest::pixels_;

// The image fills 100 x 60 of a 128 x 64 texture, so there is room for one more column and row.
// These must repeat the edge, because linear sampling at the edge of the used part also takes in
// the texel next to it.
TEST_F(D3D11FakeDeviceTest, AnImageSmallerThanItsTextureRepeatsItsLastColumnAndRow) {
    GraphImage image{};
    image.Format.DeviceImage = 1;
    FakeD3D11Texture2D texture;
    const BASEIMAGE color = Pattern(100, 60);
    const RECT source{0, 0, 100, 60};
    // The sizes after the texture are first the whole texture, 128 x 64, and then its used part,
    // 100 x 60. The border is possible because the first is larger than the second.
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  &image, &source, &source, &texture, 128, 64, 100, 60, &color, nullptr,
                  &color.Format, 0, 0, 0),
              0);
    ASSERT_EQ(context_.updates.size(), 1u);
    const RecordingContext::Update& u = context_.updates[0];
    EXPECT_EQ(u.resource, &texture);
    EXPECT_EQ(u.subresource, 0u);
    ASSERT_TRUE(u.hasBox);
    EXPECT_EQ(u.box.left, 0u);
    EXPECT_EQ(u.box.top, 0u);
    // One more than the image in both directions. The row pitch below follows the widened box, 101
    // * 4 = 404 bytes, and not the 400 bytes of a source row.
    EXPECT_EQ(u.box.right, 101u);
    EXPECT_EQ(u.box.bottom, 61u);
    EXPECT_EQ(u.box.front, 0u);
    EXPECT_EQ(u.box.back, 1u);
    EXPECT_EQ(u.rowPitch, 101u * 4);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) ASSERT_EQ(At(u, x, y), pixels_[y * 100 + x]) << x << "," << y;
        // The extra column at x = 100 holds the same value as x = 99 of its own row.
        EXPECT_EQ(At(u, 100, y), pixels_[y * 100 + 99]) << y;
    }
    // Runs up to and including x = 100, so the corner is covered too: it equals the pixel above
    // it, which is itself a copy of image pixel (99, 59).
    for (int x = 0; x <= 100; ++x) EXPECT_EQ(At(u, x, 60), At(u, x, 59)) << x;
}

// Every rectangle here breaks one rule, and both upload functions must answer -1 for it. The rules
// are that the source lies in the image, the destination lies in the used part, and the two have
// equal sizes, as an upload does not scale.
TEST_F(D3D11FakeDeviceTest, AnUploadThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    GraphImage image{};
    image.Format.DeviceImage = 1;
    FakeD3D11Texture2D texture;
    const BASEIMAGE color = Pattern(32, 32);
    struct Case {
        const char* name;
        RECT source, dest;
    };
    const Case cases[] = {
        {"source beyond the image", {16, 16, 48, 48}, {0, 0, 32, 32}},
        {"destination beyond the used part", {0, 0, 32, 32}, {16, 16, 48, 48}},
        {"sizes differ", {0, 0, 16, 16}, {0, 0, 32, 32}},
        {"negative source", {-4, 0, 12, 16}, {0, 0, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                      &image, &c.source, &c.dest, &texture, 32, 32, 32, 32, &color, nullptr,
                      &color.Format, 0, 0, 0),
                  -1);
        // The version that makes mip levels gets the same rectangles, so that the two entry points
        // keep the same limits. It takes one size pair where the other takes two.
        EXPECT_EQ(G_D3D11_TransferImageMipLevels(&image, &c.source, &c.dest, &texture, 32, 32,
                                                 &color, nullptr, &color.Format, 0, 0, 0),
                  -1);
    }
    // Checked once after all cases: a refusal has to come before the first write, so a
    // half-finished upload would also fail here.
    EXPECT_TRUE(context_.updates.empty());
}

// Direct3D 11 numbers subresources level by level within a face, then face by face. With 3 levels,
// level 1 of face 2 is subresource 2 * 3 + 1 = 7. Using the level or the face alone would
// overwrite another face's pixels.
TEST_F(D3D11FakeDeviceTest, ACubeMapWithMipLevelsWritesSubresourceFaceTimesLevelsPlusLevel) {
    GraphImage image{};
    image.Format.DeviceImage = 1;
    image.Format.CubeMap = 1;
    image.MipLevels = 3;
    FakeD3D11Texture2D texture;
    const BASEIMAGE color = Pattern(16, 16, 6);
    // A part of the texture: the levels are made here from the converted rectangle.
    const RECT source{0, 0, 8, 8};
    ASSERT_EQ(G_D3D11_TransferImageMipLevels(&image, &source, &source, &texture, 16, 16, &color,
                                             nullptr, &color.Format, 0, 0, 0),
              0);
    // Six faces with three levels each, written in the order of their subresource numbers, which
    // lets the loops below find an update by its index.
    ASSERT_EQ(context_.updates.size(), 18u);
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 3; ++level) {
            const RecordingContext::Update& u = context_.updates[face * 3 + level];
            EXPECT_EQ(u.subresource, static_cast<UINT>(face * 3 + level));
            // The levels measure 8, 4 and 2 pixels a side. The halving starts from the uploaded
            // rectangle of 8 x 8 and not from the 16 x 16 texture.
            EXPECT_EQ(u.box.right - u.box.left, 8u >> level);
            EXPECT_EQ(u.box.bottom - u.box.top, 8u >> level);
        }
        // Level 0 of each face comes from that face of the image.
        EXPECT_EQ(At(context_.updates[face * 3], 0, 0), pixels_[face * 256]) << face;
    }
}

// The format table of a device with BC1 but without BC3 (index 16 fell back to plain pixels).
class D3D11BlockFormatTest : public D3D11FakeDeviceTest {
  protected:
    // The device is swapped in by the base class first, then the format table is saved and three
    // entries are set. The table is shared as well, so a change left behind would alter the
    // formats seen by later tests.
    void SetUp() override {
        D3D11FakeDeviceTest::SetUp();
        savedFormats_ = D3D11DeviceFormats;
        D3D11DeviceFormats.formats[12] = DXGI_FORMAT_BC1_UNORM;
        D3D11DeviceFormats.formats[16] = DXGI_FORMAT_R8G8B8A8_UNORM;
        D3D11DeviceFormats.formats[17] = DXGI_FORMAT_BC7_UNORM;
    }
    void TearDown() override {
        D3D11DeviceFormats = savedFormats_;
        D3D11FakeDeviceTest::TearDown();
    }
    // An image record without pieces, for the calls that are handed their texture directly. The
    // index picks the entry of the format table that decides which blocks can be taken.
    static GraphImage Image(int formatIndex) {
        GraphImage image{};
        image.Format.DeviceImage = 1;
        image.FormatIndex = formatIndex;
        return image;
    }
    D3D11DeviceFormatsRecord savedFormats_;
};

// The decision depends on the format the table really holds at the image's index, not on the index
// alone. The colour and alpha images are judged separately, so one of them may need decoding while
// the other does not.
TEST_F(D3D11BlockFormatTest, BlocksAreDecodedUnlessTheTextureTakesThemAsTheyAre) {
    // The last image is left all zero, so it is not a device image. It has no texture that could
    // take blocks, which is why each of its block sources needs decoding, while plain pixels (0)
    // do not.
    GraphImage bc1 = Image(12), dxt5 = Image(16), bc7 = Image(17), software{};
    struct Case {
        GraphImage* image;
        int source, alpha;
        int expected, expectedAlpha;
    };
    const Case cases[] = {
        {&bc1, 1, -1, 0, 0},  {&bc1, 3, 1, 1, 0},  // DXT3 blocks are no BC1 blocks
        {&dxt5, 5, -1, 1, 0},                      // the table fell back to plain pixels
        {&bc7, 6, 7, 0, 1},                        // sRGB blocks need the sRGB texture
        {&bc1, 2, 4, 1, 1},                        // premultiplied DXT has no format here
        {&bc1, 0, 0, 0, 0},   {&software, 5, 3, 1, 1}, {&software, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Both answers start at -1, a value that no case expects, so an answer the function leaves
        // unwritten fails the test.
        int needs = -1, alphaNeeds = -1;
        G_D3D11_CheckTransferConversion(c.image, c.source, &needs, c.alpha, &alphaNeeds);
        EXPECT_EQ(needs, c.expected) << c.image->FormatIndex << " " << c.source;
        EXPECT_EQ(alphaNeeds, c.expectedAlpha) << c.image->FormatIndex << " " << c.alpha;
    }
    // Null answers are skipped.
    EXPECT_EQ(G_D3D11_CheckTransferConversion(&bc1, 1, nullptr, 1, nullptr), 0);
}

// Blocks that match the texture's format are passed on undecoded. That works for a whole texture;
// a part is skipped with a result of 0, so callers cannot tell from the result that nothing was
// written.
TEST_F(D3D11BlockFormatTest, BlocksGoStraightIntoAWholeTextureAndAPartIsLeftOut) {
    GraphImage image = Image(12);
    FakeD3D11Texture2D texture;
    // 8 x 8 pixels of DXT1: two rows of two 8-byte blocks.
    std::vector<std::uint8_t> blocks(32);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 7);
    BASEIMAGE color{};
    color.Format.FormatKind = 1;
    color.Width = color.Height = 8;
    // The pitch of the source record stays 0, so the upload has to get it from the width: 8 pixels
    // are two blocks of 8 bytes, hence the 16 expected below.
    color.Pixels = blocks.data();
    const RECT whole{0, 0, 8, 8};
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  &image, &whole, &whole, &texture, 8, 8, 8, 8, &color, nullptr, nullptr, 0, 0, 0),
              0);
    ASSERT_EQ(context_.updates.size(), 1u);
    EXPECT_FALSE(context_.updates[0].hasBox);
    EXPECT_EQ(context_.updates[0].rowPitch, 16u);
    // 16 bytes and not 32 are compared, because an update without a box is recorded with one row.
    EXPECT_EQ(std::memcmp(context_.updates[0].rows.data(), blocks.data(), 16), 0);
    // A part of the texture cannot take blocks: logged, nothing written, and no failure.
    const RECT part{0, 0, 4, 4};
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  &image, &part, &part, &texture, 8, 8, 8, 8, &color, nullptr, nullptr, 0, 0, 0),
              0);
    EXPECT_EQ(context_.updates.size(), 1u);
}

// Blocks the texture cannot take are decoded before the upload, and the decode keeps only the
// top level: the texture's lower levels are made from it, never read from past its pixels.
TEST_F(D3D11BlockFormatTest, ADecodedMipChainGivesLevelsMadeFromItsTopLevel) {
    GraphImage image = Image(16);  // DXT5 fell back to plain pixels
    image.MipLevels = 3;
    FakeD3D11Texture2D texture;
    // 8 x 8 pixels of DXT5 with levels of 4 x 4 and 2 x 2: four blocks, then one, then one.
    const int blocks = 4 + 1 + 1;
    auto* data =
        static_cast<std::uint8_t*>(AllocateTrackedMemory(blocks * 16, "D3D11TextureFakeTest", 1));
    for (int i = 0; i < blocks * 16; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    BASEIMAGE color{};
    InitColorFormatArgb8(&color.Format);
    color.Format.FormatKind = 5;
    color.Width = color.Height = 8;
    color.Pitch = 32;
    color.MipCount = 3;
    color.Pixels = data;
    // The decode works on a copy of the record and gives it pixels of its own. The block data
    // stays where it was, which is why both allocations are freed at the end.
    BASEIMAGE decoded = color;
    ASSERT_EQ(DecodeBlockCompressedBaseImage(&decoded, 0), 0);
    COLORFORMAT argb{};
    InitColorFormatArgb8(&argb);
    const RECT whole{0, 0, 8, 8};
    // The source format passed along is the plain ARGB one, since the pixels are no longer blocks
    // by now.
    ASSERT_EQ(G_D3D11_TransferImageMipLevels(&image, &whole, &whole, &texture, 8, 8, &decoded,
                                             nullptr, &argb, 0, 0, 0),
              0);
    // Three updates although the decoded image holds one level: the other two are computed during
    // the upload.
    ASSERT_EQ(context_.updates.size(), 3u);
    auto top = [&](int x, int y) { return ReadBaseImagePixelArgb(&decoded, x, y); };
    // Starts at 1, since level 0 is the reference the others are measured against.
    for (int level = 1; level < 3; ++level) {
        // At level 1 a side has 4 texels, each standing for 2 x 2 pixels. At level 2 it has 2
        // texels, each standing for 4 x 4 pixels, so 16 values are averaged.
        const int size = 8 >> level, span = 1 << level;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Each texel of level k is the mean of its span x span square of level 0, channel
                // by channel, give or take the rounding of each halving.
                const std::uint32_t got = At(context_.updates[level], x, y);
                // The channels are taken apart before adding, as a sum over whole pixels would
                // carry from one channel into the next.
                for (int shift : {0, 8, 16, 24}) {
                    int sum = 0;
                    for (int dy = 0; dy < span; ++dy)
                        for (int dx = 0; dx < span; ++dx)
                            sum += top(x * span + dx, y * span + dy) >> shift & 0xFF;
                    // The division drops its remainder and each halving may round differently, so
                    // the allowed difference grows with the level. Four values 10, 11, 11 and 11
                    // add up to 43 and give 10 here, yet a texel of 11 passes at level 1.
                    EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), sum / (span * span), level)
                        << "level " << level << " at " << x << "," << y << " shift " << shift;
                }
            }
        }
    }
    // These pixels came from the decode and the next ones from the allocation above. They are
    // separate blocks, so freeing both is no double release.
    FreeTrackedMemory(decoded.Pixels);
    FreeTrackedMemory(data);
}

TEST_F(D3D11FakeDeviceTest, ARecordNeverFilledIsReleasedWithoutAnyCall) {
    // Two records in one run of bytes, all zero, as they are before any texture was created. A
    // null pointer in a record means there is nothing to release.
    std::vector<std::uint8_t> records(2 * kGraphBackendTextureRecordBytes, 0);
    GraphTexturePiece pieces[2] = {};
    for (int i = 0; i < 2; ++i)
        pieces[i].Texture = records.data() + i * kGraphBackendTextureRecordBytes;
    GraphImage image{};
    image.Format.DeviceImage = 1;
    image.PieceCount = 2;
    image.Pieces = pieces;
    D3D11Api.device = nullptr;  // also when the device is gone already
    EXPECT_EQ(G_D3D11_ReleaseImageTextures(&image), 0);
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](std::uint8_t b) { return b == 0; }));
}

// Fills every pointer the release has to look at with its own counting object. An object that is
// forgotten shows a count of 0, one released twice shows 2.
TEST_F(D3D11FakeDeviceTest, ReleasingAFilledRecordReleasesEveryObjectOnceAndForgetsIt) {
    FakeD3D11Texture2D texture, multisample, depth;
    FakeD3D11ShaderResourceView view, depthView;
    FakeD3D11RenderTargetView targets[2];
    FakeD3D11DepthStencilView depthTargets[2];
    // Held as raw bytes, so the whole record can later be compared with zeros, including fields
    // the test does not name.
    std::vector<std::uint8_t> record(kGraphBackendTextureRecordBytes, 0);
    auto* t = reinterpret_cast<D3D11TextureData*>(record.data());
    t->Texture = &texture;
    t->MultisampleTexture = &multisample;
    t->DepthTexture = &depth;
    t->View = &view;
    t->DepthView = &depthView;
    // The lists of views come from the tracked allocator because they pass to the record, and the
    // release disposes of them along with it. The view objects themselves are locals that merely
    // count their releases.
    t->RenderTargetViews = static_cast<ID3D11RenderTargetView**>(
        AllocateTrackedMemoryZeroed(2 * sizeof(void*), __FILE__, __LINE__));
    t->RenderTargetViews[0] = &targets[0];
    t->RenderTargetViews[1] = &targets[1];
    t->RenderTargetViewCount = 2;
    t->DepthStencilViews = static_cast<ID3D11DepthStencilView**>(
        AllocateTrackedMemoryZeroed(2 * sizeof(void*), __FILE__, __LINE__));
    t->DepthStencilViews[0] = &depthTargets[0];
    t->DepthStencilViews[1] = &depthTargets[1];
    t->DepthStencilViewCount = 2;
    GraphTexturePiece piece{};
    piece.Texture = t;
    GraphImage image{};
    image.Format.DeviceImage = 1;
    image.PieceCount = 1;
    image.Pieces = &piece;
    EXPECT_EQ(G_D3D11_ReleaseImageTextures(&image), 0);
    EXPECT_EQ(texture.releases, 1);
    EXPECT_EQ(multisample.releases, 1);
    EXPECT_EQ(depth.releases, 1);
    EXPECT_EQ(view.releases, 1);
    EXPECT_EQ(depthView.releases, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(targets[i].releases, 1);
        EXPECT_EQ(depthTargets[i].releases, 1);
    }
    const std::vector<std::uint8_t> zero(kGraphBackendTextureRecordBytes, 0);
    // Clearing the counts together with the pointers matters: a count of 2 beside a null list
    // would send the next walk over the views through a null pointer.
    EXPECT_EQ(record, zero);
    // A second release finds nothing left.
    EXPECT_EQ(G_D3D11_ReleaseImageTextures(&image), 0);
    EXPECT_EQ(texture.releases, 1);
}

// Direct3D 11 addresses a part of a buffer with a box measured in bytes, one row high and one
// slice deep. Start and length in elements must therefore be multiplied by the element size.
TEST_F(D3D11FakeDeviceTest, ABufferWriteUpdatesOnlyTheElementsWritten) {
    FakeD3D11Buffer deviceBuffer;
    BufferRecord buffer{};
    buffer.ElementSize = 32;
    buffer.ElementCount = 20;
    // The back-end data lives inside the record itself, so the record must stay where it is: a
    // copy would still point into the original.
    buffer.Backend = buffer.BackendSpace;
    static_cast<D3D11VertexBufferData*>(buffer.Backend)->Buffer = &deviceBuffer;
    std::vector<std::uint8_t> data(10 * 32, 0x5A);
    ASSERT_EQ(G_D3D11_WriteBufferData(&buffer, 5, data.data(), 10), 0);
    ASSERT_EQ(context_.updates.size(), 1u);
    const RecordingContext::Update& u = context_.updates[0];
    EXPECT_EQ(u.resource, &deviceBuffer);
    EXPECT_EQ(u.subresource, 0u);
    // Element 5 of 32 bytes starts at byte 160, and ten elements end at 160 + 320 = 480. The right
    // edge is exclusive.
    EXPECT_EQ(u.box.left, 160u);
    EXPECT_EQ(u.box.right, 480u);
    EXPECT_EQ(u.box.top, 0u);
    EXPECT_EQ(u.box.bottom, 1u);
    EXPECT_EQ(u.box.front, 0u);
    EXPECT_EQ(u.box.back, 1u);
    EXPECT_EQ(u.rows, data);
    // Released once, then forgotten.
    EXPECT_EQ(G_D3D11_ReleaseBufferData(&buffer), 0);
    EXPECT_EQ(deviceBuffer.releases, 1);
    EXPECT_EQ(static_cast<D3D11VertexBufferData*>(buffer.Backend)->Buffer, nullptr);
    // After the release the record has no device buffer any more, and a write must fail instead of
    // reaching the released object.
    EXPECT_EQ(G_D3D11_WriteBufferData(&buffer, 0, data.data(), 1), -1);
}

// The fill answers with three different results: 0 when the pieces were cleared, 2 when the image
// is not drawable and is skipped, and -1 when there is no device.
TEST_F(D3D11FakeDeviceTest, FillsClearTheFirstViewOfEachPieceAndSkipGraphsThatCannotBeDrawn) {
    FakeD3D11RenderTargetView views[2];
    std::vector<std::uint8_t> records(2 * kGraphBackendTextureRecordBytes, 0);
    GraphTexturePiece pieces[2] = {};
    // One list with a single view for each piece. The lists lie on the stack, so unlike lists made
    // by the library they must never be handed to a release.
    ID3D11RenderTargetView* lists[2][1] = {{&views[0]}, {&views[1]}};
    for (int i = 0; i < 2; ++i) {
        auto* t = reinterpret_cast<D3D11TextureData*>(records.data() +
                                                      i * kGraphBackendTextureRecordBytes);
        t->RenderTargetViews = lists[i];
        t->RenderTargetViewCount = 1;
        pieces[i].Texture = t;
    }
    GraphImage image{};
    image.Format.DeviceImage = 1;
    image.PieceCount = 2;
    image.Pieces = pieces;
    GraphHandleRecord graph{};
    graph.Image = &image;
    graph.DrawPieceCount = 2;
    // The graph refers to the image's pieces through entries of its own, and DrawPieceCount says
    // how many of them count.
    graph.Pieces()[0].Piece = &pieces[0];
    graph.Pieces()[1].Piece = &pieces[1];
    EXPECT_EQ(G_D3D11_FillGraphColor(&graph, 255, 0, 51, 102, 0), 2);
    EXPECT_TRUE(context_.clears.empty());
    image.Format.Drawable = 1;
    EXPECT_EQ(G_D3D11_FillGraphColor(&graph, 255, 0, 51, 102, 0), 0);
    ASSERT_EQ(context_.clears.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(context_.clears[i].view, &views[i]);
        // The arguments 255, 0, 51 and 102 arrive in this order, divided by 255. Comparing floats
        // exactly works here because 51 / 255 is exactly one fifth, so a single rounded division
        // gives the same float as 0.2f.
        EXPECT_EQ(context_.clears[i].color, (std::vector<float>{1.0f, 0.0f, 0.2f, 0.4f}));
    }
    D3D11Api.device = nullptr;
    EXPECT_EQ(G_D3D11_FillGraphColor(&graph, 0, 0, 0, 0, 0), -1);
    // The views belong to the test.
    for (int i = 0; i < 2; ++i)
        reinterpret_cast<D3D11TextureData*>(pieces[i].Texture)->RenderTargetViews = nullptr;
}

// The way to the staging texture depends on the source. A single level is copied whole, one level
// out of several is copied by its subresource number, and a multisampled texture must first be
// resolved, since the CPU cannot map it as it is.
TEST_F(D3D11FakeDeviceTest, AReadBackCopiesTheRequestedLevelIntoAStagingTextureOfItsSize) {
    struct Case {
        const char* name;
        // The first three values describe the texture, slice and mip say what is asked for. Cube
        // face 3 with 2 levels is subresource 3 * 2 + 0 = 6, and level 1 of a 64 x 32 texture
        // measures 32 x 16.
        UINT mips, slices, samples;
        int slice, mip;
        UINT width, height;
        std::vector<std::string> copies;
    };
    const Case cases[] = {
        {"one level", 1, 1, 1, 0, 0, 64, 32, {"CopyResource"}},
        {"level 1 of 3", 3, 1, 1, 0, 1, 32, 16, {"CopySubresourceRegion 1"}},
        {"cube face 3", 2, 6, 1, 3, 0, 64, 32, {"CopySubresourceRegion 6"}},
        {"multisampled", 1, 1, 4, 0, 0, 64, 32, {"ResolveSubresource", "CopyResource"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.copies.clear();
        FakeD3D11Texture2D texture;
        texture.desc.Width = 64;
        texture.desc.Height = 32;
        texture.desc.MipLevels = c.mips;
        texture.desc.ArraySize = c.slices;
        texture.desc.SampleDesc.Count = c.samples;
        texture.desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        // The device counts on through all cases, so each one looks at the difference from here.
        const int madeBefore = device_.Created("Texture2D");
        BASEIMAGE out{};
        ID3D11Texture2D* slot = nullptr;
        // Lies within the 32 x 16 level too, so one rectangle serves every case. Its size is 6 x
        // 4, as right and bottom are exclusive.
        const RECT rect{4, 2, 10, 6};
        ASSERT_EQ(G_D3D11_ReadBackTexture(&texture, c.slice, c.mip, &rect, &out, &slot), 0);
        EXPECT_EQ(context_.copies, c.copies);
        auto* staging = dynamic_cast<FakeD3D11Texture2D*>(slot);
        ASSERT_NE(staging, nullptr);
        EXPECT_EQ(staging->desc.Width, c.width);
        EXPECT_EQ(staging->desc.Height, c.height);
        EXPECT_EQ(staging->desc.MipLevels, 1u);
        EXPECT_EQ(staging->desc.ArraySize, 1u);
        EXPECT_EQ(staging->desc.SampleDesc.Count, 1u);
        EXPECT_EQ(staging->desc.Usage, D3D11_USAGE_STAGING);
        EXPECT_EQ(staging->desc.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
        // The rectangle's first pixel, rows the mapped pitch apart.
        EXPECT_EQ(out.Pixels, context_.mapped.data() + 2 * 256 + 4 * 4);
        EXPECT_EQ(out.Pitch, 256);
        EXPECT_EQ(out.Width, 6);
        EXPECT_EQ(out.Height, 4);
        EXPECT_EQ(out.Format.BytesPerPixel, 4);
        EXPECT_EQ(out.MipCount, 0);
        // A multisampled texture went through one single-sample texture, released at once.
        EXPECT_EQ(device_.Created("Texture2D") - madeBefore, c.samples > 1 ? 2 : 1);
        G_D3D11_ReleaseTexture2D(slot);
        EXPECT_EQ(staging->releases, 1);
    }
}

// The cases ask for a level too many, a slice too many, a rectangle one pixel wider than level 1,
// a negative left edge and an empty rectangle. The limits are those of the requested level: 33 x
// 16 would fit level 0.
TEST_F(D3D11FakeDeviceTest, AReadBackOutsideTheTextureMakesNothing) {
    FakeD3D11Texture2D texture;
    texture.desc.Width = 64;
    texture.desc.Height = 32;
    texture.desc.MipLevels = 2;
    texture.desc.ArraySize = 1;
    texture.desc.SampleDesc.Count = 1;
    texture.desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    struct Case {
        int slice, mip;
        RECT rect;
    };
    // Level 1 is 32 x 16.
    const Case cases[] = {{0, 2, {0, 0, 1, 1}},
                          {1, 0, {0, 0, 1, 1}},
                          {0, 1, {0, 0, 33, 16}},
                          {0, 0, {-1, 0, 4, 4}},
                          {0, 0, {4, 4, 4, 8}}};
    for (const Case& c : cases) {
        BASEIMAGE out{};
        ID3D11Texture2D* slot = nullptr;
        EXPECT_EQ(G_D3D11_ReadBackTexture(&texture, c.slice, c.mip, &c.rect, &out, &slot), -1);
        // The slot must stay null, so a caller that releases whatever it holds has nothing to
        // release after a failure.
        EXPECT_EQ(slot, nullptr);
    }
    // Refusing has to come before any texture is created, otherwise a failed call would leave one
    // behind.
    EXPECT_EQ(device_.Created("Texture2D"), 0);
    EXPECT_TRUE(context_.copies.empty());
}

// Image records with their texture pieces and zeroed back-end records, as the front end makes
// them.
struct TestImage {
    // Wires the three members together by address: each piece points into the record bytes, and
    // the image points at the pieces. The object must therefore not be copied, as the copy's
    // pointers would lead into the original.
    explicit TestImage(int formatIndex, int pieces = 1)
        : records(pieces * kGraphBackendTextureRecordBytes) {
        // The vector gets its final size before any address in it is taken. Growing it later would
        // leave the image with a stale pointer.
        this->pieces.resize(pieces);
        for (int i = 0; i < pieces; ++i) {
            this->pieces[i].Texture = records.data() + i * kGraphBackendTextureRecordBytes;
            this->pieces[i].TextureWidth = this->pieces[i].UsedWidth = 32;
            this->pieces[i].TextureHeight = this->pieces[i].UsedHeight = 16;
        }
        image.Format.DeviceImage = 1;
        image.FormatIndex = formatIndex;
        image.PieceCount = pieces;
        image.Pieces = this->pieces.data();
    }
    D3D11TextureData* Data(int piece) {
        return static_cast<D3D11TextureData*>(pieces[piece].Texture);
    }
    std::vector<std::uint8_t> records;
    std::vector<GraphTexturePiece> pieces;
    GraphImage image{};
};

// Drawing goes to one face and one level at a time, so each pair needs a view of its own: 6 * 2 =
// 12. Reading goes through one view that shows the whole texture as a cube.
TEST_F(D3D11BlockFormatTest, ADrawableCubeMapGetsAViewPerFaceAndLevelAllCleared) {
    TestImage t(12);
    t.image.Format.Drawable = 1;
    t.image.Format.CubeMap = 1;
    t.image.MipLevels = 2;
    ASSERT_EQ(G_D3D11_CreateImageTextures(&t.image, nullptr), 0);
    D3D11TextureData* d = t.Data(0);
    ASSERT_NE(d->Texture, nullptr);
    EXPECT_EQ(d->MultisampleTexture, nullptr);
    EXPECT_EQ(d->DepthTexture, nullptr);  // no depth buffer asked for
    const auto& desc = static_cast<FakeD3D11Texture2D*>(d->Texture)->desc;
    EXPECT_EQ(desc.ArraySize, 6u);
    EXPECT_EQ(desc.MipLevels, 2u);
    EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE));
    EXPECT_EQ(desc.BindFlags,
              static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    ASSERT_EQ(d->RenderTargetViewCount, 12);
    for (int face = 0; face < 6; ++face) {
        for (int mip = 0; mip < 2; ++mip) {
            // The views are ordered like subresources, face first: face 4 at level 1 is entry 4 *
            // 2 + 1 = 9.
            const auto* v =
                static_cast<FakeD3D11RenderTargetView*>(d->RenderTargetViews[face * 2 + mip]);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->desc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2DARRAY);
            EXPECT_EQ(v->desc.Texture2DArray.FirstArraySlice, static_cast<UINT>(face));
            EXPECT_EQ(v->desc.Texture2DArray.ArraySize, 1u);
            EXPECT_EQ(v->desc.Texture2DArray.MipSlice, static_cast<UINT>(mip));
        }
    }
    EXPECT_EQ(static_cast<FakeD3D11ShaderResourceView*>(d->View)->desc.ViewDimension,
              D3D11_SRV_DIMENSION_TEXTURECUBE);
    // One clear for each view. A texture made without initial data has undefined contents, so a
    // face or level left out would show garbage.
    EXPECT_EQ(context_.clears.size(), 12u);
    // Made again, only what is missing is made.
    const int made = device_.Created("Texture2D") + device_.Created("RenderTargetView");
    // Creation goes by what the record already holds, so calling it again on a complete image adds
    // no textures and no target views.
    ASSERT_EQ(G_D3D11_CreateImageTextures(&t.image, nullptr), 0);
    EXPECT_EQ(device_.Created("Texture2D") + device_.Created("RenderTargetView"), made);
    G_D3D11_ReleaseImageTextures(&t.image);
}

TEST_F(D3D11BlockFormatTest, ACreationThatFailsReportsItAndLeavesWhatWasMadeToTheRelease) {
    // A kind the device has no format for: nothing is made. (A real device started earlier in the
    // same process may have left a format for it in the table.)
    D3D11DeviceFormats.formats[20] = DXGI_FORMAT_UNKNOWN;
    TestImage none(20);
    EXPECT_EQ(G_D3D11_CreateImageTextures(&none.image, nullptr), -1);
    EXPECT_EQ(device_.Created("Texture2D"), 0);
    // The views of a drawable image are refused: the texture stays for the release to take.
    device_.failing = {"RenderTargetView"};
    // This image is made after the device was told to refuse render target views, while textures
    // still succeed. The creation thus stops halfway.
    TestImage drawable(12);
    drawable.image.Format.Drawable = 1;
    EXPECT_EQ(G_D3D11_CreateImageTextures(&drawable.image, nullptr), -1);
    auto* texture = static_cast<FakeD3D11Texture2D*>(drawable.Data(0)->Texture);
    ASSERT_NE(texture, nullptr);
    // Shader views are not refused here, so the null shows that the creation stops at the first
    // failure and does not carry on to the next object.
    EXPECT_EQ(drawable.Data(0)->View, nullptr);
    EXPECT_EQ(G_D3D11_ReleaseImageTextures(&drawable.image), 0);
    EXPECT_EQ(texture->releases, 1);
    EXPECT_EQ(drawable.Data(0)->RenderTargetViews, nullptr);
    // Without a device nothing is tried.
    D3D11Api.device = nullptr;
    TestImage later(12);
    EXPECT_EQ(G_D3D11_CreateImageTextures(&later.image, nullptr), -1);
}

// A device that also makes volume textures.
class VolumeDevice : public CountingD3D11Device {
  public:
    // Hands out the same member each time, so it serves one volume at a time. The initial data is
    // ignored; the contents can be seen through the context's recorded updates.
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture3D** out) override {
        volume.desc = *d;
        *out = &volume;
        return S_OK;
    }
    testing::FakeD3D11Texture3D volume;
};

// The volume is a lookup table with 128 steps for each channel, so one step stands for two colour
// values. The test checks its layout in memory and then a few texels against ColorToMaxBrightness.
TEST_F(D3D11FakeDeviceTest, TheBrightnessVolumeHoldsEachColourAtFullBrightness) {
    VolumeDevice device;
    D3D11Api.device = &device;
    ASSERT_EQ(G_D3D11_CreateMaxBrightnessVolume(), 0);
    EXPECT_EQ(device.volume.desc.Width, 128u);
    EXPECT_EQ(device.volume.desc.Depth, 128u);
    EXPECT_EQ(device.volume.desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(D3D11TextureState.MaxBrightnessView, nullptr);
    ASSERT_EQ(context_.updates.size(), 1u);
    const RecordingContext::Update& u = context_.updates[0];
    EXPECT_EQ(u.box.right, 128u);
    EXPECT_EQ(u.box.bottom, 128u);
    EXPECT_EQ(u.box.back, 128u);
    // 128 texels of four bytes make a row of 512 bytes, and 128 rows make a slice of 65536 bytes.
    EXPECT_EQ(u.rowPitch, 512u);
    EXPECT_EQ(u.depthPitch, 65536u);
    ASSERT_EQ(u.rows.size(), 128u * 65536u);
    // Texel (x, y, z) is the colour (2x, 2y, 2z) as blue, green, red, 255; the darkest colours
    // are white.
    const int texels[][3] = {{64, 32, 0}, {10, 127, 90}, {7, 7, 7}, {8, 0, 0}, {127, 127, 127}};
    for (const auto& t : texels) {
        // Blue-side x moves by 4 bytes, y by a row and z by a slice. Texel (10, 127, 90) is found
        // at 90 * 65536 + 127 * 512 + 10 * 4 = 5963304.
        const std::uint8_t* p = u.rows.data() + t[2] * 65536 + t[1] * 512 + t[0] * 4;
        // White is the expected answer as long as all three indices are below 8. Texel (7, 7, 7)
        // is the last one of that kind and (8, 0, 0) lies just past the limit, as a single index
        // of 8 is enough.
        int r = 255, g = 255, b = 255;
        if (t[0] >= 8 || t[1] >= 8 || t[2] >= 8)
            ColorToMaxBrightness(2 * t[0], 2 * t[1], 2 * t[2], &r, &g, &b);
        EXPECT_EQ(p[0], b) << t[0] << "," << t[1] << "," << t[2];
        EXPECT_EQ(p[1], g) << t[0] << "," << t[1] << "," << t[2];
        EXPECT_EQ(p[2], r) << t[0] << "," << t[1] << "," << t[2];
        EXPECT_EQ(p[3], 255);
    }
    G_D3D11_ReleaseMaxBrightnessVolume();
    EXPECT_EQ(D3D11TextureState.MaxBrightnessVolume, nullptr);
    EXPECT_EQ(device.volume.releases, 1);
    // The fixture's device goes back in before the local one goes out of scope, so the shared
    // record does not point at a destroyed object.
    D3D11Api.device = &device_;
}

// Feature levels 11_0 and 11_1 answer 500. A lower level and the 0 of an unset record answer 0, so
// callers can take 0 as no usable shader model.
TEST_F(D3D11FakeDeviceTest, TheShaderModelIsFiveOnTheLevelsTheDeviceIsMadeWith) {
    const struct {
        int level, model;
    } cases[] = {{D3D_FEATURE_LEVEL_11_0, 500}, {D3D_FEATURE_LEVEL_11_1, 500}, {0xA100, 0}, {0, 0}};
    for (const auto& c : cases) {
        D3D11Api.featureLevel = c.level;
        EXPECT_EQ(G_D3D11_GetShaderModelVersion(), c.model) << c.level;
    }
}

// A texture or view the device refuses is logged as a line of its own: format and size, then the
// line's end, so that the next line of the log does not run on behind it.
class D3D11CreationLogTest : public LogCaptureTest {
  protected:
    // The log capture is set up before the device is swapped in. The two table entries fix the
    // formats the messages print: DXGI_FORMAT_R8G8B8A8_UNORM has the number 28 and
    // DXGI_FORMAT_R32_FLOAT the number 41.
    void SetUp() override {
        LogCaptureTest::SetUp();
        saved_ = D3D11Api;
        savedFormats_ = D3D11DeviceFormats;
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
        D3D11Api.featureLevel = D3D_FEATURE_LEVEL_11_0;
        D3D11DeviceFormats.formats[16] = DXGI_FORMAT_R8G8B8A8_UNORM;
        D3D11DeviceFormats.formats[44] = DXGI_FORMAT_R32_FLOAT;
    }
    void TearDown() override {
        G_D3D11_ReleaseSubBackBuffer();
        D3D11DeviceFormats = savedFormats_;
        D3D11Api = saved_;
        LogCaptureTest::TearDown();
    }
    testing::CountingD3D11Device device_;
    testing::CountingD3D11Context context_;
    D3D11ApiRecord saved_;
    D3D11DeviceFormatsRecord savedFormats_;
};

TEST_F(D3D11CreationLogTest, ARefusedTextureOrViewIsLoggedAsAWholeLine) {
    int screenWidth = 0, screenHeight = 0;
    // The sub back buffer is as large as the screen, so its expected size cannot be written down
    // as a constant and is asked for here.
    GetScreenSize(&screenWidth, &screenHeight);
    const std::string size = "SizeX:" + std::to_string(screenWidth) +
                             "  SizeY:" + std::to_string(screenHeight) + " \r\n";
    struct Case {
        const char* what;
        const char* refused;
        // A plain function pointer, so a library function and a lambda can stand in the same
        // table. The lambdas below must not capture anything, or they would no longer convert to
        // it.
        int (*make)();
        std::string line;
    };
    const auto shadowMap = [] {
        ShadowMapRecord map{};
        map.Backend = map.BackendSpace;
        map.Width = 256;
        map.Height = 128;
        static_cast<D3D11ShadowMapData*>(map.Backend)->BitDepth = 32;
        // The result is kept first, because the release has to follow even a failed creation:
        // whatever was made before the refused step is still in the record.
        const int result = G_D3D11_CreateShadowMapData(&map, 0);
        G_D3D11_ReleaseShadowMapData(&map);
        return result;
    };
    const auto drawable = [] {
        TestImage t(16);
        t.image.Format.Drawable = 1;
        const int result = G_D3D11_CreateImageTextures(&t.image, nullptr);
        G_D3D11_ReleaseImageTextures(&t.image);
        return result;
    };
    const Case cases[] = {
        {"shadow map", "RenderTargetView", shadowMap,
         "シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:41  SizeX:256  "
         "SizeY:128 \r\n"},
        {"shadow map", "ShaderResourceView", shadowMap,
         "シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:41  SizeX:256  "
         "SizeY:128 \r\n"},
        {"texture", "RenderTargetView", drawable,
         "テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:28  SizeX:32  "
         "SizeY:16 \r\n"},
        {"texture", "ShaderResourceView", drawable,
         "テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:28  SizeX:32  "
         "SizeY:16 \r\n"},
        {"sub back buffer", "Texture2D", &G_D3D11_SetupSubBackBuffer,
         "サブバックバッファ用テクスチャの作成に失敗しました  Format:28  " + size},
        {"sub back buffer", "RenderTargetView", &G_D3D11_SetupSubBackBuffer,
         "サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:28  " + size},
        {"sub back buffer", "ShaderResourceView", &G_D3D11_SetupSubBackBuffer,
         "サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:28  " + size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.refused);
        // Replaces the list of the case before, so exactly one kind of object is refused and the
        // steps ahead of it succeed.
        device_.failing = {c.refused};
        // The log keeps growing through the cases. Cutting it at this length means a message from
        // an earlier case cannot pass for the one expected now.
        const std::size_t before = LogBytes().size();
        EXPECT_EQ(c.make(), -1);
        const std::string added = LogBytes().substr(before);
        // Searches instead of comparing the whole, as other lines may be logged as well. The
        // expected text ends with the line's end, so a message that lacks it is not found.
        EXPECT_NE(added.find(c.line), std::string::npos) << added;
    }
}

}  // namespace
}  // namespace ZiDaz
