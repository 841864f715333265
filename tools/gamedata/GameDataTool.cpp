// velk-gamedata: writes game data files from JSON descriptions and prints data files as JSON.
//
//   velk-gamedata encode DESCRIPTION.json OUTPUT   (a database: OUTPUT.dat and OUTPUT.project)
//   velk-gamedata build [OPTIONS] GAME.json FOLDER   (a whole-game document into a data folder;
//                                                  the pictures and sounds it names are not
//                                                  written, and those missing from FOLDER are
//                                                  listed; OPTIONS: --text, --form, --seeds,
//                                                  --oldest)
//   velk-gamedata replay RUNS.json OUTPUT          (a replay file from input runs and a seed)
//   velk-gamedata decode [--kind KIND] [--loaded] FILE   (the kind by the file's name, else its
//                                                         bytes; --loaded: as the player holds it)
//   velk-gamedata decode [--game DATAFOLDER] FILE.sav   (the data folder holding BasicData/)
//   velk-gamedata saveform [--format N] [--codepage] [--replay] [--plain] [--game DATAFOLDER]
//                 SAVE.sav OUTPUT.sav                (a save in the form an older player wrote)
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "runtime/data/DataFileIo.h"
#include "tools/common/ToolUsage.h"
#include "tools/gamedata/GameDataJson.h"
#include "tools/gamedata/GameDataSave.h"
#include "tools/gamedata/GameDocument.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

// Runs one command per call: main picks the branch from argv[1] and the argument count, and a call
// that fits none ends in the usage text. Descriptions are parsed as JSON and handed to the
// gamedata encoders, while decoding goes the other way and prints JSON on standard output.
// Messages and warnings go to standard error, so the output can be piped. Helpers throw on input
// they refuse, and main turns that into one message and status 1; a bad format number or kind
// gives status 2. The library's character encoding is set before any command runs, because the
// readers depend on it.
constexpr const char* kUsage =
    "usage:\n"
    "  velk-gamedata encode DESCRIPTION.json OUTPUT\n"
    "  velk-gamedata build [--text utf8|codepage] [--form plain|protected|scrambled]\n"
    "                      [--seeds A,B,C] [--oldest] GAME.json FOLDER\n"
    "                                        (the data files only: the pictures, sounds and\n"
    "                                         music the game names are not written, and those\n"
    "                                         missing from FOLDER are listed)\n"
    "  velk-gamedata replay RUNS.json OUTPUT\n"
    "  velk-gamedata decode [--kind KIND] [--loaded] FILE\n"
    "  velk-gamedata decode [--game DATAFOLDER] FILE.sav   (the game's data folder, the one\n"
    "                                                      holding BasicData/)\n"
    "  velk-gamedata saveform [--format N] [--codepage] [--replay] [--plain]\n"
    "                         [--game DATAFOLDER] SAVE.sav OUTPUT.sav\n"
    "                         (the save in the form of format N, 96 to 140, the newest by\n"
    "                         default; --codepage: texts in the game's code page; --replay: the\n"
    "                         key-input replay part kept; --plain: the body not scrambled)\n"
    "  velk-gamedata --help\n"
    "KIND: basic, map, tileset, archivekey, database, commonevent, common, replay, save; without\n"
    "--kind the file's name tells it, else its bytes. --loaded shows what the player holds after\n"
    "reading a Game.dat (its settings with defaults and corrections) or a map (its cells).\n"
    "build writes every data file with the document's text and header forms, or: --text codepage\n"
    "stores text in the code page of the game's character set (utf8: UTF-8); --form and --seeds\n"
    "(three numbers 0 to 255) set the header form and seeds of every file; --oldest writes each\n"
    "file in the oldest version of its kind that still holds the game as written.\n";

// The names of pictures, sounds, music and movies a game document names (texts that end in such
// a file's extension), as paths below the data folder.
void CollectMediaFiles(const gamedata::Json& value, std::set<std::string>& files) {
    // Entries are lower case because they are compared with a lowered copy of the text, and each
    // keeps its dot so that a word merely ending in the same letters does not match.
    static const char* const kExtensions[] = {
        ".png", ".bmp", ".jpg", ".jpeg", ".tga", ".dds",  ".tif",  ".tiff", ".gif",
        ".ico", ".ogg", ".wav", ".mp3",  ".mid", ".midi", ".opus", ".flac", ".m4a",
        ".aac", ".wma", ".ogv", ".mp4",  ".avi", ".mpg",  ".wmv"};
    // Iterating an object yields its values, so member names are not collected, however deep the
    // nesting.
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) CollectMediaFiles(item, files);
        return;
    }
    if (!value.is_string()) return;
    const std::string text = value.get<std::string>();
    // A text with a line break or an angle bracket is not taken for a path, even when it ends in
    // one of the extensions.
    if (text.empty() || text.find_first_of("\n<>") != std::string::npos) return;
    std::string lower = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text above 127 can be in a plain char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* extension : kExtensions) {
        const std::string e = extension;
        // The strict comparison keeps the subtraction from wrapping and refuses a bare ".png". For
        // "a.PNG" the lowered text has 5 characters and the extension 4, so the compare starts at
        // 1 and matches.
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) {
            // The spelling of the document is kept, not the lowered copy, since the name is looked
            // up on a file system that may tell case apart. The set drops repeated names.
            files.insert(text);
            return;
        }
    }
}

// `build` writes the data files only: a game whose pictures and sounds are not in its data folder
// plays with holes and reports, so those missing are named (the demo's are drawn by
// velk-demoassets, and the built demo holds them).
void ListMissingMediaFiles(const gamedata::Json& document, const std::string& folder) {
    std::set<std::string> named;
    CollectMediaFiles(document, named);
    std::vector<std::string> missing;
    const std::filesystem::path data(folder);
    for (const std::string& name : named) {
        std::error_code error;
        // A name counts as present when it lies in the data folder or in the folder above it. The
        // error_code overloads return false instead of throwing, so a path that cannot be examined
        // is listed as missing.
        if (!std::filesystem::exists(data / name, error) &&
            !std::filesystem::exists(data.parent_path() / name, error))
            missing.push_back(name);
    }
    if (missing.empty()) return;
    // This is only a notice: the data files are already written, and the build still ends with
    // status 0.
    std::cerr << "velk-gamedata: " << missing.size() << " of the " << named.size()
              << " pictures, sounds and music files the game names are not in " << folder
              << ": build writes the data files only, so put them there (for the demo: "
                 "build/tools/demoassets/velk-demoassets "
              << folder << " draws them, or copy them from build/runtime/Demo):";
    // At most eight names are printed: with 11 missing, eight appear, followed by "and 3 more".
    for (std::size_t i = 0; i < missing.size() && i < 8; ++i) std::cerr << " " << missing[i];
    if (missing.size() > 8) std::cerr << " and " << missing.size() - 8 << " more";
    std::cerr << "\n";
}

// The value returned here becomes the exit status of the tool. The flag is false for a wrong call
// and true where main answers a request for help.
int Usage() {
    return velk::tools::PrintUsage(kUsage, false);
}

// One option of `build` at argv[i] (`next` the argument after it, or null); advances `i` past a
// value it takes. False when `argument` is no option of `build`; throws on a value it cannot use.
bool ParseBuildOption(const std::string& argument, const char* next,
                      gamedata::GameBuildOptions& options, int& i) {
    // Handled before the check of `next` because it takes no value and may be the last argument.
    if (argument == "--oldest") {
        options.oldest = true;
        return true;
    }
    // Neither `options` nor `i` has changed at this point, so the caller can go on to treat the
    // argument as a path.
    if (argument != "--text" && argument != "--form" && argument != "--seeds") return false;
    if (next == nullptr) throw std::runtime_error(argument + " needs a value");
    const std::string value = next;
    // `i` now stands on the value, and the caller's own loop increment steps past it. Without this
    // the value would be read again as a path.
    ++i;
    if (argument == "--text") {
        if (value != "utf8" && value != "codepage") {
            throw std::runtime_error("--text is utf8 or codepage, not " + value);
        }
        options.utf8 = value == "utf8";
    } else if (argument == "--form") {
        if (value != "plain" && value != "protected" && value != "scrambled") {
            throw std::runtime_error("--form is plain, protected or scrambled, not " + value);
        }
        options.form = value;
    } else {
        // Filled locally and copied to the options only after all three numbers pass, so a refused
        // value leaves no partial seeds behind.
        std::array<std::uint8_t, 3> seeds{};
        std::size_t at = 0;
        for (std::size_t n = 0; n < 3; ++n) {
            // The last number has no comma after it; min turns the npos of find into the end of
            // the text. For "7,3,11" the ends are 1, 3 and 6.
            const std::size_t end = std::min(value.find(',', at), value.size());
            const std::string number = value.substr(at, end - at);
            // The length and digit tests come before stoi, so it cannot throw or overflow. The
            // last test wants a comma after the first two numbers and none after the third: "7,3"
            // fails at n = 1, where the text ends too early, and "7,3,11,5" fails at n = 2, where
            // a comma follows.
            if (number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(number) > 255 || (n < 2) != (end < value.size())) {
                throw std::runtime_error("--seeds is three numbers 0 to 255 with commas, not " +
                                         value);
            }
            seeds[n] = static_cast<std::uint8_t>(std::stoi(number));
            // Skips the comma. After the third number this may point past the end, but the loop is
            // over and it is not used again.
            at = end + 1;
        }
        options.seeds = seeds;
    }
    return true;
}

// JSON as dump(2) prints it, but a list of numbers on one line (a map's row of cells, a list of
// settings), so that a loaded map reads as rows.
void PrintCompact(std::ostream& out, const gamedata::Json& j, int indent) {
    // Padding for the members, one level deeper than the bracket that closes them. The opening
    // bracket gets none, because the caller has already written the text before it.
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    if (j.is_array() && !j.empty() &&
        std::all_of(j.begin(), j.end(), [](const gamedata::Json& v) { return v.is_number(); })) {
        out << j.dump();
    } else if (j.is_array() && !j.empty()) {
        out << "[\n";
        for (std::size_t i = 0; i < j.size(); ++i) {
            out << pad;
            PrintCompact(out, j[i], indent + 2);
            out << (i + 1 < j.size() ? ",\n" : "\n");
        }
        out << std::string(static_cast<std::size_t>(indent), ' ') << "]";
    } else if (j.is_object() && !j.empty()) {
        out << "{\n";
        std::size_t i = 0;
        for (const auto& [key, value] : j.items()) {
            // Dumping the key as a JSON string adds the quotes and escapes whatever needs it.
            out << pad << gamedata::Json(key).dump() << ": ";
            PrintCompact(out, value, indent + 2);
            // The items have no index, so `i` counts those already printed, and the last one gets
            // no comma.
            out << (++i < j.size() ? ",\n" : "\n");
        }
        out << std::string(static_cast<std::size_t>(indent), ' ') << "}";
    } else {
        // Single values and empty lists or objects end the recursion here.
        out << j.dump();
    }
}

// What the player would have shown while reading on.
void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::cerr << "velk-gamedata: warning: " << warning << "\n";
    }
}

// The kind is settled in steps: the one given, else the one the name suggests, else the one the
// bytes suggest. Saves and databases branch off early because their readers take the path and open
// the files themselves.
int Decode(const std::string& kindGiven, const std::string& path, std::string gameFolder,
           bool loaded) {
    std::string kind = kindGiven;
    // Called with no bytes, so only the name can decide; an empty result leaves the question open
    // until the file is read.
    if (kind.empty()) kind = gamedata::GuessKind(path, {});
    // The loaded view is that of "Game.dat" and maps only: the others say so before reading.
    if (loaded && !kind.empty() && kind != "basic" && kind != "map") {
        // Called only for its refusal, hence the empty bytes. The save and database branches below
        // do not look at `loaded`. An unknown kind passes, as the bytes may still show a map.
        gamedata::DecodeLoaded({}, kind, path);
    }
    if (kind == "save") {
        if (gameFolder.empty()) gameFolder = gamedata::GuessGameFolder(path);
        std::cout << gamedata::DecodeSave(path, gameFolder).dump(2) << "\n";
        return 0;
    }
    std::vector<std::string> warnings;
    if (kind == "database") {
        const gamedata::Json description = gamedata::DecodeDatabase(path, &warnings);
        PrintWarnings(warnings);
        std::cout << description.dump(2) << "\n";
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeDataFile(path, bytes)) {
        std::cerr << "velk-gamedata: cannot read " << path << "\n";
        return 1;
    }
    // The second attempt, now with the contents; it may still come back empty, which the branches
    // below allow for.
    if (kind.empty()) kind = gamedata::GuessKind(path, bytes);
    gamedata::Json description;
    if (loaded) {
        // The decoded result is dropped: the call serves to settle `kind` for the next line. It
        // gets no warnings list, so the warnings printed come from the loaded reading alone.
        if (kind.empty()) gamedata::DecodeByContent(bytes, path, kind);
        description = gamedata::DecodeLoaded(bytes, kind, path, &warnings);
    } else if (kind == "replay") {
        description = gamedata::DecodeReplayFile(bytes);
    } else if (kind.empty()) {
        description = gamedata::DecodeByContent(bytes, path, kind, &warnings);
    } else {
        description = gamedata::DecodeFile(bytes, kind, path, &warnings);
    }
    PrintWarnings(warnings);
    if (loaded) {
        PrintCompact(std::cout, description, 0);
        std::cout << "\n";
    } else {
        std::cout << description.dump(2) << "\n";
    }
    return 0;
}

// velk-gamedata saveform: a save written again in another of the forms the player reads.
int WriteSaveForm(int argc, char** argv) {
    SaveForm form;
    // Used unless --plain is given. They must not all be 0, which would ask for a plain body.
    std::array<std::uint8_t, 3> seeds{7, 3, 11};
    std::string gameFolder;
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that lacks its value fails this test and the path test too, so it ends in the
        // usage text.
        if (argument == "--format" && i + 1 < argc) {
            const std::string number = argv[++i];
            // The checks run left to right, so stoi only sees one to three digits, and the
            // accepted number fits the 16-bit field.
            if (number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(number) < SaveForm::kOldest || std::stoi(number) > SaveForm::kNewest) {
                std::cerr << "velk-gamedata: the format is a number from " << SaveForm::kOldest
                          << " to " << SaveForm::kNewest << ", not \"" << number << "\"\n";
                return 2;
            }
            form.format = static_cast<std::int16_t>(std::stoi(number));
        } else if (argument == "--codepage") {
            form.utf8 = false;
        } else if (argument == "--replay") {
            form.withReplay = true;
        } else if (argument == "--plain") {
            seeds = {0, 0, 0};
        } else if (argument == "--game" && i + 1 < argc) {
            gameFolder = argv[++i];
        } else if (!argument.empty() && argument[0] != '-') {
            paths.push_back(argument);
        } else {
            return Usage();
        }
    }
    if (paths.size() != 2) return Usage();
    // For "GAME/Save/a.sav" the guess is GAME, or GAME/Data when only that one holds BasicData.
    if (gameFolder.empty()) gameFolder = gamedata::GuessGameFolder(paths[0]);
    // The whole result is built in memory first. A save that cannot be converted throws here,
    // before the output file is touched.
    const std::vector<std::uint8_t> bytes =
        gamedata::ConvertSave(paths[0], gameFolder, form, seeds);
    std::string why;
    if (!gamedata::SaveBytes(paths[1], bytes, &why)) {
        std::cerr << "velk-gamedata: cannot write " << paths[1] << ": " << why << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if (argc < 2) return Usage();
    // Data files are read through the game library, with UTF-8 paths as in the player; a tool
    // leaves no library log behind.
    ZiDaz::EnableLogOutput(0);
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    const std::string command = argv[1];
    try {
        if (command == "encode" && argc == 4) {
            std::ifstream in(argv[2]);
            if (!in) {
                std::cerr << "velk-gamedata: cannot open " << argv[2] << "\n";
                return 1;
            }
            const auto document = gamedata::Json::parse(in);
            // One description can give several files, as a database does. The first failure stops
            // the loop, and files written before it stay.
            for (const auto& [path, bytes] : gamedata::EncodeDocumentFiles(document, argv[3])) {
                std::string why;
                if (!gamedata::SaveBytes(path, bytes, &why)) {
                    std::cerr << "velk-gamedata: cannot write " << path << ": " << why << "\n";
                    return 1;
                }
            }
            return 0;
        }
        if (command == "build" && argc >= 4) {
            gamedata::GameBuildOptions options;
            std::vector<std::string> paths;
            for (int i = 2; i < argc; ++i) {
                const std::string argument = argv[i];
                bool option = false;
                // Caught here rather than by the outer handler so that a bad option value also
                // shows the usage text.
                try {
                    // `i` is passed by reference and moves on when the option takes a value; the
                    // null pointer tells the parser that no argument follows.
                    option = ParseBuildOption(argument, i + 1 < argc ? argv[i + 1] : nullptr,
                                              options, i);
                } catch (const std::runtime_error& e) {
                    std::cerr << "velk-gamedata: " << e.what() << "\n";
                    return Usage();
                }
                if (!option) {
                    if (argument.empty() || argument[0] == '-') return Usage();
                    paths.push_back(argument);
                }
            }
            if (paths.size() != 2) return Usage();
            std::ifstream in(paths[0]);
            if (!in) {
                std::cerr << "velk-gamedata: cannot open " << paths[0] << "\n";
                return 1;
            }
            const gamedata::Json document = gamedata::Json::parse(in);
            gamedata::WriteGameFolder(document, paths[1], options);
            // Comes after the writing, so missing pictures or sounds do not keep the data files
            // from being made.
            ListMissingMediaFiles(document, paths[1]);
            return 0;
        }
        if (command == "replay" && argc == 4) {
            std::ifstream in(argv[2]);
            if (!in) {
                std::cerr << "velk-gamedata: cannot open " << argv[2] << "\n";
                return 1;
            }
            std::string why;
            // The replay bytes are complete before SaveBytes is entered, so a faulty description
            // throws without touching the output.
            if (!gamedata::SaveBytes(argv[3], gamedata::WriteReplayFile(gamedata::Json::parse(in)),
                                     &why)) {
                std::cerr << "velk-gamedata: cannot write " << argv[3] << ": " << why << "\n";
                return 1;
            }
            return 0;
        }
        if (command == "saveform" && argc >= 4) return WriteSaveForm(argc, argv);
        if (command == "decode" && argc >= 3) {
            std::string kind, gameFolder, path;
            bool loaded = false;
            for (int i = 2; i < argc; ++i) {
                const std::string argument = argv[i];
                if ((argument == "--kind" || argument == "--game") && i + 1 < argc) {
                    (argument == "--kind" ? kind : gameFolder) = argv[++i];
                } else if (argument == "--loaded") {
                    loaded = true;
                } else if (!argument.empty() && argument[0] != '-' && path.empty()) {
                    path = argument;
                } else {
                    return Usage();
                }
            }
            if (path.empty()) return Usage();
            // The list is wrapped in separators so that its first and last entries match like the
            // others, and the comma after the kind keeps "common" from matching inside
            // "commonevent".
            if (!kind.empty() && std::string(", ")
                                         .append(gamedata::kDecodeKinds)
                                         .append(", ")
                                         .find(", " + kind + ",") == std::string::npos) {
                std::cerr << "velk-gamedata: no kind \"" << kind << "\"; the kinds are "
                          << gamedata::kDecodeKinds << "\n";
                return 2;
            }
            return Decode(kind, path, gameFolder, loaded);
        }
    } catch (const std::exception& e) {
        // Parse errors, refused files and failed conversions from the commands above end here with
        // status 1.
        std::cerr << "velk-gamedata: " << e.what() << "\n";
        return 1;
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments.
    return Usage();
}
