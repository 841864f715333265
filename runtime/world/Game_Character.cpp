#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_CharacterSprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/MapView.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"

namespace {

std::int32_t AnimationWaits[7] = {0, 6, 10, 16, 24, 60, 84};
bool AnimationWaitsAdjusted = false;

std::int32_t Step() {
    return FrameStep();
}

std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Divides a quarter-pixel difference by 4, rounding up for positive and toward zero for negative
// differences.
std::int32_t QuarterToPixels(std::int32_t d) {
    return d >= 0 ? (d + 3) / 4 : d / 4;
}

// The screen distance in pixels from the display to a fine position. On a looping map the display
// runs on while it scrolls, up to the ends of the int range, so the difference is taken wide and,
// past the int range, brought back by whole laps of the map, which draws the same place.
std::int32_t PixelsFromDisplay(std::int32_t fine, std::int32_t display, bool loops,
                               std::int32_t tiles) {
    std::int64_t d = std::int64_t{fine} - display;
    if (d < INT32_MIN || d > INT32_MAX) {
        const std::int64_t lap = std::int64_t{tiles} * TileSize * 4;
        d = loops && lap > 0 ? d % lap : std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX);
    }
    return QuarterToPixels(static_cast<std::int32_t>(d));
}

std::string FormatText(const char* format, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0,
                       std::int32_t d = 0) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}

// The layout of a chip sheet by the mark right before a ".png" or ".PNG" anywhere in its file
// name: "$" -1, "TX" 2, "T" 1, none 0; of several marks "$" wins over "TX" and "TX" over "T". One
// pass over the name, since a map load sets the graphic of every event.
std::int16_t ChipLayoutOf(std::string_view name) {
    bool dollar = false, tx = false, t = false;
    const char* const begin = name.data();
    const char* const end = begin + name.size();
    for (const char* dot = begin; end - dot >= 4; ++dot) {
        dot = static_cast<const char*>(std::memchr(dot, '.', static_cast<std::size_t>(end - dot)));
        if (dot == nullptr || end - dot < 4) break;
        if (dot == begin) continue;
        if (std::memcmp(dot + 1, "png", 3) != 0 && std::memcmp(dot + 1, "PNG", 3) != 0) continue;
        const char mark = dot[-1];
        if (mark == '$') dollar = true;
        if (mark == 'T') t = true;
        if (mark == 'X' && dot - begin >= 2 && dot[-2] == 'T') tx = true;
    }
    return dollar ? -1 : tx ? 2 : t ? 1 : 0;
}

}  // namespace

std::int32_t AnimationWait(std::int32_t speed) {
    return AnimationWaits[std::clamp(speed, 0, 6)];
}

void ResetAnimationWaitTable() {
    const std::int32_t table[7] = {0, 6, 10, 16, 24, 60, 84};
    std::copy(table, table + 7, AnimationWaits);
    AnimationWaitsAdjusted = false;
}

Game_Character::~Game_Character() {
    auto* sprite = static_cast<Game_CharacterSprite*>(spriteLink.get());
    if (sprite && sprite->character == this) sprite->character = nullptr;
}

Game_Character::Game_Character() {
    pattern = TheBasicData.CharacterPatternCount() == 5 ? 2 : 1;
    SetGraphic("");
    ApplyGameSettings();
}

void Game_Character::ApplyGameSettings() {
    extendedHitBox = TheBasicData.UsesExtendedHitBox() ? 1 : 0;
    stepLength = TheBasicData.StepLengthSetting() == 1 ? 2 : 1;
    diagonalGraphics = TheBasicData.CharacterDirections() == 8 ? 1 : 0;
    const std::int16_t base = TheBasicData.CharacterPatternCount() == 5 ? 2 : 1;
    animationBase = standingPattern = base;
}

void Game_Character::SetGraphic(std::string_view name) {
    graphicName = name;
    layout = ChipLayoutOf(name);
}

void Game_Character::SetOverlayGraphic(const std::string& name, std::int32_t layer) {
    layer = std::clamp(layer, 1, 5);
    if (static_cast<std::int32_t>(overlays.size()) < layer) overlays.resize(layer);
    overlays[static_cast<std::size_t>(layer - 1)] = name;
    overlaysChanged = 1;
    while (!overlays.empty() && overlays.back().empty()) overlays.pop_back();
}

bool Game_Character::CheckBetweenTiles() {
    betweenTiles = !(fineX == RestPosition(x, pixelOffsetX, TileSize) &&
                     fineY == RestPosition(y, pixelOffsetY, TileSize));
    return betweenTiles;
}

void Game_Character::ResetAnimation() {
    if (animateWhileMoving || animateWhileStopped) pattern = standingPattern;
    rememberedDirection = 0;
    animationTimer = 0;
}

void Game_Character::MoveStep() {
    const std::int32_t k = Step();
    const std::int32_t s =
        TheBasicData.MoveStep(std::clamp<std::int32_t>(moveSpeed, 0, 6), isPlayer || isFollower) *
        k;
    const std::int32_t tx = RestPosition(x, pixelOffsetX, TileSize);
    const std::int32_t ty = RestPosition(y, pixelOffsetY, TileSize);
    const std::int32_t p = TheSystemState.diagonalSpeedY, q = TheSystemState.diagonalSpeedX;
    auto diagonal = [](std::int32_t step, std::int32_t percent) {
        return std::max(1,
                        static_cast<std::int32_t>(static_cast<std::int64_t>(step) * percent / 100));
    };
    if (fineY < ty) {
        fineY = fineX == tx ? std::min(fineY + s, ty) : std::min(fineY + diagonal(s, p), ty);
    }
    if (fineX > tx) {
        fineX = fineY == ty ? std::max(fineX - s, tx) : std::max(fineX - diagonal(s, q), tx);
    } else if (fineX < tx) {
        fineX = fineY == ty ? std::min(fineX + s, tx) : std::min(fineX + diagonal(s, q), tx);
    }
    if (fineY > ty) {
        fineY = fineX == tx ? std::max(fineY - s, ty) : std::max(fineY - diagonal(s, p), ty);
    }
    if (fineX > tx && fineY == ty) slide2 = 0;
    if (fineX == tx && fineY == ty) standingFrames += k;
    if (animateWhileMoving)
        animationTimer += k;
    else if (animateWhileStopped)
        animationTimer += 0.75 * k;
}

void Game_Character::Update() {
    const std::int32_t k = Step();
    if (!AnimationWaitsAdjusted) {
        AnimationWaitsAdjusted = true;
        if (TheBasicData.CharacterPatternCount() == 5) {
            for (int i = 1; i <= 4; ++i) AnimationWaits[i] /= 2;
            AnimationWaits[5] = AnimationWaits[5] * 2 / 3;
            AnimationWaits[6] = AnimationWaits[6] * 3 / 4;
        }
    }
    if (IsJumping()) {
        const std::int32_t n = std::max(0, jumpFrames - k);
        jumpFrames = n;
        fineX = static_cast<std::int32_t>(
            (static_cast<std::int64_t>(fineX) * n + RestPosition(x, pixelOffsetX, TileSize)) /
            (n + 1));
        fineY = static_cast<std::int32_t>(
            (static_cast<std::int64_t>(fineY) * n + RestPosition(y, pixelOffsetY, TileSize)) /
            (n + 1));
    } else if (CheckBetweenTiles() || movingByPixels) {
        MoveStep();
    } else {
        if (steppingMode == 1 && animateWhileMoving)
            animationTimer += k;
        else if (animateWhileStopped)
            animationTimer += 0.75 * k;
        else if (pattern != standingPattern)
            animationTimer += k;
        standingFrames += k;
    }
    // Effect lengths are sixtieths of a second, as waits are: each counts down by the frame step,
    // so that at a lower frame rate an effect lasts as long as at 60 and ends with its wait.
    if (flashRemaining > 0) flashRemaining = std::max(flashRemaining - k, 0);
    if (blinkPeriod > 0) {
        // In 64 bits: a period or phase a save or a script gives may lie near the 32-bit limit.
        const std::int64_t next = static_cast<std::int64_t>(blinkPhase) + k;
        if (blinkMode == 0)
            blinkPhase =
                static_cast<std::int32_t>(next % (2 * static_cast<std::int64_t>(blinkPeriod)));
        if (blinkMode == 1) blinkPhase = static_cast<std::int32_t>(next % blinkPeriod);
    }
    if (shakeCount > 0) {
        // Amplitude, count and period come from script variables, which saves carry: the swing
        // is worked out in 64 bits, so that one of any size keeps its shape.
        const std::int64_t sign = (shakeCount & 1) ? 1 : -1;
        const std::int64_t p = std::max(1, shakePeriod), t = shakeTimer;
        auto offset = [&](std::int64_t a) {
            return Saturate(sign * (t >= p ? a - a * (t - p) / p : a * t / p));
        };
        shakeOffsetX = offset(shakeAmpX);
        shakeOffsetY = offset(shakeAmpY);
        // A step that runs past the end of a swing carries the rest into the next one, so that
        // the swings keep their length in time at any frame rate.
        // (A timer a save left below 0 ends its swing at once.)
        std::int64_t timer = std::max<std::int64_t>(t, 0) - k;
        while (timer <= 0) {
            // An endless count swings between two neighbouring values; a limited one runs down.
            if (shakeCount >= 100000 && (shakeCount & 1) == 0)
                ++shakeCount;
            else if (shakeCount > 0)
                --shakeCount;
            timer += 2 * p;
        }
        shakeTimer = Saturate(timer);
    } else {
        shakeOffsetX = shakeOffsetY = 0;
    }
    if (opacityRemaining > 0) opacityRemaining = std::max(opacityRemaining - k, 0);
    if (animationTimer > AnimationWait(animationSpeed)) {
        const int patterns = TheBasicData.CharacterPatternCount() == 5 ? 5 : 3;
        if (!animateWhileStopped && standingFrames > k && steppingMode == 0) {
            pattern = standingPattern;
            animationStep = 0;
        } else if (TheBasicData.AnimationCycleSetting() == 0) {
            if (patterns == 3) {
                animationStep = (animationStep + 1) % 4;
                pattern = animationStep < 2 ? animationBase + animationStep
                                            : animationBase - animationStep + 2;
            } else {
                animationStep = (animationStep + 1) % 8;
                pattern = animationStep <= 4 ? animationBase - std::abs(2 - animationStep) + 2
                                             : animationBase + std::abs(6 - animationStep) - 2;
            }
        } else {
            animationStep = (animationStep + 1) % patterns;
            pattern = (animationBase + animationStep) % patterns;
        }
        animationTimer = 0;
    }
    if (waitFrames > 0)
        waitFrames -= k;
    else if (!isPlayer && routeRunning)
        RunMoveRoute();
    betweenTiles2 = betweenTiles1;
    betweenTiles1 = betweenTiles;
    fineMoveX2 = fineMoveX1;
    fineMoveY2 = fineMoveY1;
    fineMoveX1 = fineMoveX;
    fineMoveY1 = fineMoveY;
}

void Game_Character::PlaceAt(std::int32_t px, std::int32_t py, std::int32_t unit) {
    const Game_MapState& map = TheMapState;
    const std::int32_t w = map.GetWidth(), h = map.GetHeight();
    const std::int32_t u = unit + 1;
    // Before the start of a looping axis is the far side of the map: the character is wrapped
    // onto it once it is updated. On an axis that does not loop it is outside the map.
    const bool beforeX = px < 0 && !map.loopX, beforeY = py < 0 && !map.loopY;
    if (px / u >= w || py / u >= h || beforeX || beforeY) {
        ReportRuntimeError(
            true,
            FormatText(TranslateMessageUtf8(u"エラー：キャラクター%dをマップ外[X%d "
                                            u"Y%d](Map%d)に場所移動させようとしました"),
                       id, px, py, map.mapId),
            FormatText(TranslateMessageUtf8(
                           u"強制的にマップ内におさめます、このマップ最大位置は[%d,%d]です"),
                       w - 1, h - 1),
            GetScriptLocationText());
        // Negative positions clamp to the map's edge like those beyond it; half tiles clamp to the
        // last cell a two-cell-wide figure can stand on.
        if (beforeX) px = 0;
        if (beforeY) py = 0;
        if (unit == 0) {
            px = std::min(px, w - 1);
            py = std::min(py, h - 1);
        } else {
            px = std::min(px, std::max(0, 2 * w - 2));
            py = std::min(py, std::max(0, 2 * h - 1));
        }
    }
    const std::int32_t w2 = std::max(1, 2 * w), h2 = std::max(1, 2 * h);
    x = (px % w2) * (2 - unit);
    y = (py % h2) * (2 - unit);
    pixelOffsetX = pixelOffsetY = 0;
    rememberedDirection = 0;
    fineX = x * 2 * TileSize;
    fineY = y * 2 * TileSize;
}

void Game_Character::AssignMoveRoute(const Game_MoveRoute& route) {
    if (savedRoute.commands.empty()) {
        savedRoute = currentRoute;
        savedCommandIndex = commandIndex;
    }
    currentRoute = route;
    routeRunning = 1;
    commandIndex = 0;
    rememberedDirection = 0;
    waitFrames = 0;
    RunMoveRoute();
}

void Game_Character::LockFacingForEvent() {
    if (facingLocked) return;
    rememberedDirection = direction;
    TurnTowardPlayer();
    facingLocked = 1;
}

void Game_Character::UnlockFacing() {
    if (!facingLocked) return;
    facingLocked = 0;
    if (!fixedDirection && rememberedDirection != 0)
        direction = static_cast<std::int16_t>(rememberedDirection);
}

void Game_Character::StartFlash(std::int32_t colour, std::int32_t frames) {
    flashColour = colour;
    flashDuration = flashRemaining = frames;
}

void Game_Character::StartShake(std::int32_t ax, std::int32_t ay, std::int32_t count,
                                std::int32_t period) {
    shakeAmpX = ax;
    shakeAmpY = ay;
    shakeCount = count;
    // A swing lasts two periods, counted in an int32.
    shakePeriod = std::clamp(period, 1, INT32_MAX / 2);
    shakeTimer = 2 * shakePeriod;
}

void Game_Character::StartBlink(std::int32_t colour, std::int32_t mode, std::int32_t period) {
    blinkColour = colour;
    blinkPeriod = period;
    blinkPhase = 0;
    blinkMode = mode;
}

std::int32_t Game_Character::OpacityOffset() const {
    return opacityTarget -
           static_cast<std::int32_t>(static_cast<std::int64_t>(opacityTarget - opacityStart) *
                                     opacityRemaining / std::max(1, opacityDuration));
}

void Game_Character::StartOpacityChange(std::int32_t target, std::int32_t frames) {
    opacityStart = OpacityOffset();
    opacityTarget = target;
    opacityRemaining = opacityDuration = frames;
}

std::int32_t Game_Character::GetTileTag() const {
    return TheMapState.GetTileTag(x, y);
}

namespace {

// The whole laps of a map of `span` (> 0) pixels in a shake: the shake less its part nearest 0.
std::int64_t WholeLaps(std::int64_t shake, std::int32_t span) {
    return shake - RepeatFrom64(shake, -(span / 2), span);
}

}  // namespace

std::int32_t NearestRepeat(std::int32_t position, std::int32_t centre, std::int32_t span) {
    return RepeatFrom(position, centre - span / 2, span);
}

std::int32_t Game_Character::GetDrawX(bool wrap, std::int32_t mapShake) const {
    const Game_MapState& map = TheMapState;
    std::int32_t sx =
        PixelsFromDisplay(fineX, map.displayX, map.loopX, map.GetWidth()) + TileSize / 2;
    if (map.loopX) {
        const std::int32_t span = map.GetWidth() * TileSize;
        const std::int32_t screen = ScreenWidth / std::max(1, WindowScale);
        // The repeat is picked where the figure shows, with the map's shake: a shake may move
        // the map more than a whole lap, and the repeat picked without it then lay off the
        // screen while the tiles the figure stands on showed.
        const std::int64_t shown = std::int64_t{sx} + mapShake;
        if (span > 0 && span < screen) {
            // sx is the figure's centre, half a tile right of its tile's left. The figure shakes
            // with its repeat; only whole laps of the shake are taken back.
            const std::int32_t start =
                LoopRepeatStart(screen, TheSystemState.playerCentreX, span, TileSize);
            const std::int64_t laps = WholeLaps(mapShake, span);
            return Saturate(RepeatFrom64(std::int64_t{sx} + laps, start + TileSize / 2, span) -
                            laps + shakeOffsetX);
        }
        std::int64_t at = shown;
        // However many laps the display is away, they are taken back in one step.
        if (wrap && span > 0 && at < 0) at = RepeatFrom64(at, 0, span);
        const std::int32_t last = screen + std::max(0, (span - screen) / 2);
        if (span > 0 && at > last) at = RepeatFrom64(at, last + 1 - span, span);
        return Saturate(at - mapShake + shakeOffsetX);
    }
    // The character's own shake; the sprite adds the map's.
    return Saturate(std::int64_t{sx} + shakeOffsetX);
}

namespace {

// The top bound a looping map wraps screen y against: 0, or, when the map shows more of itself
// zoomed out, the top of the renderer's first visible row.
std::int32_t WrapTop() {
    if (TheSystemState.showMoreWhenZoomedOut < 1 || ActiveMapRenderer == nullptr) return 0;
    const std::int64_t top =
        4LL * TileSize * (static_cast<std::int64_t>(ActiveMapRenderer->visibleRange.firstRow) + 1);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, 0));
}

// Wraps a screen y on a vertically looping map against the top bound. `base` is the screen y of
// the character's base, which picks the repeat on a map shorter than the screen, so that the
// figure, its jump and its drawing order go on one repeat. The y is taken whole: a draw offset
// and a jump arc may put it beyond the int range, and a looping map folds it back from there.
std::int64_t WrapShownY(std::int64_t sy, std::int64_t base, bool wrap) {
    const Game_MapState& map = TheMapState;
    const std::int32_t span = map.GetHeight() * TileSize;
    const std::int32_t screen = ScreenHeight / std::max(1, WindowScale);
    // On a map shorter than the screen, zoomed or not, the repeat about the view's centre:
    // zoomed out the screen shows more repeats, and the one the player is on stays central.
    if (span > 0 && span < screen) {
        // The base is the foot, a tile below its tile's top.
        const std::int32_t start =
            LoopRepeatStart(screen, TheSystemState.playerCentreY, span, TileSize);
        return sy + RepeatFrom64(base, std::int64_t{start} + TileSize, span) - base;
    }
    // Zoomed out with more of the map shown, the bound above the screen holds instead of 0.
    const std::int32_t top = WrapTop();
    if (wrap && span > 0 && sy < top) sy = RepeatFrom64(sy, top, span);
    if (span > 0 && sy > span) {
        sy = RepeatFrom64(sy, 1, span);
        if (sy <= top) sy += span;
    }
    return sy;
}

// The same for a figure drawn with the map's shake `mapShake`, which the result leaves out. The
// repeat is picked where the figure shows with it: a shake may move the map more than a whole
// lap, and the repeat picked without it then lay off the screen while its tiles showed.
// On a map shorter than the screen the figure shakes with the repeat it is drawn on; only whole
// laps of the shake are taken back.
std::int64_t WrapDrawY(std::int64_t sy, std::int32_t base, bool wrap, std::int32_t mapShake) {
    const Game_MapState& map = TheMapState;
    if (!map.loopY) return sy;
    const std::int32_t span = map.GetHeight() * TileSize;
    const std::int64_t shake = span > 0 && span < ScreenHeight / std::max(1, WindowScale)
                                   ? WholeLaps(mapShake, span)
                                   : mapShake;
    return WrapShownY(sy + shake, std::int64_t{base} + shake, wrap) - shake;
}

}  // namespace

std::int32_t Game_Character::GetDrawBaseY(bool wrap, std::int32_t mapShake) const {
    const std::int32_t base =
        PixelsFromDisplay(fineY, TheMapState.displayY, TheMapState.loopY, TheMapState.GetHeight()) +
        TileSize;
    return Saturate(WrapDrawY(base, base, wrap, mapShake) + shakeOffsetY);
}

std::int32_t Game_Character::GetDrawY(bool wrap, std::int32_t mapShake) const {
    const std::int32_t base =
        PixelsFromDisplay(fineY, TheMapState.displayY, TheMapState.loopY, TheMapState.GetHeight()) +
        TileSize;
    return Saturate(WrapDrawY(JumpArc(*this) + base - drawYOffset, base, wrap, mapShake) +
                    shakeOffsetY);
}
