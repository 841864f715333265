// The event-script fuzz entry over its seeds and past failures, and a check that an input's script
// reaches the game's interpreter through the frames the entry runs.
#include <set>
#include <vector>

#include "fuzz/FuzzReplay.h"
#include "fuzz/LiveFuzzGame.h"
#include "fuzz/ScriptFuzzEntry.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/save/SaveCommands.h"
#include "runtime/script/CommandModules.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SoundCommands.h"
#include "runtime/script/SystemCommands.h"

namespace {

TEST(ScriptFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_SCRIPT_FUZZ_DIR, &RunScriptFuzzInput, 6);
}

TEST(ScriptFuzzCorpusTest, AnInputsScriptRunsInTheGameFrameByFrame) {
    // Automatic: set variable (121) normal variable 4 from the literal 9; wait (180) 30 frames;
    // the same into normal variable 6.
    const std::uint8_t input[] = {0x00, 8,       0x04, 4 << 2 | 1, 9 << 2,     0x00,   0x00, 31,
                                  1,    30 << 2, 8,    4,          6 << 2 | 1, 9 << 2, 0x00, 0x00};
    const auto script = DecodeFuzzScript(input, sizeof input);
    ASSERT_EQ(script.size(), 3u);
    EXPECT_EQ(script[0].Code(), 121);
    EXPECT_EQ(script[1].Code(), 180);
    fuzz_game::LiveGameScope game(script);
    ASSERT_TRUE(game.ready());
    game.Frames(2);
    EXPECT_EQ(TheVariables.GetValue(2000004), 9);
    EXPECT_EQ(TheVariables.GetValue(2000006), 0);
    game.Frames(40);
    EXPECT_EQ(TheVariables.GetValue(2000006), 9);
}

// Inputs with bit 1 of their first byte reach every code the dispatcher runs, compiled codes and
// the main script's reset included, but those the live game leaves out (the network, other
// programs, a restart, files named by the script); a code the dispatcher gains is caught here.
TEST(ScriptFuzzCorpusTest, WideInputsReachEveryCodeTheDispatcherRuns) {
    InstallCommandModules();
    InstallSaveCommands();
    std::set<std::int32_t> reached;
    for (int pick = 0; pick < 256; ++pick) {
        const std::uint8_t input[] = {0x02, static_cast<std::uint8_t>(pick), 0x00};
        const auto script = DecodeFuzzScript(input, sizeof input);
        ASSERT_EQ(script.size(), 1u);
        reached.insert(script[0].Code());
    }
    const std::set<std::int32_t> leftOut = {kDownloadCode, kFileOperationCode, kRestartProgramCode,
                                            kSpecialSystemCode, kSpeechSynthesisCommandCode};
    std::vector<std::int32_t> known;
    for (std::int32_t code = 0; code < 20000; ++code) known.push_back(code);
    for (std::int32_t thousands = 100; thousands < 500; ++thousands) {
        for (std::int32_t rest = 0; rest < 1000; ++rest) known.push_back(thousands * 1000 + rest);
    }
    std::vector<std::int32_t> missed;
    for (const std::int32_t code : known) {
        const CommandResultKind kind = CommandKindOf(code);
        // A listed code without a handler (a sum the compile pass never writes) runs nothing.
        const bool runs = kind == CommandResultKind::EndOfList ||
                          kind == CommandResultKind::ResetMain ||
                          (kind != CommandResultKind::Unknown && GetCommandHandler(code));
        if (!runs || leftOut.count(code)) continue;
        if (!reached.count(code)) missed.push_back(code);
    }
    EXPECT_EQ(missed, std::vector<std::int32_t>{});
    // The inputs without the bit keep the table they were found with.
    const std::uint8_t old[] = {0x00, 62, 0x00};
    EXPECT_EQ(DecodeFuzzScript(old, sizeof old)[0].Code(), 101);
}

TEST(ScriptFuzzCorpusTest, AStallingScriptMeetsTheBudgetInForceAndPauses) {
    // An automatic script that ends at once starts again and again until the budget: both the
    // game's own and the lower one the libFuzzer targets run with end its frame with the runaway
    // report, and the script pauses before it stalls again in the fourth frame.
    const std::uint8_t input[] = {0x00};
    const std::int32_t saved = CommandStepBudget;
    for (const std::int32_t budget : {kCommandStepLimit, fuzz_game::kFuzzStepBudget}) {
        SCOPED_TRACE(budget);
        CommandStepBudget = budget;
        fuzz_game::LiveGameScope game(DecodeFuzzScript(input, sizeof input));
        ASSERT_TRUE(game.ready());
        const std::uint64_t before = RuntimeErrorReportCount();
        std::vector<std::uint64_t> reports;
        for (int frame = 0; frame < 5; ++frame) {
            game.Frames(1);
            reports.push_back(RuntimeErrorReportCount() - before);
        }
        EXPECT_EQ(reports, (std::vector<std::uint64_t>{1, 1, 1, 2, 2}));
    }
    CommandStepBudget = saved;
}

}  // namespace
