/*
 * Checks how the settings of a "Game.ini" are read from text and written back, by running the real
 * reader and writer on files in a scratch folder. The reader returns some values through reference
 * arguments and the rest through the global GameIniSettings, so the tests gather both into one
 * ReadResult and compare it field by field with an expected one. The writer takes the start value
 * and frame-skip level as arguments and everything else, its comment language included, from
 * globals that must be set before the call. The last tests cover a file that cannot be written and
 * links standing in the file's place.
 */
#include "runtime/base/GameIni.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Links.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "tests/runtime/shell/ShellTestSupport.h"

namespace {

using shell_test::ReadBytes;
using shell_test::ScratchFolder;
using shell_test::WriteBytes;

// A default-constructed ReadResult is what reading a missing file must give, so tests start from
// one and change only the fields their text affects. The first five fields mirror the reader's
// reference arguments; rest holds a copy of the global settings.
struct ReadResult {
    std::int32_t start = 0, softMode = 0, windowMode = 1, seAndBgm = 3, frameSkip = 0;
    GameIniValues rest;
};

// Reads the file into a fresh ReadResult. The globals and the arguments are first filled with
// values no test expects, so a setting the reader leaves untouched shows up as a mismatch instead
// of passing as a default. The call must return 1 even when there is no file.
ReadResult ReadFrom(const std::string& path) {
    GameIniSettings = GameIniValues{};
    GameIniSettings.ProxyHost = "stale";  // every read sets every setting
    GameIniSettings.ClipboardEnabled = 7;
    ReadResult r;
    // 99 is none of the expected values, so a default of 0, 1 or 3 in the result can only have
    // come from the reader.
    r.start = r.softMode = r.windowMode = r.seAndBgm = r.frameSkip = 99;
    EXPECT_EQ(
        ReadGameIniFile(path.c_str(), r.start, r.softMode, r.windowMode, r.seAndBgm, r.frameSkip),
        1);
    // Copied out because the next read or write setup overwrites the global.
    r.rest = GameIniSettings;
    return r;
}

// Compares the five argument values and the nine settings read through the global. The
// SoftModeFlag, WindowModeFlag, SEandBGM and FrameSkip members inside rest are left out, so they
// may differ between got and want without a failure.
void ExpectSame(const ReadResult& got, const ReadResult& want, const std::string& label) {
    // The checks below are non-fatal, so one run lists every differing field, each tagged with
    // this label.
    SCOPED_TRACE(label);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.softMode, want.softMode);
    EXPECT_EQ(got.windowMode, want.windowMode);
    EXPECT_EQ(got.seAndBgm, want.seAndBgm);
    EXPECT_EQ(got.frameSkip, want.frameSkip);
    EXPECT_EQ(got.rest.ProxyHost, want.rest.ProxyHost);
    EXPECT_EQ(got.rest.ProxyPort, want.rest.ProxyPort);
    EXPECT_EQ(got.rest.ScreenShotEnabled, want.rest.ScreenShotEnabled);
    EXPECT_EQ(got.rest.F12ResetEnabled, want.rest.F12ResetEnabled);
    EXPECT_EQ(got.rest.Display_Number, want.rest.Display_Number);
    EXPECT_EQ(got.rest.Old_DirectX_Use, want.rest.Old_DirectX_Use);
    EXPECT_EQ(got.rest.ClipboardEnabled, want.rest.ClipboardEnabled);
    EXPECT_EQ(got.rest.MainTextToClipboard, want.rest.MainTextToClipboard);
    EXPECT_EQ(got.rest.SelectedTextToClipboardF2, want.rest.SelectedTextToClipboardF2);
}

// Every test puts back the settings and the language it changes.
class GameIni : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSettings_ = GameIniSettings;
        savedLanguage_ = UiLanguage;
    }
    // GoogleTest calls this even when an ASSERT ends the test body early, so a failed test does
    // not leak its settings or language into the next one.
    void TearDown() override {
        GameIniSettings = savedSettings_;
        UiLanguage = savedLanguage_;
    }

  private:
    GameIniValues savedSettings_;
    std::int32_t savedLanguage_ = 0;
};

TEST_F(GameIni, ReadsEachFileTextAsTheSettingsItHolds) {
    struct Case {
        // Names the case in failure messages, as all cases share one loop.
        const char* label;
        // nullopt and an empty string are different cases: the first leaves no file on disk, the
        // second writes one of zero bytes. Both must read as the defaults.
        std::optional<std::string> file;  // no file at all when empty
        // Edits a default result into the expected one. The lambdas capture nothing, which is what
        // lets them convert to this plain function pointer.
        void (*expect)(ReadResult&);
    };
    // Several cases pin how much of a value is taken. WindowModeFlag keeps two characters, so -1
    // keeps its sign and 123 gives 12; FrameSkip keeps one, so 25 gives 2; Start=12x gives 12.
    // Only spaces are dropped: with a tab before the 1, SEandBGM reads as 0, neither 1 nor the
    // default 3.
    const Case cases[] = {
        {"no file", std::nullopt, [](ReadResult&) {}},
        {"empty file", std::string(), [](ReadResult&) {}},
        {"blanks around the equals sign", std::string("SoftModeFlag = 1\r\n"),
         [](ReadResult& r) { r.softMode = 1; }},
        {"blank lines and blanks inside lines",
         std::string("\r\n\r\n  SE and BGM=  1  \r\n\r\nDisplay_ Number=2\r\n\r\n"),
         [](ReadResult& r) {
             // Spaces go from inside keys as well as around values, so "SE and BGM=  1  " matches
             // SEandBGM and "Display_ Number=2" matches Display_Number.
             r.seAndBgm = 1;
             r.rest.Display_Number = 2;
         }},
        {"two characters of WindowModeFlag", std::string("WindowModeFlag=-1\r\n"),
         [](ReadResult& r) { r.windowMode = -1; }},
        {"WindowModeFlag=12", std::string("WindowModeFlag=123\r\n"),
         [](ReadResult& r) { r.windowMode = 12; }},
        {"one character of FrameSkip", std::string("FrameSkip=25\r\n"),
         [](ReadResult& r) { r.frameSkip = 2; }},
        {"Start on the first line", std::string("Start=1\r\nFrameSkip=1\r\n"),
         [](ReadResult& r) {
             r.start = 1;
             r.frameSkip = 1;
         }},
        {"Start on the third line", std::string("SoftModeFlag=0\r\nX=2\r\nStart=1\r\n"),
         [](ReadResult& r) { r.start = 1; }},
        {"Start with more digits", std::string("Start=12x\r\n"),
         [](ReadResult& r) { r.start = 12; }},
        {"lower-case keys are not found",
         std::string("start=1\r\nsoftmodeflag=1\r\nframeskip=2\r\nproxy=host\r\n"),
         [](ReadResult&) {}},
        {"other white space stays", std::string("SEandBGM=\t1\r\n"),
         [](ReadResult& r) { r.seAndBgm = 0; }},
        {"missing keys take their defaults", std::string("ClipBoard_Use=0\r\nF12_Reset=0\r\n"),
         [](ReadResult& r) {
             // Only these two keys are in the text; every other field must come back as its
             // default, replacing the stale values set before the read.
             r.rest.ClipboardEnabled = 0;
             r.rest.F12ResetEnabled = 0;
         }},
        {"proxy with CR LF", std::string("Proxy=abcd\r\nProxyPort=8080\r\n"),
         [](ReadResult& r) {
             r.rest.ProxyHost = "abcd";
             r.rest.ProxyPort = "8080";
         }},
        {"proxy on the last line without a line end", std::string("ProxyPort=81\r\nProxy=abcd"),
         [](ReadResult& r) {
             // Here the end of the text ends the host name, with no line end to stop at.
             r.rest.ProxyHost = "abcd";
             r.rest.ProxyPort = "81";
         }},
        {"proxy on lines that end with a bare line feed", std::string("Proxy=abcd\nProxyPort=81\n"),
         [](ReadResult& r) {
             // A line feed alone ends a value too, so the port line must not run into the host.
             r.rest.ProxyHost = "abcd";
             r.rest.ProxyPort = "81";
         }},
        {"empty proxy", std::string("Proxy=\r\nProxyPort=\r\n"), [](ReadResult&) {}},
        {"empty proxy before a bare line feed", std::string("Proxy=\nProxyPort=8080\r\n"),
         [](ReadResult& r) { r.rest.ProxyPort = "8080"; }},
        {"empty proxy at the end of the text", std::string("FrameSkip=1\r\nProxy="),
         [](ReadResult& r) { r.frameSkip = 1; }},
        {"every key",
         std::string("Start=0\r\nSoftModeFlag=1\r\nWindowModeFlag=0\r\nSEandBGM=2\r\n"
                     "FrameSkip=1\r\nProxy=proxy.example\r\nProxyPort=3128\r\n"
                     "ScreenShotFlag=0\r\nF12_Reset=0\r\nDisplay_Number=3\r\n"
                     "Old_DirectX_Use=1\r\nClipBoard_Use=0\r\n"
                     "MainText_to_ClipBoard=1\r\nSelectedText_to_ClipBoard_F2=1\r\n"),
         [](ReadResult& r) {
             // Start=0 is in this text too, but it equals the default, so it needs no line here.
             r.softMode = 1;
             r.windowMode = 0;
             r.seAndBgm = 2;
             r.frameSkip = 1;
             r.rest.ProxyHost = "proxy.example";
             r.rest.ProxyPort = "3128";
             r.rest.ScreenShotEnabled = 0;
             r.rest.F12ResetEnabled = 0;
             r.rest.Display_Number = 3;
             r.rest.Old_DirectX_Use = 1;
             r.rest.ClipboardEnabled = 0;
             r.rest.MainTextToClipboard = 1;
             r.rest.SelectedTextToClipboardF2 = 1;
         }},
    };
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    for (const Case& c : cases) {
        // Clears the previous case's file, which the "no file" case depends on wherever it stands
        // in the table.
        std::filesystem::remove(path);
        if (c.file) WriteBytes(path, *c.file);
        ReadResult want;
        c.expect(want);
        ExpectSame(ReadFrom(path), want, c.label);
    }
}

TEST_F(GameIni, ReadsOnlyTheFirstFiveThousandBytes) {
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    // The first line takes 12 bytes and the filler alone is as long as the read limit, so
    // FrameSkip starts 12 bytes past it. Its 2 must not be seen: frameSkip stays at the default 0
    // while SEandBGM=1 is still read.
    WriteBytes(path, "SEandBGM=1\r\n" + std::string(kGameIniReadLimit, '#') + "FrameSkip=2\r\n");
    ReadResult want;
    want.seAndBgm = 1;
    ExpectSame(ReadFrom(path), want, "large file");
}

// The settings the writing tests share. ExpectedFile and SampleRead repeat these values by hand,
// so a change here must be made in both as well.
GameIniValues SampleSettings() {
    GameIniValues s;
    s.SoftModeFlag = 1;
    s.WindowModeFlag = -1;
    s.SEandBGM = 2;
    s.FrameSkip = 2;  // the writer takes the level from its caller, not from here
    s.ProxyHost = "proxy.local";
    s.ProxyPort = "8080";
    s.ScreenShotEnabled = 0;
    s.F12ResetEnabled = 1;
    s.Display_Number = 2;
    s.Old_DirectX_Use = 1;
    s.ClipboardEnabled = 0;
    s.MainTextToClipboard = 1;
    s.SelectedTextToClipboardF2 = 1;
    return s;
}

// The whole file as the writer must produce it from SampleSettings with start value 1 and
// frame-skip level 0. The comment follows the SEandBGM value after two spaces on the same line,
// and every line, the last included, ends in CR LF.
std::string ExpectedFile(const std::string& comment) {
    return "Start=1\r\nSoftModeFlag=1\r\nWindowModeFlag=-1\r\nSEandBGM=2  " + comment +
           "\r\nFrameSkip=0\r\nProxy=proxy.local\r\nProxyPort=8080\r\nScreenShotFlag=0\r\n"
           "F12_Reset=1\r\nDisplay_Number=2\r\nOld_DirectX_Use=1\r\nClipBoard_Use=0\r\n"
           "MainText_to_ClipBoard=1\r\nSelectedText_to_ClipBoard_F2=1\r\n";
}

TEST_F(GameIni, WritesTheExactBytesInEitherLanguage) {
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    // The Japanese text is given as UTF-8 bytes, which keeps the comparison independent of the
    // source encoding. The literal is split before "BGM" because B is a hex digit and would
    // otherwise be taken into the escape ahead of it.
    struct {
        std::int32_t language;
        std::string comment;
    } cases[] = {
        {0,
         "# 0:SE\xEF\xBD\xA5"
         "BGM\xE3\x81\xAA\xE3\x81\x97 1:SE\xE3\x81\xAE\xE3\x81\xBF "
         "2:BGM\xE3\x81\xAE\xE3\x81\xBF 3:SE+BGM\xE3\x81\x82\xE3\x82\x8A"},
        {1, "# 0:No Sound 1:Only SE 2:Only BGM 3:SE+BGM ON"},
    };
    for (const auto& c : cases) {
        UiLanguage = c.language;
        GameIniSettings = SampleSettings();
        // The level passed is 0 while SampleSettings holds FrameSkip 2, so FrameSkip=0 in the file
        // proves that the argument is used.
        ASSERT_EQ(WriteGameIniFile(path.c_str(), 1, 0), 1);
        EXPECT_EQ(ReadBytes(path), ExpectedFile(c.comment)) << "language " << c.language;
    }
}

TEST_F(GameIni, ALanguageWithoutTextsStillWritesTheSettings) {
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    UiLanguage = 0;
    GameIniSettings = SampleSettings();
    ASSERT_EQ(WriteGameIniFile(path.c_str(), 1, 0), 1);
    const std::string japanese = ReadBytes(path);
    // 5 is a language with no comment text of its own; the file must come out byte for byte as
    // with language 0.
    UiLanguage = 5;
    ASSERT_EQ(WriteGameIniFile(path.c_str(), 1, 0), 1);
    EXPECT_EQ(ReadBytes(path), japanese);
}

// What reading back a file written from `settings` (a variation of SampleSettings) gives, with
// the start value and frame-skip level the writer was given.
ReadResult SampleRead(std::int32_t start, std::int32_t frameSkip, const GameIniValues& settings) {
    // The literals below are the SampleSettings values that the reader returns through its
    // arguments. The FrameSkip inside settings may differ from frameSkip, since ExpectSame does
    // not compare it.
    ReadResult want;
    want.start = start;
    want.softMode = 1;
    want.windowMode = -1;
    want.seAndBgm = 2;
    want.frameSkip = frameSkip;
    want.rest = settings;
    return want;
}

TEST_F(GameIni, WhatIsWrittenReadsBack) {
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    for (std::int32_t language : {0, 1}) {
        UiLanguage = language;
        // Set again on each pass, because ReadFrom replaces the global settings with what it read.
        GameIniSettings = SampleSettings();
        ASSERT_EQ(WriteGameIniFile(path.c_str(), 0, 1), 1);
        ExpectSame(ReadFrom(path), SampleRead(0, 1, SampleSettings()),
                   "language " + std::to_string(language));
    }
}

// The same settings in every form a "Game.ini" comes in: as the player writes it (CR LF line ends,
// its comment in UTF-8, in Japanese or English), with bare line feeds (an editor that writes
// them), the comment in the Japanese code page (as an older player wrote it), blanks around and
// inside the keys, the keys in another order with the last line ending the file, a proxy named in
// Japanese and in accented Latin: every form reads as the same settings.
TEST_F(GameIni, EveryFormOfTheFileReadsTheSameSettings) {
    ScratchFolder folder;
    const std::string path = folder.File("Game.ini");
    for (const std::string proxy : {"proxy.local", "プロキシ.example", "café.example"}) {
        UiLanguage = 0;
        GameIniSettings = SampleSettings();
        GameIniSettings.ProxyHost = proxy;
        ASSERT_EQ(WriteGameIniFile(path.c_str(), 1, 2), 1);
        const std::string written = ReadBytes(path);
        const std::string bare = ReplaceAllText(written, "\r\n", "\n");
        // The start of the Japanese comment as UTF-8. Only this stretch is swapped for its code
        // page 932 bytes, so a proxy name in Japanese stays in UTF-8 within the same file.
        const std::string japanese = ConvertWideToUtf8(u"# 0:SE\uFF65BGMなし");
        const std::string codePage = ReplaceAllText(
            written, japanese, ConvertUtf8ToCodePage("jpn_jpn.932", japanese.c_str()));
        std::string spaced = ReplaceAllText(written, "=", " = ");
        spaced = ReplaceAllText(spaced, "SoftModeFlag", "  Soft Mode Flag");
        // The lines in reverse order; Start must still be on the text's first line.
        std::vector<std::string> lines;
        // Splits at each CR LF and drops it: "Start=1" ends at 7, so the next line begins at 9.
        // This relies on the written text ending in CR LF, so that find succeeds for the last line
        // too.
        for (std::size_t at = 0; at < written.size();) {
            const std::size_t end = written.find("\r\n", at);
            lines.push_back(written.substr(at, end - at));
            at = end + 2;
        }
        // Keeps the Start line first and appends the others from last to second, each after a line
        // end. The text therefore finishes with the SoftModeFlag line and no CR LF.
        std::string reversed = lines[0];
        for (std::size_t i = lines.size() - 1; i >= 1; --i) reversed += "\r\n" + lines[i];
        UiLanguage = 1;
        // Nothing has read a file since the settings were made, so the global still holds this
        // proxy and only the comment's language changes.
        ASSERT_EQ(WriteGameIniFile(path.c_str(), 1, 2), 1);
        const std::string english = ReadBytes(path);
        // Makes sure that the English form really is a different text and not the first one tested
        // twice.
        ASSERT_NE(english, written);
        // Taken before the loop below, whose first ReadFrom overwrites GameIniSettings.
        const ReadResult want = SampleRead(1, 2, GameIniSettings);
        for (const auto& [form, text] : {std::pair<const char*, std::string>{"as written", written},
                                         {"English comment", english},
                                         {"bare line feeds", bare},
                                         {"comment in the code page", codePage},
                                         {"blanks", spaced},
                                         {"reversed, the last line ending the file", reversed}}) {
            WriteBytes(path, text);
            ExpectSame(ReadFrom(path), want, proxy + ", " + form);
        }
    }
}

TEST_F(GameIni, AFileThatCannotBeWrittenIsReportedAndReturnsZero) {
    ScratchFolder folder;
    shell_test::MessageBoxCapture box;
    // The folder "missing" is never created, so opening the file for writing must fail.
    const std::string path = folder.File("missing/Game.ini");
    UiLanguage = 1;
    EXPECT_EQ(WriteGameIniFile(path.c_str(), 0, 0), 0);
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.caption(), u"Writing Error");
    EXPECT_EQ(box.text(), u"Cannot write to Game.ini \r\nCheck Access Permission settings.");
    UiLanguage = 0;
    EXPECT_EQ(WriteGameIniFile(path.c_str(), 0, 0), 0);
    EXPECT_EQ(box.caption(), u"書き込みエラー");
    EXPECT_EQ(box.text(), u"Game.iniに書き込めませんでした。\r\nアクセス権限などをご確認下さい。");
}

// A "Game.ini" that is another name of a file (a hard link, as tar unpacks one, to the user's own
// file) is read as a missing one, nothing of it taken, and written as a new file in its place:
// the user's file keeps its bytes. So is one behind a symbolic link read as missing.
TEST_F(GameIni, AFileWithOtherNamesIsReadAsMissingAndReplacedByTheWrite) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "game");
    // Each value differs from its default (0, 0, 1 and 0), so anything taken from this file would
    // show in the comparison.
    const std::string user = "Start=1\nSoftModeFlag=1\nWindowModeFlag=0\nFrameSkip=2\n";
    WriteBytes(folder.File("victim"), user);
    const std::string path = folder.File("game/Game.ini");
    std::filesystem::create_hard_link(folder.File("victim"), path);
    ReadResult defaults;
    ExpectSame(ReadFrom(path), defaults, "hard link");
    EXPECT_EQ(WriteGameIniFile(path.c_str(), 0, 0), 1);
    EXPECT_EQ(ReadBytes(folder.File("victim")), user);
    // The user's file says Start=1, so finding Start=0 shows that the path now holds newly written
    // text.
    EXPECT_NE(ReadBytes(path).find("Start=0"), std::string::npos);
    // The name must be free again before a symbolic link can take it.
    std::filesystem::remove(path);
    // Declared after folder, so it is destroyed first, while the scratch folder object still
    // exists.
    velk_test::LinksRemoved removed;
    // Where no symbolic link can be made, this last check is left out and the test still counts.
    if (velk_test::MakeHostLink(folder.File("victim"), removed(path), false)) {
        ExpectSame(ReadFrom(path), defaults, "symbolic link");
    }
}

// A game folder is unpacked from a download: a "Game.ini" there that is a link (to the user's
// own files, or to a name yet to be made) is never written through; the player is told. (Under
// Wine the link to nothing looks missing, and the file is written in its place.)
TEST_F(GameIni, ALinkInTheFilesPlaceIsReportedAndWhatItNamesStaysAsItWas) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "game");
    WriteBytes(folder.File("victim"), "the user's file");
    const std::string path = folder.File("game/Game.ini");
    const struct {
        const char* label;
        // Relative to the scratch folder, one level above the "game" folder that holds the link.
        const char* target;
    } cases[] = {{"a file outside", "victim"}, {"a name outside yet to be made", "made"}};
    velk_test::LinksRemoved removed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes what the previous case left at the path, so that the next link can be made
        // there.
        velk_test::RemoveTree(path);
        if (!velk_test::MakeHostLink(folder.path() / c.target, removed(path), false)) {
            std::cout << "[   NOTE   ] skipped: " << velk_test::kNoLinks << "\n";
            return;
        }
        // True only for the link to nothing on a system that shows such a link as missing. The
        // write then succeeds: it returns 1, shows no message and leaves a regular file. In every
        // other case it returns 0, shows one message and leaves the link in place.
        const bool replaced =
            std::string(c.target) == "made" && velk_test::LinksToNothingLookMissing();
        shell_test::MessageBoxCapture box;
        EXPECT_EQ(WriteGameIniFile(path.c_str(), 1, 0), replaced ? 1 : 0);
        EXPECT_EQ(box.count(), replaced ? 0 : 1);
        EXPECT_EQ(ReadBytes(folder.File("victim")), "the user's file");
        // Writing through the second link would have created this file, so it must be absent
        // whichever way the write went.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "made"));
        EXPECT_EQ(velk_test::IsLink(path), !replaced);
        if (replaced) EXPECT_NE(ReadBytes(path).find("Start="), std::string::npos);
        // Nothing is left beside it either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "game"),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
