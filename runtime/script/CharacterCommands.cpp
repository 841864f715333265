/*
 * Reads the current command's arguments, resolves them through the interpreter and changes
 * characters, the loaded map or the party. Characters are reached through the interpreter links,
 * and the party-wide calls go through gPartyLinks; a missing link or character leaves that step
 * without effect. Placing a character acts at once, while a player transfer is only recorded in
 * TheGameSystem, one at a time. The tile commands write to TheMapState and then raise the request
 * flags that go with the change.
 */
#include "runtime/script/CharacterCommands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/TileSet.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

// The map renderer owns this request; the weak definition lets the commands stand without it.
__attribute__((weak)) std::uint8_t ImageListSkipTableRequest = 0;

namespace {

constexpr std::int32_t kLocationTarget = -10001;
constexpr std::int32_t kLocationType = 7;
constexpr std::int32_t kRestoreAllFlags = -1000000;
// ChipOf takes a raw argument below this as a literal and any other as a variable's id.
constexpr std::int32_t kFirstVariableId = 1000000;
constexpr int kPartySize = 6;

// A script's position in half tiles: any value stays a number (the placement reports one outside
// the map and puts the player at its edge), never an overflow.
std::int32_t HalfTiles(std::int32_t value, std::int32_t unit) {
    // The product is formed in 64 bits before it is clamped: 2,000,000,000 tiles times 2 gives
    // 4,000,000,000, which becomes 2,147,483,647.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{value} * unit, INT32_MIN, INT32_MAX));
}

// The functions look up MapPlayer at each call, so links built before the player exists still
// reach it later; with no player they do nothing.
PartyLinks LivePlayerLinks() {
    PartyLinks links{};
    links.gatherFollowers = [] {
        if (MapPlayer) MapPlayer->GatherFollowers();
    };
    links.setFollowerStepMode = [](std::int32_t mode) {
        if (MapPlayer == nullptr) return;
        MapPlayer->trailFrozen = static_cast<std::uint8_t>(mode);
        MapPlayer->lastStepWhileFrozen = 0;
    };
    return links;
}

PartyLinks gPartyLinks = LivePlayerLinks();

// Argument 0 is the command's code, so a handler's own arguments start at 1.
std::int32_t Arg(const Game_Interpreter& i, std::size_t n) {
    return CommandArgument(*i.currentCommand, n);
}

// The option bits sit in argument 5; a shorter command has neither the half-tile flag nor a
// transition.
bool HasOptions(const Game_Interpreter& i) {
    return i.currentCommand->arguments.size() >= 6;
}

bool ImageListMode() {
    return TheSystemState.mapDrawingMode == 1;
}

std::int32_t CurrentMapId() {
    const InterpreterLinks& links = GetInterpreterLinks();
    return links.mapId ? links.mapId() : -1;
}

Game_Character* Player() {
    const InterpreterLinks& links = GetInterpreterLinks();
    return links.player ? links.player() : nullptr;
}

// Party member 1 is the player, 2 to 6 the followers.
Game_Character* Member(std::int32_t m) {
    if (m == 1) return Player();
    const InterpreterLinks& links = GetInterpreterLinks();
    return links.follower ? links.follower(m - 2) : nullptr;
}

// A missing member reads as an empty graphic and SetMemberGraphic ignores it, so the loops over
// all six places need no check of their own.
std::string MemberGraphic(std::int32_t m) {
    const Game_Character* c = Member(m);
    return c ? c->graphicName : std::string();
}

void SetMemberGraphic(std::int32_t m, const std::string& name) {
    if (Game_Character* c = Member(m)) c->SetGraphic(name);
}

// Bits 4 to 7 of the options choose the transition: 0x21 is the half-tile flag plus t = 2. Drawing
// is suspended for t = 2 even when a transition is already running and no new one can start.
void StartTransferTransition(const Game_Interpreter& i) {
    if (!HasOptions(i)) return;
    const std::int32_t t = (Arg(i, 5) >> 4) & 15;
    Game_System& system = TheGameSystem;
    if (t == 2) system.drawingSuspended = 1;
    if ((t == 1 || t == 2) && system.IsTransitionFree()) system.StartTransitionNow();
}

// The target decides between three ways: the fixed location number reads a database row, -1
// transfers the player, and the rest name a character. A character is placed at once and the
// handler ends there; the other two share the transfer code below.
bool CommandMoveCharacter(Game_Interpreter& i) {
    const std::int32_t target = Arg(i, 1);
    bool transferPlayer = false, location = false, fromVariable = false;
    Game_Character* character = nullptr;
    if (target == kLocationTarget) {
        location = true;
    } else if (target == -1) {
        transferPlayer = true;
    } else if (target == -2) {
        character = i.FindCharacter(-1);
        if (character == nullptr) return true;
    } else {
        const std::int32_t who = i.ResolveNumber(target);
        if (who <= -1000) return true;
        if (who == -2) {
            // A literal -2 was handled above, so this -2 came out of resolving the argument. It
            // means the player, and the map argument is then ignored in favour of the current map.
            transferPlayer = fromVariable = true;
        } else {
            // The character is found as every command finds one, so a variable may hold the id
            // of the variable that holds the character's id.
            character = i.FindCharacter(who);
            if (character == nullptr) return true;
        }
    }
    const bool halfTiles = HasOptions(i) && (Arg(i, 5) & 1);
    if (character != nullptr) {
        character->PlaceAt(i.ResolveNumber(Arg(i, 2)), i.ResolveNumber(Arg(i, 3)),
                           halfTiles ? 1 : 0);
        return true;
    }
    Game_System& system = TheGameSystem;
    // Nothing has been written yet, so returning false here keeps the destination of the transfer
    // under way intact. Placing a character is not held back by this.
    if (system.transferPending || system.transitionActive) return false;
    std::int32_t map = 0, x = 0, y = 0;
    if (transferPlayer) {
        map = Arg(i, 4) == -1 || fromVariable ? CurrentMapId() : i.ResolveNumber(Arg(i, 4));
        // Transfers are stored in half tiles: x = 10 becomes 20 in whole tiles and stays 10 with
        // the half-tile option.
        const std::int32_t unit = halfTiles ? 1 : 2;
        x = HalfTiles(i.ResolveNumber(Arg(i, 2)), unit);
        y = HalfTiles(i.ResolveNumber(Arg(i, 3)), unit);
    } else if (location) {
        const std::int32_t row = i.ResolveNumber(Arg(i, 2));
        const Game_Database& db = TheSystemDatabase;
        // The row's fields are resolved too, so each may hold a variable id instead of a number.
        // Positions from the database count in whole tiles whatever the options say.
        map = i.ResolveNumber(db.ReadNumber(kLocationType, row, 0));
        x = HalfTiles(i.ResolveNumber(db.ReadNumber(kLocationType, row, 1)), 2);
        y = HalfTiles(i.ResolveNumber(db.ReadNumber(kLocationType, row, 2)), 2);
    }
    system.transferPending = 1;
    system.transferMap = map;
    system.transferX = x;
    system.transferY = y;
    const Game_Character* player = Player();
    // The player keeps facing the same way across the transfer; 2 stands in when there is no
    // player.
    system.transferDirection = player ? player->direction : 2;
    i.waitFrames = 1;
    StartTransferTransition(i);
    return true;
}

constexpr std::size_t kRouteCommandSteps = 2;

bool CommandMoveRoute(Game_Interpreter& i) {
    const std::int32_t who = Arg(i, 1);
    Game_Character* character = i.FindCharacter(who);
    if (character == nullptr) return true;
    character->Refresh();
    // A command without a route gives an empty one, which is still assigned to the character.
    const Game_MoveRoute route =
        i.currentCommand->moveRoute ? *i.currentCommand->moveRoute : Game_MoveRoute{};
    // The route is copied, its variables read and handed over: each of up to 65,536 commands is
    // work of its own.
    ChargeSteps(route.commands.size() * kRouteCommandSteps);
    // The raw argument is kept, not the character found, so a variable id stays a variable id in
    // the wait target.
    if (route.routeOptions & 0x04) i.routeWaitTarget = who;
    // Routes of game data below version 230 are handed over with their numbers unresolved.
    const Game_MoveRoute copy =
        TheBasicData.GameDataVersion() >= 230 ? i.ResolveRouteVariables(route) : route;
    character->AssignMoveRoute(copy);
    if (TheSystemState.runMoveRoutesAtOnce != 0) character->RunMoveRoute();
    return true;
}

// A chip argument: a literal names a chip of the tileset list, a variable's value a tile number.
std::int32_t ChipOf(Game_Interpreter& i, std::int32_t argument) {
    // The raw argument decides, not its value: a literal 50 is converted as a chip, but a variable
    // holding 50 is converted as a tile number.
    const std::int32_t n = i.ResolveNumber(argument);
    return argument < kFirstVariableId ? ConvertChipNumber(n) : ConvertTileNumber(n, 1);
}

bool CommandChangeChipFlags(Game_Interpreter& i) {
    Game_MapState& map = TheMapState;
    if (Arg(i, 1) == kRestoreAllFlags) {
        // Goes back to the flags in loadedTileFlags, which CommandChangeTileSet replaces, so
        // changes made before a tileset change do not return.
        map.tileFlags = map.loadedTileFlags;
        TheGameSystem.mapRendererSetupRequested = 1;
        return true;
    }
    std::int32_t n = ChipOf(i, Arg(i, 1));
    // In this mode the flag entry lies one further on: a converted number of 5 writes entry 6. The
    // range check must follow the shift.
    if (ImageListMode()) ++n;
    if (n >= 0 && n < static_cast<std::int32_t>(map.tileFlags.size()))
        map.tileFlags[static_cast<std::size_t>(n)] = Arg(i, 2);
    TheGameSystem.mapRendererSetupRequested = 1;
    return true;
}

bool CommandChangeTileSet(Game_Interpreter& i) {
    Game_MapState& map = TheMapState;
    const std::int32_t n = i.ResolveNumber(Arg(i, 1));
    if (n < 0 || n >= static_cast<std::int32_t>(map.tileSetList.Count())) return true;
    map.tileSet = map.tileSetList.tileSets[static_cast<std::size_t>(n)];
    // Only names that both lists hold are copied; further image names of the map stay as they
    // were.
    const std::size_t names = std::min(map.imageNames.size(), map.tileSet.imageFiles.size());
    for (std::size_t k = 0; k < names && k < static_cast<std::size_t>(kTileSetImageSlots); ++k)
        map.imageNames[k] = map.tileSet.imageFiles[k];
    map.tileFlags = map.tileSet.chipFlags;
    // The restore command of CommandChangeChipFlags must return to this tileset's flags, not to
    // those of the one before.
    map.loadedTileFlags = map.tileFlags;
    map.tileTags = map.tileSet.chipTags;
    TheGameSystem.characterGraphicsChanged = 1;
    TheGameSystem.mapRendererSetupRequested = 1;
    if (ImageListMode()) ImageListSkipTableRequest = 1;
    return true;
}

constexpr std::size_t kFilledCellsPerStep = 16;

// The start cell must lie on the map, or nothing happens; the size is cut to fit instead. On a map
// 20 wide, a fill from x = 15 with width 10 covers 5 columns.
bool CommandFillMapTiles(Game_Interpreter& i) {
    Game_MapState& map = TheMapState;
    const std::int32_t layer = i.ResolveNumber(Arg(i, 1));
    const std::int32_t x0 = i.ResolveNumber(Arg(i, 2));
    const std::int32_t y0 = i.ResolveNumber(Arg(i, 3));
    std::int32_t w = i.ResolveNumber(Arg(i, 4));
    std::int32_t h = i.ResolveNumber(Arg(i, 5));
    const std::int32_t n = ChipOf(i, Arg(i, 6));
    const std::int32_t mw = map.GetWidth(), mh = map.GetHeight();
    if (layer < 1 || layer > 3 || n < 0 || n >= static_cast<std::int32_t>(map.tileFlags.size()) ||
        x0 < 0 || x0 >= mw || y0 < 0 || y0 >= mh)
        return true;
    w = std::min(w, mw - x0);
    h = std::min(h, mh - y0);
    // A whole map of millions of cells filled is work by its size: 16 cells a step.
    if (w > 0 && h > 0) {
        // Charged for positive sizes only, since a negative one would turn into a huge unsigned
        // number. A fill of 500 by 500 cells costs 15,625 steps.
        ChargeSteps(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) /
                    kFilledCellsPerStep);
    }
    std::vector<std::int32_t>& cells = map.mapData.layers[static_cast<std::size_t>(layer - 1)];
    // The cell access below has no range check and relies on the layer holding the whole map.
    if (cells.size() < static_cast<std::size_t>(mw) * static_cast<std::size_t>(mh)) return true;
    // Cells are stored column by column: with a height of 15, cell (2, 3) is entry 33.
    auto cell = [&](std::int32_t cx, std::int32_t cy) -> std::int32_t& {
        return cells[static_cast<std::size_t>(cx) * static_cast<std::size_t>(mh) +
                     static_cast<std::size_t>(cy)];
    };
    // Tile numbers below 32 are stored as a group of 100,000 plus a part code: 3 becomes 404444,
    // group 4. Others are stored less 32, so 40 becomes 8.
    const std::int32_t stored = n < 32 ? n * 100000 + 104444 : n - 32;
    for (std::int32_t cx = x0; cx < x0 + w; ++cx)
        for (std::int32_t cy = y0; cy < y0 + h; ++cy) cell(cx, cy) = stored;
    // The filled cells and their neighbours join the autotiles around them again; a cell beyond
    // the map's edge counts as the same autotile.
    for (std::int32_t cx = std::max(0, x0 - 1); cx <= std::min(mw - 1, x0 + w); ++cx) {
        for (std::int32_t cy = std::max(0, y0 - 1); cy <= std::min(mh - 1, y0 + h); ++cy) {
            // Cells whose eight neighbours were all filled keep the value just written. For a 5 by
            // 5 fill at (10, 10) the loops visit 9 to 15 both ways and skip 11 to 13.
            const bool inside = cx > x0 && cx < x0 + w - 1 && cy > y0 && cy < y0 + h - 1;
            if (inside) continue;
            const std::int32_t k = cell(cx, cy) / 100000;
            // Plain tiles and group 1 take no part in the joining.
            if (k < 2) continue;
            std::uint8_t joined[9];
            for (int d = 0; d < 9; ++d) {
                // The nine places run row by row: d = 0 is (-1, -1), d = 4 the cell itself, d = 5
                // is (+1, 0).
                const std::int32_t nx = cx + d % 3 - 1, ny = cy + d / 3 - 1;
                if (nx < 0 || ny < 0 || nx >= mw || ny >= mh) {
                    joined[d] = 1;
                } else {
                    const std::int32_t v = cell(nx, ny);
                    joined[d] = v >= k * 100000 && v <= k * 100000 + 99999;
                }
            }
            // Only the part code changes and the group stays, so cells visited later still compare
            // correctly with this one.
            cell(cx, cy) = k * 100000 + ComputeAutotilePartCode(joined);
        }
    }
    if (ImageListMode()) ImageListSkipTableRequest = 1;
    return true;
}

void ReportMemberNumber(const char16_t* first, const char16_t* second) {
    ReportRuntimeError(true, TranslateMessageUtf8(first), TranslateMessageUtf8(second),
                       GetScriptLocationText());
}

std::string PartyName(Game_Interpreter& i) {
    const std::int32_t bits = Arg(i, 1);
    std::string name;
    if (bits & 0x100) {
        name = i.ResolveString(Arg(i, 3));
        // When the argument gives no string directly, its number is taken as the id of the string
        // variable to read.
        if (name == "<<ERROR>>") name = i.ResolveString(i.ResolveNumber(Arg(i, 3)));
    } else {
        const auto& strings = i.currentCommand->strings;
        name = strings.empty() ? std::string() : strings[0].str();
    }
    // The code is turned into a backslash first, so a backslash made here can still pair with a
    // neighbour and be reduced to one.
    name = ReplaceAllText(name, kLiteralBackslashCode, "\\");
    return ReplaceAllText(name, "\\\\", "\\");
}

void PartyWideOperation(std::int32_t sub) {
    Game_SystemState& state = TheSystemState;
    switch (sub) {
        case 0x00: {
            // Closes the gaps and keeps the order: A, none, B becomes A, B, none.
            std::vector<std::string> kept;
            for (std::int32_t m = 1; m <= kPartySize; ++m) {
                std::string g = MemberGraphic(m);
                if (!g.empty()) kept.push_back(std::move(g));
            }
            for (std::int32_t m = 1; m <= kPartySize; ++m) {
                const auto k = static_cast<std::size_t>(m - 1);
                SetMemberGraphic(m, k < kept.size() ? kept[k] : std::string());
            }
            break;
        }
        case 0x10:
            for (std::int32_t m = 1; m <= kPartySize; ++m) SetMemberGraphic(m, "");
            break;
        case 0x20:
            if (gPartyLinks.gatherFollowers) gPartyLinks.gatherFollowers();
            break;
        case 0x30:
        case 0x40:
            // Passes 1 for 0x30 and 0 for 0x40.
            if (gPartyLinks.setFollowerStepMode) gPartyLinks.setFollowerStepMode(sub == 0x30);
            break;
        case 0x50:
        case 0x60:
            for (std::int32_t m = 1; m <= kPartySize; ++m) {
                if (Game_Character* c = Member(m)) c->opacity = sub == 0x50 ? 0 : 255;
            }
            break;
        case 0x70:
            // Replaces the earlier snapshot. Empty graphics are stored too, so that each entry
            // keeps its member's place.
            state.partyGraphics.clear();
            for (std::int32_t m = 1; m <= kPartySize; ++m)
                state.partyGraphics.push_back(MemberGraphic(m));
            break;
        case 0x80:
            // With no snapshot stored, this clears the graphic of every member.
            for (std::int32_t m = 1; m <= kPartySize; ++m) {
                const auto k = static_cast<std::size_t>(m - 1);
                SetMemberGraphic(
                    m, k < state.partyGraphics.size() ? state.partyGraphics[k] : std::string());
            }
            break;
        case 0x90:
            state.partyFollowing = 1;
            break;
        case 0xA0:
            state.partyFollowing = 0;
            break;
        default:
            break;
    }
}

bool CommandPartyMember(Game_Interpreter& i) {
    // The followers take the party's shadow and load it anew.
    for (std::int32_t m = 2; m <= kPartySize; ++m) {
        if (Game_Character* c = Member(m)) {
            // The shadow is written to byte 0, which an empty list does not have yet.
            if (c->settingBytes.empty()) c->settingBytes.resize(1);
            c->settingBytes[0] = static_cast<std::uint8_t>(TheSystemState.playerShadow);
            c->appliedExtraGraphic = -1;
        }
    }
    const std::int32_t bits = Arg(i, 1);
    const std::int32_t operation = bits & 15;
    std::int32_t m = 0;
    // Only operations 0 to 2 use a member number; 3 and 4 go on without checking it.
    if (operation <= 2) {
        m = i.ResolveNumber(Arg(i, 2));
        if (m < 1) {
            ReportMemberNumber(u"キャラ操作エラー：「0」人目以下の値が指定されました",
                               u"この指定は「1」人目以上でなければなりません");
            return true;
        }
        if (m > kPartySize) {
            ReportMemberNumber(u"キャラ操作エラー：「7」人目以上の値が指定されました",
                               u"この指定は「6」人目以下でなければなりません");
            return true;
        }
    }
    std::string name;
    if (operation >= 1 && operation <= 3) name = PartyName(i);
    switch (operation) {
        case 0:
            SetMemberGraphic(m, "");
            break;
        case 1:
            // Runs from the back so that each graphic is read before it is overwritten. Inserting
            // at 2 moves 5 to 6 down to 2 to 3, and the sixth member's old graphic is lost.
            for (std::int32_t k = kPartySize; k >= m + 1; --k)
                SetMemberGraphic(k, MemberGraphic(k - 1));
            SetMemberGraphic(m, name);
            break;
        case 2:
            SetMemberGraphic(m, name);
            break;
        case 3:
            // Clears every member with this graphic, not just the first, and leaves the gaps open.
            for (std::int32_t k = 1; k <= kPartySize; ++k) {
                if (MemberGraphic(k) == name) SetMemberGraphic(k, "");
            }
            break;
        case 4:
            // The high bits choose the operation: 0x34 has operation 4 and runs case 0x30.
            PartyWideOperation(bits & 0xF0);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

// The reference is to the table the party command reads, so an entry changed through it counts
// from the next such command on.
PartyLinks& GetPartyLinks() {
    return gPartyLinks;
}

void ResetPartyLinks() {
    gPartyLinks = LivePlayerLinks();
}

void InstallCharacterCommands() {
    SetCommandHandler(130, &CommandMoveCharacter);
    SetCommandHandler(201, &CommandMoveRoute);
    SetCommandHandler(240, &CommandChangeChipFlags);
    SetCommandHandler(241, &CommandChangeTileSet);
    SetCommandHandler(242, &CommandFillMapTiles);
    SetCommandHandler(270, &CommandPartyMember);
}
