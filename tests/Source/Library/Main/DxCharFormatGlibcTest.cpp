// The printf and scanf engines against glibc's snprintf and sscanf over generated cases. Where the
// engines deliberately differ, the difference is a row of kDifferences: each row shows an example
// on both sides (checked here, so the table cannot go stale) and says how generated cases of its
// kind are compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Main/DxCharFormat.h"

namespace {

using namespace ZiDaz;

constexpr int32_t kUtf8 = 65001;
constexpr int32_t kUtf16 = 1200;

// Formats through the engine with UTF-8 for both format and output. The longest generated field,
// %f of a value near 1e308 with 21 decimals, needs about 330 characters, so it fits the buffer.
std::string Ours(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    FormatCodeStringV(kUtf8, 0, kUtf8, kUtf16, buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// glibc is the oracle. Where the C library is another one (the Windows build), glibc's answers
// come from a table that the Linux build recorded over these same generated cases: its file is
// VELK_GLIBC_ANSWERS there, and on Linux VELK_GLIBC_RECORD names a file to record them into.
// A question is the call written out (its kind, the format, each argument).
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A raw tab separates question from answer and a raw newline ends the record, so neither
        // may occur inside a text. The backslash is doubled as well, so that a backslash followed
        // by the letter t is not read back as a tab.
        if (c == '\\' || c == '\t' || c == '\n') {
            out += '\\';
            out += c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
        } else {
            out += c;
        }
    }
    return out;
}

#ifdef VELK_GLIBC_ANSWERS
// Undoes Escape. A backslash at the very end has nothing after it to decode and is kept as it is.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::unordered_map<std::string, std::string> LoadAnswers() {
    std::unordered_map<std::string, std::string> answers;
    std::ifstream in(VELK_GLIBC_ANSWERS, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Tabs within the texts are escaped, so the first raw tab is the separator. Lines without
        // one are ignored, and of repeated questions the first answer is kept.
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            answers.emplace(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
    }
    return answers;
}
#endif

#ifdef VELK_GLIBC_ANSWERS
// The recorded answer; a question missing from the table fails the test.
std::string Recorded(const std::string& question) {
    // The table is read once, at the first question, and then kept for the whole run.
    static const std::unordered_map<std::string, std::string> answers = LoadAnswers();
    const auto found = answers.find(question);
    if (found == answers.end()) {
        ADD_FAILURE() << "no answer of glibc recorded for " << question << " in "
                      << VELK_GLIBC_ANSWERS;
        // The empty answer lets the test go on after the failure is reported; GlibcScan recognises
        // it by its missing separators.
        return {};
    }
    return found->second;
}
#else
void Record(const std::string& question, const std::string& answer) {
    // Opened once, at the first question, and emptied by that, so one run has to ask everything
    // the table should hold. Without the variable the handle stays null and nothing is recorded.
    static FILE* const record = [] {
        const char* path = std::getenv("VELK_GLIBC_RECORD");
        return path ? std::fopen(path, "wb") : nullptr;
    }();
    if (record) {
        const std::string line = Escape(question) + "\t" + Escape(answer) + "\n";
        std::fwrite(line.data(), 1, line.size(), record);
        // Flushed after each record, so that the answers so far are on disk even if a later case
        // crashes the process.
        std::fflush(record);
    }
}
#endif

// Gives glibc's answer from the recorded table or by running the callable, depending on the build.
// The question is the only key, so it must contain everything the answer depends on; two calls
// with different results but the same text would share one answer.
template <typename Answer>
std::string Ask(const std::string& question, Answer glibc) {
#ifdef VELK_GLIBC_ANSWERS
    (void)glibc;
    return Recorded(question);
#else
    const std::string answer = glibc();
    Record(question, answer);
    return answer;
#endif
}

// Writes one argument as part of a question. Integers carry their size, not their type name, so
// int 5 is "i4:5" and any 64-bit 5 is "i8:5" whichever type a platform uses for it.
template <typename T>
std::string Describe(T value) {
    if constexpr (std::is_same_v<T, const char*>) {
        return std::string("s:") + value;
    } else if constexpr (std::is_pointer_v<T>) {
        // An address changes from run to run and would never be found again in a recorded table,
        // so other pointers get a fixed mark.
        return "n";
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uint64_t bits;
        double d = value;
        // The bit pattern is used instead of decimal text, so that 0.0 and -0.0 or two
        // neighbouring doubles stay different questions. 1.0 becomes "d:4607182418800017408".
        std::memcpy(&bits, &d, sizeof bits);
        return "d:" + std::to_string(bits);
    } else {
        return "i" + std::to_string(sizeof(T)) + ":" + std::to_string(value);
    }
}

// Calls the C library's own formatter. The buffer has to hold the "%.1100e" expansions that
// IsDecimalTie and DecimalExponent ask for, about 1107 characters each; anything longer than the
// buffer would be cut.
std::string FormatDirect(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Builds the question from the format and every argument, such as "printf|%5d|i4:42", and passes
// the same arguments on with their types unchanged.
template <typename... Args>
std::string Glibc(const char* format, Args... args) {
    std::string question = std::string("printf|") + format;
    ((question += "|" + Describe(args)), ...);
    return Ask(question, [&] { return FormatDirect(format, args...); });
}

// Has its own kind of question because the same format and value give another answer here: "%.0f"
// of 1.5 is "1" toward zero but "2" in the default mode.
std::string GlibcTowardZero(const char* format, double value) {
    return Ask(std::string("printf toward zero|") + format + "|" + Describe(value), [&] {
        // glibc's printf follows the current rounding mode. The mode belongs to the whole thread,
        // so the old one is put back before anything else computes with it.
        int mode = fegetround();
        fesetround(FE_TOWARDZERO);
        std::string s = FormatDirect(format, value);
        fesetround(mode);
        return s;
    });
}

// glibc's sscanf of one field and the rest ("%...%s"), or of the rest alone (`value` null):
// the count, the bytes stored into `value` and the rest, as recorded.
std::string Hex(const void* data, std::size_t size) {
    // Always two digits per byte, which lets GlibcScan find byte i at offset 2 * i.
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += digits;
    }
    return out;
}

// Turns a scan into one text, "count|stored bytes in hex|rest", and takes it apart again, so live
// and recorded answers go through the same decoding. The bytes in `value` on entry are part of the
// question, because a field that does not match leaves them as they were. `rest` must have room
// for the remaining text and its terminator; callers give 64 bytes.
int GlibcScan(const std::string& text, const std::string& format, void* value,
              std::size_t valueSize, char* rest) {
    const std::string answer =
        Ask("sscanf|" + format + "|" + text + "|" + std::to_string(valueSize) + "|" +
                Hex(value, valueSize),
            [&] {
                // The scan writes into a copy, so `value` changes only through the decoded answer
                // below. With a null `value` the size must be 0 and the copy is empty.
                std::vector<char> stored(static_cast<const char*>(value),
                                         static_cast<const char*>(value) + valueSize);
                char restStored[64] = {};
                int n = value ? sscanf(text.c_str(), format.c_str(), stored.data(), restStored)
                              : sscanf(text.c_str(), format.c_str(), restStored);
                return std::to_string(n) + "|" + Hex(stored.data(), valueSize) + "|" + restStored;
            });
    // Only the first two bars separate. The rest comes last, so it may contain a bar itself.
    const std::size_t first = answer.find('|'), second = answer.find('|', first + 1);
    // Without a second bar there is no answer to decode, and the outputs stay untouched.
    if (second == std::string::npos) return 0;
    for (std::size_t i = 0; i < valueSize; ++i)
        static_cast<char*>(value)[i] =
            static_cast<char>(std::stoi(answer.substr(first + 1 + 2 * i, 2), nullptr, 16));
    std::strcpy(rest, answer.c_str() + second + 1);
    // May be -1, when the text ended before the first field; callers turn that into 0.
    return std::stoi(answer.substr(0, first));
}

// ---------------------------------------------------------------------------------------------
// Every deliberate difference from glibc.

enum class Diff {
    // Every value has its row in kDifferences. The generated tests repeat these names in comments
    // at the lines that adjust or skip a case.
    ExponentDigits,
    ExactHalfRoundsDown,
    NegativeZero,
    SpecialValues,
    HexDefaultPrecision,
    HexSubnormal,
    HexCarry,
    HexUpperPrefix,
    ZeroPrecisionZero,
    AlternatePrefixOnZero,
    AlternateOctalWithPrecision,
    ZeroFlagOnText,
    CharZero,
    PointerForm,
    LongIs32Bit,
    UnknownConversion,
    UnknownSize,
    CapitalF,
    PercentN,
    ScanPlusSign,
    ScanHexPrefix,
    ScanIntegerUpperX,
    ScanPrefixWithoutDigits,
    ScanSetSkipsSpace,
    ScanSetEmptyMatch,
    ScanInfinityNan,
    ScanLongLong,
};

// One argument of a table row. `kind` says which of the other members counts; they are separate
// members, not a union, so the unused ones are just zero or null.
struct Value {
    enum Kind { None, Int, Int64, Double, Text, CountTarget } kind;
    int64_t i;
    double d;
    const char* s;
};
Value I(int64_t v) {
    return {Value::Int, v, 0, nullptr};
}
Value L(int64_t v) {
    return {Value::Int64, v, 0, nullptr};
}
Value D(double v) {
    return {Value::Double, 0, v, nullptr};
}
Value S(const char* v) {
    return {Value::Text, 0, 0, v};
}
Value N() {
    return {Value::None, 0, 0, nullptr};
}
// glibc stores through %n; the engine takes no argument for it, so the extra one is ignored.
Value CountTarget() {
    return {Value::CountTarget, 0, 0, nullptr};
}

// One row: a call, and the text each side must give for it.
struct Difference {
    Diff id;
    const char* what;  // the difference, and how generated cases of the kind are compared
    bool scan;         // a scanf row: `value` is the text, results are "count:stored"
    const char* format;
    Value value;
    const char* ours;
    const char* glibc;
};

// A printf row passes its value through FormatWith. A scan row needs a text value, since only its
// `s` is handed to ScanWith.
const Difference kDifferences[] = {
    {Diff::ExponentDigits,
     "exponents have exactly three digits; compared against glibc with width - 1 and the exponent "
     "widened",
     false, "%e", D(1e6), "1.000000e+006", "1.000000e+06"},
    {Diff::ExactHalfRoundsDown,
     "a dropped part of exactly one half rounds down (glibc: to even); compared against glibc "
     "rounding toward zero",
     false, "%.0f", D(1.5), "1", "2"},
    {Diff::NegativeZero, "negative zero prints without its sign; compared against glibc of +0",
     false, "%f", D(-0.0), "0.000000", "-0.000000"},
    {Diff::SpecialValues, "infinities and NaNs print as 1.#INF and 1.#QNAN; not generated", false,
     "%f", D(-INFINITY), "-1.#INF00", "-inf"},
    {Diff::HexDefaultPrecision, "%a without precision gives six digits; generated with precision",
     false, "%a", D(1.0), "0x1.000000p+0", "0x1p+0"},
    {Diff::HexSubnormal, "%a normalises subnormals to 1.x; not generated", false, "%.3a",
     D(0x1p-1030), "0x1.000p-1030", "0x0.010p-1022"},
    {Diff::HexCarry, "%a renormalises when rounding carries into the first digit; skipped", false,
     "%.0a", D(1.75), "0x1p+1", "0x2p+0"},
    {Diff::HexUpperPrefix, "%A writes its prefix as 0x; compared against glibc with 0X lowered",
     false, "%.1A", D(1.0), "0x1.0P+0", "0X1.0P+0"},
    {Diff::ZeroPrecisionZero,
     "precision 0 of the value 0 still prints the digit 0; compared against glibc with precision 1",
     false, "%.0d", I(0), "0", ""},
    {Diff::AlternatePrefixOnZero, "'#' puts the prefix also before the value 0; skipped", false,
     "%#x", I(0), "0x0", "0"},
    {Diff::AlternateOctalWithPrecision,
     "'#' with octal adds its 0 also before precision zeros; skipped", false, "%#.4o", I(8),
     "00010", "0010"},
    {Diff::ZeroFlagOnText, "'0' pads strings and characters with zeros; not generated", false,
     "%05s", S("ab"), "000ab", "   ab"},
    {Diff::CharZero, "%c of code 0 writes nothing (glibc a NUL byte); not generated", false, "[%c]",
     I(0), "[]", "["},
    {Diff::PointerForm, "%p is uppercase with eight digits at least and no 0x; not generated",
     false, "%p", I(0xABCDEF), "00ABCDEF", "0xabcdef"},
    {Diff::LongIs32Bit, "'l' reads a 32-bit value; 'll' and 'I64' read 64 bits; not generated",
     false, "%ld", L(0x100000005), "5", "4294967301"},
    {Diff::UnknownConversion, "an unknown conversion letter prints itself; not generated", false,
     "%y", N(), "y", "%y"},
    {Diff::UnknownSize, "'hh' is 16-bit; 'j', 'z', 't', 'L' are not size letters; not generated",
     false, "%hhd", I(300), "300", "44"},
    {Diff::CapitalF, "'F' is not a conversion and prints itself; not generated", false, "%F",
     D(1.0), "F", "1.000000"},
    {Diff::PercentN, "%n writes nothing and takes no argument; not generated", false, "a%nb",
     CountTarget(), "ab", "ab"},
    {Diff::ScanPlusSign, "scanf numbers take '-' but no '+'; not generated", true, "%d", S("+5"),
     "0:", "1:5"},
    {Diff::ScanHexPrefix, "scanf %x takes no 0x prefix; not generated", true, "%x", S("0x1f"),
     "1:0", "1:31"},
    {Diff::ScanIntegerUpperX, "scanf %i takes 0x but not 0X; not generated", true, "%i", S("0X1f"),
     "1:0", "1:31"},
    {Diff::ScanPrefixWithoutDigits,
     "scanf %i: a 0x that the width or the text leaves without digits ends the scan; skipped", true,
     "%3i", S("-0x2a"), "0:", "1:0"},
    {Diff::ScanSetSkipsSpace, "scanf %[ skips white space first; skipped", true, "%[a-c]",
     S("  ab"), "1:ab", "0:"},
    {Diff::ScanSetEmptyMatch, "scanf %[ stores an empty string when nothing matches; skipped", true,
     "%[a-c]", S("xy"), "1:", "0:"},
    {Diff::ScanInfinityNan, "scanf reads neither inf, nan nor hexadecimal floats; not generated",
     true, "%lf", S("inf"), "0:", "1:inf"},
    {Diff::ScanLongLong,
     "scanf 'I64' is the 64-bit size; in %lld the second l is an unknown "
     "conversion (counted, nothing stored); not generated",
     true, "%lld", S("5"), "1:0", "1:5"},
};

// The template keeps the argument's own type, as a variadic call passes exactly what it is given
// and the conversion in the format must match that size.
template <typename T>
std::string FormatOne(bool ours, const char* f, T value) {
    return ours ? Ours(f, value) : Glibc(f, value);
}

// Picks the static type of the argument from the row's kind. Int is narrowed to a real int for
// conversions such as %d, while Int64 goes through with all eight bytes.
std::string FormatWith(bool ours, const char* f, const Value& v) {
    switch (v.kind) {
        case Value::Int:
            return FormatOne(ours, f, static_cast<int>(v.i));
        case Value::Int64:
            return FormatOne(ours, f, v.i);
        case Value::Double:
            return FormatOne(ours, f, v.d);
        case Value::Text:
            return FormatOne(ours, f, v.s);
        // Gives glibc a valid place to store the count; its value is not looked at afterwards.
        case Value::CountTarget: {
            int count = 0;
            return FormatOne(ours, f, &count);
        }
        default:
            return ours ? Ours(f) : Glibc(f);
    }
}

// Scans one field and writes the result as "count:stored", the form used in the table. The target
// is chosen by searching the format for letters: an f means double, a bracket or s means text,
// anything else an integer. A set that contains the letter f would therefore be taken for a
// double.
std::string ScanWith(bool ours, const char* format, const char* text) {
    char stored[256] = {};
    double d = 0;
    long long ll = 0;
    int n;
    std::string f = format;
    bool isDouble = f.find('f') != std::string::npos;
    bool isText = f.find('[') != std::string::npos || f.find('s') != std::string::npos;
    void* to = isDouble ? static_cast<void*>(&d) : isText ? static_cast<void*>(stored) : &ll;
    if (ours)
        n = ScanCodeString(kUtf8, 0, kUtf8, kUtf16, text, format, to);
    else {
        char rest[64];
        n = GlibcScan(text, format, to,
                      isDouble ? sizeof d
                      : isText ? sizeof stored
                               : sizeof ll,
                      rest);
    }
    // glibc's -1 for a text that ended early counts as 0, and nothing is shown as stored unless a
    // field was counted.
    std::string result = std::to_string(n < 0 ? 0 : n) + ":";
    if (n > 0) {
        if (isDouble) {
            char buffer[64];
            snprintf(buffer, sizeof buffer, "%g", d);
            result += buffer;
        } else if (isText) {
            result += stored;
        } else {
            // The integer starts at 0, so a field that is counted but not stored shows as "1:0",
            // which is what the %lld row expects of the engine.
            result += std::to_string(static_cast<int>(ll));
        }
    }
    return result;
}

// Both sides are compared with the row, so a change in either the engine or the reference makes
// the row fail, even where the two would then agree.
TEST(FormatAgainstGlibc, EveryDifferenceRowHoldsOnBothSides) {
    for (const Difference& row : kDifferences) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(row.format);
        if (row.scan) {
            EXPECT_EQ(ScanWith(true, row.format, row.value.s), row.ours);
            EXPECT_EQ(ScanWith(false, row.format, row.value.s), row.glibc);
        } else {
            EXPECT_EQ(FormatWith(true, row.format, row.value), row.ours);
            EXPECT_EQ(FormatWith(false, row.format, row.value), row.glibc);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Generated printf cases.

struct Spec {
    // Flag characters in the order they were drawn from, each at most once.
    std::string flags;
    int width = -1;      // -1: none
    int precision = -2;  // -2: none, -1: '.' alone
    char conversion = 'd';
    std::string size;

    // Builds the format string, optionally with a shifted width or another precision. The default
    // override is -3 because -1 and -2 already have a meaning. Width 8, precision 3 and conversion
    // e give "%8.3e"; Text(-1) then gives "%7.3e" and Text(0, 1) gives "%8.1e".
    std::string Text(int widthDelta = 0, int precisionOverride = -3) const {
        std::string s = "%" + flags;
        // A width of 0 is written out and, standing right after the flags, reads as the zero flag.
        // A delta must not take the width below 0, since the minus sign would read as a flag too.
        if (width >= 0) s += std::to_string(width + widthDelta);
        int p = precisionOverride != -3 ? precisionOverride : precision;
        if (p == -1) s += ".";
        if (p >= 0) s += "." + std::to_string(p);
        return s + size + conversion;
    }
    // A '.' alone means precision 0. Without any precision the conversion's default, given as
    // `fallback`, applies.
    int EffectivePrecision(int fallback) const {
        return precision == -2 ? fallback : precision < 0 ? 0 : precision;
    }
};

// Draws one field: each flag with a chance of one in four, a width from 0 to 24 in half of the
// cases, and a precision that is missing, a bare '.' or 0 to 21. Changing the number or order of
// draws changes every later case of the same generator, and with it the questions a recorded table
// has to answer.
Spec RandomSpec(std::mt19937_64& rng, const char* conversions) {
    Spec s;
    const char* flagChars = "-+ #0";
    for (int i = 0; i < 5; ++i)
        if (rng() % 4 == 0) s.flags += flagChars[i];
    if (rng() % 2) s.width = static_cast<int>(rng() % 25);
    switch (rng() % 4) {
        case 0:
            break;
        case 1:
            s.precision = -1;
            break;
        default:
            s.precision = static_cast<int>(rng() % 22);
            break;
    }
    size_t n = std::strlen(conversions);
    s.conversion = conversions[rng() % n];
    return s;
}

// Widens a two-digit exponent ("e+06") to three digits.
std::string WidenExponent(std::string s) {
    // The first e or E starts the exponent, as the texts passed here hold only a number and
    // padding. The digits begin two places on, after the letter and the sign.
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= s.size()) return s;
    size_t digits = e + 2;
    size_t end = digits;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    // "1.5e+06" becomes "1.5e+006", while "1e+100" already has three digits and stays. Padding
    // after the digits does not disturb the count.
    if (end - digits == 2) s.insert(digits, "0");
    return s;
}

// Whether rounding `value` to `count` significant digits drops exactly one half.
bool IsDecimalTie(double value, long cutFromFirst) {
    // `cutFromFirst` is the number of significant digits kept. At 0 the whole value is dropped and
    // may still be a tie, as 0.5 with "%.0f". Below 0 the value is less than a tenth of the last
    // place kept, so it cannot be half of it.
    if (value == 0 || cutFromFirst < 0) return false;
    std::string exact = Glibc("%.1100e", value);  // the exact expansion: every double has < 1100
    std::string digits;
    for (char c : exact) {
        // Stops before the exponent, whose digits are not part of the value's expansion.
        if (c == 'e') break;
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (cutFromFirst >= static_cast<long>(digits.size())) return false;
    // A tie is a 5 at the cut with nothing but zeros after it. For 2.5 kept to one digit the
    // expansion is 25000..., so the digit at index 1 is 5 and the test holds; 2.51 fails on the 1
    // that follows.
    if (digits[cutFromFirst] != '5') return false;
    return digits.find_first_not_of('0', cutFromFirst + 1) == std::string::npos;
}

// Reads the exponent from glibc's exact expansion instead of taking a logarithm, which could land
// on the wrong side of a power of ten. 1234.5 is written as 1.2345...e+03 and gives 3.
int DecimalExponent(double value) {
    if (value == 0) return 0;
    std::string e = Glibc("%.1100e", value);
    return std::atoi(e.c_str() + e.find('e') + 1);
}

// 10^k, correctly rounded, the same with every C library (a library's pow need not be exact,
// and the cases must be the ones whose answers were recorded): 10^|k| is exact up to 10^22.
double PowerOfTen(int k) {
    double p = 1;
    // Callers stay within -20 to 19, so every product is exact and a negative power is rounded
    // just once, by the division.
    for (int i = 0; i < (k < 0 ? -k : k); ++i) p *= 10;
    return k < 0 ? 1 / p : p;
}

// Mixes six kinds of values, because random bit patterns alone would hardly ever give ties, whole
// numbers or plain powers of ten.
double RandomDouble(std::mt19937_64& rng) {
    switch (rng() % 6) {
        case 0: {  // any finite bit pattern
            for (;;) {
                uint64_t bits = rng();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                if (std::isfinite(d)) return d;
            }
        }
        case 1:
            // A whole number over a power of two up to 2^11, such as 5 / 2 = 2.5. These have short
            // exact expansions, so many of them are ties at some precision.
            return std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 12));
        case 2:
            return static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000);
        case 3:
            return PowerOfTen(static_cast<int>(rng() % 40) - 20);
        case 4:
            // Decimals that end in 5. Some are exact ties, as 12.5 / 10 = 1.25 at one decimal;
            // others, as 3.5 / 10 = 0.35, have no exact double and lie only close to one.
            return (static_cast<double>(rng() % 100000) + 0.5) /
                   PowerOfTen(static_cast<int>(rng() % 6));
        default:
            // A full 53-bit significand, scaled by 2^-120 to 2^79.
            return std::ldexp(static_cast<double>(rng() >> 11),
                              static_cast<int>(rng() % 200) - 120);
    }
}

TEST(FormatAgainstGlibc, GeneratedFloatingFieldsAgree) {
    // The fixed seed repeats the same cases in each run, which a recorded table depends on.
    std::mt19937_64 rng(20240611);
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        Spec spec = RandomSpec(rng, "eEfgG");
        double value = RandomDouble(rng);
        if (rng() % 50 == 0) value = -0.0;
        if (rng() % 50 == 0) value = 0.0;
        std::string format = spec.Text();
        SCOPED_TRACE(format);
        // The trace text is a question to glibc as well, so a recorded table must hold its answer
        // for each value.
        SCOPED_TRACE(Glibc("%a", value));
        // Setting bit 0x20 lowers an ASCII letter: E (0x45) becomes e (0x65).
        const char kind = static_cast<char>(spec.conversion | 0x20);

        // Where the rounding cut lies, counted in significant digits from the first.
        int p = spec.EffectivePrecision(6);
        // %e keeps one digit before the point and p after it; %g keeps p digits, with 0 read as 1;
        // %f keeps the digits before the point plus p. For 1234.5 with "%.0f" the exponent is 3,
        // so the cut is 4, and the fifth digit, 5, makes it a tie.
        long cut = kind == 'e'   ? p + 1
                   : kind == 'g' ? (p == 0 ? 1 : p)
                                 : DecimalExponent(value) + 1 + p;
        double compareValue = value == 0 ? 0.0 : value;  // NegativeZero: glibc of +0
        bool tie = IsDecimalTie(std::fabs(value), cut);  // ExactHalfRoundsDown

        // Rounding toward zero equals rounding the magnitude down, so it serves negative ties too:
        // -2.5 becomes -2.
        std::string expected = tie ? GlibcTowardZero(format.c_str(), compareValue)
                                   : Glibc(format.c_str(), compareValue);
        // Decided from the text, since %g may or may not have chosen the exponent form, and an
        // exponent that already has three digits needs no change.
        if (WidenExponent(expected) != expected) {  // ExponentDigits
            // Widening adds one character, so glibc pads to one less. For "%10.1e" of 1.5, "%9.1e"
            // gives two spaces and 1.5e+00, and the extra zero brings it to ten characters.
            // Widening the full-width text would make it eleven.
            std::string narrower = spec.Text(spec.width > 0 ? -1 : 0);
            std::string g = tie ? GlibcTowardZero(narrower.c_str(), compareValue)
                                : Glibc(narrower.c_str(), compareValue);
            expected = WidenExponent(g);
        }
        EXPECT_EQ(Ours(format.c_str(), value), expected);
        ++compared;
    }
    EXPECT_GT(compared, 3500);
}

TEST(FormatAgainstGlibc, GeneratedHexFloatsAgree) {
    std::mt19937_64 rng(77);
    int compared = 0;
    for (int i = 0; i < 1500; ++i) {
        Spec spec = RandomSpec(rng, "aA");
        // Only a missing precision is replaced. A bare '.' stays and means precision 0.
        if (spec.precision == -2)
            spec.precision = static_cast<int>(rng() % 15);  // HexDefaultPrecision
        double value = RandomDouble(rng);
        if (value != 0 && std::fabs(value) < 0x1p-1022) continue;  // HexSubnormal
        std::string format = spec.Text();
        SCOPED_TRACE(format);
        // Thirteen hexadecimal digits hold all 52 fraction bits of a double, so this text is
        // exact. With the sign removed, the fraction starts at index 4, after "0x1.".
        std::string exact = Glibc("%.13a", std::fabs(value));
        int p = spec.EffectivePrecision(6);
        // ExactHalfRoundsDown: the dropped hexadecimal digits are exactly 8000...
        bool tie = false;
        // From 13 digits on nothing is dropped, so there can be no tie. 1.5 is 0x1.8000000000000,
        // and at precision 0 its fraction is an 8 with only zeros behind it, a tie.
        if (p < 13) {
            std::string fraction = exact.substr(4, 13);
            tie = fraction[p] == '8' && fraction.find_first_not_of('0', p + 1) == std::string::npos;
        }
        std::string expected =
            tie ? GlibcTowardZero(format.c_str(), value) : Glibc(format.c_str(), value);
        // Formatted without flags, width or sign, so that the first digit sits at a fixed place. A
        // leading 2 shows that the rounding carried.
        std::string plain = "%." + std::to_string(p) + "a";
        if (Glibc(plain.c_str(), std::fabs(value)).compare(0, 3, "0x2") == 0) continue;  // HexCarry
        // Only the X is lowered; the digits and the P stay upper case on both sides.
        size_t prefix = expected.find("0X");  // HexUpperPrefix
        if (prefix != std::string::npos) expected[prefix + 1] = 'x';
        EXPECT_EQ(Ours(format.c_str(), value), expected);
        ++compared;
    }
    // Keeps the skips above from emptying the test unnoticed.
    EXPECT_GT(compared, 1200);
}

TEST(FormatAgainstGlibc, GeneratedIntegerFieldsAgree) {
    std::mt19937_64 rng(4242);
    // Edge values for all sizes: the low 16 bits of 0x18000 are 0x8000, which is negative as a
    // short. The random index further down runs over 12 entries and has to change with this list.
    const int64_t kSpecial[] = {0,   1,       -1,        7,         42,        -42,
                                255, 0x18000, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        Spec spec = RandomSpec(rng, "diuoxX");
        int sizeChoice = static_cast<int>(rng() % 4);
        spec.size = sizeChoice == 0 ? "h" : sizeChoice == 1 ? "ll" : "";
        // The random shift spreads the values over all magnitudes; unshifted ones would nearly
        // always be huge.
        int64_t value =
            rng() % 3 == 0 ? kSpecial[rng() % 12] : static_cast<int64_t>(rng() >> (rng() % 64));
        // Negated as unsigned, because negating INT64_MIN as a signed number would overflow; this
        // way it wraps back to itself.
        if (rng() % 2) value = static_cast<int64_t>(0 - static_cast<uint64_t>(value));
        bool wide = spec.size == "ll";
        // Narrowed before the zero test, so that the test sees what is passed: 0x100000000 becomes
        // 0.
        if (!wide) value = static_cast<int32_t>(value);
        // With 'h' only the low 16 bits are printed, so 0x10000 counts as zero too.
        bool isZero = spec.size == "h" ? static_cast<int16_t>(value) == 0 : value == 0;
        bool alternate = spec.flags.find('#') != std::string::npos;
        bool hasPrecision = spec.precision != -2;
        if (alternate && isZero) continue;  // AlternatePrefixOnZero
        if (alternate && spec.conversion == 'o' && hasPrecision)
            continue;  // AlternateOctalWithPrecision
        std::string format = spec.Text();
        SCOPED_TRACE(format);
        // ZeroPrecisionZero: glibc with precision 1.
        std::string reference =
            isZero && spec.EffectivePrecision(1) == 0 ? spec.Text(0, 1) : format;
        std::string ours =
            wide ? Ours(format.c_str(), value) : Ours(format.c_str(), static_cast<int>(value));
        // The reference format differs from the engine's only for a zero with precision 0, where
        // it asks for one digit. The value passed is the same.
        std::string glibc = wide ? Glibc(reference.c_str(), static_cast<long long>(value))
                                 : Glibc(reference.c_str(), static_cast<int>(value));
        EXPECT_EQ(ours, glibc);
        ++compared;
    }
    EXPECT_GT(compared, 3000);
}

TEST(FormatAgainstGlibc, GeneratedStringFieldsAgree) {
    std::mt19937_64 rng(99);
    const char* texts[] = {"", "a", "ab", "hello", "white space", "0123456789abcdef"};
    for (int i = 0; i < 600; ++i) {
        Spec spec = RandomSpec(rng, "sc");
        // Removing the flag is not enough to exclude a zero width, which Text also writes as a 0,
        // but that one leaves no width to pad to.
        spec.flags.erase(std::remove(spec.flags.begin(), spec.flags.end(), '0'), spec.flags.end());
        std::string format = spec.Text();
        SCOPED_TRACE(format);
        if (spec.conversion == 's') {
            const char* t = texts[rng() % 6];
            EXPECT_EQ(Ours(format.c_str(), t), Glibc(format.c_str(), t));
        } else {
            // Letters only, so code 0, which the two sides treat differently, does not come up.
            int c = 'A' + static_cast<int>(rng() % 26);
            EXPECT_EQ(Ours(format.c_str(), c), Glibc(format.c_str(), c));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Generated scanf cases.

template <class T>
int ScanOne(bool ours, const std::string& format, const std::string& text, T* value, char* rest) {
    if (ours)
        return ScanCodeString(kUtf8, 0, kUtf8, kUtf16, text.c_str(), format.c_str(), value, rest);
    int n = GlibcScan(text, format, value, sizeof(T), rest);
    // sscanf gives -1 when the text ends before the first field; the comparison treats that as no
    // fields read.
    return n < 0 ? 0 : n;
}

TEST(ScanAgainstGlibc, GeneratedIntegerFieldsAgree) {
    std::mt19937_64 rng(5150);
    for (int i = 0; i < 3000; ++i) {
        const char conversions[] = "duoxi";
        char conversion = conversions[rng() % 5];
        // The radix chooses which digits are generated. For %i it starts at 10 and follows the
        // prefix added below.
        unsigned radix = conversion == 'o' ? 8 : conversion == 'x' ? 16 : 10;
        std::string text(rng() % 3, ' ');
        if (rng() % 3 == 0) text += '-';
        if (conversion == 'i') {
            switch (rng() % 3) {
                case 0:
                    text += "0x";
                    radix = 16;
                    break;
                case 1:
                    text += "0";
                    radix = 8;
                    break;
                default:
                    break;
            }
        }
        // The largest values, 18 decimal, 15 hexadecimal or 20 octal digits, also stay below 2^63.
        // They fit a signed 64-bit number with either sign, so clamping of too large numbers does
        // not enter the comparison.
        int digits = 1 + static_cast<int>(rng() % 18);  // stays below 2^64 in every radix
        if (radix == 16) digits = 1 + static_cast<int>(rng() % 15);
        if (radix == 8) digits = 1 + static_cast<int>(rng() % 20);
        for (int d = 0; d < digits; ++d) text += "0123456789abcdef"[rng() % radix];
        // One tail stands apart and one touches the number. Neither begins with a digit of any
        // radix used, so the number ends where the generated digits end unless a width stops it
        // sooner.
        text += rng() % 2 ? " tail" : "z";
        int size = static_cast<int>(rng() % 3);  // 32-bit, 16-bit, 64-bit
        int widthValue = rng() % 3 == 0 ? static_cast<int>(1 + rng() % 8) : 0;
        std::string width = widthValue > 0 ? std::to_string(widthValue) : "";
        // Leading spaces do not count toward the width, but the sign does. In " -0x2a" the prefix
        // ends three characters after the first non-space, so widths up to 3 leave no digit and
        // are skipped, while 4 still reads the 2.
        size_t prefixEnd = text.find("0x");
        if (prefixEnd != std::string::npos && widthValue > 0 &&
            widthValue <= static_cast<int>(prefixEnd + 2 - text.find_first_not_of(' ')))
            continue;  // ScanPrefixWithoutDigits
        std::string ours = "%" + width +
                           (size == 1   ? "h"
                            : size == 2 ? "I64"
                                        : "") +
                           conversion + "%s";
        // The same field for glibc; only the name of the 64-bit size differs.
        std::string theirs = "%" + width +
                             (size == 1   ? "h"
                              : size == 2 ? "ll"
                                          : "") +
                             conversion + "%s";
        SCOPED_TRACE(ours + " over \"" + text + "\"");
        char restOurs[64] = {}, restTheirs[64] = {};
        // Both start at 0 and are wide enough for every size, so a field that is not stored
        // compares equal.
        int64_t a = 0, b = 0;
        int na = ScanOne(true, ours, text, &a, restOurs);
        int nb = ScanOne(false, theirs, text, &b, restTheirs);
        ASSERT_EQ(na, nb);
        // Only the part that the size letter covers is compared.
        if (size == 1) {
            EXPECT_EQ(static_cast<int16_t>(a), static_cast<int16_t>(b));
        } else if (size == 0) {
            EXPECT_EQ(static_cast<int32_t>(a), static_cast<int32_t>(b));
        } else {
            EXPECT_EQ(a, b);
        }
        EXPECT_STREQ(restOurs, restTheirs);
    }
}

TEST(ScanAgainstGlibc, GeneratedFloatingFieldsAgreeBitForBit) {
    std::mt19937_64 rng(8086);
    for (int i = 0; i < 4000; ++i) {
        std::string text = rng() % 4 == 0 ? " " : "";
        if (rng() % 3 == 0) text += '-';
        int integerDigits = static_cast<int>(rng() % 22);
        int fractionDigits = static_cast<int>(rng() % 22);
        // Either side of the point may be empty, as in ".5" or "5.", but not both. Up to 42 digits
        // are far more than a double can hold, so the rounding of long numbers is tested too.
        if (integerDigits + fractionDigits == 0) integerDigits = 1;
        for (int d = 0; d < integerDigits; ++d) text += static_cast<char>('0' + rng() % 10);
        if (fractionDigits > 0 || rng() % 2) text += '.';
        for (int d = 0; d < fractionDigits; ++d) text += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) {
            text += rng() % 2 ? 'e' : 'E';
            // Exponents from -330 to 329 go past both ends of the double range, and far past those
            // of float, so overflow and underflow are compared as well.
            int e = static_cast<int>(rng() % 660) - 330;
            // A plus sign is used only in the exponent; a leading one is a known difference.
            if (e >= 0 && rng() % 2) text += '+';
            text += std::to_string(e);
        }
        text += rng() % 2 ? "" : " x";
        bool isDouble = rng() % 2;
        // A narrow width can cut the number anywhere, even within its exponent, and what is left
        // must then turn up in the rest.
        std::string width = rng() % 5 == 0 ? std::to_string(1 + rng() % 12) : "";
        std::string format = "%" + width + (isDouble ? "l" : "") + "f%s";
        SCOPED_TRACE(format + " over \"" + text + "\"");
        char restOurs[64] = {}, restTheirs[64] = {};
        if (isDouble) {
            double a = 1, b = 1;
            int na = ScanOne(true, format, text, &a, restOurs);
            int nb = ScanOne(false, format, text, &b, restTheirs);
            ASSERT_EQ(na, nb);
            if (na > 0) {
                // Compared by bytes, so the last bit of rounding and the sign of a zero both
                // count; == would accept 0.0 for -0.0.
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " vs " << b;
            }
        } else {
            float a = 1, b = 1;
            int na = ScanOne(true, format, text, &a, restOurs);
            int nb = ScanOne(false, format, text, &b, restTheirs);
            ASSERT_EQ(na, nb);
            if (na > 0) {
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " vs " << b;
            }
        }
        EXPECT_STREQ(restOurs, restTheirs);
    }
}

TEST(ScanAgainstGlibc, GeneratedTextFieldsAgree) {
    std::mt19937_64 rng(31337);
    const char* formats[] = {"%s%s",     "%3s%s",   "%c%s",      "%4c%s",
                             "%[a-m]%s", "%[^,]%s", "%2[abc]%s", "%*s%s"};
    const char alphabet[] = "abcmnxyz, ";
    for (int i = 0; i < 1500; ++i) {
        const char* format = formats[rng() % 8];
        std::string text;
        int length = 1 + static_cast<int>(rng() % 12);
        // The modulus matches the ten characters of the alphabet and leaves out its terminator,
        // which would end the text early.
        for (int c = 0; c < length; ++c) text += alphabet[rng() % 10];
        bool set = std::strchr(format, '[') != nullptr;
        if (set && text[0] == ' ') continue;  // ScanSetSkipsSpace
        SCOPED_TRACE(std::string(format) + " over \"" + text + "\"");
        // Zeroed because %c and %4c store no terminator; the comparison as strings relies on the
        // zeros behind the characters.
        char a[64] = {}, b[64] = {}, restA[64] = {}, restB[64] = {};
        int na, nb;
        // A starred field stores nothing and takes no argument, so the rest is the only target.
        // The two field buffers stay empty and compare equal.
        if (std::strncmp(format, "%*", 2) == 0) {
            na = ScanCodeString(kUtf8, 0, kUtf8, kUtf16, text.c_str(), format, restA);
            nb = GlibcScan(text, format, nullptr, 0, restB);
        } else {
            na = ScanCodeString(kUtf8, 0, kUtf8, kUtf16, text.c_str(), format, a, restA);
            nb = GlibcScan(text, format, b, sizeof b, restB);
        }
        // GlibcScan is called directly here, so its -1, as for a text of spaces only, has to be
        // turned into 0 at this place.
        if (nb < 0) nb = 0;
        // "xy" with "%[a-m]" counts an empty string in the engine but fails in glibc, after which
        // the rest cannot agree either.
        if (set && nb == 0 && na >= 1 && a[0] == 0) continue;  // ScanSetEmptyMatch
        ASSERT_EQ(na, nb);
        EXPECT_STREQ(a, b);
        EXPECT_STREQ(restA, restB);
    }
}

}  // namespace
