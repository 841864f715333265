// Loading the outside Live2D Cubism core and binding its entry points by name.
#include <cstring>
#include <string>

#include "Main/DxLive2D.h"
#include "Main/DxLog.h"
#include "platform/Modules.h"

namespace ZiDaz {

// Finds the Cubism core at run time and keeps its entry points in one shared table, so that
// nothing has to link against it. Loading stores the module handle in Live2DCoreTable first, then
// one pointer per row of kLive2DCoreEntries, under the row's own index. Unloading frees the module
// and clears those pointers, after which a later load starts from the beginning.
Live2DCoreTableData Live2DCoreTable;

// Row i fills Entries[i], so the order of the rows is the numbering of the pointers and can't
// change alone. The two numbers serve the log line: {"csmReviveMocInPlace", 8, 4} gives
// "_csmReviveMocInPlace@8" followed by four tabs.
const Live2DCoreEntryInfo kLive2DCoreEntries[kLive2DCoreEntryCount] = {
    {"csmGetVersion", 0, 5},
    {"csmGetLatestMocVersion", 0, 3},
    {"csmGetMocVersion", 8, 4},
    {"csmGetLogFunction", 0, 4},
    {"csmSetLogFunction", 4, 4},
    {"csmReviveMocInPlace", 8, 4},
    {"csmGetSizeofModel", 4, 4},
    {"csmInitializeModelInPlace", 12, 2},
    {"csmUpdateModel", 4, 5},
    {"csmReadCanvasInfo", 16, 4},
    {"csmGetParameterCount", 4, 3},
    {"csmGetParameterIds", 4, 4},
    {"csmGetParameterMinimumValues", 4, 1},
    {"csmGetParameterMaximumValues", 4, 1},
    {"csmGetParameterDefaultValues", 4, 1},
    {"csmGetParameterValues", 4, 3},
    {"csmGetPartCount", 4, 5},
    {"csmGetPartIds", 4, 5},
    {"csmGetPartOpacities", 4, 4},
    {"csmGetPartParentPartIndices", 4, 2},
    {"csmGetDrawableCount", 4, 4},
    {"csmGetDrawableIds", 4, 4},
    {"csmGetDrawableConstantFlags", 4, 2},
    {"csmGetDrawableDynamicFlags", 4, 2},
    {"csmGetDrawableTextureIndices", 4, 1},
    {"csmGetDrawableDrawOrders", 4, 2},
    {"csmGetDrawableRenderOrders", 4, 2},
    {"csmGetDrawableOpacities", 4, 3},
    {"csmGetDrawableMaskCounts", 4, 2},
    {"csmGetDrawableMasks", 4, 4},
    {"csmGetDrawableVertexCounts", 4, 2},
    {"csmGetDrawableVertexPositions", 4, 1},
    {"csmGetDrawableVertexUvs", 4, 3},
    {"csmGetDrawableIndexCounts", 4, 2},
    {"csmGetDrawableIndices", 4, 3},
    {"csmResetDrawableDynamicFlags", 4, 1},
};

namespace {

// The log line of a missing entry point, e.g. "Error : Live2D API _csmGetVersion@0", tabs, and
// "を取得できませんでした".
std::u16string MissingEntryLine(const Live2DCoreEntryInfo& entry) {
    std::u16string line = u"Error : Live2D API _";
    // The names are plain ASCII, so widening them one char at a time gives correct UTF-16.
    for (const char* c = entry.name; *c != 0; ++c) line += static_cast<char16_t>(*c);
    line += u'@';
    for (char c : std::to_string(entry.argumentBytes)) line += static_cast<char16_t>(c);
    line.append(static_cast<std::size_t>(entry.tabs), u'\t');
    line += u"を取得できませんでした\n";
    return line;
}

}  // namespace

int LoadLive2DCore() {
    Live2DCoreTableData& t = Live2DCoreTable;
    // A module already held ends the call, so a repeated load takes no second reference on the
    // library.
    if (t.Module != nullptr) return 0;
    bool configured = t.LibraryPath[0] != 0;
    // wchar_t is 16 bits on Windows, so the casts change the type alone. The bare file name is
    // found through the system's library search order.
    HMODULE module = LoadLibraryW(configured ? reinterpret_cast<LPCWSTR>(t.LibraryPath)
                                             : reinterpret_cast<LPCWSTR>(u"Live2DCubismCore.dll"));
    if (module == nullptr) {
        // Without a configured path the core is optional: its absence is not worth a line.
        if (configured) WriteLogTextUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
        return -1;
    }
    t.Module = reinterpret_cast<void*>(module);
    WriteLogTextUtf16(u"Live2DCubismCore.dll の読み込みに成功しました\n");
    for (int i = 0; i < kLive2DCoreEntryCount; ++i) {
        // The lookup uses the undecorated name; a name the library doesn't export gives null,
        // which the next loop looks for.
        t.Entries[i] = reinterpret_cast<void*>(GetProcAddress(module, kLive2DCoreEntries[i].name));
    }
    for (int i = 0; i < kLive2DCoreEntryCount; ++i) {
        if (t.Entries[i] != nullptr) continue;
        WriteLogTextUtf16(MissingEntryLine(kLive2DCoreEntries[i]).c_str());
        return -1;
    }
    return 0;
}

int UnloadLive2DCore() {
    Live2DCoreTableData& t = Live2DCoreTable;
    if (t.Module != nullptr) {
        FreeLibrary(reinterpret_cast<HMODULE>(t.Module));
        t.Module = nullptr;
    }
    // Pointers into a freed module must not stay behind, so the table is cleared even when no
    // module was held.
    std::memset(t.Entries, 0, sizeof(t.Entries));
    return 0;
}

}  // namespace ZiDaz
