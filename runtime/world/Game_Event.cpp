/*
 * Drives one map event: it picks which page of the event's record applies, copies that page's
 * look, route and trigger into the character state, and then moves the event and starts its
 * commands. Construction and Refresh both go through SelectPage, the one place where page settings
 * are taken over. Update then runs each frame in a fixed order: erase fade, base movement, own
 * movement, touch check, seam wrap, start checks and the parallel interpreter. Positions x and y
 * count half tiles, while fineX and fineY count 2 * TileSize units per half tile. The record
 * pointer shares ownership of its whole block, which keeps the page table and command lists alive.
 */
#include "runtime/world/Game_Event.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/base/GameRandom.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

// While this is nonzero, SelectPage leaves graphic, opacity, blend mode, animation flags, move
// type, speeds and frequency as they are, but still takes over route, trigger and commands.
std::int32_t PostLoadUpdate = 0;

namespace {

// Directions follow the numeric keypad: 2 down, 4 left, 6 right, 8 up, with the odd numbers as
// diagonals. Anything else, 5 included, gives 0 on both axes, which StepInDirection treats as no
// step.
int DirDx(int d) {
    return (d == 3 || d == 6 || d == 9) ? 1 : (d == 1 || d == 4 || d == 7) ? -1 : 0;
}
int DirDy(int d) {
    return (d == 1 || d == 2 || d == 3) ? 1 : (d == 7 || d == 8 || d == 9) ? -1 : 0;
}

std::int32_t ReadVariable(std::int32_t id) {
    return TheVariables.GetValue(id);
}

std::shared_ptr<const Game_CommandList> NoCommands() {
    static const auto empty = std::make_shared<const Game_CommandList>();
    return empty;
}

// The block of an event made without a record: one record of defaults.
const std::shared_ptr<const Game_MapEvents>& NoRecord() {
    // The block holds one record rather than none, so that the default constructor can point at a
    // real element of it.
    static const auto empty = MakeMapEvents(std::vector<Game_EventData>(1));
    return empty;
}

// Set while an event is built for a map being loaded. The player still stands where it stood
// before the load (on the map left, or nowhere yet at the game's start) and is placed only
// afterwards, so the touch checks of the first page selection would measure against a place the
// player is not at. The map update after the placement checks every event against the player's
// real place.
bool BuildingEvent = false;

// The shortest difference on a looping axis.
std::int32_t ShortestDelta(std::int32_t d, std::int32_t size, bool loops) {
    // With size 40 a difference of 38 becomes -2, since the way across the seam is shorter. An
    // exact half, 20, keeps its sign because only a strictly shorter candidate wins. Only one map
    // size is tried either way, so both positions should lie within about one map of each other.
    if (!loops || size <= 0) return d;
    std::int32_t best = d;
    for (std::int32_t c : {d - size, d + size})
        if (std::abs(c) < std::abs(best)) best = c;
    return best;
}

// Moves a position that left a looping axis back by whole map sizes once its slide has ended.
void WrapAxis(std::int32_t& cell, std::int32_t& fine, std::int32_t rest, std::int32_t cells,
              std::int32_t span) {
    if (cells <= 0 || span <= 0) return;
    if (cell < 0 && fine >= rest) {
        // Rounds up to the whole maps needed to reach 0 or more: with 40 cells, -1 and -40 need
        // one map and -41 needs two, ending at 39, 0 and 39. The fine position shifts by the same
        // number of maps, so a slide in progress keeps its remaining distance.
        const std::int32_t times = (-cell + cells - 1) / cells;
        cell += times * cells;
        fine += times * span;
    } else if (cell >= cells && fine <= rest) {
        const std::int32_t times = cell / cells;
        cell -= times * cells;
        fine -= times * span;
    }
}

}  // namespace

Game_Event::Game_Event()
    : record(NoRecord(), NoRecord()->records.data()),
      commands(NoCommands()),
      table_(&NoRecord()->table),
      tableRecord_(record.get()) {
    id = 0;
}

// Wraps the single record in a block of its own, so that the event has a page table just like one
// built from a map's shared block.
Game_Event::Game_Event(std::int32_t map, const Game_EventData& data)
    : Game_Event(map, MakeMapEvents(std::vector<Game_EventData>{data}), 0) {}

// The record is an aliasing pointer: it points at one element but owns the whole block. table_ is
// a plain pointer into that block, and tableRecord_ remembers which record it belongs to, so that
// PageTable can tell when the record has been replaced.
Game_Event::Game_Event(std::int32_t map, const std::shared_ptr<const Game_MapEvents>& block,
                       std::size_t index)
    : mapId(map),
      record(block, &block->records[index]),
      commands(NoCommands()),
      table_(&block->table),
      tableRecord_(record.get()),
      tableIndex_(index) {
    const Game_EventData& data = *record;
    id = data.id;
    erased = 0;
    startFlag = 0;
    passThrough = 1;
    PlaceAt(data.x, data.y, 0);
    // Only the first page decides a half-tile start, whatever page is selected afterwards.
    if (table_->PageCountOf(index) > 0) {
        Game_MoveRoute first;
        first.options = table_->PagesOf(index)->options;
        if (first.IsShiftedHalfUp()) {
            // A tile row of 5 is half-tile row 10, so the shifted start is row 9. The fine
            // position has to be set along with it, or the figure would be drawn away from its
            // logical cell.
            y = 2 * data.y - 1;
            fineY = y * 2 * TileSize;
        }
        if (first.IsShiftedHalfLeft()) {
            x = 2 * data.x - 1;
            fineX = x * 2 * TileSize;
        }
    }
    // Cleared however the selection ends: a failed allocation is caught by the frame, which
    // goes on.
    struct Building {
        Building() { BuildingEvent = true; }
        ~Building() { BuildingEvent = false; }
    } building;
    Refresh();
}

const Game_EventPage& Game_Event::Page() const {
    // Callers get a reference, so the fallback is static: without a selected page they read
    // defaults instead of an element outside the vector.
    static const Game_EventPage kNoPage;
    const auto& pages = record->pages;
    if (pageIndex < 0 || static_cast<std::size_t>(pageIndex) >= pages.size()) return kNoPage;
    return pages[static_cast<std::size_t>(pageIndex)];
}

// Returns the block's prepared table while the record is still the one it was built for. Otherwise
// it builds a table in the caller's scratch, where the record is the only entry, at 0. The result
// may refer to scratch, so scratch must outlive every use of it.
const Game_EventPageTable& Game_Event::PageTable(Game_EventPageTable& scratch,
                                                 std::size_t& at) const {
    if (record.get() == tableRecord_) {
        at = tableIndex_;
        return *table_;
    }
    scratch.Add(*record);
    at = 0;
    return scratch;
}

void Game_Event::Refresh() {
    Game_EventPageTable scratch;
    std::size_t at = 0;
    const Game_EventPageTable& table = PageTable(scratch, at);
    const Game_PageSetUp* pages = table.PagesOf(at);
    std::int32_t selected = -1;
    if (!erased) {
        // Runs from the last page down, so the highest page whose condition holds wins: if pages 0
        // and 2 both hold, 2 is taken. The signed count makes an event without pages start at -1
        // and skip the loop.
        for (std::int32_t i = static_cast<std::int32_t>(table.PageCountOf(at)) - 1; i >= 0; --i) {
            if (pages[i].condition.Check(id, &ReadVariable)) {
                selected = i;
                break;
            }
        }
    }
    // Keeping the same page must change nothing, otherwise every refresh would restart the page
    // route and the parallel interpreter and reset the event's look.
    if (selected == pageIndex) return;
    SelectPage(selected, table, at);
}

// The index must be -1 or a valid page of the record at `at` in the table. A pending start is
// dropped first, since it was requested for the page being left.
void Game_Event::SelectPage(std::int32_t index, const Game_EventPageTable& table, std::size_t at) {
    pageIndex = index;
    startFlag = 0;
    if (index < 0) {
        tileGraphic = -1;
        SetGraphic("");
        SetOverlayGraphic("", 1);
        passThrough = 1;
        moveType = 0;
        triggerKind = 0;
        commands = NoCommands();
        // A size of 0 keeps RequestStart from raising the start flag while no page is active.
        commandListSize_ = 0;
        settingBytes.assign(1, 255);
        interpreters.clear();
        return;
    }
    const Game_PageSetUp& page = table.PagesOf(at)[index];
    tileGraphic = page.graphicTile;
    // The page's route settings; its commands stay in the record, which the event holds anyway.
    // A route assigned by a command goes on; the page route waits behind it.
    Game_MoveRoute& move = routeRunning ? savedRoute : currentRoute;
    move.setting0 = page.setting0;
    move.setting1 = page.setting1;
    move.setting2 = page.setting2;
    move.setting3 = page.setting3;
    move.options = page.options;
    move.routeOptions = page.routeOptions;
    move.commands = MoveCommandList::Within(record, page.routeCommands);
    if (routeRunning) {
        // The waiting page route is a new one, so it must begin at its first command when the
        // assigned route ends.
        savedCommandIndex = 0;
    } else {
        commandIndex = 0;
        routeRunning = 0;
    }
    // After loading a save the restored look and movement settings stay.
    if (!PostLoadUpdate) {
        SetGraphic(table.GraphicName(page));
        animateWhileMoving = move.AnimatesWhenMoving() ? 1 : 0;
        animateWhileStopped = move.AnimatesWhenStopped() ? 1 : 0;
        opacity = page.opacity;
        blendMode = page.blendMode;
        moveType = move.setting0;
        animationSpeed = move.setting1;
        moveSpeed = move.setting2;
        moveFrequency = move.setting3;
    }
    if (page.direction != direction) {
        direction = pageDirection = page.direction;
        rememberedDirection = 0;
    }
    if (page.pattern != pattern) pattern = standingPattern = page.pattern;
    eraseRemaining = eraseDuration = -1;
    extendedHitBox = move.HasExtendedContact() ? 1 : 0;
    fixedDirection = move.HasFixedDirection() ? 1 : 0;
    passThrough = move.PassesThrough() ? 1 : 0;
    topPriority = move.HasTopPriority() ? 1 : 0;
    triggerKind = page.condition.trigger;
    // Shares ownership with the record, so whoever holds this list keeps it valid even after the
    // event changes page or record.
    commands = std::shared_ptr<const Game_CommandList>(
        record, &record->pages[static_cast<std::size_t>(index)].commands);
    commandListSize_ = static_cast<std::int32_t>(page.commandListSize);
    const std::uint8_t* contact = table.ContactBytes(page);
    settingBytes.assign(contact, contact + page.contactCount);
    // A single byte is too short for GetContactRange, which then reports no extra range.
    if (settingBytes.empty()) settingBytes.assign(1, 255);
    stepLength = TheBasicData.StepLengthSetting() == 1 ? 2 : 1;
    // Interpreters of the previous page go before a parallel page gets its fresh one, so two pages
    // never run side by side.
    interpreters.clear();
    if (triggerKind == TriggerKind::Parallel) {
        SetupParallelInterpreter(interpreters.emplace_back());
    }
    if (!BuildingEvent) CheckAutoStart();
}

// Byte 1 is the horizontal and byte 2 the vertical range, in half tiles added on both sides of the
// event. Fewer than three bytes, or no page, mean 0.
std::int32_t Game_Event::GetContactRange(bool vertical) const {
    if (pageIndex < 0 || settingBytes.size() < 3) return 0;
    return vertical ? settingBytes[2] : settingBytes[1];
}

// Decides which touch check applies: CheckTouchPlayer starts only an event that is not walkable,
// CheckAutoStart only one that is. A visible event that cannot be passed is never walkable;
// otherwise the tiles under it decide.
bool Game_Event::IsWalkable() const {
    if (IsVisible() && !passThrough) return false;
    return TheMapState.CanPassTiles(x, y, 0, TheBasicData.StepLengthSetting() == 1 ? 2 : 1);
}

// Returns the command count even when an erase keeps the flag from being set, so a positive result
// does not prove that the event will start.
std::int32_t Game_Event::RequestStart() {
    const std::int32_t count = commandListSize_;
    if (count > 0 && !IsErasing()) startFlag = 1;
    return count;
}

void Game_Event::StartTimedErase(std::int32_t frames) {
    // Update fades from this stored value, not from the current opacity, which would otherwise
    // shrink faster with every frame.
    eraseOpacity = opacity;
    eraseRemaining = eraseDuration = frames;
    opacity = frames == 0 ? 0 : static_cast<std::int16_t>(opacity * frames / frames);
}

bool Game_Event::InMapEventList() const {
    for (const Game_EventData& record : TheMapState.EventRecords())
        if (record.id == id) return true;
    return false;
}

// Tests the player against the cell the event is about to enter, given in half tiles. Without
// extra ranges, a target of (10, 8) reaches columns 9 to 11 and row 8 only; a player with the
// extended hit box is also met on rows 7 and 9.
void Game_Event::CheckTouchPlayer(std::int32_t tx, std::int32_t ty) {
    const Game_Player* p = MapPlayer;
    if (p == nullptr || triggerKind != TriggerKind::EventTouch || MainInterpreterRunning() ||
        IsJumping() || !InMapEventList())
        return;
    const std::int32_t t = p->extendedHitBox ? 1 : 0;
    const std::int32_t cx = GetContactRange(false), cy = GetContactRange(true);
    // The cell this event steps into may lie beyond a looping map's seam.
    const std::int32_t px = TheMapState.ColumnNear(p->x, tx), py = TheMapState.RowNear(p->y, ty);
    if (ty - t - cy <= py && py <= ty + cy + t && tx - cx - 1 <= px && px <= tx + cx + 1 &&
        !IsWalkable())
        RequestStart();
}

void Game_Event::CheckAutoStart() {
    if (MainInterpreterRunning() || IsJumping()) return;
    if (triggerKind == TriggerKind::Automatic) {
        RequestStart();
        return;
    }
    const Game_Player* p = MapPlayer;
    if (triggerKind != TriggerKind::EventTouch || p == nullptr) return;
    const std::int32_t t = p->extendedHitBox ? 1 : 0;
    const std::int32_t cx = GetContactRange(false), cy = GetContactRange(true);
    const std::int32_t px = TheMapState.ColumnNear(p->x, x), py = TheMapState.RowNear(p->y, y);
    // The player's extended hit box widens the rows on both sides, but the lower side only if the
    // event has no extended hit box itself. With y at 8 and no contact range, that gives rows 7 to
    // 9, or 7 to 8 when both are extended.
    if (y - t - cy <= py && py - (extendedHitBox ? 0 : t) <= y + cy && x - cx - 1 <= px &&
        px <= x + cx + 1 && IsWalkable())
        RequestStart();
}

void Game_Event::DrawStringInput() {
    if (Game_Interpreter* interpreter = ParallelInterpreter())
        DrawInterpreterStringInput(*interpreter);
}

std::int32_t Game_Event::StepInDirection(int dir, bool turnFirst) {
    if (DirDx(dir) == 0 && DirDy(dir) == 0) return 0;
    // Checked before the move, while x and y still give the starting cell. A free way needs no
    // check unless the page has a contact range, which can reach the player without the step being
    // blocked.
    if (!CanMove(x, y, dir) || GetContactRange(false) != 0 || GetContactRange(true) != 0)
        CheckTouchPlayer(x + DirDx(dir) * stepLength, y + DirDy(dir) * stepLength);
    return MoveInDirection(dir, turnFirst);
}

std::int32_t Game_Event::StepDown(bool turnFirst) {
    return StepInDirection(2, turnFirst);
}
std::int32_t Game_Event::StepLeft(bool turnFirst) {
    return StepInDirection(4, turnFirst);
}
std::int32_t Game_Event::StepRight(bool turnFirst) {
    return StepInDirection(6, turnFirst);
}
std::int32_t Game_Event::StepUp(bool turnFirst) {
    return StepInDirection(8, turnFirst);
}
std::int32_t Game_Event::StepDownLeft(bool turnFirst) {
    return StepInDirection(1, turnFirst);
}
std::int32_t Game_Event::StepDownRight(bool turnFirst) {
    return StepInDirection(3, turnFirst);
}
std::int32_t Game_Event::StepUpLeft(bool turnFirst) {
    return StepInDirection(7, turnFirst);
}
std::int32_t Game_Event::StepUpRight(bool turnFirst) {
    return StepInDirection(9, turnFirst);
}

void Game_Event::MoveRandomStep() {
    RandomStep(true);
}

void Game_Event::MoveTowardPlayerStep() {
    if (MapPlayer != nullptr) StepTowardCell(MapPlayer->x, MapPlayer->y, true);
}

void Game_Event::MoveForwardStep() {
    StepInDirection(direction, false);
}

void Game_Event::MoveOnItsOwn() {
    if (!TheSystemState.moveDuringEvents && MainInterpreterRunning()) return;
    const std::int64_t f = moveFrequency;
    // The wait grows with the square of the frequency value: 3 needs more than 180 standing
    // frames, while 0 needs just one. The 64-bit product cannot overflow.
    if (standingFrames <= 20 * f * f) return;
    switch (moveType) {
        case 1:
            RunPageRoute();
            break;
        case 2: {
            // Results 0 to 3 take a random step, 4 goes forward, and 5 stays put and restarts the
            // wait from zero.
            const std::uint32_t r = GameRandom(0, 0) % 6;
            if (r <= 3)
                MoveRandomStep();
            else if (r == 4)
                MoveForwardStep();
            else
                standingFrames = 0;
            break;
        }
        case 3: {
            const Game_MapState& map = TheMapState;
            // Counted in half tiles, so 20 is ten tiles, both axes added together. Starting at the
            // limit makes the event wander at random when there is no player.
            std::int64_t distance = 20;
            if (MapPlayer != nullptr) {
                const std::int32_t dx =
                    ShortestDelta(x - MapPlayer->x, 2 * map.GetWidth(), map.loopX);
                const std::int32_t dy =
                    ShortestDelta(y - MapPlayer->y, 2 * map.GetHeight(), map.loopY);
                distance = std::abs(static_cast<std::int64_t>(dx)) +
                           std::abs(static_cast<std::int64_t>(dy));
            }
            if (distance >= 20) {
                MoveRandomStep();
                break;
            }
            const std::uint32_t r = GameRandom(0, 0) % 6;
            if (r <= 3)
                MoveTowardPlayerStep();
            else if (r == 4)
                MoveRandomStep();
            else
                MoveForwardStep();
            break;
        }
        default:
            break;
    }
}

void Game_Event::WrapOnLoopingMap() {
    const Game_MapState& map = TheMapState;
    const std::int32_t w = map.GetWidth(), h = map.GetHeight();
    if (map.loopX)
        WrapAxis(x, fineX, RestPosition(x, pixelOffsetX, TileSize), 2 * w, 4 * w * TileSize);
    if (map.loopY)
        WrapAxis(y, fineY, RestPosition(y, pixelOffsetY, TileSize), 2 * h, 4 * h * TileSize);
}

void Game_Event::Update() {
    const std::int32_t k = FrameStep();
    if (IsErasing() && !erased) {
        // Tested before the count is lowered, so the event is drawn fully faded before the next
        // update marks it erased and Refresh drops its page.
        if (eraseRemaining <= 0) {
            erased = 1;
            Refresh();
        }
        eraseRemaining -= k;
        // An erase over 0 frames would otherwise divide by zero. Starting from opacity 200 over 20
        // frames, 15 remaining frames give 150.
        const std::int64_t d = std::max(1, eraseDuration);
        // The count goes below zero on the frame the erase ends; the opacity stays at 0.
        opacity = static_cast<std::int16_t>(std::clamp<std::int64_t>(
            eraseOpacity * static_cast<std::int64_t>(eraseRemaining) / d, 0, 255));
    }
    Game_Character::Update();
    MoveOnItsOwn();
    if (pixelTotalX != 0 && pixelTotalY != 0) {
        const std::int32_t tx = pixelTotalX >= 1 ? x + 1 : x - 1 + (pixelOffsetX >= 1 ? 1 : 0);
        const std::int32_t ty = pixelTotalY >= 1 ? y + 1 : y - 1 + (pixelOffsetY >= 1 ? 1 : 0);
        CheckTouchPlayer(tx, ty);
    }
    WrapOnLoopingMap();
    CheckAutoStart();
    if (Game_Interpreter* interpreter = ParallelInterpreter(); interpreter && !IsErasing()) {
        // A parallel list that has ended is started again here, so it repeats for as long as its
        // page stays selected. During an erase it is neither restarted nor advanced.
        if (!IsInterpreterRunning(*interpreter)) StartInterpreter(*interpreter, commands, id, -1);
        UpdateInterpreter(*interpreter);
    }
    // These hold one frame's movement only. They are cleared last because the touch check above
    // still reads the totals, and the next frame must start again from zero.
    movingByPixels = crossedHalfTile = 0;
    pixelTotalX = pixelTotalY = 0;
    fineMoveX = fineMoveY = 0;
}
