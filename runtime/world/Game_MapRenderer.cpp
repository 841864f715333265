/*
 * Draws the map's three tile layers in passes, so that characters can appear between lower and
 * upper tiles. Setup loads the images and turns the chip flags into draw layers; DrawLayers then
 * picks the tile sheets or the list of single images by the drawing mode. For each screen cell a
 * table keeps the last layer drawn, and a later pass goes on from there. The base pass has to come
 * first in a frame: it settles pixelX and pixelY and empties that table, and the other passes rely
 * on both.
 */
#include "runtime/world/Game_MapRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxMemImg.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/MapDrawCalls.h"

// DrawLayers points this at the renderer that last drew in tile mode. Drawing from the image list
// returns before that line and leaves it as it was.
Game_MapRenderer* ActiveMapRenderer = nullptr;
// BuildSkipTable otherwise rebuilds only when the first visible cell changes, so a tile replaced
// while the display stands still needs this flag to be noticed. It is cleared by the rebuild.
std::uint8_t ImageListSkipTableRequest = 0;

namespace {

// Ids from here up are autotiles: id / 100000 picks the image, and the last four digits give one
// shape digit for each quarter. 312340 has k = 3 and the digits 2, 3, 4 and 0. Smaller ids are
// base chip numbers.
constexpr std::int32_t kEmptyTile = 100000;
// Ids with id / 100000 = 1 draw nothing in tile mode, and the skip table counts that whole span as
// empty.
constexpr std::int32_t kEmptyAutotileLast = 199999;

// The first snprintf call only measures; the string gets one character more for the terminator,
// which the resize takes off again. An empty or failed result gives back the format text itself.
// Arguments go through C varargs, so a std::string must be passed as c_str().
template <typename... Args>
std::string Format(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return format;
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A modulo that is never negative (the size is positive).
std::int32_t Wrap(std::int32_t v, std::int32_t size) {
    // The remainder keeps the sign of v: with size 20, v = -1 gives m = -1 and the result 19,
    // while v = -20 gives 0.
    const std::int32_t m = v % size;
    return m < 0 ? m + size : m;
}

// The result is compared with the pass number: a chip with a higher value waits for a later pass.
// Overhead is tested first and so wins when both flags are set.
std::uint8_t DrawLayerOf(std::int32_t flags) {
    if (flags & TileFlag::Overhead) return 2;
    if (flags & TileFlag::DrawMiddle) return 1;
    return 0;
}

// Gives null for -1, which stands for an image that did not load, and for an index past the
// cache's end. The pointer leads into the cache's own list, so the code here keeps it for one call
// or one pass and stores only the index.
const GraphicCacheEntry* EntryAt(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= GraphicCache.entries.size()) return nullptr;
    return &GraphicCache.entries[static_cast<std::size_t>(index)];
}

// The cache entry index of a file just loaded, or -1.
std::int32_t CachedIndex(const std::string& name) {
    const auto found = GraphicCache.nameMap.find(name);
    return found == GraphicCache.nameMap.end() ? -1 : found->second;
}

// Handle 0 is the uncut image and the pieces follow from 1. An entry without handles gives 0 x 0,
// which fails the size checks of LoadTilesetImages.
void WholeSize(const GraphicCacheEntry& entry, int& width, int& height) {
    width = height = 0;
    if (!entry.handles.empty()) ZiDaz::GetGraphSize(entry.handles[0], &width, &height);
}

// The cut piece of an autotile image that a quarter draws: the image is cut into half-tile chips,
// 2F columns and 10 rows, numbered from 1 row by row after the whole image.
std::int32_t QuarterPiece(int quarter, std::int32_t digit, std::int32_t step, std::int32_t frames) {
    // With 3 frames, step 1 and digit 2, quarter 0 gives 2 * (1 + 12) + 1 = 27: a chip row has 6
    // pieces, row 4 starts at piece 25, and step 1 lies two columns on. Quarter 3 gives 34, one
    // row down and one column to the right.
    switch (quarter) {
        case 0:
            return 2 * (step + 2 * frames * digit) + 1;
        case 1:
            return 2 * (step + 2 * frames * digit) + 2;
        case 2:
            return 2 * (step + (2 * digit + 1) * frames) + 1;
        default:
            return 2 * (step + (2 * digit + 1) * frames) + 2;
    }
}

// Quarters run upper left, upper right, lower left, lower right, from the thousands digit down: id
// 201234 has the digits 1, 2, 3 and 4.
std::int32_t QuarterDigit(std::int32_t id, int quarter) {
    static constexpr std::int32_t kPlace[4] = {1000, 100, 10, 1};
    return (id % 10000) / kPlace[quarter] % 10;
}

}  // namespace

// The drawn tables start at -1, meaning no layer drawn yet, since drawing begins at the stored
// layer + 1.
Game_MapRenderer::Game_MapRenderer(Game_MapState& map)
    : map_(map),
      drawnTable_(kTableSize * kTableSize, -1),
      listDrawnTable_(kTableSize * kTableSize, -1),
      skipTable_(kTableSize * kTableSize, 0) {
    autotileGraphics.fill(-1);
    drawLayers.assign(map_.tileFlags.size(), 0);
    Setup();
    pixelX = pixelY = 0;
    animationStep_ = 0;
}

Game_MapRenderer::~Game_MapRenderer() {
    // Another renderer may have drawn since, and its pointer must stay.
    if (ActiveMapRenderer == this) ActiveMapRenderer = nullptr;
}

// The images come first because loading the base image can lengthen map_.tileFlags; the draw
// layers are then sized and filled from the final flags.
void Game_MapRenderer::Setup() {
    LoadTilesetImages();
    if (drawLayers.size() < map_.tileFlags.size()) drawLayers.resize(map_.tileFlags.size(), 0);
    for (std::size_t i = 0; i < map_.tileFlags.size(); ++i) {
        drawLayers[i] = DrawLayerOf(map_.tileFlags[i]);
    }
}

// Handle 0 is the whole image, so 801 handles mean 800 chips with the ids 0 to 799. Without an
// image the count is 0, which makes DrawCellLayers pass over every base chip.
std::int32_t Game_MapRenderer::BaseChipCount() const {
    const GraphicCacheEntry* entry = EntryAt(baseGraphic);
    if (entry == nullptr || entry->handles.empty()) return 0;
    return static_cast<std::int32_t>(entry->handles.size()) - 1;
}

// Loads only what the current drawing mode needs and remembers that mode, so that DrawLayers can
// tell when a switch calls for another Setup.
void Game_MapRenderer::LoadTilesetImages() {
    loadedImageList_ = TheSystemState.mapDrawingMode == 1;
    if (loadedImageList_) {
        // Tiles may have changed while the other mode drew, with no request to rebuild.
        skipOriginX_ = kNoSkipOrigin;
        std::vector<TileImageEntry>& list = TheSystemState.tileImageList;
        // Both lists run parallel to the image list. An entry that has no name or does not load
        // keeps an empty frame list, and DrawImageListCell leaves it out.
        listGraphics_.assign(list.size(), -1);
        listFrames_.assign(list.size(), {});
        for (std::size_t i = 0; i < list.size(); ++i) {
            TileImageEntry& item = list[i];
            if (item.fileName.empty()) continue;
            const std::int32_t frames = std::max(item.frameCount, 1);
            if (!LoadGraphicCached(1, frames, GraphicSizeKind::ByCount, item.fileName)) continue;
            listGraphics_[i] = CachedIndex(item.fileName);
            const GraphicCacheEntry* entry = EntryAt(listGraphics_[i]);
            if (entry == nullptr || entry->handles.size() < 2) continue;
            // Frames start after handle 0, the whole image, so frame 0 of an entry is its handle
            // 1.
            listFrames_[i].assign(entry->handles.begin() + 1, entry->handles.end());
            int width = 0, height = 0;
            ZiDaz::GetGraphSize(listFrames_[i][0], &width, &height);
            // Width and height are packed into one number, 48 x 64 as 480064. DrawImageListCell
            // takes them apart with / 10000 and % 10000, which holds for heights below 10000.
            item.frameSize = width * 10000 + height;
        }
        return;
    }

    // The name is stored before loading is tried. If the load fails, the name still matches in
    // DrawLayers, so Setup is not run again on every pass.
    const std::vector<std::string>& names = map_.imageNames;
    baseImageName_ = names.empty() ? std::string() : names[0];
    baseGraphic = -1;
    if (!baseImageName_.empty() &&
        LoadGraphicCached(TileSize, TileSize, GraphicSizeKind::ByCellSize, baseImageName_)) {
        baseGraphic = CachedIndex(baseImageName_);
        int width = 0, height = 0;
        if (const GraphicCacheEntry* entry = EntryAt(baseGraphic)) WholeSize(*entry, width, height);
        // The flag count below reckons with eight chips to a row, so an image of any other width
        // is reported.
        if (width != 8 * TileSize) {
            ReportRuntimeError(
                true,
                Format(TranslateMessageUtf8(
                           u"基本タイルセットの横サイズが%dピクセルになっていません！ => "
                           u"横%dピクセル"),
                       8 * TileSize, width),
                TranslateMessageUtf8(u"このままでは強制終了の可能性があります。"),
                TranslateMessageUtf8(
                    u"「タイルセット設定」で適切なタイル用ファイルを選択してください"));
        }
        // Every base chip of the image gets a flag, so the chip commands and queries can reach it.
        const std::size_t needed = 32 + static_cast<std::size_t>(height / TileSize) * 8;
        // The first 32 flags belong to the autotile numbers and the base chips follow. An image
        // 640 pixels high with 32 pixel tiles needs 32 + 20 * 8 = 192. The list is only
        // lengthened, so flags already present keep their values and new ones are 0, drawn in the
        // base pass.
        if (map_.tileFlags.size() < needed) map_.tileFlags.resize(needed, 0);
    }

    for (int slot = 0; slot < kAutotileSlots; ++slot) {
        // Name 0 is the base image, so slot s takes name s + 1. A cell with id / 100000 = k uses
        // slot k - 2: k = 2 means slot 0 and name 1.
        const std::size_t at = static_cast<std::size_t>(slot) + 1;
        autotileNames_[slot] = at < names.size() ? names[at] : std::string();
        autotileGraphics[slot] = -1;
        autotileFrames[slot] = 0;
        autotileLoaded[slot] = 0;
        const std::string& name = autotileNames_[slot];
        if (name.empty()) continue;
        // Set before the load, so it says that the slot has a name, not that its image is there.
        // After a failed load the graphic stays -1 and the frame count 0, and BeginPass gives the
        // slot no entry.
        autotileLoaded[slot] = 1;
        // Cut into half tiles because each quarter of a cell picks its own piece.
        if (!LoadGraphicCached(TileSize / 2, TileSize / 2, GraphicSizeKind::ByCellSize, name)) {
            continue;
        }
        autotileGraphics[slot] = CachedIndex(name);
        int width = 0, height = 0;
        if (const GraphicCacheEntry* entry = EntryAt(autotileGraphics[slot])) {
            WholeSize(*entry, width, height);
        }
        // An animation frame is one tile wide: 96 pixels with 32 pixel tiles make 3 frames. An
        // image narrower than a tile gets 0 frames and is not drawn.
        autotileFrames[slot] = width / TileSize;
        // Each shape digit takes one tile of height, so the digits 0 to 4 need five.
        if (width < TileSize || height < 5 * TileSize) {
            ReportRuntimeError(
                true,
                Format(TranslateMessageUtf8(u"オートタイル「%s」が既定値より小さいサイズです！ => "
                                            u"横%d x 縦%dピクセル(既定 %d x %d)"),
                       name.c_str(), width, height, TileSize, 5 * TileSize),
                TranslateMessageUtf8(u"このままでは強制終了の可能性があります。"),
                TranslateMessageUtf8(
                    u"「タイルセット設定」で適切なタイル用ファイルを選択してください"));
        }
    }
}

// Works out which screen cells to draw, counted from the cell under pixelX and pixelY, with the
// first included and the end left out. The bias turns such an offset into a table index. It runs
// only when firstColumn is marked stale, so a change of zoom, zoom centre or window size has to
// set that mark to reach the range.
void Game_MapRenderer::RecomputeVisibleRange(bool imageList) {
    VisibleCellRange& v = visibleRange;
    const std::int32_t s = std::max(WindowScale, 1);
    const std::int32_t gameWidth = ScreenWidth / s;
    const std::int32_t gameHeight = ScreenHeight / s;
    const std::int32_t setting = TheSystemState.showMoreWhenZoomedOut;
    // A fixed range whatever the window size: columns -1 to 20 and rows -1 to 15. The biases 1 and
    // 2 put column -1 at table column 0 and row -1 at table row 1.
    if (!imageList && setting < 0) {
        v = {-1, -1, 21, 16, 1, 2};
        return;
    }
    if (!imageList && setting == 0) {
        // Rounds up to whole tiles and adds one for the tile that scrolls in at the far edge: 320
        // pixels of 32 pixel tiles end at 11. The second test can add another only for tiles under
        // 32 pixels: with 16 pixel tiles, 320 gives 21 and then 22.
        auto end = [](std::int32_t size) {
            std::int32_t e = size / TileSize + (size % TileSize > 0 ? 1 : 0) + 1;
            if (size - e * TileSize + 32 >= 1) ++e;
            return e;
        };
        v = {-1, -1, end(gameWidth), end(gameHeight), 1, 2};
        return;
    }
    // Zooming out widens the margins and zooming in leaves them alone: a and b are 1 and 3 at 100
    // percent or more, 2 and 6 at 50. The lower bound of 1 keeps the divisions valid.
    const std::int32_t z = std::max(zoom_, 1);
    const std::int32_t zc = std::min(z, 100);
    const std::int32_t a = 100 / zc;
    const std::int32_t b = 300 / zc;
    // Undoes the zoom for both screen edges to find the cells under them. With 32 pixel tiles,
    // game and window 640, centre 320 and zoom 200, first is 1000 / 200 - 1 = 4 and end is 480 /
    // 32 + 3 = 18. At zoom 50 they are -12 and 36, and the test for an uncovered rest of the
    // window moves the end to 39.
    auto axis = [&](std::int32_t game, std::int32_t window, std::int32_t centre,
                    std::int32_t extraFirst, std::int32_t minBias, std::int32_t& first,
                    std::int32_t& end, std::int32_t& bias) {
        // Zoom and centre come from scripts and saves: keep the arithmetic inside 64 bits and the
        // cell offsets far from overflowing when multiplied by the tile size.
        const std::int64_t z64 = std::min<std::int64_t>(z, 100000);
        const std::int64_t c64 = std::clamp<std::int64_t>(centre, -1000000, 1000000);
        first = static_cast<std::int32_t>(((z64 - 100) * c64 / TileSize) / z64 - a - extraFirst);
        end = static_cast<std::int32_t>(((game - c64) * 100 / z64 + c64) / TileSize + b);
        if (window - static_cast<std::int64_t>(TileSize) * z * end / 100 + 32 > 0) end += a + 1;
        // A far zoom-out would span too many cells, so 75 are kept on each side of the middle:
        // -100 to 200 becomes -25 to 125.
        if (end - first >= 150) {
            const std::int32_t m = (end + first) / 2;
            first = m - 75;
            end = m + 75;
        }
        // A first cell of -12 gets bias 12 and lands at table index 0; a first cell of 4 keeps the
        // least bias. The next line limits the range to 149 cells, so the end 125 from the example
        // above becomes 124.
        bias = std::max(-first, minBias);
        end = std::min(first + 149, end);
    };
    const auto cx = static_cast<std::int32_t>(zoomCentreX_);
    const auto cy = static_cast<std::int32_t>(zoomCentreY_);
    axis(gameWidth, ScreenWidth, cx, 0, 1, v.firstColumn, v.endColumn, v.columnBias);
    // An image of the list is drawn at its own size from its cell's corner, so a tall one in a row
    // above the screen can reach down into view; hence the ten extra rows.
    axis(gameHeight, ScreenHeight, cy, imageList ? 10 : 0, 2, v.firstRow, v.endRow, v.rowBias);
}

// Moves each corner away from the zoom centre: at zoom 200 with centre 320, x = 400 lands at 480.
// Both corners go through the same formula, so a piece's right edge comes out exactly where its
// neighbour's left edge does and no rounding gap opens between them.
void Game_MapRenderer::PutPiece(std::int32_t graph, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height) const {
    if (scale_ == 1 && zoom_ == 100) {
        ZiDaz::PutGraph(x, y, graph, 1);
        return;
    }
    const double factor = (zoom_ - 100) / 100.0;
    auto zoomX = [&](double v) { return v + (v - zoomCentreX_ * scale_) * factor; };
    auto zoomY = [&](double v) { return v + (v - zoomCentreY_ * scale_) * factor; };
    // A huge zoom puts corners far outside the screen; keep them where an int can hold them.
    auto limit = [](double v) { return std::clamp(v, -1.0e9, 1.0e9); };
    const double x1 = limit(zoomX(static_cast<double>(x) * scale_));
    const double y1 = limit(zoomY(static_cast<double>(y) * scale_));
    const double x2 = limit(zoomX(static_cast<double>(x + width) * scale_));
    double y2 = limit(zoomY(static_cast<double>(y + height) * scale_));
    if (smooth_) {
        // Moving the lower edge half a pixel down closes the seams between zoomed rows.
        y2 += scale_ * zoom_ / 100.0 * 0.5;
        ZiDaz::PutGraphStretchedF(static_cast<float>(x1), static_cast<float>(y1),
                                  static_cast<float>(x2), static_cast<float>(y2), graph, 1);
    } else {
        ZiDaz::PutGraphStretched(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                 static_cast<int>(y2), graph, 1);
    }
}

// The row argument matters only in the Row pass and counts map rows, not screen rows.
void Game_MapRenderer::DrawLayers(MapDrawPass pass, std::int32_t row) {
    GetMapDrawCalls().useMaskScreen(TheSystemState.mapMaskScreen);
    // The images of the other mode are not loaded at this point, so a switch has to run Setup
    // before anything is drawn.
    if ((TheSystemState.mapDrawingMode == 1) != loadedImageList_) Setup();
    if (TheSystemState.mapDrawingMode == 1) {
        DrawImageListLayers(pass, row);
        return;
    }
    // Only the base image's name is compared; a change in the autotile names alone shows after the
    // next Setup.
    if (!map_.imageNames.empty() && map_.imageNames[0] != baseImageName_) Setup();
    zoom_ = map_.zoom.currentPercent;
    if (zoom_ <= 0) return;
    scale_ = std::max(WindowScale, 1);
    zoomCentreX_ = map_.zoom.currentX;
    zoomCentreY_ = map_.zoom.currentY;
    smooth_ = TheSystemState.smoothMapZoom != 0;
    ActiveMapRenderer = this;

    const std::int32_t width = map_.GetWidth();
    const std::int32_t height = map_.GetHeight();
    if (width <= 0 || height <= 0 || TileSize <= 0) return;
    const std::int32_t pixelHeight = height * TileSize;
    if (pass == MapDrawPass::Base) {
        if (map_.loopY) {
            // A map shorter than the screen may be shown from more than its height above its
            // top. The picture is the same from any repeat, but a row pass finds its screen row
            // from the display's y taken inside the map, as the draw order walks it: a y left
            // below 0 puts each middle row one row off, drawn before the characters it covers.
            pixelY = Wrap(pixelY, pixelHeight);
        } else {
            // With a map height of 640, y = -10 becomes 630 and y = 700 becomes 60.
            if (pixelY < 0) pixelY += pixelHeight;
            pixelY %= pixelHeight;
        }
        // The shake comes off after y was brought inside the map, so y may lie outside it from
        // here on. The members themselves are changed and not put back, so the display position
        // must be set anew before the next base pass, or the shake adds up.
        pixelX -= map_.shakeOffsetX;
        pixelY -= map_.shakeOffsetY;
        ClearDrawnTable();
    }
    // The row and top passes keep the base pass's y. A shake of more than the map's height can
    // take y past it either way. On a looping map its remainder would name the same rows a whole
    // map further down, where the row pass of the characters' rows no longer draws them; on a
    // plain map it would put the map back on the screen, so that the later passes drew its
    // middle and upper tiles where the base pass drew no ground (over the void beyond the map's
    // edge, or rows away from their own ground), against cells of the table the base pass kept
    // for other map cells.
    animationStep_ = map_.frameCounter / 20;
    ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    if (visibleRange.firstColumn == VisibleCellRange::kStale) RecomputeVisibleRange(false);

    const std::int32_t x = pixelX, y = pixelY;
    const VisibleCellRange& v = visibleRange;
    std::int32_t firstRow = v.firstRow, endRow = v.endRow;
    if (pass == MapDrawPass::Row) {
        // y + shakeOffsetY is y before the shake, and a map height is added only when that was
        // already negative. A y below 0 from the shake alone stays: y = -10 with 32 pixel tiles
        // gives yy / 32 = 0, so map row 5 is screen row 5, drawn at 170 instead of 160.
        std::int32_t yy = y;
        if (y + map_.shakeOffsetY < 0 && y < 0) yy += pixelHeight;
        const std::int32_t r = row - yy / TileSize;
        if (r >= v.endRow) return;
        const std::int32_t mapRow = r + y / TileSize;
        if (!map_.loopY && (mapRow < 0 || mapRow >= height)) return;
        firstRow = r;
        endRow = r + 1;
    }
    PassState state = BeginPass(pass);
    // The visible columns are the same on every row of the pass: their map cells, screen
    // positions and table columns are worked out once.
    columns_.clear();
    // Division and remainder both round toward zero and so fit together below 0: x = -10 gives
    // origin column 0 and offset -10, which puts map column 0 at screen x 10 and column -1 at -22.
    const std::int32_t originColumn = x / TileSize;
    const std::int32_t offsetX = x % TileSize;
    for (std::int32_t c = v.firstColumn; c < v.endColumn; ++c) {
        const std::int32_t mapColumn = originColumn + c;
        if (!map_.loopX && (mapColumn < 0 || mapColumn >= width)) continue;
        const std::int32_t tableColumn = v.columnBias + c;
        if (tableColumn < 0 || tableColumn >= kTableSize) continue;
        // Cells are stored column by column, at map x * height + map y. The column's part is kept
        // here and each row only adds its y.
        columns_.push_back(
            {static_cast<std::size_t>(Wrap(mapColumn, width)) * static_cast<std::size_t>(height),
             tableColumn, c * TileSize - offsetX, c});
    }
    if (columns_.empty()) return;
    const std::int32_t originRow = y / TileSize;
    const std::int32_t offsetY = y % TileSize;
    for (std::int32_t r = firstRow; r < endRow; ++r) {
        const std::int32_t mapRow = r + originRow;
        // The Row pass has made this check already, before choosing its row.
        if (pass != MapDrawPass::Row && !map_.loopY && (mapRow < 0 || mapRow >= height)) continue;
        const std::int32_t tableRow = v.rowBias + r;
        // Leaving the whole pass is right: the bias puts the first visible row at index 0 or more,
        // so only the single row of a Row pass can fall below 0, and after one row past the table
        // the rest lie past it too.
        if (tableRow < 0 || tableRow >= kTableSize) return;
        const auto cellY = static_cast<std::size_t>(Wrap(mapRow, height));
        const std::int32_t top = r * TileSize - offsetY;
        std::int32_t* drawnRow = &drawnTable_[static_cast<std::size_t>(tableRow) * kTableSize];
        std::int32_t firstDrawn = kTableSize, lastDrawn = -1;
        for (const VisibleColumn& column : columns_) {
            // A reference, because DrawCellLayers writes the last drawn layer back into the table.
            // At 2 the cell is finished for this frame.
            std::int32_t& drawn = drawnRow[column.tableColumn];
            if (drawn >= 2) continue;
            DrawCellLayers(state, drawn, column.cellOffset + cellY, column.left, top, r,
                           column.offset);
            if (drawn >= 0) {
                firstDrawn = std::min(firstDrawn, column.tableColumn);
                lastDrawn = std::max(lastDrawn, column.tableColumn);
            }
        }
        // Records the touched part of the table, so that the next base pass resets only that. A
        // cell missing from these spans would keep its old layer and stay undrawn in the next
        // frame.
        if (lastDrawn >= 0) {
            drawnRows_.Add(tableRow, tableRow);
            drawnColumns_.Add(firstDrawn, lastDrawn);
        }
    }
}

// Looks up once what all cells of the pass share. A slot without name, frames or image keeps a
// null entry, which DrawCellLayers tests before it uses the other values.
Game_MapRenderer::PassState Game_MapRenderer::BeginPass(MapDrawPass pass) const {
    PassState state;
    state.pass = static_cast<std::uint8_t>(pass);
    state.baseEntry = EntryAt(baseGraphic);
    state.baseChips = BaseChipCount();
    for (int slot = 0; slot < kAutotileSlots; ++slot) {
        AutotileState& a = state.autotiles[slot];
        const std::int32_t frames = autotileFrames[slot];
        const GraphicCacheEntry* entry = EntryAt(autotileGraphics[slot]);
        if (!autotileLoaded[slot] || frames <= 0 || entry == nullptr) continue;
        a.entry = entry;
        a.frames = frames;
        // The step moves on every 20 frames of the counter: counter 130 gives 130 / 20 = 6, which
        // is step 0 of an image with 3 frames.
        a.step = animationStep_ % frames;
        // Two half-tile rows make one shape, so 10 rows allow the digits 0 to 4.
        a.imageRows = entry->divisionY / 2;
    }
    return state;
}

// Draws upward from the layer after the last one drawn and stops at the first chip that belongs to
// a later pass, which keeps the layers in order. With a ground chip, an overhead chip and another
// ground chip, the base pass draws the first and returns; the pass that draws the overhead chip
// then draws the third on top of it.
void Game_MapRenderer::DrawCellLayers(const PassState& state, std::int32_t& drawn, std::size_t at,
                                      std::int32_t left, std::int32_t top, std::int32_t r,
                                      std::int32_t c) {
    for (int layer = drawn + 1; layer <= 2; ++layer) {
        const std::vector<std::int32_t>& cells = map_.mapData.layers[layer];
        if (at >= cells.size()) continue;
        const std::int32_t id = cells[at];
        if (id >= kEmptyTile) {
            const std::int32_t k = id / kEmptyTile;
            if (k > 32) continue;
            const std::size_t chip = static_cast<std::size_t>(k) - 1;
            // This comes before the test for the empty tile, so the flag at index 0 applies to
            // empty cells too and can hold back the layers above them.
            if (chip < drawLayers.size() && drawLayers[chip] > state.pass) return;
            if (k == 1) continue;
            const AutotileState& a = state.autotiles[k - 2];
            if (a.entry == nullptr) continue;
            drawn = layer;
            const std::int32_t half = TileSize / 2;
            for (int quarter = 0; quarter < 4; ++quarter) {
                const std::int32_t digit = QuarterDigit(id, quarter);
                // A digit naming a row the image lacks leaves its quarter empty.
                if (digit >= a.imageRows) continue;
                const std::int32_t piece = QuarterPiece(quarter, digit, a.step, a.frames);
                // Piece 0 would be the whole image, and a number past the last handle has no
                // piece.
                if (piece <= 0 || static_cast<std::size_t>(piece) >= a.entry->handles.size()) {
                    continue;
                }
                // Bit 0 of the quarter selects the right half and bit 1 the lower half, so quarter
                // 3 is drawn half a tile right and down.
                PutPiece(a.entry->handles[static_cast<std::size_t>(piece)],
                         left + (quarter & 1) * half, top + (quarter >> 1) * half, half, half);
            }
        } else if (id < 0) {
            // A negative id names no tile, and the program ends after the message. r and c are
            // passed in only to give the cell's position here.
            ReportRuntimeError(
                true, TranslateMessageUtf8(u"【エラー】"),
                TranslateMessageUtf8(u"存在しないタイル番号でマップを表示しています、指定箇所を"
                                     u"今使用中のチップで上書きしてください"),
                Format(TranslateMessageUtf8(u"　=>　タイルID %d 　座標(レイヤー%d X:%d Y:%d)"), id,
                       layer + 1, pixelX / TileSize + c, pixelY / TileSize + r));
            std::exit(1);
        } else {
            // Also covers baseEntry below: it is null only when there is no base image, and then
            // baseChips is 0 and no id gets past this line.
            if (id >= state.baseChips) continue;
            const std::size_t chip = static_cast<std::size_t>(id) + 32;
            if (chip < drawLayers.size() && drawLayers[chip] > state.pass) return;
            drawn = layer;
            // One further than the id because handle 0 is the whole image.
            PutPiece(state.baseEntry->handles[static_cast<std::size_t>(id) + 1], left, top,
                     TileSize, TileSize);
        }
    }
}

// Resets just the rectangle the last frame's passes recorded, then empties both spans so that this
// frame records its own.
void Game_MapRenderer::ClearDrawnTable() {
    if (drawnRows_.last >= drawnRows_.first && drawnColumns_.last >= drawnColumns_.first) {
        for (std::int32_t row = drawnRows_.first; row <= drawnRows_.last; ++row) {
            std::int32_t* entries = &drawnTable_[static_cast<std::size_t>(row) * kTableSize];
            std::fill(entries + drawnColumns_.first, entries + drawnColumns_.last + 1, -1);
        }
    }
    drawnRows_ = TableSpan{};
    drawnColumns_ = TableSpan{};
}

// Links the cells of each row that have something to draw: a slot holds the offset of the next
// such cell. With 10 columns and filled cells at 3 and 7, slot 0 holds 3, slot 3 holds 7 and slot
// 7 holds 10, the end. Offset 0 is where each walk starts, so it is visited even when it is empty.
void Game_MapRenderer::BuildSkipTable(std::int32_t firstColumn, std::int32_t columnCount,
                                      std::int32_t firstRow, std::int32_t rowCount) {
    const std::int32_t width = map_.GetWidth();
    const std::int32_t height = map_.GetHeight();
    if (width <= 0 || height <= 0) return;
    const std::int32_t originX = firstColumn + pixelX / TileSize;
    const std::int32_t originY = firstRow + pixelY / TileSize;
    if (!ImageListSkipTableRequest && originX == skipOriginX_ && originY == skipOriginY_) return;
    ImageListSkipTableRequest = 0;
    skipOriginX_ = originX;
    skipOriginY_ = originY;
    std::fill(skipTable_.begin(), skipTable_.end(), 0);
    // Keeps the slot indexes inside one row of the table and the rows inside the table;
    // DrawImageListLayers applies the same column limit.
    columnCount = std::clamp(columnCount, 0, kTableSize - 1);
    rowCount = std::clamp(rowCount, 0, kTableSize);
    // Cells are linked by their true map position: beyond the map's edge a looping map shows the
    // opposite side and a non-looping map nothing.
    for (std::int32_t i = 0; i < rowCount; ++i) {
        const std::int32_t mapRow = originY + i;
        std::int32_t* slots = &skipTable_[static_cast<std::size_t>(i) * kTableSize];
        std::int32_t previous = 0;
        if (map_.loopY || (mapRow >= 0 && mapRow < height)) {
            const std::int32_t cellY = Wrap(mapRow, height);
            for (std::int32_t o = 0; o < columnCount; ++o) {
                const std::int32_t mapColumn = originX + o;
                if (!map_.loopX && (mapColumn < 0 || mapColumn >= width)) continue;
                const std::size_t at =
                    static_cast<std::size_t>(Wrap(mapColumn, width)) * height + cellY;
                bool any = false;
                for (const auto& cells : map_.mapData.layers) {
                    // One filled layer is enough to link the cell, since the drawing goes through
                    // all three layers itself.
                    if (at < cells.size() &&
                        (cells[at] < kEmptyTile || cells[at] > kEmptyAutotileLast)) {
                        any = true;
                    }
                }
                if (!any) continue;
                slots[previous] = o;
                previous = o;
            }
        }
        // Closes the chain, so the walk leaves the row after its last filled cell; a row without
        // any gets this end in slot 0.
        slots[previous] = columnCount;
    }
}

// The image list's counterpart of the tile drawing, reached through DrawLayers after its check for
// a mode switch. It shares the position, zoom and visible range but has its own drawn table.
void Game_MapRenderer::DrawImageListLayers(MapDrawPass pass, std::int32_t row) {
    const std::int32_t width = map_.GetWidth();
    const std::int32_t height = map_.GetHeight();
    if (width <= 0 || height <= 0 || TileSize <= 0) return;
    zoom_ = map_.zoom.currentPercent;
    if (zoom_ <= 0) return;
    scale_ = std::max(WindowScale, 1);
    zoomCentreX_ = map_.zoom.currentX;
    zoomCentreY_ = map_.zoom.currentY;
    if (pass == MapDrawPass::Base) {
        // As in tile mode: the row passes find their screen rows from the display's y inside
        // the map, as the draw order walks it. Outside it (the display above the top of a
        // vertically looping map), every middle row missed its pass and was drawn over the
        // characters in the top pass, or before those it covers.
        if (map_.loopY) pixelY = Wrap(pixelY, height * TileSize);
        pixelX -= map_.shakeOffsetX;
        pixelY -= map_.shakeOffsetY;
        std::fill(listDrawnTable_.begin(), listDrawnTable_.end(), -1);
    }
    animationStep_ = map_.frameCounter / 20;
    ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    if (visibleRange.firstColumn == VisibleCellRange::kStale) RecomputeVisibleRange(true);
    const VisibleCellRange& v = visibleRange;
    // Built after the shake has been taken off, because the links depend on the final pixelX and
    // pixelY. The later passes of the frame read the same table.
    if (pass == MapDrawPass::Base) {
        BuildSkipTable(v.firstColumn, v.endColumn - v.firstColumn + 1, v.firstRow,
                       v.endRow - v.firstRow + 1);
    }
    const std::int32_t x = pixelX, y = pixelY;
    std::int32_t firstRow = v.firstRow, endRow = v.endRow;
    if (pass == MapDrawPass::Row) {
        const std::int32_t r = row - y / TileSize;
        if (r >= v.endRow) return;
        firstRow = r;
        endRow = r + 1;
    }
    const std::int32_t columnCount = std::min(v.endColumn - v.firstColumn, kTableSize - 1);
    for (std::int32_t r = firstRow; r < endRow; ++r) {
        const std::int32_t mapRow = r + y / TileSize;
        if (!map_.loopY && (mapRow < 0 || mapRow >= height)) continue;
        const std::int32_t tableRow = v.rowBias + r;
        if (tableRow < 0 || tableRow >= kTableSize) return;
        // The skip table counts rows from firstRow while the drawn table uses the bias. A Row pass
        // above the visible range gives a negative number here and draws nothing.
        const std::int32_t skipRow = r - v.firstRow;
        if (skipRow < 0 || skipRow >= kTableSize) continue;
        const std::int32_t* slots = &skipTable_[static_cast<std::size_t>(skipRow) * kTableSize];
        for (std::int32_t o = 0; o < columnCount;) {
            const std::int32_t c = v.firstColumn + o;
            const std::int32_t mapColumn = x / TileSize + c;
            const std::int32_t tableColumn = v.columnBias + c;
            if ((map_.loopX || (mapColumn >= 0 && mapColumn < width)) && tableColumn >= 0 &&
                tableColumn < kTableSize) {
                DrawImageListCell(tableRow, tableColumn, r, c, Wrap(mapColumn, width),
                                  Wrap(mapRow, height), pass);
            }
            // Follows the link to the next filled cell. A slot that holds no later offset, such as
            // 0, moves on by one, so the loop always ends.
            o = slots[o] > o ? slots[o] : o + 1;
        }
    }
}

// Goes through the layers as DrawCellLayers does, stopping at a chip meant for a later pass, but
// draws one whole image for each layer, autotiles included.
void Game_MapRenderer::DrawImageListCell(std::int32_t tableRow, std::int32_t tableColumn,
                                         std::int32_t r, std::int32_t c, std::int32_t mapX,
                                         std::int32_t mapY, MapDrawPass pass) {
    const std::int32_t height = map_.GetHeight();
    const std::size_t at = static_cast<std::size_t>(mapX) * height + mapY;
    std::int32_t& drawn =
        listDrawnTable_[static_cast<std::size_t>(tableRow) * kTableSize + tableColumn];
    const auto passNumber = static_cast<std::uint8_t>(pass);
    const std::vector<TileImageEntry>& list = TheSystemState.tileImageList;
    for (int layer = drawn + 1; layer <= 2; ++layer) {
        const std::vector<std::int32_t>& cells = map_.mapData.layers[layer];
        if (at >= cells.size()) continue;
        const std::int32_t id = cells[at];
        // Unlike tile mode, a negative id is passed over here instead of ending the program.
        if (id == kEmptyTile || id == 104444 || id < 0) continue;
        // The entry of chip number n has index n + 1.
        const std::int32_t index = id < kEmptyTile ? id + 33 : id / kEmptyTile;
        // listFrames_ has the length the list had when its images were loaded, so both lengths are
        // checked.
        if (static_cast<std::size_t>(index) >= list.size() ||
            static_cast<std::size_t>(index) >= listFrames_.size() || listFrames_[index].empty()) {
            continue;
        }
        // The chip-flag command writes the flag of index n + 1 in this mode; its byte governs.
        if (static_cast<std::size_t>(index) < drawLayers.size() &&
            drawLayers[static_cast<std::size_t>(index)] > passNumber) {
            return;
        }
        drawn = layer;
        const TileImageEntry& item = list[static_cast<std::size_t>(index)];
        const std::vector<std::int32_t>& frames = listFrames_[static_cast<std::size_t>(index)];
        // At least 1, because the frame counter is divided by it. The count below is also held to
        // the frames really loaded, in case the entry names more.
        const std::int32_t wait = std::max(item.frameWait, 1);
        const std::int32_t count = std::max<std::int32_t>(
            1, std::min<std::int32_t>(std::max(item.frameCount, 1),
                                      static_cast<std::int32_t>(frames.size())));
        // With wait 10 and 4 frames, counter 75 gives 7 % 4 = 3, the last frame.
        const std::int32_t graph =
            frames[static_cast<std::size_t>(map_.frameCounter / wait % count)];
        const std::int32_t left = c * TileSize - pixelX % TileSize;
        const std::int32_t top = r * TileSize - pixelY % TileSize;
        if (scale_ == 1 && zoom_ == 100) {
            ZiDaz::PutGraph(left + item.offsetX, top + item.offsetY, graph, 1);
            continue;
        }
        const double factor = (zoom_ - 100) / 100.0;
        const double x1 = static_cast<double>(left) * scale_ + item.offsetX;
        const double y1 = static_cast<double>(top) * scale_ + item.offsetY;
        // An entry's offsets and frame size are screen pixels: only the cell's corner follows the
        // display scale, so a 320 x 240 game's list images are drawn at their own size.
        const double x2 = x1 + static_cast<double>(item.frameSize / 10000);
        const double y2 = y1 + static_cast<double>(item.frameSize % 10000);
        // Both corners move with the zoom, so the image grows or shrinks with it even though the
        // display scale leaves its size alone.
        auto zoomX = [&](double p) { return p + (p - zoomCentreX_ * scale_) * factor; };
        auto zoomY = [&](double p) { return p + (p - zoomCentreY_ * scale_) * factor; };
        ZiDaz::PutGraphStretchedF(static_cast<float>(zoomX(x1)), static_cast<float>(zoomY(y1)),
                                  static_cast<float>(zoomX(x2)), static_cast<float>(zoomY(y2)),
                                  graph, 1);
    }
}

// Answers questions about the autotile at a position given in half tiles: x / 2 and y / 2 name the
// cell and the remainders the quarter. Kind 5 hands the value back unchanged, and a kind outside 0
// to 5 is itself the answer. The animation answers use the step of the last drawing.
std::int32_t Game_MapRenderer::GetTileChipInfo(std::int32_t kind, std::int32_t value,
                                               std::int32_t x, std::int32_t y, std::int32_t layer,
                                               bool quarter) const {
    if (kind == 5) return value;
    if (kind < 0 || kind > 4) return kind;
    const std::int32_t width = map_.GetWidth();
    const std::int32_t height = map_.GetHeight();
    const std::int32_t cellX = x / 2, cellY = y / 2;
    // No autotile here (outside the map, another layer number, a base chip): nothing to answer.
    if (layer < 0 || layer > 2 || x < 0 || y < 0 || cellX >= width || cellY >= height) return -1;
    const std::vector<std::int32_t>& cells = map_.mapData.layers[layer];
    const std::size_t at = static_cast<std::size_t>(cellX) * height + cellY;
    if (at >= cells.size()) return -1;
    const std::int32_t id = cells[at];
    if (id < kEmptyTile) return -1;
    const std::int32_t k = id / kEmptyTile;
    // x = 5, y = 2 is cell (2, 1) with q = 1, its upper right quarter.
    const int q = (x % 2) + 2 * (y % 2);
    std::int32_t frames = 0;
    // The range of k is tested first because k - 2 indexes the slots; for others, and for slots
    // without a name, frames stays 0.
    if (k >= 2 && k <= 32 && autotileLoaded[k - 2]) frames = autotileFrames[k - 2];
    switch (kind) {
        case 0:
            // Shapes are answered counting from 1. For the whole cell, 1111 raises each digit by
            // one, as long as none is 9: id 201234 gives 2345.
            return quarter ? QuarterDigit(id, q) + 1 : id % 10000 + 1111;
        case 1:
            // The step counts from 1; the lower bound keeps a slot without frames from dividing by
            // 0 and answers 1 for it.
            return animationStep_ % std::max(frames, 1) + 1;
        case 2:
            return frames;
        case 3:
            if (!quarter || frames <= 0) return -1;
            // The same piece number the drawing uses, so it needs a single quarter and a frame
            // count above 0.
            return QuarterPiece(q, QuarterDigit(id, q), animationStep_ % frames, frames);
        default:
            // The length of one animation round in counter frames: 3 frames give 60.
            return frames * 20;
    }
}
