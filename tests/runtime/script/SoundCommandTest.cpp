// The sound command's argument decoding (operation, kind, id sources, fade, start, tag, file
// playing) as it reaches the sound manager, and the speech command's report.
#include <gtest/gtest.h>

#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SoundCommands.h"
#include "tests/runtime/sound/SoundTestSupport.h"

namespace sound_test {
namespace {

using Lib = FakeLibrary;

class SoundCommandTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        TheSoundManager = Game_SoundManager();
        TheSoundManager.PrepareLists();
    }
    void TearDown() override {
        TheSoundManager = Game_SoundManager();
        SoundTest::TearDown();
    }

    static std::int32_t Bits(std::int32_t operation, SoundKind kind, std::int32_t id,
                             std::int32_t source) {
        return operation | static_cast<std::int32_t>(kind) << 4 | (id & 0xFFFF) << 8 | source << 24;
    }
    // Runs one sound command: numerics from 1 on, and string 0.
    void Run(std::vector<std::int32_t> numerics, const std::string& name = "") {
        Game_EventCommand command;
        command.arguments = {kSoundCommandCode};
        command.arguments.insert(command.arguments.end(), numerics.begin(), numerics.end());
        if (!name.empty()) command.strings = {name};
        Game_Interpreter interpreter;
        interpreter.currentCommand = &command;
        EXPECT_TRUE(CommandSound(interpreter));
    }
    Game_SoundManager& sm() { return TheSoundManager; }
    // Starts the interpreter on the command followed by a jump back to it (code 213, whose
    // handler the test sets), an endless loop.
    static void StartLoop(Game_Interpreter& interpreter, const Game_EventCommand& command) {
        Game_EventCommand jumpBack;
        jumpBack.arguments = {213};
        Game_EventCommand end;
        end.arguments = {kEndOfListCode};
        interpreter.Setup(false);
        interpreter.Start(std::make_shared<const Game_CommandList>(
                              std::vector<Game_EventCommand>{command, jumpBack, end}),
                          -1, -1);
    }
};

TEST_F(SoundCommandTest, IdInTheCommandIsSixteenBitsUnsigned) {
    GameIniSettings.SEandBGM = 1;  // music off: the manager only records the id it was given
    Run({Bits(0, SoundKind::Bgm, 65535, 0), 0});
    EXPECT_EQ(TheSystemState.currentBgm, 65535);

    GameIniSettings.SEandBGM = 3;
    TheSystemState.currentBgm = -1;
    SetEntry(SoundKind::Bgm, 3, "m.ogg");
    Run({Bits(0, SoundKind::Bgm, 3, 0), 0});
    EXPECT_EQ(TheSystemState.currentBgm, 3);
    // 65535 reaches the manager, which takes it as a stop.
    Run({Bits(0, SoundKind::Bgm, 65535, 0), 0});
    EXPECT_EQ(TheSystemState.currentBgm, -1);
}

TEST_F(SoundCommandTest, IdSourcesOfValueAndOthers) {
    SetEntry(SoundKind::Bgs, 2, "rain.ogg");
    Run({Bits(0, SoundKind::Bgs, 0, 1), 0, 2});
    EXPECT_EQ(TheSystemState.currentBgs, 2);
    const std::int32_t h = sm().currentBgsHandle;
    // A release of -1 ends the command; a play of -1 stops.
    Run({Bits(2, SoundKind::Bgs, 0, 1), 0, -1});
    EXPECT_EQ(TheSystemState.currentBgs, 2);
    Run({Bits(0, SoundKind::Bgs, 0, 1), 0, -1});
    EXPECT_EQ(TheSystemState.currentBgs, -1);
    EXPECT_FALSE(Lib::Alive(h));

    // Sources above 2 act on -1.
    Run({Bits(0, SoundKind::Bgs, 2, 0), 0});
    ASSERT_EQ(TheSystemState.currentBgs, 2);
    Run({Bits(0, SoundKind::Bgs, 2, 5), 0});
    EXPECT_EQ(TheSystemState.currentBgs, -1);
}

TEST_F(SoundCommandTest, FileSourcePassesVolumeTempoLoopAndStart) {
    WriteSound("theme.ogg");
    // numeric 2 fade, 3 unused, 4 start, 5 volume, 6 tempo, 7 loop point.
    Run({Bits(0, SoundKind::Bgm, 0, 2), 0, 0, 2000, 0, 0, 1500}, "theme.ogg");
    const std::int32_t slot = kListCount;
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 1), 100);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 2), 100);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 3), 1500);
    EXPECT_EQ(TheSystemState.currentBgm, slot);
    const FakeSound& s = Lib::Of(sm().currentBgmHandle);
    EXPECT_EQ(s.position, 2000);
    EXPECT_EQ(s.loopPositionMs, 1500);
    EXPECT_TRUE(s.playing);

    // "INITIALIZE" resets the manager and plays nothing.
    Run({Bits(0, SoundKind::Bgm, 0, 2), 0}, "INITIALIZE");
    EXPECT_EQ(TheSystemState.currentBgm, -1);
    EXPECT_EQ(sm().currentBgmHandle, 0);
    EXPECT_EQ(TheGameSystem.addedSoundEntries[0], 1);
}

TEST_F(SoundCommandTest, EffectTagNeedsEightNumerics) {
    SetEntry(SoundKind::Se, 1, "hit.wav");
    Run({Bits(0, SoundKind::Se, 1, 0), 0, 0, 0, 0, 0});
    Run({Bits(0, SoundKind::Se, 1, 0), 0, 0, 0, 0, 0, 4});
    ASSERT_EQ(sm().scheduledSeTags, (std::vector<std::int32_t>{0, 4}));
    EXPECT_EQ(sm().scheduledSeHandles[0], sm().soundsById[2][1]);
    EXPECT_NE(sm().scheduledSeHandles[1], sm().soundsById[2][1]);
    // A stop of tag 4 after a delay of 3.
    Run({Bits(0, SoundKind::Se, 0, 3), 3, 0, 0, 0, 0, 4});
    EXPECT_EQ(sm().scheduledSeHandles.back(), -1);
    EXPECT_EQ(sm().scheduledSeDelays.back(), 3);
    EXPECT_EQ(sm().scheduledSeTags.back(), 4);
}

TEST_F(SoundCommandTest, LoadReleaseAndFree) {
    SetEntry(SoundKind::Se, 0, "a.wav");
    SetEntry(SoundKind::Se, 1, "b.wav");
    Run({Bits(1, SoundKind::Se, 0, 0), 0});
    Run({Bits(1, SoundKind::Se, 1, 0), 0});
    EXPECT_EQ(sm().CountLoadedSounds(), 2);
    Run({Bits(2, SoundKind::Se, 0, 0), 0});
    EXPECT_EQ(sm().CountLoadedSounds(), 1);
    Run({Bits(3, SoundKind::Bgm, 0, 0), 0});
    EXPECT_EQ(sm().CountLoadedSounds(), 0);
    // An unknown kind or operation does nothing.
    Run({Bits(1, static_cast<SoundKind>(5), 0, 0), 0});
    Run({Bits(9, SoundKind::Se, 0, 0), 0});
    EXPECT_EQ(sm().CountLoadedSounds(), 0);
    // Freeing what is not in use names no kind: it frees whatever kind the command carries.
    Run({Bits(1, SoundKind::Se, 1, 0), 0});
    Run({Bits(3, static_cast<SoundKind>(5), 0, 0), 0});
    EXPECT_EQ(sm().CountLoadedSounds(), 0);
    EXPECT_TRUE(Reports().empty());
}

// The report waits for the player, who may close the window meanwhile: the values a script wrote
// into saves are on disk before it shows, as for every other script error.
TEST_F(SoundCommandTest, SpeechOnlyReports) {
    static int flushes = 0;
    flushes = 0;
    GetRuntimeErrorServices().flushDirtySaves = [] { ++flushes; };
    Game_EventCommand command;
    command.arguments = {kSpeechSynthesisCommandCode};
    Game_Interpreter interpreter;
    interpreter.currentCommand = &command;
    EXPECT_TRUE(CommandSpeechSynthesis(interpreter));
    ResetRuntimeErrorServices();
    EXPECT_EQ(flushes, 1);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "【合成音声】＜エラー＞ VELK RPGエディターVer2.00より、合成音声機能は使用できなく"
              "なりました。");
    EXPECT_EQ(Reports()[0].second, "この処理は実行されません。");
    EXPECT_EQ(Reports()[0].third, GetScriptLocationText());
}

TEST_F(SoundCommandTest, InstallPlugsBothCodes) {
    const CommandHandler sound = GetCommandHandler(kSoundCommandCode);
    const CommandHandler speech = GetCommandHandler(kSpeechSynthesisCommandCode);
    InstallSoundCommands();
    EXPECT_EQ(GetCommandHandler(kSoundCommandCode), &CommandSound);
    EXPECT_EQ(GetCommandHandler(kSpeechSynthesisCommandCode), &CommandSpeechSynthesis);
    SetCommandHandler(kSoundCommandCode, sound);
    SetCommandHandler(kSpeechSynthesisCommandCode, speech);
}

}  // namespace
}  // namespace sound_test

namespace sound_test {
namespace {

TEST_F(SoundCommandTest, RestartStopsEverythingAndPreparesANewManager) {
    SetEntry(SoundKind::Bgm, 0, "m.ogg");
    SetEntry(SoundKind::Se, 0, "e.wav");
    Run({Bits(0, SoundKind::Bgm, 0, 0), 30});
    Run({Bits(0, SoundKind::Se, 0, 0), 0});
    ASSERT_TRUE(sm().listsPrepared);
    RestartSoundManager();
    EXPECT_EQ(TheSystemState.currentBgm, -1);
    EXPECT_FALSE(sm().listsPrepared);
    EXPECT_EQ(sm().bgmFadeLeft, -1);
    EXPECT_TRUE(sm().scheduledSeHandles.empty());
    EXPECT_EQ(sm().bgmMidiState.size(), static_cast<std::size_t>(kListCount + 10 + 20));
    for (const auto& [h, s] : FakeLibrary::sounds) EXPECT_TRUE(s.deleted) << h;
}

// A script starting loaded music at a position in a loop (each start moves the stream and
// decodes ahead) ends its frame with the runaway report after at most the budget's worth of
// starts, each counted as that work, instead of millions of them for a minute; started by file
// name, each start opens the file anew and counts that too.
TEST_F(SoundCommandTest, MusicStartedAtAPositionInALoopEndsTheFrame) {
    SetEntry(SoundKind::Bgm, 0, "theme.ogg");
    WriteSound("file.ogg");
    const CommandHandler sound = SetCommandHandler(kSoundCommandCode, &CommandSound);
    const CommandHandler jump = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    struct Case {
        const char* name;
        Game_EventCommand start;
    };
    Game_EventCommand byId;
    byId.arguments = {kSoundCommandCode, Bits(0, SoundKind::Bgm, 0, 0), 0, 0, 1500};
    Game_EventCommand byName;
    byName.arguments = {kSoundCommandCode, Bits(0, SoundKind::Bgm, 0, 2), 0, 0, 1500, 0, 0, 0};
    byName.strings = {"file.ogg"};
    for (const Case& c : {Case{"by id", byId}, Case{"by file name", byName}}) {
        SCOPED_TRACE(c.name);
        Run({Bits(0, SoundKind::Bgm, 0, 0), 0});
        FakeLibrary::calls.clear();
        shell_test::ReportCapture::reports().clear();
        Game_Interpreter interpreter;
        StartLoop(interpreter, c.start);
        CommandStepCounter = 0;
        interpreter.Update();
        int starts = 0;
        for (const std::string& call : FakeLibrary::calls) starts += call.rfind("start ", 0) == 0;
        EXPECT_GE(starts, 1);
        // The start that reaches the budget is made; the frame ends after it.
        EXPECT_LE(starts, kCommandStepLimit / static_cast<std::int32_t>(MusicStartSteps(1500)) + 1);
        ASSERT_FALSE(Reports().empty());
        EXPECT_EQ(Reports().back().first,
                  "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
    }
    CommandStepCounter = 0;
    SetCommandHandler(kSoundCommandCode, sound);
    SetCommandHandler(213, jump);
}

// A script replacing music by file name at a position in a loop while the music loads in the
// background: each replacement loads the file anew, and the loads count toward the frame's budget
// (the starts made while loading count nothing), so the frame ends with the runaway report after
// at most the budget's worth of loads; every replaced sound is deleted once its load ends, and
// the last one plays at the position asked for. Uncounted, thousands of loads a frame were queued
// (3.6 GB and 20 s of frames for a 3-minute WAVE).
TEST_F(SoundCommandTest, MusicReplacedByFileNameWhileItLoadsEndsTheFrame) {
    WriteSound("file.ogg");
    Lib::slowLoads = true;
    const CommandHandler sound = SetCommandHandler(kSoundCommandCode, &CommandSound);
    const CommandHandler jump = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    Game_EventCommand start;
    start.arguments = {kSoundCommandCode, Bits(0, SoundKind::Bgm, 0, 2), 0, 0, 1500, 0, 0, 0};
    start.strings = {"file.ogg"};
    Game_Interpreter interpreter;
    StartLoop(interpreter, start);
    CommandStepCounter = 0;
    interpreter.Update();
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports().back().first,
              "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
    const auto loads = static_cast<std::int32_t>(Lib::sounds.size());
    EXPECT_GE(loads, 1);
    EXPECT_LE(loads, kCommandStepLimit / static_cast<std::int32_t>(kMusicStartSteps) + 1);
    const std::int32_t h = sm().currentBgmHandle;
    ASSERT_GT(h, 0);
    Lib::FinishLoads();
    sm().Update();
    for (const auto& [handle, s] : Lib::sounds) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(s.deleted, handle != h);
    }
    EXPECT_TRUE(Lib::Of(h).playing);
    EXPECT_EQ(Lib::Of(h).position, 1500);
    EXPECT_EQ(Lib::touchedWhileLoading, 0);
    CommandStepCounter = 0;
    SetCommandHandler(kSoundCommandCode, sound);
    SetCommandHandler(213, jump);
}

// A script playing an effect in a loop, by file name or by id: each play counts
// kEffectPlaySteps, so the frame ends with the runaway report after at most the budget's worth of
// plays; the plays of one frame keep as many entries of the schedule as the sound has voices, so
// the next frame starts each voice once and the player hears it. A schedule of millions of entries,
// each started and then removed one by one, held one frame for 10.8 s.
TEST_F(SoundCommandTest, AnEffectPlayedInALoopStartsItsVoicesOnceAFrame) {
    SetEntry(SoundKind::Se, 0, "hit.wav");
    WriteSound("hit.wav");
    static int plays = 0;
    const CommandHandler sound = SetCommandHandler(kSoundCommandCode, [](Game_Interpreter& i) {
        ++plays;
        return CommandSound(i);
    });
    const CommandHandler jump = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    Game_EventCommand byId;
    byId.arguments = {kSoundCommandCode, Bits(0, SoundKind::Se, 0, 0), 0};
    Game_EventCommand byName;
    byName.arguments = {kSoundCommandCode, Bits(0, SoundKind::Se, 0, 2), 0, 0, 0, 100, 100, 0};
    byName.strings = {"hit.wav"};
    const struct {
        const char* name;
        Game_EventCommand play;
    } cases[] = {{"by id", byId}, {"by file name", byName}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game_Interpreter interpreter;
        StartLoop(interpreter, c.play);
        for (int frame = 0; frame < 3; ++frame) {
            shell_test::ReportCapture::reports().clear();
            CommandStepCounter = 0;
            interpreter.waitFrames = 0;  // no pause after the report: the loop runs every frame
            plays = 0;
            interpreter.Update();
            EXPECT_GE(plays, 1);
            EXPECT_LE(plays, kCommandStepLimit / static_cast<int>(kEffectPlaySteps) + 1);
            ASSERT_FALSE(Reports().empty());
            EXPECT_EQ(Reports().back().first,
                      "1フレームあたりの処理が500万回を越えました！ "
                      "無限ループに入った疑いがあります");
            // At most one entry a voice waits to start, besides the one started the frame before.
            ASSERT_FALSE(sm().scheduledSeHandles.empty());
            EXPECT_LE(sm().scheduledSeHandles.size(), kSoundVoices + 1u);
            const std::int32_t h = sm().scheduledSeHandles.back();
            ASSERT_GT(h, 0);
            const int startsBefore = Lib::Starts(h);
            sm().Update();
            EXPECT_EQ(Lib::Starts(h), startsBefore + kSoundVoices);
            EXPECT_TRUE(Lib::Of(h).playing);
        }
        sm().StopSoundEffects(-1);
        sm().Update();
        EXPECT_TRUE(sm().scheduledSeHandles.empty());
    }
    CommandStepCounter = 0;
    SetCommandHandler(kSoundCommandCode, sound);
    SetCommandHandler(213, jump);
}

TEST(SoundListCountTest, SpareEntriesAreNotCounted) {
    Game_Database saved = TheSystemDatabase;
    Game_System system{Game_System::QuietConstruction{}};
    system.addedSoundEntries = {3, 4, 5};
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.SetTypeCount(4);
    TheSystemDatabase.types[1].entries.resize(22);
    TheSystemDatabase.types[2].entries.resize(10);
    TheSystemDatabase.types[3].entries.resize(9);
    RecordSoundListCounts(system);
    EXPECT_EQ(system.soundListCounts, (std::array<std::int32_t, 3>{12, 0, 0}));
    EXPECT_EQ(system.addedSoundEntries, (std::array<std::int32_t, 3>{0, 0, 0}));
    TheSystemDatabase = saved;
}

}  // namespace
}  // namespace sound_test
