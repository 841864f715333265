// The sound manager over a recording stand-in of the library: loading by id and by file name,
// loop tags, play and cross-fades, the sound-effect schedule, freeing and releasing, and play by
// file name through the spare slots.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Links.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "tests/runtime/sound/SoundTestSupport.h"

namespace sound_test {
namespace {

using Lib = FakeLibrary;

// A level is the percentage times 2.5 for game data above version 210, and the percentage itself
// at 210. So 50 % gives 125 under 211 and 250, while 100 % gives 100 under 210. The rows for 210
// and 211 pin the exact boundary.
TEST_F(SoundTest, VolumePercentBecomesLevelByTheGameDataScale) {
    struct Case {
        std::int16_t version;
        std::int32_t volume;
        int level;
    };
    const Case cases[] = {{250, 100, 250}, {250, 50, 125}, {210, 100, 100}, {211, 50, 125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.volume);
        SetGameDataVersion(c.version);
        SetEntry(SoundKind::Bgm, 1, "a.ogg", c.volume);
        m().Play(SoundKind::Bgm, 1, 0, 0, 0);
        // A fade of 0 still lasts one sixtieth: the first update stands at its start, with the new
        // music at level 0, and the second reaches the full level. One frame would read too early.
        Frames(2);
        EXPECT_EQ(Lib::Of(Handle(SoundKind::Bgm, 1)).level, c.level);
        // Id -1 stops the music. Without this stop the next case would play the id that is already
        // current, which only takes over the volume instead of starting afresh.
        m().Play(SoundKind::Bgm, -1, 0, 0, 0);
        Frames(2);
    }
}

// The manager a return to the title builds has had its first update: an effect the new game
// plays on its first frame, before that frame's sound update, sounds at old game data's level.
TEST_F(SoundTest, AnEffectOnTheFirstFrameAfterARestartTakesTheGameDatasScale) {
    // The version has to be set before the restart, because the manager is built and updated once
    // inside it and the effect below must already find the old scale.
    SetGameDataVersion(210);
    SetEntry(SoundKind::Se, 0, "hit.wav", 100);
    RestartSoundManager();
    TheSoundManager.Play(SoundKind::Se, 0, 0, 0, 0);
    // No update runs between Play and this check. An effect gets its level when it is scheduled,
    // not from a fade, so 100 % at version 210 must already read 100 here rather than 250.
    const auto& effects = TheSoundManager.scheduledSeHandles;
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(Lib::Of(effects[0]).level, 100);
    // The test worked on the global manager itself, so a fresh one is put back and nothing
    // scheduled here stays behind in it.
    TheSoundManager = Game_SoundManager();
}

// 1 % at a master correction of 50 is half a percent. The music's whole-number volume drops to 0,
// while the ambience is held at 1 and stays audible, so the two kinds must not share one rounding.
TEST_F(SoundTest, OnePercentAtHalfMasterKeepsTheBgsButNotTheBgm) {
    TheSystemState.bgmVolumeCorrection = TheSystemState.bgsVolumeCorrection = 50;
    SetEntry(SoundKind::Bgm, 0, "m.ogg", 1);
    SetEntry(SoundKind::Bgs, 0, "s.ogg", 1);
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    m().Play(SoundKind::Bgs, 0, 0, 0, 0);
    EXPECT_EQ(m().bgmVolume, 0);
    EXPECT_EQ(m().bgsVolume, 1);
}

// Newer data leaves values down to -110 alone and halves what lies below: -139 is 29 under, which
// becomes 15 under, so -125 is sent. Version 210 halves negative values toward zero, -139 to -69
// and -12 to -6, and passes 5 through. The input -139 is what 0 % yields: (0 - 110) x 1.27,
// truncated.
TEST(MidiVolumeCurveTest, CurrentAndOldGameData) {
    // This test has no fixture to reset the global game data, so it keeps a copy and writes it
    // back at the end. The checks in the loop are EXPECT, which do not leave the function, so the
    // restore is reached even when a case fails.
    Game_BasicData saved = TheBasicData;
    // The version is read from setting number 15, so the list needs at least 16 entries before the
    // loop writes to that index.
    if (TheBasicData.settingNumbers.size() < 16) TheBasicData.settingNumbers.resize(16);
    struct Case {
        std::int16_t version;
        std::int32_t x;
        std::int32_t sent;
    };
    // 100 % sends trunc((100 - 110) x 1.27) = -12.
    const Case cases[] = {{250, -139, -125}, {210, -139, -69}, {250, -12, -12}, {250, -110, -110},
                          {250, -127, -119}, {210, 5, 5},      {210, -12, -6}};
    for (const Case& c : cases) {
        TheBasicData.settingNumbers[15] = c.version;
        EXPECT_EQ(MidiVolumeCurve(c.x), c.sent) << c.version << " " << c.x;
    }
    TheBasicData = saved;
}

// A fade of 9 takes ten sixtieths. The level follows the sixtieths already passed, so the first
// update shows step 0 of 10 and the tenth step 9: the new sound rises by 25 from 0 to 225 while
// the old one falls from 250 to 25.
TEST_F(SoundTest, FadeRunsFadePlusOneSixtiethsLinearly) {
    SetEntry(SoundKind::Bgm, 0, "old.ogg");
    SetEntry(SoundKind::Bgm, 1, "new.ogg");
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    Frames(2);
    const std::int32_t oldSound = Handle(SoundKind::Bgm, 0);
    m().Play(SoundKind::Bgm, 1, 9, 0, 0);
    const std::int32_t newSound = Handle(SoundKind::Bgm, 1);
    EXPECT_EQ(Lib::Of(newSound).level, 0);
    std::vector<int> rising, falling;
    for (int i = 0; i < 10; ++i) {
        m().Update();
        rising.push_back(Lib::Of(newSound).level);
        falling.push_back(Lib::Of(oldSound).level);
    }
    EXPECT_EQ(rising, (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
    EXPECT_EQ(falling, (std::vector<int>{250, 225, 200, 175, 150, 125, 100, 75, 50, 25}));
    EXPECT_TRUE(Lib::Alive(oldSound));
    m().Update();  // the tenth sixtieth: full, and the old sound is gone
    EXPECT_EQ(Lib::Of(newSound).level, 250);
    EXPECT_FALSE(Lib::Alive(oldSound));
    EXPECT_EQ(Handle(SoundKind::Bgm, 0), 0);
    // -1 means that no fade is running, as opposed to 0 steps left.
    EXPECT_EQ(m().bgmFadeLeft, -1);

    // At 30 frames a second each frame stands for two sixtieths.
    FrameMultiplier = 2;
    m().Play(SoundKind::Bgm, 0, 9, 0, 0);
    const std::int32_t again = Handle(SoundKind::Bgm, 0);
    // Ten sixtieths taken two at a time show steps 0, 2, 4, 6, 8 and 10, which makes six updates.
    // The limit of 20 only keeps a fade that never reaches 250 from hanging the test.
    int frames = 0;
    while (Lib::Of(again).level != 250 && frames < 20) {
        m().Update();
        ++frames;
    }
    EXPECT_EQ(frames, 6);
}

TEST_F(SoundTest, SameBgmAgainOnlyTakesTheVolumeOrRestartsAtTheStart) {
    SetEntry(SoundKind::Bgm, 2, "loop.ogg", 80);
    m().Play(SoundKind::Bgm, 2, 0, 0, 0);
    Frames(2);
    const std::int32_t h = Handle(SoundKind::Bgm, 2);
    Lib::Of(h).position = 1234;
    // Field 1 of a system database entry is its volume, and type 1 is the music list. Changing it
    // while the music plays lets the next Play see a value that differs from the one in use.
    TheSystemDatabase.WriteNumber(1, 2, 1, 40);
    // Asking for the music that is already current with start position 0 must leave the sound
    // alone. The new 40 is recorded as the database volume, but the playing volume stays 80, no
    // fade begins despite the 30 given, and the position and the count of starts do not move.
    m().Play(SoundKind::Bgm, 2, 30, 0, 0);
    EXPECT_EQ(TheGameSystem.bgmDatabaseVolume, 40);
    EXPECT_EQ(m().bgmVolume, 80);
    EXPECT_EQ(m().bgmFadeLeft, -1);
    EXPECT_EQ(Lib::Of(h).position, 1234);
    EXPECT_EQ(Lib::Starts(h), 1);

    // A start position other than 0 turns the same request into a restart: the same handle is
    // kept, moved to 5000 and started again.
    m().Play(SoundKind::Bgm, 2, 0, 5000, 0);
    EXPECT_EQ(Lib::Of(h).position, 5000);
    EXPECT_EQ(Lib::calls.back(), "start " + std::to_string(h) + " 3 0");
    EXPECT_TRUE(Lib::Of(h).playing);
}

// The two kinds of music have different owners. A list sound is deleted inside the stop call,
// whereas a sound played by file name is detached from its slot at once and lives on in
// musicFileSounds until the fade has run out.
TEST_F(SoundTest, StopWithoutFadeDeletesAListSoundAtOnceAndAFileSoundAtTheFadeEnd) {
    SetEntry(SoundKind::Bgm, 0, "list.ogg");
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    m().Play(SoundKind::Bgm, -1, 0, 0, 0);
    EXPECT_FALSE(Lib::Alive(h));
    EXPECT_EQ(Handle(SoundKind::Bgm, 0), 0);
    EXPECT_EQ(TheSystemState.currentBgm, -1);

    WriteSound("file.ogg");
    // PlayFile hands back the spare slot it filled, and Play with that id starts the sound.
    const std::int32_t slot = m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "file.ogg");
    m().Play(SoundKind::Bgm, slot, 0, 0, 0);
    const std::int32_t f = Handle(SoundKind::Bgm, slot);
    ASSERT_NE(f, 0);
    m().Play(SoundKind::Bgm, -1, 0, 0, 0);
    EXPECT_TRUE(Lib::Alive(f));
    // The slot is free before the sound is gone: the handle is already cleared although the
    // library still holds the sound. Code that looks only at the slot would miss it.
    EXPECT_EQ(Handle(SoundKind::Bgm, slot), 0);
    // With a fade of 0 the end comes on the second update, which deletes the sound and removes it
    // from musicFileSounds.
    Frames(2);
    EXPECT_FALSE(Lib::Alive(f));
    EXPECT_TRUE(Game_SoundManager::musicFileSounds.empty());
}

// For effects the third argument of Play is a delay in sixtieths and the last one a tag. A tagged
// effect plays on a copy of the loaded sound, so it can be stopped without touching other plays of
// the same entry; with tag 0 the loaded sound itself is scheduled.
TEST_F(SoundTest, EffectsWaitTheirDelayAndStopByTag) {
    SetEntry(SoundKind::Se, 0, "hit.wav", 50, 200, 9);
    SetEntry(SoundKind::Se, 1, "bell.wav");
    m().Play(SoundKind::Se, 0, 2, 0, 7);
    m().Play(SoundKind::Se, 1, 0, 0, 3);
    m().Play(SoundKind::Se, 1, 0, 0, 0);
    ASSERT_EQ(m().scheduledSeHandles.size(), 3u);
    const std::int32_t tagged7 = m().scheduledSeHandles[0];
    const std::int32_t tagged3 = m().scheduledSeHandles[1];
    const std::int32_t plain = m().scheduledSeHandles[2];
    EXPECT_EQ(Lib::Of(tagged7).clonedFrom, Handle(SoundKind::Se, 0));
    EXPECT_EQ(plain, Handle(SoundKind::Se, 1));
    // The schedule is kept in parallel lists, so index 0 here belongs to the same effect as index
    // 0 of the handles. The 9 is the last value given to the entry above.
    EXPECT_EQ(m().scheduledSeValues[0], 9);
    EXPECT_EQ(Lib::Of(tagged7).level, 125);
    EXPECT_EQ(Lib::Of(tagged7).frequency, 44100);
    EXPECT_EQ(Lib::Of(plain).frequency, -1);
    // Effects are loaded with mode 0 and told to ignore loop information, unlike music, which gets
    // mode 2 and may use it.
    EXPECT_EQ(Lib::Of(Handle(SoundKind::Se, 0)).loadMode, 0);
    EXPECT_EQ(Lib::Of(Handle(SoundKind::Se, 0)).ignoreLoopInfo, 1);

    // An effect without a delay starts on the first update, not inside Play. One with a delay of 2
    // is still silent then and sounds by the third.
    m().Update();
    EXPECT_FALSE(Lib::Of(tagged7).playing);
    EXPECT_TRUE(Lib::Of(tagged3).playing);
    Frames(2);
    EXPECT_TRUE(Lib::Of(tagged7).playing);

    // A stop of tag 7 after 30 sixtieths leaves the others.
    m().Play(SoundKind::Se, -1, 30, 0, 7);
    // Thirty updates use up the delay of the stop and the next one carries it out, deleting the
    // copy and taking its entry off the schedule.
    Frames(30);
    EXPECT_TRUE(Lib::Of(tagged7).playing);
    m().Update();
    EXPECT_FALSE(Lib::Alive(tagged7));
    EXPECT_TRUE(Lib::Of(tagged3).playing);
    EXPECT_TRUE(Lib::Of(plain).playing);
    EXPECT_EQ(m().scheduledSeHandles.size(), 2u);

    // -1 with no delay stops everything at once.
    m().Play(SoundKind::Se, -1, 0, 0, -1);
    EXPECT_TRUE(m().scheduledSeHandles.empty());
    // The tagged copy has to be deleted, since nothing else refers to it. For the list's own sound
    // the rule here is only that it no longer plays.
    EXPECT_FALSE(Lib::Alive(tagged3));
    EXPECT_FALSE(Lib::Of(plain).playing);
}

TEST_F(SoundTest, FinishedEffectsLeaveTheScheduleAndTheirSound) {
    SetEntry(SoundKind::Se, 0, "hit.wav");
    m().Play(SoundKind::Se, 0, 0, 0, 0);
    m().Play(SoundKind::Se, 0, 0, 0, 5);
    Frames(2);
    const std::int32_t listSound = m().scheduledSeHandles[0];
    const std::int32_t copy = m().scheduledSeHandles[1];
    Lib::Of(listSound).playing = Lib::Of(copy).playing = false;
    m().Update();
    EXPECT_TRUE(m().scheduledSeHandles.empty());
    EXPECT_FALSE(Lib::Alive(listSound));
    EXPECT_FALSE(Lib::Alive(copy));
    EXPECT_EQ(Handle(SoundKind::Se, 0), 0);
}

// A setting of 1 keeps music from playing and 2 keeps effects from playing. The music request is
// still recorded as current, but Play returns before it prepares the lists or loads a file; an
// effect is not even scheduled.
TEST_F(SoundTest, SettingOffOnlyRecordsTheMusicRequest) {
    GameIniSettings.SEandBGM = 1;
    SetEntry(SoundKind::Bgm, 4, "m.ogg");
    m().Play(SoundKind::Bgm, 4, 0, 0, 0);
    EXPECT_EQ(TheSystemState.currentBgm, 4);
    EXPECT_TRUE(Lib::sounds.empty());
    EXPECT_FALSE(m().listsPrepared);
    GameIniSettings.SEandBGM = 2;
    SetEntry(SoundKind::Se, 0, "s.wav");
    m().Play(SoundKind::Se, 0, 0, 0, 0);
    EXPECT_TRUE(m().scheduledSeHandles.empty());
    EXPECT_TRUE(Lib::sounds.empty());
}

TEST_F(SoundTest, MidiNamesAndRefusedKinds) {
    SetEntry(SoundKind::Bgm, 0, "a.mid");
    SetEntry(SoundKind::Bgm, 1, "b.MIDI");
    SetEntry(SoundKind::Bgm, 2, "c.mid.ogg");
    SetEntry(SoundKind::Bgm, 3, "gone.mid", 0, 0, 0, false);
    MidiRecord::Install();
    // The states are 1 for a MIDI file handed to the player, 0 for a name that is not MIDI and -1
    // for a MIDI file that is missing. The ending decides, in either case of letters, so c.mid.ogg
    // counts as an ordinary sound. The player numbers tunes from one, hence entry 0 is added as 1.
    m().LoadMidiFiles();
    EXPECT_EQ(m().bgmMidiState[0], 1);
    EXPECT_EQ(m().bgmMidiState[1], 1);
    EXPECT_EQ(m().bgmMidiState[2], 0);
    EXPECT_EQ(m().bgmMidiState[3], -1);
    EXPECT_EQ(MidiRecord::calls, (std::vector<std::string>{"add 1", "add 2"}));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first, "MIDI読み込みエラー");
    EXPECT_EQ(Reports()[0].second, "[初期化]MIDIファイル Type1-3:gone.mid が見つかりません\n");
    // A MIDI entry is refused by the sound loader without a further report, since the MIDI player
    // handles it.
    EXPECT_FALSE(m().LoadSound(SoundKind::Bgm, 0));
    EXPECT_TRUE(m().LoadSound(SoundKind::Bgm, 2));
    EXPECT_NE(Handle(SoundKind::Bgm, 2), 0);

    // The missing MIDI plays nothing and says nothing more; with no MIDI player nothing plays.
    m().Play(SoundKind::Bgm, 3, 0, 0, 0);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(m().midiPlaying);
    MidiAvailable = 0;
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    // The request is recorded even though no player is there to carry it out, just as with music
    // switched off.
    EXPECT_EQ(TheSystemState.currentBgm, 0);
    EXPECT_FALSE(m().midiPlaying);
    MidiAvailable = 1;
    m().Play(SoundKind::Bgm, 1, 0, 0, 0);
    EXPECT_TRUE(m().midiPlaying);
    EXPECT_EQ(MidiRecord::calls.back(), "play 2 0 0");
    // The volume is turned down before the tune starts, so that it does not sound loud for a
    // moment. The following updates then bring it to the entry's 100 %, which is sent as -12.
    EXPECT_EQ(MidiRecord::calls[MidiRecord::calls.size() - 2], "volume -127");
    Frames(2);
    EXPECT_EQ(MidiRecord::calls.back(), "volume -12");

    SetEntry(SoundKind::Bgs, 0, "rain.mid");
    // For effects a .mid anywhere in the name is enough to refuse it, even before .wav, whereas
    // the music list accepted c.mid.ogg above.
    SetEntry(SoundKind::Se, 0, "x.MID.wav");
    EXPECT_FALSE(m().LoadSound(SoundKind::Bgs, 0));
    EXPECT_FALSE(m().LoadSound(SoundKind::Se, 0));
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_EQ(Reports()[1].first, "音声ファイル読み込みエラー  BGSにMIDIが設定されています");
    EXPECT_EQ(Reports()[1].second, "rain.mid");
    EXPECT_EQ(Reports()[2].first, "音声ファイル読み込みエラー　SEにMIDIが設定されています");
}

struct Notice {
    std::u16string text, caption;
};
// The handler is a plain function without state of its own, so the notices collect here and each
// case clears them first.
std::vector<Notice> Notices;
void RecordNotice(const std::u16string& text, const std::u16string& caption) {
    Notices.push_back({text, caption});
}

// The first MIDI tune played without the MIDI player tells why, once, in the player's language: the
// game switches MIDI off, the player could not be loaded, or it has no sound font; a game whose
// player plays says nothing.
TEST_F(SoundTest, WhyMidiIsNotPlayedIsToldOnceWhenMidiFirstPlays) {
    SetEntry(SoundKind::Bgm, 0, "song.ogg");
    SetEntry(SoundKind::Bgm, 1, "a.mid");
    SetEntry(SoundKind::Bgm, 2, "b.mid");
    m().LoadMidiFiles();
    // The first two rows have the player available, so the game's own switch must be the reason
    // given. The last row has nothing in the way and expects silence.
    const struct {
        const char* what;
        bool gameUsesMidi, playerLoaded, playerSilent;
        std::int32_t language;
        std::u16string text, caption;  // nothing said when empty
    } cases[] = {
        {"MIDI off in the game", false, true, false, 1,
         u"This game has MIDI playback switched off in its settings, so the MIDI tune a.mid is "
         u"not played.",
         u"No MIDI playback"},
        {"MIDI off in the game", false, true, false, 0,
         u"このゲームはMIDIを再生しない設定のため、MIDIの曲 a.mid は再生されません。",
         u"MIDI再生なし"},
        {"no MIDI player", true, false, false, 1,
         u"GuruGuruSMF4.dll was not found beside the executable.\r\nStarting without MIDI "
         u"playback.",
         u"Initialization failed"},
        {"no sound font", true, true, true, 1,
         u"No sound font was found to play MIDI tunes with, so MIDI tunes are not played.\r\nSet "
         u"VELK_SOUNDFONT to the path of a sound font (.sf2), or install the package "
         u"timgm6mb-soundfont.",
         u"No MIDI playback"},
        {"no sound font", true, true, true, 0,
         u"MIDIの曲を鳴らす音色（サウンドフォント）が見つからないため、MIDIの曲は再生されません。"
         u"\r\n環境変数 VELK_SOUNDFONT にサウンドフォント（.sf2）のパスを設定するか、"
         u"timgm6mb-soundfont をインストールしてください。",
         u"MIDI再生なし"},
        {"a MIDI player that plays", true, true, false, 1, u"", u""},
    };
    const std::int32_t language = UiLanguage;
    const ShellMessageBoxHandler old = SetShellMessageBoxHandler(RecordNotice);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.language));
        Notices.clear();
        // The notice is given once only, so that memory has to be cleared or just the first case
        // could see a message.
        ResetMidiNotice();
        UiLanguage = c.language;
        TheBasicData.settingBytes[3] = c.gameUsesMidi ? 1 : 0;
        MidiAvailable = c.playerLoaded ? 1 : 0;
        // The start-up loads the player and connects its calls only for a game that uses MIDI.
        ResetMidiPlayerCalls();
        if (c.gameUsesMidi && c.playerLoaded) MidiRecord::Install();
        SetMidiPlayerSilent(c.playerSilent);
        // Ordinary music must not bring up the notice, even where MIDI cannot play.
        m().Play(SoundKind::Bgm, 0, 0, 0, 0);
        EXPECT_TRUE(Notices.empty());
        m().Play(SoundKind::Bgm, 1, 0, 0, 0);
        // The second tune checks that the notice is not repeated: exactly one remains, and where
        // it names a tune it is a.mid, the first one tried.
        m().Play(SoundKind::Bgm, 2, 0, 0, 0);
        if (c.text.empty()) {
            EXPECT_TRUE(Notices.empty());
            continue;
        }
        ASSERT_EQ(Notices.size(), 1u);
        EXPECT_EQ(Notices[0].text, c.text);
        EXPECT_EQ(Notices[0].caption, c.caption);
    }
    SetShellMessageBoxHandler(old);
    SetMidiPlayerSilent(false);
    UiLanguage = language;
    MidiAvailable = 1;
}

TEST_F(SoundTest, LoadingReportsMissingEmptyAndDamagedFiles) {
    SetEntry(SoundKind::Bgs, 1, "");
    SetEntry(SoundKind::Bgs, 2, "nowhere.ogg", 0, 0, 0, false);
    SetEntry(SoundKind::Bgm, 3, "broken.ogg", 0, 0, 0, false);
    WriteSound("broken.ogg", "BAD data");
    // True means that nothing went wrong, not that a sound was loaded: a spare slot and id -1 both
    // succeed with the library still empty.
    EXPECT_TRUE(m().LoadSound(SoundKind::Bgs, 7));  // a spare slot: nothing to load
    EXPECT_TRUE(m().LoadSound(SoundKind::Bgs, -1));
    EXPECT_TRUE(Lib::sounds.empty());
    EXPECT_FALSE(m().LoadSound(SoundKind::Bgs, 1));
    EXPECT_FALSE(m().LoadSound(SoundKind::Bgs, 2));
    // An empty name and a missing file are reported differently, and both messages name the system
    // database type and entry, such as 2-1 for ambience entry 1.
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].first, "音声ファイル読み込みエラー");
    EXPECT_EQ(Reports()[0].second,
              "ｼｽﾃﾑDBﾀｲﾌﾟ2-1 のファイル名を読み込もうとしましたが空欄です。"
              "ファイル名を設定してください。");
    EXPECT_EQ(Reports()[1].second, "ｼｽﾃﾑDBﾀｲﾌﾟ2-2:" + DataPath + "nowhere.ogg が見つかりません");

    // An undecodable file is silent when loaded; playing it as BGM says so.
    EXPECT_FALSE(m().LoadSound(SoundKind::Bgm, 3));
    EXPECT_EQ(Reports().size(), 2u);
    WriteSound("broken2.ogg", "BAD");
    const std::int32_t slot = m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "broken2.ogg");
    m().Play(SoundKind::Bgm, slot, 0, 0, 0);
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_EQ(Reports()[2].first, "サウンドデータを正常に読み込めませんでした");
    EXPECT_EQ(Reports()[2].second, "broken2.ogg");
    // Music that cannot be decoded must not stay recorded as current, or a later request for it
    // would be taken for music already playing.
    EXPECT_EQ(TheSystemState.currentBgm, -1);
    // The same as BGS is silent and leaves no BGS.
    const std::int32_t bgsSlot = m().PlayFile(SoundKind::Bgs, 0, 0, 100, 100, 0, "broken2.ogg");
    m().Play(SoundKind::Bgs, bgsSlot, 0, 0, 0);
    EXPECT_EQ(Reports().size(), 3u);
    EXPECT_EQ(TheSystemState.currentBgs, -1);

    // Without a sound output (a machine with no sound device) no sound loads at all: the game
    // goes on silent, without a box for each BGM.
    GetSoundLibraryCalls().isOutputUp = [] { return 0; };
    const std::int32_t silent = m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "broken2.ogg");
    m().Play(SoundKind::Bgm, silent, 0, 0, 0);
    EXPECT_EQ(Reports().size(), 3u);
    EXPECT_EQ(TheSystemState.currentBgm, -1);
}

TEST(LoopTagScanTest, TagsAreReadWithinTheImage) {
    using namespace std::string_literals;
    struct Case {
        std::string image;
        std::int32_t start, length;
    };
    // A repeated tag takes its last value, a number too large is held at INT32_MAX, and a cut-off
    // tag or one without digits counts as 0. Only the beginning of the image is searched: a tag
    // starting at byte 995 is found, with its digits read beyond byte 1000, while one starting at
    // 1000 is not.
    const Case cases[] = {
        {"..LOOPSTART=44100\0LOOPLENGTH=88200\0"s, 44100, 88200},
        {"LOOPLENGTH=500", 0, 500},
        {"LOOPSTART=1 LOOPSTART=2", 2, 0},
        {"LOOPSTART=99999999999999999999", INT32_MAX, 0},
        {"LOOPSTAR", 0, 0},
        {"LOOPSTART=", 0, 0},
        {std::string(995, 'x') + "LOOPSTART=123456", 123456, 0},
        {std::string(1000, 'x') + "LOOPSTART=7", 0, 0},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that a read past the image is a read past the allocation.
        std::vector<std::uint8_t> image(c.image.begin(), c.image.end());
        const SoundLoopTags tags = ScanLoopTags(image.data(), image.size());
        EXPECT_EQ(tags.loopStart, c.start) << c.image.substr(0, 40);
        EXPECT_EQ(tags.loopLength, c.length) << c.image.substr(0, 40);
    }
}

TEST_F(SoundTest, LoopTagsReachTheMusicWhenTheEntryHasNoLoopPoint) {
    SetEntry(SoundKind::Bgm, 0, "tagged.ogg");
    // The length 34 is given because the text holds a zero byte between the tags; without it the
    // string would end after LOOPSTART=1000. It counts 5 + 14 + 1 + 14 bytes and must follow any
    // change to the text.
    WriteSound("tagged.ogg", std::string("OggS LOOPSTART=1000\0LOOPLENGTH=500", 34));
    SetEntry(SoundKind::Bgm, 1, "length.ogg");
    WriteSound("length.ogg", "LOOPLENGTH=300");
    SetEntry(SoundKind::Bgm, 2, "fixed.ogg", 0, 150, 2500);
    WriteSound("fixed.ogg", "LOOPSTART=1000");
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    const FakeSound& a = Lib::Of(Handle(SoundKind::Bgm, 0));
    EXPECT_EQ(a.loopPoint, 1000);
    // The library is given the place where the loop turns back, not its length: 1000 + 500 = 1500.
    EXPECT_EQ(a.loopStart, 1500);
    EXPECT_EQ(a.loadMode, 2);
    EXPECT_EQ(a.ignoreLoopInfo, 0);
    m().Play(SoundKind::Bgm, 1, 0, 0, 0);
    const FakeSound& b = Lib::Of(Handle(SoundKind::Bgm, 1));
    EXPECT_EQ(b.loopPositionMs, 0);
    EXPECT_EQ(b.loopStart, 300);
    // With a length tag alone the loop returns to the beginning, so position 0 is set and no loop
    // point is remembered for the handle.
    EXPECT_EQ(m().loopPointByHandle.count(Handle(SoundKind::Bgm, 1)), 0u);
    m().Play(SoundKind::Bgm, 2, 0, 0, 0);
    const FakeSound& c = Lib::Of(Handle(SoundKind::Bgm, 2));
    EXPECT_EQ(c.loopPositionMs, 2500);
    EXPECT_EQ(c.loopPoint, -2);
    EXPECT_EQ(c.frequency, 22050 * 150 / 100);
    EXPECT_EQ(m().bgmTempo, 150);
    // The values in use are volume, tempo and loop point. The volume was given to SetEntry as 0
    // and takes effect as 100.
    EXPECT_EQ(TheSystemState.bgmValues, (std::array<std::int32_t, 3>{100, 150, 2500}));
}

// The library gives a deleted sound's handle value out again in time: music loaded under it must
// not take the loop tags of the music that had it before.
TEST_F(SoundTest, LoopTagsGoWithTheirSound) {
    const struct {
        const char* name;
        void (*end)(Game_SoundManager&);
    } cases[] = {
        {"stopped without a fade",
         [](Game_SoundManager& m) { m.Play(SoundKind::Bgm, -1, 0, 0, 0); }},
        {"replaced and faded out",
         [](Game_SoundManager& m) {
             m.Play(SoundKind::Bgm, 3, 0, 0, 0);
             // The cross-fade of one sixtieth ends on the second update, so three are enough for
             // the replaced music to be deleted.
             for (int i = 0; i < 3; ++i) m.Update();
             m.Play(SoundKind::Bgm, -1, 0, 0, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetEntry(SoundKind::Bgm, 0, "tagged.ogg");
        WriteSound("tagged.ogg", std::string("OggS LOOPSTART=1000\0LOOPLENGTH=500", 34));
        SetEntry(SoundKind::Bgm, 1, "plain.ogg");
        SetEntry(SoundKind::Bgm, 3, "other.ogg");
        m().Play(SoundKind::Bgm, 0, 0, 0, 0);
        const std::int32_t tagged = Handle(SoundKind::Bgm, 0);
        ASSERT_EQ(Lib::Of(tagged).loopPoint, 1000);
        c.end(m());
        ASSERT_FALSE(Lib::Alive(tagged));
        Lib::next = tagged;
        m().Play(SoundKind::Bgm, 1, 0, 0, 0);
        ASSERT_EQ(Handle(SoundKind::Bgm, 1), tagged);
        EXPECT_EQ(Lib::Of(tagged).loopPoint, -2);
        EXPECT_EQ(Lib::Of(tagged).loopStart, -2);
        m().Play(SoundKind::Bgm, -1, 0, 0, 0);
        // Numbering goes back to 100 so that the next case does not carry on from the reused
        // handle.
        Lib::next = 100;
    }
}

TEST_F(SoundTest, FreeingKeepsWhatPlaysAndWhatIsScheduled) {
    for (std::int32_t id = 0; id < 3; ++id) {
        SetEntry(SoundKind::Bgm, id, "m" + std::to_string(id) + ".ogg");
        SetEntry(SoundKind::Bgs, id, "s" + std::to_string(id) + ".ogg");
        SetEntry(SoundKind::Se, id, "e" + std::to_string(id) + ".wav");
        m().LoadSound(SoundKind::Bgm, id);
        m().LoadSound(SoundKind::Bgs, id);
        m().LoadSound(SoundKind::Se, id);
    }
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    m().Play(SoundKind::Bgs, 1, 0, 0, 0);
    m().Play(SoundKind::Se, 2, 60, 0, 0);  // scheduled, not yet playing
    EXPECT_EQ(m().CountLoadedSounds(), 9);

    // ReleaseSound refuses the current music and ambience, id -1 and an entry that is no longer
    // loaded, and returns true only when it really freed something. One of the nine sounds goes,
    // leaving 8.
    EXPECT_FALSE(m().ReleaseSound(SoundKind::Bgm, 0));
    EXPECT_FALSE(m().ReleaseSound(SoundKind::Bgs, 1));
    EXPECT_FALSE(m().ReleaseSound(SoundKind::Bgm, -1));
    EXPECT_TRUE(m().ReleaseSound(SoundKind::Bgm, 2));
    EXPECT_FALSE(m().ReleaseSound(SoundKind::Bgm, 2));
    EXPECT_EQ(m().CountLoadedSounds(), 8);

    // Without force three sounds survive: the music, the ambience and the effect still waiting for
    // its delay. Freeing that last one would leave the schedule with a deleted handle.
    EXPECT_TRUE(m().FreeSounds(false));
    EXPECT_NE(Handle(SoundKind::Bgm, 0), 0);
    EXPECT_NE(Handle(SoundKind::Bgs, 1), 0);
    EXPECT_NE(Handle(SoundKind::Se, 2), 0);
    EXPECT_EQ(m().CountLoadedSounds(), 3);

    EXPECT_TRUE(m().FreeSounds(true));
    EXPECT_EQ(m().CountLoadedSounds(), 0);
    // The count above comes from the manager's own lists. The library's record must agree, or a
    // sound would have been forgotten without being deleted.
    for (const auto& [h, s] : Lib::sounds) EXPECT_TRUE(s.deleted) << h;
}

// Sound names come from the game's data and its scripts: one that leads out of the data folder
// (a climb, a link on the way) is reported and never read, whichever way it is played.
TEST_F(SoundTest, NamesLeadingOutOfTheDataFolderAreReportedAndNeverRead) {
    namespace fs = std::filesystem;
    fs::create_directories("outside");
    // The file exists and carries sound data, so a refusal can only come from where the name
    // leads.
    std::ofstream("outside/x.ogg", std::ios::binary) << "RIFF sound";
    WriteSound("in.ogg");
    velk_test::LinksRemoved removed;
    const bool links =
        velk_test::MakeHostLink(fs::absolute("outside"), removed("Data/Linked"), true);
    if (!links) std::cout << "[   NOTE   ] links skipped: " << velk_test::kNoLinks << "\n";
    const char* const outsideMessage =
        "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)";
    std::vector<std::string> names = {"../outside/x.ogg", "Linked/x.ogg"};
    // The linked name has to stay last in the list, because this drops it on a machine where links
    // cannot be made.
    if (!links) names.pop_back();
    std::int32_t id = 1;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        shell_test::ReportCapture::reports().clear();
        SetEntry(SoundKind::Se, id, name, 0, 0, 0, false);
        EXPECT_FALSE(m().LoadSound(SoundKind::Se, id++));
        m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, name);
        EXPECT_TRUE(Lib::sounds.empty());
        // Each name is reported twice, once by LoadSound for the entry and once by PlayFile.
        ASSERT_EQ(Reports().size(), 2u);
        for (const auto& report : Reports()) EXPECT_EQ(report.first, outsideMessage);
    }
    // A name that stays inside still plays.
    m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "in.ogg");
    EXPECT_EQ(Lib::sounds.size(), 1u);
}

TEST_F(SoundTest, PlayFileParsesItsTextAndRotatesTheSpareSlots) {
    // Text that yields no file name is answered with -1 before a spare slot is used, which the
    // counter of added entries confirms.
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "a\n50"), -1);
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "\r\n"), -1);
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, ""), -1);
    EXPECT_EQ(TheGameSystem.addedSoundEntries[0], 0);

    WriteSound("song.ogg");
    // The text may carry volume, tempo and loop point on lines of their own after the name, and
    // these override the arguments: 70, 120 and 3000 instead of 100, 100 and 0. The first file
    // goes to the first id after the regular list.
    const std::int32_t slot =
        m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "song.ogg\r\n70\r\n120\r\n3000");
    EXPECT_EQ(slot, kListCount);
    EXPECT_EQ(TheSystemDatabase.ReadString(1, slot, 0), "song.ogg");
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 1), 70);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 2), 120);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, slot, 3), 3000);
    EXPECT_EQ(TheGameSystem.playFileVolume, 70);

    std::vector<std::int32_t> slots;
    // The song above took the first spare slot, so f0 to f8 fill the next nine and f9 comes round
    // to the first again. That empties the slot before it, the last one, which held f8.ogg.
    for (int i = 0; i < 10; ++i) {
        WriteSound("f" + std::to_string(i) + ".ogg");
        slots.push_back(
            m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "f" + std::to_string(i) + ".ogg"));
    }
    // The eleventh file reuses the first spare slot, and the slot before it is emptied.
    EXPECT_EQ(slots[0], kListCount + 1);
    EXPECT_EQ(slots[9], kListCount);
    EXPECT_EQ(TheSystemDatabase.ReadString(1, kListCount + 9, 0), "");
    EXPECT_EQ(TheSystemDatabase.ReadString(1, kListCount, 0), "f9.ogg");

    // An image named as a sound is reported and still tried.
    WriteSound("pic.png");
    m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "pic.png");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first, "音声ファイル読み込みエラー　強制終了の可能性があります");
    EXPECT_EQ(Reports()[0].second, "ｻｳﾝﾄﾞ:ﾌｧｲﾙ「Data/pic.png」は画像ファイルの可能性があります");
    m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "absent.wav");
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1].second, "ｻｳﾝﾄﾞ:ﾌｧｲﾙ「Data/absent.wav」が見つかりません\n");
    EXPECT_EQ(Reports()[1].third, "");
}

// The ambience's spare slots share their ids with entries of a longer music list: a sound played
// by file name as BGS must not make the music of the same id MIDI, or stop it being MIDI.
TEST_F(SoundTest, AmbiencePlayedByFileNameLeavesTheMusicAsItIs) {
    Game_DatabaseType& music = TheSystemDatabase.types[1];
    // The music list becomes 20 entries long plus its own spares while the ambience list keeps its
    // length. An id of kListCount is then a regular music entry and at the same time the first
    // spare ambience slot.
    music.entries.resize(20 + kSpareSoundEntries, music.entries[0]);
    TheGameSystem.soundListCounts[0] = 20;
    // The lists are sized from the counts, so this has to follow the change of the count and come
    // before any sound is loaded.
    m().PrepareLists();
    MidiRecord::Install();
    SetEntry(SoundKind::Bgm, kListCount, "song.mid");
    SetEntry(SoundKind::Bgm, kListCount + 1, "field.ogg");
    m().LoadMidiFiles();
    WriteSound("rain.ogg");
    WriteSound("drums.mid");
    // Each name is the opposite of the music under the same id: rain.ogg meets song.mid, and
    // drums.mid meets field.ogg. If the MIDI state were shared between the kinds, both checks
    // below would fail.
    EXPECT_EQ(m().PlayFile(SoundKind::Bgs, 0, 0, 100, 100, 0, "rain.ogg"), kListCount);
    EXPECT_EQ(m().PlayFile(SoundKind::Bgs, 0, 0, 100, 100, 0, "drums.mid"), kListCount + 1);

    m().Play(SoundKind::Bgm, kListCount, 0, 0, 0);
    EXPECT_TRUE(m().midiPlaying);
    // A MIDI tune has no sound handle, so the current handle is 0 while it plays and midiPlaying
    // is the only sign of it.
    EXPECT_EQ(m().currentBgmHandle, 0);
    EXPECT_EQ(MidiRecord::calls.back(), "play " + std::to_string(kListCount + 1) + " 0 0");
    m().Play(SoundKind::Bgm, kListCount + 1, 0, 0, 0);
    EXPECT_FALSE(m().midiPlaying);
    ASSERT_NE(m().currentBgmHandle, 0);
    EXPECT_TRUE(Lib::Of(m().currentBgmHandle).playing);
}

TEST_F(SoundTest, InitializeStopsAndResets) {
    WriteSound("m.ogg");
    WriteSound("s.ogg");
    m().Play(SoundKind::Bgm, m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "m.ogg"), 0, 0, 0);
    m().Play(SoundKind::Bgs, m().PlayFile(SoundKind::Bgs, 0, 0, 100, 100, 0, "s.ogg"), 0, 0, 0);
    ASSERT_NE(m().currentBgmHandle, 0);
    // INITIALIZE is a command rather than a file name. It stops the ambience as well although the
    // kind given is music, and returns -10, which means that PlayFile dealt with the request
    // itself and there is no slot to play.
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "INITIALIZE"), -10);
    EXPECT_EQ(TheSystemState.currentBgm, -1);
    EXPECT_EQ(TheSystemState.currentBgs, -1);
    EXPECT_EQ(m().currentBgmHandle, 0);
    EXPECT_EQ(m().currentBgsHandle, 0);
    EXPECT_FALSE(m().listsPrepared);
    EXPECT_TRUE(Game_SoundManager::musicFileSounds.empty());
    for (const auto& [h, s] : Lib::sounds) EXPECT_FALSE(s.playing && !s.deleted) << h;
}

TEST_F(SoundTest, SameFileAsCurrentMusicGlidesInsteadOfRestarting) {
    WriteSound("theme.ogg");
    const std::int32_t slot = m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "theme.ogg");
    m().Play(SoundKind::Bgm, slot, 0, 0, 0);
    Frames(2);
    const std::int32_t h = m().currentBgmHandle;
    Lib::Of(h).position = 777;
    // The file is already the current music, so PlayFile changes it in place and returns -10. The
    // tempo of 200 % applies at once, 22050 to 44100, while the volume glides.
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 3, 0, 50, 200, 0, "theme.ogg"), -10);
    EXPECT_EQ(m().currentBgmHandle, h);
    EXPECT_EQ(Lib::Of(h).position, 777);
    EXPECT_EQ(Lib::Starts(h), 1);
    EXPECT_EQ(Lib::Of(h).frequency, 44100);
    EXPECT_EQ(m().bgmFadeFromVolume, 100);
    EXPECT_EQ(m().bgmFadeLength, 4);
    std::vector<int> levels;
    for (int i = 0; i < 4; ++i) {
        m().Update();
        levels.push_back(Lib::Of(h).level);
    }
    // The glide from 100 to 50 % takes 3 + 1 sixtieths. The percentage is cut to a whole number
    // before it is scaled: 87.5 becomes 87 and gives 217, 75 gives 187, 62.5 becomes 62 and gives
    // 155.
    EXPECT_EQ(levels, (std::vector<int>{250, 217, 187, 155}));
    m().Update();
    EXPECT_EQ(Lib::Of(h).level, 125);
    EXPECT_EQ(TheSystemState.bgmValues[0], 50);
    EXPECT_EQ(TheSystemState.bgmValues[1], 200);
}

TEST_F(SoundTest, ReplacedEffectOfASpareSlotCanStillBeStopped) {
    WriteSound("a.wav");
    WriteSound("b.wav");
    const std::int32_t slot = m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "a.wav");
    m().Play(SoundKind::Se, slot, 0, 0, 0);
    m().Update();
    const std::int32_t first = Handle(SoundKind::Se, slot);
    ASSERT_TRUE(Lib::Of(first).playing);
    // This forgets the schedule but lets the sound play on, so from here the slot's handle is the
    // only way to reach it.
    m().ClearScheduledSounds();
    // Nine more files fill the other nine spare slots, so the playing effect has not been pushed
    // out yet.
    for (int i = 0; i < 9; ++i) m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "b.wav");
    EXPECT_TRUE(m().replacedPlayingSeHandles.empty());
    // The tenth comes round to the playing effect's slot.
    EXPECT_EQ(m().PlayFile(SoundKind::Se, 0, 0, 100, 100, 0, "b.wav"), slot);
    // Overwriting the slot would lose the last reference to a sound that still plays. Its handle
    // is therefore moved to this list, which StopSoundEffects also goes through and then clears.
    EXPECT_EQ(m().replacedPlayingSeHandles, (std::vector<std::int32_t>{first}));
    m().StopSoundEffects(0);
    EXPECT_FALSE(Lib::Of(first).playing);
    EXPECT_TRUE(m().replacedPlayingSeHandles.empty());
}

}  // namespace
}  // namespace sound_test
