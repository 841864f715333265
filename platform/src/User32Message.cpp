// user32 message queues: one per thread, posted and sent messages, WM_QUIT, WM_PAINT and timers,
// the default window procedure, and SDL's events turned into window messages.
#include <algorithm>
#include <chrono>

#include "Gdi32Internal.h"
#include "InputDevices.h"
#include "User32Internal.h"
#include "platform/Kernel32.h"
#include "platform/Mmdevapi.h"
#include "platform/Modules.h"

namespace platform::user32 {

namespace detail {

// Gives each thread a queue and feeds it from posts, cross-thread sends, timers, quit requests
// and, on the video thread, SDL events. PeekCore is the centre: it runs waiting sent messages,
// pumps SDL, then offers a posted message, quit, paint or timer, in that order; GetMessageW loops
// over it and DispatchMessageW passes the result to a window procedure. Each queue has its own
// mutex, while windows and the results of sends are guarded by Lock(). Window procedures are
// called with neither held, because they may call back into these functions.
std::condition_variable_any& SentDone();

namespace {

// The mutex here covers the map alone; the contents of a queue are covered by that queue's own
// mutex, so a lookup never holds up a thread working on its messages.
struct QueueRegistry {
    std::mutex mutex;
    // The shared pointers let a thread that has looked up a queue finish posting to it even if the
    // owning thread ends and erases its entry meanwhile.
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueRegistry& Registry() {
    // Allocated once and never freed, so a QueueHolder destroyed late in shutdown still finds a
    // live mutex and map to erase itself from.
    static QueueRegistry* registry = new QueueRegistry;
    return *registry;
}

// Removes a thread's queue from the registry when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        // The holder stays empty on a thread that never asked for its queue, and then there is no
        // entry to remove.
        if (!queue) return;
        QueueRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        r.queues.erase(queue->threadId);
    }
};

// Filled by CurrentQueue on a thread's first use of its queue; its destructor at thread end is
// what unregisters the thread.
thread_local QueueHolder tQueue;

// Input state gathered from SDL's events.
struct InputState {
    // In screen coordinates. Mouse events, GetCursorPos and SetCursorPos update it, and MakeMsg
    // copies it into the pt field of messages.
    POINT cursor{0, 0};
    std::vector<std::string> dropFiles;
    // Zero means the drop events named no window; SDL_DROPCOMPLETE then falls back to the window
    // id in its own event.
    std::uint32_t dropWindow = 0;
    // The last key press's message word, until its text arrives: a character typed by a key
    // carries the key's word, so a held key's repeated characters say they are repeats.
    LPARAM keyTextWord = 0;
};

InputState& Input() {
    static InputState state;
    return state;
}

// A null filter takes messages for any window and for the thread itself, the value -1 takes only
// messages with no window, and another handle takes exactly that window. The range is inclusive,
// and 0 with 0 means no range: WM_KEYDOWN to WM_KEYUP lets those two through and rejects WM_CHAR.
bool MatchesFilter(HWND msgWindow, UINT message, HWND filter, UINT first, UINT last) {
    if (filter == reinterpret_cast<HWND>(-1)) {
        if (msgWindow != nullptr) return false;
    } else if (filter != nullptr && msgWindow != filter) {
        return false;
    }
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

// Runs the messages that other threads sent to this thread's windows.
void ProcessSent(ThreadQueue& q) {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard lock(q.mutex);
            if (q.sent.empty()) return;
            // The message is taken off the queue before it runs, and the mutex is released, so a
            // window procedure that sends or peeks can re-enter this function without running the
            // same message twice or blocking on its own queue.
            sent = q.sent.front();
            q.sent.pop_front();
        }
        WNDPROC proc = nullptr;
        {
            std::lock_guard lock(Lock());
            if (auto w = FindWindowLocked(sent->window)) proc = w->proc;
        }
        // If the window has gone since the send, the result is 0 but the message is still marked
        // done, so the sender is released and does not wait for nothing.
        LRESULT result = proc ? proc(sent->window, sent->message, sent->wParam, sent->lParam) : 0;
        {
            // Send reads result and done under this same lock, so a sender that sees done set also
            // sees the finished result.
            std::lock_guard lock(Lock());
            sent->result = result;
            sent->done = true;
        }
        SentDone().notify_all();
    }
}

// Time and pointer position are taken when the message is built. A posted message therefore
// carries the moment of posting, while quit, paint and timer messages, built in PeekCore, carry
// the moment they are retrieved.
MSG MakeMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = kernel32::GetTickCount();
    m.pt = Input().cursor;
    return m;
}

// Finds the next message that passes the filter without waiting, and returns false if there is
// none. The order of the blocks is the priority: a timer is offered only when no posted, quit or
// paint message matches. Sent messages never come back through msg; they are run here, whatever
// the filter and the remove flag say.
bool PeekCore(MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
    ThreadQueue& q = CurrentQueue();
    ProcessSent(q);
    if (IsVideoThread()) {
        // Translating SDL's events can post to this queue and call window procedures, so it comes
        // before the search, and new input can be returned by this same call.
        PumpSdlEvents();
        // SDL's audio starts and ends on this thread, so the look for a returned output is here.
        audio::WatchForReturnedOutput(kernel32::GetTickCount());
        // Other threads may have sent messages while the events were being handled; they run now
        // instead of waiting for the next peek.
        ProcessSent(q);
    }
    {
        std::lock_guard lock(q.mutex);
        // The first match from the front wins, so messages that pass the same filter keep their
        // queue order, while those that fail it stay where they are.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (MatchesFilter(it->hwnd, it->message, filter, first, last)) {
                *msg = *it;
                if (remove) q.posted.erase(it);
                return true;
            }
        }
        // Quit is a flag and not a queue entry, so it is reported only after the matching posted
        // messages are used up. A caller that filters on one window does not receive it, nor does
        // one whose range leaves out WM_QUIT.
        if (q.quitPosted && (filter == nullptr || filter == reinterpret_cast<HWND>(-1)) &&
            MatchesFilter(nullptr, WM_QUIT, nullptr, first, last)) {
            *msg = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
            if (remove) q.quitPosted = false;
            return true;
        }
    }
    // Paint messages belong to windows, so a request for thread messages only skips the search.
    if (filter != reinterpret_cast<HWND>(-1)) {
        std::lock_guard lock(Lock());
        for (auto& [handle, w] : Windows()) {
            // Paint messages are made from the window's state and not queued, so many
            // invalidations give one WM_PAINT. The remove flag has no effect on needsPaint: the
            // message is offered again on each peek until the flag is cleared by painting.
            if (w->needsPaint && (w->style & WS_VISIBLE) && w->threadId == q.threadId &&
                MatchesFilter(handle, WM_PAINT, filter, first, last)) {
                *msg = MakeMsg(handle, WM_PAINT, 0, 0);
                return true;
            }
        }
    }
    std::uint64_t now = NowMs();
    std::lock_guard lock(q.mutex);
    for (Timer& t : q.timers) {
        if (t.due <= now && MatchesFilter(t.window, WM_TIMER, filter, first, last)) {
            *msg = MakeMsg(t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
            // The next tick counts from now and not from the missed due time, so ticks do not pile
            // up. A 100 ms timer due at 1100 but retrieved at 1350 is next due at 1450, with one
            // message for the whole delay. A peek without removal leaves the timer due.
            if (remove) t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}

// Virtual keys from SDL scan codes (the US layout's positions, as Windows maps them).
UINT VirtualKeyOf(SDL_Scancode sc) {
    // The range tests rely on SDL numbering these keys in sequence: SDL_SCANCODE_C is two past
    // SDL_SCANCODE_A, which gives 'A' + 2, or 'C'.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    // Zero needs its own test because SDL places it after 9, whereas the Windows codes place it
    // before 1. The keypad's 0 is handled apart in the switch for the same reason.
    if (sc == SDL_SCANCODE_0) return '0';
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return VK_F1 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD0 + 1 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            return VK_RETURN;
        case SDL_SCANCODE_ESCAPE:
            return VK_ESCAPE;
        case SDL_SCANCODE_BACKSPACE:
            return VK_BACK;
        case SDL_SCANCODE_TAB:
            return VK_TAB;
        case SDL_SCANCODE_SPACE:
            return VK_SPACE;
        case SDL_SCANCODE_MINUS:
            return VK_OEM_MINUS;
        case SDL_SCANCODE_EQUALS:
            return VK_OEM_PLUS;
        case SDL_SCANCODE_LEFTBRACKET:
            return VK_OEM_4;
        case SDL_SCANCODE_RIGHTBRACKET:
            return VK_OEM_6;
        case SDL_SCANCODE_BACKSLASH:
            return VK_OEM_5;
        case SDL_SCANCODE_SEMICOLON:
            return VK_OEM_1;
        case SDL_SCANCODE_APOSTROPHE:
            return VK_OEM_7;
        case SDL_SCANCODE_GRAVE:
            return VK_OEM_3;
        case SDL_SCANCODE_COMMA:
            return VK_OEM_COMMA;
        case SDL_SCANCODE_PERIOD:
            return VK_OEM_PERIOD;
        case SDL_SCANCODE_SLASH:
            return VK_OEM_2;
        case SDL_SCANCODE_NONUSBACKSLASH:
            return VK_OEM_102;
        case SDL_SCANCODE_CAPSLOCK:
            return VK_CAPITAL;
        case SDL_SCANCODE_PRINTSCREEN:
            return VK_SNAPSHOT;
        case SDL_SCANCODE_SCROLLLOCK:
            return VK_SCROLL;
        case SDL_SCANCODE_PAUSE:
            return VK_PAUSE;
        case SDL_SCANCODE_INSERT:
            return VK_INSERT;
        case SDL_SCANCODE_HOME:
            return VK_HOME;
        case SDL_SCANCODE_PAGEUP:
            return VK_PRIOR;
        case SDL_SCANCODE_DELETE:
            return VK_DELETE;
        case SDL_SCANCODE_END:
            return VK_END;
        case SDL_SCANCODE_PAGEDOWN:
            return VK_NEXT;
        case SDL_SCANCODE_RIGHT:
            return VK_RIGHT;
        case SDL_SCANCODE_LEFT:
            return VK_LEFT;
        case SDL_SCANCODE_DOWN:
            return VK_DOWN;
        case SDL_SCANCODE_UP:
            return VK_UP;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return VK_NUMLOCK;
        case SDL_SCANCODE_KP_DIVIDE:
            return VK_DIVIDE;
        case SDL_SCANCODE_KP_MULTIPLY:
            return VK_MULTIPLY;
        case SDL_SCANCODE_KP_MINUS:
            return VK_SUBTRACT;
        case SDL_SCANCODE_KP_PLUS:
            return VK_ADD;
        case SDL_SCANCODE_KP_0:
            return VK_NUMPAD0;
        case SDL_SCANCODE_KP_PERIOD:
            return VK_DECIMAL;
        case SDL_SCANCODE_APPLICATION:
            return VK_APPS;
        // Left and right Ctrl, Shift and Alt share the general code, as in Windows key messages.
        // For Ctrl and Alt the right-hand key is told apart by ExtendedKey.
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
            return VK_CONTROL;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return VK_SHIFT;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
            return VK_MENU;
        case SDL_SCANCODE_LGUI:
            return VK_LWIN;
        case SDL_SCANCODE_RGUI:
            return VK_RWIN;
        default:
            // Zero means no mapping, and TranslateEvent drops such a key without posting a
            // message.
            return 0;
    }
}

// Picks the keys whose messages get bit 24 of lParam. The bit separates keys that share a virtual
// key code: both Enter keys give VK_RETURN, but only the keypad's is extended.
bool ExtendedKey(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_INSERT:
        case SDL_SCANCODE_DELETE:
        case SDL_SCANCODE_HOME:
        case SDL_SCANCODE_END:
        case SDL_SCANCODE_PAGEUP:
        case SDL_SCANCODE_PAGEDOWN:
        case SDL_SCANCODE_LEFT:
        case SDL_SCANCODE_RIGHT:
        case SDL_SCANCODE_UP:
        case SDL_SCANCODE_DOWN:
        case SDL_SCANCODE_KP_DIVIDE:
        case SDL_SCANCODE_KP_ENTER:
            return true;
        default:
            return false;
    }
}

// An id that matches no window falls back to the window with the keyboard focus. That can be null
// too, so each caller checks before posting.
HWND TargetOf(std::uint32_t windowId) {
    if (auto w = FindWindowById(windowId)) return w->handle;
    return GetFocus();
}

// The buttons come from the caller, but Shift and Ctrl are read from SDL's current modifier state,
// not from the event being translated.
WPARAM MouseKeys(std::uint32_t buttons) {
    WPARAM k = 0;
    if (buttons & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) k |= MK_MBUTTON;
    SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT) k |= MK_SHIFT;
    if (mod & KMOD_CTRL) k |= MK_CONTROL;
    return k;
}

// Turns client coordinates into screen coordinates for the stored cursor. It is called before the
// matching Post, because MakeMsg stamps the stored point into the message.
void MouseAt(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    std::lock_guard lock(Lock());
    Input().cursor = p;
}

// Turns one SDL event into its window effects. Keys, text, buttons and movement are posted and
// wait for the message loop, while system commands and WM_SETCURSOR are sent, so their window
// procedure runs inside the pump.
void TranslateEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: {
            auto w = FindWindowById(e.window.windowID);
            if (!w) return;
            HWND h = w->handle;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    Send(h, WM_SYSCOMMAND, SC_CLOSE, 0);
                    break;
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    SystemMovedOrSized(h);
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    SystemMinimized(h, true);
                    break;
                // The title bar's maximise and restore reach the window procedure as the system
                // commands they are on Windows, whose default handling does them; the window
                // follows the system either way.
                case SDL_WINDOWEVENT_MAXIMIZED:
                    if (!IsZoomed(h)) Send(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
                    SystemMaximized(h);
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                    // The minimised case is tested first: a window coming back from the taskbar is
                    // only un-minimised and gets no SC_RESTORE, even if it is also maximised.
                    if (IsIconic(h)) {
                        SystemMinimized(h, false);
                    } else if (IsZoomed(h)) {
                        Send(h, WM_SYSCOMMAND, SC_RESTORE, 0);
                        // The window procedure may have swallowed the command. The system has
                        // already restored the window, so the state is brought into line here.
                        if (IsZoomed(h)) ShowWindow(h, SW_RESTORE);
                    }
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    Activate(h, IsIconic(h) != FALSE);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // When focus passes between two of the program's windows, the other may
                    // already be active by the time this event arrives; the test keeps a late loss
                    // from deactivating it.
                    if (ActiveWindow() == h) Activate(nullptr, false);
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    gdi::detail::WindowExposed(h);
                    InvalidateRect(h, nullptr, FALSE);
                    break;
                default:
                    break;
            }
            return;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            HWND h = TargetOf(e.key.windowID);
            UINT vk = VirtualKeyOf(e.key.keysym.scancode);
            if (h == nullptr || vk == 0) return;
            bool down = e.type == SDL_KEYDOWN;
            // Ctrl with Alt is left out because that is how AltGr appears, and AltGr types
            // ordinary characters.
            bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 && !(e.key.keysym.mod & KMOD_CTRL);
            // System key messages are used when Alt is held, for F10 (VK_F1 + 9) and for the Alt
            // key itself. F10 pressed alone is thus a system key without the Alt bit set below.
            bool sys = alt || vk == VK_F1 + 9 || (vk == VK_MENU);
            UINT message =
                down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            // The key's set-1 scan code: SDL's USB code for the keys whose position matters.
            LPARAM l = 1 | (static_cast<LPARAM>(e.key.keysym.scancode & 0xFF) << 16);
            if (ExtendedKey(e.key.keysym.scancode)) l |= 1L << 24;
            if (alt) l |= 1L << 29;
            // Bit 30 says the key was already down, which holds for a repeat and for a release;
            // bit 31, set next, marks the release. The repeat count in the low word stays 1, since
            // each repeat is posted as its own message.
            if (!down || e.key.repeat) l |= 1L << 30;
            if (!down) l |= static_cast<LPARAM>(1UL << 31);
            // A release or a system key clears the word, so text that arrives later does not
            // inherit the details of an unrelated press.
            Input().keyTextWord = down && !sys ? l : 0;
            Post(h, message, vk, l);
            return;
        }
        case SDL_TEXTINPUT: {
            SDL_Keymod mod = SDL_GetModState();
            if ((mod & KMOD_ALT) && !(mod & KMOD_CTRL)) return;  // Alt+key comes as WM_SYSCHAR
            HWND h = TargetOf(e.text.windowID);
            if (h == nullptr) return;
            std::u16string text = FromUtf8(e.text.text);
            // Text with no key press behind it gets 1, a plain repeat count of one. The word is
            // used up by the first text event after the press.
            const LPARAM word = Input().keyTextWord ? Input().keyTextWord : 1;
            Input().keyTextWord = 0;
            // Text that the input method code takes as a commit must not also be posted as
            // characters, or it would be entered twice.
            if (ImeCommit(h, text)) return;
            // One message goes out per UTF-16 unit, so a character beyond the basic plane takes
            // two: U+1F600 arrives as 0xD83D and then 0xDE00.
            for (char16_t unit : text) Post(h, WM_CHAR, unit, word);
            return;
        }
        case SDL_TEXTEDITING: {
            HWND h = TargetOf(e.edit.windowID);
            if (h != nullptr) ImeTextEditing(h, e.edit.text, e.edit.start);
            return;
        }
        case SDL_MOUSEMOTION: {
            HWND h = TargetOf(e.motion.windowID);
            if (h == nullptr) return;
            MouseAt(h, e.motion.x, e.motion.y);
            // Sent, not posted, so the window has chosen its cursor before the move message is
            // queued. The 1 is the client-area hit code that DefWindowProcW looks for.
            Send(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MakeLParam(1, WM_MOUSEMOVE));
            Post(h, WM_MOUSEMOVE, MouseKeys(e.motion.state), MakeLParam(e.motion.x, e.motion.y));
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            HWND h = TargetOf(e.button.windowID);
            if (h == nullptr) return;
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            UINT message;
            WPARAM extra = 0;
            switch (e.button.button) {
                case SDL_BUTTON_LEFT:
                    message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
                    break;
                case SDL_BUTTON_RIGHT:
                    message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
                    break;
                case SDL_BUTTON_MIDDLE:
                    message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
                    break;
                default:
                    message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
                    // The high word of wParam names the extra button: SDL_BUTTON_X1 gives 0x10000,
                    // and any other button that reaches this case gives 0x20000.
                    extra = static_cast<WPARAM>(e.button.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
                    break;
            }
            MouseAt(h, e.button.x, e.button.y);
            Post(h, message, MouseKeys(SDL_GetMouseState(nullptr, nullptr)) | extra,
                 MakeLParam(e.button.x, e.button.y));
            return;
        }
        case SDL_MOUSEWHEEL: {
            HWND h = TargetOf(e.wheel.windowID);
            if (h == nullptr) return;
            int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            POINT p;
            {
                std::lock_guard lock(Lock());
                p = Input().cursor;
            }
            WPARAM keys = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
            if (e.wheel.y != 0) {
                // The signed distance goes into the high word as 16 bits. One notch towards the
                // user is -1 * 120 = -120, stored as 0xFF88; a flipped direction reverses the sign
                // first. Unlike the other mouse messages, lParam holds the screen position.
                Post(h, WM_MOUSEWHEEL,
                     keys | (static_cast<WPARAM>((e.wheel.y * flip * WHEEL_DELTA) & 0xFFFF) << 16),
                     MakeLParam(p.x, p.y));
            }
            if (e.wheel.x != 0) {
                Post(h, WM_MOUSEHWHEEL,
                     keys | (static_cast<WPARAM>((e.wheel.x * flip * WHEEL_DELTA) & 0xFFFF) << 16),
                     MakeLParam(p.x, p.y));
            }
            return;
        }
        case SDL_DROPBEGIN:
            Input().dropFiles.clear();
            Input().dropWindow = e.drop.windowID;
            return;
        case SDL_DROPFILE:
            if (e.drop.file) {
                Input().dropFiles.push_back(e.drop.file);
                Input().dropWindow = e.drop.windowID;
                // SDL hands ownership of the name to the receiver of the event, so it is freed
                // once the string has been copied.
                SDL_free(e.drop.file);
            }
            return;
        case SDL_DROPCOMPLETE: {
            auto w = FindWindowById(Input().dropWindow ? Input().dropWindow : e.drop.windowID);
            std::vector<std::string> files;
            // The list is emptied before the early returns, so files from a drop that is refused
            // or has no window cannot turn up in the next one.
            files.swap(Input().dropFiles);
            if (!w || files.empty()) return;
            bool accept;
            {
                std::lock_guard lock(Lock());
                accept = w->acceptFiles;
            }
            // The drop handle is made only when the window accepts files, so a refused drop
            // creates nothing that would need releasing.
            if (accept) Post(w->handle, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(files)), 0);
            return;
        }
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED: {
            // A pad came or went: every top-level window hears that the device set changed.
            std::vector<HWND> targets;
            {
                std::lock_guard lock(Lock());
                for (auto& [handle, w] : Windows()) {
                    // Handles are gathered first and posted to after the lock is released, because
                    // Post takes Lock() itself.
                    if (w->parent == nullptr && !w->destroying) targets.push_back(handle);
                }
            }
            for (HWND h : targets) Post(h, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
            return;
        }
        case SDL_DROPTEXT:
            SDL_free(e.drop.file);
            return;
        default:
            return;
    }
}

}  // namespace

DWORD CurrentThreadId() {
    return kernel32::GetCurrentThreadId();
}

std::uint64_t NowMs() {
    using namespace std::chrono;
    // The steady clock keeps timers right when the system's date or time is changed; the value is
    // good only for comparing with other NowMs results.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Creates and registers the queue on first use. Until a thread has come through here, other
// threads cannot post or send to it.
ThreadQueue& CurrentQueue() {
    if (!tQueue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->threadId = CurrentThreadId();
        QueueRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        r.queues[q->threadId] = q;
        tQueue.queue = q;
    }
    return *tQueue.queue;
}

// Asking for the calling thread's queue creates it if needed. Asking for another thread's returns
// null if that thread has no queue or has ended.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    if (threadId == CurrentThreadId()) {
        CurrentQueue();
        return tQueue.queue;
    }
    QueueRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

void PumpSdlEvents() {
    // The display connection is read at most every half millisecond: a drain of the messages
    // peeks three or four times in a row, and each read is several system calls. Events SDL
    // already holds are taken at every peek. And one read per pump: SDL_PollEvent would read
    // again for every event taken, and once more to find the queue empty.
    static std::chrono::steady_clock::time_point lastRead{};
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRead >= std::chrono::microseconds(500)) {
        SDL_PumpEvents();
        lastRead = now;
    }
    SDL_Event e;
    // Each event is removed before it is handled. A window procedure called during translation may
    // pump again, and that nested loop simply carries on with the next event.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        // Comes before translation, so the input state has taken in the event before any window
        // procedure that the translation calls.
        input::ObserveEvent(e);
        TranslateEvent(e);
    }
}

UINT VirtualKeyOfScancode(int scancode) {
    return VirtualKeyOf(static_cast<SDL_Scancode>(scancode));
}

// On the owning thread this is a direct call, ahead of everything queued. For another thread's
// window the message goes into that thread's queue, and the caller waits until PeekCore or a
// waiting Send there runs it. The result is 0 if the window does not exist, its thread has no
// queue, or it disappears during the wait.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    DWORD owner;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) {
            kernel32::SetLastError(1400);
            return 0;
        }
        proc = w->proc;
        owner = w->threadId;
    }
    if (owner == CurrentThreadId()) return proc(window, message, wParam, lParam);
    auto target = QueueOf(owner);
    if (!target) return 0;
    // Shared between both threads, because the sender may give up when the window disappears while
    // the receiver still holds the message.
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    {
        std::lock_guard lock(target->mutex);
        target->sent.push_back(sent);
    }
    target->wake.notify_all();
    ThreadQueue& own = CurrentQueue();
    for (;;) {
        // The waiting thread keeps serving messages sent to it. Without this, two threads sending
        // to each other would each wait for the other for ever.
        ProcessSent(own);
        std::unique_lock lock(Lock());
        if (sent->done) return sent->result;
        if (!FindWindowLocked(window)) return 0;
        // The wait releases Lock() so that the receiver can store its result. It is kept to 5 ms
        // because a message sent to this thread signals the queue's wake and not this condition,
        // and the loop must come round to run it.
        SentDone().wait_for(lock, std::chrono::milliseconds(5));
        if (sent->done) return sent->result;
    }
}

// One condition serves every waiting sender, so ProcessSent wakes them all and each checks its own
// done flag. Like the registry, it is never destroyed.
std::condition_variable_any& SentDone() {
    static std::condition_variable_any* done = new std::condition_variable_any;
    return *done;
}

// Queues a message for the window's owning thread, or for the calling thread when window is null,
// and returns without waiting. It fails when the window does not exist or its thread has no queue.
bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool front) {
    DWORD owner = CurrentThreadId();
    if (window != nullptr) {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) {
            kernel32::SetLastError(1400);
            return false;
        }
        owner = w->threadId;
    }
    auto q = QueueOf(owner);
    if (!q) return false;
    MSG m = MakeMsg(window, message, wParam, lParam);
    {
        std::lock_guard lock(q->mutex);
        // TranslateMessage uses the front so that a character follows its key press directly. If
        // the key's release is already queued, adding the character at the back would deliver it
        // after the release.
        if (front) {
            q->posted.push_front(m);
        } else {
            q->posted.push_back(m);
        }
    }
    q->wake.notify_all();
    return true;
}

}  // namespace detail

using namespace detail;

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    if (msg == nullptr) return FALSE;
    return PeekCore(msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    return PeekMessageW(msg, window, first, last, remove);
}

// There are three results: FALSE for WM_QUIT, TRUE for any other message, and -1 for a null msg or
// a window that does not exist. A loop that only tests for nonzero treats -1 as a message.
BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
    if (msg == nullptr) return -1;
    if (window != nullptr && window != reinterpret_cast<HWND>(-1) && !IsWindow(window)) return -1;
    ThreadQueue& q = CurrentQueue();
    for (;;) {
        if (PeekCore(msg, window, first, last, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
        std::uint64_t now = NowMs();
        // SDL's events do not signal the queue, so the video thread must look again every 5 ms.
        // Other threads wait up to a second, which also bounds the delay before they notice
        // something the wake condition leaves out, such as a window that needs painting.
        std::uint64_t wait = IsVideoThread() ? 5 : 1000;
        std::unique_lock lock(q.mutex);
        // The wait is cut to the nearest timer: with 1000 ms allowed and a timer due in 40 ms, it
        // lasts 40 ms. A timer already due makes it zero.
        for (const Timer& t : q.timers) wait = std::min(wait, t.due > now ? t.due - now : 0);
        q.wake.wait_for(lock, std::chrono::milliseconds(wait),
                        [&] { return !q.posted.empty() || !q.sent.empty() || q.quitPosted; });
    }
}

BOOL GetMessageA(MSG* msg, HWND window, UINT first, UINT last) {
    return GetMessageW(msg, window, first, last);
}

// Returns TRUE only when it has posted a character, so most key presses give FALSE here even
// though their text arrives separately through SDL_TEXTINPUT.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    UINT vk = static_cast<UINT>(msg->wParam);
    char16_t c = 0;
    // SDL's modifier state is consulted only on the video thread; elsewhere no modifier is
    // assumed, so Ctrl with a letter gives no control code there.
    SDL_Keymod mod = IsVideoThread() ? SDL_GetModState() : KMOD_NONE;
    if (msg->message == WM_SYSKEYDOWN) {
        // System characters are made here because TranslateEvent drops text typed with Alt. Alt+F
        // posts WM_SYSCHAR with 'f', while Alt+F4 matches none of these tests and posts nothing.
        if (vk >= 'A' && vk <= 'Z') c = static_cast<char16_t>(vk - 'A' + 'a');
        if (vk >= '0' && vk <= '9') c = static_cast<char16_t>(vk);
        if (vk == VK_SPACE) c = u' ';
        if (c == 0) return FALSE;
        return Post(msg->hwnd, WM_SYSCHAR, c, msg->lParam, true) ? TRUE : FALSE;
    }
    // Printable characters come from the system's text input; the keys that type control codes
    // are translated here.
    if (vk == VK_BACK) c = 8;
    if (vk == VK_TAB) c = 9;
    if (vk == VK_RETURN) c = 13;
    if (vk == VK_ESCAPE) c = 27;
    // Ctrl with a letter gives its place in the alphabet: for Ctrl+C, 'C' - 'A' + 1 = 3.
    if ((mod & KMOD_CTRL) && vk >= 'A' && vk <= 'Z') c = static_cast<char16_t>(vk - 'A' + 1);
    if (c == 0) return FALSE;
    return Post(msg->hwnd, WM_CHAR, c, msg->lParam, true) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr) return 0;
    // A timer set with a callback carries its address in lParam. It is called directly, bypassing
    // the window procedure, and so works for timers without a window.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                                 kernel32::GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0;
    WNDPROC proc;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(msg->hwnd);
        // The window may have been destroyed after the message was retrieved, and a window
        // procedure runs only on its owner's thread; in either case the message is dropped.
        if (!w || w->threadId != CurrentThreadId()) return 0;
        proc = w->proc;
    }
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageA(const MSG* msg) {
    return DispatchMessageW(msg);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(window, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOf(threadId);
    if (!q) {
        kernel32::SetLastError(1444);  // ERROR_INVALID_THREAD_ID
        return FALSE;
    }
    // The message has no window, so a peek filtered on a particular window passes over it, and
    // DispatchMessageW ignores it. The receiving loop has to handle it itself.
    MSG m = MakeMsg(nullptr, message, wParam, lParam);
    {
        std::lock_guard lock(q->mutex);
        q->posted.push_back(m);
    }
    q->wake.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& q = CurrentQueue();
    std::lock_guard lock(q.mutex);
    // Only a flag is set, so messages already posted are still delivered first. A second call
    // before the quit is retrieved replaces the exit code.
    q.quitPosted = true;
    q.quitCode = exitCode;
}

// Closing goes through separate steps: SC_CLOSE sends WM_CLOSE, and WM_CLOSE destroys the window.
// A window procedure can stop it at either step by not passing the message on.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The empty pair stands in for a window that does no painting of its own; PeekCore
            // goes on offering WM_PAINT for as long as needsPaint is set.
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_SYSCOMMAND:
            // Windows reserves the low four bits of the command for itself, so they are masked off
            // before comparing: 0xF062 becomes 0xF060, which is SC_CLOSE.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    Send(window, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(window, SW_MAXIMIZE);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    return 0;
                default:
                    return 0;
            }
        case WM_SYSKEYDOWN:
            if (wParam == VK_F1 + 3 && (lParam & (1L << 29))) {  // Alt+F4
                // Posted, so the close starts from the message loop after this key message has
                // been handled, and takes the same route as the title bar's close button.
                Post(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SETTEXT:
            return SetWindowTextW(window, reinterpret_cast<LPCWSTR>(lParam));
        case WM_GETTEXT:
            return GetWindowTextW(window, reinterpret_cast<LPWSTR>(lParam),
                                  static_cast<int>(wParam));
        case WM_GETTEXTLENGTH: {
            char16_t buffer[1024];
            return GetWindowTextW(window, buffer, 1024);
        }
        case WM_SETCURSOR:
            if ((lParam & 0xFFFF) == 1) {  // HTCLIENT: the class cursor
                HCURSOR cursor = nullptr;
                {
                    std::lock_guard lock(Lock());
                    // The cursor handle is copied under the lock and set after it is released. If
                    // the window has gone, the handle stays null.
                    if (auto w = FindWindowLocked(window)) cursor = w->windowClass->cursor;
                }
                SetCursor(cursor);
                return TRUE;
            }
            return FALSE;
        case WM_NCACTIVATE:
            return TRUE;
        case WM_NCHITTEST:
            // Every point counts as client area, the same code 1 that mouse movement passes with
            // WM_SETCURSOR.
            return 1;
        case WM_ACTIVATE:
            // The low word holds the activation state and is compared alone, since the high word
            // carries the minimised flag.
            if ((wParam & 0xFFFF) != WA_INACTIVE) SetFocus(window);
            return 0;
        default:
            return 0;
    }
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Zero says no accelerator was handled, so the caller's loop goes on to translate and dispatch the
// message as usual.
int TranslateAcceleratorW(HWND, HACCEL, MSG*) {
    return 0;
}

BOOL IsDialogMessageW(HWND, MSG*) {
    return FALSE;
}

// The timer goes into the queue of the window's owning thread, which may not be the caller, and
// that thread receives the ticks. Without a window it belongs to the calling thread, and the id
// passed in is replaced by a new one.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    DWORD owner = CurrentThreadId();
    if (window != nullptr) {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) {
            kernel32::SetLastError(1400);
            return 0;
        }
        owner = w->threadId;
    }
    if (elapse < 10) elapse = 10;  // USER_TIMER_MINIMUM
    auto q = QueueOf(owner);
    if (!q) return 0;
    std::lock_guard lock(q->mutex);
    if (window == nullptr) {
        // Thread timers get their own ids.
        static UINT_PTR nextId = 0x7FF0;
        // The counter is raised before use, so the first id given out is 0x7FF1. KillTimer needs
        // the returned id, not the one the caller passed.
        id = ++nextId;
    }
    for (Timer& t : q->timers) {
        // Setting a timer that exists replaces its period and callback and restarts its countdown,
        // so one window and id pair never ticks twice over.
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = NowMs() + elapse;
            return window ? (id ? id : 1) : id;
        }
    }
    q->timers.push_back(Timer{window, id, elapse, proc, NowMs() + elapse});
    q->wake.notify_all();
    return window ? (id ? id : 1) : id;
}

// Window and id must both match the values the timer is stored under. The result tells whether a
// timer was removed; clearing posted messages does not affect it.
BOOL KillTimer(HWND window, UINT_PTR id) {
    DWORD owner = CurrentThreadId();
    if (window != nullptr) {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) return FALSE;
        owner = w->threadId;
    }
    auto q = QueueOf(owner);
    if (!q) return FALSE;
    std::lock_guard lock(q->mutex);
    auto n =
        std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    // PeekCore makes timer messages on the spot and never queues them, so the ones removed here
    // were posted explicitly. After this call none for this timer is left in the queue.
    std::erase_if(q->posted, [&](const MSG& m) {
        return m.message == WM_TIMER && m.hwnd == window && m.wParam == id;
    });
    return n ? TRUE : FALSE;
}

DWORD GetQueueStatus(UINT) {
    ThreadQueue& q = CurrentQueue();
    std::lock_guard lock(q.mutex);
    return q.posted.empty() ? 0 : 0x0008;  // QS_POSTMESSAGE
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) return FALSE;
    // On a real display the pointer is asked for where it is on the screen: motion events come
    // only while it is over one of our windows, and one that left would otherwise read as the
    // last point inside (a game clamps an outside pointer to its screen's edge, as on Windows).
    // Without a display, or off the video thread, the last point the events gave is the answer.
    if (IsVideoThread() && DisplayPresent()) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        // This lock ends with the block, before the one below is taken. Storing the fresh point
        // also means that messages built later carry it.
        std::lock_guard lock(Lock());
        Input().cursor = POINT{x, y};
    }
    std::lock_guard lock(Lock());
    *point = Input().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    {
        std::lock_guard lock(Lock());
        // Stored even when the real pointer cannot be moved, so that without a display, or off the
        // video thread, GetCursorPos returns the point set here.
        Input().cursor = POINT{x, y};
    }
    if (IsVideoThread() && DisplayPresent()) SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

namespace {
// The names are the ones listed for this module, each paired with its function's address. The
// object registers itself through its constructor, so a new function needs an entry here and no
// other call.
const ModuleExports kExports("user32.dll",
                             {{"PeekMessageW", Export(&PeekMessageW)},
                              {"PeekMessageA", Export(&PeekMessageA)},
                              {"GetMessageW", Export(&GetMessageW)},
                              {"GetMessageA", Export(&GetMessageA)},
                              {"TranslateMessage", Export(&TranslateMessage)},
                              {"DispatchMessageW", Export(&DispatchMessageW)},
                              {"DispatchMessageA", Export(&DispatchMessageA)},
                              {"SendMessageW", Export(&SendMessageW)},
                              {"SendMessageA", Export(&SendMessageA)},
                              {"PostMessageW", Export(&PostMessageW)},
                              {"PostMessageA", Export(&PostMessageA)},
                              {"PostThreadMessageW", Export(&PostThreadMessageW)},
                              {"PostQuitMessage", Export(&PostQuitMessage)},
                              {"DefWindowProcW", Export(&DefWindowProcW)},
                              {"DefWindowProcA", Export(&DefWindowProcA)},
                              {"TranslateAcceleratorW", Export(&TranslateAcceleratorW)},
                              {"IsDialogMessageW", Export(&IsDialogMessageW)},
                              {"SetTimer", Export(&SetTimer)},
                              {"KillTimer", Export(&KillTimer)},
                              {"GetQueueStatus", Export(&GetQueueStatus)},
                              {"GetCursorPos", Export(&GetCursorPos)},
                              {"SetCursorPos", Export(&SetCursorPos)}});
}  // namespace

}  // namespace platform::user32

namespace platform::user32test {

// SDL_PushEvent takes a pointer to a non-const event, hence the local copy. SDL copies the event
// into its queue, and it takes effect at the next pump, not during this call.
void InjectEvent(const SDL_Event& event) {
    SDL_Event copy = event;
    SDL_PushEvent(&copy);
}

void InjectWindowEvent(HWND window, int windowEventId) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SdlWindowOf(window) ? SDL_GetWindowID(SdlWindowOf(window)) : 0;
    e.window.event = static_cast<Uint8>(windowEventId);
    SDL_PushEvent(&e);
}

// The window is really moved before the event is queued, so the new position is already requested
// when the pump handles it. A window without an SDL window is left alone.
void InjectUserMove(HWND window, int clientX, int clientY) {
    if (SDL_Window* w = SdlWindowOf(window)) {
        SDL_SetWindowPosition(w, clientX, clientY);
        InjectWindowEvent(window, SDL_WINDOWEVENT_MOVED);
    }
}

void InjectUserResize(HWND window, int clientWidth, int clientHeight) {
    if (SDL_Window* w = SdlWindowOf(window)) {
        SDL_SetWindowSize(w, clientWidth, clientHeight);
        // TranslateEvent handles this event in the same way as a move, through SystemMovedOrSized.
        InjectWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED);
    }
}

}  // namespace platform::user32test
