// Steps, turns, jumps and pixel moves of characters, with passability and collision.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/base/GameRandom.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/MapView.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

// Directions follow the number pad: 6 is right, 2 is down, 9 is up and right. Rows grow downwards,
// so DirDy is 1 for 1, 2 and 3. Other codes such as 0 and 5 give no movement.
int DirDx(int d) {
    return (d == 3 || d == 6 || d == 9) ? 1 : (d == 1 || d == 4 || d == 7) ? -1 : 0;
}
int DirDy(int d) {
    return (d == 1 || d == 2 || d == 3) ? 1 : (d == 7 || d == 8 || d == 9) ? -1 : 0;
}

// The second remainder brings negative values into range: -1 on a size of 40 becomes 39. A size of
// 0 or less returns the value as it is and avoids a division by zero.
std::int32_t Wrap(std::int32_t v, std::int32_t size) {
    return size > 0 ? ((v % size) + size) % size : v;
}

// The shortest difference on a looping axis.
std::int32_t ShortestDelta(std::int32_t d, std::int32_t size, bool loops) {
    // Corrects by one lap at most: on a loop of 40 a difference of 38 becomes -2. At exactly half
    // a lap the given sign is kept, since only a strictly shorter way replaces it.
    if (!loops || size <= 0) return d;
    std::int32_t best = d;
    for (std::int32_t c : {d - size, d + size})
        if (std::abs(c) < std::abs(best)) best = c;
    return best;
}

// The unsigned result keeps the remainders taken from it usable as table indexes.
std::uint32_t Random() {
    return GameRandom(0, 0);
}

}  // namespace

// Tests one step of stepLength half tiles from a given cell: map edge, tiles, events and then the
// player. The start is a parameter, so callers can ask about cells the character does not stand
// on. Direction 0 tests the given cell itself, as Jump does.
bool Game_Character::CanMove(std::int32_t fromX, std::int32_t fromY, int dir) const {
    const Game_MapState& map = TheMapState;
    const std::int32_t w2 = 2 * map.GetWidth(), h2 = 2 * map.GetHeight();
    const std::int32_t s = stepLength;
    // A character with the extended hit box that moves by half tiles is tested twice, the second
    // time one half tile higher. Both passes must succeed.
    const bool tall = s == 1 && extendedHitBox;
    for (int pass = 0; pass < (tall ? 2 : 1); ++pass) {
        const std::int32_t cy = fromY - pass;
        std::int32_t nx = fromX + DirDx(dir) * s, ny = cy + DirDy(dir) * s;
        // For the tall case the edge test looks one half tile below the tested cell, so the upper
        // pass may lie one row above the top edge of the map.
        const std::int32_t e = tall ? s : 0;
        if (!map.IsFootprintInside(nx, ny + e)) return false;
        // Wrapping comes after the edge test, which therefore sees the coordinates as they were
        // stepped to.
        if (map.loopX) nx = Wrap(nx, w2);
        if (map.loopY) ny = Wrap(ny, h2);
        // Passing through skips tiles and characters but not the edge test above.
        if (passThrough) return true;
        // The tiles must allow leaving the old cell in dir and entering the new one from the
        // opposite side; 10 - dir turns 6 into 4 and 9 into 1.
        if (!map.CanPassTiles(fromX, cy, dir, s) || !map.CanPassTiles(nx, ny, 10 - dir, s))
            return false;
        // Positions are half tiles and a character is two of them wide, so one standing a single
        // column to either side still overlaps. Both sides are wrapped so that neighbours across a
        // map seam are found.
        auto columnNear = [&](std::int32_t cx) {
            const std::int32_t c = Wrap(cx, w2);
            return c == Wrap(nx - 1, w2) || c == Wrap(nx, w2) || c == Wrap(nx + 1, w2);
        };
        auto rowHits = [&](const Game_Character& other) {
            const std::int32_t r = Wrap(other.y, h2);
            // An extended hit box also covers the row above its own, so another character at row
            // ny + 1 reaches ny.
            return r == Wrap(ny, h2) || (other.extendedHitBox && r == Wrap(ny + 1, h2));
        };
        const bool partyMember = isPlayer || isFollower;
        for (const Game_Character& event : map.events) {
            if (event.id == id || event.passThrough) continue;
            if (!columnNear(event.x) || !rowHits(event)) continue;
            // Invisible events still block other events, but not the player or the followers.
            if (!partyMember || event.IsVisible()) return false;
        }
        // The player blocks a mover only while that mover is visible and the player does not pass
        // through.
        if (!isPlayer && MapPlayer != nullptr && MapPlayer != this && !MapPlayer->passThrough &&
            columnNear(MapPlayer->x) && rowHits(*MapPlayer) && IsVisible())
            return false;
    }
    return true;
}

// Asks about a single half-tile cell and looks at events only, not at tiles. An event at column c
// covers c and c + 1, so px is taken by an event at px or px - 1. Invisible events count only when
// there is no player flagged as such.
bool IsPositionFreeOfEvents(std::int32_t px, std::int32_t py) {
    const Game_MapState& map = TheMapState;
    const std::int32_t w2 = 2 * map.GetWidth(), h2 = 2 * map.GetHeight();
    const std::int32_t playerId = MapPlayer ? MapPlayer->id : -2;
    const bool playerFlagged = MapPlayer && MapPlayer->isPlayer;
    for (const Game_Character& event : map.events) {
        if (event.passThrough || event.id == playerId) continue;
        const std::int32_t c = Wrap(event.x, w2), r = Wrap(event.y, h2);
        const bool column = c == Wrap(px - 1, w2) || c == Wrap(px, w2);
        const bool row = r == Wrap(py, h2) || (event.extendedHitBox && r == Wrap(py - 1, h2));
        if (column && row && (!playerFlagged || event.IsVisible())) return false;
    }
    return true;
}

void Game_Character::TurnTo(int dir) {
    // A fixed direction also leaves standingFrames alone.
    if (fixedDirection) return;
    direction = static_cast<std::int16_t>(dir);
    standingFrames = 0;
}

// Returns the half tiles walked, 0 when blocked. With turnFirst the character faces d even if it
// cannot go there; without it, it turns only once the step is known to succeed.
std::int32_t Game_Character::StraightStep(int d, bool turnFirst) {
    if (turnFirst) TurnTo(d);
    if (!CanMove(x, y, d)) {
        // The pixel offset points right and down from the cell, so a blocked step left or up still
        // closes that remainder and lines the character up with its cell.
        if (d == 4) pixelOffsetX = 0;
        if (d == 8) pixelOffsetY = 0;
        return 0;
    }
    TurnTo(d);
    x += DirDx(d) * stepLength;
    y += DirDy(d) * stepLength;
    standingFrames = 0;
    RecordFootstep(d);
    lastStepDirection = d;
    // After a step down or right, a leftover offset would reach into the next cell. If that cell
    // is blocked the offset is dropped, which keeps the character out of it.
    if (d == 2 && pixelOffsetY >= 1 && !CanMove(x, y, 2)) pixelOffsetY = 0;
    if (d == 6 && pixelOffsetX > 0 && !CanMove(x, y, 6)) pixelOffsetX = 0;
    return stepLength;
}

// Splits d into a vertical part v and a horizontal part h, so 3 becomes 2 and 6. It returns
// stepLength when the whole step or one sliding part succeeds, otherwise 0.
std::int32_t Game_Character::DiagonalStep(int d, bool turnFirst) {
    const int v = DirDy(d) > 0 ? 2 : 8, h = DirDx(d) > 0 ? 6 : 4;
    if (turnFirst) TurnDiagonal(d);
    const std::int32_t s = stepLength;
    const bool vOk = CanMove(x, y, v), hOk = CanMove(x, y, h);
    int taken = 0;
    // Both ways around the corner must be open, vertical then horizontal and the reverse, so a
    // diagonal step never cuts past a blocked corner.
    if (vOk && hOk && CanMove(x, y + DirDy(d) * s, h) && CanMove(x + DirDx(d) * s, y, v)) {
        lastStepDirection = d;
        TurnDiagonal(d);
        x += DirDx(d) * s;
        y += DirDy(d) * s;
        standingFrames = 0;
        RecordFootstep(d);
        taken = d;
    } else if (slide1 || slide2) {
        // Sliding takes one part only and prefers the one not taken last. If just the corner is
        // blocked, repeated steps towards 3 from a standing start go 2, 6, 2 and so climb along it
        // in turns.
        int part = 0;
        if (lastStepDirection != v && vOk)
            part = v;
        else if (hOk)
            part = h;
        else if (vOk)
            part = v;
        if (part == 0) return 0;
        lastStepDirection = part;
        // The facing follows the wanted diagonal and not the part walked, while lastStepDirection
        // keeps the part for the next choice.
        TurnDiagonal(d);
        if (part == v) {
            y += DirDy(d) * s;
            pixelOffsetX = 0;
        } else {
            x += DirDx(d) * s;
            pixelOffsetY = 0;
        }
        standingFrames = 0;
        RecordFootstep(part);
        taken = part;
    } else {
        return 0;
    }
    // Uses the direction really taken, so a slide along one axis checks the offset of that axis
    // alone.
    if (DirDy(taken) > 0 && pixelOffsetY > 0 && !CanMove(x, y, 2)) pixelOffsetY = 0;
    if (DirDx(taken) > 0 && pixelOffsetX > 0 && !CanMove(x, y, 6)) pixelOffsetX = 0;
    return s;
}

std::int32_t Game_Character::MoveDown(bool turnFirst) {
    return StraightStep(2, turnFirst);
}
std::int32_t Game_Character::MoveLeft(bool turnFirst) {
    return StraightStep(4, turnFirst);
}
std::int32_t Game_Character::MoveRight(bool turnFirst) {
    return StraightStep(6, turnFirst);
}
std::int32_t Game_Character::MoveUp(bool turnFirst) {
    return StraightStep(8, turnFirst);
}
std::int32_t Game_Character::MoveDownLeft(bool turnFirst) {
    return DiagonalStep(1, turnFirst);
}
std::int32_t Game_Character::MoveDownRight(bool turnFirst) {
    return DiagonalStep(3, turnFirst);
}
std::int32_t Game_Character::MoveUpLeft(bool turnFirst) {
    return DiagonalStep(7, turnFirst);
}
std::int32_t Game_Character::MoveUpRight(bool turnFirst) {
    return DiagonalStep(9, turnFirst);
}

// Codes that are no direction, such as 0 or 5, move nothing and return 0.
std::int32_t Game_Character::MoveInDirection(int dir, bool turnFirst) {
    switch (dir) {
        case 2:
        case 4:
        case 6:
        case 8:
            return StraightStep(dir, turnFirst);
        case 1:
        case 3:
        case 7:
        case 9:
            return DiagonalStep(dir, turnFirst);
        default:
            return 0;
    }
}

void Game_Character::TurnDown() {
    TurnTo(2);
}
void Game_Character::TurnLeft() {
    TurnTo(4);
}
void Game_Character::TurnRight() {
    TurnTo(6);
}
void Game_Character::TurnUp() {
    TurnTo(8);
}

// Without diagonal graphics a straight facing is chosen: left or right only when the character
// looks exactly the opposite way, otherwise up or down. For d = 1 a character facing 6 turns to 4,
// and any other turns to 2.
void Game_Character::TurnDiagonal(int d) {
    if (fixedDirection) return;
    if (diagonalGraphics) {
        TurnTo(d);
        return;
    }
    if (d == 1 || d == 7)
        TurnTo(direction == 6 ? 4 : (d == 1 ? 2 : 8));
    else
        TurnTo(direction == 4 ? 6 : (d == 3 ? 2 : 8));
}

void Game_Character::TurnDownLeft() {
    TurnDiagonal(1);
}
void Game_Character::TurnUpLeft() {
    TurnDiagonal(7);
}
void Game_Character::TurnUpRight() {
    TurnDiagonal(9);
}
void Game_Character::TurnDownRight() {
    TurnDiagonal(3);
}

void Game_Character::TurnClockwise() {
    if (fixedDirection) return;
    // Indexed by the current direction. With diagonal graphics one call turns by an eighth, 8 to 9
    // to 6, otherwise by a quarter, 8 to 6 to 2. An entry of 0 leaves the facing as it is, as for
    // a diagonal facing without diagonal graphics.
    static const int k8[10] = {0, 4, 1, 2, 7, 0, 3, 8, 9, 6};
    static const int k4[10] = {0, 0, 4, 0, 8, 0, 2, 0, 6, 0};
    const int d = direction >= 0 && direction <= 9 ? direction : 0;
    const int next = diagonalGraphics ? k8[d] : k4[d];
    if (next != 0) TurnTo(next);
}

void Game_Character::TurnCounterClockwise() {
    if (fixedDirection) return;
    // The exact reverse of the clockwise tables, so one turn each way restores the facing; a
    // change in one needs the matching change in the other.
    static const int k8[10] = {0, 2, 3, 6, 1, 0, 9, 4, 7, 8};
    static const int k4[10] = {0, 0, 6, 0, 2, 0, 8, 0, 4, 0};
    const int d = direction >= 0 && direction <= 9 ? direction : 0;
    const int next = diagonalGraphics ? k8[d] : k4[d];
    if (next != 0) TurnTo(next);
}

void Game_Character::TurnRandomSide() {
    if (Random() & 1)
        TurnCounterClockwise();
    else
        TurnClockwise();
}

// A movement setting other than 8 or 4 turns nothing. Diagonal picks go through TurnDiagonal, so a
// character without diagonal graphics ends up with a straight facing.
void Game_Character::TurnRandom() {
    const int setting = TheBasicData.MovementDirections();
    if (setting == 8) {
        static const int kDirs[8] = {8, 6, 4, 2, 1, 3, 7, 9};
        const int d = kDirs[Random() % 8];
        if (d == 2 || d == 4 || d == 6 || d == 8)
            TurnTo(d);
        else
            TurnDiagonal(d);
    } else if (setting == 4) {
        static const int kDirs[4] = {8, 6, 4, 2};
        TurnTo(kDirs[Random() % 4]);
    }
}

namespace {

// The half-tile difference from a target character, the target's pixel offset rounding it up.
void DeltaTo(const Game_Character& self, const Game_Character& target, std::int32_t& dx,
             std::int32_t& dy) {
    const Game_MapState& map = TheMapState;
    // A half tile is two quarters, so this rounds the target to the nearest cell: with 32-pixel
    // tiles an offset of 8 or more counts as the next one.
    const std::int32_t quarter = TileSize / 4;
    const std::int32_t tx = target.x + (target.pixelOffsetX >= quarter ? 1 : 0);
    const std::int32_t ty = target.y + (target.pixelOffsetY >= quarter ? 1 : 0);
    // The difference is self minus target, so a negative dx means the target lies to the right and
    // a negative dy that it lies below.
    dx = ShortestDelta(self.x - tx, 2 * map.GetWidth(), map.loopX);
    dy = ShortestDelta(self.y - ty, 2 * map.GetHeight(), map.loopY);
}

// True when neither difference is more than three times the other: 3 and 1 count as diagonal, 4
// and 1 do not. The 64-bit values keep the tripling from overflowing.
bool WithinCone(std::int32_t dx, std::int32_t dy) {
    const std::int64_t ax = std::abs(dx), ay = std::abs(dy);
    return dx != 0 && dy != 0 && ax <= 3 * ay && ay <= 3 * ax;
}

}  // namespace

void Game_Character::TurnTowardPlayer() {
    if (MapPlayer == nullptr || fixedDirection) return;
    std::int32_t dx = 0, dy = 0;
    DeltaTo(*this, *MapPlayer, dx, dy);
    if (dx == 0 && dy == 0) return;
    // With dx = -4 and dy = 2 the player is to the right and above, within the cone, so the
    // character turns to 9. Equal distances always fall in the cone, so no tie reaches the
    // straight cases.
    if (WithinCone(dx, dy)) {
        if (dx <= 0)
            TurnDiagonal(dy <= 0 ? 3 : 9);
        else
            TurnDiagonal(dy <= 0 ? 1 : 7);
    } else if (std::abs(dy) < std::abs(dx)) {
        TurnTo(dx <= 0 ? 6 : 4);
    } else {
        TurnTo(dy <= 0 ? 2 : 8);
    }
}

void Game_Character::TurnAwayFromPlayer() {
    if (MapPlayer == nullptr || fixedDirection) return;
    std::int32_t dx = 0, dy = 0;
    DeltaTo(*this, *MapPlayer, dx, dy);
    if (dx == 0 && dy == 0) return;
    // Diagonal facings need both the 8-direction setting and data version 220 or later. Otherwise
    // the longer axis decides and a tie turns up or down.
    if (TheBasicData.MovementDirections() == 8 && TheBasicData.GameDataVersion() >= 220 &&
        WithinCone(dx, dy)) {
        if (dx <= 0)
            TurnDiagonal(dy <= 0 ? 7 : 1);
        else
            TurnDiagonal(dy <= 0 ? 9 : 3);
    } else if (std::abs(dy) < std::abs(dx)) {
        TurnTo(dx <= 0 ? 4 : 6);
    } else {
        TurnTo(dy <= 0 ? 8 : 2);
    }
}

// Here dx and dy are the direction to look in, not a distance from a target. Characters without
// diagonal graphics are left alone.
void Game_Character::TurnTowardAngle(std::int32_t dx, std::int32_t dy) {
    if (!diagonalGraphics || fixedDirection) return;
    const double theta = std::atan2(static_cast<double>(dx), static_cast<double>(-dy));
    // The angle runs clockwise from up in tenths of a degree, and 225 shifts it by half a sector.
    // Straight right gives 900 + 225 = 1125, and 1125 / 450 = 2 selects 6. The ninth entry repeats
    // up for angles just short of a full turn.
    const std::int64_t a =
        (static_cast<std::int64_t>(std::trunc(theta / 3.1415926535 * 1800 + 3600)) % 3600) + 225;
    static const int kSector[9] = {8, 9, 6, 3, 2, 1, 4, 7, 8};
    const int d = kSector[std::clamp<std::int64_t>(a / 450, 0, 8)];
    if (d == 2 || d == 4 || d == 6 || d == 8)
        TurnTo(d);
    else
        TurnDiagonal(d);
}

void Game_Character::MoveRandom() {
    RandomStep(false);
}

void Game_Character::RandomStep(bool pageSteps) {
    const int setting = TheBasicData.MovementDirections();
    // The straight directions come first, so the 4-direction setting can draw from the first half
    // of the same table.
    static const int kDirs[8] = {2, 4, 6, 8, 1, 3, 7, 9};
    if (setting == 8)
        TakeStep(kDirs[Random() % 8], false, pageSteps);
    else if (setting == 4)
        TakeStep(kDirs[Random() % 4], false, pageSteps);
}

// Takes a step towards a cell given in half tiles, the shorter way round on a looping map. Nothing
// happens on the cell itself or with a setting other than 8 or 4.
void Game_Character::StepTowardCell(std::int32_t tx, std::int32_t ty, bool pageSteps) {
    const Game_MapState& map = TheMapState;
    const std::int32_t dx = ShortestDelta(x - tx, 2 * map.GetWidth(), map.loopX);
    const std::int32_t dy = ShortestDelta(y - ty, 2 * map.GetHeight(), map.loopY);
    if (dx == 0 && dy == 0) return;
    const int setting = TheBasicData.MovementDirections();
    if (setting == 8) {
        // Turned on here and not turned off again in this method, so a blocked diagonal slides
        // along the obstacle.
        slide2 = 1;
        if (dx == 0)
            TakeStep(dy < 1 ? 2 : 8, true, pageSteps);
        else if (dy == 0)
            TakeStep(dx < 1 ? 6 : 4, true, pageSteps);
        else if (dx < 1)
            TakeStep(dy < 1 ? 3 : 9, true, pageSteps);
        else
            TakeStep(dy < 1 ? 1 : 7, true, pageSteps);
    } else if (setting == 4) {
        std::int32_t ax = std::abs(dx), ay = std::abs(dy);
        // Equal distances are decided by chance, so that neither axis is always walked first.
        if (ax == ay) (Random() & 1) ? ++ay : ++ax;
        const int hd = dx < 1 ? 6 : 4, vd = dy < 1 ? 2 : 8;
        // The longer axis goes first. If CheckBetweenTiles is false afterwards, the other axis is
        // tried in the same call, using the difference measured before the first step. With dx =
        // -4 and dy = 2 that means 6, then possibly 8.
        if (ax > ay) {
            TakeStep(hd, true, pageSteps);
            if (!CheckBetweenTiles() && dy != 0) TakeStep(vd, true, pageSteps);
        } else {
            TakeStep(vd, true, pageSteps);
            if (!CheckBetweenTiles() && dx != 0) TakeStep(hd, true, pageSteps);
        }
    }
}

void Game_Character::MoveTowardPlayer() {
    // Aims at the player's cell without its pixel offset, whereas MoveToward with -2 rounds the
    // offset in.
    if (MapPlayer != nullptr) StepTowardCell(MapPlayer->x, MapPlayer->y, false);
}

void Game_Character::MoveAwayFromPlayer() {
    if (MapPlayer == nullptr) return;
    const Game_MapState& map = TheMapState;
    const std::int32_t dx = ShortestDelta(x - MapPlayer->x, 2 * map.GetWidth(), map.loopX);
    const std::int32_t dy = ShortestDelta(y - MapPlayer->y, 2 * map.GetHeight(), map.loopY);
    if (dx == 0 && dy == 0) return;
    const int setting = TheBasicData.MovementDirections();
    // The 8-direction setting with data older than 220 falls through to the straight steps below,
    // as with 4 directions.
    if (setting == 8 && TheBasicData.GameDataVersion() >= 220) {
        slide2 = 1;
        if (WithinCone(dx, dy)) {
            if (dx <= 0)
                MoveInDirection(dy <= 0 ? 7 : 1, true);
            else
                MoveInDirection(dy <= 0 ? 9 : 3, true);
        } else if (std::abs(dy) >= std::abs(dx)) {
            MoveInDirection(dy <= 0 ? 8 : 2, true);
        } else {
            MoveInDirection(dx <= 0 ? 4 : 6, true);
        }
        return;
    }
    if (setting != 8 && setting != 4) return;
    std::int32_t ax = std::abs(dx), ay = std::abs(dy);
    if (ax == ay) (Random() & 1) ? ++ay : ++ax;
    const int hd = dx < 1 ? 4 : 6, vd = dy < 1 ? 8 : 2;
    if (ax > ay) {
        MoveInDirection(hd, true);
        if (!CheckBetweenTiles() && dy != 0) MoveInDirection(vd, true);
    } else {
        MoveInDirection(vd, true);
        if (!CheckBetweenTiles() && dx != 0) MoveInDirection(hd, true);
    }
}

void Game_Character::MoveToward(bool toCharacter, std::int32_t idOrX, std::int32_t ty) {
    if (!toCharacter) {
        // Coordinates arrive in whole tiles and are doubled into half tiles.
        StepTowardCell(2 * idOrX, 2 * ty, false);
        return;
    }
    Game_MapState& map = TheMapState;
    // Without events on the map even the player or a follower is not approached.
    if (map.events.empty()) return;
    const Game_Character* target = nullptr;
    if (idOrX >= 0)
        target = map.FindEvent(idOrX);
    else if (idOrX == -2)
        target = MapPlayer;
    else if (idOrX <= -3 && idOrX >= -7) {
        // Ids -3 to -7 name followers 0 to 4.
        if (MapPlayer != nullptr) target = MapPlayer->Follower(-idOrX - 3);
    }
    // An id naming no character of the map leaves the mover where it is.
    if (target == nullptr) return;
    const std::int32_t quarter = TileSize / 4;
    StepTowardCell(target->x + (target->pixelOffsetX >= quarter ? 1 : 0),
                   target->y + (target->pixelOffsetY >= quarter ? 1 : 0), false);
}

void Game_Character::MoveForward() {
    MoveInDirection(direction, false);
}

void Game_Character::MoveBackward() {
    const std::uint8_t fixed = fixedDirection;
    // Holding the direction fixed during the step keeps the character facing forwards while it
    // walks the opposite way; the earlier setting is restored afterwards.
    fixedDirection = 1;
    MoveInDirection(10 - direction, false);
    fixedDirection = fixed;
}

// Distances are multiplied by stepLength. A refused landing leaves the position and jump counters
// alone, but the character has already turned towards it. A jump of 0, 0 skips the turn and the
// tests.
void Game_Character::Jump(std::int32_t dx, std::int32_t dy) {
    // A route takes the distances from variables: the steps are counted in 64 bits, and a target
    // that no 32-bit position reaches is as blocked as a wall.
    const std::int64_t ddx = std::int64_t{dx} * stepLength, ddy = std::int64_t{dy} * stepLength;
    const std::int64_t tx = x + ddx, ty = y + ddy;
    if (ddx != 0 || ddy != 0) {
        // The larger distance decides the facing, and a tie turns up or down.
        if (std::llabs(ddx) > std::llabs(ddy))
            TurnTo(ddx < 0 ? 4 : 6);
        else
            TurnTo(ddy < 0 ? 8 : 2);
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        if (tx < lo || tx > hi || ty < lo || ty > hi) return;
        // Only the landing cell is tested, with direction 0, so obstacles in between are jumped
        // over.
        if (!CanMove(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty), 0)) return;
    }
    ResetAnimation();
    x = static_cast<std::int32_t>(tx);
    y = static_cast<std::int32_t>(ty);
    standingFrames = 0;
    // The squares are taken as doubles, so large distances cannot overflow. A distance of 3 and 4
    // half tiles gives 5; at moveSpeed 4 the half is (5 - 4 + 15) / 2 = 8 and the jump lasts 16
    // frames.
    const auto distance = static_cast<std::int64_t>(
        std::trunc(std::sqrt(static_cast<double>(ddx) * ddx + static_cast<double>(ddy) * ddy)));
    // The frame count is twice the half, both held to 32 bits.
    halfJump = static_cast<std::int32_t>(std::min<std::int64_t>(
        (distance - moveSpeed + 15) / 2, std::numeric_limits<std::int32_t>::max() / 2));
    jumpFrames = 2 * halfJump;
}

// Moves by pixels, first along x and then along y from the place x reached. The position is a
// half-tile cell plus a pixel offset to the right and down; fineX and fineY follow it in quarter
// pixels. Whenever a half tile is filled the cell advances, and each new cell is tested before it
// is entered.
void Game_Character::MoveByPixels(std::int32_t dx, std::int32_t dy) {
    const std::int32_t oldFineX = fineX, oldFineY = fineY;
    // A script's pixel counts are any 32-bit values: the frame's totals saturate rather than wrap,
    // so two huge moves one way never add up to a move the other way.
    auto saturating = [](std::int32_t total, std::int32_t d) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{total} + d, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max()));
    };
    // These totals add up what was asked for, before any obstacle shortens it.
    pixelTotalX = saturating(pixelTotalX, dx);
    pixelTotalY = saturating(pixelTotalY, dy);
    const std::int32_t savedStep = stepLength;
    // CanMove reads stepLength, so it is set to one half tile for the tests and put back once both
    // axes are done.
    stepLength = 1;
    // At least 1, because a half tile of 0 would never use up the distance.
    const std::int32_t h = std::max(1, TileSize / 2);
    // On a looping axis the half tiles repeat lap after lap, alike on either side of 0 (the
    // quarter blocks are read differently across it): once a whole lap on one side was free, so
    // is every further one, and the move keeps only what is left beyond its whole laps. Walked a
    // half tile at a time, a move of millions of pixels held the frame for seconds and carried
    // the fine position past the int range.
    const Game_MapState& loopMap = TheMapState;
    const std::int32_t lapCellsX = loopMap.loopX ? 2 * loopMap.GetWidth() : 0;
    const std::int32_t lapCellsY = loopMap.loopY ? 2 * loopMap.GetHeight() : 0;
    std::int32_t freeCrossings = 0;
    auto afterCrossing = [&](std::int32_t& d, std::int32_t cell, std::int32_t lapCells) {
        if (lapCells <= 0) return;
        // The count restarts at the cells around 0, so only crossings on one side of it make up a
        // full lap.
        if (cell == 0 || cell == -1) {
            freeCrossings = 0;
        } else if (++freeCrossings == lapCells) {
            // On a map 20 tiles wide with 32-pixel tiles a lap is 40 * 16 = 640 pixels, so a
            // remaining 100000 shrinks to 160. The remainder keeps the sign of d.
            d = static_cast<std::int32_t>(d % (std::int64_t{lapCells} * h));
        }
    };
    if (dx != 0) {
        movingByPixels = 1;
        if (dx > 0) {
            for (;;) {
                // With a vertical offset the body also reaches into the row below, so the cell
                // under the next column must be open too. If either is blocked, the offset to the
                // right is given up and fineX moves back with it.
                if (!CanMove(x, y, 6) || (pixelOffsetY > 0 && !CanMove(x + 1, y, 2))) {
                    fineX -= 4 * pixelOffsetX;
                    pixelOffsetX = 0;
                    break;
                }
                // The sum is taken in 64 bits because dx may lie near the top of the int range.
                if (std::int64_t{dx} + pixelOffsetX < h) {
                    pixelOffsetX += dx;
                    fineX += 4 * dx;
                    break;
                }
                x += 1;
                crossedHalfTile = 1;
                fineX += 4 * h;
                if (dx == h) break;
                // dx may go negative here, and the next round settles it against the offset. With
                // a half tile of 16, an offset of 10 and dx = 10, the cell advances, dx becomes -6
                // and the offset ends at 4.
                dx -= h;
                afterCrossing(dx, x, lapCellsX);
                if (dx == 0) break;
            }
        } else {
            while (dx != 0) {
                if (!CanMove(x, y, 4) || (pixelOffsetY > 0 && !CanMove(x - 1, y, 2))) {
                    // At a wall on the left only the offset can still be closed: dx = -10 with an
                    // offset of 4 moves 4 pixels. After a crossing dx may be positive and is then
                    // added in full, since it only takes back the excess of the last half tile.
                    const std::int32_t m = std::max(dx, -pixelOffsetX);
                    fineX += 4 * m;
                    pixelOffsetX += m;
                    break;
                }
                if (dx + pixelOffsetX >= 0) {
                    pixelOffsetX += dx;
                    fineX += 4 * dx;
                    break;
                }
                x -= 1;
                crossedHalfTile = 1;
                fineX -= 4 * h;
                dx += h;
                afterCrossing(dx, x, lapCellsX);
            }
        }
    }
    // The crossings counted along x must not count towards a lap along y.
    freeCrossings = 0;
    if (dy != 0) {
        movingByPixels = 1;
        if (dy > 0) {
            for (;;) {
                // As for x with the axes exchanged: a horizontal offset means the column to the
                // right must be open as well. pixelOffsetX already holds the result of the x part.
                if (!CanMove(x, y, 2) || (pixelOffsetX > 0 && !CanMove(x, y + 1, 6))) {
                    fineY -= 4 * pixelOffsetY;
                    pixelOffsetY = 0;
                    break;
                }
                if (std::int64_t{dy} + pixelOffsetY < h) {
                    pixelOffsetY += dy;
                    fineY += 4 * dy;
                    break;
                }
                y += 1;
                crossedHalfTile = 1;
                fineY += 4 * h;
                if (dy == h) break;
                dy -= h;
                afterCrossing(dy, y, lapCellsY);
                if (dy == 0) break;
            }
        } else {
            while (dy != 0) {
                const bool upBlocked = !CanMove(x, y, 8);
                if (upBlocked || (pixelOffsetX > 0 && !CanMove(x, y - 1, 6))) {
                    const std::int32_t m =
                        upBlocked ? std::max(dy, -pixelOffsetY) : -std::min(pixelOffsetY, -dy);
                    fineY += 4 * m;
                    pixelOffsetY += m;
                    break;
                }
                if (dy + pixelOffsetY >= 0) {
                    pixelOffsetY += dy;
                    fineY += 4 * dy;
                    break;
                }
                y -= 1;
                crossedHalfTile = 1;
                fineY -= 4 * h;
                dy += h;
                afterCrossing(dy, y, lapCellsY);
            }
        }
    }
    // What was really moved, in quarter pixels; fineMoveX and fineMoveY collect it in whole
    // pixels.
    const std::int32_t movedX = fineX - oldFineX, movedY = fineY - oldFineY;
    fineMoveX += movedX / 4;
    fineMoveY += movedY / 4;
    stepLength = savedStep;
    Game_MapState& map = TheMapState;
    // Only the player moves the view, and not while the camera is locked. stepLength has to be
    // restored before this return.
    if (!isPlayer || TheSystemState.cameraLock) return;
    const std::int32_t sw = ScreenWidth / std::max(1, WindowScale);
    const std::int32_t sh = ScreenHeight / std::max(1, WindowScale);
    // The player's place on the screen in whole pixels, as both the fine position and the display
    // position are kept in quarter pixels.
    std::int32_t g = fineX / 4 - map.displayX / 4, v = fineY / 4 - map.displayY / 4;
    if (map.loopX && g < 0 && map.GetWidth() > 0) g = RepeatFrom(g, 0, map.GetWidth() * TileSize);
    if (map.loopY && v < 0 && map.GetHeight() > 0) v = RepeatFrom(v, 0, map.GetHeight() * TileSize);
    const std::int32_t cx = TheSystemState.playerCentreX, cy = TheSystemState.playerCentreY;
    // The map scrolls only when the player moves away from the centre and is already past it, so
    // the view rests while the player walks back towards the middle. With sh = 240, a tile of 16
    // and cy = 0, moving down scrolls once v exceeds 112, and by as much as the player moved.
    if (movedY > 0 && 4 * v > 2 * (sh + 2 * cy - TileSize)) map.ScrollDown(movedY);
    if (movedX < 0 && 4 * g < 2 * (sw + 2 * cx - TileSize)) map.ScrollLeft(-movedX);
    if (movedX > 0 && 4 * g > 2 * (sw + 2 * cx - TileSize)) map.ScrollRight(movedX);
    if (movedY < 0 && 4 * v < 2 * (sh + 2 * cy - TileSize)) map.ScrollUp(-movedY);
}
