/*
 * Runs the event commands that restart the program or work on files and the tile image list. A
 * handler takes the sub-code and text from the current command, and a path named there must pass
 * CheckGamePath before the disk is touched. Calls that release the library or end the process go
 * through one shared table of function pointers, where a null entry is skipped. A restart depends
 * on its order: saves are flushed, library objects released, the folder lock given up, the new
 * process started, and only then does this one end.
 */
#include "runtime/script/SystemCommands.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "platform/Gdi32Font.h"
#include "platform/HostPath.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/GameFolderLock.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/presentation/WrittenPictureFiles.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"

namespace {

constexpr std::int32_t kScreenJpegQuality = 95;
constexpr char kTileImageListReset[] = "RESET";

int DeleteLibraryGraphs() {
    return ZiDaz::DeleteAllGraphs();
}
int DeleteLibrarySounds() {
    // Loads still running stop at once: the restart never waits for a long file to be read.
    return DeleteAllSoundsCancellingLoads();
}
int ResetLibraryFonts() {
    return ZiDaz::ResetFontHandles();
}
int EndGameLibrary() {
    return ZiDaz::EndLibrary();
}
int SaveLibraryScreenJpeg(std::int32_t width, std::int32_t height, const std::string& path,
                          std::int32_t quality) {
    return ZiDaz::SaveDrawTargetRectAsJpeg(0, 0, width, height, path.c_str(), quality, 0);
}
std::vector<std::string> ReceivedArguments() {
    return StartupArguments;
}
void RemoveFontsOfThisProcess() {
    for (const std::u16string& name : PrivateFontFiles) {
        platform::gdi32::RemoveFontResourceExW(name.c_str(), 0x10, nullptr);
    }
    // The list is emptied once its fonts are removed, so a second call finds nothing to remove
    // again.
    PrivateFontFiles.clear();
}
std::string ExecutableFolder() {
    return ExeFolder;
}
// The player's own executable, started again with the arguments it was given.
void SpawnOwnExecutable(const std::vector<std::string>& arguments) {
    const std::string self = host::ExecutablePath();
    // An empty path starts nothing; the restart that called this still goes on to its exit step.
    if (!self.empty()) host::StartProgram(self, arguments);
}
void ExitProcess(int code) {
    std::exit(code);
}

SystemCommandServices DefaultServices() {
    // The empty initialiser leaves flushDirtySaves and destroyDebugWindow null, since no default
    // is set for them below. Resetting the table to these defaults therefore also drops a flush
    // function installed earlier.
    SystemCommandServices s{};
    s.abortDownload = AbortDownload;
    s.deleteAllGraphs = DeleteLibraryGraphs;
    s.deleteAllSounds = DeleteLibrarySounds;
    s.resetFontHandles = ResetLibraryFonts;
    s.writeGameIni = WriteGameIni;
    s.baseFolder = ExecutableFolder;
    s.removePrivateFonts = RemoveFontsOfThisProcess;
    s.startupArguments = ReceivedArguments;
    s.endLibrary = EndGameLibrary;
    s.startProcess = SpawnOwnExecutable;
    s.exitProcess = ExitProcess;
    s.saveScreenJpeg = SaveLibraryScreenJpeg;
    return s;
}

SystemCommandServices& Services() {
    // Built on first use, so code that fills in an entry during start-up finds a complete table
    // whatever the order in which files are initialised.
    static SystemCommandServices services = DefaultServices();
    return services;
}

// Runs a service that is there; a missing one does nothing.
template <typename F, typename... Args>
void Call(F f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

// Everything a restart does after the saves: the library's objects released, "Game.ini"
// written, the library ended, and the program started again in the base folder.
void RestartProcess(bool iniBeforeLibraryEnd) {
    SystemCommandServices& s = Services();
    if (DebugWindowOpen) Call(s.destroyDebugWindow);
    Call(s.abortDownload);
    Call(s.deleteAllGraphs);
    Call(s.deleteAllSounds);
    Call(s.resetFontHandles);
    // The flag chooses between two orders: the ini file written while the library still runs, with
    // the library ended after the private fonts are removed, or the library ended first and the
    // ini file written after it. Both write the same values.
    if (iniBeforeLibraryEnd) {
        Call(s.writeGameIni, 0, TheSystemState.frameSkipLevel);
    } else {
        Call(s.endLibrary);
        Call(s.writeGameIni, 0, TheSystemState.frameSkipLevel);
    }
    if (s.baseFolder) {
        // The folder changes before the new process is started, so that the process starts from
        // the base folder. An empty name keeps the current folder.
        const std::string folder = s.baseFolder();
        if (!folder.empty()) (void)host::ChangeFolder(platform::ResolveHostPath(folder));
    }
    Call(s.removePrivateFonts);
    if (iniBeforeLibraryEnd) Call(s.endLibrary);
    // The player started again takes the game folder over: this one writes nothing more.
    ReleaseGameFolderLock();
    if (s.startProcess) {
        s.startProcess(s.startupArguments ? s.startupArguments() : std::vector<std::string>{});
    }
    Call(s.exitProcess, 0);
}

// "\self[" reads the self variables of the list's own map, as in every other command's texts.
std::string ExpandedText(Game_Interpreter& interpreter, const std::string& text) {
    return RestoreEscapeCodes(ExpandTextCodes(text, interpreter.mapEventId,
                                              interpreter.commonEventId, interpreter.mapId, true,
                                              false, nullptr, nullptr, false));
}

// The game folder is the current folder: every file a script names lies below it.
gamefolder::Fd GameFolderRoot() {
    return gamefolder::OpenRoot(".");
}

// Paths named by the game stay inside its folder, links included, as for every command that
// writes files.
bool CheckGamePath(const std::string& path) {
    if (gamefolder::ScriptPathStaysInside(path, platform::NameLookup::Single)) return true;
    ReportRuntimeError(true,
                       TranslateMessageUtf8(u"エラー：ゲームフォルダ外部にはファイル出力/読込は"
                                            u"できません([./]も使えません)"),
                       path, GetScriptLocationText());
    return false;
}

// The field up to the next separator (or the rest), and the position after it.
std::string TakeField(const std::string& text, std::size_t& from, char separator) {
    // After the last field the position is one past the end, and this test turns further calls
    // into empty fields. With "5,3" and a comma the calls give "5" (position 2), "3" (position 4,
    // beyond the size of 3) and then an empty text.
    if (from > text.size()) return std::string();
    const std::size_t end = text.find(separator, from);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    std::string field = text.substr(from, stop - from);
    from = end == std::string::npos ? text.size() + 1 : end + 1;
    return field;
}

}  // namespace

SystemCommandServices& GetSystemCommandServices() {
    return Services();
}

void ResetSystemCommandServices() {
    Services() = DefaultServices();
}

TileImageListResult ApplyTileImageListText(const std::string& text) {
    std::vector<TileImageEntry>& list = TheSystemState.tileImageList;
    // The whole text must equal the word, in capitals and without spaces; a longer text goes on to
    // the arrow search.
    if (text == kTileImageListReset) {
        list.clear();
        return TileImageListResult::Applied;
    }
    const std::size_t arrow = text.find("=>");
    if (arrow == std::string::npos) return TileImageListResult::MissingArrow;
    const std::string file = text.substr(0, arrow);
    // Fields are taken strictly from left to right, because each call moves the position on.
    // "a.png=>3,8,0/4,10" gives chip 3, offsets 8 and 0, 4 frames and a wait of 10. Without the
    // slash the third field takes the rest, and frames and wait are read from empty texts.
    std::size_t from = arrow + 2;
    const std::int32_t chip = ReadLeadingInt32(TakeField(text, from, ','));
    const std::int32_t x = ReadLeadingInt32(TakeField(text, from, ','));
    const std::int32_t y = ReadLeadingInt32(TakeField(text, from, '/'));
    const std::int32_t frames = ReadLeadingInt32(TakeField(text, from, ','));
    const std::int32_t wait = ReadLeadingInt32(TakeField(text, from, '\0'));
    // Chip 0 is the empty autotile; negative chips name nothing.
    if (chip < 1) return TileImageListResult::Applied;
    // Tested before the list grows, so the resize below never exceeds 100002 entries.
    if (chip > kMaxTileImageChip) return TileImageListResult::ChipTooLarge;
    // Entries lie one place above their chip number: chip 3 uses index 4, and a shorter list grows
    // to 5 entries. Entries added in between keep their default values.
    const std::size_t index = static_cast<std::size_t>(chip) + 1;
    if (index >= list.size()) list.resize(index + 1);
    TileImageEntry& entry = list[index];
    entry.fileName = file;
    entry.offsetX = x;
    entry.offsetY = y;
    entry.frameCount = frames < 1 ? 1 : frames;
    entry.frameWait = wait < 1 ? 1 : wait;
    TheGameSystem.mapRendererSetupRequested = 1;
    return TileImageListResult::Applied;
}

bool CopyFileByText(const std::string& text) {
    const std::size_t mark = text.find(">>");
    if (mark == std::string::npos) return false;
    const std::string source = text.substr(0, mark);
    const std::string destination = text.substr(mark + 2);
    // True here means only that the text had its separator. A refused path has been reported by
    // CheckGamePath already, so the caller must not report again; the source is tested first, and
    // when it is refused the destination is not looked at.
    if (!CheckGamePath(source) || !CheckGamePath(destination)) return true;
    // A failed copy is not reported; the old destination stays whole.
    if (gamefolder::CopyFile(GameFolderRoot().Get(), source, destination) ==
        gamefolder::Result::Done) {
        // Done only after a completed copy, because a failed one leaves the destination's content
        // as it was.
        RenewPicturesOfWrittenFile(destination);
    }
    return true;
}

bool CommandRestartProgram(Game_Interpreter& interpreter) {
    (void)interpreter;
    Call(Services().flushDirtySaves);
    RestartProcess(true);
    return true;
}

bool CommandSpecialSystem(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    const Game_EventCommand& command = *interpreter.currentCommand;
    // The sub-code is the second argument. A command too short to have one gets 0, which matches
    // no case and so does nothing.
    const std::int32_t operation = command.arguments.size() > 1 ? command.arguments[1] : 0;
    const std::string text = command.strings.empty() ? std::string() : command.strings[0].str();
    switch (operation) {
        case kSpecialRestart:
            // Pending saves are written first, as for the other restart.
            Call(Services().flushDirtySaves);
            RestartProcess(false);
            break;
        case kSpecialMakeFolder:
            if (CheckGamePath(text)) {
                // The folder name is used as it stands in the command, with no text codes
                // expanded.
                gamefolder::MakeFolder(GameFolderRoot().Get(), text);
            }
            break;
        case kSpecialSaveScreenJpeg: {
            // The expanded path stays in its game form for the folder check and the picture
            // renewal; only the save itself gets the resolved host path. The save counts as
            // successful when the service returns 0.
            const std::string path = ExpandedText(interpreter, text);
            // A failed save is not reported either.
            if (CheckGamePath(path) && Services().saveScreenJpeg &&
                Services().saveScreenJpeg(ScreenWidth, ScreenHeight,
                                          platform::ResolveHostPath(path),
                                          kScreenJpegQuality) == 0) {
                RenewPicturesOfWrittenFile(path);
            }
            break;
        }
        case kSpecialCopyFile:
            // False comes back only for a text without the separator, which is the one case left
            // to report here.
            if (!CopyFileByText(ExpandedText(interpreter, text))) {
                ReportRuntimeError(true, "[Copy Error] Not found \">>\"", GetScriptLocationText(),
                                   "");
            }
            break;
        case kSpecialTileImageList:
            switch (ApplyTileImageListText(ExpandedText(interpreter, text))) {
                case TileImageListResult::MissingArrow:
                    ReportRuntimeError(true, "[MapSetting Error] Not found \"=>\"",
                                       GetScriptLocationText(), "");
                    break;
                case TileImageListResult::ChipTooLarge:
                    ReportRuntimeError(true, "[MapSetting Error] Chip number over 100000",
                                       GetScriptLocationText(), "");
                    break;
                case TileImageListResult::Applied:
                    break;
            }
            break;
        default:
            break;
    }
    return true;
}

void InstallSystemCommands() {
    SetCommandHandler(kRestartProgramCode, CommandRestartProgram);
    SetCommandHandler(kSpecialSystemCode, CommandSpecialSystem);
}
