/*
 * Draws one map character as a shadow, a chip from its sheet and the overlays laid over it,
 * reading the character's state anew at each Draw. Draw has LoadGraphic bring the images into line
 * with that state, picks the cell, works out the screen position and calls DrawAt for each repeat
 * of a looping map that may show. The images stay in the shared graphic cache, and the sprite
 * keeps entry indices, with -1 for none. Loading sets the chip sizes and column counts that the
 * later steps divide and cut by, so it has to come first. A character sheet or overlay that fails
 * to load sets hidden, and while that is set nothing is loaded or drawn.
 */
#include "runtime/world/Game_CharacterSprite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/MapDrawCalls.h"

namespace {

// Shadows are rows of this system-database type (field 0 the file).
constexpr std::int32_t kShadowDatabaseType = 9;

// An index outside the cache, -1 included, gives null, which the helpers below turn into no pieces
// or the handle -1.
const GraphicCacheEntry* Entry(std::int32_t entry) {
    if (entry < 0 || entry >= static_cast<std::int32_t>(GraphicCache.entries.size()))
        return nullptr;
    return &GraphicCache.entries[static_cast<std::size_t>(entry)];
}

// Pieces of an entry: its cells, or the whole graph alone when it was not cut.
std::int32_t PieceCount(std::int32_t entry) {
    // Handle 0 is the whole graph and the cells follow it, so a sheet cut 3 by 4 has 13 handles
    // and 12 pieces.
    const GraphicCacheEntry* e = Entry(entry);
    if (!e || e->handles.empty()) return 0;
    return e->handles.size() > 1 ? static_cast<std::int32_t>(e->handles.size()) - 1 : 1;
}

// Pieces count from 1, as chip numbers do. An uncut graph answers to 1 alone; a number outside the
// sheet gives -1, which DrawFigure skips.
std::int32_t PieceGraph(std::int32_t entry, std::int32_t n) {
    const GraphicCacheEntry* e = Entry(entry);
    if (!e || n < 1 || e->handles.empty()) return -1;
    if (e->handles.size() == 1) return n == 1 ? e->handles[0] : -1;
    return n < static_cast<std::int32_t>(e->handles.size())
               ? e->handles[static_cast<std::size_t>(n)]
               : -1;
}

std::int32_t WholeGraph(std::int32_t entry) {
    const GraphicCacheEntry* e = Entry(entry);
    return e && !e->handles.empty() ? e->handles[0] : -1;
}

// Looks a name up without loading it, so LoadGraphicCached has to run first.
std::int32_t EntryOf(const std::string& name) {
    const auto found = GraphicCache.nameMap.find(name);
    return found == GraphicCache.nameMap.end() ? -1 : found->second;
}

// At least 1, because sheet widths are divided by column counts made from it.
std::int32_t PatternCount() {
    return std::max<std::int32_t>(1, TheBasicData.CharacterPatternCount());
}

bool ShadowsShown() {
    return TheBasicData.CharacterSpriteSetting() == 1;
}

// With 3 patterns, layout 0 has 3 columns, layout 1 has 4 (a standing cell before the walking
// ones) and layout 2 has 6 (a standing set, then a walking set). Eight directions double this,
// with the diagonals in the right half. Any other layout, such as -1, is one column whatever the
// directions.
std::int32_t SheetColumns(std::int16_t layout, bool eightDirections) {
    const std::int32_t p = PatternCount();
    std::int32_t c = 1;
    switch (layout) {
        case 0:
            c = p;
            break;
        case 1:
            c = p + 1;
            break;
        case 2:
            c = 2 * p;
            break;
        default:
            return 1;
    }
    return eightDirections ? 2 * c : c;
}

// The figure's height above its base: the jump arc and the raised draw offset, each of any size
// a script gives (a height past the int range is as far off the ground as the range's end).
std::int32_t HeightAboveGround(const Game_Character& c) {
    // JumpArc is negative during a jump, so subtracting it gives a positive height.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(c.drawYOffset - JumpArc(c), INT32_MIN, INT32_MAX));
}

std::int32_t Scaled(std::int32_t v, std::int32_t zoom) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * zoom / 100);
}

// Moves v along its distance from the centre: at zoom 50 with centre 160, 200 becomes 200 + 40 *
// -50 / 100 = 180.
std::int32_t Zoomed(std::int32_t v, std::int32_t centre, std::int32_t zoom) {
    return static_cast<std::int32_t>(v +
                                     static_cast<std::int64_t>(v - centre) * (zoom - 100) / 100);
}

// One channel of the packed colours (biased by 100), weighted by the effect strengths.
std::int32_t ChannelEffect(std::int32_t flash, std::int32_t change, std::int32_t shift,
                           std::int64_t k1, std::int64_t k2) {
    // A channel byte of 100 means no change, and the strengths k1 and k2 are in thousandths. A
    // flash byte of 200 at strength 500 gives 100 * 500 / 1000 = 50, times 2.55, cut to 127.
    const std::int64_t c1 = ((flash >> shift) & 0xFF) - 100;
    const std::int64_t c2 = ((change >> shift) & 0xFF) - 100;
    const double a = static_cast<double>(c2 * k2 / 1000) * 2.55;
    const double b = std::trunc(static_cast<double>(c1 * k1 / 1000) * 2.55);
    return static_cast<std::int32_t>(std::trunc(a + b));
}

}  // namespace

// A parabola over the jump's frames: 0 at both ends and most negative halfway, which is up on the
// screen. With 16-pixel tiles the divisor is 160 / 16 = 10, so a halfJump of 10 peaks at (0 - 100)
// * 3 / 10 = -30 pixels.
std::int64_t JumpArc(const Game_Character& c) {
    const std::int64_t h = c.halfJump;
    const std::int64_t j = std::llabs(std::int64_t{c.jumpFrames} - h);
    // j can come near 2^32, whose square does not fit 64 bits, hence the 128-bit product. The
    // outer max keeps the divisor from being 0 when tiles are larger than 160 pixels.
    const __int128 arc = (static_cast<__int128>(j) * j - static_cast<__int128>(h) * h) * 3 /
                         std::max(1, 160 / std::max(1, TileSize));
    // Beyond a quarter of the 64-bit range only a damaged save goes; there the figure is far off
    // the screen all the same, and the sums with the other terms stay inside 64 bits.
    constexpr std::int64_t kFar = INT64_MAX / 4;
    return static_cast<std::int64_t>(std::clamp<__int128>(arc, -kFar, kFar));
}

// The character is not owned, only linked both ways. Drawing at once loads the images, so the chip
// sizes are known from the start.
Game_CharacterSprite::Game_CharacterSprite(Game_Character* c) : character(c) {
    if (character) character->spriteLink = this;
    Draw();
}

Game_CharacterSprite::~Game_CharacterSprite() {
    // Another sprite may have taken the character over since; its link must survive this sprite's
    // end.
    if (character && character->spriteLink.get() == this) character->spriteLink = nullptr;
}

// Cuts by the sprite's current layout and columns, so both must be set before the call. The size
// returned is that of the whole sheet, not of a chip; if it cannot be read it becomes 0 by 0 and
// the load still counts as done.
bool Game_CharacterSprite::LoadSheet(const std::string& name, std::int32_t& entry, int& wholeWidth,
                                     int& wholeHeight) const {
    const bool single = layout < 0;
    if (!LoadGraphicCached(single ? 1 : columns, single ? 1 : 4, GraphicSizeKind::ByCount, name))
        return false;
    entry = EntryOf(name);
    wholeWidth = wholeHeight = 0;
    if (GetMapDrawCalls().getGraphSize(WholeGraph(entry), &wholeWidth, &wholeHeight) != 0)
        wholeWidth = wholeHeight = 0;
    return entry >= 0;
}

// Compares the sprite's own copies of the names and layout with the character's and reloads only
// on a difference or when characterGraphicsChanged is set. That flag is read but not cleared here:
// clearing it would keep other sprites from seeing it.
void Game_CharacterSprite::LoadGraphic() {
    if (!character || hidden) return;
    Game_Character& c = *character;
    const bool layoutChanged = c.layout != layout;
    const bool reload = TheGameSystem.characterGraphicsChanged != 0 ||
                        c.tileGraphic != tileGraphic || c.graphicName != graphicName ||
                        layoutChanged;
    bool sheetReloaded = false;
    if (reload) {
        tileGraphic = c.tileGraphic;
        graphicName = c.graphicName;
        layout = c.layout;
        graphic = -1;
        shadowGraphic = -1;
        if (tileGraphic >= 0) {
            // The tile sheet is the map's image 0. If it is unset or fails to load, graphic stays
            // -1 and Draw stops before drawing, but the sprite is not hidden.
            const std::string& base = TheMapState.imageNames[0];
            if (!base.empty() &&
                LoadGraphicCached(TileSize, TileSize, GraphicSizeKind::ByCellSize, base))
                graphic = EntryOf(base);
            // Tiles count from 0 and pieces from 1. The number is settled here, since
            // ComputeChipNumber leaves tiles alone.
            chipNumber = tileGraphic + 1;
            chipWidth = chipHeight = TileSize;
            halfWidth = TileSize / 2;
            height = TileSize;
            // The tile sheet is eight tiles wide; DrawFigure needs this to find the cell. Tile 10
            // is chip 11, so column 10 % 8 = 2 and row 10 / 8 = 1.
            columns = 8;
        } else {
            columns = SheetColumns(layout, c.diagonalGraphics != 0);
            chipWidth = chipHeight = 0;
            // An empty name is no failure: the chip size stays 0 and graphic -1, so a later name
            // can still be loaded.
            if (!graphicName.empty()) {
                int w = 0, h = 0;
                if (!LoadSheet(graphicName, graphic, w, h)) {
                    graphic = -1;
                    hidden = true;
                    return;
                }
                // A sheet of 96 by 128 pixels with 3 columns gives chips of 32 by 32; the single
                // layout takes the whole image as its chip.
                chipWidth = layout < 0 ? w : w / columns;
                chipHeight = layout < 0 ? h : h / 4;
            }
            halfWidth = chipWidth / 2;
            height = chipHeight;
            sheetReloaded = true;
        }
        c.spriteValue1 = chipWidth;
        c.spriteValue2 = chipHeight;
    }
    // The character's applied number is the sprite's record of the shadow it loaded: one who
    // clears it (the party command for the followers) has the shadow loaded anew, so a shadow
    // row given another file shows it.
    const std::int32_t number = c.settingBytes.empty() ? 255 : c.settingBytes[0];
    // A shadow is asked for when the setting byte changes or when the character's applied number
    // no longer matches the one loaded.
    const bool shadowAsked = number != shadowNumber || c.appliedExtraGraphic != shadowNumber;
    // Reloading the sheet has dropped the shadow, so it is loaded again even if its number is
    // unchanged.
    if (sheetReloaded || (shadowAsked && !graphicName.empty())) {
        shadowNumber = number;
        LoadShadow();
        // Recorded even when no image was found, so a missing shadow is not tried again every
        // frame.
        c.appliedExtraGraphic = static_cast<std::int16_t>(shadowNumber);
    }
    if (c.overlaysChanged) {
        // On failure the flag stays set, so the overlay change is not taken as done.
        if (!LoadOverlays(reload || layoutChanged)) return;
        c.overlaysChanged = 0;
    }
}

// Shadow sheets have one column per pattern, doubled for diagonals, whatever the character's
// layout. Each early return leaves shadowGraphic at -1, which DrawAt takes as no shadow.
void Game_CharacterSprite::LoadShadow() {
    const std::int32_t p = PatternCount();
    shadowColumns = character->diagonalGraphics ? 2 * p : p;
    shadowGraphic = -1;
    if (shadowNumber == 255 || !ShadowsShown()) return;
    const Game_Database& db = TheSystemDatabase;
    // A number past the table's rows, or a field that is not of kind 2, means no shadow, so
    // ReadString is called only for a row that exists.
    if (shadowNumber < 0 || shadowNumber >= db.DataCount(kShadowDatabaseType) ||
        db.FieldKind(kShadowDatabaseType, 0) != 2)
        return;
    const std::string file = db.ReadString(kShadowDatabaseType, shadowNumber, 0);
    if (file.empty() || !LoadGraphicCached(shadowColumns, 4, GraphicSizeKind::ByCount, file))
        return;
    shadowGraphic = EntryOf(file);
    int w = 0, h = 0;
    if (GetMapDrawCalls().getGraphSize(WholeGraph(shadowGraphic), &w, &h) != 0) w = h = 0;
    // Half the width is kept because DrawShadow spreads the image evenly about the figure's
    // middle: 96 pixels in 3 columns give 16.
    shadowHalfWidth = w / std::max(1, shadowColumns) / 2;
    shadowHeight = h / 4;
}

// Keeps the sprite's overlays in step with the character's list, slot by slot, and loads only
// changed names unless reloadAll is set. It relies on the base sheet's columns and chip size, so
// it runs after they are set.
bool Game_CharacterSprite::LoadOverlays(bool reloadAll) {
    Game_Character& c = *character;
    overlays.resize(c.overlays.size());
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        Overlay& o = overlays[i];
        if (!reloadAll && o.name == c.overlays[i]) continue;
        // The old image is dropped first, so a slot whose name is now empty keeps these defaults.
        o = Overlay{};
        o.name = c.overlays[i];
        if (o.name.empty()) continue;
        int w = 0, h = 0;
        if (!LoadSheet(o.name, o.graphic, w, h)) {
            o.graphic = -1;
            hidden = true;
            return false;
        }
        // An overlay must be as large as the base sheet, because DrawFigure takes the same cell
        // number from every layer.
        const int baseW = chipWidth * (layout < 0 ? 1 : columns);
        const int baseH = chipHeight * (layout < 0 ? 1 : 4);
        if (w != baseW || h != baseH) {
            // Reported once: the overlay leaves the character, so it is not loaded again.
            ReportRuntimeError(
                false,
                FormatDrawReport(TranslateMessageUtf8(u"重ねキャラチップのサイズがベースと異なりま"
                                                      u"す！ > 横%d 縦%d (ベース %d x %d)"),
                                 w, h, baseW, baseH),
                o.name, GetScriptLocationText());
            c.overlays[i].clear();
            o = Overlay{};
            continue;
        }
        o.chipWidth = layout < 0 ? w : w / columns;
        o.chipHeight = layout < 0 ? h : h / 4;
        o.halfWidth = o.chipWidth / 2;
        o.height = o.chipHeight;
    }
    return true;
}

// The straight directions 2, 4, 6, 8 are rows 0 to 3, and so are the diagonals 1, 3, 7, 9. In
// layout 0 with 3 columns, direction 6 and pattern 1 give 2 * 3 + 1 + 1 = 8. Tiles keep the number
// set at loading.
void Game_CharacterSprite::ComputeChipNumber(bool animating) {
    const Game_Character& c = *character;
    if (tileGraphic >= 0) return;
    if (layout < 0) {
        chipNumber = 1;
        return;
    }
    const std::int32_t d = c.direction, p = c.pattern, n = columns, pc = PatternCount();
    const std::int32_t sc = std::max(1, shadowColumns);
    // Only layout 1 uses this: cell 1 is the standing pose, so walking pattern 0 is cell 2.
    const std::int32_t walk = animating ? p + 2 : 1;
    // Without diagonal graphics an odd direction falls on a straight row through the integer
    // division: 9 gives 7 / 2 = 3, the row of 8.
    if (!c.diagonalGraphics || d % 2 == 0) {
        const std::int32_t r = (d - 2) / 2;
        chipNumber = layout == 0   ? r * n + p + 1
                     : layout == 1 ? r * n + walk
                                   : r * n + (animating ? pc : 0) + p + 1;
        shadowChipNumber = r * sc + p + 1;
    } else {
        const std::int32_t r = d < 5 ? (d - 1) / 2 : (d - 3) / 2;
        // n / 2 skips the straight half of the row. With 6 columns in layout 0, direction 9 and
        // pattern 1 give 3 + 3 * 6 + 1 + 1 = 23.
        chipNumber = layout == 0   ? n / 2 + r * n + p + 1
                     : layout == 1 ? n / 2 + r * n + walk
                                   : n / 2 + (animating ? pc : 0) + r * n + p + 1;
        shadowChipNumber = sc / 2 + 1 + r * sc + p;
    }
    // An override outside the sheet is ignored. The shadow keeps the cell of the real direction
    // and pattern.
    if (c.cellOverride > 0 && c.cellOverride <= PieceCount(graphic)) chipNumber = c.cellOverride;
}

// onlyRepeatY limits the drawing to one vertical repeat of a looping map, 0 being the figure's
// own; kAllRepeats draws them all. Position and depth are updated even when the figure turns out
// to be fully transparent.
void Game_CharacterSprite::Draw(std::int32_t onlyRepeatY) {
    if (!character) return;
    LoadGraphic();
    Game_Character& c = *character;
    // Taken again at each draw, so the character points at the sprite that drew it last, even a
    // hidden one.
    c.spriteLink = this;
    if (hidden) return;
    MapDrawCalls& calls = GetMapDrawCalls();
    calls.useMaskScreen(c.masked);
    // Stepping mode 1 shows the walking cells while the character stands still.
    ComputeChipNumber(c.IsMoving() || c.steppingMode == 1);

    const Game_MapState& map = TheMapState;
    // The character's draw position holds its own shake; the map's moves it with the tiles.
    // (Summed in 64 bits: a character's own shake may be as large as a script made it.)
    const auto shaken = [](std::int32_t v, std::int32_t shake) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{v} + shake, INT32_MIN, INT32_MAX));
    };
    screenX = shaken(c.GetDrawX(true, map.shakeOffsetX), map.shakeOffsetX);
    screenY = shaken(c.GetDrawY(true, map.shakeOffsetY), map.shakeOffsetY);
    baseY = shaken(c.GetDrawBaseY(true, map.shakeOffsetY), map.shakeOffsetY);
    depth = c.GetDrawPriority();

    // The soft mode lowers the ceiling before the fade is added: with a soft mode of 55 and an
    // offset of -50, an opacity of 255 becomes 200, then 150.
    opacity = std::min<std::int32_t>(c.opacity, 255 - MapSoftMode()) + c.OpacityOffset();
    opacity = std::clamp(opacity, 0, 255);
    if (opacity == 0) return;
    const std::int32_t lift = HeightAboveGround(c);
    // A figure in the air is drawn whole, even over a cell that half hides those standing on it.
    const bool submerged = map.IsHalfHiddenAt(c.x, c.y) && lift <= 0;
    const std::int32_t param = submerged ? opacity / 3 : opacity;
    blendKind = c.blendMode;
    // Kept as a lambda because it is needed again for each further copy: DrawAt and DrawFigure may
    // leave another blend selected. An unknown kind leaves the current blend as it is.
    const auto selectBlend = [&] {
        switch (blendKind) {
            case 0:
                if (opacity == 255 && !submerged)
                    calls.selectBlendMode(MapBlend::None, 255);
                else
                    calls.selectBlendMode(MapBlend::Alpha, param);
                break;
            case 1:
                calls.selectBlendMode(MapBlend::Add, param);
                break;
            case 2:
                calls.selectBlendMode(MapBlend::Subtract, param);
                break;
            case 3:
                calls.selectBlendMode(MapBlend::MultiplyAlpha, param);
                break;
            default:
                break;
        }
    };
    selectBlend();
    // A direction or pattern the sheet has no cell for can give a number past its end.
    if (graphic < 0 || chipNumber > PieceCount(graphic) || chipNumber < 1) return;

    const std::int32_t zoom = map.zoom.currentPercent;
    const std::int32_t scale = std::max(1, WindowScale);
    const std::int32_t w = Scaled(chipWidth, zoom), h = Scaled(chipHeight, zoom);
    // Zoomed out with more of the map shown, the screen holds several repeats of a looping map,
    // its tiles drawn on each: the figure goes on each repeat the screen shows, not only on the
    // one its unzoomed position names.
    const bool more = zoom > 0 && zoom < 100 && TheSystemState.showMoreWhenZoomedOut >= 1;
    // A span of 0 makes the range 0 to 0, so the loops below draw the figure once, at its own
    // place.
    const std::int32_t spanX = more && map.loopX ? map.GetWidth() * TileSize : 0;
    const std::int32_t spanY = more && map.loopY ? map.GetHeight() * TileSize : 0;
    // The repeats whose copy may reach the screen: the unzoomed stretch the zoomed screen shows,
    // with a margin of the figure's size, in repeats from the figure's own; at most as many as
    // the map renderer draws cells.
    struct Range {
        std::int32_t low = 0, high = 0;
    };
    const auto repeats = [&](std::int32_t span, std::int32_t screen, std::int32_t centre,
                             std::int32_t at, std::int32_t margin) -> Range {
        if (span <= 0) return {};
        const std::int64_t c = std::clamp<std::int64_t>(centre, -1000000, 1000000);
        // Undoes the zoom for the screen's two edges. At zoom 50, with span and screen 320, centre
        // 160, position 100 and margin 48, low is -356 and high 476, giving repeats -2 to 2. The
        // extra repeat on each side makes up for the division cutting toward zero; copies off the
        // screen are skipped in the loop. A span above 0 implies a zoom of 1 to 99, so the
        // division by zoom holds.
        const std::int64_t low = c + (-margin - c) * 100 / zoom - at;
        const std::int64_t high = c + (screen + margin - c) * 100 / zoom - at;
        const std::int64_t cap = 150LL * TileSize / span + 1;
        return {static_cast<std::int32_t>(std::clamp<std::int64_t>(low / span - 1, -cap, cap)),
                static_cast<std::int32_t>(std::clamp<std::int64_t>(high / span + 1, -cap, cap))};
    };
    const Range rx = repeats(spanX, ScreenWidth / scale, map.zoom.currentX, screenX, TileSize + w);
    const Range ry =
        repeats(spanY, ScreenHeight / scale, map.zoom.currentY, screenY, 4 * TileSize + h);
    bool first = true;
    for (std::int32_t ky = ry.low; ky <= ry.high; ++ky) {
        if (onlyRepeatY != kAllRepeats && ky != onlyRepeatY) continue;
        for (std::int32_t kx = rx.low; kx <= rx.high; ++kx) {
            const std::int64_t ox = static_cast<std::int64_t>(kx) * spanX;
            const std::int64_t oy = static_cast<std::int64_t>(ky) * spanY;
            // Clamping to half the int range leaves room for the shift Zoomed adds.
            const auto at = [&](std::int64_t v, std::int32_t centre) {
                return Zoomed(static_cast<std::int32_t>(
                                  std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)),
                              centre, zoom);
            };
            const std::int32_t x = at(screenX + ox, map.zoom.currentX);
            const std::int32_t y = at(screenY + oy, map.zoom.currentY);
            const std::int32_t by = at(baseY + oy, map.zoom.currentY);
            if (x + w < -TileSize || x - w > ScreenWidth / scale + TileSize || by < -4 * TileSize ||
                y - h > ScreenHeight / scale + TileSize)
                continue;
            // A copy after the first starts from the blend the figure's own drawing left.
            if (!first) selectBlend();
            first = false;
            DrawAt(x, y + TheSystemState.spriteYOffset, by + TheSystemState.spriteYOffset, zoom,
                   scale, lift, submerged, param);
        }
    }
}

// Draws one copy: the shadow first, so it lies under the figure, then the figure, then a second
// pass for flash and blink. Brightness stops at 255, so the first pass can only darken, and the
// added pass brings in what goes above: an effect of 127 leaves the first pass at 255 and adds the
// image at 127, while -100 dims the first pass to 155.
void Game_CharacterSprite::DrawAt(std::int32_t x, std::int32_t y, std::int32_t by,
                                  std::int32_t zoom, std::int32_t scale, std::int32_t lift,
                                  bool submerged, std::int32_t param) {
    MapDrawCalls& calls = GetMapDrawCalls();
    Game_Character& c = *character;
    if (shadowGraphic >= 0 && ShadowsShown()) DrawShadow(x, by, zoom, scale, lift);

    const bool effect = c.flashRemaining > 0 || c.blinkPeriod > 0;
    std::int32_t e[3] = {0, 0, 0};
    if (effect) {
        // The share of the flash still to run, in thousandths: 5 frames left of 20 give 250. The
        // max keeps a duration of 0 from dividing by zero.
        const std::int64_t k1 =
            static_cast<std::int64_t>(c.flashRemaining) * 1000 / std::max(c.flashDuration, 1);
        const std::int64_t period = std::max(c.blinkPeriod, 1);
        // Mode 0 goes from 1000 at phase 0 to 0 at one period and back to 1000 at two; mode 1 only
        // falls, reaching 0 at one period. Any other mode follows the flash's strength.
        const std::int64_t k2 =
            c.blinkMode == 0 ? std::llabs(static_cast<std::int64_t>(c.blinkPhase) - c.blinkPeriod) *
                                   1000 / period
            : c.blinkMode == 1
                ? (static_cast<std::int64_t>(c.blinkPeriod) - c.blinkPhase) * 1000 / period
                : k1;
        for (int i = 0; i < 3; ++i)
            e[i] = ChannelEffect(c.flashColour, c.blinkColour, 16 - 8 * i, k1, k2);
        calls.setBrightness(std::min(255, 255 + e[0]), std::min(255, 255 + e[1]),
                            std::min(255, 255 + e[2]));
    }
    DrawFigure(x, y, zoom, scale, submerged, param);
    if (effect) {
        calls.selectBlendMode(MapBlend::Add, 255);
        calls.setBrightness(std::min(e[0], 255), std::min(e[1], 255), std::min(e[2], 255));
        DrawFigure(x, y, zoom, scale, false, 255);
        // Comes after both passes, so this figure's brightness does not carry over to what is
        // drawn next.
        TheSystemState.ApplyTone(false, false);
    }
}

// The shadow stays at the base line and shrinks as the figure rises. With sw 16 and a lift of 40,
// a is min(10, 12) = 10 and b is min(5, 8) = 5, so its width goes from 32 to 12. The limits keep
// it from vanishing sideways however high the jump.
void Game_CharacterSprite::DrawShadow(std::int32_t x, std::int32_t by, std::int32_t zoom,
                                      std::int32_t scale, std::int32_t lift) {
    // The shadow sheet may have fewer cells than the number asks for; its last cell is used then.
    const std::int32_t n = std::clamp(shadowChipNumber, 1, std::max(1, PieceCount(shadowGraphic)));
    const std::int32_t sw = Scaled(shadowHalfWidth, zoom), sh = Scaled(shadowHeight, zoom);
    const std::int32_t j = std::max(lift, 0);
    const std::int32_t a = std::min(j / 4, 4 * sw / 5), b = std::min(j / 8, sw / 2);
    GetMapDrawCalls().putGraphStretched((x - sw + a) * scale, (by - sh + b) * scale,
                                        (x + sw - a) * scale, (by - b) * scale,
                                        PieceGraph(shadowGraphic, n), 1);
}

// x is the figure's middle and y its bottom edge. With split set, each layer is drawn as two
// bands, the lower one with lowerParam and the upper one with the full opacity.
void Game_CharacterSprite::DrawFigure(std::int32_t x, std::int32_t y, std::int32_t zoom,
                                      std::int32_t scale, bool split, std::int32_t lowerParam) {
    MapDrawCalls& calls = GetMapDrawCalls();
    const bool plain = scale == 1 && zoom == 100;
    // Cell numbers start at 1: number 8 in 3 columns is column 1, row 2. Only the split drawing
    // needs these, as it cuts its bands from the whole sheet.
    const std::int32_t col = (chipNumber - 1) % std::max(1, columns);
    const std::int32_t row = (chipNumber - 1) / std::max(1, columns);
    struct Layer {
        std::int32_t entry, halfWidth, height, chipWidth, chipHeight;
    };
    // The sheet, then each overlay that has an image: walked in place, as every character of
    // every frame comes here.
    const std::size_t layerCount = overlays.size() + 1;
    auto layerAt = [&](std::size_t i) -> Layer {
        if (i == 0) return {graphic, halfWidth, height, chipWidth, chipHeight};
        const Overlay& o = overlays[i - 1];
        return {o.graphic, o.halfWidth, o.height, o.chipWidth, o.chipHeight};
    };
    static constexpr int kLowerModes[4] = {MapBlend::Alpha, MapBlend::Add, MapBlend::Subtract,
                                           MapBlend::MultiplyAlpha};
    static constexpr int kUpperModes[4] = {MapBlend::Alpha, MapBlend::Add, MapBlend::Subtract,
                                           MapBlend::Multiply};
    // Keeps the index inside both tables; other kinds draw with whatever blend is selected.
    const bool knownKind = blendKind >= 0 && blendKind <= 3;
    for (std::size_t i = 0; i < layerCount; ++i) {
        const Layer l = layerAt(i);
        if (i > 0 && l.entry < 0) continue;
        const std::int32_t hw = Scaled(l.halfWidth, zoom), hh = Scaled(l.height, zoom);
        if (!split) {
            const std::int32_t piece = PieceGraph(l.entry, chipNumber);
            if (piece < 0) continue;
            if (plain)
                calls.putGraph(x - l.halfWidth, y - l.height, piece, 1);
            else
                calls.putGraphStretched((x - hw) * scale, (y - hh) * scale, (x + hw) * scale,
                                        y * scale, piece, 1);
            continue;
        }
        // Half-submerged: the bottom half tile at a third of the opacity, the rest in full.
        const std::int32_t whole = WholeGraph(l.entry);
        // With 32-pixel tiles the lower band is 16 rows, leaving 32 of a 48-row chip above it. A
        // chip no taller than half a tile is all lower band.
        const std::int32_t lower = std::min(TileSize / 2, l.chipHeight);
        const std::int32_t sx = col * l.chipWidth, sy = row * l.chipHeight;
        // The line where the bands meet, half a zoomed tile above the bottom: 32 * 50 / 200 = 8
        // pixels at zoom 50. Both stretched bands use it, so no gap opens between them.
        const std::int32_t band = y - TileSize * zoom / 200;
        if (knownKind) calls.selectBlendMode(kLowerModes[blendKind], lowerParam);
        if (plain) {
            calls.putGraphSubRect(x - l.halfWidth, y - lower, sx, sy + l.chipHeight - lower,
                                  l.chipWidth, lower, whole, 1);
        } else {
            // The stretched call takes a whole graph, so the band has to become a graph of its
            // own. It is destroyed right after use, or handles would pile up with every frame.
            const std::int32_t part =
                calls.deriveGraph(sx, sy + l.chipHeight - lower, l.chipWidth, lower, whole);
            if (part >= 0) {
                calls.putGraphStretched((x - hw) * scale, band * scale, (x + hw) * scale, y * scale,
                                        part, 1);
                calls.destroyGraph(part);
            }
        }
        if (knownKind) calls.selectBlendMode(kUpperModes[blendKind], opacity);
        if (l.chipHeight - lower <= 0) continue;
        if (plain) {
            calls.putGraphSubRect(x - l.halfWidth, y - l.height, sx, sy, l.chipWidth,
                                  l.chipHeight - lower, whole, 1);
        } else {
            const std::int32_t part =
                calls.deriveGraph(sx, sy, l.chipWidth, l.chipHeight - lower, whole);
            if (part >= 0) {
                calls.putGraphStretched((x - hw) * scale, (y - hh) * scale, (x + hw) * scale,
                                        band * scale, part, 1);
                calls.destroyGraph(part);
            }
        }
    }
}

// Answers 0 with the columns, 1 with the rows and 2 with the cell number last worked out. A tile
// reports a sheet of 1 by 1, although columns holds 8 for it. Any other kind gives the kind less
// 2, so 5 gives 3.
std::int32_t Game_CharacterSprite::GetChipInfo(std::int32_t kind) const {
    switch (kind) {
        case 0:
            return tileGraphic >= 0 ? 1 : columns;
        case 1:
            return tileGraphic >= 0 ? 1 : 4;
        case 2:
            return chipNumber;
        default:
            return kind - 2;
    }
}
