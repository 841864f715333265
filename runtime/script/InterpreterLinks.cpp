// What the interpreter and the variable store ask of the live map and its characters, and of the
// text windows. The interpreter stands above them all, so it fills in the links itself.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

// Party number 0 is the player and number n from 1 up is Follower(n - 1), so party number 3 asks
// for Follower(2). The result is null when there is no player or no such event, and the four
// property and graphic functions below test for that before they touch the character.
Game_Character* FindCharacter(VariableCharacter who) {
    if (!who.partyMember) return TheMapState.FindEvent(who.number);
    if (MapPlayer == nullptr) return nullptr;
    if (who.number == 0) return MapPlayer;
    return MapPlayer->Follower(who.number - 1);
}

// Returns false and leaves the value alone when the character is not there. An unknown property
// still counts as read and gives 0, so the result tells a missing character from a property that
// is merely zero.
bool ReadProperty(VariableCharacter who, std::int32_t property, std::int32_t& value) {
    Game_Character* c = FindCharacter(who);
    if (c == nullptr) return false;
    switch (property) {
        case 0:
            // Positions are kept in half tiles, and the division drops the half: 7 reads as tile
            // 3. It rounds toward zero, so -1 reads as tile 0. Properties 2 and 3 give the half
            // tiles undivided.
            value = c->x / 2;
            break;
        case 1:
            value = c->y / 2;
            break;
        case 2:
            value = c->x;
            break;
        case 3:
            value = c->y;
            break;
        case 4:
            value = c->drawYOffset;
            break;
        case 5:
            // A character may have no setting bytes at all; indexing the first one unchecked would
            // then read past the end.
            value = c->settingBytes.empty() ? 0 : c->settingBytes[0];
            break;
        case 6:
            value = c->direction;
            break;
        case 7:
            value = c->pixelOffsetX;
            break;
        case 8:
            value = c->pixelOffsetY;
            break;
        default:
            value = 0;
            break;
    }
    return true;
}

// The pixels from a character's offset to a written one; the distance between two 32-bit values
// is held to the int range, so that a far offset on one side never reads as one on the other.
std::int32_t PixelsToOffset(std::int32_t value, std::int32_t offset) {
    // The subtraction is done in 64 bits because the first operand is widened. A written
    // 2,000,000,000 against an offset of -2,000,000,000 gives 4,000,000,000, held to
    // 2,147,483,647; in 32 bits it would wrap to -294,967,296 and move the character the other
    // way.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{value} - offset, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}

// A tile position in half tiles; one beyond the int range stays at its edge, on its own side.
std::int32_t TilesToHalfTiles(std::int32_t tiles) {
    // Tile 5 becomes 10. Tile 1,500,000,000 doubles to 3,000,000,000 and is held to 2,147,483,647.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{tiles} * 2, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// The counterpart of ReadProperty with the same property numbers. A missing character or an
// unknown property is passed over silently, as there is no result to report it with.
void WriteProperty(VariableCharacter who, std::int32_t property, std::int32_t value) {
    Game_Character* c = FindCharacter(who);
    if (c == nullptr) return;
    switch (property) {
        case 0:
            c->x = TilesToHalfTiles(value);
            break;
        case 1:
            c->y = TilesToHalfTiles(value);
            break;
        case 2:
            c->x = value;
            break;
        case 3:
            c->y = value;
            break;
        case 4:
            c->drawYOffset = value;
            break;
        case 5:
            // Refresh comes before the size test and the write, so both work on the bytes as
            // Refresh leaves them and the written value is the last one to land.
            c->Refresh();
            if (!c->settingBytes.empty())
                c->settingBytes[0] = static_cast<std::uint8_t>(value & 0xFF);
            // For party members the whole value is passed on, not the masked byte, and this
            // happens even when the character has no setting bytes.
            if (who.partyMember) RecordPartyShadow(who.number, value, TheSystemState);
            break;
        case 6:
            // The direction is normalized with diagonalGraphics as it stands after Refresh, so
            // these two steps must keep their order.
            c->Refresh();
            c->direction = static_cast<std::int16_t>(
                NormalizeWrittenDirection(value, who.partyMember, c->diagonalGraphics != 0));
            break;
        case 7:
            // An offset is written as a move by the difference: with an offset of 5, writing 12
            // calls MoveByPixels(7, 0). The zero keeps this write from asking for movement on the
            // other axis.
            c->MoveByPixels(PixelsToOffset(value, c->pixelOffsetX), 0);
            break;
        case 8:
            c->MoveByPixels(0, PixelsToOffset(value, c->pixelOffsetY));
            break;
        default:
            break;
    }
}

bool ReadGraphic(VariableCharacter who, std::string& fileName) {
    Game_Character* c = FindCharacter(who);
    if (c == nullptr) return false;
    fileName = c->graphicName;
    return true;
}

// A false result means only that the character was not found; what SetGraphic makes of the file
// name is not passed back.
bool WriteGraphic(VariableCharacter who, const std::string& fileName) {
    Game_Character* c = FindCharacter(who);
    if (c == nullptr) return false;
    c->SetGraphic(fileName);
    return true;
}

}  // namespace

// The lambdas capture nothing and look at TheMapState and MapPlayer when they are called, so a
// change of map or player needs no new installation. Events are handed around by id and looked up
// anew on each call, which is why the links that take an id also cope with an event that is gone.
void InstallMapLinks() {
    InterpreterLinks& links = GetInterpreterLinks();
    links.mapId = [] { return TheMapState.mapId; };
    links.requestRefresh = [] { TheMapState.refreshRequest = 1; };
    links.refreshRequested = [] { return TheMapState.refreshRequest != 0; };
    links.refreshEvents = [] { TheMapState.RefreshEvents(); };
    links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
    // The first match in the order of the event list wins. An event that is being erased is passed
    // over even if its start flag is set; -1 means that none is starting.
    links.firstStartingEvent = []() -> std::int32_t {
        for (const Game_Event& e : TheMapState.events)
            if (e.startFlag && !e.IsErasing()) return e.id;
        return -1;
    };
    links.eventTrigger = [](std::int32_t id) -> std::int32_t {
        const Game_Event* e = TheMapState.FindEvent(id);
        return e ? e->triggerKind : -1;
    };
    links.clearStartFlag = [](std::int32_t id) {
        if (Game_Event* e = TheMapState.FindEvent(id)) e->ClearStartFlag();
    };
    // A page index below 0 means the event has no active page, and the answer is then null instead
    // of whatever list it last held.
    links.eventCommands = [](std::int32_t id) -> std::shared_ptr<const Game_CommandList> {
        const Game_Event* e = TheMapState.FindEvent(id);
        return e && e->pageIndex >= 0 ? e->commands : nullptr;
    };
    links.startTimedErase = [](std::int32_t id, std::int32_t frames) {
        if (Game_Event* e = TheMapState.FindEvent(id)) e->StartTimedErase(frames);
    };
    // A missing event has 0 pages, so a caller that checks its page number against the count finds
    // no valid page.
    links.eventPageCount = [](std::int32_t id) -> std::int32_t {
        const Game_Event* e = TheMapState.FindEvent(id);
        return e ? static_cast<std::int32_t>(e->Data().pages.size()) : 0;
    };
    links.eventPageCommands = [](std::int32_t id,
                                 std::int32_t page) -> std::shared_ptr<const Game_CommandList> {
        const Game_Event* e = TheMapState.FindEvent(id);
        // Pages count from 0 here. Both ends are tested before the index is used, and the null
        // event is ruled out first because the size test reads its data.
        if (e == nullptr || page < 0 || page >= static_cast<std::int32_t>(e->Data().pages.size()))
            return nullptr;
        // The page lies in the event's record, which the list keeps alive.
        return {e->record, &e->Data().pages[static_cast<std::size_t>(page)].commands};
    };
    links.requestEventStart = [](std::int32_t id) {
        if (Game_Event* e = TheMapState.FindEvent(id)) e->RequestStart();
    };
    // Accepts null, so the result of a failed character look-up can be passed straight in.
    links.routeRunning = [](Game_Character* c) { return c != nullptr && c->routeRunning != 0; };
    // Player and followers are asked only when a player exists; the events are searched in either
    // case.
    links.anyRouteRunning = []() {
        if (MapPlayer != nullptr) {
            if (MapPlayer->routeRunning) return true;
            for (const Game_Character& f : MapPlayer->followers)
                if (f.routeRunning) return true;
        }
        for (const Game_Event& e : TheMapState.events)
            if (e.routeRunning) return true;
        return false;
    };
    // Covers the same characters as anyRouteRunning, which therefore answers false right after
    // this call. A new kind of character with routes has to be added to both.
    links.stopAllRoutes = []() {
        if (MapPlayer != nullptr) {
            MapPlayer->routeRunning = 0;
            for (Game_Character& f : MapPlayer->followers) f.routeRunning = 0;
        }
        for (Game_Event& e : TheMapState.events) e.routeRunning = 0;
    };
    links.player = []() -> Game_Character* { return MapPlayer; };
    links.follower = [](std::int32_t index) -> Game_Character* {
        return MapPlayer ? MapPlayer->Follower(index) : nullptr;
    };
    links.characterId = [](Game_Character* c) { return c ? c->id : -1; };
    links.isScrolling = [] { return TheMapState.IsScrolling(); };
    links.lockFacingForEvent = [](std::int32_t id) {
        if (Game_Character* c = TheMapState.FindEvent(id)) c->LockFacingForEvent();
    };
    links.unlockFacing = [](std::int32_t id) {
        if (Game_Character* c = TheMapState.FindEvent(id)) c->UnlockFacing();
    };
    // The variable store gets plain function pointers to the helpers above, so its reads and
    // writes resolve characters by the rules of FindCharacter.
    VariableStoreLinks& store = GetVariableStoreLinks();
    store.liveMapId = [] { return TheMapState.mapId; };
    store.readCharacterProperty = &ReadProperty;
    store.writeCharacterProperty = &WriteProperty;
    store.readCharacterGraphic = &ReadGraphic;
    store.writeCharacterGraphic = &WriteGraphic;
}

// Fills members that InstallMapLinks leaves alone, so the two may run in either order. The active
// window is asked for at the moment of closing and not remembered here.
void InstallTextWindowLinks() {
    InterpreterLinks& links = GetInterpreterLinks();
    links.closeMessageWindow = [] { ActiveMessageWindowRef().Close(); };
    links.closeChoiceWindow = [] { ActiveChoiceWindowRef().Close(); };
}
