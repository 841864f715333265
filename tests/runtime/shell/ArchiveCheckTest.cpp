// The archive check on archives made by our archive writer, and the preload's choice of archives.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Main/DxArchive_.h"
#include "Main/DxFile.h"
#include "platform/HostPath.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/ArchiveGenerationKeys.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/shell/ArchiveCheck.h"
#include "runtime/shell/ShellTestSupport.h"
#include "runtime/shell/StartUp.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// An archive of one small file, marked with `generation` and scrambled with its key.
std::vector<std::uint8_t> ArchiveOf(int generation) {
    velk::archive::Node root;
    root.directory = true;
    velk::archive::Node file;
    file.name = "a.txt";
    file.data = {'h', 'i'};
    root.children.push_back(file);
    velk::archive::WriteOptions options;
    options.key = archive_keys::GenerationKey(generation);
    options.generationMark = archive_keys::GenerationMark(generation);
    return velk::archive::WriteArchive(root, options);
}

class ArchiveCheckTest : public testing::Test {
  protected:
    void SetUp() override { UiLanguage = 0; }
    std::string Exe() const { return scratch.path().string() + "/"; }
    fs::path At(const std::string& name) const { return scratch.path() / name; }
    std::string Message(const ArchiveCheckResult& r) const {
        return ConvertWideToUtf8(r.message.c_str());
    }
    shell_test::ScratchFolder scratch;
};

TEST_F(ArchiveCheckTest, ProbeTable) {
    WriteBytes(At("g10.velk"), ArchiveOf(10));
    WriteBytes(At("g11.velk"), ArchiveOf(11));
    WriteBytes(At("g12.velk"), ArchiveOf(12));
    WriteBytes(At("text.velk"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<std::uint8_t> old = ArchiveOf(10);
    old[2] = 7;
    WriteBytes(At("old.velk"), old);
    std::vector<std::uint8_t> unknown = ArchiveOf(10);
    unknown[46] = 0xE7;  // 999
    unknown[47] = 0x03;
    WriteBytes(At("unknown.velk"), unknown);
    // Files that end inside the header: before the version, before the generation mark.
    WriteBytes(At("cut3.velk"), {'D', 'X', 8});
    std::vector<std::uint8_t> cut = ArchiveOf(12);
    cut.resize(46);
    WriteBytes(At("cut46.velk"), cut);
    WriteBytes(At("oldcut.velk"), {'D', 'X', 7, 0});
    fs::create_directories(At("Folder"));
    struct Case {
        const char* name;
        std::int32_t expected;
    };
    for (const Case& c : {Case{"missing.velk", -1}, Case{"Folder.velk", 0}, Case{"text.velk", -2},
                          Case{"old.velk", 9}, Case{"g10.velk", 10}, Case{"g11.velk", 11},
                          Case{"g12.velk", 12}, Case{"unknown.velk", -3}, Case{"cut3.velk", -3},
                          Case{"cut46.velk", -3}, Case{"oldcut.velk", 9}}) {
        EXPECT_EQ(ProbeArchiveVersion(At(c.name).string()), c.expected) << c.name;
    }
}

TEST_F(ArchiveCheckTest, PlainFolderWithoutKeyReadsPlainFiles) {
    fs::create_directories(At("Data/BasicData"));
    const ArchiveCheckResult r = CheckArchives(Exe(), "Data/", ".velk");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.generation, 0);
    EXPECT_EQ(r.key, "");
    EXPECT_EQ(r.extension, ".velk");
}

TEST_F(ArchiveCheckTest, EveryGenerationStartsWithItsKey) {
    for (int g : {10, 11, 12}) {
        SCOPED_TRACE(g);
        WriteBytes(At("Data.velk"), ArchiveOf(g));
        const ArchiveCheckResult beside = CheckArchives(Exe(), "Data/", ".velk");
        EXPECT_TRUE(beside.ok);
        EXPECT_EQ(beside.generation, g);
        EXPECT_EQ(beside.key, archive_keys::GenerationKey(g));
        fs::remove(At("Data.velk"));
        // The same archive inside a plain data folder.
        WriteBytes(At("Data/BGM.velk"), ArchiveOf(g));
        const ArchiveCheckResult inside = CheckArchives(Exe(), "Data/", ".velk");
        EXPECT_TRUE(inside.ok);
        EXPECT_EQ(inside.generation, g);
        EXPECT_EQ(inside.key, archive_keys::GenerationKey(g));
        fs::remove_all(At("Data"));
    }
    EXPECT_EQ(archive_keys::GenerationKey(10).size(), 30u);
    EXPECT_EQ(archive_keys::GenerationKey(11).size(), 40u);
    EXPECT_EQ(archive_keys::GenerationKey(12).size(), 45u);
    EXPECT_EQ(archive_keys::GenerationKey(12).find('\0'), std::string::npos);
}

// Games are made on Windows, where a name is one file whatever its case: the key file, the archive
// beside the executable and the data folder are found however the game spells them.
TEST_F(ArchiveCheckTest, KeyFileArchiveAndFolderAreFoundInAnyCase) {
    struct Case {
        const char* keyFile;
        const char* archive;
        const char* dataFolder;
    };
    for (const Case& c :
         {Case{"game.data", "Demo.pak", "Demo/"}, Case{"Game.data", "demo.pak", "Demo/"},
          Case{"GAME.DATA", "DEMO.PAK", "demo/"}}) {
        SCOPED_TRACE(c.archive);
        WriteBytes(At(c.keyFile), gamedata::WriteArchiveKeyFile("own key", 2, 9));  // ".pak"
        WriteBytes(At(c.archive), ArchiveOf(12));
        ArchiveCheckResult r = CheckArchives(Exe(), c.dataFolder, ".velk");
        EXPECT_TRUE(r.ok) << Message(r);
        EXPECT_EQ(r.extension, ".pak");
        EXPECT_EQ(r.generation, 12);
        fs::remove(At(c.archive));
        // The same archive in a plain data folder spelt otherwise, its key file inside.
        fs::remove(At(c.keyFile));
        WriteBytes(At(std::string("demo/") + c.keyFile), gamedata::WriteArchiveKeyFile("k", 2, 9));
        WriteBytes(At(std::string("demo/") + c.archive), ArchiveOf(11));
        r = CheckArchives(Exe(), c.dataFolder, ".velk");
        EXPECT_TRUE(r.ok) << Message(r);
        EXPECT_EQ(r.extension, ".pak");
        EXPECT_EQ(r.generation, 11);
        fs::remove_all(At("demo"));
    }
}

// A data folder named like a key file ("Data2") has its archive beside the executable under a key
// file's name; the real key file, further down the search order, still names the extension.
TEST_F(ArchiveCheckTest, AnArchiveNamedLikeAKeyFileLeavesTheKeyFileFound) {
    WriteBytes(At("Data2.pak"), ArchiveOf(12));
    WriteBytes(At("GameFile.res"), gamedata::WriteArchiveKeyFile("own key", 2, 9));  // ".pak"
    const ArchiveCheckResult r = CheckArchives(Exe(), "Data2/", ".velk");
    EXPECT_TRUE(r.ok) << Message(r);
    EXPECT_EQ(r.extension, ".pak");
    EXPECT_EQ(r.generation, 12);
}

TEST_F(ArchiveCheckTest, FailuresStopWithTheirNames) {
    // Generations 11 and 12 together: both names, the earlier-listed first.
    WriteBytes(At("Data/A.velk"), ArchiveOf(11));
    WriteBytes(At("Data/B.velk"), ArchiveOf(12));
    ArchiveCheckResult r = CheckArchives(Exe(), "Data/", ".velk");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(Message(r).find("種類が異なります"), std::string::npos);
    EXPECT_NE(Message(r).find(" A.velk\r\n\r\n B.velk"), std::string::npos) << Message(r);
    fs::remove(At("Data/B.velk"));

    std::vector<std::uint8_t> unknown = ArchiveOf(11);
    unknown[46] = 1;
    unknown[47] = 0;
    WriteBytes(At("Data/C.velk"), unknown);
    r = CheckArchives(Exe(), "Data/", ".velk");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(Message(r).find("未知のバージョン"), std::string::npos);
    fs::remove(At("Data/C.velk"));

    r = CheckArchives(Exe(), "Missing/", ".velk");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(Message(r).find(Exe() + "Missing/"), std::string::npos) << Message(r);

    WriteBytes(At("Other.velk"), {'n', 'o'});
    r = CheckArchives(Exe(), "Other/", ".velk");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(Message(r).find("古すぎるバージョン"), std::string::npos);
    EXPECT_NE(Message(r).find(Exe() + "Other.velk"), std::string::npos);
}

// An archive beside the executable that is there but is never read (a second name of another
// file, a link that leads nowhere, a pipe) stops the start naming the archive, not a folder that
// the player would look for in vain. A folder of the archive's name is no archive: the data folder
// is missing.
TEST_F(ArchiveCheckTest, AnArchiveThatIsThereButNotReadIsNamed) {
    WriteBytes(At("elsewhere.bin"), ArchiveOf(12));
    struct Case {
        const char* name;
        bool (*make)(const fs::path& archive, const fs::path& other);
        bool archiveNamed;
    };
    const Case cases[] = {
        {"a second name of another file",
         [](const fs::path& archive, const fs::path& other) {
             std::error_code error;
             fs::create_hard_link(other, archive, error);
             return !error;
         },
         true},
        {"a folder of the archive's name",
         [](const fs::path& archive, const fs::path&) { return fs::create_directory(archive); },
         false},
#ifndef _WIN32
        {"a link that leads nowhere",
         [](const fs::path& archive, const fs::path& other) {
             return symlink((other.string() + ".gone").c_str(), archive.c_str()) == 0;
         },
         true},
        {"a pipe",
         [](const fs::path& archive, const fs::path&) {
             return mkfifo(archive.c_str(), 0600) == 0;
         },
         true},
#endif
    };
    for (const Case& c : cases) {
        const fs::path archive = At("Data.velk");
        ASSERT_TRUE(c.make(archive, At("elsewhere.bin"))) << c.name;
        const ArchiveCheckResult r = CheckArchives(Exe(), "Data/", ".velk");
        EXPECT_FALSE(r.ok) << c.name;
        if (c.archiveNamed) {
            EXPECT_NE(Message(r).find("読み込みに失敗しました"), std::string::npos)
                << c.name << Message(r);
            EXPECT_NE(Message(r).find(Exe() + "Data.velk"), std::string::npos) << c.name;
        } else {
            EXPECT_NE(Message(r).find("フォルダが見つかりませんでした"), std::string::npos)
                << c.name << Message(r);
            EXPECT_NE(Message(r).find(Exe() + "Data/"), std::string::npos) << c.name;
        }
        fs::remove(archive);
    }
}

// An archive of a plain data folder that is listed but never read (a second name of another file,
// a link that leads out of the game folder) stops the start naming it: passed over, the files it
// holds would be missing later with nothing to say why.
TEST_F(ArchiveCheckTest, AnArchiveInTheDataFolderThatIsNotReadIsNamed) {
    WriteBytes(At("Data/A.velk"), ArchiveOf(12));
    fs::create_directories(At("elsewhere"));
    WriteBytes(At("elsewhere/B.bin"), ArchiveOf(12));
    const fs::path outside = fs::path(scratch.path().string() + "-outside.bin");
    WriteBytes(outside, ArchiveOf(12));
    platform::AddHostFolder(Exe());  // the game folder, as the start names it
    struct Case {
        const char* name;
        bool (*make)(const fs::path& archive, const fs::path& other, const fs::path& outside);
    };
    const Case cases[] = {
        {"a second name of another file",
         [](const fs::path& archive, const fs::path& other, const fs::path&) {
             std::error_code error;
             fs::create_hard_link(other, archive, error);
             return !error;
         }},
#ifndef _WIN32
        {"a link out of the game folder",
         [](const fs::path& archive, const fs::path&, const fs::path& outside) {
             return symlink(outside.c_str(), archive.c_str()) == 0;
         }},
#endif
    };
    for (const Case& c : cases) {
        const fs::path archive = At("Data/B.velk");
        ASSERT_TRUE(c.make(archive, At("elsewhere/B.bin"), outside)) << c.name;
        const ArchiveCheckResult r = CheckArchives(Exe(), "Data/", ".velk");
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(Message(r).find("読み込みに失敗しました"), std::string::npos)
            << c.name << Message(r);
        EXPECT_NE(Message(r).find("B.velk"), std::string::npos) << c.name << Message(r);
        fs::remove(archive);
    }
#ifndef _WIN32
    // A link that stays inside the game folder is the game's own.
    ASSERT_EQ(symlink("../elsewhere/B.bin", At("Data/B.velk").c_str()), 0);
    EXPECT_TRUE(CheckArchives(Exe(), "Data/", ".velk").ok);
#endif
    platform::ForgetHostFolders();
    fs::remove(outside);
}

TEST_F(ArchiveCheckTest, StrayFileListedLastDoesNotStopTheStart) {
    WriteBytes(At("Data/A.velk"), ArchiveOf(11));
    WriteBytes(At("Data/Z.velk"), {'n', 'o', 't', 'e'});
    ArchiveCheckResult r = CheckArchives(Exe(), "Data/", ".velk");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.generation, 11);
    EXPECT_EQ(r.key, archive_keys::GenerationKey(11));
    // A stray file alone leaves a plain folder.
    fs::remove(At("Data/A.velk"));
    r = CheckArchives(Exe(), "Data/", ".velk");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.generation, 0);
}

// A game's data in every archive form the player reads: each key generation (and an archive
// scrambled with no key at all), each coding, whole and partial Huffman coding, names in UTF-8 and
// in Shift-JIS, a stored or coded head, one archive for the whole data folder beside the
// executable or one per folder inside it, read from disk or preloaded into memory, under the
// default extension or the one a key file names. After the start-up's check every file reads
// through the player's file layer as it was packed, its Japanese and accented names included.
TEST_F(ArchiveCheckTest, EveryArchiveFormReadsBackTheSameFiles) {
    using velk::archive::Compression;
    using velk::archive::Node;
    const auto fileOf = [](const std::string& name, std::size_t size, std::uint8_t seed) {
        Node file;
        file.name = name;
        for (std::size_t i = 0; i < size; ++i) {
            file.data.push_back(static_cast<std::uint8_t>((i * i + seed) % 7 == 0 ? i : seed));
        }
        return file;
    };
    // Folder name, then its files (names the Shift-JIS set cannot hold only in UTF-8 archives).
    const auto treeOf = [&](bool shiftJis) {
        Node data;
        data.directory = true;
        Node basic;
        basic.name = "BasicData";
        basic.directory = true;
        basic.children = {fileOf("Game.dat", 3000, 1), fileOf("マップ一覧.dat", 10, 2)};
        Node music;
        music.name = "BGM";
        music.directory = true;
        music.children = {fileOf("村の歌.ogg", 9000, 3), fileOf("empty.ogg", 0, 4)};
        if (!shiftJis) music.children.push_back(fileOf("Café Grüße.ogg", 700, 5));
        data.children = {basic, music};
        return data;
    };
    struct Generation {
        int number;
        bool scrambled;
    };
    // The start-up's globals as they were, whatever ends the test (the file layer is put back
    // after every test of this program).
    struct Restore {
        std::string exe = ExeFolder, data = DataFolder, extension = ArchiveExtension;
        ~Restore() {
            ExeFolder = exe;
            DataFolder = data;
            ArchiveExtension = extension;
        }
    } restore;
    int n = 0;
    for (const Generation g : {Generation{10, true}, Generation{11, true}, Generation{12, true},
                               Generation{12, false}}) {
        for (const Compression coding :
             {Compression::None, Compression::Lz, Compression::Huffman, Compression::LzHuffman}) {
            for (const std::int32_t charset : {65001, 932}) {
                const bool beside = n % 2 == 0;
                const bool preload = n % 3 == 0;
                const bool keyFile = n % 4 == 1;
                velk::archive::WriteOptions options;
                options.key = archive_keys::GenerationKey(g.number);
                options.scramble = g.scrambled;
                options.generationMark = archive_keys::GenerationMark(g.number);
                options.compression = coding;
                options.keepSmaller = false;
                options.huffmanKilobytes = n % 5 == 2 ? 1 : 255;
                options.charset = charset;
                options.compressHead = n % 3 != 1;
                SCOPED_TRACE("generation " + std::to_string(g.number) +
                             (g.scrambled ? "" : " without key") + ", coding " +
                             std::to_string(static_cast<int>(coding)) + ", names " +
                             std::to_string(charset) + ", Huffman KB " +
                             std::to_string(options.huffmanKilobytes) +
                             (options.compressHead ? "" : ", plain head") +
                             (beside ? ", beside the executable" : ", inside the folder") +
                             (preload ? ", preloaded" : "") + (keyFile ? ", key file" : ""));
                ++n;
                fs::remove_all(scratch.path());
                fs::create_directories(scratch.path());
                const std::string extension = keyFile ? ".pak" : ".velk";
                if (keyFile) {
                    WriteBytes(At("GameFile.res"), gamedata::WriteArchiveKeyFile("キー", 2, 7));
                }
                const Node tree = treeOf(charset == 932);
                if (beside) {
                    WriteBytes(At("Data" + extension), velk::archive::WriteArchive(tree, options));
                } else {
                    for (const Node& folder : tree.children) {
                        Node root;
                        root.directory = true;
                        root.children = folder.children;
                        WriteBytes(At("Data/" + folder.name + extension),
                                   velk::archive::WriteArchive(root, options));
                    }
                }
                ExeFolder = Exe();
                DataFolder = "Data/";
                ArchiveExtension = ".velk";
                ZiDaz::StartArchivePathLayer();
                ZiDaz::InstallStreamFunctions(nullptr);
                ASSERT_TRUE(RunArchiveCheck());
                EXPECT_EQ(ArchiveExtension, extension);
                if (preload) {
                    // The preload takes the archives of the key file's extension, the ones
                    // the game reads.
                    PreloadArchives(ExeFolder, DataFolder, ArchiveExtension);
                    EXPECT_EQ(PreloadedArchives.size(), beside ? 1u : 2u);
                    for (const std::string& path : PreloadedArchives)
                        EXPECT_TRUE(path.ends_with(extension)) << path;
                }
                for (const Node& folder : tree.children) {
                    for (const Node& file : folder.children) {
                        std::vector<std::uint8_t> bytes;
                        EXPECT_TRUE(ReadWholeDataFile(
                            Exe() + "Data/" + folder.name + "/" + file.name, bytes))
                            << file.name;
                        EXPECT_EQ(bytes, file.data) << file.name;
                    }
                }
                for (const std::string& path : PreloadedArchives) {
                    ZiDaz::ReleasePreloadedArchive(path.c_str());
                }
                PreloadedArchives.clear();
                ZiDaz::EndArchivePathLayer();
                ZiDaz::InstallStreamFunctions(nullptr);
            }
        }
    }
}

// Records the preload's loads.
std::vector<std::string> loaded;
std::uint64_t available = 0;

class ArchivePreloadTest : public ArchiveCheckTest {
  protected:
    void SetUp() override {
        loaded.clear();
        ArchivePreloadCalls& calls = GetArchivePreloadCalls();
        calls.availablePhysicalMemory = [] { return available; };
        calls.loadIntoMemory = [](const std::string& path) {
            loaded.push_back(fs::path(path).filename().string());
            return 0;
        };
        calls.pumpMessages = [] { return 0; };
    }
    void TearDown() override {
        ResetArchivePreloadCalls();
        PreloadedArchives.clear();
    }
    void Sized(const std::string& name, std::uintmax_t size) {
        WriteBytes(At(name), {});
        fs::resize_file(At(name), size);  // sparse: no disk is used
    }
};

TEST_F(ArchivePreloadTest, BudgetAndLimits) {
    EXPECT_EQ(ArchivePreloadBudget(1000000000), 600000000);
    EXPECT_EQ(ArchivePreloadBudget(8000000000ULL), 3145728000LL);
    available = 1000000000;
    Sized("Data/A.velk", 1000);
    Sized("Data/B.velk", 200000000);  // 200 MB: over the per-archive limit
    Sized("Data/C.velk", 0);          // empty: never loaded
    Sized("Data/D.velk", 134217727);
    Sized("Data/E.velk", 134217728);
    PreloadArchives(Exe(), "Data/");
    EXPECT_EQ(loaded, (std::vector<std::string>{"A.velk", "D.velk"}));
    EXPECT_EQ(PreloadedArchives.size(), 2u);
}

TEST_F(ArchivePreloadTest, LoadsInListingOrderWhileTheBudgetLasts) {
    available = 1000;  // a budget of 600 bytes
    Sized("Data/A.velk", 300);
    Sized("Data/B.velk", 250);
    Sized("Data/C.velk", 100);
    Sized("Data/D.velk", 40);
    PreloadArchives(Exe(), "Data/");
    EXPECT_EQ(loaded, (std::vector<std::string>{"A.velk", "B.velk", "D.velk"}));
}

// Games are made on Windows, whose folders list names ignoring case, and "_" after the letters:
// "map" comes before "Pic", and "BasicData" before "BGM" and "Map_2".
TEST_F(ArchivePreloadTest, ArchivesAreListedAsWindowsListsThem) {
    available = 1000;  // a budget of 600 bytes: the first four fit
    Sized("Data/Pic.velk", 100);
    Sized("Data/map.velk", 100);
    Sized("Data/BGM.velk", 100);
    Sized("Data/BasicData.velk", 100);
    Sized("Data/Map_2.velk", 200);
    PreloadArchives(Exe(), "Data/");
    EXPECT_EQ(loaded,
              (std::vector<std::string>{"BasicData.velk", "BGM.velk", "map.velk", "Map_2.velk"}));
    // The names of two archives of different generations come in the same order.
    WriteBytes(At("Game/b.velk"), ArchiveOf(11));
    WriteBytes(At("Game/C.velk"), ArchiveOf(12));
    const std::string message = Message(CheckArchives(Exe(), "Game/", ".velk"));
    EXPECT_NE(message.find(" b.velk\r\n\r\n C.velk"), std::string::npos) << message;
}

TEST_F(ArchivePreloadTest, SingleArchiveBesideTheExecutable) {
    available = 1000;
    Sized("Data.velk", 500);
    Sized("Data/A.velk", 10);  // not looked at while the single archive exists
    PreloadArchives(Exe(), "Data/");
    EXPECT_EQ(loaded, std::vector<std::string>{"Data.velk"});
    // A folder inside another is packed beside itself, where the game reads it; a file named
    // after the whole path with its separators turned into extensions is none of the game's.
    loaded.clear();
    Sized("Games.velkData2.velk", 100);
    Sized("Games/Data2.velk", 200);
    Sized("Games/Data2/A.velk", 10);
    PreloadArchives(Exe(), "Games/Data2/");
    EXPECT_EQ(loaded, std::vector<std::string>{"Data2.velk"});
    EXPECT_EQ(PreloadedArchives, std::vector<std::string>{Exe() + "Games/Data2.velk"});
}

// "-f" may name a data folder by its full path outside the executable's folder (on Windows from
// its drive): its archive is the one beside it, which the check found and the game reads.
TEST_F(ArchivePreloadTest, TheSingleArchiveOfADataFolderGivenByItsFullPath) {
    available = 1000;
    WriteBytes(At("Games/Far.velk"), ArchiveOf(12));
    WriteBytes(At("Bin/Games/Far.velk"), ArchiveOf(12));  // below the executable: not the game's
    const std::string data = Exe() + "Games/Far/";
    ASSERT_TRUE(CheckArchives(Exe() + "Bin/", data, ".velk").ok);
    PreloadArchives(Exe() + "Bin/", data);
    EXPECT_EQ(PreloadedArchives, std::vector<std::string>{Exe() + "Games/Far.velk"});
}

}  // namespace

#ifdef _WIN32
// A data folder given on the command line past the name parser ("-f \\?\C:\...\Demo", or on a
// share "\\?\UNC\...") is found as the plain spelling is, its archives beside the executable and
// inside alike, though names are joined to it with "/".
TEST_F(ArchiveCheckTest, ADataFolderPastTheNameParserIsFound) {
    std::string folder = scratch.path().string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    const std::string named =
        ParseCommandLineArguments({"-f", "\\\\?\\" + folder + "\\Demo"}).dataFolder;
    WriteBytes(At("Demo.velk"), ArchiveOf(12));
    ArchiveCheckResult r = CheckArchives(Exe(), named, ".velk");
    EXPECT_TRUE(r.ok) << Message(r);
    EXPECT_EQ(r.generation, 12);
    fs::remove(At("Demo.velk"));
    WriteBytes(At("Demo/Map.velk"), ArchiveOf(11));
    r = CheckArchives(Exe(), named, ".velk");
    EXPECT_TRUE(r.ok) << Message(r);
    EXPECT_EQ(r.generation, 11);
    EXPECT_EQ(ParseCommandLineArguments({"-f", "\\\\?\\UNC\\srv\\share\\Demo\\"}).dataFolder,
              "\\\\srv\\share\\Demo/");
}
#endif
