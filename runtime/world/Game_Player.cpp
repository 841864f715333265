/*
 * Runs the player's character frame by frame. The input phase turns accepted keys into steps and
 * decision-key starts. The update phase then moves the character, feeds the trails, moves the
 * followers along them, scrolls the view, wraps positions on looping maps and last starts touch
 * events. Steps and pixel moves reach the followers through the two trails and the flags stepped
 * and pixelMoved, which UpdateFollowers clears once it has used them. Map size, looping, events
 * and display position come from TheMapState, and the start checks do nothing while the main
 * interpreter runs.
 */
#include "runtime/world/Game_Player.h"

#include <algorithm>
#include <memory>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/MapView.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

// Null until RebuildPlayer first runs; it borrows the object that LivePlayer owns.
Game_Player* MapPlayer = nullptr;

namespace {

std::unique_ptr<Game_Player> LivePlayer;

// Column and row steps of a keypad direction, rows growing downwards: 9 gives +1 and -1. Direction
// 5 and values outside 1 to 9 give 0 for both, which callers use to spot no direction.
int DirDx(int d) {
    return (d == 3 || d == 6 || d == 9) ? 1 : (d == 1 || d == 4 || d == 7) ? -1 : 0;
}
int DirDy(int d) {
    return (d == 1 || d == 2 || d == 3) ? 1 : (d == 7 || d == 8 || d == 9) ? -1 : 0;
}

// The numeric-keypad direction of a pixel move.
int DirectionOf(std::int32_t dx, std::int32_t dy) {
    // Only the signs count: right and up, as in (3, -7), gives 5 + 1 + 3 = 9, straight down gives
    // 5 - 3 = 2, and no move at all gives 5.
    const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
    const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    return 5 + sx - 3 * sy;
}

std::int32_t GameScreenWidth() {
    // The scale is raised to at least 1, so a scale of 0 cannot divide by zero. A width of 1280 at
    // scale 2 gives 640.
    return ScreenWidth / std::max(1, WindowScale);
}
std::int32_t GameScreenHeight() {
    return ScreenHeight / std::max(1, WindowScale);
}

// A message or choice window is shown.
bool WindowOpen() {
    return !TheGameSystem.messageText.empty() || !TheGameSystem.choiceText.empty();
}

// A shadow number of the per-follower list: -1 the player's, -2 and less none.
std::uint8_t FollowerShadow(std::int32_t value) {
    if (value == -1) return static_cast<std::uint8_t>(TheSystemState.playerShadow & 0xFF);
    if (value <= -2) return 255;
    // Only the low byte is kept, so 300 becomes 44.
    return static_cast<std::uint8_t>(value & 0xFF);
}

void SetShadow(Game_Character& c, std::uint8_t value) {
    // The shadow number lives in slot 0 of the setting bytes; the slot is made first when the list
    // is empty, as the write below needs it to exist.
    if (c.settingBytes.empty()) c.settingBytes.push_back(255);
    c.settingBytes[0] = value;
}

}  // namespace

bool MainInterpreterRunning() {
    // The interpreter pointer is followed without a check, so it must be set before any input,
    // update or start check runs.
    return IsInterpreterRunning(*TheSystemState.mainInterpreter);
}

// Replacing the owner destroys the previous player and its followers, so pointers to them taken
// earlier, including those from Follower, must be fetched again. MapPlayer is moved to the new
// object here.
Game_Player& RebuildPlayer() {
    LivePlayer = std::make_unique<Game_Player>();
    MapPlayer = LivePlayer.get();
    return *LivePlayer;
}

Game_Player::Game_Player() {
    id = -2;
    isPlayer = 1;
    slide1 = 1;
    appliedExtraGraphic = -1;
    SetGraphic("");
    currentRoute.commands.clear();
    followers.resize(kFollowerCount);
    for (std::int32_t i = 0; i < kFollowerCount; ++i) {
        Game_Character& f = followers[static_cast<std::size_t>(i)];
        // Ids run downwards after the player's own -2: the first follower is -3, the second -4.
        // Followers pass through obstacles, so that nothing in the way can break them off the
        // player's trail.
        f.id = -3 - i;
        f.passThrough = 1;
        f.isFollower = 1;
    }
}

void Game_Player::Refresh() {
    opacity = 255;
    blendMode = 0;
}

// The pointer refers into the followers vector and is null for an index outside it, negative ones
// included.
Game_Character* Game_Player::Follower(std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(followers.size())
               ? &followers[static_cast<std::size_t>(index)]
               : nullptr;
}

// ---- Input phase ----

std::int32_t Game_Player::StepInDirection(int dir, bool turnFirst) {
    // The events at the target are asked before the move, so touching one counts even when the way
    // is blocked and the player stays put. A direction without any offset returns 0 and starts
    // nothing.
    if (DirDx(dir) == 0 && DirDy(dir) == 0) return 0;
    StartEventsAtStep(x + DirDx(dir) * stepLength, y + DirDy(dir) * stepLength, dir);
    return MoveInDirection(dir, turnFirst);
}

// The named steps differ only in the keypad direction they hand to StepInDirection.
std::int32_t Game_Player::StepDown(bool turnFirst) {
    return StepInDirection(2, turnFirst);
}
std::int32_t Game_Player::StepLeft(bool turnFirst) {
    return StepInDirection(4, turnFirst);
}
std::int32_t Game_Player::StepRight(bool turnFirst) {
    return StepInDirection(6, turnFirst);
}
std::int32_t Game_Player::StepUp(bool turnFirst) {
    return StepInDirection(8, turnFirst);
}
std::int32_t Game_Player::StepDownLeft(bool turnFirst) {
    return StepInDirection(1, turnFirst);
}
std::int32_t Game_Player::StepDownRight(bool turnFirst) {
    return StepInDirection(3, turnFirst);
}
std::int32_t Game_Player::StepUpLeft(bool turnFirst) {
    return StepInDirection(7, turnFirst);
}
std::int32_t Game_Player::StepUpRight(bool turnFirst) {
    return StepInDirection(9, turnFirst);
}

namespace {

// Input waits until the player rests on a cell, no event commands or move route run, no message or
// choice is open and no transition is under way.
bool CanTakeInput(Game_Player& p) {
    return !p.CheckBetweenTiles() && !MainInterpreterRunning() && !p.routeRunning &&
           !WindowOpen() && !TheGameSystem.TransitionRunning();
}

}  // namespace

void Game_Player::ReadMovementInput() {
    const Game_Input& in = TheInput;
    const bool down = in.playerDownEnabled, left = in.playerLeftEnabled;
    const bool right = in.playerRightEnabled, up = in.playerUpEnabled;
    // With a fixed direction the steps are taken without turning first.
    const bool turn = !fixedDirection;
    // A diagonal needs both of its parts accepted; with one part only, that part is taken.
    auto diagonal = [&](int d, bool vertical, bool horizontal, int v, int h) {
        if (vertical && horizontal)
            StepInDirection(d, turn);
        else if (vertical)
            StepInDirection(v, turn);
        else if (horizontal)
            StepInDirection(h, turn);
    };
    // Settings other than 8 and 4 read no movement keys.
    const int setting = TheBasicData.MovementDirections();
    if (setting == 8) {
        switch (in.dir8) {
            case 1:
                diagonal(1, down, left, 2, 4);
                break;
            case 3:
                diagonal(3, down, right, 2, 6);
                break;
            case 7:
                diagonal(7, up, left, 8, 4);
                break;
            case 9:
                diagonal(9, up, right, 8, 6);
                break;
            case 2:
                if (down) StepInDirection(2, turn);
                break;
            case 4:
                if (left) StepInDirection(4, turn);
                break;
            case 6:
                if (right) StepInDirection(6, turn);
                break;
            case 8:
                if (up) StepInDirection(8, turn);
                break;
            default:
                break;
        }
    } else if (setting == 4) {
        // Indexed by keypad direction: only 2, 4, 6 and 8 can be true, and the range check below
        // guards the lookup.
        const bool accepted[10] = {false, false, down, false, left, false, right, false, up, false};
        const int d = in.dir4;
        if (d >= 0 && d <= 9 && accepted[d]) StepInDirection(d, turn);
    }
}

// The caller may run either phase alone; what the input phase leaves in movedThisFrame is used at
// the end of the update phase.
void Game_Player::UpdateInput(bool inputPhase, bool updatePhase) {
    if (inputPhase) {
        const std::int32_t startX = x, startY = y;
        if (CanTakeInput(*this)) ReadMovementInput();
        if (x != startX || y != startY) movedThisFrame = 1;
        // Asked a second time because the movement just read may have put the player between
        // cells, and the decision key must not act in mid-step.
        if (CanTakeInput(*this) && TheInput.playerButtonEnabled[Decide] &&
            TheInput.gameButtonPressed[Decide]) {
            StartEventsHere(TriggerMask(TriggerKind::DecisionKey));
            StartEventsAhead(TriggerMask(TriggerKind::DecisionKey));
        }
    }
    if (!updatePhase) return;
    if (TheSystemState.playerShadow != appliedExtraGraphic)
        SetShadow(*this, static_cast<std::uint8_t>(TheSystemState.playerShadow & 0xFF));
    // Taken before Update so that the view can be scrolled by exactly the distance covered in this
    // frame, in quarter pixels.
    const std::int32_t startFineX = fineX, startFineY = fineY;
    const bool wasBetween = CheckBetweenTiles();
    Game_Character::Update();
    RecordPixelMove(fineMoveX, fineMoveY);
    UpdateFollowers();
    // Scrolling comes before wrapping: a wrap shifts the fine position by the whole map, which
    // would otherwise be taken for movement.
    if (!TheSystemState.cameraLock) FollowWithDisplay(fineX - startFineX, fineY - startFineY);
    WrapOnLoopingMap();
    // The wait grows with the square of the frequency: at 3 the player must have stood for more
    // than 180 frames. The 64-bit type keeps the product from overflowing.
    const std::int64_t f = moveFrequency;
    if ((TheSystemState.moveDuringEvents || !MainInterpreterRunning()) &&
        standingFrames > 20 * f * f && moveType == 1)
        RunMoveRoute();
    if (routeRunning) RunMoveRoute();
    if (pixelTotalX != 0 || pixelTotalY != 0) {
        const std::int32_t dx = pixelTotalX, dy = pixelTotalY;
        // The cell being pushed into. From x = 10, a move right asks about 11 and a move left
        // about 9; with a pixel offset of 1 or more to the right of cell 10, a move left asks
        // about 10 itself, the next cell on that side.
        const std::int32_t cx = dx >= 1    ? x + 1
                                : dx <= -1 ? x + (pixelOffsetX >= 1 ? 1 : 0) - 1
                                           : x;
        const std::int32_t cy = dy >= 1    ? y + 1
                                : dy <= -1 ? y + (pixelOffsetY >= 1 ? 1 : 0) - 1
                                           : y;
        StartEventsAtStep(cx, cy, DirectionOf(dx, dy));
        TurnTowardAngle(dx, dy);
    }
    // Player-touch events start only on arrival: a step has just ended, or a pixel move crossed
    // into another half tile. While the player merely stands, only event-touch ones are asked for,
    // so a player-touch event does not start again every frame.
    const bool crossed = crossedHalfTile != 0;
    if (!CheckBetweenTiles() || crossed) {
        if (wasBetween || movedThisFrame || crossed) {
            movedThisFrame = 0;
            StartEventsHere(TriggerMask(TriggerKind::PlayerTouch) |
                            TriggerMask(TriggerKind::EventTouch));
        } else {
            StartEventsHere(TriggerMask(TriggerKind::EventTouch));
        }
    }
    // These totals describe one frame, so they are cleared only after the followers and the touch
    // checks have read them.
    movingByPixels = crossedHalfTile = 0;
    pixelTotalX = pixelTotalY = 0;
    fineMoveX = fineMoveY = 0;
}

// Scrolls the view only when the player moves away from the kept place on the screen, so near a
// map edge the view stays still until the player has walked back to that place.
void Game_Player::FollowWithDisplay(std::int32_t movedX, std::int32_t movedY) {
    Game_MapState& map = TheMapState;
    const std::int32_t sw = GameScreenWidth(), sh = GameScreenHeight();
    // The player's place on the screen in whole pixels, from two positions in quarter pixels.
    std::int32_t g = fineX / 4 - map.displayX / 4, v = fineY / 4 - map.displayY / 4;
    const std::int32_t cx = TheSystemState.playerCentreX, cy = TheSystemState.playerCentreY;
    // On a looping map smaller than the screen the player's place is taken on the repeat about
    // the place the view keeps it, as it is drawn, whichever lap the display has wrapped to.
    const std::int32_t spanX = map.GetWidth() * TileSize, spanY = map.GetHeight() * TileSize;
    if (map.loopX && spanX > 0) {
        if (spanX < sw)
            g = NearestRepeat(g, (sw + 2 * cx - TileSize) / 2, spanX);
        else if (g < 0)
            g = RepeatFrom(g, 0, spanX);
    }
    if (map.loopY && spanY > 0) {
        if (spanY < sh)
            v = NearestRepeat(v, (sh + 2 * cy - TileSize) / 2, spanY);
        else if (v < 0)
            v = RepeatFrom(v, 0, spanY);
    }
    // Both sides are in quarter pixels. For the columns below, a 640 pixel screen, 32 pixel tiles
    // and a centre shift of 0 give 2 x 608 = 1216, so moving right scrolls once g is past 304,
    // where a tile stands in the middle.
    if (movedY > 0 && 4 * v > 2 * (sh + 2 * cy - TileSize)) map.ScrollDown(movedY);
    if (movedX < 0 && 4 * g < 2 * (sw + 2 * cx - TileSize)) map.ScrollLeft(-movedX);
    if (movedX > 0 && 4 * g > 2 * (sw + 2 * cx - TileSize)) map.ScrollRight(movedX);
    if (movedY < 0 && 4 * v < 2 * (sh + 2 * cy - TileSize)) map.ScrollUp(-movedY);
}

void Game_Player::WrapOnLoopingMap() {
    Game_MapState& map = TheMapState;
    const bool keepView = !TheSystemState.cameraLock;
    auto wrap = [&](std::int32_t& cell, std::int32_t& fine, std::int32_t& display,
                    std::int32_t tiles) {
        const std::int32_t cells = 2 * tiles;
        if (cells <= 0 || (cell >= 0 && cell < cells)) return;
        // Wrapping waits until the fine position has caught up with the cell; doing it in mid-step
        // would cut the movement short.
        if (fine != RestPosition(cell, 0, TileSize)) return;
        if (keepView) {
            // The player and the view move together, so the screen does not jump; all the laps
            // the player is away are taken back at once.
            const std::int64_t span = std::int64_t{tiles} * TileSize * 4;
            // On a map 20 tiles wide there are 40 cells, so cell 41 is one lap away and becomes 1.
            // The fine and display positions go back by one map width, and a negative lap count
            // moves all three forward.
            const std::int64_t laps = (cell - RepeatFrom(cell, 0, cells)) / cells;
            cell -= static_cast<std::int32_t>(laps * cells);
            fine = static_cast<std::int32_t>(fine - laps * span);
            display = static_cast<std::int32_t>(display - laps * span);
        } else {
            // With the camera locked the display stays and only the player moves. The second
            // addition keeps the remainder from being negative: for 40 cells, -1 gives 79 % 40 =
            // 39, then 79 % 40 = 39 again.
            cell = ((cell + 2 * cells) % cells + cells) % cells;
            fine = RestPosition(cell, 0, TileSize);
        }
    };
    if (map.loopX) wrap(x, fineX, map.displayX, map.GetWidth());
    if (map.loopY) wrap(y, fineY, map.displayY, map.GetHeight());
}

// ---- Trails and followers ----

void Game_Player::RecordFootstep(int dir) {
    // The newest step goes to the front, so an index is an age in steps. A frozen trail is left as
    // it is, and only the last direction is kept for the followers to copy.
    if (!trailFrozen)
        footsteps.insert(footsteps.begin(), dir);
    else
        lastStepWhileFrozen = dir;
    stepped = 1;
}

// Frames without a pixel move add no entry, so followers on the pixel trail stop when the player
// does and keep their distance.
void Game_Player::RecordPixelMove(std::int32_t dx, std::int32_t dy) {
    pixelMoved = 0;
    if (dx == 0 && dy == 0) return;
    pixelTrailX.insert(pixelTrailX.begin(), dx);
    pixelTrailY.insert(pixelTrailY.begin(), dy);
    pixelMoved = 1;
}

void Game_Player::UpdateFollowers() {
    const Game_SystemState& s = TheSystemState;
    const bool shown = s.partyFollowing != 0;
    const std::int32_t spacing = s.partyDistance;
    const Game_MapState& map = TheMapState;
    for (std::size_t i = 0; i < followers.size(); ++i) {
        Game_Character& f = followers[i];
        if (shown) f.moveSpeed = moveSpeed;
        const std::int32_t shadow = i < s.followerShadows.size() ? s.followerShadows[i] : -1;
        SetShadow(f, FollowerShadow(shadow));
        if (shown) {
            if (stepped) {
                const std::size_t n = static_cast<std::size_t>(std::max(1, spacing));
                // Index 0 is the step just taken, so follower i repeats the one made (i + 1) x
                // spacing steps ago: with a spacing of 2 the first reads entry 2 and the second
                // entry 4. An entry of 0 means stand still.
                const std::size_t at = (i + 1) * n;
                int dir = at < footsteps.size() ? footsteps[at] : 0;
                // While the trail is frozen every follower copies the player's latest step, so the
                // group moves in formation.
                if (trailFrozen) dir = lastStepWhileFrozen;
                if (dir >= 1 && dir <= 9 && dir != 5) f.MoveInDirection(dir, true);
            }
            if (pixelMoved) {
                std::int32_t dx = 0, dy = 0;
                const std::size_t count = std::min(pixelTrailX.size(), pixelTrailY.size());
                if (!trailFrozen) {
                    // Pixel moves are finer than steps, so the gap is three entries per unit of
                    // spacing. With a spacing of 1 the first follower reads entry 3 and so sets
                    // off at the fourth recorded move.
                    const std::size_t m = static_cast<std::size_t>(std::max(1, 3 * spacing));
                    const std::size_t at = (i + 1) * m;
                    if (at < count) {
                        dx = pixelTrailX[at];
                        dy = pixelTrailY[at];
                    }
                } else if (count > 1) {
                    dx = pixelTrailX[0];
                    dy = pixelTrailY[0];
                }
                f.MoveByPixels(dx, dy);
                f.TurnTowardAngle(dx, dy);
            }
        }
        // Runs for hidden followers too, as does the wrapping below.
        f.Update();
        const std::int32_t w2 = 2 * map.GetWidth(), h2 = 2 * map.GetHeight();
        // Only a follower at rest is wrapped, its own pixel offset counted in, because its fine
        // position is set anew from the cell. With 40 cells, x = -1 becomes 39.
        if (map.loopX && w2 > 0 && (f.x < 0 || f.x >= w2) &&
            f.fineX == RestPosition(f.x, f.pixelOffsetX, TileSize)) {
            f.x = ((f.x % w2) + w2) % w2;
            f.fineX = RestPosition(f.x, f.pixelOffsetX, TileSize);
        }
        if (map.loopY && h2 > 0 && (f.y < 0 || f.y >= h2) &&
            f.fineY == RestPosition(f.y, f.pixelOffsetY, TileSize)) {
            f.y = ((f.y % h2) + h2) % h2;
            f.fineY = RestPosition(f.y, f.pixelOffsetY, TileSize);
        }
    }
    // One entry leaves at the back for the one put in front, which keeps the trail at the length
    // GatherFollowers gave it.
    if (stepped && !trailFrozen && !footsteps.empty()) footsteps.pop_back();
    if (pixelMoved && !trailFrozen) {
        // The followers read up to 15 x max(1, spacing) entries back: a spacing of 0 keeps what
        // a spacing of 1 does, or the trail would be gone before any follower read it.
        const std::size_t keep = static_cast<std::size_t>(18 * std::max(1, spacing));
        while (pixelTrailX.size() > keep) pixelTrailX.pop_back();
        while (pixelTrailY.size() > keep) pixelTrailY.pop_back();
    }
    // Cleared so that the followers answer a step or pixel move just once.
    pixelMoved = 0;
    stepped = 0;
}

// Puts the followers on the player's spot and forgets the old path. The 100 zero entries hold no
// direction, so a follower waits there until the player's new steps have reached its place in the
// trail.
void Game_Player::GatherFollowers() {
    for (Game_Character& f : followers) {
        f.x = x;
        f.y = y;
        f.fineX = fineX;
        f.fineY = fineY;
        f.pixelOffsetX = pixelOffsetX;
        f.pixelOffsetY = pixelOffsetY;
    }
    footsteps.assign(100, 0);
    pixelTrailX.clear();
    pixelTrailY.clear();
}

// ---- Placement ----

void Game_Player::TransferTo(std::int32_t tx, std::int32_t ty) {
    PlaceAt(tx, ty, 1);
    // Centres on x and y as the placement left them, not on the requested cell.
    CentreDisplayOn(x, y);
}

void Game_Player::CentreDisplayOn(std::int32_t cx, std::int32_t cy) {
    Game_MapState& map = TheMapState;
    const std::int32_t sw = GameScreenWidth(), sh = GameScreenHeight();
    const Game_SystemState& s = TheSystemState;
    // In quarter pixels a half tile is 2 x TileSize and half the screen 2 x sw; the + 2 aims at
    // the middle of the two cells a character covers. With 32 pixel tiles, cell 20 and a 640 pixel
    // screen this gives 42 x 32 - 1280 = 64, or 16 pixels.
    std::int32_t dx = (2 * cx + 2) * TileSize - 2 * sw - 4 * s.playerCentreX;
    std::int32_t dy = (2 * cy + 2) * TileSize - 2 * sh - 4 * s.playerCentreY;
    // The lower limit is applied last, so a map narrower than the screen, whose upper limit is
    // negative, ends up at 0. A looping axis has no edges and is not limited.
    if (!map.loopX) dx = std::max(0, std::min(dx, (map.GetWidth() * TileSize - sw) * 4));
    if (!map.loopY) dy = std::max(0, std::min(dy, (map.GetHeight() * TileSize - sh) * 4));
    map.displayX = dx;
    map.displayY = dy;
}

// ---- Start checks ----

bool Game_Player::StartEventsHere(std::uint32_t mask) {
    if (MainInterpreterRunning()) return false;
    const Game_MapState& map = TheMapState;
    const std::int32_t t = extendedHitBox ? 1 : 0;
    bool started = false;
    for (Game_Event& e : TheMapState.events) {
        if (!TriggerEnabled(mask, e.triggerKind) || e.IsJumping()) continue;
        const std::int32_t cx = e.GetContactRange(false), cy = e.GetContactRange(true);
        // An event-touch event also answers from one column to either side. With a contact range
        // of 0 and the player at 10, it starts at 9, 10 or 11, the other kinds only at 10.
        const std::int32_t wide = e.triggerKind == TriggerKind::EventTouch ? 1 : 0;
        const std::int32_t ex = map.ColumnNear(e.x, x), ey = map.RowNear(e.y, y);
        // An extended hit box adds a row: the player's reaches one row further up, the event's
        // lets it answer from one row further down.
        if (y - cy - t <= ey && ey <= y + cy + (e.extendedHitBox ? 1 : 0) && x - cx - wide <= ex &&
            ex <= x + cx + wide) {
            e.RequestStart();
            started = true;
        }
    }
    return started;
}

// Asks about the cell the player faces and starts only the first match in the order of the map's
// events. Walkable events are left out here; StartEventsHere can still start them from the same
// spot.
bool Game_Player::StartEventsAhead(std::uint32_t mask) {
    if (MainInterpreterRunning()) return false;
    const Game_MapState& map = TheMapState;
    const int d = direction;
    const std::int32_t s = stepLength;
    const bool facesLeftSide = d == 1 || d == 4 || d == 7;
    const bool facesUp = d == 7 || d == 8 || d == 9;
    std::int32_t fx = x + DirDx(d) * s;
    // Facing up from row 10 with a step of 1 looks at row 9, or at row 8 with an extended hit box.
    // A pixel offset puts the player partly into the next cell, so the two corrections below bring
    // the faced cell back by one.
    std::int32_t fy = DirDy(d) > 0 ? y + s : facesUp ? y - (extendedHitBox ? 2 : s) : y;
    if (facesLeftSide && pixelOffsetX >= 1) fx += 1;
    if (facesUp && pixelOffsetY >= 1) fy += 1;
    // On a looping map the facing cell may lie beyond the seam: events are measured from it on
    // their lap nearest to it, so the one just across the seam answers as one beside the player
    // does elsewhere, and none further away.
    const bool sideways = d == 4 || d == 6;
    const std::int32_t t = sideways && extendedHitBox ? 1 : 0;
    // A player standing between two rows while facing sideways, or between two columns while
    // facing up or down, touches both, so the range grows by one cell on that side.
    const std::int32_t ry = sideways && pixelOffsetY >= 1 ? 1 : 0;
    const std::int32_t rx = (d == 2 || d == 8) && pixelOffsetX >= 1 ? 1 : 0;
    auto search = [&](std::int32_t cellX, std::int32_t cellY, std::int32_t tUp, std::int32_t rDown,
                      std::int32_t rRight) {
        for (Game_Event& e : TheMapState.events) {
            if (!TriggerEnabled(mask, e.triggerKind)) continue;
            const std::int32_t cx = e.GetContactRange(false), cy = e.GetContactRange(true);
            const std::int32_t ex = map.ColumnNear(e.x, cellX), ey = map.RowNear(e.y, cellY);
            // The extra column on each side is there because characters are two cells wide: at
            // cell 12, events at 11, 12 and 13 all overlap the faced place.
            if (cellY - cy - tUp <= ey && ey <= cellY + cy + rDown + (e.extendedHitBox ? 1 : 0) &&
                cellX - cx - 1 <= ex && ex <= cellX + cx + rRight + 1 && !e.IsJumping() &&
                !e.IsWalkable()) {
                e.RequestStart();
                return true;
            }
        }
        return false;
    };
    if (search(fx, fy, t, ry, rx)) return true;
    // Over a counter the event two half tiles further on answers.
    if (map.IsCounterAt(fx, fy)) return search(fx + 2 * DirDx(d), fy + 2 * DirDy(d), 0, 0, 0);
    return false;
}

// Starts all touch events at a cell the player is pushing into. StepInDirection calls it before a
// step and UpdateInput after a pixel move, and it leaves out jumping and walkable events.
void Game_Player::StartEventsAtStep(std::int32_t tx, std::int32_t ty, int dir) {
    if (MainInterpreterRunning()) return;
    const Game_MapState& map = TheMapState;
    const std::int32_t t = extendedHitBox ? 1 : 0;
    const bool sideways = dir == 4 || dir == 6;
    const std::int32_t ry = sideways && pixelOffsetY >= 1 ? 1 : 0;
    const std::int32_t rx = (dir == 2 || dir == 8) && pixelOffsetX >= 1 ? 1 : 0;
    for (Game_Event& e : TheMapState.events) {
        if (e.triggerKind != TriggerKind::PlayerTouch && e.triggerKind != TriggerKind::EventTouch)
            continue;
        const std::int32_t cx = e.GetContactRange(false), cy = e.GetContactRange(true);
        // The cell stepped into may lie beyond a looping map's seam.
        const std::int32_t ex = map.ColumnNear(e.x, tx), ey = map.RowNear(e.y, ty);
        // The same reach as in StartEventsAhead, measured from the target cell, but the loop goes
        // on after a match.
        if (ty - cy - t <= ey && ey <= ty + cy + ry + (e.extendedHitBox ? 1 : 0) &&
            tx - cx - 1 <= ex && ex <= tx + cx + rx + 1 && !e.IsJumping() && !e.IsWalkable())
            e.RequestStart();
    }
}
