// Event calls: common events with numbers, texts and return values, relative targets, map event
// pages, the depth limits of both call forms, reservations and ".common" files read once.
#include "runtime/script/CallCommands.h"

#include <filesystem>

#include "CommandTestSupport.h"
#include "Links.h"
#include "runtime/script/FlowCommands.h"
#include "tools/gamedata/GameDataWriter.h"

namespace script_test {
namespace {

// A spare *next* code whose handler notes its argument 1 resolved, so that a test sees which
// lines ran and what a variable held at that moment.
constexpr std::int32_t kMarkCode = 140;
std::vector<std::int32_t> gMarks;

bool NoteMark(Game_Interpreter& i) {
    gMarks.push_back(i.ResolveNumber(CommandArgument(*i.currentCommand, 1)));
    return true;
}

Game_EventCommand Mark(std::int32_t n) {
    return Command({kMarkCode, n});
}

using Marks = std::vector<std::int32_t>;

constexpr std::int32_t kThisCommonSelf = 1600000;

class CallTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        for (std::int32_t code : {210, 211, 300, kMarkCode}) saved_[code] = GetCommandHandler(code);
        InstallCallCommands();
        SetCommandHandler(kMarkCode, &NoteMark);
        gMarks.clear();
        CommonEventNameMap.clear();
        InsertedCommonFiles.clear();
        testPlay_ = TestPlay;
        TestPlay = false;
    }
    void TearDown() override {
        TestPlay = testPlay_;
        CommonEventNameMap.clear();
        InsertedCommonFiles.clear();
        CommandTest::TearDown();
    }
    void SetCommon(std::int32_t n, std::vector<Game_EventCommand> commands) {
        commands.push_back(Command({kEndOfListCode}));
        TheCommonEvents.events[static_cast<std::size_t>(n)].commands.Replace(std::move(commands));
    }
    bool testPlay_ = false;
};

TEST_F(CallTest, NumbersAndTextsArriveBeforeTheCalleeRuns) {
    SetCommon(3, {Mark(kThisCommonSelf), Mark(kThisCommonSelf + 1)});
    TheVariables.SetValue(Normal(0), 20);
    TheVariables.SetString(Text(0), nullptr, "from variable");
    // Two numbers (10 literal, 20 from a variable); text 0 literal, text 1 from a variable.
    const std::int32_t settings = 2 | 2 << 4 | 1 << 12;
    Load({Command({210, 500003, settings, 10, Normal(0), 0, Text(0)}, {"", "literal"}), Mark(77)});
    Frame();
    EXPECT_EQ(gMarks, (Marks{10, 20, 77}));
    EXPECT_EQ(String(15000305), "literal");
    EXPECT_EQ(String(15000306), "from variable");
    EXPECT_FALSE(interpreter_->IsRunning());
}

TEST_F(CallTest, ReturnValueAsNumberOrText) {
    struct Case {
        std::int32_t returnVariable, target;
    };
    for (const Case& c : {Case{2, Normal(4)}, Case{7, Text(2)}}) {
        TheCommonEvents.events[2].returnVariable = c.returnVariable;
        TheVariables.SetValue(15000202, 42);
        TheVariables.SetString(15000207, nullptr, "back");
        Load({Command({210, 500002, 1 << 24, c.target})});
        Frame();
    }
    EXPECT_EQ(Value(Normal(4)), 42);
    EXPECT_EQ(String(Text(2)), "back");
    // Without bit 24 nothing comes back.
    TheVariables.SetValue(15000202, 5);
    TheCommonEvents.events[2].returnVariable = 2;
    Load({Command({210, 500002, 0, Normal(4)})});
    Frame();
    EXPECT_EQ(Value(Normal(4)), 42);
}

TEST_F(CallTest, ReturnIntoThisEventSelfWithoutAMapEventIsReported) {
    TheCommonEvents.events[2].returnVariable = 2;
    EXPECT_TRUE(Execute(Command({210, 500002, 1 << 24, 1100003})));
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_EQ(interpreter_->returnTarget, 0);
    // The callee still runs.
    EXPECT_EQ(interpreter_->children.size(), 1u);
}

TEST_F(CallTest, RelativeTargetsCountFromTheRunningCommonEvent) {
    struct Case {
        std::int32_t target, expected;
    };
    for (const Case& c : {Case{600100, 2}, Case{600099, 1}, Case{600200, 4}, Case{600000, 0}}) {
        EXPECT_TRUE(Execute(Command({210, c.target, 0}), -1, 2));
        ASSERT_EQ(interpreter_->children.size(), 1u) << c.target;
        EXPECT_EQ(interpreter_->children.front().commonEventId, c.expected) << c.target;
        EXPECT_EQ(interpreter_->children.front().callDepth, 1);
    }
}

TEST_F(CallTest, MissingCommonEventIsReportedInTestPlayOnly) {
    EXPECT_TRUE(Execute(Command({210, 500009, 0})));
    EXPECT_TRUE(interpreter_->children.empty());
    EXPECT_TRUE(Reports().empty());
    TestPlay = true;
    EXPECT_TRUE(Execute(Command({210, 500009, 0})));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].second.find("9"), std::string::npos);
}

// Without any common event a relative target still names a common event: one that is missing.
TEST_F(CallTest, ARelativeTargetWithoutCommonEventsIsAMissingCommonEvent) {
    TheCommonEvents.Resize(0);
    TestPlay = true;
    for (const std::int32_t target : {600100, 600105, 600000}) {
        Reports().clear();
        EXPECT_TRUE(Execute(Command({210, target, 0})));
        EXPECT_TRUE(interpreter_->children.empty());
        ASSERT_EQ(Reports().size(), 1u) << target;
        EXPECT_NE(Reports()[0].second.find("コモンEv0"), std::string::npos) << target;
    }
    TheGameSystem.requestedCommonEvent = -1;
    EXPECT_TRUE(Execute(Command({211, 600105, 0})));
    EXPECT_EQ(TheGameSystem.requestedCommonEvent, 0);
}

TEST_F(CallTest, SelfCallsStopAtDepth501) {
    const std::vector<Game_EventCommand> body = {Command({210, 500000, 0}), Mark(1)};
    SetCommon(0, body);
    Load(body, -1, 0);
    Frame();
    // Depths 0 to 501 each run their list once; the call at depth 501 is refused.
    EXPECT_EQ(gMarks.size(), 502u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].second.find("0"), std::string::npos);
    EXPECT_FALSE(interpreter_->IsRunning());
}

// A call by name counts its name toward the frame's budget: a name of megabytes is copied,
// searched and looked up at every call.
TEST_F(CallTest, ACallByNameCountsItsName) {
    const std::string name(std::size_t{1} << 20, 'n');
    CommandStepCounter = 0;
    EXPECT_TRUE(Execute(Command({300, 0, 0}, {name})));
    EXPECT_GE(static_cast<std::size_t>(CommandStepCounter), 3 * name.size() / kTextBytesPerStep);
    CommandStepCounter = 0;
}

TEST_F(CallTest, CallsByNameGoOnPast500WithReportsUpTo10000) {
    // The call by number refuses beyond 500; the call by name reports and calls up to 10,000,
    // and refuses beyond that as the call by number does.
    TheCommonEvents.events[1].name = "callee";
    BuildCommonEventNameMap();
    struct Case {
        std::int32_t code, depth;
        bool called;
        std::size_t reports;
    };
    const Case cases[] = {{210, 500, true, 0}, {210, 501, false, 1},  {300, 500, true, 0},
                          {300, 501, true, 1}, {300, 10000, true, 1}, {300, 10001, false, 1}};
    for (const Case& c : cases) {
        Reports().clear();
        Game_Interpreter& i = Load({Command({c.code, 500001, 0}, {"callee"})});
        i.callDepth = c.depth;
        i.currentCommand = &(*i.list)[0];
        EXPECT_TRUE(GetCommandHandler(c.code)(i));
        EXPECT_EQ(i.children.size(), c.called ? 1u : 0u) << c.code << " at " << c.depth;
        EXPECT_EQ(Reports().size(), c.reports) << c.code << " at " << c.depth;
        if (c.called) {
            EXPECT_EQ(i.children.front().callDepth, c.depth + 1);
        }
    }
    // An unknown name calls nothing, silently.
    Reports().clear();
    EXPECT_TRUE(Execute(Command({300, 0, 0}, {"nobody"})));
    EXPECT_TRUE(interpreter_->children.empty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CallTest, NameMapKeepsTheLastOfEqualNames) {
    TheCommonEvents.events[1].name = "twin";
    TheCommonEvents.events[3].name = "twin";
    BuildCommonEventNameMap();
    EXPECT_EQ(CommonEventNameMap.at("twin"), 3);
    EXPECT_EQ(CommonEventNameMap.count(""), 0u);
}

struct FakeMap {
    static inline std::vector<std::int32_t> started;
    static std::int32_t Pages(std::int32_t id) { return id == 7 ? 2 : 0; }
    static std::shared_ptr<const Game_CommandList> Page(std::int32_t id, std::int32_t page) {
        static const Game_CommandList pages[2] = {{Mark(10), Command({kEndOfListCode})},
                                                  {Mark(11), Command({kEndOfListCode})}};
        return Borrowed(id == 7 && page >= 0 && page < 2 ? &pages[page] : nullptr);
    }
    static std::shared_ptr<const Game_CommandList> Current(std::int32_t id) {
        static const Game_CommandList current = {Mark(20), Command({kEndOfListCode})};
        return Borrowed(id == 7 ? &current : nullptr);
    }
    static void Start(std::int32_t id) { started.push_back(id); }
    static void Install() {
        started.clear();
        InterpreterLinks& links = GetInterpreterLinks();
        links.eventPageCount = &Pages;
        links.eventPageCommands = &Page;
        links.eventCommands = &Current;
        links.requestEventStart = &Start;
    }
};

TEST_F(CallTest, MapEventPagesRunInAChildWithoutDepth) {
    FakeMap::Install();
    TestPlay = true;
    Load({Command({210, 7, -1}), Command({210, 7, 0}), Command({210, -1, 1}), Command({210, 7, 2}),
          Command({210, 8, 0}), Mark(99)},
         7);
    interpreter_->callDepth = 3;
    Frame();
    EXPECT_EQ(gMarks, (Marks{20, 10, 11, 99}));
    EXPECT_EQ(Reports().size(), 2u);
}

// Map event 7 with one page, whose list a test sets.
struct OnePageMap {
    static Game_CommandList& List() {
        static Game_CommandList page;
        return page;
    }
    static std::int32_t Pages(std::int32_t id) { return id == 7 ? 1 : 0; }
    static std::shared_ptr<const Game_CommandList> Page(std::int32_t id, std::int32_t p) {
        return Borrowed(id == 7 && p == 0 ? &List() : nullptr);
    }
    static void Install() {
        InterpreterLinks& links = GetInterpreterLinks();
        links.eventPageCount = &Pages;
        links.eventPageCommands = &Page;
    }
};

// A map event page that calls itself twice, and a common event and a map event page that call
// each other, are not bounded by the call depth: every kind of call counts toward one limit,
// whose one report ends the whole chain within the frame.
TEST_F(CallTest, EveryChainOfCallsEndsAtTheNestingLimitWithOneReport) {
    OnePageMap::Install();
    struct Case {
        const char* name;
        Game_CommandList page;
        std::vector<Game_EventCommand> common0;
    };
    const Case cases[] = {
        {"page calling itself twice",
         {Command({210, 7, 0}), Command({210, 7, 0}), Mark(1), Command({kEndOfListCode})},
         {}},
        {"common event and page calling each other",
         {Command({210, 500000, 0}), Mark(1), Command({kEndOfListCode})},
         {Command({210, 7, 0}), Mark(2)}},
    };
    for (const Case& c : cases) {
        Reports().clear();
        gMarks.clear();
        OnePageMap::List() = c.page;
        SetCommon(0, c.common0);
        Load({Command({210, 7, 0}), Mark(3)}, 7);
        Frame();
        EXPECT_FALSE(interpreter_->IsRunning()) << c.name;
        EXPECT_TRUE(interpreter_->children.empty()) << c.name;
        EXPECT_TRUE(gMarks.empty()) << c.name;
        ASSERT_EQ(Reports().size(), 1u) << c.name;
        EXPECT_NE(Reports()[0].first.find(std::to_string(kNestDepthLimit)), std::string::npos)
            << Reports()[0].first;
        // The location names both ends of the chain, not all ten thousand callers.
        EXPECT_LT(Reports()[0].third.size(), 2000u) << c.name;
        EXPECT_NE(Reports()[0].third.find("..."), std::string::npos) << c.name;
    }
}

// A page calling itself is broken off at the nesting limit at a cost that does not grow with the
// page: its list is shared, never copied, and each level counts kChildSteps toward the frame's
// budget. Under a budget smaller than the chain's cost, each frame ends at the budget with one
// runaway report, the chain stopping there (it went on below the paused level with a fresh
// budget at every report), and the break-off comes some frames later.
TEST_F(CallTest, ASelfCallingPageIsBrokenOffWithinTheStepsItCounts) {
    OnePageMap::Install();
    OnePageMap::List() = {Command({210, 7, 0})};
    for (int k = 0; k < 100000; ++k) OnePageMap::List().push_back(Mark(1));
    OnePageMap::List().push_back(Command({kEndOfListCode}));
    const auto depth = [this] {
        std::int32_t levels = 0;
        for (const Game_Interpreter* i = interpreter_.get(); !i->children.empty();
             i = &i->children.front())
            ++levels;
        return levels;
    };
    const std::string runaway =
        "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります";
    const std::int32_t saved = CommandStepBudget;
    for (const std::int32_t budget : {kCommandStepLimit, 30000}) {
        SCOPED_TRACE(budget);
        CommandStepBudget = budget;
        Reports().clear();
        Load({Command({210, 7, 0}), Mark(3)}, 7);
        int frames = 0, brokenOff = 0;
        for (; frames < 100 && (frames == 0 || !interpreter_->children.empty()); ++frames) {
            const std::int32_t before = depth();
            const std::size_t reportsBefore = Reports().size();
            Frame();
            EXPECT_LE(depth() - before, budget / static_cast<std::int32_t>(kChildSteps));
            int runaways = 0;
            for (std::size_t r = reportsBefore; r < Reports().size(); ++r) {
                if (Reports()[r].first == runaway) {
                    ++runaways;
                } else {
                    EXPECT_NE(Reports()[r].first.find(std::to_string(kNestDepthLimit)),
                              std::string::npos);
                    ++brokenOff;
                }
            }
            EXPECT_LE(runaways, 1);
            if (budget == kCommandStepLimit) {
                // The whole chain, its break-off and its unwinding fit one frame.
                EXPECT_EQ(runaways, 0);
                EXPECT_GE(CommandStepCounter,
                          kNestDepthLimit * static_cast<std::int32_t>(kChildSteps));
            }
        }
        EXPECT_EQ(brokenOff, 1);
        EXPECT_TRUE(interpreter_->children.empty());
        EXPECT_FALSE(interpreter_->IsRunning());
        EXPECT_TRUE(gMarks.empty());
        if (budget == kCommandStepLimit) {
            EXPECT_EQ(frames, 1);
        } else {
            EXPECT_GE(frames, kNestDepthLimit * static_cast<int>(kChildSteps) / budget);
        }
    }
    CommandStepBudget = saved;
}

// Inserting a common event by its own name goes on past 500 with a report per level: each report
// names the ends of the chain only, so that all of them are one short text, which the player sees
// once (a run of identical reports).
TEST_F(CallTest, ReportsOfADeepInsertNameTheEndsOfTheChain) {
    TheCommonEvents.events[2].name = "again";
    BuildCommonEventNameMap();
    SetCommon(2, {Command({300, 0, 0}, {"again"})});
    Load({Command({300, 0, 0}, {"again"})});
    Frame();
    ASSERT_EQ(Reports().size(), 9501u);
    EXPECT_EQ(Reports()[0].first,
              "コモン挿入：500階層以上呼び出そうとしています！処理を見直してください。");
    EXPECT_EQ(Reports()[9500].first.find("【エラー】コモンイベント呼び出しが500階層"), 0u);
    for (const auto& report : Reports()) {
        EXPECT_LT(report.second.size() + report.third.size(), 2000u);
    }
    EXPECT_EQ(Reports()[0], Reports()[9499]);
    EXPECT_NE(Reports()[0].second.find("..."), std::string::npos);
}

TEST_F(CallTest, OnlyTheLastReservationStarts) {
    SetCommon(1, {Mark(1)});
    SetCommon(3, {Mark(3)});
    EXPECT_TRUE(Execute(Command({211, 500001, 0})));
    EXPECT_TRUE(Execute(Command({211, 500003, 0})));
    EXPECT_EQ(TheGameSystem.requestedCommonEvent, 3);
    Game_Interpreter main;
    main.Setup(true);
    CommandStepCounter = 0;
    main.Update();
    EXPECT_EQ(gMarks, Marks{3});
    EXPECT_EQ(TheGameSystem.requestedCommonEvent, -1);
}

TEST_F(CallTest, ReservingAMapEventFlagsItWhenThePageExists) {
    FakeMap::Install();
    for (std::int32_t page : {0, 1, 2, -1}) EXPECT_TRUE(Execute(Command({211, 7, page})));
    EXPECT_TRUE(Execute(Command({211, 8, 0})));
    EXPECT_EQ(FakeMap::started, (std::vector<std::int32_t>{7, 7, 7}));
}

TEST_F(CallTest, CommonFileIsReadOnceAndItsFirstEventCalled) {
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("call_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir / "game");
    // The file is named from the game folder, the current one, as a game names it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir / "game");
    const std::string path = "extra.common";
    Game_CommonEventList file;
    file.events.resize(2);
    file.events[0].name = "ext first";
    file.events[0].commands.Replace({Mark(55), Command({kEndOfListCode})});
    file.events[1].name = "ext second";
    file.events[1].commands.Replace({Mark(56), Command({kEndOfListCode})});
    ASSERT_TRUE(gamedata::SaveBytes(path, gamedata::WriteCommonFile(file, {}, {})));

    const Game_EventCommand insert = Command({300, 0, 0}, {path});
    // Only the main interpreter may read a file.
    Load({insert});
    Frame();
    EXPECT_EQ(TheCommonEvents.Count(), 5u);
    ASSERT_EQ(Reports().size(), 1u);
    Reports().clear();

    for (int round = 0; round < 2; ++round) {
        Load({insert, Mark(1)});
        interpreter_->mainFlag = 1;
        Frame();
        // The second round runs with the file gone: it is not read again.
        std::filesystem::remove(path);
    }
    EXPECT_EQ(gMarks, (Marks{55, 1, 55, 1}));
    EXPECT_EQ(TheCommonEvents.Count(), 7u);
    EXPECT_EQ(InsertedCommonFiles.at(path), 5);
    EXPECT_EQ(CommonEventNameMap.at("ext second"), 6);
    EXPECT_GE(TheVariables.commonSelfIntegers.size(), 7u);
    EXPECT_EQ(TheVariables.commonSelfIntegers[6].size(), 100u);
    EXPECT_TRUE(Reports().empty());
    // After the list was read afresh (a restart), the file is read again.
    ASSERT_TRUE(gamedata::SaveBytes(path, gamedata::WriteCommonFile(file, {}, {})));
    TheCommonEvents.Resize(5);
    Load({insert});
    interpreter_->mainFlag = 1;
    Frame();
    EXPECT_EQ(gMarks.back(), 55);
    EXPECT_EQ(TheCommonEvents.Count(), 7u);
    // A file that cannot be read calls nothing.
    Load({Command({300, 0, 0}, {"missing.common"}), Mark(2)});
    interpreter_->mainFlag = 1;
    Frame();
    EXPECT_EQ(gMarks.back(), 2);
    EXPECT_EQ(TheCommonEvents.Count(), 7u);
    EXPECT_TRUE(Reports().empty());
    // Nor does one named from outside the game folder, however it is spelt; each is reported.
    ASSERT_TRUE(gamedata::SaveBytes((dir / "outside.common").string(),
                                    gamedata::WriteCommonFile(file, {}, {})));
    std::vector<std::string> outside = {"../outside.common", (dir / "outside.common").string()};
    if (velk_test::MakeHostLink(dir / "outside.common", dir / "game/linked.common", false)) {
        outside.push_back("linked.common");
    }
    for (const std::string& name : outside) {
        SCOPED_TRACE(name);
        Reports().clear();
        Load({Command({300, 0, 0}, {name}), Mark(3)});
        interpreter_->mainFlag = 1;
        Frame();
        EXPECT_EQ(gMarks.back(), 3);
        EXPECT_EQ(TheCommonEvents.Count(), 7u);
        ASSERT_EQ(Reports().size(), 1u);
        EXPECT_EQ(Reports()[0].first,
                  "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
    }
    std::filesystem::current_path(previous);
    velk_test::RemoveTree(dir);
}

}  // namespace
}  // namespace script_test
