/*
 * Makes font handles on demand, chooses the faces they are made from, and loads the numbered icons
 * shown inside texts. Library calls go through one table of function pointers, and each entry is
 * tested for null before it is called. SelectDefaultFonts has to run first, because it fills the
 * default face, the slot faces and the character sets that EnsureFont and SetFontSlot rely on. A
 * text calls EnsureFont and then reads the handle with Handle. ResetFontCache deletes all handles
 * together, so whoever keeps one must compare the generation counter and fetch it again after a
 * change.
 */
#include "runtime/presentation/FontCache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Main/DxFile.h"
#include "Main/DxFont.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/Windows/DxFontWin.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicCache.h"

FontCache TheFontCache;

namespace {

// The text icons are graphs like any other: gone when every graph is deleted, and their numbers
// must not be deleted again when the icons are loaded anew.
void ForgetIconGraphs(void*) {
    TheFontCache.iconGraphs.clear();
    // The size lists keep their length and only lose their values, so a lookup by icon number
    // stays in range and reads 0.
    TheFontCache.iconWidths.assign(TheFontCache.iconWidths.size(), 0);
    TheFontCache.iconHeights.assign(TheFontCache.iconHeights.size(), 0);
}
// Registers the listener while this file's globals are being set up; the comma expression merely
// gives the constant a value. TheFontCache is defined above it and therefore already exists.
const bool kIconsForgetDeletedGraphs =
    (ZiDaz::AddGraphsDeletedListener(ForgetIconGraphs, nullptr), true);

}  // namespace

namespace {

void LibrarySetGlyphCacheCapacity(int count) {
    ZiDaz::SetGlyphCacheCapacity(count);
}

// Faces are UTF-8 whatever the library's narrow encoding is, so they reach it as UTF-16.
int LibraryCreateFont(const char* face, int size, int thickness, int fontType, int charSet,
                      int edgeSize) {
    ZiDaz::FontCreateParams params;
    ZiDaz::InitFontCreateParams(&params);
    // The converted string must outlive the call, as the library gets a pointer into it.
    const std::u16string wide = ConvertUtf8ToWide(face);
    return ZiDaz::MakeFontHandle(&params, wide.c_str(), size, thickness, fontType, charSet,
                                 edgeSize, 0, -1, 0);
}

void LibraryResetFontHandles() {
    ZiDaz::ResetFontHandles();
}

int LibraryDefaultFont() {
    return ZiDaz::ObtainDefaultFont();
}

int LibraryIsFontFaceInstalled(const char* face, int charSet) {
    const std::u16string wide = ConvertUtf8ToWide(face);
    return ZiDaz::IsFontFaceInstalledWide(wide.c_str(), charSet);
}

void LibrarySetDefaultFontSize(int size) {
    ZiDaz::SetDefaultFontSize(size);
}

void LibrarySetDefaultFontThickness(int thickness) {
    ZiDaz::SetDefaultFontThickness(thickness);
}

void LibrarySetDefaultFontFace(const char* face, int charSet) {
    const std::u16string wide = ConvertUtf8ToWide(face);
    ZiDaz::SetDefaultFontFaceWide(wide.c_str(), charSet);
}

bool LibraryReadWholeFile(const std::string& path, std::string& contents) {
    const int handle = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (handle <= 0) return false;
    const std::int64_t size = ZiDaz::GetFileSizeByPath(path.c_str());
    // An unknown (negative) size counts as empty, and no more than 64 MiB are read.
    contents.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, 1 << 26)), '\0');
    if (!contents.empty()) {
        const int read =
            ZiDaz::ReadFileHandle(contents.data(), static_cast<int>(contents.size()), handle);
        // Cuts the buffer to the bytes that really arrived. A failed read leaves it empty, yet the
        // result is still true, because the file did open.
        contents.resize(static_cast<std::size_t>(std::max(read, 0)));
    }
    ZiDaz::CloseFileHandle(handle);
    return true;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    // Sorted, because LoadTextIcons lets a later file replace an earlier one of the same number:
    // "icon005.png" sorts before "icon5.png", so the latter wins whatever order the system lists
    // them in.
    std::vector<std::string> names = host::FolderNames(folder);
    std::sort(names.begin(), names.end());
    return names;
}

int LibraryLoadIconGraph(const std::string& path) {
    // The graph is not shared through the graphic cache, so the icon list owns it and
    // LoadTextIcons has to destroy it.
    return LoadGraphicUncached(1, 1, nullptr, true, path);
}

void LibraryDestroyGraph(int graph) {
    ZiDaz::DestroyGraph(graph);
}

void LibraryGetGraphSize(int graph, int* width, int* height) {
    ZiDaz::GetGraphSize(graph, width, height);
}

FontCacheLibrary DefaultLibrary() {
    // Value-initialised, so that an entry not set below is null and gets skipped by the callers'
    // tests.
    FontCacheLibrary l{};
    l.setGlyphCacheCapacity = LibrarySetGlyphCacheCapacity;
    l.createFont = LibraryCreateFont;
    l.resetFontHandles = LibraryResetFontHandles;
    l.defaultFont = LibraryDefaultFont;
    l.isFontFaceInstalled = LibraryIsFontFaceInstalled;
    l.setDefaultFontSize = LibrarySetDefaultFontSize;
    l.setDefaultFontThickness = LibrarySetDefaultFontThickness;
    l.setDefaultFontFace = LibrarySetDefaultFontFace;
    l.readWholeFile = LibraryReadWholeFile;
    l.listFolder = ListFolder;
    l.loadIconGraph = LibraryLoadIconGraph;
    l.destroyGraph = LibraryDestroyGraph;
    l.getGraphSize = LibraryGetGraphSize;
    return l;
}

FontCacheLibrary& Library() {
    // Built on first use, so it is ready even for code that runs during start-up. Replacing it
    // assigns into the same object, and references handed out earlier stay valid.
    static FontCacheLibrary library = DefaultLibrary();
    return library;
}

struct FontTypes {
    int normal;
    int edge;
};

// The font types of a variant: 0 is plain, 1 is anti-aliased, and any other number takes the types
// that SelectDefaultFonts chose for the game.
FontTypes TypesOfVariant(const FontCache& cache, int variant) {
    if (variant == 0) return {ZiDaz::DX_FONTTYPE_NORMAL, ZiDaz::DX_FONTTYPE_EDGE};
    if (variant == 1) {
        return {ZiDaz::DX_FONTTYPE_ANTIALIASING_8X8, ZiDaz::DX_FONTTYPE_ANTIALIASING_EDGE_8X8};
    }
    return {cache.normalFontType, cache.edgeFontType};
}

// Variants other than 0 and 1 have no list of their own and share one of those two. With
// antiAliasFlag at 1, variant 2 uses the list of variant 1. EnsureFont and Handle must both map
// through here, or a font made by one would not be found by the other.
int ListVariant(const FontCache& cache, int variant) {
    return variant == 0 || variant == 1 ? variant : (cache.antiAliasFlag != 0 ? 1 : 0);
}

// The game's font name of a slot (string settings 3 to 6), empty when the game has none.
std::string GameFontName(int slot) {
    const auto& texts = TheBasicData.settingTexts;
    const std::size_t index = static_cast<std::size_t>(3 + slot);
    return slot >= 0 && slot < 4 && index < texts.size() ? texts[index] : std::string();
}

int SettingByte(std::size_t index) {
    const auto& bytes = TheBasicData.settingBytes;
    // The byte is read as signed, so 255 becomes -1; a missing one counts as 0.
    return index < bytes.size() ? static_cast<int>(static_cast<std::int8_t>(bytes[index])) : 0;
}

struct FaceRow {
    std::vector<const char*> candidates;
    const char* lastResort;
};

// The faces tried for the game's character set, by its code modulo 100.
const FaceRow* FaceRowOf(int remainder) {
    static const FaceRow japanese{{"Meiryo"}, "MS UI Gothic"};
    static const FaceRow korean{{"Malgun Gothic", "Batang", "Gulim"}, "Malgun Gothic"};
    static const FaceRow traditional{{"Microsoft JhengHei", "微軟正黑體", "PMingLiu", "新細明體"},
                                     "Microsoft JhengHei"};
    static const FaceRow simplified{{"Microsoft YaHei", "黑体", "SimHei", "KaiTi", "楷体", "SimSun",
                                     "宋体", "SimSun-ExtB", "中易宋体"},
                                    "Microsoft YaHei"};
    static const FaceRow western{{"Arial", "Segoe UI", "Times New Roman", "MS Serif", "System"},
                                 "Arial"};
    static const FaceRow euro{{"Segoe UI", "Times New Roman", "MS Serif"}, "Arial"};
    // The remainder keeps the sign of the setting, so negative settings land here together with 0
    // and 1. A setting of 104 leaves 4 and takes the simplified Chinese row.
    if (remainder <= 1) return &japanese;
    switch (remainder) {
        case 2:
            return &korean;
        case 3:
            return &traditional;
        case 4:
            return &simplified;
        case 5:
            return &western;
        case 6:
        case 7:
            return &euro;
        default:
            // SelectDefaultFonts keeps the default face it had when there is no row.
            return nullptr;
    }
}

// True when b stands in a at the offset; whatever follows it in a is ignored. The casts are needed
// because std::tolower is undefined for negative characters.
bool EqualsIgnoringCase(const std::string& a, std::size_t offset, const char* b) {
    for (std::size_t i = 0; b[i] != '\0'; ++i) {
        if (offset + i >= a.size()) return false;
        if (std::tolower(static_cast<unsigned char>(a[offset + i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "icon" + digits question marks + ".png", as the system's file search matches it: letters
// ignoring case, and a run of question marks before a dot takes up to as many characters, so
// that "icon5.png" is found by "icon???.png" too (its number then reads as 5).
bool MatchesIconPattern(const std::string& name, std::size_t digits) {
    // "icon" and ".png" make 8 characters, so three question marks allow lengths from 8 to 11.
    if (name.size() < 8 || name.size() > 8 + digits || !EqualsIgnoringCase(name, 0, "icon")) {
        return false;
    }
    const std::size_t dot = name.size() - 4;
    // The first dot after "icon" must be the one of the extension, which rules out "icon1.2.png".
    // The characters between are not checked for being digits: "icon.png" matches too and its
    // number reads as 0.
    return name.find('.', 4) == dot && EqualsIgnoringCase(name, dot, ".png");
}

int NumberAt(const std::string& text, std::size_t offset, std::size_t count) {
    if (offset >= text.size()) return 0;
    // Reading stops at the first character that is no digit: from "icon5.png" the three characters
    // "5.p" give 5. Text without a number gives 0.
    return std::atoi(text.substr(offset, count).c_str());
}

}  // namespace

FontCacheLibrary& GetFontCacheLibrary() {
    return Library();
}

void ResetFontCacheLibrary() {
    Library() = DefaultLibrary();
}

// Looks up only and makes nothing. Slot and edge size are not clamped here as in EnsureFont, so
// they must already lie in 0..3 and 0..9: edge size 10 of slot 0 would compute list 20, which is
// slot 1 without an edge.
std::int32_t FontCache::Handle(int slot, int size, int edgeSize, int variant) const {
    const int index = ListIndex(slot, edgeSize, ListVariant(*this, variant));
    if (index < 0 || index >= kFontHandleListCount || size < 0) return 0;
    const auto& list = handleLists[static_cast<std::size_t>(index)];
    return static_cast<std::size_t>(size) < list.size() ? list[static_cast<std::size_t>(size)] : 0;
}

void FontCache::EnsureFont(int slot, int size, int thickness, int edgeSize, int variant) {
    FontCacheLibrary& lib = Library();
    // After clamping, the highest list is (3 × 10 + 9) × 2 + 1 = 79, within the 100 lists.
    slot = std::clamp(slot, 0, 3);
    edgeSize = std::clamp(edgeSize, 0, 9);
    size = std::max(size, 0);
    if (lib.setGlyphCacheCapacity) lib.setGlyphCacheCapacity(kFontGlyphCacheCapacity);
    const FontTypes types = TypesOfVariant(*this, variant);
    const int fontType = edgeSize >= 1 ? types.edge : types.normal;
    const std::size_t index =
        static_cast<std::size_t>(ListIndex(slot, edgeSize, ListVariant(*this, variant)));
    // After 101 creations the next request empties everything, even if its font already exists.
    // This has to come before the lists are touched, since the reset refills them. It works on
    // TheFontCache, so this method is meant to be called on that object.
    if (createdCount > kFontCreationLimit) ResetFontCache();
    const std::size_t at = static_cast<std::size_t>(size);
    // A size beyond the list makes it longer: size 250 needs 251 entries. A reset cuts every list
    // back to 200, which is why this is called again after the one below.
    auto grow = [&] {
        if (handleLists[index].size() <= at) handleLists[index].resize(at + 1, 0);
    };
    grow();
    // Thickness is not part of the key: the first request for a size fixes it until the next
    // reset. A negative value left by a failed creation also counts as present, so it is not tried
    // again before then.
    if (handleLists[index][at] != 0) return;
    // This is a reference into slotFaces, not a copy: once the slot is given the default face
    // below, it names that face. The search, the note and the report of the failed face must
    // therefore come before that assignment.
    const std::string& face = slotFaces[static_cast<std::size_t>(slot)];
    const int charSet = slotCharSets[static_cast<std::size_t>(slot)];
    auto create = [&](const std::string& name) {
        return lib.createFont
                   ? lib.createFont(name.c_str(), size, thickness, fontType, charSet, edgeSize)
                   : 0;
    };
    handleLists[index][at] = create(face);
    if (handleLists[index][at] <= 0) {
        // The second try runs with all other handles released, so a failure caused by too many
        // fonts can still succeed.
        ResetFontCache();
        grow();
        handleLists[index][at] = create(face);
        if (handleLists[index][at] <= 0) {
            if (std::find(unmadeFaces.begin(), unmadeFaces.end(), face) == unmadeFaces.end()) {
                unmadeFaces.push_back(face);
                ReportRuntimeError(true, face, "This font was not generable.", "");
            }
            // The slot keeps the default face from here on, so its other sizes and edges do not
            // run into the same failure again.
            slotFaces[static_cast<std::size_t>(slot)] = defaultFace;
            handleLists[index][at] = create(defaultFace);
            // With no font makeable at all the text is still shown, in the library's default
            // font (its built-in one when no system font can be made).
            if (handleLists[index][at] <= 0 && lib.defaultFont) {
                handleLists[index][at] = lib.defaultFont();
            }
        }
    }
    ++createdCount;
    // Raised after the entry is filled, so that texts holding handles from before look them up
    // again.
    ++generation;
}

// The lists have to be zeroed along with the deletion, as Handle would otherwise go on giving out
// deleted handles. The faces already reported as not makeable are kept.
void ResetFontCache() {
    FontCacheLibrary& lib = Library();
    if (lib.resetFontHandles) lib.resetFontHandles();
    TheFontCache.createdCount = 0;
    ++TheFontCache.generation;
    for (auto& list : TheFontCache.handleLists) list.assign(kFontHandleListSize, 0);
}

void SelectDefaultFonts() {
    FontCacheLibrary& lib = Library();
    FontCache& cache = TheFontCache;
    for (int slot = 0; slot < 4; ++slot)
        cache.slotFaces[static_cast<std::size_t>(slot)] = GameFontName(slot);
    if (lib.setDefaultFontSize) lib.setDefaultFontSize(10);
    if (lib.setDefaultFontThickness) lib.setDefaultFontThickness(5);
    if (const FaceRow* row = FaceRowOf(SettingByte(17) % 100)) {
        // The last resort is taken without asking whether it is installed and stands only if no
        // candidate is. On a machine with Gulim but neither Malgun Gothic nor Batang, the Korean
        // row ends at Gulim.
        cache.defaultFace = row->lastResort;
        for (const char* candidate : row->candidates) {
            if (lib.isFontFaceInstalled && lib.isFontFaceInstalled(candidate, -1) != 0) {
                cache.defaultFace = candidate;
                break;
            }
        }
    }
    cache.textCodePage = kTextCodePageUtf8;
    TheSystemState.fontSelectionName = cache.defaultFace;
    if (lib.setDefaultFontFace) lib.setDefaultFontFace(cache.defaultFace.c_str(), kSlotCharSet);
    // Filled only now, because the default face must have been chosen first.
    for (auto& face : cache.slotFaces) {
        if (face.empty()) face = cache.defaultFace;
    }
    cache.slotCharSets.fill(kSlotCharSet);
    ResetFontCache();
    cache.textScale = 100;
    // Setting 14 picks the smoothing: 0 anti-aliased, 1 plain, 2 plain with doubled text scale.
    // Other values keep the font types from before.
    switch (SettingByte(14)) {
        case 0:
            cache.normalFontType = ZiDaz::DX_FONTTYPE_ANTIALIASING_8X8;
            cache.edgeFontType = ZiDaz::DX_FONTTYPE_ANTIALIASING_EDGE_8X8;
            cache.antiAliasFlag = 1;
            break;
        case 1:
            cache.antiAliasFlag = 0;
            cache.normalFontType = ZiDaz::DX_FONTTYPE_NORMAL;
            cache.edgeFontType = ZiDaz::DX_FONTTYPE_EDGE;
            break;
        case 2:
            cache.textScale = 200;
            cache.normalFontType = ZiDaz::DX_FONTTYPE_NORMAL;
            cache.edgeFontType = ZiDaz::DX_FONTTYPE_EDGE;
            break;
        default:
            break;
    }
}

bool SetFontSlot(int slot, const std::string& face) {
    // A slot outside 0..4 is ignored, and the result is true in every case. Slots 0 to 3 are the
    // faces texts are drawn with; slot 4 sets only fontSelectionName.
    if (slot < 0 || slot > 4) return true;
    FontCacheLibrary& lib = Library();
    FontCache& cache = TheFontCache;
    Game_SystemState& state = TheSystemState;
    const std::size_t at = static_cast<std::size_t>(slot);
    if (state.fontNames.size() < 5) state.fontNames.resize(5);
    if (state.fontSelection.size() < 5) state.fontSelection.resize(5);
    // The requested name is recorded even when the face is missing here; fontSelection tells how
    // it went: 1 installed, 0 for an empty name, -1 not installed.
    state.fontNames[at] = face;
    const bool installed = !face.empty() && lib.isFontFaceInstalled &&
                           lib.isFontFaceInstalled(face.c_str(), kSlotCharSet) != 0;
    if (installed) {
        state.fontSelection[at] = 1;
        if (slot < 4) {
            cache.slotFaces[at] = face;
        } else {
            state.fontSelectionName = face;
        }
    } else {
        state.fontSelection[at] = face.empty() ? 0 : -1;
        if (slot < 4) {
            // Without the requested face the slot returns to the game's own font name, and to the
            // default face if the game names none.
            const std::string gameName = GameFontName(slot);
            cache.slotFaces[at] = gameName.empty() ? cache.defaultFace : gameName;
        } else {
            state.fontSelectionName = cache.defaultFace;
        }
    }
    // The lists are not keyed by face, so handles made from the old face would still be found for
    // this slot.
    ResetFontCache();
    return true;
}

void LoadTextIcons() {
    FontCacheLibrary& lib = Library();
    FontCache& cache = TheFontCache;
    ResetFontCache();
    for (const std::int32_t graph : cache.iconGraphs) {
        // Numbers without an icon are stored as 0 and have nothing to destroy.
        if (graph > 0 && lib.destroyGraph) lib.destroyGraph(graph);
    }
    cache.iconGraphs.clear();
    cache.iconWidths.assign(kTextIconLimit, 0);
    cache.iconHeights.assign(kTextIconLimit, 0);

    std::vector<std::pair<std::string, int>> pairs;
    std::string contents;
    const std::string listPath = DataPath + "BasicData\\EncodedIconList.xxxxx";
    if (lib.readWholeFile && lib.readWholeFile(listPath, contents)) {
        // The text ends at the first zero byte. Without one, find gives the largest possible value
        // and the minimum keeps the whole length.
        contents.resize(std::min(contents.size(), contents.find('\0')));
        contents.erase(std::remove(contents.begin(), contents.end(), '\r'), contents.end());
        std::size_t start = 0;
        while (start < contents.size()) {
            std::size_t end = contents.find('\n', start);
            if (end == std::string::npos) end = contents.size();
            const std::string line = contents.substr(start, end - start);
            start = end + 1;
            // A line too short to hold a number names no icon.
            if (line.size() < 4) continue;
            // Up to four digits are read from the fifth character on, so "icon0012.png" is number
            // 12.
            pairs.emplace_back("BasicData\\" + line, NumberAt(line, 4, 4));
        }
    } else if (lib.listFolder) {
        const std::vector<std::string> names = lib.listFolder(DataPath + "BasicData/");
        // First the names with up to three characters for the number; the pass below adds the
        // four-digit ones.
        for (const std::string& name : names) {
            if (MatchesIconPattern(name, 3))
                pairs.emplace_back("BasicData\\" + name, NumberAt(name, 4, 3));
        }
        for (const std::string& name : names) {
            if (!MatchesIconPattern(name, 4)) continue;
            const int number = NumberAt(name, 4, 4);
            // The wider pattern matches the shorter names again. "icon123.png" reads as 123 and is
            // dropped here, having been added by the first pass, while "icon1234.png" is kept.
            if (number >= 1000) pairs.emplace_back("BasicData\\" + name, number);
        }
    }

    for (const auto& [name, number] : pairs) {
        if (number < 0 || number >= kTextIconLimit || !lib.loadIconGraph) continue;
        const int graph = lib.loadIconGraph(name);
        if (graph <= 0) continue;
        const std::size_t at = static_cast<std::size_t>(number);
        // Grows only as far as the highest number loaded, so IconCount is that number plus one,
        // unlike the size lists with their fixed length.
        if (cache.iconGraphs.size() < at + 1) cache.iconGraphs.resize(at + 1, 0);
        // Two files can carry the same number. The later one wins, and the earlier graph is
        // destroyed unless the loader returned the same handle.
        if (cache.iconGraphs[at] > 0 && cache.iconGraphs[at] != graph && lib.destroyGraph) {
            lib.destroyGraph(cache.iconGraphs[at]);
        }
        cache.iconGraphs[at] = graph;
        int width = 0, height = 0;
        if (lib.getGraphSize) lib.getGraphSize(graph, &width, &height);
        cache.iconWidths[at] = width;
        cache.iconHeights[at] = height;
    }
}
