/*
 * Runs the script commands for messages, choices, debug text, virtual input and input locks, and
 * draws and reads the text input box. Each handler takes its command from the interpreter; the
 * message and choice handlers return false while an earlier text is still up, and the others
 * finish at once. Window state lives in TheGameSystem and input flags in TheInput, so the handlers
 * only set these and other code acts on them. The box is reached through a replaceable table of
 * library functions, and InstallMessageCommands must run before scripts can use any of this.
 */
#include "runtime/script/MessageCommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Source/Library/Main/DxBaseImage.h"
#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxLineInput.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/script/VariableCommands.h"

namespace {

// Has to equal the code under which InstallMessageCommands registers CommandChoices, since
// CommandMessage looks for it in the command that follows.
constexpr std::int32_t kChoicesCode = 102;

int LibrarySetDefaultFontType(int fontType) {
    return ZiDaz::SetDefaultFontType(fontType);
}

std::uint32_t LibraryComposeScreenColor(int red, int green, int blue) {
    return ZiDaz::ComposeScreenColor(red, green, blue);
}

int LibrarySetLineInputColors(const std::int64_t colours[17]) {
    return ZiDaz::SetLineInputColors(colours);
}

int LibraryDrawLineInput(int x, int y, int handle, int displayFlag) {
    return ZiDaz::DrawLineInput(x, y, handle, displayFlag);
}

// The handle comes first here but last in the library call; the other wrappers keep the order of
// their arguments.
int LibraryGetLineInputText(int handle, char* buffer, std::size_t size) {
    return ZiDaz::GetLineInputText(buffer, size, handle);
}

std::int32_t LibraryCheckLineInputState(std::int32_t handle) {
    return ZiDaz::CheckLineInputState(handle);
}

void LibraryDeleteLineInputHandle(std::int32_t handle) {
    ZiDaz::DeleteLineInputHandle(handle);
}

// The braces set all pointers to null first, so a service that is not assigned here stays null.
// The code that uses the table tests each pointer before calling it.
LineInputServices DefaultServices() {
    LineInputServices s{};
    s.setLineInputColors = &LibrarySetLineInputColors;
    s.drawLineInput = &LibraryDrawLineInput;
    s.getLineInputText = &LibraryGetLineInputText;
    s.setDefaultFontType = &LibrarySetDefaultFontType;
    s.composeScreenColor = &LibraryComposeScreenColor;
    return s;
}

LineInputServices gServices = DefaultServices();

// A text shorter than the prefix compares as different, so no length test is needed beforehand.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Expand(Game_Interpreter& interpreter, const std::string& text) {
    return ExpandTextCodes(text, interpreter.mapEventId, interpreter.commonEventId,
                           interpreter.mapId, false, false, nullptr, nullptr, false);
}

// System variable n has the id 9000000 + n, so SystemVariable(42) reads 9000042.
std::int32_t SystemVariable(std::int32_t n) {
    return TheVariables.GetValue(9000000 + n);
}

// A text that is not empty stands for a window in use. Both window commands ask this before they
// change anything, so returning false leaves no trace and the command can be run again.
bool WindowBusy() {
    return !TheGameSystem.messageText.empty() || !TheGameSystem.choiceText.empty();
}

// Appends a UTF-8 line in the game's code page to the debug window's text.
void AppendDebugText(const std::string& text) {
    AddDebugWindowText(ConvertUtf8ToCodePage(GameCodePageLocale(), text.c_str()));
}

// A watch command's rest: "ON=" and a number start a watch, "OFF=" and a number (or a number
// alone) stop one. The number text is expanded first.
struct WatchRequest {
    bool start = false;
    std::int32_t id = 0;
};

// "ON=12" starts a watch on 12, while "OFF=12" and "12" both stop it. The prefix is recognised
// before expansion, so a text code may supply the number but not the word.
WatchRequest ReadWatch(Game_Interpreter& interpreter, const std::string& rest) {
    WatchRequest request;
    std::string number = rest;
    if (StartsWith(rest, "ON=")) {
        request.start = true;
        number = rest.substr(3);
    } else if (StartsWith(rest, "OFF=")) {
        number = rest.substr(4);
    }
    request.id = LeadingNumber(Expand(interpreter, number));
    return request;
}

// The set of watched pictures changes even while the debug window is closed; only the line that
// announces it depends on the window.
void WatchPicture(Game_Interpreter& interpreter, const std::string& rest) {
    const WatchRequest request = ReadWatch(interpreter, rest);
    std::string line;
    if (request.start) {
        DebugWatchedPictures.insert(request.id);
        line = FormatNumberMessage(TranslateMessageUtf8(u"# 開始 ﾋﾟｸﾁｬ番号監視 %d"), request.id);
    } else {
        DebugWatchedPictures.erase(request.id);
        line = FormatNumberMessage(TranslateMessageUtf8(u"# 終了 ﾋﾟｸﾁｬ番号監視 %d"), request.id);
    }
    if (DebugWindowOpen == 1) {
        AppendDebugText(line);
        AddDebugWindowText("\r\n");
    }
    DebugWindowDirty = 1;
}

// The id is translated before it enters the set. ON and OFF therefore meet the same entry only
// when they are run by scripts with the same event ids, or when the absolute id is given.
void WatchVariableId(Game_Interpreter& interpreter, const std::string& rest) {
    const WatchRequest request = ReadWatch(interpreter, rest);
    std::int32_t id = request.id;
    // Ids relative to the running script are watched as the absolute ids they stand for.
    if (id >= 1600000 && id <= 1699999) {
        // In common event 7 the id 1600005 becomes 15000000 + 700 + 5 = 15000705. Only the last
        // two digits of the written id count.
        id = 15000000 + 100 * interpreter.commonEventId + id % 100;
    } else if (id >= 1100000 && id <= 1199999) {
        // Without a calling map event there is no absolute id to form, so the request is reported
        // and the set stays as it was.
        if (interpreter.mapEventId == -1) {
            ReportRuntimeError(
                true,
                FormatNumberMessage(
                    TranslateMessageUtf8(u"マップEvのセルフ変数に格納しようとしましたが、"
                                         u"呼出元マップEvがありませんでした => %d"),
                    request.id),
                GetScriptLocationText(), "");
            return;
        }
        // In map event 3 the id 1100004 becomes 1000000 + 30 + 4 = 1000034; only the last digit of
        // the written id counts.
        id = 1000000 + 10 * interpreter.mapEventId + id % 10;
    } else if (id >= 9190000 && id <= 9199999) {
        id = 9100000 + 10 * interpreter.mapEventId + id % 10;
    }
    std::string line;
    if (request.start) {
        DebugWatchedVariables.insert(id);
        line = FormatNumberMessage(TranslateMessageUtf8(u"# 開始 変数監視=> %d"), id);
    } else {
        DebugWatchedVariables.erase(id);
        line = FormatNumberMessage(TranslateMessageUtf8(u"# 停止 変数監視=> %d"), id);
    }
    if (DebugWindowOpen == 1) {
        AppendDebugText(line);
        AddDebugWindowText("\r\n");
    }
    DebugWindowDirty = 1;
}

// One of seven button slots: the three buttons, then up, down, left and right.
std::uint8_t* Slot(std::uint8_t* buttons, std::uint8_t& up, std::uint8_t& down, std::uint8_t& left,
                   std::uint8_t& right, std::int32_t slot) {
    // The flags are separate fields, so their addresses are gathered into one array to allow a
    // loop over them. The pointer returned leads to the caller's own field. The slot must lie in
    // 0..6, as it is not checked here; both loops that use it keep to that range.
    std::uint8_t* const slots[7] = {&buttons[0], &buttons[1], &buttons[2], &up,
                                    &down,       &left,       &right};
    return slots[slot];
}

// The game input's virtual press flags.
std::uint8_t* PressSlot(std::int32_t slot) {
    Game_Input& in = TheInput;
    return Slot(in.forceButton, in.forceUp, in.forceDown, in.forceLeft, in.forceRight, slot);
}

// The accept flags (read by the input update) and the movement-accept flags (read by the player).
std::uint8_t* AcceptSlot(std::int32_t slot) {
    Game_Input& in = TheInput;
    return Slot(in.buttonEnabled, in.upEnabled, in.downEnabled, in.leftEnabled, in.rightEnabled,
                slot);
}

std::uint8_t* MovementAcceptSlot(std::int32_t slot) {
    Game_Input& in = TheInput;
    return Slot(in.playerButtonEnabled, in.playerUpEnabled, in.playerDownEnabled,
                in.playerLeftEnabled, in.playerRightEnabled, slot);
}

// Bit of the command's settings for each button slot (bit 3 is not used).
constexpr std::int32_t kSlotBits[7] = {0x1, 0x2, 0x4, 0x80, 0x10, 0x20, 0x40};

// Script key codes start at 100: code 130 is slot 30. Codes outside 100..355 end at slot 0 or 255,
// so the result is a valid index for 256 entries. The subtraction is widened so that codes near
// the lowest int do not wrap.
std::size_t KeySlot(std::int32_t code) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t{code} - 100, 0, 255));
}

}  // namespace

// Gives the live table, so a replaced function takes effect with the next box that is drawn or
// read.
LineInputServices& GetLineInputServices() {
    return gServices;
}

void ResetLineInputServices() {
    gServices = DefaultServices();
}

// Shows the command's first string with the affixes, and takes in a choice command that follows
// directly. The result false means that a window is still busy and nothing was done; true means
// the command is finished, even if its text was too long to be shown.
bool CommandMessage(Game_Interpreter& interpreter) {
    if (WindowBusy()) return false;
    Game_System& s = TheGameSystem;
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::string text = command.strings.empty() ? std::string() : command.strings[0].str();
    // The affixes are system strings 26 and 27; a store without system strings adds none.
    const std::string prefix = TheVariables.GetString(9900026);
    const std::string suffix = TheVariables.GetString(9900027);
    std::string shown =
        ExpandTextCodes(text, interpreter.mapEventId, interpreter.commonEventId, interpreter.mapId,
                        false, true, prefix == kVariableErrorText ? nullptr : &prefix,
                        suffix == kVariableErrorText ? nullptr : &suffix, true);
    // An empty message still opens the window; one too long to lay out opens none.
    if (shown.empty()) shown = " ";
    // Leaves before StartMessage, so the interpreter is not set waiting for a window that will not
    // open.
    if (!TextWindowTextFits(shown.size())) return true;
    StartMessage(interpreter, shown);
    s.lastMessageText = shown;
    s.secondMessageText.clear();
    s.messageOpeningDelay = SystemVariable(10);
    // Both settings must be on. The copy is made from the expanded text without its text codes,
    // not from the raw command string.
    if (GameIniSettings.MainTextToClipboard >= 1 && GameIniSettings.ClipboardEnabled >= 1) {
        CopyTextToClipboard(StripTextCodes(shown));
    }
    s.closeMessageRequest = 0;
    // A choice right after the message is shown with it.
    const std::size_t next = static_cast<std::size_t>(interpreter.line) + 1;
    // The test for a negative line is needed beside the size test: with line -1 the unsigned sum
    // wraps to 0 and would pass as the first command.
    if (interpreter.list && interpreter.line >= 0 && next < interpreter.list->size() &&
        (*interpreter.list)[next].Code() == kChoicesCode) {
        // The line and the current command move on together, so that both name the choice command,
        // which is handled here instead of by CommandChoices.
        interpreter.line = static_cast<std::int32_t>(next);
        interpreter.currentCommand = &(*interpreter.list)[next];
        s.choicePendingResult = 0;
        // Set before StartChoices, so that the choice is already marked as belonging to the
        // message when its waiter is registered. It is taken back below if no choice window opens.
        s.messageWithChoices = 1;
        s.closeMessageAfterChoice = 0;
        // A copy, so that StartChoices works on strings of its own while it expands them, whatever
        // becomes of the list.
        const Game_EventCommand choices = *interpreter.currentCommand;
        if (!StartChoices(interpreter, choices)) {
            s.messageWithChoices = 0;
            s.closeMessageAfterChoice = 0;
        }
    }
    return true;
}

// For a choice that stands alone. The result of StartChoices is not needed: if no window opens,
// the cancel case has already been delivered and the command is finished either way.
bool CommandChoices(Game_Interpreter& interpreter) {
    if (WindowBusy()) return false;
    Game_System& s = TheGameSystem;
    s.choicePendingResult = 0;
    s.messageWithChoices = 0;
    s.closeMessageAfterChoice = 0;
    const Game_EventCommand choices = *interpreter.currentCommand;
    StartChoices(interpreter, choices);
    return true;
}

// Two prefixes turn the text into a watch request and return early. "MessageBox:" shows its box
// whether or not the debug window is open, and then goes on to the debug output below.
bool CommandDebugText(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::string text = command.strings.empty() ? std::string() : command.strings[0].str();
    if (StartsWith(text, "MessageBox:")) {
        const std::string shown = Expand(interpreter, text.substr(11));
        ShowShellMessageBox(ConvertUtf8ToWide(shown.c_str()), u"Message");
    } else if (StartsWith(text, "PictureWatch:")) {
        WatchPicture(interpreter, text.substr(13));
        return true;
    } else if (StartsWith(text, "ValWatch:")) {
        WatchVariableId(interpreter, text.substr(9));
        return true;
    }
    // Checked only after the prefixes, since the box and the watches work without the window. It
    // also spares the expansion of a text nobody would see.
    if (DebugWindowOpen != 1) return true;
    // The whole string is expanded here, so a message box text appears in the debug window with
    // its prefix. Line breaks become "\r\n", the form the other debug lines also use.
    const std::string expanded = ReplaceAllText(Expand(interpreter, text), "\n", "\r\n");
    AppendDebugText(StripTextCodes(expanded));
    std::string location = " -->[";
    if (interpreter.mapEventId != -1) {
        location += "MapEv" + std::to_string(interpreter.mapEventId) + "/";
    }
    if (interpreter.commonEventId != -1) {
        location += FormatNumberMessage(TranslateMessageUtf8(u"ｺﾓﾝ%d/"), interpreter.commonEventId);
    }
    location += FormatNumberMessage(TranslateMessageUtf8(u"%d行]"), interpreter.line);
    AppendDebugText(location);
    AddDebugWindowText("\r\n");
    DebugWindowDirty = 1;
    return true;
}

// The top four bits choose the device: 0 buttons, 1 a key, 2 the mouse. Flags are only ever set
// here and not cleared, so several such commands in a row add up.
bool CommandAutoInput(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t settings = CommandArgument(command, 1);
    Game_Input& in = TheInput;
    in.virtualInputGiven = 1;
    // The shift is done unsigned, so a set top bit does not spread into the result; the same holds
    // for CommandInputEnable.
    switch (static_cast<std::uint32_t>(settings) >> 28) {
        case 0:
            // Settings 0x11 press the first button and down, as bit 0x10 belongs to slot 4. The
            // directions do not follow bit order: up has the highest bit, 0x80.
            for (std::int32_t slot = 0; slot < 7; ++slot) {
                if (settings & kSlotBits[slot]) *PressSlot(slot) = 1;
            }
            break;
        case 1:
            in.forceKeys[KeySlot(interpreter.ResolveNumber(CommandArgument(command, 2)))] = 1;
            break;
        case 2:
            // The virtual mouse flags are kept as left, middle, right.
            if (settings & 0x1) in.forceMouse[0] = 1;
            if (settings & 0x2) in.forceMouse[2] = 1;
            if (settings & 0x4) in.forceMouse[1] = 1;
            // Position and wheel both read argument 2. With bits 0x8 and 0x10 set together, that
            // one argument serves as the x position and as the wheel value.
            if (settings & 0x8) {
                in.forceMouseX = interpreter.ResolveNumber(CommandArgument(command, 2));
                in.forceMouseY = interpreter.ResolveNumber(CommandArgument(command, 3));
            }
            if (settings & 0x10) {
                in.forceWheel = 1;
                in.forceWheelValue = interpreter.ResolveNumber(CommandArgument(command, 2));
            }
            break;
        default:
            break;
    }
    return true;
}

// Has the same device bits as CommandAutoInput, but device 1 covers keys, mouse and pad together.
// The stored flags mean "accepted", so a set bit in the settings writes 0.
bool CommandInputEnable(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t settings = CommandArgument(command, 1);
    Game_Input& in = TheInput;
    switch (static_cast<std::uint32_t>(settings) >> 28) {
        case 0:
            for (std::int32_t slot = 0; slot < 7; ++slot) {
                // Slots not named keep their state. For the named ones 0x200 blocks the input
                // altogether, 0x100 blocks only the player's movement, and neither bit allows both
                // again. With 0x110, down still registers as input but no longer as movement.
                if ((settings & kSlotBits[slot]) == 0) continue;
                *AcceptSlot(slot) = (settings & 0x200) == 0;
                *MovementAcceptSlot(slot) = (settings & 0x300) == 0;
            }
            break;
        case 1: {
            // 1 accepts and 0 blocks; for these devices bit 0x100 alone decides.
            const std::uint8_t value = (settings & 0x100) == 0;
            const auto allKeys = [&] {
                std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), value);
            };
            switch (settings & 0xF) {
                case 0:
                    // -1 as stored means every key; a variable holding -1 names one key.
                    if (CommandArgument(command, 2) == -1) {
                        allKeys();
                    } else {
                        in.keyEnabled[KeySlot(
                            interpreter.ResolveNumber(CommandArgument(command, 2)))] = value;
                    }
                    break;
                case 1:
                    in.mouseEnabled = value;
                    break;
                case 2:
                    in.padEnabled = value;
                    break;
                case 3:
                    allKeys();
                    in.mouseEnabled = value;
                    in.padEnabled = value;
                    break;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
    return true;
}

// Draws the box of the innermost running script, if it has one. Colours, font type and position
// are read anew on each call, so changes made by a script show at the next drawing.
void DrawStringInputBox(Game_Interpreter& interpreter) {
    // Follows the first child at each level down to an interpreter without children. Only that
    // one's box is drawn; handles further up the chain are passed over.
    const Game_Interpreter* deepest = &interpreter;
    while (!deepest->children.empty()) deepest = &deepest->children.front();
    if (deepest->lineInputHandle == 0) return;
    LineInputServices& services = gServices;
    std::int64_t colours[17];
    // Reading the colours is no command of the script, and it comes again every frame: a colour
    // the game lacks is black, neither reported (a box every frame) nor charged to the command
    // that happens to run next.
    constexpr std::int32_t kColourEntries[7] = {10, 10, 11, 10, 12, 10, 12};
    for (std::size_t i = 0; i < 7; ++i) {
        std::int32_t rgb[3];
        for (std::int32_t field = 0; field < 3; ++field) {
            const std::int32_t* cell =
                TheSystemDatabase.FindNumberCell(12, kColourEntries[i], field);
            // A missing cell and a negative one both give 0. There is no upper limit at this
            // point.
            rgb[field] = cell ? std::max(0, *cell) : 0;
        }
        colours[i] =
            services.composeScreenColor ? services.composeScreenColor(rgb[0], rgb[1], rgb[2]) : 0;
    }
    // All 17 entries must be filled, as the array starts uninitialised and is handed to the
    // library whole.
    for (std::size_t i = 7; i < 10; ++i) colours[i] = 0;
    for (std::size_t i = 10; i < 17; ++i) colours[i] = -1;
    if (services.setLineInputColors) services.setLineInputColors(colours);
    if (services.setDefaultFontType) {
        // A value outside 0..3 leaves the default font type as it was.
        switch (SystemVariable(42)) {
            case 0:
                services.setDefaultFontType(ZiDaz::DX_FONTTYPE_NORMAL);
                break;
            case 1:
                services.setDefaultFontType(ZiDaz::DX_FONTTYPE_ANTIALIASING_8X8);
                break;
            case 2:
                services.setDefaultFontType(ZiDaz::DX_FONTTYPE_EDGE);
                break;
            case 3:
                services.setDefaultFontType(ZiDaz::DX_FONTTYPE_ANTIALIASING_EDGE_8X8);
                break;
            default:
                break;
        }
    }
    if (services.drawLineInput) {
        // The variables hold game pixels, the library expects window pixels: 100 at scale 2 is
        // drawn at 200. A scale below 1 counts as 1, so the box is not pulled to the corner.
        const std::int32_t scale = std::max<std::int32_t>(1, WindowScale);
        services.drawLineInput(SystemVariable(40) * scale, SystemVariable(41) * scale,
                               deepest->lineInputHandle, 1);
    }
}

// Gives an empty string when there is no service or the call fails, so a caller cannot tell a
// failure from a box left empty.
std::string ReadLineInputText(std::int32_t handle) {
    if (!gServices.getLineInputText) return {};
    std::vector<char> buffer(kStringInputBufferSize, '\0');
    if (gServices.getLineInputText(handle, buffer.data(), buffer.size()) != 0) return {};
    // The length is searched only within the buffer, so a text that fills it without an end mark
    // does not lead to reading beyond it.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// Fills members of the shared link table that the map and text window links leave alone, so the
// order of these installations does not matter. The state check and the deletion of a handle are
// linked straight to the library wrappers; replacing the line input services does not change them.
void InstallMessageCommands() {
    SetCommandHandler(101, &CommandMessage);
    SetCommandHandler(102, &CommandChoices);
    SetCommandHandler(106, &CommandDebugText);
    SetCommandHandler(125, &CommandAutoInput);
    SetCommandHandler(126, &CommandInputEnable);
    InterpreterLinks& links = GetInterpreterLinks();
    links.drawStringInput = &DrawStringInputBox;
    links.getLineInputText = &ReadLineInputText;
    links.checkLineInputState = &LibraryCheckLineInputState;
    links.deleteLineInputHandle = &LibraryDeleteLineInputHandle;
}
