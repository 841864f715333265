// The text-entry module. The main window procedure queues typed characters and editing keys; the
// message pump applies them once per frame to the active line input; the drawing flows the text
// inside the draw area and keeps the cursor in view; the IME's composition is kept here and drawn
// at the cursor, so the system's own composition window is never needed.
#include "Main/DxLineInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxCharFormat.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxInput.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

TextInputSystemState TextInputSystem;

namespace {

constexpr const char* kSourceFile = "DxLineInput";
constexpr int kHandleType = 9;

HWND MainHwnd() {
    return MainWindow.mainWindow;
}

HANDLE GetInputContext() {
    if (!SystemApi.ImmGetContext || !MainHwnd()) return nullptr;
    return SystemApi.ImmGetContext(MainHwnd());
}

void ReleaseInputContext(HANDLE context) {
    if (context && SystemApi.ImmReleaseContext) SystemApi.ImmReleaseContext(MainHwnd(), context);
}

void CancelImeComposition(HANDLE context) {
    if (context && SystemApi.ImmNotifyIME)
        SystemApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
}

void FreeCandidateList() {
    TextInputSystemState& s = TextInputSystem;
    if (s.candidateList) FreeTrackedMemory(s.candidateList);
    s.candidateList = nullptr;
    s.candidateListSize = 0;
}

int SlotOf(HandleValue handle) {
    return handle & 0x3FFFF;
}

// The slot takes bits 0 to 17, the check count bits 18 to 25 and the type the bits above. Slot 2
// with check 5 gives 0x905 << 18 | 2 = 0x24140002, from which FindLineInput takes the same three
// values back.
HandleValue MakeHandle(int slot, int check) {
    return static_cast<HandleValue>(slot | ((check | 0x900) << 18));
}

// The keyboard is read when the queued key is applied, not when it was typed.
bool ShiftDown() {
    return IsKeyDown(0x2A) || IsKeyDown(0x36);
}
bool CtrlDown() {
    return IsKeyDown(0x1D) || IsKeyDown(0x9D);
}

bool IsHighSurrogate(char16_t u) {
    return (u & 0xFC00) == 0xD800;
}

// Whether the units at `text` are a surrogate pair: a high surrogate followed by a low one. A
// lone surrogate is a character of its own, so the one after it is never taken into it.
bool IsPairAt(const char16_t* text) {
    return IsHighSurrogate(text[0]) && (text[1] & 0xFC00) == 0xDC00;
}

// Narrow code units of a run of UTF-16 units.
int NarrowUnits(const char16_t* text, int units, char* scratch, int scratchBytes) {
    if (units <= 0) return 0;
    if (TranscodeString(text, units, CharEncoding::Utf16Le, scratch, scratchBytes,
                        NarrowEncoding) <= 0)
        return 0;
    return CountCodeStringUnits(NarrowEncoding, scratch);
}

int CharNarrowUnits(const char16_t* units, int count) {
    char buffer[16];
    char16_t wide[3] = {units[0], count > 1 ? units[1] : u'\0', 0};
    return NarrowUnits(wide, count, buffer, sizeof buffer);
}

// Gives 0 at the start of the text, 2 when the unit before the position ends a pair, otherwise 1.
// Moves and deletions use this and StepForward so that the cursor does not stop inside a pair.
int StepBack(const LineInputRecord& r, int position) {
    if (position <= 0) return 0;
    return GetWideUnitRole(r.text, position - 1) == 2 ? 2 : 1;
}

int StepForward(const LineInputRecord& r, int position) {
    if (position >= r.length) return 0;
    return position + 1 < r.length && IsPairAt(r.text + position) ? 2 : 1;
}

// The unit at the position itself is not looked at, so a line break belongs to the line it ends.
// In "ab", a break, "cd", position 4 gives 3 and position 2, the break, gives 0.
int LineStart(const LineInputRecord& r, int position) {
    while (position > 0 && r.text[position - 1] != 10) --position;
    return position;
}

int ColumnOf(const LineInputRecord& r, int position) {
    int start = LineStart(r, position), column = 0;
    for (int p = start; p < position; p += StepForward(r, p)) ++column;
    return column;
}

// Forward by column characters, stopping early at a line break or the end.
int ForwardByColumn(const LineInputRecord& r, int position, int column) {
    for (int i = 0; i < column && position < r.length && r.text[position] != 10; ++i)
        position += StepForward(r, position);
    return position;
}

// Call it after the cursor has moved. The first Shift move fixes the old position as the start,
// and the end then follows the cursor, so the end can lie before the start. A start of -1 means no
// selection, and the end is then without meaning.
void MoveSelection(LineInputRecord& r, int oldCursor, bool shift) {
    if (shift) {
        if (r.selectionStart == -1) r.selectionStart = oldCursor;
        r.selectionEnd = r.cursor;
    } else {
        r.selectionStart = -1;
    }
}

// The range must lie inside the text. The cursor, the selection and firstShown are left alone, so
// the caller has to put them right.
void RemoveUnits(LineInputRecord& r, int at, int count) {
    std::memmove(r.text + at, r.text + at + count, (r.length - at - count) * sizeof(char16_t));
    r.length -= count;
    r.text[r.length] = 0;
}

// The selected text (units between the bounds) to the clipboard; false when nothing is selected.
bool CopySelection(LineInputRecord& r) {
    if (r.selectionStart == -1) return false;
    int lo = std::min(r.selectionStart, r.selectionEnd),
        hi = std::max(r.selectionStart, r.selectionEnd);
    std::vector<char16_t> copy(r.text + lo, r.text + hi);
    copy.push_back(0);
    WriteClipboardWideText(copy.data());
    return true;
}

// The text goes through the typed queue behind any keys already there, so InsertCharacter filters
// and limits it like typing. ProcessLineInputKeys calls this from inside its own loop and goes on
// to take the characters in the same run.
void Paste(LineInputRecord& r) {
    int size = ReadClipboardWideText(nullptr);
    if (size <= 0) return;
    std::vector<char16_t> text(static_cast<std::size_t>(size) / 2 + 2, 0);
    if (ReadClipboardWideText(text.data()) != 0) return;
    for (char16_t* p = text.data(); *p; ++p) {
        const bool lineBreak = *p == 13 || *p == 10;
        // A carriage return queued to a single-line input would act as Enter and finish it.
        if (lineBreak && !r.multiLine) continue;
        // Other control units of the pasted text would act as the keys whose codes they share
        // (a pasted Ctrl+V code pasted again without end, Escape cancelled the input): they are
        // not text and are left out.
        if (*p < 0x20 && !lineBreak) continue;
        // A pair goes in whole or not at all: a high half left at the queue's end without its
        // low half would take the next typed key as its second half.
        if (IsPairAt(p)) {
            if (TypedQueueRoom() < 2) break;
            QueueTypedCharacter(p[0]);
            QueueTypedCharacter(*++p);
            continue;
        }
        if (QueueTypedCharacter(*p) != 0) break;
    }
}

// Puts one character, given as one or two units, at the cursor if the input's filters accept it.
// When the limit is reached the new character still goes in, and characters at the end of the text
// make room for it.
void InsertCharacter(LineInputRecord& r, const char16_t* units, int count) {
    char16_t c = units[0];
    // Control codes that have no editing action (Ctrl+A, Page Up and Down, pasted controls, the
    // DEL character Windows makes of Ctrl+Backspace) are not text; only the line break of a
    // multi-line input is. They are ignored as Tab is, so they leave a selection in place.
    if ((c < 0x20 || c == 0x7F) && !(c == 10 && r.multiLine)) return;
    // Done before the number checks, which look at the text and cursor that remain: a minus typed
    // over a selection starting at 0 is accepted.
    DeleteLineInputSelection(&r);
    if (r.numbersOnly) {
        bool ok = (c >= u'0' && c <= u'9') || (c == u'-' && r.cursor == 0) ||
                  (c == u'.' && std::find(r.text, r.text + r.length, u'.') == r.text + r.length);
        if (!ok) return;
    }
    int e = CharNarrowUnits(units, count);
    if (e <= 0) return;
    if (r.singleByteOnly && e != 1) return;
    if (r.doubleByteOnly && e == 1) return;
    // A character that alone exceeds the limit can never fit: dropping the text's characters
    // would not end, so the character is dropped instead.
    if (e > r.maximumLength || count > r.maximumLength) return;
    // The limit holds for the narrow length and the UTF-16 length alike. With a limit of 5 and
    // "abcde", an x typed at position 2 drops the e and gives "abxcd"; typed at the end it
    // replaces the e.
    int d = NarrowUnits(r.text, r.length, r.scratch, r.scratchSize);
    while (r.length > 0 && (d + e > r.maximumLength || r.cursor + count > r.maximumLength ||
                            r.length + count > r.maximumLength)) {
        int last = StepBack(r, r.length);
        d -= NarrowUnits(r.text + r.length - last, last, r.scratch, r.scratchSize);
        bool atEnd = r.cursor == r.length;
        RemoveUnits(r, r.length - last, last);
        if (atEnd || r.cursor > r.length) r.cursor = r.length;
    }
    std::memmove(r.text + r.cursor + count, r.text + r.cursor,
                 (r.length - r.cursor) * sizeof(char16_t));
    for (int i = 0; i < count; ++i) r.text[r.cursor + i] = units[i];
    r.cursor += count;
    r.length += count;
    r.text[r.length] = 0;
}

// From the start of a line this goes to the start of the line before; the tests for position 1 and
// for a second break cover an empty one. From elsewhere it keeps the column: in "abc", a break,
// "de", position 6 has column 2 and moves to 2.
void MoveUp(LineInputRecord& r, bool shift) {
    if (r.cursor <= 0) return;
    int old = r.cursor;
    if (r.text[r.cursor - 1] == 10) {
        if (r.cursor == 1) {
            r.cursor = 0;
        } else if (r.text[r.cursor - 2] == 10) {
            r.cursor -= 1;
        } else {
            r.cursor = LineStart(r, r.cursor - 1);
        }
    } else {
        int column = ColumnOf(r, r.cursor);
        int start = LineStart(r, r.cursor);
        if (start == 0) {
            if (!shift) r.selectionStart = -1;
            return;
        }
        r.cursor = ForwardByColumn(r, LineStart(r, start - 1), column);
    }
    if (r.firstShown > r.cursor) r.firstShown = r.cursor;
    MoveSelection(r, old, shift);
}

// Keeps the column where the next line is long enough: in "abcd", a break, "x", position 3 moves
// to 6, the end. firstShown is not changed, since the drawing scrolls down to the cursor by
// itself.
void MoveDown(LineInputRecord& r, bool shift) {
    if (r.cursor >= r.length) return;
    int old = r.cursor;
    int column = ColumnOf(r, r.cursor);
    int end = r.cursor;
    while (end < r.length && r.text[end] != 10) ++end;
    if (end >= r.length) {
        if (!shift) r.selectionStart = -1;
        return;
    }
    r.cursor = ForwardByColumn(r, end + 1, column);
    MoveSelection(r, old, shift);
}

// Runs from the pending step through to 4 in one call, so starting at 1 saves the composition,
// cancels it, closes and reopens the IME and puts the saved text back. Each step gets and releases
// its own context, and a null one makes the step do nothing.
void ResyncIme() {
    TextInputSystemState& s = TextInputSystem;
    for (int step = s.imeResyncStep; step >= 1 && step <= 4; ++step) {
        HANDLE context = GetInputContext();
        switch (step) {
            case 1:
                if (context) {
                    s.composition[0] = 0;
                    std::memset(s.savedComposition, 0, sizeof s.savedComposition);
                    if (SystemApi.ImmGetCompositionStringW)
                        SystemApi.ImmGetCompositionStringW(context, static_cast<DWORD>(GCS_COMPSTR),
                                                           s.savedComposition, 1024);
                    // Cancelling discards the text, so it comes after the copy.
                    CancelImeComposition(context);
                }
                break;
            case 2:
            case 3:
                if (context && SystemApi.ImmSetOpenStatus)
                    SystemApi.ImmSetOpenStatus(context, step == 3);
                break;
            case 4:
                if (context) {
                    if (SystemApi.ImmSetOpenStatus) SystemApi.ImmSetOpenStatus(context, TRUE);
                    int units = 0;
                    while (units < 1024 && s.savedComposition[units]) ++units;
                    if (SystemApi.ImmSetCompositionStringW)
                        SystemApi.ImmSetCompositionStringW(context, SCS_SETSTR, s.savedComposition,
                                                           units * 2, nullptr, 0);
                }
                break;
        }
        ReleaseInputContext(context);
    }
    s.imeResyncStep = 0;
}

}  // namespace

// ---- Handles and queue ------------------------------------------------------------------------

bool IsKeyControlCode(char16_t unit) {
    switch (unit) {
        case 0x10:
        case 0x1D:
        case 0x1C:
        case 0x1E:
        case 0x1F:
        case 0x1A:
        case 0x19:
        case 0x17:
        case 0x15:
            return true;
        default:
            return false;
    }
}

// Returns null unless type, slot and check count all match a live input. The check count tells a
// stale handle apart: when slot 0 is freed with check 5 and given out again with 6, the old handle
// no longer finds it.
LineInputRecord* FindLineInput(HandleValue handle) {
    if (handle < 0 || ((handle >> 26) & 0x1F) != kHandleType) return nullptr;
    int slot = SlotOf(handle);
    if (slot >= kLineInputSlots) return nullptr;
    LineInputRecord& r = TextInputSystem.inputs[slot];
    if (!r.inUse || r.checkCount != ((handle >> 18) & 0xFF)) return nullptr;
    return &r;
}

int ResetLineInputColor() {
    TextInputSystemState& s = TextInputSystem;
    const int rgb[kLineInputColours][3] = {
        {255, 255, 255}, {0, 0, 0},      {255, 255, 255}, {0, 0, 0},     {128, 128, 128},
        {255, 255, 255}, {0, 0, 0},      {0, 0, 0},       {255, 255, 0}, {0, 255, 255},
        {255, 255, 255}, {0, 0, 0},      {0, 0, 0},       {255, 0, 0},   {255, 255, 255},
        {0, 0, 0},       {255, 0, 0},    {0, 0, 0},       {0, 0, 0},     {255, 255, 0},
        {0, 0, 0},       {255, 255, 20}, {0, 0, 0}};
    for (int i = 0; i < kLineInputColours; ++i)
        s.colours[i] = ComposeScreenColor(rgb[i][0], rgb[i][1], rgb[i][2]);
    s.compositionEdgeSwitch = s.convertingEdgeSwitch = s.selectedCandidateBar = 0;
    return 0;
}

// Wipes the whole record except the game's IME request, the IME state and the saved context; with
// a main window present the last two are reset as well.
int InitTextInputSystem() {
    WriteLogTextUtf16(u"文字コードバッファの初期化を行います... ");
    TextInputSystemState& s = TextInputSystem;
    // Blocks of an earlier start went with its tracked memory (EndTextInputSystem frees them).
    int requested = s.imeRequested, enabled = s.imeEnabled;
    HANDLE saved = s.savedInputContext;
    std::memset(&s, 0, sizeof s);
    s.imeRequested = requested;
    s.imeEnabled = enabled;
    s.savedInputContext = saved;
    if (MainHwnd()) {
        // A new main window starts with its IME disabled and its own input context: the flags
        // of an earlier start would leave the IME off while the module believes it on.
        s.imeEnabled = 0;
        s.savedInputContext = nullptr;
    }
    if (!s.imeEnabled && SystemApi.ImmAssociateContext && MainHwnd()) {
        HANDLE old = SystemApi.ImmAssociateContext(MainHwnd(), nullptr);
        // Kept only when not null: a window already without a context would otherwise overwrite
        // the one needed to bring the IME back.
        if (old) s.savedInputContext = old;
    }
    ResetLineInputColor();
    // A request of the game made before the start applies to the new window.
    RefreshImeState(0);
    // The text-services thread manager is not available here: candidate lists come through the
    // IME's window messages.
    s.activeInput = -1;
    WriteLogTextUtf16(u"完了しました\n");
    return 0;
}

int EndTextInputSystem() {
    DeleteAllLineInputs();
    FreeCandidateList();
    return ReleaseTextServicesSink();
}

int ReleaseTextServicesSink() {
    TextInputSystemState& s = TextInputSystem;
    if (s.sink) {
        s.sink->Release();
        s.sink = nullptr;
    }
    return 0;
}

HandleValue CreateLineInputHandle(int maximumLength, int cancelAllowed, int singleByteOnly,
                                  int numbersOnly, int doubleByteOnly, int multiLine) {
    TextInputSystemState& s = TextInputSystem;
    // The cap keeps maximumLength * 3 + 4 within an int.
    if (maximumLength <= 0 || maximumLength > (1 << 24)) return -1;
    int slot = 0;
    while (slot < kLineInputSlots && s.inputs[slot].inUse) ++slot;
    if (slot == kLineInputSlots) return -1;
    // The scratch holds the narrow form of any text the input accepts: up to three bytes a
    // UTF-16 unit (UTF-8), four for a pair, and the terminator.
    int scratchSize = maximumLength * 3 + 4;
    // One block holds both buffers, text first: a limit of 10 takes 22 bytes of text and 34 of
    // scratch. Freeing r.text therefore frees the scratch too.
    std::size_t bytes = static_cast<std::size_t>(maximumLength + 1) * 2 + scratchSize;
    void* block = AllocateTrackedMemoryZeroed(bytes, kSourceFile, __LINE__);
    if (!block) return -1;
    LineInputRecord& r = s.inputs[slot];
    r = LineInputRecord{};
    r.inUse = 1;
    r.checkCount = s.checkCounter;
    // Runs from 0 to 254 and starts over, so it fits the handle's eight bits.
    s.checkCounter = s.checkCounter >= 254 ? 0 : s.checkCounter + 1;
    r.maximumLength = maximumLength;
    r.selectionStart = -1;
    r.text = static_cast<char16_t*>(block);
    r.scratch = static_cast<char*>(block) + static_cast<std::size_t>(maximumLength + 1) * 2;
    r.scratchSize = scratchSize;
    r.cancelAllowed = cancelAllowed;
    r.singleByteOnly = singleByteOnly;
    r.numbersOnly = numbersOnly;
    r.doubleByteOnly = doubleByteOnly;
    r.multiLine = multiLine;
    s.imeAllowedByInput = singleByteOnly ? 0 : 1;
    RefreshImeState(0);
    ClearTypedCharacters();
    return MakeHandle(slot, r.checkCount);
}

int CheckLineInputState(HandleValue handle) {
    LineInputRecord* r = FindLineInput(handle);
    if (!r) return -1;
    // Tested first because a cancelled input is marked finished too.
    if (r->cancelled) return 2;
    return r->finished ? 1 : 0;
}

// The handle is dead afterwards, and the input stops being the active one. When the last input
// goes, the IME is switched off unless the game asked for it.
int DeleteLineInputHandle(HandleValue handle) {
    TextInputSystemState& s = TextInputSystem;
    LineInputRecord* r = FindLineInput(handle);
    if (!r) return -1;
    if (r->text) FreeTrackedMemory(r->text);
    *r = LineInputRecord{};
    if (s.activeInput == handle) s.activeInput = -1;
    bool any = false;
    for (const LineInputRecord& x : s.inputs) any = any || x.inUse;
    if (!any) {
        s.imeAllowedByInput = 0;
        RefreshImeState(0);
    }
    return 0;
}

int DeleteAllLineInputs() {
    TextInputSystemState& s = TextInputSystem;
    for (int i = 0; i < kLineInputSlots; ++i)
        if (s.inputs[i].inUse) DeleteLineInputHandle(MakeHandle(i, s.inputs[i].checkCount));
    s.activeInput = -1;
    return 0;
}

// A negative handle leaves no input active. Activating a finished input opens it again with its
// text kept, while one already active and unfinished is left as it is, its queued keys included.
int ActivateLineInput(HandleValue handle) {
    TextInputSystemState& s = TextInputSystem;
    LineInputRecord* r = nullptr;
    if (handle >= 0) {
        r = FindLineInput(handle);
        if (!r) return -1;
        if (handle == s.activeInput && !r->finished) return 0;
    }
    if (s.activeInput != -1) {
        LineInputRecord* old = FindLineInput(s.activeInput);
        if (!old) return -1;
        old->selectionStart = -1;
    }
    if (!r) {
        s.activeInput = -1;
        s.imeAllowedByInput = 0;
        RefreshImeState(0);
        return 0;
    }
    // Keys typed for the previous input must not reach this one.
    ClearTypedCharacters();
    s.activeInput = handle;
    r->finished = r->cancelled = 0;
    s.imeAllowedByInput = r->singleByteOnly ? 0 : 1;
    RefreshImeState(0);
    return 0;
}

int GetLineInputText(char* buffer, std::size_t bufferBytes, HandleValue handle) {
    LineInputRecord* r = FindLineInput(handle);
    if (!r || !buffer || bufferBytes == 0) return -1;
    int bytes = static_cast<int>(std::min<std::size_t>(bufferBytes, 0x7FFFFFFF));
    int unit = std::max(1, UnitBytesOfCharCode(NarrowEncoding));
    if (bytes < unit) {
        buffer[0] = 0;
        return 0;
    }
    if (TranscodeString(r->text, r->length, CharEncoding::Utf16Le, buffer, bytes, NarrowEncoding) <=
        0)
        std::memset(buffer, 0, unit);
    return 0;
}

int SetLineInputText(const char* text, HandleValue handle) {
    if (!FindLineInput(handle) || !text) return -1;
    int needed = TranscodeString(text, -1, NarrowEncoding, nullptr, 0, CharEncoding::Utf16Le);
    if (needed <= 0) return -1;
    std::vector<char16_t> wide(static_cast<std::size_t>(needed) / 2 + 2, 0);
    TranscodeString(text, -1, NarrowEncoding, wide.data(), static_cast<int>(wide.size() * 2),
                    CharEncoding::Utf16Le);
    return SetLineInputTextWide(wide.data(), handle);
}

int SetLineInputTextWide(const char16_t* text, HandleValue handle) {
    LineInputRecord* r = FindLineInput(handle);
    if (!r || !text) return -1;
    // At most maximumLength units are taken. With a limit of 3 and "ab" followed by a pair, the
    // count first comes to 3, and the pair test takes it back to 2. InsertCharacter's filters are
    // not applied on this path.
    int n = 0;
    while (n < r->maximumLength && text[n]) ++n;
    // A cut between the halves of a pair would leave half a character: shown as a stray box
    // and lost from the text read back, so the whole pair goes.
    if (n > 0 && IsPairAt(text + n - 1)) --n;
    std::memcpy(r->text, text, n * sizeof(char16_t));
    r->text[n] = 0;
    r->length = n;
    r->cursor = n;
    r->selectionStart = -1;
    if (r->firstShown > n) r->firstShown = n;
    return 0;
}

// Values are numbered from 1, so p reads c[p - 1], and -1 means not given. A slot filled through
// set() then keeps its colour, while slots 3, 4, 5 and 20 go back to a fixed default. Some values
// fill two slots: 1 goes to 0 and 14, 8 to 1 and 15, 6 to 13 and 16.
int SetLineInputColors(const std::int64_t c[17]) {
    TextInputSystemState& s = TextInputSystem;
    auto given = [&](int p) { return c[p - 1] != -1; };
    auto value = [&](int p) { return static_cast<std::uint32_t>(c[p - 1]); };
    auto set = [&](int colour, int p) {
        if (given(p)) s.colours[colour] = value(p);
    };
    set(0, 1);
    set(1, 8);
    set(2, 2);
    s.colours[3] = given(14) ? value(14) : ComposeScreenColor(0, 0, 0);
    s.colours[4] = given(15) ? value(15) : ComposeScreenColor(128, 128, 128);
    s.colours[5] = given(13) ? value(13) : ComposeScreenColor(255, 255, 255);
    set(6, 16);
    if (given(17)) {
        s.colours[7] = value(17);
        s.compositionEdgeSwitch = 1;
    }
    set(8, 3);
    set(9, 4);
    set(10, 5);
    set(13, 6);
    set(14, 1);
    set(15, 8);
    set(16, 6);
    set(17, 9);
    if (given(11)) {
        s.colours[19] = value(11);
    } else if (given(3)) {
        s.colours[19] = value(3);
    }
    s.colours[20] = given(12) ? value(12) : ComposeScreenColor(0, 0, 0);
    set(21, 7);
    set(22, 10);
    return 0;
}

int EnableImeInput(int flag) {
    TextInputSystem.imeRequested = flag;
    RefreshImeState(0);
    return 0;
}

// The IME is on if either the game or the current input wants it. Nothing happens when that
// matches the present state, unless force repeats the calls. Switching off detaches the window's
// input context and keeps it for the next switch on, and drops the candidate list and the
// composition.
int RefreshImeState(int force) {
    TextInputSystemState& s = TextInputSystem;
    int wanted = (s.imeRequested || s.imeAllowedByInput) ? 1 : 0;
    if (wanted == s.imeEnabled && !force) return 0;
    if (SystemApi.WINNLSEnableIME && MainHwnd()) SystemApi.WINNLSEnableIME(MainHwnd(), wanted);
    s.imeEnabled = wanted;
    if (SystemApi.ImmAssociateContext && MainHwnd()) {
        auto associate = SystemApi.ImmAssociateContext;
        if (!wanted) {
            HANDLE old = associate(MainHwnd(), nullptr);
            if (old) s.savedInputContext = old;
        } else if (s.savedInputContext) {
            associate(MainHwnd(), s.savedInputContext);
        }
    }
    if (!wanted) {
        FreeCandidateList();
        s.composition[0] = 0;
        s.composing = 0;
    }
    return 0;
}

// Returns -1 and drops the unit when the queue is full. One entry stays empty, since equal read
// and write positions mean an empty queue.
int QueueTypedCharacter(char16_t unit) {
    TextInputSystemState& s = TextInputSystem;
    int next = (s.queueWrite + 1) % kTypedQueueSize;
    if (next == s.queueRead) return -1;
    s.typedQueue[s.queueWrite] = unit;
    s.queueWrite = next;
    return 0;
}

int TypedQueueRoom() {
    const TextInputSystemState& s = TextInputSystem;
    // With read and write equal this gives kTypedQueueSize - 1; with write just behind read it
    // gives 0. Adding the size keeps the dividend from going negative.
    return (s.queueRead - s.queueWrite - 1 + kTypedQueueSize) % kTypedQueueSize;
}

bool IsTypedQueueFull() {
    const TextInputSystemState& s = TextInputSystem;
    return (s.queueWrite + 1) % kTypedQueueSize == s.queueRead;
}

// Returns the number of units in the character, 0 for nothing ready; out[1] is set only for a
// pair. With take 0 the character stays in the queue.
int TakeTypedCharacter(char16_t out[2], int take) {
    TextInputSystemState& s = TextInputSystem;
    if (s.queueRead == s.queueWrite) return 0;
    char16_t first = s.typedQueue[s.queueRead];
    int count = 1;
    if (IsHighSurrogate(first) && !IsKeyControlCode(first)) {
        int second = (s.queueRead + 1) % kTypedQueueSize;
        // The low half has not been queued yet, so the high half waits for it.
        if (second == s.queueWrite) return 0;
        if ((s.typedQueue[second] & 0xFC00) == 0xDC00) {
            out[1] = s.typedQueue[second];
            count = 2;
        }
    }
    out[0] = first;
    if (take) s.queueRead = (s.queueRead + count) % kTypedQueueSize;
    return count;
}

int ClearTypedCharacters() {
    TextInputSystemState& s = TextInputSystem;
    // Messages still waiting could queue more characters after the reset, so they are handled
    // first.
    if (MainHwnd()) PumpMessagesUnlocked();
    s.queueRead = s.queueWrite = 0;
    // An unfinished IME composition goes with the queue; otherwise it would stay open for the next
    // input.
    if (MainHwnd() && s.imeEnabled && s.imeOpen) {
        s.composition[0] = 0;
        HANDLE context = GetInputContext();
        CancelImeComposition(context);
        ReleaseInputContext(context);
    }
    return 0;
}

// ---- Editing ----------------------------------------------------------------------------------

int GetWideUnitRole(const char16_t* text, int position) {
    // Walks from the start of the text, so its cost grows with the position and the text must be
    // terminated. 0 is a whole character, 1 and 2 are the halves of a pair, and -1 is past the
    // end: "a", a pair and "b" give 0, 1, 2, 0.
    int i = 0;
    while (text[i]) {
        int n = IsPairAt(text + i) ? 2 : 1;
        if (position < i + n) return n == 1 ? 0 : (position == i ? 1 : 2);
        i += n;
    }
    return -1;
}

// The bounds may stand in either order and are limited to the text's length. A start of 4 and an
// end of 1 remove units 1 to 3 and leave the cursor at 1.
int DeleteLineInputSelection(LineInputRecord* record) {
    LineInputRecord& r = *record;
    if (r.selectionStart == -1) return 0;
    int lo = std::clamp(std::min(r.selectionStart, r.selectionEnd), 0, r.length);
    int hi = std::clamp(std::max(r.selectionStart, r.selectionEnd), 0, r.length);
    RemoveUnits(r, lo, hi - lo);
    r.cursor = lo;
    r.selectionStart = -1;
    if (r.firstShown > r.length) r.firstShown = r.length;
    return 0;
}

// Applies queued keys to the active input until the queue is empty or the input is finished; keys
// behind the Enter that finished it stay queued, and ActivateLineInput drops them. Returns -1 if
// the active handle no longer names an input.
int ProcessLineInputKeys() {
    TextInputSystemState& s = TextInputSystem;
    if (s.imeResyncStep != 0) ResyncIme();
    if (s.activeInput == -1) return 0;
    LineInputRecord* rp = FindLineInput(s.activeInput);
    if (!rp) return -1;
    LineInputRecord& r = *rp;
    while (!r.finished) {
        char16_t c[2] = {0, 0};
        int n = TakeTypedCharacter(c, 1);
        if (n == 0) break;
        int old = r.cursor;
        switch (c[0]) {
            case 0x1D:  // Left
                if (r.cursor > 0) {
                    r.cursor -= StepBack(r, r.cursor);
                    MoveSelection(r, old, ShiftDown());
                    // Moving back over a break at or before the shown part scrolls to the start of
                    // that line.
                    if (r.text[r.cursor] == 10 && r.cursor <= r.firstShown)
                        r.firstShown = LineStart(r, r.cursor);
                }
                break;
            case 0x1C:  // Right
                if (r.cursor < r.length) {
                    r.cursor += StepForward(r, r.cursor);
                    MoveSelection(r, old, ShiftDown());
                }
                break;
            case 0x1E:
                MoveUp(r, ShiftDown());
                break;
            case 0x1F:
                MoveDown(r, ShiftDown());
                break;
            case 0x1A:  // Home
                if (CtrlDown()) {
                    r.cursor = 0;
                    MoveSelection(r, old, ShiftDown());
                } else if (r.cursor > 0) {
                    r.cursor = LineStart(r, r.cursor);
                    MoveSelection(r, old, ShiftDown());
                }
                break;
            case 0x19:  // End
                if (CtrlDown()) {
                    r.cursor = r.length;
                } else {
                    while (r.cursor < r.length && r.text[r.cursor] != 10) ++r.cursor;
                }
                MoveSelection(r, old, ShiftDown());
                break;
            case 8:  // Backspace
                if (r.selectionStart != -1) {
                    DeleteLineInputSelection(&r);
                } else if (r.cursor > 0) {
                    int step = StepBack(r, r.cursor);
                    bool lineBreak = r.text[r.cursor - step] == 10;
                    RemoveUnits(r, r.cursor - step, step);
                    r.cursor -= step;
                    if (lineBreak && r.cursor <= r.firstShown)
                        r.firstShown = LineStart(r, r.cursor);
                }
                break;
            case 0x10:  // Delete
                if (r.selectionStart == -1) {
                    if (r.cursor < r.length) RemoveUnits(r, r.cursor, StepForward(r, r.cursor));
                } else {
                    // Shift+Delete cuts, so the text has to be copied before it is removed.
                    if (ShiftDown()) CopySelection(r);
                    DeleteLineInputSelection(&r);
                }
                break;
            case 3:  // Ctrl+C
                CopySelection(r);
                break;
            case 0x18:  // Ctrl+X
                if (CopySelection(r)) DeleteLineInputSelection(&r);
                break;
            case 0x16:  // Ctrl+V
                Paste(r);
                break;
            case 9:
                break;
            case 13:
                // Enter ends a single-line input only. In a multi-line one it is stored as a line
                // feed, the one unit the line functions treat as a break.
                if (r.multiLine) {
                    const char16_t lf = 10;
                    InsertCharacter(r, &lf, 1);
                } else {
                    r.finished = 1;
                    s.activeInput = -1;
                }
                break;
            case 0x1B:
                if (r.cancelAllowed) {
                    r.finished = r.cancelled = 1;
                    s.activeInput = -1;
                }
                break;
            default:
                InsertCharacter(r, c, n);
                break;
        }
    }
    return 0;
}

// ---- Drawing ----------------------------------------------------------------------------------

namespace {

struct RunStyle {
    int scaled;
    double sx, sy;
    int lineHeight, h;
    HandleValue font;
    std::uint32_t colour, edge, selectionBack, selectedColour, selectedEdge;
    bool hasSelection;
    int selectionStart, selectionEnd;  // relative to the run's text
};

// Has to choose by the same switch as DrawChar, or the text would wrap at other places than its
// drawn width calls for.
int CharWidth(const RunStyle& st, const char16_t* c, int units) {
    return st.scaled ? MeasureTextWidthScaledWide(st.sx, c, units, -1, st.font, 0)
                     : MeasureTextWidthWide(c, units, -1, st.font, 0);
}

void DrawChar(const RunStyle& st, int x, int y, const char16_t* c, int units, std::uint32_t colour,
              std::uint32_t edge) {
    if (st.scaled)
        DrawTextScaledAtIntWide(x, y, st.sx, st.sy, c, units, colour, st.font, edge, 0);
    else
        DrawTextWithFontWide(x, y, c, units, colour, st.font, edge, 0);
}

// Flows the text from the start point and returns where the next character would go; with draw 0
// it only measures. A negative count runs to the terminator. Lines after a break or a wrap begin
// at the start point's x, not at the area's left edge.
void DrawLineInputRun(int x, int y, const RunStyle& st, const char16_t* text, int count, int draw,
                      int* endX, int* endY) {
    RECT area{};
    GetDrawClipRect(&area);
    if (area.right <= area.left || area.bottom <= area.top) {
        *endX = *endY = 0;
        return;
    }
    int x0, y0;
    LineInputStartPoint(area, x, y, st.lineHeight, &x0, &y0);
    if (count < 0) {
        count = 0;
        while (text[count]) ++count;
    }
    int lo = std::min(st.selectionStart, st.selectionEnd);
    int hi = std::max(st.selectionStart, st.selectionEnd);
    int cx = x0, cy = y0;
    for (int i = 0; i < count;) {
        int n = i + 1 < count && IsPairAt(text + i) ? 2 : 1;
        if (text[i] == 10) {
            cx = x0;
            cy += st.lineHeight;
            i += n;
            continue;
        }
        int w = CharWidth(st, text + i, n);
        // In an area 100 wide from 0, characters 16 wide fit six times, to 96; the seventh would
        // end at 112 and wraps. A character wider than the area is still placed after its wrap, so
        // the loop moves on.
        if (cx + w > area.right) {
            cx = x0;
            cy += st.lineHeight;
        }
        if (draw) {
            if (st.hasSelection && i >= lo && i < hi) {
                PaintRectangle(cx, cy, cx + w, cy + st.h, st.selectionBack, 1);
                DrawChar(st, cx, cy, text + i, n, st.selectedColour, st.selectedEdge);
            } else {
                DrawChar(st, cx, cy, text + i, n, st.colour, st.edge);
            }
        }
        cx += w;
        i += n;
    }
    *endX = cx;
    *endY = cy;
}

// Carries what does not fit to the left edge of the next line. With the right edge at 100, a
// cursor 2 wide at 99 gives one pixel there and one at the left edge a line down.
void DrawWrappedBox(int x1, int y1, int x2, int y2, int lineHeight, std::uint32_t colour,
                    int fill) {
    RECT area{};
    GetDrawClipRect(&area);
    if (area.right <= area.left) return;
    int x, y;
    LineInputStartPoint(area, x1, y1, lineHeight, &x, &y);
    int remaining = x2 - x1, height = y2 - y1;
    while (remaining > 0) {
        int part = std::min(remaining, static_cast<int>(area.right) - x);
        if (part <= 0) {
            x = area.left;
            y += lineHeight;
            continue;
        }
        PaintRectangle(x, y, x + part, y + height, colour, fill);
        remaining -= part;
        x = area.left;
        y += lineHeight;
    }
}

}  // namespace

// Moves the point into the area's columns: up to its left and top edges, and from beyond the right
// edge back by whole widths, one line down for each. With an area from 0 to 100 and a line height
// of 20, x 250 and y 0 need 249 / 100 = 2 wraps and give 50 and 40. The result is 1 when it
// wrapped.
int LineInputStartPoint(const RECT& area, int x, int y, int lineHeight, int* x0, int* y0) {
    *x0 = std::max(x, static_cast<int>(area.left));
    *y0 = std::max(y, static_cast<int>(area.top));
    const std::int64_t width = std::int64_t{area.right} - area.left;
    if (width <= 0 || *x0 <= area.right) return 0;
    // As many wraps as stepping back by the area's width until x is inside, counted at once: a
    // far x over a narrow area would otherwise take a step per width, every frame.
    const std::int64_t wraps = (std::int64_t{*x0} - area.right + width - 1) / width;
    *x0 = static_cast<int>(*x0 - wraps * width);
    // Far below the screen is as good as further below; the bound leaves room for later lines.
    *y0 = static_cast<int>(std::min<std::int64_t>(*y0 + wraps * lineHeight, 1 << 30));
    return 1;
}

int DrawLineInput(int x, int y, HandleValue handle, int showCandidates) {
    return DrawLineInputScaled(x, y, 0, 1.0, 1.0, handle, showCandidates);
}

// The draw also scrolls: it measures the whole text, sets firstShown to bring the cursor into
// view, measures again to find the cursor and then draws cursor, text and composition in that
// order. A finished input is not drawn and gives -1.
int DrawLineInputScaled(int x, int y, int scaled, double sx, double sy, HandleValue handle,
                        int showCandidates) {
    TextInputSystemState& s = TextInputSystem;
    LineInputRecord* rp = FindLineInput(handle);
    if (!rp || rp->finished) return -1;
    LineInputRecord& r = *rp;
    RunStyle st{};
    st.font = ObtainDefaultFont();
    int size = QueryFontSize(st.font);
    if (size < 0) size = 0;
    st.h = scaled ? static_cast<int>(size * sy) : size;
    // The gap between lines is three tenths of the height in whole steps: h 16 gives 16 + 3 * 1 =
    // 19, h 20 gives 26.
    st.lineHeight = st.h + 3 * (st.h / 10);
    st.scaled = scaled;
    st.sx = sx;
    st.sy = sy;
    RECT area{};
    GetDrawClipRect(&area);
    if (area.right <= area.left || area.bottom <= area.top) return -1;
    int x0, y0;
    LineInputStartPoint(area, x, y, st.lineHeight, &x0, &y0);
    // A line height of 0 would divide by zero, so it counts as one visible line; so does an area
    // lower than a line.
    int visible = st.lineHeight > 0 ? (area.bottom - y0) / st.lineHeight : 1;
    if (visible == 0) visible = 1;
    int ex, ey;
    DrawLineInputRun(x, y, st, r.text, r.length, 0, &ex, &ey);
    // A text whose last line is within the area fits (also in an area of exactly one line).
    if (ey <= area.bottom - st.lineHeight) {
        r.firstShown = 0;
    } else if (r.firstShown > r.cursor) {
        r.firstShown = r.cursor;
    } else {
        DrawLineInputRun(x, y, st, r.text + r.firstShown, r.cursor - r.firstShown, 0, &ex, &ey);
        // With room for one line the cursor has to be on the first, as the test against the bottom
        // could not be met in an area lower than a line.
        auto outOfView = [&] { return visible == 1 ? ey != y0 : ey > area.bottom - st.lineHeight; };
        // Drops one character at a time from the top and measures again; reaching the cursor ends
        // it even if the line is still out of view.
        while (r.firstShown < r.cursor && outOfView()) {
            r.firstShown += StepForward(r, r.firstShown);
            DrawLineInputRun(x, y, st, r.text + r.firstShown, r.cursor - r.firstShown, 0, &ex, &ey);
        }
    }
    int cx, cy;
    DrawLineInputRun(x, y, st, r.text + r.firstShown, r.cursor - r.firstShown, 0, &cx, &cy);
    bool active = s.activeInput == handle;
    // Drawn before the text, which therefore paints over it.
    if (active) DrawWrappedBox(cx, cy, cx + 2, cy + st.h, st.lineHeight, s.colours[2], 1);
    st.colour = s.colours[0];
    st.edge = s.colours[1];
    st.selectionBack = s.colours[5];
    st.selectedColour = s.colours[3];
    st.selectedEdge = s.colours[4];
    if (r.selectionStart != -1) {
        st.hasSelection = true;
        // Relative to the shown part. A bound before it becomes negative, which the comparison
        // with the index in DrawLineInputRun allows for.
        st.selectionStart = r.selectionStart - r.firstShown;
        st.selectionEnd = r.selectionEnd - r.firstShown;
    }
    DrawLineInputRun(x, y, st, r.text + r.firstShown, r.length - r.firstShown, 1, &ex, &ey);
    if (active) DrawImeComposition(cx, cy, scaled, sx, sy, 5, showCandidates);
    return 0;
}

}  // namespace ZiDaz
