// Every tool on hostile folders. A game is unpacked by GNU tar, as a player unpacks a download,
// from an archive made at test time in a stand-in home folder: it holds hard links to the user's
// files (tar makes them to any file of the folder it unpacks in) and symbolic links out of the
// game. Output folders already hold links and files of the names the tools write. Whatever a tool
// does, every file outside its output folder keeps its bytes and nothing is written through a
// link; a name that is taken is either refused and said, with an exit code that says so, or (a
// file the user named) replaced as a whole, its other names keeping their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadText;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// What a folder holds, entry by entry and never through a link: a link's target, a file's bytes.
void Snapshot(const fs::path& folder, const fs::path& base, const std::vector<fs::path>& skip,
              std::map<std::string, std::string>& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path path = entry.path();
        if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
        const std::string name = path.lexically_relative(base).string();
        if (entry.is_symlink()) {
            out[name] = "link to " + fs::read_symlink(path).string();
        } else if (entry.is_directory()) {
            out[name] = "folder";
            Snapshot(path, base, skip, out);
        } else {
            out[name] = "file: " + ReadText(path);
        }
    }
}

std::map<std::string, std::string> Snapshot(const fs::path& folder,
                                            const std::vector<fs::path>& skip = {}) {
    std::map<std::string, std::string> out;
    Snapshot(folder, folder, skip, out);
    return out;
}

ino_t Inode(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class HostileFoldersTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_hostile_XXXXXX";
        root_ = mkdtemp(pattern);
        home_ = root_ / "home";
        // The user's own files, which no tool may change.
        Write(home_ / ".bashrc", "the user's shell settings\n");
        Write(home_ / "key.txt", "the user's private key\n");
        Write(home_ / "documents/letter.txt", "a letter\n");
        fs::create_directories(root_ / "run");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The game as its maker packed it: a writer-made game whose automatic event writes
    // "notes.txt" with the text "payload", saves into slot 1 and waits; beside its data, names
    // that tar unpacks as second names of the user's files and as links out of the game.
    void UnpackHostileGame() {
        const fs::path stage = root_ / "stage", game = stage / "mygame";
        Game_EventCommand set, write, save, wait;
        set.arguments = {122, 3000001, 0x000, 3000002};
        set.strings = {"payload", ""};
        write.arguments = {122, 3000001, 0x600, 3000002};
        write.strings = {"notes.txt", ""};
        save.arguments = {220, 0, 1};
        wait.arguments = {180, 100000};
        shell_test::WriteSmallGame(game / "Data", {set, write, save, wait});
        // Stand-ins of the user's files, under the names they have in the home folder: tar
        // records the game's second names of them as links to those names, and the stand-ins
        // themselves are taken out of the archive again.
        Write(stage / ".bashrc", "stand-in");
        Write(stage / "key.txt", "stand-in");
        fs::create_directories(game / "Save");
        fs::create_hard_link(stage / ".bashrc", game / "notes.txt");
        fs::create_hard_link(stage / "key.txt", game / "Save/SaveData01.sav");
        fs::create_symlink("../documents/letter.txt", game / "Game_ErrorLog.txt");
        fs::create_symlink("../../key.txt", game / "Save/SaveData02.sav");
        fs::create_symlink("../../documents", game / "Data/Picture");
        const fs::path archive = root_ / "mygame.tar";
        const std::string command = "cd " + Quoted(stage) + " && tar -cf " + Quoted(archive) +
                                    " .bashrc key.txt mygame && tar --delete -f " +
                                    Quoted(archive) + " .bashrc key.txt && cd " + Quoted(home_) +
                                    " && tar -xf " + Quoted(archive);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::remove_all(stage);
        // The archive did what an attacker wants: the game's names are the user's files.
        ASSERT_EQ(Inode(home_ / "mygame/notes.txt"), Inode(home_ / ".bashrc"));
        ASSERT_EQ(Inode(home_ / "mygame/Save/SaveData01.sav"), Inode(home_ / "key.txt"));
        ASSERT_TRUE(fs::is_symlink(home_ / "mygame/Game_ErrorLog.txt"));
        // The replay: 10 frames of nothing pressed.
        std::vector<std::uint8_t> replay{1, 2, 0, 0, 0, 250, 1, 0, 0, 0, 10, 0};
        program_run::WriteBytes(root_ / "run.replay", replay);
    }

    // Runs a program in root_/run (the command's own output files go there).
    program_run::Result Run(const std::string& program, const std::string& arguments) {
        return program_run::Run(root_ / "run", program, arguments, 300);
    }

    // velk-replay on the hostile game for 10 frames, frame 5 captured, into `out`.
    program_run::Result RunReplay(const fs::path& out) {
        return Run(VELK_REPLAY_TOOL, Quoted(home_ / "mygame") +
                                         " ../run.replay --frames 10 --capture 5 --out " +
                                         Quoted(out));
    }

    // Everything outside the output folder `out` (and the runs' own folder).
    std::map<std::string, std::string> Outside(const fs::path& out) const {
        return Snapshot(root_, {out, root_ / "run"});
    }

    fs::path root_, home_;
};

// velk-replay copies the game without its links (the player reads no file through one) and puts
// what the run wrote into its output folder under free names only: the frame, the save, the
// error log and the file the script wrote all meet a name that is taken (a link out, a second
// name of the user's key, an older log), stay out, are said, and make the exit code 3. Into an
// empty output folder the same game plays and everything arrives.
TEST_F(HostileFoldersTest, TheReplayRunWritesOnlyFreshNamesInItsOutputFolder) {
    UnpackHostileGame();
    const fs::path out = root_ / "out";
    fs::create_directories(out);
    fs::create_symlink(home_ / "documents/letter.txt", out / "frame-00005.png");
    fs::create_hard_link(home_ / "key.txt", out / "SaveData01.sav");
    Write(out / "Game_ErrorLog.txt", "an older log");
    // A link to nothing: a write through it would make the user's file.
    fs::create_symlink(home_ / "documents/new.txt", out / "notes.txt");
    const auto outside = Outside(out);
    const auto outBefore = Snapshot(out);

    const program_run::Result run = RunReplay(out);
    EXPECT_EQ(run.exitCode, 3) << run.errors << run.output;
    for (const char* left :
         {"notes.txt is a hard link", "Save/SaveData01.sav is a hard link",
          "Save/SaveData02.sav is a symbolic link", "Data/Picture is a symbolic link"}) {
        EXPECT_NE(run.errors.find(std::string("left out of the game's copy, as the player reads "
                                              "no file through a link: ") +
                                  left),
                  std::string::npos)
            << left << "\n"
            << run.errors;
    }
    EXPECT_NE(run.errors.find("frame 5 not written: a file or link named frame-00005.png is "
                              "already in"),
              std::string::npos)
        << run.errors;
    for (const char* taken : {"SaveData01.sav, ", "notes.txt", "Game_ErrorLog.txt"}) {
        const std::size_t line = run.output.find(std::string("\n  ") + taken);
        ASSERT_NE(line, std::string::npos) << taken << "\n" << run.output;
        EXPECT_NE(run.output.substr(line, run.output.find('\n', line + 1) - line)
                      .find("(not copied: a file or link named "),
                  std::string::npos)
            << taken << "\n"
            << run.output;
    }
    EXPECT_NE(run.errors.find("could not be put into the output folder"), std::string::npos)
        << run.errors;
    EXPECT_TRUE(Outside(out) == outside);
    EXPECT_TRUE(Snapshot(out) == outBefore);
    EXPECT_FALSE(fs::exists(home_ / "documents/new.txt"));

    // An empty output folder: everything arrives, and the game and the user's files are as
    // they were.
    const fs::path fresh = root_ / "fresh";
    const auto beforeFresh = Outside(fresh);
    const program_run::Result clean = RunReplay(fresh);
    EXPECT_EQ(clean.exitCode, 0) << clean.errors << clean.output;
    EXPECT_EQ(ReadText(fresh / "notes.txt"), "payload");
    for (const char* name : {"frame-00005.png", "SaveData01.sav", "Game_ErrorLog.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(fresh / name)) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh), fs::directory_iterator()), 4);
    EXPECT_TRUE(Outside(fresh) == beforeFresh);
}

// velk-archive packs no folder that holds links (the archive would carry the user's files, or
// differ from what the player reads), and no archive into the folder it packs; its unpack
// replaces nothing in the output folder and says what it left out.
TEST_F(HostileFoldersTest, ArchivesCarryNoLinkedFileAndUnpackReplacesNothing) {
    UnpackHostileGame();
    const auto before = Outside(root_ / "out");
    program_run::Result run = Run(VELK_ARCHIVE_TOOL, "pack " + Quoted(home_ / "mygame") + " " +
                                                         Quoted(root_ / "out/game.velk"));
    EXPECT_EQ(run.exitCode, 1);
    for (const char* named :
         {"mygame/notes.txt is a hard link", "mygame/Save/SaveData01.sav is a hard link",
          "mygame/Game_ErrorLog.txt is a symbolic link",
          "mygame/Data/Picture is a symbolic link"}) {
        EXPECT_NE(run.errors.find(named), std::string::npos) << named << "\n" << run.errors;
    }
    EXPECT_FALSE(fs::exists(root_ / "out"));
    run = Run(VELK_ARCHIVE_TOOL,
              "pack " + Quoted(home_ / "mygame") + " " + Quoted(home_ / "mygame/Data/game.velk"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("would be written inside the folder it packs"), std::string::npos)
        << run.errors;
    EXPECT_TRUE(Outside(root_ / "out") == before);

    // An archive whose names meet a link to nothing, a second name of the user's key and a
    // folder link in the output folder; one name is free.
    velk::archive::Node tree, save, picture;
    tree.directory = save.directory = picture.directory = true;
    save.name = "Save";
    picture.name = "Picture";
    const auto file = [](const std::string& name) {
        velk::archive::Node node;
        node.name = name;
        node.data = {'n', 'e', 'w'};
        return node;
    };
    save.children = {file("SaveData01.sav")};
    picture.children = {file("a.png")};
    tree.children = {file("fresh.txt"), file("notes.txt"), picture, save};
    program_run::WriteBytes(root_ / "game.velk", velk::archive::WriteArchive(tree, {}));
    const fs::path out = root_ / "unpacked";
    fs::create_directories(out / "Save");
    fs::create_symlink(home_ / "documents/new.txt", out / "notes.txt");
    fs::create_hard_link(home_ / "key.txt", out / "Save/SaveData01.sav");
    fs::create_symlink(home_ / "documents", out / "Picture");
    const auto outside = Outside(out);
    auto outBefore = Snapshot(out);
    run = Run(VELK_ARCHIVE_TOOL, "unpack " + Quoted(root_ / "game.velk") + " " + Quoted(out));
    EXPECT_EQ(run.exitCode, 1);
    for (const char* named :
         {"notes.txt is already in", "SaveData01.sav is already in", "Picture"}) {
        EXPECT_NE(run.errors.find(named), std::string::npos) << named << "\n" << run.errors;
    }
    EXPECT_TRUE(Outside(out) == outside);
    outBefore["fresh.txt"] = "file: new";
    EXPECT_TRUE(Snapshot(out) == outBefore);
    EXPECT_FALSE(fs::exists(home_ / "documents/new.txt"));
}

// The file a user names on a tool's command line: a symbolic link there is refused (exit code
// 1, the link and what it leads to unchanged); a second name of one of the user's files there is
// replaced by a file of its own, the user's file keeping its bytes.
TEST_F(HostileFoldersTest, ANamedOutputFileIsReplacedWholeNeverWrittenThrough) {
    const std::string source = VELK_SOURCE_DIR;
    const std::string python = "/usr/bin/python3";
    Write(root_ / "clean/a.txt", "a");
    struct Tool {
        std::string name, program, arguments;  // OUTPUT in the arguments stands for the file
    };
    const std::vector<Tool> tools = {
        {"velk-gamedata encode", VELK_GAMEDATA_TOOL,
         "encode '" + source + "/tools/gamedata/examples/Map001.json' OUTPUT"},
        {"velk-gamedata replay", VELK_GAMEDATA_TOOL,
         "replay '" + source + "/tools/gamedata/examples/Replay.json' OUTPUT"},
        {"velk-archive pack", VELK_ARCHIVE_TOOL, "pack " + Quoted(root_ / "clean") + " OUTPUT"},
        {"velk-movie", VELK_MOVIE_TOOL, "OUTPUT --size 16x16 --frames 1"},
        {"velk-builtin-font", VELK_BUILTIN_FONT_TOOL, "OUTPUT"},
        {"make-game-icon.py", python, "'" + source + "/tools/icon/make-game-icon.py' OUTPUT"},
        {"make-test-font.py", python,
         "'" + source + "/tools/fonts/make-test-font.py' OUTPUT '{\"glyphs\": []}'"},
    };
    const fs::path out = root_ / "out", output = out / "file";
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        std::string arguments = tool.arguments;
        arguments.replace(arguments.find("OUTPUT"), 6, Quoted(output));
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_symlink(home_ / "documents/letter.txt", output);
        const auto outside = Outside(out);
        program_run::Result run = Run(tool.program, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_NE(run.errors.find("symbolic link"), std::string::npos) << run.errors;
        EXPECT_TRUE(Outside(out) == outside);
        EXPECT_EQ(fs::read_symlink(output), home_ / "documents/letter.txt");

        fs::remove(output);
        fs::create_hard_link(home_ / "key.txt", output);
        run = Run(tool.program, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(Outside(out) == outside);
        EXPECT_NE(Inode(output), Inode(home_ / "key.txt"));
        EXPECT_GT(fs::file_size(output), 0u);
        // Nothing but the file: no temporary file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
}

// The tools that fill a folder the user names (a data folder rebuilt, generated assets and
// seeds) replace the files they write there, but a symbolic link at a file's name, or in the
// place of a folder they write into, is refused and never written through.
TEST_F(HostileFoldersTest, AFolderToolWritesNothingThroughALinkInItsFolder) {
    const std::string source = VELK_SOURCE_DIR;
    const std::string python = "/usr/bin/python3";
    struct Tool {
        std::string name, program, arguments;  // OUTPUT stands for the folder
        std::string link;                      // the name inside it that is a link
        bool folderLink;                       // to a folder (else to a file)
    };
    const std::vector<Tool> tools = {
        {"velk-gamedata build", VELK_GAMEDATA_TOOL, "build '" + source + "/demo/Demo.json' OUTPUT",
         "BasicData/Game.dat", false},
        {"velk-gamedata build", VELK_GAMEDATA_TOOL, "build '" + source + "/demo/Demo.json' OUTPUT",
         "MapData", true},
        {"velk-demoassets", VELK_DEMOASSETS_TOOL, "OUTPUT", "Picture", true},
        {"make-zip-seeds.py", python, "'" + source + "/tools/fuzz/make-zip-seeds.py' OUTPUT",
         "stored.zip", false},
        {"make-save-seeds.py", python, "'" + source + "/tools/worldsave/make-save-seeds.py' OUTPUT",
         "map-140-no-layers", false},
        {"Direct3D 9 make_filter_shaders.py", python,
         "'" + source + "/tools/d3d9filtershaders/make_filter_shaders.py' OUTPUT", "Mono.pso.asm",
         false},
        {"Direct3D 11 make_filter_shaders.py", python,
         "'" + source + "/tools/d3d11filtershaders/make_filter_shaders.py' OUTPUT", "named", true},
    };
    const fs::path out = root_ / "out";
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name + ", " + tool.link);
        std::string arguments = tool.arguments;
        arguments.replace(arguments.find("OUTPUT"), 6, Quoted(out));
        fs::remove_all(out);
        fs::create_directories((out / tool.link).parent_path());
        const fs::path target =
            tool.folderLink ? home_ / "documents" : home_ / "documents/letter.txt";
        fs::create_symlink(target, out / tool.link);
        const auto outside = Outside(out);
        const program_run::Result run = Run(tool.program, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_NE(run.errors.find("symbolic link"), std::string::npos) << run.errors;
        EXPECT_TRUE(Outside(out) == outside);
        EXPECT_EQ(fs::read_symlink(out / tool.link), target);
    }
}

}  // namespace
