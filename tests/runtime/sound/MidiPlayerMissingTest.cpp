// The MIDI player wrapper without its player. "GuruGuruSMF4.dll" is a closed outside library that
// nothing of ours ships: on Windows it is simply absent beside the program, so the system's
// LoadLibraryW refuses it; on Linux the platform layer's stand-in is hidden to the same effect.
// Every call is then harmless, and the start-up goes on without MIDI.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "MidiFileBuilder.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "runtime/sound/Game_MidiPlayer.h"
#include "runtime/sound/Game_SoundManager.h"

using namespace velk_test;

namespace {

class MidiPlayerMissingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadMidiPlayerLibrary();
#ifdef _WIN32
        // The wrapper looks beside the executable, where nothing of ours puts the player.
        char16_t exe[261] = {};
        const DWORD length = platform::kernel32::GetModuleFileNameW(nullptr, exe, 260);
        const std::filesystem::path folder =
            std::filesystem::path(std::u16string(exe, length)).parent_path();
        ASSERT_FALSE(std::filesystem::exists(folder / "GuruGuruSMF4.dll"));
#else
        platform::HideModule("GuruGuruSMF4.dll", true);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        platform::ResetHiddenModules();
#endif
        UnloadMidiPlayerLibrary();
        ResetMidiPlayerCalls();
    }
};

TEST_F(MidiPlayerMissingTest, EveryCallIsHarmless) {
    EXPECT_EQ(LoadMidiPlayerLibrary(), 1);
    EXPECT_EQ(LoadMidiPlayerLibrary(), 1);  // still missing: tried again, refused again
    Game_MidiPlayer* m = Game_MidiPlayer::GetInstance();
    const MidiBytes song = TempoChangeSong();
    EXPECT_EQ(m->OpenDevice(-1, 0), kMidiPlayerMissing);
    EXPECT_EQ(m->OpenDevice(-1100, 0), kMidiPlayerMissing);
    EXPECT_EQ(m->AddListFromMemory(song.data(), int(song.size()), 0, 1), kMidiPlayerMissing);
    EXPECT_EQ(m->Play(0, 1, 0, 0, 0), kMidiPlayerMissing);
    m->Stop(0);
    m->Pause();
    m->Restart();
    m->SetMasterTempo(1.5f);
    m->SetMasterVolume(-10);
    m->DeleteListItem(1);
    m->ClearList();
    // The two queries leave their records as they were.
    std::int32_t record[9];
    std::memset(record, 0x5A, sizeof(record));
    m->GetPlayerStatus(record);
    EXPECT_EQ(m->GetSmfInformation(record, 1), kMidiPlayerMissing);
    for (std::int32_t v : record) EXPECT_EQ(v, 0x5A5A5A5A);
    // The sound manager's calls, as the runtime hands over its MIDI files, are harmless too.
    ConnectMidiPlayerCalls();
    GetMidiPlayerCalls().addListFromMemory(3, song.data(), song.size());
    GetMidiPlayerCalls().play(3, 1000, 0);
    GetMidiPlayerCalls().stop();
}

}  // namespace
