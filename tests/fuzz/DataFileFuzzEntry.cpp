/*
 * Runs one input through one reader of data files or save parts, and aborts when what the reader
 * left breaks its rules. The first byte picks the reader; the rest reaches it through the global
 * TheDataFileBuffer or TheSaveStream, as a plain byte vector, or as two scratch files for the
 * database. Move routes, system states and variables are also written back and read again, which
 * must lose nothing. Guard objects silence the services and drawing hooks while a reader runs and
 * restore them afterwards, because these are shared by all inputs of the process.
 */
#include "fuzz/DataFileFuzzEntry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/data/ArchiveKey.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/MapData.h"
#include "runtime/data/SaveStream.h"
#include "runtime/data/TileSet.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_InputReplay.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// A page read from a file ends its commands with the end-of-list code; an event that stores no
// pages keeps its default page as it is.
void CheckPage(const Game_EventPage& page) {
    Check(page.contactBytes.size() >= 3);
    // A page equal to a default-built one passes without an end code. For the others the empty
    // test comes first, since back() on an empty list is undefined.
    Check(page == Game_EventPage{} ||
          (!page.commands.empty() && page.commands.back().Code() == kEndOfListCode));
}

// Silences the data file services for as long as the object lives. The destructor does the
// restoring, so every way out of the scope that holds the object is covered.
struct QuietServices {
    // A copy, not a reference: the constructor overwrites the live services in place.
    DataFileServices saved = GetDataFileServices();
    // Reading "Game.dat" sets the character set and the UI language; an input leaves them as
    // they were.
    std::int32_t savedLanguage = UiLanguage;
    std::int32_t savedCharSet = GameCharSetIndex;
    QuietServices() {
        DataFileServices& s = GetDataFileServices();
        s.showMessageBox = [](const std::string&, const std::string&) {};
        s.reportRuntimeError = [](const std::string&, const std::string&, const std::string&) {};
        s.scriptLocation = []() { return std::string(); };
        s.exitProgram = [](int) {};
        s.damagedFile = [](const std::string&) {};
    }
    ~QuietServices() {
        GetDataFileServices() = saved;
        UiLanguage = savedLanguage;
        GameCharSetIndex = savedCharSet;
    }
};

// The database reader reads its two files by name: they are written into a scratch folder of the
// process's own (below the temporary folder, which the fuzz runs keep in memory), removed at exit.
std::string databaseFolder;

void RemoveDatabaseFolder() {
    // The overload with an error code does not report a failed removal by throwing; an exception
    // that left an exit handler would end the process through std::terminate.
    std::error_code error;
    std::filesystem::remove_all(databaseFolder, error);
}

bool WriteScratchFile(const std::filesystem::path& path, const std::uint8_t* data,
                      std::size_t size) {
    // Truncating drops what the previous input wrote, so a shorter file does not keep an old tail.
    // A file that cannot be opened leaves the stream failed, and the result is then false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Reads a database from the ".dat" and ".project" files the input holds. A database read whole
// has every entry sized to its type's number and text fields, and every definition's per-field
// lists sized to its field names.
void RunDatabaseFiles(const std::vector<std::uint8_t>& file) {
    // The first two bytes are the length of the ".dat" part, so a shorter input has nothing to
    // split.
    if (file.size() < 2) return;
    // The folder is made on the first input that gets here and reused by later ones; a name that
    // is no longer empty marks it as made.
    if (databaseFolder.empty()) {
        // A name no other process took: the folder is made new, never reused.
        std::random_device random;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path();
        for (int attempt = 0; databaseFolder.empty(); ++attempt) {
            // create_directory gives false both for a folder that exists and for a failure, and
            // either way another name is tried. After 100 attempts without success the run stops
            // instead of looping for good.
            if (attempt == 100) std::abort();
            const std::filesystem::path folder =
                temporary / ("velk_dbfuzz_" + std::to_string(random()) + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(folder, error)) databaseFolder = folder.string();
        }
        // Exit handlers run in the reverse order of registration and construction, so
        // databaseFolder, constructed earlier, is still alive when the handler reads it.
        std::atexit(&RemoveDatabaseFolder);
        std::filesystem::create_directories(std::filesystem::path(databaseFolder) / "BasicData");
    }
    const std::size_t rest = file.size() - 2;
    // The length is little-endian and capped at what is left. Bytes 0x10 0x01 ask for 272 bytes;
    // if only 100 follow, all 100 go to the ".dat" file and the ".project" file is empty.
    const std::size_t datSize = std::min<std::size_t>(file[0] | (file[1] << 8), rest);
    const std::filesystem::path base = std::filesystem::path(databaseFolder) / "BasicData";
    if (!WriteScratchFile(base / "DataBase.dat", file.data() + 2, datSize) ||
        !WriteScratchFile(base / "DataBase.project", file.data() + 2 + datSize, rest - datSize))
        return;
    // The version is a global, so it is put back below whether or not the load succeeds, and the
    // next input starts from the same value.
    const std::int32_t savedVersion = DatabaseFileVersion;
    Game_Database db(Game_Database::QuietConstruction{});
    if (LoadDatabaseFiles(db, databaseFolder + "/", "BasicData/DataBase")) {
        Check(DatabaseFileVersion >= 0xC0 && DatabaseFileVersion <= 0xC2);
        for (const Game_DatabaseType& type : db.types) {
            for (const Game_DatabaseEntry& entry : type.entries) {
                Check(entry.numbers.size() == static_cast<std::size_t>(type.NumberFieldCount()));
                Check(entry.strings.size() == static_cast<std::size_t>(type.StringFieldCount()));
            }
        }
        for (const Game_DatabaseTypeInfo& info : db.typeInfos) {
            const std::size_t fields = info.fieldNames.size();
            Check(info.fieldTexts.size() == fields && info.fieldStringLists.size() == fields &&
                  info.fieldNumberLists.size() == fields && info.initialValues.size() == fields);
        }
    }
    DatabaseFileVersion = savedVersion;
}

// A save part's bytes with the format and text flag its prefix names.
bool BeginSavePart(std::vector<std::uint8_t>& file) {
    if (file.size() < 3) return false;
    // Gives a format from 90 to 140. Prefix bytes 0x34 0x01 make 308, the remainder by 51 is 2,
    // and the format is 92. Bit 0 of the third byte is the text flag, and the part itself starts
    // at the fourth.
    const auto format = static_cast<std::int16_t>(90 + (file[0] | (file[1] << 8)) % 51);
    const bool utf8 = (file[2] & 1) != 0;
    TheSaveStream.BeginRead(std::vector<std::uint8_t>(file.begin() + 3, file.end()), utf8, format);
    return true;
}

// Writes a part with its measuring pass first; the two passes must agree.
template <typename Write>
std::vector<std::uint8_t> WritePart(Write write) {
    // The callback runs twice, first to count and then to write, so it must not change what it
    // writes between the passes.
    TheSaveStream.BeginWrite(true);
    write();
    const std::int32_t measured = TheSaveStream.position;
    TheSaveStream.BeginWrite(false, static_cast<std::size_t>(measured));
    write();
    Check(TheSaveStream.position == measured);
    // Copied out of the shared stream, so the result stays valid when a caller starts the next
    // read or write on it.
    return {TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + measured};
}

// Nothing is drawn or shown while a system-state part is read.
struct NoDrawing {
    // Holds the hooks as they were before the constructor's body swaps in a default set.
    SystemStateDrawing saved = GetSystemStateDrawing();
    NoDrawing() { GetSystemStateDrawing() = SystemStateDrawing{}; }
    ~NoDrawing() { GetSystemStateDrawing() = saved; }
};

}  // namespace

int RunDataFileFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Declared before the switch, so it covers every reader and restores the services on return.
    QuietServices quiet;
    // The remainder keeps any first byte within the range of readers.
    const int reader = data[0] % kFuzzReaderCount;
    std::vector<std::uint8_t> file(data + 1, data + size);
    DataFileBuffer& b = TheDataFileBuffer;
    switch (reader) {
        case kFuzzBasicData: {
            Game_BasicData basic;
            b.Load(std::move(file));
            if (ParseBasicData(basic, "", false)) {
                // These are lower bounds: longer lists pass as well.
                Check(basic.settingBytes.size() >= 35 && basic.settingNumbers.size() >= 22 &&
                      basic.settingTexts.size() >= 13);
                Check(GameCharSetIndex >= 0 && GameCharSetIndex < kGameCharSetCount);
            }
            break;
        }
        case kFuzzMapFile: {
            Game_MapData map;
            Game_EventPageTable pages;
            b.Load(std::move(file));
            // One call fills both the map and the page table, and the checks below compare the two
            // with each other.
            if (ParseMapFile(map, "", "", &pages) == MapReadResult::Ok) {
                // The reader's page table describes the sorted events page by page.
                Check(pages.EventCount() == map.events.size());
                for (std::size_t i = 0; i < map.events.size(); ++i) {
                    const auto& event = map.events[i];
                    Check(pages.PageCountOf(i) == event.pages.size());
                    for (std::size_t k = 0; k < event.pages.size() && k < pages.PageCountOf(i);
                         ++k) {
                        const Game_PageSetUp& set = pages.PagesOf(i)[k];
                        const Game_EventPage& page = event.pages[k];
                        Check(pages.GraphicName(set) == page.graphicFile);
                        // The count is compared first because std::equal takes its length from
                        // page.contactBytes alone; with a smaller count in the table it would read
                        // past the table's bytes.
                        Check(set.contactCount == page.contactBytes.size() &&
                              std::equal(page.contactBytes.begin(), page.contactBytes.end(),
                                         pages.ContactBytes(set)));
                        Check(set.condition == page.condition &&
                              set.routeCommands == page.movement.commands.Shared());
                    }
                }
                // The casts come before the multiplication, so the product is worked out in
                // std::size_t. A map 20 wide and 15 high needs 300 cells in each layer.
                const auto cells = static_cast<std::size_t>(map.header.width) *
                                   static_cast<std::size_t>(map.header.height);
                for (const auto& layer : map.layers) Check(layer.size() == cells);
                Check(map.events.size() == static_cast<std::size_t>(map.header.eventCount));
                // Starts at 1 to compare neighbours, so a map with no event or one event passes.
                // Equal ids are allowed; only a falling id is an error.
                for (std::size_t i = 1; i < map.events.size(); ++i) {
                    Check(map.events[i - 1].id <= map.events[i].id);
                }
                for (const auto& event : map.events) {
                    for (const auto& page : event.pages) CheckPage(page);
                }
            }
            break;
        }
        case kFuzzTileSetData: {
            Game_TileSetList list;
            b.Load(std::move(file));
            if (ParseTileSetData(list, "")) {
                for (const auto& set : list.tileSets) {
                    // The image slots must match exactly, while the tags and flags only have a
                    // minimum of 32.
                    Check(set.imageFiles.size() == kTileSetImageSlots);
                    Check(set.chipTags.size() >= 32 && set.chipFlags.size() >= 32);
                }
            }
            break;
        }
        case kFuzzArchiveKey: {
            // Short inputs are spread over the key file's size so that the block is reached.
            if (!file.empty() && file.size() < kArchiveKeyFileSize) {
                // The input is repeated until the size is reached: three bytes A B C become A B C
                // A B C and so on. An empty input is left out above, as the remainder by its size
                // would be undefined.
                std::vector<std::uint8_t> grown(kArchiveKeyFileSize);
                for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = file[i % file.size()];
                file = std::move(grown);
            }
            std::string extension = "velk";
            const std::string key = ParseArchiveKeyFile(std::move(file), extension);
            // Only the length has an upper limit; an empty key passes too.
            Check(key.size() <= kArchiveKeyMaxLength);
            break;
        }
        case kFuzzSaveMoveRoute: {
            TheSaveStream.BeginRead(std::move(file), true, SaveStream::kCurrentFormat);
            Game_MoveRoute route;
            if (route.Read(true)) {
                // Success and an overrun must not come together: a route built from bytes past the
                // end has to be refused.
                Check(!TheSaveStream.overrun);
                Check(route.commands.size() <= kMaxMoveRouteCommands);
                // What was read writes a record that reads back equal, and the measuring pass
                // counts exactly the bytes written.
                TheSaveStream.BeginWrite(true);
                route.WriteSave();
                const std::int32_t measured = TheSaveStream.position;
                TheSaveStream.BeginWrite(false, static_cast<std::size_t>(measured));
                route.WriteSave();
                // Stricter than WritePart: the buffer's size must match the measured count too,
                // not just the final position.
                Check(TheSaveStream.position == measured &&
                      TheSaveStream.buffer.size() == static_cast<std::size_t>(measured));
                TheSaveStream.BeginRead(TheSaveStream.buffer, true, SaveStream::kCurrentFormat);
                Game_MoveRoute again;
                Check(again.Read(true) && again == route);
            }
            TheSaveStream.Release();
            break;
        }
        case kFuzzEventRecord: {
            b.Load(std::move(file));
            // The record is read on its own, with no file reader in front of it, so the text flag
            // is set here and each input of this case is read as UTF-8.
            b.utf8 = true;
            Game_EventData event;
            if (event.Read()) {
                for (const auto& page : event.pages) CheckPage(page);
            }
            break;
        }
        case kFuzzSystemStatePart: {
            NoDrawing quietDrawing;
            // A part too short for its prefix is refused before TheSaveStream is touched, so
            // leaving without a release is fine.
            if (!BeginSavePart(file)) break;
            Game_SystemState state{Game_SystemState::QuietConstruction{}};
            if (state.ReadSave()) {
                Check(!TheSaveStream.overrun);
                // What was read writes a part that reads back to the same part.
                const std::vector<std::uint8_t> written = WritePart([&] { state.WriteSave(); });
                // Read back in the current format, whatever format the prefix named. That is why
                // the second writing is compared with the first one and not with the input, which
                // may be in another format.
                TheSaveStream.BeginRead(written, true, SaveStream::kCurrentFormat);
                Game_SystemState again{Game_SystemState::QuietConstruction{}};
                Check(again.ReadSave());
                Check(WritePart([&] { again.WriteSave(); }) == written);
            }
            TheSaveStream.Release();
            break;
        }
        case kFuzzVariablesPart: {
            if (!BeginSavePart(file)) break;
            Game_Variables store{Game_Variables::QuietConstruction{}};
            if (store.Load(false)) {
                Check(!TheSaveStream.overrun);
                // Limits how far the counts in a damaged part can make the lists grow.
                Check(store.numberLists.size() <= 9999 && store.commonSelfIntegers.size() <= 10000);
                const std::vector<std::uint8_t> written = WritePart([&] { store.Save(); });
                TheSaveStream.BeginRead(written, true, SaveStream::kCurrentFormat);
                Game_Variables again{Game_Variables::QuietConstruction{}};
                Check(again.Load(false));
                // The contents are compared list by list here, where the system state is compared
                // through its written bytes.
                Check(again.mapEventSelf == store.mapEventSelf &&
                      again.numberLists == store.numberLists && again.strings == store.strings &&
                      again.commonSelfIntegers == store.commonSelfIntegers &&
                      again.commonSelfStrings == store.commonSelfStrings);
            }
            TheSaveStream.Release();
            break;
        }
        case kFuzzDatabaseFiles:
            RunDatabaseFiles(file);
            break;
        case kFuzzReplayPart: {
            // The input is passed without a move, because its size is needed for the limit below.
            TheSaveStream.BeginRead(file, true, SaveStream::kCurrentFormat);
            Game_InputReplay replay{Game_InputReplay::Quiet{}};
            const bool read = replay.Load();
            // Exactly one of the two must hold: a load fails when the stream overran and for no
            // other reason.
            Check(read != TheSaveStream.overrun);
            // Nothing is allocated beyond what the part can hold (two bytes an entry at least).
            Check(replay.counts.size() == replay.values.size());
            // An input of 10 bytes may give 5 entries at most, also when the load failed.
            Check(replay.counts.size() <= file.size() / 2);
            // Loading must leave the playback counters at the start, ready for the first frame.
            Check(replay.runLength == 0 && replay.readIndex == 0 && replay.framesPlayed == 0);
            TheSaveStream.Release();
            break;
        }
    }
    // Reached by all the cases, including those that never loaded the buffer, so no input leaves
    // its bytes to the next one.
    b.Release();
    return 0;
}
