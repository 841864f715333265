#include "runtime/shell/ShutDown.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Source/Library/Main/DxArchive_.h"
#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "Source/Library/Main/DxMask.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "platform/Gdi32Font.h"
#include "platform/Kernel32.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/shell/ArchiveCheck.h"
#include "runtime/shell/DebugWindowDialog.h"
#include "runtime/shell/StartUp.h"
#include "runtime/sound/Game_MidiPlayer.h"
#include "runtime/sound/Game_SoundManager.h"

void ShutDownGame(int exitCode) {
    // A start that failed (common events that cannot be read) still tells what it found first.
    TellHeldRuntimeErrorsBeforeExit();
    // Values a script wrote into save files wait for the frame's end; the command that ends the
    // game (and a damaged game data file that ends it) comes before that, in the middle of the
    // frame. Written once: a flush that itself ends the game does not start another.
    static bool flushed = false;
    if (!flushed) {
        flushed = true;
        FlushDirtySavesBeforeExit();
    }
    DestroyDebugWindow();
    AbortDownload();
    for (const std::string& path : PreloadedArchives) ZiDaz::ReleasePreloadedArchive(path.c_str());
    PreloadedArchives.clear();
    ZiDaz::DeleteMaskLayer();
    ZiDaz::DeleteAllGraphs();
    ZiDaz::DeleteAllSoftImages();
    ZiDaz::ResetFontHandles();
    // Loads still running stop at once: the end never waits for a long file to be read.
    DeleteAllSoundsCancellingLoads();
    if (MidiAvailable == 1) Game_MidiPlayer::GetInstance()->ClearList();
    WriteGameIni(0, TheSystemState.frameSkipLevel);
    platform::kernel32::Sleep(100);
    std::error_code error;
    if (!ExeFolder.empty()) std::filesystem::current_path(host::PathOf(ExeFolder), error);
    for (const std::u16string& name : PrivateFontFiles) {
        platform::gdi32::RemoveFontResourceExW(name.c_str(), 0x10, nullptr);
    }
    PrivateFontFiles.clear();
    ZiDaz::EndLibrary();
    std::exit(exitCode);
}
