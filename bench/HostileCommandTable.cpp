/*
 * Measures how long one frame takes and how much memory it adds when a script repeats a costly
 * command in an endless loop. HostileRows builds the rows in the parent; each row holds functions
 * for its files, starting state and loop body, which run only in the child. RunRow forks one child
 * per row under an address space limit and a deadline, RunHere plays the frames there, and its
 * single line of text comes back through a pipe. The globals a row changes die with its child.
 * RunHostileTable prints the table and returns how many rows missed a goal.
 */
#include "HostileCommandTable.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BenchLibrary.h"
#include "BenchMapScene.h"
#include "fuzz/LiveFuzzGame.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_MapState.h"

namespace hostile {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The longest text a string value holds.
constexpr std::size_t kLongestText = 16 * kMiB;
// The widest range one picture command shows.
constexpr std::int32_t kWidestRange = 100000;

// Variable ids are offset by kind: Normal(3) is 2000003 and Text(1) is 3000001.
std::int32_t Normal(std::int32_t n) {
    return 2000000 + n;
}
std::int32_t Text(std::int32_t n) {
    return 3000000 + n;
}
// The loop's pass counter (normal variable 0 is the script's start condition).
const std::int32_t kPasses = Normal(3);

Game_EventCommand At(std::uint8_t indent, std::vector<std::int32_t> arguments,
                     std::vector<std::string> strings = {}) {
    Game_EventCommand c;
    c.arguments.assign(arguments.begin(), arguments.end());
    c.strings.assign(strings.begin(), strings.end());
    c.indent = indent;
    return c;
}
Game_EventCommand Body(std::vector<std::int32_t> arguments, std::vector<std::string> strings = {}) {
    return At(1, std::move(arguments), std::move(strings));
}

// The body in an endless loop that counts its passes, and what follows the loop.
Commands Loop(Commands body, Commands after) {
    // Code 170 opens the loop and 498 closes it, both at indent 0, so the body has to stand at
    // indent 1. The count comes last in the body, so a pass is counted only once its commands have
    // gone through.
    Commands script{At(0, {170})};
    for (Game_EventCommand& c : body) script.push_back(std::move(c));
    script.push_back(Body({121, kPasses, 1, 0, 0x100}));
    script.push_back(At(0, {498}));
    for (Game_EventCommand& c : after) script.push_back(std::move(c));
    return script;
}

// Sets the variable directly, without a script command, so a row's state can fill 16 MiB texts
// before the first timed frame.
void SetText(std::int32_t id, std::string text) {
    TheVariables.SetString(id, nullptr, text);
}

// Writes the file from one 1 MiB block, so even 1 GiB needs little memory in a child whose address
// space is limited. The last write takes what is left: 1.5 MiB goes out as 1 MiB and then 0.5 MiB.
void WriteFile(const fs::path& path, std::size_t bytes, char fill) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string block(kMiB, fill);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// "a-a-a-...": every other byte an occurrence of "-".
std::string Dashed(std::size_t bytes) {
    // An odd length is rounded down: 5 bytes give "a-a-". At 16 MiB the text is full and holds
    // 8,388,608 dashes.
    std::string text;
    text.reserve(bytes);
    while (text.size() + 2 <= bytes) text += "a-";
    return text;
}

// ---- The string operation (122) ----

constexpr std::int32_t kFromVariable = 1;

// Operation `op` on target text 1 with the source in text 2.
Game_EventCommand StringOperation(std::int32_t op, std::string replacement = "x") {
    // The low bit says that the source is a variable, so 0x900 is sent as 0x901. The replacement
    // travels as the second string; only the replace row gives one of its own.
    return Body({122, Text(1), op | kFromVariable, Text(2)}, {"", std::move(replacement)});
}
// Text 1 set from text 3 (a copy of the text each pass starts from).
Game_EventCommand ResetTarget() {
    return Body({122, Text(1), 0x000 | kFromVariable, Text(3)});
}
// Text 3 holds the source only when the row's target is empty. In a row with a target this would
// copy that target into text 2.
Game_EventCommand ResetSource() {
    return Body({122, Text(2), 0x000 | kFromVariable, Text(3)});
}

// The texts are moved into the state function, which fills the three variables in the child. The
// body is a function too, so its commands are built only when the row runs.
Row StringRow(std::string name, std::string arguments, std::string target, std::string source,
              std::function<Commands()> body) {
    Row row;
    row.command = "string operation: " + name;
    row.arguments = std::move(arguments);
    row.state = [target = std::move(target), source = std::move(source)] {
        SetText(Text(1), target);
        SetText(Text(2), source);
        // One spare copy serves both resets: the target if there is one, otherwise the source.
        // "take first line" has an empty target, so text 3 gets its 16 MiB source.
        SetText(Text(3), target.empty() ? source : target);
    };
    row.body = std::move(body);
    return row;
}

// ---- Pictures (150) ----

enum PictureSource : std::int32_t { kImage = 0, kString = 2 };
// With this flag in the command word, the last id of the range goes as the command's final
// argument.
constexpr std::int32_t kIdRange = 1 << 24;

// A show over ids 1..last of `source` (an image file or a text), after `delay` frames.
Game_EventCommand ShowPictures(PictureSource kind, std::int32_t last, std::string source,
                               std::int32_t delay = 0) {
    // The lowest bits name the action (0 show, 1 move, 2 erase) and the source kind starts at bit
    // 4. Showing a string gives 2 << 4 | 1 << 24 = 0x1000020.
    const std::int32_t word = 0 | kind << 4 | kIdRange;
    return Body({150, word, 1, 0, 1, 1, 1, 255, 10, 10, 100, 0, 0, kNeutralColourWord, delay, last},
                {std::move(source)});
}
Game_EventCommand MovePictures(std::int32_t last) {
    const std::int32_t word = 1 | kIdRange;
    return Body({150, word, 1, 30, 1, 1, 1, 200, 20, 20, 120, 45, 0, kNeutralColourWord, 0, last});
}
Game_EventCommand ErasePictures(std::int32_t last) {
    const std::int32_t word = 2 | kIdRange;
    return Body({150, word, 1, 0, 0, 0, last});
}

// Pictures 1..count of a small image, shown before the first frame.
void ShowImagePictures(std::int32_t count) {
    PictureShowParameters p;
    p.pattern = 1;
    p.opacity = 255;
    // This goes straight to the picture list, so its cost falls before the timed frames. RunHere
    // runs a row's files before its state, so pic.bmp is already written.
    ThePictureList.ShowPictureRange(1, count, p, "pic.bmp");
}

void WritePictureImage(const fs::path& folder) {
    bench_map::WriteImage(folder / "pic.bmp", 64, 64, true);
}

// A WAVE file of `seconds` of 16-bit stereo at 44.1 kHz (a sawtooth).
void WriteWave(const fs::path& path, double seconds) {
    // The sizes go into 32-bit fields: 180 seconds give 7,938,000 frames and 31,752,000 bytes. The
    // byte count has to stay below 4 GiB, about 6.7 hours of sound.
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 44100);
    const std::uint32_t data = frames * 4;
    std::ofstream out(path, std::ios::binary);
    // Both writers put out the bytes as they lie in memory, so the machine has to be
    // little-endian, as RIFF numbers are.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    // Format 1 is PCM. Then come 2 channels, the sample rate, the bytes per second (176,400), 4
    // bytes a frame and 16 bits a sample.
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    // One second of stereo, filled again for each second of the file, so a long file takes no more
    // memory than a short one.
    std::vector<std::int16_t> block(2 * 44100);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(44100, frames - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The wave repeats every 200 frames and runs from -10000 to 9900. Counting from done +
            // i carries it across blocks: frame 44099 gives -100, and frame 44100, the first of
            // the next block, gives 0.
            const auto v = static_cast<std::int16_t>(((done + i) % 200) * 100 - 10000);
            block[2 * i] = block[2 * i + 1] = v;
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n) * 4);
        done += n;
    }
}

// Sounds named by a script are looked for in the data folder ("Data/" below the game folder).
fs::path SoundFolder(const fs::path& folder) {
    // The folder is made here because WriteWave does not make one itself.
    const fs::path data = folder / DataFolder;
    fs::create_directories(data);
    return data;
}

// ---- The sound command (140): play by a file name ----

enum SoundKindNumber : std::int32_t { kBgm = 0, kSe = 2 };
Game_EventCommand PlayFile(SoundKindNumber kind, std::string name, std::int32_t position) {
    // The kind starts at bit 4, so a sound effect gives 2 << 4 | 2 << 24 = 0x2000020.
    const std::int32_t bits = 0 | kind << 4 | 2 << 24;
    return Body({140, bits, 0, 0, position, 100, 100, 0}, {std::move(name)});
}

}  // namespace

// Texts are captured by value because the row functions outlive the locals here. Work that writes
// files or changes globals belongs in a row's files or state, so that it happens in the child and
// before the timing starts.
std::vector<Row> HostileRows() {
    std::vector<Row> rows;
    const std::string longest(kLongestText, 'a');
    // In a text of nothing but a, each possible start matches 8,388,608 bytes of this needle
    // before its final b fails, the worst case for a plain byte by byte search.
    const std::string half = std::string(kLongestText / 2, 'a') + "b";

    // ---- Texts ----
    rows.push_back(StringRow("set", "16 MiB text copied", "", longest,
                             [] { return Commands{StringOperation(0x000)}; }));
    // The target is one byte short of the limit, so the first "x" makes it exactly 16 MiB. There
    // is no reset, so later passes start from what the pass before left.
    rows.push_back(StringRow("append", "onto a 16 MiB text", std::string(kLongestText - 1, 'a'),
                             "x", [] { return Commands{StringOperation(0x100)}; }));
    rows.push_back(StringRow("take first line", "16 MiB text without a line feed, reset each pass",
                             "", longest, [] {
                                 return Commands{ResetSource(), StringOperation(0x300)};
                             }));
    rows.push_back(StringRow("take first character", "16 MiB text", "", longest,
                             [] { return Commands{StringOperation(0x400)}; }));
    rows.push_back(StringRow("take last character", "16 MiB text", "", longest,
                             [] { return Commands{StringOperation(0x40100)}; }));
    // Only the seam between the halves holds "ab", and taking it out forms a new one: "aabb"
    // becomes "ab". Removing until none is left would take 8,388,608 rounds.
    rows.push_back(StringRow(
        "remove", "\"ab\" from 8 MiB of a then 8 MiB of b, reset each pass",
        std::string(kLongestText / 2, 'a') + std::string(kLongestText / 2, 'b'), "ab", [] {
            return Commands{ResetTarget(), StringOperation(0x800)};
        }));
    // Each "a-" becomes "axy", three bytes for two, so the full result would be 24 MiB, more than
    // a string value holds.
    rows.push_back(StringRow("replace",
                             "every \"-\" of 16 MiB of \"a-\" by \"xy\", reset each pass",
                             Dashed(kLongestText), "-", [] {
                                 return Commands{ResetTarget(), StringOperation(0x900, "xy")};
                             }));
    rows.push_back(StringRow("part before", "16 MiB text, 8 MiB needle it lacks by one byte",
                             longest, half, [] {
                                 return Commands{ResetTarget(), StringOperation(0xA00)};
                             }));
    rows.push_back(StringRow("part after", "16 MiB text, 8 MiB needle it lacks by one byte",
                             longest, half, [] {
                                 return Commands{ResetTarget(), StringOperation(0xB00)};
                             }));
    rows.push_back(StringRow(
        "plain text", "16 MiB of code runs", "",
        [] {
            // The lambda is called at once, while the table is built. Its four-byte run divides 16
            // MiB evenly, so the text is filled to the last byte.
            std::string t;
            while (t.size() + 4 <= kLongestText) t += std::string("\x01\x03\x05\x06", 4);
            return t;
        }(),
        [] { return Commands{StringOperation(0x40000)}; }));
    // The 32 bytes held back make room for the query word, 26 bytes here and 29 in the next row,
    // so both sources stay just under 16 MiB.
    rows.push_back(StringRow("string width query", "<<GET_STRING_WIDTH_COUNT>> of 16 MiB", "",
                             "<<GET_STRING_WIDTH_COUNT>>" + std::string(kLongestText - 32, 'a'),
                             [] { return Commands{StringOperation(0x500)}; }));
    rows.push_back(StringRow("event id query", "<<GET_MAPEVENT_ID_FROM_NAME>> of a 16 MiB name", "",
                             "<<GET_MAPEVENT_ID_FROM_NAME>>" + std::string(kLongestText - 32, 'a'),
                             [] { return Commands{StringOperation(0x500)}; }));
    {
        Row row = StringRow("write file", "16 MiB text into one file", longest, "out.txt",
                            [] { return Commands{StringOperation(0x600)}; });
        // Replaces the state that StringRow made and leaves out text 3: nothing in this body
        // resets from it, and it would add another 16 MiB of data.
        row.state = [longest] {
            SetText(Text(1), longest);
            SetText(Text(2), "out.txt");
        };
        rows.push_back(std::move(row));
    }
    {
        // The file is 64 times as long as the longest string value.
        Row row = StringRow("read file", "a file of 1 GiB", "", "big.txt",
                            [] { return Commands{StringOperation(0x500)}; });
        row.files = [](const fs::path& folder) { WriteFile(folder / "big.txt", 1024 * kMiB, 'a'); };
        rows.push_back(std::move(row));
    }
    {
        Row row = StringRow("read file", "a file of 16 MiB", "", "text.txt",
                            [] { return Commands{StringOperation(0x500)}; });
        row.files = [](const fs::path& folder) {
            WriteFile(folder / "text.txt", kLongestText, 'a');
        };
        rows.push_back(std::move(row));
    }
    {
        // Base64 makes 4 characters of 3 bytes, so 12 MiB gives exactly 16 MiB of text.
        Row row = StringRow("read file as Base64", "a file of 12 MiB", "", "bytes.bin",
                            [] { return Commands{StringOperation(0xE00)}; });
        row.files = [](const fs::path& folder) { WriteFile(folder / "bytes.bin", 12 * kMiB, 'b'); };
        rows.push_back(std::move(row));
    }
    {
        Row row = StringRow("list folder", "a folder of 20,000 files", "", "many",
                            [] { return Commands{StringOperation(0x700)}; });
        row.files = [](const fs::path& folder) {
            fs::create_directories(folder / "many");
            for (int i = 0; i < 20000; ++i)
                std::ofstream(folder / "many" / ("file" + std::to_string(i) + ".txt")) << i;
        };
        rows.push_back(std::move(row));
    }
    for (const std::uint32_t op : {2u, 3u}) {
        Row row;
        row.command = op == 2 ? "string condition: contains" : "string condition: starts with";
        row.arguments = "16 MiB text, 8 MiB needle it lacks by one byte";
        row.state = [longest, half] {
            SetText(Text(1), longest);
            SetText(Text(2), half);
        };
        // The word holds the comparison from bit 28, a flag at bit 24 and the variable id below
        // that. The id fits, as 3000001 is less than 16777216; "contains" on text 1 gives
        // 0x212DC6C1.
        row.body = [op] {
            return Commands{
                Body({112, 1, static_cast<std::int32_t>(op << 28 | 1u << 24 | Text(1)), Text(2)})};
        };
        rows.push_back(std::move(row));
    }

    // ---- Pictures ----
    {
        Row row;
        row.command = "picture: show image";
        row.arguments = "ids 1 to 100,000";
        row.files = WritePictureImage;
        row.body = [] { return Commands{ShowPictures(kImage, kWidestRange, "pic.bmp")}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture: show image";
        row.arguments = "a missing file, ids 1 to 100,000";
        row.body = [] { return Commands{ShowPictures(kImage, kWidestRange, "missing.png")}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture: show image";
        row.arguments = "a file name of 16 MiB, ids 1 to 100,000";
        row.body = [longest] { return Commands{ShowPictures(kImage, kWidestRange, longest)}; };
        rows.push_back(std::move(row));
    }
    // One copy of the text for each picture would come to about 98 GiB at 1 MiB and 1.5 TiB at 16
    // MiB, far past the memory goal.
    for (const std::size_t bytes : {kMiB, kLongestText}) {
        Row row;
        row.command = "picture: show string";
        row.arguments = (bytes == kMiB ? std::string("1 MiB") : std::string("16 MiB")) +
                        " text, ids 1 to 100,000";
        row.body = [bytes] {
            return Commands{ShowPictures(kString, kWidestRange, std::string(bytes, 'a'))};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture: show string after a delay";
        row.arguments = "1 MiB text, ids 1 to 100,000, 1 frame later";
        // The delay means that shows can still be waiting when the loop asks for more.
        row.body = [] {
            return Commands{ShowPictures(kString, kWidestRange, std::string(kMiB, 'a'), 1)};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture: move";
        row.arguments = "ids 1 to 100,000, all shown";
        row.files = WritePictureImage;
        row.state = [] { ShowImagePictures(kWidestRange); };
        row.body = [] { return Commands{MovePictures(kWidestRange)}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture: erase";
        row.arguments = "ids 1 to 100,000, shown again each pass";
        row.files = WritePictureImage;
        // The show comes first in each pass, since otherwise every erase after the first would
        // find the ids already empty.
        row.body = [] {
            return Commands{ShowPictures(kImage, kWidestRange, "pic.bmp"),
                            ErasePictures(kWidestRange)};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "effect: pictures";
        row.arguments = "ids 1 to 100,000, all shown";
        row.files = WritePictureImage;
        row.state = [] { ShowImagePictures(kWidestRange); };
        // Flash (kind 1) over the range.
        row.body = [] {
            return Commands{Body({290, 0 | 1 << 4, 30, 1, kWidestRange, 0xFF0000, 0, 0})};
        };
        rows.push_back(std::move(row));
    }

    // ---- Messages and the debug text ----
    {
        Row row;
        row.command = "message";
        row.arguments = "16 MiB text";
        row.body = [longest] { return Commands{Body({101}, {longest})}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "debug text";
        row.arguments = "16 MiB text, in test play with the debug window open";
        // RunHere copies this to TestPlay before it starts the game, while the window flag is set
        // afterwards, from the state.
        row.testPlay = true;
        row.state = [] { DebugWindowOpen = 1; };
        row.body = [longest] { return Commands{Body({106}, {longest})}; };
        rows.push_back(std::move(row));
    }

    // ---- Calls, jumps and counts ----
    {
        Row row;
        row.command = "call common event";
        row.arguments = "five 16 MiB texts handed over";
        // The same text is handed over five times, so the row holds only 16 MiB as data, while a
        // call that copies each one takes 80 MiB.
        row.state = [longest] { SetText(Text(2), longest); };
        // Common event 1 (numbers 0, texts 5 from text variable 2).
        row.body = [] {
            return Commands{
                Body({210, 500001, 5 << 4, Text(2), Text(2), Text(2), Text(2), Text(2)})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "jump to label";
        row.arguments = "a label that is missing, 100,000 labels after the loop";
        row.body = [] { return Commands{Body({213}, {"missing"})}; };
        // The labels stand behind a loop without an exit, so they are there to be searched, not
        // run. None of them is named "missing", so a search by name has to pass all 100,000.
        row.after = [] {
            Commands labels;
            for (int i = 0; i < 100000; ++i)
                labels.push_back(At(0, {212}, {"label" + std::to_string(i)}));
            return labels;
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "picture effect: copy";
        row.arguments = "picture 1 onto ids 2 to 999,999, erased again each pass";
        row.files = WritePictureImage;
        row.state = [] { ShowImagePictures(1); };
        // The erase starts at id 2 so that picture 1, the source of the copy, is still there for
        // the next pass. ErasePictures starts at id 1 and would take it away.
        row.body = [] {
            return Commands{Body({290, 0 | 15 << 4, 0, 2, 999999, 1, 0, 0}),
                            Body({150, 2 | kIdRange, 2, 0, 0, 0, 999999})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "choices";
        row.arguments = "two texts of 8 MiB";
        row.body = [] {
            return Commands{Body({102, 2 | 1 << 4}, {std::string(kLongestText / 2, 'a'),
                                                     std::string(kLongestText / 2, 'b')})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "sound: play BGM by file name";
        row.arguments = "a 3-minute WAVE from 1 s in, again each pass";
        row.files = [](const fs::path& folder) {
            WriteWave(SoundFolder(folder) / "music.wav", 180);
        };
        row.body = [] { return Commands{PlayFile(kBgm, "music.wav", 1000)}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "sound: play BGM by file name";
        row.arguments = "a WAVE of 256 MiB, again each pass";
        row.files = [](const fs::path& folder) {
            // A second of this sound is 44100 * 4 = 176,400 bytes, so the division turns 256 MiB
            // into about 1,522 seconds.
            WriteWave(SoundFolder(folder) / "long.wav", 256.0 * kMiB / 176400);
        };
        row.body = [] { return Commands{PlayFile(kBgm, "long.wav", 0)}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "sound: play SE by file name";
        row.arguments = "a 1-second WAVE";
        row.files = [](const fs::path& folder) { WriteWave(SoundFolder(folder) / "se.wav", 1); };
        row.body = [] { return Commands{PlayFile(kSe, "se.wav", 0)}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "sound: play SE by file name";
        row.arguments = "a missing file of a 16 MiB name";
        row.body = [longest] { return Commands{PlayFile(kSe, longest, 0)}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "database: insert and remove entries";
        row.arguments = "up to the 10,000-entry limit, each pass";
        // Type 0 of the variable database (slot 0), from entry 0.
        row.body = [] {
            return Commands{Body({252, 0, 0, 0, 0 << 8 | 0 << 12, 10000}),
                            Body({252, 0, 0, 0, 0 << 8 | 1 << 12, 10000})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "database: export CSV";
        row.arguments = "10,000 entries of a type";
        // The entries are made before the timing starts, so the passes pay for the export alone.
        row.state = [] { TheVariableDatabase.ResizeType(0, 10000); };
        row.body = [] {
            return Commands{Body({251, 0, 0, 0, 0 << 8 | 1 << 12, 10000}, {"out.csv"})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "database: import CSV";
        row.arguments = "a file of 64 MiB in 10,000 rows";
        row.files = [](const fs::path& folder) {
            std::ofstream out(folder / "in.csv", std::ios::binary);
            // A cell is 6,700 letters, two quotes and a comma, and the line end adds two bytes:
            // 6,705 * 10,000 = 67,050,000 bytes, about 64 MiB.
            const std::string cell = "\"" + std::string(6700, 'a') + "\",";
            out << "\"name\",\n";
            for (int r = 0; r < 10000; ++r) out << cell << "\r\n";
        };
        row.body = [] {
            return Commands{Body({251, 0, 0, 0, 0 << 8 | 0 << 12, 10000}, {"in.csv"})};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "save";
        row.arguments = "to slot 1, with a 16 MiB string variable";
        row.state = [longest] { SetText(Text(2), longest); };
        row.body = [] { return Commands{Body({220, 0, 1})}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "insert common event file";
        row.arguments = "a missing \".common\" file of a 16 MiB name";
        row.body = [longest] { return Commands{Body({300, 0, 0}, {longest + ".common"})}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "file operation: copy";
        row.arguments = "a file of 256 MiB";
        row.files = [](const fs::path& folder) { WriteFile(folder / "big.bin", 256 * kMiB, 'c'); };
        // The handlers are installed in the child, so other rows run without this step. The one
        // for kDownloadCode is cleared after the install, so that the install cannot put it back.
        row.state = [] {
            InstallFileCommands();
            SetCommandHandler(kDownloadCode, nullptr);
        };
        row.body = [] { return Commands{Body({1000, 2}, {"big.bin", "copy.bin"})}; };
        rows.push_back(std::move(row));
    }
    // The kind goes straight into the command as its operation number, where the copy row above
    // has 2.
    for (const std::int32_t kind : {0, 4}) {
        Row row;
        row.command = "file operation: screenshot";
        row.arguments = kind == 0 ? "BMP of the 640 x 480 screen" : "PNG of the 640 x 480 screen";
        row.state = [] {
            InstallFileCommands();
            SetCommandHandler(kDownloadCode, nullptr);
        };
        row.body = [kind] { return Commands{Body({1000, kind}, {"shot"})}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "fill map tiles";
        row.arguments = "every cell of a 2,000 x 2,000 map";
        // Each layer is given 2000 * 2000 = 4,000,000 cells after ResetLayers, so it ends at that
        // size whatever the call leaves. The width and height have to agree with it.
        row.state = [] {
            Game_MapState& map = TheMapState;
            map.mapData.header.width = map.mapData.header.height = 2000;
            map.mapData.ResetLayers();
            for (auto& layer : map.mapData.layers) layer.assign(std::size_t{2000} * 2000, 0);
        };
        row.body = [] { return Commands{Body({242, 1, 0, 0, 2000, 2000, 9})}; };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "move route";
        row.arguments = "65,536 commands for the player";
        row.body = [] {
            Game_EventCommand c = Body({201, -2});
            Game_MoveRoute route;
            Game_MoveCommand turn;
            turn.code = 45;  // opacity
            turn.arguments = {200};
            route.commands = std::vector<Game_MoveCommand>(65536, turn);
            c.moveRoute = route;
            return Commands{c};
        };
        rows.push_back(std::move(row));
    }
    {
        Row row;
        row.command = "set variable";
        row.arguments = "a range over 2,000,000,000 ids";
        // The range starts at normal variable 5, above the pass counter at 3, so it does not
        // overwrite the count. Even start plus length, 2,000,005 + 2,000,000,000, fits a signed
        // 32-bit number.
        row.body = [] { return Commands{Body({121, Normal(5), 1, 0, 0x10000, 2000000000})}; };
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// A figure of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0) {
            // A line looks like "VmRSS:    1234 kB". The number is read past the blanks up to the
            // unit, and a kB here is 1024 bytes, so 1234 gives 1,263,616.
            return std::stoull(line.substr(keyLength)) * 1024;
        }
    }
    return 0;
}

// The peak of resident memory starts again from what is resident now.
void ResetResidentPeak() {
    // Writing 5 makes Linux set VmHWM back to the current resident size. The temporary stream
    // closes at the end of the statement, so the reset is done before the next line runs.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The row in this (child) process; the result as one line of numbers.
std::string RunHere(const Row& row, const TableOptions& options) {
    // The library comes up first, then the test play flag, then the game with its script, so the
    // flag is already set when the game starts.
    if (!StartBenchLibrary(640, 480)) return "no game";
    TestPlay = row.testPlay;
    fuzz_game::LiveGameScope game(Loop(row.body(), row.after ? row.after() : Commands{}), 0x21);
    if (!game.ready()) return "no game";
    // The whole frame, the drawing and the text windows included, and the reports as the player
    // makes them (the error log, the box drawn over the game, standard error).
    ResetSceneServices();
    SetRuntimeErrorCaptureHook(nullptr);
    // The files go into the running game's folder, so the game has to exist first. They come
    // before the state, which may show pictures from them.
    if (row.files) row.files(game.folder());
    if (row.state) row.state();

    // Taken after the setup, so the texts, maps and pictures a row prepares count as the game's
    // data. Only what the frames add above this is charged to the command.
    const std::uint64_t data = StatusBytes("VmRSS:");
    ResetResidentPeak();
    const std::uint64_t reportsBefore = RuntimeErrorReportCount();
    double longest = 0.0;
    std::int64_t passesInLongest = 0;
    int frames = 0;
    for (; frames < options.frames; ++frames) {
        const std::int32_t passesBefore = TheVariables.GetValue(kPasses);
        const auto start = std::chrono::steady_clock::now();
        game.Frames(1);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // The passes are taken from the same frame as the longest time, so the table tells how
        // many repeats that time paid for.
        if (ms > longest) {
            longest = ms;
            passesInLongest = TheVariables.GetValue(kPasses) - passesBefore;
        }
    }
    const std::uint64_t peak = StatusBytes("VmHWM:");
    std::ostringstream out;
    // RunRow reads the fields in this order, for example "ok 12.5 40 3 0 60": milliseconds, MiB,
    // passes, reports, frames. The comparison keeps the unsigned difference from wrapping when the
    // peak is below the data figure.
    out << "ok " << longest << ' '
        << (peak > data ? static_cast<double>(peak - data) / static_cast<double>(kMiB) : 0.0) << ' '
        << passesInLongest << ' ' << (RuntimeErrorReportCount() - reportsBefore) << ' ' << frames;
    // With an error code the removal does not throw, so a folder that cannot be removed does not
    // cost the row its result.
    std::error_code ignored;
    fs::remove_all(game.folder(), ignored);
    return out.str();
}

}  // namespace

Result RunRow(const Row& row, const TableOptions& options) {
    Result result;
    int fds[2];
    if (::pipe(fds) != 0) {
        result.outcome = "no pipe";
        return result;
    }
    // Text still in the stdio buffers would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Reports go to standard error without a display: thousands of them a frame.
        if (!options.keepStandardError) std::freopen("/dev/null", "w", stderr);
        rlimit limit{};
        // The child starts with the parent's mappings, so the limit counts from the size already
        // in use: 600 MiB mapped and 4,096 MiB allowed give 4,696 MiB.
        const std::uint64_t now = StatusBytes("VmSize:");
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now + options.addressSpaceLimitBytes);
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string line = RunHere(row, options);
        // The line is short enough for a single write. _exit skips the exit handlers and static
        // destructors taken over from the parent. The parent does not look at code 3; it sees only
        // that no line came.
        if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        // Worked out again on each turn, so that several short waits cannot stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A wait lasts at most a second, which also keeps the value within an int. A wait without
        // data, or an interrupted one, goes back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // A read of 0 is the end of the pipe. It can come only because the parent has closed its
        // own writing end; with that end open the loop would run to the deadline.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The kill has to come before the wait below, which would otherwise last as long as the stuck
    // row does.
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tested before the signal, since the parent's own SIGKILL would otherwise be shown as a death
    // of the row.
    if (timedOut) {
        result.outcome = "timed out";
        return result;
    }
    // An allocation failure that nothing catches ends here, for example, as an abort signal.
    if (WIFSIGNALED(status)) {
        result.outcome = std::string("died (") + strsignal(WTERMSIG(status)) + ")";
        return result;
    }
    std::istringstream in(line);
    in >> result.outcome;
    if (result.outcome == "ok") {
        in >> result.longestFrameMs >> result.peakAboveDataMb >> result.passesInLongestFrame >>
            result.reports >> result.frames;
    } else if (result.outcome.empty()) {
        // The child ended normally but wrote nothing to the pipe.
        result.outcome = "no result";
    }
    return result;
}

int RunHostileTable(const TableOptions& options) {
    constexpr double kFrameGoalMs = 1000.0;
    // The peak is counted in units of 1,048,576 bytes, so this goal is 512 MiB. A row exactly on a
    // goal meets it.
    constexpr double kMemoryGoalMb = 512.0;
    std::printf(
        "| Command | Costliest arguments | Longest frame (ms) | Peak above the game's data (MB) | "
        "Passes in that frame | Reports | Goal |\n|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int over = 0;
    for (const Row& row : HostileRows()) {
        // The filter is a case-sensitive part of the command or the arguments. Rows passed over do
        // not count toward the result.
        if (!options.filter.empty() && row.command.find(options.filter) == std::string::npos &&
            row.arguments.find(options.filter) == std::string::npos)
            continue;
        const Result r = RunRow(row, options);
        // A row that timed out or died counts as over, whatever its figures say.
        const bool met = r.outcome == "ok" && r.longestFrameMs <= kFrameGoalMs &&
                         r.peakAboveDataMb <= kMemoryGoalMb;
        if (!met) ++over;
        if (r.outcome == "ok") {
            std::printf("| %s | %s | %.1f | %.0f | %lld | %lld | %s |\n", row.command.c_str(),
                        row.arguments.c_str(), r.longestFrameMs, r.peakAboveDataMb,
                        static_cast<long long>(r.passesInLongestFrame),
                        static_cast<long long>(r.reports), met ? "met" : "over");
        } else {
            // The outcome takes the time column and three cells stay blank, so the row keeps the
            // seven columns of the header.
            std::printf("| %s | %s | %s | | | | over |\n", row.command.c_str(),
                        row.arguments.c_str(), r.outcome.c_str());
        }
        // Shows each row as soon as it is done.
        std::fflush(stdout);
    }
    return over;
}

}  // namespace hostile
