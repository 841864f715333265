/*
 * Answers one query of the script and combines the answer with a variable. CommandSetVariableEx
 * takes the source from the bits of the settings word and asks CharacterProperty, PositionQuery,
 * GameFigure or PictureProperty; the answer then goes through Assign, together with the
 * destination's old value, and is written back. The queries read the live map, system, sound and
 * input objects. Memory, sound and picture figures pass through a replaceable table of services.
 * Beyond that table the code keeps one state of its own, the flag that limits the position warning
 * to one report.
 */
#include "runtime/script/QueryCommand.h"
#include "runtime/presentation/Game_PictureList.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "Source/Library/Main/DxSound.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/sound/Game_MidiPlayer.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_CharacterSprite.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"

namespace {

using namespace set_variable_ex;

// Added to a plain number to reach the variable of that number: 15 becomes 2000015.
constexpr std::int32_t kNormalVariableBase = 2000000;
// From this value on, an indirect destination counts as a complete variable id and gets no base
// added.
constexpr std::int32_t kIndirectLimit = 1000000;
// Keeps common events apart from map events in one figure: common event 12 reads as 500012.
constexpr std::int32_t kScriptFigureCommonBase = 500000;
constexpr std::int32_t kBytesPerMegabyte = 1048576;
// From this game data version the position warning is shown and an event without an active page
// reports trigger -1.
constexpr std::int32_t kWarningVersion = 230;
// Up to this version a half-tile tag query reads the single tile under the position.
constexpr std::int32_t kSingleTileTagVersion = 202;
// "Game_PosErrorStop.txt" beside the executable switches the position warning off.
constexpr std::int32_t kPositionWarningOff = 1;

// True until a position outside the map is met in test play; ArmPositionWarning sets it again.
bool gPositionWarningArmed = true;

// The remainder with the sign of the dividend; a divisor of 0 (a map without size) leaves the
// value unwrapped, and 64-bit arithmetic keeps INT_MIN % -1 from trapping.
std::int32_t Mod(std::int64_t a, std::int64_t m) {
    if (m == 0) return static_cast<std::int32_t>(std::clamp<std::int64_t>(a, INT32_MIN, INT32_MAX));
    // A negative value stays negative: Mod(-3, 20) is -3. Callers that want a wrapped position
    // therefore add one map size first.
    return static_cast<std::int32_t>(a % m);
}

// Combines the old value d with the answer v: set, add, subtract, multiply, divide, remainder,
// larger, smaller, and for 8 the absolute value of v, which ignores d. The caller turns away
// numbers above 8, so the default branch stands for 8 alone.
std::int32_t Assign(std::int32_t op, std::int32_t d, std::int32_t v) {
    switch (op) {
        case 0:
            return v;
        case 1:
            // The sum is formed in 64 bits, so it cannot overflow before ClampCalculation brings
            // it into range; the next two cases do the same.
            return ClampCalculation(static_cast<std::int64_t>(d) + v);
        case 2:
            return ClampCalculation(static_cast<std::int64_t>(d) - v);
        case 3:
            return ClampCalculation(static_cast<std::int64_t>(d) * v);
        case 4: {
            // A divisor of 0 counts as 1: the division then leaves d as it was, and the remainder
            // below gives 0.
            const std::int64_t divisor = v == 0 ? 1 : v;
            // INT_MIN / -1 does not fit: it gives INT_MIN, as in the variable operation command.
            if (d == INT32_MIN && divisor == -1) return INT32_MIN;
            return static_cast<std::int32_t>(d / divisor);
        }
        case 5: {
            const std::int64_t divisor = v == 0 ? 1 : v;
            // Widened because INT_MIN % -1 is undefined in 32 bits.
            return static_cast<std::int32_t>(static_cast<std::int64_t>(d) % divisor);
        }
        case 6:
            return std::max(d, v);
        case 7:
            return std::min(d, v);
        default:
            return WrappedAbsolute(v);
    }
}

// Null for a null pointer and for a character that is not a map event, such as the player; the
// callers use this to tell them apart.
Game_Event* AsMapEvent(Game_Character* character) {
    return dynamic_cast<Game_Event*>(character);
}

// The event must not be null; callers test that first. A negative page index means that no page is
// active.
bool HasActivePage(const Game_Event* event) {
    return event->pageIndex >= 0;
}

// The cast is unchecked, so spriteLink may hold nothing but a Game_CharacterSprite or null.
Game_CharacterSprite* SpriteOf(const Game_Character& character) {
    return static_cast<Game_CharacterSprite*>(character.spriteLink.get());
}

// The number depends on the layout. Layout 1 keeps 0 for standing, so a moving character with
// pattern 2 gives 3. Layout 2 puts the moving patterns behind the standing ones: with 3 patterns
// per character, pattern 1 gives 1 standing and 4 moving. An event without an active page gives 0.
std::int32_t PatternShown(Game_Character& c) {
    const Game_Event* event = AsMapEvent(&c);
    if (event && !HasActivePage(event)) return 0;
    switch (c.layout) {
        case -1:
            return 0;
        case 0:
            return c.pattern;
        case 1:
            return c.IsMoving() ? c.pattern + 1 : 0;
        case 2:
            return c.IsMoving() ? c.pattern + TheBasicData.CharacterPatternCount() : c.pattern;
        default:
            return 0;
    }
}

std::int32_t MovingFlag(Game_Character& c) {
    const Game_Event* event = AsMapEvent(&c);
    if (event && !HasActivePage(event)) return 0;
    if (c.isPlayer) {
        return c.IsMoving() || c.fineMoveX1 != 0 || c.fineMoveY1 != 0 || c.fineMoveX2 != 0 ||
                       c.fineMoveY2 != 0
                   ? 1
                   : 0;
    }
    return c.CheckBetweenTiles() || c.fineMoveX1 != 0 || c.fineMoveX2 != 0 ? 1 : 0;
}

std::int32_t OnScreen(const Game_Character& c) {
    const Game_MapState& map = TheMapState;
    const std::int32_t ts = TileSize;
    // Wrapped by the map's size in pixels. Mod keeps the sign, so a character just left of or
    // above the screen still has a small negative position.
    const std::int32_t sx = Mod(c.GetDrawX(true), static_cast<std::int64_t>(map.GetWidth()) * ts);
    const std::int32_t sy = Mod(c.GetDrawY(true), static_cast<std::int64_t>(map.GetHeight()) * ts);
    // At least 1, so that the divisions below cannot divide by 0.
    const std::int32_t scale = std::max(1, WindowScale);
    const std::int32_t sw = ScreenWidth / scale, sh = ScreenHeight / scale;
    // The screen counts with a margin of one tile, two at the bottom. With tiles of 16 and a
    // screen of 320 by 240, x from -15 to 335 and y from -15 to 271 are on screen.
    return -ts < sx && sx < sw + ts && -ts < sy && sy < sh + 2 * ts ? 1 : 0;
}

// A character that was not found gives -1 for every property, an unknown property 0. Facts that
// only events have fall back to 0 for other characters.
std::int32_t CharacterProperty(Game_Character* c, std::int32_t property) {
    if (c == nullptr) return -1;
    const Game_MapState& map = TheMapState;
    const std::int64_t w = map.GetWidth(), h = map.GetHeight();
    Game_Event* event = AsMapEvent(c);
    switch (property) {
        case 0:
            // Positions are kept in half tiles. On a map 20 wide, x = 7 gives (3 + 20) % 20 = 3,
            // and x = -2 gives (-1 + 20) % 20 = 19. The added width covers positions up to one map
            // outside; the half-tile queries below add twice the width for the same reason.
            return Mod(c->x / 2 + w, w);
        case 1:
            return Mod(c->y / 2 + h, h);
        case 2:
            return Mod(c->x + 2 * w, 2 * w);
        case 3:
            return Mod(c->y + 2 * h, 2 * h);
        case 4:
            return c->drawYOffset;
        case 5:
            return c->direction;
        case 6:
            return c->GetDrawX(map.loopX != 0);
        case 7:
            return c->GetDrawY(map.loopY != 0);
        case 8:
            return c->settingBytes.empty() ? -1 : c->settingBytes[0];
        case 9:
            return c->GetTileTag();
        case 10:
            return c->id;
        case 11:
            return OnScreen(*c);
        case 12:
            // Pages count from 1 here, so page index 0 reads as 1 and the result 0 is left for
            // characters that are not events.
            return event ? event->pageIndex + 1 : 0;
        case 13:
            if (!event) return 0;
            // Older game data gets the stored trigger kind even when no page is active.
            if (!HasActivePage(event) && TheBasicData.GameDataVersion() >= kWarningVersion)
                return -1;
            return event->triggerKind;
        case 14:
        case 15:
            if (!event || !HasActivePage(event) || event->Page().contactBytes.size() < 3) return 0;
            // Property 14 reads byte 1 and property 15 byte 2, which is why at least three bytes
            // are asked for above.
            return event->Page().contactBytes[static_cast<std::size_t>(property - 13)];
        case 16:
            return PatternShown(*c);
        case 17:
            return MovingFlag(*c);
        case 18:
        case 19:
        case 20: {
            Game_CharacterSprite* sprite = SpriteOf(*c);
            if (!sprite) return 0;
            // Loaded before the query, so that the chip figures come from the character's present
            // graphic.
            sprite->LoadGraphic();
            return sprite->GetChipInfo(property - 18);
        }
        case 21:
            // The offset is reported only while the character has a sprite, otherwise 0.
            return SpriteOf(*c) ? c->pixelOffsetX : 0;
        case 22:
            return SpriteOf(*c) ? c->pixelOffsetY : 0;
        default:
            return 0;
    }
}

std::int32_t TagOfIndex(std::int32_t index) {
    // An index outside the tag table, negative ones included, counts as having no tag.
    const auto& tags = TheMapState.tileTags;
    return index >= 0 && index < static_cast<std::int32_t>(tags.size()) ? tags[index] : 0;
}

// The tile index of the top layer that is not 0 (0 when all are).
std::int32_t TopmostIndex(std::int32_t x, std::int32_t y) {
    for (int layer = 2; layer >= 0; --layer) {
        const std::int32_t index = TheMapState.GetTileId(x, y, layer);
        // The bottom layer is returned whatever it holds, so the loop ends here at the latest.
        if (index != 0 || layer == 0) return index;
    }
    return 0;
}

// 0 when a character can stand on the position by the tiles, else 1.
std::int32_t Standing(std::int32_t x, std::int32_t y, bool half) {
    // A half-tile position is tested as it is. A whole tile is doubled and goes through
    // CanPassTiles with a step of 0, 0.
    const Game_MapState& map = TheMapState;
    if (half) return map.IsTilePassable(x, y) ? 0 : 1;
    // Half tiles of a position from the script; a far-off one is held where the steps around it
    // still fit.
    const auto half2 = [](std::int32_t v) {
        // A position of 2000000000 doubles to 4000000000 and is held at 2147483645, which leaves
        // room for steps such as Y - 1 without overflow.
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(2 * std::int64_t{v}, INT32_MIN + 2, INT32_MAX - 2));
    };
    const std::int32_t X = half2(x), Y = half2(y);
    // Setting 1 also asks for the half tile above the position to be free; setting 0, or a
    // settings block too short to hold the byte, tests the position alone. Another value reports
    // the tile as blocked.
    switch (TheBasicData.settingBytes.size() > 9 ? TheBasicData.settingBytes[9] : 0) {
        case 1:
            return map.CanPassTiles(X, Y, 0, 0) && map.CanPassTiles(X, Y - 1, 0, 0) ? 0 : 1;
        case 0:
            return map.CanPassTiles(X, Y, 0, 0) ? 0 : 1;
        default:
            return 1;
    }
}

// Looks for an autotile, index 1 to 31, from the top layer down and asks the map renderer about
// the first one found. The answer is -1 when no layer has one or no renderer is active.
std::int32_t AutotileFact(std::int32_t query, std::int32_t X, std::int32_t Y, bool half) {
    const Game_MapState& map = TheMapState;
    auto isAutotile = [](std::int32_t index) { return index >= 1 && index <= 31; };
    int layer = 0;
    std::int32_t index = map.GetTileId(X, Y, 2);
    if (isAutotile(index)) {
        layer = 2;
    } else if (index = map.GetTileId(X, Y, 1); isAutotile(index)) {
        layer = 1;
    } else {
        index = map.GetTileId(X, Y, 0);
    }
    if (!isAutotile(index) || ActiveMapRenderer == nullptr) return -1;
    // Queries 11 to 16 become the renderer's figures 0 to 5; the last one is a tile number and is
    // converted for the script.
    const std::int32_t v = ActiveMapRenderer->GetTileChipInfo(query - 11, index, X, Y, layer, half);
    return query == 16 ? ConvertTileNumber(v, -1) : v;
}

// Gives the flags in a bit order of their own, independent of the values in TileFlag: a tile with
// Overhead and Counter reads 1 + 16 = 17. An index outside the table gives -1, so it differs from
// a tile without flags, which gives 0.
std::int32_t TileFlagBits(std::int32_t index) {
    const auto& flags = TheMapState.tileFlags;
    if (index < 0 || index >= static_cast<std::int32_t>(flags.size())) return -1;
    const std::int32_t f = flags[static_cast<std::size_t>(index)];
    std::int32_t bits = 0;
    if (f & TileFlag::Overhead) bits |= 1;
    if (f & TileFlag::DrawMiddle) bits |= 2;
    if (f & TileFlag::PassToBelow) bits |= 4;
    if (f & TileFlag::HalfHide) bits |= 8;
    if (f & TileFlag::Counter) bits |= 16;
    return bits;
}

std::string FormatPositionLine(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // The text comes from the dictionary and is used as a format, so a translation has to keep the
    // four %d in the same order.
    const char* format = TranslateMessageUtf8(u"指定した位置 X %d Y %d  （マップ限界 X %d  Y %d）");
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format ? format : "", x, y, w, h);
    return buffer;
}

// Only reports; the query goes on with the position it was given. It does nothing outside test
// play, after the first report, or when the option switches it off.
void WarnOutsideMap(std::int32_t x, std::int32_t y, bool half) {
    if (!TestPlay || !gPositionWarningArmed || (TestPlayOptions & kPositionWarningOff) != 0) return;
    // Limits are in the unit of the query: on a map 20 tiles wide, x may run to 19 in whole tiles
    // and to 39 in half tiles.
    const std::int64_t f = half ? 2 : 1;
    const std::int64_t w = TheMapState.GetWidth() * f, h = TheMapState.GetHeight() * f;
    if (x >= 0 && y >= 0 && x < w && y < h) return;
    // Cleared before the version test and the report, so the check runs at most once per arming in
    // either case.
    gPositionWarningArmed = false;
    if (TheBasicData.GameDataVersion() < kWarningVersion) return;
    ReportRuntimeError(
        true,
        TranslateMessageUtf8(u"【変数操作+】ﾃｽﾄﾌﾟﾚｲ専用ｴﾗｰ：指定した「位置」は画面外です "
                             u"(動作は可、このｴﾗｰは1度だけ表示されます)"),
        FormatPositionLine(x, y, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)),
        GetScriptLocationText());
}

// Here x and y keep the unit of the script, while X and Y are always half tiles. Map calls take
// the half tiles; the comparisons with event positions use x and y. An unknown query gives 0.
std::int32_t PositionQuery(std::int32_t query, std::int32_t x, std::int32_t y, bool half) {
    WarnOutsideMap(x, y, half);
    const Game_MapState& map = TheMapState;
    // The half-tile position; whole tiles double (wrapping like the map's own arithmetic).
    const auto X = half ? x : static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * 2u);
    const auto Y = half ? y : static_cast<std::int32_t>(static_cast<std::uint32_t>(y) * 2u);
    switch (query) {
        case 0:
            if (half && TheBasicData.GameDataVersion() <= kSingleTileTagVersion) {
                // Takes the first tag that is not 0 from the top layer down, at this one half tile
                // only.
                for (int layer = 2; layer >= 0; --layer) {
                    const std::int32_t tag = TagOfIndex(map.GetTileId(x, y, layer));
                    if (tag != 0) return tag;
                }
                return 0;
            }
            return map.GetTileTag(X, Y);
        case 1:
            for (const Game_Event& event : map.events) {
                if (event.IsErasing()) continue;
                // Event positions are in half tiles, so an event at x = 7 lies on whole tile 3.
                // The first match in the map's order is reported, and events being erased are
                // passed over.
                const bool there =
                    half ? event.x == x && event.y == y : event.x / 2 == x && event.y / 2 == y;
                if (there) return event.id;
            }
            return -1;
        case 2:
            return Standing(x, y, half);
        case 3: {
            // 0 needs both passable tiles and no event in the way; the events are asked only when
            // the tiles allow standing.
            const std::int32_t standing = Standing(x, y, half);
            return standing == 0 && IsPositionFreeOfEvents(X, Y) ? 0 : 1;
        }
        case 4:
            return ConvertTileNumber(TopmostIndex(X, Y), -1);
        case 5:
        case 6:
        case 7:
            // Queries 5, 6 and 7 stand for layers 0, 1 and 2.
            return ConvertTileNumber(map.GetTileId(X, Y, query - 5), -1);
        case 8:
        case 9:
        case 10: {
            const int layer = query - 8;
            if (half) return TagOfIndex(map.GetTileId(x, y, layer));
            // A whole tile is judged by its two lower half tiles, and the larger tag wins: tile 3,
            // 4 reads the half tiles 6, 9 and 7, 9. X and Y are even here, so adding 1 cannot
            // overflow.
            return std::max(TagOfIndex(map.GetTileId(X, Y + 1, layer)),
                            TagOfIndex(map.GetTileId(X + 1, Y + 1, layer)));
        }
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
            return AutotileFact(query, X, Y, half);
        case 17:
        case 18:
        case 19:
            return TileFlagBits(map.GetTileId(X, Y, query - 17));
        default:
            return 0;
    }
}

// Whole megabytes, rounded down: 1572864 bytes give 1. Negative amounts give 0, and huge ones stop
// at the largest 32-bit number.
std::int32_t ToMegabytes(std::int64_t bytes) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(bytes / kBytesPerMegabyte, 0, INT32_MAX));
}

std::int32_t EventUnderMouse() {
    const Game_MapState& map = TheMapState;
    const std::int64_t ts = TileSize;
    const std::int64_t spanX = map.GetWidth() * ts, spanY = map.GetHeight() * ts;
    // Display and event positions are stored in quarter pixels, the mouse in pixels. A display
    // position of 400 and a mouse at 20 give map pixel 120; the map's span is added so that a
    // slightly negative sum wraps to the far side.
    const std::int32_t mx = Mod(map.displayX / 4 + TheInput.mouseX + spanX, spanX);
    const std::int32_t my = Mod(map.displayY / 4 + TheInput.mouseY + spanY, spanY);
    std::int32_t best = -1;
    for (const Game_Event& event : map.events) {
        const std::int64_t fx = event.fineX / 4, fy = event.fineY / 4;
        // Normally only the lower half of the tile and what lies below it inside the box counts:
        // with tiles of 16, dy from 8 to 15. The extended box lowers the start to 0.
        const std::int64_t h = event.extendedHitBox ? ts / 2 : 0;
        const std::int64_t dx = mx - fx, dy = my - fy;
        if (dx >= 0 && dx < ts && ts / 2 - h <= dy && dy < ts) {
            // Where several events overlap, the lowest id is reported, whatever their order in the
            // list.
            if (best == -1 || event.id < best) best = event.id;
        }
    }
    return best;
}

// The interpreter at the bottom of the main interpreter's call chain; null when it runs nothing.
const Game_Interpreter* RunningScript() {
    // The main interpreter must exist by now, as the pointer is used at once. The walk down
    // follows the first child at each level.
    const Game_Interpreter* i = TheSystemState.mainInterpreter.get();
    if (!i->IsRunning()) return nullptr;
    while (!i->children.empty()) i = &i->children.front();
    return i;
}

std::int32_t MusicFigure(SoundKind kind, bool length) {
    const Game_SoundManager& sound = TheSoundManager;
    const QueryServices& s = GetQueryServices();
    const bool bgm = kind == SoundKind::Bgm;
    // -1 means that no such music is playing, and both position and length are then 0.
    if ((bgm ? TheSystemState.currentBgm : TheSystemState.currentBgs) == -1) return 0;
    // MIDI music: the player's position (status field 3) or the piece's length (information
    // field 2); without a player the records stay 0.
    if (bgm && sound.midiPlaying) {
        std::int32_t record[9] = {};
        if (length) {
            Game_MidiPlayer::GetInstance()->GetSmfInformation(record, sound.currentMidiListId);
            return record[1];
        }
        Game_MidiPlayer::GetInstance()->GetPlayerStatus(record);
        return record[2];
    }
    const std::int32_t handle = bgm ? sound.currentBgmHandle : sound.currentBgsHandle;
    // Position and length share the checks below; a service that is not set, or no handle, gives
    // 0.
    auto read = length ? s.soundLengthMs : s.soundPositionMs;
    if (!read || handle == 0) return 0;
    // Asked while the music still loads: where it will start, and 0 for its length (not known
    // before its decoder has opened the file; the script does not wait for that).
    const std::int64_t value = length ? SoundLengthMs(handle, read) : SoundPositionMs(handle, read);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::int32_t DatabaseMusicId(SoundKind kind) {
    const std::int32_t id =
        kind == SoundKind::Bgm ? TheSystemState.currentBgm : TheSystemState.currentBgs;
    const std::int32_t firstFileId = TheGameSystem.soundListCounts[kind == SoundKind::Bgm ? 0 : 1];
    // Only ids below the list's count are database entries: with a count of 30, ids 0 to 29 are
    // returned and 30 gives -1.
    return id >= 0 && id < firstFileId ? id : -1;
}

std::int32_t MouseButton(int index) {
    // Tested first, so 2 wins when both flags are set.
    if (TheInput.mousePressed[index]) return 2;
    return TheInput.mouseButton[index] ? 1 : 0;
}

// Most figures are read straight from the map, the input or the calling interpreter; the others go
// through the helpers above. An unknown figure gives 0.
std::int32_t GameFigure(Game_Interpreter& interpreter, std::int32_t figure) {
    const Game_MapState& map = TheMapState;
    const QueryServices& s = GetQueryServices();
    switch (figure) {
        case 0:
            // While a transfer is pending, the destination already counts as the current map.
            return TheGameSystem.transferPending ? TheGameSystem.transferMap : map.mapId;
        case 1:
            return DatabaseMusicId(SoundKind::Bgm);
        case 2:
            return DatabaseMusicId(SoundKind::Bgs);
        case 3:
            return MusicFigure(SoundKind::Bgm, false);
        case 4:
            return MusicFigure(SoundKind::Bgs, false);
        case 5:
            return MusicFigure(SoundKind::Bgm, true);
        case 6:
            return MusicFigure(SoundKind::Bgs, true);
        case 7:
            return MouseButton(0);
        case 8:
            return MouseButton(1);
        case 9:
            return MouseButton(2);
        case 10:
            return TheInput.wheel;
        case 11:
            return TheInput.mouseDX;
        case 12:
            return TheInput.mouseDY;
        case 13:
            return EventUnderMouse();
        case 14:
            return interpreter.mapEventId;
        case 15:
            return map.GetWidth();
        case 16:
            return map.GetHeight();
        case 17:
            return interpreter.commonEventId;
        case 18: {
            // The script at the bottom of the main call chain, which need not be the interpreter
            // that asks; figures 14 and 17 describe the asking one.
            const Game_Interpreter* running = RunningScript();
            if (!running) return -1;
            return running->commonEventId == -1 ? running->mapEventId
                                                : kScriptFigureCommonBase + running->commonEventId;
        }
        case 19: {
            const Game_Interpreter* running = RunningScript();
            // A running script that belongs to neither a map event nor a common event has no line
            // to report.
            if (!running || (running->mapEventId == -1 && running->commonEventId == -1)) return -1;
            return running->line;
        }
        case 20:
            return TheInput.mouseX;
        case 21:
            return TheInput.mouseY;
        case 22:
            return s.workingSetBytes ? ToMegabytes(s.workingSetBytes()) : 0;
        case 23:
            return s.availablePhysicalBytes ? ToMegabytes(s.availablePhysicalBytes()) : 0;
        case 24:
            // Only the last two digits of the byte name the character set: 102 is taken as 2,
            // which the table turns into language 6.
            return LanguageNumberOfCharacterSet(
                TheBasicData.settingBytes.size() > 17 ? TheBasicData.settingBytes[17] % 100 : 0);
        case 25:
            return map.mapData.header.tileSetNumber;
        case 26:
            return static_cast<std::int32_t>(map.events.size());
        default:
            return 0;
    }
}

std::int32_t PictureProperty(std::int32_t id, std::int32_t n) {
    const QueryServices& s = GetQueryServices();
    if (s.pictureProperty) return s.pictureProperty(id, n);
    // The fallback when no picture service is set: property 9 gives 0, the rest -1.
    return n == 9 ? 0 : -1;
}

// The process's working set through the platform's process-status entry; absent gives 0. The
// entry is called through its own type (a call through a pointer of another type is undefined).
std::int64_t PlatformWorkingSet() {
    using Counters = platform::kernel32::PROCESS_MEMORY_COUNTERS;
    using GetInfo = BOOL (*)(HANDLE process, Counters * counters, DWORD size);
    // Looked up once, on the first call, and kept, a failed search included. The library is not
    // released again, so the stored address stays valid.
    static GetInfo getInfo = [] {
        for (const char* dll : {"psapi.dll", "kernel32.dll"}) {
            HMODULE module = ::LoadLibraryA(dll);
            if (!module) continue;
            for (const char* name : {"GetProcessMemoryInfo", "K32GetProcessMemoryInfo"}) {
                if (FARPROC f = ::GetProcAddress(module, name)) return reinterpret_cast<GetInfo>(f);
            }
        }
        return static_cast<GetInfo>(nullptr);
    }();
    if (!getInfo) return 0;
    Counters counters{};
    // The platform requires the size of the structure to be filled in before the call.
    counters.cb = sizeof counters;
    // -1 is the platform's pseudo handle for the calling process; it needs no closing.
    if (!getInfo(reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)), &counters, counters.cb))
        return 0;
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

std::int64_t PlatformAvailablePhysical() {
    MEMORYSTATUSEX status{};
    // Required by the platform as well: without the size, the call fails.
    status.dwLength = sizeof status;
    if (!platform::kernel32::GlobalMemoryStatusEx(&status)) return 0;
    // The amount is unsigned; the limit keeps it from turning negative in the signed result.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(status.ullAvailPhys, INT64_MAX));
}

std::int64_t LibrarySoundPosition(std::int32_t handle) {
    return ZiDaz::GetSoundPositionMs(handle);
}
std::int64_t LibrarySoundLength(std::int32_t handle) {
    return ZiDaz::GetSoundLengthMs(handle);
}

QueryServices DefaultServices() {
    QueryServices s{};
    s.workingSetBytes = PlatformWorkingSet;
    s.availablePhysicalBytes = PlatformAvailablePhysical;
    s.soundPositionMs = LibrarySoundPosition;
    s.soundLengthMs = LibrarySoundLength;
    s.pictureProperty = [](std::int32_t id, std::int32_t n) {
        return ThePictureList.GetPictureProperty(id, n);
    };
    return s;
}

QueryServices& Services() {
    // Built on first use, so the table is complete even for a caller that runs during static
    // initialisation.
    static QueryServices services = DefaultServices();
    return services;
}

}  // namespace

QueryServices& GetQueryServices() {
    return Services();
}

void ResetQueryServices() {
    // Assigns into the same object, so references handed out by GetQueryServices stay valid and
    // see the defaults.
    Services() = DefaultServices();
}

void ArmPositionWarning() {
    gPositionWarningArmed = true;
}

bool PositionWarningArmed() {
    return gPositionWarningArmed;
}

std::int32_t LanguageNumberOfCharacterSet(std::int32_t characterSet) {
    static constexpr std::int32_t kTable[10] = {1, 1, 6, 5, 4, 2, 3, 0, 0, 0};
    // A character set outside 0 to 9 gives 0, the same as the last three entries.
    return characterSet >= 0 && characterSet < 10 ? kTable[characterSet] : 0;
}

// Needs a current command. It settles the destination first, then asks the chosen source, and
// writes only after the assignment number has been checked.
bool CommandSetVariableEx(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t settings = CommandArgument(command, 2);
    std::int32_t target = CommandArgument(command, 1);
    std::int32_t d = interpreter.ResolveNumber(target);
    // The number found in the first variable names the real destination. If it holds 15, the
    // target becomes 2000015, and d is read again so that an addition, for example, works on that
    // variable's value.
    if (settings & kIndirectDestination) {
        target = d < kIndirectLimit
                     ? static_cast<std::int32_t>(static_cast<std::int64_t>(d) + kNormalVariableBase)
                     : d;
        d = interpreter.ResolveNumber(target);
    }

    const std::int32_t a3 = CommandArgument(command, 3);
    const std::int32_t a4 = CommandArgument(command, 4);
    const bool half = (settings & kHalfTiles) != 0;
    std::int32_t v = 0;
    // Four bits choose the source. An unknown one ends the command with nothing written and no
    // refresh requested.
    switch (static_cast<QuerySource>((settings >> kSourceShift) & 0xF)) {
        case QuerySource::Character:
            // The character number may come from a variable, while the property number in argument
            // 4 is taken as it stands.
            v = CharacterProperty(interpreter.FindCharacter(interpreter.ResolveNumber(a3)), a4);
            break;
        case QuerySource::Position: {
            const std::int32_t x = interpreter.ResolveNumber(a3);
            const std::int32_t y = interpreter.ResolveNumber(a4);
            v = PositionQuery((settings >> kQueryShift) & 0xFF, x, y, half);
            break;
        }
        case QuerySource::Figure:
            v = GameFigure(interpreter, a3);
            break;
        case QuerySource::Picture:
            v = PictureProperty(interpreter.ResolveNumber(a3), a4);
            break;
        default:
            return true;
    }

    // Comes before the check of the assignment, so the refresh is requested even when that number
    // is too large and nothing is written.
    if (GetInterpreterLinks().requestRefresh) GetInterpreterLinks().requestRefresh();
    const std::int32_t op = (settings >> kAssignmentShift) & 0xF;
    if (op > 8) return true;
    // The six-digit limit applies to the combined result, not to the answer of the query alone.
    interpreter.WriteNumber(target, ClampSixDigits((settings & kSixDigits) != 0, Assign(op, d, v)));
    return true;
}

void InstallQueryCommand() {
    SetCommandHandler(kSetVariableExCode, CommandSetVariableEx);
}
