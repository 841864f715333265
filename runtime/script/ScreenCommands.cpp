/*
 * Carries out the screen commands: tone and flash, transitions, shake, scrolling, and effects on
 * pictures, characters, the screen and its mask. Each handler that takes arguments wraps the
 * interpreter's current command in an Arguments reader, unpacks the bit fields of the flag word
 * and passes the resolved values on to the shared map, system or game state. A handler returns
 * true once it is done, also when there is no command or the selector is unknown. The two
 * transition handlers return false, with their work not done, while a transition runs.
 * InstallScreenCommands ties the handlers to their command codes.
 */
#include "runtime/script/ScreenCommands.h"

#include <algorithm>
#include <string>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

namespace {

// The arguments of the running command: the flag word (numeric 1) as stored, the others read
// through the variables. A missing argument reads as 0.
class Arguments {
  public:
    explicit Arguments(Game_Interpreter& interpreter)
        : interpreter_(interpreter),
          command_(interpreter.currentCommand),
          count_(command_ ? command_->arguments.size() : 0) {}

    bool Valid() const { return command_ != nullptr; }
    // The count of numeric arguments, the code (argument 0) among them.
    std::int32_t Numerics() const { return static_cast<std::int32_t>(count_); }
    // Gives the number exactly as written in the command, so a variable reference is not looked
    // up. The bound check also covers a missing command, because count_ is then 0.
    std::int32_t Stored(std::size_t n) const { return n < count_ ? command_->arguments[n] : 0; }
    std::int32_t Value(std::size_t n) const {
        return n < count_ ? interpreter_.ResolveNumber(command_->arguments[n]) : 0;
    }
    std::int32_t Flags() const { return Stored(1); }
    // String 0 with its codes expanded as a file name.
    std::string Name() const {
        // A missing command or an empty string list gives an empty name instead of reading
        // strings[0].
        const std::string text =
            command_ && !command_->strings.empty() ? command_->strings[0].str() : std::string();
        return RestoreEscapeCodes(ExpandTextCodes(text, interpreter_.mapEventId,
                                                  interpreter_.commonEventId, interpreter_.mapId,
                                                  true, false, nullptr, nullptr, false));
    }

  private:
    Game_Interpreter& interpreter_;
    const Game_EventCommand* command_;
    // Must stay declared after command_, because members are initialised in declaration order and
    // this one is computed from command_.
    std::size_t count_;
};

// Brings a 64-bit result back to 32 bits by clamping instead of wrapping: 3000000000 becomes
// 2147483647.
std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

bool WindowOpen() {
    return !TheGameSystem.messageText.empty() || !TheGameSystem.choiceText.empty();
}

// The debug window's watch lines of the effect command for the watched ids of the range.
void LogPictureWatch(std::int32_t first, std::int32_t last) {
    if (DebugWindowOpen != 1 || DebugWatchedPictures.empty()) return;
    const std::string name = TranslateMessageUtf8(u"Effect");
    // Walks only the watched ids inside the range, so a very wide range costs no more than the
    // watch list. With 3, 8 and 20 watched, the range 5..10 logs just 8.
    for (auto it = DebugWatchedPictures.lower_bound(first);
         it != DebugWatchedPictures.end() && *it <= last; ++it) {
        AddDebugWindowText(
            ConvertUtf8ToCodePage(GameCodePageLocale(), PictureWatchLine(*it, name).c_str()));
        AddDebugWindowText("\r\n");
        DebugWindowDirty = 1;
    }
}

// A character effect colour: each channel -100..100 packed as 0..200.
std::int32_t CharacterColour(std::int32_t r, std::int32_t g, std::int32_t b) {
    // Clamping comes before packing so that no channel can carry into its neighbour. For example
    // (-100, 0, 100) becomes 0, 100 and 200, packed as 100 * 256 + 200 = 25800.
    return (std::clamp(r, -100, 100) + 100) * 65536 + (std::clamp(g, -100, 100) + 100) * 256 +
           (std::clamp(b, -100, 100) + 100);
}

// The character id is argument 3 as stored and goes to FindCharacter unresolved, while most effect
// parameters are read through the variables. An id that finds no character makes the command do
// nothing.
void CharacterEffect(Game_Interpreter& interpreter, const Arguments& a, std::int32_t effect) {
    Game_Character* c = interpreter.FindCharacter(a.Stored(3));
    if (c == nullptr) return;
    switch (effect) {
        case 0:
            c->StartFlash(CharacterColour(a.Value(5), a.Value(6), a.Value(7)), a.Value(2));
            break;
        case 1:
            c->StartShake(a.Value(5), a.Value(6), a.Value(7), a.Value(2));
            break;
        case 2:
        case 3:
            // Effects 2 and 3 differ only in the second argument, which becomes 0 or 1.
            c->StartBlink(CharacterColour(a.Value(5), a.Value(6), a.Value(7)), effect - 2,
                          a.Value(2));
            break;
        case 4:
            c->StartOpacityChange(a.Value(5), a.Value(2));
            break;
        case 5:
            c->cellOverride = a.Value(5);
            break;
        case 6:
            c->drawYOffset = a.Value(5);
            break;
        case 7:
            c->MoveByPixels(a.Value(5), a.Value(6));
            break;
        case 8:
            // Taken as stored, not through the variables, and forced to 0 or 1, so 5 counts as 1.
            c->steppingMode = std::clamp(a.Stored(5), 0, 1);
            break;
        case 50:
            c->SetGraphic(a.Name());
            break;
        case 51:
            c->SetOverlayGraphic(a.Name(), a.Value(5));
            break;
        default:
            break;
    }
}

void ScreenEffect(const Arguments& a, std::int32_t effect) {
    switch (effect) {
        case 0:
            // The third zoom value is raised to at least 1, so a missing argument, which reads as
            // 0, is passed as 1.
            TheMapState.StartZoom(a.Value(5), a.Value(6), std::max(1, a.Value(7)), a.Value(2));
            break;
        case 10:
            TheSystemState.SetScreenEffect(-1, 0, 0, 0, 0);
            break;
        case 11:
        case 12:
        case 13:
        case 16:
        case 17:
        case 18:
            // Subtracting 10 turns effects 11..13 into 1..3 and 16..18 into 6..8. Effects 14 and
            // 15 have no case and do nothing.
            TheSystemState.SetScreenEffect(effect - 10, a.Value(5), a.Value(6), a.Value(7),
                                           a.Value(2));
            break;
        default:
            break;
    }
}

void SetMasked(Game_Character* c, std::uint8_t masked) {
    if (c != nullptr) c->masked = masked;
}

void MaskEffect(Game_Interpreter& interpreter, const Arguments& a, std::int32_t effect) {
    std::int32_t p5 = a.Value(5), p6 = a.Value(6), p7 = a.Value(7), frames = a.Value(2);
    const std::int32_t n3 = a.Value(3), n4 = a.Value(4);
    // The two ids may come in either order: 9 and 4 give the range 4..9.
    std::int32_t first = std::min(n3, n4), last = std::max(n3, n4);
    switch (effect) {
        case 0: {
            // Taking the mask off ignores the ids of the command and uses a range that covers all
            // but the outermost 32-bit values, then resets the mask screen as well.
            std::int32_t all = -2147483647, allEnd = 2147483646;
            std::int32_t kind = static_cast<std::int32_t>(PictureEffectKind::MaskOff);
            ApplyPictureEffect(all, allEnd, kind, p5, p6, p7, frames);
            TheMaskScreen.Reset();
            break;
        }
        case 1:
        case 2: {
            // Effects 1 and 2 become picture effect kinds 1001 and 1002, applied to the given
            // range.
            std::int32_t kind = 1000 + effect;
            ApplyPictureEffect(first, last, kind, p5, p6, p7, frames);
            break;
        }
        case 3:
        case 4:
            TheMaskScreen.Fill(effect - 3);
            break;
        case 5:
        case 6:
            TheMaskScreen.DrawImage(p5, p6, effect - 5, a.Stored(7) == 1 ? 1 : 0, a.Name());
            break;
        case 7:
        case 8: {
            const std::uint8_t masked = effect == 7 ? 1 : 0;
            const InterpreterLinks& links = GetInterpreterLinks();
            if (links.follower) {
                // Negative ids name special characters: -7..-3 are followers 4..0, -2 is the
                // player and -1 the map event running the command. The range -5..2 therefore
                // reaches followers 2, 1 and 0, the player, the running event, and the map events
                // with ids 1 and 2.
                for (std::int32_t id = std::max(first, -7); id <= std::min(last, -3); ++id) {
                    SetMasked(links.follower(-3 - id), masked);
                }
            }
            if (first <= -2 && -2 <= last && links.player) SetMasked(links.player(), masked);
            // A mapEventId of -1 means there is no running map event to mark, so id -1 is then
            // skipped.
            if (first <= -1 && -1 <= last && interpreter.mapEventId != -1 && links.event) {
                SetMasked(links.event(interpreter.mapEventId), masked);
            }
            for (Game_Event& event : TheMapState.events) {
                if (event.id >= first && event.id <= last) event.masked = masked;
            }
            break;
        }
        case 9:
        case 10:
            TheSystemState.mapMaskScreen = effect == 9 ? 1 : 0;
            break;
        default:
            break;
    }
}

}  // namespace

std::int32_t TonePercentToOffset(std::int32_t percent) {
    // 100 percent is neutral: 0, 100 and 200 give -255, 0 and 255. Division truncates towards
    // zero, so 50 gives -127 and 150 gives 127. The product is formed in 64 bits because a
    // percentage from a variable can be large enough to overflow 32.
    return Saturate((std::int64_t{percent} - 100) * 255 / 100);
}

bool CommandScreenTone(Game_Interpreter& interpreter) {
    const Arguments a(interpreter);
    if (!a.Valid()) return true;
    const std::int32_t flags = a.Flags();
    std::int32_t r, g, b;
    // Numerics counts the command code too, so 4 means that argument 3 is present. Shorter
    // commands pack the percentages into the flag word, red lowest: 0x649632 holds red 50, green
    // 150 and blue 100, which become -127, 127 and 0.
    if (a.Numerics() >= 4) {
        r = a.Value(3);
        g = a.Value(4);
        b = a.Value(5);
    } else {
        r = flags & 0xFF;
        g = (flags >> 8) & 0xFF;
        b = (flags >> 16) & 0xFF;
    }
    const std::int32_t frames = a.Value(2);
    r = TonePercentToOffset(r);
    g = TonePercentToOffset(g);
    b = TonePercentToOffset(b);
    // Bit 24 lies above the three packed channel bytes, so it can choose a flash over a lasting
    // tone change in both forms.
    if ((flags & (1 << 24)) != 0) {
        StartFlash(r, g, b, frames);
    } else {
        StartToneChange(r, g, b, frames);
    }
    return true;
}

bool CommandTransitionSettings(Game_Interpreter& interpreter) {
    const Arguments a(interpreter);
    if (!a.Valid()) return true;
    // For this command argument 1 is the image number, used as stored, and not a set of flags.
    const std::int32_t image = a.Flags();
    const std::int32_t second = a.Value(2);
    // The short form packs the time into the low 16 bits of argument 2, below the mode in bit 16:
    // 65566 is mode 1 with time 30. The long form takes the time from argument 3 but still reads
    // the mode from bit 16.
    const std::int32_t time = a.Numerics() >= 4 ? a.Value(3) : second & 0xFFFF;
    const std::int32_t mode = (second >> 16) & 1;
    // Image -2 loads the image already chosen again and leaves its time and mode as they are, so
    // the saved settings go on naming that image: a save loaded in a new session, which has no
    // current image to load again, gets the game's image back instead of none.
    if (image != -2) {
        TheSystemState.transitionImage = image;
        TheSystemState.transitionTime = time;
        TheSystemState.transitionMode = static_cast<std::uint8_t>(mode);
    }
    TheGameSystem.SetTransition(image, time, mode);
    return true;
}

bool CommandPrepareTransition(Game_Interpreter& interpreter) {
    (void)interpreter;
    // Nothing is prepared while message or choice text is present or another transition runs;
    // false reports that the command has not been carried out.
    if (WindowOpen() || TheGameSystem.TransitionRunning()) return false;
    TheGameSystem.PrepareTransition();
    return true;
}

bool CommandExecuteTransition(Game_Interpreter& interpreter) {
    Game_System& s = TheGameSystem;
    // Lets the command work without a separate prepare command before it.
    if (s.transitionPrepared == 0) CommandPrepareTransition(interpreter);
    if (s.TransitionRunning()) return false;
    s.ExecuteTransition();
    return true;
}

bool CommandScreenShake(Game_Interpreter& interpreter) {
    const Arguments a(interpreter);
    if (!a.Valid()) return true;
    const std::int32_t flags = a.Flags();
    // Bits 0..3 and 4..7 are the two shake strengths passed on, and bits 8..11 the axis: 0x153
    // passes 3 and 5 on axis 1. Axis value 2 stops the shake instead, and higher values do
    // nothing.
    const std::int32_t axis = (flags >> 8) & 0xF;
    if (axis == 0 || axis == 1) {
        TheMapState.StartShake(flags & 0xF, (flags >> 4) & 0xF, axis, a.Value(2));
    } else if (axis == 2) {
        TheMapState.StopShake();
    }
    return true;
}

bool CommandScreenScroll(Game_Interpreter& interpreter) {
    const Arguments a(interpreter);
    if (!a.Valid()) return true;
    const std::int32_t flags = a.Flags();
    const std::int32_t kind = flags & 0xF;
    const std::int32_t speed = (flags >> 4) & 0xF;
    Game_MapState& map = TheMapState;
    switch (kind) {
        case 0: {
            // Scroll distances count TileSize * 4 units to a tile. Arguments are whole tiles
            // unless bit 9 is set, when each step is 4 units. With a TileSize of 32, an argument
            // of 3 means 384 units, or 12 with bit 9.
            const std::int64_t unit = (flags & (1 << 9)) != 0 ? 4 : std::int64_t{TileSize} * 4;
            map.StartScroll(Saturate(a.Value(2) * unit), Saturate(a.Value(3) * unit), speed);
            break;
        }
        case 1: {
            const InterpreterLinks& links = GetInterpreterLinks();
            Game_Character* player = links.player ? links.player() : nullptr;
            if (player == nullptr) break;
            // Keeps the division in target from dividing by zero.
            const std::int64_t scale = std::max(1, WindowScale);
            auto target = [&](std::int32_t half, std::int32_t screen, std::int32_t offset,
                              bool loops, std::int32_t mapTiles, std::int32_t shownTiles) {
                // Finds the map offset that centres the player on one axis. Positions count half
                // tiles, and adding 1 reaches the middle of the tile. With TileSize 32, a 640
                // screen at scale 1, no offset and position 20, this is 2 * (21 * 32 - 640) = 64
                // units.
                std::int64_t t = 2 * ((std::int64_t{half} + 1) * TileSize - screen / scale -
                                      2 * std::int64_t{offset});
                // A map that does not loop stops at its edges. The lower bound must be applied
                // last: on a map 15 tiles wide with 20 shown the upper bound is negative, and the
                // offset then ends at 0.
                if (!loops) {
                    t = std::min<std::int64_t>(
                        t, (std::int64_t{mapTiles} - shownTiles) * TileSize * 4);
                    t = std::max<std::int64_t>(t, 0);
                }
                return t;
            };
            const std::int64_t tx = target(player->x, ScreenWidth, TheSystemState.playerCentreX,
                                           map.loopX != 0, map.GetWidth(), 20);
            const std::int64_t ty = target(player->y, ScreenHeight, TheSystemState.playerCentreY,
                                           map.loopY != 0, map.GetHeight(), 15);
            // StartScroll takes a distance, as in the case above, so the current display position
            // is subtracted from the target.
            map.StartScroll(Saturate(tx - map.displayX), Saturate(ty - map.displayY), speed);
            break;
        }
        case 2:
            TheSystemState.cameraLock = 1;
            break;
        case 3:
            TheSystemState.cameraLock = 0;
            break;
        default:
            break;
    }
    // Only the two scrolling kinds set or clear the wait; locking or unlocking the camera leaves
    // an earlier one as it was.
    if (kind == 0 || kind == 1) interpreter.waitingForScroll = (flags >> 8) & 1;
    return true;
}

bool CommandEffect(Game_Interpreter& interpreter) {
    const Arguments a(interpreter);
    if (!a.Valid()) return true;
    const std::int32_t flags = a.Flags();
    // The low 4 bits of the flag word choose the target and the next 8 the effect: 0x321 is target
    // 1, a character, with effect 50, which sets its graphic.
    const std::int32_t effect = (flags >> 4) & 0xFF;
    switch (flags & 0xF) {
        case 0: {
            const std::int32_t n3 = a.Value(3), n4 = a.Value(4);
            std::int32_t first = std::min(n3, n4), last = std::max(n3, n4);
            std::int32_t kind = effect, p1 = a.Value(5), p2 = a.Value(6), p3 = a.Value(7);
            std::int32_t frames = a.Value(2);
            ApplyPictureEffect(first, last, kind, p1, p2, p3, frames);
            // Logs after the effect has been applied, with the range worked out again from the
            // command's own ids.
            LogPictureWatch(std::min(n3, n4), std::max(n3, n4));
            break;
        }
        case 1:
            CharacterEffect(interpreter, a, effect);
            break;
        case 2:
            ScreenEffect(a, effect);
            break;
        case 3:
            MaskEffect(interpreter, a, effect);
            break;
        default:
            break;
    }
    return true;
}

void InstallScreenCommands() {
    SetCommandHandler(kScreenToneCommandCode, &CommandScreenTone);
    SetCommandHandler(kTransitionSettingsCommandCode, &CommandTransitionSettings);
    SetCommandHandler(kPrepareTransitionCommandCode, &CommandPrepareTransition);
    SetCommandHandler(kExecuteTransitionCommandCode, &CommandExecuteTransition);
    SetCommandHandler(kScreenShakeCommandCode, &CommandScreenShake);
    SetCommandHandler(kScreenScrollCommandCode, &CommandScreenScroll);
    SetCommandHandler(kEffectCommandCode, &CommandEffect);
}
