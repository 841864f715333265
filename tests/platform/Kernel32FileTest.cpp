#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/KernelObject.h"

namespace {

using namespace platform::kernel32;

std::u16string U16(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

std::string U8(const char16_t* text) {
    std::string out;
    platform::Utf16ToUtf8(text, out);
    return out;
}

class Kernel32File : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk-k32file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void Write(const std::string& relative, const std::string& content) {
        std::string path = root_ + "/" + relative;
        for (std::size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0755);
        }
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) {
        std::ifstream in(root_ + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::u16string Path(const std::string& relative) { return U16(root_ + "/" + relative); }

    HANDLE Open(const std::string& relative, DWORD access = GENERIC_READ,
                DWORD disposition = OPEN_EXISTING) {
        return CreateFileW(Path(relative).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // The names FindFirstFile/FindNextFile list for a pattern inside the root folder.
    std::vector<std::string> List(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Path(pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(U8(data.cFileName));
        while (FindNextFileW(search, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    std::string root_;
};

TEST_F(Kernel32File, ReadsWritesSeeksAndMeasures) {
    HANDLE file = Open("a.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "3456");
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_END), 9u);
    EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));  // short at the end, not a failure
    EXPECT_EQ(done, 1u);
    EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
    EXPECT_EQ(done, 0u);

    // Errors: before the start, bad origin; the position stays where it was.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);

    // 64-bit positions through the high part; without it a position past 4 GB is refused.
    LONG highPart = 1;
    EXPECT_EQ(SetFilePointer(file, 5, &highPart, FILE_BEGIN), 5u);
    EXPECT_EQ(highPart, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(CloseHandle(file));

    // A closed handle is refused, not reused.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CloseHandle(file));
}

// The library tells a file with other names (hard links) by the count of names of the open file.
TEST_F(Kernel32File, FileInformationCountsTheNamesOfTheOpenFile) {
    Write("one.txt", "12345");
    HANDLE file = Open("one.txt");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A second name made while the file is open counts at once: the count is the file's own.
    ASSERT_EQ(::link((root_ + "/one.txt").c_str(), (root_ + "/two.txt").c_str()), 0);
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_FALSE(GetFileInformationByHandle(file, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Kernel32File, DispositionsAndTheirErrors) {
    Write("old.txt", "old");
    Write("sub/keep.txt", "x");
    struct Case {
        const char* name;
        DWORD access;
        DWORD disposition;
        bool opens;
        DWORD error;          // GetLastError after the call
        const char* content;  // the file afterwards (null: must not exist)
    };
    const Case cases[] = {
        {"old.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"new1.txt", GENERIC_WRITE, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"old.txt", GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {"missing.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"nofolder/x.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
        {"nofolder/x.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
        {"old.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"new2.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"sub", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
        {"sub", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, nullptr},
        {"old.txt", GENERIC_READ, 0, false, ERROR_INVALID_PARAMETER, "old"},
        {"old.txt", GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER, "old"},
        {"old.txt", GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " disposition " + std::to_string(c.disposition));
        HANDLE file = Open(c.name, c.access, c.disposition);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        struct stat info;
        bool isFile = stat((root_ + "/" + c.name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (c.content) {
            EXPECT_TRUE(isFile);
            EXPECT_EQ(Read(c.name), c.content);
        } else {
            EXPECT_FALSE(isFile);
        }
    }
}

TEST_F(Kernel32File, AccessRightsAreKept) {
    Write("f.txt", "abc");
    HANDLE reader = Open("f.txt", GENERIC_READ);
    DWORD done = 5;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(done, 0u);
    CloseHandle(reader);
    HANDLE writer = Open("f.txt", GENERIC_WRITE);
    char c;
    EXPECT_FALSE(ReadFile(writer, &c, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(writer);
    if (geteuid() != 0) {  // root reads anything
        chmod((root_ + "/f.txt").c_str(), 0);
        EXPECT_EQ(Open("f.txt"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

TEST_F(Kernel32File, LooselySpeltPathsResolveCaseInsensitively) {
    Write("Data/BasicData/GAME.DAT", "game");
    Write("Data/Picture/Face.png", "face");
    HANDLE file = Open("Data\\BasicData\\Game.dat");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8];
    DWORD done = 0;
    ReadFile(file, buffer, 8, &done, nullptr);
    EXPECT_EQ(std::string(buffer, done), "game");
    CloseHandle(file);
    for (const char* spelling :
         {"data/basicdata/game.dat", "DATA\\BASICDATA/game.DAT", "Data//BasicData\\\\Game.dat",
          "data/picture/../BasicData/game.dat"}) {
        SCOPED_TRACE(spelling);
        file = Open(spelling);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    // A new file in a loosely spelt folder goes into the existing folder, under its own name.
    file = Open("data/PICTURE/New.png", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(access((root_ + "/Data/Picture/New.png").c_str(), F_OK), 0);
    // A drive is taken from the root.
    file = CreateFileW((u"C:" + Path("Data\\BasicData\\game.dat")).c_str(), GENERIC_READ, 0,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Names outside ASCII fold too.
    Write("Ärger/Öl.txt", "x");
    file = Open("äRGER/öL.TXT");
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileW(Path("data/picture/new.PNG").c_str()));
    EXPECT_NE(access((root_ + "/Data/Picture/New.png").c_str(), F_OK), 0);
}

TEST_F(Kernel32File, MovesNeverReplaceWhatIsThere) {
    Write("a.dat", "first");
    Write("b.dat", "second");
    // An existing target, in any spelling, stays as it was, and so does the source.
    for (const char* target : {"b.dat", "B.DAT"}) {
        SetLastError(0);
        EXPECT_FALSE(MoveFileW(Path("a.dat").c_str(), Path(target).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(Read("a.dat"), "first");
    EXPECT_EQ(Read("b.dat"), "second");

    // A free name: the file moves, found through a loosely spelt source.
    ASSERT_TRUE(MoveFileW(Path("A.Dat").c_str(), Path("a.dat.broken").c_str()));
    EXPECT_EQ(Read("a.dat.broken"), "first");
    EXPECT_NE(access((root_ + "/a.dat").c_str(), F_OK), 0);
    // Folders move too, and the narrow form takes the same paths.
    Write("sub/x.txt", "x");
    ASSERT_TRUE(MoveFileA((root_ + "/sub").c_str(), (root_ + "/moved").c_str()));
    EXPECT_EQ(Read("moved/x.txt"), "x");
    EXPECT_FALSE(MoveFileA((root_ + "/moved").c_str(), (root_ + "/b.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // Missing sources and target folders.
    EXPECT_FALSE(MoveFileW(Path("none.dat").c_str(), Path("c.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(Path("b.dat").c_str(), Path("nofolder/c.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Read("b.dat"), "second");
    EXPECT_FALSE(MoveFileW(nullptr, Path("c.dat").c_str()));
}

// A change lands only on the exact name or on the one file that matches ignoring case; with
// several spellings present nothing is picked among them, and a new file keeps its spelling.
TEST_F(Kernel32File, ChangesNeverPickAmongSpellings) {
    Write("one/log.txt", "only");
    EXPECT_TRUE(DeleteFileW(Path("one/Log.txt").c_str()));  // the one match, as Windows would
    EXPECT_NE(access((root_ + "/one/log.txt").c_str(), F_OK), 0);

    Write("two/log.txt", "lower");
    Write("two/LOG.TXT", "upper");
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(Path("two/Log.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(Path("two/Log.txt").c_str(), Path("two/moved.txt").c_str()));
    HANDLE file = Open("two/Log.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(Read("two/log.txt"), "lower");
    EXPECT_EQ(Read("two/LOG.TXT"), "upper");
    EXPECT_EQ(access((root_ + "/two/Log.txt").c_str(), F_OK), 0);
    // Reading still finds a file in any spelling, and the exact name wins when it exists.
    EXPECT_EQ(Read("two/Log.txt"), "");
    EXPECT_TRUE(DeleteFileW(Path("two/Log.txt").c_str()));
    EXPECT_EQ(Read("two/log.txt"), "lower");

    // A new file is made under its own spelling beside another one.
    Write("three/log.txt", "other");
    file = Open("three/Log.txt", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(Read("three/log.txt"), "other");
    EXPECT_EQ(access((root_ + "/three/Log.txt").c_str(), F_OK), 0);
}

// Names that are not valid UTF-8 stay distinct: each listed name opens its own file.
TEST_F(Kernel32File, NamesThatAreNotUtf8KeepTheirBytes) {
    const std::string names[] = {"x\xFF", "x\xFE", "x\xC3", "x\xED\xA0\x80", "\xE3\x81"};
    for (const std::string& name : names) Write("raw/" + name, "content of " + name);
    std::vector<std::string> listed;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Path("raw/*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        std::u16string name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        HANDLE file = CreateFileW((Path("raw/") + name).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        char buffer[64];
        DWORD done = 0;
        ReadFile(file, buffer, sizeof buffer, &done, nullptr);
        CloseHandle(file);
        listed.push_back(std::string(buffer, done));
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back("content of " + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // The conversions give the bytes back, and other unpaired surrogates (which Windows names
    // may hold) come back as themselves.
    for (const std::string& name : names) EXPECT_EQ(U8(U16(name).c_str()), name);
    for (const std::u16string lone : {u"\xDC00", u"\xD800", u"\xD800\xD800x", u"a\xDFFF\xDBFF"}) {
        std::string out;
        ASSERT_TRUE(platform::Utf16ToUtf8(lone, out));
        EXPECT_EQ(platform::Utf8ToUtf16(out), lone);
    }
    EXPECT_TRUE(DeleteFileW((Path("raw/") + U16("x\xFF")).c_str()));
    EXPECT_EQ(Read("raw/x\xFE"), "content of x\xFE");
}

// One fold serves the comparison, the listings' order and the runtime's name index: two names
// have one folded key exactly when they compare equal, and a byte that is not valid UTF-8 matches
// only the same byte.
TEST(NameFolding, KeysAgreeWithTheComparisonAndBadBytesMatchOnlyThemselves) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Game.dat", "GAME.DAT", true},
        {"caf\xC3\xA9", "CAF\xC3\x89", true},            // é and É
        {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92", true},  // αβ and ΑΒ
        {"x\xFF", "X\xFF", true},                        // the same bad byte, the rest folded
        {"x\xFF", "x\xFE", false},                       // two bad bytes
        {"caf\xE9", "caf\xC3\xA9", false},               // the Latin-1 byte of é is not é
        {"caf\xE9", "CAF\xC9", false},                   // nor that of É its capital
        {"\xC1\x81", "A", false},                        // an overlong 'A'
        {"\xC1\x81", "\xC1\x81", true},
        {"\xED\xA0\x80", "\xF0\x90\x80\x80", false},  // a surrogate spelt in UTF-8
        {"\xE3\x81", "\xE3\x81\x82", false},          // a cut sequence and the whole one
        {"\xE3\x81", "\xE3", false},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},  // above the basic plane
        {"a\xC3", "a\xC3\x80", false},
        {"", "\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(platform::NamesEqualIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(platform::FoldedName(c.a) == platform::FoldedName(c.b), c.equal);
        // Through UTF-16 and back, the bytes are kept.
        std::string back;
        ASSERT_TRUE(platform::Utf16ToUtf8(platform::Utf8ToUtf16(c.a), back));
        EXPECT_EQ(back, c.a);
    }
    // A bad byte's code is one no valid text folds to.
    EXPECT_EQ(platform::FoldedName("a\xFF"), (std::u32string{U'A', 0xDCFF}));
}

TEST_F(Kernel32File, HostileAndBrokenPathsFailCleanly) {
    // An unpaired surrogate is a name Windows allows: absent, it is not found; made, it opens.
    const std::u16string lone = Path("") + std::u16string{u'a', 0xD800, u'b'};
    EXPECT_EQ(CreateFileW(lone.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE made = CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    EXPECT_EQ(access((root_ + "/a\xED\xA0\x80" + "b").c_str(), F_OK), 0);
    EXPECT_TRUE(DeleteFileW(lone.c_str()));
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(u"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    std::u16string longName = Path(std::string(5000, 'x'));
    EXPECT_EQ(CreateFileW(longName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(Path("nothing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    Write("dir/x", "");
    EXPECT_FALSE(DeleteFileW(Path("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(lone.c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileW(nullptr, &data));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

// A game folder arrives as any download does: a named pipe where a file is expected must not
// block the player, and nothing is written through a link in the file's own place.
TEST_F(Kernel32File, OnlyRegularFilesOpenAndWritesNeverFollowALink) {
    Write("outside/victim", "victim");
    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink((root_ + "/outside/victim").c_str(), (root_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/outside/new").c_str(), (root_ + "/dangling").c_str()), 0);
    struct Case {
        const char* name;
        DWORD access;
        DWORD disposition;
        bool opens;
    };
    const Case cases[] = {
        {"pipe", GENERIC_READ, OPEN_EXISTING, false},
        {"pipe", GENERIC_READ, OPEN_ALWAYS, false},
        {"pipe", GENERIC_WRITE, CREATE_ALWAYS, false},
        {"pipe", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},
        {"link", GENERIC_WRITE, CREATE_ALWAYS, false},
        {"link", GENERIC_WRITE, OPEN_ALWAYS, false},
        {"link", GENERIC_WRITE, TRUNCATE_EXISTING, false},
        {"dangling", GENERIC_WRITE, CREATE_ALWAYS, false},
        // Reading through a link stays as Windows has it: the game's own data may be linked in.
        {"link", GENERIC_READ, OPEN_EXISTING, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " access " + std::to_string(c.access) + " disposition " +
                     std::to_string(c.disposition));
        HANDLE file = Open(c.name, c.access, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    EXPECT_EQ(Read("outside/victim"), "victim");
    EXPECT_FALSE(std::ifstream(root_ + "/outside/new").good());
}

// A game unpacked by tar keeps its links: a name inside the game folder (the current folder, or a
// folder the host named) that a link takes out of it is not read; one that stays inside is.
TEST_F(Kernel32File, ReadsNeverFollowALinkOutOfTheGameFolder) {
    Write("outside/victim", "victim");
    Write("game/real.txt", "real");
    Write("game/Sub/deep.txt", "deep");
    auto link = [&](const std::string& target, const std::string& name) {
        ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
    };
    link("../outside/victim", "game/key.txt");
    link(root_ + "/outside", "game/Picture");
    link("real.txt", "game/alias.txt");
    link("Sub", "game/Folder");
    link("../../outside/victim", "game/Sub/up.txt");
    link("game", "named");  // the host names the game folder through a link
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root_ + "/game").c_str()), 0);
    platform::AddHostFolder(root_ + "/named");

    struct Case {
        std::string path;
        const char* content;  // null: refused
    };
    const Case cases[] = {
        {"key.txt", nullptr},
        {"KEY.TXT", nullptr},
        {"Picture\\victim", nullptr},
        {"Sub/up.txt", nullptr},
        {"Sub/../key.txt", nullptr},
        {root_ + "/game/key.txt", nullptr},
        {root_ + "/named/key.txt", nullptr},
        {root_ + "/named/Picture/victim", nullptr},
        {"alias.txt", "real"},
        {"Folder/deep.txt", "deep"},
        {root_ + "/named/alias.txt", "real"},
        {root_ + "/named/Folder/deep.txt", "deep"},
        // Named outside the game folder, a file is where the name says: the host's own business.
        {root_ + "/outside/victim", "victim"},
        {"../outside/victim", "victim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE file = CreateFileW(U16(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.content == nullptr) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        } else {
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            if (file == INVALID_HANDLE_VALUE) continue;
            char got[16] = {};
            DWORD read = 0;
            EXPECT_TRUE(ReadFile(file, got, sizeof got, &read, nullptr));
            EXPECT_EQ(std::string(got, read), c.content);
            EXPECT_TRUE(CloseHandle(file));
        }
    }
    platform::ForgetHostFolders();
    ASSERT_EQ(chdir(saved), 0);
}

// A folder of the game swapped for a link out of it while the player saves, moves aside or
// deletes a file there: each write, move and delete is refused or lands in the game's own folder,
// never in the one the link names, however the swap falls between the look at the folder and the
// change in it.
TEST_F(Kernel32File, AFolderSwappedForALinkMeanwhileGetsNothingWrittenMovedOrDeletedOutside) {
    Write("outside/victim.txt", "victim");
    Write("game/Sub/victim.txt", "own");
    ASSERT_EQ(symlink("../outside", (root_ + "/game/Swap").c_str()), 0);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root_ + "/game").c_str()), 0);
    // A move out of, or into, the linked folder is refused.
    for (const auto& [from, to] : {std::pair{"Swap/victim.txt", "moved.txt"},
                                   std::pair{"Sub/victim.txt", "Swap/moved.txt"}}) {
        SCOPED_TRACE(std::string(from) + " to " + to);
        EXPECT_FALSE(MoveFileW(U16(from).c_str(), U16(to).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Sub and Swap trade places, atomically, until the player is done.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) {
            syscall(SYS_renameat2, AT_FDCWD, "Sub", AT_FDCWD, "Swap", RENAME_EXCHANGE);
        }
    });
    const std::u16string shot = U16("Sub/shot.png"), victim = U16("Sub/victim.txt"),
                         aside = U16("Sub/victim.txt.broken");
    for (int i = 0; i < 4000; ++i) {
        HANDLE file = CreateFileW(shot.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(file, "shot", 4, &written, nullptr));
            EXPECT_TRUE(CloseHandle(file));
        }
        MoveFileW(victim.c_str(), aside.c_str());
        DeleteFileW(victim.c_str());
    }
    done = true;
    swapper.join();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(Read("outside/victim.txt"), "victim");
    EXPECT_FALSE(std::ifstream(root_ + "/outside/shot.png").good());
    EXPECT_FALSE(std::ifstream(root_ + "/outside/victim.txt.broken").good());
}

TEST_F(Kernel32File, WildcardsMatchAsWindowsDoes) {
    for (const char* name : {"a.png", "B.PNG", "a.b.png", "icon1.png", "icon12.png", "icon123.png",
                             "icon1234.png", "noext", "x.pngx", ".hidden", "abc", "a.c"}) {
        Write(std::string("w/") + name, "");
    }
    using Names = std::vector<std::string>;
    const Names all = {".",           "..",           ".hidden", "a.b.png",   "a.c",
                       "a.png",       "abc",          "B.PNG",   "icon1.png", "icon12.png",
                       "icon123.png", "icon1234.png", "noext",   "x.pngx"};
    struct Case {
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        {"*", all},
        {"*.*", all},
        {"*.png",
         {"a.b.png", "a.png", "B.PNG", "icon1.png", "icon12.png", "icon123.png", "icon1234.png"}},
        {"*.PNG",
         {"a.b.png", "a.png", "B.PNG", "icon1.png", "icon12.png", "icon123.png", "icon1234.png"}},
        {"icon???.png", {"icon1.png", "icon12.png", "icon123.png"}},
        {"icon?.png", {"icon1.png"}},
        {"a?c", {"a.c", "abc"}},
        {"*.", {".", "..", "abc", "noext"}},
        {"noext.*", {"noext"}},
        {"a*", {"a.b.png", "a.c", "a.png", "abc"}},
        {"*c", {"a.c", "abc"}},
        {"ABC", {"abc"}},
        {"*.pn", {}},
        {"?bc", {"abc"}},
        {"a??", {"abc"}},  // a "?" run at the end never takes a dot
        {"zzz*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(List(std::string("w/") + c.pattern), c.expected);
    }
}

// Stars never try every split of a long name: a name of 255 letters against many stars comes
// back at once (trying every split takes years), matched or refused as it should be.
TEST_F(Kernel32File, ManyStarsOverALongNameMatchAtOnce) {
    const std::string longName(255, 'a');
    Write("long/" + longName, "");
    Write("long/" + std::string(120, 'a') + ".txt", "");
    using Names = std::vector<std::string>;
    EXPECT_EQ(List("long/*a*a*a*a*a*b"), Names{});
    EXPECT_EQ(List("long/*a*a*a*a*a*b*"), Names{});
    EXPECT_EQ(List("long/*a*a*a*a*a"), Names{longName});
    EXPECT_EQ(List("long/*A*a*a*a*a*.txt"), Names{std::string(120, 'a') + ".txt"});
    EXPECT_EQ(List("long/a*a*a?a*a??"), Names{longName});
    EXPECT_EQ(List("long/*a*a*a*a*a*.*"), (Names{std::string(120, 'a') + ".txt", longName}));
}

TEST_F(Kernel32File, FindReportsKindSizeAttributesAndTimes) {
    Write("f/file.bin", std::string(1234, 'z'));
    Write("f/Sub/x", "");
    struct timespec times[2] = {{1000000000, 0}, {1262304000, 500000000}};  // mtime 2010-01-01
    utimensat(AT_FDCWD, (root_ + "/f/file.bin").c_str(), times, 0);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Path("F/FILE.BIN").c_str(), &data);  // loose folder spelling
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(U8(data.cFileName), "file.bin");
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    SYSTEMTIME written;
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &written));
    EXPECT_EQ(written.wYear, 2010);
    EXPECT_EQ(written.wMonth, 1);
    EXPECT_EQ(written.wDay, 1);
    EXPECT_EQ(written.wMilliseconds, 500);
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));

    search = FindFirstFileW(Path("f/sub").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(U8(data.cFileName), "Sub");
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x3)));
    FindClose(search);

    EXPECT_EQ(FindFirstFileW(Path("f/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(Path("nofolder/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(Path("f/file.bin/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAA narrow;
    search = FindFirstFileA((root_ + "\\f\\*.bin").c_str(), &narrow);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(narrow.cFileName, "file.bin");
    EXPECT_EQ(narrow.nFileSizeLow, 1234u);
    FindClose(search);
}

TEST(Kernel32FileTime, ConvertsToCalendarAndLocalTime) {
    struct Case {
        std::uint64_t ticks;
        SYSTEMTIME expected;  // year, month, day of week, day, h, m, s, ms
    };
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {125911584000000000ULL, {2000, 1, 6, 1, 0, 0, 0, 0}},
        {125963012967890000ULL, {2000, 2, 2, 29, 12, 34, 56, 789}},
        {0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME time{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
        SYSTEMTIME out;
        ASSERT_TRUE(FileTimeToSystemTime(&time, &out));
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0)
            << out.wYear << "-" << out.wMonth << "-" << out.wDay << " dow " << out.wDayOfWeek << " "
            << out.wHour << ":" << out.wMinute << ":" << out.wSecond << "." << out.wMilliseconds;
    }
    FILETIME negative{0, 0x80000000u};
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));

    const char* savedTz = std::getenv("TZ");
    std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME utc{static_cast<DWORD>(116444736000000000ULL),
                 static_cast<DWORD>(116444736000000000ULL >> 32)};
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &out));
    EXPECT_EQ(out.wHour, 9);
    if (savedTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(Kernel32File, CurrentFolderTempNamesAndModuleName) {
    Write("Game/Data/x", "");
    char16_t saved[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Path("GAME\\data").c_str()));
    char16_t now[4096];
    DWORD length = GetCurrentDirectoryW(4096, now);
    EXPECT_EQ(U8(now), root_ + "/Game/Data");
    EXPECT_EQ(length, root_.size() + 10);
    EXPECT_EQ(GetCurrentDirectoryW(3, now), length + 1);  // too small: the size needed
    char narrow[4096];
    EXPECT_EQ(GetCurrentDirectoryA(4096, narrow), length);
    HANDLE relative = CreateFileW(u"X", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(relative, INVALID_HANDLE_VALUE);  // relative paths resolve in the current folder
    CloseHandle(relative);
    EXPECT_FALSE(SetCurrentDirectoryW(Path("nothing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(SetCurrentDirectoryW(saved));

    char16_t temp[MAX_PATH];
    DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(tempLength, 0u);
    EXPECT_EQ(temp[tempLength - 1], u'/');
    char16_t name[MAX_PATH];
    UINT unique = GetTempFileNameW(Path("").c_str(), u"tmpx", 0, name);
    ASSERT_NE(unique, 0u);
    std::string created = U8(name);
    EXPECT_EQ(created.rfind(root_ + "/tmp", 0), 0u) << created;
    EXPECT_EQ(created.substr(created.size() - 4), ".tmp");
    EXPECT_EQ(access(created.c_str(), F_OK), 0);  // unique 0 creates the file
    UINT second = GetTempFileNameW(Path("").c_str(), u"tmp", 0, name);
    EXPECT_NE(U8(name), created);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(GetTempFileNameW(Path("x").c_str(), u"ab", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(U8(name), root_ + "/x\\ab1A2B.tmp");
    EXPECT_EQ(GetTempFileNameW(Path("nofolder/").c_str(), u"tmp", 0, name), 0u);

    char exe[4096];
    ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(exeLength, 0);
    char16_t module[4096];
    EXPECT_EQ(GetModuleFileNameW(nullptr, module, 4096), static_cast<DWORD>(exeLength));
    EXPECT_EQ(U8(module), std::string(exe, static_cast<std::size_t>(exeLength)));
    EXPECT_EQ(GetModuleFileNameW(nullptr, module, 4), 4u);  // cut and terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(module[3], 0);
}

TEST_F(Kernel32File, ClosedFilesGiveBackTheirDescriptors) {
    Write("f", "x");
    std::size_t before = platform::OpenHandleCount();
    for (int i = 0; i < 3000; ++i) {  // more than the usual 1,024 descriptors
        HANDLE file = Open("f");
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << i;
        ASSERT_TRUE(CloseHandle(file));
    }
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

}  // namespace
