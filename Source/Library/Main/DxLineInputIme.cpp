// The IME side of the text-entry module: the composition, its clauses and the candidate lists
// reach the module through the IME's window messages or the text-services sink, and the module
// draws the composition at the line input's cursor with its own candidate window.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Main/DxCharFormat.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxLineInput.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

// Turns IME events into module state and draws that state at the text position. Window messages go
// through ReadImeCandidateList, which fills the composition, cursor, clauses and attributes in
// TextInputSystem and queues finished text as typed characters. Candidates arrive either by window
// notification or, when a text-services thread manager is set, through the sink; both routes leave
// one tracked block in the same layout. DrawImeComposition then reads that shared state, splits
// the composition into per-character segments, and asks LayOutCandidateWindow for the page and box
// to draw. State offsets count UTF-16 units, except the composition cursor, which counts
// characters.
constexpr const char* kSourceFile = "DxLineInputIme";
// Six 32-bit words precede the offset table of a candidate list, so the offset of candidate i lies
// at byte 24 + 4 * i.
constexpr int kCandidateHeader = 24;

// Scratch for formatting one candidate line or the counter; the result is copied out before the
// next format call overwrites it.
char16_t gCandidateText[2048];
// Set while an open-status notification is being handled, because that handler pumps messages and
// could otherwise enter itself again.
int gOpenStatusBusy = 0;

// Gives null when the import is absent or there is no window. Pair each call with
// ReleaseInputContext, which accepts a null context, so callers can release without testing.
HANDLE GetInputContext(HWND window) {
    if (!SystemApi.ImmGetContext || !window) return nullptr;
    return SystemApi.ImmGetContext(window);
}

void ReleaseInputContext(HWND window, HANDLE context) {
    if (context && SystemApi.ImmReleaseContext) SystemApi.ImmReleaseContext(window, context);
}

// Answers 0 for a missing context or import, which callers see as an empty result. Negative error
// codes from the IME pass through, hence the clamping wherever the result is used as a length.
LONG GetCompositionString(HANDLE context, LPARAM which, void* buffer, DWORD bytes) {
    if (!context || !SystemApi.ImmGetCompositionStringW) return 0;
    return SystemApi.ImmGetCompositionStringW(context, static_cast<DWORD>(which), buffer, bytes);
}

// Drops the list and resets pointer and size together, since the layout code bounds its reads by
// that size. A repeated call finds null and frees nothing.
void FreeCandidateList() {
    TextInputSystemState& s = TextInputSystem;
    if (s.candidateList) FreeTrackedMemory(s.candidateList);
    s.candidateList = nullptr;
    s.candidateListSize = 0;
}

// Reads the 32-bit word at a word index: 2 is the count, 3 the selection, 6 + i the offset of
// candidate i. The memcpy avoids any alignment demand on the byte block.
DWORD ListWord(const std::uint8_t* list, int index) {
    DWORD v;
    std::memcpy(&v, list + index * 4, 4);
    return v;
}

void ReadCompositionString(HANDLE context) {
    TextInputSystemState& s = TextInputSystem;
    // The IME writes no terminator, so the buffer is cleared first. The limit of 1024 is in bytes,
    // at most 512 units, which leaves zeros behind the text.
    std::memset(s.composition, 0, sizeof s.composition);
    GetCompositionString(context, GCS_COMPSTR, s.composition, 1024);
}

// The order of the steps matters: the composition text must be current before the cursor is
// converted, because the IME reports the cursor in units and it is counted into characters over
// that text.
LRESULT HandleComposition(HWND window, LPARAM flags) {
    TextInputSystemState& s = TextInputSystem;
    HANDLE context = GetInputContext(window);
    if (flags & GCS_COMPSTR) ReadCompositionString(context);
    if (flags & GCS_RESULTSTR) {
        // The composition buffer serves as scratch for the finished text, whose units go to the
        // typed queue one by one. One message can carry a result and a newly begun composition, so
        // the buffer is read again afterwards, and the old candidates no longer apply.
        std::memset(s.composition, 0, sizeof s.composition);
        GetCompositionString(context, GCS_RESULTSTR, s.composition, 1024);
        for (const char16_t* p = s.composition; *p; ++p) QueueTypedCharacter(*p);
        ReadCompositionString(context);
        FreeCandidateList();
    }
    if (flags & GCS_CURSORPOS) {
        LONG units = GetCompositionString(context, GCS_CURSORPOS, nullptr, 0);
        int cursor = CountCharsInUnits(s.composition, std::clamp<LONG>(units, 0, 1024));
        // A moved cursor makes the held candidates stale, so they are dropped until the IME
        // announces a list again.
        if (s.candidateList && cursor != s.compositionCursor) FreeCandidateList();
        s.compositionCursor = cursor;
    }
    if (flags & GCS_COMPCLAUSE) {
        // The IME answers in bytes with 4 per offset, so 12 bytes give three offsets. These are
        // clause boundaries, which means three offsets describe two clauses; an error code clamps
        // to none.
        LONG bytes = GetCompositionString(context, GCS_COMPCLAUSE, s.clauseOffsets, 4096);
        s.clauseCount = std::clamp<LONG>(bytes, 0, 4096) / 4;
    }
    if (flags & GCS_COMPATTR) {
        LONG bytes = GetCompositionString(context, GCS_COMPATTR, s.attributes, 1024);
        s.attributeCount = std::clamp<LONG>(bytes, 0, 1024);
    }
    ReleaseInputContext(window, context);
    return 0;
}

// Asks for the size first, then fills a block of that size. A size of 0 leaves the previous list
// in place; otherwise the old list is freed before the new one is allocated.
void ReadCandidateListFromIme(HWND window) {
    TextInputSystemState& s = TextInputSystem;
    HANDLE context = GetInputContext(window);
    auto get = SystemApi.ImmGetCandidateListW ? SystemApi.ImmGetCandidateListW : nullptr;
    DWORD size = get && context ? get(context, 0, nullptr, 0) : 0;
    if (size != 0) {
        FreeCandidateList();
        auto* block =
            static_cast<std::uint8_t*>(AllocateTrackedMemoryZeroed(size, kSourceFile, __LINE__));
        if (!block) {
            // Without the memory the composition goes on without a candidate window.
            WriteLogFormatUtf16(
                u"漢字変換候補を保存するメモリの確保に失敗しました( "
                u"確保しようとしたサイズ %d バイト )\n",
                static_cast<int>(size));
        } else {
            // The block is handed to the state before it is filled, so FreeCandidateList can undo
            // both pointer and size if the second call fails.
            s.candidateList = block;
            s.candidateListSize = static_cast<int>(size);
            if (get(context, 0, block, size) == 0) {
                FreeCandidateList();
                WriteLogFormatUtf16(u"漢字変換候補の取得に失敗しました  BufSize:%d\n",
                                    static_cast<int>(size));
            }
        }
    }
    ReleaseInputContext(window, context);
}

// Answers the IME's request to convert existing text again. The request comes twice: with a null
// lParam it wants the byte size, then it passes a block to fill. Once the IME accepts the text,
// the range is deleted from the input, so the new composition takes its place instead of
// duplicating it.
LRESULT HandleReconvert(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TextInputSystemState& s = TextInputSystem;
    LineInputRecord* r = s.activeInput != -1 ? FindLineInput(s.activeInput) : nullptr;
    if (wParam != IMR_RECONVERTSTRING || !r) {
        WinDefWindowProc(window, message, wParam, lParam);
        return 0;
    }
    bool selected = r->selectionStart != -1;
    // The selection ends may be in either order, depending on the direction of selecting, so they
    // are sorted here.
    int lo = selected ? std::min(r->selectionStart, r->selectionEnd) : 0;
    int hi = selected ? std::max(r->selectionStart, r->selectionEnd) : r->length;
    int n = hi - lo;
    // 32 bytes of header, two per unit and a two-byte terminator: 10 units need 54 bytes.
    if (lParam == 0) return n * 2 + 34;
    auto* block = reinterpret_cast<std::uint8_t*>(lParam);
    // The asker sized its block by the first answer; a selection changed since then must not
    // write past it.
    DWORD given;
    std::memcpy(&given, block, 4);
    if (given < static_cast<DWORD>(n * 2 + 34)) return 0;
    // Without a selection the whole text is offered and the range to reconvert starts at the
    // cursor; it must end within the text offered, or the IME reads past its terminator and the
    // range deleted afterwards would not be the range it reconverted.
    const int cursor = std::clamp(r->cursor, 0, n);
    // The header mixes measures: lengths are in units, offsets in bytes. With 10 units, no
    // selection and the cursor at 4 it holds size 54, string length 10 at offset 32, and a range
    // of 10 - 4 = 6 units starting at byte 8 of the string.
    DWORD words[8] = {static_cast<DWORD>(n * 2 + 34),
                      0,
                      static_cast<DWORD>(n),
                      32,
                      static_cast<DWORD>(selected ? n : n - cursor),
                      selected ? 0u : static_cast<DWORD>(cursor * 2),
                      0,
                      0};
    std::memcpy(block, words, sizeof words);
    std::memcpy(block + 32, r->text + lo, n * 2);
    std::memset(block + 32 + n * 2, 0, 2);
    HANDLE context = GetInputContext(window);
    if (!context) return 0;
    if (SystemApi.ImmSetCompositionStringW) {
        auto set = SystemApi.ImmSetCompositionStringW;
        DWORD size = words[0];
        set(context, SCS_QUERYRECONVERTSTRING, block, size, nullptr, 0);
        // The preceding query lets the IME adjust the range in the block, so the block is passed
        // on as the IME left it.
        if (set(context, SCS_SETRECONVERTSTRING, block, size, nullptr, 0)) {
            if (!selected) {
                // Reads back the range the IME settled on, which may differ from the one offered.
                // The text began at unit 0 here, so half the byte offset is directly an index into
                // the record's text; byte offset 8 becomes unit 4. It is made the selection so
                // that the deletion below removes exactly that range.
                DWORD offset, length;
                std::memcpy(&offset, block + 20, 4);
                std::memcpy(&length, block + 16, 4);
                r->selectionStart = static_cast<int>(offset / 2);
                r->selectionEnd = r->selectionStart + static_cast<int>(length);
                r->cursor = r->selectionStart;
            }
            DeleteLineInputSelection(r);
        }
    }
    ReleaseInputContext(window, context);
    return 0;
}

}  // namespace

bool IsImeOpenForInput() {
    return TextInputSystem.imeEnabled && TextInputSystem.imeOpen;
}

// Leaves the step untouched when the IME is closed or disabled.
void RequestImeResync() {
    if (IsImeOpenForInput()) TextInputSystem.imeResyncStep = 1;
}

// Counts a surrogate pair as one character and a lone surrogate as one too, stopping at the
// terminator or the unit limit. For a, a pair and b, a limit of 3 gives 2; a limit of 2 cuts the
// pair and also gives 2.
int CountCharsInUnits(const char16_t* text, int units) {
    int chars = 0;
    for (int i = 0; i < units && text[i];) {
        i += i + 1 < units && (text[i] & 0xFC00) == 0xD800 && (text[i + 1] & 0xFC00) == 0xDC00 ? 2
                                                                                               : 1;
        ++chars;
    }
    return chars;
}

// Messages answered with 0 here do not reach the default window procedure, which keeps the system
// from showing its own composition window beside the one the module draws.
LRESULT ReadImeCandidateList(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TextInputSystemState& s = TextInputSystem;
    switch (message) {
        case WM_IME_STARTCOMPOSITION:
            s.compositionCursor = 0;
            s.composing = 1;
            return 0;
        case WM_IME_ENDCOMPOSITION:
            s.composition[0] = 0;
            s.composing = 0;
            return 0;
        case WM_IME_COMPOSITION:
            return HandleComposition(window, lParam);
        case WM_IME_SETCONTEXT:
            // The zero lParam clears the show flags, so the default procedure activates the
            // context without displaying the IME's own windows.
            return WinDefWindowProc(window, message, wParam, 0);
        case WM_IME_NOTIFY:
            switch (wParam) {
                case IMN_CHANGECANDIDATE:
                case IMN_OPENCANDIDATE:
                case IMN_SETCANDIDATEPOS:
                    // With a thread manager present the sink delivers the candidates, and reading
                    // them here as well would replace its list.
                    if (!s.threadManager) ReadCandidateListFromIme(window);
                    return 0;
                case IMN_CLOSECANDIDATE:
                    FreeCandidateList();
                    return 0;
                case IMN_SETOPENSTATUS:
                    if (!gOpenStatusBusy) {
                        gOpenStatusBusy = 1;
                        // The default procedure applies the change first; messages are then pumped
                        // for up to 2000 microseconds, or until the pump returns non-zero, before
                        // the resulting status is read back. Without a context or the import the
                        // IME counts as closed.
                        WinDefWindowProc(window, message, wParam, lParam);
                        std::int64_t start = ReadMicrosecondClock();
                        while (ReadMicrosecondClock() - start < 2000) {
                            if (PumpMessagesUnlocked() != 0) break;
                        }
                        gOpenStatusBusy = 0;
                        HANDLE context = GetInputContext(window);
                        s.imeOpen = context && SystemApi.ImmGetOpenStatus
                                        ? SystemApi.ImmGetOpenStatus(context) != FALSE
                                        : 0;
                        ReleaseInputContext(window, context);
                    }
                    return 0;
                default:
                    return WinDefWindowProc(window, message, wParam, lParam);
            }
        case WM_IME_REQUEST:
            return HandleReconvert(window, message, wParam, lParam);
        default:
            return WinDefWindowProc(window, message, wParam, lParam);
    }
}

// Rebuilds a text-services candidate list in the block layout the IME route yields, so the drawing
// needs one reader. Strings are gathered first because the block size depends on their lengths. A
// failed query or a count of 0 still stores a block, header only; -1 means the allocation failed
// and no list is held.
int ReadCandidateListElement(CandidateListElement* element) {
    TextInputSystemState& s = TextInputSystem;
    FreeCandidateList();
    UINT selection = 0, count = 0;
    bool ok =
        element->GetSelection(&selection) >= 0 && element->GetCount(&count) >= 0 && count != 0;
    std::vector<std::u16string> strings;
    std::size_t size = kCandidateHeader;
    if (ok) {
        for (UINT i = 0; i < count; ++i) {
            char16_t* text = nullptr;
            std::u16string value;
            if (element->GetString(i, &text) >= 0 && text) {
                value = text;
                element->FreeString(text);
            }
            // Each candidate costs one offset word plus its units and terminator. A string that
            // could not be fetched stays in as an empty one, so the later indices still match the
            // selection.
            size += 4 + 2 * (value.size() + 1);
            strings.push_back(std::move(value));
        }
    } else {
        count = selection = 0;
    }
    auto* block =
        static_cast<std::uint8_t*>(AllocateTrackedMemoryZeroed(size, kSourceFile, __LINE__));
    if (!block) {
        WriteLogFormatUtf16(
            u"漢字変換候補を保存するメモリの確保に失敗しました( "
            u"確保しようとしたサイズ %d バイト )\n",
            static_cast<int>(size));
        return -1;
    }
    DWORD header[6] = {static_cast<DWORD>(size), 0, count, selection, 0, 0};
    std::memcpy(block, header, sizeof header);
    // Strings start after the offset table. For "ab" and "c" the size is 24 + 10 + 8 = 42, the
    // first offset is 24 + 8 = 32 and the second 32 + 6 = 38.
    std::size_t at = kCandidateHeader + 4 * static_cast<std::size_t>(count);
    for (UINT i = 0; i < count; ++i) {
        DWORD offset = static_cast<DWORD>(at);
        std::memcpy(block + kCandidateHeader + 4 * i, &offset, 4);
        std::memcpy(block + at, strings[i].c_str(), 2 * (strings[i].size() + 1));
        at += 2 * (strings[i].size() + 1);
    }
    s.candidateList = block;
    s.candidateListSize = static_cast<int>(size);
    return 0;
}

// ---- The text-services sink ----

ULONG DE_DUDedivavAzid::AddRef() {
    return static_cast<ULONG>(++referenceCount);
}

ULONG DE_DUDedivavAzid::Release() {
    // The count is kept in a local because the object no longer exists after the delete. The
    // creator holds the first reference, as the count starts at 1.
    int left = --referenceCount;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// Clearing the show flag tells text services not to draw the element, since the module draws it.
// Candidate elements are counted so that EndUIElement frees the list only when the last open one
// ends.
HRESULT DE_DUDedivavAzid::BeginUIElement(DWORD id, BOOL* show) {
    bool candidates = false;
    CandidateListElement* element = lookup_ ? lookup_(id, &candidates) : nullptr;
    if (!element) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
    if (show) *show = FALSE;
    if (candidates) {
        ++TextInputSystem.openCandidateElements;
        ReadCandidateListElement(element);
    }
    return 0;
}

HRESULT DE_DUDedivavAzid::UpdateUIElement(DWORD id) {
    bool candidates = false;
    CandidateListElement* element = lookup_ ? lookup_(id, &candidates) : nullptr;
    if (!element) return static_cast<HRESULT>(0x80070057);
    if (candidates) ReadCandidateListElement(element);
    return 0;
}

HRESULT DE_DUDedivavAzid::EndUIElement(DWORD id) {
    bool candidates = false;
    CandidateListElement* element = lookup_ ? lookup_(id, &candidates) : nullptr;
    if (!element) return static_cast<HRESULT>(0x80070057);
    // The list survives while another candidate element is open. The count is reset to 0 so that
    // an end without a matching begin cannot leave it negative and upset later pairs.
    if (candidates && --TextInputSystem.openCandidateElements <= 0) {
        TextInputSystem.openCandidateElements = 0;
        FreeCandidateList();
    }
    return 0;
}

// ---- Drawing the composition ----

namespace {

// One drawn character of the composition. The unit index is its position in the composition,
// matched against clause offsets and attributes; the line counts wraps and line feeds from 0, so
// underlines can be drawn line by line.
struct Segment {
    int x, y;
    char16_t units[3];
    int count;
    int converting;
    int width;
    int unitIndex;
    int line;
};

}  // namespace

bool LayOutCandidateWindow(int kx, int ky, int y, int h, const RECT& area, int perPage, int scaled,
                           double sx, CandidateWindowLayout* out) {
    TextInputSystemState& s = TextInputSystem;
    if (!s.candidateList || s.candidateListSize < kCandidateHeader) return false;
    const std::uint8_t* list = s.candidateList;
    // Capped to the positive int range, so a huge value cannot turn negative in the conversion.
    int count = static_cast<int>(std::min<DWORD>(ListWord(list, 2), 0x7FFFFFFF));
    int selection = static_cast<int>(std::min<DWORD>(ListWord(list, 3), 0x7FFFFFFF));
    // A count the block cannot hold is cut to the offsets it has.
    if (kCandidateHeader + 4 * static_cast<std::int64_t>(count) > s.candidateListSize)
        count = (s.candidateListSize - kCandidateHeader) / 4;
    if (count <= 0) return false;
    HandleValue font = ObtainDefaultFont();
    // The page holds at least one line and shrinks when its lines, the counter row and the padding
    // exceed the area. With h = 20 the padding m is 12; nine lines need 212, and in an area 150
    // high p becomes (150 - 12) / 20 - 1 = 5, which needs 132.
    int p = std::max(1, perPage);
    int m = 2 * (h / 3);
    if (h > 0 && (p + 1) * h + m > area.bottom - area.top)
        p = std::max(1, (static_cast<int>(area.bottom) - m - static_cast<int>(area.top)) / h - 1);
    // Pages start at multiples of p: selection 7 with p = 5 shows candidates from index 5. A
    // selection at or beyond the count yields no lines, and the function returns false.
    int pageStart = selection - selection % p;
    out->lines.clear();
    bool anyText = false;
    for (int i = pageStart; i < count && i < pageStart + p; ++i) {
        DWORD offset = ListWord(list, 6 + i);
        std::u16string candidate;
        // Offsets come from the list itself, so one pointing into the header or past the block
        // gives an empty candidate. The loop also stops at the block's end, in case a terminator
        // is missing, and at 1000 units.
        if (offset >= kCandidateHeader && offset < static_cast<DWORD>(s.candidateListSize)) {
            const std::uint8_t* at = list + offset;
            const std::uint8_t* end = list + s.candidateListSize;
            while (at + 1 < end && (at[0] | at[1]) && candidate.size() < 1000) {
                candidate.push_back(static_cast<char16_t>(at[0] | (at[1] << 8)));
                at += 2;
            }
        }
        if (!candidate.empty()) anyText = true;
        FormatWideString(gCandidateText, 2048, u"%d:%s", i - pageStart + 1, candidate.c_str());
        out->lines.emplace_back(gCandidateText);
    }
    if (!anyText) return false;
    FormatWideString(gCandidateText, 2048, u"%d/%d", selection + 1, count);
    out->counter = gCandidateText;
    // Must measure with the same font and scale that the drawing uses, or the box width and the
    // right-aligned counter would not match the text.
    auto measure = [&](const std::u16string& t) {
        return scaled ? MeasureTextWidthScaledWide(sx, t.c_str(), static_cast<int>(t.size()), -1,
                                                   font, 0)
                      : MeasureTextWidthWide(t.c_str(), static_cast<int>(t.size()), -1, font, 0);
    };
    out->counterWidth = measure(out->counter);
    out->widest = out->counterWidth;
    for (const auto& l : out->lines) out->widest = std::max(out->widest, measure(l));
    int listed = static_cast<int>(out->lines.size());
    // The box starts half a line below the composition point and has one row more than the
    // candidates, for the counter. With h = 20, ky = 100 and five lines it runs from 130 to 130 +
    // 120 + 12 = 262.
    int left = kx, top = ky + h + h / 2;
    int right = left + m + out->widest, bottom = top + (listed + 1) * h + m;
    if (bottom > area.bottom) {
        int boxHeight = bottom - top;
        // Above is tried only if the whole box fits between the area's top and half a line above
        // y, the composition's first line. Otherwise the box is pushed up until its bottom meets
        // the area's bottom.
        if (y - (listed + 1) * h - h / 2 - m < area.top) {
            top -= bottom - area.bottom;
            bottom = area.bottom;
        } else {
            bottom = y - h / 2;
            top = bottom - boxHeight;
        }
    }
    if (right > area.right) {
        left -= right - area.right;
        right = area.right;
    }
    out->box = RECT{left, top, right, bottom};
    out->pageSize = p;
    out->pageStart = pageStart;
    out->selection = selection;
    out->count = count;
    return true;
}

// Returns -1 when the IME is closed or disabled, otherwise 0, even if nothing was drawn. Layout
// comes first and painting second, since the cursor point and the underlines need the finished
// segments.
int DrawImeComposition(int x, int y, int scaled, double sx, double sy, int perPage, int show) {
    TextInputSystemState& s = TextInputSystem;
    if (!IsImeOpenForInput()) return -1;
    if (s.composition[0] == 0) return 0;
    HandleValue font = ObtainDefaultFont();
    int size = std::max(0, QueryFontSize(font));
    int h = scaled ? static_cast<int>(size * sy) : size;
    // The extra three tenths hold the underline: it begins h / 10 below the text and is at most 2
    // * (h / 10) thick. With h = 24 the line height is 30 and the thick bar covers 26 to 30,
    // ending where the next line begins.
    int lineHeight = h + 3 * (h / 10);
    int w0 = scaled ? static_cast<int>(size * sx) : size;
    RECT area{};
    GetDrawClipRect(&area);
    if (area.right <= area.left || area.bottom <= area.top) return 0;
    int px = 0, py = 0;
    LineInputStartPoint(area, x, y, lineHeight, &px, &py);
    // Lay out one segment per character, wrapping at the area's right edge.
    std::vector<Segment> segments;
    int line = 0;
    int units = 0;
    while (units < 1024 && s.composition[units]) ++units;
    for (int i = 0; i < units;) {
        int n = i + 1 < units && (s.composition[i] & 0xFC00) == 0xD800 &&
                        (s.composition[i + 1] & 0xFC00) == 0xDC00
                    ? 2
                    : 1;
        // A line feed moves to the next line without producing a segment.
        if (s.composition[i] == 10) {
            px = area.left;
            py += lineHeight;
            ++line;
            i += n;
            continue;
        }
        int w = scaled ? MeasureTextWidthScaledWide(sx, s.composition + i, n, -1, font, 0)
                       : MeasureTextWidthWide(s.composition + i, n, -1, font, 0);
        // Wraps once at most, so a character wider than the area is still placed at the left edge
        // and the loop moves on.
        if (px + w > area.right) {
            px = area.left;
            py += lineHeight;
            ++line;
        }
        Segment g{};
        g.x = px;
        g.y = py;
        g.units[0] = s.composition[i];
        g.units[1] = n == 2 ? s.composition[i + 1] : 0;
        g.count = n;
        // The attribute array runs parallel to the units, so a pair takes the attribute of its
        // first unit. Units beyond the received attributes count as not converting.
        g.converting = i < s.attributeCount && s.attributes[i] == 1;
        g.width = w;
        g.unitIndex = i;
        g.line = line;
        segments.push_back(g);
        px += w;
        i += n;
    }
    for (const Segment& g : segments) {
        PaintRectangle(g.x, g.y, g.x + g.width, g.y + h, s.colours[g.converting ? 13 : 8], 1);
        std::uint32_t colour = s.colours[g.converting ? 11 : 6];
        // The edge takes the background's colour and so disappears into it, unless
        // compositionEdgeSwitch selects colour 7 for text that is not converting.
        std::uint32_t edge =
            g.converting ? s.colours[13] : s.colours[s.compositionEdgeSwitch ? 7 : 8];
        if (scaled)
            DrawTextScaledAtIntWide(g.x, g.y, sx, sy, g.units, g.count, colour, font, edge, 0);
        else
            DrawTextWithFontWide(g.x, g.y, g.units, g.count, colour, font, edge, 0);
    }
    // The cursor point, which also anchors the candidate window: the segment at the cursor, the
    // right end of the last segment when the cursor lies behind it, or the layout position when
    // there are no segments.
    int kx = px, ky = py;
    if (s.compositionCursor < static_cast<int>(segments.size())) {
        kx = segments[s.compositionCursor].x;
        ky = segments[s.compositionCursor].y;
    } else if (!segments.empty()) {
        kx = segments.back().x + segments.back().width;
        ky = segments.back().y;
    }
    if (s.candidateList) PaintRectangle(kx, ky, kx + 2, ky + h, s.colours[9], 1);
    // Clause underlines, only for clauses wider than the threshold.
    int threshold = 4 * std::max(1, w0 / 20);
    // Neighbouring offsets bound one clause, end excluded: offsets 0, 2, 5 give units 0 to 1 and 2
    // to 4.
    for (int c = 0; c + 1 < s.clauseCount; ++c) {
        int from = s.clauseOffsets[c], to = s.clauseOffsets[c + 1];
        int width = 0;
        for (const Segment& g : segments)
            if (g.unitIndex >= from && g.unitIndex < to) width += g.width;
        if (width <= threshold) continue;
        int thickness = h / 10;
        if (from >= 0 && from < s.attributeCount && s.attributes[from] == 1) thickness *= 2;
        // A wrapped clause gets a separate bar on each line it touches, from its first to its last
        // segment there.
        for (int l = 0; l <= line; ++l) {
            int left = 0, right = 0, top = 0;
            bool any = false;
            for (const Segment& g : segments) {
                if (g.line != l || g.unitIndex < from || g.unitIndex >= to) continue;
                if (!any) left = g.x, top = g.y;
                right = g.x + g.width;
                any = true;
            }
            if (!any) continue;
            int barTop = top + h + h / 10;
            PaintRectangle(left, barTop, right, barTop + thickness, s.colours[10], 1);
        }
    }
    // The candidate window.
    CandidateWindowLayout layout;
    if (show && LayOutCandidateWindow(kx, ky, y, h, area, perPage, scaled, sx, &layout)) {
        const RECT& b = layout.box;
        PaintRectangle(b.left, b.top, b.right, b.bottom, s.colours[20], 1);
        PaintRectangle(b.left, b.top, b.right, b.bottom, s.colours[19], 0);
        auto draw = [&](int dx, int dy, const std::u16string& t, std::uint32_t c, std::uint32_t e) {
            if (scaled)
                DrawTextScaledAtIntWide(dx, dy, sx, sy, t.c_str(), static_cast<int>(t.size()), c,
                                        font, e, 0);
            else
                DrawTextWithFontWide(dx, dy, t.c_str(), static_cast<int>(t.size()), c, font, e, 0);
        };
        const int listed = static_cast<int>(layout.lines.size());
        for (int row = 0; row < listed; ++row) {
            bool isSelected = layout.pageStart + row == layout.selection;
            // h / 3 is the left and top padding, half of the m that the layout added to the box in
            // each direction.
            draw(b.left + h / 3, b.top + h / 3 + row * h, layout.lines[row],
                 s.colours[isSelected ? 16 : 14], s.colours[isSelected ? 17 : 15]);
        }
        // The counter takes the row after the candidates, and its right end lines up with that of
        // the widest line.
        draw(b.left + h / 3 + layout.widest - layout.counterWidth, b.top + h / 3 + listed * h,
             layout.counter, s.colours[14], s.colours[15]);
        HANDLE context = GetInputContext(MainWindow.mainWindow);
        if (context && SystemApi.ImmNotifyIME) {
            auto notify = SystemApi.ImmNotifyIME;
            // Tells the IME the page size and start actually drawn, so its own paging follows the
            // window, whose page may have been shrunk to fit.
            notify(context, NI_SETCANDIDATE_PAGESIZE, 0, static_cast<DWORD>(layout.pageSize));
            notify(context, NI_SETCANDIDATE_PAGESTART, 0, static_cast<DWORD>(layout.pageStart));
        }
        ReleaseInputContext(MainWindow.mainWindow, context);
    }
    return 0;
}

}  // namespace ZiDaz
