#include "runtime/save/Game_SaveManager.h"

#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/script/FlowCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SystemCommands.h"

Game_SaveManager TheSaveManager;
std::uint8_t SavesDuringReplay = 0;

namespace {

// How many longer names a rename tries while the names are taken.
constexpr int kRenameAttempts = 64;
// The passes a save makes over its bytes (copied from the game, encoded, scrambled, written).
constexpr std::size_t kSaveWorkPasses = 4;

std::string Translate(const char16_t* text) {
    return TranslateMessageUtf8(text);
}

std::string FormatOne(const std::string& format, const std::string& value) {
    const std::size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

// Set while a load has the save stream: a report made meanwhile (the databases' or a rename's)
// must not flush, since writing a save would take the stream from under the reader.
bool LoadInProgress = false;

struct LoadGuard {
    LoadGuard() { LoadInProgress = true; }
    ~LoadGuard() { LoadInProgress = false; }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
};

const char16_t kBrokenMessage[] = u"セーブデータが破損しています、.brokenファイルに置き換えました";
const char16_t kCannotSaveMessage[] =
    u"エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください";

std::int64_t DefaultFreeSpace(const std::string& folder) {
    return host::FreeBytes(platform::ResolveHostPath(folder.empty() ? "." : folder));
}

std::int64_t DefaultNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

SaveFileServices DefaultServices() {
    return SaveFileServices{DefaultFreeSpace, gamefolder::DefaultWriteSteps(), DefaultNow};
}

SaveFileServices& Services() {
    static SaveFileServices services = DefaultServices();
    return services;
}

// The game folder as the saves' paths start. On Linux its name is the host's own, where "\" is a
// character of a name; only on Windows is it a separator to spell as "/".
std::string BaseFolder() {
    std::string base = ExeFolder;
#ifdef _WIN32
    for (char& c : base)
        if (c == '\\') c = '/';
#endif
    return base;
}

bool HasSeeds(const std::array<std::uint8_t, 3>& seeds) {
    return seeds[0] != 0 || seeds[1] != 0 || seeds[2] != 0;
}

// Reads the short-string title and the format number after the opening byte.
bool ReadSavePrefix(std::string& title, std::int16_t& format) {
    SaveStream& s = TheSaveStream;
    if (!s.ReadShortString(title)) return false;
    if (!s.ReadInt16(format)) return false;
    s.formatNumber = format;
    return true;
}

// The stream and header of a save file's bytes, unscrambled in place.
void OpenSaveBytes(std::vector<std::uint8_t> bytes, SaveFileInfo& info) {
    const std::size_t size = bytes.size();
    if (size >= kSaveHeaderSize) {
        info.seeds = {bytes[0], bytes[3], bytes[9]};
        info.check = bytes[2];
        info.utf8 = bytes[6] == 'U';
        std::uint8_t unused = 0;
        UnscrambleDataFile(bytes.data(), kSaveHeaderSize, size, 3, info.seeds.data(), kNoCheck,
                           unused, std::string());
    }
    TheSaveStream.BeginRead(std::move(bytes), info.utf8, SaveStream::kCurrentFormat);
    TheSaveStream.position = static_cast<std::int32_t>(std::min(size, kSaveHeaderSize));
}

// What the read of the parts and the closing byte found.
enum class BodyResult { Complete, Damaged, NoClosingByte, BadClosingByte };

BodyResult ReadPartsAndClose(Game_SaveData& data, bool toLive, SaveFileInfo& info) {
    SaveStream& s = TheSaveStream;
    const bool partsOk = data.ReadSave(toLive);
    info.bytesLeft = s.Remaining();
    if (!partsOk || s.overrun || s.Remaining() > kSaveSlack) return BodyResult::Damaged;
    std::uint8_t closing = 0;
    if (!s.ReadByte(closing)) return BodyResult::NoClosingByte;
    if (closing != kSaveSentinel) return BodyResult::BadClosingByte;
    return BodyResult::Complete;
}

// The sum of the plain body up to the closing byte against the stored check byte.
bool CheckSumMatches(const SaveFileInfo& info) {
    if (!HasSeeds(info.seeds)) return true;
    std::uint32_t sum = 0;
    const auto end = static_cast<std::size_t>(TheSaveStream.position);
    for (std::size_t i = kSaveHeaderSize; i < end && i < TheSaveStream.buffer.size(); ++i)
        sum += TheSaveStream.buffer[i];
    return static_cast<std::uint8_t>(sum) == info.check;
}

// A save's path below the game folder; false for one that does not start there.
bool RelativeSavePath(const std::string& path, std::string_view& relative) {
    const std::string base = BaseFolder();
    if (path.compare(0, base.size(), base) != 0) return false;
    relative = std::string_view(path).substr(base.size());
    return true;
}

gamefolder::Fd OpenGameFolder() {
    const std::string base = BaseFolder();
    return gamefolder::OpenRoot(base.empty() ? "." : base);
}

// Whether a save's path stays inside the game folder: safe as text, and no folder on the way nor
// the file itself a link (a game folder is a download, which may hold "Save" -> elsewhere). With
// `makeFolders` the missing folders are made first (never through a link), and the game folder is
// the current folder afterwards.
bool SavePathStaysInside(const std::string& path, bool makeFolders) {
    std::string_view relative;
    if (!RelativeSavePath(path, relative) || !IsSafeRelativePath(relative, 1)) return false;
    // The save is about to be read or written: a script saving in a loop ends its frame after a
    // few thousand saves, as one opening any other file does.
    ChargeSteps(kFileOpenSteps);
    if (makeFolders) CreateFolderChain(relative, BaseFolder());
    const gamefolder::Fd root = OpenGameFolder();
    if (!root.Valid()) return false;
    const gamefolder::ResolvedPath found =
        gamefolder::Resolve(root.Get(), relative, platform::NameLookup::Single);
    // A save file with other names (hard links) may be any file of the user's: neither read nor
    // written.
    return (found.result == gamefolder::Result::Done && !found.otherNames) ||
           found.result == gamefolder::Result::Missing;
}

// Writes the encoded bytes over `path` through the one writer (a new file renamed over it); false
// when any step failed (the old file is then as it was), or when the path leads out of the game
// folder.
bool WriteFileSafely(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string_view relative;
    if (!SavePathStaysInside(path, true) || !RelativeSavePath(path, relative)) return false;
    const gamefolder::Fd root = OpenGameFolder();
    return root.Valid() &&
           gamefolder::WriteFile(
               root.Get(), relative,
               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
               Services().steps) == gamefolder::Result::Done;
}

void ReportBroken(bool withPath, const std::string& path) {
    ReportRuntimeError(true, Translate(kBrokenMessage), withPath ? path : std::string(), "");
}

// A save whose check byte disagrees with its body; `moved` when it now carries ".broken".
void ReportChangedSave(const std::string& path, bool moved) {
    const std::string format =
        moved ? Translate(
                    u"ファイル %s "
                    u"が改竄されたか、破損している可能性があります。\nファイル名を変更しました。")
              : Translate(u"ファイル %s が改竄されたか、破損している可能性があります。");
    ReportRuntimeError(true, FormatOne(format, path), "", "");
}

}  // namespace

SaveFileServices& GetSaveFileServices() {
    return Services();
}

void ResetSaveFileServices() {
    Services() = DefaultServices();
}

// ---- Names ----

std::string Game_SaveManager::SlotPath(std::int32_t slot, const std::string& name) {
    if (slot == 0) return BaseFolder() + name;
    char number[32];
    std::snprintf(number, sizeof number, "%.2i", slot);
    return BaseFolder() + name + number + ".sav";
}

Game_SaveData& Game_SaveManager::Entry(const std::string& path) {
    auto& slot = cache[path];
    if (!slot) slot = std::make_unique<Game_SaveData>();
    return *slot;
}

void Game_SaveManager::ResetEntry(const std::string& path) {
    cache[path] = std::make_unique<Game_SaveData>();
}

void Game_SaveManager::Reset() {
    // A file still dirty (its flush failed and waits for the next one) keeps its entry: the flush
    // writes what the entry holds, and a fresh entry would write an empty game over the save.
    std::map<std::string, std::unique_ptr<Game_SaveData>> waiting;
    for (const auto& [path, value] : dirty) {
        auto entry = cache.find(path);
        if (value == 1 && entry != cache.end()) waiting[path] = std::move(entry->second);
    }
    cache = std::move(waiting);
    loaded.clear();
    missing.clear();
    for (const auto& [path, entry] : cache) loaded[path] = 1;
}

std::string RenameSaveFile(const std::string& path, const std::string& suffix) {
    if (path.empty()) return {};
    std::string target = path + suffix;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        const std::u16string from = ConvertUtf8ToWide(path.c_str());
        const std::u16string to = ConvertUtf8ToWide(target.c_str());
        if (platform::kernel32::MoveFileW(from.c_str(), to.c_str()) != FALSE) return target;
        if (platform::kernel32::GetLastError() != ERROR_ALREADY_EXISTS) break;
        target += 'x';
    }
    // The file stays where it is; say so rather than pretend it was moved aside.
    ReportRuntimeError(true, Translate(u"エラー：セーブファイルの名前を変更できませんでした"), path,
                       target);
    return {};
}

// ---- Header ----

bool WriteSaveHeader() {
    // The format the body is being written in: the newest whenever the game saves.
    TheSaveStream.WriteShortString(TheBasicData.Title());
    TheSaveStream.WriteInt16(TheSaveStream.formatNumber);
    return true;
}

bool CheckSaveHeader() {
    std::string title;
    std::int16_t format = 0;
    if (!ReadSavePrefix(title, format)) {
        TheSaveStream.overrun = true;
        return false;
    }
    const std::string& path = TheSaveManager.currentFile;
    if (title != TheBasicData.Title()) {
        const std::string renamed = RenameSaveFile(path, ".anotherGame");
        ReportRuntimeError(
            true, Translate(u"【セーブエラー】"),
            FormatOne(Translate(u"異なるゲーム「%s」のセーブデータをロードしようとしました。セーブ"
                                u"ファイル名を変更します"),
                      title),
            FormatOne(Translate(u"ファイル 「%s」 を削除して下さい"), renamed));
        return false;
    }
    if (format > SaveStream::kCurrentFormat) {
        const std::string renamed = RenameSaveFile(path, ".anotherGame");
        ReportRuntimeError(
            true, FormatOne(Translate(u"ファイル 「%s」 を削除して下さい"), renamed),
            Translate(u"新しい実行ファイルで生成されたセーブデータをロードしようとしました。\n読み"
                      u"込めないためセーブファイル名を変更します。"),
            Translate(u"【セーブエラー】"));
        return false;
    }
    return true;
}

// ---- Encoding and decoding ----

std::vector<std::uint8_t> EncodeSaveFile(Game_SaveData& data,
                                         const std::array<std::uint8_t, 3>& seeds,
                                         const SaveForm& form) {
    SaveStream& s = TheSaveStream;
    std::int32_t length = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool measure = pass == 0;
        s.BeginWrite(measure, measure ? 0 : static_cast<std::size_t>(length) + 100, form);
        if (!measure) s.buffer[kSaveHeaderSize] = kSaveSentinel;
        s.position = static_cast<std::int32_t>(kSaveHeaderSize) + 1;
        WriteSaveHeader();
        data.WriteSave();
        s.WriteByte(kSaveSentinel);
        length = s.position;
    }
    std::vector<std::uint8_t> bytes = std::move(s.buffer);
    bytes.resize(static_cast<std::size_t>(length));
    s.BeginWrite(true);
    s.measuring = 0;
    s.Release();
    std::uint8_t check = 0;
    UnscrambleDataFile(bytes.data(), kSaveHeaderSize, bytes.size(), 3, seeds.data(), kComputeCheck,
                       check, std::string());
    for (std::size_t i = 0; i < kSaveHeaderSize; ++i)
        bytes[i] = static_cast<std::uint8_t>((std::rand() >> 8) & 0x7F);
    bytes[0] = seeds[0];
    bytes[3] = seeds[1];
    bytes[9] = seeds[2];
    bytes[2] = HasSeeds(seeds) ? check : 0;
    bytes[8] = 0;
    // Filler there (0 to 127) might be 'U' itself.
    bytes[6] = form.utf8 ? 'U' : 0;
    return bytes;
}

bool DecodeSaveFile(std::vector<std::uint8_t> bytes, Game_SaveData& data, SaveFileInfo& info) {
    const LoadGuard guard;
    const std::size_t size = bytes.size();
    OpenSaveBytes(std::move(bytes), info);
    SaveStream& s = TheSaveStream;
    bool ok = false;
    std::uint8_t opening = 0;
    if (size > kSaveHeaderSize && s.ReadByte(opening) && opening == kSaveSentinel &&
        ReadSavePrefix(info.title, info.format) && info.format <= SaveStream::kCurrentFormat) {
        ok = ReadPartsAndClose(data, false, info) == BodyResult::Complete && CheckSumMatches(info);
    }
    data.Relink();
    data.systemState.savedFlag = ok ? 1 : 0;
    s.Release();
    return ok;
}

// ---- Saving ----

// A played-back replay writes no save file: neither a full save nor a single value reaches the
// player's files. A single value still goes into the cached snapshot, so that the replay reads
// back what it wrote, as live play did; the restart at the replay's end drops the cache.
namespace {
bool WritesReachFiles() {
    return !ReplayPlaying || SavesDuringReplay;
}
}  // namespace

bool Game_SaveManager::Save(std::int32_t slot, std::int32_t ignored, const std::string& name) {
    (void)ignored;
    if (!WritesReachFiles()) return true;
    if (slot == 0 &&
        (name.find(':') != std::string::npos || name.find("..") != std::string::npos)) {
        if (TestPlay)
            ReportRuntimeError(
                true,
                Translate(
                    u"[セーブ処理] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                Translate(u"ゲームフォルダ外部にはファイル出力できません。"),
                GetScriptLocationText());
        return false;
    }
    const std::string path = SlotPath(slot, name);
    Game_SaveData& entry = Entry(path);
    // A value written into the slot that still waits for its flush lives only in the entry: a
    // failed save must give it back, or the next flush would write the game that was not saved
    // and lose the value.
    const auto waiting = dirty.find(path);
    std::unique_ptr<Game_SaveData> kept;
    if (waiting != dirty.end() && waiting->second == 1)
        kept = std::make_unique<Game_SaveData>(entry);
    for (const SavePart& part : SavePartTable())
        if (part.copyFromLive) part.copyFromLive(entry);
    entry.Relink();
    TheSystemState.lastSlot = slot;
    if (WriteSaveFile(true, path)) return true;
    if (kept) {
        entry = *kept;
        entry.Relink();
        return false;
    }
    // The entry now holds the game that could not be written: reads of the slot must go back to
    // the file, or a script would read a save that never happened.
    loaded[path] = 0;
    return false;
}

bool Game_SaveManager::WriteSaveFile(bool report, const std::string& path) {
    const SaveFileServices& services = Services();
    Game_SaveData& entry = Entry(path);
    std::srand(static_cast<unsigned>(services.now()));
    auto draw = [] {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>((std::rand() & 0xFF) >> 4),
                                           static_cast<std::uint8_t>((std::rand() & 0xFF) >> 4),
                                           static_cast<std::uint8_t>((std::rand() & 0xFF) >> 4)};
    };
    std::array<std::uint8_t, 3> seeds = draw();
    if (!HasSeeds(seeds)) seeds = draw();
    const std::vector<std::uint8_t> bytes = EncodeSaveFile(entry, seeds);
    // A save copies the game's state, encodes and scrambles it and writes it: about four passes
    // over its bytes, counted as text work, so that a script saving a game of megabytes of texts
    // in a loop ends its frame after a few saves, where each counted as one file opened and a
    // frame held thousands of 16 MiB saves.
    ChargeTextWork(kSaveWorkPasses * bytes.size());

    const std::string base = BaseFolder();
    // The old save stays until the new one is whole, so the whole new length must fit.
    const std::int64_t free = services.freeSpace(base);
    if (free >= 0 && free < static_cast<std::int64_t>(bytes.size())) {
        if (report)
            ReportRuntimeError(true,
                               Translate(u"セーブ処理エラー：ハードディスク容量が足りませんでした"),
                               Translate(u"不要なデータを削除して、ファイル容量を増やしてください"),
                               GetScriptLocationText());
        return false;
    }
    if (!WriteFileSafely(path, bytes)) {
        if (report)
            ReportRuntimeError(false, Translate(kCannotSaveMessage), path, GetScriptLocationText());
        return false;
    }
    loaded[path] = 1;
    missing[path] = 0;
    dirty[path] = 0;
    return true;
}

// ---- Loading ----

bool Game_SaveManager::Load(std::int32_t slot, bool toLive, bool startReplay,
                            const std::string& name) {
    const std::string path = SlotPath(slot, name);
    if (!toLive && !startReplay) {
        if (loaded[path] == 1) return true;
        if (missing[path] == 1) return false;
    }
    currentFile = path;
    const LoadGuard guard;
    TheSaveStream.overrun = false;
    std::vector<std::uint8_t> bytes;
    // A save reached through a link is none of this game's saves.
    if (!SavePathStaysInside(path, false) || !ReadLibraryFile(path, bytes)) {
        missing[path] = 1;
        return false;
    }
    missing[path] = 0;
    ResetEntry(path);

    // Everything is read and checked in a scratch snapshot before the cache entry or the live
    // game takes any of it.
    auto scratch = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    const std::size_t size = bytes.size();
    OpenSaveBytes(std::move(bytes), info);
    SaveStream& s = TheSaveStream;
    auto release = [] { TheSaveStream.Release(); };
    std::uint8_t opening = 0;
    if (size <= kSaveHeaderSize || !s.ReadByte(opening)) {
        s.overrun = true;
        release();
        return false;
    }
    if (opening != kSaveSentinel) {
        RenameSaveFile(path, ".broken");
        ReportBroken(false, path);
        release();
        return false;
    }
    if (!CheckSaveHeader()) {
        release();
        return false;
    }
    const std::int32_t bodyStart = s.position;
    const std::int16_t format = s.formatNumber;
    const BodyResult result = ReadPartsAndClose(*scratch, false, info);
    if (result == BodyResult::Damaged || result == BodyResult::BadClosingByte) {
        RenameSaveFile(path, ".broken");
        ReportBroken(result == BodyResult::Damaged, path);
        release();
        return false;
    }
    if (result == BodyResult::NoClosingByte) {
        // Not renamed, not reported: the entry holds what was read, and is not current.
        if (!toLive) *cache[path] = *scratch;
        release();
        return false;
    }
    if (!CheckSumMatches(info)) {
        // The file was changed or damaged after it was written. Like any other damaged save it is
        // moved aside, the player is told and the load fails: nothing of it reached the game,
        // which goes on as it was (a damaged game data file ends the game; a save never does).
        ReportChangedSave(path, !RenameSaveFile(path, ".broken").empty());
        release();
        return false;
    }
    if (toLive && scratch->variableDatabase.types.empty()) {
        TheGameSystem.sceneReloadRequested = 0;
        TheGameSystem.gameState = GameState::Run;
        ReportRuntimeError(true,
                           Translate(u"マップならびに可変DB情報が保存されていないセーブデータをロー"
                                     u"ドしました、ゲームを終了します"),
                           GetScriptLocationText(), "");
        TheGameSystem.gameState = GameState::Quit;
        release();
        if (ShutDownGameHook) ShutDownGameHook();
        return false;
    }

    if (toLive) {
        // The game that ran ends here, and a download it started ends with it: left running,
        // its text went into the loaded game's string variable when it arrived.
        AbortDownload();
        // The verified body, read again into the live game. The main script's callees stay
        // alive until the frame's scripts return: one of them may be running this load.
        RunningInterpreter = nullptr;
        TheSystemState.mainInterpreter->RetireChildren();
        TheMapState.events.clear();
        TheMapState.runners.clear();
        s.position = bodyStart;
        s.formatNumber = format;
        s.overrun = false;
        HoldRuntimeErrors();
        scratch->ReadSave(true);
        // The running game was read completely from a save: its scripts see it as a loaded game
        // (system variable 24), as a slot's snapshot does.
        TheSystemState.savedFlag = 1;
    }
    // The entry is the file as read, also after a load into the live game: a flush that still
    // waits for this file then writes the game back, not a fresh one.
    cache[path] = std::move(scratch);
    release();
    Game_SaveData& entry = *cache[path];
    entry.Relink();
    entry.systemState.savedFlag = 1;
    loaded[path] = 1;

    if (startReplay) {
        TheGameSystem.gameState = GameState::Restart;
        ReplayPlaying = 1;
        ReplayStopRequested = 0;
        TheInputReplay = entry.inputReplay;
    } else if (toLive) {
        TheSystemState.lastSlot = slot;
        // A language the game's script chose is part of the saved game; -1 (the game data's)
        // leaves the language as it is.
        const std::int32_t language = TheSystemState.rememberedUiLanguage;
        if (language != -1) UiLanguage = language <= 0 ? 0 : 1;
        Reset();
    }
    if (toLive) {
        // What the read found (a map edited to fewer events than the save holds, a tileset that
        // is gone) was kept while the game was half built; the game is whole now, and the scene
        // reload that it still waits for would drop a report, so the reports are made before it.
        const auto reload = std::exchange(TheGameSystem.sceneReloadRequested, 0);
        GiveHeldRuntimeErrors();
        TheGameSystem.sceneReloadRequested = reload;
    }
    return true;
}

// ---- Single values ----

std::int32_t Game_SaveManager::ReadSavedNumber(std::int32_t slot, std::int32_t variableId,
                                               const std::string& name) {
    if (slot < 0) return 0;
    if ((variableId >= 1100000 && variableId <= 1199999) ||
        (variableId >= 1600000 && variableId <= 1699999))
        return 0;
    if (!Load(slot, false, false, name)) return 0;
    Game_SaveData& entry = Entry(SlotPath(slot, name));
    entry.Relink();
    return entry.variables.GetValue(variableId, &entry.variableDatabase);
}

std::string Game_SaveManager::ReadSavedString(std::int32_t slot, std::int32_t variableId,
                                              const std::string& name) {
    if (slot < 0) return Translate(u"ERROR -1番目以下のデータを読みに行っています");
    if (variableId >= 1600000 && variableId <= 1699999) return {};
    if (!Load(slot, false, false, name)) return {};
    Game_SaveData& entry = Entry(SlotPath(slot, name));
    entry.Relink();
    return entry.variables.GetString(variableId, &entry.variableDatabase);
}

bool Game_SaveManager::PrepareWrite(std::int32_t slot, std::int32_t variableId,
                                    const std::string& name, std::string& path) {
    (void)variableId;
    Load(slot, false, false, name);
    path = SlotPath(slot, name);
    if (loaded[path] == 1) return true;
    ResetEntry(path);
    // A replay creates no file of the player's.
    if (!WritesReachFiles()) return true;
    // Proves the file can be written. Appending nothing creates a missing file empty and never
    // cuts an existing one, which may still be the only copy of a save that failed to read.
    std::string_view relative;
    const gamefolder::Fd root = OpenGameFolder();
    if (!SavePathStaysInside(path, true) || !RelativeSavePath(path, relative) || !root.Valid() ||
        gamefolder::AppendFile(root.Get(), relative, "") != gamefolder::Result::Done) {
        ReportRuntimeError(false, Translate(kCannotSaveMessage), path, GetScriptLocationText());
    }
    return true;
}

void Game_SaveManager::WriteSavedNumber(std::int32_t slot, std::int32_t variableId,
                                        std::int32_t value, const std::string& name) {
    if ((variableId >= 1600000 && variableId <= 1699999) ||
        (variableId >= 1100000 && variableId <= 1199999))
        return;
    std::string path;
    PrepareWrite(slot, variableId, name, path);
    Game_SaveData& entry = Entry(path);
    entry.Relink();
    entry.variables.SetValue(variableId, value, &entry.variableDatabase);
    if (WritesReachFiles()) SetSaveDirty(path);
    missing[path] = 0;
    loaded[path] = 1;
}

void Game_SaveManager::WriteSavedString(std::int32_t slot, std::int32_t variableId,
                                        const std::string& value, const std::string& name) {
    if (variableId >= 1600000 && variableId <= 1699999) return;
    std::string path;
    PrepareWrite(slot, variableId, name, path);
    Game_SaveData& entry = Entry(path);
    entry.Relink();
    entry.variables.SetString(variableId, &entry.variableDatabase, value);
    if (WritesReachFiles()) SetSaveDirty(path);
    missing[path] = 0;
    loaded[path] = 1;
}

void SetSaveDirty(const std::string& path) {
    TheSaveManager.dirty[path] = 1;
}

bool FlushDirtySaves() {
    // The files stay dirty for the flush after the load.
    if (LoadInProgress) return true;
    Game_SaveManager& m = TheSaveManager;
    for (auto it = m.dirty.begin(); it != m.dirty.end();) {
        const std::string path = it->first;
        if (it->second == 1 && !m.WriteSaveFile(false, path)) {
            // Kept for the next flush; the log hears of it once, never a box in the middle of
            // play.
            if (!m.flushFailureLogged[path]) {
                m.flushFailureLogged[path] = 1;
                AppendErrorLogLine(Translate(kCannotSaveMessage));
                AppendErrorLogLine(path);
                AppendErrorLogLine(kErrorLogSeparator);
            }
            ++it;
            continue;
        }
        m.flushFailureLogged.erase(path);
        it = m.dirty.erase(it);
    }
    return true;
}

namespace {
// The files a flush could not write, still waiting.
std::vector<std::string> UnwrittenSaves() {
    std::vector<std::string> paths;
    for (const auto& [path, value] : TheSaveManager.dirty)
        if (value == 1) paths.push_back(path);
    return paths;
}
}  // namespace

void FlushDirtySavesBeforeExit() {
    // A load that ends the program (a damaged file) never resumes: the stream is free to write.
    LoadInProgress = false;
    FlushDirtySaves();
    // The frame's flush only logs a failure, and waits for the next; there is none after this, so
    // the values would be gone without the player ever hearing of it.
    for (const std::string& path : UnwrittenSaves())
        ReportBeforeExit(Translate(kCannotSaveMessage), path, "");
}

void ReplaceSaveManager() {
    FlushDirtySaves();
    Game_SaveManager fresh;
    for (const std::string& path : UnwrittenSaves()) {
        // Made while the restart holds reports: the player sees it once the new game runs.
        ReportRuntimeError(false, Translate(kCannotSaveMessage), path, "");
        fresh.dirty[path] = 1;
        fresh.flushFailureLogged[path] = 1;
        auto entry = TheSaveManager.cache.find(path);
        if (entry != TheSaveManager.cache.end() && entry->second) {
            // Current: a read of the slot sees what the next flush will write.
            fresh.cache[path] = std::move(entry->second);
            fresh.loaded[path] = 1;
        }
    }
    TheSaveManager = std::move(fresh);
}

void InstallSaveFlushing() {
    GetRuntimeErrorServices().flushDirtySaves = [] { FlushDirtySaves(); };
    // The commands that start the program again end this one: what they cannot write is told, as
    // at the end of the game.
    GetSystemCommandServices().flushDirtySaves = [] { FlushDirtySavesBeforeExit(); };
}
