#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "Links.h"
#include "Main/Windows/DxWindow.h"
#include "SaveTestSupport.h"
#include "runtime/base/RuntimeError.h"

using save_test::ReadBytes;
using save_test::SaveTest;
using save_test::WriteBytes;

namespace {

constexpr std::int32_t kVar3 = 2000003;
constexpr std::int32_t kSavedFlag = 9000024;

// A snapshot of the live game as Save copies it.
Game_SaveData LiveSnapshot() {
    Game_SaveData data;
    for (const SavePart& part : SavePartTable())
        if (part.copyFromLive) part.copyFromLive(data);
    data.Relink();
    return data;
}

// The bytes a snapshot encodes to, from the body on (the header's filler is random).
std::vector<std::uint8_t> Body(Game_SaveData& data) {
    auto bytes = EncodeSaveFile(data, {0, 0, 0});
    return {bytes.begin() + 20, bytes.end()};
}

}  // namespace

TEST_F(SaveTest, SlotNames) {
    // The base folder with its separators as the save manager writes them: "/" (on Windows too).
    const std::string base = dir.generic_string() + "/";
    const struct {
        int slot;
        const char* name;
        const char* expected;
    } cases[] = {
        {5, "Save/SaveData", "Save/SaveData05.sav"},
        {1, "Save/SaveData", "Save/SaveData01.sav"},
        {123, "Save/SaveData", "Save/SaveData123.sav"},
        {-1, "Save/SaveData", "Save/SaveData-01.sav"},
        {0, "Save/Extra.sav", "Save/Extra.sav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Game_SaveManager::SlotPath(c.slot, c.name), base + c.expected);
}

TEST_F(SaveTest, SlotZeroRefusesNamesOutsideTheGame) {
    TestPlay = true;
    for (const char* name : {"C:/x.sav", "../x.sav"}) {
        EXPECT_FALSE(TheSaveManager.Save(0, 0, name)) << name;
    }
    EXPECT_EQ(ReportFirsts().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.sav"));
    TestPlay = false;
    EXPECT_FALSE(TheSaveManager.Save(0, 0, "../x.sav"));
    EXPECT_EQ(ReportFirsts().size(), 2u);  // said only in test play
    EXPECT_TRUE(TheSaveManager.Save(0, 0, "Save/Extra.sav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Save/Extra.sav"));
}

// A game folder is a download: a link in it, symbolic or hard (tar makes both without any
// privilege), must never take a save, or the values a script writes into one, out of the folder,
// nor bring a file from outside in as a save. Each refused save is reported. A link where the
// save's temporary file would go is stepped around: the save is written all the same, and the
// link's file keeps its bytes.
TEST_F(SaveTest, LinksNeverTakeASaveOutOfTheGameFolder) {
    namespace fs = std::filesystem;
    const fs::path outside = dir.string() + "-outside";
    const char* const cannotSave =
        "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください";
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(3, 0, kDefaultSavePrefix));
    const auto game = ReadBytes(SlotFile(3));
    enum Kind { kSymbolic, kSymbolicFolder, kHard };
    const struct {
        const char* label;
        const char* link;    // below the game folder
        const char* target;  // below the folder outside
        Kind kind;
        bool saves;
    } cases[] = {
        {"a save that is another name of a file", "Save/SaveData01.sav", "victim", kHard, false},
        {"a save that is another name of a save", "Save/SaveData01.sav", "SaveData01.sav", kHard,
         false},
        {"the temporary file as another name", "Save/SaveData01.sav.writing", "victim", kHard,
         true},
        {"the save folder", "Save", "", kSymbolicFolder, false},
        {"the temporary file", "Save/SaveData01.sav.writing", "victim", kSymbolic, true},
        {"the save itself", "Save/SaveData01.sav", "victim", kSymbolic, false},
        {"a save yet to be made", "Save/SaveData01.sav", "made", kSymbolic, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        velk_test::RemoveTree(outside);
        velk_test::RemoveTree(dir / "Save");
        fs::create_directories(outside);
        if (c.kind != kSymbolicFolder) fs::create_directories(dir / "Save");
        // What lies outside: a file that is the image of a save (the test reads it back through
        // the link) and a file of the user's.
        WriteBytes(outside / "SaveData01.sav", game);
        WriteBytes(outside / "victim", std::vector<std::uint8_t>{'u', 's', 'e', 'r'});
        if (c.kind == kHard) {
            fs::create_hard_link(outside / c.target, dir / c.link);
        } else if (!velk_test::MakeHostLink(outside / c.target, dir / c.link,
                                            c.kind == kSymbolicFolder)) {
            std::cout << "[   NOTE   ] skipped: " << velk_test::kNoLinks << "\n";
            continue;
        }
        // Under Wine the link to nothing looks missing: the save is made in its place.
        const bool saves =
            c.saves || (std::string(c.target) == "made" && velk_test::LinksToNothingLookMissing());
        TheSaveManager = Game_SaveManager();
        shell_test::ReportCapture::reports().clear();
        EXPECT_EQ(TheSaveManager.Save(1, 0, kDefaultSavePrefix), saves);
        EXPECT_EQ(ReportFirsts(),
                  saves ? std::vector<std::string>{} : std::vector<std::string>{cannotSave});
        // The values command's writes are flushed into the same file: refused the same way.
        TheSaveManager.WriteSavedNumber(1, kVar3, 5, kDefaultSavePrefix);
        FlushDirtySaves();
        EXPECT_EQ(TheSaveManager.dirty[SlotFile(1)], saves ? 0 : 1);
        TheSaveManager = Game_SaveManager();
        EXPECT_EQ(TheSaveManager.Load(1, false, false, kDefaultSavePrefix), saves);
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), saves ? 5 : 0);

        EXPECT_EQ(ReadBytes(outside / "SaveData01.sav"), game);
        EXPECT_EQ(ReadBytes(outside / "victim"), (std::vector<std::uint8_t>{'u', 's', 'e', 'r'}));
        EXPECT_FALSE(fs::exists(outside / "made"));
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
    }
    TheSaveManager = Game_SaveManager();
    velk_test::RemoveTree(outside);
    velk_test::RemoveTree(dir / "Save");
}

// Numbered saves are checked as named ones are: a prefix that climbs out is refused.
TEST_F(SaveTest, ANumberedSaveWhosePrefixClimbsOutIsRefused) {
    FillLiveGame();
    for (const char* prefix : {"../SaveData", "Save/../../SaveData"}) {
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(TheSaveManager.Save(1, 0, prefix));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "SaveData01.sav"));
    TheSaveManager.WriteSavedNumber(1, kVar3, 5, "../SaveData");
    FlushDirtySaves();
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "SaveData01.sav"));
}

TEST_F(SaveTest, SavedValuesReadBackThroughTheCacheAndFromTheFile) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    EXPECT_EQ(TheSystemState.lastSlot, 1);
    const Game_SaveData* entry = TheSaveManager.cache.at(SlotFile(1)).get();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    EXPECT_EQ(TheSaveManager.cache.at(SlotFile(1)).get(), entry);  // reused
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 77);

    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 77);
    EXPECT_EQ(TheSaveManager.ReadSavedString(1, 3000001, kDefaultSavePrefix), "abc");
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kSavedFlag, kDefaultSavePrefix), 1);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(2, kSavedFlag, kDefaultSavePrefix), 0);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(-1, kVar3, kDefaultSavePrefix), 0);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, 1100005, kDefaultSavePrefix), 0);
    EXPECT_EQ(TheSaveManager.ReadSavedString(-1, 3000001, kDefaultSavePrefix),
              "ERROR -1番目以下のデータを読みに行っています");
    // Any slot at -1 or below gets the warning, and an English player reads it so.
    const std::int32_t languageBefore = UiLanguage;
    UiLanguage = 1;
    EXPECT_EQ(TheSaveManager.ReadSavedString(-3, 3000001, kDefaultSavePrefix),
              "ERROR: Attempted to read data at index -1 or below.");
    UiLanguage = languageBefore;
    EXPECT_TRUE(ReportFirsts().empty());
    // The cached slot answers without the file.
    std::filesystem::remove(SlotFile(1));
    EXPECT_TRUE(TheSaveManager.Load(1, false, false, kDefaultSavePrefix));
}

TEST_F(SaveTest, AMissingFileIsOpenedOnce) {
    EXPECT_FALSE(TheSaveManager.Load(7, false, false, kDefaultSavePrefix));
    FillLiveGame();
    const auto bytes = EncodeSaveFile(*std::make_unique<Game_SaveData>(LiveSnapshot()), {1, 2, 3});
    WriteBytes(SlotFile(7), bytes);
    EXPECT_FALSE(TheSaveManager.Load(7, false, false, kDefaultSavePrefix));
    TheSaveManager = Game_SaveManager();
    EXPECT_TRUE(TheSaveManager.Load(7, false, false, kDefaultSavePrefix));
}

TEST_F(SaveTest, SeedsZeroReadPlainWithoutTheCheckByte) {
    FillLiveGame();
    Game_SaveData data = LiveSnapshot();
    auto bytes = EncodeSaveFile(data, {0, 0, 0});
    bytes[2] = 0x5A;
    WriteBytes(SlotFile(2), bytes);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(2, kVar3, kDefaultSavePrefix), 77);
    // The body is stored plain: the title follows the opening byte as it is.
    EXPECT_EQ(bytes[20], 0x19);
    EXPECT_EQ(std::string(bytes.begin() + 23, bytes.begin() + 32), "Test Game");
}

TEST_F(SaveTest, DamagedAndForeignSavesAreRenamedAndReadFresh) {
    FillLiveGame();
    Game_SaveData data = LiveSnapshot();
    const auto good = EncodeSaveFile(data, {0, 0, 0});
    const std::size_t formatAt = 20 + 1 + 2 + std::string("Test Game").size() + 1;
    auto cut = good;
    cut.resize(good.size() / 2);
    auto badOpening = good;
    badOpening[20] = 0x18;
    auto format141 = good;
    format141[formatAt] = 141;
    TheBasicData.settingTexts[0] = "Other Game";
    const auto foreign = EncodeSaveFile(data, {0, 0, 0});
    TheBasicData.settingTexts[0] = "Test Game";

    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* suffix;
        std::size_t reports;
    } cases[] = {
        {"cut body", cut, ".broken", 1},
        {"opening byte", badOpening, ".broken", 1},
        {"format 141", format141, ".anotherGame", 1},
        {"other title", foreign, ".anotherGame", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartCase();
        std::filesystem::create_directories(dir / "BasicData");
        GiveNormalVariables();
        // The scene has reloaded the loaded game: reports are taken again.
        TheGameSystem.sceneReloadRequested = 0;
        shell_test::ReportCapture::reports().clear();
        TheSaveManager = Game_SaveManager();
        WriteBytes(SlotFile(3), c.bytes);
        WriteBytes(SlotFile(3) + c.suffix, {1});  // the first name is taken
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(3, kVar3, kDefaultSavePrefix), 0);
        EXPECT_FALSE(std::filesystem::exists(SlotFile(3)));
        EXPECT_EQ(ReadBytes(SlotFile(3) + c.suffix + "x"), c.bytes);
        EXPECT_EQ(ReportFirsts().size(), c.reports);
        const Game_SaveData& entry = *TheSaveManager.cache.at(SlotFile(3));
        EXPECT_EQ(entry.systemState.savedFlag, 0);
        EXPECT_EQ(TheSaveManager.loaded[SlotFile(3)], 0);
    }
}

// A save whose check byte disagrees with its body was changed or damaged after it was written. The
// player is told, the file is moved aside, and the load fails as for any other damaged save: the
// game goes on as it was, whether the save was read for one value, loaded into the game or loaded
// to play its replay.
TEST_F(SaveTest, AWrongCheckByteFailsTheLoadAndTheGameGoesOn) {
    FillLiveGame();
    Game_SaveData data = LiveSnapshot();
    auto bytes = EncodeSaveFile(data, {3, 5, 7});
    bytes[2] ^= 0x40;
    TheVariables.SetValue(kVar3, 5);
    const auto before = Body(*std::make_unique<Game_SaveData>(LiveSnapshot()));
    // The report names the file inside the game's folder.
    const std::string message =
        "ファイル " + std::string(kDefaultSavePrefix) +
        "04.sav が改竄されたか、破損している可能性があります。\nファイル名を変更しました。";
    const struct {
        const char* what;
        bool toLive, startReplay;
    } cases[] = {
        {"one value", false, false}, {"into the game", true, false}, {"replay", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheSaveManager = Game_SaveManager();
        TheGameSystem.gameState = GameState::Run;
        shell_test::ReportCapture::reports().clear();
        std::filesystem::remove(SlotFile(4) + ".broken");
        WriteBytes(SlotFile(4), bytes);
        if (c.toLive || c.startReplay) {
            EXPECT_FALSE(TheSaveManager.Load(4, c.toLive, c.startReplay, kDefaultSavePrefix));
        } else {
            EXPECT_EQ(TheSaveManager.ReadSavedNumber(4, kVar3, kDefaultSavePrefix), 0);
        }
        EXPECT_TRUE(DataRecorder::exitCodes.empty());
        EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
        EXPECT_EQ(ReplayPlaying, 0);
        EXPECT_EQ(ReportFirsts(), std::vector<std::string>{message});
        EXPECT_FALSE(std::filesystem::exists(SlotFile(4)));
        EXPECT_EQ(ReadBytes(SlotFile(4) + ".broken"), bytes);
        EXPECT_EQ(TheSaveManager.loaded[SlotFile(4)], 0);
        EXPECT_EQ(Body(*std::make_unique<Game_SaveData>(LiveSnapshot())), before);
        // The slot now reads as empty, and the game can save into it again.
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(4, kVar3, kDefaultSavePrefix), 0);
        EXPECT_TRUE(TheSaveManager.Save(4, 0, kDefaultSavePrefix));
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(4, kVar3, kDefaultSavePrefix), 5);
    }
}

TEST_F(SaveTest, AValueWrittenIntoAMissingSaveWaitsForTheFlush) {
    TheSaveManager.WriteSavedNumber(6, kVar3, 9, kDefaultSavePrefix);
    ASSERT_TRUE(std::filesystem::exists(SlotFile(6)));
    EXPECT_EQ(std::filesystem::file_size(SlotFile(6)), 0u);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
    TheSaveManager.WriteSavedNumber(6, 1600001, 5, kDefaultSavePrefix);  // never written
    EXPECT_TRUE(FlushDirtySaves());
    EXPECT_TRUE(TheSaveManager.dirty.empty());
    EXPECT_GT(std::filesystem::file_size(SlotFile(6)), 20u);
    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kSavedFlag, kDefaultSavePrefix), 1);
}

TEST_F(SaveTest, AFailedFlushKeepsTheFileDirtyAndLogsOnce) {
    TheSaveManager.WriteSavedNumber(6, kVar3, 9, kDefaultSavePrefix);
    GetSaveFileServices().steps.create = [](int, const std::string&, std::string&) { return -1; };
    FlushDirtySaves();
    FlushDirtySaves();
    EXPECT_EQ(TheSaveManager.dirty[SlotFile(6)], 1);
    const auto log = ReadBytes(dir / "Game_ErrorLog.txt");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find(SlotFile(6)), std::string::npos);
    EXPECT_EQ(text.find(SlotFile(6)), text.rfind(SlotFile(6)));  // once
    EXPECT_TRUE(ReportFirsts().empty());                         // no box
    ResetSaveFileServices();
    FlushDirtySaves();
    EXPECT_TRUE(TheSaveManager.dirty.empty());
    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
}

// The last flush before the manager is replaced (the return to the title) or the program ends
// (the end of the game, the window closed, a restart of the program) tells the player of each save
// it still cannot write, and the values stay waiting: a read of the slot sees them and a later
// flush that can write puts them into the file.
TEST_F(SaveTest, ASaveThatCannotBeWrittenAtTheLastFlushIsToldAndKept) {
    const struct {
        const char* label;
        void (*lastFlush)();
    } cases[] = {
        {"the return to the title", &ReplaceSaveManager},
        {"the end of the program", &FlushDirtySavesBeforeExit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir / "Save");
        TheSaveManager = Game_SaveManager();
        shell_test::ReportCapture::reports().clear();
        TheSaveManager.WriteSavedNumber(6, kVar3, 9, kDefaultSavePrefix);
        TheSaveManager.WriteSavedNumber(7, kVar3, 8, kDefaultSavePrefix);
        GetSaveFileServices().steps.create = [](int, const std::string&, std::string&) {
            return -1;
        };
        FlushDirtySaves();  // the frame's: logged only
        EXPECT_TRUE(ReportFirsts().empty());
        c.lastFlush();
        const std::string cannotSave =
            "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください";
        const auto& reports = shell_test::ReportCapture::reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].first, cannotSave);
        // The save's path as the game keeps it (on Windows the folder's full one).
        EXPECT_TRUE(reports[0].second.ends_with("Save/SaveData06.sav")) << reports[0].second;
        EXPECT_TRUE(reports[1].second.ends_with("Save/SaveData07.sav")) << reports[1].second;
        EXPECT_EQ(TheSaveManager.dirty[SlotFile(6)], 1);
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
        EXPECT_EQ(std::filesystem::file_size(SlotFile(6)), 0u);
        ResetSaveFileServices();
        FlushDirtySaves();
        EXPECT_TRUE(TheSaveManager.dirty.empty());
        TheSaveManager = Game_SaveManager();
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(7, kVar3, kDefaultSavePrefix), 8);
    }
}

// Saves written at the return to the title leave nothing waiting and nothing to tell.
TEST_F(SaveTest, TheReturnToTheTitleWritesWhatWaitsAndStartsAFreshManager) {
    TheSaveManager.WriteSavedNumber(6, kVar3, 9, kDefaultSavePrefix);
    ReplaceSaveManager();
    EXPECT_TRUE(ReportFirsts().empty());
    EXPECT_TRUE(TheSaveManager.dirty.empty());
    EXPECT_TRUE(TheSaveManager.cache.empty());
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(6, kVar3, kDefaultSavePrefix), 9);
}

// A value written into a save whose flush failed waits for the next flush; a load into the live
// game meanwhile must not turn that wait into a fresh game written over the player's save.
TEST_F(SaveTest, ALiveLoadKeepsTheSavesThatWaitForAFlush) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    TheSaveManager = Game_SaveManager();
    // Slot 1 waits with a value; so does slot 2, the save then loaded, whose file the load takes
    // as it stands.
    TheSaveManager.WriteSavedNumber(1, kVar3, 321, kDefaultSavePrefix);
    TheSaveManager.WriteSavedNumber(2, kVar3, 654, kDefaultSavePrefix);
    GetSaveFileServices().steps.create = [](int, const std::string&, std::string&) { return -1; };
    FlushDirtySaves();
    ResetSaveFileServices();
    ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
    EXPECT_EQ(TheVariables.GetValue(kVar3), 77);
    FlushDirtySaves();
    EXPECT_TRUE(TheSaveManager.dirty.empty());
    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 321);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(2, kVar3, kDefaultSavePrefix), 77);
    for (int slot : {1, 2}) {
        EXPECT_EQ(TheSaveManager.ReadSavedString(slot, 3000001, kDefaultSavePrefix), "abc") << slot;
    }
}

TEST_F(SaveTest, FailedWritesKeepThePreviousSave) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    const auto before = ReadBytes(SlotFile(1));
    TheVariables.SetValue(kVar3, 78);
    const struct {
        const char* what;
        void (*inject)(SaveFileServices&);
        const char* message;
    } cases[] = {
        {"full disk",
         [](SaveFileServices& s) {
             s.freeSpace = [](const std::string&) -> std::int64_t { return 100; };
         },
         "セーブ処理エラー：ハードディスク容量が足りませんでした"},
        {"cannot create",
         [](SaveFileServices& s) {
             s.steps.create = [](int, const std::string&, std::string&) { return -1; };
         },
         "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"},
        {"short write",
         [](SaveFileServices& s) {
             s.steps.write = [](int fd, const char* data, std::size_t size) {
                 gamefolder::WriteAll(fd, data, size / 2);
                 return false;
             };
         },
         "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"},
        {"close fails",
         [](SaveFileServices& s) {
             s.steps.close = [](int fd) {
                 host::at::Close(fd);
                 return false;
             };
         },
         "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"},
        {"rename fails",
         [](SaveFileServices& s) {
             s.steps.replace = [](int, const std::string&, const std::string&) { return false; };
         },
         "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shell_test::ReportCapture::reports().clear();
        ResetSaveFileServices();
        c.inject(GetSaveFileServices());
        EXPECT_FALSE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
        EXPECT_EQ(ReadBytes(SlotFile(1)), before);
        EXPECT_EQ(ReportFirsts(), std::vector<std::string>{c.message});
        // A script that reads the slot back sees what the file holds, not the save that failed:
        // that is how it can tell the player the save did not happen.
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 77);
        for (const auto& file : std::filesystem::directory_iterator(dir / "Save"))
            EXPECT_EQ(file.path().extension(), ".sav") << file.path();
    }
}

TEST_F(SaveTest, AFailedSaveNeverReachesTheFileThroughAWaitingWrite) {
    using Inject = void (*)(SaveFileServices&);
    const struct {
        const char* what;
        Inject inject;
    } cases[] = {
        {"full disk",
         [](SaveFileServices& s) {
             s.freeSpace = [](const std::string&) -> std::int64_t { return 100; };
         }},
        {"cannot create",
         [](SaveFileServices& s) {
             s.steps.create = [](int, const std::string&, std::string&) { return -1; };
         }},
    };
    for (const auto& c : cases)
        for (const bool readFirst : {true, false}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(readFirst ? "slot read before the flush" : "flushed at once");
            ResetSaveFileServices();
            FillLiveGame();
            ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
            // A value written into the slot waits for the flush; then the player saves a changed
            // game there and the save fails.
            TheSaveManager.WriteSavedString(1, 3000001, "written", kDefaultSavePrefix);
            TheVariables.SetValue(kVar3, 78);
            c.inject(GetSaveFileServices());
            EXPECT_FALSE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
            ResetSaveFileServices();
            if (readFirst) {
                EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 77);
                EXPECT_EQ(TheSaveManager.ReadSavedString(1, 3000001, kDefaultSavePrefix),
                          "written");
            }
            FlushDirtySaves();
            EXPECT_TRUE(TheSaveManager.dirty.empty());
            // The file holds the last save that succeeded with the value written into it.
            TheSaveManager = Game_SaveManager();
            EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kVar3, kDefaultSavePrefix), 77);
            EXPECT_EQ(TheSaveManager.ReadSavedString(1, 3000001, kDefaultSavePrefix), "written");
            TheSaveManager = Game_SaveManager();
        }
}

TEST_F(SaveTest, ASnapshotWrittenAndReadBackIsEqual) {
    FillLiveGame();
    TheInputReplay.RecordFrame(1, 0, 0, 0, 0, 0, 0, 0);
    Game_SaveData written = LiveSnapshot();
    written.inputReplay = TheInputReplay;
    EXPECT_EQ(written.systemState.savedFlag, 0);
    const auto body = Body(written);
    EXPECT_EQ(written.systemState.savedFlag, 1);
    // The replay part is the byte 0 before the closing byte, whatever the recorder holds.
    EXPECT_EQ(body[body.size() - 2], 0);
    EXPECT_EQ(body.back(), 0x19);

    auto read = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    std::vector<std::uint8_t> file(20, 0);
    file[6] = 'U';
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_TRUE(DecodeSaveFile(file, *read, info));
    EXPECT_EQ(info.title, "Test Game");
    EXPECT_EQ(info.format, 140);
    EXPECT_EQ(read->systemState.savedFlag, 1);
    EXPECT_EQ(read->variables.systemState, &read->systemState);
    const auto again = Body(*read);
    const auto split = std::mismatch(again.begin(), again.end(), body.begin(), body.end());
    EXPECT_EQ(split.first - again.begin(), static_cast<std::ptrdiff_t>(body.size()));
    EXPECT_EQ(again.size(), body.size());
    EXPECT_EQ(read->variables.GetValue(kVar3, &read->variableDatabase), 77);
    EXPECT_EQ(read->playerPart.player.footsteps, (std::vector<std::int32_t>{2, 4, 6}));
    EXPECT_EQ(read->playerPart.player.followers[4].y, 33);
    EXPECT_EQ(read->mapState.events[1].x, 9);
    EXPECT_EQ(read->variableDatabase.types, written.variableDatabase.types);
    EXPECT_EQ(read->systemState.effectSets, TheSystemState.effectSets);
    ASSERT_EQ(read->pictures.Count(), 2);
    const Game_Picture& figure = read->pictures.At(0);
    EXPECT_EQ(figure.id, -5);
    EXPECT_EQ(figure.fileName, "<CIRCLE>FRAME");
    EXPECT_EQ(figure.x, 10.0);
    EXPECT_EQ(figure.y, -10.0);
    EXPECT_EQ(figure.divisionsX, 20);
    EXPECT_EQ(figure.tintColour, 0x112233);
    EXPECT_EQ(figure.revolveY, 6);
    // The map id of where a picture was shown is not saved.
    EXPECT_EQ(figure.shownAt, (std::array<std::int32_t, 4>{-1, 1, -1, 7}));
    const Game_Picture& text = read->pictures.At(1);
    EXPECT_EQ(text.text.sourceText, "hello");
    EXPECT_EQ(text.mapLinked, 1);
    EXPECT_EQ(text.moviePosition, 40);
    EXPECT_EQ(text.filters, (std::vector<std::vector<std::int32_t>>{{2, 1, 2, 3, 4}}));
    EXPECT_EQ(text.cutWidth, 9);
}

// Reading a value of a save (a save menu asking which slots are used) takes nothing of that save
// into the running game: its mouse cursor stays as the game set it, and the cached save makes no
// effect screen, which only the running game draws through. A load into the game brings the
// save's cursor back.
TEST_F(SaveTest, ReadingAValueOfASaveLeavesTheRunningGameAsItIs) {
    FillLiveGame();
    TheSystemState.cursorVisible = 0;
    TheSystemState.effectsActive = 1;
    ASSERT_TRUE(TheSaveManager.Save(1, 0, kDefaultSavePrefix));
    ZiDaz::SetMouseCursorVisible(1);
    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kSavedFlag, kDefaultSavePrefix), 1);
    EXPECT_EQ(ZiDaz::GetMouseCursorVisibleSetting(), 1);
    const Game_SaveData& entry = *TheSaveManager.cache.at(SlotFile(1));
    EXPECT_EQ(entry.systemState.cursorVisible, 0);
    EXPECT_EQ(entry.systemState.effectsActive, 1);
    EXPECT_EQ(entry.systemState.effectScreen, -1);

    ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
    EXPECT_EQ(ZiDaz::GetMouseCursorVisibleSetting(), 0);
    ZiDaz::SetMouseCursorVisible(1);
}

TEST_F(SaveTest, ALiveLoadReplacesTheGame) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    // A script tells a loaded game from a new one by the saved flag: saving leaves the running
    // game's at 0, a load makes it 1.
    EXPECT_EQ(TheVariables.GetValue(kSavedFlag), 0);
    TheVariables.SetValue(kVar3, 5);
    TheVariableDatabase.types[0].entries[0].strings[0] = "later";
    player_->x = 0;
    TheMapState.events.clear();
    ThePictureList.Clear(true);
    ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
    ASSERT_EQ(ThePictureList.Count(), 2);
    EXPECT_EQ(ThePictureList.At(0).fileName, "<CIRCLE>FRAME");
    EXPECT_EQ(ThePictureList.At(0).hidden, 0);
    EXPECT_EQ(ThePictureList.At(1).text.sourceText, "hello");
    EXPECT_EQ(TheVariables.GetValue(kVar3), 77);
    EXPECT_EQ(TheVariables.systemState, &TheSystemState);
    EXPECT_EQ(TheVariables.GetValue(kSavedFlag), 1);
    EXPECT_EQ(TheVariableDatabase.types[0].entries[0].strings[0], "changed");
    EXPECT_EQ(player_->x, 12);
    EXPECT_EQ(TheMapState.events.size(), 2u);
    EXPECT_EQ(TheSystemState.lastSlot, 2);
    EXPECT_EQ(TheGameSystem.sceneReloadRequested, 1);
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);
    EXPECT_TRUE(TheSaveManager.cache.empty());
}

// The tile image list is set up by a script and never saved: a loaded game in the image-list
// mode draws its map from the list the game set up, not from an empty one.
TEST_F(SaveTest, ALiveLoadKeepsTheTileImageList) {
    FillLiveGame();
    TheSystemState.mapDrawingMode = 1;
    TheSystemState.tileImageList.resize(3);
    TheSystemState.tileImageList[2] = {"tree.png", 0, -16, 4, 10, 0};
    const auto list = TheSystemState.tileImageList;
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    TheSystemState.mapDrawingMode = 0;
    ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
    EXPECT_EQ(TheSystemState.mapDrawingMode, 1);
    EXPECT_EQ(TheSystemState.tileImageList, list);
}

// Bytes after the closing byte are damage only beyond a slack of 200.
TEST_F(SaveTest, TrailingBytesBeyondTheSlackMarkASaveDamaged) {
    FillLiveGame();
    Game_SaveData data = LiveSnapshot();
    const auto good = EncodeSaveFile(data, {0, 0, 0});
    for (const std::size_t extra : {std::size_t{199}, std::size_t{200}, std::size_t{201}}) {
        SCOPED_TRACE(extra);
        TheSaveManager = Game_SaveManager();
        auto bytes = good;
        bytes.resize(good.size() + extra, 7);
        WriteBytes(SlotFile(5), bytes);
        // The slack counts the closing byte, which is still unread when the parts end.
        const bool damaged = extra + 1 > 200;
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(5, kVar3, kDefaultSavePrefix), damaged ? 0 : 77);
        EXPECT_EQ(std::filesystem::exists(SlotFile(5) + ".broken"), damaged);
        std::filesystem::remove(SlotFile(5) + ".broken");
    }
}

TEST_F(SaveTest, DamagedSavesLeaveTheLiveGameAsItWas) {
    FillLiveGame();
    Game_SaveData data = LiveSnapshot();
    const auto good = EncodeSaveFile(data, {2, 4, 6});
    TheVariables.SetValue(kVar3, 5);
    const auto beforeBody = Body(*std::make_unique<Game_SaveData>(LiveSnapshot()));
    auto check = [&](const std::vector<std::uint8_t>& bytes) {
        TheSaveManager = Game_SaveManager();
        TheGameSystem.sceneReloadRequested = 0;
        TheGameSystem.gameState = GameState::Run;
        WriteBytes(SlotFile(9), bytes);
        std::filesystem::remove(SlotFile(9) + ".broken");
        EXPECT_FALSE(TheSaveManager.Load(9, true, false, kDefaultSavePrefix));
        EXPECT_EQ(TheGameSystem.sceneReloadRequested, 0);
        return Body(*std::make_unique<Game_SaveData>(LiveSnapshot())) == beforeBody;
    };
    std::size_t changed = 0;
    // Every length through the header and the first records, then every fifth and the last few:
    // each load here costs a few dozen file calls, which under Wine is slow enough that every one
    // of the save's thousands of lengths would not end within the program's limit.
    auto nextLength = [&](std::size_t length) {
        return length < 512 || length + 16 >= good.size() ? length + 1 : length + 5;
    };
    for (std::size_t length = 0; length < good.size(); length = nextLength(length)) {
        auto cut = good;
        cut.resize(length);
        if (!check(cut)) ++changed;
    }
    for (std::size_t at = 20; at < good.size(); at += 13) {
        auto flipped = good;
        flipped[at] ^= 0x21;
        if (!check(flipped)) ++changed;
    }
    auto sum = good;
    sum[2] ^= 1;
    if (!check(sum)) ++changed;
    EXPECT_EQ(changed, 0u);
}

TEST_F(SaveTest, OnlyATestPlayLiveLoadReadsTheCommonEventsAgain) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    static int reloads = 0;
    reloads = 0;
    GetSnapshotLiveServices().reloadCommonEvents = [] { ++reloads; };
    ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
    EXPECT_EQ(reloads, 0);
    TestPlay = true;
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
    EXPECT_EQ(reloads, 1);
}

TEST_F(SaveTest, ARenameThatFailsForAnotherReasonIsReported) {
    // The target's folder does not exist: no longer name would help.
    WriteBytes(SlotFile(3), {1, 2, 3});
    // The report says it in the player's language.
    const struct {
        std::int32_t language;
        const char* said;
    } languages[] = {{0, "エラー：セーブファイルの名前を変更できませんでした"},
                     {1, "Error: the save file could not be renamed"}};
    const std::int32_t languageBefore = UiLanguage;
    for (const auto& l : languages) {
        UiLanguage = l.language;
        shell_test::ReportCapture::reports().clear();
        EXPECT_EQ(RenameSaveFile(SlotFile(3), "/missing/name"), "");
        EXPECT_EQ(ReportFirsts(), std::vector<std::string>{l.said});
    }
    UiLanguage = languageBefore;
    EXPECT_EQ(ReadBytes(SlotFile(3)), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(SlotFile(3) + "/missing/namex"));
}

TEST_F(SaveTest, AReplayStartRestartsWithTheSavesRecorder) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    TheVariables.SetValue(kVar3, 5);
    // A stop asked of a replay before plays no part in the new one.
    ReplayStopRequested = 1;
    ASSERT_TRUE(TheSaveManager.Load(2, false, true, kDefaultSavePrefix));
    EXPECT_EQ(TheGameSystem.gameState, GameState::Restart);
    EXPECT_EQ(ReplayPlaying, 1);
    EXPECT_EQ(ReplayStopRequested, 0);
    EXPECT_EQ(TheVariables.GetValue(kVar3), 5);  // the restart, not the load, replaces the game
    // While a replay plays, saves are not written.
    std::filesystem::remove(SlotFile(2));
    EXPECT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    EXPECT_FALSE(std::filesystem::exists(SlotFile(2)));
    // A scripted run of the game (the replay runner) writes them.
    SavesDuringReplay = 1;
    EXPECT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    SavesDuringReplay = 0;
    EXPECT_TRUE(std::filesystem::exists(SlotFile(2)));
}

// A replayed script that writes single values into saves changes none of the player's files, at
// the frame's flush or at the end of the program: neither a save there nor a slot still missing.
// The replay reads back what it wrote, as live play did.
TEST_F(SaveTest, AReplaysSingleValueWritesLeaveThePlayersSavesAsTheyWere) {
    FillLiveGame();
    ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
    const std::vector<std::uint8_t> before = ReadBytes(SlotFile(2));
    std::filesystem::remove(SlotFile(5));
    ASSERT_TRUE(TheSaveManager.Load(2, false, true, kDefaultSavePrefix));
    TheSaveManager = Game_SaveManager();  // the restart that begins the replay
    TheSaveManager.WriteSavedNumber(2, kVar3, 4321, kDefaultSavePrefix);
    TheSaveManager.WriteSavedNumber(5, kVar3, 12, kDefaultSavePrefix);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(2, kVar3, kDefaultSavePrefix), 4321);
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(5, kVar3, kDefaultSavePrefix), 12);
    FlushDirtySaves();
    FlushDirtySavesBeforeExit();
    EXPECT_EQ(ReadBytes(SlotFile(2)), before);
    EXPECT_FALSE(std::filesystem::exists(SlotFile(5)));
    // After the replay the player's own writes reach the file again.
    ReplayPlaying = 0;
    TheSaveManager = Game_SaveManager();
    TheSaveManager.WriteSavedNumber(2, kVar3, 4321, kDefaultSavePrefix);
    FlushDirtySaves();
    TheSaveManager = Game_SaveManager();
    EXPECT_EQ(TheSaveManager.ReadSavedNumber(2, kVar3, kDefaultSavePrefix), 4321);
}

// A save brings back the language the game's script chose (system variable 141), and the reports
// after the load speak it: here the report of a damaged save read next. A save whose game left the
// language to its data (-1) leaves the language the game's data set.
TEST_F(SaveTest, ALoadedSaveBringsBackTheLanguageItsScriptChose) {
    const std::int32_t languageBefore = UiLanguage;
    const struct {
        std::int32_t remembered, languageAtLoad;
        const char* report;
    } cases[] = {
        {1, 0, "The save data is corrupted."},  {0, 1, "セーブデータが破損しています"},
        {5, 0, "The save data is corrupted."},  {-1, 0, "セーブデータが破損しています"},
        {-1, 1, "The save data is corrupted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        SCOPED_TRACE(c.languageAtLoad);
        FillLiveGame();
        TheSystemState.rememberedUiLanguage = c.remembered;
        ASSERT_TRUE(TheSaveManager.Save(2, 0, kDefaultSavePrefix));
        UiLanguage = c.languageAtLoad;
        ASSERT_TRUE(TheSaveManager.Load(2, true, false, kDefaultSavePrefix));
        // The scene has reloaded the loaded game: reports are taken again.
        TheGameSystem.sceneReloadRequested = 0;
        shell_test::ReportCapture::reports().clear();
        TheSaveManager = Game_SaveManager();
        std::filesystem::remove(SlotFile(4) + ".broken");
        WriteBytes(SlotFile(4), std::vector<std::uint8_t>(40, 0));
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(4, kVar3, kDefaultSavePrefix), 0);
        ASSERT_EQ(ReportFirsts().size(), 1u);
        EXPECT_NE(ReportFirsts()[0].find(c.report), std::string::npos) << ReportFirsts()[0];
    }
    UiLanguage = languageBefore;
}

// The names a save carries for the entries a script moved read back; names damaged in the file
// are left out whole and the game's own names stand, and the save still loads.
TEST_F(SaveTest, CarriedDataNamesReadBackAndDamagedOnesAreLeftOut) {
    UseNamedVariableDatabase();
    ASSERT_TRUE(InsertDatabaseEntries(0, 1, 1));
    Game_SaveData data = LiveSnapshot();
    const auto body = Body(data);
    const std::string mark = "VDBN";
    const auto at = static_cast<std::size_t>(
        std::search(body.begin(), body.end(), mark.begin(), mark.end()) - body.begin());
    ASSERT_LT(at, body.size());
    const std::vector<std::string> moved{"Slime", "", "Bat", "Ghost"};
    const std::vector<std::string> own{"Slime", "Bat", "Ghost"};
    struct Case {
        const char* what;
        std::size_t offset;  // from the mark; 0 leaves the bytes as written
        std::int32_t value;
        const std::vector<std::string>& names;
    };
    for (const Case& c : {Case{"as written", 0, 0, moved}, Case{"type count", 4, 0x7FFFFFFF, own},
                          Case{"name count", 12, 1000000, own}, Case{"name length", 16, 999, own},
                          Case{"mark", 1, 'X', own}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file(20, 0);
        file[6] = 'U';
        file.insert(file.end(), body.begin(), body.end());
        if (c.offset != 0) {
            for (std::size_t k = 0; k < 4; ++k) {
                file[20 + at + c.offset + k] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.value) >> (8 * k));
            }
        }
        auto read = std::make_unique<Game_SaveData>();
        SaveFileInfo info;
        ASSERT_TRUE(DecodeSaveFile(file, *read, info));
        EXPECT_EQ(read->variableDatabase.typeInfos.at(0).dataNames, c.names);
        EXPECT_EQ(read->variableDatabase.ReadString(0, 0, 1), "goo");
    }
}
