#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "runtime/base/HostSystem.h"
#include "runtime/data/ArchiveKey.h"
#include "tools/gamedata/GameDataWriter.h"

using ArchiveKeyTest = DataFileTest;

TEST_F(ArchiveKeyTest, KeyFilesReadBackInTheirSearchOrder) {
    const std::string exeFolder = dir.string() + "/";
    std::filesystem::create_directories(dir / "Data");
    std::string extension = "unchanged";
    EXPECT_EQ(FindArchiveKeyFile(0, extension, exeFolder, "Data/"), "");
    EXPECT_EQ(extension, "unchanged");
    // "Game" with ".data" comes before "List" with ".velk": base names first.
    ASSERT_TRUE(
        gamedata::SaveBytes(PathOf("List.velk"), gamedata::WriteArchiveKeyFile("second", 0, 5)));
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("Game.data"),
                                    gamedata::WriteArchiveKeyFile("first key", 6, 200)));
    EXPECT_EQ(FindArchiveKeyFile(0, extension, exeFolder, "Data/"), "first key");
    EXPECT_EQ(extension, "res");
    // The data folder is searched on its own.
    const std::string longKey(127, 'k');
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("Data/BasicData2.resource"),
                                    gamedata::WriteArchiveKeyFile(longKey, 7, 0)));
    EXPECT_EQ(FindArchiveKeyFile(1, extension, exeFolder, "Data/"), longKey);
    EXPECT_EQ(extension, "resource");
    // Any other folder choice: the empty key without looking.
    extension = "kept";
    EXPECT_EQ(FindArchiveKeyFile(2, extension, exeFolder, "Data/"), "");
    EXPECT_EQ(extension, "kept");
}

TEST_F(ArchiveKeyTest, EveryNameExtensionAndFolderReadsBack) {
    // Each of the forty names, alone in the executable's folder or in the data folder, naming
    // each extension in turn, with keys of any bytes: UTF-8 Japanese and accented Latin, a
    // code-page one, the longest.
    const std::string exeFolder = dir.string() + "/";
    const std::string keys[] = {"鍵のテキスト", "clé secrète", "cl\xE9 \x83\x4C\x81\x5B",
                                std::string(127, 'k')};
    std::size_t n = 0;
    for (const char* base : kArchiveKeyBaseNames) {
        for (const char* extension : kArchiveExtensions) {
            for (const ArchiveKeyFolder folder :
                 {ArchiveKeyFolder::ExeFolder, ArchiveKeyFolder::DataFolder}) {
                const std::string name = std::string(base) + extension;
                SCOPED_TRACE(name + (folder == ArchiveKeyFolder::ExeFolder ? "" : " in Data/"));
                StartCase();
                std::filesystem::create_directories(dir / "Data");
                const std::string& key = keys[n % 4];
                const int index = static_cast<int>(n % 8);
                const std::string path =
                    folder == ArchiveKeyFolder::ExeFolder ? PathOf(name) : PathOf("Data/" + name);
                ASSERT_TRUE(gamedata::SaveBytes(
                    path, gamedata::WriteArchiveKeyFile(key, index, static_cast<std::uint8_t>(n))));
                std::string found = "unchanged";
                EXPECT_EQ(FindArchiveKeyFile(static_cast<int>(folder), found, exeFolder, "Data/"),
                          key);
                EXPECT_EQ(found, kArchiveExtensions[index] + 1);
                // The other folder holds none.
                std::string other = "unchanged";
                EXPECT_EQ(FindArchiveKeyFile(folder == ArchiveKeyFolder::ExeFolder ? 1 : 0, other,
                                             exeFolder, "Data/"),
                          "");
                EXPECT_EQ(other, "unchanged");
                ++n;
            }
        }
    }
}

TEST_F(ArchiveKeyTest, InvalidKeyFilesGiveTheEmptyKeyAndKeepTheExtension) {
    const auto good = gamedata::WriteArchiveKeyFile("secret", 2, 9);
    std::string extension;
    EXPECT_EQ(ParseArchiveKeyFile(good, extension), "secret");
    EXPECT_EQ(extension, "pak");
    auto badCheck = good;
    badCheck.back() ^= 1;
    auto badIndex = good;
    badIndex[1] = 8;
    auto badLength = good;
    badLength[2] = 128;
    auto zeroLength = good;
    zeroLength[2] = 0;
    auto shortFile = good;
    shortFile.resize(100);
    for (const auto& bytes :
         {badCheck, badIndex, badLength, zeroLength, shortFile, std::vector<std::uint8_t>{}}) {
        extension = "velk";
        EXPECT_EQ(ParseArchiveKeyFile(bytes, extension), "");
        EXPECT_EQ(extension, "velk");
    }
    // The key does not lie in the file in one piece.
    const std::string text(good.begin(), good.end());
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(ArchiveKeyTest, ChunkedReadAndProbeRecord) {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.velk"), bytes));
    Game_Archive archive;
    archive.Reset();
    archive.file = std::fopen(PathOf("a.velk").c_str(), "rb");
    ASSERT_NE(archive.file, nullptr);
    std::uint8_t header[64] = {};
    ReadFileChunked(header, archive.file, 0);
    EXPECT_EQ(header[5], 0);
    ReadFileChunked(header, archive.file, 64);
    EXPECT_EQ(header[63], 63);
    EXPECT_EQ(std::ftell(archive.file), 64);
    archive.Close();
    EXPECT_EQ(archive.file, nullptr);
}

TEST_F(ArchiveKeyTest, ANameHoldingNoKeyDoesNotHideAKeyFileFurtherDown) {
    // A game whose data folder is "Data2" keeps its archive "Data2.velk" beside the executable,
    // under a key file's name; its key file comes later in the search order. A folder of a key
    // file's name is passed over as well.
    const std::string exeFolder = dir.string() + "/";
    std::filesystem::create_directories(dir / "Data2");
    std::filesystem::create_directories(dir / "Game.velk");
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("Data2.velk"), std::vector<std::uint8_t>(23736, 0x5A)));
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("GameFile.pak"),
                                    gamedata::WriteArchiveKeyFile("the key", 3, 17)));
    std::string extension = "velk";
    EXPECT_EQ(FindArchiveKeyFile(0, extension, exeFolder, "Data2/"), "the key");
    EXPECT_EQ(extension, "bin");
    // With no valid key file anywhere the key is empty and the extension stays.
    std::filesystem::remove(PathOf("GameFile.pak"));
    extension = "velk";
    EXPECT_EQ(FindArchiveKeyFile(0, extension, exeFolder, "Data2/"), "");
    EXPECT_EQ(extension, "velk");
}

TEST_F(ArchiveKeyTest, FoldersNamedInAnyScriptAndNamesInAnyCaseAreSearched) {
    // Games are installed under folders named in the player's own language, and their data
    // folders too; the key file's name may be written in any case.
    struct Case {
        const char* exeFolder;
        const char* dataFolder;
        const char* written;  // below the executable's folder
        ArchiveKeyFolder choice;
    };
    const Case cases[] = {
        {"ゲーム フォルダ", "Data/", "Game.velk", ArchiveKeyFolder::ExeFolder},
        {"Jeu été", "Données/", "Données/List.pak", ArchiveKeyFolder::DataFolder},
        {"plain", "データ/", "データ/gamefile.BIN", ArchiveKeyFolder::DataFolder},
        {"勇者の旅", "Data\\", "Data/BASICDATA2.Res", ArchiveKeyFolder::DataFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exeFolder) + " / " + c.written);
        StartCase();
        const std::string exeFolder = dir.string() + "/" + c.exeFolder + "/";
        std::string folder(c.dataFolder);
        if (folder.back() == '\\') folder.back() = '/';
        std::filesystem::create_directories(host::PathOf(exeFolder + folder));
        ASSERT_TRUE(gamedata::SaveBytes(exeFolder + c.written,
                                        gamedata::WriteArchiveKeyFile("鍵 key", 5, 33)));
        std::string extension = "velk";
        EXPECT_EQ(
            FindArchiveKeyFile(static_cast<int>(c.choice), extension, exeFolder, c.dataFolder),
            "鍵 key");
        EXPECT_EQ(extension, "content");
    }
}
