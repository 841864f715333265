#include "runtime/data/MapData.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/base/GameFolderFiles.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

std::string FormatOne(const std::string& format, const std::string& value) {
    const std::size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

// A map event takes at least its fixed fields and one page.
constexpr std::size_t kMinEventBytes = 1 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 1;

// Reads the little-endian int32 cells of a stored layer straight into the layer, so that a
// layer read from the file is written once and not first filled with empty tiles.
struct StoredCells {
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::int32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::int32_t*;
    using reference = std::int32_t;
    const std::uint8_t* p;

    std::int32_t operator*() const {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
    }
    StoredCells& operator++() {
        p += 4;
        return *this;
    }
    StoredCells operator++(int) {
        StoredCells before = *this;
        p += 4;
        return before;
    }
    bool operator==(const StoredCells& other) const { return p == other.p; }
    bool operator!=(const StoredCells& other) const { return p != other.p; }
};

}  // namespace

Game_MapHeader::Game_MapHeader() : name(TranslateMessageUtf8(u"なし")) {}

Game_MapData::Game_MapData() {
    ResetLayers();
}

void Game_MapData::ResetLayers() {
    const std::size_t cells = static_cast<std::size_t>(std::max(header.width, 0)) *
                              static_cast<std::size_t>(std::max(header.height, 0));
    for (auto& layer : layers) layer.assign(cells, kNoTile);
}

std::int32_t Game_MapData::FindEventIndex(std::int32_t eventId) const {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].id == eventId) return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool ReadMapFile(Game_MapData& map, const std::string& fileName, const std::string& dataFolder,
                 Game_EventPageTable* pages) {
    const std::string path = dataFolder + fileName;
    std::vector<std::uint8_t> bytes;
    if (!fileName.empty() && gamefolder::RefuseOutsideDataName(dataFolder, fileName)) return false;
    if (fileName.empty() || !ReadWholeDataFile(path, bytes)) {
        const std::string text =
            fileName.empty()
                ? std::string(TranslateMessageUtf8(
                      u"マップファイル名が設定されていないマップに移動しようとしました。"))
                : FormatOne(TranslateMessageUtf8(u"マップファイル %s がありません"), path);
        GetDataFileServices().showMessageBox(text, TranslateMessageUtf8(u"読み込みエラー"));
        return false;
    }
    TheDataFileBuffer.Load(std::move(bytes));
    const MapReadResult result = ParseMapFile(map, path, fileName, pages);
    TheDataFileBuffer.Release();
    return result == MapReadResult::Ok;
}

bool ReadMapEvents(Game_MapData& map, Game_EventPageTable* pages) {
    DataFileBuffer& b = TheDataFileBuffer;
    const std::int32_t count = map.header.eventCount;
    if (count < 0 || static_cast<std::size_t>(count) > b.Remaining() / kMinEventBytes) {
        b.MarkDamaged();
        return false;
    }
    map.events.clear();
    map.events.reserve(static_cast<std::size_t>(count));
    // The records' lists and texts go to an arena of their own, which the records' last holder
    // frees at once. Its first chunk is sized by the records' bytes, which their lists and texts
    // take about twice.
    map.eventStorage = std::make_shared<RecordArena>(2 * b.Remaining());
    const RecordStorage& storage = map.eventStorage;
    // The page table takes each event just read, while its pieces are still in the cache.
    Game_EventPageTable inFileOrder;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!map.events.emplace_back(ToBeRead{}).Read(storage)) return false;
        if (pages) inFileOrder.Add(map.events.back());
    }
    // Each event moves in front of every earlier event with a larger id; equal ids keep their
    // file order.
    std::vector<std::uint32_t> order(map.events.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t c) {
        return map.events[a].id < map.events[c].id;
    });
    const bool sorted = std::is_sorted(order.begin(), order.end());
    if (!sorted) {
        std::vector<Game_EventData> sorted;
        sorted.reserve(order.size());
        for (const std::uint32_t i : order) sorted.push_back(std::move(map.events[i]));
        map.events = std::move(sorted);
    }
    if (pages) *pages = sorted ? std::move(inFileOrder) : inFileOrder.Reordered(order);
    return true;
}

MapReadResult ParseMapFile(Game_MapData& map, const std::string& path, const std::string& fileName,
                           Game_EventPageTable* pages) {
    DataFileBuffer& b = TheDataFileBuffer;
    map.header = Game_MapHeader{};
    for (auto& layer : map.layers) layer.clear();
    map.events.clear();

    auto damaged = [&] {
        HandleDamagedDataFile(path);
        return MapReadResult::Damaged;
    };

    if (b.Size() < kMapHeaderSize + 5) return damaged();
    const std::uint8_t* raw = b.bytes.data();
    ScrambledHeader header;
    header.seeds = {raw[0], raw[3], raw[9]};
    header.check = raw[2];
    header.form = std::memcmp(raw + 10, "VELKM", 5) == 0 ? ScrambledHeaderForm::Plain
                                                         : ScrambledHeaderForm::Scrambled;
    if (header.form == ScrambledHeaderForm::Scrambled) {
        std::uint8_t unused = 0;
        UnscrambleDataFile(b.bytes.data(), kMapHeaderSize, b.Size(), 3, header.seeds.data(),
                           kNoCheck, unused, {});
    }
    b.utf8 = raw[16] == 'U';
    b.position = static_cast<std::int32_t>(kMapHeaderSize);
    b.Skip(4);
    const std::uint8_t format = b.ReadByte();
    if (format != 'e' && format != 'f') {
        GetDataFileServices().showMessageBox(
            FormatOne(
                TranslateMessageUtf8(u"エラー：マップデータ %s "
                                     u"が破損しているか、\r\nマップファイル形式ではありません。"),
                fileName),
            TranslateMessageUtf8(u"マップ移動エラー"));
        return MapReadResult::NotAMap;
    }

    Game_MapHeader& h = map.header;
    h.name = b.ReadString(kMapNameLimit);
    h.tileSetNumber = b.ReadInt32();
    h.width = b.ReadInt32();
    h.height = b.ReadInt32();
    h.eventCount = b.ReadInt32();
    // A side no map has is damage even with no cells: steps and scrolls double it.
    if (b.damaged || h.width < 0 || h.height < 0 || h.eventCount < 0 || h.width > kMaxMapCells ||
        h.height > kMaxMapCells)
        return damaged();
    // The layer data, or the int32 -1 when the map stores none. Stored layers must lie in the
    // file before they are made: a few bytes must not be able to ask for a huge map.
    const bool layersStored =
        !(b.Has(4) && std::memcmp(b.bytes.data() + b.position, "\xFF\xFF\xFF\xFF", 4) == 0);
    // Below 2^62: no product of two int32 sizes wraps.
    const std::uint64_t cells =
        static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    if (layersStored ? cells > b.Remaining() / (3 * 4)
                     : cells > static_cast<std::uint64_t>(kMaxMapCells)) {
        return damaged();
    }
    if (!layersStored) {
        map.ResetLayers();
        b.Skip(4);
    } else {
        for (auto& layer : map.layers) {
            const std::uint8_t* p = b.bytes.data() + b.position;
            layer.assign(StoredCells{p}, StoredCells{p + cells * 4});
            b.Skip(cells * 4);
        }
    }

    if (!ReadMapEvents(map, pages)) return damaged();
    b.Skip(1);
    if (b.damaged) return damaged();
    if (!FinalDataFileCheck(b, kMapHeaderSize, header, path)) return MapReadResult::Damaged;
    return MapReadResult::Ok;
}
