/*
 * Carries out a picture command in three steps that share one PictureCommandCall: decoding fills
 * it from the interpreter's current command, the watch lines are written from it, and the run step
 * passes it to the picture list. The target field links the steps. It stays None until decoding
 * has met an operation and a source kind it knows, so an unknown one reaches the list as no call
 * at all. InstallPictureCommands has to run before the dispatcher can find the handler.
 */
#include "runtime/script/PictureCommands.h"

#include <algorithm>
#include <utility>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

// Plain enumerators, so they compare directly with the number taken from the operation word. That
// number can be larger than 3; such a value passes through the default branches and leaves the
// target at None.
enum Operation : std::int32_t { kNew = 0, kMove = 1, kDelete = 2, kDelayReset = 3 };

// Set in raw argument 13, this bit says that the colour is given by arguments 16 to 18 and that
// the rest of the word is not used.
constexpr std::int32_t kColourFromChannelsBit = 0x2000000;

// Holds a channel to 0..200. As this fits in eight bits, the three channels can be added into one
// word without one running into the next.
std::int32_t ColourChannel(std::int32_t value) {
    return std::clamp(value, 0, 200);
}

}  // namespace

// The operation word decides how the other arguments are read, so it comes first; colour, delay,
// zoom and range follow because several operations share them, and the switch at the end copies
// them into the fields of the chosen operation.
PictureCommandCall DecodePictureCommand(Game_Interpreter& interpreter) {
    PictureCommandCall call;
    // Without a current command the default call goes back; its target None makes the run step do
    // nothing.
    if (interpreter.currentCommand == nullptr) return call;
    const Game_EventCommand& command = *interpreter.currentCommand;
    const auto& a = command.arguments;
    const std::size_t count = a.size();
    // Numeric n is argument n (argument 0 is the code); a missing one reads as 0.
    auto value = [&](std::size_t n) -> std::int32_t {
        // Short argument lists are allowed: with 8 arguments, value(16) gives 0 instead of reading
        // past the end.
        return n < count ? interpreter.ResolveNumber(a[n]) : 0;
    };
    // Taken raw, not through ResolveNumber, because the word holds packed bits and not a number or
    // variable id.
    const PictureOperationWord word{count > 1 ? a[1] : 0};
    call.operation = word.Operation();
    const bool showOrMove = call.operation == kNew || call.operation == kMove;

    // Colour, delay and zoom of New and Move; the erase's own colour and delay.
    std::int32_t colour = kNeutralColourWord;
    // What a New or Move gets when its list is too short to name a delay, or when its zoom mode is
    // unknown: no delay and 100 for both zooms.
    std::int32_t delay = 0;
    std::int32_t zoomX = 100, zoomY = 100;
    if (showOrMove) {
        // Argument 13 exists only from 14 arguments on; a shorter command keeps the neutral
        // colour.
        if (count >= 14) {
            const std::int32_t raw = a[13];
            // Channels 100, 150 and 300 give 100 * 65536 + 150 * 256 + 200 = 6592200, the last one
            // having been clamped to 200.
            colour = (raw & kColourFromChannelsBit) != 0
                         ? ColourChannel(value(16)) * 65536 + ColourChannel(value(17)) * 256 +
                               ColourChannel(value(18))
                         : raw;
        }
        if (count >= 15) delay = value(14);
        // Mode 0 uses argument 10 for both zooms. Modes 1 and 2 set only the height or only the
        // width and leave the other at 100. Mode 3 takes the height from argument 19, and mode 4
        // asks for no change.
        switch (word.ZoomMode()) {
            case 0:
                zoomX = zoomY = value(10);
                break;
            case 1:
                zoomY = value(10);
                break;
            case 2:
                zoomX = value(10);
                break;
            case 3:
                zoomX = value(10);
                zoomY = value(19);
                break;
            case 4:
                zoomX = zoomY = KeepValue;
                break;
            default:
                break;
        }
    } else if (call.operation == kDelete) {
        // An erase has its delay at argument 4 and not 14, and its colour is never read from the
        // command.
        if (count >= 5) delay = value(4);
        colour = kKeepColourBit;
    }
    call.delay = delay;

    // The range, taken upwards whichever end the command gives first.
    call.first = call.last = value(2);
    // The argument with the other end of the range sits at a different place for each operation; 0
    // marks an operation that has none. If the command is too short to hold it, the range stays
    // the single picture of argument 2. Ends 10 and 5 become first 5 and last 10, the order that
    // the watch lines rely on.
    if (word.IdRange()) {
        std::size_t rangeArgument = 0;
        if (showOrMove) rangeArgument = 15;
        if (call.operation == kDelete) rangeArgument = 6;
        if (call.operation == kDelayReset) rangeArgument = 3;
        if (rangeArgument != 0 && count > rangeArgument) {
            const std::int32_t other = value(rangeArgument);
            call.first = std::min(call.first, other);
            call.last = std::max(call.last, other);
        }
    }

    const bool extended = word.Extended();
    const std::array<std::int32_t, 6> corners =
        extended ? std::array<std::int32_t, 6>{value(20), value(21), value(22),
                                               value(23), value(24), value(25)}
                 : std::array<std::int32_t, 6>{};
    switch (call.operation) {
        case kNew: {
            PictureShowParameters& p = call.show;
            p.divisionsX = value(4);
            p.divisionsY = value(5);
            p.x = value(8);
            p.y = value(9);
            p.pattern = value(6);
            p.opacity = value(7);
            p.blendWord = word.BlendKind();
            // The frame and the map link are added on top of the blend kind in the same word. When
            // both bits are set, the tiled frame wins.
            if (word.TiledFrame()) {
                p.blendWord += kBlendWordTiledFrame;
            } else if (word.MapLink()) {
                p.blendWord += kBlendWordMapLink;
            }
            p.frames = value(3);
            p.zoomX = zoomX;
            p.zoomY = zoomY;
            p.angle = value(11);
            p.anchor = word.Anchor();
            p.colourWord = colour;
            p.delay = delay;
            p.relative = word.Relative();
            const std::string text =
                command.strings.empty() ? std::string() : command.strings[0].str();
            switch (word.SourceKind()) {
                case PictureSourceKind::ImageFile:
                    call.source = text;
                    break;
                case PictureSourceKind::ImageFileByVariable:
                    // Argument 12 goes to ResolveString as it stands, since it names where the
                    // text is kept; a command without it passes 0.
                    call.source =
                        RestoreEscapeCodesForLog(interpreter.ResolveString(count > 12 ? a[12] : 0));
                    break;
                case PictureSourceKind::String:
                    call.source =
                        ExpandTextCodes(text, interpreter.mapEventId, interpreter.commonEventId,
                                        interpreter.mapId, false, false, nullptr, nullptr, false);
                    // Returns before the corner and kind handling below, so the extended bit has
                    // no effect on a string picture and p.kind keeps its default.
                    call.target = PictureCommandTarget::ShowStringPictureRange;
                    return call;
                case PictureSourceKind::Figure:
                    call.source = text;
                    break;
                case PictureSourceKind::FigureByVariable:
                    call.source =
                        RestoreEscapeCodes(interpreter.ResolveString(count > 12 ? a[12] : 0));
                    break;
                default:
                    // No such source: nothing is shown.
                    return call;
            }
            const bool figure = word.SourceKind() == PictureSourceKind::Figure ||
                                word.SourceKind() == PictureSourceKind::FigureByVariable;
            // Only image files take the corners; a figure with the extended bit is shown as an
            // ordinary one. With corners, the zoom and angle decoded above are replaced by
            // KeepValue.
            if (!figure && extended) {
                p.corners = corners;
                p.zoomX = p.zoomY = p.angle = KeepValue;
                p.kind = 5;
                call.target = PictureCommandTarget::ShowImagePictureRange;
            } else {
                p.kind = figure ? 4 : 0;
                call.target = PictureCommandTarget::ShowPictureRange;
            }
            break;
        }
        case kMove: {
            PictureMoveParameters& p = call.move;
            p.x = value(8);
            p.y = value(9);
            p.pattern = value(6);
            p.opacity = value(7);
            p.blendKind = word.BlendKind();
            p.frames = value(3);
            p.zoomX = zoomX;
            p.zoomY = zoomY;
            p.angle = value(11);
            p.colourWord = colour;
            p.delay = delay;
            p.relative = word.Relative();
            // Unlike New, a Move does not look at the source kind, so here the extended bit alone
            // decides.
            if (extended) {
                p.corners = corners;
                p.zoomX = p.zoomY = p.angle = KeepValue;
                call.target = PictureCommandTarget::MovePictureRangeExtended;
            } else {
                call.target = PictureCommandTarget::MovePictureRange;
            }
            break;
        }
        case kDelete:
            call.eraseFrames = value(3);
            call.eraseDelay = delay;
            call.eraseColourWord = colour;
            call.target = PictureCommandTarget::ErasePictureRange;
            break;
        case kDelayReset:
            call.target = PictureCommandTarget::ResetPictureDelays;
            break;
        default:
            break;
    }
    return call;
}

// Leaves at once unless the debug window is open and at least one picture is watched, so ordinary
// play builds no text here.
void WritePictureWatchLines(const PictureCommandCall& call) {
    if (DebugWindowOpen < 1 || DebugWatchedPictures.empty()) return;
    std::string name;
    switch (call.operation) {
        case kNew:
            name = TranslateMessageUtf8(u"New");
            break;
        case kMove:
            name = TranslateMessageUtf8(u"Move");
            break;
        case kDelete:
            name = TranslateMessageUtf8(u"Delete");
            break;
        case kDelayReset:
            name = TranslateMessageUtf8(u"Delay Reset");
            break;
        default:
            break;
    }
    // A delay of 30 turns "New" into "New(D30)", if the dictionary leaves both words as they are;
    // a delay of 0 adds nothing.
    if (call.operation != kDelayReset && call.delay >= 1)
        name += "(" + std::string(TranslateMessageUtf8(u"D")) + std::to_string(call.delay) + ")";
    // Walks the watched ids and not the range, both ends included, so a wide range costs no more
    // than the number of watched pictures in it. This needs first <= last; otherwise begin could
    // lie behind end and the loop would run past the set.
    const auto begin = DebugWatchedPictures.lower_bound(call.first);
    const auto end = DebugWatchedPictures.upper_bound(call.last);
    for (auto it = begin; it != end; ++it) {
        const std::string line = PictureWatchLine(*it, name);
        // The line is built in UTF-8, while the debug window is handed text in the game's code
        // page.
        AddDebugWindowText(ConvertUtf8ToCodePage(GameCodePageLocale(), line.c_str()));
        AddDebugWindowText("\r\n");
        DebugWindowDirty = 1;
    }
}

// Each case reads only the parameter group that decoding filled for that target; a new target
// needs both its decoding and a case here.
void RunPictureCommand(const PictureCommandCall& call, Game_PictureList& list) {
    switch (call.target) {
        case PictureCommandTarget::ShowPictureRange:
            list.ShowPictureRange(call.first, call.last, call.show, call.source);
            break;
        case PictureCommandTarget::ShowImagePictureRange:
            list.ShowImagePictureRange(call.first, call.last, call.show, call.source);
            break;
        case PictureCommandTarget::ShowStringPictureRange:
            list.ShowStringPictureRange(call.first, call.last, call.show, call.source);
            break;
        case PictureCommandTarget::MovePictureRange:
            list.MovePictureRange(call.first, call.last, call.move);
            break;
        case PictureCommandTarget::MovePictureRangeExtended:
            list.MovePictureRangeExtended(call.first, call.last, call.move);
            break;
        case PictureCommandTarget::ErasePictureRange:
            list.ErasePictureRange(call.first, call.last, call.eraseFrames, call.eraseDelay,
                                   call.eraseColourWord);
            break;
        case PictureCommandTarget::ResetPictureDelays:
            list.ResetPictureDelays(call.first, call.last);
            break;
        case PictureCommandTarget::None:
            break;
    }
}

bool CommandPicture(Game_Interpreter& interpreter) {
    const PictureCommandCall call = DecodePictureCommand(interpreter);
    // Written before the call below, so the lines are made while the list is still in the state
    // before this command.
    WritePictureWatchLines(call);
    RunPictureCommand(call, ThePictureList);
    return true;
}

void InstallPictureCommands() {
    // The list is installed first, so the handler is not reachable before it.
    InstallPictureList();
    SetCommandHandler(kPictureCommandCode, &CommandPicture);
}
