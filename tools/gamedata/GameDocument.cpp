/*
 * Turns one JSON description of a whole game into the bytes of the files in its data folder.
 * WriteGameFolder calls EncodeGame, which lays the build options over the description, splits it
 * with GameFileDocuments and encodes each part. On the way AppendList and AppendNamed call each
 * other to flatten nested named commands into numeric ones, ExpandRows turns drawn maps into
 * layers of tile ids, and named settings go into the setting lists. Game.dat has to be built
 * first, as its character set gives the code page for the other files.
 */
#include "tools/gamedata/GameDocument.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/MapData.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/script/VariableCommands.h"
#include "tools/common/ToolFiles.h"

namespace gamedata {

namespace {

// An absent key gives the fallback, but a present one has to be a whole number: 2.0 or "2" throws
// and does not fall back. The value is read as 64 bits first, so 3000000000 is refused as out of
// range and not wrapped to a negative number.
std::int32_t Int(const Json& j, const char* key, std::int32_t fallback) {
    if (!j.contains(key)) return fallback;
    const Json& v = j.at(key);
    if (!v.is_number_integer()) {
        throw std::runtime_error(std::string(key) + ": " + v.dump() + " is not a whole number");
    }
    const auto n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) {
        throw std::runtime_error(std::string(key) + ": " + v.dump() + " is out of range");
    }
    return static_cast<std::int32_t>(n);
}

// The fallback of 0 is never reached here, since a missing key has already thrown.
std::int32_t Required(const Json& j, const char* key) {
    if (!j.contains(key)) throw std::runtime_error(std::string("needs \"") + key + "\"");
    return Int(j, key, 0);
}

std::string Text(const Json& j, const char* key) {
    if (!j.contains(key)) throw std::runtime_error(std::string("needs \"") + key + "\"");
    if (!j.at(key).is_string()) throw std::runtime_error(std::string(key) + " is not a text");
    return j.at(key).get<std::string>();
}

// An absent flag is false. The numbers 0 and 1 are refused, so a flag has to be written as true or
// false.
bool Flag(const Json& j, const char* key) {
    if (!j.contains(key)) return false;
    if (!j.at(key).is_boolean()) throw std::runtime_error(std::string(key) + " is not a flag");
    return j.at(key).get<bool>();
}

// Indent 0 and an empty string list are left out of the result. The end-of-list test in
// ExpandCommandsIn relies on this, as it takes a command that has an indent key for part of a
// block.
Json Command(std::vector<std::int32_t> arguments, int indent,
             std::vector<std::string> strings = {}) {
    Json c{{"arguments", arguments}};
    if (indent) c["indent"] = indent;
    if (!strings.empty()) c["strings"] = strings;
    return c;
}

void CheckIndent(int indent) {
    // A branch state exists for 50 indent levels.
    if (indent < 0 || indent > 49) throw std::runtime_error("blocks nest deeper than 49 levels");
}

// Declared ahead because AppendNamed and AppendList call each other, one round of recursion for
// each nested block.
void AppendList(Json& out, const Json& list, int indent);

// A missing block adds nothing, so a loop without a body becomes just its start and end commands.
void AppendBlock(Json& out, const Json& named, const char* key, int indent) {
    if (named.contains(key)) AppendList(out, named.at(key), indent);
}

int SoundKindOf(const Json& c) {
    const std::string kind = Text(c, "kind");
    if (kind == "bgm") return 0;
    if (kind == "bgs") return 1;
    if (kind == "se") return 2;
    throw std::runtime_error("sound kind \"" + kind + "\" is not bgm, bgs or se");
}

// The numeric form of one named command, appended to `out`.
void AppendNamed(Json& out, const Json& c, int indent) {
    const std::string what = Text(c, "do");
    // The commands of a block come back through here with indent + 1, so this check also ends the
    // recursion of named commands that nest too deep.
    CheckIndent(indent);
    if (what == "message") {
        out.push_back(Command({101}, indent, {Text(c, "text")}));
    } else if (what == "choices") {
        const auto options = c.at("options").get<std::vector<std::string>>();
        const int n = static_cast<int>(options.size());
        // The count shares an argument with the cancel setting and has its low four bits, which 10
        // still fits.
        if (n < 1 || n > 10) throw std::runtime_error("a choice has 1 to 10 options");
        // Without a cancel setting the last option is taken: with 3 options cancel is 2, and the
        // packed argument becomes 3 | (4 << 4) = 67. The settings -2 and -1 turn into 0 and 1,
        // which match no case marker, as those start at 2.
        const int cancel = Int(c, "cancel", n - 1);
        if (cancel < -2 || cancel >= n) throw std::runtime_error("cancel names no option");
        // The window delivers option i as i + 2 and a cancel as the cancel setting itself.
        out.push_back(Command({102, n | ((cancel + 2) << 4)}, indent, options));
        const Json cases = c.value("cases", Json::array());
        if (cases.size() > options.size()) throw std::runtime_error("more cases than options");
        // Each case is a marker at the indent of the choice itself, then its block one level
        // deeper. Options past the end of the case list get no marker, and a single 499 closes the
        // whole choice.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            out.push_back(Command({401, static_cast<std::int32_t>(i) + 2}, indent));
            AppendList(out, cases[i], indent + 1);
        }
        out.push_back(Command({499}, indent));
    } else if (what == "if") {
        static const std::map<std::string, int> kOps = {{">", 0}, {">=", 1}, {"==", 2}, {"<=", 3},
                                                        {"<", 4}, {"!=", 5}, {"&", 6}};
        const Json& conditions = c.at("conditions");
        if (conditions.empty() || conditions.size() > 4) {
            throw std::runtime_error("an if holds 1 to 4 conditions");
        }
        // Each condition adds three numbers after the condition count. Comparing variable 5 with
        // the literal 3 by ">" gives 111, 1, 5, 3, 16: the operator is 0, and bit 0x10 marks the
        // right side as a literal.
        std::vector<std::int32_t> arguments{111, static_cast<std::int32_t>(conditions.size())};
        for (const Json& k : conditions) {
            const std::string op = k.value("op", "==");
            if (!kOps.count(op)) throw std::runtime_error("unknown comparison " + op);
            arguments.push_back(Required(k, "left"));
            arguments.push_back(Required(k, "right"));
            arguments.push_back(kOps.at(op) | (Flag(k, "rightVariable") ? 0 : 0x10));
        }
        out.push_back(Command(arguments, indent));
        Json cases = c.value("cases", Json::array());
        // "then" is the short way to write a single case, and it replaces "cases" when both are
        // given.
        if (c.contains("then")) cases = Json::array({c.at("then")});
        if (cases.size() > conditions.size())
            throw std::runtime_error("more cases than conditions");
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Branch markers count from 1 here, while those of a choice start at 2: the block of
            // condition 0 is marked 1.
            out.push_back(Command({401, static_cast<std::int32_t>(i) + 1}, indent));
            AppendList(out, cases[i], indent + 1);
        }
        if (c.contains("else")) {
            out.push_back(Command({420, 0}, indent));
            AppendList(out, c.at("else"), indent + 1);
        }
        out.push_back(Command({499}, indent));
    } else if (what == "set") {
        static const std::map<std::string, int> kAssignments = {{"=", 0},  {"+=", 1}, {"-=", 2},
                                                                {"*=", 3}, {"/=", 4}, {"%=", 5}};
        const std::string op = c.value("op", "=");
        if (!kAssignments.count(op)) throw std::runtime_error("unknown assignment " + op);
        // value + 0: the right side's second operand is the literal 0.
        using namespace set_variable;
        // The assignment's number sits in its own bit field, 2 << kAssignmentShift for "-=". The
        // first operand counts as a literal unless "valueVariable" says that the value names a
        // variable.
        std::int32_t settings = kRightLiteral | (kAssignments.at(op) << kAssignmentShift);
        if (!Flag(c, "valueVariable")) settings |= kLeftLiteral;
        out.push_back(
            Command({121, Required(c, "var"), Required(c, "value"), 0, settings}, indent));
    } else if (what == "loop") {
        // The count decides between two start commands, 179 with a number and 170 without one;
        // both are closed by the same 498.
        if (c.contains("count")) {
            out.push_back(Command({179, Int(c, "count", 0)}, indent));
        } else {
            out.push_back(Command({170}, indent));
        }
        AppendBlock(out, c, "body", indent + 1);
        out.push_back(Command({498}, indent));
    } else if (what == "break") {
        out.push_back(Command({171}, indent));
    } else if (what == "exitEvent") {
        out.push_back(Command({172}, indent));
    } else if (what == "eraseEvent") {
        out.push_back(Command({173}, indent));
    } else if (what == "returnToTitle") {
        out.push_back(Command({174}, indent));
    } else if (what == "endGame") {
        out.push_back(Command({175}, indent));
    } else if (what == "wait") {
        out.push_back(Command({180, Required(c, "frames")}, indent));
    } else if (what == "picture") {
        // A string, a window (an image cut 3 x 3 and drawn as a frame of the given size) or an
        // image file.
        const bool text = c.contains("text");
        // When several sources are given, "text" wins over "window" and "window" over "file"; the
        // keys that lose are ignored without an error.
        const bool window = !text && c.contains("window");
        const std::int32_t source = text ? 2 : window ? 3 : 0;
        // The lowest four bits stay 0 for showing a picture, where movePicture sets 1 and
        // erasePicture 2. Source, blend and origin follow, and the masks keep a large blend from
        // spilling into the origin. A text with blend 0 and origin 1 gives (2 << 4) | (1 << 12) =
        // 4128.
        const std::int32_t flags =
            (source << 4) | ((Int(c, "blend", 0) & 0xF) << 8) | ((Int(c, "origin", 0) & 0xF) << 12);
        // Only a window takes a size from the description, and then both numbers are required; the
        // other sources pass 1 and 1.
        const std::int32_t across = window ? Required(c, "width") : 1;
        const std::int32_t down = window ? Required(c, "height") : 1;
        const std::string name = text     ? Text(c, "text")
                                 : window ? Text(c, "window")
                                          : Text(c, "file");
        if (window && name.rfind('<', 0) == 0) {
            throw std::runtime_error("a window is an image file, not a figure");
        }
        out.push_back(Command({150, flags, Required(c, "id"), Int(c, "time", 0), across, down,
                               Int(c, "pattern", 1), Int(c, "opacity", 255), Int(c, "x", 0),
                               Int(c, "y", 0), Int(c, "zoom", 100), Int(c, "angle", 0)},
                              indent, {name}));
    } else if (what == "movePicture") {
        // Blend kind 15 keeps the picture's own, and so does -1,000,000 its pattern (its cells
        // count from 1: a pattern of 0 would draw nothing).
        out.push_back(Command({150, 1 | (15 << 8), Required(c, "id"), Int(c, "time", 0), 0, 0,
                               Int(c, "pattern", -1000000), Int(c, "opacity", 255), Int(c, "x", 0),
                               Int(c, "y", 0), Int(c, "zoom", 100), Int(c, "angle", 0)},
                              indent));
    } else if (what == "erasePicture") {
        out.push_back(Command({150, 2, Required(c, "id"), Int(c, "time", 0)}, indent));
    } else if (what == "sound") {
        // Played by file name: the name is string 0.
        const std::int32_t bits = (SoundKindOf(c) << 4) | (2 << 24);
        // The bits hold the sound kind from bit 4 up and, from bit 24 up, how the sound is given:
        // 2 for a file name here, 1 for a sound id in stopSound. For an "se" played by name that
        // is (2 << 4) | (2 << 24).
        out.push_back(Command({140, bits, Int(c, "fade", 0), 0, Int(c, "start", 0),
                               Int(c, "volume", 100), Int(c, "tempo", 100), 0},
                              indent, {Text(c, "file")}));
    } else if (what == "stopSound") {
        // Sound id -1 from the value argument: the kind's sound stops.
        const std::int32_t bits = (SoundKindOf(c) << 4) | (1 << 24);
        out.push_back(Command({140, bits, Int(c, "fade", 0), -1}, indent));
    } else if (what == "transfer") {
        out.push_back(
            Command({130, -1, Required(c, "x"), Required(c, "y"), Required(c, "map")}, indent));
    } else if (what == "moveRoute") {
        // The route is no argument but a key of its own beside them, and it is copied as it
        // stands, without a check of its contents.
        Json command = Command({201, Required(c, "who")}, indent);
        command["route"] = c.at("route");
        out.push_back(command);
    } else if (what == "callCommon") {
        // Common events are called by 500000 plus their number.
        out.push_back(Command({210, 500000 + Required(c, "number")}, indent));
    } else if (what == "partyMember") {
        // Member 1 is the player, 2 to 6 the followers; an empty graphic leaves the place empty.
        const std::int32_t member = Required(c, "member");
        if (member < 1 || member > 6) throw std::runtime_error("party members are 1 to 6");
        out.push_back(Command({270, 2, member}, indent, {c.value("graphic", std::string())}));
    } else if (what == "tone") {
        const std::int32_t flags = Flag(c, "flash") ? (1 << 24) : 0;
        out.push_back(Command({151, flags, Int(c, "frames", 0), Int(c, "red", 100),
                               Int(c, "green", 100), Int(c, "blue", 100)},
                              indent));
    } else if (what == "save" || what == "load") {
        out.push_back(Command({220, what == "save" ? 0 : 1, Required(c, "slot")}, indent));
    } else if (what == "readSave") {
        // One number out of a save into a variable: how a script tells whether a save happened.
        out.push_back(Command(
            {221, Required(c, "var"), Required(c, "slot"), Required(c, "from"), 0}, indent));
    } else {
        throw std::runtime_error("unknown command \"" + what + "\"");
    }
}

// All levels append to the same `out`, so blocks are not nested in the result: they follow their
// command in one flat list and are told apart by indent and marker commands. An entry without "do"
// counts as numeric.
void AppendList(Json& out, const Json& list, int indent) {
    if (!list.is_array()) throw std::runtime_error("a command list is a list");
    for (const Json& c : list) {
        if (c.contains("do")) {
            try {
                AppendNamed(out, c, indent);
            } catch (const std::exception& e) {
                // Each level puts its command's name in front, so an error deep inside reads like
                // a path: a message without its text in a loop gives: loop: message: needs "text".
                throw std::runtime_error(c.value("do", std::string()) + ": " + e.what());
            }
        } else {
            Json numeric = c;
            // A numeric command's own indent counts from the block it stands in: 1 inside a block
            // at 2 ends up as 3. A sum of 0 is dropped again, to match what Command produces.
            numeric["indent"] = indent + c.value("indent", 0);
            if (numeric["indent"] == 0) numeric.erase("indent");
            out.push_back(numeric);
        }
    }
}

// Every command list of a page or a record: expanded, and ended with the end-of-list command when
// the description leaves it out.
void ExpandCommandsIn(Json& holder) {
    if (!holder.contains("commands")) return;
    Json list = ExpandCommands(holder.at("commands"));
    // Only a single argument of 0 or -1 without an indent passes as the end of the list. The same
    // command inside a block does not, and gets a real end put behind it.
    const auto ends = [](const Json& c) {
        const Json arguments = c.value("arguments", Json::array());
        return arguments.size() == 1 && (arguments[0] == 0 || arguments[0] == -1) &&
               !c.contains("indent");
    };
    // Reading makes the last command the end of the list, whatever it was.
    if (list.empty() || !ends(list.back())) list.push_back(Json{{"arguments", {-1}}});
    holder["commands"] = list;
}

// The layers of a map given as rows.
void ExpandRows(Json& map) {
    if (!map.contains("rows")) return;
    // This refers into the map itself, so "rows" may be erased only after the last layer is built;
    // the legend is a copy.
    const Json& rows = map.at("rows");
    const Json legend = map.value("legend", Json::object());
    if (!rows.is_array() || rows.size() != 3) throw std::runtime_error("rows: three layers");
    // A map that gives no size counts as 20 by 15, and its rows have to fit that.
    const auto width = static_cast<std::size_t>(Int(map, "width", 20));
    const auto height = static_cast<std::size_t>(Int(map, "height", 15));
    Json layers = Json::array();
    for (const Json& layer : rows) {
        if (layer.size() != height) throw std::runtime_error("rows: one row per map line");
        // Positions off the map give a zero character, so neighbours can be asked for at the
        // edges. It indexes the rows directly and may be called only after the loop below has
        // found each one to be a string of the right length.
        const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) -> char {
            if (x < 0 || y < 0 || x >= std::ptrdiff_t(width) || y >= std::ptrdiff_t(height)) {
                return '\0';
            }
            return layer[static_cast<std::size_t>(y)]
                .get_ref<const std::string&>()[static_cast<std::size_t>(x)];
        };
        for (const Json& row : layer) {
            // Lengths are counted in bytes and each byte is one cell, so a character that takes
            // two bytes in UTF-8 would count as two cells.
            if (!row.is_string() || row.get_ref<const std::string&>().size() != width) {
                throw std::runtime_error("rows: every row is as long as the map is wide");
            }
        }
        // Each cell starts as no tile, and a blank simply leaves it so.
        std::vector<std::int32_t> cells(width * height, kNoTile);
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t y = 0; y < height; ++y) {
                const char c = at(std::ptrdiff_t(x), std::ptrdiff_t(y));
                if (c == ' ') continue;
                const std::string key(1, c);
                if (!legend.contains(key))
                    throw std::runtime_error("rows: '" + key + "' has no legend");
                const Json& tile = legend.at(key);
                std::int32_t id = 0;
                if (tile.is_object()) {
                    const std::int32_t k = Required(tile, "autotile");
                    if (k < 2 || k > 32) throw std::runtime_error("autotiles are 2 to 32");
                    std::uint8_t joins[9];
                    // The nine entries are the 3 x 3 block around the cell, line by line: 0 is up
                    // and left, 4 the cell itself, which joins through its own legend entry, and 5
                    // the cell to the right (5 % 3 - 1 = 1 across, 5 / 3 - 1 = 0 down).
                    for (int n = 0; n < 9; ++n) {
                        const char other =
                            at(std::ptrdiff_t(x) + n % 3 - 1, std::ptrdiff_t(y) + n / 3 - 1);
                        // Beyond the map edge the autotile goes on; any character that stands
                        // for the same autotile joins.
                        const std::string near(1, other);
                        joins[n] =
                            other == '\0' ||
                            (legend.contains(near) && legend.at(near).is_object() &&
                             legend.at(near).value("autotile", Json()) == tile.at("autotile"));
                    }
                    // The autotile number counts in steps of 100000, so autotile 3 starts at
                    // 300000 and the part code is added to that. Base chips are held below 100000
                    // to stay clear of this range.
                    id = k * 100000 + ComputeAutotilePartCode(joins);
                } else {
                    id = Int(legend, key.c_str(), 0);
                    if (id < 0 || id >= 100000)
                        throw std::runtime_error("base chips are 0 to 99999");
                }
                // Layers are stored column by column, while the rows are written line by line: on
                // a map 15 high, the cell at x 2 and y 3 goes to 2 * 15 + 3 = 33.
                cells[x * height + y] = id;
            }
        }
        layers.push_back(cells);
    }
    // From here on the map looks like one given with "layers"; layers that stood beside the rows
    // are replaced.
    map.erase("rows");
    map.erase("legend");
    map["layers"] = layers;
}

// Needs a record already filled by FromJson: it writes over single places in the lists, so a named
// setting wins over the same place in "settingBytes", "settingTexts" or "settingNumbers", and
// settings that are not named keep their value.
void ApplyNamedSettings(const Json& basic, Game_BasicData& d) {
    for (const NamedSetting& setting : kNamedSettings) {
        const char* key = setting.name;
        if (!basic.contains(key)) continue;
        if (setting.list == NamedSetting::Text) {
            d.settingTexts[setting.index] = Text(basic, key);
        } else if (setting.list == NamedSetting::Flag) {
            d.settingBytes[setting.index] = Flag(basic, key) ? 1 : 0;
        } else if (setting.list == NamedSetting::Byte) {
            const std::int32_t v = Int(basic, key, 0);
            // Checked before the cast, which would turn 256 into 0.
            if (v < 0 || v > 255) throw std::runtime_error(std::string(key) + " is one byte");
            d.settingBytes[setting.index] = static_cast<std::uint8_t>(v);
        } else {
            // What remains is the Number kind, stored as a signed 16-bit value, so a screen width
            // of 40000 is refused.
            const std::int32_t v = Int(basic, key, 0);
            if (v < INT16_MIN || v > INT16_MAX)
                throw std::runtime_error(std::string(key) + " too large");
            d.settingNumbers[setting.index] = static_cast<std::int16_t>(v);
        }
    }
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and bytes from 128 up are negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A map's path stays inside the data folder, names a file, and names no file already written:
// the player looks names up without regard to case, so neither may the folder hold two that
// differ only in case. A database's two files count by their extensions.
void CheckMapPath(const std::string& path, const std::vector<std::pair<std::string, Json>>& files) {
    const auto refuse = [&](const char* why) {
        throw std::runtime_error("map path \"" + path + "\" " + why);
    };
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) {
        refuse("is not a relative path with \"/\" between its folders");
    }
    std::size_t start = 0;
    // The loop also runs when start equals the length, which is how a trailing slash is caught:
    // "MapData/" leaves start at 8, its length, and the empty last part is refused. Doubled
    // slashes fail the same way.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") refuse("leaves the data folder");
        start = end + 1;
    }
    const std::string lower = Lower(path);
    for (const auto& [other, doc] : files) {
        std::vector<std::string> names = {Lower(other)};
        // A database stands in the list under one path without an extension but becomes two files,
        // so a map named "BasicData/DataBase.dat" has to be refused too.
        if (doc.value("kind", std::string()) == "database") {
            names = {names[0] + ".dat", names[0] + ".project"};
        }
        // The added "/" compares whole folder names: "MapData/a" and "MapData/ab" can stand
        // together, while "MapData/a" and "MapData/a/b" cannot.
        for (const std::string& name : names) {
            // The same file, or a file where the other needs a folder (or the other way round).
            if (name == lower || name.rfind(lower + "/", 0) == 0 ||
                lower.rfind(name + "/", 0) == 0) {
                refuse(("is taken by " + other).c_str());
            }
        }
    }
}

// One file's document: the game's header form, seeds and text form, and its code page, which is
// the one the player reads code-page text in (that of the game's character set) unless the game
// names another.
Json FileDocument(const Json& game, const std::string& locale, const char* kind, Json data) {
    Json doc{{"kind", kind}};
    // Copied only when the game has them, so a key the game leaves out is also missing from the
    // file's document.
    for (const char* key : {"form", "seeds", "utf8"}) {
        if (game.contains(key)) doc[key] = game.at(key);
    }
    doc["locale"] = game.contains("locale") ? game.at("locale") : Json(locale);
    doc["data"] = std::move(data);
    return doc;
}

}  // namespace

// Adds no end-of-list command; ExpandCommandsIn does that for pages and records. Starting at a
// higher indent leaves named commands fewer of the 49 levels.
Json ExpandCommands(const Json& list, int indent) {
    Json out = Json::array();
    AppendList(out, list, indent);
    return out;
}

Json NamedSettingsOf(const Game_BasicData& d) {
    Json named = Json::object();
    for (const NamedSetting& setting : kNamedSettings) {
        switch (setting.list) {
            case NamedSetting::Text:
                named[setting.name] = d.settingTexts.at(setting.index);
                break;
            case NamedSetting::Flag:
                // Exactly 1 reads as true: a flag byte of 2 shows as false, and applying the named
                // settings again would store 0.
                named[setting.name] = d.settingBytes.at(setting.index) == 1;
                break;
            case NamedSetting::Byte:
                named[setting.name] = d.settingBytes.at(setting.index);
                break;
            case NamedSetting::Number:
                named[setting.name] = d.settingNumbers.at(setting.index);
                break;
        }
    }
    return named;
}

// The maps come last, so that CheckMapPath can compare each path with the fixed files and the maps
// before it. A section the game leaves out still gives its file, with default or empty contents;
// only missing maps give none.
std::vector<std::pair<std::string, Json>> GameFileDocuments(const Json& game) {
    if (game.value("kind", std::string()) != "game") {
        throw std::runtime_error("a whole-game document has \"kind\": \"game\"");
    }
    std::vector<std::pair<std::string, Json>> files;
    std::string locale;
    {
        const Json basic = game.value("basic", Json::object());
        Game_BasicData d;
        FromJson(basic, d);
        // The named settings go over the lists just read, and only after that is the character set
        // at index 17 final.
        ApplyNamedSettings(basic, d);
        // The player reads the character set before the texts and takes their code page from
        // it (one outside its table as the Japanese set).
        const std::int32_t charSet = d.settingBytes.size() > 17 ? d.settingBytes[17] : 1;
        // A character set of 0, or one past the end of the table, takes entry 1.
        locale = GameCodePageLocales[charSet >= 1 && charSet < kGameCharSetCount ? charSet : 1];
        files.emplace_back("BasicData/Game.dat", FileDocument(game, locale, "basic", ToJson(d)));
    }
    files.emplace_back(
        "BasicData/TileSetData.dat",
        FileDocument(game, locale, "tileset", game.value("tileSets", Json::array())));
    for (const char* name : {"DataBase", "CDataBase", "SysDataBase"}) {
        const Json databases = game.value("databases", Json::object());
        // A database the game does not describe is still listed, with no types in it.
        Json data = databases.contains(name) ? databases.at(name) : Json{{"types", Json::array()}};
        files.emplace_back(std::string("BasicData/") + name,
                           FileDocument(game, locale, "database", std::move(data)));
    }
    {
        Json commons = game.value("commonEvents", Json::array());
        try {
            for (Json& record : commons) ExpandCommandsIn(record);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("common events: ") + e.what());
        }
        files.emplace_back("BasicData/CommonEvent.dat",
                           FileDocument(game, locale, "commonevent", std::move(commons)));
    }
    const Json maps = game.value("maps", Json::object());
    for (const auto& [path, description] : maps.items()) {
        // Rows and commands are replaced in place, so this works on a copy and leaves the game's
        // own description alone.
        Json map = description;
        try {
            ExpandRows(map);
            if (map.contains("events")) {
                for (Json& event : map.at("events")) {
                    if (!event.contains("pages")) continue;
                    for (Json& page : event.at("pages")) ExpandCommandsIn(page);
                }
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ": " + e.what());
        }
        // Stands outside the try block because its messages already name the path.
        CheckMapPath(path, files);
        Json doc = FileDocument(game, locale, "map", std::move(map));
        // Map files have no protected form: a protected game scrambles them.
        if (doc.value("form", std::string()) == "protected") doc["form"] = "scrambled";
        files.emplace_back(path, std::move(doc));
    }
    return files;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> EncodeGame(
    const Json& game, const GameBuildOptions& options) {
    // The options go onto a copy of the whole game before it is split. FileDocument then hands
    // them to each file, and a "protected" form given as an option reaches the maps as
    // "scrambled", just like one from the document.
    Json built = game;
    if (options.utf8) built["utf8"] = *options.utf8;
    if (options.form) built["form"] = *options.form;
    if (options.seeds) built["seeds"] = *options.seeds;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (const auto& [path, doc] : GameFileDocuments(built)) {
        try {
            const Json file = options.oldest ? OldestForm(doc) : doc;
            // One document can give more than one file, as a database does, so the results are
            // gathered in a flat list.
            for (auto& bytes : EncodeDocumentFiles(file, path)) out.push_back(std::move(bytes));
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ": " + e.what());
        }
    }
    return out;
}

void WriteGameFolder(const Json& game, const std::string& folder, const GameBuildOptions& options) {
    namespace fs = std::filesystem;
    // EncodeGame finishes before the first file is written, so a document that cannot be encoded
    // leaves the folder untouched. A failed write stops the loop, and the files before it stay
    // written.
    for (const auto& [path, bytes] : EncodeGame(game, options)) {
        std::string why;
        if (!velk::tools::WriteOutputFileBelow(folder, path, bytes, &why)) {
            throw std::runtime_error("cannot write " + (fs::path(folder) / path).string() + ": " +
                                     why);
        }
    }
}

}  // namespace gamedata
