// The MIDI player wrapper over the Linux platform layer's stand-in player, loaded by name from the
// executable's folder (the player missing altogether: MidiPlayerMissingTest.cpp, on both builds).
#include "runtime/sound/Game_MidiPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
        SetProgramPathQuery(nullptr);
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

// The program's path as the system hands it over: copied into the buffer as far as it fits;
// the buffer's size is the answer when it was cut (the copy then names a parent folder or none).
std::u16string gProgramPath;
std::uint32_t CutProgramPath(char16_t* buffer, std::uint32_t size) {
    const std::size_t copied = std::min<std::size_t>(gProgramPath.size(), size);
    std::copy_n(gProgramPath.begin(), copied, buffer);
    if (copied < size) buffer[copied] = u'\0';
    return static_cast<std::uint32_t>(copied);
}
std::uint32_t NoProgramPath(char16_t*, std::uint32_t) {
    return 0;
}

// The player is loaded from the program's own folder, however long its path; a path the system
// gives cut or not at all loads nothing, since the cut one names another folder.
TEST_F(MidiPlayerTest, ThePlayerComesFromTheProgramsWholeFolderOrNotAtAll) {
    SetProgramPathQuery(&CutProgramPath);
    const std::u16string deep = u"C:\\Games\\" + std::u16string(250, u'a') + u"\\b\\";
    struct Case {
        const char* what;
        std::u16string program;
        std::u16string expected;  // empty: refused
    } cases[] = {
        {"short", u"C:\\Game\\Game.exe", u"C:\\Game\\GuruGuruSMF4.dll"},
        // Cut at 260 units this path's folder would be C:\Games\aaa...\.
        {"past 260 units", deep + u"Game.exe", deep + u"GuruGuruSMF4.dll"},
        {"exactly 260 units", deep.substr(0, 251) + u"\\Game.exe",
         deep.substr(0, 251) + u"\\GuruGuruSMF4.dll"},
        {"past the system's longest", u"C:\\" + std::u16string(40000, u'a') + u"\\Game.exe", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gProgramPath = c.program;
        EXPECT_TRUE(MidiPlayerLibraryPath() == c.expected);
        const int loads = platform::ModuleLoadCount("GuruGuruSMF4.dll");
        EXPECT_EQ(LoadMidiPlayerLibrary(), c.expected.empty() ? 1 : 0);
        EXPECT_EQ(platform::ModuleLoadCount("GuruGuruSMF4.dll"),
                  loads + (c.expected.empty() ? 0 : 1));
        UnloadMidiPlayerLibrary();
    }
    SetProgramPathQuery(&NoProgramPath);
    EXPECT_TRUE(MidiPlayerLibraryPath().empty());
    EXPECT_EQ(LoadMidiPlayerLibrary(), 1);
    EXPECT_EQ(Game_MidiPlayer::GetInstance()->OpenDevice(-1, 0), kMidiPlayerMissing);
}

}  // namespace
