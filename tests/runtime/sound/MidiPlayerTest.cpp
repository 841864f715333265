// The MIDI player wrapper over the Linux platform layer's stand-in player, loaded by name from the
// executable's folder (the player missing altogether: MidiPlayerMissingTest.cpp, on both builds).
#include "runtime/sound/Game_MidiPlayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "MidiFileBuilder.h"
#include "platform/GuruGuruSmf.h"
#include "platform/Modules.h"
#include "runtime/sound/Game_SoundManager.h"

using namespace velk_test;

namespace {

class MidiPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadMidiPlayerLibrary();
        platform::ggs::ResetMidiPlayer();
    }
    void TearDown() override {
        platform::ResetHiddenModules();
        UnloadMidiPlayerLibrary();
        platform::ggs::ResetMidiPlayer();
        ResetMidiPlayerCalls();
    }
};

TEST_F(MidiPlayerTest, TheLoadedPlayerPlaysTheListsFiles) {
    ASSERT_EQ(LoadMidiPlayerLibrary(), 0);
    EXPECT_EQ(LoadMidiPlayerLibrary(), 0);  // already loaded
    EXPECT_EQ(platform::ModuleLoadCount("GuruGuruSMF4.dll"), 1);
    Game_MidiPlayer* m = Game_MidiPlayer::GetInstance();
    ASSERT_EQ(m->OpenDevice(-1100, 0), 0);
    // Through the sound manager's calls, as the runtime hands over its MIDI files.
    ConnectMidiPlayerCalls();
    const MidiBytes song = TempoChangeSong();
    GetMidiPlayerCalls().addListFromMemory(3, song.data(), song.size());
    std::int32_t info[9] = {};
    ASSERT_EQ(m->GetSmfInformation(info, 3), 0);
    EXPECT_EQ(info[1], 1500);
    GetMidiPlayerCalls().play(3, 1000, 0);
    std::vector<float> mix(4410 * 2);
    platform::ggs::MixMidi(mix.data(), 4410);
    std::int32_t status[5] = {};
    m->GetPlayerStatus(status);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(status[2], 1100);
    GetMidiPlayerCalls().stop();
    m->GetPlayerStatus(status);
    EXPECT_EQ(status[0], 0);
    // A missing entry point alone is harmless too.
    UnloadMidiPlayerLibrary();
    platform::HideEntry("GuruGuruSMF4.dll", "GGS4Play", true);
    ASSERT_EQ(LoadMidiPlayerLibrary(), 0);
    EXPECT_EQ(m->Play(0, 3, 0, 0, 0), kMidiPlayerMissing);
    EXPECT_EQ(m->GetSmfInformation(info, 3), 0);
}

}  // namespace
