/*
 * Converts text between Shift-JIS, other code pages, the UTF forms and plain byte values, and
 * offers string routines that work in whichever encoding they are told. Single characters go
 * through the measure, read and encode routines, which the string family and the generic converter
 * share. TranscodeString picks a plain copy, a templated reader and writer pair, or the generic
 * route through Unicode. The code-page tables behind the last two are filled on first use from the
 * system's own conversion. Path names have a separate route that carries malformed bytes and lone
 * surrogates across and back. The narrow and wide wrappers take their encoding from process-wide
 * settings, which get defaults when a wrapper finds them zero.
 */
#include "Main/DxChar.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "Main/Windows/DxWinAPI.h"

namespace ZiDaz {

// Zero means not chosen yet: Narrow() and Wide() look for it before they hand out an encoding, and
// EnsureDefaultCharCodes looks for it in the character set id.
std::int32_t NarrowEncoding = 0;
std::int32_t WideEncoding = 0;
std::int32_t CharSetId = 0;

namespace {

using Byte = std::uint8_t;

const Byte* Bytes(const void* p) {
    return static_cast<const Byte*>(p);
}
Byte* Bytes(void* p) {
    return static_cast<Byte*>(p);
}

// ---- Encoding classes ----------------------------------------------------------------------

bool IsUtf(std::int32_t e) {
    return e == CharEncoding::Utf16Le || e == CharEncoding::Utf16Be || e == CharEncoding::Utf32Le ||
           e == CharEncoding::Utf32Be || e == CharEncoding::Utf8;
}

// Index of a table-driven encoding's code-page tables, or -1.
int TableIndex(std::int32_t e) {
    // The index is shared by g_tables, g_tableOnce and kTableEncodings, so a new encoding needs
    // the same position in all of them, and their sizes have to grow with it.
    switch (e) {
        case CharEncoding::ShiftJis:
            return 0;
        case CharEncoding::Gbk:
            return 1;
        case CharEncoding::Uhc:
            return 2;
        case CharEncoding::Big5:
            return 3;
        case CharEncoding::Western:
            return 4;
        case CharEncoding::WesternEuro:
            return 5;
        default:
            return -1;
    }
}

bool IsDoubleByte(std::int32_t e) {
    return e == CharEncoding::ShiftJis || e == CharEncoding::Gbk || e == CharEncoding::Uhc ||
           e == CharEncoding::Big5;
}

// The gap from 0xA0 to 0xDF holds single-byte characters, so a byte such as 0xB1 stands alone
// although its high bit is set.
bool IsShiftJisLead(Byte b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Meant for the double-byte encodings alone: for anything but Shift-JIS it calls each byte from
// 0x80 up a lead byte, which would be wrong for a single-byte code page.
bool IsLeadByte(std::int32_t e, Byte b) {
    return e == CharEncoding::ShiftJis ? IsShiftJisLead(b) : b >= 0x80;
}

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters. The bytes 42 30 give 0x3042 when read little-endian and 0x4230 when read big-endian.
std::uint32_t Load16(const Byte* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 8 | p[1]) : (std::uint32_t{p[1]} << 8 | p[0]);
}

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::uint32_t Load32(const Byte* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                        std::uint32_t{p[2]} << 8 | p[3])
                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[1]} << 8 | p[0]);
}

// Bits above the low sixteen are dropped, so a value of 0x10000 or more has to be split into a
// surrogate pair before it gets here.
void Store16(Byte* p, std::uint32_t v, bool bigEndian) {
    if (bigEndian) {
        p[0] = static_cast<Byte>(v >> 8), p[1] = static_cast<Byte>(v);
    } else {
        p[0] = static_cast<Byte>(v), p[1] = static_cast<Byte>(v >> 8);
    }
}

void Store32(Byte* p, std::uint32_t v, bool bigEndian) {
    for (int k = 0; k < 4; ++k) {
        // k counts from the least significant byte, which goes to p[3] in big-endian order and to
        // p[0] in little-endian order.
        p[bigEndian ? 3 - k : k] = static_cast<Byte>(v >> (8 * k));
    }
}

// Length of a UTF-8 character by its first byte, 0 for a byte that starts none. 0xC0 and 0xC1
// could only start an overlong form of an ASCII character, so they start none.
int Utf8Length(Byte b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return 0;
}

// UTF-8 sizes of a value; 0 for 0x80000000 and above.
int Utf8Size(std::uint32_t c) {
    // Each bound is the first value that no longer fits the payload bits: two bytes carry 5 + 6 =
    // 11 bits, hence 0x800. The five and six byte forms, beyond the Unicode range, are accepted as
    // well.
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    if (c < 0x200000) return 4;
    if (c < 0x4000000) return 5;
    if (c < 0x80000000u) return 6;
    return 0;
}

// Fills the bytes from the last to the first, six bits at a time, and leaves the remaining top
// bits for the first byte. For 0x20AC with size 3 it stores AC, then 82, then E0 | 2, giving E2 82
// AC. The size must be the one Utf8Size gave; 0 is not allowed.
void PutUtf8(Byte* p, std::uint32_t c, int size) {
    static constexpr Byte kFirst[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int k = size - 1; k > 0; --k) {
        p[k] = static_cast<Byte>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    p[0] = static_cast<Byte>(kFirst[size] | c);
}

// Decodes the UTF-8 character at p whose length is n (from Utf8Length). Returns false when the
// bytes are no character: a following byte outside 0x80-0xBF (a zero byte among them, so nothing
// past a terminator is read), a longer form than the value needs, or a UTF-16 surrogate. A
// lenient reading would turn "\xC0\xAE" into "." and "\xE0\x80\xAF" into "/" and let a name
// that holds neither byte climb out of its folder once decoded.
bool DecodeUtf8(const Byte* p, int n, std::uint32_t& code) {
    // Both tables are indexed by the length, so n must be 1 to 6; a 0 from Utf8Length has to be
    // turned away before the call.
    static constexpr Byte kPayload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    static constexpr std::uint32_t kShortest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    std::uint32_t c = p[0] & kPayload[n];
    for (int k = 1; k < n; ++k) {
        // Testing the bytes in order matters: the loop stops at the first one that does not
        // continue the character, so a terminator inside a truncated character is the last byte
        // looked at.
        if ((p[k] & 0xC0) != 0x80) return false;
        c = (c << 6) | (p[k] & 0x3F);
    }
    // The shortest-form test catches E0 80 80 and the like: their three bytes decode to a value
    // below 0x800, which two bytes or one could hold.
    if (c < kShortest[n] || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // The output is written on success alone; after a false return the caller's variable still has
    // its old value.
    code = c;
    return true;
}

// ---- Code-page tables ------------------------------------------------------------------------

struct CodePageTable {
    // Set once both arrays are complete. The arrays start zeroed as static storage, and a zero
    // entry means no counterpart, which MapChar and the Shift-JIS reader and writer rely on. Codes
    // are a single byte or lead << 8 | trail, so 65536 entries cover them.
    std::atomic<int> built;
    std::uint16_t toUnicode[65536];
    std::uint16_t fromUnicode[65536];
};

CodePageTable g_tables[6];
std::once_flag g_tableOnce[6];

// Listed in the order of TableIndex, so that BuildTable can get back from an index to its
// encoding.
constexpr std::int32_t kTableEncodings[6] = {932, 936, 949, 950, 1252, 32764};

// The characters in which 32764 differs from 1252.
constexpr std::uint16_t kEuroReplacements[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161},
                                                   {0xB4, 0x017D}, {0xB8, 0x017E}, {0xBC, 0x0152},
                                                   {0xBD, 0x0153}, {0xBE, 0x0178}};

// Runs once per index, under the once flag in TablesOf. If the system conversion function is not
// available, the tables keep no system mappings but are still marked as built, so no later call
// tries again.
void BuildTable(int index) {
    EnsureSystemApiTable();
    CodePageTable& table = g_tables[index];
    const std::int32_t encoding = kTableEncodings[index];
    // The encoding 32764 is built as 1252 first and has its differing characters replaced
    // afterwards.
    const UINT codePage = encoding == CharEncoding::WesternEuro ? 1252 : encoding;
    const bool singleByte = !IsDoubleByte(encoding);
    auto toWide = SystemApi.MultiByteToWideChar;
    // Candidates go in ascending order and each one overwrites the from-Unicode entry of its
    // character, so where several codes give one character the highest code keeps it (in 932
    // the NEC row 13 codes such as 8790 for U+2252, over 81E0). Names written by this rule must
    // be found by it, whatever the system's own conversion would choose.
    if (toWide != nullptr) {
        // A single-byte encoding stops at 0xFF. For the others, i is the code itself: values below
        // 256 are one-byte candidates and the rest are lead << 8 | trail.
        const unsigned last = singleByte ? 0xFF : 0xFFFF;
        for (unsigned i = 0; i <= last; ++i) {
            char candidate[3];
            int bytes;
            if (i < 256) {
                // A byte that the length rule takes for a lead byte cannot stand alone (936
                // reads 0x80 as the euro sign; written alone it would swallow the next byte).
                if (!singleByte && IsLeadByte(encoding, static_cast<Byte>(i))) continue;
                candidate[0] = static_cast<char>(i), candidate[1] = 0;
                bytes = 2;
            } else {
                if (!IsLeadByte(encoding, static_cast<Byte>(i >> 8))) continue;
                candidate[0] = static_cast<char>(i >> 8), candidate[1] = static_cast<char>(i);
                candidate[2] = 0;
                bytes = 3;
            }
            // Only a candidate that is exactly one character counts: a lead byte that is also a
            // character of its own must not take its terminator as a trail byte, nor a
            // two-byte candidate that reads as two characters stand for the first one.
            char16_t wide[8];
            // The byte count includes the terminator, so a result of 2 means one UTF-16 unit plus
            // the terminator. Invalid bytes make the call return 0 because of the flag, and a
            // character that needs a surrogate pair would give 3, so it gets no entry.
            if (toWide(codePage, MB_ERR_INVALID_CHARS, candidate, bytes, wide, 8) != 2) continue;
            table.toUnicode[i] = wide[0];
            table.fromUnicode[wide[0]] = static_cast<std::uint16_t>(i);
        }
    }

    // Runs after the 1252 entries are in place, since it has to look up which character each code
    // stood for before.
    if (encoding == CharEncoding::WesternEuro) {
        for (const auto& r : kEuroReplacements) {
            // The replaced 1252 character no longer exists in this encoding.
            if (table.fromUnicode[table.toUnicode[r[0]]] == r[0]) {
                table.fromUnicode[table.toUnicode[r[0]]] = 0;
            }
            // With 0xA4 the entry for U+00A4 has just been cleared, 0xA4 now reads as U+20AC, and
            // U+20AC is written as 0xA4. The 1252 code 0x80 still reads as U+20AC too, but is no
            // longer the one chosen for writing.
            table.toUnicode[r[0]] = r[1];
            table.fromUnicode[r[1]] = r[0];
        }
    }
    // The release store pairs with the acquire load in TablesOf: a thread that sees 1 also sees
    // the finished arrays, though it skips the once flag.
    table.built.store(1, std::memory_order_release);
}

// The tables of a table-driven encoding, built on first use; null for other encodings.
const CodePageTable* TablesOf(std::int32_t encoding) {
    int index = TableIndex(encoding);
    if (index < 0) return nullptr;
    CodePageTable& table = g_tables[index];
    // The flag spares later calls the once flag. Threads that arrive during the build wait in
    // call_once and return with complete tables.
    if (!table.built.load(std::memory_order_acquire)) {
        std::call_once(g_tableOnce[index], BuildTable, index);
    }
    return &table;
}

// Maps a code between two different supported encodings once both tables are at hand.
std::uint32_t MapChar(std::uint32_t code, std::int32_t src, const CodePageTable* srcTable,
                      std::int32_t dst, const CodePageTable* dstTable) {
    // First as a Unicode value (32765 is byte values taken as code points).
    std::uint32_t u;
    // A source table turns the code into Unicode first, and the destination table turns that into
    // its own code. The Shift-JIS code 0x82A0 becomes U+3042 and then 0xA4A2 in 936. A result of 0
    // at any point means that the character has no counterpart, and the callers drop it.
    if (srcTable != nullptr) {
        // The code can come straight from a caller of TranscodeChar, so it is checked before it
        // indexes the table.
        if (code > 0xFFFF) return 0;
        u = srcTable->toUnicode[code];
        if (u == 0) return 0;
    } else if (IsUtf(src) || src == CharEncoding::Ascii) {
        u = code;
    } else {
        return 0;
    }
    if (IsUtf(dst)) return u;
    // In 32765 a byte is its own code point, so values up to 0xFF pass unchanged and anything
    // above has no form there.
    if (dst == CharEncoding::Ascii) return u < 256 ? u : 0;
    if (dstTable != nullptr) return u > 0xFFFF ? 0 : dstTable->fromUnicode[u];
    return 0;
}

// ---- Direct converters between Shift-JIS, the UTF encodings and 32765 ----------------------

// A reader takes the next character of its source: false at the end of the text (terminator,
// invalid first unit, or a character cut short by a zero unit); otherwise code is a Unicode value,
// 0 for a character without one, which is dropped.
struct SjisReader {
    const std::uint16_t* toUnicode;
    // Advances p in bytes and units in source units, which for this encoding are the same thing.
    // At the end of the text neither moves.
    bool Next(const Byte*& p, std::int64_t& units, std::uint32_t& code) const {
        Byte b = p[0];
        if (b == 0) return false;
        if (IsShiftJisLead(b)) {
            // A lead byte followed by the terminator ends the text here, since taking two bytes
            // would step over the terminator.
            if (p[1] == 0) return false;
            code = toUnicode[(unsigned{b} << 8) | p[1]];
            p += 2, units += 2;
        } else {
            code = toUnicode[b];
            ++p, ++units;
        }
        return true;
    }
};

template <bool BigEndian>
struct Utf16Reader {
    bool Next(const Byte*& p, std::int64_t& units, std::uint32_t& code) const {
        std::uint32_t first = Load16(p, BigEndian);
        if (first == 0) return false;
        if (IsHighSurrogate(first)) {
            std::uint32_t second = Load16(p + 2, BigEndian);
            // A high surrogate directly before the terminator is dropped and the text ends there.
            if (second == 0) return false;
            if (IsLowSurrogate(second)) {
                // Ten bits come from each half: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, and
                // adding 0x10000 makes U+1F600.
                code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
                p += 4, units += 2;
            } else {
                // Paired with anything else the following character would be lost: the lone
                // surrogate stands for itself.
                code = first;
                p += 2, ++units;
            }
        } else {
            code = first;
            p += 2, ++units;
        }
        return true;
    }
};

template <bool BigEndian>
struct Utf32Reader {
    bool Next(const Byte*& p, std::int64_t& units, std::uint32_t& code) const {
        // The value is passed on without a range check; a writer that cannot hold it reports size
        // 0, and the character is dropped.
        code = Load32(p, BigEndian);
        if (code == 0) return false;
        p += 4, ++units;
        return true;
    }
};

struct Utf8Reader {
    bool Next(const Byte*& p, std::int64_t& units, std::uint32_t& code) const {
        Byte b = p[0];
        if (b < 0x80) {
            if (b == 0) return false;
            code = b;
            ++p, ++units;
            return true;
        }
        int n = Utf8Length(b);
        // Malformed input ends the text instead of being skipped, so whatever follows a bad byte
        // is not converted.
        if (n == 0 || !DecodeUtf8(p, n, code) || code == 0) return false;
        p += n, units += n;
        return true;
    }
};

// A writer gives the bytes a Unicode value takes (0: dropped) and puts them.
struct SjisWriter {
    const std::uint16_t* fromUnicode;
    // Replaces the Unicode value by the Shift-JIS code, and Put expects that code. Size therefore
    // has to run first, exactly once per character, on the same variable that Put receives.
    int Size(std::uint32_t& c) const {
        if (c > 0xFFFF) return 0;
        c = fromUnicode[c];
        return c == 0 ? 0 : (c < 256 ? 1 : 2);
    }
    void Put(Byte* p, std::uint32_t c, int n) const {
        if (n == 1) {
            p[0] = static_cast<Byte>(c);
        } else {
            p[0] = static_cast<Byte>(c >> 8), p[1] = static_cast<Byte>(c);
        }
    }
};

template <bool BigEndian>
struct Utf16Writer {
    // Anything above 0x10FFFF cannot be expressed as a surrogate pair and is dropped. A lone
    // surrogate is below 0x10000 and passes through as one unit.
    int Size(std::uint32_t& c) const { return c > 0x10FFFF ? 0 : (c < 0x10000 ? 2 : 4); }
    void Put(Byte* p, std::uint32_t c, int n) const {
        if (n == 2) {
            Store16(p, c, BigEndian);
        } else {
            // Subtracting 0x40 after the shift equals subtracting 0x10000 before it. For U+1F600
            // the shift gives 0x7D, less 0x40 is 0x3D, so the high unit is D83D; the low ten bits,
            // 0x200, make DE00.
            Store16(p, 0xD800 | (((c >> 10) - 0x40) & 0x3FF), BigEndian);
            Store16(p + 2, 0xDC00 | (c & 0x3FF), BigEndian);
        }
    }
};

template <bool BigEndian>
struct Utf32Writer {
    int Size(std::uint32_t&) const { return 4; }
    void Put(Byte* p, std::uint32_t c, int) const { Store32(p, c, BigEndian); }
};

struct Utf8Writer {
    // A lone surrogate has no UTF-8 form that a reader takes (ours ends the text at its three
    // bytes): it is written as the replacement character, as the system's conversion does.
    int Size(std::uint32_t& c) const {
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) c = 0xFFFD;
        return Utf8Size(c);
    }
    void Put(Byte* p, std::uint32_t c, int n) const {
        if (n == 1) {
            p[0] = static_cast<Byte>(c);
        } else {
            PutUtf8(p, c, n);
        }
    }
};

struct AsciiWriter {
    // Values from 0x80 to 0xFF count as one byte too, matching the way MapChar treats 32765.
    int Size(std::uint32_t& c) const { return c < 256 ? 1 : 0; }
    void Put(Byte* p, std::uint32_t c, int) const { p[0] = static_cast<Byte>(c); }
};

// A character is written only when the terminator still fits after it; the first one that does
// not fit ends the conversion. With a null destination nothing limits the size.
template <typename Reader, typename Writer>
int ConvertDirect(const Reader& reader, const Writer& writer, const Byte* src, std::int64_t limit,
                  Byte* dst, std::int64_t dstBytes, int terminatorBytes) {
    // Room for the terminator is set aside at the start. With 5 bytes for UTF-16 the room is 3:
    // one unit is written, a second would need 4, so the text ends and 4 is returned, terminator
    // included.
    std::int64_t room = dst != nullptr ? dstBytes - terminatorBytes : INT64_MAX;
    // When not even the terminator fits, nothing is written and the result is 0, which differs
    // from the size of an empty text.
    if (room < 0) return 0;
    std::int64_t units = 0, written = 0;
    std::uint32_t code;
    // The limit is tested between characters, so one that starts below it is taken whole: with a
    // limit of 1, a surrogate pair is still converted and units ends at 2.
    while (units < limit && reader.Next(src, units, code)) {
        // A dropped character has already moved src and units forward, so continuing cannot loop
        // on the same spot.
        if (code == 0) continue;
        int n = writer.Size(code);
        if (n == 0) continue;
        if (dst != nullptr) {
            // Stops on a whole character and does not try later, shorter ones, so the output is a
            // true prefix of the full conversion.
            if (written + n > room) break;
            writer.Put(dst + written, code, n);
        }
        written += n;
    }
    if (dst != nullptr) std::memset(dst + written, 0, terminatorBytes);
    written += terminatorBytes;
    // The count is kept in 64 bits so that measuring a long text cannot wrap; a size beyond the
    // int range is reported as INT_MAX.
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

// 32765 is accepted as a destination but not as a source. ConvertFrom and ConvertDirectRoute
// depend on this test, because their default branches take any other value for 32765 and UTF-8
// respectively.
bool HasDirectRoute(std::int32_t src, std::int32_t dst) {
    auto member = [](std::int32_t e) { return e == CharEncoding::ShiftJis || IsUtf(e); };
    return member(src) && (member(dst) || dst == CharEncoding::Ascii);
}

// Second half of the dispatch: the reader type is already fixed, and this picks the writer and
// terminator size. The inner loop is thus compiled for one pair and makes no encoding decisions
// per character.
template <typename Reader>
int ConvertFrom(const Reader& reader, const Byte* src, std::int64_t limit, Byte* dst,
                std::int64_t dstBytes, std::int32_t dstEncoding) {
    switch (dstEncoding) {
        case CharEncoding::ShiftJis:
            return ConvertDirect(reader, SjisWriter{TablesOf(932)->fromUnicode}, src, limit, dst,
                                 dstBytes, 1);
        case CharEncoding::Utf16Le:
            return ConvertDirect(reader, Utf16Writer<false>{}, src, limit, dst, dstBytes, 2);
        case CharEncoding::Utf16Be:
            return ConvertDirect(reader, Utf16Writer<true>{}, src, limit, dst, dstBytes, 2);
        case CharEncoding::Utf32Le:
            return ConvertDirect(reader, Utf32Writer<false>{}, src, limit, dst, dstBytes, 4);
        case CharEncoding::Utf32Be:
            return ConvertDirect(reader, Utf32Writer<true>{}, src, limit, dst, dstBytes, 4);
        case CharEncoding::Utf8:
            return ConvertDirect(reader, Utf8Writer{}, src, limit, dst, dstBytes, 1);
        default:
            return ConvertDirect(reader, AsciiWriter{}, src, limit, dst, dstBytes, 1);
    }
}

int ConvertDirectRoute(const Byte* src, std::int64_t limit, std::int32_t srcEncoding, Byte* dst,
                       std::int64_t dstBytes, std::int32_t dstEncoding) {
    switch (srcEncoding) {
        case CharEncoding::ShiftJis:
            // The reader keeps a plain pointer into the static table, which TablesOf has finished
            // building before it returns, so the loop needs no further checks.
            return ConvertFrom(SjisReader{TablesOf(932)->toUnicode}, src, limit, dst, dstBytes,
                               dstEncoding);
        case CharEncoding::Utf16Le:
            return ConvertFrom(Utf16Reader<false>{}, src, limit, dst, dstBytes, dstEncoding);
        case CharEncoding::Utf16Be:
            return ConvertFrom(Utf16Reader<true>{}, src, limit, dst, dstBytes, dstEncoding);
        case CharEncoding::Utf32Le:
            return ConvertFrom(Utf32Reader<false>{}, src, limit, dst, dstBytes, dstEncoding);
        case CharEncoding::Utf32Be:
            return ConvertFrom(Utf32Reader<true>{}, src, limit, dst, dstBytes, dstEncoding);
        default:
            return ConvertFrom(Utf8Reader{}, src, limit, dst, dstBytes, dstEncoding);
    }
}

// Same encoding on both sides: a copy of whole characters (a character cut short by a zero unit
// ends the text; a unit that starts no character is copied as it is).
int CopySameEncoding(const Byte* src, std::int64_t limit, std::int32_t encoding, Byte* dst,
                     std::int64_t dstBytes) {
    const int unit = UnitBytesOfCharCode(encoding);
    std::int64_t room = dst != nullptr ? dstBytes - unit : INT64_MAX;
    if (room < 0) return 0;
    std::int64_t units = 0, written = 0;
    while (units < limit) {
        // Sizes come from the first unit, or two for UTF-16, and following bytes are tested for
        // zero alone. E3 41 42 is thus copied as one three-byte UTF-8 character although it would
        // not decode.
        int n = MeasureCharAt(src, encoding);
        if (n <= 0) n = unit;
        bool cut = false;
        // Looks at the units of the character in order and stops at the first zero one, so nothing
        // past the terminator is read. A Shift-JIS lead byte before the terminator is left out of
        // the copy.
        for (int k = 0; k < n && !cut; k += unit) {
            bool zero = true;
            for (int b = 0; b < unit; ++b) zero = zero && src[k + b] == 0;
            if (zero) cut = true;
        }
        if (cut || written + n > room) break;
        if (dst != nullptr) std::memcpy(dst + written, src, n);
        written += n, src += n, units += n / unit;
    }
    if (dst != nullptr) std::memset(dst + written, 0, unit);
    written += unit;
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

// Every other pair: read, map and write one character at a time.
int ConvertGeneric(const Byte* src, std::int64_t limit, std::int32_t srcEncoding, Byte* dst,
                   std::int64_t dstBytes, std::int32_t dstEncoding) {
    const int terminator = UnitBytesOfCharCode(dstEncoding);
    // An unsupported destination gives 0. An unsupported source makes the first read return length
    // 0, which yields an empty text with its terminator.
    if (terminator <= 0) return 0;
    std::int64_t room = dst != nullptr ? dstBytes - terminator : INT64_MAX;
    if (room < 0) return 0;
    const CodePageTable* srcTable = TablesOf(srcEncoding);
    const CodePageTable* dstTable = TablesOf(dstEncoding);
    std::int64_t units = 0, written = 0;
    while (units < limit) {
        int length;
        // Also adds the units it used to the running count, which is what the limit is compared
        // with.
        std::uint32_t code = ReadCharCodeAtCounted(src, srcEncoding, &length, &units);
        // Length 0 is a malformed or truncated character and code 0 the terminator; both end the
        // text.
        if (length == 0 || code == 0) break;
        src += length;
        code = MapChar(code, srcEncoding, srcTable, dstEncoding, dstTable);
        if (code == 0) continue;
        // With a null buffer this only measures, and size and room are settled before a byte is
        // written. The unbounded writer below must give the same sizes, or written would drift
        // from the real position.
        int n = EncodeCharCode(code, dstEncoding, nullptr, INT_MAX);
        if (n == 0) continue;
        if (dst != nullptr) {
            if (written + n > room) break;
            EncodeCharCodeUnbounded(code, dstEncoding, dst + written);
        }
        written += n;
    }
    if (dst != nullptr) std::memset(dst + written, 0, terminator);
    written += terminator;
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

// Gives 0 for an encoding without an id, such as the UTF-16 and UTF-32 forms; ApplyNarrowCharCode
// then keeps the id that is already set.
std::int32_t CharSetOf(std::int32_t encoding) {
    switch (encoding) {
        case CharEncoding::ShiftJis:
            return 1;
        case CharEncoding::Uhc:
            return 2;
        case CharEncoding::Big5:
            return 3;
        case CharEncoding::Gbk:
            return 4;
        case CharEncoding::Western:
            return 5;
        case CharEncoding::WesternEuro:
            return 6;
        case CharEncoding::Utf8:
            return 7;
        default:
            return 0;
    }
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------------------

int SetNarrowCharCode(std::int32_t encoding) {
    // The result is the constant 0; no check is made that the encoding is a supported one.
    ApplyNarrowCharCode(encoding);
    return 0;
}

void ApplyNarrowCharCode(std::int32_t encoding) {
    NarrowEncoding = encoding;
    std::int32_t id = CharSetOf(encoding);
    // After this the id is nonzero in each case: a new one, the earlier one, or 1 when there was
    // none. EnsureDefaultCharCodes reads that as a sign that the settings have been made.
    if (id != 0) {
        CharSetId = id;
    } else if (CharSetId == 0) {
        CharSetId = 1;
    }
    // A wide encoding that was set before stays as it is; this fills in a missing one.
    if (WideEncoding == 0) WideEncoding = CharEncoding::Utf16Le;
}

void EnsureDefaultCharCodes() {
    // The id alone decides. Once it is nonzero the defaults are not applied, even if one of the
    // encodings is still zero.
    if (CharSetId != 0) return;
    EnsureSystemApiTable();
    // Overwrites a wide encoding stored before any id was set, so StoreWideCharCode keeps its
    // effect only when the id is set first.
    WideEncoding = CharEncoding::Utf16Le;
    std::int32_t oem =
        SystemApi.GetOEMCP != nullptr ? static_cast<std::int32_t>(SystemApi.GetOEMCP()) : 0;
    // A system code page outside this list falls back to Shift-JIS: with 437, for example, the
    // narrow encoding becomes Shift-JIS and the id 1.
    switch (oem) {
        case 936:
        case 949:
        case 950:
        case 1252:
        case 32764:
            break;
        default:
            oem = CharEncoding::ShiftJis;
            break;
    }
    CharSetId = CharSetOf(oem);
    ApplyNarrowCharCode(oem);
}

std::int32_t GetCharSetId() {
    return CharSetId;
}
// Changes the id alone. A nonzero id makes EnsureDefaultCharCodes return early, so the narrow
// encoding then has to be set separately.
void StoreCharSetId(std::int32_t id) {
    CharSetId = id;
}
void StoreWideCharCode(std::int32_t encoding) {
    WideEncoding = encoding;
}

// ---- Characters ------------------------------------------------------------------------------

int UnitBytesOfCharCode(std::int32_t encoding) {
    switch (encoding) {
        case 932:
        case 936:
        case 949:
        case 950:
        case 1252:
        case 32764:
        case 32765:
        case 65001:
            return 1;
        case 1200:
        case 1201:
            return 2;
        case 32766:
        case 32767:
            return 4;
        default:
            return -1;
    }
}

// Judges by the first unit, plus the second after a UTF-16 high surrogate, and does not validate
// the rest. A double-byte lead gives 2 even when the terminator follows, so callers must check the
// units they step over. The terminator itself counts as one unit.
int MeasureCharAt(const void* text, std::int32_t encoding) {
    const Byte* p = Bytes(text);
    switch (encoding) {
        case CharEncoding::ShiftJis:
            return IsShiftJisLead(p[0]) ? 2 : 1;
        case CharEncoding::Gbk:
        case CharEncoding::Uhc:
        case CharEncoding::Big5:
            return p[0] >= 0x80 ? 2 : 1;
        case CharEncoding::Western:
        case CharEncoding::WesternEuro:
        case CharEncoding::Ascii:
            return 1;
        case CharEncoding::Utf16Le:
        case CharEncoding::Utf16Be: {
            // A high surrogate takes the unit after it only when that one is a low surrogate or
            // the terminator (a pair cut short); any other character after it stays its own.
            const bool be = encoding == CharEncoding::Utf16Be;
            if (!IsHighSurrogate(Load16(p, be))) return 2;
            const std::uint32_t second = Load16(p + 2, be);
            return second == 0 || IsLowSurrogate(second) ? 4 : 2;
        }
        case CharEncoding::Utf32Le:
        case CharEncoding::Utf32Be:
            return 4;
        case CharEncoding::Utf8: {
            int n = Utf8Length(p[0]);
            return n == 0 ? -1 : n;
        }
        default:
            return -1;
    }
}

int SizeOfCharAt(std::int32_t encoding, const void* text) {
    return MeasureCharAt(text, encoding);
}

// Returns the character in the text's own encoding, not as Unicode: a Shift-JIS pair comes back as
// lead << 8 | trail. Code 0 with a nonzero length is the terminator, code 0 with length 0 a
// malformed or truncated character. Loops must test the length, or they would stand still. Both
// output pointers may be null.
std::uint32_t ReadCharCodeAtCounted(const void* text, std::int32_t encoding, int* length,
                                    std::int64_t* units) {
    const Byte* p = Bytes(text);
    int n = 0;
    std::int64_t used = 0;
    std::uint32_t code = 0;
    switch (encoding) {
        case CharEncoding::ShiftJis:
        case CharEncoding::Gbk:
        case CharEncoding::Uhc:
        case CharEncoding::Big5:
            if (p[0] == 0) {
                n = 1;
            } else if (IsLeadByte(encoding, p[0])) {
                // When the trail byte is zero, all three values stay 0, which reports the
                // truncated character without stepping over the terminator.
                if (p[1] != 0) code = (std::uint32_t{p[0]} << 8) | p[1], n = 2, used = 2;
            } else {
                code = p[0], n = 1, used = 1;
            }
            break;
        case CharEncoding::Western:
        case CharEncoding::WesternEuro:
        case CharEncoding::Ascii:
            code = p[0], n = 1, used = code != 0;
            break;
        case CharEncoding::Utf16Le:
        case CharEncoding::Utf16Be: {
            const bool be = encoding == CharEncoding::Utf16Be;
            std::uint32_t first = Load16(p, be);
            if (first == 0) {
                n = 2;
            } else if (IsHighSurrogate(first)) {
                std::uint32_t second = Load16(p + 2, be);
                // A high surrogate before the terminator matches neither branch, so the length
                // stays 0 as for any truncated character.
                if (IsLowSurrogate(second)) {
                    code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
                    n = 4, used = 2;
                } else if (second != 0) {
                    code = first, n = 2, used = 1;  // a lone surrogate stands for itself
                }
            } else {
                code = first, n = 2, used = 1;
            }
            break;
        }
        case CharEncoding::Utf32Le:
        case CharEncoding::Utf32Be:
            code = Load32(p, encoding == CharEncoding::Utf32Be), n = 4, used = code != 0;
            break;
        case CharEncoding::Utf8:
            if (p[0] == 0) {
                n = 1;
            } else {
                int k = Utf8Length(p[0]);
                if (k != 0 && DecodeUtf8(p, k, code)) {
                    n = k, used = k;
                } else {
                    code = 0;
                }
            }
            break;
        default:
            break;
    }
    if (length != nullptr) *length = n;
    // Added, not assigned: the caller keeps one running total over the text. The terminator adds
    // nothing.
    if (units != nullptr) *units += used;
    return code;
}

std::uint32_t ReadCharCodeAt(const void* text, std::int32_t encoding, int* length) {
    return ReadCharCodeAtCounted(text, encoding, length, nullptr);
}

// Writes no terminator. The result is 0 both for a value the encoding cannot hold and for a buffer
// that is too small: 0x20AC in UTF-8 needs 3 bytes, so bufferBytes of 2 gives 0 and leaves the
// buffer alone. A null buffer turns the call into a measurement.
int EncodeCharCode(std::uint32_t code, std::int32_t encoding, void* buffer, int bufferBytes) {
    int n;
    switch (encoding) {
        case CharEncoding::ShiftJis:
        case CharEncoding::Gbk:
        case CharEncoding::Uhc:
        case CharEncoding::Big5:
            // Codes are single bytes or lead << 8 | trail; wider values are no character here.
            n = code < 256 ? 1 : (code <= 0xFFFF ? 2 : 0);
            break;
        case CharEncoding::Western:
        case CharEncoding::WesternEuro:
        case CharEncoding::Ascii:
            n = code < 256 ? 1 : 0;
            break;
        case CharEncoding::Utf16Le:
        case CharEncoding::Utf16Be:
            n = code > 0x10FFFF ? 0 : (code < 0x10000 ? 2 : 4);
            break;
        case CharEncoding::Utf32Le:
        case CharEncoding::Utf32Be:
            n = 4;
            break;
        case CharEncoding::Utf8:
            n = Utf8Size(code);
            break;
        default:
            n = 0;
            break;
    }
    if (n == 0 || n > bufferBytes) return 0;
    if (buffer != nullptr) EncodeCharCodeUnbounded(code, encoding, buffer);
    return n;
}

// The caller must have made sure of the room, up to 6 bytes for UTF-8. The size rules repeat those
// of EncodeCharCode and have to change together with them. A null buffer only measures.
int EncodeCharCodeUnbounded(std::uint32_t code, std::int32_t encoding, void* buffer) {
    Byte* p = Bytes(buffer);
    switch (encoding) {
        case CharEncoding::ShiftJis:
        case CharEncoding::Gbk:
        case CharEncoding::Uhc:
        case CharEncoding::Big5:
            // Code 0 takes this branch as well and writes one zero byte, which is how
            // IntToCodeString ends its text.
            if (code < 256) {
                if (p) p[0] = static_cast<Byte>(code);
                return 1;
            }
            if (code > 0xFFFF) return 0;
            if (p) p[0] = static_cast<Byte>(code >> 8), p[1] = static_cast<Byte>(code);
            return 2;
        case CharEncoding::Western:
        case CharEncoding::WesternEuro:
        case CharEncoding::Ascii:
            if (code > 0xFF) return 0;
            if (p) p[0] = static_cast<Byte>(code);
            return 1;
        case CharEncoding::Utf16Le:
        case CharEncoding::Utf16Be: {
            const bool be = encoding == CharEncoding::Utf16Be;
            if (code > 0x10FFFF) return 0;
            if (code < 0x10000) {
                if (p) Store16(p, code, be);
                return 2;
            }
            if (p) {
                Store16(p, 0xD800 | (((code >> 10) - 0x40) & 0x3FF), be);
                Store16(p + 2, 0xDC00 | (code & 0x3FF), be);
            }
            return 4;
        }
        case CharEncoding::Utf32Le:
        case CharEncoding::Utf32Be:
            if (p) Store32(p, code, encoding == CharEncoding::Utf32Be);
            return 4;
        case CharEncoding::Utf8: {
            int n = Utf8Size(code);
            if (n != 0 && p) PutUtf8(p, code, n);
            return n;
        }
        default:
            return 0;
    }
}

// Counts characters, not units: a UTF-16 surrogate pair followed by one letter gives 2, while
// CountCodeStringUnits gives 3. Counting ends at a malformed character as it does at the
// terminator.
int CountCharsInCodeString(const void* text, std::int32_t encoding) {
    const Byte* p = Bytes(text);
    int count = 0;
    for (;;) {
        int n;
        std::uint32_t code = ReadCharCodeAt(p, encoding, &n);
        if (n == 0 || code == 0) return count;
        ++count;
        p += n;
    }
}

void* FindNthCharInCodeString(const void* text, std::int32_t encoding, int index) {
    if (index < 0) return nullptr;
    const Byte* p = Bytes(text);
    // An index equal to the number of characters returns the position of the terminator, useful
    // for appending; one more returns null, because the read at the terminator yields code 0.
    for (int i = 0; i < index; ++i) {
        int n;
        std::uint32_t code = ReadCharCodeAt(p, encoding, &n);
        if (n == 0 || code == 0) return nullptr;
        p += n;
    }
    return const_cast<Byte*>(p);
}

// Stores one 32-bit value per character, in the codes of the text's encoding, and a closing 0. The
// result is the array size in bytes: a two-character text gives 4 * (2 + 1) = 12. Call it with a
// null output first to learn how much to allocate.
int ExpandToCodeArray(const void* text, std::int32_t encoding, std::uint32_t* output) {
    const Byte* p = Bytes(text);
    int count = 0;
    for (;;) {
        int n;
        std::uint32_t code = ReadCharCodeAt(p, encoding, &n);
        if (n == 0 || code == 0) break;
        if (output != nullptr) output[count] = code;
        ++count;
        p += n;
    }
    if (output != nullptr) output[count] = 0;
    return 4 * (count + 1);
}

// ---- Conversion ------------------------------------------------------------------------------

std::uint32_t TranscodeChar(std::uint32_t code, std::int32_t sourceEncoding,
                            std::int32_t destinationEncoding) {
    // The same encoding returns the code untouched and unchecked, without building any table.
    if (sourceEncoding == destinationEncoding) return code;
    const CodePageTable* srcTable = TablesOf(sourceEncoding);
    const CodePageTable* dstTable = TablesOf(destinationEncoding);
    return MapChar(code, sourceEncoding, srcTable, destinationEncoding, dstTable);
}

// The length is in source units, not bytes, and a negative one means up to the terminator; a
// terminator inside the length still ends the text. The result is the byte size written, or needed
// when the destination is null, with the terminator counted. It is 0 when the terminator does not
// fit, and -1 when both sides name the same unsupported encoding.
int TranscodeString(const void* source, int sourceUnits, std::int32_t sourceEncoding,
                    void* destination, int destinationBytes, std::int32_t destinationEncoding) {
    const Byte* src = Bytes(source);
    Byte* dst = Bytes(destination);
    const std::int64_t limit = sourceUnits < 0 ? INT64_MAX : sourceUnits;
    if (sourceEncoding == destinationEncoding) {
        if (UnitBytesOfCharCode(sourceEncoding) < 0) return -1;
        return CopySameEncoding(src, limit, sourceEncoding, dst, destinationBytes);
    }
    // Tested after the equal case, since a pair such as UTF-8 to UTF-8 would also pass here and
    // would then stop at malformed text, which the plain copy lets through.
    if (HasDirectRoute(sourceEncoding, destinationEncoding)) {
        if (dst != nullptr && destinationBytes < UnitBytesOfCharCode(destinationEncoding)) return 0;
        return ConvertDirectRoute(src, limit, sourceEncoding, dst, destinationBytes,
                                  destinationEncoding);
    }
    return ConvertGeneric(src, limit, sourceEncoding, dst, destinationBytes, destinationEncoding);
}

// ---- Lossless path conversion ----------------------------------------------------------------

namespace {

// A byte that starts no well-formed UTF-8 sequence stands for itself as a lone low surrogate.
constexpr std::uint32_t kRawByteBase = 0xDC00;

// One code point from well-formed UTF-8 (at most four bytes, shortest form, no surrogates), or
// the raw byte's stand-in, advancing past what it took.
std::uint32_t DecodePathChar(const Byte*& p) {
    const Byte b0 = p[0];
    if (b0 < 0x80) {
        ++p;
        return b0;
    }
    const int length = b0 >= 0xF0 && b0 <= 0xF4  ? 4
                       : b0 >= 0xE0 && b0 < 0xF0 ? 3
                       : b0 >= 0xC2 && b0 < 0xE0 ? 2
                                                 : 0;
    // The shift makes the payload mask: 0x1F for two bytes, 0x0F for three and 0x07 for four.
    std::uint32_t code = b0 & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            // Marks the sequence as broken with a value no decoded character can reach, and stops
            // before any byte beyond the break is read.
            code = 0xFFFFFFFFu;
            break;
        }
        code = (code << 6) | (p[k] & 0x3Fu);
    }
    static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || code == 0xFFFFFFFFu || code < kMinimum[length] || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        // Consumes one byte and not the whole failed sequence, so the bytes after it get their own
        // chance: E3 41 becomes 0xDCE3 and then a plain 'A'.
        ++p;
        return kRawByteBase + b0;
    }
    p += length;
    return code;
}

// The three bytes at p as a surrogate unit written the way UTF-16 names with a lone surrogate are
// turned into UTF-8, or 0 when they are not one.
std::uint32_t EncodedSurrogateAt(const Byte* p) {
    // The order of the tests keeps reads inside the text: p[1] is looked at after ED was seen, and
    // p[2] after p[1] proved to be nonzero.
    if (p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || (p[2] & 0xC0) != 0x80) return 0;
    // ED A0 80 gives 0xD000 | 0x20 << 6 = 0xD800, and ED BF BF gives 0xDFFF, so the results span
    // the surrogate range.
    return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

// As DecodePathChar, but a lone surrogate of a UTF-16 name, which comes out as its three-byte
// form, goes back as that surrogate, so the name opens the file it was found as. Forms that would
// read back as something else stay raw bytes: a low surrogate that stands for a raw byte, and a
// high one that a low unit would follow, since the two would pair. A run of high ones shares the
// fate of its last, as each one left raw becomes a low unit itself.
std::uint32_t DecodePathUnit(const Byte*& p) {
    const std::uint32_t unit = EncodedSurrogateAt(p);
    if (unit >= 0xDC00) {
        if (unit < kRawByteBase + 0x80 || unit > kRawByteBase + 0xFF) {
            p += 3;
            return unit;
        }
    } else if (unit != 0) {
        const Byte* next = p + 3;
        while (EncodedSurrogateAt(next) >= 0xD800 && EncodedSurrogateAt(next) < 0xDC00) next += 3;
        // The run of high ones is behind us, so a nonzero value here is a low surrogate, and the
        // high one before it must stay raw.
        const std::uint32_t encoded = EncodedSurrogateAt(next);
        // Works on the local pointer, so looking ahead takes nothing from p. A following raw byte
        // would become a low unit, which is why that range also blocks the high surrogate. ED A0
        // BD before 'A' or the terminator comes back as D83D.
        const std::uint32_t following = DecodePathChar(next);
        if (encoded == 0 && (following < 0xDC00 || following > 0xDFFF)) {
            p += 3;
            return unit;
        }
    }
    return DecodePathChar(p);
}

// Appends `count` bytes when they and the terminator still fit (always when only measuring).
bool PutPathBytes(Byte* dst, int bytes, int& used, const Byte* what, int count, int terminator) {
    if (dst != nullptr) {
        if (used + count + terminator > bytes) return false;
        std::memcpy(dst + used, what, static_cast<std::size_t>(count));
    }
    used += count;
    return true;
}

// Returns bytes, terminator included. The caller must have checked that a given destination holds
// at least two bytes, since the terminator is written without a further test.
int Utf8PathToUtf16(const Byte* src, Byte* dst, int bytes) {
    int used = 0;
    while (*src != 0) {
        const std::uint32_t code = DecodePathUnit(src);
        std::uint16_t units[2];
        int count = 1;
        if (code >= 0x10000) {
            units[0] = static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10));
            units[1] = static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<std::uint16_t>(code);
        }
        // A surrogate pair is passed as one block of four bytes, so a full buffer cannot split it.
        if (!PutPathBytes(dst, bytes, used, reinterpret_cast<const Byte*>(units), count * 2, 2)) {
            break;
        }
    }
    const Byte zero[2] = {0, 0};
    if (dst != nullptr) std::memcpy(dst + used, zero, 2);
    return used + 2;
}

int Utf16PathToUtf8(const Byte* src, Byte* dst, int bytes) {
    int used = 0;
    for (;;) {
        std::uint16_t unit;
        std::memcpy(&unit, src, 2);
        if (unit == 0) break;
        src += 2;
        std::uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint16_t next;
            // Reading the next unit stays inside the text: the current one was not zero, so at
            // worst this is the terminator, and then the high surrogate stays alone.
            std::memcpy(&next, src, 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                code = 0x10000 + ((unit - 0xD800u) << 10) + (next - 0xDC00u);
                src += 2;
            }
        }
        Byte out[4];
        int count;
        // The reverse of the raw byte rule in DecodePathChar: 0xDCFF goes back to the single byte
        // 0xFF instead of a three-byte form.
        if (code >= kRawByteBase + 0x80 && code <= kRawByteBase + 0xFF) {
            out[0] = static_cast<Byte>(code - kRawByteBase);
            count = 1;
        } else {
            // Other lone surrogates take their three-byte form here, which EncodeCharCode permits;
            // Utf8Writer would replace them and the name could not be found again. Codes end at
            // 0x10FFFF, so four bytes are enough.
            count = EncodeCharCode(code, CharEncoding::Utf8, out, sizeof out);
        }
        if (!PutPathBytes(dst, bytes, used, out, count, 1)) break;
    }
    if (dst != nullptr) dst[used] = 0;
    return used + 1;
}

}  // namespace

// The lossless rules cover UTF-8 to little-endian UTF-16 and back. Other pairs go through
// TranscodeString, which may drop characters or end at malformed ones. The source is read up to
// its terminator, and the result counts bytes as in TranscodeString.
int TranscodePathString(const void* source, std::int32_t sourceEncoding, void* destination,
                        int destinationBytes, std::int32_t destinationEncoding) {
    const Byte* src = Bytes(source);
    Byte* dst = Bytes(destination);
    if (sourceEncoding == CharEncoding::Utf8 && destinationEncoding == CharEncoding::Utf16Le) {
        if (dst != nullptr && destinationBytes < 2) return 0;
        return Utf8PathToUtf16(src, dst, destinationBytes);
    }
    if (sourceEncoding == CharEncoding::Utf16Le && destinationEncoding == CharEncoding::Utf8) {
        if (dst != nullptr && destinationBytes < 1) return 0;
        return Utf16PathToUtf8(src, dst, destinationBytes);
    }
    return TranscodeString(source, -1, sourceEncoding, destination, destinationBytes,
                           destinationEncoding);
}

// ---- Encoding-aware string family ------------------------------------------------------------

namespace {

// Reads in the machine's byte order, which is enough for finding zero units, testing equality and
// copying through PutUnit. Anything that compares by order or against a character needs UnitValue.
// The memcpy allows text that is not aligned.
std::uint32_t UnitAt(const Byte* p, int unit) {
    switch (unit) {
        case 1:
            return p[0];
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

void PutUnit(Byte* p, int unit, std::uint32_t v) {
    switch (unit) {
        case 1:
            p[0] = static_cast<Byte>(v);
            break;
        case 2: {
            std::uint16_t w = static_cast<std::uint16_t>(v);
            std::memcpy(p, &w, 2);
            break;
        }
        default:
            std::memcpy(p, &v, 4);
            break;
    }
}

// The value of a unit as the encoding orders its bytes: what comparisons and case changes see.
std::uint32_t UnitValue(const Byte* p, std::int32_t encoding, int unit) {
    const bool bigEndian = encoding == CharEncoding::Utf16Be || encoding == CharEncoding::Utf32Be;
    if (unit == 1) return p[0];
    return unit == 2 ? Load16(p, bigEndian) : Load32(p, bigEndian);
}

void PutUnitValue(Byte* p, std::int32_t encoding, int unit, std::uint32_t v) {
    const bool bigEndian = encoding == CharEncoding::Utf16Be || encoding == CharEncoding::Utf32Be;
    if (unit == 1) {
        p[0] = static_cast<Byte>(v);
    } else if (unit == 2) {
        Store16(p, v, bigEndian);
    } else {
        Store32(p, v, bigEndian);
    }
}

std::int64_t UnitCount(const Byte* p, int unit) {
    std::int64_t n = 0;
    if (unit == 1) return static_cast<std::int64_t>(std::strlen(reinterpret_cast<const char*>(p)));
    while (UnitAt(p + n * unit, unit) != 0) ++n;
    return n;
}

bool HasMultiUnitChars(std::int32_t encoding) {
    return IsDoubleByte(encoding) || encoding == CharEncoding::Utf8 ||
           encoding == CharEncoding::Utf16Le || encoding == CharEncoding::Utf16Be;
}

// The longest prefix of at most maxUnits units of text that ends between two characters. A
// character cut short by a zero unit counts as cut.
std::int64_t WholeCharPrefix(const Byte* text, std::int32_t encoding, std::int64_t maxUnits) {
    const int unit = UnitBytesOfCharCode(encoding);
    // In the other encodings one unit is one character, so a cut can fall anywhere.
    if (!HasMultiUnitChars(encoding)) return maxUnits;
    std::int64_t at = 0;
    while (at < maxUnits) {
        int n = MeasureCharAt(text + at * unit, encoding);
        std::int64_t units = n <= 0 ? 1 : n / unit;
        // With the Shift-JIS bytes 82 A0 82 A0 and a maximum of 3, the first character brings at
        // to 2 and the second would end at 4, so the answer is 2.
        if (at + units > maxUnits) break;
        at += units;
    }
    return at;
}

// Copies at most maxUnits units of src and a terminator; a cut falls between characters.
void CopyBoundedUnits(std::int32_t encoding, Byte* dst, std::int64_t maxUnits, const Byte* src) {
    const int unit = UnitBytesOfCharCode(encoding);
    // The maximum leaves out the terminator, so dst needs room for one unit more. Text that fits
    // is copied as it stands; the character boundary is looked up only when something is left
    // over.
    std::int64_t n = 0;
    while (n < maxUnits && UnitAt(src + n * unit, unit) != 0) ++n;
    if (n == maxUnits && UnitAt(src + n * unit, unit) != 0) n = WholeCharPrefix(src, encoding, n);
    // Moves instead of copying, so source and destination may overlap.
    std::memmove(dst, src, n * unit);
    PutUnit(dst + n * unit, unit, 0);
}

int Sign(std::uint32_t a, std::uint32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A character for comparing and searching: a unit that starts no character (or a character cut
// short by the terminator) stands for itself, one unit long.
std::uint32_t ReadCharOrUnit(const Byte* p, std::int32_t encoding, int unit, int& length) {
    std::uint32_t code = ReadCharCodeAt(p, encoding, &length);
    // Guarantees a length above zero for a supported encoding, so loops built on this advance even
    // over malformed text.
    if (length == 0) {
        length = unit;
        code = UnitValue(p, encoding, unit);
    }
    return code;
}

bool IsSpaceCode(std::uint32_t c) {
    return (c >= 9 && c <= 13) || c == 32;
}

// The sign and the digit run of a number text; false when the text is null or has no digits.
struct DigitRun {
    const Byte* first = nullptr;  // first digit
    std::int32_t count = 0;
    bool negative = false;
};

// Skips white space, then takes one sign, then digits. For "  -12x" it returns negative, first at
// the '1' and a count of 2. A null text, an unsupported encoding or a sign without digits leaves
// the count at 0, which the parsers test first.
DigitRun FindDigits(std::int32_t encoding, const void* text) {
    DigitRun run;
    if (text == nullptr || UnitBytesOfCharCode(encoding) < 0) return run;
    const Byte* p = Bytes(text);
    int n;
    std::uint32_t c = ReadCharCodeAt(p, encoding, &n);
    while (n != 0 && IsSpaceCode(c)) c = ReadCharCodeAt(p += n, encoding, &n);
    if (n != 0 && (c == '+' || c == '-')) {
        run.negative = c == '-';
        c = ReadCharCodeAt(p += n, encoding, &n);
    }
    run.first = p;
    while (n != 0 && c >= '0' && c <= '9') {
        ++run.count;
        c = ReadCharCodeAt(p += n, encoding, &n);
    }
    return run;
}

// The digit values of a run, last first.
template <typename F>
void ForEachDigitFromLast(const DigitRun& run, std::int32_t encoding, F f) {
    // Digits are single units in every encoding but UTF-8 overlong forms; collect their offsets.
    const int unit = UnitBytesOfCharCode(encoding);
    bool allSingle = true;
    const Byte* p = run.first;
    for (std::int32_t i = 0; i < run.count; ++i) {
        int n;
        ReadCharCodeAt(p, encoding, &n);
        if (n != unit) allSingle = false;
        p += n;
    }
    if (allSingle) {
        for (std::int32_t i = run.count - 1; i >= 0; --i) {
            // The callback returns false to stop early; ParseCodeStringInt does so once its result
            // is settled.
            if (!f(ReadCharCodeAt(run.first + i * unit, encoding, nullptr) - '0')) return;
        }
        return;
    }
    std::unique_ptr<std::uint32_t[]> digits(new std::uint32_t[run.count]);
    p = run.first;
    for (std::int32_t i = 0; i < run.count; ++i) {
        int n;
        digits[i] = ReadCharCodeAt(p, encoding, &n) - '0';
        p += n;
    }
    for (std::int32_t i = run.count - 1; i >= 0; --i) {
        if (!f(digits[i])) return;
    }
}

}  // namespace

int CountCodeStringUnits(std::int32_t encoding, const void* text) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0 || text == nullptr) return 0;
    return static_cast<int>(UnitCount(Bytes(text), unit));
}

// The caller must provide room for the whole text and its terminator. An unsupported encoding
// leaves dst as it was.
void CopyCodeString(std::int32_t encoding, void* dst, const void* src) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return;
    std::memmove(dst, src, (UnitCount(Bytes(src), unit) + 1) * unit);
}

void CopyCodeStringBounded(std::int32_t encoding, void* dst, int bytes, const void* src) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0 || bytes < unit) return;
    // An incomplete unit at the end of the buffer is not used: 7 bytes of UTF-16 are 3 units, so 2
    // for text and 1 for the terminator.
    CopyBoundedUnits(encoding, Bytes(dst), bytes / unit - 1, Bytes(src));
}

// dst must already hold a terminated text, if only an empty one, because its end is found by
// scanning.
void AppendCodeString(std::int32_t encoding, void* dst, const void* src) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return;
    CopyCodeString(encoding, Bytes(dst) + UnitCount(Bytes(dst), unit) * unit, src);
}

// The size is that of the whole destination buffer, not of the free part.
void AppendCodeStringBounded(std::int32_t encoding, void* dst, int bytes, const void* src) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return;
    std::int64_t used = UnitCount(Bytes(dst), unit) * unit;
    // Stops when nothing but the terminator would fit. With 10 bytes of UTF-16 holding 3 units,
    // used is 6 and below 8, so the remaining 4 bytes take one more unit and the terminator.
    if (used >= std::int64_t{bytes} - unit) return;
    CopyCodeStringBounded(encoding, Bytes(dst) + used, static_cast<int>(bytes - used), src);
}

// Follows strncpy: the destination gets exactly n units, zeros filling what the source leaves
// over. A source of n units or more leaves no terminator, and the cut may fall inside a character.
void CopyCodeStringN(std::int32_t encoding, void* dst, const void* src, int n) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0 || n <= 0) return;
    const Byte* s = Bytes(src);
    Byte* d = Bytes(dst);
    int i = 0;
    for (; i < n; ++i) {
        std::uint32_t v = UnitAt(s + i * unit, unit);
        if (v == 0) break;
        PutUnit(d + i * unit, unit, v);
    }
    std::memset(d + std::int64_t{i} * unit, 0, std::int64_t{n - i} * unit);
}

void CopyCodeStringNBounded(std::int32_t encoding, void* dst, int bytes, const void* src, int n) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0 || bytes < unit) return;
    // Lowers n to what the buffer holds: 8 bytes of UTF-16 with n of 10 copies at most 4 units. As
    // in the function it calls, a source that fills those units leaves no terminator behind.
    CopyCodeStringN(encoding, dst, src, n < bytes / unit ? n : bytes / unit);
}

// Orders by unit value, not by character. In UTF-16 a surrogate pair, starting at 0xD800 or above,
// therefore sorts below U+FF21, though its code point is higher. An unsupported encoding reports
// equality.
int CompareCodeStringsN(std::int32_t encoding, const void* a, const void* b, int n) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return 0;
    const Byte* p = Bytes(a);
    const Byte* q = Bytes(b);
    for (int i = 0; i < n; ++i, p += unit, q += unit) {
        std::uint32_t x = UnitValue(p, encoding, unit), y = UnitValue(q, encoding, unit);
        if (x != y) return Sign(x, y);
        if (x == 0) return 0;
    }
    return 0;
}

int CompareCodeStrings(std::int32_t encoding, const void* a, const void* b) {
    return CompareCodeStringsN(encoding, a, b, INT_MAX);
}

int CompareCodeStringWithAscii(std::int32_t encoding, const void* text, const char* ascii) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return 0;
    const Byte* p = Bytes(text);
    const Byte* q = reinterpret_cast<const Byte*>(ascii);
    // Matches one byte of the second text against one unit of the first, so it suits ASCII
    // literals; a byte above 0x7F is compared as its plain value.
    for (;; p += unit, ++q) {
        std::uint32_t x = UnitValue(p, encoding, unit), y = *q;
        if (x != y) return Sign(x, y);
        if (x == 0) return 0;
    }
}

int CompareCodeStringsNoCase(std::int32_t encoding, const void* a, const void* b) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return 0;
    const Byte* p = Bytes(a);
    const Byte* q = Bytes(b);
    // Folds the 26 ASCII letters alone. Folding up and not down affects the order too: '_' is 0x5F
    // and sorts after letters of either case.
    auto upper = [](std::uint32_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; };
    for (;;) {
        int n, m;
        // Reading whole characters keeps trail bytes out of the folding: Shift-JIS 0x8361 and
        // 0x8341 stay different although their second bytes are 'a' and 'A'.
        std::uint32_t x = upper(ReadCharOrUnit(p, encoding, unit, n));
        std::uint32_t y = upper(ReadCharOrUnit(q, encoding, unit, m));
        if (x != y) return Sign(x, y);
        // Equal values can come from different forms: in UTF-8 a stray byte E9 stands for itself
        // with length 1, while U+00E9 has the same value with length 2. Without this test the two
        // would count as equal.
        if (n != m) return n < m ? -1 : 1;
        if (x == 0 && UnitAt(p, unit) == 0) return 0;
        p += n, q += m;
    }
}

// The code is in the text's own encoding. Stepping by character means a trail byte cannot match:
// 0x5C is not found inside the Shift-JIS code 0x835C. Unlike the counting functions, the search
// goes on past malformed units.
void* FindCharInCodeString(std::int32_t encoding, const void* text, std::uint32_t code) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return nullptr;
    const Byte* p = Bytes(text);
    for (;;) {
        int n;
        std::uint32_t c = ReadCharCodeAt(p, encoding, &n);
        if (n == 0) {
            if (UnitAt(p, unit) == 0) return nullptr;
            p += unit;  // a unit that starts no character
            continue;
        }
        // Tested before the comparison, so a search for 0 returns null and not the terminator.
        if (c == 0 && UnitAt(p, unit) == 0) return nullptr;
        if (c == code) return const_cast<Byte*>(p);
        p += n;
    }
}

void* FindCodeSubstring(std::int32_t encoding, const void* text, const void* part) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return nullptr;
    const Byte* t = Bytes(text);
    const Byte* s = Bytes(part);
    // An empty text gives null even for an empty part, whereas an empty part in any other text
    // matches at its start.
    if (UnitAt(t, unit) == 0) return nullptr;
    for (; UnitAt(t, unit) != 0; t += unit) {
        std::int64_t k = 0;
        // Compares units, not characters. The text's terminator cannot equal a nonzero unit of the
        // part, so the loop ends before running past the text.
        while (UnitAt(s + k * unit, unit) != 0 &&
               UnitAt(t + k * unit, unit) == UnitAt(s + k * unit, unit)) {
            ++k;
        }
        if (UnitAt(s + k * unit, unit) == 0) return const_cast<Byte*>(t);
    }
    return nullptr;
}

namespace {

// Works in place and keeps the length, as a letter and its other case take one unit each. The
// character is read as a whole first, so that p moves from one character start to the next.
void* ChangeCase(std::int32_t encoding, void* text, std::uint32_t from, std::uint32_t to) {
    const int unit = UnitBytesOfCharCode(encoding);
    if (unit < 0) return text;
    Byte* p = Bytes(text);
    for (;;) {
        int n;
        std::uint32_t c = ReadCharOrUnit(p, encoding, unit, n);
        if (UnitAt(p, unit) == 0) return text;
        // Only letters that are one unit long; trail bytes are never touched.
        if (n == unit && c >= from && c < from + 26) PutUnitValue(p, encoding, unit, c - from + to);
        p += n;
    }
}

}  // namespace

void* LowerCaseCodeString(std::int32_t encoding, void* text) {
    return ChangeCase(encoding, text, 'A', 'a');
}

void* UpperCaseCodeString(std::int32_t encoding, void* text) {
    return ChangeCase(encoding, text, 'a', 'A');
}

std::int32_t ParseCodeStringInt(std::int32_t encoding, const void* text) {
    DigitRun run = FindDigits(encoding, text);
    if (run.count == 0) return 0;
    constexpr std::int64_t kMax = 0x7FFFFFFF;
    constexpr std::int64_t kMinMagnitude = 0x80000000LL;
    const std::int64_t limit = run.negative ? kMinMagnitude : kMax;
    std::int64_t sum = 0, place = 1;
    bool saturated = false;
    ForEachDigitFromLast(run, encoding, [&](std::uint32_t d) {
        if (d != 0) {
            // Reaching this with a nonzero digit means the number is at least as large as the
            // limit. Zeros are let through, so "000000000005" is 5 and not the maximum.
            if (place >= limit) {
                saturated = true;
                return false;
            }
            sum += d * place;
            // Reaching the limit exactly also counts as saturated, which does no harm: the value
            // returned is the limit itself. For "3000000000" the last step adds 3 * 1000000000,
            // passes the limit and gives INT32_MAX.
            if (sum >= limit) {
                saturated = true;
                return false;
            }
        }
        // Growth stops at the first power of ten at or above the limit, so the products stay far
        // inside 64 bits however many leading zeros follow.
        if (place < limit) place *= 10;
        return true;
    });
    if (saturated) return run.negative ? INT32_MIN : INT32_MAX;
    return static_cast<std::int32_t>(run.negative ? -sum : sum);
}

std::int64_t ParseCodeStringInt64(std::int32_t encoding, const void* text) {
    DigitRun run = FindDigits(encoding, text);
    if (run.count == 0) return 0;
    // Leading zeros count toward this length too. The result -1 is also what the text "-1" gives,
    // so it cannot serve as a distinct error sign.
    if (run.count >= 256) return -1;
    std::uint64_t sum = 0, place = 1;
    ForEachDigitFromLast(run, encoding, [&](std::uint32_t d) {
        // Unsigned arithmetic makes overflow wrap modulo 2^64 instead of being undefined; there is
        // no saturation as in the 32-bit parser. "18446744073709551616" gives 0.
        sum += d * place;
        place *= 10;
        return true;
    });
    if (run.negative) sum = 0 - sum;
    return static_cast<std::int64_t>(sum);
}

// The buffer has no size argument. The longest result is in radix 2: a sign, 32 digits and the
// terminator, so 34 units cover any value.
void* IntToCodeString(std::int32_t encoding, std::int32_t value, void* buffer, int radix) {
    if (UnitBytesOfCharCode(encoding) < 0) return buffer;
    Byte* p = Bytes(buffer);
    if (radix < 2 || radix > 36) {
        EncodeCharCodeUnbounded(0, encoding, p);  // no such radix: an empty text
        return buffer;
    }
    // The sign is written for any radix, so -255 in radix 16 becomes "-ff" and not a two's
    // complement form.
    if (value < 0) p += EncodeCharCodeUnbounded('-', encoding, p);
    // Negating as unsigned gives INT32_MIN its magnitude 0x80000000, which a signed negation could
    // not represent.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[33];
    int count = 0;
    do {
        // Digits come out last first: 26 in radix 16 gives 'a', then '1', and the loop after this
        // writes them backwards as "1a". Testing at the end of the loop lets the value 0 produce
        // one digit.
        std::uint32_t d = magnitude % static_cast<std::uint32_t>(radix);
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<std::uint32_t>(radix);
    } while (magnitude != 0);
    while (count > 0) p += EncodeCharCodeUnbounded(digits[--count], encoding, p);
    EncodeCharCodeUnbounded(0, encoding, p);
    return buffer;
}

// ---- Wrappers --------------------------------------------------------------------------------

namespace {

// Looked up on each call, so a changed setting applies to the next wrapper call; text made earlier
// is not converted.
std::int32_t Narrow() {
    if (NarrowEncoding == 0) EnsureDefaultCharCodes();
    return NarrowEncoding;
}

// The wrappers take char16_t pointers, but the unit size follows this setting, so a wide encoding
// with other units would change how far they step through the same text.
std::int32_t Wide() {
    if (WideEncoding == 0) EnsureDefaultCharCodes();
    return WideEncoding;
}

}  // namespace

int CountNarrowStringUnits(const char* text) {
    return CountCodeStringUnits(Narrow(), text);
}
void CopyNarrowString(char* dst, const char* src) {
    CopyCodeString(Narrow(), dst, src);
}
// The size is in bytes, as in the function it calls, and includes the terminator.
void CopyNarrowStringBounded(char* dst, int bytes, const char* src) {
    CopyCodeStringBounded(Narrow(), dst, bytes, src);
}
void AppendNarrowStringBounded(char* dst, int bytes, const char* src) {
    AppendCodeStringBounded(Narrow(), dst, bytes, src);
}
int CompareNarrowString(const char* a, const char* b) {
    return CompareCodeStrings(Narrow(), a, b);
}

void CopyWideString(char16_t* dst, const char16_t* src) {
    CopyCodeString(Wide(), dst, src);
}
// The size is in bytes, not in char16_t units: pass sizeof of the array, not its element count.
void CopyWideStringBounded(char16_t* dst, int bytes, const char16_t* src) {
    CopyCodeStringBounded(Wide(), dst, bytes, src);
}
void AppendWideString(char16_t* dst, const char16_t* src) {
    AppendCodeString(Wide(), dst, src);
}
void AppendWideStringBounded(char16_t* dst, int bytes, const char16_t* src) {
    AppendCodeStringBounded(Wide(), dst, bytes, src);
}
// Here bytes limits the buffer in bytes while n counts units, and the result may lack a
// terminator, as described for CopyCodeStringN.
void CopyWideStringPrefixBounded(char16_t* dst, int bytes, const char16_t* src, int n) {
    CopyCodeStringNBounded(Wide(), dst, bytes, src, n);
}
int CompareWideString(const char16_t* a, const char16_t* b) {
    return CompareCodeStrings(Wide(), a, b);
}
int CompareWideStringNoCase(const char16_t* a, const char16_t* b) {
    return CompareCodeStringsNoCase(Wide(), a, b);
}
// The argument is a single unit, so a character that needs a surrogate pair cannot be searched
// for; FindWideSubstring can look for the two units.
char16_t* FindWideChar(const char16_t* text, char16_t unit) {
    return static_cast<char16_t*>(FindCharInCodeString(Wide(), text, unit));
}
char16_t* FindWideSubstring(const char16_t* text, const char16_t* part) {
    return static_cast<char16_t*>(FindCodeSubstring(Wide(), text, part));
}
char16_t* UpperCaseWideString(char16_t* text) {
    return static_cast<char16_t*>(UpperCaseCodeString(Wide(), text));
}
char16_t* IntToWideString(std::int32_t value, char16_t* buffer, int radix) {
    return static_cast<char16_t*>(IntToCodeString(Wide(), value, buffer, radix));
}

}  // namespace ZiDaz
