/*
 * Keeps one shared table of drawing functions, filled with the library's on first use and handed
 * out by reference, so a replaced entry redirects later draws made through it.
 */
#include "runtime/world/MapDrawCalls.h"

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/base/GameIni.h"
#include "runtime/presentation/Game_MaskScreen.h"

namespace {

// Fixes the library call's last two arguments at 0, because the table's pointer type has no place
// for them.
int PutSubRect(int x, int y, int sourceX, int sourceY, int width, int height, std::int32_t graph,
               int transparent) {
    return ZiDaz::PutGraphSubRect(x, y, sourceX, sourceY, width, height, graph, transparent, 0, 0);
}

MapDrawCalls LibraryCalls() {
    MapDrawCalls c{};
    c.selectBlendMode = ZiDaz::SelectBlendMode;
    c.setBrightness = ZiDaz::SetBrightnessColor;
    c.putGraph = ZiDaz::PutGraph;
    c.putGraphStretched = ZiDaz::PutGraphStretched;
    c.putGraphSubRect = PutSubRect;
    c.deriveGraph = ZiDaz::DeriveGraphFromRect;
    c.destroyGraph = ZiDaz::DestroyGraph;
    c.getGraphSize = ZiDaz::GetGraphSize;
    c.useMaskScreen = UseMaskScreen;
    // Zero would count as a forced 0 in MapSoftMode, so the value-initialised field needs -1.
    c.softMode = -1;
    return c;
}

}  // namespace

MapDrawCalls& GetMapDrawCalls() {
    static MapDrawCalls calls = LibraryCalls();
    return calls;
}

void ResetMapDrawCalls() {
    // Assigns into the same object, so references already held stay valid; a forced softMode is
    // dropped too.
    GetMapDrawCalls() = LibraryCalls();
}

std::int32_t MapSoftMode() {
    const std::int32_t forced = GetMapDrawCalls().softMode;
    // Exactly 0 or 1, since the fog subtracts it from its opacity limit: 255 - 1 = 254.
    if (forced >= 0) return forced ? 1 : 0;
    return GameIniSettings.SoftModeFlag == 1 ? 1 : 0;
}
