// Modeless dialogs from the program's dialog templates: the one the runtime shows beside the game
// (template 103, the debug window: a read-only multi-line edit control, a sunken label and a push
// button). Linux programs carry no resource section, so the template lives here. The dialog is a
// window of its own (a second SDL window; hidden, and drawn all the same, without a display), its
// controls are child windows, and it is drawn with this layer's FreeType text through a window
// device context. A click on the button sends WM_COMMAND to the dialog procedure, the close box
// WM_CLOSE, as on Windows.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "User32Internal.h"
#include "platform/Gdi32.h"
#include "platform/Gdi32Font.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "platform/User32.h"

namespace platform::user32 {

namespace {

using namespace detail;

enum class ControlKind { Edit, Static, Button };

struct ControlTemplate {
    int id;
    ControlKind kind;
    int x, y, width, height;  // dialog units
    const char16_t* text;
};

struct DialogTemplate {
    int id;
    const char16_t* caption;
    DWORD style;
    int width, height;  // dialog units
    std::vector<ControlTemplate> controls;
};

// Styles of the debug window's template (WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX; the
// template's DS_ flags only choose its font and frame).
const DialogTemplate kTemplates[] = {
    {103,
     u"デバッグウィンドウ",
     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
     132,
     295,
     {{1001, ControlKind::Edit, 0, 0, 132, 270, u""},
      {1003, ControlKind::Static, 0, 273, 94, 17, u" F3:デバッグウィンドウ切換"},
      {1005, ControlKind::Button, 94, 274, 37, 18, u"ログ保存"}}},
};

// "MS Shell Dlg" at 8 points has base units of 6 x 13 pixels at 96 DPI: a dialog unit is a
// quarter of the one across and an eighth of the other down. Across, the unit is counted in
// sixteenths of a pixel per four units (96 for the Windows font), so that a dialog can widen a
// little where the font it is drawn with here is wider than the Windows one.
constexpr int kWindowsBaseX = 6 * 16;
int UnitsToPixelsX(int units, int baseX) {
    return units * baseX / (4 * 16);
}
int UnitsToPixelsY(int units) {
    return units * 13 / 8;
}
// WM_GETFONT: a dialog answers with the font its controls are drawn with.
constexpr UINT kGetFont = 0x0031;
// The width the edit control's horizontal scroll counts in per character.
constexpr int kCharacterPixels = 6;

struct Control {
    int id;
    ControlKind kind;
    HWND window;
    RECT rect;  // dialog client coordinates
    std::u16string text;
    int firstLine = 0;     // edit: the top line shown
    int scrollPixels = 0;  // edit: horizontal scroll
    bool redraw = true;    // edit: WM_SETREDRAW
    bool pressed = false;  // button
};

struct Dialog {
    HWND window = nullptr;
    DLGPROC proc = nullptr;
    std::vector<Control> controls;
    int clientWidth = 0, clientHeight = 0;
    HFONT font = nullptr;
};

std::recursive_mutex& DialogLock() {
    static std::recursive_mutex lock;
    return lock;
}
std::map<HWND, std::shared_ptr<Dialog>>& Dialogs() {
    static std::map<HWND, std::shared_ptr<Dialog>> dialogs;
    return dialogs;
}

std::shared_ptr<Dialog> DialogOf(HWND window) {
    std::lock_guard hold(DialogLock());
    auto it = Dialogs().find(window);
    return it != Dialogs().end() ? it->second : nullptr;
}

// The dialog and control of a control window.
std::shared_ptr<Dialog> DialogOfControl(HWND control, Control** out) {
    std::lock_guard hold(DialogLock());
    for (auto& [handle, dialog] : Dialogs()) {
        for (Control& c : dialog->controls) {
            if (c.window == control) {
                *out = &c;
                return dialog;
            }
        }
    }
    return nullptr;
}

std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.emplace_back();
            ++i;
        } else if (text[i] == u'\n') {
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

constexpr int kLineHeight = 13;

int VisibleLines(const Control& c) {
    return std::max(1, static_cast<int>((c.rect.bottom - c.rect.top - 4) / kLineHeight));
}

void FillPixels(std::uint32_t* pixels, int width, int height, RECT r, std::uint32_t colour) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, width);
    r.bottom = std::min<LONG>(r.bottom, height);
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) pixels[y * width + x] = colour;
}

void Frame(std::uint32_t* pixels, int width, int height, const RECT& r, std::uint32_t light,
           std::uint32_t dark) {
    FillPixels(pixels, width, height, RECT{r.left, r.top, r.right, r.top + 1}, dark);
    FillPixels(pixels, width, height, RECT{r.left, r.top, r.left + 1, r.bottom}, dark);
    FillPixels(pixels, width, height, RECT{r.left, r.bottom - 1, r.right, r.bottom}, light);
    FillPixels(pixels, width, height, RECT{r.right - 1, r.top, r.right, r.bottom}, light);
}

// Text clipped to a rectangle: drawn into a scratch image of the rectangle's size, then copied.
void DrawText(HDC memory, std::uint32_t* pixels, int width, int height, const RECT& clip, int x,
              int y, const std::u16string& text, COLORREF colour, std::uint32_t background) {
    const int w = clip.right - clip.left, h = clip.bottom - clip.top;
    if (w <= 0 || h <= 0 || text.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP scratch = gdi32::CreateDIBSection(memory, &info, 0, &bits, nullptr, 0);
    if (scratch == nullptr) return;
    auto* scratchPixels = static_cast<std::uint32_t*>(bits);
    std::fill(scratchPixels, scratchPixels + std::size_t(w) * h, background);
    HGDIOBJ old = gdi32::SelectObject(memory, scratch);
    gdi32::SetTextColor(memory, colour);
    gdi32::SetBkMode(memory, 1);  // TRANSPARENT
    gdi32::TextOutW(memory, x - clip.left, y - clip.top, text.c_str(),
                    static_cast<int>(text.size()));
    gdi32::SelectObject(memory, old);
    for (int row = 0; row < h; ++row) {
        const int py = clip.top + row;
        if (py < 0 || py >= height) continue;
        for (int col = 0; col < w; ++col) {
            const int px = clip.left + col;
            if (px >= 0 && px < width) pixels[py * width + px] = scratchPixels[row * w + col];
        }
    }
    gdi32::DeleteObject(scratch);
}

// Draws the whole dialog and shows it through a window device context.
void Paint(const std::shared_ptr<Dialog>& d) {
    std::lock_guard hold(DialogLock());
    for (const Control& c : d->controls)
        if (c.kind == ControlKind::Edit && !c.redraw) return;
    const int width = d->clientWidth, height = d->clientHeight;
    if (width <= 0 || height <= 0) return;
    std::vector<std::uint32_t> pixels(std::size_t(width) * height, 0xF0F0F0);
    HDC memory = gdi32::CreateCompatibleDC(nullptr);
    if (memory == nullptr) return;
    HGDIOBJ oldFont = d->font ? gdi32::SelectObject(memory, d->font) : nullptr;
    for (const Control& c : d->controls) {
        switch (c.kind) {
            case ControlKind::Edit: {
                FillPixels(pixels.data(), width, height, c.rect, 0xFFFFFF);
                Frame(pixels.data(), width, height, c.rect, 0xFFFFFF, 0xA0A0A0);
                const std::vector<std::u16string> lines = Lines(c.text);
                const RECT inner{c.rect.left + 2, c.rect.top + 2, c.rect.right - 2,
                                 c.rect.bottom - 2};
                for (int i = 0; i < VisibleLines(c); ++i) {
                    const int line = c.firstLine + i;
                    if (line >= static_cast<int>(lines.size())) break;
                    // Each line draws into its own strip, so that it leaves the others alone.
                    const LONG top = inner.top + i * kLineHeight;
                    const RECT strip{inner.left, top, inner.right,
                                     std::min<LONG>(top + kLineHeight, inner.bottom)};
                    DrawText(memory, pixels.data(), width, height, strip,
                             inner.left - c.scrollPixels, top, lines[line], 0x000000, 0xFFFFFF);
                }
                break;
            }
            case ControlKind::Static:
                Frame(pixels.data(), width, height, c.rect, 0xFFFFFF, 0xA0A0A0);
                DrawText(memory, pixels.data(), width, height, c.rect, c.rect.left + 1,
                         c.rect.top + 6, c.text, 0x000000, 0xF0F0F0);
                break;
            case ControlKind::Button: {
                const std::uint32_t face = c.pressed ? 0xD8D8D8 : 0xE1E1E1;
                FillPixels(pixels.data(), width, height, c.rect, face);
                Frame(pixels.data(), width, height, c.rect, c.pressed ? 0x606060 : 0xFFFFFF,
                      c.pressed ? 0xFFFFFF : 0x606060);
                // Centred on the button's face.
                SIZE size{};
                gdi32::GetTextExtentPoint32W(memory, c.text.c_str(),
                                             static_cast<int>(c.text.size()), &size);
                const int x = (c.rect.left + c.rect.right - size.cx) / 2;
                const int y = (c.rect.top + c.rect.bottom - size.cy) / 2;
                DrawText(memory, pixels.data(), width, height, c.rect, x, y, c.text, 0x000000,
                         face);
                break;
            }
        }
    }
    if (oldFont) gdi32::SelectObject(memory, oldFont);
    gdi32::DeleteDC(memory);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC dc = GetDC(d->window);
    if (dc == nullptr) return;
    gdi32::SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, pixels.data(), &info, 0);
    ReleaseDC(d->window, dc);
}

void ForgetDialog(HWND window) {
    std::shared_ptr<Dialog> d;
    {
        std::lock_guard hold(DialogLock());
        auto it = Dialogs().find(window);
        if (it == Dialogs().end()) return;
        d = it->second;
        Dialogs().erase(it);
    }
    if (d->font) gdi32::DeleteObject(d->font);
}

// The dialog's own window procedure: the dialog procedure first, then what a dialog does by
// itself.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Dialog> d = DialogOf(window);
    if (d && d->proc && message != WM_NCCREATE && message != WM_CREATE) {
        if (d->proc(window, message, wParam, lParam) != 0) return 0;
    }
    switch (message) {
        case WM_CLOSE:
            return 0;  // a dialog closes when its procedure says so
        case kGetFont:
            return d ? reinterpret_cast<LRESULT>(d->font) : 0;
        case WM_DESTROY:
            ForgetDialog(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            if (d) Paint(d);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: {
            if (!d) return 0;
            const int x = static_cast<SHORT>(lParam & 0xFFFF);
            const int y = static_cast<SHORT>((lParam >> 16) & 0xFFFF);
            HWND clicked = nullptr;
            int id = 0;
            {
                std::lock_guard hold(DialogLock());
                for (Control& c : d->controls) {
                    if (c.kind != ControlKind::Button) continue;
                    const bool inside = x >= c.rect.left && x < c.rect.right && y >= c.rect.top &&
                                        y < c.rect.bottom;
                    if (message == WM_LBUTTONDOWN) {
                        c.pressed = inside;
                    } else if (c.pressed) {
                        c.pressed = false;
                        if (inside) {
                            clicked = c.window;
                            id = c.id;
                        }
                    }
                }
            }
            Paint(d);
            if (clicked != nullptr)
                SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF) /* BN_CLICKED */,
                             reinterpret_cast<LPARAM>(clicked));
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The controls' procedure: the edit control's text and scrolling; the rest is drawn by the dialog.
LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* c = nullptr;
    std::shared_ptr<Dialog> d = DialogOfControl(window, &c);
    if (!d) return DefWindowProcW(window, message, wParam, lParam);
    bool repaint = false;
    LRESULT result = 0;
    {
        std::lock_guard hold(DialogLock());
        switch (message) {
            case WM_SETTEXT:
                c->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
                c->firstLine = 0;
                c->scrollPixels = 0;
                repaint = true;
                result = TRUE;
                break;
            case WM_GETTEXTLENGTH:
                result = static_cast<LRESULT>(c->text.size());
                break;
            case WM_GETTEXT: {
                auto* out = reinterpret_cast<LPWSTR>(lParam);
                const std::size_t room = wParam;
                if (out == nullptr || room == 0) break;
                const std::size_t n = std::min(room - 1, c->text.size());
                std::memcpy(out, c->text.data(), n * sizeof(char16_t));
                out[n] = 0;
                result = static_cast<LRESULT>(n);
                break;
            }
            case WM_SETREDRAW:
                c->redraw = wParam != 0;
                repaint = c->redraw;
                break;
            case EM_LINESCROLL: {
                if (c->kind != ControlKind::Edit) break;
                const std::vector<std::u16string> lines = Lines(c->text);
                std::size_t longest = 0;
                for (const auto& line : lines) longest = std::max(longest, line.size());
                const int maxScroll = static_cast<int>(longest) * kCharacterPixels;
                c->scrollPixels = std::clamp(
                    c->scrollPixels +
                        static_cast<int>(static_cast<std::intptr_t>(wParam)) * kCharacterPixels,
                    0, maxScroll);
                const int maxFirst = std::max(0, static_cast<int>(lines.size()) - VisibleLines(*c));
                const long long first = static_cast<long long>(c->firstLine) +
                                        static_cast<long long>(static_cast<std::intptr_t>(lParam));
                c->firstLine = static_cast<int>(std::clamp<long long>(first, 0, maxFirst));
                repaint = c->redraw;
                result = TRUE;
                break;
            }
            default:
                return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    if (repaint) Paint(d);
    return result;
}

bool RegisterDialogClasses() {
    static const bool registered = [] {
        WNDCLASSEXW dialog{};
        dialog.cbSize = sizeof(dialog);
        dialog.lpfnWndProc = &DialogWindowProc;
        dialog.lpszClassName = u"#32770";
        WNDCLASSEXW control{};
        control.cbSize = sizeof(control);
        control.lpfnWndProc = &ControlWindowProc;
        control.lpszClassName = u"VelkDialogControl";
        return RegisterClassExW(&dialog) != 0 && RegisterClassExW(&control) != 0;
    }();
    return registered;
}

// The dialog's unit across: the Windows font's, or wider where a label's text in the font the
// dialog is drawn with (the system's, a little wider than the Windows one) would not fit its
// control, so that every label shows whole; all of the dialog widens alike and keeps its layout.
int DialogBaseX(const DialogTemplate& t, HFONT font) {
    HDC memory = gdi32::CreateCompatibleDC(nullptr);
    if (memory == nullptr || font == nullptr) {
        if (memory != nullptr) gdi32::DeleteDC(memory);
        return kWindowsBaseX;
    }
    HGDIOBJ old = gdi32::SelectObject(memory, font);
    int baseX = kWindowsBaseX;
    for (const ControlTemplate& ct : t.controls) {
        if (ct.kind == ControlKind::Edit || ct.text[0] == 0) continue;
        const std::u16string text = ct.text;
        SIZE size{};
        if (!gdi32::GetTextExtentPoint32W(memory, text.c_str(), static_cast<int>(text.size()),
                                          &size)) {
            continue;
        }
        // The one-pixel frame on each side and a pixel of air; a button's face a little more.
        const int needed = size.cx + (ct.kind == ControlKind::Button ? 6 : 4);
        while (UnitsToPixelsX(ct.x + ct.width, baseX) - UnitsToPixelsX(ct.x, baseX) < needed)
            ++baseX;
    }
    gdi32::SelectObject(memory, old);
    gdi32::DeleteDC(memory);
    return baseX;
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
    const auto id = reinterpret_cast<std::uintptr_t>(templateName);
    const DialogTemplate* t = nullptr;
    for (const DialogTemplate& candidate : kTemplates)
        if (id == static_cast<std::uintptr_t>(candidate.id)) t = &candidate;
    if (t == nullptr) {
        kernel32::SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    if (!RegisterDialogClasses()) return nullptr;
    const DWORD style = t->style;
    const Insets frame = FrameInsets(style, 0, false);
    HFONT font = gdi32::CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 128 /* SHIFTJIS_CHARSET */, 0, 0, 0,
                                    0, u"MS Shell Dlg");
    const int baseX = DialogBaseX(*t, font);
    const int clientWidth = UnitsToPixelsX(t->width, baseX);
    const int clientHeight = UnitsToPixelsY(t->height);
    HWND window = CreateWindowExW(
        0, u"#32770", t->caption, style, 100, 100, clientWidth + frame.left + frame.right,
        clientHeight + frame.top + frame.bottom, owner, nullptr, instance, nullptr);
    if (window == nullptr) {
        if (font != nullptr) gdi32::DeleteObject(font);
        return nullptr;
    }
    auto d = std::make_shared<Dialog>();
    d->window = window;
    d->clientWidth = clientWidth;
    d->clientHeight = clientHeight;
    d->font = font;
    {
        std::lock_guard hold(DialogLock());
        Dialogs()[window] = d;
    }
    for (const ControlTemplate& ct : t->controls) {
        Control c;
        c.id = ct.id;
        c.kind = ct.kind;
        c.rect = RECT{UnitsToPixelsX(ct.x, baseX), UnitsToPixelsY(ct.y),
                      UnitsToPixelsX(ct.x + ct.width, baseX), UnitsToPixelsY(ct.y + ct.height)};
        c.text = ct.text;
        // Registered first, so that the control's own creation messages find it.
        c.window = nullptr;
        const HWND control =
            CreateWindowExW(0, u"VelkDialogControl", ct.text, WS_CHILD | WS_VISIBLE, c.rect.left,
                            c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top,
                            window, nullptr, instance, nullptr);
        c.window = control;
        std::lock_guard hold(DialogLock());
        d->controls.push_back(c);
    }
    d->proc = proc;
    proc(window, WM_INITDIALOG, 0, param);
    Paint(d);
    return window;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
    // Only numbered templates are carried.
    return CreateDialogParamW(instance, reinterpret_cast<LPCWSTR>(templateName), owner, proc,
                              param);
}

HWND GetDlgItem(HWND dialog, int id) {
    std::shared_ptr<Dialog> d = DialogOf(dialog);
    if (!d) return nullptr;
    std::lock_guard hold(DialogLock());
    for (const Control& c : d->controls)
        if (c.id == id) return c.window;
    kernel32::SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

int GetScrollPos(HWND window, int bar) {
    Control* c = nullptr;
    std::shared_ptr<Dialog> d = DialogOfControl(window, &c);
    if (!d || bar != 0 /* SB_HORZ */) return 0;
    std::lock_guard hold(DialogLock());
    return c->scrollPixels;
}

namespace dialogtest {

bool ClickDialogButton(HWND dialog, int id) {
    std::shared_ptr<Dialog> d = DialogOf(dialog);
    if (!d) return false;
    RECT r{};
    {
        std::lock_guard hold(DialogLock());
        bool found = false;
        for (const Control& c : d->controls) {
            if (c.id == id) {
                r = c.rect;
                found = true;
            }
        }
        if (!found) return false;
    }
    const LPARAM at = detail::MakeLParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(dialog, WM_LBUTTONDOWN, 1, at);
    SendMessageW(dialog, WM_LBUTTONUP, 0, at);
    return true;
}

std::u16string ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    Control* c = nullptr;
    if (!control || !DialogOfControl(control, &c)) return {};
    std::lock_guard hold(DialogLock());
    return c->text;
}

int FirstVisibleLine(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    Control* c = nullptr;
    if (!control || !DialogOfControl(control, &c)) return -1;
    std::lock_guard hold(DialogLock());
    return c->firstLine;
}

}  // namespace dialogtest

namespace {
const ModuleExports kExports("user32.dll", {{"CreateDialogParamA", Export(&CreateDialogParamA)},
                                            {"CreateDialogParamW", Export(&CreateDialogParamW)},
                                            {"GetDlgItem", Export(&GetDlgItem)},
                                            {"GetScrollPos", Export(&GetScrollPos)}});
}  // namespace

}  // namespace platform::user32
