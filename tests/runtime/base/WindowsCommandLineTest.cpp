#include "runtime/base/WindowsCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

// What the restart hands the new Game.exe reads back as the same arguments: a game folder with
// blanks (the path made absolute from a current folder such as "C:\My Games"), quotes, backslashes
// before a quote or at the end, an empty argument and a tab.
TEST(WindowsCommandLine, TheRestartsLineReadsBackAsItsArguments) {
    const Arguments cases[] = {
        {"C:/My Games/Quest/", "-f", "Data2"},
        {"C:\\My Games\\Quest\\", "Test_Of_Main"},
        {"/home/a b/\"quoted\" game/", "Use_Debug_Window"},
        {"a\\\\\"b", "tail\\\\", "\"", ""},
        {"tab\there", "x"},
        {"C:/Games/Quest/", "-f", "Data"},
    };
    for (const Arguments& arguments : cases) {
        const std::string line = JoinWindowsCommandLine(arguments);
        EXPECT_EQ(SplitWindowsCommandLine(line), arguments) << line;
    }
    // Plain arguments are written as they are.
    EXPECT_EQ(JoinWindowsCommandLine({"C:/Games/Quest/", "-f", "Data"}), "C:/Games/Quest/ -f Data");
    EXPECT_EQ(JoinWindowsCommandLine({"C:/My Games/"}), "\"C:/My Games/\"");
}

// Lines written by hand or by the editor: without quotes they split at blanks as the player has
// always read them; quotes group, and the C library's backslash rules hold.
TEST(WindowsCommandLine, LinesSplitAsWindowsProgramsSplitThem) {
    const struct {
        std::string line;
        Arguments arguments;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"Test_Of_Main  -f Data2\r\n", {"Test_Of_Main", "-f", "Data2"}},
        {"\"C:\\My Games\\Quest\" -f Data", {"C:\\My Games\\Quest", "-f", "Data"}},
        {"-f \"My Data\"", {"-f", "My Data"}},
        {"C:\\Games\\Quest\\ x", {"C:\\Games\\Quest\\", "x"}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\" x", {"", "x"}},
        {"ab\"c d\"e f", {"abc de", "f"}},
        {"\"unclosed folder", {"unclosed folder"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitWindowsCommandLine(c.line), c.arguments) << c.line;
    }
}

}  // namespace
