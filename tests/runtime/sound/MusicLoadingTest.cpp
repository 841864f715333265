// Music loads in the background: a BGM or BGS start returns before its file is decoded, nothing
// touches the sound while it loads (the library would wait for the load there), and once the
// load ends the music plays exactly as a start that had waited for it would: the same volume,
// tempo, loop points and position, stops and replacements made meanwhile honoured, and an
// undecodable file playing nothing.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/RunningScript.h"
#include "tests/runtime/sound/SoundTestSupport.h"

namespace sound_test {
namespace {

using Lib = FakeLibrary;

class MusicLoadingTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        Lib::slowLoads = true;
    }
    void TearDown() override {
        EXPECT_EQ(Lib::touchedWhileLoading, 0) << "a call waited for a load";
        SoundTest::TearDown();
    }
};

TEST_F(MusicLoadingTest, StartReturnsBeforeTheLoadAndPlaysOnceReady) {
    SetEntry(SoundKind::Bgm, 0, "theme.ogg", 80, 150, 0, false);
    WriteSound("theme.ogg", "OggS LOOPSTART=4410 LOOPLENGTH=88200 data");
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    ASSERT_NE(h, 0);
    // What a save records is there at once.
    EXPECT_EQ(TheSystemState.currentBgm, 0);
    EXPECT_EQ(TheSystemState.bgmFileName, "theme.ogg");
    EXPECT_EQ(m().currentBgmHandle, h);
    // Frames go on while it loads; nothing is started, nothing waits.
    Frames(5);
    EXPECT_TRUE(IsSoundLoading(h));
    EXPECT_EQ(Lib::Starts(h), 0);
    EXPECT_FALSE(Lib::Of(h).playing);
    // Ready: the next frame starts it, with everything the start asked for.
    Lib::FinishLoads();
    m().Update();
    EXPECT_FALSE(IsSoundLoading(h));
    EXPECT_EQ(Lib::Starts(h), 1);
    const FakeSound& s = Lib::Of(h);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.frequency, 22050 * 150 / 100);
    EXPECT_EQ(s.loopPoint, 4410);
    EXPECT_EQ(s.loopStart, 4410 + 88200);
    EXPECT_EQ(s.level, 200);  // 80 % at the current data's 2.5
    EXPECT_EQ(m().baseFrequency[h], 22050);
}

// A script asking where loading music stands gets where it will start, and 0 for its length
// (unknown until its decoder has opened the file), without waiting for the load.
TEST_F(MusicLoadingTest, PositionAndLengthAskedWhileLoadingAnswerAtOnce) {
    SetEntry(SoundKind::Bgm, 0, "theme.ogg");
    m().Play(SoundKind::Bgm, 0, 0, 2500, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    auto mustNotRead = [](std::int32_t) -> std::int64_t {
        ADD_FAILURE() << "read the library while the music loads";
        return -1;
    };
    EXPECT_EQ(SoundPositionMs(h, mustNotRead), 2500);
    EXPECT_EQ(SoundLengthMs(h, mustNotRead), 0);
    Lib::FinishLoads();
    m().Update();
    EXPECT_EQ(SoundPositionMs(h, [](std::int32_t h) { return Lib::Of(h).position; }), 2500);
    EXPECT_EQ(SoundLengthMs(h, [](std::int32_t) -> std::int64_t { return 180000; }), 180000);
    EXPECT_TRUE(Lib::Of(h).playing);
}

// A script starting music at a position over and over while it loads keeps one start: once
// loaded the music is moved and started once, at the last position, whatever the count (each
// held call replaces the one before instead of joining a list that every stop would scan). Each
// start costs nothing toward the frame's budget while the music loads; once it is loaded, each
// start (a move of its stream and a decode ahead) counts as that work.
TEST_F(MusicLoadingTest, RepeatedStartsAtAPositionKeepTheLastAndCountOnceLoaded) {
    SetEntry(SoundKind::Bgm, 0, "theme.ogg");
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    CommandStepCounter = 0;
    constexpr int kStarts = 200000;
    for (int n = 1; n <= kStarts; ++n) m().Play(SoundKind::Bgm, 0, 0, n, 0);
    EXPECT_EQ(CommandStepCounter, 0);
    EXPECT_EQ(SoundPositionMs(h, nullptr), kStarts);
    Lib::FinishLoads();
    m().Update();
    EXPECT_EQ(Lib::Starts(h), 1);
    EXPECT_EQ(Lib::Of(h).position, kStarts);
    EXPECT_TRUE(Lib::Of(h).playing);

    // A second further in counts kMusicSeekStepsPerSecond more.
    std::size_t charged = 0;
    for (const std::int32_t at : {1, 999, 1000, 61500}) {
        m().Play(SoundKind::Bgm, 0, 0, at, 0);
        charged +=
            kMusicStartSteps + static_cast<std::size_t>(at / 1000) * kMusicSeekStepsPerSecond;
        EXPECT_EQ(CommandStepCounter, static_cast<std::int32_t>(charged)) << at;
        EXPECT_EQ(Lib::Of(h).position, at);
    }
    CommandStepCounter = 0;
}

// An effect whose file is longer than is held in memory is not read whole: it loads as music
// does, from its file in the background, and plays once loaded at its volume and tempo; a tagged
// play, which needs a copy of the sound, gets none (a sound played from its file has no copies).
TEST_F(MusicLoadingTest, AnEffectTooLongToBeHeldLoadsAsMusicDoes) {
    SetEntry(SoundKind::Se, 0, "voice.wav", 60, 120, 0, false);
    WriteSound("voice.wav", std::string(kSoundFileWholeBytes + 1, 'v'));
    m().Play(SoundKind::Se, 0, 0, 0, 0);
    m().Play(SoundKind::Se, 0, 0, 0, 5);
    const std::int32_t h = Handle(SoundKind::Se, 0);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(IsSoundLoading(h));
    EXPECT_EQ(Lib::Of(h).imageSize, kSoundFileWholeBytes + 1);  // the background load's read
    EXPECT_EQ(m().scheduledSeHandles, (std::vector<std::int32_t>{h, 0}));
    Frames(2);
    EXPECT_EQ(Lib::Starts(h), 0);
    Lib::FinishLoads();
    m().Update();
    EXPECT_EQ(Lib::Starts(h), 1);
    EXPECT_EQ(Lib::Of(h).level, 150);  // 60 % at the current data's 2.5
    EXPECT_EQ(Lib::Of(h).frequency, 22050 * 120 / 100);
    EXPECT_EQ(Lib::sounds.size(), 1u);  // no copy was made
}

TEST_F(MusicLoadingTest, UndecodableMusicPlaysNothingAndIsForgotten) {
    SetEntry(SoundKind::Bgm, 1, "old.ogg");
    SetEntry(SoundKind::Bgm, 0, "broken.ogg", 0, 0, 0, false);
    WriteSound("broken.ogg", "BAD data");
    m().Play(SoundKind::Bgm, 1, 0, 0, 0);
    Lib::FinishLoads();
    Frames(2);
    const std::int32_t old = Handle(SoundKind::Bgm, 1);
    ASSERT_TRUE(Lib::Of(old).playing);
    m().Play(SoundKind::Bgm, 0, 10, 0, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    ASSERT_NE(h, 0);
    Frames(3);
    Lib::FinishLoads();
    Frames(15);
    EXPECT_EQ(Lib::Starts(h), 0);
    EXPECT_EQ(m().currentBgmHandle, 0);
    EXPECT_EQ(Handle(SoundKind::Bgm, 0), 0);
    EXPECT_FALSE(m().baseFrequency.count(h));
    // The old music has faded out; the request stays remembered, as for a file that failed at
    // once, and nothing is reported.
    EXPECT_FALSE(Lib::Alive(old));
    EXPECT_EQ(TheSystemState.currentBgm, 0);
    EXPECT_TRUE(Reports().empty());
}

// Scenarios run twice: once with loads that end at once (the start waits for them), once with
// loads held until the script's requests are all made; then the frames run on. Every sound of
// the library ends in the same state, and so does what a save records.
struct Step {
    enum Kind { Play, Frames, Finish, Free } kind;
    SoundKind sound = SoundKind::Bgm;
    std::int32_t id = 0, fade = 0, start = 0;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

Step Play(std::int32_t id, std::int32_t fade = 0, std::int32_t start = 0,
          SoundKind sound = SoundKind::Bgm) {
    return {Step::Play, sound, id, fade, start};
}
Step FramesStep(std::int32_t n) {
    return {Step::Frames, SoundKind::Bgm, n};
}
const Step kFinish{Step::Finish};
const Step kFree{Step::Free};

TEST_F(MusicLoadingTest, EndsAsAStartThatWaitedForTheLoad) {
    const Scenario scenarios[] = {
        {"start", {Play(0)}},
        {"start with a fade", {Play(2, 20)}},
        {"loop point in milliseconds", {Play(3)}},
        {"start position", {Play(0, 0, 2500)}},
        {"over music that fades out", {Play(1), kFinish, FramesStep(2), Play(2, 10)}},
        {"stopped before ready", {Play(0), Play(-1)}},
        {"stopped with a fade before ready", {Play(0), FramesStep(2), Play(-1, 10)}},
        {"stopped after some frames", {Play(2, 30), FramesStep(12), Play(-1, 0)}},
        {"a second start replaces the first", {Play(0), Play(2, 5)}},
        {"replaced, then the first again", {Play(0), Play(2), Play(0, 5)}},
        {"the same music again at a position", {Play(0), Play(0, 0, 3000)}},
        {"again and again at positions",
         {Play(2, 10), Play(2, 0, 100), Play(2, 0, 200), FramesStep(3), Play(2, 0, 300)}},
        {"at a position, stopped, then again", {Play(0, 0, 1500), Play(-1), Play(0, 0, 2500)}},
        {"from the top, then at a position", {Play(1), Play(1, 0, 700)}},
        {"at a position, then another from the top", {Play(0, 0, 900), Play(1), Play(0)}},
        {"freed while loading", {Play(0), Play(-1, 0), kFree}},
        {"ambience", {Play(0, 6, 0, SoundKind::Bgs)}},
        {"ambience replaced", {Play(0, 0, 0, SoundKind::Bgs), Play(1, 4, 0, SoundKind::Bgs)}},
    };
    struct End {
        std::map<std::int32_t, FakeSound> sounds;
        std::int32_t currentBgm, currentBgs;
        std::string bgmFile, bgsFile;
        std::array<std::int32_t, 3> bgmValues, bgsValues;
        std::int32_t bgmHandle, bgsHandle;
    };
    auto run = [&](const Scenario& s, bool slow) {
        Lib::Install();
        Lib::slowLoads = slow;
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
        TheSystemState = Game_SystemState();
        TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
        TheSystemState.bgmVolumeCorrection = TheSystemState.bgsVolumeCorrection = 100;
        SetEntry(SoundKind::Bgm, 0, "a.ogg", 90, 0, 0, false);
        WriteSound("a.ogg", "OggS LOOPSTART=1000 LOOPLENGTH=5000");
        SetEntry(SoundKind::Bgm, 1, "b.ogg", 70, 120);
        SetEntry(SoundKind::Bgm, 2, "c.ogg", 50, 80, 0);
        SetEntry(SoundKind::Bgm, 3, "d.ogg", 0, 0, 1500);
        SetEntry(SoundKind::Bgs, 0, "e.ogg", 40, 110);
        SetEntry(SoundKind::Bgs, 1, "f.ogg", 60);
        for (const Step& step : s.steps) {
            switch (step.kind) {
                case Step::Play:
                    m().Play(step.sound, step.id, step.fade, step.start, 0);
                    break;
                case Step::Frames:
                    Frames(step.id);
                    break;
                case Step::Finish:
                    Lib::FinishLoads();
                    break;
                case Step::Free:
                    m().FreeSounds(false);
                    break;
            }
        }
        EXPECT_EQ(Lib::touchedWhileLoading, 0);
        Lib::FinishLoads();
        Frames(40);
        const Game_SystemState& st = TheSystemState;
        return End{Lib::sounds,    st.currentBgm,        st.currentBgs,
                   st.bgmFileName, st.bgsFileName,       st.bgmValues,
                   st.bgsValues,   m().currentBgmHandle, m().currentBgsHandle};
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const End waited = run(s, false);
        const End background = run(s, true);
        ASSERT_EQ(background.sounds.size(), waited.sounds.size());
        for (const auto& [h, sound] : waited.sounds) {
            SCOPED_TRACE(h);
            const FakeSound& b = background.sounds.at(h);
            EXPECT_EQ(b.playing, sound.playing);
            EXPECT_EQ(b.deleted, sound.deleted);
            // A sound deleted before it was ready never got what was set on it.
            if (sound.deleted) continue;
            EXPECT_EQ(b.level, sound.level);
            EXPECT_EQ(b.frequency, sound.frequency);
            EXPECT_EQ(b.position, sound.position);
            EXPECT_EQ(b.loopPoint, sound.loopPoint);
            EXPECT_EQ(b.loopPositionMs, sound.loopPositionMs);
            EXPECT_EQ(b.loopStart, sound.loopStart);
        }
        EXPECT_EQ(background.currentBgm, waited.currentBgm);
        EXPECT_EQ(background.currentBgs, waited.currentBgs);
        EXPECT_EQ(background.bgmFile, waited.bgmFile);
        EXPECT_EQ(background.bgsFile, waited.bgsFile);
        EXPECT_EQ(background.bgmValues, waited.bgmValues);
        EXPECT_EQ(background.bgsValues, waited.bgsValues);
        EXPECT_EQ(background.bgmHandle, waited.bgmHandle);
        EXPECT_EQ(background.bgsHandle, waited.bgsHandle);
    }
}

}  // namespace
}  // namespace sound_test
