// Paths resolved inside a folder, name by name, in a scratch folder with links made at test time.
#include "runtime/base/GameFolderFiles.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Links.h"
#include "runtime/base/RunningScript.h"
#include "tests/windows/Wine.h"

namespace fs = std::filesystem;
using gamefolder::Result;
using platform::NameLookup;

namespace {

#ifdef _WIN32
extern "C" __declspec(dllimport) int __stdcall GetProcessHandleCount(void*, std::uint32_t*);
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) std::uint32_t
    __stdcall GetShortPathNameW(const char16_t*, char16_t*, std::uint32_t);
#endif

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// Each case runs twice: with the one-call resolution where the kernel has it, and with the
// name-by-name walk alone; both must give the same answers.
class GameFolderFilesTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        gamefolder::AllowOneCallResolution(GetParam());
        base_ = fs::temp_directory_path() / ("velk-gamefolder-" + std::to_string(ProcessId()) +
                                             "-" + std::to_string(GetParam()));
        velk_test::RemoveTree(base_);
        fs::create_directories(base_ / "game/Data/BasicData");
        fs::create_directories(base_ / "outside");
        Put("game/Data/BasicData/Game.dat", "game");
        Put("game/A.txt", "upper");
        // Two names that differ in case alone, where the file system keeps both.
        if (kCaseSensitive) Put("game/a.txt", "lower");
        Put("outside/x", "outside");
        linksMade_ = velk_test::MakeHostLink(base_ / "outside", base_ / "game/out", true);
        // A link that stays inside is refused as well: links are never followed.
        linksMade_ = velk_test::MakeHostLink("Data", base_ / "game/in", true) && linksMade_;
        linksMade_ =
            velk_test::MakeHostLink(base_ / "outside/x", base_ / "game/f.txt", false) && linksMade_;
        root_ = gamefolder::OpenRoot((base_ / "game").string());
        ASSERT_TRUE(root_.Valid());
    }
    void TearDown() override {
        gamefolder::AllowOneCallResolution(true);
        // The root is let go first: Windows removes no folder while a handle holds it.
        root_ = gamefolder::Fd();
        velk_test::RemoveTree(base_);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        std::ofstream(base_ / relative, std::ios::binary) << bytes;
    }

    // Every operation through a link is refused, and nothing outside changes.
    void ExpectNothingReachedThroughLinks();

#ifdef _WIN32
    static constexpr bool kCaseSensitive = false;
#else
    static constexpr bool kCaseSensitive = true;
#endif
    fs::path base_;
    gamefolder::Fd root_;
    bool linksMade_ = false;
};

void GameFolderFilesTest::ExpectNothingReachedThroughLinks() {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gamefolder::ReadFile(root_.Get(), "f.txt", bytes), Result::Outside);
    EXPECT_EQ(gamefolder::ReadFile(root_.Get(), "Out/x", bytes), Result::Outside);
    EXPECT_EQ(gamefolder::WriteFile(root_.Get(), "f.txt", "x"), Result::Outside);
    EXPECT_EQ(gamefolder::MakeFolders(root_.Get(), "out/new/deeper/", true), Result::Outside);
    EXPECT_EQ(gamefolder::RemoveFile(root_.Get(), "out/x"), Result::Outside);
    EXPECT_EQ(gamefolder::CopyFile(root_.Get(), "A.txt", "out/copy"), Result::Outside);
    std::vector<std::string> names;
    EXPECT_EQ(gamefolder::ListFolder(root_.Get(), "out", names), Result::Outside);
    EXPECT_EQ(fs::directory_iterator(base_ / "outside")->path().filename(), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "outside"), fs::directory_iterator()),
              1);
}

TEST_P(GameFolderFilesTest, PathsResolveInsideOrAreRefused) {
    struct Case {
        const char* path;
        NameLookup lookup;
        Result result;
        bool exists;
        const char* resolved;
    };
#ifdef _WIN32
    // The system finds a name in any case: it keeps the caller's spelling. A drive, a share or a
    // named stream ("name:stream") names no file of the folder.
    std::vector<Case> cases = {
        {"Data/BasicData/Game.dat", NameLookup::Loose, Result::Done, true,
         "Data/BasicData/Game.dat"},
        {"data\\basicdata\\GAME.DAT", NameLookup::Loose, Result::Done, true,
         "data/basicdata/GAME.DAT"},
        {"Data//./BasicData/", NameLookup::Loose, Result::Done, true, "Data/BasicData"},
        {"Data/new.txt", NameLookup::Loose, Result::Done, false, "Data/new.txt"},
        {"a.TXT", NameLookup::Single, Result::Done, true, "a.TXT"},
        {"Data/missing/x", NameLookup::Loose, Result::Missing, false, ""},
        {"Data/BasicData/Game.dat/x", NameLookup::Loose, Result::Missing, false, ""},
        {"../game/A.txt", NameLookup::Loose, Result::Outside, false, ""},
        {"Data/../../outside/x", NameLookup::Loose, Result::Outside, false, ""},
        {"/etc/passwd", NameLookup::Loose, Result::Outside, false, ""},
        {"C:/Windows/win.ini", NameLookup::Loose, Result::Outside, false, ""},
        {"\\\\server\\share\\x", NameLookup::Loose, Result::Outside, false, ""},
        {"A.txt:hidden", NameLookup::Loose, Result::Outside, false, ""},
    };
#else
    std::vector<Case> cases = {
        {"Data/BasicData/Game.dat", NameLookup::Loose, Result::Done, true,
         "Data/BasicData/Game.dat"},
        {"data\\basicdata\\GAME.DAT", NameLookup::Loose, Result::Done, true,
         "Data/BasicData/Game.dat"},
        {"Data/Ba\u017FicData/Game.dat", NameLookup::Single, Result::Done, true,
         "Data/BasicData/Game.dat"},
        {"Data//./BasicData/", NameLookup::Loose, Result::Done, true, "Data/BasicData"},
        {"Data/new.txt", NameLookup::Loose, Result::Done, false, "Data/new.txt"},
        {"a.TXT", NameLookup::Loose, Result::Done, true, "A.txt"},
        {"a.TXT", NameLookup::Single, Result::Done, false, "a.TXT"},
        {"a.txt", NameLookup::Single, Result::Done, true, "a.txt"},
        {"Data/missing/x", NameLookup::Loose, Result::Missing, false, ""},
        {"Data/BasicData/Game.dat/x", NameLookup::Loose, Result::Missing, false, ""},
        {"../game/A.txt", NameLookup::Loose, Result::Outside, false, ""},
        {"Data/../../outside/x", NameLookup::Loose, Result::Outside, false, ""},
        {"/etc/passwd", NameLookup::Loose, Result::Outside, false, ""},
    };
#endif
    const std::vector<Case> throughLinks = {
        {"out/x", NameLookup::Loose, Result::Outside, false, ""},
        {"OUT/x", NameLookup::Loose, Result::Outside, false, ""},
        {"out", NameLookup::Loose, Result::Outside, false, ""},
        {"in/BasicData/Game.dat", NameLookup::Loose, Result::Outside, false, ""},
        {"f.txt", NameLookup::Single, Result::Outside, false, ""},
    };
    if (linksMade_) {
        cases.insert(cases.end(), throughLinks.begin(), throughLinks.end());
    } else {
        std::cout << "[   NOTE   ] no links checked: " << velk_test::kNoLinks << "\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const gamefolder::ResolvedPath r = gamefolder::Resolve(root_.Get(), c.path, c.lookup);
        EXPECT_EQ(r.result, c.result);
        if (c.result != Result::Done) continue;
        EXPECT_EQ(r.exists, c.exists);
        EXPECT_EQ(r.path, c.resolved);
    }
}

// How many descriptors (on Windows, handles) the process holds.
std::ptrdiff_t OpenDescriptors() {
#ifdef _WIN32
    std::uint32_t count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
#endif
}

TEST_P(GameFolderFilesTest, OperationsNeverReachThroughALink) {
    const std::ptrdiff_t descriptors = OpenDescriptors();
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
    if (linksMade_) {
        ExpectNothingReachedThroughLinks();
    } else {
        std::cout << "[   NOTE   ] no links checked: " << velk_test::kNoLinks << "\n";
    }
    // Inside, the same operations work, making the folders on the way.
    EXPECT_EQ(gamefolder::MakeFolders(root_.Get(), "Made/sub/file.txt", false), Result::Done);
    EXPECT_EQ(gamefolder::WriteFile(root_.Get(), "made/SUB/file.txt", "text"), Result::Done);
    EXPECT_EQ(gamefolder::ReadFile(root_.Get(), "MADE/sub/FILE.TXT", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "text");
    EXPECT_EQ(gamefolder::CopyFile(root_.Get(), "Made/sub/file.txt", "Made/copy.txt"),
              Result::Done);
    EXPECT_EQ(gamefolder::ListFolder(root_.Get(), "made", names), Result::Done);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.txt", "sub"}));
    EXPECT_EQ(gamefolder::RemoveFile(root_.Get(), "made/COPY.txt"), Result::Done);
    EXPECT_EQ(gamefolder::RemoveFile(root_.Get(), "made/COPY.txt"), Result::Missing);
    // Every descriptor the walks opened is closed again.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// The player's own files ("Game.ini", the error log, the debug window's text) are written by one
// writer: whole or not at all, never through a link in their place or on the way.
TEST_P(GameFolderFilesTest, ThePlayersOwnFilesAreReplacedWholeOrAppendedNeverThroughALink) {
    const std::string game = (base_ / "game").string();
    EXPECT_EQ(gamefolder::WritePlayerFile(game + "/Game.ini", "one"), Result::Done);
    EXPECT_EQ(gamefolder::WritePlayerFile(game + "/Game.ini", "two"), Result::Done);
    EXPECT_EQ(gamefolder::AppendPlayerFile(game + "/Log.txt", "a"), Result::Done);
    EXPECT_EQ(gamefolder::AppendPlayerFile(game + "/Log.txt", "b"), Result::Done);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), "Game.ini", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), "Log.txt", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ab");
    // A folder in the file's place is no file to replace; no temporary file is left behind.
    fs::create_directory(base_ / "game/Folder.ini");
    EXPECT_EQ(gamefolder::WritePlayerFile(game + "/Folder.ini", "x"), Result::Failed);
    for (const auto& entry : fs::directory_iterator(base_ / "game")) {
        EXPECT_EQ(entry.path().filename().string().find(".writing"), std::string::npos);
    }
    if (!linksMade_) {
        std::cout << "[   NOTE   ] no links checked: " << velk_test::kNoLinks << "\n";
        return;
    }
    EXPECT_EQ(gamefolder::WritePlayerFile(game + "/f.txt", "over"), Result::Outside);
    EXPECT_EQ(gamefolder::AppendPlayerFile(game + "/f.txt", "more"), Result::Outside);
    // A dangling link names a file that would be made outside.
    ASSERT_TRUE(
        velk_test::MakeHostLink(base_ / "outside/made", base_ / "game/Dangling.txt", false));
    // Wine shows such a link as no file at all: a write there may replace the link itself or be
    // refused as a failed creation, but never makes the file where it leads (checked below).
    const auto dangling = [](Result r) {
        return r == Result::Outside || velk_test::RunningUnderWine();
    };
    EXPECT_PRED1(dangling, gamefolder::AppendPlayerFile(game + "/Dangling.txt", "x"));
    EXPECT_PRED1(dangling, gamefolder::WritePlayerFile(game + "/Dangling.txt", "x"));
    ExpectNothingReachedThroughLinks();
}

// A file of the game folder with other names (hard links, which tar makes without any privilege to
// any file of the folder it unpacks in) may be a user's own file: no operation reads it, and a
// write replaces the name alone, so the other names keep their bytes. The same on Windows (NTFS
// hard links).
TEST_P(GameFolderFilesTest, AFileWithOtherNamesIsNeverReadAndWritesReplaceTheNameAlone) {
    Put("outside/bashrc", "user settings");
    Put("outside/key", "private key");
    Put("outside/log", "user log");
    fs::create_hard_link(base_ / "outside/bashrc", base_ / "game/notes.txt");
    fs::create_hard_link(base_ / "outside/key", base_ / "game/Key.txt");
    fs::create_hard_link(base_ / "outside/log", base_ / "game/Log.txt");
    const auto read = [&](const char* relative) {
        std::ifstream in(base_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto outsideUnchanged = [&] {
        EXPECT_EQ(read("outside/bashrc"), "user settings");
        EXPECT_EQ(read("outside/key"), "private key");
        EXPECT_EQ(read("outside/log"), "user log");
    };

    // Every way to read it is refused, whatever the spelling.
    std::vector<std::uint8_t> bytes;
    gamefolder::Fd fd;
    for (const char* name : {"notes.txt", "key.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gamefolder::ReadFile(root_.Get(), name, bytes), Result::Outside);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(gamefolder::CheckInside(root_.Get(), name), Result::Outside);
        for (const host::at::FileMode mode :
             {host::at::FileMode::Read, host::at::FileMode::Append}) {
            EXPECT_EQ(gamefolder::OpenInside(root_.Get(), name, mode, fd), Result::Outside);
            EXPECT_FALSE(fd.Valid());
        }
        EXPECT_EQ(gamefolder::CopyFile(root_.Get(), name, "copy.txt"), Result::Outside);
        EXPECT_FALSE(fs::exists(base_ / "game/copy.txt"));
        EXPECT_EQ(host::OpenFile((base_ / "game/Key.txt").string(), "rb"), nullptr);
        EXPECT_EQ(host::OpenFile((base_ / "game/Key.txt").string(), "wb"), nullptr);
    }
    EXPECT_FALSE(gamefolder::DataNameStaysInside((base_ / "game").string(), "notes.txt"));
    outsideUnchanged();

    // Writes replace the name with a new file of the game's own; appends start one.
    EXPECT_EQ(gamefolder::WriteFile(root_.Get(), "notes.txt", "echo game"), Result::Done);
    EXPECT_EQ(gamefolder::WritePlayerFile((base_ / "game/Key.txt").string(), "ini"), Result::Done);
    EXPECT_EQ(gamefolder::AppendPlayerFile((base_ / "game/Log.txt").string(), "one;"),
              Result::Done);
    EXPECT_EQ(gamefolder::AppendFile(root_.Get(), "Log.txt", "two;"), Result::Done);
    outsideUnchanged();
    EXPECT_EQ(read("game/notes.txt"), "echo game");
    EXPECT_EQ(read("game/Key.txt"), "ini");
    EXPECT_EQ(read("game/Log.txt"), "one;two;");
    // With one name each now, they are the game's to read.
    EXPECT_EQ(gamefolder::ReadFile(root_.Get(), "NOTES.TXT", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "echo game");

    // Removing the game's name of a file leaves the other name as it is.
    fs::create_hard_link(base_ / "outside/key", base_ / "game/second.txt");
    EXPECT_EQ(gamefolder::RemoveFile(root_.Get(), "second.txt"), Result::Done);
    EXPECT_FALSE(fs::exists(base_ / "game/second.txt"));
    outsideUnchanged();
}

#ifndef _WIN32
// Every operation opens what it resolved relative to the descriptor of the folder that holds it,
// held from the look-up to the open: a folder of the path swapped meanwhile for a link to a
// folder outside (or renamed, and another put in its place) takes no read or write there. (Linux
// only: Wine makes no symbolic links, and renames or deletes nothing below a folder handle whose
// folder was moved, so there the write, copy and delete fail instead, writing nowhere else.)
TEST_P(GameFolderFilesTest, AFolderSwappedAfterTheLookUpSendsNothingOutside) {
    static fs::path base;
    static bool linked;
    base = base_;
    Put("outside/file.txt", "outside");
    // Puts the folder the look-up found back in its place.
    const auto restore = [] {
        if (fs::exists(base / "game/Moved")) {
            // The link goes as a link (never through it), the decoy folder with its file.
            if (fs::is_symlink(fs::symlink_status(base / "game/Sub"))) {
                fs::remove(base / "game/Sub");
            } else {
                fs::remove_all(base / "game/Sub");
            }
            fs::rename(base / "game/Moved", base / "game/Sub");
        }
        std::ofstream(base / "game/Sub/file.txt", std::ios::binary | std::ios::trunc) << "inside";
        for (const char* name : {"new.txt", "copy.txt"}) fs::remove(base / "game/Sub" / name);
        for (const char* name : {"new.txt", "copy.txt"}) fs::remove(base / "outside" / name);
    };
    fs::create_directories(base_ / "game/Sub");
    restore();
    // The swap, between the look-up and the open.
    gamefolder::AfterResolveHook = [] {
        fs::rename(base / "game/Sub", base / "game/Moved");
        linked = velk_test::MakeLink(base / "outside", base / "game/Sub", true);
        if (!linked) {
            fs::create_directory(base / "game/Sub");
            std::ofstream(base / "game/Sub/file.txt", std::ios::binary) << "decoy";
        }
    };
    const auto read = [&](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        Result (*run)(int root);
        const char* movedFile;  // the file the operation made or changed in the resolved folder
        const char* content;    // its content then; null: it is gone
    } cases[] = {
        {"read",
         [](int root) {
             std::vector<std::uint8_t> bytes;
             const Result r = gamefolder::ReadFile(root, "Sub/file.txt", bytes);
             EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "inside");
             return r;
         },
         "file.txt", "inside"},
        {"write", [](int root) { return gamefolder::WriteFile(root, "Sub/new.txt", "x"); },
         "new.txt", "x"},
        {"append", [](int root) { return gamefolder::AppendFile(root, "Sub/file.txt", "+"); },
         "file.txt", "inside+"},
        {"copy",
         [](int root) { return gamefolder::CopyFile(root, "Sub/file.txt", "Sub/copy.txt"); },
         "copy.txt", "inside"},
        {"remove", [](int root) { return gamefolder::RemoveFile(root, "Sub/file.txt"); },
         "file.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        EXPECT_EQ(c.run(root_.Get()), Result::Done);
        const fs::path made = base_ / "game/Moved" / c.movedFile;
        if (c.content) {
            EXPECT_EQ(read(made), c.content);
        } else {
            EXPECT_FALSE(fs::exists(made));
        }
        EXPECT_EQ(read(base_ / "outside/file.txt"), "outside");
        EXPECT_FALSE(fs::exists(base_ / "outside/new.txt"));
        EXPECT_FALSE(fs::exists(base_ / "outside/copy.txt"));
        if (!linked) {
            EXPECT_EQ(read(base_ / "game/Sub/file.txt"), "decoy");
        }
    }
    // A listing opens the folder by its name after the look-up: a link there is refused.
    restore();
    std::vector<std::string> names;
    const Result listed = gamefolder::ListFolder(root_.Get(), "Sub", names);
    EXPECT_EQ(listed, linked ? Result::Outside : Result::Done);
    gamefolder::AfterResolveHook = nullptr;
    restore();
}
#endif

#ifndef _WIN32
// Names on disk that are not valid UTF-8 (possible on Linux only) are found loosely spelt only by
// their own bytes, whether a folder is listed for each look-up or kept in an index: the Latin-1
// byte of "é" never finds a UTF-8 "café", nor one bad byte another.
TEST_P(GameFolderFilesTest, NamesThatAreNotUtf8MatchOnlyTheirOwnBytes) {
    fs::create_directories(base_ / "game/raw");
    Put("game/raw/caf\xC3\xA9.txt", "utf8");
    Put("game/raw/x\xFF.txt", "ff");
    Put("game/raw/Old\xE9.txt", "latin1");
    struct Case {
        const char* path;
        const char* content;  // null: missing
    } cases[] = {
        {"raw/CAF\xC3\x89.TXT", "utf8"},  {"raw/CAF\xC9.txt", nullptr},
        {"raw/caf\xE9.txt", nullptr},     {"raw/X\xFF.TXT", "ff"},
        {"raw/x\xFE.txt", nullptr},       {"raw/OLD\xE9.TXT", "latin1"},
        {"raw/old\xC3\xA9.txt", nullptr}, {"raw/x\xC3\xBF.txt", nullptr},
    };
    for (bool indexed : {false, true}) {
        std::optional<gamefolder::ScopedNameIndex> index;
        if (indexed) index.emplace(root_.Get());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (indexed ? " indexed" : ""));
            std::vector<std::uint8_t> bytes;
            const Result r = gamefolder::ReadFile(root_.Get(), c.path, bytes);
            if (c.content == nullptr) {
                EXPECT_EQ(r, Result::Missing);
                continue;
            }
            ASSERT_EQ(r, Result::Done);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
        }
    }
}
#endif

#ifndef _WIN32
// A named pipe where a file is expected: every open is refused at once instead of waiting for the
// pipe's other end, which a downloaded game folder never provides.
TEST_P(GameFolderFilesTest, ANamedPipeIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((base_ / "game/pipe.png").c_str(), 0600), 0);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gamefolder::ReadFile(root_.Get(), "pipe.png", bytes), Result::Missing);
    gamefolder::Fd fd;
    for (const host::at::FileMode mode :
         {host::at::FileMode::Read, host::at::FileMode::CreateNew, host::at::FileMode::Append}) {
        EXPECT_EQ(gamefolder::OpenInside(root_.Get(), "pipe.png", mode, fd), Result::Failed);
        EXPECT_FALSE(fd.Valid());
    }
    EXPECT_EQ(gamefolder::AppendPlayerFile((base_ / "game/pipe.png").string(), "x"),
              Result::Failed);
    EXPECT_EQ(host::OpenFile((base_ / "game/pipe.png").string(), "rb"), nullptr);
    EXPECT_EQ(host::OpenFile((base_ / "game/pipe.png").string(), "ab"), nullptr);
    EXPECT_EQ(host::OpenFile((base_ / "game").string(), "rb"), nullptr);
}
#endif

// Windows opens "a.png." and "a.png " as "a.png" (and "sub./a.png" as "sub/a.png"), while the
// look-ups here take names as spelt: such a name is refused by the check and by every operation
// on both systems, so a check never passes a name that then opens another file (a link in its
// place included). Names spelt plainly, dots inside them included, still work.
TEST_P(GameFolderFilesTest, NamesEndingInADotOrASpaceAreRefusedOnBothSystems) {
    fs::create_directories(base_ / "game/sub");
    Put("game/a.png", "png");
    Put("game/sub/a.png", "sub png");
    const std::string folder = (base_ / "game").string() + "/";
    for (const char* path : {"a.png.", "a.png ", "a.png. .", "a.png..", "sub./a.png", "sub /a.png",
                             "sub../a.png", "sub\\a.png.", "sub/./a.png ", "..."}) {
        SCOPED_TRACE(std::string("\"") + path + "\"");
        EXPECT_EQ(gamefolder::CheckInside(root_.Get(), path), Result::Outside);
        EXPECT_FALSE(gamefolder::DataNameStaysInside(folder, path));
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(gamefolder::ReadFile(root_.Get(), path, bytes), Result::Outside);
        EXPECT_EQ(gamefolder::WriteFile(root_.Get(), path, "x"), Result::Outside);
    }
    for (const char* path :
         {"a.png", "sub/a.png", "sub//a.png", "a.png.bak", ".hidden", "sub/.a png"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(gamefolder::CheckInside(root_.Get(), path), Result::Done);
        EXPECT_TRUE(gamefolder::DataNameStaysInside(folder, path));
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), "sub\\a.png", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "sub png");
    // Nothing was written under any of the refused names.
    std::vector<std::string> names;
    ASSERT_EQ(gamefolder::ListFolder(root_.Get(), "sub", names), Result::Done);
    EXPECT_EQ(names, std::vector<std::string>{"a.png"});
}

#ifdef _WIN32
// A name in its short (8.3) form opens the file of the long name beside it: no link is on the way,
// so it reads and writes as the long name does.
TEST_P(GameFolderFilesTest, AShortNameReadsAndWritesItsLongOne) {
    Put("game/Data/A long file name.txt", "long");
    const std::u16string full = (base_ / "game/Data/A long file name.txt").u16string();
    char16_t shortPath[1024] = {};
    ASSERT_GT(GetShortPathNameW(full.c_str(), shortPath, 1024), 0u);
    const std::string leaf = fs::path(std::u16string(shortPath)).filename().string();
    ASSERT_NE(leaf, "A long file name.txt");
    ASSERT_NE(leaf.find('~'), std::string::npos);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), "Data/" + leaf, bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "long");
    EXPECT_EQ(gamefolder::WriteFile(root_.Get(), "Data/" + leaf, "new"), Result::Done);
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), "Data/A long file name.txt", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
}
#endif

// A file far below the game folder (its whole path past 260 characters, where Wine's final path of
// a handle stops) reads and writes as any other.
TEST_P(GameFolderFilesTest, AFileDeepBelowTheFolderReadsAndWrites) {
    std::string deep;
    for (int i = 0; i < 4; ++i) deep += std::string(90, static_cast<char>('a' + i)) + "/";
    fs::create_directories(base_ / "game" / deep);
    Put("game/" + deep + "f.txt", "deep");
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), deep + "f.txt", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");
    EXPECT_EQ(gamefolder::WriteFile(root_.Get(), deep + "g.txt", "new"), Result::Done);
    ASSERT_EQ(gamefolder::ReadFile(root_.Get(), deep + "g.txt", bytes), Result::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
}

// Windows opens a device for a name such as "NUL", "nul.png" or "Sub/COM1.png" in any folder (a
// serial port's read may wait for ever), while the look-ups here find no such file: such a name is
// refused on both systems. Names that merely begin like one still work.
TEST_P(GameFolderFilesTest, DeviceNamesAreRefusedOnBothSystems) {
    const std::string folder = (base_ / "game").string() + "/";
    for (const char* path : {"NUL", "nul.png", "Data/COM1.png", "com9", "Aux .txt", "prn.a.b",
                             "LPT3.wav", "CONIN$", "conout$.txt", "COM\xC2\xB9.png", "con/a.png"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(gamefolder::CheckInside(root_.Get(), path), Result::Outside);
        EXPECT_FALSE(gamefolder::DataNameStaysInside(folder, path));
        EXPECT_EQ(gamefolder::WriteFile(root_.Get(), path, "x"), Result::Outside);
    }
    for (const char* path : {"console.png", "NULL.png", "COM10.png", "LPT0", "COM", "auxi/a.png",
                             "a.nul", "Data/my con.png"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(gamefolder::CheckInside(root_.Get(), path), Result::Done);
        EXPECT_TRUE(gamefolder::DataNameStaysInside(folder, path));
    }
}

TEST_P(GameFolderFilesTest, NameChecksAndTheirFolderListingsCountTowardTheFramesSteps) {
    const std::string folder = (base_ / "game").string() + "/";
    const std::int32_t savedCounter = CommandStepCounter;
    CommandStepCounter = 0;
    // A name spelt as on disk is found without a listing: it costs the file's opening alone.
    EXPECT_TRUE(gamefolder::DataNameStaysInside(folder, "A.txt"));
    EXPECT_EQ(CommandStepCounter, static_cast<std::int32_t>(kFileOpenSteps));
    // A name refused as text opens nothing and costs nothing here (its report counts elsewhere).
    EXPECT_FALSE(gamefolder::DataNameStaysInside(folder, "../outside/x"));
    EXPECT_EQ(CommandStepCounter, static_cast<std::int32_t>(kFileOpenSteps));
    // A missing name is looked for whatever its case: each listing counts as well.
    CommandStepCounter = 0;
    const std::uint64_t before = gamefolder::CaseListingCount();
    EXPECT_TRUE(gamefolder::DataNameStaysInside(folder, "Data/missing.png"));
    const std::uint64_t listed = gamefolder::CaseListingCount() - before;
    EXPECT_GE(listed, 1u);
    EXPECT_EQ(static_cast<std::uint64_t>(CommandStepCounter),
              kFileOpenSteps + listed * kFolderListingSteps);
    // So a script naming a missing file at every step meets the frame's budget after a few
    // thousand checks, not millions.
    const auto most = static_cast<int>(kCommandStepLimit / kFolderListingSteps);
    for (int checks = 1; checks < most && CommandStepCounter < kCommandStepLimit; ++checks)
        gamefolder::DataNameStaysInside(folder, "Data/missing.png");
    EXPECT_EQ(CommandStepCounter, kCommandStepLimit);
    CommandStepCounter = savedCounter;
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, GameFolderFilesTest, ::testing::Bool());

}  // namespace
