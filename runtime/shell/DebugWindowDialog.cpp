#include "runtime/shell/DebugWindowDialog.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Main/DxChar.h"
#include "Main/Windows/DxWindow.h"
#include "platform/Modules.h"
#include "platform/WinTypes.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/shell/RestartPoint.h"

void* DebugWindowHandle = nullptr;

namespace {

constexpr int kDialogTemplate = 103;
constexpr int kLogEdit = 1001;
constexpr int kSaveButton = 1005;
constexpr std::size_t kShownBytes = 2000;
// The edit control scrolls horizontally in pixels; a character counts as this many.
constexpr int kCharacterPixels = 6;

using DialogProc = std::intptr_t (*)(HWND, UINT, WPARAM, LPARAM);

// The system calls of the dialog, looked up once.
struct DialogApi {
    HWND (*CreateDialogParamW)(HINSTANCE, LPCWSTR, HWND, DialogProc, LPARAM);
    HWND (*GetDlgItem)(HWND, int);
    int (*GetScrollPos)(HWND, int);
    LRESULT (*SendMessageW)(HWND, UINT, WPARAM, LPARAM);
    BOOL (*SetWindowPos)(HWND, HWND, int, int, int, int, UINT);
    BOOL (*GetWindowRect)(HWND, RECT*);
    BOOL (*ShowWindow)(HWND, int);
    HWND (*SetFocus)(HWND);
    BOOL (*DestroyWindow)(HWND);
    HINSTANCE (*ShellExecuteA)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, int);
};

template <typename F>
void Bind(HMODULE module, const char* name, F* out) {
    *out = module != nullptr ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

const DialogApi& Api() {
    static const DialogApi api = [] {
        DialogApi a{};
        HMODULE user32 = LoadLibraryA("user32.dll");
        HMODULE shell32 = LoadLibraryA("shell32.dll");
        // The wide call: the narrow one would give the dialog its captions in the system's code
        // page, which on a system that is not Japanese has none of their characters.
        Bind(user32, "CreateDialogParamW", &a.CreateDialogParamW);
        Bind(user32, "GetDlgItem", &a.GetDlgItem);
        Bind(user32, "GetScrollPos", &a.GetScrollPos);
        Bind(user32, "SendMessageW", &a.SendMessageW);
        Bind(user32, "SetWindowPos", &a.SetWindowPos);
        Bind(user32, "GetWindowRect", &a.GetWindowRect);
        Bind(user32, "ShowWindow", &a.ShowWindow);
        Bind(user32, "SetFocus", &a.SetFocus);
        Bind(user32, "DestroyWindow", &a.DestroyWindow);
        Bind(shell32, "ShellExecuteA", &a.ShellExecuteA);
        return a;
    }();
    return api;
}

HWND Dialog() {
    return static_cast<HWND>(DebugWindowHandle);
}

std::intptr_t DebugWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    const DialogApi& api = Api();
    if (message == WM_CLOSE) {
        CloseDebugWindow();
    } else if (message == WM_COMMAND && (wParam & 0xFFFF) == kSaveButton) {
        // The game keeps running while the file opens in another program.
        ZiDaz::SetKeepRunningWhenInactive(1);
        SaveDebugLog();
        ZiDaz::SetKeepRunningWhenInactive(KeepRunningInactive);
        if (api.SetFocus) {
            api.SetFocus(dialog);
            api.SetFocus(static_cast<HWND>(MainWindowHandle));
        }
    }
    return 0;
}

// Where the shown tail of the text begins: at its last 2,000 bytes, moved on to the next whole
// character. A cut inside a double-byte character would show its second byte as a character of its
// own, and in the East Asian code pages that byte can pair with the next character's first byte
// and garble the rest of the line. A line starts on a whole character, so the walk starts there.
std::size_t ShownTailStart(const std::string& all) {
    if (all.size() <= kShownBytes) return 0;
    const std::size_t cut = all.size() - kShownBytes;
    const std::size_t lineEnd = all.rfind('\n', cut - 1);
    std::size_t at = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    const auto encoding = static_cast<std::int32_t>(CodePageOfLocale(GameCodePageLocale()));
    while (at < cut) {
        const int bytes = ZiDaz::MeasureCharAt(all.c_str() + at, encoding);
        at += bytes > 0 ? static_cast<std::size_t>(bytes) : 1;
    }
    return at;
}

std::u16string ShownText(const std::string& codePageText) {
    const char16_t* wide = ConvertCodePageToWide(GameCodePageLocale(), codePageText.c_str());
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

}  // namespace

void CreateDebugWindow(void* instance) {
    const DialogApi& api = Api();
    // 1, 2.
    MainWindowHandle = ZiDaz::QueryMainWindow();
    const HWND main = static_cast<HWND>(MainWindowHandle);
    DebugWindowHandle =
        api.CreateDialogParamW != nullptr
            ? api.CreateDialogParamW(static_cast<HINSTANCE>(instance),
                                     reinterpret_cast<LPCWSTR>(std::uintptr_t{kDialogTemplate}),
                                     main, &DebugWindowProc, 0)
            : nullptr;
    if (Dialog() != nullptr) {
        // 3.
        ZiDaz::SetDialogMessageWindow(Dialog());
        // 4. Beside the main window, but not past the start monitor's right edge less 200
        // pixels; without a start monitor (a display chosen in "Game.ini" leaves it all 0) that
        // limit would put the dialog off every screen, so it is not applied.
        RECT r{};
        if (api.GetWindowRect && api.GetWindowRect(main, &r) && api.SetWindowPos) {
            int x = r.right + 2;
            const bool monitorKnown = StartMonitorRect[0] != 0 || StartMonitorRect[1] != 0 ||
                                      StartMonitorRect[2] != 0 || StartMonitorRect[3] != 0;
            if (monitorKnown) x = std::min(x, StartMonitorRect[2] - 200);
            api.SetWindowPos(Dialog(), nullptr, x, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        // 5.
        if (api.ShowWindow) api.ShowWindow(Dialog(), SW_SHOW);
        if (api.SetFocus) api.SetFocus(main);
    }
    // 6.
    DebugWindowText.clear();
    DebugWindowDirty = 1;
    DebugWindowOpen = 1;
}

void DestroyDebugWindow() {
    DebugWindowOpen = 0;
    if (Dialog() != nullptr && Api().DestroyWindow) Api().DestroyWindow(Dialog());
}

int CloseDebugWindow() {
    DestroyDebugWindow();
    return 0;
}

void RefreshDebugWindow() {
    const DialogApi& api = Api();
    if (Dialog() != nullptr && DebugWindowOpen == 1 && api.GetDlgItem && api.SendMessageW) {
        const HWND edit = api.GetDlgItem(Dialog(), kLogEdit);
        const int scroll = api.GetScrollPos ? api.GetScrollPos(edit, SB_HORZ) : 0;
        api.SendMessageW(edit, WM_SETREDRAW, 0, 0);
        const std::string& all = DebugWindowText;
        const std::string tail = all.substr(std::min(ShownTailStart(all), all.size()));
        const std::u16string shown = ShownText(RestoreLiteralBackslashes(tail));
        api.SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        api.SendMessageW(edit, EM_LINESCROLL, static_cast<WPARAM>(scroll / kCharacterPixels),
                         65535);
        api.SendMessageW(edit, WM_SETREDRAW, 1, 0);
    }
    DebugWindowDirty = 0;
}

void SaveDebugLog() {
    // 1.
    std::string text = DebugWindowText;
    // Each "\r\n" loses its "\r"; a "\r" left before a "\n" that way goes too.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at > 0 ? at - 1 : 0))
        text.erase(at, 1);
    text = RestoreLiteralBackslashes(text);
    // 2. Failing, it shows its own box; the open and the notice follow all the same.
    WriteTextFile(text, "DebugLog.txt");
    // 3.
    if (Api().ShellExecuteA)
        Api().ShellExecuteA(static_cast<HWND>(MainWindowHandle), nullptr, "DebugLog.txt", "",
                            nullptr, SW_SHOWNORMAL);
    // 4.
    ReportRuntimeError(
        true, TranslateMessageUtf8(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました"), "",
        "");
}
