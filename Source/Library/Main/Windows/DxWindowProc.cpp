// The main window's procedure: activation, size and position, painting, the cursor, typed
// characters, the wheel, mouse buttons, sizing with the image's proportions, dropped files.
#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxInput.h"
#include "Main/DxLineInput.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxMovie.h"
#include "Main/DxNetwork.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxInputWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowQueries.h"

namespace ZiDaz {

namespace {

// Receives the main window's messages and turns them into changes of the shared MainWindow state,
// typed characters, touch frames and calls into the window, graphics and movie code.
// MainWindowProc is the entry: a program's hook sees the message first, key and mouse presses are
// noted next, and a switch then hands the longer work to the helpers. Size and move messages keep
// the window's rectangles current, and the cursor test and the screen-to-image conversion rely on
// them later. Several cases depend on what an earlier message left behind: the last character and
// its time, the maximised rectangles, the paint throttle and the loop flag.
constexpr const char* kSourceFile = "DxWindowProc";

// Pairs a virtual key that brings no WM_CHAR of its own with the code queued for it.
struct KeyControlCode {
    UINT virtualKey;
    int code;
};
// The zero virtual key ends the table and stops the search in WM_KEYDOWN, so new pairs go before
// it. The codes stay below 32, where they cannot be taken for printable characters.
const KeyControlCode KeyControlCodeTable[] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}, {0, 0},
};

TypedCharacterSink gTypedCharacterSink = nullptr;

// Also true in full screen when the resolution mode in effect is 0: the desktop keeps its own
// resolution there, and the window is sized and painted like an ordinary one.
bool WindowLike() {
    return MainWindow.windowMode || GetFullScreenResolutionModeInEffect() == 0;
}

// Windows 10 can send one character twice; a copy within 40 ms is dropped. A held key's
// auto-repeats (the key was already down) come about 30 a second, faster than that, and each is
// a character the player typed.
bool IsKeyRepeat(LPARAM l) {
    // Bit 30 of a key message's lParam holds the key's state before the message: set means it was
    // already down.
    return (l & (LPARAM{1} << 30)) != 0;
}

// The cast to short keeps the sign: 0xFFF6 reads as -10. Coordinates are negative on a display
// left of or above the primary one.
int LowSigned(LPARAM l) {
    return static_cast<short>(l & 0xFFFF);
}
int HighSigned(LPARAM l) {
    return static_cast<short>((l >> 16) & 0xFFFF);
}

// A sink, once set, takes the character instead of the library's own queue, not in addition to it;
// setting a null sink brings the queue back.
void QueueCharacter(int code) {
    if (gTypedCharacterSink) {
        gTypedCharacterSink(code);
    } else {
        QueueTypedCharacter(static_cast<char16_t>(code));
    }
}

// One drag can report its start twice, as SC_MOVE and then as WM_ENTERSIZEMOVE; inLoop lets only
// the first through, so the activation code runs once per loop.
void StartLoop() {
    if (WindowLike() && !MainWindow.inLoop) {
        MainWindow.inLoop = 1;
        HandleWindowActivation(0, 0, 0, 1);
    }
}

// WM_SETCURSOR calls this too, because a loop begun by WM_NCRBUTTONDOWN need not bring an exit
// message. WindowLike is not asked here, so a loop begun before a mode change still ends.
void EndLoop() {
    if (MainWindow.inLoop) {
        MainWindow.inLoop = 0;
        StockActivation(1, 0, 0, 1);
    }
}

void ApplyCursorRule() {
    MainWindowState& m = MainWindow;
    if (SystemApi.ShowCursor == nullptr) return;
    // In window mode the cursor is hidden only over the client area, so the frame and other
    // windows keep theirs; in full screen its position does not matter.
    if (!m.cursorApplied && (!m.windowMode || IsCursorInClientArea())) {
        if (SystemApi.SetCursor) SystemApi.SetCursor(nullptr);
        // ShowCursor moves a counter and returns its new value; the cursor shows while that is 0
        // or more. From 2 the calls return 1, 0 and -1, and the loop ends. Looping makes the
        // result independent of the count at the start.
        while (SystemApi.ShowCursor(FALSE) >= 0) {
        }
    } else {
        while (SystemApi.ShowCursor(TRUE) < 0) {
        }
    }
}

// Keeps the maximised and minimised flags and the rectangles of the maximised state, then lets
// ProcessWindowSize place the window. The MoveWindow in there can send WM_SIZE again before it
// returns, so the flags must be right before the call.
void HandleSize(HWND window, WPARAM wParam) {
    MainWindowState& m = MainWindow;
    SystemApi.GetWindowRect(window, &m.windowRect);
    int wasMaximized = m.maximized, wasMinimized = m.minimized;
    if (wParam != SIZE_MAXIMIZED) m.maximized = 0;
    m.minimized = wParam == SIZE_MINIMIZED;
    // Only the change into the maximised state goes on below. A further SIZE_MAXIMIZED while
    // already maximised keeps the rectangles stored at the first.
    if (wParam != SIZE_MAXIMIZED || wasMaximized) {
        ProcessWindowSize();
        return;
    }
    // A window coming back from minimised straight to maximised reuses the rectangles stored
    // before it was minimised.
    if (!wasMinimized) {
        RECT oldClient = m.maximizedClientRect, oldWindow = m.maximizedWindowRect;
        SystemApi.GetClientRect(window, &m.maximizedClientRect);
        SystemApi.GetWindowRect(window, &m.maximizedWindowRect);
        RECT shifted = m.maximizedWindowRect;
        int dx = oldWindow.left - m.lastPlacedRect.left, dy = oldWindow.top - m.lastPlacedRect.top;
        shifted.left += dx;
        shifted.right += dx;
        shifted.top += dy;
        shifted.bottom += dy;
        int same = (shifted.left == oldWindow.left) + (shifted.top == oldWindow.top) +
                   (shifted.right == oldWindow.right) + (shifted.bottom == oldWindow.bottom);
        // The new rectangle is moved by the offset between the stored one and the one last placed,
        // then compared edge by edge. With no offset, an old (0,0,1920,1040) and a new
        // (0,0,1920,1030) agree in three edges, so the old pair is kept.
        if (same >= 3) {
            m.maximizedClientRect = oldClient;
            m.maximizedWindowRect = oldWindow;
        }
    }
    // Set before the call: with the flag on, ProcessWindowSize places the window at
    // maximizedWindowRect, unless a stored position takes precedence, and GetWindowScaleFactors
    // can fit the image into maximizedClientRect.
    m.maximized = 1;
    ProcessWindowSize();
}

// Changes the window rectangle the system proposes during a drag, in place, before it is applied.
// The arithmetic works on client sizes: the frame is taken off first and added again when the
// edges are written.
void HandleSizing(WPARAM edge, RECT* r) {
    MainWindowState& m = MainWindow;
    if (!WindowLike() || r == nullptr) return;
    int desktopW = 0, desktopH = 0;
    GetDesktopMetrics(&desktopW, &desktopH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    RECT window{}, client{};
    SystemApi.GetWindowRect(m.mainWindow, &window);
    SystemApi.GetClientRect(m.mainWindow, &client);
    int frameW = (window.right - window.left) - client.right;
    int frameH = (window.bottom - window.top) - client.bottom;
    int w = r->right - r->left - frameW, h = r->bottom - r->top - frameH;
    // The limit is the desktop less the frame, so that the window with its frame still fits.
    if (w > desktopW - frameW) w = desktopW - frameW;
    if (h > desktopH - frameH) h = desktopH - frameH;
    int screenW, screenH;
    GetWindowModeScreenSize(&screenW, &screenH);
    constexpr WPARAM kLeft = 1, kRight = 2, kTop = 3, kTopLeft = 4, kTopRight = 5, kBottom = 6,
                     kBottomLeft = 7, kBottomRight = 8;
    // Without stretching, or with a requested size, the client area may lie anywhere between 16
    // pixels and the scaled screen size. The proportions are free here and the scale is left
    // alone.
    if (m.noStretch || m.requestedSizeSet) {
        int maxW = TruncateDoubleToInt(screenW * m.scaleX),
            maxH = TruncateDoubleToInt(screenH * m.scaleY);
        int newW = w > maxW ? maxW : w < 16 ? 16 : w;
        int newH = h > maxH ? maxH : h < 16 ? 16 : h;
        if (newW != w) {
            // The edge being dragged gives way and the opposite one stays; otherwise the window
            // would slide along under the mouse.
            if (edge == kRight || edge == kTopRight || edge == kBottomRight) {
                r->right = r->left + newW + frameW;
            } else {
                r->left = r->right - newW - frameW;
            }
        }
        if (newH != h) {
            if (edge == kBottom || edge == kBottomLeft || edge == kBottomRight) {
                r->bottom = r->top + newH + frameH;
            } else {
                r->top = r->bottom - newH - frameH;
            }
        }
        return;
    }
    bool heightLeads;
    if (edge == kTop || edge == kBottom) {
        heightLeads = true;
    } else if (edge == kLeft || edge == kRight) {
        heightLeads = false;
    } else {
        // At a corner the side that is larger relative to the screen leads. On a 640x480 screen a
        // client of 960x600 has the ratios 1.5 and 1.25, so the width leads and the height becomes
        // 720. Equal ratios let the height lead.
        heightLeads = !(static_cast<double>(w) / screenW > static_cast<double>(h) / screenH);
    }
    int toolbar = MeasureToolbarHeight();
    if (heightLeads) {
        m.scaleX = m.scaleY = static_cast<double>(h - toolbar) / screenH;
        w = h * screenW / screenH;
    } else {
        h = w * screenH / screenW;
        // The height that follows the width stays on the desktop, as a led height does: the
        // system would cut a taller window, and the image's bottom rows with it.
        if (h > desktopH - frameH) {
            h = desktopH - frameH;
            w = h * screenW / screenH;
        }
        // The scale is stored along with the rectangle because ProcessWindowSize, run by the
        // WM_SIZE that follows, works out the client size from it again. A width of 960 on a 640
        // screen stores 1.5.
        m.scaleX = m.scaleY = static_cast<double>(w) / screenW;
    }
    // The shorter side stops at 16 and the other follows the proportions: 640x480 gives 21x16, the
    // division dropping the fraction.
    if (w < 16 || h < 16) {
        if (screenW < screenH) {
            w = 16;
            h = 16 * screenH / screenW;
        } else {
            h = 16;
            w = 16 * screenW / screenH;
        }
        m.scaleX = m.scaleY = static_cast<double>(w) / screenW;
    }
    // Dragging one side also changes the other dimension, so a second edge has to move: the bottom
    // for the left side, the right for the top. The remaining two edges stay where they are.
    switch (edge) {
        case kLeft:
        case kBottomLeft:
            r->left = r->right - w - frameW;
            r->bottom = r->top + h + frameH;
            break;
        case kTopLeft:
            r->left = r->right - w - frameW;
            r->top = r->bottom - h - frameH;
            break;
        case kTop:
        case kTopRight:
            r->right = r->left + w + frameW;
            r->top = r->bottom - h - frameH;
            break;
        default:  // right, bottom, bottom right
            r->right = r->left + w + frameW;
            r->bottom = r->top + h + frameH;
            break;
    }
}

// Appends to the names already held, so several drops add up until ClearDroppedFiles. Files beyond
// kMaxDroppedFiles are ignored, and a failed allocation ends the list early; the drop handle is
// released in either case.
void HandleDropFiles(HDROP drop) {
    MainWindowState& m = MainWindow;
    UINT count = WinDragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && m.droppedFileCount < kMaxDroppedFiles; ++i) {
        UINT length = WinDragQueryFileW(drop, i, nullptr, 0);
        // The length counts characters without the terminator, so 10 characters need 22 bytes. The
        // list owns the buffer from here on.
        auto* name = static_cast<char16_t*>(
            AllocateTrackedMemory(static_cast<std::size_t>(length) * 2 + 2, kSourceFile, __LINE__));
        if (name == nullptr) break;
        WinDragQueryFileW(drop, i, name, length + 1);
        m.droppedFiles[m.droppedFileCount++] = name;
    }
    if (SystemApi.DragFinish) SystemApi.DragFinish(drop);
}

// A touch message: every contact that is still on the screen becomes a point of the input
// module's current touch frame, in screen-image pixels.
void HandleTouch(WPARAM wParam, LPARAM lParam) {
    if (SystemApi.GetTouchInputInfo == nullptr) return;
    const UINT count = static_cast<UINT>(wParam & 0xFFFF);
    const auto handle = reinterpret_cast<HTOUCHINPUT>(lParam);
    constexpr UINT kOnStack = 16;
    TOUCHINPUT local[kOnStack];
    TOUCHINPUT* inputs = local;
    void* heap = nullptr;
    // Up to 16 contacts fit the array on the stack; a larger count needs a block from the heap,
    // since the system is asked for the whole count at once.
    if (count > kOnStack) {
        heap = AllocateTrackedMemory(static_cast<std::size_t>(count) * sizeof(TOUCHINPUT),
                                     kSourceFile, __LINE__);
        if (heap == nullptr) return;  // dropped, the handle left to the default procedure
        inputs = static_cast<TOUCHINPUT*>(heap);
    }
    if (count > 0 &&
        SystemApi.GetTouchInputInfo(handle, count, inputs, static_cast<int>(sizeof(TOUCHINPUT)))) {
        TouchFrame frame{};
        // dwTime counts milliseconds; the frame's time is in microseconds. It is widened to 64
        // bits before the multiplication, which would overflow 32 bits.
        frame.time = static_cast<std::int64_t>(inputs[0].dwTime) * 1000;
        for (UINT i = 0; i < count && frame.count < 16; ++i) {
            // A lifted contact takes no place in the frame. When the last finger goes up, the
            // frame is still added, with a count of 0.
            if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
            TouchPoint& point = frame.points[frame.count++];
            point.device = 0;
            point.id = static_cast<std::int32_t>(inputs[i].dwID);
            // Hundredths of a pixel, truncated toward zero.
            ScreenPointToImagePoint(inputs[i].x / 100, inputs[i].y / 100, &point.x, &point.y);
        }
        AddTouchInputData(&frame);
    }
    if (SystemApi.CloseTouchInputHandle) SystemApi.CloseTouchInputHandle(handle);
    FreeTrackedMemory(heap);
}

// wParam is the new colour depth in bits per pixel. Changes made by the library's own mode switch,
// and those that leave the depth as it is, are ignored.
void HandleDisplayChange(WPARAM depth) {
    MainWindowState& m = MainWindow;
    if (!WindowLike() || m.modeChanging) return;
    int bits = 0;
    GetScreenState(nullptr, nullptr, &bits);
    if (static_cast<int>(depth) == bits) return;
    if (!HasGraphicsRestoreCallback() || depth == 24 || depth == 8) {
        WriteLogTextUtf16(
            u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたた"
            u"め"
            u"終了します\n");
        // The close is posted once only: further display changes may arrive before WM_CLOSE is
        // handled.
        if (!m.closePosted) {
            m.closePosted = 1;
            WinPostMessage(m.mainWindow, WM_CLOSE, 0, 0);
        }
    } else {
        ResumeMoviesAfterActivation();
    }
}

}  // namespace

void SetTypedCharacterSink(TypedCharacterSink sink) {
    gTypedCharacterSink = sink;
}

int SetWindowMessageHook(WNDPROC hook) {
    MainWindow.messageHook = hook;
    return 0;
}

// Meant to be called from inside the hook: MainWindowProc clears the flag before each hook call,
// so it holds for one message. A message sent to this window from within the hook clears it again,
// so it is best set last.
int SetHookMessageHandled(int flag) {
    MainWindow.hookHandled = flag;
    return 0;
}

// Tests against the stored client rectangle, not the window's present one, so it depends on the
// size and move handling having run. The toolbar strip at the top counts as outside, as do the
// right and bottom edges; a failed position query gives 0.
int IsCursorInClientArea() {
    EnsureSystemApiTable();
    POINT p{};
    if (SystemApi.GetCursorPos == nullptr || !SystemApi.GetCursorPos(&p)) return 0;
    const RECT& c = MainWindow.clientRectOnScreen;
    return p.x >= c.left && p.x < c.right && p.y >= c.top + MeasureToolbarHeight() &&
           p.y < c.bottom;
}

// Takes off the client corner and the image's origin, then divides by the scale: with the client
// at 100, the origin at 0 and a scale of 1.5, x = 400 becomes 200. Points beyond the image are not
// clamped, so callers can get negative or too large values.
int ScreenPointToImagePoint(int x, int y, int* outX, int* outY) {
    MainWindowState& m = MainWindow;
    if (m.windowMode) {
        x -= m.clientRectOnScreen.left;
        y -= m.clientRectOnScreen.top;
        double sx, sy;
        GetWindowScaleFactors(&sx, &sy);
        int dx = 0;
        int dy = 0;
        GetImageOriginInClient(&dx, &dy);
        x -= dx;
        y -= dy;
        x = TruncateDoubleToInt(x / sx);
        y = TruncateDoubleToInt(y / sy);
    } else {
        WindowPointToScreenPoint(x, y, &x, &y);
    }
    if (outX) *outX = x;
    if (outY) *outY = y;
    return 0;
}

// Frees the names themselves, so a pointer taken from the list must not be used after this.
int ClearDroppedFiles() {
    MainWindowState& m = MainWindow;
    for (int i = 0; i < m.droppedFileCount; ++i) {
        FreeTrackedMemory(m.droppedFiles[i]);
        m.droppedFiles[i] = nullptr;
    }
    m.droppedFileCount = 0;
    return 0;
}

// WM_MOVE carries the screen position of the client area's corner, not the window's, so it can be
// stored directly; only the size has to be asked for.
int ProcessWindowMove(LPARAM lParam) {
    MainWindowState& m = MainWindow;
    RECT c{};
    if (!SystemApi.GetClientRect(m.mainWindow, &c)) return 0;
    m.clientRectOnScreen.left = LowSigned(lParam);
    m.clientRectOnScreen.top = HighSigned(lParam);
    m.clientRectOnScreen.right = m.clientRectOnScreen.left + c.right;
    m.clientRectOnScreen.bottom = m.clientRectOnScreen.top + c.bottom;
    return 0;
}

int FillWithBackgroundColor(HDC dc, const RECT* rects, int count) {
    EnsureSystemApiTable();
    if (dc == nullptr || SystemApi.FillRect == nullptr) return -1;
    const GraphicsSystemStateData& g = GraphicsSystemState;
    HBRUSH brush = nullptr;
    bool made = false;
    if (g.BackgroundColorSet && SystemApi.CreateSolidBrush) {
        // A COLORREF holds red in the lowest byte: red 255, green 128, blue 0 gives 0x0080FF. The
        // masks keep an oversized component from spilling into its neighbour.
        brush = SystemApi.CreateSolidBrush(static_cast<COLORREF>((g.BackgroundRed & 0xFF) |
                                                                 (g.BackgroundGreen & 0xFF) << 8 |
                                                                 (g.BackgroundBlue & 0xFF) << 16));
        made = brush != nullptr;
    }
    if (brush == nullptr && SystemApi.GetStockObject)
        brush = static_cast<HBRUSH>(SystemApi.GetStockObject(BLACK_BRUSH));
    if (brush == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        const RECT& r = rects[i];
        if (r.right > r.left && r.bottom > r.top) SystemApi.FillRect(dc, &r, brush);
    }
    // Only a brush created here is deleted; the black stock brush belongs to the system.
    if (made && SystemApi.DeleteObject) SystemApi.DeleteObject(brush);
    return 0;
}

// An inactive window that has a captured screen and does not keep running draws that and stops.
// Otherwise the background is filled while the library is not ready, or when forced, and a ready
// library presents its screen again if the back screen is the draw target.
int ProcessWindowPaint(HDC dc, const RECT* rect, int force) {
    MainWindowState& m = MainWindow;
    if (!m.active && m.captureExists && !m.keepRunningInactive) {
        if (!m.minimized) DrawInactiveScreen(dc);
        return 0;
    }
    if (((!LibrarySystem.initialised && m.windowRegion == nullptr) || force) && rect) {
        FillWithBackgroundColor(dc, rect, 1);
    }
    if ((LibrarySystem.initialised || m.windowRegion != nullptr) &&
        GetDrawTarget() == DX_TARGET_BACK_SCREEN) {
        // Through a device, each flipped frame is presented again by a paint at most once: under
        // Wine a device present brings the window another paint message (its drawing thread
        // posts the window state updates that invalidate it), so presenting on every paint would
        // never run out of paints and the message pump's drain would never return.
        const GraphicsSystemStateData& g = GraphicsSystemState;
        if (g.DevicePresent) {
            if (m.devicePaintDone && m.devicePaintFrame == g.FramesFlipped) return 0;
            m.devicePaintDone = 1;
            m.devicePaintFrame = g.FramesFlipped;
        }
        int wait = GetFlipWaitVSync();
        // The wait for vertical sync is switched off for the repaint, so that a paint message does
        // not hold up the message loop; the value read just before is put back afterwards.
        GraphicsSystemState.FlipWaitVSyncOff = 1;
        RECT client{};
        SystemApi.GetClientRect(m.mainWindow, &client);
        bool whole = rect != nullptr && rect->left == client.left && rect->top == client.top &&
                     rect->right == client.right && rect->bottom == client.bottom;
        int now = ReadMillisecondClock();
        if (whole) {
            // A paint of the whole client area is presented at once; partial ones are throttled.
            RepaintScreen();
        } else if (m.repaintThrottle && MillisecondsElapsed(now, m.repaintThrottleTime) > 64) {
            m.repaintThrottleTime = now;
            RepaintScreen();
        } else {
            // The first partial paint only starts the clock, and one that comes too soon restarts
            // it. With paints at 0, 40 and 110 ms, the second is 40 ms after the first and is
            // skipped, the third is 70 ms after the second and repaints.
            m.repaintThrottle = 1;
            m.repaintThrottleTime = now;
        }
        GraphicsSystemState.FlipWaitVSyncOff = wait ? 0 : 1;
    }
    return 0;
}

// A case that ends in break still reaches the default procedure at the end; one that returns
// replaces the system's handling. Moving a case from one to the other changes what the system does
// with the message.
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    EnsureSystemApiTable();
    MainWindowState& m = MainWindow;
    if (m.messageHook) {
        m.hookHandled = 0;
        LRESULT result = m.messageHook(window, message, wParam, lParam);
        if (m.hookHandled) return result;
    }
    // Done before the switch, because the cases below can leave early, for instance on a full
    // queue or during a composition, and the press would go unnoted.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) NoteKeyDownMessage(wParam, lParam);
    NoteMouseDownMessage(message, wParam);
    switch (message) {
        case WM_DESTROY:
            WriteLogTextUtf16(u"ウインドウが破棄されようとしています\n");
            m.destroyed = 1;
            SystemApi.PostQuitMessage(0);
            m.endRequested = 1;
            RequestLibraryEnd();
            WriteLogTextUtf16(u"ソフトを終了する準備が整いました\n");
            break;
        case WM_MOVE:
            SystemApi.GetWindowRect(window, &m.windowRect);
            // During a mode change ApplyWindowStyle stores the client rectangle itself, so the
            // moves it causes are not processed here.
            if (WindowLike() && !m.modeChanging) ProcessWindowMove(lParam);
            break;
        case WM_SIZE:
            HandleSize(window, wParam);
            break;
        case WM_ACTIVATE:
            StockActivation(wParam, lParam, 0, 0);
            break;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            // BeginPaint marks the area as painted, so it runs even in an exclusive full screen
            // where nothing is drawn; without it the system would keep sending WM_PAINT.
            HDC dc = SystemApi.BeginPaint(window, &ps);
            if (dc && WindowLike()) {
                m.painting = 1;
                ProcessWindowPaint(dc, &ps.rcPaint, 0);
                m.painting = 0;
            }
            SystemApi.EndPaint(window, &ps);
            break;
        }
        case WM_CLOSE:
            WriteLogTextUtf16(u"ウインドウを閉じようとしています\n");
            // DestroyWindow runs WM_DESTROY before it returns, so the end is already requested on
            // the next line. A close request stored earlier is kept. Returning 0 keeps the default
            // procedure from destroying the window a second time.
            SystemApi.DestroyWindow(window);
            if (m.closeRequest == 0) m.closeRequest = 4;
            return 0;
        case WM_ACTIVATEAPP:
            // Only the loss of activation is taken from here; gaining it arrives through
            // WM_ACTIVATE.
            if (wParam == 0) StockActivation(0, lParam, 1, 0);
            break;
        case WM_SETCURSOR:
            // ApplyWindowStyle and SetMouseCursorVisible post this message themselves, so a new
            // cursor setting takes effect without the mouse moving.
            EndLoop();
            ApplyCursorRule();
            break;
        case WM_DISPLAYCHANGE:
            HandleDisplayChange(wParam);
            break;
        case WM_NCRBUTTONDOWN:
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE:
            StartLoop();
            break;
        case WM_EXITMENULOOP:
        case WM_EXITSIZEMOVE:
            EndLoop();
            break;
        case WM_KEYDOWN: {
            // A full ring loses the key; during a composition the keys belong to the IME.
            if (IsTypedQueueFull()) break;
            if (SystemReport.windowsVersionCode >= 268 && TextInputSystem.composing) break;
            for (const KeyControlCode* k = KeyControlCodeTable; k->virtualKey; ++k) {
                if (k->virtualKey != wParam) continue;
                int now = ReadMillisecondClock();
                // A left arrow at 1000 ms and a copy at 1030 ms give one character. The dropped
                // copy does not move the stored time, so another press at 1045 ms counts again.
                // WM_CHAR shares the stored time and code.
                if (SystemReport.windowsVersionCode >= 268 && !IsKeyRepeat(lParam) &&
                    MillisecondsElapsed(now, m.lastCharTime) <= 40 && m.lastCharCode == k->code) {
                    break;
                }
                m.lastCharTime = now;
                m.lastCharCode = k->code;
                QueueCharacter(k->code);
                break;
            }
            break;
        }
        case WM_CHAR: {
            int code = static_cast<int>(wParam);
            if (SystemReport.windowsVersionCode >= 268) {
                // While the IME is open its text arrives as a result string instead.
                if ((IsImeOpenForInput() && code >= 32) || TextInputSystem.composing) break;
                int now = ReadMillisecondClock();
                if (!IsKeyRepeat(lParam) && MillisecondsElapsed(now, m.lastCharTime) < 40 &&
                    code == m.lastCharCode) {
                    break;
                }
                m.lastCharTime = now;
                m.lastCharCode = code;
            }
            // A line feed is queued as a carriage return, so readers of the queue meet one code
            // for both.
            if (code == 10) code = 13;
            // Below 32 only the listed codes pass, among them Ctrl+A, C, V and X (1, 3, 22, 24),
            // Backspace, Tab, Enter and Escape. Ctrl+B, which gives 2, is dropped.
            if (code >= 32 || code == 1 || code == 3 || code == 8 || code == 9 || code == 13 ||
                code == 16 || code == 22 || code == 24 || code == 27) {
                QueueCharacter(code);
            }
            break;
        }
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_CHAR:
        case WM_IME_REQUEST:
            return ReadImeCandidateList(window, message, wParam, lParam);
        case WM_SYSCHAR:
            m.lastSysChar = static_cast<int>(wParam);
            // Returning here keeps the default procedure from looking for a menu letter and
            // beeping when there is none.
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits itself: dragging the caption sends 0xF012, which
            // matches SC_MOVE (0xF010) only once they are masked off.
            switch (wParam & 0xFFF0) {
                case SC_MOVE:
                    StartLoop();
                    break;
                case SC_MONITORPOWER:
                case SC_SCREENSAVE:
                    // Answering without the default procedure keeps the screen saver and the
                    // monitor's power saving from starting.
                    return 1;
                // Alt or F10 let go alone would put the window into the system menu's keyboard
                // mode: a loop of the system's own in which the game stands still until another
                // key, and the keys then work the menu (Enter opens it, so the game's own Enter
                // would). Refused as Alt with a key is; the mouse still opens the menu.
                case SC_KEYMENU:
                    return 0;
                default:
                    break;
            }
            break;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
            int& accumulator = message == WM_MOUSEWHEEL ? m.wheelVertical : m.wheelHorizontal;
            // A change of direction discards what was left of the old one: 240 followed by -120
            // gives -120, not 120, so the reversal shows at once.
            if ((delta < 0 && accumulator > 0) || (delta > 0 && accumulator < 0)) {
                accumulator = delta;
            } else {
                accumulator += delta;
            }
            break;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: {
            // The input module's mouse log takes the point once it exists.
            ApplyCursorRule();
            break;
        }
        case WM_SIZING:
            HandleSizing(wParam, reinterpret_cast<RECT*>(lParam));
            break;
        case WM_MOVING:
            SystemApi.GetWindowRect(window, &m.windowRect);
            // In an exclusive full screen the proposed rectangle is replaced by the present one,
            // which holds the window in place.
            if (!m.windowMode && GetFullScreenResolutionModeInEffect() != 0 && lParam) {
                *reinterpret_cast<RECT*>(lParam) = m.windowRect;
            }
            break;
        case WM_DROPFILES:
            HandleDropFiles(reinterpret_cast<HDROP>(wParam));
            break;
        case WM_TOUCH:
            HandleTouch(wParam, lParam);
            break;
        case WM_DEVICECHANGE:
            // A pad was plugged in or pulled out: look for joypads again.
            if (wParam == 7) ReinitJoypads();
            break;
        case 1285:
            return HandleSocketMessage(wParam, lParam);
        // Not answered here on purpose: WM_NCHITTEST's menu strip along the top 8 rows of an
        // exclusive full screen serves only the window menu, which nothing enables, and answering
        // it would take the clicks on those rows away from the game; MM_MCINOTIFY has no music
        // device of the library's own to serve; nothing posts the device-flag messages 1135 and
        // 1136.
        default:
            break;
    }
    return WinDefWindowProc(window, message, wParam, lParam);
}

}  // namespace ZiDaz
