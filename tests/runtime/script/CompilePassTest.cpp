// The compile pass: what it makes of single commands, that compiling again changes nothing, and
// that compiled lists leave the same variables as their source lists (seeded random lists of
// loops, branches and variable commands run both ways).
#include "runtime/script/CompilePass.h"

#include <map>
#include <random>

#include "runtime/base/GameRandom.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/CommandTestSupport.h"
#include "runtime/script/DatabaseCommands.h"
#include "runtime/script/FlowCommands.h"

namespace {

using namespace script_test;

// Condition settings: operator, bit 4 for a literal right side.
constexpr std::int32_t kLiteralRight = 0x10;

Game_EventCommand At(std::int32_t indent, std::vector<std::int32_t> arguments,
                     std::vector<std::string> strings = {}) {
    Game_EventCommand c = Command(std::move(arguments), std::move(strings));
    c.indent = static_cast<std::uint8_t>(indent);
    return c;
}

// SetVariable settings: assignment a, calculation c.
std::int32_t Calc(std::int32_t a, std::int32_t c) {
    return (a << 8) | (c << 12);
}

std::string CaptionSeen;

class CompilePassTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        for (std::int32_t code : {103000, 111000, 111002, 111003, 121,    170,    171,    171000,
                                  176,    176000, 179,    179000, 210000, 210001, 210010, 210011,
                                  210020, 210021, 210040, 401,    420,    420000, 498,    498000,
                                  498001, 499,    111,    250,    251,    252,    250100, 250101}) {
            saved_[code] = GetCommandHandler(code);
        }
        InstallFlowCommands();
        InstallDatabaseCommands();
        InstallCompiledCommands();
        testPlay_ = TestPlay;
        TestPlay = false;
        caption_ = CompilePassCaptionHook;
        CompilePassCaptionHook = [](const std::string& text) { CaptionSeen = text; };
        CaptionSeen.clear();
        services_ = GetRuntimeErrorServices();
        GetRuntimeErrorServices().pumpMessages = nullptr;
        GetRuntimeErrorServices().waitPumpingMessages = nullptr;
    }
    void TearDown() override {
        TestPlay = testPlay_;
        CompilePassCaptionHook = caption_;
        GetRuntimeErrorServices() = services_;
        CompileCommonEventsHook = nullptr;
        CommandTest::TearDown();
    }

    static Game_CommandList Compiled(Game_CommandList list, std::int32_t commonEvent = 0) {
        list.push_back(Command({kEndOfListCode}));
        CompileCommandList(list, commonEvent);
        return list;
    }

    // Runs the list as common event 0 until it ends.
    void Run(const Game_CommandList& list) {
        interpreter_ = std::make_unique<Game_Interpreter>();
        interpreter_->Setup(false);
        interpreter_->Start(std::make_shared<const Game_CommandList>(list), -1, 0);
        for (int frame = 0; frame < 50 && interpreter_->IsRunning(); ++frame) Frame();
        EXPECT_FALSE(interpreter_->IsRunning());
    }

    bool testPlay_ = false;
    void (*caption_)(const std::string&) = nullptr;
    RuntimeErrorServices services_{};
};

TEST_F(CompilePassTest, CommentRunsAndDebugTexts) {
    Game_CommandList list = Compiled({Command({103}), Command({103}), Command({121})});
    EXPECT_EQ(list[0].Code(), 103000);
    EXPECT_EQ(list[0].jumpLines, std::vector<std::int32_t>{1});
    EXPECT_EQ(list[1].Code(), 103);

    list = Compiled({Command({121}), Command({103}), Command({121})});
    EXPECT_EQ(list[1].Code(), 103);
    EXPECT_TRUE(list[1].jumpLines.empty());

    // Outside test play a debug text is a comment, unless it shows a message box.
    list = Compiled({Command({103}), Command({106}, {"MessageBox:hello"}), Command({121})});
    EXPECT_EQ(list[0].Code(), 103);
    EXPECT_EQ(list[1].Code(), 106);
    list = Compiled({Command({103}), Command({106}, {"trace"}), Command({121})});
    EXPECT_EQ(list[0].Code(), 103000);
    EXPECT_EQ(list[1].Code(), 103);
    // In test play it stays an executed command.
    TestPlay = true;
    list = Compiled({Command({103}), Command({106}, {"trace"}), Command({121})});
    EXPECT_EQ(list[0].Code(), 103);
    EXPECT_EQ(list[1].Code(), 106);
}

TEST_F(CompilePassTest, ARunOfCommentsIsSkippedInOneStep) {
    Run(Compiled(
        {Command({103}), Command({103}), Command({103}), Command({121, Normal(1), 4, 0, 0})}));
    EXPECT_EQ(Value(Normal(1)), 4);
}

TEST_F(CompilePassTest, ConditionForms) {
    const Game_CommandList branch = {
        At(0, {111, 1, Normal(0), 5, 2 | kLiteralRight}),
        At(0, {401, 1}),
        At(1, {121, Normal(1), 1, 0, 0}),
        At(0, {420, 0}),
        At(1, {121, Normal(1), 2, 0, 0}),
        At(0, {499}),
    };
    Game_CommandList list = Compiled(branch);
    EXPECT_EQ(list[0].Code(), 111002);
    EXPECT_EQ(list[1].jumpLines, (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(list[3].jumpLines, (std::vector<std::int32_t>{2, 5}));
    for (std::int32_t value : {5, 4}) {
        TheVariables.SetValue(Normal(0), value);
        Run(list);
        EXPECT_EQ(Value(Normal(1)), value == 5 ? 1 : 2);
    }

    // Five conditions stay in source form, and so do their cases.
    Game_EventCommand five = At(0, {111, 5});
    for (int k = 0; k < 5; ++k) {
        five.arguments.insert(five.arguments.end(), {Normal(k), 1, 2 | kLiteralRight});
    }
    list = Compiled({five, At(0, {401, 1}), At(0, {499})});
    EXPECT_EQ(list[0].Code(), 111);
    EXPECT_TRUE(list[0].jumpLines.empty());
    EXPECT_EQ(list[1].jumpLines, (std::vector<std::int32_t>{1, 2}));

    // A left side that names no fixed cell (a system variable) keeps the source form.
    list =
        Compiled({At(0, {111, 1, 9000001, 5, 2 | kLiteralRight}), At(0, {401, 1}), At(0, {499})});
    EXPECT_EQ(list[0].Code(), 111);
    EXPECT_TRUE(list[0].jumpLines.empty());

    // Two conditions: compiled data on the source code; only the second holds.
    list = Compiled({At(0, {111, 2, Normal(0), 1, 2 | kLiteralRight, Normal(0), Normal(2), 2}),
                     At(0, {401, 1}), At(1, {121, Normal(1), 10, 0, 0}), At(0, {401, 2}),
                     At(1, {121, Normal(1), 20, 0, 0}), At(0, {420, 0}),
                     At(1, {121, Normal(1), 30, 0, 0}), At(0, {499})});
    EXPECT_EQ(list[0].Code(), 111);
    ASSERT_EQ(list[0].jumpLines.size(), 12u);
    EXPECT_EQ(list[0].jumpLines[0], 1);
    EXPECT_EQ(list[0].jumpLines[1], 2);
    TheVariables.SetValue(Normal(0), 7);
    TheVariables.SetValue(Normal(2), 7);
    Run(list);
    EXPECT_EQ(Value(Normal(1)), 20);
}

TEST_F(CompilePassTest, SetVariableForms) {
    struct Case {
        std::vector<std::int32_t> arguments;
        std::int32_t code;
        std::int32_t form;  // J[0]; 0 none
    };
    const Case cases[] = {
        {{121, Normal(0), 3, 4, Calc(0, 0)}, 210000, 1},
        {{121, Normal(0), Normal(1), 0, Calc(1, 1)}, 210011, 2},
        {{121, Normal(0), 3, 4, Calc(3, 2)}, 210032, 1},
        // ÷= by 3 + -3 would divide by 0: prepared form only.
        {{121, Normal(0), 3, -3, Calc(4, 0)}, 121, 1},
        {{121, Normal(0), 3, 2, Calc(4, 0)}, 210040, 1},
        {{121, Normal(0), 3, 2, Calc(4, 1)}, 210041, 1},
        // Remainder: prepared form.
        {{121, Normal(0), 3, 0, Calc(5, 0)}, 121, 2},
        // Clamping, a range, a text operand and the variable-database destination stay source.
        {{121, Normal(0), 3, 4, 1}, 121, 0},
        {{121, Normal(0), 3, 4, 0x10000, 2}, 121, 0},
        {{121, Normal(0), Text(0), 4, 0}, 121, 0},
        {{121, 1100000000, 3, 4, 0}, 121, 0},
        {{121, 9000001, 3, 4, 0}, 121, 0},
    };
    for (const Case& c : cases) {
        const Game_CommandList list = Compiled({Command(c.arguments)});
        EXPECT_EQ(list[0].Code(), c.code) << c.arguments[4];
        EXPECT_EQ(list[0].jumpLines.empty() ? 0 : list[0].jumpLines[0], c.form) << c.code;
    }
    // The arithmetic wraps and ÷= truncates.
    TheVariables.SetValue(Normal(0), -7);
    TheVariables.SetValue(Normal(1), 2);
    Run(Compiled({Command({121, Normal(0), 3, 0, Calc(4, 1)}),
                  Command({121, Normal(2), Normal(1), 5, Calc(0, 2)}),
                  Command({121, Normal(2), Normal(1), 1, Calc(2, 1)})}));
    EXPECT_EQ(Value(Normal(0)), -2);
    EXPECT_EQ(Value(Normal(2)), 9);
}

// Handlers plugged over compiled codes, counting their runs and handing on to the real ones.
std::map<std::int32_t, CommandHandler> Forwarded;
int ForwardedRuns = 0;
template <std::int32_t Code>
bool CountAndForward(Game_Interpreter& i) {
    ++ForwardedRuns;
    return Forwarded[Code](i);
}

TEST_F(CompilePassTest, APluggedHandlerRunsInsteadOfTheCompiledStep) {
    // N0 += 1, then N0 == 1 enters the case that sets N1 to 7.
    const Game_CommandList list = Compiled({
        At(0, {121, Normal(0), 1, 0, Calc(1, 0)}),
        At(0, {111, 1, Normal(0), 1, 2 | kLiteralRight}),
        At(0, {401, 1}),
        At(1, {121, Normal(1), 7, 0, 0}),
        At(0, {499}),
    });
    ASSERT_EQ(list[0].Code(), 210010);
    ASSERT_EQ(list[1].Code(), 111002);
    ForwardedRuns = 0;
    Forwarded[210010] = SetCommandHandler(210010, &CountAndForward<210010>);
    Forwarded[111002] = SetCommandHandler(111002, &CountAndForward<111002>);
    Run(list);
    EXPECT_EQ(ForwardedRuns, 2);
    EXPECT_EQ(Value(Normal(0)), 1);
    EXPECT_EQ(Value(Normal(1)), 7);
    // With the real handlers back the steps run in place again, with the same effect.
    for (const auto& [code, handler] : Forwarded) SetCommandHandler(code, handler);
    TheVariables.SetValue(Normal(1), 0);
    Run(list);
    EXPECT_EQ(ForwardedRuns, 2);
    EXPECT_EQ(Value(Normal(0)), 2);
    EXPECT_EQ(Value(Normal(1)), 0);
}

TEST_F(CompilePassTest, ACompiledEndlessLoopSpendsExactlyTheFrameBudget) {
    // An endless loop of N0 += 1: after the loop start, a calculation and a loop end per round.
    const Game_CommandList list = Compiled({
        At(0, {170}),
        At(1, {121, Normal(0), 1, 0, Calc(1, 0)}),
        At(0, {498}),
    });
    ASSERT_EQ(list[1].Code(), 210010);
    ASSERT_EQ(list[2].Code(), 498000);
    Game_Interpreter& i = Load(list, -1, 0);
    CommandStepCounter = kCommandStepLimit - 100;
    EXPECT_TRUE(i.RunCommands());
    EXPECT_EQ(CommandStepCounter, kCommandStepLimit);
    EXPECT_EQ(Value(Normal(0)), 50);
    // It stopped after the fiftieth calculation and goes on with the loop end.
    EXPECT_EQ(i.line, 1);
    EXPECT_TRUE(i.IsRunning());
}

TEST_F(CompilePassTest, LoopsAndLabels) {
    const Game_CommandList loops = {
        At(0, {179, 0}),                                   // 0: skipped loop
        At(1, {121, Normal(0), 100, 0, Calc(1, 0)}),       // 1
        At(0, {498}),                                      // 2
        At(0, {179, 3}),                                   // 3
        At(1, {121, Normal(1), 1, 0, Calc(1, 0)}),         // 4
        At(1, {176}),                                      // 5
        At(1, {121, Normal(1), 100, 0, Calc(1, 0)}),       // 6
        At(0, {498}),                                      // 7
        At(0, {170}),                                      // 8
        At(1, {121, Normal(2), 1, 0, Calc(1, 0)}),         // 9
        At(1, {111, 1, Normal(2), 4, 1 | kLiteralRight}),  // 10
        At(1, {401, 1}),                                   // 11
        At(2, {171}),                                      // 12
        At(1, {499}),                                      // 13
        At(0, {498}),                                      // 14
        At(0, {213}, {"there"}),                           // 15
        At(0, {121, Normal(3), 1, 0, 0}),                  // 16
        At(0, {212}, {"there"}),                           // 17
    };
    const Game_CommandList list = Compiled(loops);
    EXPECT_EQ(list[0].Code(), 179000);
    EXPECT_EQ(list[0].jumpLines, std::vector<std::int32_t>{2});
    EXPECT_EQ(list[2].Code(), 498001);
    EXPECT_EQ(list[5].Code(), 176000);
    EXPECT_EQ(list[5].jumpLines, (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(list[7].Code(), 498001);
    EXPECT_EQ(list[7].jumpLines, std::vector<std::int32_t>{3});
    EXPECT_EQ(list[12].Code(), 171000);
    EXPECT_EQ(list[12].jumpLines, std::vector<std::int32_t>{14});
    EXPECT_EQ(list[14].Code(), 498000);
    EXPECT_EQ(list[14].jumpLines, std::vector<std::int32_t>{8});
    EXPECT_EQ(list[15].jumpLines, (std::vector<std::int32_t>{1, 17, 0}));
    Run(list);
    EXPECT_EQ(Value(Normal(0)), 0);
    EXPECT_EQ(Value(Normal(1)), 3);
    EXPECT_EQ(Value(Normal(2)), 4);
    EXPECT_EQ(Value(Normal(3)), 0);

    // A count 0 without a loop end and a label text with text codes stay source.
    const Game_CommandList open = Compiled({At(0, {179, 0}), At(0, {213}, {"\\v[1]"})});
    EXPECT_EQ(open[0].Code(), 179);
    EXPECT_TRUE(open[1].jumpLines.empty());
}

TEST_F(CompilePassTest, CompilingTwiceEqualsCompilingOnce) {
    const Game_CommandList source = {
        At(0, {103}),
        At(0, {103}),
        At(0, {179, 0}),
        At(1, {176}),
        At(1, {111, 1, Normal(0), 5, 2 | kLiteralRight}),
        At(1, {401, 1}),
        At(2, {171}),
        At(1, {420, 0}),
        At(2, {121, Normal(0), 3, 4, Calc(2, 1)}),
        At(1, {499}),
        At(0, {498}),
        At(0, {112, 0}),
        At(0, {401, 1}),
        At(0, {420, 0}),
        At(0, {499}),
        At(0, {213}, {"x"}),
        At(0, {212}, {"x"}),
    };
    const Game_CommandList once = Compiled(source);
    Game_CommandList twice = once;
    CompileCommandList(twice, 0);
    EXPECT_EQ(twice, once);
    Game_CommandList back = once;
    DecompileCommandList(back);
    for (std::size_t k = 0; k + 1 < back.size(); ++k) {
        EXPECT_EQ(back[k].Code(), source[k].Code()) << k;
        EXPECT_TRUE(back[k].jumpLines.empty());
    }
}

TEST_F(CompilePassTest, ValueWatchInTestPlayLeavesEveryCommonEventInSourceForm) {
    TheCommonEvents.events[1].commands.Replace({At(0, {111, 1, Normal(0), 5, 2 | kLiteralRight}),
                                                At(0, {401, 1}), At(0, {499}),
                                                Command({kEndOfListCode})});
    TheCommonEvents.events[3].commands.Replace(
        {Command({106}, {"ValWatch:1"}), Command({kEndOfListCode})});
    TestPlay = true;
    CompileCommonEvents();
    EXPECT_EQ(TheCommonEvents.events[1].commands.List()[0].Code(), 111);
    EXPECT_TRUE(TheCommonEvents.events[1].commands.List()[0].jumpLines.empty());
    EXPECT_NE(CaptionSeen.find("ValWatch"), std::string::npos);

    TestPlay = false;
    CompileCommonEvents();
    EXPECT_EQ(TheCommonEvents.events[1].commands.List()[0].Code(), 111002);
    // A ".common" insert compiles through the hook once the module is installed.
    EXPECT_EQ(CompileCommonEventsHook, &CompileCommonEvents);
}

// ---- Compiled and source lists leave the same variables ----

class RandomList {
  public:
    explicit RandomList(std::uint32_t seed) : random_(seed) {}

    Game_CommandList Make() {
        Block(0, 8);
        return std::move(list_);
    }

  private:
    std::int32_t Pick(std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(random_);
    }
    std::int32_t Variable() { return Pick(0, 3) == 0 ? 1600000 + Pick(0, 4) : Normal(Pick(0, 9)); }
    void Add(std::int32_t indent, std::vector<std::int32_t> arguments,
             std::vector<std::string> strings = {}) {
        list_.push_back(At(indent, std::move(arguments), std::move(strings)));
    }
    // Values stay far from the clamping limits of the source form: operands that read variables
    // are only ever added to literals.
    void SetVariable(std::int32_t indent) {
        const std::int32_t target = Variable();
        switch (Pick(0, 4)) {
            case 0:
                Add(indent, {121, target, Variable(), Pick(-9, 9), Calc(0, Pick(0, 1))});
                break;
            case 1:
                Add(indent, {121, target, Pick(-9, 9), 0, Calc(Pick(1, 2), 0)});
                break;
            case 2:
                Add(indent, {121, target, Pick(-9, 9), Pick(-9, 9), Calc(0, 2)});
                break;
            case 3:
                Add(indent, {121, target, Pick(1, 4) * (Pick(0, 1) ? 1 : -1), 0, Calc(4, 0)});
                break;
            default:
                Add(indent, {121, target, Pick(1, 9), 0, Calc(5, 0)});
                break;
        }
    }
    void Condition(std::int32_t indent, std::int32_t budget) {
        const std::int32_t n = Pick(1, 3);
        std::vector<std::int32_t> arguments{111, n};
        for (std::int32_t k = 0; k < n; ++k) {
            const bool literal = Pick(0, 1) == 0;
            arguments.insert(arguments.end(), {Variable(), literal ? Pick(-5, 5) : Variable(),
                                               Pick(0, 6) | (literal ? kLiteralRight : 0)});
        }
        list_.push_back(At(indent, arguments));
        for (std::int32_t k = 1; k <= n; ++k) {
            if (Pick(0, 3) == 0) continue;  // a condition without its case
            Add(indent, {401, k});
            Block(indent + 1, budget / 2);
        }
        if (Pick(0, 1)) {
            Add(indent, {420, 0});
            Block(indent + 1, budget / 2);
        }
        Add(indent, {499});
    }
    // A jump forward to the end of this block or of one that encloses it, out of loops and
    // branches: the compiled jump carries the loop steps its search found when the game started.
    void Jump(std::int32_t indent) {
        std::vector<std::string>& labels = pending_[static_cast<std::size_t>(
            Pick(0, static_cast<std::int32_t>(pending_.size()) - 1))];
        labels.push_back("L" + std::to_string(labelCount_++));
        Add(indent, {213}, {labels.back()});
    }
    void Block(std::int32_t indent, std::int32_t budget) {
        pending_.emplace_back();
        Statements(indent, budget);
        for (const std::string& label : pending_.back()) Add(indent, {212}, {label});
        pending_.pop_back();
    }
    void Statements(std::int32_t indent, std::int32_t budget) {
        const std::int32_t count = Pick(1, 4);
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t kind = budget > 1 && indent < 6 ? Pick(0, 8) : Pick(0, 1);
            switch (kind) {
                case 0:
                case 1:
                    SetVariable(indent);
                    break;
                case 2:
                    Add(indent, {103});
                    if (Pick(0, 1)) Add(indent, {103});
                    break;
                case 3:
                case 4:
                    Condition(indent, budget - 1);
                    break;
                case 5:
                    Add(indent, {179, Pick(0, 3)});
                    ++loops_;
                    Block(indent + 1, budget / 2);
                    --loops_;
                    Add(indent, {498});
                    break;
                case 6: {
                    // An endless loop left after a few passes by its own counter.
                    const std::int32_t counter = Normal(10 + indent);
                    Add(indent, {121, counter, 0, 0, 0});
                    Add(indent, {170});
                    Add(indent + 1, {121, counter, 1, 0, Calc(1, 0)});
                    Add(indent + 1, {111, 1, counter, Pick(1, 3), 1 | kLiteralRight});
                    Add(indent + 1, {401, 1});
                    Add(indent + 2, {171});
                    Add(indent + 1, {499});
                    ++loops_;
                    Block(indent + 1, budget / 2);
                    --loops_;
                    Add(indent, {498});
                    break;
                }
                case 7:
                    if (loops_ > 0) Add(indent, {Pick(0, 1) ? 171 : 176});
                    break;
                default:
                    Jump(indent);
                    break;
            }
        }
    }

    std::mt19937 random_;
    Game_CommandList list_;
    std::int32_t loops_ = 0;
    std::vector<std::vector<std::string>> pending_;
    std::int32_t labelCount_ = 0;
};

TEST_F(CompilePassTest, CompiledListsLeaveTheSameVariables) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        Game_CommandList source = RandomList(seed).Make();
        source.push_back(Command({kEndOfListCode}));
        Game_CommandList compiled = source;
        CompileCommandList(compiled, 0);

        std::mt19937 start(seed);
        std::vector<std::vector<std::int32_t>> results;
        for (const Game_CommandList* list : {&source, &compiled}) {
            TheVariables = Game_Variables();
            std::mt19937 values = start;
            for (std::int32_t k = 0; k < 10; ++k) {
                TheVariables.SetValue(Normal(k), static_cast<std::int32_t>(values() % 11) - 5);
            }
            for (std::int32_t k = 0; k < 5; ++k) {
                TheVariables.SetValue(15000000 + k, static_cast<std::int32_t>(values() % 11) - 5);
            }
            CommandStepCounter = 0;
            Run(*list);
            std::vector<std::int32_t> cells = TheVariables.numberLists[0];
            const auto& self = TheVariables.commonSelfIntegers[0];
            cells.insert(cells.end(), self.begin(), self.begin() + 5);
            results.push_back(cells);
        }
        EXPECT_EQ(results[0], results[1]) << "seed " << seed;
        if (results[0] != results[1]) break;
    }
}

// ---- A compiled common event runs as its source list does in a map event ----

// A branch on one condition: N1 := 1 in its case, N1 := 2 in the else case.
Game_CommandList OneCondition(std::int32_t left, std::int32_t right, std::int32_t settings) {
    return {At(0, {111, 1, left, right, settings}), At(0, {401, 1}),
            At(1, {121, Normal(1), 1, 0, 0}),       At(0, {420, 0}),
            At(1, {121, Normal(1), 2, 0, 0}),       At(0, {499})};
}

TEST_F(CompilePassTest, ACompiledCommonEventLeavesWhatItsSourceLeavesInAMapEvent) {
    struct Case {
        std::string name;
        Game_CommandList list;
    };
    std::vector<Case> cases;
    // Every operator of a single condition, the undefined ones (7 to 15: never hold) included,
    // against a literal and against a variable.
    for (std::int32_t op = 0; op <= 15; ++op) {
        cases.push_back({"condition on a literal, operator " + std::to_string(op),
                         OneCondition(Normal(0), 3, op | kLiteralRight)});
        cases.push_back({"condition on a variable, operator " + std::to_string(op),
                         OneCondition(Normal(0), Normal(2), op)});
    }
    // A random calculation draws from the generator whatever the assignment, also when that
    // assignment writes nothing (12 to 15).
    for (std::int32_t a = 0; a <= 15; ++a) {
        cases.push_back({"random with assignment " + std::to_string(a),
                         {At(0, {121, Normal(4), -50, 50, Calc(a, 6)}),
                          At(0, {121, Normal(5), Normal(2), Normal(0), Calc(a, 6)})}});
    }
    // |INT_MIN| is computed in 32 bits: it stays INT_MIN.
    cases.push_back({"absolute value of INT_MIN",
                     {At(0, {121, Normal(6), INT32_MIN, -1, Calc(0, 5)}),
                      At(0, {121, Normal(7), Normal(6), -1, Calc(8, 5)}),
                      At(0, {121, Normal(8), Normal(6), 0, Calc(8, 3)})}});
    // Every other assignment and calculation.
    for (std::int32_t a = 0; a <= 15; ++a) {
        for (std::int32_t c = 0; c <= 5; ++c) {
            cases.push_back(
                {"assignment " + std::to_string(a) + ", calculation " + std::to_string(c),
                 {At(0, {121, Normal(9), Normal(0), Normal(2), Calc(a, c)}),
                  At(0, {121, Normal(10), Normal(2), 0, Calc(a, c)}),
                  At(0, {121, Normal(11), 7, 0, Calc(a, c)})}});
        }
    }
    // Beyond the limits both forms hold sums, differences and products to -2,000,000,000 ..
    // 2,000,000,000, in the calculation and in the assignment, in the compiled codes and in the
    // prepared forms: 100,000 x 100,000 gives 2,000,000,000, never 1,410,065,408. N15 = 100,000,
    // N19 = 1,500,000,000 and N23 = 600,000,000 to begin with.
    const auto large = [](std::vector<Game_EventCommand> more) {
        Game_CommandList list{At(0, {121, Normal(15), 100000, 0, 0}),
                              At(0, {121, Normal(19), Normal(15), 15000, Calc(0, 2)}),
                              At(0, {121, Normal(23), Normal(15), 6000, Calc(0, 2)})};
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    cases.push_back({"products beyond the limits",
                     large({
                         At(0, {121, Normal(16), Normal(15), Normal(15), Calc(0, 2)}),
                         At(0, {121, Normal(17), 100000, 100000, Calc(0, 2)}),
                         At(0, {121, Normal(18), Normal(19), 0, 0}),
                         At(0, {121, Normal(18), Normal(15), 0, Calc(3, 0)}),
                         At(0, {121, Normal(20), Normal(19), 0, 0}),
                         At(0, {121, Normal(20), Normal(15), 3, Calc(3, 2)}),
                         At(0, {121, Normal(24), Normal(19), Normal(15), Calc(6, 2)}),
                         At(0, {121, Normal(25), Normal(19), 0, 0}),
                         At(0, {121, Normal(25), Normal(15), Normal(15), Calc(4, 2)}),
                     })});
    cases.push_back({"sums and differences beyond the limits",
                     large({
                         At(0, {121, Normal(16), Normal(19), Normal(19), Calc(0, 0)}),
                         // 2,100,000,000 fits 32 bits but not the limits.
                         At(0, {121, Normal(17), Normal(19), Normal(23), Calc(0, 0)}),
                         At(0, {121, Normal(18), Normal(19), 0, 0}),
                         At(0, {121, Normal(18), Normal(19), 0, Calc(1, 0)}),
                         At(0, {121, Normal(20), 0, Normal(19), Calc(0, 1)}),
                         At(0, {121, Normal(21), Normal(20), Normal(19), Calc(0, 1)}),
                         At(0, {121, Normal(20), Normal(19), Normal(23), Calc(2, 0)}),
                         At(0, {121, Normal(22), Normal(19), 0, 0}),
                         At(0, {121, Normal(22), Normal(20), Normal(23), Calc(1, 1)}),
                         At(0, {121, Normal(24), Normal(19), Normal(23), Calc(6, 0)}),
                     })});
    // The direction below the x axis, whole tenths of a degree or not: (1000, -156) is 3,512,
    // (0, -1) 2,700 and a vector just below +x 0 in both forms.
    cases.push_back(
        {"directions below the x axis",
         {At(0, {121, Normal(16), 1000, -156, Calc(9, 0)}),
          At(0, {121, Normal(17), 0, -1, Calc(9, 0)}), At(0, {121, Normal(18), 1, -1, Calc(9, 0)}),
          At(0, {121, Normal(19), 1000, -1, Calc(9, 0)}),
          At(0, {121, Normal(20), Normal(0), -7, Calc(9, 1)})}});
    // A cell of the variable database whose entry the insert/remove command took away after the
    // list was compiled: the write grows the type again and lands, a read-modify-write too.
    cases.push_back(
        {"variable-database cells of removed entries",
         {At(0, {252, 0, 2, 0, 1 << 12, 3}), At(0, {121, 1100000000 + 3 * 100 + 1, 42, 0, 0}),
          At(0, {121, 1100000000 + 4 * 100 + 0, 5, 0, Calc(1, 0)})}});
    // Texts (never compiled) beside compiled steps, and loops with break and continue.
    cases.push_back({"texts and loops",
                     {
                         At(0, {121, Text(0), Text(1), Text(2), 0}),
                         At(0, {179, 4}),
                         At(1, {121, Normal(12), 1, 0, Calc(1, 0)}),
                         At(1, {111, 1, Normal(12), 2, 2 | kLiteralRight}),
                         At(1, {401, 1}),
                         At(2, {176}),
                         At(1, {499}),
                         At(1, {121, Text(3), Text(1), 0, Calc(1, 0)}),
                         At(1, {111, 2, Normal(12), 3, 2 | kLiteralRight, Normal(0), 9, 0}),
                         At(1, {401, 1}),
                         At(2, {171}),
                         At(1, {499}),
                         At(0, {498}),
                     }});

    // Variable-database type 0: five entries of two number fields.
    const auto resetDatabase = [] {
        TheVariableDatabase = Game_Database();
        TheVariableDatabase.kind = kVariableDatabase;
        TheVariableDatabase.SetTypeCount(1);
        TheVariableDatabase.types[0].fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1};
        TheVariableDatabase.types[0].entries.assign(5, Game_DatabaseEntry{{1, 2}, {}});
        TheVariableDatabase.typeInfos[0].dataNames.assign(5, "");
        TheVariableDatabase.typeInfos[0].initialValues = {7, 8};
        BuildDatabaseNameIndex();
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game_CommandList source = c.list;
        source.push_back(Command({kEndOfListCode}));
        Game_CommandList compiled = source;
        resetDatabase();
        CompileCommandList(compiled, 0);

        struct Outcome {
            std::vector<std::vector<std::int32_t>> numbers;
            std::vector<std::string> texts;
            std::vector<std::vector<std::int32_t>> commonSelf;
            std::uint32_t generator;
            std::vector<Game_DatabaseEntry> database;
        };
        std::vector<Outcome> outcomes;
        for (const bool asCommonEvent : {false, true}) {
            resetDatabase();
            TheVariables = Game_Variables();
            TheVariables.SetValue(Normal(0), 3);
            TheVariables.SetValue(Normal(2), 5);
            TheVariables.SetValue(Normal(9), 4);
            TheVariables.SetValue(Normal(10), -6);
            TheVariables.SetValue(Normal(11), 2);
            TheVariables.SetString(Text(1), nullptr, "ab");
            TheVariables.SetString(Text(2), nullptr, "cd");
            GameRandom(2, 12345);
            CommandStepCounter = 0;
            interpreter_ = std::make_unique<Game_Interpreter>();
            interpreter_->Setup(false);
            // The source list runs in map event 0; the compiled one as common event 0.
            interpreter_->Start(
                std::make_shared<const Game_CommandList>(asCommonEvent ? compiled : source),
                asCommonEvent ? -1 : 0, asCommonEvent ? 0 : -1);
            for (int frame = 0; frame < 50 && interpreter_->IsRunning(); ++frame) Frame();
            EXPECT_FALSE(interpreter_->IsRunning());
            outcomes.push_back({TheVariables.numberLists, TheVariables.strings,
                                TheVariables.commonSelfIntegers, GameRandom(1, 0),
                                TheVariableDatabase.types[0].entries});
        }
        EXPECT_EQ(outcomes[0].numbers, outcomes[1].numbers);
        EXPECT_EQ(outcomes[0].texts, outcomes[1].texts);
        EXPECT_EQ(outcomes[0].commonSelf, outcomes[1].commonSelf);
        EXPECT_EQ(outcomes[0].generator, outcomes[1].generator);
        EXPECT_EQ(outcomes[0].database, outcomes[1].database);
        if (c.name == "products beyond the limits") {
            EXPECT_EQ(outcomes[1].numbers[0][16], 2000000000);
            EXPECT_EQ(outcomes[1].numbers[0][17], 2000000000);
        } else if (c.name == "directions below the x axis") {
            EXPECT_EQ(outcomes[1].numbers[0][16], 3512);
            EXPECT_EQ(outcomes[1].numbers[0][17], 2700);
        } else if (c.name == "variable-database cells of removed entries") {
            ASSERT_EQ(outcomes[1].database.size(), 5u);
            EXPECT_EQ(outcomes[1].database[3].numbers, (std::vector<std::int32_t>{7, 42}));
            EXPECT_EQ(outcomes[1].database[4].numbers, (std::vector<std::int32_t>{12, 8}));
        }
    }
    TheVariableDatabase = Game_Database(Game_Database::QuietConstruction{});
    BuildDatabaseNameIndex();
}

}  // namespace

// A damaged list of many jumps or of many conditions without an end compiles in time that grows
// with its length (each search read the whole list again, and a hundred thousand jumps kept the
// start-up going for minutes), and a jump past more loops than a compiled jump carries keeps its
// source form; the commands left in source form still run as they would compiled.
TEST_F(CompilePassTest, SearchesOfAHostileListStayWithinItsLength) {
    constexpr std::int32_t kJumps = 100000;
    Game_CommandList jumps(kJumps, At(0, {213}, {"end"}));
    jumps.push_back(At(0, {212}, {"end"}));
    jumps.push_back(At(0, {121, Normal(1), 6, 0, 0}));
    Game_CommandList list = Compiled(jumps);
    EXPECT_EQ(list[0].jumpLines, (std::vector<std::int32_t>{1, kJumps, 0}));
    EXPECT_TRUE(list[kJumps - 1].jumpLines.empty());
    Run(list);
    EXPECT_EQ(Value(Normal(1)), 6);

    Game_CommandList open(kJumps, At(0, {111, 1, Normal(0), 1, 2 | kLiteralRight}));
    list = Compiled(open);
    EXPECT_TRUE(list[0].jumpLines.empty());
    EXPECT_TRUE(list[kJumps - 1].jumpLines.empty());

    // Past 10 loops the jump is compiled, past 2,000 it is not; both open the loops they enter.
    for (const std::int32_t loops : {10, 2000}) {
        Game_CommandList into = {At(0, {213}, {"in"})};
        for (std::int32_t k = 0; k < loops; ++k) into.push_back(At(k, {170}));
        into.push_back(At(loops, {212}, {"in"}));
        into.push_back(At(loops, {180, 1}));
        list = Compiled(into);
        EXPECT_EQ(list[0].jumpLines.empty(), loops > 10) << loops;
        Load(list);
        Frame();
        EXPECT_EQ(interpreter_->loopIndents.size(), static_cast<std::size_t>(loops)) << loops;
    }
}
