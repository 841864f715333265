#include "runtime/script/FileCommands.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "platform/HostPath.h"
#include "platform/Modules.h"
#include "platform/WinTypes.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_System.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/presentation/WrittenPictureFiles.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/sound/Game_SoundManager.h"

std::int32_t DownloadWaitFlag = 0;

bool OpenUrlInBrowser(const std::string& url) {
    using ShellExecuteFunction = HINSTANCE (*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, int);
    // Looked up at each use (opening a page is rare, and the shell may be missing) and kept
    // loaded: the shell may still be at work on the address when it answers.
    HMODULE shell32 = LoadLibraryA("shell32.dll");
    if (shell32 == nullptr) return false;
    const auto shellExecute =
        reinterpret_cast<ShellExecuteFunction>(GetProcAddress(shell32, "ShellExecuteA"));
    bool opened = false;
    if (shellExecute != nullptr) {
        const HINSTANCE answer = shellExecute(static_cast<HWND>(MainWindowHandle), "open",
                                              url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // The shell answers above 32 when it handed the address on.
        opened = reinterpret_cast<std::intptr_t>(answer) > 32;
    }
    return opened;
}

namespace {

const char* Translate(std::u16string key) {
    return TranslateMessageUtf8(std::move(key));
}

const char* OutsideMessage() {
    return Translate(
        u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
}

bool LibrarySaveJpeg(const std::string& name) {
    return ZiDaz::SaveDrawTargetRectAsJpeg(0, 0, ScreenWidth, ScreenHeight, name.c_str(), 85, 1) ==
           0;
}

bool LibrarySavePng(const std::string& name) {
    const ZiDaz::HandleValue graph = ZiDaz::CreateDrawableGraph(ScreenWidth, ScreenHeight, 0);
    if (graph == -1) return false;
    bool saved = ZiDaz::CopyDrawTargetToGraph(0, 0, ScreenWidth, ScreenHeight, graph) == 0;
    saved = saved &&
            ZiDaz::SaveGraphRectAsPng(graph, 0, 0, ScreenWidth, ScreenHeight, name.c_str(), 6) == 0;
    ZiDaz::DestroyGraph(graph);
    return saved;
}

FileCommandServices DefaultServices() {
    return {&StartDownload, &OpenUrlInBrowser, &LibrarySaveJpeg, &LibrarySavePng};
}

FileCommandServices gServices = DefaultServices();

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a name lies in the data folder: "\\" read as "/", the folder as named from the game
// folder (however "-f" gave it), and every letter folded as the file look-up folds names, so that
// each spelling that finds the folder (a name beyond ASCII in another case too) is caught.
bool NamesDataFolder(std::string name) {
    std::string folder = FolderSeenFrom(ExeFolder, DataFolder);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const std::u32string folded = platform::FoldedName(folder);
    return platform::FoldedName(name).compare(0, folded.size(), folded) == 0;
}

bool GameIsUtf8() {
    return TheBasicData.IsUtf8() == 1;
}

std::string StringArg(const Game_EventCommand& command, std::size_t n) {
    return n < command.strings.size() ? command.strings[n].str() : std::string();
}

// The game folder is the current folder: every file a script names lies below it.
gamefolder::Fd GameFolderRoot() {
    return gamefolder::OpenRoot(".");
}

class FileCommand {
  public:
    explicit FileCommand(Game_Interpreter& interpreter)
        : i_(interpreter), command_(*interpreter.currentCommand) {}

    void Download();
    void Operate();

  private:
    std::int32_t Arg(std::size_t n) const { return CommandArgument(command_, n); }
    std::string ExpandPlain(std::string text) const {
        return ExpandTextCodes(std::move(text), i_.mapEventId, i_.commonEventId, i_.mapId, true,
                               false, nullptr, nullptr, false);
    }
    // Whether a name stays inside the game folder, as text and on disk (links included); one
    // that does not is reported.
    bool CheckSafe(const std::string& name) const {
        if (gamefolder::ScriptPathStaysInside(name, platform::NameLookup::Single)) return true;
        ReportOutside(name);
        return false;
    }
    void ReportOutside(const std::string& name) const {
        ReportRuntimeError(true, OutsideMessage(), name, GetScriptLocationText());
    }
    void Screenshot(bool png);

    Game_Interpreter& i_;
    const Game_EventCommand& command_;
};

void FileCommand::Download() {
    DownloadRequest request;
    std::string url = ExpandPlain(StringArg(command_, 0));
    request.path = RestoreEscapeCodes(ExpandPlain(StringArg(command_, 1)));
    request.flag = Arg(1) & 1;
    // The worker's status flag lives here, not in the interpreter: an interpreter can move or be
    // freed (a map transfer) while the download runs. The interpreter waits while it is set.
    const bool wait = (Arg(1) & 2) != 0;
    std::int32_t* waitFlag = wait ? &DownloadWaitFlag : nullptr;
    std::int32_t result = Arg(2);
    if (result >= 1600000 && result <= 1699999) {
        // The text arrives later, when "this common event" may mean another one.
        result = 15000000 + 100 * i_.commonEventId + result % 100;
    }
    request.resultVariable = result;
    const std::int32_t options = command_.arguments.size() >= 4 ? Arg(3) : 0;
    const bool utf8 = GameIsUtf8();
    const bool urlInCodePage = !((options & 0x2) && utf8);
    if (urlInCodePage) {
        url = ConvertUtf8ToCodePage(GameCodePageLocale(), url.c_str());
        request.urlLocale = GameCodePageLocale();
    }
    request.codePageText = !((options & 0x100) && utf8);
    if (options & 0x4) {
        const std::size_t question = url.find('?');
        if (question != std::string::npos) {
            url = url.substr(0, question + 1) + EncodeUrlForm(url.substr(question + 1));
        }
    }
    if ((options & 0x10) && command_.strings.size() >= 3) {
        request.post = true;
        std::string body = RestoreEscapeCodes(ExpandPlain(StringArg(command_, 2)));
        if (!((options & 0x20) && utf8))
            body = ConvertUtf8ToCodePage(GameCodePageLocale(), body.c_str());
        if (options & 0x40) body = EncodeUrlForm(body);
        request.body = std::move(body);
    }
    request.url = url;
    if (Arg(2) == -4) {
        // The request goes out in the game's code page; a report shows the address as the script
        // wrote it (reports are UTF-8), and so does the desktop's opener on Linux, which reads
        // UTF-8. Windows' ANSI call reads the system's code page, as the request is sent.
        const std::string written =
            urlInCodePage ? ConvertCodePageToUtf8(GameCodePageLocale(), url.c_str()) : url;
#ifdef _WIN32
        const std::string& opened = url;
#else
        const std::string& opened = written;
#endif
        if (StartsWith(url, "http://") || StartsWith(url, "https://")) {
            if (!gServices.openUrl || !gServices.openUrl(opened)) {
                ReportRuntimeError(
                    true, Translate(u"【ダウンロード】以下のURLをブラウザで開けませんでした。"),
                    written, GetScriptLocationText());
            }
        } else {
            ReportRuntimeError(true,
                               Translate(u"【ダウンロード】「http://」または「https://」から始まる"
                                         u"URL以外を開くことはできません。"),
                               written, GetScriptLocationText());
        }
        return;
    }
    if (!gamefolder::ScriptPathStaysInside(request.path, platform::NameLookup::Single)) {
        ReportOutside(request.path);
        return;
    }
    if (!gServices.startDownload || !gServices.startDownload(request, waitFlag)) {
        ReportRuntimeError(
            true, Translate(u"前のインターネット接続が未終了です、以下のURLに接続できませんでした"),
            StringArg(command_, 0), "");
        return;
    }
    if (wait && DownloadWaitFlag != 0) i_.waitingForDownload = 1;
}

void FileCommand::Screenshot(bool png) {
    const std::string name = ExpandPlain(StringArg(command_, 0));
    if (!CheckSafe(name)) return;
    auto save = png ? gServices.saveScreenPng : gServices.saveScreenJpeg;
    // The screen's pixels read back and encoded: about a step each.
    ChargeSteps(static_cast<std::size_t>(std::max(ScreenWidth, 0)) *
                static_cast<std::size_t>(std::max(ScreenHeight, 0)));
    if (!save || !save(name)) {
        ReportRuntimeError(true, Translate(u"スクリーンショットの保存に失敗しました."), name,
                           GetScriptLocationText());
        return;
    }
    RenewPicturesOfWrittenFile(name);
}

void FileCommand::Operate() {
    switch (Arg(1)) {
        case 0:
            Screenshot(false);
            break;
        case 1: {
            const std::string name = ExpandPlain(StringArg(command_, 0));
            if (!CheckSafe(name)) break;
            if (name.find("../") != std::string::npos) {
                ReportRuntimeError(true,
                                   Translate(u"上位フォルダ(../)のファイルは操作できません。"),
                                   name, GetScriptLocationText());
                break;
            }
            // Only the one folder is made: a missing parent stays missing. An existing folder or
            // a missing parent is no error worth a report.
            if (gamefolder::MakeFolder(GameFolderRoot().Get(), name) ==
                gamefolder::Result::Outside) {
                ReportOutside(name);
            }
            break;
        }
        case 2: {
            const std::string source = ExpandPlain(StringArg(command_, 0));
            const std::string destination = ExpandPlain(StringArg(command_, 1));
            if (!CheckSafe(source) || !CheckSafe(destination)) break;
            // Through a temporary file renamed over the destination, so a failed copy never
            // leaves the destination half written or gone.
            const gamefolder::Result copied =
                gamefolder::CopyFile(GameFolderRoot().Get(), source, destination);
            if (copied == gamefolder::Result::Outside) {
                ReportOutside(source + " => " + destination);
            } else if (copied != gamefolder::Result::Done) {
                ReportRuntimeError(true, Translate(u"ファイルのコピーに失敗しました。"),
                                   source + " => " + destination, GetScriptLocationText());
            } else {
                RenewPicturesOfWrittenFile(destination);
            }
            break;
        }
        case 3: {
            const std::string name = ExpandPlain(StringArg(command_, 0));
            if (!CheckSafe(name)) break;
            if (NamesDataFolder(name) || name.find("../") != std::string::npos ||
                name.find("./") != std::string::npos) {
                ReportRuntimeError(true,
                                   Translate(u"Dataフォルダ内の操作、または上位フォルダ(../)や(./"
                                             u")の指定はできません。"),
                                   name, GetScriptLocationText());
                break;
            }
            if (gamefolder::RemoveFile(GameFolderRoot().Get(), name) ==
                gamefolder::Result::Outside) {
                ReportOutside(name);
            }
            break;
        }
        case 4:
            Screenshot(true);
            break;
        case 5: {
            const std::int64_t wait = static_cast<std::int64_t>(TheGameSystem.ExtraWaitMs) + Arg(2);
            TheGameSystem.ExtraWaitMs =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(wait, 0, INT32_MAX));
            break;
        }
        default:
            break;
    }
}

}  // namespace

bool CommandDownload(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand) FileCommand(interpreter).Download();
    return true;
}

bool CommandFileOperation(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand) FileCommand(interpreter).Operate();
    return true;
}

FileCommandServices& GetFileCommandServices() {
    return gServices;
}

void ResetFileCommandServices() {
    gServices = DefaultServices();
}

void InstallFileCommands() {
    SetCommandHandler(kDownloadCode, &CommandDownload);
    SetCommandHandler(kFileOperationCode, &CommandFileOperation);
}
