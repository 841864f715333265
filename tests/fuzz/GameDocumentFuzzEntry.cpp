#include "fuzz/GameDocumentFuzzEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "Source/Library/Main/DxChar.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/DataFileIo.h"
#include "tools/gamedata/GameDocument.h"

namespace {

using gamedata::Json;

// The description as the writers take it: read into the records and printed as decoding prints
// them, so that fields left out stand at their defaults.
Json Normalized(const Json& doc) {
    const std::string kind = doc.at("kind").get<std::string>();
    Json data = doc.at("data");
    gamedata::UnescapeBinaryTexts(data);
    if (kind == "basic") {
        Game_BasicData d;
        gamedata::FromJson(data, d);
        return gamedata::ToJson(d);
    }
    if (kind == "tileset") {
        Game_TileSetList list;
        gamedata::FromJson(data, list);
        return gamedata::ToJson(list);
    }
    if (kind == "map") {
        Game_MapData map;
        gamedata::FromJson(data, map);
        return gamedata::ToJson(map);
    }
    if (kind == "database") {
        Game_Database db;
        gamedata::FromJson(data, db);
        return gamedata::ToJson(db);
    }
    Game_CommonEventList list;
    std::vector<int> sections;
    gamedata::FromJson(data, list, sections);
    return gamedata::ToJson(list, sections);
}

struct QuietServices {
    DataFileServices saved = GetDataFileServices();
    QuietServices() {
        DataFileServices& s = GetDataFileServices();
        s.showMessageBox = [](const std::string&, const std::string&) {};
        s.reportRuntimeError = [](const std::string&, const std::string&, const std::string&) {};
        s.scriptLocation = []() { return std::string(); };
        s.exitProgram = [](int) {};
        s.damagedFile = [](const std::string&) {};
    }
    ~QuietServices() { GetDataFileServices() = saved; }
};

}  // namespace

std::string GameRoundTripMismatch(const gamedata::Json& game, const std::string& folder,
                                  const gamedata::GameBuildOptions& options) {
    namespace fs = std::filesystem;
    QuietServices quiet;
    gamedata::WriteGameFolder(game, folder, options);
    // The player reads every file's code-page text in the code page of the game's character set.
    struct CharSet {
        std::int32_t saved = GameCharSetIndex;
        ~CharSet() { GameCharSetIndex = saved; }
    } charSet;
    const auto files = gamedata::GameFileDocuments(game);
    {
        Game_BasicData d;
        gamedata::FromJson(files.front().second.at("data"), d);
        const std::int32_t set = d.settingBytes.size() > 17 ? d.settingBytes[17] : 1;
        GameCharSetIndex = set >= 1 && set < kGameCharSetCount ? set : 1;
    }
    for (const auto& [path, doc] : files) {
        const std::string kind = doc.at("kind").get<std::string>();
        const std::string full = (fs::path(folder) / path).string();
        Json decoded;
        try {
            if (kind == "database") {
                decoded = gamedata::DecodeDatabase(full + ".dat");
            } else {
                std::vector<std::uint8_t> bytes;
                if (!ReadWholeDataFile(full, bytes)) return path + ": cannot be read";
                decoded = gamedata::DecodeFile(bytes, kind, path);
            }
        } catch (const std::exception& e) {
            return path + ": " + e.what();
        }
        gamedata::UnescapeBinaryTexts(decoded);
        Json expected = Normalized(doc);
        // A database's kind is which of the three files it is, not a value the file stores.
        if (kind == "database") {
            expected.erase("databaseKind");
            decoded.at("data").erase("databaseKind");
        }
        if (options.oldest && kind == "commonevent") {
            for (Json& record : expected) record.erase("sections");
            for (Json& record : decoded.at("data")) record.erase("sections");
        }
        if (decoded.at("data") != expected) {
            return path + ":\n  described " + expected.dump() + "\n  read back " +
                   decoded.at("data").dump();
        }
    }
    return "";
}

namespace {

// One scratch folder per process, removed at exit.
std::string scratchFolder;

void RemoveScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(scratchFolder, error);
}

}  // namespace

int RunGameDocumentFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (scratchFolder.empty()) {
        char pattern[] = "/tmp/velk_gamedoc_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        scratchFolder = pattern;
        std::atexit(&RemoveScratchFolder);
        // The player hands the library UTF-8 paths, as the game's start-up sets it to take.
        ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    }
    const std::string& folder = scratchFolder;
    Json game;
    try {
        game = Json::parse(data, data + size);
        // Only the records' checks are the point here; big maps would only slow the fuzzer.
        gamedata::EncodeGame(game);
    } catch (const std::exception&) {
        return 0;
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::string mismatch;
    try {
        mismatch = GameRoundTripMismatch(game, folder);
    } catch (const std::exception&) {
        // A file the folder cannot take (the file system's limits) is refused, not misread.
        return 0;
    }
    if (!mismatch.empty()) std::abort();
    return 0;
}
