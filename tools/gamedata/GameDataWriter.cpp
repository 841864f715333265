/*
 * Turns the in-memory game data into the byte images of its files: basic data, maps, tile sets,
 * common events, the database pair and the archive key file. The body is built in a ByteWriter;
 * where the format has a header, a check byte is then summed from the plain body, and scrambling
 * comes last. A StoredForm holds details that reading loses, such as unusual counts or text bytes.
 * Such a detail is normally reused only while the current value still reads the same, so edited
 * data is written afresh. The details are found by running numbers kept in the ByteWriter, so the
 * order of the write calls is part of the contract.
 */
#include "tools/gamedata/GameDataWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "runtime/base/TextConversion.h"
#include "runtime/data/ArchiveKey.h"
#include "runtime/data/DataFileBuffer.h"
#include "tools/common/ToolFiles.h"

namespace gamedata {

// Writes the low byte first. Going through the unsigned type keeps the bit pattern of a negative
// value: -2 becomes 0xFFFE and is stored as FE FF.
void ByteWriter::I16(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    U8(static_cast<std::uint8_t>(u));
    U8(static_cast<std::uint8_t>(u >> 8));
}

// Same byte order as I16, lowest byte first: 0x12345678 is stored as 78 56 34 12, and -1 as four
// FF bytes. WriteBasicData repeats this order by hand when it fills in an offset later.
void ByteWriter::I32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(u >> (8 * i)));
}

// The optional members are tested for presence, not for value, so a kept record count of 0 or a
// version position of 0 still makes the form non-empty. A new member has to be added here too, or
// a form holding nothing else would count as empty.
bool StoredForm::Empty() const {
    return header.empty() && skipped.empty() && texts.empty() && noArguments.empty() &&
           routeFlags.empty() && lastCodes.empty() && pageCounts.empty() &&
           eventByteCounts.empty() && contactCounts.empty() && eventOrder.empty() &&
           !unmarkedEmptyLayers && chipFlagsWithoutBit200.empty() && bareFieldCounts.empty() &&
           fieldBlockCounts.empty() && listCounts.empty() && !versionAt && tail.empty() &&
           keyFile.empty() && trailing.empty() && !recordCount && sectionBytes.empty() &&
           recordNumbers.empty() && recordCounts.empty() && recordStartBytes.empty() &&
           separators.empty();
}

// The position skippedAt runs on through the whole body and moves even when nothing is kept, in
// which case zeros are written. Adding, dropping or moving one call shifts the bytes that later
// calls receive. In WriteEventData, for example, the calls for 1 and 4 bytes take positions n and
// n+1 to n+4.
void ByteWriter::Skipped(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++skippedAt) {
        U8(stored && skippedAt < stored->skipped.size() ? stored->skipped[skippedAt] : 0);
    }
}

// Returns the kept bytes only while they still decode to the current text, otherwise null, and the
// caller then encodes the text itself. The number is taken before the early returns, so every text
// counts whether or not something is kept. With kept bytes 'A', 'B', 0, 'C', the text "AB" gets
// all four back, while "AC" gets null. The pointer refers into the StoredForm and lives no longer
// than it does.
const std::string* ByteWriter::StoredText(const std::string& text, bool converted) {
    const std::size_t number = textNumber++;
    if (!stored) return nullptr;
    const auto it = stored->texts.find(number);
    if (it == stored->texts.end()) return nullptr;
    // What a reader makes of the stored bytes: those before the first zero, read through the
    // code page when the file's text is not UTF-8.
    const std::string& kept = it->second;
    std::string read(kept.c_str(), strnlen(kept.c_str(), kept.size()));
    if (converted && !read.empty()) read = ConvertCodePageToUtf8(locale.c_str(), read.c_str());
    return read == text ? &kept : nullptr;
}

// Writes a length that includes the closing zero, then the bytes, then the zero: "abc" gives
// length 4, and an empty text gives length 1 and a single zero. Kept bytes go out first, with
// their own size as the length and no added zero, because they are the complete stored field. A
// limit of 0 means that no limit applies.
void ByteWriter::String(const std::string& utf8Text, const char* field, std::size_t limit) {
    if (const std::string* kept = StoredText(utf8Text, codePageText)) {
        I32(static_cast<std::int32_t>(kept->size()));
        bytes.insert(bytes.end(), kept->begin(), kept->end());
        return;
    }
    // A stored text ends at its first zero, so a zero inside it would cut it short.
    if (utf8Text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(field) + ": a text cannot hold a zero byte");
    }
    const std::string text = codePageText ? ConvertUtf8ToGameText(utf8Text, locale) : utf8Text;
    // Converting back and comparing catches characters the code page lacks. Without the comparison
    // they could be replaced or dropped in the file without notice.
    if (codePageText && ConvertCodePageToUtf8(locale.c_str(), text.c_str()) != utf8Text) {
        throw std::invalid_argument(std::string(field) + ": \"" + utf8Text +
                                    "\" cannot be stored in the code page of " + locale);
    }
    // The reader's field holds the text and its zero, both as stored and as UTF-8.
    if (limit != 0 && std::max(text.size(), utf8Text.size()) + 1 > limit) {
        // The limit counts the zero, so a limit of 32 admits 31 bytes. The longer of the two
        // encodings decides: a kana takes two bytes in Shift_JIS but three in UTF-8, so eleven of
        // them need 23 bytes stored but 34 as UTF-8 and would be refused.
        throw std::invalid_argument(std::string(field) + ": a text of at most " +
                                    std::to_string(limit - 1) + " bytes, not " +
                                    std::to_string(std::max(text.size(), utf8Text.size())));
    }
    I32(static_cast<std::int32_t>(text.size() + 1));
    bytes.insert(bytes.end(), text.begin(), text.end());
    U8(0);
}

// The text is handed to the conversion as a C string, so it must not contain a zero byte. String
// rules that out before it calls this.
std::string ConvertUtf8ToGameText(const std::string& utf8Text, const std::string& locale) {
    if (utf8Text.empty()) return {};
    return ConvertUtf8ToCodePage(locale.c_str(), utf8Text.c_str());
}

namespace {

// Refuses a count the format stores in fewer bits than it needs.
void CheckCount(std::size_t count, std::size_t most, const char* what) {
    // A count equal to the maximum passes. With a maximum of 255, a count of 256 must stop here,
    // because the later cast to one byte would store it as 0.
    if (count > most) {
        throw std::invalid_argument(std::string(what) + ": at most " + std::to_string(most) +
                                    ", not " + std::to_string(count));
    }
}

}  // namespace

// Stores the code, the argument count, the arguments, then a one-byte text length and the text.
// The checks come before the first byte is written, so a refused command leaves no partial record
// behind. The text is written without code page conversion, yet it takes its number from the same
// counter as the texts written by String. Its maximum is 254 bytes because the length byte also
// counts the zero.
void WriteMoveCommand(ByteWriter& out, const Game_MoveCommand& command) {
    // One count byte for the arguments, one length byte counting the text's zero.
    CheckCount(command.arguments.size(), 255, "move command arguments");
    const std::string* kept = out.StoredText(command.text, false);
    if (!kept) {
        CheckCount(command.text.size(), 254, "move command text bytes");
        if (command.text.view().find('\0') != std::string_view::npos) {
            throw std::invalid_argument("move command text: a text cannot hold a zero byte");
        }
    }
    out.U8(command.code);
    out.U8(static_cast<std::uint8_t>(command.arguments.size()));
    for (std::int32_t a : command.arguments) out.I32(a);
    if (kept) {
        out.U8(static_cast<std::uint8_t>(kept->size()));
        out.bytes.insert(out.bytes.end(), kept->begin(), kept->end());
        return;
    }
    out.U8(static_cast<std::uint8_t>(command.text.size() + 1));
    out.bytes.insert(out.bytes.end(), command.text.begin(), command.text.end());
    out.U8(0);
}

// The file order differs from the numbering of the fields: setting0 comes fourth, after setting1
// to setting3. The command count is a full 32-bit number, but kMaxMoveRouteCommands bounds it.
void WriteMoveRoute(ByteWriter& out, const Game_MoveRoute& route) {
    out.U8(route.setting1);
    out.U8(route.setting2);
    out.U8(route.setting3);
    out.U8(route.setting0);
    out.U8(route.options);
    out.U8(route.routeOptions);
    CheckCount(route.commands.size(), kMaxMoveRouteCommands, "move route commands");
    out.I32(static_cast<std::int32_t>(route.commands.size()));
    for (const auto& command : route.commands) WriteMoveCommand(out, command);
}

void WriteEventCommand(ByteWriter& out, const Game_EventCommand& command) {
    // Both counts are signed bytes.
    CheckCount(command.arguments.size(), 127, "command arguments");
    CheckCount(command.strings.size(), 127, "command strings");
    // Commands are numbered through the whole body, across lists, pages and events, and not per
    // list. Move commands inside a route do not take a number here. The same number serves as the
    // key for both noArguments and routeFlags.
    const std::size_t number = out.commandNumber++;
    const StoredForm* stored = out.stored;
    // A command stored without arguments reads as the one argument 0 (-1 when it ends its list).
    const bool noArguments =
        stored && command.arguments.size() == 1 &&
        (command.arguments[0] == 0 || command.arguments[0] == kEndOfListCode) &&
        std::find(stored->noArguments.begin(), stored->noArguments.end(), number) !=
            stored->noArguments.end();
    // The short form is used only while the command still holds the single argument that stands in
    // for a missing one. If that argument is edited from 0 to 5, the command is written with a
    // count of 1 and the value 5.
    if (noArguments) {
        out.U8(0);
    } else {
        out.U8(static_cast<std::uint8_t>(command.arguments.size()));
        for (std::int32_t a : command.arguments) out.I32(a);
    }
    out.U8(command.indent);
    out.U8(static_cast<std::uint8_t>(command.strings.size()));
    for (const auto& s : command.strings) out.String(s, "command string");
    std::int8_t flag = command.moveRoute ? 1 : 0;
    if (stored) {
        // Any flag of 1 or more carries a route.
        const auto it = stored->routeFlags.find(number);
        // A kept flag is reused only if it says the same about a route as the command does now. A
        // kept 3 stays 3 while the route exists and becomes 0 once the route is removed; a kept -1
        // stays until a route is added, which makes it 1.
        if (it != stored->routeFlags.end() && (it->second >= 1) == command.moveRoute.has_value()) {
            flag = it->second;
        }
    }
    out.U8(static_cast<std::uint8_t>(flag));
    if (command.moveRoute) WriteMoveRoute(out, *command.moveRoute);
}

void WriteCommandList(ByteWriter& out, const Game_CommandList& list) {
    out.I32(static_cast<std::int32_t>(list.size()));
    // The list takes its number before its commands are written, and lists without a kept last
    // code take one as well, so the numbering depends only on the order in which lists are
    // written.
    const std::size_t number = out.listNumber++;
    // Reading makes the last code the end-of-list code, whatever was stored.
    const std::int32_t* lastCode = nullptr;
    if (out.stored) {
        const auto it = out.stored->lastCodes.find(number);
        if (it != out.stored->lastCodes.end()) lastCode = &it->second;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The kept code goes back only into the final command, and only while that command still
        // starts with the end-of-list code, so an edited or replaced last command keeps its own
        // value. The change is made on a copy because the list belongs to the caller and is const.
        if (lastCode && i + 1 == list.size() && !list[i].arguments.empty() &&
            list[i].arguments[0] == kEndOfListCode) {
            Game_EventCommand command = list[i];
            command.arguments[0] = *lastCode;
            WriteEventCommand(out, command);
        } else {
            WriteEventCommand(out, list[i]);
        }
    }
}

// Values are grouped by kind: all condition bytes, then all variable ids, then all values, and not
// one condition after another. No counts are stored, so the number of elements in each group is
// fixed by the format.
void WritePageCondition(ByteWriter& out, const Game_PageCondition& condition) {
    out.U8(condition.trigger);
    for (auto c : condition.conditions) out.U8(c);
    for (auto id : condition.variableIds) out.I32(id);
    for (auto v : condition.values) out.I32(v);
}

// The route comes before the command list, and the contact bytes come after it with a count of
// their own. The page takes its number at the start, for use with contactCounts near the end.
void WriteEventPage(ByteWriter& out, const Game_EventPage& page) {
    const std::size_t number = out.pageNumber++;
    out.Skipped(1);
    out.I32(page.graphicTile);
    out.String(page.graphicFile, "graphic file", kGraphicFileLimit);
    out.U8(page.direction);
    out.U8(page.pattern);
    out.U8(page.opacity);
    out.U8(page.blendMode);
    WritePageCondition(out, page.condition);
    WriteMoveRoute(out, page.movement);
    WriteCommandList(out, page.commands);
    // A page stored with fewer than three contact bytes reads with three, the others 0.
    std::int32_t contactCount = static_cast<std::int32_t>(page.contactBytes.size());
    if (out.stored) {
        const auto it = out.stored->contactCounts.find(number);
        // The shorter count may be used only if the bytes it leaves out are 0, as the reader will
        // fill them in that way. With a kept count of 1, the bytes {4, 0, 0} are stored as the
        // count 1 and the byte 4, while {4, 0, 2} needs the full count of 3.
        if (it != out.stored->contactCounts.end() && page.contactBytes.size() == 3 &&
            std::all_of(page.contactBytes.begin() + std::clamp(it->second, 0, 3),
                        page.contactBytes.end(), [](std::uint8_t c) { return c == 0; })) {
            contactCount = it->second;
        }
    }
    out.I32(contactCount);
    for (std::int32_t i = 0; i < contactCount; ++i) out.U8(page.contactBytes[i]);
    out.Skipped(1);
}

namespace {

// The page an event has before any is read, also as a description gives it back (its command
// count set and its list ending in the end-of-list code).
bool IsDefaultPage(const Game_EventPage& page) {
    // Works on a copy in which the two harmless differences are undone, then compares whole pages.
    // A page that differs in another compared field counts as edited, and WriteEventData then
    // stores it in full.
    Game_EventPage plain = page;
    plain.commandCount = Game_EventPage{}.commandCount;
    if (plain.commands.size() == 1 && plain.commands[0].arguments.size() == 1 &&
        plain.commands[0].arguments[0] == kEndOfListCode) {
        plain.commands[0].arguments[0] = 0;
    }
    return plain == Game_EventPage{};
}

}  // namespace

// Events take their numbers in the order they are written, which WriteMapFile may choose to differ
// from the order of the list. Page count and byte count stand side by side, followed by the extra
// bytes and then the pages.
void WriteEventData(ByteWriter& out, const Game_EventData& event) {
    const std::size_t number = out.eventNumber++;
    out.Skipped(1);
    out.Skipped(4);
    out.I32(event.id);
    out.String(event.name, "event name", kEventNameLimit);
    out.I32(event.x);
    out.I32(event.y);
    // An event stored with a page count of 0 or less reads with one default page; a negative
    // count of kept bytes reads as none.
    std::optional<std::int32_t> pageCount;
    std::int32_t byteCount = static_cast<std::int32_t>(event.extraBytes.size());
    if (out.stored) {
        const auto pages = out.stored->pageCounts.find(number);
        // Example: an event kept with page count 0 reads with one default page and is written with
        // 0 again. Once that page is edited or a second one is added, the real number of pages is
        // written.
        if (pages != out.stored->pageCounts.end() && event.pages.size() == 1 &&
            IsDefaultPage(event.pages[0])) {
            pageCount = pages->second;
        }
        const auto bytes = out.stored->eventByteCounts.find(number);
        // The kept count applies only while there are no extra bytes, so a stored -1 goes out
        // again and the loop below writes nothing. Adding a byte switches to the real count.
        if (bytes != out.stored->eventByteCounts.end() && event.extraBytes.empty()) {
            byteCount = bytes->second;
        }
    }
    out.I32(pageCount.value_or(static_cast<std::int32_t>(event.pages.size())));
    out.I32(byteCount);
    for (auto c : event.extraBytes) out.U8(c);
    // With a kept page count the default page must not be written, because the file had none.
    // Skipping WriteEventPage also leaves the page, list, command and text numbers where they
    // were, so the kept details of later events still match.
    if (!pageCount) {
        for (const auto& page : event.pages) WriteEventPage(out, page);
    }
    out.Skipped(1);
}

// Gives the offsets and letters that mark a header form. MakeShortHeader stamps them, and
// SeedHasPlace uses the same list to see which seed positions they occupy. Both the plain and the
// protected form have a letter at byte 1, so the single letter there is enough to rule out both.
std::vector<std::pair<std::size_t, std::uint8_t>> HeaderFormMarks(DataFileForm form,
                                                                  std::uint8_t kindLetter) {
    switch (form) {
        case DataFileForm::Plain:
            return {{1, 'V'}, {4, 'E'}, {5, 'L'}, {7, 'K'}, {8, kindLetter}};
        case DataFileForm::Protected:
            return {{1, 'P'}, {5, 'T'}, {7, 'K'}};
        case DataFileForm::Scrambled:
            break;
    }
    // Any other header is the scrambled form; this letter keeps it from looking like another.
    return {{1, 'Z'}};
}

// The parameter seed is an index from 0 to 2, not a seed value. If a layout keeps a seed at byte
// 8, that seed has no place in the plain form, where the kind letter stands, but has one in the
// protected form, whose marks are at 1, 5 and 7.
bool SeedHasPlace(const ScrambledHeaderLayout& layout, DataFileForm form, int seed) {
    const auto marks = HeaderFormMarks(form, layout.kindLetter);
    return std::none_of(marks.begin(), marks.end(), [&](const auto& mark) {
        return mark.first == layout.seedOffsets[static_cast<std::size_t>(seed)];
    });
}

namespace {

// The writer keeps a pointer to the stored form, so the options it comes from must outlive the
// writer. Each file gets a new writer, which makes the running numbers start over for each body.
ByteWriter BodyWriter(bool utf8, const std::string& locale, const StoredForm& stored) {
    ByteWriter out;
    out.codePageText = !utf8;
    out.locale = locale;
    out.stored = &stored;
    return out;
}

// The UTF-8 flag byte: 'U', or for code-page text the stored byte when it is not 'U'.
std::uint8_t Utf8FlagByte(bool utf8, const std::vector<std::uint8_t>& kept, std::size_t offset) {
    if (utf8) return 'U';
    // A kept 'U' cannot be reused for code page text, because it would mark the file as UTF-8. In
    // that case, and when nothing was kept, 'J' is written.
    return offset < kept.size() && kept[offset] != 'U' ? kept[offset] : 'J';
}

// The check byte: the sum, unless no seed is set (nothing checks it then) and the file kept its
// own.
std::uint8_t CheckByte(const std::array<std::uint8_t, 3>& seeds,
                       const std::vector<std::uint8_t>& kept, int offset, std::uint8_t sum) {
    const bool anySeed = seeds[0] || seeds[1] || seeds[2];
    return !anySeed && offset >= 0 && static_cast<std::size_t>(offset) < kept.size()
               ? kept[static_cast<std::size_t>(offset)]
               : sum;
}

}  // namespace

// Builds the header in layers: kept bytes or filler, the letters of the form, the seeds, the UTF-8
// flag, the check byte. Later layers overwrite earlier ones, so the order matters. The kept bytes
// serve as the base only if they have exactly the size of a short header.
std::vector<std::uint8_t> MakeShortHeader(const ScrambledHeaderLayout& layout,
                                          const DataFileOptions& options, std::uint8_t check) {
    const std::vector<std::uint8_t>& kept = options.stored.header;
    std::vector<std::uint8_t> file(kShortHeaderSize, 0);
    if (kept.size() == kShortHeaderSize) {
        file = kept;
    } else {
        // Filler that can be neither the plain nor the protected form.
        for (std::size_t i = 0; i < kShortHeaderSize; ++i)
            file[i] = static_cast<std::uint8_t>(0x30 + i);
    }
    // A seed whose place a letter of the form takes cannot be stored. A kept scrambled header
    // keeps its letters unless they spell another form.
    if (kept.size() != kShortHeaderSize || options.form != DataFileForm::Scrambled) {
        for (const auto& [offset, letter] : HeaderFormMarks(options.form, layout.kindLetter)) {
            file[offset] = letter;
        }
    }
    for (int k = 0; k < 3; ++k) {
        const std::size_t offset = layout.seedOffsets[k];
        if (SeedHasPlace(layout, options.form, k)) {
            file[offset] = options.seeds[k];
        } else if (options.seeds[k] != 0) {
            // The protected form scrambles the body with all three seeds. A nonzero seed that the
            // header could not hold would leave a body that cannot be restored from the file, so
            // it is refused and not dropped.
            throw std::invalid_argument("seed " + std::to_string(k + 1) +
                                        " has no place in this header form (byte " +
                                        std::to_string(offset) + " marks the form); it must be 0");
        }
    }
    file[layout.utf8Offset] = Utf8FlagByte(options.utf8, kept, layout.utf8Offset);
    // A negative checkOffset means that this kind of header has no check byte. The test has to
    // come before the cast to an unsigned index.
    if (layout.checkOffset >= 0) {
        file[static_cast<std::size_t>(layout.checkOffset)] =
            CheckByte(options.seeds, kept, layout.checkOffset, check);
    }
    // Kept bytes and freshly placed seeds can together happen to spell another form, so the
    // finished header is classified once more. Changing byte 1 is enough, since both other forms
    // need their own letter there, and no seed is lost because SeedHasPlace reserves that byte in
    // the scrambled form.
    if (options.form == DataFileForm::Scrambled &&
        ClassifyShortHeader(file.data(), layout.kindLetter) != ScrambledHeaderForm::Scrambled) {
        file[1] = 'Z';
    }
    return file;
}

// The seeds sit at bytes 0, 3 and 9, outside the letters at 10 to 14, so unlike in the short
// header every seed value is accepted in both the plain and the scrambled form. The check byte is
// at 2 and the UTF-8 flag at 16.
std::vector<std::uint8_t> MakeMapHeader(const MapFileOptions& options, std::uint8_t check) {
    const std::vector<std::uint8_t>& kept = options.stored.header;
    std::vector<std::uint8_t> file(kMapHeaderSize, 0);
    if (kept.size() == kMapHeaderSize) {
        file = kept;
    } else {
        for (std::size_t i = 0; i < kMapHeaderSize; ++i)
            file[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    file[0] = options.seeds[0];
    file[3] = options.seeds[1];
    file[9] = options.seeds[2];
    // The five letters at 10 to 14 are what a plain map file carries. A map that is now to be
    // scrambled but kept them from a plain header gets 0x4A to 0x4E there, so that it does not
    // pass for plain. Other kept bytes in this range stay as they were.
    const bool marked = std::equal(file.begin() + 10, file.begin() + 15, "VELKM");
    if (!options.scrambled) {
        std::copy_n("VELKM", 5, file.begin() + 10);
    } else if (marked) {
        for (std::size_t i = 10; i < 15; ++i) file[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    file[16] = Utf8FlagByte(options.utf8, kept, 16);
    file[2] = CheckByte(options.seeds, kept, 2, check);
    return file;
}

namespace {

// Puts a 10-byte header in front of `body`, whose checked part ends at `checkedEnd` (trailing
// bytes follow it), and scrambles the body unless the form is plain.
std::vector<std::uint8_t> FinishShortHeaderFile(const ScrambledHeaderLayout& layout,
                                                const DataFileOptions& options,
                                                std::vector<std::uint8_t> body,
                                                std::size_t checkedEnd) {
    // The sum is taken from the plain bytes and must come before the scrambling below. Only its
    // low byte is stored: a sum of 500, or 0x1F4, gives the check byte 0xF4.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < checkedEnd; ++i) sum += body[i];
    std::vector<std::uint8_t> file =
        MakeShortHeader(layout, options, static_cast<std::uint8_t>(sum));
    if (options.form != DataFileForm::Plain) {
        std::uint8_t unused = 0;
        // The unscrambling routine is used to scramble here, which relies on a second pass with
        // the same seeds restoring the bytes. The pass covers the whole body, so bytes after
        // checkedEnd are scrambled although they are not part of the sum.
        UnscrambleDataFile(body.data(), 0, body.size(), 3, options.seeds.data(), kNoCheck, unused,
                           {});
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Must be the first thing written to the body, and each caller does so directly after BodyWriter.
// Other forms return before Skipped, so their first skipped byte is number 0 instead of 5. The
// first byte of the block also seeds the scrambling in WriteDatabaseProjectFile.
void WriteProtectionBlock(ByteWriter& out, const DataFileOptions& options) {
    if (options.form != DataFileForm::Protected) return;
    out.Skipped(5);
    out.I32(static_cast<std::int32_t>(options.protectionBlock.size()));
    out.Raw(options.protectionBlock);
}

}  // namespace

std::vector<std::uint8_t> WriteBasicData(const Game_BasicData& data,
                                         const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    WriteProtectionBlock(out, options);
    // An empty list may have been stored with a negative count, which reads as none.
    const auto count = [&](int list, std::size_t size) {
        // The lists are keyed 0 for bytes, 1 for texts and 2 for numbers. An empty list kept with
        // -1 is written with -1 again; with two elements the count is 2 whatever was kept.
        const auto it = options.stored.listCounts.find(list);
        return size == 0 && it != options.stored.listCounts.end() ? it->second
                                                                  : static_cast<std::int32_t>(size);
    };
    out.I32(count(0, data.settingBytes.size()));
    for (auto v : data.settingBytes) out.U8(v);
    out.I32(count(1, data.settingTexts.size()));
    for (const auto& text : data.settingTexts)
        out.String(text, "setting text", kBasicDataTextLimit);
    // The offset is not known until the last list has been written, so its position is remembered
    // and four zero bytes hold the place.
    const std::size_t versionOffsetAt = out.Size();
    out.I32(0);
    out.Skipped(4);
    out.I32(count(2, data.settingNumbers.size()));
    for (auto v : data.settingNumbers) out.I16(v);
    out.Skipped(8);
    // The version byte follows the two offsets, unless the file had it elsewhere.
    const auto end = static_cast<std::int32_t>(kShortHeaderSize + out.Size());
    // The offset counts from the start of the file, which is why the header size is included. With
    // a 10-byte header and 190 body bytes it is 200; a kept versionAt is relative to that point,
    // so a value of 5 gives 205.
    const std::int32_t versionOffset = end + options.stored.versionAt.value_or(0);
    // The bytes are filled in before the body is summed, because the offset lies within the
    // checked part.
    for (int i = 0; i < 4; ++i) {
        out.bytes[versionOffsetAt + i] = static_cast<std::uint8_t>(versionOffset >> (8 * i));
    }
    // When the version byte was somewhere else, the kept tail stands for everything after the
    // lists. The options versionByte and trailingBytes are then not written.
    if (options.stored.versionAt) {
        out.Raw(options.stored.tail);
    } else {
        out.U8(options.versionByte.value_or(0xC3));
        out.Raw(options.trailingBytes);
    }
    // The end is taken after the trailing bytes, so in this file they count towards the check
    // byte. The tile set, common event and database writers take it before them.
    const std::size_t checkedEnd = out.Size();
    return FinishShortHeaderFile(kBasicDataHeader, options, std::move(out.bytes), checkedEnd);
}

std::vector<std::uint8_t> WriteMapFile(const Game_MapData& map, const MapFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    out.Skipped(4);
    out.U8(options.formatLetter);
    out.String(map.header.name, "map name", kMapNameLimit);
    out.I32(map.header.tileSetNumber);
    out.I32(map.header.width);
    out.I32(map.header.height);
    out.I32(static_cast<std::int32_t>(map.events.size()));
    const bool anyCells = !map.layers[0].empty();
    // Layer data that starts with -1 reads as a map that stores no layers.
    if (options.storeLayers && anyCells && map.layers[0][0] == -1) {
        throw std::invalid_argument(
            "layers: the first tile (layer 0, x 0, y 0) cannot be -1, which marks a map without "
            "layers");
    }
    // Layers are stored one after another, each in full. The reservation, at 12 bytes per cell and
    // 256 per event, only saves reallocations; the vector still grows if events need more.
    if (options.storeLayers && anyCells) {
        out.bytes.reserve(out.Size() + 12 * map.layers[0].size() + 256 * map.events.size());
        for (const auto& layer : map.layers) {
            for (std::int32_t tile : layer) out.I32(tile);
        }
    } else if (!(options.storeLayers && options.stored.unmarkedEmptyLayers)) {
        // Tells the reader that no layer data follows. It is left out for a map that has no cells,
        // is set to store layers and was read without the marker, so that such a file keeps its
        // length.
        out.I32(-1);
    }
    // The events in the order the file had them (a reader sorts them by id).
    const auto& order = options.stored.eventOrder;
    // The kept order is used only if it names each current event exactly once; otherwise an event
    // would be lost or written twice. For three events, {2, 0, 1} is used, while {2, 2, 1} or an
    // order of two entries falls back to the order of the list.
    std::vector<bool> seen(map.events.size());
    bool permutation = order.size() == map.events.size();
    for (std::size_t i = 0; permutation && i < order.size(); ++i) {
        permutation = order[i] >= 0 && static_cast<std::size_t>(order[i]) < seen.size() &&
                      !seen[static_cast<std::size_t>(order[i])];
        if (permutation) seen[static_cast<std::size_t>(order[i])] = true;
    }
    for (std::size_t i = 0; i < map.events.size(); ++i) {
        WriteEventData(out, map.events[permutation ? static_cast<std::size_t>(order[i]) : i]);
    }
    out.Skipped(1);
    // The sum must be complete before the trailing bytes are appended, as they are not part of it.
    // They are still scrambled with the rest of the body below.
    std::uint32_t sum = 0;
    for (auto c : out.bytes) sum += c;
    std::vector<std::uint8_t> file = MakeMapHeader(options, static_cast<std::uint8_t>(sum));
    out.Raw(options.trailingBytes);
    if (options.scrambled) {
        std::uint8_t unused = 0;
        UnscrambleDataFile(out.bytes.data(), 0, out.Size(), 3, options.seeds.data(), kNoCheck,
                           unused, {});
    }
    file.insert(file.end(), out.bytes.begin(), out.bytes.end());
    return file;
}

namespace {

// The chip lists as a generation stores them.
template <typename T>
std::vector<T> NarrowChipList(std::vector<T> list, int generation) {
    // The higher range goes first, so that the second erase still finds entries 8 to 15 at their
    // original positions. A list of 40 keeps 0 to 15 and 32 to 39 in generation 3, which is 24
    // entries, and 0 to 7 and 32 to 39 in generation 2, which is 16. The list is a copy, so the
    // caller's stays whole.
    if (generation <= 3 && list.size() >= 32) list.erase(list.begin() + 16, list.begin() + 32);
    if (generation <= 2 && list.size() >= 16) list.erase(list.begin() + 8, list.begin() + 16);
    return list;
}

}  // namespace

std::vector<std::uint8_t> WriteTileSetData(const Game_TileSetList& list, int generation,
                                           const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    WriteProtectionBlock(out, options);
    // Generation 1 gets the first version byte, and each later generation the next one. A given
    // versionByte replaces only this byte; slot count, chip lists and flag width still follow the
    // generation argument, so the two should agree.
    out.U8(options.versionByte.value_or(
        static_cast<std::uint8_t>(kTileSetFirstVersion + generation - 1)));
    out.I32(static_cast<std::int32_t>(list.tileSets.size()));
    const int slots = generation >= 4 ? 32 : generation == 3 ? 16 : 8;
    for (std::size_t t = 0; t < list.tileSets.size(); ++t) {
        const Game_TileSet& tileSet = list.tileSets[t];
        out.String(tileSet.name, "tileset name", kTileSetTextLimit);
        for (int i = 0; i < slots; ++i) {
            // The number of image slots is not stored, so a tile set with fewer images is filled
            // up with empty texts. Images beyond the slots of the generation are not written.
            out.String(static_cast<std::size_t>(i) < tileSet.imageFiles.size()
                           ? tileSet.imageFiles[static_cast<std::size_t>(i)]
                           : std::string(),
                       "tileset image file", kTileSetTextLimit);
        }
        const auto separator = options.stored.separators.find(t);
        out.U8(separator == options.stored.separators.end() ? kTileSetSeparator
                                                            : separator->second);
        const auto tags = NarrowChipList(tileSet.chipTags, generation);
        out.I32(static_cast<std::int32_t>(tags.size()));
        for (auto t : tags) out.U8(t);
        out.Skipped(1);
        auto flags = NarrowChipList(tileSet.chipFlags, generation);
        // Reading a generation-2 file gives bit 0x200 to flags with bit 0x10 or 0x100.
        for (const auto& [set, index] : options.stored.chipFlagsWithoutBit200) {
            // The index counts within the narrowed list, so this has to follow NarrowChipList. A
            // flag of 0x210 is written as 0x10, and reading adds 0x200 again. If neither 0x10 nor
            // 0x100 is set any more, reading would not add the bit back, so it stays.
            if (generation == 2 && set == t && index < flags.size() && (flags[index] & 0x200) &&
                (flags[index] & (0x10 | 0x100))) {
                flags[index] &= ~0x200;
            }
        }
        out.I32(static_cast<std::int32_t>(flags.size()));
        for (auto f : flags) {
            // One byte per flag keeps only the low eight bits: 0x210 is stored as 0x10.
            // ExpectedTileSetAfterGeneration accounts for the same loss.
            if (generation == 1) {
                out.U8(static_cast<std::uint8_t>(f));
            } else {
                out.I32(f);
            }
        }
    }
    out.U8(options.closingByte.value_or(kTileSetClosingByte));
    // The closing byte belongs to the checked part and the trailing bytes after it do not.
    const std::size_t checkedEnd = out.Size();
    out.Raw(options.trailingBytes);
    return FinishShortHeaderFile(kTileSetHeader, options, std::move(out.bytes), checkedEnd);
}

namespace {

// The section bytes the writer stores: A to E continuing, and ending the record.
constexpr std::uint8_t kSectionContinues[5] = {0x90, 0x90, 0x91, 0x92, 0x92};
// A byte has meaning only together with its section: 0x90 continues after the second section but
// ends the record after the third. Both tables are indexed from 0.
constexpr std::uint8_t kSectionEnds[5] = {0x8E, 0x8F, 0x90, 0x91, 0x92};

// Whether a stored section byte still reads as continuing (or ending) at that section.
bool SectionByteContinues(int section, std::uint8_t byte) {
    // The first section is lenient: a nonzero byte other than 0x8E continues, so 0x55 continues
    // there. In the three middle sections only the exact byte continues, and 0x55 would end the
    // record. Nothing can follow the last section.
    if (section == 0) return byte != 0 && byte != 0x8E;
    if (section == 4) return false;
    return byte == kSectionContinues[section];
}

}  // namespace

// Writes one record made of 1 to 5 sections, each closed by a byte that says whether another
// follows. Fields of sections beyond the requested number are not stored. An exception can come
// after part of the record has been written, so a caller that catches it should discard the
// writer.
void WriteCommonEventRecord(ByteWriter& out, const Game_CommonEvent& event, int sections) {
    if (sections < 1 || sections > 5) {
        throw std::invalid_argument("common event sections: 1 to 5, not " +
                                    std::to_string(sections));
    }
    const std::size_t record = out.eventNumber++;
    const StoredForm* stored = out.stored;
    // Chooses between the kept count and the full size of a list. The kept one is used only if it
    // is smaller and isDefault confirms that the elements it leaves out hold what the reader fills
    // in. With ten bytes and a kept count of 3, the bytes 3 to 9 must be 0, otherwise 10 is
    // written. A kept negative value is tested as 0 but returned unchanged, so the loops below
    // clamp it.
    const auto storedCount = [&](int list, std::size_t size, auto isDefault) {
        if (stored) {
            const auto it = stored->recordCounts.find({record, list});
            // A negative count reads as none.
            if (it != stored->recordCounts.end() &&
                static_cast<std::size_t>(std::max(it->second, 0)) < size &&
                isDefault(std::max(it->second, 0))) {
                return it->second;
            }
        }
        return static_cast<std::int32_t>(size);
    };
    // An empty inner list may have been stored with a negative count, which reads as none.
    const auto negativeCount = [&](int list) {
        if (stored) {
            const auto it = stored->recordCounts.find({record, list});
            if (it != stored->recordCounts.end() && it->second < 0) return it->second;
        }
        return 0;
    };
    const auto sectionByte = [&](int section, bool continues) {
        if (stored) {
            const auto it = stored->sectionBytes.find(record);
            // A kept byte is reused only if it still says what the record needs at this section. A
            // kept 0x55 after the first section stays while more sections follow; if the record is
            // now to end there, 0x8E replaces it.
            if (it != stored->sectionBytes.end() &&
                static_cast<std::size_t>(section) < it->second.size()) {
                const std::uint8_t byte = it->second[static_cast<std::size_t>(section)];
                // A last section byte of 0 still ends the record.
                if ((byte != 0 || section == 4) &&
                    SectionByteContinues(section, byte) == continues) {
                    return byte;
                }
            }
        }
        return continues ? kSectionContinues[section] : kSectionEnds[section];
    };
    std::uint8_t start = 1;
    if (stored) {
        const auto it = stored->recordStartBytes.find(record);
        // The start byte must be nonzero, so a kept 0 is passed over in favour of 1.
        if (it != stored->recordStartBytes.end() && it->second != 0) start = it->second;
    }
    out.U8(start);
    std::int32_t number = event.number;
    if (stored) {
        const auto it = stored->recordNumbers.find(record);
        // A kept number takes precedence over event.number. To give such a record a new number,
        // its entry in recordNumbers has to be removed as well.
        if (it != stored->recordNumbers.end()) number = it->second;
    }
    out.I32(number);
    out.U8(event.startByte);
    out.I32(event.conditionVariable);
    out.I32(event.conditionValue);
    out.U8(event.settingBytes[0]);
    out.U8(event.settingBytes[1]);
    out.String(event.name, "common event name", kCommonEventNameLimit);
    if (event.commands.List().empty()) {
        throw std::invalid_argument("common event commands: at least one command");
    }
    WriteCommandList(out, event.commands.List());
    // The byte text is stored only with a count of at least 1. Going back to a kept count of 0 or
    // less therefore also requires that text to be empty, or it would be lost.
    const std::int32_t byteCount = storedCount(0, event.byteList.size(), [&](std::int32_t n) {
        return std::all_of(event.byteList.begin() + n, event.byteList.end(),
                           [](std::uint8_t b) { return b == 0; }) &&
               (n > 0 || event.byteListText.empty());
    });
    out.I32(byteCount);
    for (std::int32_t i = 0; i < std::max(byteCount, 0); ++i)
        out.U8(event.byteList[static_cast<std::size_t>(i)]);
    if (byteCount >= 1)
        out.String(event.byteListText, "common event byte text", kCommonEventByteTextLimit);
    out.U8(sectionByte(0, sections > 1));
    if (sections == 1) return;

    // Compares the elements from n on with a value-initialised one: an empty text, a 0 or an empty
    // inner list, depending on the list. This is the default test for the five argument lists
    // below.
    const auto emptyFrom = [](const auto& list, std::int32_t n) {
        return std::all_of(list.begin() + n, list.end(),
                           [](const auto& v) { return v == std::decay_t<decltype(v)>{}; });
    };
    const std::int32_t texts = storedCount(1, event.argumentTexts.size(), [&](std::int32_t n) {
        return emptyFrom(event.argumentTexts, n);
    });
    out.I32(texts);
    for (std::int32_t i = 0; i < std::max(texts, 0); ++i) {
        out.String(event.argumentTexts[static_cast<std::size_t>(i)], "argument text");
    }
    const std::int32_t bytes = storedCount(2, event.argumentBytes.size(), [&](std::int32_t n) {
        return emptyFrom(event.argumentBytes, n);
    });
    out.I32(bytes);
    for (std::int32_t i = 0; i < std::max(bytes, 0); ++i)
        out.U8(event.argumentBytes[static_cast<std::size_t>(i)]);
    const std::int32_t textLists =
        storedCount(3, event.argumentTextLists.size(),
                    [&](std::int32_t n) { return emptyFrom(event.argumentTextLists, n); });
    out.I32(textLists);
    for (std::int32_t i = 0; i < std::max(textLists, 0); ++i) {
        const auto& list = event.argumentTextLists[static_cast<std::size_t>(i)];
        // Inner lists share the recordCounts map with the outer ones and are told apart by a base
        // plus their position. An empty inner list kept with -1 is written with -1 again, and its
        // loop writes nothing.
        out.I32(list.empty() ? negativeCount(kInnerTextListBase + i)
                             : static_cast<std::int32_t>(list.size()));
        for (const auto& text : list) out.String(text, "argument text list");
    }
    const std::int32_t numberLists =
        storedCount(4, event.argumentNumberLists.size(),
                    [&](std::int32_t n) { return emptyFrom(event.argumentNumberLists, n); });
    out.I32(numberLists);
    for (std::int32_t i = 0; i < std::max(numberLists, 0); ++i) {
        const auto& list = event.argumentNumberLists[static_cast<std::size_t>(i)];
        out.I32(list.empty() ? negativeCount(kInnerNumberListBase + i)
                             : static_cast<std::int32_t>(list.size()));
        for (std::int32_t v : list) out.I32(v);
    }
    const std::int32_t numbers = storedCount(5, event.argumentNumbers.size(), [&](std::int32_t n) {
        return emptyFrom(event.argumentNumbers, n);
    });
    out.I32(numbers);
    for (std::int32_t i = 0; i < std::max(numbers, 0); ++i) {
        out.I32(event.argumentNumbers[static_cast<std::size_t>(i)]);
    }
    out.U8(sectionByte(1, sections > 2));
    if (sections == 2) return;

    out.I32(event.extraNumber);
    // No count is stored for these texts, so a different number would shift all the data behind
    // them. It is refused instead of being cut or filled up.
    if (event.extraTexts.size() != kCommonEventExtraTextCount) {
        throw std::invalid_argument("common event extra texts: exactly 100");
    }
    for (const auto& text : event.extraTexts) {
        out.String(text, "common event extra text", kCommonEventExtraTextLimit);
    }
    out.U8(sectionByte(2, sections > 3));
    if (sections == 3) return;

    out.String(event.noteText, "common event note", kCommonEventNoteLimit);
    out.U8(sectionByte(3, sections > 4));
    if (sections == 4) return;

    out.String(event.noteText2, "common event second note", kCommonEventNoteLimit);
    out.I32(event.returnVariable);
    // As nothing follows the fifth section, whatever byte was kept here is reused, including 0.
    // Without one, the ending byte from the table is written.
    out.U8(sectionByte(4, false));
}

namespace {

void WriteCommonEventRecords(ByteWriter& out, const Game_CommonEventList& list,
                             const std::vector<int>& sections) {
    // No records may have been stored with a negative count.
    const bool negative = list.events.empty() && out.stored && out.stored->recordCount &&
                          *out.stored->recordCount < 0;
    out.I32(negative ? *out.stored->recordCount : static_cast<std::int32_t>(list.events.size()));
    for (std::size_t i = 0; i < list.events.size(); ++i) {
        // Records without an entry in sections are written in full, so an empty vector means five
        // sections for each record.
        WriteCommonEventRecord(out, list.events[i], i < sections.size() ? sections[i] : 5);
    }
}

}  // namespace

std::vector<std::uint8_t> WriteCommonEventFile(const Game_CommonEventList& list,
                                               const std::vector<int>& sections,
                                               const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    WriteProtectionBlock(out, options);
    const std::uint8_t version = options.versionByte.value_or(kCommonEventVersion);
    out.U8(version);
    WriteCommonEventRecords(out, list, sections);
    // Without a given closing byte, only the old version closes with its own value. Other version
    // bytes, including unusual ones, close with the current one.
    out.U8(options.closingByte.value_or(version == kCommonEventVersionOld ? kCommonEventVersionOld
                                                                          : kCommonEventVersion));
    const std::size_t checkedEnd = out.Size();
    out.Raw(options.trailingBytes);
    return FinishShortHeaderFile(kCommonEventHeader, options, std::move(out.bytes), checkedEnd);
}

// This form has no header, check byte or scrambling. The opening number takes over the role of the
// UTF-8 flag byte, so it must match the encoding BodyWriter was set up with.
std::vector<std::uint8_t> WriteCommonFile(const Game_CommonEventList& list,
                                          const std::vector<int>& sections,
                                          const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    out.I32(options.utf8 ? kCommonFileMagicUtf8 : kCommonFileMagicCodePage);
    WriteCommonEventRecords(out, list, sections);
    out.Raw(options.trailingBytes);
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return; without it the whole body would be copied.
    return std::move(out.bytes);
}

std::vector<std::uint8_t> WriteDatabaseDataFile(const Game_Database& database,
                                                const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.stored);
    WriteProtectionBlock(out, options);
    const std::uint8_t version = options.versionByte.value_or(0xC2);
    out.U8(version);
    // The description has as many types as the longer of the two files has records.
    std::size_t typeCount = database.types.size();
    // Example: with 12 types and a kept count of 10, the file gets 10 records while the last two
    // are still default, and 12 as soon as one of them is filled in. The test for a negative count
    // comes first, so that the cast cannot turn it into a huge number.
    if (options.stored.recordCount && *options.stored.recordCount >= 0 &&
        static_cast<std::size_t>(*options.stored.recordCount) < typeCount &&
        std::all_of(database.types.begin() + *options.stored.recordCount, database.types.end(),
                    [](const Game_DatabaseType& t) { return t == Game_DatabaseType{}; })) {
        typeCount = static_cast<std::size_t>(*options.stored.recordCount);
    }
    out.I32(static_cast<std::int32_t>(typeCount));
    const auto& bare = options.stored.bareFieldCounts;
    for (std::size_t t = 0; t < typeCount; ++t) {
        const Game_DatabaseType& type = database.types[t];
        const auto fieldCount = static_cast<std::int32_t>(type.fieldKinds.size());
        // A negative first number tells the layouts apart from a plain field count. With three
        // fields, a lead value of -2 and name mode 1 give -2, 1, 3; a lead value of -1 gives -1,
        // 3; a value of 0 or more gives just 3. A type listed as bare is also written as just 3,
        // but only while its lead value is -2 and its name mode 0.
        if (type.leadValue == -2 && type.nameMode == 0 &&
            std::find(bare.begin(), bare.end(), t) != bare.end()) {
            out.I32(fieldCount);
        } else if (type.leadValue <= -2) {
            out.I32(type.leadValue);
            out.I32(type.nameMode);
            out.I32(fieldCount);
        } else if (type.leadValue == -1) {
            out.I32(-1);
            out.I32(fieldCount);
        } else {
            out.I32(fieldCount);
        }
        for (std::int32_t kind : type.fieldKinds) out.I32(kind);
        out.I32(static_cast<std::int32_t>(type.entries.size()));
        const std::int32_t numbers = type.NumberFieldCount();
        const std::int32_t strings = type.StringFieldCount();
        // Entries carry no counts of their own; their shape follows from the field kinds, with all
        // numbers before all strings. Short entries are filled up with 0 and empty texts, and
        // surplus values are not written, so that each entry has the length the reader expects.
        for (const auto& entry : type.entries) {
            for (std::int32_t i = 0; i < std::max(numbers, 0); ++i) {
                out.I32(static_cast<std::size_t>(i) < entry.numbers.size()
                            ? entry.numbers[static_cast<std::size_t>(i)]
                            : 0);
            }
            for (std::int32_t i = 0; i < strings; ++i) {
                out.String(static_cast<std::size_t>(i) < entry.strings.size()
                               ? entry.strings[static_cast<std::size_t>(i)]
                               : std::string());
            }
        }
    }
    out.U8(options.closingByte.value_or(version));
    const std::size_t checkedEnd = out.Size();
    out.Raw(options.trailingBytes);
    return FinishShortHeaderFile(kDatabaseHeader, options, std::move(out.bytes), checkedEnd);
}

// Flags beyond the field names are stored only as far as the last nonzero one. With three names
// and the flags {0, 1, 0, 0, 2, 0} the result is 5; if the last three were all 0, it would be 3.
std::size_t StoredFlagCount(const Game_DatabaseTypeInfo& info) {
    std::size_t count = std::min(info.fieldNames.size(), info.fieldFlags.size());
    for (std::size_t i = info.fieldFlags.size(); i > count; --i) {
        if (info.fieldFlags[i - 1] != 0) return i;
    }
    return count;
}

// Writes the file of type, field and data names that goes with the .dat file. It uses
// projectStored instead of stored, because its texts are numbered separately, and it has neither a
// header nor a check byte.
std::vector<std::uint8_t> WriteDatabaseProjectFile(const Game_Database& database,
                                                   const DataFileOptions& options) {
    ByteWriter out = BodyWriter(options.utf8, options.locale, options.projectStored);
    // With version 0xC0 a definition ends after its note, and the five field blocks are left out.
    // The version is not stored in this body, so a reader has to learn it elsewhere.
    const bool extended = options.versionByte.value_or(0xC2) != 0xC0;
    std::size_t definitionCount = database.typeInfos.size();
    const auto& kept = options.projectStored.recordCount;
    if (kept && *kept >= 0 && static_cast<std::size_t>(*kept) < definitionCount &&
        std::all_of(database.typeInfos.begin() + *kept, database.typeInfos.end(),
                    [](const Game_DatabaseTypeInfo& i) { return i == Game_DatabaseTypeInfo{}; })) {
        definitionCount = static_cast<std::size_t>(*kept);
    }
    out.I32(static_cast<std::int32_t>(definitionCount));
    for (std::size_t d = 0; d < definitionCount; ++d) {
        const Game_DatabaseTypeInfo& info = database.typeInfos[d];
        out.String(info.typeName);
        out.I32(static_cast<std::int32_t>(info.fieldNames.size()));
        for (const auto& name : info.fieldNames) out.String(name);
        out.I32(static_cast<std::int32_t>(info.dataNames.size()));
        for (const auto& name : info.dataNames) out.String(name);
        out.String(info.typeNote);
        if (!extended) continue;
        // A block may have been stored with fewer entries than fields; the others read as empty
        // or 0 and are written only while they still are.
        const auto blockCount = [&](int block, std::size_t size, auto isEmpty) {
            // The key joins the definition index with a block number from 0 to 4. For five texts
            // and a kept count of 2, the result is 2 while texts 2 to 4 are empty, and 5 once one
            // of them is filled. A kept count that is negative or larger than the list is ignored.
            const auto it = options.projectStored.fieldBlockCounts.find({d, block});
            if (it == options.projectStored.fieldBlockCounts.end() || it->second < 0 ||
                static_cast<std::size_t>(it->second) > size) {
                return size;
            }
            for (std::size_t i = static_cast<std::size_t>(it->second); i < size; ++i) {
                if (!isEmpty(i)) return size;
            }
            return static_cast<std::size_t>(it->second);
        };
        const std::size_t flags = blockCount(
            0, StoredFlagCount(info), [&](std::size_t i) { return info.fieldFlags[i] == 0; });
        out.I32(static_cast<std::int32_t>(flags));
        for (std::size_t i = 0; i < flags; ++i) out.U8(info.fieldFlags[i]);
        const std::size_t texts = blockCount(
            1, info.fieldTexts.size(), [&](std::size_t i) { return info.fieldTexts[i].empty(); });
        out.I32(static_cast<std::int32_t>(texts));
        for (std::size_t i = 0; i < texts; ++i) out.String(info.fieldTexts[i]);
        const std::size_t stringLists =
            blockCount(2, info.fieldStringLists.size(),
                       [&](std::size_t i) { return info.fieldStringLists[i].empty(); });
        out.I32(static_cast<std::int32_t>(stringLists));
        for (std::size_t i = 0; i < stringLists; ++i) {
            const auto& list = info.fieldStringLists[i];
            out.I32(static_cast<std::int32_t>(list.size()));
            for (const auto& text : list) out.String(text);
        }
        const std::size_t numberLists =
            blockCount(3, info.fieldNumberLists.size(),
                       [&](std::size_t i) { return info.fieldNumberLists[i].empty(); });
        out.I32(static_cast<std::int32_t>(numberLists));
        for (std::size_t i = 0; i < numberLists; ++i) {
            const auto& list = info.fieldNumberLists[i];
            out.I32(static_cast<std::int32_t>(list.size()));
            for (std::int32_t n : list) out.I32(n);
        }
        const std::size_t initials = blockCount(4, info.initialValues.size(), [&](std::size_t i) {
            return info.initialValues[i] == 0;
        });
        out.I32(static_cast<std::int32_t>(initials));
        for (std::size_t i = 0; i < initials; ++i) out.I32(info.initialValues[i]);
    }
    out.Raw(options.projectStored.trailing);
    if (options.form == DataFileForm::Protected) {
        // The seed is the first byte of the protection block, not one of options.seeds, and that
        // block is stored in the .dat file. Both files must therefore be written with the same
        // options. The XOR runs over the whole body, including the trailing bytes added above, and
        // the same sequence restores it.
        const std::uint8_t seed = options.protectionBlock.empty() ? 0 : options.protectionBlock[0];
        ScrambleGenerator generator(seed);
        for (auto& byte : out.bytes) byte ^= static_cast<std::uint8_t>(generator.Next());
    }
    return std::move(out.bytes);
}

bool SaveDatabaseFiles(const std::string& base, const Game_Database& database,
                       const DataFileOptions& options) {
    // The .project file is built and written only after the .dat file was saved. A false result
    // can therefore mean that the .dat file is already new while the .project file is not.
    return SaveBytes(base + ".dat", WriteDatabaseDataFile(database, options)) &&
           SaveBytes(base + ".project", WriteDatabaseProjectFile(database, options));
}

// Predicts how a tile set reads back after WriteTileSetData has stored it for a generation, so the
// two functions have to change together. Entries the generation cannot hold are set to 0 or empty
// instead of being removed, which keeps the positions after them.
Game_TileSet ExpectedTileSetAfterGeneration(const Game_TileSet& tileSet, int generation) {
    Game_TileSet expected = tileSet;
    const int slots = generation >= 4 ? 32 : generation == 3 ? 16 : 8;
    expected.imageFiles.resize(kTileSetImageSlots);
    for (int i = slots; i < kTileSetImageSlots; ++i) expected.imageFiles[i].clear();
    auto clearRange = [](auto& list, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < list.size(); ++i) list[i] = 0;
    };
    if (generation <= 3) {
        clearRange(expected.chipTags, 16, 32);
        clearRange(expected.chipFlags, 16, 32);
    }
    if (generation <= 2) {
        clearRange(expected.chipTags, 8, 16);
        clearRange(expected.chipFlags, 8, 16);
        for (auto& flag : expected.chipFlags) {
            // The cut to one byte must come before the bit is added: in generation 1 a flag of
            // 0x110 becomes 0x10 and then 0x210. In the other order the mask would take 0x200 away
            // again.
            if (generation == 1) flag &= 0xFF;
            if (flag & (0x10 | 0x100)) flag |= 0x200;
        }
    }
    return expected;
}

std::vector<std::uint8_t> WriteArchiveKeyFile(const std::string& key, int extensionIndex,
                                              std::uint8_t seed,
                                              const std::vector<std::uint8_t>& stored) {
    std::vector<std::uint8_t> file(kArchiveKeyFileSize, 0);
    if (stored.size() == kArchiveKeyFileSize) {
        file = stored;
    } else {
        // Filler everywhere, so that the key does not stand out in the block.
        ScrambleGenerator filler(0x5EEDu + seed);
        // The filler depends only on the seed, so the same input gives the same file. The first
        // three bytes and the last one are left out because they are set separately below.
        for (std::size_t i = 3; i < kArchiveKeyFileSize - 1; ++i) {
            file[i] = static_cast<std::uint8_t>(filler.Next());
        }
    }
    file[0] = seed;
    file[1] = static_cast<std::uint8_t>(extensionIndex);
    file[2] = static_cast<std::uint8_t>(key.size());
    std::uint8_t* block = file.data() + kArchiveKeyBlockOffset;
    // The characters are spread over the block at a fixed stride: the first at
    // kArchiveKeyFirstPick, the second one stride further, and so on. They are placed in plain
    // form and so have to be in before the block is scrambled.
    for (std::size_t i = 0; i < key.size() && i < kArchiveKeyMaxLength; ++i) {
        block[kArchiveKeyFirstPick + i * kArchiveKeyStride] = static_cast<std::uint8_t>(key[i]);
    }
    std::uint8_t unused = 0;
    // Only the block is scrambled, with the single seed from byte 0. The seed, extension index and
    // key length in front of it stay readable, which a reader needs before it can restore the
    // block.
    UnscrambleDataFile(file.data(), kArchiveKeyBlockOffset,
                       kArchiveKeyBlockOffset + kArchiveKeyBlockSize, 1, &seed, kNoCheck, unused,
                       {});
    // Set after the scrambling, so the value is stored exactly as it is, also over a kept file.
    file[kArchiveKeyFileSize - 1] = kArchiveKeyCheckValue;
    return file;
}

bool SaveBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why) {
    return velk::tools::WriteOutputFile(path, bytes, why);
}

}  // namespace gamedata
