/*
 * Carries out two event commands, one that computes a value and stores it in a variable and one
 * that reads player input. A variable command runs either on cells resolved beforehand or in a
 * general form, which works out destination and operands from the settings bits and repeats for a
 * range. In the general form a destination that is an integer id goes through a calculation on the
 * two operands and then an assignment onto the old value, while other destinations join texts.
 * Installation must come first, since it connects both commands and the input evaluation to the
 * interpreter.
 */
#include "runtime/script/VariableCommands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "runtime/base/GameRandom.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"

namespace {

using namespace set_variable;

// The digits matter because results are truncated, not rounded. This value lies just under pi, so
// Direction(1, 1) comes to slightly more than 450 and stays 450, while Sine(300) comes to slightly
// less than 500 and gives 499.
constexpr double kPi = 3.1415926535;

// 32-bit arithmetic that wraps instead of overflowing.
std::int32_t Wrap(std::int64_t value) {
    // Keeps the low 32 bits: 2147483648 becomes -2147483648. Going through unsigned types makes
    // the reduction modulo 2^32 explicit.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Division and remainder; a zero divisor is taken by the caller. INT_MIN / -1 does not fit (and
// traps on the processor): it gives INT_MIN, and its remainder 0.
std::int32_t Divide(std::int32_t a, std::int32_t b) {
    if (b == -1) return Wrap(-static_cast<std::int64_t>(a));
    return a / b;
}
std::int32_t Remainder(std::int32_t a, std::int32_t b) {
    if (b == -1) return 0;
    return a % b;
}

// A double cut toward zero to a 64-bit integer, held to that range.
std::int64_t Truncate(double v) {
    if (std::isnan(v)) return 0;
    // The bound sits a little below 2^63 (about 9.223e18), so the cast below sees only values that
    // fit; casting a double outside the target range is undefined.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Takes tenths of a degree and gives thousandths: 900 is a right angle and yields 1000. The
// fraction is cut toward zero, so small negative results become 0.
std::int32_t Sine(double v) {
    return static_cast<std::int32_t>(Truncate(std::sin(v * kPi / 1800.0) * 1000.0));
}
std::int32_t Cosine(double v) {
    return static_cast<std::int32_t>(Truncate(std::cos(v * kPi / 1800.0) * 1000.0));
}

// The direction of (l, r) in tenths of a degree, the truncation before adding the full turn.
std::int32_t Direction(std::int32_t l, std::int32_t r) {
    // Cutting first means an angle of -0.5 tenths becomes 0 and not 3599.
    const auto t = static_cast<std::int32_t>(Truncate(std::atan2(r, l) / kPi * 1800.0));
    // t lies between -1800 and 1800, so adding 3600 makes the sum positive and the result falls in
    // 0 to 3599. For (0, -1), t is -900 and the direction 2700. The pair (0, 0) gives 0.
    return (3600 + t) % 3600;
}

// The random number between l and r inclusive.
std::int32_t RandomBetween(std::int32_t l, std::int32_t r) {
    // The bounds may come in either order, as the distance is made positive next and the smaller
    // bound is added at the end. For 6 and 1 the distance is 5 and the span 6; a draw of 20 leaves
    // offset 2 and gives 3.
    const auto difference =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(l) - static_cast<std::uint32_t>(r));
    // Negated as unsigned, because the negative of INT_MIN does not fit a signed 32-bit integer.
    const std::uint32_t magnitude = difference < 0 ? 0u - static_cast<std::uint32_t>(difference)
                                                   : static_cast<std::uint32_t>(difference);
    const std::uint32_t span = magnitude + 1u;
    // One number is drawn even when both bounds are equal and the outcome is fixed, so the
    // generator advances by the same amount for any operands.
    const std::uint32_t draw = GameRandom(0, 0);
    // The span of the whole 32-bit range wraps to 0: every draw lies in it.
    const std::uint32_t offset = span == 0 ? draw : draw % span;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::min(l, r)) + offset);
}

// An operand: the value of an integer id (literals included), or the number a text starts with.
std::int32_t ReadOperand(Game_Interpreter& interpreter, std::int32_t id) {
    if (IsIntegerVariableId(id)) return interpreter.ResolveNumber(id);
    return LeadingNumber(interpreter.ResolveString(id));
}

// Sums, differences and products are formed in 64 bits, where they cannot overflow, and are
// limited afterwards. A zero divisor counts as 1, so 7 divided by 0 gives 7 and its remainder is
// 0.
std::int32_t Calculate(std::int32_t op, std::int32_t l, std::int32_t r) {
    switch (op) {
        case 0:
            return ClampCalculation(static_cast<std::int64_t>(l) + r);
        case 1:
            return ClampCalculation(static_cast<std::int64_t>(l) - r);
        case 2:
            return ClampCalculation(static_cast<std::int64_t>(l) * r);
        case 3:
            return Divide(l, r == 0 ? 1 : r);
        case 4:
            return Remainder(l, r == 0 ? 1 : r);
        case 5:
            return l & r;
        case 6:
            return RandomBetween(l, r);
        default:
            return 0;
    }
}

// Combines the old value d with the calculated v. Operators 0, 8, 10 and the default ignore d, and
// 9 ignores both d and v: it needs the two operands as they were before the calculation, which is
// why l and r are passed along. The default is meant for 11, since AssignNumber stops at 12 and
// above before calling.
std::int32_t Assign(std::int32_t op, std::int32_t d, std::int32_t v, std::int32_t l,
                    std::int32_t r) {
    switch (op) {
        case 0:
            return v;
        case 1:
            return ClampCalculation(static_cast<std::int64_t>(d) + v);
        case 2:
            return ClampCalculation(static_cast<std::int64_t>(d) - v);
        case 3:
            return ClampCalculation(static_cast<std::int64_t>(d) * v);
        case 4:
            return Divide(d, v == 0 ? 1 : v);
        case 5:
            return Remainder(d, v == 0 ? 1 : v);
        case 6:
            return std::max(d, v);
        case 7:
            return std::min(d, v);
        case 8:
            return WrappedAbsolute(v);
        case 9:
            return Direction(l, r);
        case 10:
            return Sine(v);
        default:
            return Cosine(v);
    }
}

// Division keeps its fraction here, so 7 and 2 give 3.5, while product and remainder are still
// integer results. Operators from 6 up yield 0, so this mode takes no random draw.
double CalculateReal(std::int32_t op, std::int32_t l, std::int32_t r) {
    switch (op) {
        case 0:
            return static_cast<double>(l) + r;
        case 1:
            return static_cast<double>(l) - r;
        case 2:
            return ClampCalculation(static_cast<std::int64_t>(l) * r);
        case 3:
            return static_cast<double>(l) / (r == 0 ? 1 : r);
        case 4:
            return Remainder(l, r == 0 ? 1 : r);
        case 5:
            return l & r;
        default:
            return 0.0;
    }
}

// Works on doubles and cuts the fraction once, at the end: d = 10 multiplied by v = 3.5 gives 35,
// where cutting v first would give 30. Direction returns early because it is already a small
// integer.
std::int32_t AssignReal(std::int32_t op, std::int32_t d, double v, std::int32_t l, std::int32_t r) {
    double result = 0.0;
    switch (op) {
        case 0:
            result = v;
            break;
        case 1:
            result = d + v;
            break;
        case 2:
            result = d - v;
            break;
        case 3:
            result = d * v;
            break;
        case 4:
            result = d / (v == 0.0 ? 1.0 : v);
            break;
        case 5: {
            // The remainder is taken on integers, so v is cut before the zero test. A v of 0.5
            // becomes 0 and then 1, giving remainder 0; testing v itself would let a zero divisor
            // through.
            const auto divisor = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(Truncate(v), INT32_MIN, INT32_MAX));
            result = Remainder(d, divisor == 0 ? 1 : divisor);
            break;
        }
        case 6:
            result = std::max<double>(d, v);
            break;
        case 7:
            result = std::min<double>(d, v);
            break;
        case 8:
            result = std::fabs(v);
            break;
        case 9:
            return Direction(l, r);
        case 10:
            result = std::sin(v * kPi / 1800.0) * 1000.0;
            break;
        default:
            result = std::cos(v * kPi / 1800.0) * 1000.0;
            break;
    }
    return ClampCalculation(Truncate(result));
}

void ReportText(const char16_t* first, const char16_t* second) {
    ReportRuntimeError(true, TranslateMessageUtf8(first), TranslateMessageUtf8(second),
                       GetScriptLocationText());
}

// The text is translated before the number goes in, so the dictionary is asked for the key with
// its "%d" still in place.
void ReportValue(const char16_t* format, std::int32_t value) {
    ReportRuntimeError(true, FormatNumberMessage(TranslateMessageUtf8(format), value),
                       GetScriptLocationText(), "");
}

// The text form: the destination names a text.
void AssignText(Game_Interpreter& interpreter, const Game_EventCommand& command,
                std::int32_t destination) {
    const std::int32_t settings = CommandArgument(command, 4);
    const std::int32_t assignment = (settings >> kAssignmentShift) & 0xF;
    const std::int32_t calculation = (settings >> kCalculationShift) & 0xF;
    // Assignment 1 appends to the old text; the others replace it. The old text stays out of the
    // code expansion below, so what was stored earlier is not expanded a second time.
    const std::string prefix = assignment == 1 ? interpreter.ResolveString(destination) : "";
    std::int32_t a = CommandArgument(command, 2);
    std::int32_t b = CommandArgument(command, 3);
    // With indirection the argument names a variable, and the number it holds becomes the id of
    // the text to read. The checks below therefore apply to that final id.
    if (settings & kIndirectLeft) a = interpreter.ResolveNumber(a);
    if (settings & kIndirectRight) b = interpreter.ResolveNumber(b);
    std::string body;
    // Id 0 means no left text. An integer id or a literal on the left is reported and leaves the
    // destination untouched.
    if (a != 0) {
        if (IsIntegerVariableId(a) || (settings & kLeftLiteral)) {
            ReportText(u"エラー：[変数操作] 格納先の内容が文字列なのに数値を格納しようとしました",
                       u"格納したい場合は、「右辺の左」にだけ、数値を格納して下さい");
            return;
        }
        body = interpreter.ResolveString(a);
        // The error text of a failed lookup counts as empty, so it does not end up inside the
        // stored text.
        if (body == kVariableErrorText) body.clear();
    }
    // The right text is joined only under calculation 0; under other operators it is ignored
    // without a report.
    if (calculation == 0 && b != 0) {
        const std::string right = interpreter.ResolveString(b);
        if (right != kVariableErrorText) body += right;
    }
    // Expansion runs on the joined text, so a code that begins in the left part and ends in the
    // right one is seen whole.
    body = ExpandTextCodes(body, interpreter.mapEventId, interpreter.commonEventId,
                           interpreter.mapId, false, false, nullptr, nullptr, false);
    interpreter.WriteString(destination, prefix + body);
}

// One iteration of the integer form; false when an error ends the command.
bool AssignNumber(Game_Interpreter& interpreter, const Game_EventCommand& command, std::int32_t d0,
                  std::int32_t d) {
    const std::int32_t settings = CommandArgument(command, 4);
    std::int32_t current = interpreter.ResolveNumber(d0);
    std::int32_t l = CommandArgument(command, 2);
    std::int32_t r = CommandArgument(command, 3);
    // The literal bit takes the argument as the number itself; otherwise it is an id to read.
    // Indirection then treats the outcome as an id once more, so literal plus indirect reads a
    // single cell, while indirect alone follows two steps.
    if (!(settings & kLeftLiteral)) l = ReadOperand(interpreter, l);
    if (!(settings & kRightLiteral)) r = ReadOperand(interpreter, r);
    if (settings & kIndirectLeft) {
        // Smaller numbers are plain values, not places to read from. Returning false also ends a
        // range, before anything is written for this destination.
        if (l < 1000000) {
            ReportValue(u"変数操作エラー：右辺１に999999以下の場所を読み込もうとしました > %d", l);
            return false;
        }
        l = ReadOperand(interpreter, l);
    }
    if (settings & kIndirectRight) {
        if (r < 1000000) {
            ReportValue(u"変数操作エラー：右辺２に999999以下の場所を読み込もうとしました > %d", r);
            return false;
        }
        r = ReadOperand(interpreter, r);
    }
    std::int32_t target = d0;
    if (settings & kIndirectDestination) {
        // The caller's test for integer ids also accepts plain numbers, so a destination cell
        // holding, say, 5 gets this far and has to be refused here.
        if (d < 1000000) {
            ReportValue(u"変数操作エラーD：999999以下の場所に格納しようとしました > %d", d);
            return false;
        }
        target = d;
        // The old value must come from the final target, not from the cell that names it, or
        // additions would start from the id.
        current = interpreter.ResolveNumber(d);
    }
    // Asked for once operands and destination have passed their checks, even if the assignment
    // operator then writes nothing. The callback is optional.
    if (GetInterpreterLinks().requestRefresh) GetInterpreterLinks().requestRefresh();
    const std::int32_t assignment = (settings >> kAssignmentShift) & 0xF;
    const std::int32_t calculation = (settings >> kCalculationShift) & 0xF;
    if (assignment >= 12) {
        // Nothing is written, but the calculation still runs: a random one draws from the
        // generator, as the compiled form does.
        if (!(settings & kRealNumber)) Calculate(calculation, l, r);
        return true;
    }
    std::int32_t result = 0;
    if (settings & kRealNumber) {
        result = AssignReal(assignment, current, CalculateReal(calculation, l, r), l, r);
    } else {
        result = Assign(assignment, current, Calculate(calculation, l, r), l, r);
    }
    // A direction is at most 3599, so it needs no six-digit limit.
    if (assignment != 9) result = ClampSixDigits((settings & kSixDigits) != 0, result);
    interpreter.WriteNumber(target, result);
    return true;
}

// The prepared form: the compile pass resolved the cells; an empty reference is a literal operand.
// It gives what the general form gives for the same command (the compile pass only prepares
// commands without the six-digit limit, the real-number mode, indirection or a range).
void RunPrepared(const Game_EventCommand& command) {
    // Index 0 is the destination, 1 the left operand and 2 the right one. A list that is too short
    // gives an empty reference, just like an entry that was not resolved.
    const auto cell = [&](std::size_t k) {
        return command.resolvedVariables.size() > k ? command.resolvedVariables[k]
                                                    : VariableCellRef{};
    };
    const VariableCellRef destination = cell(0);
    if (!destination) return;
    const auto operand = [&](std::size_t k) {
        const VariableCellRef ref = cell(k);
        // Operand k falls back to argument k + 1, as arguments 2 and 3 hold the left and right
        // operands.
        return ref ? ref.Read() : CommandArgument(command, k + 1);
    };
    // The caller has made sure that this first entry exists. The assignment and calculation
    // operators follow it and count as 0 when absent.
    const std::int32_t form = command.jumpLines[0];
    const std::int32_t assignment = command.jumpLines.size() > 1 ? command.jumpLines[1] : 0;
    const std::int32_t calculation = command.jumpLines.size() > 2 ? command.jumpLines[2] : 0;
    const std::int32_t l = operand(1);
    const std::int32_t d = destination.Read();
    std::int32_t v = l;
    // In form 2 there is no calculation: v is the left operand and r stays 0. Assignment 9 then
    // gives 0 for a left operand of 0 or more and 1800 for a negative one.
    std::int32_t r = 0;
    if (form == 1) {
        r = operand(2);
        switch (calculation) {
            case 0:
                v = ClampCalculation(static_cast<std::int64_t>(l) + r);
                break;
            case 1:
                v = ClampCalculation(static_cast<std::int64_t>(l) - r);
                break;
            case 2:
                v = ClampCalculation(static_cast<std::int64_t>(l) * r);
                break;
            case 3:
                // Same outcome as the divisor of 1 used in Calculate: the quotient is l, and the
                // remainder in the next case is 0.
                v = r == 0 ? l : Divide(l, r);
                break;
            case 4:
                v = r == 0 ? 0 : Remainder(l, r);
                break;
            case 5:
                v = l & r;
                break;
            case 6:
                v = RandomBetween(l, r);
                break;
            default:
                v = 0;
                break;
        }
    }
    std::int32_t result = 0;
    switch (assignment) {
        case 0:
            result = v;
            break;
        case 1:
            result = ClampCalculation(static_cast<std::int64_t>(d) + v);
            break;
        case 2:
            result = ClampCalculation(static_cast<std::int64_t>(d) - v);
            break;
        case 3:
            result = ClampCalculation(static_cast<std::int64_t>(d) * v);
            break;
        case 4:
            // Dividing by 1 would leave d as it is, so the write is skipped.
            if (v == 0) return;
            result = Divide(d, v);
            break;
        case 5:
            result = v == 0 ? 0 : Remainder(d, v);
            break;
        case 6:
            result = std::max(d, v);
            break;
        case 7:
            result = std::min(d, v);
            break;
        case 8:
            result = WrappedAbsolute(v);
            break;
        case 9:
            // Of (l, r), or of (v, 0) when the right operand is the literal 0.
            result = Direction(l, r);
            break;
        case 10:
            result = Sine(v);
            break;
        case 11:
            result = Cosine(v);
            break;
        default:
            // Operators from 12 up store nothing, but the calculation above has already run,
            // including its random draw.
            return;
    }
    destination.Write(result);
}

}  // namespace

std::int32_t LeadingNumber(const std::string& text) {
    return ReadLeadingInt32(text);
}

bool CommandSetVariable(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    if (!command.jumpLines.empty() && (command.jumpLines[0] == 1 || command.jumpLines[0] == 2)) {
        RunPrepared(command);
        return true;
    }
    const std::int32_t settings = CommandArgument(command, 4);
    const std::int32_t first = CommandArgument(command, 1);
    // The last offset, not a count: 4 covers five destinations, and a negative argument leaves
    // just the first. Both it and the loop index are 64-bit, since a 32-bit index could not step
    // past a last offset of INT_MAX.
    std::int64_t last = 0;
    if ((settings & kRange) && CommandArgument(command, 5) >= 0) last = CommandArgument(command, 5);
    // A range ends at its first failure, which is reported once, and each further destination
    // counts as a command step: a range over two billion ids neither reports every one of them
    // nor outlasts the frame's budget of steps.
    const std::uint64_t reportsBefore = RuntimeErrorReportCount();
    for (std::int64_t i = 0; i <= last; ++i) {
        if (i > 0) {
            if (RuntimeErrorReportCount() != reportsBefore) return true;
            if (++CommandStepCounter >= CommandStepBudget) return true;
        }
        std::int32_t d0 = Wrap(first + i);
        // The cell's id is put together from three resolved numbers: 2, 3 and 4 give 1100000000 +
        // 2000000 + 300 + 4 = 1102000304. The products are 64-bit, so large numbers wrap only at
        // the end.
        if (first == kVariableDatabaseDestination) {
            d0 = Wrap(static_cast<std::int64_t>(kVariableDatabaseDestination) +
                      1000000LL * interpreter.ResolveNumber(CommandArgument(command, 5)) +
                      100LL * interpreter.ResolveNumber(CommandArgument(command, 6)) +
                      interpreter.ResolveNumber(CommandArgument(command, 7)));
        }
        // Both ids are handed on: d decides between number and text and is the place an indirect
        // command writes to, while d0 is the cell that names it.
        const std::int32_t d =
            (settings & kIndirectDestination) ? interpreter.ResolveNumber(d0) : d0;
        if (!IsIntegerVariableId(d)) {
            // Text destinations take no range: inside one they are skipped.
            if (last != 0) continue;
            AssignText(interpreter, command, d);
            return true;
        }
        if (!AssignNumber(interpreter, command, d0, d)) return true;
    }
    return true;
}

bool CommandKeyInput(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t settings = CommandArgument(command, 2);
    // Cleared first, so a command without a code argument does not keep the code of an earlier
    // one.
    interpreter.inputCode = 0;
    if ((settings & 0x1000) && command.arguments.size() > 3) {
        interpreter.inputCode = interpreter.ResolveNumber(command.arguments[3]);
    }
    // This bit asks to wait: the command marks the interpreter as waiting, prepares the snapshot
    // and leaves without a value. Without the bit the input is evaluated once, at once.
    if (settings & 0x80) {
        interpreter.waitingForInput = 1;
        // Brings the snapshot to the state the readers' reset form leaves; the value is read
        // while the interpreter waits.
        switch (static_cast<KeyInputKind>((settings >> 8) & 0xF)) {
            case KeyInputKind::Keyboard:
                // Called for its effect on the snapshot; the returned code is dropped.
                GetPressedKeyCode(true, false, &interpreter.keySnapshot, -1);
                break;
            case KeyInputKind::Pad:
                GetPressedPadCode(true, false, &interpreter.padSnapshot, -1);
                break;
            default:
                break;
        }
        return true;
    }
    EvaluateInput(interpreter);
    return true;
}

void InstallVariableCommands() {
    SetCommandHandler(121, &CommandSetVariable);
    SetCommandHandler(123, &CommandKeyInput);
    GetInterpreterLinks().evaluateInput = &EvaluateInput;
}
