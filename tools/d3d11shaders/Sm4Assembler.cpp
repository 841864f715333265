// The shader model 4.0 assembler: one line at a time into program tokens, the signature lines into
// their chunks, all of it into a DXBC container sealed with the container's checksum.
//
// Token layout of the program (little-endian 32-bit words):
//   opcode token: bits 0..10 opcode, 11..23 opcode-specific data (declaration modes, the test
//   bit 18 of the conditional instructions), 13 saturate, 24..30 length of the instruction in
//   words, the opcode token included;
//   operand token: bits 0..1 component count (0: none, 1: one, 2: four), 2..3 selection mode
//   (0 mask, 1 swizzle, 2 one component), 4..11 the mask, swizzle or component, 12..19 the
//   register type, 20..21 the number of indices, 22..24 / 25..27 how each index is written
//   (0 an immediate word, 3 an immediate word plus a relative operand), bit 31 an extended
//   operand token follows (the source modifier: 1 negate, 2 absolute, 3 both, at bits 6..13).
#include "tools/d3d11shaders/Sm4Assembler.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace velk::d3d11shaders {

namespace {

// Register types of operand tokens.
enum RegisterType : std::uint32_t {
    // These values go into an operand token shifted left by 12, so changing one changes the
    // program words. Encode tests op.type against them to decide which roles a register may take.
    kTemp = 0,
    kInput = 1,
    kOutput = 2,
    // An immediate has no register number: its token is followed directly by one or four value
    // words, which is why EncodeIndices returns early for it and for kNull.
    kImmediate = 4,
    kSampler = 6,
    kResource = 7,
    kConstantBuffer = 8,
    kNull = 13,
};

// Opcodes that the parser treats specially.
enum Opcode : std::uint32_t {
    kOpBreakc = 3,
    kOpDiscard = 13,
    kOpIf = 31,
    kOpLd = 45,
    kOpRetc = 63,
    kOpSample = 69,
    kOpSampleCLz = 71,
    kOpSampleL = 72,
    // The _sgv and _siv declarations carry one extra word after the register operand, the number
    // of the system value, which Declare appends when the word ends in either suffix.
    kOpDclResource = 88,
    kOpDclConstantBuffer = 89,
    kOpDclSampler = 90,
    kOpDclInput = 95,
    kOpDclInputSgv = 96,
    kOpDclInputSiv = 97,
    kOpDclInputPs = 98,
    kOpDclInputPsSgv = 99,
    kOpDclInputPsSiv = 100,
    kOpDclOutput = 101,
    kOpDclOutputSgv = 102,
    kOpDclOutputSiv = 103,
    kOpDclTemps = 104,
    kOpDclGlobalFlags = 106,
};

// ORed into the opcode token when the mnemonic ends in _sat. Instruction refuses the suffix for
// the kNone and kTest forms.
constexpr std::uint32_t kSaturateBit = 1u << 13;
// Set for the _nz spelling of a conditional and left clear for _z, so if_nz with a temp operand
// begins with 0x0304001F: opcode 31, this bit, and a length of 3 words.
constexpr std::uint32_t kTestNonZeroBit = 1u << 18;

// How an instruction's operands are read.
enum class Form {
    kAlu,         // dsts then srcs
    kNone,        // no operands
    kTest,        // one scalar source; _z / _nz chooses the test
    kSample,      // dst, coordinates, resource, sampler
    kSampleLast,  // dst, coordinates, resource, sampler, one scalar source
    kLoad,        // dst, coordinates, resource
};

// The dsts and srcs counts drive only the kAlu form. The test, sample and load forms have their
// operand counts fixed in Instruction, so changing the counts of such a row has no effect on
// parsing.
struct InstructionInfo {
    std::uint32_t opcode;
    int dsts;
    int srcs;
    Form form;
};

// Keys are bare mnemonics: Instruction removes _sat before the lookup and _z or _nz afterwards if
// the full name was not found. A new conditional therefore goes in without its suffix, with
// Form::kTest. The table is built on the first call and shared from then on.
const std::map<std::string, InstructionInfo>& Instructions() {
    static const std::map<std::string, InstructionInfo> table = {
        {"add", {0, 1, 2, Form::kAlu}},
        {"and", {1, 1, 2, Form::kAlu}},
        {"break", {2, 0, 0, Form::kNone}},
        {"breakc", {3, 0, 1, Form::kTest}},
        {"continue", {7, 0, 0, Form::kNone}},
        {"deriv_rtx", {11, 1, 1, Form::kAlu}},
        {"deriv_rty", {12, 1, 1, Form::kAlu}},
        {"discard", {13, 0, 1, Form::kTest}},
        {"div", {14, 1, 2, Form::kAlu}},
        {"dp2", {15, 1, 2, Form::kAlu}},
        {"dp3", {16, 1, 2, Form::kAlu}},
        {"dp4", {17, 1, 2, Form::kAlu}},
        {"else", {18, 0, 0, Form::kNone}},
        {"endif", {21, 0, 0, Form::kNone}},
        {"endloop", {22, 0, 0, Form::kNone}},
        {"eq", {24, 1, 2, Form::kAlu}},
        {"exp", {25, 1, 1, Form::kAlu}},
        {"frc", {26, 1, 1, Form::kAlu}},
        {"ftoi", {27, 1, 1, Form::kAlu}},
        {"ftou", {28, 1, 1, Form::kAlu}},
        {"ge", {29, 1, 2, Form::kAlu}},
        {"iadd", {30, 1, 2, Form::kAlu}},
        {"if", {31, 0, 1, Form::kTest}},
        {"ieq", {32, 1, 2, Form::kAlu}},
        {"ige", {33, 1, 2, Form::kAlu}},
        {"ilt", {34, 1, 2, Form::kAlu}},
        {"imad", {35, 1, 3, Form::kAlu}},
        {"imax", {36, 1, 2, Form::kAlu}},
        {"imin", {37, 1, 2, Form::kAlu}},
        {"imul", {38, 2, 2, Form::kAlu}},
        {"ine", {39, 1, 2, Form::kAlu}},
        {"ineg", {40, 1, 1, Form::kAlu}},
        {"ishl", {41, 1, 2, Form::kAlu}},
        {"ishr", {42, 1, 2, Form::kAlu}},
        {"itof", {43, 1, 1, Form::kAlu}},
        {"ld", {45, 1, 0, Form::kLoad}},
        {"log", {47, 1, 1, Form::kAlu}},
        {"loop", {48, 0, 0, Form::kNone}},
        {"lt", {49, 1, 2, Form::kAlu}},
        {"mad", {50, 1, 3, Form::kAlu}},
        {"min", {51, 1, 2, Form::kAlu}},
        {"max", {52, 1, 2, Form::kAlu}},
        {"mov", {54, 1, 1, Form::kAlu}},
        {"movc", {55, 1, 3, Form::kAlu}},
        {"mul", {56, 1, 2, Form::kAlu}},
        {"ne", {57, 1, 2, Form::kAlu}},
        {"nop", {58, 0, 0, Form::kNone}},
        {"not", {59, 1, 1, Form::kAlu}},
        {"or", {60, 1, 2, Form::kAlu}},
        {"ret", {62, 0, 0, Form::kNone}},
        {"retc", {63, 0, 1, Form::kTest}},
        {"round_ne", {64, 1, 1, Form::kAlu}},
        {"round_ni", {65, 1, 1, Form::kAlu}},
        {"round_pi", {66, 1, 1, Form::kAlu}},
        {"round_z", {67, 1, 1, Form::kAlu}},
        {"rsq", {68, 1, 1, Form::kAlu}},
        {"sample", {69, 1, 0, Form::kSample}},
        {"sample_c_lz", {71, 1, 0, Form::kSampleLast}},
        {"sample_l", {72, 1, 0, Form::kSampleLast}},
        {"sqrt", {75, 1, 1, Form::kAlu}},
        {"sincos", {77, 2, 1, Form::kAlu}},
        {"ult", {79, 1, 2, Form::kAlu}},
        {"uge", {80, 1, 2, Form::kAlu}},
        {"umad", {82, 1, 3, Form::kAlu}},
        {"umax", {83, 1, 2, Form::kAlu}},
        {"umin", {84, 1, 2, Form::kAlu}},
        {"ushr", {85, 1, 2, Form::kAlu}},
        {"utof", {86, 1, 1, Form::kAlu}},
        {"xor", {87, 1, 2, Form::kAlu}},
    };
    return table;
}

// System values as declarations name them.
const std::map<std::string, std::uint32_t>& DeclarationSystemValues() {
    static const std::map<std::string, std::uint32_t> table = {
        {"position", 1},     {"clip_distance", 2}, {"cull_distance", 3}, {"vertex_id", 6},
        {"primitive_id", 7}, {"instance_id", 8},   {"is_front_face", 9}, {"sampleIndex", 10},
    };
    return table;
}

// One .isgn or .osgn line after checking. SignatureChunk writes these fields as one 24-byte
// record, with the semantic replaced by the offset of its text.
struct SignatureEntry {
    std::string semantic;
    std::uint32_t index = 0;
    std::uint32_t systemValue = 0;
    std::uint32_t componentType = 3;  // float
    std::uint32_t reg = 0;
    std::uint8_t mask = 0;
};

// Marks an error that has no position yet. The helpers throw it through Fail without knowing the
// line they are on; Parse catches this type and rethrows it as a plain runtime_error with file and
// line in front.
class LineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what) {
    throw LineError(what);
}

// The casts to unsigned char are needed because std::isspace is undefined for negative values,
// which a plain char can hold for non-ASCII bytes. A string of blanks gives an empty result.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string StripComment(const std::string& line) {
    std::size_t cut = line.find(';');
    // find returns npos, the largest size_t, when nothing matches, so the comparison picks the
    // earlier of the two marks and also copes with one or both being absent.
    std::size_t slashes = line.find("//");
    if (slashes < cut) cut = slashes;
    return cut == std::string::npos ? line : line.substr(0, cut);
}

// Splits at commas outside parentheses and brackets.
std::vector<std::string> SplitOperands(const std::string& text) {
    // Depth counts round and square brackets together, so "r0, cb0[r1.x + 4], l(1, 2, 3, 4)" gives
    // three parts: the commas inside l(...) are at depth 1 and are kept. A closing bracket that
    // would take the depth below zero is an error at once.
    std::vector<std::string> parts;
    int depth = 0;
    std::string current;
    for (char c : text) {
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') {
            if (--depth < 0) Fail("unbalanced \"" + std::string(1, c) + "\"");
        }
        if (c == ',' && depth == 0) {
            parts.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (depth != 0) Fail("unbalanced brackets in \"" + Trim(text) + "\"");
    current = Trim(current);
    // Blank text yields no operands at all, but after a comma the last part is kept even when
    // empty, so "r0," reaches the loop below and is reported instead of passing as one operand.
    if (!current.empty() || !parts.empty()) parts.push_back(current);
    for (const std::string& p : parts)
        if (p.empty()) Fail("an empty operand");
    return parts;
}

// A decimal number that fits `limit`, or an error naming `what`.
std::uint32_t ParseCount(const std::string& text, std::uint32_t limit, const std::string& what) {
    // Nine digits at most keeps the value under 1,000,000,000, so strtoul cannot overflow and the
    // cast to 32 bits loses nothing. Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 9) Fail("bad " + what + " \"" + text + "\"");
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) Fail("bad " + what + " \"" + text + "\"");
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > limit) Fail(what + " " + text + " is over " + std::to_string(limit));
    return static_cast<std::uint32_t>(value);
}

// Both the xyzw and the rgba letters are accepted and may be mixed. The -1 result must be tested
// before the value is used in a shift.
int ComponentOf(char c) {
    switch (c) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            return -1;
    }
}

// Letters must be in register order without repeats, because a mask is a set of bits and could not
// express another order: "xz" gives 1 | 4 = 5, while "zx" and "xx" are errors. Source swizzles do
// not pass through here.
std::uint8_t ParseMask(const std::string& letters) {
    if (letters.empty() || letters.size() > 4) Fail("bad mask \"." + letters + "\"");
    std::uint8_t mask = 0;
    int last = -1;
    for (char c : letters) {
        int comp = ComponentOf(c);
        if (comp < 0 || comp <= last) Fail("bad mask \"." + letters + "\"");
        mask |= static_cast<std::uint8_t>(1 << comp);
        last = comp;
    }
    return mask;
}

// The parsed form of one operand, before it is known whether it will be read or written.
// ParseOperand fills it by syntax alone; Encode then applies the rules of the role, so an operand
// that parses can still be refused there.
struct Operand {
    RegisterType type = kNull;
    std::uint32_t reg = 0;              // the register number (the buffer's for cb)
    bool hasElement = false;            // cb's second index
    std::uint32_t element = 0;          // its immediate part
    // A pointer because a struct cannot contain itself by value. It stays null for a constant
    // index, and that is what EncodeIndices tests to choose between the two index forms.
    std::shared_ptr<Operand> relative;  // its register part, when indexed by a register
    std::string components;             // after the '.', as written
    bool negate = false;
    bool absolute = false;
    std::vector<std::uint32_t> values;  // l(...)
};

// Returns the raw 32 bits of a value, and the spelling decides the type: "1" gives the integer
// 0x00000001, "1.0" gives the float bits 0x3F800000. An instruction that works on floats therefore
// needs the decimal point or an exponent in its immediates.
std::uint32_t ParseImmediateValue(const std::string& raw) {
    std::string text = Trim(raw);
    if (text.empty()) Fail("an empty value in l(...)");
    std::string body = text[0] == '-' || text[0] == '+' ? text.substr(1) : text;
    // Hex is tested before the float branch because a hex digit can be an 'e', as in 0x1e. The
    // limit of 10 characters is "0x" plus eight digits, exactly 32 bits. A minus sign is refused,
    // since hex spells out the bits themselves.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        if (text[0] == '-' || body.size() > 10) Fail("bad value \"" + text + "\"");
        for (std::size_t i = 2; i < body.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(body[i])))
                Fail("bad value \"" + text + "\"");
        return static_cast<std::uint32_t>(std::strtoul(body.c_str() + 2, nullptr, 16));
    }
    float f;
    if (body == "inf" || body == "INF") {
        f = text[0] == '-' ? -INFINITY : INFINITY;
    } else if (body.find_first_of(".eE") != std::string::npos) {
        char* end = nullptr;
        // strtof reports overflow through errno but does not clear it on success, so it is reset
        // first. Checking that the parse stopped at the terminator rejects trailing text such as
        // "1.5f".
        errno = 0;
        f = std::strtof(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || errno == ERANGE)
            Fail("bad value \"" + text + "\"");
    } else {
        for (char c : body)
            if (!std::isdigit(static_cast<unsigned char>(c))) Fail("bad value \"" + text + "\"");
        if (body.empty() || body.size() > 10) Fail("bad value \"" + text + "\"");
        // Ten digits cannot overflow a long long, so the range test sees the true value. The range
        // joins the signed and the unsigned 32-bit ones: -1 and 4294967295 are both accepted and
        // both give 0xFFFFFFFF.
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (v < -2147483648LL || v > 4294967295LL) Fail("value \"" + text + "\" is out of range");
        return static_cast<std::uint32_t>(v);
    }
    std::uint32_t bits;
    // Copies the representation of the float; a cast would convert the number instead and turn 1.0
    // into 1.
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Reads one operand from the outside in: minus sign, absolute bars, then an immediate, null or a
// register with its index and components. The index register of a constant buffer is read by a
// recursive call. Which registers may be written or read is left to Encode.
Operand ParseOperand(const std::string& raw) {
    std::string text = Trim(raw);
    Operand op;
    if (!text.empty() && text[0] == '-') {
        op.negate = true;
        text = Trim(text.substr(1));
    }
    // The minus is taken off before the bars, so -|r0.x| sets both flags, meaning the negated
    // absolute value. A minus inside the bars is refused below.
    if (!text.empty() && text[0] == '|') {
        std::size_t close = text.find('|', 1);
        if (close == std::string::npos) Fail("\"|\" without its closing \"|\"");
        std::string inner = Trim(text.substr(1, close - 1));
        std::string after = text.substr(close + 1);
        op.absolute = true;
        // Joining the text inside the bars to the text after them lets |r0.x| and |r0|.x parse the
        // same way.
        text = inner + after;
        if (!inner.empty() && (inner[0] == '-' || inner[0] == '|'))
            Fail("bad operand \"" + raw + "\"");
    }
    if (text.empty()) Fail("an empty operand");
    if (text.rfind("l(", 0) == 0) {
        if (text.back() != ')') Fail("bad immediate \"" + text + "\"");
        // Drops the leading "l(" and the closing parenthesis, three characters in total; the check
        // above has made sure that the last one is there.
        std::string inside = text.substr(2, text.size() - 3);
        std::vector<std::string> parts;
        std::stringstream in(inside);
        for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
        // std::getline yields no final empty piece after a trailing comma, so one is added by
        // hand. Otherwise "l(1,2,3,4,)" would count as four values.
        if (!inside.empty() && inside.back() == ',') parts.push_back("");
        if (parts.size() != 1 && parts.size() != 4)
            Fail("an immediate takes 1 or 4 values, not " + std::to_string(parts.size()));
        for (const std::string& p : parts) op.values.push_back(ParseImmediateValue(p));
        op.type = kImmediate;
        if (op.negate || op.absolute) Fail("an immediate takes no modifier");
        return op;
    }
    if (text == "null") {
        op.type = kNull;
        if (op.negate || op.absolute) Fail("null takes no modifier");
        return op;
    }
    // The letters before the first digit select the register file and must match in full, so "cb"
    // is never taken for another register with text after it. The digits that follow are the
    // register number.
    std::size_t at = 0;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
    const std::string prefix = text.substr(0, at);
    if (prefix == "r")
        op.type = kTemp;
    else if (prefix == "v")
        op.type = kInput;
    else if (prefix == "o")
        op.type = kOutput;
    else if (prefix == "cb")
        op.type = kConstantBuffer;
    else if (prefix == "t")
        op.type = kResource;
    else if (prefix == "s")
        op.type = kSampler;
    else
        Fail("unknown register \"" + text + "\"");
    std::size_t digits = at;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    op.reg = ParseCount(text.substr(at, digits - at), 4095, "register number");
    at = digits;
    if (op.type == kConstantBuffer) {
        // A constant buffer needs its [element] right after the number, with no space between. The
        // other register files refuse an index further down.
        if (at >= text.size() || text[at] != '[') Fail("\"" + text + "\" needs [element]");
        std::size_t close = text.find(']', at);
        if (close == std::string::npos) Fail("\"[\" without \"]\" in \"" + text + "\"");
        std::string index = Trim(text.substr(at + 1, close - at - 1));
        op.hasElement = true;
        // A leading digit means a constant element, as in cb0[17]. Otherwise the text is a
        // register with an optional offset, as in cb0[r1.x + 4]; the register must come first,
        // since "4 + r1.x" starts with a digit and fails as a number.
        if (!index.empty() && std::isdigit(static_cast<unsigned char>(index[0]))) {
            op.element = ParseCount(index, 4095, "element");
        } else {
            std::size_t plus = index.find('+');
            std::string reg = Trim(index.substr(0, plus));
            if (plus != std::string::npos)
                op.element = ParseCount(Trim(index.substr(plus + 1)), 4095, "element offset");
            // The recursion goes no deeper than one useful level: the result must be an r or v
            // register, and those take no index of their own. One component is demanded because
            // the index is a single number.
            Operand rel = ParseOperand(reg);
            if (rel.type != kTemp && rel.type != kInput)
                Fail("an index register must be r or v, not \"" + reg + "\"");
            if (rel.negate || rel.absolute || rel.components.size() != 1)
                Fail("an index register takes one component, as in r0.x");
            op.relative = std::make_shared<Operand>(rel);
        }
        at = close + 1;
    } else if (at < text.size() && text[at] == '[') {
        Fail("\"" + text + "\" takes no index");
    }
    if (at < text.size()) {
        if (text[at] != '.') Fail("bad operand \"" + text + "\"");
        op.components = text.substr(at + 1);
        if (op.components.empty()) Fail("nothing after \".\" in \"" + text + "\"");
        // Only the letters and their number are checked here. Order and repeats depend on the
        // role: "xxyy" is a valid source swizzle but fails later in ParseMask as a destination.
        for (char c : op.components)
            if (ComponentOf(c) < 0) Fail("bad components \"." + op.components + "\"");
        if (op.components.size() > 4) Fail("bad components \"." + op.components + "\"");
    }
    if (op.type == kSampler && !op.components.empty()) Fail("a sampler takes no components");
    return op;
}

// Packs four 2-bit component numbers, the first letter lowest, and repeats the last letter to fill
// up. "xyzw" gives 0xE4, "xy" acts as "xyyy" and gives 0x54. The letters must not be empty; Encode
// substitutes "xyzw" before calling.
std::uint32_t Swizzle(const std::string& letters) {
    std::uint32_t sw = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t from = static_cast<std::size_t>(i) < letters.size() ? i : letters.size() - 1;
        sw |= static_cast<std::uint32_t>(ComponentOf(letters[from])) << (2 * i);
    }
    return sw;
}

// What the instruction does with the operand. kDeclared differs from kDst in allowing an input
// register, since a declaration names it with a mask but does not write it. kScalarSrc can select
// a single component, and kBare is a register without components.
enum class Role { kDst, kSrc, kScalarSrc, kDeclared, kBare };

// Declared ahead because the two functions call each other: EncodeIndices encodes an index
// register through Encode. That inner operand is an r or v register, so the recursion ends there.
void Encode(const Operand& op, Role role, std::vector<std::uint32_t>* out);

// Appends the register's index words (and a relative index's operand).
void EncodeIndices(const Operand& op, std::uint32_t* token, std::vector<std::uint32_t>* tail) {
    if (op.type == kNull || op.type == kImmediate) return;
    if (op.type == kConstantBuffer) {
        *token |= 2u << 20;
        tail->push_back(op.reg);
        // The mark in bits 25..27 applies to the second index; the buffer number stays an
        // immediate word. For cb0[r1.x + 4] the tail gets 0, then the offset 4, then the operand
        // of r1.x. The offset word is written even when it is 0.
        if (op.relative) {
            *token |= 3u << 25;
            tail->push_back(op.element);
            Encode(*op.relative, Role::kScalarSrc, tail);
        } else {
            tail->push_back(op.element);
        }
        return;
    }
    *token |= 1u << 20;
    tail->push_back(op.reg);
}

// Appends one operand as its token followed by the tail. The role decides the selection bits and
// which registers are legal. The tail is gathered apart because the token is not final until the
// indices are known.
void Encode(const Operand& op, Role role, std::vector<std::uint32_t>* out) {
    std::uint32_t token = static_cast<std::uint32_t>(op.type) << 12;
    std::vector<std::uint32_t> tail;
    if (op.type == kImmediate) {
        if (role == Role::kDst || role == Role::kDeclared) Fail("an immediate cannot be written");
        // The component count field holds a code, not a count: 1 for a single value, 2 for four.
        // So l(1.0) becomes 0x00004001, 0x3F800000.
        token |= op.values.size() == 1 ? 1u : 2u;
        out->push_back(token);
        out->insert(out->end(), op.values.begin(), op.values.end());
        return;
    }
    if (op.type == kNull) {
        // A null destination is a single word without indices or mask. It stands for a result that
        // is thrown away, and Instruction accepts it only where an instruction has more than one
        // destination.
        if (role != Role::kDst) Fail("null is only a destination");
        out->push_back(token);
        return;
    }
    if (role == Role::kBare) {
        // A declared resource or sampler, or the sampler of a sample: no components at all.
        if (op.type != kSampler && op.type != kResource) Fail("a sampler sN is needed here");
        if (!op.components.empty() || op.negate || op.absolute)
            Fail("a sampler or declared resource takes no components or modifiers");
    } else if (op.type == kSampler) {
        Fail("a sampler is not a value");
    } else if (role == Role::kDst || role == Role::kDeclared) {
        if (op.negate || op.absolute) Fail("a destination takes no modifier");
        if (op.type == kConstantBuffer || op.type == kResource || op.type == kSampler)
            Fail("this register cannot be written");
        if (role == Role::kDst && op.type == kInput) Fail("an input cannot be written");
        // No mask means all four components. For r0.xyz the mask is 7 and the operand becomes
        // 0x00100072, 0 once the index count is added.
        std::uint8_t mask = op.components.empty() ? 0xF : ParseMask(op.components);
        token |= 2u | (0u << 2) | (static_cast<std::uint32_t>(mask) << 4);
    } else {
        if (op.type == kOutput) Fail("an output cannot be read");
        if (op.type == kResource && (op.negate || op.absolute))
            Fail("a resource takes no modifier");
        std::string letters = op.components.empty() ? "xyzw" : op.components;
        // One letter in a scalar position is encoded as a selected component, in other positions
        // as a repeated swizzle. So r0.y is 0x0010001A as a test operand but 0x00100556 as an
        // ordinary source.
        if (role == Role::kScalarSrc && letters.size() == 1) {
            token |= 2u | (2u << 2) | (static_cast<std::uint32_t>(ComponentOf(letters[0])) << 4);
        } else {
            token |= 2u | (1u << 2) | (Swizzle(letters) << 4);
        }
        if (op.negate || op.absolute) {
            // The modifier word has to stand directly after the operand token, before the index
            // words, so it is pushed into the tail before EncodeIndices runs. It is 0x41 for
            // negate, 0x81 for absolute and 0xC1 for both.
            token |= 1u << 31;
            std::uint32_t modifier = (op.negate ? 1u : 0u) | (op.absolute ? 2u : 0u);
            tail.push_back(1u | (modifier << 6));
        }
    }
    EncodeIndices(op, &token, &tail);
    out->push_back(token);
    out->insert(out->end(), tail.begin(), tail.end());
}

// What Parse gathers from one source text. The tokens leave out the version and length words
// because the length is known only at the end; the two assembling functions add them in front.
struct Program {
    std::uint32_t version = 0;
    // Set from the version line, which must come first, so that Declare can refuse the
    // dcl_input_ps forms in a vertex shader.
    bool pixel = false;
    std::vector<std::uint32_t> tokens;  // after the version and length words
    std::vector<SignatureEntry> inputs, outputs;
};

void Emit(Program* p, std::uint32_t opcodeToken, const std::vector<std::uint32_t>& operands) {
    // The length counts the opcode word itself. Its field is 7 bits wide, so a length above 127
    // would spill into bit 31 of the token and is refused.
    const std::size_t length = 1 + operands.size();
    if (length > 127) Fail("the instruction is too long");
    p->tokens.push_back(opcodeToken | static_cast<std::uint32_t>(length) << 24);
    p->tokens.insert(p->tokens.end(), operands.begin(), operands.end());
}

void ExpectCount(const std::vector<std::string>& ops, std::size_t count, const std::string& name) {
    if (ops.size() != count)
        Fail(name + " takes " + std::to_string(count) + " operand" + (count == 1 ? "" : "s") +
             ", not " + std::to_string(ops.size()));
}

// Parses an operand of one required register type without modifiers. Components are left in the
// result; callers that cannot use them check for that themselves or encode with Role::kBare, which
// refuses them.
Operand Register(const std::string& text, RegisterType type, const std::string& what) {
    Operand op = ParseOperand(text);
    if (op.type != type || op.negate || op.absolute)
        Fail(what + " is needed, not \"" + text + "\"");
    return op;
}

// Rejoins the words with single spaces, so the spacing in the source does not matter but the word
// order does. An empty list is an error, which makes the mode mandatory where Declare calls this.
std::uint32_t Interpolation(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
    static const std::map<std::string, std::uint32_t> modes = {
        {"constant", 1},
        {"linear", 2},
        {"linear centroid", 3},
        {"linear noperspective", 4},
        {"linear noperspective centroid", 5},
        {"linear sample", 6},
        {"linear noperspective sample", 7},
    };
    auto it = modes.find(joined);
    if (it == modes.end()) Fail("unknown interpolation \"" + joined + "\"");
    return it->second;
}

std::uint32_t DeclaredSystemValue(const std::string& name) {
    auto it = DeclarationSystemValues().find(name);
    if (it == DeclarationSystemValues().end()) Fail("unknown system value \"" + name + "\"");
    return it->second;
}

// Turns one dcl_ line into one instruction. Modes and flags go into the opcode token from bit 11
// up; registers, sizes and system values follow as body words. Nothing is remembered about what
// was declared, so instructions are not checked against it.
void Declare(Program* p, const std::string& word, const std::string& rest) {
    std::vector<std::string> ops = SplitOperands(rest);
    std::vector<std::uint32_t> body;
    if (word == "dcl_globalFlags") {
        ExpectCount(ops, 1, word);
        std::uint32_t flags = 0;
        // Flags are separated by '|' and ORed together, so their order and repeats make no
        // difference. The instruction has no body words and is one word long.
        std::stringstream in(ops[0]);
        for (std::string flag; std::getline(in, flag, '|');) {
            flag = Trim(flag);
            if (flag == "refactoringAllowed")
                flags |= 1u << 11;
            else if (flag == "forceEarlyDepthStencil")
                flags |= 1u << 13;
            else
                Fail("unknown global flag \"" + flag + "\"");
        }
        Emit(p, kOpDclGlobalFlags | flags, body);
    } else if (word == "dcl_constantbuffer") {
        ExpectCount(ops, 2, word);
        // The declaration has the shape of an ordinary reference, so the operand parser is reused
        // and the size in brackets arrives as the element. A register there would not be a
        // constant size and is refused, as is 0.
        Operand cb = Register(ops[0], kConstantBuffer, "cbN[size]");
        if (cb.relative || cb.element == 0 || cb.element > 4096 || !cb.components.empty())
            Fail("bad constant buffer \"" + ops[0] + "\"");
        if (cb.reg > 13) Fail("constant buffer slots are cb0 to cb13");
        std::uint32_t mode;
        if (ops[1] == "immediateIndexed")
            mode = 0;
        else if (ops[1] == "dynamicIndexed")
            mode = 1;
        else
            Fail("unknown access \"" + ops[1] + "\"");
        // Written by hand because Encode builds the token of a source in an instruction. The value
        // is 0x00208E46: swizzle xyzw and two indices, which here carry the slot and the size. For
        // cb0[4] with immediateIndexed the instruction is 0x04000059, 0x00208E46, 0, 4.
        body.push_back(kConstantBuffer << 12 | 2u | 1u << 2 | 0xE4u << 4 | 2u << 20);
        body.push_back(cb.reg);
        body.push_back(cb.element);
        Emit(p, kOpDclConstantBuffer | mode << 11, body);
    } else if (word == "dcl_sampler") {
        ExpectCount(ops, 2, word);
        Operand s = Register(ops[0], kSampler, "a sampler sN");
        if (s.reg > 15) Fail("sampler slots are s0 to s15");
        std::uint32_t mode;
        if (ops[1] == "mode_default")
            mode = 0;
        else if (ops[1] == "mode_comparison")
            mode = 1;
        else if (ops[1] == "mode_mono")
            mode = 2;
        else
            Fail("unknown sampler mode \"" + ops[1] + "\"");
        Encode(s, Role::kBare, &body);
        Emit(p, kOpDclSampler | mode << 11, body);
    } else if (word.rfind("dcl_resource_", 0) == 0) {
        static const std::map<std::string, std::uint32_t> dimensions = {
            {"texture1d", 2},   {"texture2d", 3},      {"texture3d", 5},
            {"texturecube", 6}, {"texture2darray", 8},
        };
        // 13 is the length of "dcl_resource_"; what remains of the word is the dimension.
        auto dim = dimensions.find(word.substr(13));
        if (dim == dimensions.end()) Fail("unknown resource \"" + word + "\"");
        std::string text = Trim(rest);
        if (text.empty() || text[0] != '(') Fail(word + " needs (type,type,type,type) tN");
        std::size_t close = text.find(')');
        if (close == std::string::npos) Fail(word + " needs (type,type,type,type) tN");
        // The return types are split again without their parentheses. The split at the top of the
        // function kept the bracketed group in one piece, so its result is no use for this form.
        std::vector<std::string> types = SplitOperands(text.substr(1, close - 1));
        if (types.size() != 4) Fail(word + " needs four return types");
        static const std::map<std::string, std::uint32_t> returnTypes = {
            {"unorm", 1}, {"snorm", 2}, {"sint", 3}, {"uint", 4}, {"float", 5},
        };
        std::uint32_t returnToken = 0;
        for (int i = 0; i < 4; ++i) {
            auto it = returnTypes.find(types[i]);
            if (it == returnTypes.end()) Fail("unknown return type \"" + types[i] + "\"");
            // Four bits per component, x lowest, so four times float gives 0x5555. A texture2d of
            // floats in t0 becomes 0x04001858, 0x00107000, 0, 0x5555.
            returnToken |= it->second << (4 * i);
        }
        Operand t = Register(text.substr(close + 1), kResource, "a resource tN");
        if (t.reg > 127) Fail("resource slots are t0 to t127");
        Encode(t, Role::kBare, &body);
        body.push_back(returnToken);
        Emit(p, kOpDclResource | dim->second << 11, body);
    } else if (word == "dcl_temps") {
        ExpectCount(ops, 1, word);
        body.push_back(ParseCount(ops[0], 4096, "temp count"));
        Emit(p, kOpDclTemps, body);
    } else if (word == "dcl_input" || word == "dcl_output" || word == "dcl_input_sgv" ||
               word == "dcl_input_siv" || word == "dcl_output_sgv" || word == "dcl_output_siv" ||
               word == "dcl_input_ps" || word == "dcl_input_ps_siv" || word == "dcl_input_ps_sgv") {
        // The nine input and output forms share one path and differ in three ways: input or output
        // register, an interpolation mode for some of the pixel shader forms, and a system value
        // word for the named forms.
        const bool output = word.rfind("dcl_output", 0) == 0;
        const bool ps = word.rfind("dcl_input_ps", 0) == 0;
        const bool named = word.size() > 4 && (word.compare(word.size() - 4, 4, "_siv") == 0 ||
                                               word.compare(word.size() - 4, 4, "_sgv") == 0);
        ExpectCount(ops, named ? 2 : 1, word);
        if (ps && !p->pixel) Fail(word + " is for pixel shaders");
        std::vector<std::string> words;
        std::stringstream in(ops[0]);
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty()) Fail(word + " needs a register");
        // The register is the last word of the first operand and the words before it are the
        // interpolation mode, as in "linear noperspective v0.xy".
        std::string regText = words.back();
        words.pop_back();
        std::uint32_t interpolation = 0;
        // A mode is required for dcl_input_ps and dcl_input_ps_siv. In the other forms words
        // before the register are an error, and the mode bits stay 0.
        if (ps && word != "dcl_input_ps_sgv")
            interpolation = Interpolation(words);
        else if (!words.empty())
            Fail("unexpected \"" + words[0] + "\"");
        Operand reg = Register(regText, output ? kOutput : kInput, output ? "oN" : "vN");
        Encode(reg, Role::kDeclared, &body);
        if (named) body.push_back(DeclaredSystemValue(ops[1]));
        std::uint32_t opcode = word == "dcl_input"          ? kOpDclInput
                               : word == "dcl_input_sgv"    ? kOpDclInputSgv
                               : word == "dcl_input_siv"    ? kOpDclInputSiv
                               : word == "dcl_input_ps"     ? kOpDclInputPs
                               : word == "dcl_input_ps_siv" ? kOpDclInputPsSiv
                               : word == "dcl_input_ps_sgv" ? kOpDclInputPsSgv
                               : word == "dcl_output"       ? kOpDclOutput
                               : word == "dcl_output_sgv"   ? kOpDclOutputSgv
                                                            : kOpDclOutputSiv;
        // For "dcl_input_ps linear v1.xy" this gives 0x03001062, 0x00101032, 1: opcode 98 with
        // mode 2 at bit 11, the input register with mask 3, and its number.
        Emit(p, opcode | interpolation << 11, body);
    } else {
        Fail("unknown declaration \"" + word + "\"");
    }
}

// Finds the table row for a mnemonic, encodes the operands as its form demands and emits one
// instruction. Operands are encoded in source order, destinations first, and the length is worked
// out by Emit.
void Instruction(Program* p, const std::string& word, const std::string& rest) {
    std::string name = word;
    bool saturate = false;
    // The suffix is removed before the lookup, so the table needs no separate _sat rows. Whether
    // the instruction may saturate is checked once its form is known.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_sat") == 0) {
        saturate = true;
        name.resize(name.size() - 4);
    }
    std::uint32_t test = 0;
    // The full name is looked up before a test suffix is considered. That order matters for
    // round_z, which ends in _z but is a row of its own.
    auto it = Instructions().find(name);
    if (it == Instructions().end()) {
        // if_z, if_nz, discard_nz, breakc_z...: the test is part of the name.
        for (const char* suffix : {"_z", "_nz"}) {
            std::size_t n = std::strlen(suffix);
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
                auto base = Instructions().find(name.substr(0, name.size() - n));
                // The suffix is accepted only on rows of the kTest form, so "add_z" remains
                // unknown. "if_nz" does not match "_z", because its last two characters are "nz",
                // so the two suffixes cannot be confused.
                if (base != Instructions().end() && base->second.form == Form::kTest) {
                    it = base;
                    test = n == 3 ? kTestNonZeroBit : 0;
                }
            }
        }
        if (it == Instructions().end()) Fail("unknown instruction \"" + word + "\"");
    } else if (it->second.form == Form::kTest) {
        Fail(name + " needs _z or _nz");
    }
    const InstructionInfo& info = it->second;
    if (saturate && info.form != Form::kAlu && info.form != Form::kSample &&
        info.form != Form::kSampleLast && info.form != Form::kLoad)
        Fail(name + " takes no _sat");
    std::vector<std::string> ops =
        Trim(rest).empty() ? std::vector<std::string>{} : SplitOperands(rest);
    std::vector<std::uint32_t> body;
    switch (info.form) {
        case Form::kNone:
            ExpectCount(ops, 0, name);
            break;
        case Form::kTest:
            ExpectCount(ops, 1, word);
            Encode(ParseOperand(ops[0]), Role::kScalarSrc, &body);
            break;
        case Form::kAlu:
            ExpectCount(ops, static_cast<std::size_t>(info.dsts + info.srcs), name);
            for (int i = 0; i < info.dsts; ++i) {
                Operand d = ParseOperand(ops[i]);
                // Null is allowed only when there are two destinations, as with imul and sincos,
                // so that one of the results can be dropped. With one destination the instruction
                // would have no result left.
                if (d.type == kNull && info.dsts == 1) Fail("null is not a destination here");
                Encode(d, Role::kDst, &body);
            }
            for (int i = info.dsts; i < info.dsts + info.srcs; ++i)
                Encode(ParseOperand(ops[i]), Role::kSrc, &body);
            break;
        case Form::kSample:
        case Form::kSampleLast:
        case Form::kLoad: {
            const std::size_t count = info.form == Form::kSample ? 4
                                      : info.form == Form::kLoad ? 3
                                                                 : 5;
            ExpectCount(ops, count, name);
            Encode(ParseOperand(ops[0]), Role::kDst, &body);
            Encode(ParseOperand(ops[1]), Role::kSrc, &body);
            Operand t = ParseOperand(ops[2]);
            if (t.type != kResource) Fail("a resource tN is needed, not \"" + ops[2] + "\"");
            // The resource is encoded as a source with a swizzle, since that orders the components
            // of the fetched texel; without letters it is xyzw. The sampler below is encoded bare,
            // as it has no components.
            Encode(t, Role::kSrc, &body);
            if (info.form != Form::kLoad) {
                Operand s = ParseOperand(ops[3]);
                if (s.type != kSampler) Fail("a sampler sN is needed, not \"" + ops[3] + "\"");
                Encode(s, Role::kBare, &body);
            }
            if (info.form == Form::kSampleLast)
                Encode(ParseOperand(ops[4]), Role::kScalarSrc, &body);
            break;
        }
    }
    // Emit adds the length. For "add r0.xyz, r1.xyzx, l(1.0)" the body is three operands of two
    // words each, so the instruction is 7 words long.
    Emit(p, info.opcode | test | (saturate ? kSaturateBit : 0), body);
}

// Compares without regard to case and returns 0 for semantics that do not start with "sv_". The
// component type is set to 3, float, on entry and changed to 1 for the ids and the front-face
// flag. SV_Target as an input falls through to the error at the end.
std::uint32_t SignatureSystemValue(const std::string& semantic, bool output,
                                   std::uint32_t* componentType) {
    std::string lower;
    for (char c : semantic) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *componentType = 3;
    if (lower.rfind("sv_", 0) != 0) return 0;
    if (lower == "sv_position") return 1;
    if (lower == "sv_clipdistance") return 2;
    if (lower == "sv_culldistance") return 3;
    if (lower == "sv_vertexid" || lower == "sv_primitiveid" || lower == "sv_instanceid" ||
        lower == "sv_isfrontface") {
        *componentType = 1;
        if (output) Fail(semantic + " is not an output");
        return lower == "sv_vertexid"      ? 6
               : lower == "sv_primitiveid" ? 7
               : lower == "sv_instanceid"  ? 8
                                           : 9;
    }
    // The pixel shader's targets are named in the signature but carry no system value there.
    if (lower == "sv_target" && output) return 0;
    Fail("unknown system value \"" + semantic + "\"");
}

// Checks one signature line and adds it to the input or output list. The order of the lines
// becomes the order of the records in the chunk.
void Signature(Program* p, bool output, const std::string& rest) {
    std::vector<std::string> words;
    std::stringstream in(rest);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 4)
        Fail(std::string(output ? ".osgn" : ".isgn") + " needs SEMANTIC INDEX REG MASK");
    SignatureEntry e;
    e.semantic = words[0];
    for (char c : e.semantic)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            Fail("bad semantic \"" + e.semantic + "\"");
    if (std::isdigit(static_cast<unsigned char>(e.semantic[0])))
        Fail("bad semantic \"" + e.semantic + "\"");
    e.index = ParseCount(words[1], 255, "semantic index");
    Operand reg = Register(words[2], output ? kOutput : kInput, output ? "oN" : "vN");
    if (!reg.components.empty()) Fail("write the register and its mask apart: v0 xyzw");
    e.reg = reg.reg;
    e.mask = ParseMask(words[3]);
    e.systemValue = SignatureSystemValue(e.semantic, output, &e.componentType);
    std::vector<SignatureEntry>& list = output ? p->outputs : p->inputs;
    for (const SignatureEntry& other : list) {
        // Entries may share a register as long as their masks do not overlap: TEXCOORD 0 in v1 xy
        // and TEXCOORD 1 in v1 zw are accepted together, while xy and yz collide on y.
        if (other.reg == e.reg && (other.mask & e.mask))
            Fail("two signature entries share " + words[2]);
        // Semantic names match without regard to case, so "TexCoord 0" and "TEXCOORD 0" are the
        // same entry twice. The stored name keeps the case it was written in.
        std::string a = other.semantic, b = e.semantic;
        for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (a == b && other.index == e.index) Fail("a second " + e.semantic + " " + words[1]);
    }
    if (list.size() >= 32) Fail("too many signature entries");
    list.push_back(e);
}

// Appends the low byte first whatever the byte order of the building machine, which keeps the
// packs the same everywhere. PutWord does the same into existing bytes.
void Put32(Bytes* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds the chunk's data without its name and size: two header words, the fixed-size records,
// then the names. An empty list is valid and gives just the 8 header bytes.
Bytes SignatureChunk(const std::vector<SignatureEntry>& entries, bool output) {
    Bytes data;
    Put32(&data, static_cast<std::uint32_t>(entries.size()));
    Put32(&data, 8);
    std::string names;
    // A record is five words and four bytes, 24 in all, so the place of the names is known before
    // they are written. With two entries they start at 8 + 48 = 56; if the first is POSITION, 9
    // bytes with its terminator, the second name is at 65.
    const std::uint32_t namesAt = 8 + 24 * static_cast<std::uint32_t>(entries.size());
    for (const SignatureEntry& e : entries) {
        Put32(&data, namesAt + static_cast<std::uint32_t>(names.size()));
        names += e.semantic;
        // The terminator is added explicitly and counted by names.size(), so the offset of the
        // next name comes out right. A name used by several entries is stored once for each.
        names += '\0';
        Put32(&data, e.index);
        Put32(&data, e.systemValue);
        Put32(&data, e.componentType);
        Put32(&data, e.reg);
        data.push_back(e.mask);
        // Inputs: the components read; outputs: the components never written.
        data.push_back(output ? 0 : e.mask);
        data.push_back(0);
        data.push_back(0);
    }
    data.insert(data.end(), names.begin(), names.end());
    while (data.size() % 4) data.push_back(0);
    return data;
}

// Runs through the source line by line and stops at the first error. `lines` gives the number to
// report for each source line, for text whose lines no longer match the file; where it is too
// short or empty, the position counted from 1 is used.
Program Parse(const std::string& source, const std::string& fileName,
              const std::vector<int>& lines) {
    Program p;
    std::stringstream in(source);
    std::string raw;
    bool versioned = false;
    int position = 0;
    // The position advances in the loop header so that the `continue` for blank and comment lines
    // still counts them. Otherwise later errors would name the wrong line.
    for (; std::getline(in, raw); ++position) {
        const int lineNumber = static_cast<std::size_t>(position) < lines.size()
                                   ? lines[static_cast<std::size_t>(position)]
                                   : position + 1;
        try {
            std::string line = Trim(StripComment(raw));
            if (line.empty()) continue;
            std::size_t space = 0;
            while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space])))
                ++space;
            const std::string word = line.substr(0, space);
            const std::string rest = Trim(line.substr(space));
            if (!versioned) {
                if (word == "vs_4_0" || word == "ps_4_0") {
                    if (!rest.empty()) Fail("nothing may follow " + word);
                    p.pixel = word[0] == 'p';
                    // Shader kind in the high half, then major and minor version: 0x00010040 for
                    // vs_4_0 and 0x00000040 for ps_4_0.
                    p.version = (p.pixel ? 0u : 1u) << 16 | 4u << 4 | 0u;
                    versioned = true;
                    continue;
                }
                Fail("the program must begin with vs_4_0 or ps_4_0, not \"" + word + "\"");
            }
            if (word == "vs_4_0" || word == "ps_4_0") Fail("a second " + word);
            if (word == ".isgn")
                Signature(&p, false, rest);
            else if (word == ".osgn")
                Signature(&p, true, rest);
            else if (word.rfind("dcl_", 0) == 0)
                Declare(&p, word, rest);
            else
                Instruction(&p, word, rest);
        } catch (const LineError& e) {
            // Only LineError is caught, so other exceptions, such as running out of memory, pass
            // through without being dressed up as a source error.
            throw std::runtime_error(fileName + ":" + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    if (!versioned)
        throw std::runtime_error(fileName + ":" + std::to_string(position) +
                                 ": no vs_4_0 or ps_4_0 line");
    return p;
}

// ---- MD5 rounds -------------------------------------------------------------------------------

std::uint32_t Rotl(std::uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

// The standard MD5 compression of one 64-byte block into the state. Md5 and DxbcChecksum both use
// it unchanged; they differ only in how they pad and where they put the length.
void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
    static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // The 64 round constants are computed as the whole part of |sin(i + 1)| * 2^32, with the angle
    // in radians, and kept for later calls. The first one is 0xD76AA478.
    static std::uint32_t k[64];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 64; ++i)
            k[i] =
                static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
        made = true;
    }
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<std::uint32_t>(block[4 * i]) | block[4 * i + 1] << 8 |
               block[4 * i + 2] << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        // g is the message word used in the round. The four formulas visit the 16 words in a
        // different order in each group of 16 rounds: the second group begins 1, 6, 11, 0.
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d is saved before the registers move along by one, since it becomes the next a.
        // The new b must be computed while a still holds its old value, so these lines cannot be
        // reordered.
        const std::uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + k[i] + m[g], kShift[i]);
        a = next;
    }
    // The result is added to the state instead of replacing it, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Must be called before the first Md5Block of a message; the blocks then accumulate in the same
// array.
void Md5Start(std::uint32_t state[4]) {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

void PutWord(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void Md5(const std::uint8_t* data, std::size_t size, std::uint8_t out[16]) {
    std::uint32_t state[4];
    Md5Start(state);
    // Rounds down to whole blocks, so 100 bytes give full = 64 and rest = 36. The whole blocks are
    // hashed in place and only the rest is copied.
    std::size_t full = size & ~static_cast<std::size_t>(63);
    for (std::size_t at = 0; at < full; at += 64) Md5Block(state, data + at);
    std::uint8_t tail[128] = {};
    const std::size_t rest = size - full;
    if (rest) std::memcpy(tail, data + full, rest);
    tail[rest] = 0x80;
    // The 0x80 mark and the 8-byte length need 9 bytes, so up to 55 left-over bytes fit in one
    // block. From 56 on a second block is needed, which is why tail has room for two.
    const std::size_t blocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    PutWord(tail + 64 * blocks - 8, static_cast<std::uint32_t>(bits));
    PutWord(tail + 64 * blocks - 4, static_cast<std::uint32_t>(bits >> 32));
    for (std::size_t b = 0; b < blocks; ++b) Md5Block(state, tail + 64 * b);
    for (int i = 0; i < 4; ++i) PutWord(out + 4 * i, state[i]);
}

// The container's variant of MD5: the message's size in bits goes in the first word of the last
// block and (size in bits / 4) | 1 in its last word, in place of MD5's 64-bit length at the end.
void DxbcChecksum(const std::uint8_t* data, std::size_t size, std::uint32_t out[4]) {
    std::uint32_t state[4];
    Md5Start(state);
    // Just the low 32 bits of the length take part, in both places where it is written.
    const std::uint32_t bits = static_cast<std::uint32_t>(size * 8);
    const std::size_t full = size & ~static_cast<std::size_t>(63);
    for (std::size_t at = 0; at < full; at += 64) Md5Block(state, data + at);
    const std::size_t rest = size - full;
    std::uint8_t block[64] = {};
    // With 56 or more bytes left, the data and the 0x80 mark fill a block of their own and the
    // length words go into a further one that is otherwise zero. The buffer has to be cleared in
    // between, or data bytes would remain in it.
    if (rest >= 56) {
        std::memcpy(block, data + full, rest);
        block[rest] = 0x80;
        Md5Block(state, block);
        std::memset(block, 0, sizeof block);
        PutWord(block, bits);
        PutWord(block + 60, (bits >> 2) | 1);
        Md5Block(state, block);
    } else {
        // Here the length word comes first and moves the data up by 4 bytes. The limit still fits:
        // 55 bytes occupy 4..58, the mark is at 59 and the last word begins at 60. For 100 bytes
        // the words are 800 and 201.
        PutWord(block, bits);
        if (rest) std::memcpy(block + 4, data + full, rest);
        block[4 + rest] = 0x80;
        PutWord(block + 60, (bits >> 2) | 1);
        Md5Block(state, block);
    }
    for (int i = 0; i < 4; ++i) out[i] = state[i];
}

// Can be called again after a container was changed, since the old checksum is not part of what is
// hashed. Returns false and leaves the bytes alone if they are shorter than 32 or do not begin
// with "DXBC".
bool SealDxbc(Bytes* container) {
    if (container->size() < 32 || std::memcmp(container->data(), "DXBC", 4) != 0) return false;
    std::uint32_t sum[4];
    // The first 20 bytes are the magic and the 16 checksum bytes, so hashing starts after them and
    // covers the total size, the chunk offsets and the chunks.
    DxbcChecksum(container->data() + 20, container->size() - 20, sum);
    for (int i = 0; i < 4; ++i) PutWord(container->data() + 4 + 4 * i, sum[i]);
    return true;
}

// Gives the bare program words without container or signatures. The signature lines are still
// checked, but a final ret is not demanded, so single instructions can be assembled. Errors count
// lines from 1.
std::vector<std::uint32_t> AssembleSm4Tokens(const std::string& source,
                                             const std::string& fileName) {
    Program p = Parse(source, fileName, {});
    // The length word counts the version word and itself, hence the 2.
    std::vector<std::uint32_t> out = {p.version, static_cast<std::uint32_t>(p.tokens.size() + 2)};
    out.insert(out.end(), p.tokens.begin(), p.tokens.end());
    return out;
}

Bytes AssembleSm4(const std::string& source, const std::string& fileName,
                  const std::vector<int>& lines) {
    Program p = Parse(source, fileName, lines);
    // ret has no operands and is a single word, 0x0100003E, so in a program that ends with it the
    // last token holds opcode 62. The test for an empty program comes first because size() - 1
    // would wrap around.
    if (p.tokens.empty() || (p.tokens[p.tokens.size() - 1] & 0x7FF) != 62)
        throw std::runtime_error(fileName + ": the program must end with ret");
    Bytes shdr;
    Put32(&shdr, p.version);
    Put32(&shdr, static_cast<std::uint32_t>(p.tokens.size() + 2));
    for (std::uint32_t t : p.tokens) Put32(&shdr, t);
    const Bytes chunks[3] = {SignatureChunk(p.inputs, false), SignatureChunk(p.outputs, true),
                             shdr};
    const char* names[3] = {"ISGN", "OSGN", "SHDR"};
    Bytes out = {'D', 'X', 'B', 'C'};
    // Reserves 16 zero bytes for the checksum, which SealDxbc fills in at the end.
    out.resize(20, 0);
    Put32(&out, 1);
    // The total size is not known yet, so its place is remembered and a zero holds it until the
    // chunks are written.
    const std::size_t sizeAt = out.size();
    Put32(&out, 0);
    Put32(&out, 3);
    // Header and offset table take 32 + 12 = 44 bytes, so the first chunk starts at 44. Each chunk
    // adds 8 bytes for its name and size; an empty input signature, with 8 bytes of data, puts the
    // second chunk at 60. The offsets must follow the order in which the chunks are written below.
    std::size_t at = 32 + 4 * 3;
    for (const Bytes& c : chunks) {
        Put32(&out, static_cast<std::uint32_t>(at));
        at += 8 + c.size();
    }
    for (int i = 0; i < 3; ++i) {
        out.insert(out.end(), names[i], names[i] + 4);
        Put32(&out, static_cast<std::uint32_t>(chunks[i].size()));
        out.insert(out.end(), chunks[i].begin(), chunks[i].end());
    }
    // The size has to be patched in before sealing, because the checksum covers it. The other way
    // round the container would carry a checksum that does not match its contents.
    PutWord(out.data() + sizeAt, static_cast<std::uint32_t>(out.size()));
    SealDxbc(&out);
    return out;
}

}  // namespace velk::d3d11shaders
