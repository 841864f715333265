// The steps of the compiled codes that run in tight loops (compares, three-operand calculations,
// compiled conditions, branch-case jumps and loop ends). Each step reads the command and the
// interpreter's state and returns the line the dispatcher continues after, so the dispatcher can
// run it in place, keeping the line in a register, instead of calling the handler through the
// code table. The handlers of these codes run the very same steps, so both ways behave alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/data/EventData.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"

// Which step the dispatcher runs in place of a handler call. Compare0 + op and Calc3 +
// 3 * assignment + calculation are the families of the templated steps.
enum class CompiledStep : std::uint8_t {
    None = 0,
    Compare0 = 1,  // .. Compare0 + 6
    Calc3 = 8,     // .. Calc3 + 13 (assignments 0..4, calculations 0..2, 4 has only 0 and 1)
    Condition = 22,
    BranchCaseJump = 23,
    EndlessLoopEnd = 24,
    CountedLoopEnd = 25,
};

// Plugs `handler` in for `code` (as SetCommandHandler does) and lets the dispatcher run `step`
// instead of calling it for as long as `handler` stays the code's handler. A code whose result
// the dispatcher does not ignore keeps calling its handler.
void SetCommandStep(std::int32_t code, CommandHandler handler, CompiledStep step);

namespace compiled_steps {

inline constexpr std::int32_t kBranchDone = -100;

inline std::int32_t Arg(const Game_EventCommand& c, std::size_t n) {
    return n < c.arguments.size() ? c.arguments[n] : 0;
}

inline std::int32_t& BranchState(Game_Interpreter& i, const Game_EventCommand& c) {
    return i.branchStates[std::min<std::size_t>(c.indent, i.branchStates.size() - 1)];
}

// Jump line k, or -2 (the line after it is outside the list, which ends the list) when a damaged
// command has none.
inline std::int32_t Jump(const Game_EventCommand& c, std::size_t k) {
    return k < c.jumpLines.size() ? c.jumpLines[k] : -2;
}

inline void DropLoop(Game_Interpreter& i) {
    if (!i.loopIndents.empty()) i.loopIndents.pop_back();
    if (!i.loopCounts.empty()) i.loopCounts.pop_back();
}

template <int Op>
inline bool Holds(std::int32_t left, std::int32_t right) {
    if constexpr (Op == 0) return left > right;
    if constexpr (Op == 1) return left >= right;
    if constexpr (Op == 2) return left == right;
    if constexpr (Op == 3) return left <= right;
    if constexpr (Op == 4) return left < right;
    if constexpr (Op == 5) return left != right;
    if constexpr (Op == 6) return (left & right) == right;
    return false;
}

// One condition compiled to its own code: the branch is done either way; the holding condition
// enters its case, otherwise the else case or the line after the branch end.
template <int Op>
inline std::int32_t CompareStep(Game_Interpreter& i, const Game_EventCommand& c, std::int32_t) {
    BranchState(i, c) = kBranchDone;
    const std::vector<ResolvedVariableCell>& refs = c.resolvedVariables;
    const std::vector<std::int32_t>& j = c.jumpLines;
    if (refs.size() < 2 || j.size() < 11) return -2;
    const std::int32_t left = refs[0].Read();
    const std::int32_t right = refs[1] ? refs[1].Read() : Arg(c, 3);
    return Holds<Op>(left, right) ? j[6] : j[10];
}

// The calculation between the operands, limited as the source form limits it.
template <int Calculation>
inline std::int32_t Calculate(std::int32_t l, std::int32_t r) {
    const std::int64_t wl = l;
    if constexpr (Calculation == 0) return ClampCalculation(wl + r);
    if constexpr (Calculation == 1) return ClampCalculation(wl - r);
    return ClampCalculation(wl * r);
}

// target (assignment) left (calculation) right, on cells found by the compile pass; an operand
// without a cell is the command's argument itself. The results are those of the source form:
// sums, differences and products limited to -2,000,000,000..2,000,000,000.
template <int Assignment, int Calculation>
inline std::int32_t Calc3Step(Game_Interpreter&, const Game_EventCommand& c, std::int32_t line) {
    const std::vector<ResolvedVariableCell>& refs = c.resolvedVariables;
    if (refs.size() < 3) return line;
    std::int32_t* target = refs[0].Get();
    if (!target) return line;
    const std::int32_t left = refs[1] ? refs[1].Read() : Arg(c, 2);
    const std::int32_t right = refs[2] ? refs[2].Read() : Arg(c, 3);
    const std::int32_t v = Calculate<Calculation>(left, right);
    const std::int64_t t = *target;
    if constexpr (Assignment == 0) {
        *target = v;
    } else if constexpr (Assignment == 1) {
        *target = ClampCalculation(t + v);
    } else if constexpr (Assignment == 2) {
        *target = ClampCalculation(t - v);
    } else if constexpr (Assignment == 3) {
        *target = ClampCalculation(t * v);
    } else {
        // The compile pass only writes this code for a divisor that is not 0 (a 0 would leave the
        // target as it is); INT_MIN / -1 wraps to INT_MIN.
        if (v == 0) return line;
        *target = v == -1 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(t))
                          : static_cast<std::int32_t>(t / v);
    }
    return line;
}

// Whether a number condition carries its compiled form (case lines and operand cells).
inline bool IsCompiledCondition(const Game_EventCommand& c) {
    const std::vector<std::int32_t>& j = c.jumpLines;
    return j.size() >= 11 && j[0] != 0 &&
           c.resolvedVariables.size() >= 2 * static_cast<std::size_t>(j[1]);
}

// A comparison by operator number, as EvaluateConditionOperator gives it, in place.
inline bool HoldsOperator(std::int32_t op, std::int32_t left, std::int32_t right) {
    switch (op) {
        case 0:
            return Holds<0>(left, right);
        case 1:
            return Holds<1>(left, right);
        case 2:
            return Holds<2>(left, right);
        case 3:
            return Holds<3>(left, right);
        case 4:
            return Holds<4>(left, right);
        case 5:
            return Holds<5>(left, right);
        case 6:
            return Holds<6>(left, right);
        default:
            return false;
    }
}

// A compiled number condition of up to four comparisons: the first that holds enters its case.
inline std::int32_t ConditionStep(Game_Interpreter& i, const Game_EventCommand& c, std::int32_t) {
    const std::vector<std::int32_t>& j = c.jumpLines;
    BranchState(i, c) = kBranchDone;
    const std::int32_t n = std::clamp(j[1], 0, 4);
    for (std::int32_t k = 0; k < n; ++k) {
        const auto operand = [&](std::size_t r, std::size_t argument) {
            const ResolvedVariableCell& cell = c.resolvedVariables[r];
            return cell ? cell.Read() : Arg(c, argument);
        };
        const std::int32_t left = operand(2 * k, 3 * k + 2);
        const std::int32_t right = operand(2 * k + 1, 3 * k + 3);
        if (HoldsOperator(j[2 + k], left, right)) return j[6 + k];
    }
    return j[10];
}

// A branch case the compile pass marked as reached only after the case before it ran: it jumps
// to the branch end.
inline bool IsBranchCaseJump(const Game_EventCommand& c) {
    return c.jumpLines.size() >= 2 && c.jumpLines[0] == 2;
}

inline std::int32_t BranchCaseJumpStep(const Game_EventCommand& c) {
    return c.jumpLines[1] - 1;
}

inline std::int32_t EndlessLoopEndStep(Game_Interpreter&, const Game_EventCommand& c,
                                       std::int32_t) {
    return Jump(c, 0);
}

// Without an open loop the line after the loop end runs next.
inline std::int32_t CountedLoopEndStep(Game_Interpreter& i, const Game_EventCommand& c,
                                       std::int32_t line) {
    if (i.loopCounts.empty()) return line;
    std::int32_t& count = i.loopCounts.back();
    if (count > 0) {
        --count;
        return Jump(c, 0);
    }
    DropLoop(i);
    return line;
}

}  // namespace compiled_steps
