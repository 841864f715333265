#include "runtime/shell/DrawOrderBuckets.h"

#include "runtime/world/Game_Player.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"

bool DrawsBelowOthers(const Game_Character&) {
    // No character setting asks for it yet.
    return false;
}

bool DrawsAboveOthers(const Game_Character& character) {
    return character.topPriority != 0;
}

void DrawOrderBuckets::Init() {
    for (auto& list : lists) list.clear();
    for (auto& list : repeats) list.clear();
    // Other tile sizes keep the row height they had.
    if (TileSize == 16 || TileSize == 32 || TileSize == 40) rowPixels = TileSize / 8;
    if (TileSize == 48) rowPixels = TileSize / 12;
    rowPixels = std::max(1, rowPixels);
    rowOffset = 0;
}

std::int32_t DrawOrderBuckets::RowsPerTile() const {
    return std::max(1, TileSize / std::max(1, rowPixels));
}

void DrawOrderBuckets::Place(std::int32_t list, std::int32_t row, std::int32_t item,
                             std::int32_t repeat) {
    auto& buckets = lists[static_cast<std::size_t>(list)];
    const std::int32_t index = row + rowOffset;
    if (index < 0 || index >= static_cast<std::int32_t>(buckets.size())) return;
    buckets[static_cast<std::size_t>(index)].push_back(item);
    repeats[static_cast<std::size_t>(list)][static_cast<std::size_t>(index)].push_back(repeat);
}

void DrawOrderBuckets::Build(VisibleCellRange& range) {
    walkRow = walkIndex = walkList = rowOffset = 0;
    const std::int32_t tile = std::max(1, TileSize);
    const std::int32_t rowsPerTile = RowsPerTile();
    const std::int32_t screenHeight = ScreenHeight / std::max(1, WindowScale);
    const Game_MapState& map = TheMapState;
    screenTiles_ = screenHeight / tile;
    std::int32_t v = screenTiles_ + 2;
    std::int32_t total = (map.GetHeight() + 1) * rowsPerTile;
    zoom_ = std::max(1, map.zoom.currentPercent);
    zoomAware_ = TheSystemState.showMoreWhenZoomedOut == 1;
    const std::int32_t zoomedRows = screenHeight * 100 / zoom_ / tile + 200 / zoom_;
    if (zoomAware_) {
        range.firstRow = std::min(range.firstRow, -1);
        rowOffset = std::max(0, -(range.firstRow * tile / rowPixels));
        v = std::max(v, zoomedRows);
    }
    if (map.loopY) {
        range.firstRow = std::min(range.firstRow, -1);
        rowOffset = -(range.firstRow * tile / rowPixels);
        v = zoomedRows;
    }
    if (map.GetHeight() <= screenTiles_) total += 2 * rowsPerTile;
    // The map's shake moves the tiles and the characters alike, but it may move them further
    // than the screen's height: the screen then shows rows above or below those it shows
    // unshaken. The walk goes over those rows too, so that their characters are drawn and their
    // middle tiles with them, not over the characters in the top pass. (The largest shake the
    // shake command makes is some 200 tiles; one beyond 4096 shows nothing of a plain map.)
    shake_ = map.shakeOffsetY;
    shakeTiles_ = shake_ == 0 ? 0
                              : static_cast<std::int32_t>(std::min<std::int64_t>(
                                    (std::abs(std::int64_t{shake_}) + tile - 1) / tile + 1, 4096));
    if (shake_ > 0) {
        rowOffset = std::max(rowOffset, shakeTiles_ * rowsPerTile);
    } else if (shake_ < 0) {
        v += shakeTiles_;
        total = std::max(
            total, (std::max(map.GetHeight() + 1, screenTiles_ + 3) + shakeTiles_) * rowsPerTile);
    }
    // Zoomed out with more of the map shown, a vertically looping map shows its rows on several
    // repeats, and the sprite draws each character on every repeat the screen shows. Each copy
    // takes the bucket of its own row, so that the upper tile rows of its repeat cover it as
    // they cover the figure itself; the walk goes down to the zoomed screen's foot for them.
    const std::int32_t zoom = map.zoom.currentPercent;
    repeatSpan_ = 0;
    if (map.loopY && zoom > 0 && zoom < 100 && TheSystemState.showMoreWhenZoomedOut >= 1 &&
        map.GetHeight() > 0 && map.GetHeight() <= INT32_MAX / 4 / tile) {
        repeatSpan_ = map.GetHeight() * tile;
        const std::int64_t centre = std::clamp<std::int64_t>(map.zoom.currentY, -1000000, 1000000);
        const std::int64_t bottom = centre + (screenHeight - centre) * 100 / zoom;
        const std::int64_t rows = (bottom / tile + 4) * rowsPerTile;
        total = static_cast<std::int32_t>(std::clamp<std::int64_t>(rows, total, 100000));
    }
    // A looping map shorter than the screen repeats down it, and its characters are drawn on the
    // repeat about the view's centre, down to the screen's foot: their rows reach that far.
    if (map.loopY && map.GetHeight() * tile < screenHeight)
        total = std::max(
            total,
            ((screenHeight + std::max(0, TheSystemState.playerCentreY)) / tile + 3) * rowsPerTile);
    totalRows_ = std::max(1, total);
    for (auto& list : lists) {
        list.resize(static_cast<std::size_t>(totalRows_ + rowOffset + 1));
        for (auto& bucket : list) bucket.clear();
    }
    visibleRows = v + 1;

    for (std::size_t i = 0; i < repeats.size(); ++i) {
        repeats[i].resize(lists[i].size());
        for (auto& bucket : repeats[i]) bucket.clear();
    }
    visibleLimit_ = v;
    repeatLow_ = -rowOffset;
    repeatHigh_ = totalRows_;

    const auto& events = map.events;
    auto placeEvents = [&](std::int32_t list, bool below, bool above) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Game_Character& e = events[i];
            if (DrawsBelowOthers(e) != below || DrawsAboveOthers(e) != above) continue;
            PlaceCharacter(list, e, false, static_cast<std::int32_t>(i));
        }
    };
    placeEvents(0, true, false);
    placeEvents(1, false, false);
    auto levelOf = [](const Game_Character& c) {
        return DrawsAboveOthers(c) ? 2 : DrawsBelowOthers(c) ? 0 : 1;
    };
    const std::int32_t playerList = MapPlayer ? levelOf(*MapPlayer) : 1;
    for (std::int32_t n = 4; n >= 0; --n) {
        const Game_Character* f = MapPlayer ? MapPlayer->Follower(n) : nullptr;
        if (!f) continue;
        PlaceCharacter(playerList, *f, true, DrawItem::FirstFollower - n);
    }
    if (MapPlayer) PlaceCharacter(playerList, *MapPlayer, true, DrawItem::Player);
    // Events above the others: both flags set count as above.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Game_Character& e = events[i];
        if (!DrawsAboveOthers(e)) continue;
        PlaceCharacter(2, e, false, static_cast<std::int32_t>(i));
    }
}

void DrawOrderBuckets::PlaceCharacter(std::int32_t list, const Game_Character& c, bool atLeastZero,
                                      std::int32_t item) {
    const std::int32_t tile = std::max(1, TileSize);
    const std::int32_t rowsPerTile = RowsPerTile();
    // Taken on the repeat of a looping map that shows with the map's shake, as the sprite draws.
    const std::int32_t base = c.GetDrawBaseY(true, shake_);
    // The player always gets a bucket; the others only while they may show.
    const bool isPlayerItem = item == DrawItem::Player;
    const auto visible = [&](std::int32_t r) {
        return r + rowOffset >= 0 && r <= (c.spriteValue2 / tile + visibleLimit_) * rowsPerTile;
    };
    std::int32_t r = base / rowPixels;
    // The player and the followers always get a bucket: one above the first row takes the first
    // row. Zoomed out, rows above the screen's top are walked too, and the figure stays among them
    // in its own row, so that the upper tile rows in front of it still cover it.
    if (atLeastZero) r = std::max(-rowOffset, r);
    // A row the walk goes over stays; a shake may put rows more than the map's height above the
    // unshaken screen, and taken by the remainder they sorted a whole map away from their own.
    if (r < -rowOffset || r >= totalRows_) r %= totalRows_;
    if (isPlayerItem || visible(r)) Place(list, r, item);
    if (repeatSpan_ <= 0) return;
    // The copies on the repeats above and below, each in the row of its own base; no further
    // than the sprite draws them.
    const std::int64_t span = repeatSpan_, limit = 150LL * tile / span + 2;
    for (std::int64_t k = -limit; k <= limit; ++k) {
        const std::int64_t row = (base + k * span) / rowPixels;
        if (k == 0 || row < repeatLow_ || row > repeatHigh_) continue;
        if (visible(static_cast<std::int32_t>(row)))
            Place(list, static_cast<std::int32_t>(row), item, static_cast<std::int32_t>(k));
    }
}

std::int32_t DrawOrderBuckets::Next(std::int32_t y) {
    const std::int32_t tile = std::max(1, TileSize);
    const std::int32_t rowsPerTile = RowsPerTile();
    std::int32_t tiles = screenTiles_ + 30;
    if (zoomAware_) {
        const std::int32_t screenHeight = ScreenHeight / std::max(1, WindowScale);
        tiles = std::max(tiles, screenHeight * 100 / zoom_ / tile + 3000 / zoom_);
    }
    // The rows a shake brings on the screen, above or below the unshaken ones.
    tiles += shakeTiles_;
    const std::int32_t limit = tiles * tile / rowPixels;
    const std::int32_t phase = (rowsPerTile - (y / rowPixels) % rowsPerTile) % rowsPerTile;
    for (;;) {
        const auto& list = lists[static_cast<std::size_t>(walkList)];
        const std::int32_t rows = std::min(static_cast<std::int32_t>(list.size()), limit);
        if (walkRow >= rows) {
            if (walkList == 2) return DrawItem::End;
            ++walkList;
            walkRow = walkIndex = 0;
            continue;
        }
        const auto& bucket = list[static_cast<std::size_t>(walkRow)];
        if (walkIndex < static_cast<std::int32_t>(bucket.size())) {
            const auto& bucketRepeats =
                repeats[static_cast<std::size_t>(walkList)][static_cast<std::size_t>(walkRow)];
            const auto at = static_cast<std::size_t>(walkIndex++);
            itemRepeat = at < bucketRepeats.size() ? bucketRepeats[at] : 0;
            return bucket[at];
        }
        const std::int32_t row = walkRow++;
        walkIndex = 0;
        if (walkList != 1 || row % rowsPerTile != phase || walkRow >= rows) continue;
        const std::int32_t s = (row - rowOffset) / rowsPerTile;
        std::int32_t t;
        if (y >= 0 && y < rowPixels)
            t = s + (y - rowPixels) / tile - 1;
        else if (row < rowOffset)
            t = s + y / tile - 1;
        else
            t = s + (y - rowPixels) / tile;
        // On a vertically looping map a row above the map's top is the copy of a map row shown
        // there: the renderer wraps it itself and draws it where it shows. Wrapped here, the row
        // of the same number further down was drawn in its place, before the characters it
        // covers.
        if (!TheMapState.loopY && t <= -1) t = -2;
        return DrawItem::TileRowBase - t;
    }
}
