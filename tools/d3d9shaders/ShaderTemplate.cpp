/*
 * Expands a shader template into one assembly source per combination of its switch values.
 * ExpandTemplate reads the text into numbered lines, splicing in included pieces and collecting
 * the switches, then Unroll writes the loops out once for all variants. After that ExpandOne runs
 * over the unrolled lines for each combination, with its own copy of the values, and decides which
 * lines stay. Conditions, #set and text in braces all go through Expression, which works on
 * strings and treats them as numbers where an operator asks for it. Problems found in the template
 * go through Fail, whose exception ends the whole expansion, so no partial list is returned.
 */
#include "tools/d3d9shaders/ShaderTemplate.h"

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace velk::d3d9shaders {

namespace {

using Values = std::map<std::string, std::string>;

// Spliced and unrolled lines repeat a number, so it tells where to report a problem and is not a
// unique key or an index.
struct Line {
    int number;
    std::string text;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

std::string Trim(const std::string& s) {
    // The casts matter: isspace is undefined for a negative char. For a blank string a reaches the
    // end, b stays there, and the result is empty.
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Accepts digits with an optional leading minus; "", "-" and "+5" are words. This test decides
// between numeric and text comparison and guards the arithmetic.
bool IsNumber(const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Compares text, not a number: "00" and "false" are true. Results of arithmetic come from
// to_string, so a zero from them is exactly "0".
bool Truth(const std::string& v) {
    return !v.empty() && v != "0";
}

// A recursive-descent reader of one expression over the current values.
class Expression {
  public:
    Expression(const std::string& text, const Values& values, const std::string& file, int line)
        : text_(text), values_(values), file_(file), line_(line) {}

    // Or stops at the first thing it cannot continue with, so leftover text means a malformed
    // expression, such as the second "<" in "1 < 2 < 3".
    std::string Evaluate() {
        std::string v = Or();
        Skip();
        if (at_ != text_.size()) Error("unexpected \"" + text_.substr(at_) + "\"");
        return v;
    }

  private:
    [[noreturn]] void Error(const std::string& what) {
        Fail(file_, line_, "in \"" + text_ + "\": " + what);
    }
    void Skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Skips blanks, then moves past the token only if it matches; after a failed call the next
    // Take can try another token at the same place.
    bool Take(const char* token) {
        Skip();
        const std::string t = token;
        if (text_.compare(at_, t.size(), t) != 0) return false;
        // "<" must not take the first half of "<=", nor "!" of "!=".
        if (t.size() == 1 && at_ + 1 < text_.size() && text_[at_ + 1] == '=' &&
            (t == "<" || t == ">" || t == "!" || t == "="))
            return false;
        at_ += t.size();
        return true;
    }
    // The right side is read even when the left already decides the result, because the text must
    // be consumed; an unknown name there is therefore an error in "1 || X" too. With no operator
    // present the value passes through unchanged, so a word stays a word.
    std::string Or() {
        std::string v = And();
        while (Take("||")) {
            std::string r = And();
            v = Truth(v) || Truth(r) ? "1" : "0";
        }
        return v;
    }
    std::string And() {
        std::string v = Comparison();
        while (Take("&&")) {
            std::string r = Comparison();
            v = Truth(v) && Truth(r) ? "1" : "0";
        }
        return v;
    }
    // Takes at most one comparison and yields "1" or "0"; chains need parentheses.
    std::string Comparison() {
        std::string left = Sum();
        static const char* const kOperators[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : kOperators) {
            if (!Take(op)) continue;
            std::string right = Sum();
            int order;
            // Two numbers compare by value, so "10" is greater than "9"; as text it would be less.
            // One non-number on either side makes it a text comparison.
            if (IsNumber(left) && IsNumber(right)) {
                long a = std::stol(left), b = std::stol(right);
                order = a < b ? -1 : a > b ? 1 : 0;
            } else {
                order = left.compare(right) < 0 ? -1 : left.compare(right) > 0 ? 1 : 0;
            }
            const std::string o = op;
            bool result = o == "=="   ? order == 0
                          : o == "!=" ? order != 0
                          : o == "<=" ? order <= 0
                          : o == ">=" ? order >= 0
                          : o == "<"  ? order < 0
                                      : order > 0;
            return result ? "1" : "0";
        }
        return left;
    }
    // Groups from the left: "5 - 2 - 1" goes from 5 to 3 to 2. Operands have to be numbers only
    // once an operator is found, which lets plain words through to Comparison.
    std::string Sum() {
        std::string v = Product();
        for (;;) {
            const bool add = Take("+");
            if (!add && !Take("-")) return v;
            const long r = Number(Product());
            v = std::to_string(add ? Number(v) + r : Number(v) - r);
        }
    }
    std::string Product() {
        std::string v = Unary();
        while (Take("*")) {
            const long r = Number(Unary());
            v = std::to_string(Number(v) * r);
        }
        return v;
    }
    long Number(const std::string& v) {
        if (!IsNumber(v)) Error("\"" + v + "\" is not a number");
        return std::stol(v);
    }
    // Binds tighter than the other operators, so "!A == B" compares the negated A with B.
    std::string Unary() {
        if (Take("!")) return Truth(Unary()) ? "0" : "1";
        return Primary();
    }
    std::string Primary() {
        Skip();
        if (at_ >= text_.size()) Error("an operand is missing");
        char c = text_[at_];
        // Parentheses start again at the lowest precedence, so a whole expression can stand inside
        // them.
        if (c == '(') {
            ++at_;
            std::string v = Or();
            if (!Take(")")) Error("\")\" is missing");
            return v;
        }
        // The word ends at the next quote; there is no escape for a quote inside it. Quotes leave
        // no mark on the value, so "12" in quotes still counts as a number.
        if (c == '"') {
            std::size_t end = text_.find('"', at_ + 1);
            if (end == std::string::npos) Error("a quoted word is not closed");
            std::string v = text_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
            return v;
        }
        // A minus is not a name character, so "A-1" reads as A less 1. Digits are tested before
        // the lookup, so a switch whose name is all digits could not be read here.
        std::size_t start = at_;
        while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
        if (start == at_) Error("unexpected \"" + text_.substr(start) + "\"");
        std::string word = text_.substr(start, at_ - start);
        if (IsNumber(word)) return word;
        auto it = values_.find(word);
        if (it == values_.end()) Error("\"" + word + "\" is not a switch or a set value");
        return it->second;
    }

    // These are references, and callers pass temporaries for the text, so an Expression must be
    // evaluated within the statement that creates it.
    const std::string& text_;
    const Values& values_;
    const std::string& file_;
    int line_;
    std::size_t at_ = 0;
};

// The pattern with every {EXPRESSION} replaced by its value.
std::string Substitute(const std::string& pattern, const Values& values, const std::string& file,
                       int line) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        // The first "}" closes the expression, even one inside quotes. A "}" with no "{" before it
        // is copied as ordinary text.
        std::size_t end = pattern.find('}', i);
        if (end == std::string::npos) Fail(file, line, "\"{\" without \"}\"");
        out += Expression(pattern.substr(i + 1, end - i - 1), values, file, line).Evaluate();
        // Continues after the brace, so an inserted value is not scanned for braces again.
        i = end;
    }
    return out;
}

// The directive word and the rest of a line that starts with '#', or an empty word.
std::pair<std::string, std::string> Directive(const std::string& text) {
    std::string t = Trim(text);
    // Blanks before the '#' are allowed. A '#' with no name directly after it also gives an empty
    // word, so ExpandOne treats that line as ordinary text.
    if (t.empty() || t[0] != '#') return {};
    std::size_t end = 1;
    while (end < t.size() && IsNameChar(t[end])) ++end;
    return {t.substr(1, end - 1), Trim(t.substr(end))};
}

// The lines with every #for ... #endfor written out once per value, the loop's {EXPRESSION}s
// (over its own and the outer loops' names) replaced; the copies keep the template's numbers.
std::vector<Line> Unroll(const std::vector<Line>& lines, std::size_t* at, const Values& loops,
                         const std::string& file, int openedAt) {
    // `at` is one cursor shared by the nested calls: each call reads on from it and returns just
    // past its own #endfor. openedAt is the line of the #for being expanded, or 0 at the top
    // level, which cannot clash because lines count from 1.
    std::vector<Line> out;
    while (*at < lines.size()) {
        const Line& l = lines[(*at)++];
        auto [word, rest] = Directive(l.text);
        if (word == "endfor") {
            if (openedAt == 0) Fail(file, l.number, "#endfor without #for");
            return out;
        }
        if (word != "for") {
            // Outside loops the braces stay for ExpandOne, which knows the switches. Inside, they
            // are resolved here with loop names alone: under "#for I 0 1", "mov r{I}, c{I + 4}"
            // becomes "mov r0, c4" and "mov r1, c5".
            out.push_back(
                {l.number, loops.empty() ? l.text : Substitute(l.text, loops, file, l.number)});
            continue;
        }
        std::istringstream words(rest);
        std::string name;
        words >> name;
        std::vector<std::string> values;
        for (std::string v; words >> v;) values.push_back(v);
        if (name.empty() || values.empty())
            Fail(file, l.number, "#for needs a name and at least one value");
        if (loops.count(name))
            Fail(file, l.number, "a #for inside a #for of the same name " + name);
        // Each value rereads the body from here. The last pass leaves the cursor after the
        // #endfor, which is why a loop with no values is refused: its body would not be skipped.
        const std::size_t body = *at;
        for (const std::string& v : values) {
            Values inner = loops;
            inner[name] = v;
            *at = body;
            std::vector<Line> copy = Unroll(lines, at, inner, file, l.number);
            out.insert(out.end(), copy.begin(), copy.end());
        }
    }
    if (openedAt != 0) Fail(file, openedAt, "#for without #endfor");
    return out;
}

struct Switch {
    std::string name;
    std::vector<std::string> values;
};

// One variant: walks the lines with the switches' values, keeping what the conditions allow.
// Returns false when the variant names no output.
bool ExpandOne(const std::vector<Line>& lines, Values values, const std::string& file,
               ExpandedShader* out) {
    struct Level {
        // The state around this #if: it gates every branch and is what #endif restores.
        bool parentActive;
        bool taken;  // a branch of this #if was kept already
        bool active;
        bool elseSeen;
        int line;
    };
    std::vector<Level> levels;
    bool active = true;
    bool named = false;
    for (const Line& l : lines) {
        auto [word, rest] = Directive(l.text);
        if (word.empty()) {
            if (active) {
                // What a loop left in braces is worked out over the variant's own values.
                out->source += (l.text.find('{') == std::string::npos
                                    ? l.text
                                    : Substitute(l.text, values, file, l.number)) +
                               "\n";
                // One entry for each newline added to the source, which keeps the two in step.
                out->lines.push_back(l.number);
            }
            continue;
        }
        if (word == "switch") continue;
        if (word == "if") {
            // In a dropped region the expression is not evaluated, so names that were not set
            // there raise no error.
            bool cond = active && Truth(Expression(rest, values, file, l.number).Evaluate());
            levels.push_back({active, cond, cond, false, l.number});
            active = cond;
        } else if (word == "elif") {
            if (levels.empty()) Fail(file, l.number, "#elif without #if");
            Level& lv = levels.back();
            if (lv.elseSeen) Fail(file, l.number, "#elif after #else");
            // Evaluated only if the surroundings are kept and no earlier branch was; after a kept
            // #if, an unknown name here goes unnoticed for that variant.
            bool cond = lv.parentActive && !lv.taken &&
                        Truth(Expression(rest, values, file, l.number).Evaluate());
            lv.taken = lv.taken || cond;
            lv.active = cond;
            active = cond;
        } else if (word == "else") {
            if (levels.empty()) Fail(file, l.number, "#else without #if");
            Level& lv = levels.back();
            if (lv.elseSeen) Fail(file, l.number, "a second #else");
            lv.elseSeen = true;
            lv.active = lv.parentActive && !lv.taken;
            lv.taken = true;
            active = lv.active;
        } else if (word == "endif") {
            if (levels.empty()) Fail(file, l.number, "#endif without #if");
            active = levels.back().parentActive;
            levels.pop_back();
        } else if (word == "set") {
            std::size_t eq = rest.find('=');
            std::string name = Trim(rest.substr(0, eq));
            // The npos test comes first because compare would throw on that position. The "=="
            // test catches a comparison written by mistake; "A <= 1" fails below instead, as its
            // name would be "A <".
            if (eq == std::string::npos || name.empty() || rest.compare(eq, 2, "==") == 0)
                Fail(file, l.number, "#set needs NAME = EXPRESSION");
            for (char c : name)
                if (!IsNameChar(c)) Fail(file, l.number, "\"" + name + "\" is not a name");
            // The right side is evaluated before the name is created, so "#set A = A + 1" uses the
            // old A and fails if there is none. A dropped #set leaves its name unknown.
            if (active)
                values[name] =
                    Expression(Trim(rest.substr(eq + 1)), values, file, l.number).Evaluate();
        } else if (word == "output") {
            if (rest.empty()) Fail(file, l.number, "#output needs a name");
            // Only a reached #output counts, so different branches may each have one. The name
            // uses the values as they stand here; a later #set does not change it.
            if (active) {
                if (named) Fail(file, l.number, "a second #output for one variant");
                out->name = Substitute(rest, values, file, l.number);
                named = true;
            }
        } else {
            Fail(file, l.number, "unknown directive #" + word);
        }
    }
    if (!levels.empty()) Fail(file, levels.back().line, "#if without #endif");
    return named;
}

}  // namespace

std::vector<ExpandedShader> ExpandTemplate(const std::string& text, const std::string& fileName) {
    std::vector<Line> lines;
    std::vector<Switch> switches;
    std::istringstream in(text);
    std::string s;
    for (int number = 1; std::getline(in, s); ++number) {
        // Drops the carriage return of a CRLF file, so that it does not end up in the assembly.
        if (!s.empty() && s.back() == '\r') s.pop_back();
        auto [word, rest] = Directive(s);
        if (word == "include") {
            // The piece's lines take the number of the #include line, so that what goes wrong
            // in them is reported there.
            const std::string piece =
                (std::filesystem::path(fileName).parent_path() / rest).string();
            std::ifstream file(piece, std::ios::binary);
            if (rest.empty() || !file) Fail(fileName, number, "cannot read #include " + rest);
            for (std::string t; std::getline(file, t);) {
                if (!t.empty() && t.back() == '\r') t.pop_back();
                const std::string inner = Directive(t).first;
                if (inner == "include" || inner == "switch")
                    Fail(fileName, number, rest + ": no #" + inner + " in an included piece");
                // Added before loops and conditions are handled, so a piece may open an #if or
                // #for that the template closes.
                lines.push_back({number, t});
            }
            continue;
        }
        // Switch lines stay in the list and ExpandOne passes over them. Switches are gathered
        // here, before any condition is evaluated, so one written inside an #if still applies to
        // the whole template.
        lines.push_back({number, s});
        if (word != "switch") continue;
        std::istringstream words(rest);
        Switch sw;
        words >> sw.name;
        for (std::string v; words >> v;) sw.values.push_back(v);
        if (sw.name.empty() || sw.values.empty())
            Fail(fileName, number, "#switch needs a name and at least one value");
        for (const Switch& other : switches)
            if (other.name == sw.name) Fail(fileName, number, "a second #switch " + sw.name);
        switches.push_back(sw);
    }
    std::size_t next = 0;
    lines = Unroll(lines, &next, {}, fileName, 0);
    std::vector<ExpandedShader> result;
    std::set<std::string> names;
    // One index per switch, counted like an odometer. With A of 0 1 and B of x y, the order is 0x,
    // 0y, 1x, 1y.
    std::vector<std::size_t> at(switches.size(), 0);
    for (;;) {
        Values values;
        for (std::size_t i = 0; i < switches.size(); ++i)
            values[switches[i].name] = switches[i].values[at[i]];
        ExpandedShader shader;
        if (ExpandOne(lines, values, fileName, &shader)) {
            // Checked across all variants, as different switch values can lead to the same name.
            if (!names.insert(shader.name).second)
                Fail(fileName, 0, "two variants are named " + shader.name);
            result.push_back(std::move(shader));
        }
        // The next combination, the last switch varying fastest.
        std::size_t i = switches.size();
        while (i > 0) {
            --i;
            if (++at[i] < switches[i].values.size()) break;
            at[i] = 0;
            // The first switch has wrapped round, so every combination is done.
            if (i == 0) return result;
        }
        // Without switches the loop above does not run, and the single variant is the whole
        // result.
        if (switches.empty()) return result;
    }
}

}  // namespace velk::d3d9shaders
