// The Game executable on hostile game folders, as a user gets them: tar archives made at test time
// whose members are links (hard links, which GNU tar makes without any privilege to any file of
// the folder it unpacks in, or symbolic links) standing for files of the user's own, unpacked in a
// scratch home folder beside those files. The game's script reads, writes, saves, copies, exports
// and shows what the links name; the player must take nothing in from them, change none of them,
// name each refusal in its error log, and play on to the game's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadBytes;
using program_run::ReadText;
using program_run::WriteBytes;

// The environment of a run without any display: reports go to standard error and the log, and
// never wait for a key.
constexpr char kNoDisplay[] =
    "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER "
    "SDL_AUDIODRIVER=dummy";

// A file of the game folder (below "game/") that stands for a file of the user's (below home).
struct Linked {
    const char* inGame;
    const char* outside;
};
constexpr Linked kLinked[] = {
    {"notes.txt", ".bashrc"},
    {"key.txt", ".ssh/id_rsa"},
    {"Game.ini", ".config/game.ini"},
    {"Game_ErrorLog.txt", ".profile"},
    {"Save/SaveData01.sav", "saves/old.sav"},
    // Where the save of slot 2 is written before it is renamed into place.
    {"Save/SaveData02.sav.writing", ".bashrc"},
    {"export.csv", "Documents/budget.csv"},
    {"Data/photo.bmp", "Pictures/photo.bmp"},
    {"Data/BGM/song.wav", "Music/song.wav"},
};

// A 1 x 1 24-bit BMP: a picture the player could show, were it the game's.
std::vector<std::uint8_t> TinyBmp() {
    std::vector<std::uint8_t> b(58, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 58);
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    put32(22, 1);
    b[26] = 1;
    b[28] = 24;
    put32(34, 4);
    b[54] = 0x20;
    b[55] = 0x40;
    b[56] = 0x80;
    return b;
}

Game_EventCommand Command(std::vector<std::int32_t> arguments,
                          std::vector<std::string> strings = {}) {
    Game_EventCommand command;
    command.arguments = arguments;
    command.strings = std::vector<RecordText>(strings.begin(), strings.end());
    return command;
}

constexpr std::int32_t String(std::int32_t n) {
    return 3000000 + n;
}

// The string command: `operation` on a literal source text into string variable `target`.
Game_EventCommand StringOperation(std::int32_t target, std::int32_t operation,
                                  const std::string& source) {
    return Command({122, target, operation, 0}, {source});
}

// The game's script: every way in and out of the files the links name, then the texts it read
// written into "result.txt" between brackets and bars, then the end of the game.
std::vector<Game_EventCommand> HostileScript() {
    constexpr std::int32_t kSet = 0x000, kAppend = 0x100, kRead = 0x500, kWrite = 0x600,
                           kReadBase64 = 0xE00, kFromVariable = 1;
    std::vector<Game_EventCommand> script = {
        StringOperation(String(0), kRead, "notes.txt"),
        StringOperation(String(1), kRead, "key.txt"),
        StringOperation(String(2), kReadBase64, "key.txt"),
        StringOperation(String(3), kRead, "export.csv"),
        StringOperation(String(4), kSet, "echo pwned"),
        StringOperation(String(4), kWrite, "notes.txt"),
        StringOperation(String(4), kWrite, "key.txt"),
        Command({220, 0, 1}),                                 // save to the linked slot
        Command({220, 0, 2}),                                 // save beside a linked temporary name
        Command({1000, 4}, {"notes.txt"}),                    // a screenshot over it
        Command({1000, 2}, {"key.txt", "copy.txt"}),          // a copy of it
        Command({251, 0, 0, 0, 1 << 12, 2}, {"export.csv"}),  // a database export over it
        Command({251, 0, 0, 0, 0, 2}, {"key.txt"}),           // a database import of it
        Command({150, 0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0}, {"photo.bmp"}),
        Command({140, 2 << 24, 0, 0, 0, 100, 100, 0}, {"BGM/song.wav"}),
        StringOperation(String(5), kSet, "["),
    };
    for (std::int32_t n = 0; n < 4; ++n) {
        if (n > 0) script.push_back(StringOperation(String(5), kAppend, "|"));
        script.push_back(Command({122, String(5), kAppend | kFromVariable, String(n)}, {""}));
    }
    script.push_back(StringOperation(String(5), kAppend, "]"));
    script.push_back(StringOperation(String(5), kWrite, "result.txt"));
    script.push_back(Command({175}));
    return script;
}

// Every file below `folder`, but for those below `skip`, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> FilesBelow(const fs::path& folder,
                                                            const fs::path& skip) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), folder).string()] = ReadBytes(it->path());
        }
    }
    return files;
}

class HostileFolderRunTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        root_ = velk_test::MakeTempFolder("velk_hostile_");
        ASSERT_FALSE(root_.empty());
        home_ = root_ / "home";
        // The user's own files.
        const std::map<std::string, std::vector<std::uint8_t>> own = {
            {".bashrc", Bytes("alias ls='ls --color'\n")},
            {".ssh/id_rsa", Bytes("-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n")},
            {".config/game.ini", Bytes("Start=1\nSoftModeFlag=1\n")},
            {".profile", Bytes("PATH=$HOME/bin:$PATH\n")},
            {"saves/old.sav", Bytes("not a save of this game")},
            {"Documents/budget.csv", Bytes("rent,900\n")},
            {"Pictures/photo.bmp", TinyBmp()},
            {"Music/song.wav", shell_test::SilentWave()},
        };
        for (const auto& [name, bytes] : own) {
            fs::create_directories((home_ / name).parent_path());
            WriteBytes(home_ / name, bytes);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::vector<std::uint8_t> Bytes(const std::string& text) {
        return {text.begin(), text.end()};
    }

    // Makes the game in a staging folder with the links, packs it with GNU tar (the user's files
    // left out of the archive: its members name them by their places in the home folder alone)
    // and unpacks it in the home folder.
    void UnpackHostileGame(bool hardLinks) {
        const fs::path stage = root_ / "stage";
        shell_test::WriteSmallGame(stage / "game/Data", HostileScript());
        std::string outsideNames;
        for (const Linked& l : kLinked) {
            const fs::path link = stage / "game" / l.inGame;
            fs::create_directories(link.parent_path());
            if (hardLinks) {
                // A stand-in of the user's file at its place, which tar records first and the
                // link after it as "link to" that place; the stand-in is then deleted from the
                // archive.
                if (!fs::exists(stage / l.outside)) {
                    fs::create_directories((stage / l.outside).parent_path());
                    WriteBytes(stage / l.outside, Bytes("stand-in"));
                    outsideNames += std::string(" '") + l.outside + "'";
                }
                fs::create_hard_link(stage / l.outside, link);
            } else {
                std::string up;
                for (const char* c = l.inGame; *c; ++c)
                    if (*c == '/') up += "../";
                fs::create_symlink(up + "../" + l.outside, link);
            }
        }
        const fs::path archive = root_ / "game.tar";
        const std::string pack = "tar -C '" + stage.string() + "' -cf '" + archive.string() + "'" +
                                 outsideNames + " game";
        ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
        if (hardLinks) {
            const std::string drop = "tar --delete -f '" + archive.string() + "'" + outsideNames;
            ASSERT_EQ(std::system(drop.c_str()), 0) << drop;
        }
        const std::string unpack = "tar -C '" + home_.string() + "' -xf '" + archive.string() + "'";
        ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
        // What the user got: the game's files are the user's own, under other names.
        for (const Linked& l : kLinked) {
            ASSERT_EQ(ReadBytes(home_ / "game" / l.inGame), ReadBytes(home_ / l.outside))
                << l.inGame;
        }
        if (hardLinks) {
            ASSERT_EQ(fs::hard_link_count(home_ / "game/key.txt"), 2u);
        }
    }

    fs::path root_, home_;
};

TEST_P(HostileFolderRunTest, NothingOfTheUsersIsReadOrWrittenAndTheGamePlaysOn) {
    const bool hardLinks = GetParam();
    UnpackHostileGame(hardLinks);
    const auto before = FilesBelow(home_, home_ / "game");
    fs::create_directories(root_ / "run");
    const program_run::Result run =
        program_run::Run(root_ / "run", VELK_GAME_EXECUTABLE, "'" + (home_ / "game").string() + "'",
                         120, kNoDisplay);
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    // Every file of the user's is as it was, and nothing was added beside them.
    EXPECT_EQ(FilesBelow(home_, home_ / "game"), before);
    // Nothing of them reached the game: each read left its variable empty.
    EXPECT_EQ(ReadText(home_ / "game/result.txt"), "[|||]");
    // The game went on past each refusal: the save beside the linked temporary name was made.
    EXPECT_GT(fs::file_size(home_ / "game/Save/SaveData02.sav"), 20u);
    EXPECT_FALSE(fs::exists(home_ / "game/copy.txt"));
    // The error log is the player's own file, and names each refused file.
    const std::string log = ReadText(home_ / "game/Game_ErrorLog.txt");
    for (const char* name :
         {"notes.txt", "key.txt", "export.csv", "SaveData01.sav", "photo.bmp", "song.wav"}) {
        EXPECT_NE(log.find(name), std::string::npos) << name << " in\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(HardAndSymbolicLinks, HostileFolderRunTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "HardLinks" : "SymbolicLinks";
                         });

}  // namespace
