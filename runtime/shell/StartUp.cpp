#include "runtime/shell/StartUp.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Source/Library/Main/DxArchive_.h"
#include "Source/Library/Main/DxChar.h"
#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxLog.h"
#include "Source/Library/Main/DxSound.h"
#include "Source/Library/Main/Windows/DxClock.h"
#include "Source/Library/Main/Windows/DxD3D11Targets.h"
#include "Source/Library/Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/Windows/DxInputWin.h"
#include "Source/Library/Main/Windows/DxSoundWin.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "platform/Gdi32Font.h"
#include "platform/HostPath.h"
#include "platform/Mmdevapi.h"
#include "platform/User32.h"
#ifndef _WIN32
#include "platform/GuruGuruSmf.h"
#endif
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/GameFolderLock.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/TileSizes.h"
#include "runtime/download/DownloadFolder.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/save/SaveCommands.h"
#include "runtime/script/CommandModules.h"
#include "runtime/script/FlowCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SystemCommands.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/shell/ArchiveCheck.h"
#include "runtime/shell/DebugWindowDialog.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/GraphicsReload.h"
#include "runtime/shell/ReplayRun.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/shell/TitleScreen.h"
#include "runtime/sound/Game_MidiPlayer.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTokens = 50;
constexpr std::size_t kScannedTokens = 40;
constexpr std::size_t kMaxTokenBytes = 255;

// The command line's tokens: at most 50, each at most 255 bytes; absent ones are empty.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> tokens(kMaxTokens);
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < kMaxTokens) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at >= line.size()) break;
        const std::size_t from = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        tokens[count++] = line.substr(from, std::min(at - from, kMaxTokenBytes));
    }
    return tokens;
}

// The language name and the desktop depth the system gives.
std::string DefaultSystemLanguageName() {
    return host::SystemLanguageName();
}

std::int32_t DefaultDesktopColorDepth() {
    return host::DesktopColorDepth();
}

StartUpEnvironment& Environment() {
    static StartUpEnvironment environment{DefaultSystemLanguageName, DefaultDesktopColorDepth,
                                          GetExeFolderUtf8, RunFromRestartPoint};
    return environment;
}

void LogInTestPlay(const char* text) {
    if (TestPlay) ZiDaz::LogTextAndFail(text);
}

// Collects up to 32 monitor rectangles.
struct MonitorList {
    RECT rects[32];
    int count = 0;
};

BOOL CollectMonitorRect(HMONITOR, HDC, RECT* rect, LPARAM data) {
    auto* list = reinterpret_cast<MonitorList*>(data);
    if (list->count < 32 && rect) list->rects[list->count++] = *rect;
    return 1;
}

void TakeStartMonitorRect() {
    MonitorList list;
    platform::user32::EnumDisplayMonitors(nullptr, nullptr, CollectMonitorRect,
                                          reinterpret_cast<LPARAM>(&list));
    POINT cursor{};
    platform::user32::GetCursorPos(&cursor);
    HMONITOR monitor = platform::user32::MonitorFromPoint(cursor, 2);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!monitor || !platform::user32::GetMonitorInfoA(monitor, &info)) return;
    for (int i = 0; i < list.count; ++i) {
        const RECT& r = list.rects[i];
        if (r.left == info.rcMonitor.left && r.top == info.rcMonitor.top &&
            r.right == info.rcMonitor.right && r.bottom == info.rcMonitor.bottom) {
            StartMonitorRect = {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                                static_cast<std::int32_t>(r.right),
                                static_cast<std::int32_t>(r.bottom)};
            return;
        }
    }
}

// Adds every "*.ttf" and then every "*.ttc" of `folder` as a private font; `prefix` goes before
// each name in PrivateFontFiles so that every entry is relative to the executable's folder.
void AddPrivateFonts(const std::string& folder, const std::string& prefix) {
    std::error_code error;
    fs::current_path(host::PathOf(folder), error);
    if (error) return;
    const gamefolder::Fd here = gamefolder::OpenRoot(".");
    for (const char* extension : {".ttf", ".ttc"}) {
        std::vector<std::string> names;
        for (fs::directory_iterator it(fs::path("."), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code kindError;
            // A link may lead out of the game folder: only the folder's own files are fonts.
            if (it->is_symlink(kindError) || !it->is_regular_file(kindError)) continue;
            std::string name = host::Utf8Of(it->path().filename());
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, extension) != 0) continue;
            // Nor is a file with other names (hard links), which may be any file of the user's:
            // the open file is asked, before the system is given the name to read.
            gamefolder::Fd probe;
            if (gamefolder::OpenInside(here.Get(), name, host::at::FileMode::Read, probe) ==
                gamefolder::Result::Done) {
                names.push_back(std::move(name));
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::u16string wide = ConvertUtf8ToWide(name.c_str());
            platform::gdi32::AddFontResourceExW(wide.c_str(), 0x10, nullptr);
            PrivateFontFiles.push_back(ConvertUtf8ToWide((prefix + name).c_str()));
        }
    }
}

// The player's own texts: keys of the message dictionary, answered in the language chosen so far.
constexpr char16_t kErrorCaption[] = u"エラー";
constexpr char16_t kUsage[] =
    u"使い方: Game [ゲームフォルダ] [-f データフォルダ] [Test_Of_Main] [Use_Debug_Window]\n\n"
    u"ゲームフォルダ（省略時はこのプログラムのあるフォルダ）のゲームを遊びます。データはデータフォ"
    u"ルダ\n（省略時は「Data」。相対パスはゲームフォルダの中を探します）、設定はゲームフォルダの "
    u"Game.ini、\nセーブはゲームフォルダの Save/ にあります。\n\n  -f データフォルダ   ゲームのデー"
    u"タフォルダ\n  Test_Of_Main        "
    u"テストプレイ：エディタ向けの報告、ビューア、キーが加わります"
    u"\n  Use_Debug_Window    デバッグウィンドウを開きます（ウィンドウモード時）\n  "
    u"--help, -h          この説明を表示して終了します\n\nキー：矢印キーで移動、Z か Enter で決定"
    u"、X か Esc でキャンセル、F12 でタイトルへ戻ります。\nウィンドウを閉じるとゲームを終了します。"
    u"Print Screen "
    u"でゲームフォルダにスクリーンショット\n（ScreenShot_年_月日_時_分_秒.png）を保存し"
    u"ます。エラーはゲームフォルダの Game_ErrorLog.txt に\n記録されます。\n";
constexpr char16_t kUsageCaption[] = u"使い方";
constexpr char16_t kFolderMissing[] = u"ゲームフォルダ %s が見つかりません。";
constexpr char16_t kFolderPathTooLong[] =
    u"ゲームフォルダ %s はパスが長すぎて、このシステムでは開けません。\r\nもっと短いパスのフォ"
    u"ルダにゲームを移してください。";
constexpr char16_t kAlreadyRunning[] =
    u"起動に失敗しました。\r\nすでにGame.exeが実行されている可能性があります。\r\n\r\n※タ"
    u"スクバー上にもGameを確認できない場合は、\r\n　Ctrl+Alt+Delの「タスクマネージャ」からGame"
    u"プロセスを切ってください。";
constexpr char16_t kAlreadyPlaying[] =
    u"このゲームはすでに別のウィンドウで実行中です（ゲームフォルダ %s を別のプレイヤーが使ってい"
    u"ます）。\r\nそのウィンドウに切り替えるか、そのウィンドウを閉じてから起動し直してください。";
constexpr char16_t kEndTheOtherProcess[] =
    u"ウィンドウが見当たらない場合（画面なしで起動したゲーム）は、起動した端末で Ctrl+C を押すか"
    u"、プロセス %d を終了してください（kill %d）。";
constexpr char16_t kEndTheOther[] =
    u"ウィンドウが見当たらない場合（画面なしで起動したゲーム）は、起動した端末で Ctrl+C を押して"
    u"ください。";
constexpr char16_t kLibraryStartFailed[] =
    u"起動に失敗しました。\r\nゲームのウィンドウか描画を開始できませんでした。\r\nテストプレ"
    u"イ（Test_Of_Main）で起動すると、失敗した手順が Log.txt に記録されます。";
constexpr char16_t kNoSoundDevice[] =
    u"音を出す装置が見つかりませんでした。ゲームは音なしで進みます。";
constexpr char16_t kNoSoundCaption[] = u"音声なし";
constexpr char16_t kNoDisplay[] =
    u"Game: 画面がないため、ゲームはウィンドウなしで実行されます（Ctrl+C かプロセスの終了で止まり"
    u"ます）\n";

std::u16string Translated(const char16_t* key) {
    return TranslateMessageWide(key);
}

// The translation of `key` with its printf arguments filled in.
std::u16string TranslatedFormat(const char16_t* key, ...) {
    const std::string format = TranslateMessageUtf8(key);
    va_list args;
    va_start(args, key);
    const std::string text = FormatTextV(format.c_str(), args);
    va_end(args);
    return ConvertUtf8ToWide(text.c_str());
}

void ShowMessage(const char16_t* key, const char16_t* captionKey) {
    ShowShellMessageBox(Translated(key), Translated(captionKey));
}

// A folder as the player names it to the user: without the separator the player keeps at its end.
std::string FolderForDisplay(std::string folder) {
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// A game folder that another player holds: the game plays there already, in a window or,
// started without a display, in none; the message says how to find or end it.
void ShowGameFolderInUse(const std::string& folder) {
#ifdef _WIN32
    // Windows names no holder: the box is the one a second start of the game window shows.
    (void)folder;
    ShowMessage(kAlreadyRunning, kErrorCaption);
#else
    std::u16string text = TranslatedFormat(kAlreadyPlaying, FolderForDisplay(folder).c_str());
    text += u"\r\n";
    const int holder = GameFolderLockHolder(folder);
    text += holder > 0 ? TranslatedFormat(kEndTheOtherProcess, holder, holder)
                       : Translated(kEndTheOther);
    ShowShellMessageBox(text, Translated(kErrorCaption));
#endif
}

// The library's start fails on Windows for a game already running (its window class is taken).
// On Linux a game already running is found by its folder's lock before the library starts, so a
// library that does not start there has failed otherwise.
void ShowLibraryStartFailure() {
#ifdef _WIN32
    ShowMessage(kAlreadyRunning, kErrorCaption);
#else
    ShowMessage(kLibraryStartFailed, kErrorCaption);
#endif
}

// Whether a folder that could not be found was refused for the length of its path.
bool PathTooLong(const fs::path& path, const std::error_code& error) {
    if (error == std::errc::filename_too_long) return true;
#ifdef _WIN32
    // Windows answers a path past its length limit as one that is not there; in its long form the
    // same folder is found.
    if (path.native().size() >= 260 && path.is_absolute()) {
        std::error_code longError;
        return fs::is_directory(fs::path(L"\\\\?\\" + fs::path(path).make_preferred().native()),
                                longError);
    }
#else
    (void)path;
#endif
    return false;
}

// The connections of the runtime's parts that nothing else makes: the command handlers, the
// live map's links, the error reports of the data readers, and the ends of the game.
void WireRuntime() {
    InstallCommandModules();
    InstallSaveCommands();
    InstallMapLinks();
    InstallTextWindowLinks();
    // The runaway-loop report measures the frame on the clock its start was taken with (a
    // replay's virtual clock included), not on another whose zero lies elsewhere.
    GetInterpreterLinks().microsecondClock = [] { return GetFrameClock().readMicroseconds(); };
    InstallRuntimeErrorReporting();
    // A screen-mode change the script makes loads the graphics again.
    GetSystemVariableServices().reloadGraphics = ReloadGraphicsAfterReset;
    // F11 and F12 still work while a report waits.
    GetRuntimeErrorServices().handleSystemKeys = HandleSystemKeys;
    // A report refreshes the debug window at once; a restart closes it.
    GetRuntimeErrorServices().refreshDebugWindow = RefreshDebugWindow;
    GetSystemCommandServices().destroyDebugWindow = DestroyDebugWindow;
    ShutDownGameHook = [] { ShutDownGame(0); };
    // A damaged or missing data file that ends the game ends it through the shut-down.
    GetDataFileServices().exitProgram = [](int code) { ShutDownGame(code); };
}

}  // namespace

LRESULT TrackWindowMaximize(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_SYSCOMMAND) {
        // The system keeps its own use in the command's low four bits: a double click on the
        // title bar maximises with SC_MAXIMIZE | HTCAPTION.
        const WPARAM command = wParam & 0xFFF0;
        // A minimised window is restored (from the taskbar) to the state it had before: one
        // minimised from the maximised state comes back maximised, and F4 and F11 must then leave
        // that state, not ask for it again.
        if (command == SC_RESTORE && !platform::user32::IsIconic(window)) WindowMaximized = 0;
        if (command == SC_MAXIMIZE) WindowMaximized = 1;
    }
    return 0;
}

bool CommandLineAsksForHelp(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

void ShowUsage() {
#ifdef _WIN32
    ShowShellMessageBox(Translated(kUsage), Translated(kUsageCaption));
#else
    std::fputs(TranslateMessageUtf8(kUsage), stdout);
    std::fflush(stdout);
#endif
}

CommandLineOptions ParseCommandLine(const std::string& commandLine) {
    if (commandLine.empty()) return CommandLineOptions{};
    return ParseCommandLineArguments(SplitCommandLine(commandLine));
}

CommandLineOptions ParseCommandLineArguments(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    // A line split at blanks holds no empty token; the ones at the end stand for absent tokens.
    std::vector<std::string> tokens;
    for (const std::string& argument : arguments) {
        if (!argument.empty() && tokens.size() < kMaxTokens) tokens.push_back(argument);
    }
    tokens.resize(kMaxTokens);
    for (std::size_t i = 0; i < kScannedTokens && !tokens[i].empty(); ++i) {
        if (tokens[i] == "Test_Of_Main") options.testPlay = true;
        if (tokens[i] == "-f") {
            options.dataFolderGiven = true;
            // A folder named with separators at its end ("Demo/", as a shell completes it) is
            // kept with one, and one named from the current folder ("./Demo") without that
            // start: paths compared against it ("Demo/..."), and names built on it, then see the
            // same folder as for "Demo".
            std::string folder = tokens[i + 1];
            while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
                folder.pop_back();
            }
            while (folder.size() > 2 && folder[0] == '.' &&
                   (folder[1] == '/' || folder[1] == '\\')) {
                folder.erase(0, 2);
            }
#ifdef _WIN32
            // Past the name parser ("\\?\C:\...", "\\?\UNC\server\share\...") "/" is no
            // separator, yet names are joined to the data folder with it: the folder is kept in
            // its plain spelling, which names the same place.
            folder = PlainSpelling(std::move(folder));
#endif
            options.dataFolder = folder + "/";
            ++i;
        }
    }
    // The debug-window scan looks at every token, the folder's too.
    for (std::size_t i = 0; i < kScannedTokens && !tokens[i].empty(); ++i) {
        if (tokens[i] == "Use_Debug_Window") options.debugWindow = true;
    }
    return options;
}

ScreenGeometry ComputeScreenGeometry(const Game_BasicData& data, std::int32_t desktopDepth,
                                     std::int32_t currentTileSize) {
    ScreenGeometry g;
    g.colorDepth = desktopDepth == 16 ? 16 : 32;
    const std::int32_t tile = data.settingBytes[0];
    g.tileSize = IsPlayableTileSize(tile) ? tile : currentTileSize;
    const std::int32_t width = data.ScreenWidth();
    const std::int32_t height = data.ScreenHeight();
    g.windowScale = static_cast<std::int8_t>(data.settingBytes[32]);
    if (data.settingBytes[21] == 1 && width == 320 && height == 240) g.windowScale = 2;
    // Positions are multiplied and divided by the scale everywhere: never below 1.
    if (g.windowScale < 1) g.windowScale = 1;
    g.width = width * g.windowScale;
    g.height = height * g.windowScale;
    const std::int32_t rate = data.FrameRate();
    // A rate above 60 would make frames of 0 sixtieths, which stops every timer: at least 1.
    g.frameMultiplier = std::max(1, 60 / std::max(1, rate));
    return g;
}

std::int32_t UiLanguageFromSystemName(const std::string& englishLanguageName) {
    return englishLanguageName == "Japanese" ? 0 : 1;
}

StartUpEnvironment& GetStartUpEnvironment() {
    return Environment();
}

void ResetStartUpEnvironment() {
    Environment() = StartUpEnvironment{DefaultSystemLanguageName, DefaultDesktopColorDepth,
                                       GetExeFolderUtf8, RunFromRestartPoint};
}

GameFolderArgument TakeGameFolderArgument(const std::vector<std::string>& arguments) {
    GameFolderArgument result;
    result.rest = arguments;
    if (arguments.empty()) return result;
    const std::string& first = arguments[0];
    // The player's own options and anything that looks like an option are never a folder.
    if (first.empty() || first[0] == '-' || first == "Test_Of_Main" ||
        first == "Use_Debug_Window") {
        return result;
    }
#ifdef _WIN32
    // The system's long form ("\\?\C:\Games\x", "\\?\UNC\server\share\x") names the folder
    // of its short form. Made whole below as it stands, it became a folder "?" on the current
    // drive, which was not there; nor would the long form take the "/" of the paths the player
    // makes from it. A path too long for the short form is told below.
    const std::string spelt = PlainSpelling(first);
#else
    const std::string& spelt = first;
#endif
    std::error_code error;
    fs::path folder = fs::absolute(host::PathOf(spelt), error).lexically_normal();
    if (error) folder = host::PathOf(spelt);
    // One separator throughout, as the player writes every path it makes from the folder.
    std::string text = host::Utf8Of(folder.generic_u8string());
    if (text.empty() || text.back() != '/') text += '/';
    result.given = true;
    result.folder = text;
    result.exists = fs::is_directory(folder, error);
    result.tooLong = !result.exists && PathTooLong(folder, error);
    result.rest.erase(result.rest.begin());
    return result;
}

int RunGame(const std::vector<std::string>& arguments) {
    StartUpEnvironment& env = Environment();
    WireRuntime();
    // The game is not running until the first restart point ends, and what the start-up finds
    // waits until then; a start that ends before tells it as it ends.
    HoldRuntimeErrorsWhileStarting();
    struct TellHeldOnLeaving {
        ~TellHeldOnLeaving() { TellHeldRuntimeErrorsBeforeExit(); }
    } tellHeldOnLeaving;
    // 6, taken first: the player's own texts speak the system's language until the game's data
    // says otherwise, and the first of them may already answer the command line.
    UiLanguage = 1;
    const std::string languageName = env.systemLanguageName();
    if (!languageName.empty()) UiLanguage = UiLanguageFromSystemName(languageName);
    if (CommandLineAsksForHelp(arguments)) {
        ShowUsage();
        return kUsageShown;
    }
    // A game folder named first stands for the executable's folder; the rest is the command line
    // the player has always read.
    const GameFolderArgument gameFolder = TakeGameFolderArgument(arguments);
    if (gameFolder.given && !gameFolder.exists) {
        // Nothing may be written for a folder that is not there: not the library's log, which
        // is on until the start decides, nor "Game.ini".
        ZiDaz::EnableLogOutput(0);
        ShowShellMessageBox(
            TranslatedFormat(gameFolder.tooLong ? kFolderPathTooLong : kFolderMissing,
                             FolderForDisplay(gameFolder.folder).c_str()),
            Translated(kErrorCaption));
        return kGameFolderMissing;
    }
    if (gameFolder.given) SetGameFolder(gameFolder.folder);
    // 1-2: the command line. The player started again gets the folder as a full path, since it
    // starts in the game folder.
    StartupArguments = gameFolder.rest;
    if (gameFolder.given) StartupArguments.insert(StartupArguments.begin(), gameFolder.folder);
    CommandLineText.clear();
    for (const std::string& argument : gameFolder.rest) {
        if (!CommandLineText.empty()) CommandLineText += ' ';
        CommandLineText += argument;
    }
    TestPlay = false;
    // Read from the arguments as the system passed them: a folder given in quotes keeps its
    // blanks (the text above, split again, would cut it at them) and its whole length.
    const CommandLineOptions options = ParseCommandLineArguments(gameFolder.rest);
    TestPlay = options.testPlay;
    if (options.dataFolderGiven) DataFolder = options.dataFolder;
    // 3-9.
    ZiDaz::EnableLogOutput(TestPlay ? 1 : 0);
    ZiDaz::SetNarrowCharCode(65001);
    if (host::HasXAudio2Output()) ZiDaz::UseXAudio2Output(1);
    DesktopColorDepth = env.desktopColorDepth();
    ZiDaz::EnableDirectInputDevices(1);
    ZiDaz::SetWindowIconResource(100);
    ZiDaz::SetUseHardwareDrawing(1);
    // 10-12: the folders. The Windows player starts in its own folder and every relative path of
    // the game is read from there, so the current folder becomes the executable's.
    ExeFolder = env.exeFolder();
#ifdef _WIN32
    for (std::size_t i = 4; i < ExeFolder.size(); ++i) {
        if (ExeFolder[i] == '\\') ExeFolder[i] = '/';
    }
#endif
    DataPath = PathFromFolder(ExeFolder, DataFolder);
    // The host named these folders: on Linux a "\" in their names is part of a name, while the
    // game's own names below them still use it as a separator.
    platform::ForgetHostFolders();  // a start again may name other folders
    platform::AddHostFolder(ExeFolder);
    if (DataPath != ExeFolder + DataFolder) platform::AddHostFolder(DataPath);
    std::error_code error;
    if (!ExeFolder.empty()) fs::current_path(host::PathOf(ExeFolder), error);
    // A game already playing in this folder owns its saves and "Game.ini": the second start
    // ends as a second start of the same game window does, and writes nothing.
    if (LockGameFolder(ExeFolder) == GameFolderLockResult::InUse) {
        ShowGameFolderInUse(ExeFolder);
        return kStartEndedEarly;
    }
    // The library's log opens in the current folder of its first line: the game folder's.
    LogInTestPlay(TranslateMessageUtf8(u"Main 初期化開始\n"));
    if (TestPlay && fs::exists(host::PathOf(ExeFolder + "Game_PosErrorStop.txt"), error)) {
        TestPlayOptions |= 1;
    }
    // 13-15: archives, after the files a game downloaded last time have taken their places.
    ZiDaz::EnableArchiveLookup(1);
    ApplyDownloadedData();
    // Without the game's data nothing of the game is started: there are no settings to keep.
    if (!RunArchiveCheck()) return kStartEndedEarly;
    // 16-18: "Game.dat", first reading.
    ReadBasicData(DataPath + "BasicData/" + "Game.dat", true);
    // A file named like "hero_a.png" beside "hero.png" is an image of its own, never the
    // other's alpha.
    ZiDaz::SetLoadAlphaCompanionImages(0);
    ZiDaz::SetSoundVolumeCurve(TheBasicData.GameDataVersion() <= 210 ? 1 : 0);
    ZiDaz::SetKeepRunningWhenInactive(1);
    MidiAvailable = 1;
    for (std::size_t i : {15u, 16u}) {
        if (TheBasicData.settingBytes[i] < 4) TheBasicData.settingBytes[i] = 4;
    }
    LogInTestPlay(TranslateMessageUtf8(u"ゲーム基本情報ファイル読み込み完了\n"));
    // 19-22: the screen.
    const ScreenGeometry geometry =
        ComputeScreenGeometry(TheBasicData, DesktopColorDepth, TileSize);
    TileSize = geometry.tileSize;
    WindowScale = geometry.windowScale;
    ScreenWidth = geometry.width;
    ScreenHeight = geometry.height;
    ZiDaz::SetScreenMode(ScreenWidth, ScreenHeight, geometry.colorDepth, 60);
    ZiDaz::SetWindowResizable(1, 1);
    ZiDaz::SetFullScreenScalingFilter(TheBasicData.settingBytes[18] == 1 ? 0 : 1, 0);
    FrameMultiplier = geometry.frameMultiplier;
    TheSystemState.ResetForScreen();
    // 23-29: "Game.ini", display and window mode.
    GameIniValues& ini = GameIniSettings;
    std::int32_t start = 0;
    ReadGameIni(start, ini.SoftModeFlag, ini.WindowModeFlag, ini.SEandBGM, ini.FrameSkip);
    if (DesktopColorDepth == 24 && ini.WindowModeFlag == 1) {
        ini.WindowModeFlag = 0;
        ShowMessage(
            u"24ビットカラーの画面モードでは、\r\nウィンドウモードでの起動ができません。\r\n強"
            u"制的に全画面で起動します。",
            u"画面モード調整");
    }
    ZiDaz::GetDisplayCount();
    if (ini.Display_Number >= 1) {
        ZiDaz::SelectDisplay(ini.Display_Number - 1);
    } else {
        ZiDaz::SelectDisplay(-1);
        TakeStartMonitorRect();
    }
    ZiDaz::ChangeWindowMode(ini.WindowModeFlag == 1 ? 1 : 0);
    // "Old_DirectX_Use=1" keeps the player off Direct3D 11: Direct3D 9, else software.
    if (ini.Old_DirectX_Use == 1) ZiDaz::SelectGraphicsMode(1);
    if (start == 1) {
        ini.WindowModeFlag = 1;
        ZiDaz::ChangeWindowMode(1);
        ShowMessage(
            u"前回の起動失敗を検知しました。\r\nこのあと起動に失敗した場合は、【ゲームを閉じた"
            u"後】、以下のどちらかをお試しください。\r\n\r\n-「Config」を起動し「グラフィッ"
            u"ク表示モード」を「ソフトウェアモード」にする。\r\n\r\n- または「Game.ini」を開"
            u"き「SoftModeFlag」の行を「SoftModeFlag=1」に書き替える。",
            u"起動中です、初期化処理を行っています");
    }
    // A palette graph drawn by the software renderer keys out one of its colours (black, else
    // entry 0). The software renderer also draws when no device could be started, not only when
    // "Game.ini" asks for it, so graphs are never kept as palette graphs.
    ZiDaz::SetUsePaletteGraphs(0);
    if (ini.SoftModeFlag == 1) {
        ZiDaz::SetUseHardwareDrawing(0);
        ZiDaz::SetAllowDirect3D11(0);
    } else {
        WriteGameIni(1, 0);
    }
    // The device back ends the player draws with when the settings allow a device.
    if (ZiDaz::PlayerUsesDirect3D11()) ZiDaz::InstallD3D11Backend();
    if (ZiDaz::PlayerUsesDirect3D9()) ZiDaz::InstallD3D9Backend();
    // 30-31: the library.
    ZiDaz::SelectWindowStyle(7);
    BuildWindowTitle(-1);
    ZiDaz::SetWindowScaleFactors(1.0, -1.0);
    if (ZiDaz::StartLibrary() == -1) {
        ShowLibraryStartFailure();
        WriteGameIni(0, 0);
        return -1;
    }
    // The sound started with the library. A machine without an output device plays the game
    // silent (the library's output is down on Windows; on Linux the platform plays on the clock):
    // the player is told so once, in a box where there is a display, else on standard error.
    if (ZiDaz::IsSoundOutputUp() == 0 || platform::audio::NoOutputDeviceFound())
        ShowMessage(kNoSoundDevice, kNoSoundCaption);
    // Without a display the game still plays, invisibly: whoever started it is told so once, as
    // nothing else would show that it runs (a replay run prints its own report).
    if (!platform::user32::DisplayAvailable() && !ReplayRunInstalled()) {
        std::fputs(TranslateMessageUtf8(kNoDisplay), stderr);
    }
    // 32: the progress screen fades in.
    BuildWindowTitle(0);
    ShowStartupProgress(-1000);
    for (std::int32_t v = -100; v <= 0; v += 10) {
        ShowStartupProgress(v);
        ZiDaz::WaitPumpingMessages(16);
    }
    // 33-34: private fonts and the preload.
    PrivateFontFiles.clear();
    AddPrivateFonts(ExeFolder, "");
    AddPrivateFonts(DataPath, DataFolder);
    fs::current_path(host::PathOf(ExeFolder), error);
    PreloadArchives(ExeFolder, DataFolder, ArchiveExtension);
    ShowStartupProgress(7);
    // 35.
    MainWindowHandle = ZiDaz::QueryMainWindow();
    ZiDaz::SetWindowMessageHook(TrackWindowMaximize);
    // From here on black is a colour like any other: only an image's own alpha makes it
    // transparent.
    ZiDaz::SetUseTransparentColor(0);
    DeleteErrorLog();
    ZiDaz::SetHookMessageHandled(0);
    BuildWindowTitle(1);
    // 36: the debug window, asked for on the command line, in window mode only.
    if (options.debugWindow && GameIniSettings.WindowModeFlag == 1) CreateDebugWindow(nullptr);
    // 37: the outside MIDI player, when the
    // game asks for MIDI; without it the game runs without MIDI, and the player is told so.
    if (TheBasicData.settingBytes[3] == 1) {
        if (LoadMidiPlayerLibrary() != 0) {
            NoticeMissingMidiPlayer();
            MidiAvailable = 0;
        } else {
            ConnectMidiPlayerCalls();
            const int opened = Game_MidiPlayer::GetInstance()->OpenDevice(
                TheBasicData.MidiPlayerSetting() == 0 ? -1 : -1100, 0);
#ifndef _WIN32
            // This platform's MIDI player opens without a sound font to play with: its tunes
            // would be silent, and the player is told why when the game first plays one.
            SetMidiPlayerSilent(opened == platform::ggs::kGgsNoSoundFont);
#else
            (void)opened;
#endif
        }
    }
    // 38-40.
    WriteGameIni(0, 0);
    StartupClipboardText = ConvertWideToUtf8(ReadClipboardText().c_str());
    ShowStartupProgress(12);
    LoadDatabases(DataPath, false);
    BuildDatabaseNameIndex();
    RecordSoundListCounts(TheGameSystem);
    RestartPassState pass;
    pass.databasesLoaded = true;
    // 41-42: the scene, then the restart point and the main loop.
    Game_Scene scene;
    ZiDaz::SetGraphicsRestoreCallback(RestoreGraphicsAfterDeviceLoss);
    ShowStartupProgress(17);
    LogInTestPlay(TranslateMessageUtf8(u"タイトル処理開始\n"));
    pass.firstPass = true;
    return env.runFromRestartPoint(scene, pass);
}
