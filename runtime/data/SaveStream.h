// The one serialization buffer of every save writer and reader.
//
// Saving runs the same part writers twice: first with `measuring` set, when they only advance the
// position, then for real. Readers check every item against the bytes left and set `overrun`
// instead of reading past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The form a save body is written in: its format number, which decides the layout of its parts,
// and whether its texts are UTF-8 or in the game's code page. The game writes the newest form in
// UTF-8 alone; the older forms (those of older players, which the readers still take) are written
// only by the tests and by the tool that turns a save into them.
struct SaveForm {
    static constexpr std::int16_t kNewest = 140;
    // The formats up to this one share one layout: the oldest the readers tell apart.
    static constexpr std::int16_t kOldest = 96;
    std::int16_t format = kNewest;
    bool utf8 = true;
    // The key-input replay part holds the snapshot's recorder, as the readers take it; the game
    // writes the part empty.
    bool withReplay = false;
};

class SaveStream {
  public:
    // The save format number written with every body prefix.
    static constexpr std::int16_t kCurrentFormat = SaveForm::kNewest;

    std::vector<std::uint8_t> buffer;
    std::int32_t position = 0;
    // Valid bytes when reading.
    std::int32_t size = 0;
    std::int32_t measuring = 0;
    bool overrun = false;
    std::int32_t lastItemSize = 0;
    // The format of the body being read or written; the part readers and writers lay their parts
    // out by it.
    std::int16_t formatNumber = kCurrentFormat;
    // Strings of the body being read or written are UTF-8; otherwise they are in the game's code
    // page, into which the string writers convert and out of which the string readers convert.
    bool utf8 = true;
    // Write side: the replay part carries the snapshot's recorder (SaveForm::withReplay).
    bool withReplay = false;
    // Tells the database item readers and writers to use this stream instead of the data file.
    bool readFromSave = false;
    // Write side: bytes that the next long string carries after its terminating zero, inside its
    // count (then cleared). Every reader takes a text only up to its zero and passes over the
    // rest of the count, so readers that do not look for these bytes skip them.
    std::string nextTextTail;
    // Read side: the bytes found after the zero of the first text read since this was last
    // cleared that had any.
    std::string firstTextTail;

    // Starts reading `bytes` from offset 0.
    void BeginRead(std::vector<std::uint8_t> bytes, bool utf8Text, std::int16_t format);
    // Starts a measuring pass (measure = true) or a writing pass into a buffer of `capacity`
    // bytes, of a body in `form`. Writes beyond the capacity grow the buffer.
    void BeginWrite(bool measure, std::size_t capacity = 0, const SaveForm& form = {});
    // Releases the buffer.
    void Release();

    std::int32_t Remaining() const { return size > position ? size - position : 0; }

    void WriteByte(std::uint8_t value);
    void WriteInt16(std::int16_t value);
    void WriteInt32(std::int32_t value);
    void WriteFloat(float value);
    void WriteBlock(const void* data, std::size_t count);
    // int16 count (byte length + 1), the text and its zero.
    void WriteShortString(const std::string& text);
    // int32 count (byte length + 1), the text and its zero.
    void WriteLongString(const std::string& text);
    // Texts that may hold internal code runs (messages and the like): bodies below format 125
    // store them with the old two-byte runs.
    void WriteCodedShortString(const std::string& text);
    void WriteCodedLongString(const std::string& text);

    // Each reader returns false and sets `overrun` when the item does not fit.
    bool ReadByte(std::uint8_t& value);
    bool ReadInt16(std::int16_t& value);
    bool ReadInt32(std::int32_t& value);
    bool ReadFloat(float& value);
    bool ReadBlock(void* data, std::size_t count);
    bool ReadShortString(std::string& text);
    bool ReadLongString(std::string& text);
    // The coded texts above: the old runs of bodies below format 125 become the current ones.
    bool ReadCodedShortString(std::string& text);
    bool ReadCodedLongString(std::string& text);

    // Whether the body holds the old two-byte code runs.
    bool HasOldTextCodes() const { return formatNumber < kFirstCurrentCodesFormat; }

  private:
    static constexpr std::int16_t kFirstCurrentCodesFormat = 125;
    std::uint8_t* Reserve(std::size_t count);
    bool Take(std::size_t count);
    // Every text of a save is read here: converted out of the code page once, when the body's
    // texts are not UTF-8, and a coded text's old runs upgraded first. No part reader converts
    // again.
    bool ReadCountedText(std::int32_t count, std::string& text, bool coded);
    bool ReadShortText(std::string& text, bool coded);
    bool ReadLongText(std::string& text, bool coded);
    // The bytes a text is stored as in this body: itself, or in the code page.
    std::string StoredText(const std::string& text) const;
    // A stored text with its runs in the body's form: the old runs below format 125. Applied after
    // the code page conversion, which keeps the current runs whole.
    std::string CodedText(const std::string& stored) const;
    // How many bytes of a stored text a short string keeps: all of them, or as many whole
    // characters and code runs as its 16-bit count can hold.
    std::size_t ShortStoredLength(const std::string& stored) const;
    void WriteShortStored(const std::string& stored);
    void WriteLongStored(const std::string& stored);
};

// The one stream of the program (main thread only).
extern SaveStream TheSaveStream;

// The old internal text codes of saves below format 125, rewritten into the current runs when
// read (upgrade) and back when written (downgrade). The text subsystem, which owns the table of
// codes, stands on a higher floor and defines the hooks with their defaults; set to null, the
// texts are kept as they are.
using OldTextCodeRewriter = std::string (*)(const std::string& text);
extern OldTextCodeRewriter UpgradeOldTextCodesHook;
extern OldTextCodeRewriter DowngradeTextCodesHook;
