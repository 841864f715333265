/*
 * Turns numbers, raw blocks and texts into little-endian bytes and back, all through one buffer
 * and one running position. Each write goes through Reserve, which moves the position and hands
 * out room, or null in a measuring pass. Each read goes through Take, which checks the bytes left
 * before the position moves. A text written is converted to the body's encoding, then to its
 * code-run form; ReadCountedText undoes the two steps in reverse. BeginRead or BeginWrite must
 * come first, since format and encoding steer every text.
 */
#include "runtime/data/SaveStream.h"

#include <cstring>

#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"

SaveStream TheSaveStream;

// withReplay, readFromSave and nextTextTail keep their earlier values; only the read-side state is
// reset.
void SaveStream::BeginRead(std::vector<std::uint8_t> bytes, bool utf8Text, std::int16_t format) {
    buffer = std::move(bytes);
    size = static_cast<std::int32_t>(buffer.size());
    position = 0;
    measuring = 0;
    overrun = false;
    lastItemSize = 0;
    utf8 = utf8Text;
    formatNumber = format;
    firstTextTail.clear();
}

// Clears nextTextTail, so a tail has to be set after this call. It must be set again in the second
// pass, because the measuring pass uses it up too; otherwise the measured length would come out
// longer than the written one.
void SaveStream::BeginWrite(bool measure, std::size_t capacity, const SaveForm& form) {
    buffer.clear();
    if (!measure) buffer.resize(capacity);
    measuring = measure ? 1 : 0;
    position = 0;
    size = 0;
    overrun = false;
    lastItemSize = 0;
    formatNumber = form.format;
    utf8 = form.utf8;
    withReplay = form.withReplay;
    nextTextTail.clear();
}

void SaveStream::Release() {
    buffer.clear();
    buffer.shrink_to_fit();
    position = 0;
    size = 0;
}

// The returned pointer holds only until the next Reserve, as growing the buffer may move it. In a
// measuring pass buffer and size stay empty, and the final position is the byte count of the body.
// With a capacity of 10, a 4-byte item at position 8 grows the buffer to 12.
std::uint8_t* SaveStream::Reserve(std::size_t count) {
    lastItemSize = static_cast<std::int32_t>(count);
    const std::size_t at = static_cast<std::size_t>(position);
    position += static_cast<std::int32_t>(count);
    if (measuring) return nullptr;
    if (buffer.size() < at + count) buffer.resize(at + count);
    if (size < position) size = position;
    return buffer.data() + at;
}

void SaveStream::WriteByte(std::uint8_t value) {
    if (std::uint8_t* p = Reserve(1)) p[0] = value;
}

// The low byte goes first: 0x1234 is stored as 0x34, 0x12. The unsigned copy keeps the sign out of
// the shift.
void SaveStream::WriteInt16(std::int16_t value) {
    if (std::uint8_t* p = Reserve(2)) {
        const auto v = static_cast<std::uint16_t>(value);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void SaveStream::WriteInt32(std::int32_t value) {
    if (std::uint8_t* p = Reserve(4)) {
        const auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void SaveStream::WriteFloat(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteInt32(bits);
}

void SaveStream::WriteBlock(const void* data, std::size_t count) {
    // A count of 0 skips memcpy, so data may then be null.
    if (std::uint8_t* p = Reserve(count); p && count) std::memcpy(p, data, count);
}

std::string SaveStream::StoredText(const std::string& text) const {
    return utf8 ? text : ConvertTextToOldSave(text, GameCodePageLocale());
}

// Expects text that has already been through StoredText. Without a hook the current runs are
// written unchanged, even in an old format.
std::string SaveStream::CodedText(const std::string& text) const {
    return HasOldTextCodes() && DowngradeTextCodesHook ? DowngradeTextCodesHook(text) : text;
}

void SaveStream::WriteShortString(const std::string& text) {
    WriteShortStored(StoredText(text));
}

std::size_t SaveStream::ShortStoredLength(const std::string& stored) const {
    // The stored count includes the zero, so 0x7FFE bytes of text give 0x7FFF, the largest int16.
    constexpr std::size_t kMost = 0x7FFE;
    if (stored.size() <= kMost) return stored.size();
    // The text is cut where a whole character or code run (0x01, its length byte L of at most 15,
    // L - 1 more bytes) ends, so that what is read back is a beginning of the text and no broken
    // character or code. The characters of a code-page body and the old codes are not told apart.
    std::size_t end = 0;
    while (end < stored.size()) {
        const auto lead = static_cast<unsigned char>(stored[end]);
        std::size_t unit = 1;
        if (lead == 0x01 && !HasOldTextCodes() && end + 1 < stored.size() &&
            static_cast<unsigned char>(stored[end + 1]) <= 15) {
            // The run is the 0x01 plus the L bytes counted by its length byte: L = 4 makes a unit
            // of 5. A unit is at least 1, so the loop always advances.
            unit = static_cast<unsigned char>(stored[end + 1]) + 1u;
        } else if (utf8 && lead >= 0xC0) {
            // Takes the UTF-8 continuation bytes (10xxxxxx) that follow the lead byte into the
            // same unit.
            while (end + unit < stored.size() &&
                   (static_cast<unsigned char>(stored[end + unit]) & 0xC0) == 0x80) {
                ++unit;
            }
        }
        // With end at 0x7FFD a three-byte character would reach 0x8000, so the text ends at
        // 0x7FFD. A run claiming more bytes than the text has also stops here, because the text
        // itself is longer than kMost.
        if (end + unit > kMost) break;
        end += unit;
    }
    return end;
}

void SaveStream::WriteShortStored(const std::string& stored) {
    // A text too long for its 16-bit count is cut so that count and bytes always agree.
    const std::size_t length = ShortStoredLength(stored);
    WriteInt16(static_cast<std::int16_t>(length + 1));
    if (std::uint8_t* p = Reserve(length + 1)) {
        if (length) std::memcpy(p, stored.data(), length);
        p[length] = 0;
    }
}

void SaveStream::WriteLongString(const std::string& text) {
    WriteLongStored(StoredText(text));
}

void SaveStream::WriteLongStored(const std::string& stored) {
    // The tail is taken even when measuring, so that it counts in this string alone. The clear
    // below is needed because a moved-from string has no guaranteed content.
    const std::string tail = std::move(nextTextTail);
    nextTextTail.clear();
    // A text of 5 bytes with a tail of 3 gives a count of 9: text, zero, tail.
    const std::size_t count = stored.size() + 1 + tail.size();
    WriteInt32(static_cast<std::int32_t>(count));
    if (std::uint8_t* p = Reserve(count)) {
        if (!stored.empty()) std::memcpy(p, stored.data(), stored.size());
        p[stored.size()] = 0;
        if (!tail.empty()) std::memcpy(p + stored.size() + 1, tail.data(), tail.size());
    }
}

void SaveStream::WriteCodedShortString(const std::string& text) {
    WriteShortStored(CodedText(StoredText(text)));
}

void SaveStream::WriteCodedLongString(const std::string& text) {
    WriteLongStored(CodedText(StoredText(text)));
}

// Only checks; the caller moves the position. A refused item leaves the position where it was, and
// overrun stays set until the next Begin call. The position is tested for being negative because
// Remaining would then report more than size.
bool SaveStream::Take(std::size_t count) {
    if (static_cast<std::size_t>(Remaining()) < count || position < 0) {
        overrun = true;
        return false;
    }
    lastItemSize = static_cast<std::int32_t>(count);
    return true;
}

bool SaveStream::ReadByte(std::uint8_t& value) {
    if (!Take(1)) return false;
    value = buffer[static_cast<std::size_t>(position++)];
    return true;
}

bool SaveStream::ReadInt16(std::int16_t& value) {
    if (!Take(2)) return false;
    const std::uint8_t* p = buffer.data() + position;
    value = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    position += 2;
    return true;
}

bool SaveStream::ReadInt32(std::int32_t& value) {
    if (!Take(4)) return false;
    const std::uint8_t* p = buffer.data() + position;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    value = static_cast<std::int32_t>(v);
    position += 4;
    return true;
}

bool SaveStream::ReadFloat(float& value) {
    std::int32_t bits;
    if (!ReadInt32(bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

bool SaveStream::ReadBlock(void* data, std::size_t count) {
    if (!Take(count)) return false;
    if (count) std::memcpy(data, buffer.data() + position, count);
    position += static_cast<std::int32_t>(count);
    return true;
}

// Nothing is moved and text is left alone when the count is negative or exceeds the bytes left. A
// count of 0 gives an empty text.
bool SaveStream::ReadCountedText(std::int32_t count, std::string& text, bool coded) {
    if (count < 0) {
        overrun = true;
        return false;
    }
    if (!Take(static_cast<std::size_t>(count))) return false;
    const char* p = reinterpret_cast<const char*>(buffer.data() + position);
    // strnlen stops at the count, so a text stored without its zero cannot run into the next item.
    std::string raw(p, strnlen(p, static_cast<std::size_t>(count)));
    // With a count of 9 and a 5-byte text, the 3 bytes from offset 6 become the tail. Later tails
    // are passed over while firstTextTail holds one.
    if (firstTextTail.empty() && raw.size() + 1 < static_cast<std::size_t>(count))
        firstTextTail.assign(p + raw.size() + 1, static_cast<std::size_t>(count) - raw.size() - 1);
    position += count;
    // The old runs are rewritten before the code page is left: only a current run tells where it
    // ends, so the conversion, which keeps runs whole, would take an old run's neighbouring
    // characters for its parameters. No byte of a code-page character is 0x01.
    if (coded && HasOldTextCodes() && UpgradeOldTextCodesHook) raw = UpgradeOldTextCodesHook(raw);
    text = utf8 ? std::move(raw) : ConvertOldSaveText(raw, GameCodePageLocale());
    return true;
}

// A negative 16-bit count stays negative when widened and is refused by ReadCountedText. By then
// the position is already past the count.
bool SaveStream::ReadShortText(std::string& text, bool coded) {
    std::int16_t count;
    if (!ReadInt16(count)) return false;
    return ReadCountedText(count, text, coded);
}

bool SaveStream::ReadLongText(std::string& text, bool coded) {
    std::int32_t count;
    if (!ReadInt32(count)) return false;
    return ReadCountedText(count, text, coded);
}

bool SaveStream::ReadShortString(std::string& text) {
    return ReadShortText(text, false);
}

bool SaveStream::ReadLongString(std::string& text) {
    return ReadLongText(text, false);
}

bool SaveStream::ReadCodedShortString(std::string& text) {
    return ReadShortText(text, true);
}

bool SaveStream::ReadCodedLongString(std::string& text) {
    return ReadLongText(text, true);
}
