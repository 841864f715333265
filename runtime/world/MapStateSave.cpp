// The live map's part of a save.
#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/world/Game_Fog.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"

namespace {

// Saves up to format 99 stored each tile flag in a byte.
constexpr std::int32_t kByteFlagsFormat = 99;
// From format 138 on a save holds 31 autotile slots, before it 15, and before 115 only 7.
constexpr std::int32_t kWideAutotilesFormat = 138;

int SavedAutotiles(std::int32_t format) {
    return format < 115 ? 7 : format < kWideAutotilesFormat ? 15 : 31;
}

void WriteIntList(const std::vector<std::int32_t>& list) {
    TheSaveStream.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (std::int32_t v : list) TheSaveStream.WriteInt32(v);
}

// A count read from a save must fit the bytes left, at `itemSize` bytes an item; a count that
// cannot is a damaged save and fails the part before anything is allocated for it.
bool CountFits(std::int64_t count, std::int64_t itemSize) {
    // Divided, not multiplied: a count read from a damaged save may be near the int64 range.
    if (count < 0 || count > static_cast<std::int64_t>(TheSaveStream.Remaining()) / itemSize) {
        TheSaveStream.overrun = true;
        return false;
    }
    return true;
}

// A save names no tileset, only the images and chip flags of the one in use. When a script
// switched tilesets, the map's own tileset (which the map load put in place) shows other images:
// the tileset of the list whose images the save holds is the one switched to, and gives back its
// tile tags and the flags a restore of the chip flags returns to.
void TakeSavedTileSet(Game_MapState& map, int savedSlots) {
    const auto showsSavedImages = [&](const Game_TileSet& set) {
        for (int slot = 0; slot <= savedSlots; ++slot) {
            const auto at = static_cast<std::size_t>(slot);
            const std::string none;
            if ((at < set.imageFiles.size() ? set.imageFiles[at] : none) != map.imageNames[at])
                return false;
        }
        return true;
    };
    if (showsSavedImages(map.tileSet)) return;
    for (const Game_TileSet& set : map.tileSetList.tileSets) {
        if (!showsSavedImages(set)) continue;
        map.tileSet = set;
        map.tileTags = set.chipTags;
        map.loadedTileFlags = set.chipFlags;
        return;
    }
}

}  // namespace

bool ReadSaveIntList(std::vector<std::int32_t>& list) {
    std::int32_t count = 0;
    if (!TheSaveStream.ReadInt32(count) || !CountFits(count, 4)) return false;
    list.assign(static_cast<std::size_t>(count), 0);
    for (std::int32_t& v : list)
        if (!TheSaveStream.ReadInt32(v)) return false;
    return true;
}

void Game_MapState::WriteSave() const {
    SaveStream& s = TheSaveStream;
    // The layout of older forms, as ReadSave reads them.
    const std::int32_t format = s.formatNumber;
    s.WriteInt32(mapId);
    s.WriteInt32(displayX);
    s.WriteInt32(displayY);
    if (format >= 105) {
        s.WriteInt32(GetWidth());
        s.WriteInt32(GetHeight());
        if (TheSystemState.mapTilesOmitted != 0) {
            s.WriteInt32(-1);
        } else {
            const std::size_t cells = static_cast<std::size_t>(GetWidth()) * GetHeight();
            for (int layer = 0; layer < 3; ++layer)
                for (std::size_t i = 0; i < cells; ++i)
                    s.WriteInt32(i < mapData.layers[layer].size() ? mapData.layers[layer][i]
                                                                  : kNoTile);
        }
    }
    for (int slot = 0; slot <= SavedAutotiles(format); ++slot) s.WriteLongString(imageNames[slot]);
    // Before format 138 a save held 15 autotile slots, and no flags for slots 16 to 31.
    std::vector<std::int32_t> flags = tileFlags;
    if (format < kWideAutotilesFormat && flags.size() > 16)
        flags.erase(flags.begin() + 16, flags.begin() + std::min<std::size_t>(flags.size(), 32));
    s.WriteInt32(static_cast<std::int32_t>(flags.size()));
    for (std::int32_t v : flags) {
        if (format <= kByteFlagsFormat) {
            s.WriteByte(static_cast<std::uint8_t>(v));
        } else {
            s.WriteInt32(v);
        }
    }
    s.WriteInt32(static_cast<std::int32_t>(events.size()));
    // The save holds no erase timer: an event fading out is saved as the fade leaves it, so the
    // loaded game shows it gone and never starts it, as the player would have seen next.
    for (const Game_Event& event : events) event.WriteSave(event.IsErasing());
    if (format >= 114) {
        for (std::int32_t v : {zoom.targetX, zoom.startX, zoom.targetY, zoom.startY,
                               zoom.targetPercent, zoom.startPercent, zoom.duration, zoom.remaining,
                               zoom.currentX, zoom.currentY, zoom.currentPercent})
            s.WriteInt32(v);
    }
    WriteIntList(intList);
}

bool Game_MapState::ReadSave(bool reloadMap) {
    SaveStream& s = TheSaveStream;
    const std::int32_t format = s.formatNumber;
    std::int32_t id = 0;
    if (!s.ReadInt32(id)) return false;
    if (reloadMap) {
        LoadMap(id);
        // The save's system state, read after this part, holds the panorama and the fog as the
        // game left them (a script may have numbered them): neither the map's own text nor a text
        // a script gave before the load may take them over at the next draw.
        PanoramaReloadRequest = 0;
        FogReloadRequest = 0;
    }
    mapId = id;
    if (!s.ReadInt32(displayX) || !s.ReadInt32(displayY)) return false;
    if (format >= 105) {
        std::int32_t w = 0, h = 0;
        if (!s.ReadInt32(w) || !s.ReadInt32(h)) return false;
        // A side no map has is damage even with no cells (a width of 2^30 by a height of 0):
        // steps and scrolls double it.
        if (w < 0 || h < 0 || w > kMaxMapCells || h > kMaxMapCells) {
            s.overrun = true;
            return false;
        }
        std::int32_t first = 0;
        const std::int32_t at = s.position;
        if (!s.ReadInt32(first)) return false;
        // Stored layers are held to what the save holds; layers left to the map file are built
        // empty, at a size the map in memory already has or a bounded one.
        const std::int64_t cells = static_cast<std::int64_t>(w) * h;
        const bool sizeKnown = w == mapData.header.width && h == mapData.header.height;
        if (first != -1) s.position = at;
        if (first == -1 ? cells > kMaxMapCells && !sizeKnown : !CountFits(cells, 3 * 4)) {
            s.overrun = true;
            return false;
        }
        mapData.header.width = w;
        mapData.header.height = h;
        if (first == -1) {
            MapLayersMissing = 1;
            for (auto& layer : mapData.layers)
                layer.assign(static_cast<std::size_t>(cells), kNoTile);
        } else {
            MapLayersMissing = 0;
            for (auto& layer : mapData.layers) {
                layer.assign(static_cast<std::size_t>(cells), kNoTile);
                for (std::int32_t& v : layer)
                    if (!s.ReadInt32(v)) return false;
            }
        }
    }
    for (int slot = 0; slot <= SavedAutotiles(format); ++slot)
        if (!s.ReadLongString(imageNames[slot])) return false;
    std::int32_t flagCount = 0;
    if (!s.ReadInt32(flagCount) || !CountFits(flagCount, format <= kByteFlagsFormat ? 1 : 4))
        return false;
    tileFlags.assign(static_cast<std::size_t>(flagCount), 0);
    for (std::int32_t& f : tileFlags) {
        if (format <= kByteFlagsFormat) {
            std::uint8_t b = 0;
            if (!s.ReadByte(b)) return false;
            f = b;
        } else if (!s.ReadInt32(f)) {
            return false;
        }
    }
    // Old saves had 15 autotile slots: their base chips start 16 entries early.
    if (flagCount > 16 && format < kWideAutotilesFormat)
        tileFlags.insert(tileFlags.begin() + 16, 16, 0);
    std::int32_t eventCount = 0;
    // The smallest character part is well above 16 bytes; a count beyond that cannot fit.
    if (!s.ReadInt32(eventCount) || !CountFits(eventCount, 16)) return false;
    if (static_cast<std::int32_t>(events.size()) < eventCount) {
        events.resize(static_cast<std::size_t>(eventCount));
        if (reloadMap)
            ReportRuntimeError(
                true,
                TranslateMessageUtf8(u"【警告】エディットにより、これから表示しようとしているマップ"
                                     u"のイベント数が、セーブ時より少なくなっています！"),
                TranslateMessageUtf8(u"安全のため、この後、マップを再移動するなどして、マップの再読"
                                     u"み込みを行ってください。"),
                TranslateMessageUtf8(u"このままイベントを起動させると、IDズレや強制終了エラーが発生"
                                     u"する可能性があります"));
    }
    for (std::int32_t i = 0; i < eventCount; ++i)
        if (!events[static_cast<std::size_t>(i)].ReadSave()) return false;
    if (format >= 114) {
        for (std::int32_t* v :
             {&zoom.targetX, &zoom.startX, &zoom.targetY, &zoom.startY, &zoom.targetPercent,
              &zoom.startPercent, &zoom.duration, &zoom.remaining, &zoom.currentX, &zoom.currentY,
              &zoom.currentPercent})
            if (!s.ReadInt32(*v)) return false;
    }
    if (!ReadSaveIntList(intList)) return false;
    // On a looping map the display runs past the map's span as the view scrolls right or down,
    // and the save keeps it so. Only a value far beyond any scroll (a damaged save; thousands of
    // laps of the map) is brought back within the span, where it shows the same cells, so that no
    // later step, scroll or draw overflows or laps the map for long.
    const auto onMap = [](std::int32_t display, std::int32_t cells) {
        const std::int64_t span =
            std::clamp<std::int64_t>(std::int64_t{cells} * TileSize * 4, 0, INT32_MAX / 2);
        const std::int64_t reach = std::min<std::int64_t>(span * 4096, INT32_MAX / 4);
        if (display >= -reach && display <= reach) return display;
        return span > 0 ? static_cast<std::int32_t>(display % span) : 0;
    };
    displayX = onMap(displayX, GetWidth());
    displayY = onMap(displayY, GetHeight());
    if (format < 115) {
        if (const Game_TileSet* set = tileSetList.Find(mapData.header.tileSetNumber)) {
            tileSet = *set;
            tileFlags = set->chipFlags;
        }
    } else if (reloadMap) {
        TakeSavedTileSet(*this, SavedAutotiles(format));
    }
    return true;
}
