// bench_bgm_start's measure (BgmStartRun.h) on the Windows build: the library started as Game.exe
// starts it (its window, the sound output, the system's codecs, the load threads), then each
// format's 3-minute BGM started five times directly and five times through the game's sound
// manager; one line per format. Usage:
//   bgm_start.exe FOLDER
// FOLDER holds the music bench_bgm_start makes into VELK_BGM_FOLDER (ffmpeg does not run under
// Wine here); under Wine, a Linux folder /x/y is named Z:/x/y.
// Goal: no frame over 2 x the frame budget (33.3 ms at 60 frames a second).
#include <cstdio>
#include <filesystem>
#include <string>

#include "BgmStartRun.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bgm_start.exe FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    ZiDaz::EnableLogOutput(0);
    ZiDaz::StoreWindowModeFlag(1);
    ZiDaz::SetUseHardwareDrawing(0);
    // Headless, the window may never be active: the sound starts must not wait for it.
    ZiDaz::SetKeepRunningWhenInactive(1);
    if (ZiDaz::StartLibrary() != 0) {
        std::fprintf(stderr, "the library did not start\n");
        return 1;
    }
    bgm_bench::PrepareGame(folder);
    std::printf("%-6s %10s %11s %7s %8s %12s\n", "format", "direct_ms", "runtime_ms", "ratio",
                "budgets", "late_frames");
    int failed = 0;
    for (const bgm_bench::Format& format : bgm_bench::kFormats) {
        bgm_bench::Figures f;
        for (int run = 0; run < 5 && f.error.empty(); ++run) bgm_bench::RunOnce(folder, format, f);
        if (!f.error.empty()) {
            std::printf("%-6s skipped: %s\n", format.name, f.error.c_str());
            ++failed;
            continue;
        }
        std::printf("%-6s %10.1f %11.1f %7.3f %8.2f %12d\n", format.name, f.direct, f.runtime,
                    f.direct > 0 ? f.runtime / f.direct : 0, f.runtime / (1000.0 / 60.0), f.late);
        std::fflush(stdout);
    }
    TheSoundManager.Reset();
    ZiDaz::EndLibrary();
    return failed == 0 ? 0 : 1;
}
