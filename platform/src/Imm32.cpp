// imm32 over SDL text editing: the window's input context holds the composition that the
// system's input method reports, and the window procedure reads it through the usual queries.
#include "platform/Imm32.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "User32Internal.h"
#include "platform/Modules.h"

namespace platform::user32::detail {

// Callers collect these while they hold Lock() and pass them to PostAll once that scope has
// closed, so no Post call here runs under the lock.
struct Pending {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Keeps the vector's order, which is what puts a start message ahead of its updates and an end
// message after them.
void PostAll(HWND window, const std::vector<Pending>& posts) {
    for (const Pending& p : posts) Post(window, p.message, p.wParam, p.lParam);
}

// Under the lock: drops the composition, as a cancel does.
void DropCompositionLocked(Window& w, std::vector<Pending>& posts) {
    // With no composition running nothing is posted, so a repeated cancel does not give the window
    // a second end message.
    if (!w.composing) return;
    w.composing = false;
    w.composition.clear();
    w.compositionCursor = 0;
    posts.push_back({WM_IME_ENDCOMPOSITION, 0, 0});
}

// The composition is dropped before the unchanged-state check, so closing an input method that
// already counts as closed still clears any composition. When the state does change, the end
// message comes before the status notice.
void SetOpenLocked(Window& w, bool open, std::vector<Pending>& posts) {
    if (!open) DropCompositionLocked(w, posts);
    if (w.imeOpen == open) return;
    w.imeOpen = open;
    posts.push_back({WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0});
}

// SDL counts the cursor in characters; the composition queries count UTF-16 units.
int UnitsOfChars(const std::u16string& text, int chars) {
    // Walks the text one character at a time, a surrogate pair taking two units. For "a", one pair
    // and "b", chars = 2 gives 1 + 2 = 3. A count past the end stops at the text's length, and a
    // lone high surrogate in last place counts as one.
    int units = 0;
    for (int c = 0; c < chars && units < static_cast<int>(text.size()); ++c)
        units +=
            (text[units] & 0xFC00) == 0xD800 && units + 1 < static_cast<int>(text.size()) ? 2 : 1;
    return units;
}

// Takes the whole composition text each time, not a change to it. Null is read as empty text, and
// empty text ends a running composition.
void ImeTextEditing(HWND window, const char* utf8, int start) {
    std::u16string text = FromUtf8(utf8 ? utf8 : "");
    std::vector<Pending> posts;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w || !w->imeEnabled || !w->imeAttached) return;
        if (text.empty()) {
            if (!w->composing) return;
            w->composition.clear();
            w->compositionCursor = 0;
            // The empty update goes out before the end message, so a window that redraws on
            // updates is told to clear its text before the composition ends.
            posts.push_back({WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS});
            DropCompositionLocked(*w, posts);
        } else {
            // Composition text implies an input method in use, so the status is raised first; its
            // notice precedes the start message.
            SetOpenLocked(*w, true, posts);
            if (!w->composing) {
                w->composing = true;
                posts.push_back({WM_IME_STARTCOMPOSITION, 0, 0});
            }
            w->composition = text;
            // A negative start is taken as 0, the beginning of the text.
            w->compositionCursor = UnitsOfChars(text, std::max(0, start));
            // The text is not empty in this branch, so back() is valid. It is the last UTF-16
            // unit, which for a surrogate pair is only the low half.
            posts.push_back({WM_IME_COMPOSITION, WPARAM{text.back()},
                             GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR});
        }
    }
    PostAll(window, posts);
}

// Returns true when the text was queued as a result string, and false when the caller still has to
// deliver it some other way. With the input method closed, "abc" gives false, but "aab" is taken
// because two equal units stand side by side.
bool ImeCommit(HWND window, const std::u16string& text) {
    std::vector<Pending> posts;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w || !w->imeEnabled || !w->imeAttached) return false;
        // An input method that shows no composition hands over several characters at once. As
        // character messages, a character repeated at once would look like the doubled message
        // a window procedure drops; as a result string every one is typed.
        const bool repeats = std::adjacent_find(text.begin(), text.end()) != text.end();
        if (!w->imeOpen && !repeats) return false;
        // Results are queued, not overwritten: the window reads them later, on its message, and a
        // second commit may arrive before that.
        w->results.push_back(text);
        bool wasComposing = w->composing;
        w->composition.clear();
        w->compositionCursor = 0;
        posts.push_back({WM_IME_COMPOSITION, text.empty() ? WPARAM{0} : WPARAM{text.back()},
                         GCS_RESULTSTR | GCS_COMPSTR | GCS_CURSORPOS});
        // The end message is added after the result message, so the window learns of the typed
        // text while its composition still counts as running.
        if (wasComposing) DropCompositionLocked(*w, posts);
    }
    PostAll(window, posts);
    return true;
}

// Unlike ImmSetOpenStatus, this also works on a window whose context is detached.
void ImeClose(HWND window) {
    std::vector<Pending> posts;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) return;
        SetOpenLocked(*w, false, posts);
    }
    PostAll(window, posts);
}

}  // namespace platform::user32::detail

namespace platform::imm32 {

using user32::detail::FindWindowLocked;
using user32::detail::Lock;
using user32::detail::Post;
using user32::detail::Window;

namespace {

// A context is the window handle itself under another type, so there is no separate object to
// allocate or free.
HWND WindowOf(HIMC context) {
    return static_cast<HWND>(context);
}

// Sizes are in bytes and no terminator is added. A null buffer or zero size asks for the length
// needed.
LONG CopyOut(const std::u16string& text, void* buffer, DWORD bytes) {
    DWORD need = static_cast<DWORD>(text.size() * 2);
    if (buffer == nullptr || bytes == 0) return static_cast<LONG>(need);
    // Rounds down to whole UTF-16 units: three units need 6 bytes, and a 5-byte buffer receives 4.
    DWORD n = std::min(need, bytes) & ~1u;
    std::memcpy(buffer, text.data(), n);
    return static_cast<LONG>(n);
}

}  // namespace

HIMC ImmGetContext(HWND window) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    return w && w->imeAttached ? static_cast<HIMC>(window) : nullptr;
}

// ImmGetContext takes no reference, so there is nothing to give back; only the handles are checked
// for null.
BOOL ImmReleaseContext(HWND window, HIMC context) {
    return window != nullptr && context != nullptr ? TRUE : FALSE;
}

// The context value is not stored: non-null attaches the window's own context and null detaches
// it. The returned value can be passed back later to restore the earlier state.
HIMC ImmAssociateContext(HWND window, HIMC context) {
    std::vector<user32::detail::Pending> posts;
    HIMC previous = nullptr;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) return nullptr;
        previous = w->imeAttached ? static_cast<HIMC>(window) : nullptr;
        w->imeAttached = context != nullptr;
        // Detaching closes the input method too, so that no composition is left behind on a window
        // that can no longer query it.
        if (!w->imeAttached) user32::detail::SetOpenLocked(*w, false, posts);
    }
    user32::detail::PostAll(window, posts);
    return previous;
}

BOOL ImmGetOpenStatus(HIMC context) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(WindowOf(context));
    return w && w->imeAttached && w->imeOpen ? TRUE : FALSE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
    std::vector<user32::detail::Pending> posts;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(WindowOf(context));
        if (!w || !w->imeAttached) return FALSE;
        // Setting the state it already has still succeeds, but posts no status notice.
        user32::detail::SetOpenLocked(*w, open != FALSE, posts);
    }
    user32::detail::PostAll(WindowOf(context), posts);
    return TRUE;
}

// Cancelling the composition is the one request carried out; the others are refused with FALSE.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
    if (action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return FALSE;
    std::vector<user32::detail::Pending> posts;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(WindowOf(context));
        if (!w || !w->imeAttached) return FALSE;
        user32::detail::DropCompositionLocked(*w, posts);
    }
    // The system's input method forgets its composition too.
    if (user32::detail::IsVideoThread()) SDL_ClearComposition();
    user32::detail::PostAll(WindowOf(context), posts);
    return TRUE;
}

// Strings, clauses and attributes return a size in bytes, while the cursor query returns a
// position in UTF-16 units and ignores the buffer.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(WindowOf(context));
    if (!w || !w->imeAttached) return -1;  // IMM_ERROR_GENERAL
    switch (index) {
        case GCS_COMPSTR:
            return CopyOut(w->composition, buffer, bytes);
        case GCS_CURSORPOS:
            return w->compositionCursor;
        case GCS_COMPCLAUSE: {
            // One clause over the whole string.
            if (w->composition.empty()) return 0;
            // Clause boundaries, start and end: a three-unit composition gives {0, 3}, 8 bytes in
            // all.
            const DWORD offsets[2] = {0, static_cast<DWORD>(w->composition.size())};
            if (buffer == nullptr || bytes == 0) return sizeof offsets;
            // Copies whole offsets only, so a 6-byte buffer receives 4 bytes.
            DWORD n = std::min<DWORD>(sizeof offsets, bytes) & ~3u;
            std::memcpy(buffer, offsets, n);
            return static_cast<LONG>(n);
        }
        case GCS_COMPATTR: {
            // One attribute byte per UTF-16 unit; the zero written below is ATTR_INPUT, text not
            // yet converted.
            DWORD need = static_cast<DWORD>(w->composition.size());
            if (buffer == nullptr || bytes == 0) return static_cast<LONG>(need);
            DWORD n = std::min(need, bytes);
            std::memset(buffer, 0, n);
            return static_cast<LONG>(n);
        }
        case GCS_RESULTSTR: {
            if (w->results.empty()) return 0;
            LONG n = CopyOut(w->results.front(), buffer, bytes);
            // A size query leaves the result in the queue, so the read that follows gets the same
            // string; the read then removes it.
            if (buffer != nullptr && bytes != 0) w->results.pop_front();
            return n;
        }
        default:
            return 0;
    }
}

BOOL ImmSetCompositionStringW(HIMC, DWORD, void*, DWORD, void*, DWORD) {
    return FALSE;
}

DWORD ImmGetCandidateListW(HIMC, DWORD, void*, DWORD) {
    return 0;
}

namespace {
const ModuleExports kExports("imm32.dll",
                             {{"ImmGetContext", Export(&ImmGetContext)},
                              {"ImmReleaseContext", Export(&ImmReleaseContext)},
                              {"ImmAssociateContext", Export(&ImmAssociateContext)},
                              {"ImmGetOpenStatus", Export(&ImmGetOpenStatus)},
                              {"ImmSetOpenStatus", Export(&ImmSetOpenStatus)},
                              {"ImmNotifyIME", Export(&ImmNotifyIME)},
                              {"ImmGetCompositionStringW", Export(&ImmGetCompositionStringW)},
                              {"ImmSetCompositionStringW", Export(&ImmSetCompositionStringW)},
                              {"ImmGetCandidateListW", Export(&ImmGetCandidateListW)}});
}  // namespace

}  // namespace platform::imm32
