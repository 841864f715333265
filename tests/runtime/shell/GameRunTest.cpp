// The Game executable on writer-made games, headless: a start that reaches the shut-down, the
// starts that are abandoned, and "Game.ini" as the shut-down leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "runtime/data/ArchiveGenerationKeys.h"
#include "runtime/shell/FolderWrites.h"
#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"
#include "tools/SaveReadBack.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadText;

// The environment of a run without any display: the player says once that it plays without a
// window, after its library has started, in the game's language (the writer's games speak
// Japanese unless told otherwise).
constexpr char kNoDisplay[] =
    "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER "
    "SDL_AUDIODRIVER=dummy";
constexpr char kNoDisplayNotice[] = "Game: 画面がないため、ゲームはウィンドウなしで実行されます";

// A Game that plays in `folder` until it is stopped, its standard error read as it comes.
class RunningGame {
  public:
    explicit RunningGame(const fs::path& folder) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        const std::string command =
            "cd '" + folder.string() + "' && exec " + kNoDisplay + " LANG=C ./Game";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv),
                        environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        errors_ = pipe[0];
    }
    ~RunningGame() { Stop(); }

    // Reads standard error until `text` has come (true) or the game has ended (false). The limit
    // only keeps a game that hangs from holding the suite.
    bool WaitFor(const std::string& text) {
        while (errors_ >= 0 && output_.find(text) == std::string::npos) {
            pollfd p{errors_, POLLIN, 0};
            if (::poll(&p, 1, 300'000) <= 0) return false;
            char buffer[4096];
            const ssize_t got = ::read(errors_, buffer, sizeof buffer);
            if (got <= 0) return false;
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return errors_ >= 0;
    }
    // Ends the game as a crash or a kill would: it gets no chance to clean up.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (errors_ >= 0) ::close(errors_);
        errors_ = -1;
    }
    const std::string& errors() const { return output_; }
    pid_t pid() const { return pid_; }
    // The caller has waited for the game's end itself.
    void Forget() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    int errors_ = -1;
    std::string output_;
};

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class GameRunTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = velk_test::MakeTempFolder("velk_gamerun_");
        std::error_code error;
        fs::create_hard_link(VELK_GAME_EXECUTABLE, folder_ / "Game", error);
        if (error) fs::copy_file(VELK_GAME_EXECUTABLE, folder_ / "Game");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A small game made by our writers in folder/name.
    void WriteGame(const std::string& name) {
        shell_test::WriteSmallGame(folder_ / name, EndGame());
    }

    // One command list that ends the game.
    static std::vector<Game_EventCommand> EndGame() {
        Game_EventCommand end;
        end.arguments = {175};
        return {end};
    }

    // Runs the game headless with the arguments; the exit code, standard error in `errors` and
    // standard output in `output`. -1 when it had to be stopped.
    int Run(const std::string& arguments, const std::string& environment = program_run::kHeadless,
            int seconds = 120) {
        const program_run::Result run =
            program_run::Run(folder_, "./Game", arguments, seconds, environment);
        errors = run.errors;
        output = run.output;
        return run.exitCode;
    }

    // Cuts a file of the written game to its first `size` bytes.
    void Truncate(const fs::path& file, std::size_t size) {
        std::vector<std::uint8_t> bytes = program_run::ReadBytes(file);
        bytes.resize(std::min(bytes.size(), size));
        program_run::WriteBytes(file, bytes);
    }

    std::string Ini() const { return ReadText(folder_ / "Game.ini"); }

    // A variable of a save the game wrote, read as the player reads it, with this game's databases
    // (not those of a game the test program ran before); a save that does not decode fails the
    // test and reads as -1.
    std::int32_t SavedVariable(const std::string& save, std::int32_t variable) const {
        const save_read_back::SavedGame read =
            save_read_back::ReadSave(folder_, folder_ / "Data", 0, save);
        EXPECT_TRUE(read.read) << save << ": " << read.error;
        return read.read ? read.Number(variable) : -1;
    }

    // Waits until "Game.ini" holds `text`, woken by each file written in the folder; false when
    // none comes for minutes (a game that hangs).
    bool WaitForIni(const std::string& text) const {
        return shell_test::WaitForWriteIn(folder_,
                                          [&] { return Ini().find(text) != std::string::npos; });
    }

    // A folder under the test's own whose full path is `length` characters, of nested folders
    // (a name holds at most 255 bytes).
    std::string LongFolder(std::size_t length) const {
        std::string path = (folder_ / "long").string();
        while (path.size() < length) {
            const std::size_t room = length - path.size();
            path += room == 1 ? std::string("x")
                              : "/" + std::string(std::min<std::size_t>(room - 1, 200), 'd');
        }
        return path;
    }

    fs::path folder_;
    std::string errors, output;
};

TEST_F(GameRunTest, WriterMadeGameStartsAndShutsDown) {
    WriteGame("Data");
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_EQ(Ini().rfind("Start=0\r\n", 0), 0u) << Ini();
    EXPECT_NE(Ini().find("FrameSkip=0\r\n"), std::string::npos);
    // The same game in another folder, given with "-f".
    fs::rename(folder_ / "Data", folder_ / "Games");
    EXPECT_EQ(Run("-f Games"), 0) << errors;
}

TEST_F(GameRunTest, AValueWrittenIntoASaveSurvivesTheEndOfTheGameInTheSameFrame) {
    // After a frame's wait (the small game's start reports a missing window skin, and a report
    // writes what waits), the script writes one value (the common event's first own number)
    // into slot 4 and ends the game before the frame's flush.
    Game_EventCommand wait, write;
    wait.arguments = {180, 1};
    write.arguments = {222, 1234, 4, 15000000};
    std::vector<Game_EventCommand> commands = EndGame();
    commands.insert(commands.begin(), {wait, write});
    shell_test::WriteSmallGame(folder_ / "Data", commands);
    ASSERT_EQ(Run(""), 0) << errors;
    EXPECT_EQ(SavedVariable("Save/SaveData04.sav", 15000000), 1234);
}

TEST_F(GameRunTest, ADamagedSaveReadInAFrameLeavesTheGameRunningAndItsWritesWhole) {
    // A first run saves the game into slot 5; its check byte is then damaged.
    Game_EventCommand save;
    save.arguments = {220, 0, 5};
    std::vector<Game_EventCommand> commands = EndGame();
    commands.insert(commands.begin(), save);
    shell_test::WriteSmallGame(folder_ / "Data", commands);
    ASSERT_EQ(Run(""), 0) << errors;
    std::vector<std::uint8_t> damaged = program_run::ReadBytes(folder_ / "Save/SaveData05.sav");
    ASSERT_GT(damaged.size(), 20u);
    damaged[2] ^= 0x55;
    program_run::WriteBytes(folder_ / "Save/SaveData05.sav", damaged);
    // The second writes a value into slot 4 and reads one out of slot 5 in the same frame: the
    // damaged save is moved aside and said, the script goes on and ends the game itself.
    Game_EventCommand wait, write, read;
    wait.arguments = {180, 1};
    write.arguments = {222, 1234, 4, 15000000};
    read.arguments = {221, 15000001, 5, 15000000};
    commands = EndGame();
    commands.insert(commands.begin(), {wait, write, read});
    shell_test::WriteSmallGame(folder_ / "Data", commands);
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_FALSE(fs::exists(folder_ / "Save/SaveData05.sav"));
    EXPECT_TRUE(fs::exists(folder_ / "Save/SaveData05.sav.broken"));
    EXPECT_EQ(SavedVariable("Save/SaveData04.sav", 15000000), 1234);
}

// Ctrl+C in a terminal and SIGTERM end the game as closing its window does: through the
// shut-down, which writes "Game.ini" with the frame skip the game chose and ends with code 0.
TEST_F(GameRunTest, AStopSignalEndsTheGameThroughItsShutDown) {
    // The script sets the frame skip (system variable 33) to 2 and writes a value into slot 4 in
    // every frame; the frame's end writes the save.
    Game_EventCommand skip, write;
    skip.arguments = {121, 9000033, 2, 0, 0xC};
    write.arguments = {222, 1234, 4, 15000000};
    shell_test::WriteSmallGame(folder_ / "Data", {skip, write});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(folder_ / "Game.ini");
        fs::remove_all(folder_ / "Save");
        fs::create_directory(folder_ / "Save");
        RunningGame game(folder_);
        // The first frame's script has run once its value is in the save.
        ASSERT_TRUE(shell_test::WaitForWriteIn(folder_ / "Save", [&] {
            return fs::exists(folder_ / "Save/SaveData04.sav");
        })) << game.errors();
        ASSERT_EQ(::kill(game.pid(), signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(game.pid(), &status, 0), game.pid());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << game.errors();
        EXPECT_NE(Ini().find("FrameSkip=2\r\n"), std::string::npos) << Ini();
        game.Forget();
    }
}

TEST_F(GameRunTest, AbandonedStartsEndWithCodeOne) {
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find(folder_.string() + "/Data/"), std::string::npos) << errors;
    WriteGame("Data");
    velk::archive::Node a;
    a.directory = true;
    velk::archive::WriteOptions options;
    options.key = archive_keys::GenerationKey(11);
    options.generationMark = archive_keys::GenerationMark(11);
    gamedata::SaveBytes((folder_ / "Data/A.velk").string(),
                        velk::archive::WriteArchive(a, options));
    options.key = archive_keys::GenerationKey(12);
    options.generationMark = archive_keys::GenerationMark(12);
    gamedata::SaveBytes((folder_ / "Data/B.velk").string(),
                        velk::archive::WriteArchive(a, options));
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find(" A.velk"), std::string::npos) << errors;
    EXPECT_NE(errors.find(" B.velk"), std::string::npos) << errors;
    // A data file the readers cannot read ends the game with code 1 too.
    fs::remove(folder_ / "Data/B.velk");
    fs::remove(folder_ / "Data/BasicData/SysDataBase.dat");
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find("SysDataBase.dat"), std::string::npos) << errors;
}

TEST_F(GameRunTest, ArchivedGameOfEachGenerationStarts) {
    WriteGame("Pack");
    for (int g : {10, 11, 12}) {
        SCOPED_TRACE(g);
        velk::archive::WriteOptions options;
        options.key = archive_keys::GenerationKey(g);
        options.generationMark = archive_keys::GenerationMark(g);
        std::string error;
        ASSERT_TRUE(
            velk::archive::PackFolder(folder_ / "Pack", folder_ / "Data.velk", options, &error))
            << error;
        EXPECT_EQ(Run(""), 0) << errors;
    }
    // In test play the library's log opens with the start's first line, before the archives are
    // looked for: "Game.dat" is still read from the archive at once, with no report.
    fs::remove(folder_ / "Game.ini");
    EXPECT_EQ(Run("Test_Of_Main"), 0) << errors;
    EXPECT_EQ((errors + output).find("Game.dat"), std::string::npos) << errors << output;
}

// A game packed on Windows may spell its key file and archive in any case.
TEST_F(GameRunTest, LooselySpeltKeyFileAndArchiveStart) {
    WriteGame("Pack");
    velk::archive::WriteOptions options;
    options.key = archive_keys::GenerationKey(12);
    options.generationMark = archive_keys::GenerationMark(12);
    std::string error;
    ASSERT_TRUE(velk::archive::PackFolder(folder_ / "Pack", folder_ / "demo.pak", options, &error))
        << error;
    ASSERT_TRUE(gamedata::SaveBytes((folder_ / "game.data").string(),
                                    gamedata::WriteArchiveKeyFile("key", 2, 5)));  // ".pak"
    EXPECT_EQ(Run("-f Demo"), 0) << errors;
}

// Game folders whose paths reach and pass 1,024 characters start and end like any other.
TEST_F(GameRunTest, LongGameFolderPathsStart) {
    for (std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        const std::string game = LongFolder(length);
        ASSERT_EQ(game.size(), length);
        shell_test::WriteSmallGame(fs::path(game) / "Data", EndGame());
        EXPECT_EQ(Run(game), 0) << errors;
        EXPECT_NE(ReadText(fs::path(game) / "Game.ini").find("Start=0"), std::string::npos);
        fs::remove_all(folder_ / "long");
    }
}

TEST_F(GameRunTest, UnfinishedStartIsDetected) {
    WriteGame("Data");
    std::ofstream(folder_ / "Game.ini")
        << "Start=1\nSoftModeFlag=1\nWindowModeFlag=0\nFrameSkip=2\n";
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_NE(errors.find("SoftModeFlag=1"), std::string::npos) << errors;
    // The shut-down writes the level of the running game (the restart point's to set), a
    // finished start, and the window mode the hint forced.
    EXPECT_EQ(Ini().rfind("Start=0\r\nSoftModeFlag=1\r\nWindowModeFlag=1\r\n", 0), 0u) << Ini();
}

TEST_F(GameRunTest, FilesDownloadedLastTimeTakeTheirPlacesAtStart) {
    WriteGame("Data");
    fs::create_directories(folder_ / "Data/_NetDownloadData/Extra");
    std::ofstream(folder_ / "Data/_NetDownloadData/Extra/added.txt") << "added";
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_EQ(ReadText(folder_ / "Data/Extra/added.txt"), "added");
    EXPECT_FALSE(fs::exists(folder_ / "Data/_NetDownloadData"));
}

// "--help" or "-h" anywhere on the command line prints the usage, starts nothing and writes
// nothing, whatever else the line names.
TEST_F(GameRunTest, HelpPrintsTheCommandLine) {
    WriteGame("MyGame/Data");
    const std::vector<std::string> before = NamesIn(folder_);
    for (const char* arguments : {"--help", "-h", "-f Demo --help", "MyGame -h",
                                  "MyGame Test_Of_Main --help", "NoSuchGame -h"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Run(arguments), 0) << errors;
        EXPECT_EQ(output.rfind("Usage: Game [GAME_FOLDER] [-f DATA_FOLDER]", 0), 0u) << output;
        EXPECT_NE(output.find("  --help, -h "), std::string::npos) << output;
        EXPECT_EQ(errors, "");
        std::vector<std::string> after = NamesIn(folder_);
        std::erase_if(after,
                      [](const std::string& n) { return n == "output.txt" || n == "errors.txt"; });
        EXPECT_EQ(after, before);
        EXPECT_EQ(NamesIn(folder_ / "MyGame"), std::vector<std::string>{"Data"});
    }
}

TEST_F(GameRunTest, DataFolderGivenByItsFullPathIsUsedAsItIs) {
    WriteGame("Elsewhere/Games");
    EXPECT_EQ(Run("-f " + (folder_ / "Elsewhere/Games").string()), 0) << errors;
}

// On Linux a "\" is a character of a folder's name, as the user named it, while the game's own
// names use it as a separator: a game folder so named, or a full data folder given so, is the
// folder the game plays in, where it reads a file it names with "\" and writes its save.
TEST_F(GameRunTest, FoldersWhoseNamesHoldABackslashAreTheGamesOwn) {
    const auto command = [](std::vector<std::int32_t> arguments, std::string text = {}) {
        Game_EventCommand c;
        c.arguments = std::move(arguments);
        if (!text.empty()) c.strings = {RecordText(text)};
        return c;
    };
    constexpr std::int32_t kString0 = 3000000, kRead = 0x500, kWrite = 0x600;
    const std::vector<Game_EventCommand> script = {
        command({122, kString0, kRead, 0}, "Notes\\note.txt"),
        command({122, kString0, kWrite, 0}, "result.txt"),
        // A name of the game's that climbs out of its folder reads nothing.
        command({122, kString0 + 1, kRead, 0}, "Notes\\..\\..\\outside.txt"),
        command({122, kString0 + 1, kWrite, 0}, "escape.txt"),
        command({220, 0, 1}),  // a save to slot 1
        command({175}),
    };
    struct Case {
        const char* gameFolder;  // below the test's folder
        const char* dataFolder;  // below the test's folder; given with -f when not the game's
    } const cases[] = {
        {"w\\x", "w\\x/Data"},
        {"plain", "d\\x/Data"},
        {"a\\b\\c", "a\\b\\c/Data"},
        // A name that would climb back to the test's folder, read with "\" as a separator.
        {"in/up\\..\\..", "in/up\\..\\../Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gameFolder);
        const fs::path game = folder_ / c.gameFolder;
        shell_test::WriteSmallGame(folder_ / c.dataFolder, script);
        fs::create_directories(game / "Notes");
        program_run::WriteBytes(game / "Notes/note.txt", {'h', 'i'});
        program_run::WriteBytes(game.parent_path() / "outside.txt", {'n', 'o'});
        std::string arguments = "'" + game.string() + "'";
        if (fs::path(c.dataFolder).parent_path() != c.gameFolder)
            arguments += " -f '" + (folder_ / c.dataFolder).string() + "'";
        ASSERT_EQ(Run(arguments), 0) << errors;
        EXPECT_EQ(ReadText(game / "result.txt"), "hi");
        EXPECT_TRUE(fs::exists(game / "Save/SaveData01.sav"));
        EXPECT_TRUE(fs::exists(game / "Game.ini"));
        EXPECT_EQ(ReadText(game / "escape.txt"), "");
    }
    // Nothing was made at the folders the names would be, read with "\" as a separator.
    for (const char* name : {"w", "d", "a", "in/up", "Save", "Game.ini", "result.txt"})
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
}

// A data folder whose name holds blanks, given in quotes as the shell wants it, is that folder.
TEST_F(GameRunTest, DataFolderWithBlanksGivenInQuotesIsUsed) {
    WriteGame("My Game Data");
    EXPECT_EQ(Run("-f 'My Game Data'"), 0) << errors;
}

TEST_F(GameRunTest, GameFolderNamedFirstStandsForTheExecutablesFolder) {
    WriteGame("MyGame/Data");
    WriteGame("MyGame/Other");
    // Data, "Game.ini" and saves are the game folder's; nothing is written beside the player.
    EXPECT_EQ(Run("MyGame"), 0) << errors;
    EXPECT_NE(ReadText(folder_ / "MyGame/Game.ini").find("Start=0"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "Game.ini"));
    // The command line after the folder is read as always, and a full path names it as well.
    fs::remove_all(folder_ / "MyGame/Data");
    EXPECT_EQ(Run((folder_ / "MyGame").string() + " -f Other"), 0) << errors;
    // A folder that is not there is said so.
    EXPECT_EQ(Run("NoSuchGame"), 1);
    EXPECT_NE(errors.find("NoSuchGame"), std::string::npos) << errors;
}

// A mistyped game folder writes nothing: no "Game.ini", no library log, in the folder the player
// was started in or beside it.
TEST_F(GameRunTest, AMissingGameFolderLeavesNoFileBehind) {
    EXPECT_EQ(Run("NoSuchGame"), 1);
    EXPECT_NE(errors.find("NoSuchGame"), std::string::npos) << errors;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Game", "errors.txt", "output.txt"}));
}

// A second player on a game folder where the game already plays is refused as a second start
// of the game is, and writes nothing there; once the first is gone, however it ended, the game
// starts again.
TEST_F(GameRunTest, ASecondStartOnAGameFolderInUseIsRefusedAndWritesNothing) {
    shell_test::WriteSmallGame(folder_ / "Data", {});  // plays until it is stopped
    RunningGame first(folder_);
    // Its start is over once it has written "Game.ini" with "Start=0".
    ASSERT_TRUE(WaitForIni("Start=0")) << first.errors();
    const std::string ini = Ini();
    std::vector<std::string> before = NamesIn(folder_);

    EXPECT_EQ(Run("", kNoDisplay), 1) << errors;
    // It says where the game plays and how to find or end it, in Linux's terms.
    EXPECT_NE(errors.find("This game is already playing in another window (another player holds "
                          "its game folder " +
                          folder_.string() + ")."),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("end its process " + std::to_string(first.pid()) + " (kill " +
                          std::to_string(first.pid()) + ")."),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Ctrl+Alt+Del"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kNoDisplayNotice), std::string::npos) << errors;
    EXPECT_EQ(Ini(), ini);
    std::vector<std::string> after = NamesIn(folder_);
    // Beside the run's own output, the first game's reports of the images its map lacks.
    for (auto* names : {&before, &after}) {
        std::erase_if(*names, [](const std::string& n) {
            return n == "output.txt" || n == "errors.txt" || n == "Game_ErrorLog.txt";
        });
    }
    EXPECT_EQ(after, before);

    first.Stop();
    RunningGame again(folder_);
    EXPECT_TRUE(again.WaitFor(kNoDisplayNotice)) << again.errors();
}

// The lines test play adds to the library's log speak the player's language: the first by the
// system's (LANG), as "Game.dat" is not read yet, the later two by the game's.
TEST_F(GameRunTest, TestPlayLogLinesSpeakThePlayersLanguage) {
    const struct {
        const char* lang;
        std::uint8_t uiLanguage;
        const char* first;
        const char* later[2];
    } cases[] = {
        {"C", 1, "Main Initializing System", {"Game Data File Loaded", "Title processing started"}},
        {"ja_JP.UTF-8",
         0,
         "Main 初期化開始",
         {"ゲーム基本情報ファイル読み込み完了", "タイトル処理開始"}},
        {"C",
         0,
         "Main Initializing System",
         {"ゲーム基本情報ファイル読み込み完了", "タイトル処理開始"}},
        {"ja_JP.UTF-8",
         1,
         "Main 初期化開始",
         {"Game Data File Loaded", "Title processing started"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.uiLanguage));
        fs::remove_all(folder_ / "Data");
        fs::remove(folder_ / "Log.txt");
        shell_test::WriteSmallGame(folder_ / "Data", EndGame(), 0x21, 1, c.uiLanguage);
        const program_run::Result run =
            program_run::Run(folder_, "/bin/sh",
                             "-c 'LANG=" + std::string(c.lang) + " exec ./Game Test_Of_Main'", 120);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const std::string log = ReadText(folder_ / "Log.txt");
        // The log ends each line with CR LF.
        std::size_t at = log.find(std::string(c.first) + "\r\n");
        EXPECT_NE(at, std::string::npos) << log;
        for (const char* line : c.later) {
            const std::size_t next =
                log.find(std::string(line) + "\r\n", at == std::string::npos ? 0 : at);
            EXPECT_NE(next, std::string::npos) << line << "\n" << log;
            at = next;
        }
        EXPECT_EQ(log.find("<ERROR STRING>"), std::string::npos) << log;
    }
}

// Everything the player writes goes into the game folder, in test play too: its library log
// among them, not into the folder it was started from. A folder that holds no game is said so and
// left as it was.
TEST_F(GameRunTest, NothingIsWrittenOutsideTheGameFolderNorIntoOneWithoutAGame) {
    WriteGame("MyGame/Data");
    EXPECT_EQ(Run("MyGame Test_Of_Main"), 0) << errors;
    EXPECT_NE(ReadText(folder_ / "MyGame/Log.txt").find("Main"), std::string::npos);
    EXPECT_EQ(NamesIn(folder_),
              (std::vector<std::string>{"Game", "MyGame", "errors.txt", "output.txt"}));

    fs::create_directories(folder_ / "Empty");
    EXPECT_EQ(Run("Empty"), 1);
    EXPECT_NE(errors.find("Empty/Data/"), std::string::npos) << errors;
    EXPECT_TRUE(fs::is_empty(folder_ / "Empty"));
    EXPECT_EQ(NamesIn(folder_),
              (std::vector<std::string>{"Empty", "Game", "MyGame", "errors.txt", "output.txt"}));
}

TEST_F(GameRunTest, DamagedGameDataReachesThePlayerAndTheLog) {
    WriteGame("Data");
    Truncate(folder_ / "Data/BasicData/Game.dat", 100);
    EXPECT_EQ(Run(""), 1);
    EXPECT_TRUE(fs::exists(folder_ / "Data/BasicData/Game.dat.broken"));
    // In the player's language (LANG=C: English), whatever the damaged file says.
    EXPECT_NE(errors.find("Data/BasicData/Game.dat may be corrupted"), std::string::npos) << errors;
    EXPECT_NE(ReadText(folder_ / "Game_ErrorLog.txt").find("Game.dat may be corrupted"),
              std::string::npos);
}

// The language of the player's own reports: until "Game.dat" is read LANG's (here a damaged
// "Game.dat" is reported), from then on the game data's, whatever LANG says: Japanese for a game
// whose character set is Japanese and whose UI language is Japanese (as the demo's), English for
// one whose UI language is English or whose character set is another (here a damaged map is
// reported).
TEST_F(GameRunTest, ReportsSpeakTheGamesLanguageOnceItsDataIsRead) {
    const struct {
        const char* lang;
        const char* damaged;
        std::uint8_t characterSet, uiLanguage;
        bool japanese;
    } cases[] = {
        {"C", "Data/BasicData/Game.dat", 1, 0, false},
        {"en_GB.UTF-8", "Data/BasicData/Game.dat", 1, 0, false},
        {"ja_JP.UTF-8", "Data/BasicData/Game.dat", 1, 1, true},
        {"C", "Data/Map000.mps", 1, 0, true},
        {"ja_JP.UTF-8", "Data/Map000.mps", 1, 0, true},
        {"C", "Data/Map000.mps", 1, 1, false},
        {"ja_JP.UTF-8", "Data/Map000.mps", 1, 1, false},
        {"ja_JP.UTF-8", "Data/Map000.mps", 2, 0, false},
        {"ja_JP.UTF-8", "Data/Map000.mps", 0, 0, true},
        // A language setting naming neither language: English, not a report of "<ERROR STRING>".
        {"ja_JP.UTF-8", "Data/Map000.mps", 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.damaged + " " + std::to_string(c.characterSet) +
                     " " + std::to_string(c.uiLanguage));
        fs::remove_all(folder_ / "Data");
        fs::remove(folder_ / "Game_ErrorLog.txt");
        shell_test::WriteSmallGame(folder_ / "Data", EndGame(), 0x21, c.characterSet, c.uiLanguage);
        Truncate(folder_ / c.damaged, 30);
        // The run's own LANG=C comes first; the game gets the case's.
        const program_run::Result shell = program_run::Run(
            folder_, "/bin/sh", "-c 'LANG=" + std::string(c.lang) + " exec ./Game'", 120);
        EXPECT_EQ(shell.exitCode, 1) << shell.errors;
        const std::string log = ReadText(folder_ / "Game_ErrorLog.txt");
        const std::string name = fs::path(c.damaged).filename().string();
        EXPECT_NE(shell.errors.find(name), std::string::npos) << shell.errors;
        const bool japanese = shell.errors.find("改竄されたか") != std::string::npos;
        const bool english = shell.errors.find("may be corrupted") != std::string::npos;
        EXPECT_EQ(japanese, c.japanese) << shell.errors;
        EXPECT_EQ(english, !c.japanese) << shell.errors;
        EXPECT_EQ(shell.errors.find("<ERROR STRING>"), std::string::npos) << shell.errors;
        EXPECT_EQ(log.find("may be corrupted") != std::string::npos, !c.japanese) << log;
    }
}

// The player's own words in both languages, by LANG where the game's data is not read yet (the
// usage, a game folder that is not there or whose path the system refuses as too long), and by
// the game's data once it is (a MIDI tune in a game that switches MIDI off, told in place of a
// missing MIDI player; the line that says the game plays without a window; a window that cannot be
// made).
TEST_F(GameRunTest, ThePlayersOwnWordsSpeakLangOrTheGamesLanguage) {
    Game_EventCommand music;
    music.arguments = {140, 0, 0};  // play music 0 of the list
    std::vector<Game_EventCommand> commands = EndGame();
    commands.insert(commands.begin(), music);
    const std::string missing = (folder_ / "NoSuchGame").string();
    const std::string tooLong = (folder_ / std::string(300, 'x')).string();
    const struct {
        const char* what;
        const char* lang;
        std::string arguments;
        int gameLanguage;  // -1 no game; 0 Japanese; 1 English (by its UI language setting)
        int exitCode;
        std::string said;  // in the output for the usage, else in the errors
        std::string alsoSaid = {};
        const char* environment = "";
    } cases[] = {
        {"usage", "C", "-h", -1, 0, "Usage: Game [GAME_FOLDER]"},
        {"usage", "ja_JP.UTF-8", "-h", -1, 0, "使い方: Game [ゲームフォルダ]"},
        {"no folder", "C", "NoSuchGame", -1, 1,
         "[Error] The game folder " + missing + " does not exist."},
        {"no folder", "ja_JP.UTF-8", "NoSuchGame", -1, 1,
         "[エラー] ゲームフォルダ " + missing + " が見つかりません。"},
        {"too long", "C", tooLong, -1, 1,
         "[Error] The path of the game folder " + tooLong +
             " is too long for this system to open."},
        {"too long", "ja_JP.UTF-8", tooLong, -1, 1,
         "[エラー] ゲームフォルダ " + tooLong + " はパスが長すぎて、このシステムでは開けません。"},
        {"MIDI off", "C", "", 0, 0,
         "[MIDI再生なし] このゲームはMIDIを再生しない設定のため、MIDIの曲 song.mid は再生されませ"
         "ん。",
         "Game: 画面がないため、ゲームはウィンドウなしで実行されます（Ctrl+C かプロセスの終了で止ま"
         "ります）\n"},
        {"MIDI off", "ja_JP.UTF-8", "", 1, 0,
         "[No MIDI playback] This game has MIDI playback switched off in its settings, so the "
         "MIDI tune song.mid is not played.",
         "Game: no display: the game plays without a window (Ctrl+C, or ending the process, stops "
         "it)\n"},
        // A window that cannot be made (a video driver that is not there) is no game running
        // already, as the Windows text would have it.
        {"no window", "C", "", 0, 1, "ゲームのウィンドウか描画を開始できませんでした。", "",
         "SDL_VIDEODRIVER=none"},
        {"no window", "ja_JP.UTF-8", "", 1, 1,
         "The game's window or its drawing could not be started.", "", "SDL_VIDEODRIVER=none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.lang);
        fs::remove_all(folder_ / "Data");
        if (c.gameLanguage >= 0) {
            shell_test::WriteSmallGame(folder_ / "Data", commands, 0x21, 1,
                                       static_cast<std::uint8_t>(c.gameLanguage), "song.mid");
            program_run::WriteBytes(folder_ / "Data/song.mid", {'M', 'T', 'h', 'd'});
        }
        const program_run::Result run =
            program_run::Run(folder_, "/bin/sh",
                             "-c 'LANG=" + std::string(c.lang) + " " + c.environment +
                                 " exec ./Game " + c.arguments + "'",
                             120);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        const std::string& said = c.exitCode == 0 && c.gameLanguage < 0 ? run.output : run.errors;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(run.errors.find(c.alsoSaid), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("GuruGuruSMF4"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("Ctrl+Alt+Del"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("<ERROR STRING>"), std::string::npos) << run.errors;
    }
}

// Only what was read is moved aside: a damaged file inside an archive is reported, but neither the
// archive nor the intact loose file of the same path beside it (which the player never read) is
// renamed, and the report says no file was renamed.
TEST_F(GameRunTest, ADamagedArchivedFileRenamesNothingOnDisk) {
    WriteGame("Pack");
    Truncate(folder_ / "Pack/BasicData/Game.dat", 100);
    velk::archive::WriteOptions options;
    options.key = archive_keys::GenerationKey(12);
    options.generationMark = archive_keys::GenerationMark(12);
    std::string error;
    ASSERT_TRUE(velk::archive::PackFolder(folder_ / "Pack", folder_ / "Data.velk", options, &error))
        << error;
    WriteGame("Data");
    const std::vector<std::uint8_t> intact =
        program_run::ReadBytes(folder_ / "Data/BasicData/Game.dat");
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find("Data/BasicData/Game.dat may be corrupted or missing."),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("renamed"), std::string::npos) << errors;
    EXPECT_EQ(program_run::ReadBytes(folder_ / "Data/BasicData/Game.dat"), intact);
    EXPECT_FALSE(fs::exists(folder_ / "Data/BasicData/Game.dat.broken"));
    EXPECT_TRUE(fs::exists(folder_ / "Data.velk"));
    // The same damage in the loose file, without the archive: that file is renamed.
    fs::remove(folder_ / "Data.velk");
    Truncate(folder_ / "Data/BasicData/Game.dat", 100);
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find("The file has been renamed."), std::string::npos) << errors;
    EXPECT_TRUE(fs::exists(folder_ / "Data/BasicData/Game.dat.broken"));
}

TEST_F(GameRunTest, ReportsNeverWaitWithoutAnyDisplay) {
    WriteGame("Data");
    Truncate(folder_ / "Data/Map000.mps", 30);
    // Neither a display nor a video driver named: nobody could answer a report.
    EXPECT_EQ(
        Run("", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy", 120),
        1)
        << errors;
    EXPECT_NE(errors.find("Map000.mps"), std::string::npos) << errors;
}

TEST_F(GameRunTest, AHeadlessRunPrintsNothingOfItsOwnChoiceOfDrivers) {
    WriteGame("Data");
    // As on a server or in a container: no display, no session's runtime folder, no driver named.
    EXPECT_EQ(Run("",
                  "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR "
                  "-u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy"),
              0)
        << errors;
    // SDL's Wayland probe is not run where it can only complain of the missing folder.
    EXPECT_EQ(errors.find("XDG_RUNTIME_DIR"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("ayland"), std::string::npos) << errors;
    // The one line that says the game runs at all, said once.
    const std::size_t notice = errors.find(kNoDisplayNotice);
    EXPECT_NE(notice, std::string::npos) << errors;
    EXPECT_EQ(errors.find("Game: ", notice + 1), std::string::npos) << errors;
}

TEST_F(GameRunTest, MissingGameDataRunsOnDefaultsWithoutAMidiNotice) {
    WriteGame("Data");
    fs::remove(folder_ / "Data/BasicData/Game.dat");
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_NE(errors.find("Game.dat"), std::string::npos) << errors;
    // No game asked for MIDI, and none was played.
    EXPECT_EQ(errors.find("GuruGuruSMF4"), std::string::npos) << errors;
}

TEST_F(GameRunTest, NoSoundDeviceIsNoErrorAndProbesQuietly) {
    // The game plays music by file name, then ends.
    Game_EventCommand music;
    music.arguments = {140, 2 << 24, 0, 0, 0, 100, 100, 0};
    music.strings = {"BGM/Title.wav"};
    std::vector<Game_EventCommand> commands = EndGame();
    commands.insert(commands.begin(), music);
    // Told as a box is (on standard error without a display), with its caption.
    const std::string japaneseNotice =
        "[音声なし] 音を出す装置が見つかりませんでした。ゲームは音なしで進みます。\n";
    const std::string englishNotice =
        "[No sound] No sound output device was found: the game plays without sound.\n";
    for (const std::uint8_t language : {0, 1}) {  // Japanese, English
        SCOPED_TRACE(static_cast<int>(language));
        fs::remove_all(folder_ / "Data");
        shell_test::WriteSmallGame(folder_ / "Data", commands, 0x21, 1, language);
        fs::create_directories(folder_ / "Data/BGM");
        program_run::WriteBytes(folder_ / "Data/BGM/Title.wav", shell_test::SilentWave());
        // SDL left to choose its sound driver, as on a player's machine, where none finds a
        // device: ALSA's own configuration alone names no default, and no sound server answers.
        EXPECT_EQ(Run("",
                      "env -u SDL_AUDIODRIVER -u XDG_RUNTIME_DIR SDL_VIDEODRIVER=dummy "
                      "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf PULSE_SERVER=unix:/nonexistent "
                      "PIPEWIRE_REMOTE=/nonexistent"),
                  0)
            << errors;
        EXPECT_EQ(errors.find("ALSA"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("couldn't open"), std::string::npos) << errors;
        // The music loads and plays: neither a report nor a log line speaks of it.
        EXPECT_EQ(errors.find("Title.wav"), std::string::npos) << errors;
        EXPECT_EQ(ReadText(folder_ / "Game_ErrorLog.txt").find("Title.wav"), std::string::npos);
        // Where no device is found, the player says so once, in the game's language.
        const std::string& notice = language == 0 ? japaneseNotice : englishNotice;
        const std::string& other = language == 0 ? englishNotice : japaneseNotice;
        EXPECT_EQ(errors.find(other), std::string::npos) << errors;
        const std::size_t at = errors.find(notice);
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_EQ(errors.find(notice, at + 1), std::string::npos) << errors;
    }
}

}  // namespace
