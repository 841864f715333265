/*
 * Loads the game's common events into TheCommonEvents, merges further ones from separate files,
 * and runs the parallel ones frame by frame. Both loaders put a file's bytes into the shared
 * TheDataFileBuffer, let Game_CommonEvent::Read take record after record from its cursor, and
 * release it afterwards. An event's place in the list is its number, which the loaders and Resize
 * set again. A Game_CommonEventRunner keeps that number and looks the event up when needed, so the
 * list may be reloaded under it; Refresh decides whether it has an interpreter, and RunFrame steps
 * it.
 */
#include "runtime/data/CommonEvent.h"

#include <string>
#include <utility>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"

Game_CommonEventList TheCommonEvents;

HeldCommandList::HeldCommandList() : block_(std::make_shared<Game_CommandList>(1)) {}

// A copy gets a block of its own, so a later change to one event's commands does not show in the
// other.
HeldCommandList::HeldCommandList(const HeldCommandList& other)
    : block_(std::make_shared<Game_CommandList>(other.List())) {}

HeldCommandList& HeldCommandList::operator=(const HeldCommandList& other) {
    if (this != &other) block_ = std::make_shared<Game_CommandList>(other.List());
    return *this;
}

// The new list goes into a fresh block instead of overwriting the old one: whoever still shares
// the old block keeps it alive and unchanged.
void HeldCommandList::Replace(Game_CommandList commands) {
    block_ = std::make_shared<Game_CommandList>(std::move(commands));
}

namespace {

// The smallest record: start byte, number, start condition, two setting bytes, an empty name,
// a command count with one command, the byte count and section byte A.
constexpr std::size_t kMinRecordBytes = 1 + 4 + 1 + 4 + 4 + 2 + 4 + 4 + 4 + 4 + 1;

void ShowVersionMessage() {
    GetDataFileServices().showMessageBox(
        TranslateMessageUtf8(
            u"コモンイベントファイルの読み込みに失敗しました。\r\nデータのバージョン"
            u"が違う可能性があります、最新ツールでロードしてください。"),
        TranslateMessageUtf8(u"読み込み失敗"));
}

void ShowDamagedMessage(const std::string& path) {
    std::string text = TranslateMessageUtf8(u"コモンイベントファイル \"%s\"が破損しています。");
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path);
    GetDataFileServices().showMessageBox(text, "Error");
}

// Grows a list to `count` entries when it holds fewer.
template <typename T>
void GrowTo(std::vector<T>& list, std::int32_t count) {
    // The sign is tested before the cast, which would turn a negative count into a huge size.
    // Lists never shrink here: a file with 3 entries for a list of 10 defaults fills the first 3
    // and leaves the other 7.
    if (count > 0 && list.size() < static_cast<std::size_t>(count)) {
        list.resize(static_cast<std::size_t>(count));
    }
}

}  // namespace

// Reads one record at the buffer's cursor. The byte after each section tells whether the record
// ends there or another section follows, so older, shorter records are read by the same code.
// Members of sections the record lacks keep the values they had; only the argument definitions are
// reset. False means damage or a zero marker byte, and members read up to then are already
// changed, so a caller that needs the old event must read into a copy.
bool Game_CommonEvent::Read() {
    DataFileBuffer& b = TheDataFileBuffer;
    // The argument definitions start from their defaults, so that entries beyond the file's
    // counts are empty or 0.
    argumentTexts.assign(kArgumentTextCount, std::string());
    argumentBytes.assign(kArgumentByteCount, 0);
    argumentTextLists.assign(kArgumentTextListCount, {});
    argumentNumberLists.assign(kArgumentNumberListCount, {});
    argumentNumbers.assign(kArgumentNumberCount, 0);

    if (b.ReadByte() == 0 || b.damaged) return false;
    number = b.ReadInt32();
    startByte = b.ReadByte();
    conditionVariable = b.ReadInt32();
    conditionValue = b.ReadInt32();
    settingBytes[0] = b.ReadByte();
    settingBytes[1] = b.ReadByte();
    name = b.ReadString(kCommonEventNameLimit);
    if (b.damaged) return false;
    Game_CommandList list;
    // Read into a local list first, so that a failure part way leaves the event's commands
    // untouched.
    if (!ReadCommandList(list)) return false;
    commands.Replace(std::move(list));
    const std::int32_t byteCount = b.ReadCount(1);
    GrowTo(byteList, byteCount);
    for (std::int32_t i = 0; i < byteCount; ++i)
        byteList[static_cast<std::size_t>(i)] = b.ReadByte();
    // The text is stored only when there is at least one byte; reading it regardless would take
    // the section byte for part of a text.
    if (byteCount >= 1) byteListText = b.ReadString(kCommonEventByteTextLimit);

    // Section byte A.
    std::uint8_t section = b.ReadByte();
    if (b.damaged || section == 0) return false;
    // 0x8E ends the record here. Any other value but 0 goes on to section 2, after a message
    // unless it is 0x8F or 0x90.
    if (section == 0x8E) return true;
    if (section != 0x8F && section != 0x90) ShowVersionMessage();

    // Section 2: the argument definitions.
    const std::int32_t textCount = b.ReadCount(4);
    GrowTo(argumentTexts, textCount);
    for (std::int32_t i = 0; i < textCount && !b.damaged; ++i) {
        argumentTexts[static_cast<std::size_t>(i)] = b.ReadString(0);
    }
    const std::int32_t bytesCount = b.ReadCount(1);
    GrowTo(argumentBytes, bytesCount);
    for (std::int32_t i = 0; i < bytesCount; ++i) {
        argumentBytes[static_cast<std::size_t>(i)] = b.ReadByte();
    }
    const std::int32_t textListCount = b.ReadCount(4);
    GrowTo(argumentTextLists, textListCount);
    for (std::int32_t i = 0; i < textListCount && !b.damaged; ++i) {
        auto& texts = argumentTextLists[static_cast<std::size_t>(i)];
        // Each inner list has its own count and was emptied above, so it ends up with exactly that
        // many entries.
        const std::int32_t m = b.ReadCount(4);
        GrowTo(texts, m);
        for (std::int32_t k = 0; k < m && !b.damaged; ++k) {
            texts[static_cast<std::size_t>(k)] = b.ReadString(0);
        }
    }
    const std::int32_t numberListCount = b.ReadCount(4);
    GrowTo(argumentNumberLists, numberListCount);
    for (std::int32_t i = 0; i < numberListCount && !b.damaged; ++i) {
        auto& numbers = argumentNumberLists[static_cast<std::size_t>(i)];
        const std::int32_t m = b.ReadCount(4);
        GrowTo(numbers, m);
        for (std::int32_t k = 0; k < m; ++k) numbers[static_cast<std::size_t>(k)] = b.ReadInt32();
    }
    const std::int32_t numberCount = b.ReadCount(4);
    GrowTo(argumentNumbers, numberCount);
    for (std::int32_t i = 0; i < numberCount; ++i) {
        argumentNumbers[static_cast<std::size_t>(i)] = b.ReadInt32();
    }
    // Section byte B.
    section = b.ReadByte();
    if (b.damaged || section == 0) return false;
    if (section == 0x8F) return true;
    // From here on an unknown marker shows the message but still accepts the record as read so
    // far. The cursor then stands just behind the marker, where the caller expects the next
    // record.
    if (section != 0x90) {
        ShowVersionMessage();
        return true;
    }

    // Section 3: a number and exactly 100 texts.
    extraNumber = b.ReadInt32();
    extraTexts.resize(kCommonEventExtraTextCount);
    for (std::size_t i = 0; i < kCommonEventExtraTextCount && !b.damaged; ++i) {
        extraTexts[i] = b.ReadString(kCommonEventExtraTextLimit);
    }
    section = b.ReadByte();
    if (b.damaged || section == 0) return false;
    if (section == 0x90) return true;
    if (section != 0x91) {
        ShowVersionMessage();
        return true;
    }

    // Section 4: a note.
    noteText = b.ReadString(kCommonEventNoteLimit);
    section = b.ReadByte();
    if (b.damaged || section == 0) return false;
    if (section == 0x91) return true;
    if (section != 0x92) {
        ShowVersionMessage();
        return true;
    }

    // Section 5: a second note and the return variable.
    noteText2 = b.ReadString(kCommonEventNoteLimit);
    returnVariable = b.ReadInt32();
    section = b.ReadByte();
    if (b.damaged) return false;
    if (section != 0x92) ShowVersionMessage();
    return true;
}

bool Game_CommonEvent::CheckCondition() const {
    std::int32_t id = conditionVariable;
    // A self variable of the running common event means this common event's own.
    if (id >= 1600000 && id <= 1699999) id = 15000000 + 100 * number + id % 100;
    // For event 12 a condition variable of 1600005 has become 15000000 + 1200 + 5 = 15001205 by
    // now; just the last two digits of the old number count.
    const std::int32_t left = TheVariables.GetValue(id);
    return EvaluateConditionOperator(ConditionOperator(), left, conditionValue);
}

// Null for a number outside the list. The pointer leads into the list itself, so it must not be
// kept across a Resize.
Game_CommonEvent* Game_CommonEventList::Find(std::int32_t n) {
    if (n < 0 || static_cast<std::size_t>(n) >= events.size()) return nullptr;
    return &events[static_cast<std::size_t>(n)];
}

const Game_CommonEvent* Game_CommonEventList::Find(std::int32_t n) const {
    if (n < 0 || static_cast<std::size_t>(n) >= events.size()) return nullptr;
    return &events[static_cast<std::size_t>(n)];
}

void Game_CommonEventList::Resize(std::int32_t count) {
    events.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    // Events that stay keep their contents, but all are renumbered, as CheckCondition works out an
    // event's own variables from its number.
    for (std::size_t i = 0; i < events.size(); ++i) events[i].number = static_cast<std::int32_t>(i);
}

void Game_CommonEventList::EnsureNotEmpty() {
    if (events.empty()) events.emplace_back();
}

// Replaces the list in place: after a failed parse it may hold new records beside old or empty
// ones, so false must not be taken as "nothing changed". The buffer is released on either result.
bool LoadCommonEvents(const std::string& fileName) {
    const std::string path = DataPath + fileName;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeDataFile(path, bytes)) {
        GetDataFileServices().showMessageBox(
            TranslateMessageUtf8(u"コモンイベントデータの読み込みに失敗しました"),
            TranslateMessageUtf8(u"読み込みエラー"));
        return false;
    }
    TheDataFileBuffer.Load(std::move(bytes));
    const bool ok = ParseCommonEventFile(TheCommonEvents, path);
    TheDataFileBuffer.Release();
    return ok;
}

bool ParseCommonEventFile(Game_CommonEventList& list, const std::string& path) {
    DataFileBuffer& b = TheDataFileBuffer;
    ScrambledHeader header;
    if (!ReadShortHeader(b, kCommonEventHeader, header)) {
        HandleDamagedDataFile(path);
        return false;
    }
    b.utf8 = header.utf8;
    // The start-up quits after a refusal, so the player must be told why: a version this player
    // does not know is said to be one (the editor that saved it is newer or older than the game's
    // other data), a wrong closing byte or a count the file cannot hold is a damaged file like a
    // failed record.
    const std::uint8_t version = b.ReadByte();
    if (b.damaged) {
        ShowDamagedMessage(path);
        return false;
    }
    if (version != kCommonEventVersionOld && version != kCommonEventVersion &&
        version != kCommonEventVersionNew) {
        GetDataFileServices().showMessageBox(
            TranslateMessageUtf8(u"ゲーム基本設定とコモンイベントの編集時バージョンの整合性がとれ"
                                 u"ませんでした。\r\nコモンイベントファイルが読み込めません、起"
                                 u"動を中止します。"),
            TranslateMessageUtf8(u"読み込みエラー"));
        return false;
    }
    const std::int32_t count = b.ReadCount(kMinRecordBytes, true);
    if (b.damaged) {
        ShowDamagedMessage(path);
        return false;
    }
    list.Resize(count);
    for (std::int32_t i = 0; i < count; ++i) {
        Game_CommonEvent& event = list.events[static_cast<std::size_t>(i)];
        const bool read = event.Read();
        // The position wins over the number stored in the record, so that Find(i) gives the event
        // numbered i.
        event.number = i;
        if (!read) {
            ShowDamagedMessage(path);
            return false;
        }
    }
    list.EnsureNotEmpty();
    // This also catches a record read with the wrong length, since the cursor would then most
    // likely stand on some other byte.
    const std::uint8_t closing = b.ReadByte();
    if (b.damaged || (closing != kCommonEventVersionOld && closing != kCommonEventVersion)) {
        ShowDamagedMessage(path);
        return false;
    }
    return FinalDataFileCheck(b, kShortHeaderSize, header, path);
}

// Returns how many events were placed from index `first` on, or -1 when the file cannot be read or
// does not start with a known magic number.
std::int32_t ReadCommonFile(const std::string& path, std::int32_t first) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeDataFile(path, bytes)) return -1;
    TheDataFileBuffer.Load(std::move(bytes));
    const std::int32_t read = ParseCommonFile(TheCommonEvents, first);
    TheDataFileBuffer.Release();
    return read;
}

std::int32_t ParseCommonFile(Game_CommonEventList& list, std::int32_t first) {
    DataFileBuffer& b = TheDataFileBuffer;
    const std::int32_t magic = b.ReadInt32();
    if (b.damaged) return -1;
    if (magic == kCommonFileMagicCodePage) {
        b.utf8 = false;
    } else if (magic == kCommonFileMagicUtf8) {
        b.utf8 = true;
    } else {
        // A file of another version (or no ".common" file at all): said, as the game's own common
        // event file is, since the script's call of its events otherwise does nothing unseen.
        ShowVersionMessage();
        return -1;
    }
    // A count the file cannot hold reads nothing; so does an index the list cannot reach.
    const std::int32_t count = b.ReadCount(kMinRecordBytes);
    // The limit is tested by subtraction because first + count itself could overflow: with first
    // at 2147483647, a count of 1 is already refused.
    if (b.damaged || first < 0 || count > INT32_MAX - first) return 0;
    // The list only grows: with 10 events, placing 5 at index 8 makes it 13, while 3 at index 2
    // leave it at 10. Placing at index 20 fills 10 to 19 with default events.
    if (list.Count() < static_cast<std::size_t>(first + count)) list.Resize(first + count);
    for (std::int32_t i = 0; i < count; ++i) {
        // A record that fails leaves its entry as it was.
        Game_CommonEvent& event = list.events[static_cast<std::size_t>(first + i)];
        Game_CommonEvent read = event;
        // Records placed before the failing one stay, and so does the list's new size; if the
        // third record fails, the result is 2.
        if (!read.Read()) return i;
        event = std::move(read);
        event.number = first + i;
    }
    return count;
}

Game_CommonEventRunner::Game_CommonEventRunner(std::int32_t number) : commonEventNumber(number) {
    Refresh();
}

Game_CommonEventRunner::~Game_CommonEventRunner() = default;
Game_CommonEventRunner::Game_CommonEventRunner(const Game_CommonEventRunner&) = default;
Game_CommonEventRunner& Game_CommonEventRunner::operator=(const Game_CommonEventRunner&) = default;
Game_CommonEventRunner::Game_CommonEventRunner(Game_CommonEventRunner&&) noexcept = default;
Game_CommonEventRunner& Game_CommonEventRunner::operator=(Game_CommonEventRunner&&) noexcept =
    default;

// Call this again whenever the event list or a condition variable may have changed, as RunFrame
// does not test the condition. An interpreter that is still wanted is left alone, so its run goes
// on where it was; one no longer wanted is dropped even in the middle of its commands.
void Game_CommonEventRunner::Refresh() {
    const Game_CommonEvent* event = TheCommonEvents.Find(commonEventNumber);
    const int kind = event ? event->TriggerKind() : -1;
    if (kind == kCommonTriggerParallelAlways ||
        (kind == kCommonTriggerParallelWhile && event->CheckCondition())) {
        if (interpreters.empty()) SetupParallelInterpreter(interpreters.emplace_back());
    } else {
        interpreters.clear();
    }
}

// A finished interpreter is started again and stepped in the same call, which makes a parallel
// event repeat for as long as Refresh keeps its interpreter.
void Game_CommonEventRunner::RunFrame() {
    if (interpreters.empty()) return;
    Game_Interpreter& interpreter = interpreters.front();
    if (!IsInterpreterRunning(interpreter)) {
        // The list may have gone with a reload; the runner then waits for its next refresh.
        const Game_CommonEvent* event = TheCommonEvents.Find(commonEventNumber);
        if (!event) return;
        // The commands are fetched anew at each start, so a list replaced by a merge is picked up
        // when the event next begins.
        StartInterpreter(interpreter, event->commands.Shared(), -1, commonEventNumber);
    }
    UpdateInterpreter(interpreter);
}

void Game_CommonEventRunner::DrawStringInput() {
    if (!interpreters.empty()) DrawInterpreterStringInput(interpreters.front());
}
