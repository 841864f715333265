#include "runtime/base/RunningScript.h"

#include <thread>

std::int32_t CurrentMapEventId = -1;
std::int32_t CurrentCommonEventId = -1;
std::int32_t CurrentScriptLine = 0;
std::int32_t CommandStepCounter = 0;
std::int32_t CommandStepBudget = kCommandStepLimit;

namespace {
// The budget belongs to the main thread, which runs the scripts: work other threads do through
// the same helpers (the download worker's text conversions) counts toward nothing.
const std::thread::id kScriptThread = std::this_thread::get_id();
}  // namespace

void ChargeSteps(std::size_t steps) {
    if (steps == 0 || std::this_thread::get_id() != kScriptThread) return;
    if (CommandStepCounter >= CommandStepBudget) return;
    const auto room = static_cast<std::size_t>(CommandStepBudget - CommandStepCounter);
    CommandStepCounter =
        steps >= room ? CommandStepBudget : CommandStepCounter + static_cast<std::int32_t>(steps);
}

namespace {
// The step count at the last report, and the reports made since the budget began: the count of
// steps only falls when a new budget begins (a new frame, or a runaway pause).
std::int32_t gStepsAtLastReport = 0;
std::uint32_t gReportsInBudget = 0;
}  // namespace

void ChargeReport() {
    if (CommandStepCounter < gStepsAtLastReport) gReportsInBudget = 0;
    // A lowered budget frees its reports in proportion.
    const auto freeReports = static_cast<std::uint32_t>(std::int64_t{kFreeReportsPerBudget} *
                                                        CommandStepBudget / kCommandStepLimit);
    if (++gReportsInBudget > freeReports) ChargeSteps(kReportSteps);
    gStepsAtLastReport = CommandStepCounter;
}
