/*
 * Checks how MakeFullPath joins a path to a base folder and resolves "." and "..", and how two
 * split functions cut a path into folder, name and extension. The joining cases are mostly tables
 * of path, base and expected text run through Full, which makes the call and hands back the
 * result. Buffer sizes are passed in bytes while text is counted in 16-bit units, so a limit of 10
 * units is written as 10 * 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "Main/DxFile.h"

namespace {

using ZiDaz::MakeFullPath;

// The default of 2048 bytes is the whole of out, 1024 units of two bytes, so a caller may pass a
// smaller size but not a larger one.
std::u16string Full(const char16_t* path, const char16_t* base, std::size_t bytes = 2048) {
    char16_t out[1024];
    // With '#' everywhere, the returned string can end only at a terminator that MakeFullPath
    // wrote.
    for (char16_t& c : out) c = u'#';
    EXPECT_EQ(MakeFullPath(path, out, bytes, base), 0);
    return out;
}

TEST(MakeFullPath, ResolvesAgainstTheBase) {
    struct Case {
        const char16_t* path;
        const char16_t* base;
        const char16_t* expected;
    };
    // Text from the path comes out with backslashes while the base keeps its own separators, hence
    // mixed results such as /home/u/game\Data. In "data/./x/../map.dat" the "." is dropped and
    // ".." cancels x, but a ".." that ends the path stays as text, as in C:\a\.. below.
    const Case cases[] = {
        {u"data\\map.dat", u"C:\\game", u"C:\\game\\data\\map.dat"},
        {u"data/./x/../map.dat", u"C:\\game", u"C:\\game\\data\\map.dat"},
        {u"data\\map.dat", u"C:\\game\\", u"C:\\game\\data\\map.dat"},
        {u"\\other\\x.txt", u"D:\\game", u"D:\\other\\x.txt"},
        {u"E:x.txt", u"C:\\game", u"E:\\x.txt"},
        {u"E:\\a\\..\\b", u"C:\\game", u"E:\\b"},
        {u"C:\\a\\..", u"C:\\game", u"C:\\a\\.."},
        {u"C:\\..\\..\\x", u"C:\\game", u"C:\\x"},  // the drive is never removed
        {u"a//b\\\\c", u"C:\\g", u"C:\\g\\a\\b\\c"},
        {u"a/b/", u"C:\\g", u"C:\\g\\a\\b"},
        {u"ab1:\\x", u"C:\\g", u"ab1:\\x"},
        {u"\xD840\xDC00:\\x", u"C:\\g", u"\xD840\xDC00:\\x"},  // a drive run with a surrogate pair
        {u"", u"C:\\g", u"C:\\g"},
        // Host folders without drives: a rooted path starts at the root and ".." stops there.
        {u"Data\\BasicData\\Game.dat", u"/home/u/game", u"/home/u/game\\Data\\BasicData\\Game.dat"},
        {u"\\etc\\x", u"/home/u", u"\\etc\\x"},
        {u"../../../../x", u"/home/u", u"/x"},
        {u"../x", u"/", u"/x"},
        // A ':' in a host folder's name is no drive: ".." climbs past it.
        {u"../x", u"/home/u/a:b", u"/home/u\\x"},
        {u"..\\..\\x", u"/home/u/a:b/c", u"/home/u\\x"},
    };
    for (const Case& c : cases) {
        // The label narrows each unit to a char, which garbles the surrogate case in the message
        // only; the comparison uses the full text.
        SCOPED_TRACE(
            std::string(c.expected, c.expected + std::char_traits<char16_t>::length(c.expected)));
        EXPECT_EQ(Full(c.path, c.base), c.expected);
    }
    EXPECT_EQ(Full(nullptr, u"C:\\base"), u"C:\\base");
}

// A path that starts with two separators: on Windows a network share ("\\server\share"), or a
// path past the name parser ("\\?\C:\..."), whose start names its root and stays whole, ".."
// never climbing above it; anywhere else two separators are one root.
TEST(MakeFullPath, TwoSeparatorsStartARoot) {
    struct Case {
        const char16_t* path;
        const char16_t* base;
        const char16_t* expected;
    };
#ifdef _WIN32
    const Case cases[] = {
        {u"\\\\server\\share\\f", u"C:\\game", u"\\\\server\\share\\f"},
        {u"//server/share/a/b", u"C:\\game", u"\\\\server\\share\\a\\b"},
        {u"\\\\server\\share\\a\\..\\..\\..\\f", u"C:\\game", u"\\\\server\\share\\f"},
        {u"\\\\server", u"C:\\game", u"\\\\server"},
        {u"\\\\?\\C:\\a\\..\\b.txt", u"C:\\game", u"\\\\?\\C:\\b.txt"},
        {u"\\\\?\\C:\\..\\x", u"C:\\game", u"\\\\?\\C:\\x"},
        {u"\\\\?\\UNC\\srv\\share\\a\\..\\..\\..\\x", u"C:\\game", u"\\\\?\\UNC\\srv\\share\\x"},
        {u"//./unc/srv/share/../x", u"C:\\game", u"\\\\.\\unc\\srv\\share\\x"},
        {u"..\\..\\..\\..\\x", u"\\\\?\\UNC\\srv\\share\\game", u"\\\\?\\UNC\\srv\\share\\x"},
        // With the current folder on a share: a rooted path starts at the share, ".." stops there.
        {u"Data\\x.png", u"\\\\server\\share\\game", u"\\\\server\\share\\game\\Data\\x.png"},
        {u"\\x.png", u"\\\\server\\share\\game", u"\\\\server\\share\\x.png"},
        {u"..\\..\\..\\x.png", u"\\\\server\\share\\game", u"\\\\server\\share\\x.png"},
    };
#else
    // The leading pair shrinks to one separator: a backslash when it comes from the path, the
    // base's own slash when it comes from the base.
    const Case cases[] = {
        {u"\\\\server\\share\\f", u"C:\\game", u"\\server\\share\\f"},
        {u"//home/u/../../../x", u"/home/u", u"\\x"},
        {u"../../../x", u"//home/u", u"/x"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(c.expected, c.expected + std::char_traits<char16_t>::length(c.expected)));
        EXPECT_EQ(Full(c.path, c.base), c.expected);
    }
}

TEST(MakeFullPath, StaysInsideTheOutputBuffer) {
    char16_t out[16];
    for (char16_t& c : out) c = u'#';
    MakeFullPath(u"aaaa\\bbbb\\cccc\\dddd", out, 10 * 2, u"C:\\base");
    EXPECT_EQ(std::u16string(out), u"C:\\base\\a");  // 9 units and the terminator
    // Unit 10 is the first one past the 20 bytes granted, so its '#' must survive.
    EXPECT_EQ(out[10], u'#');
    for (char16_t& c : out) c = u'#';
    // Two bytes hold one unit, and the terminator takes it.
    MakeFullPath(u"x", out, 2, u"C:\\base");
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], u'#');
}

TEST(SplitPath, AtLastSeparatorAndExtension) {
    char16_t name[64], folder[64];
    // Either kind of separator can be the last one, and the one at the cut lands in neither part.
    ZiDaz::SplitPathAtLastSeparator(u"a/b\\c.txt", name, sizeof name, folder, sizeof folder);
    EXPECT_EQ(std::u16string(name), u"c.txt");
    EXPECT_EQ(std::u16string(folder), u"a/b");
    ZiDaz::SplitPathAtLastSeparator(u"c.txt", name, sizeof name, folder, sizeof folder);
    EXPECT_EQ(std::u16string(name), u"c.txt");
    EXPECT_EQ(std::u16string(folder), u"");
    // Without a separator the drive's colon ends the folder part; a null folder with size 0 asks
    // for the name alone.
    ZiDaz::SplitPathAtLastSeparator(u"C:x", name, sizeof name, nullptr, 0);
    EXPECT_EQ(std::u16string(name), u"x");
    // Both sizes include the terminator: 4 units leave "lon" and 2 units leave "d".
    ZiDaz::SplitPathAtLastSeparator(u"dir\\longname", name, 4 * 2, folder, 2 * 2);
    EXPECT_EQ(std::u16string(name), u"lon");
    EXPECT_EQ(std::u16string(folder), u"d");

    char16_t base[64], extension[64];
    ZiDaz::SplitBaseNameAndExtension(u"dir\\movie.data.ogv", base, sizeof base, extension,
                                     sizeof extension);
    EXPECT_EQ(std::u16string(base), u"movie.data");
    EXPECT_EQ(std::u16string(extension), u"ogv");
    // The only dot is in the folder, so it starts no extension.
    ZiDaz::SplitBaseNameAndExtension(u"x.y\\noext", base, sizeof base, extension, sizeof extension);
    EXPECT_EQ(std::u16string(base), u"noext");
    EXPECT_EQ(std::u16string(extension), u"");
    std::u16string longName(400, u'n');
    ZiDaz::SplitBaseNameAndExtension((longName + u".ext").c_str(), base, sizeof base, nullptr, 0);
    EXPECT_EQ(std::u16string(base).size(), 63u);
}

}  // namespace
