#include "runtime/script/StringCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Source/Library/Main/DxChar.h"
#include "Source/Library/Main/DxFile.h"
#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxLineInput.h"
#include "Source/Library/Main/DxMask.h"
#include "Source/Library/Main/DxSound.h"
#include "Source/Library/Main/Windows/DxFileWin.h"
#include "platform/HostPath.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"

namespace {

constexpr char kNotFound[] = "<<NotFound>>";
constexpr char kNoFile[] = "<NoFile>";
constexpr char kErrorText[] = "<<ERROR>>";
// The internal code of a backslash typed as text.
constexpr std::string_view kInternalBackslash("\x01\x02\x01", 3);
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);

enum Operation : std::int32_t {
    kSet = 0x000,
    kAppend = 0x100,
    kFirstLine = 0x200,
    kTakeFirstLine = 0x300,
    kTakeFirstCharacter = 0x400,
    kReadFile = 0x500,
    kWriteFile = 0x600,
    kListFolder = 0x700,
    kRemove = 0x800,
    kReplace = 0x900,
    kPartBefore = 0xA00,
    kPartAfter = 0xB00,
    kReadBase64 = 0xE00,
    kAppendToo = 0xF00,
    kPlainText = 0x40000,
    kTakeLastCharacter = 0x40100,
};

const char* Translate(std::u16string key) {
    return TranslateMessageUtf8(std::move(key));
}

std::string Location() {
    return GetScriptLocationText();
}

// ---- Library services ----

bool LibraryReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::size_t wholeLimit, std::uint64_t& size) {
    return ReadLibraryFileWithin(path, bytes, wholeLimit, size);
}

bool LibraryFileExists(const std::string& pattern) {
    ZiDaz::NarrowFindFileRecord record{};
    const ZiDaz::FileSearchValue search = ZiDaz::BeginFileSearch(pattern.c_str(), &record);
    if (search == -1) return false;
    ZiDaz::EndFileSearch(search);
    return true;
}

std::int64_t LibrarySoundLengthMs(const std::string& path) {
    // A file longer than the sound manager holds in memory is measured from the file, not read
    // whole (loaded as background music, the file is read whole); what is read counts toward the
    // frame's budget.
    const std::int64_t size = ZiDaz::GetFileSizeByPath(path.c_str());
    if (size < 0) return -1;
    ZiDaz::HandleValue handle = -1;
    if (static_cast<std::uint64_t>(size) > kSoundFileWholeBytes) {
        ZiDaz::SoundLoadParams params;
        ZiDaz::InitSoundLoadParams(&params);
        params.loadMode = 3;
        const std::u16string wide = platform::Utf8ToUtf16(path);
        handle = ZiDaz::LoadSoundFromFileWithParams(&params, wide.c_str(), 1, -1, 0, 0);
    } else {
        ChargeFileBytes(static_cast<std::uint64_t>(size));
        handle = ZiDaz::LoadBackgroundMusicFile(path.c_str());
    }
    if (handle == -1) return -1;
    const std::int64_t length = ZiDaz::GetSoundLengthMs(handle);
    ZiDaz::DeleteLibraryHandle(handle);
    return length;
}

void LibrarySetInputFont(int size, const std::string& face, int thickness, int fontType) {
    ZiDaz::SetDefaultFontSize(size);
    if (!face.empty()) ZiDaz::SetDefaultFontFace(face.c_str(), -1);
    ZiDaz::SetDefaultFontThickness(thickness);
    ZiDaz::SetDefaultFontType(fontType);
}

std::int32_t LibraryCreateLineInput(int maximumLength, int cancelAllowed) {
    return ZiDaz::CreateLineInputHandle(maximumLength, cancelAllowed, 0, 0, 0, 0);
}

void LibraryActivateLineInput(std::int32_t handle) {
    ZiDaz::ActivateLineInput(handle);
}

void LibrarySetLineInputText(std::int32_t handle, const std::string& text) {
    ZiDaz::SetLineInputText(text.c_str(), handle);
}

void LibraryEnableIme(int flag) {
    ZiDaz::EnableImeInput(flag);
}

StringOperationServices DefaultServices() {
    return {&LibraryReadFile,         &LibraryFileExists,      &LibrarySoundLengthMs,
            &LibrarySetInputFont,     &LibraryCreateLineInput, &LibraryActivateLineInput,
            &LibrarySetLineInputText, &LibraryEnableIme};
}

StringOperationServices gServices = DefaultServices();

// ---- Text helpers ----

void RemoveAll(std::string& text, std::string_view what) {
    text = ReplaceAllText(text, what, "");
}

// A text longer than a string value may hold is refused whole: the command ends and the target
// keeps its text.
bool FitsStringValue(std::uint64_t size) {
    if (size <= kMaxStringValueBytes) return true;
    ReportRuntimeError(
        true,
        FormatNumberMessage(TranslateMessageUtf8(u"【文字列操作】文字列が長すぎるため処理"
                                                 u"できません(上限 %d MB)"),
                            static_cast<std::int32_t>(kMaxStringValueBytes >> 20)),
        std::to_string(size) + " bytes", Location());
    return false;
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    return ReplaceAllText(text, what, with);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool GameIsUtf8() {
    return TheBasicData.IsUtf8() == 1;
}

// Bytes of the character at `position`: a code run counts whole, others by their UTF-8 length.
// Negative when the byte starts no character. A lead byte takes only the continuation bytes that
// follow it, as the text engine draws it, so a stray lead byte is one character and never
// swallows the characters after it.
int CharacterLength(const std::string& text, std::size_t position) {
    if (static_cast<unsigned char>(text[position]) == 0x01) {
        if (position + 1 >= text.size()) return 1;
        return static_cast<unsigned char>(text[position + 1]) + 1;
    }
    const int length = ZiDaz::SizeOfCharAt(65001, text.c_str() + position);
    if (length <= 1) return length;
    return static_cast<int>(TextCharacterLength(text, position));
}

// The length to take at `position`: capped at the text left, at least one byte.
std::size_t StepLength(const std::string& text, std::size_t position, bool report) {
    int length = CharacterLength(text, position);
    if (length < 0 && report) {
        ReportRuntimeError(true,
                           Translate(u"【文字列操作】処理に失敗しました。ファイル読み込み時の文字コ"
                                     u"ードが違う可能性があります(内部処理はUTF-8)"),
                           text, Location());
    }
    std::size_t taken = length < 1 ? 1 : static_cast<std::size_t>(length);
    return std::min(taken, text.size() - position);
}

// The game folder is the current folder: every file a script names lies below it.
gamefolder::Fd GameFolderRoot() {
    return gamefolder::OpenRoot(".");
}

// ---- The interpreter's part ----

class StringOperation {
  public:
    explicit StringOperation(Game_Interpreter& interpreter)
        : i_(interpreter), command_(*interpreter.currentCommand) {}

    bool Run();

  private:
    std::int32_t Arg(std::size_t n) const { return CommandArgument(command_, n); }
    std::size_t NumericCount() const { return command_.arguments.size(); }
    std::string StringArg(std::size_t n) const {
        return n < command_.strings.size() ? command_.strings[n].str() : std::string();
    }
    std::string Expand(std::string text) const {
        return ExpandTextCodes(std::move(text), i_.mapEventId, i_.commonEventId, i_.mapId, false,
                               false, nullptr, nullptr, false);
    }
    std::int32_t TargetId() {
        const std::int32_t id = Arg(1);
        return (Arg(2) & 0x10) ? i_.ResolveNumber(id) : id;
    }
    // The rest of a take operation goes back to the source variable.
    void WriteBack(const std::string& rest, bool errorSelectsIndirect);
    bool StartStringInput();
    // Each returns false when the command ends without writing its target.
    bool ReadFile();
    bool ReadBase64();
    bool WriteFile();
    bool ListFolder();
    bool NameRefusedForRead(const std::string& name);
    std::string AnswerQuery(std::string_view token, const std::string& parameter);
    bool Query();

    Game_Interpreter& i_;
    const Game_EventCommand& command_;
    std::string s_, p_;
};

void StringOperation::WriteBack(const std::string& rest, bool errorSelectsIndirect) {
    const std::int32_t kind = Arg(2) & 0xF;
    const std::int32_t source = Arg(3);
    if (kind == 1) {
        i_.WriteString(source, rest);
    } else if (kind == 2) {
        const bool indirect = errorSelectsIndirect ? i_.ResolveString(source) == kErrorText
                                                   : IsIntegerVariableId(source);
        i_.WriteString(indirect ? i_.ResolveNumber(source) : source, rest);
    }
}

bool StringOperation::StartStringInput() {
    if (StringInputActive) return false;
    StringInputActive = 1;
    LineInputInUse = 1;
    const std::int32_t settings = Arg(2);
    const Game_SystemState& state = TheSystemState;
    // The box shows the system face (slot 4) once a script has chosen one, else the face chosen
    // for the game's character set: never the face asked for a text slot, which may not even be
    // installed. A new game empties the system face, so the default face stands in for it.
    const bool systemFaceChosen = state.fontSelection.size() > 4 && state.fontSelection[4] != 0;
    std::string face = systemFaceChosen && !state.fontSelectionName.empty()
                           ? state.fontSelectionName
                           : TheFontCache.defaultFace;
    const bool plainFont = TheBasicData.settingBytes.size() > 14 && TheBasicData.settingBytes[14];
    if (gServices.setInputFont) {
        gServices.setInputFont(
            state.baseFontSize * std::max<std::int32_t>(1, WindowScale), face, state.fontThickness,
            plainFont ? ZiDaz::DX_FONTTYPE_NORMAL : ZiDaz::DX_FONTTYPE_ANTIALIASING);
    }
    if (gServices.enableIme) gServices.enableIme(1);
    // Half as long again, held to the limits before it is an integer again: a length asked near
    // the top of the range does not overflow into a box of four characters.
    double asked = i_.ResolveNumber(Arg(3));
    if (TheBasicData.GameDataVersion() < 230 || !GameIsUtf8()) asked = std::trunc(asked * 1.5);
    const auto maximum = static_cast<std::int32_t>(std::clamp(asked, 4.0, 5000.0));
    const int cancelAllowed = (settings & 0x1000) ? 1 : 0;
    const std::int32_t handle =
        gServices.createLineInput ? gServices.createLineInput(maximum, cancelAllowed) : 0;
    i_.lineInputHandle = handle > 0 ? handle : 0;
    i_.cancelNotAllowed = cancelAllowed ? 0 : 1;
    if (i_.lineInputHandle && gServices.activateLineInput) {
        gServices.activateLineInput(i_.lineInputHandle);
    }
    const std::int32_t target = TargetId();
    if ((settings & 0x2000) && i_.lineInputHandle && gServices.setLineInputText) {
        // The typing keeps the text within the maximum in UTF-8 bytes, the library's narrow
        // encoding; the library cuts a text it is given at as many UTF-16 units, three times as
        // many bytes for Japanese. A longer starting text would be shown and read back whole and
        // then collapse at the first key typed, so it is cut here, between characters.
        std::string start = ReplaceAll(i_.ResolveString(target), kInternalBackslash, "\\");
        if (start.size() > static_cast<std::size_t>(maximum)) {
            std::size_t cut = static_cast<std::size_t>(maximum);
            while (cut > 0 && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
            start.resize(cut);
        }
        gServices.setLineInputText(i_.lineInputHandle, start);
    }
    i_.inputTarget = target;
    const std::int32_t operation = settings & 0x40F00;
    // Both append values put what is typed after the target's text.
    i_.inputPrefix = (operation == kAppend || operation == kAppendToo) ? p_ : std::string();
    return true;
}

bool StringOperation::NameRefusedForRead(const std::string& name) {
    // Reads stay inside the game folder exactly as writes do, links included. The file itself is
    // read through the library's file layer, which also looks into archives.
    const bool climbs = name.find(':') != std::string::npos || name.find("..") != std::string::npos;
    if (!climbs && gamefolder::ScriptPathStaysInside(name)) return false;
    if (!climbs && IsSafeRelativePath(name, 1)) {
        // A name that leads out on disk alone (a link on the way, a file with other names) is
        // always reported: the game folder, not the script, is at fault, and nothing is read.
        ReportRuntimeError(true,
                           Translate(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできませ"
                                     u"ん([./]も使えません)"),
                           name, Location());
        return true;
    }
    if (TestPlay) {
        ReportRuntimeError(true,
                           Translate(u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)"
                                     u"が行われています。"),
                           Translate(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできませ"
                                     u"ん([./]も使えません)"),
                           Location());
    }
    return true;
}

// The file named, whole when it holds at most `wholeLimit` bytes; a longer one is not read. The
// bytes read count toward the frame's budget (the open is counted by the name's check).
bool ReadFileWithin(const std::string& name, std::vector<std::uint8_t>& bytes,
                    std::size_t wholeLimit, std::uint64_t& size) {
    if (!gServices.readFile || !gServices.readFile(name, bytes, wholeLimit, size)) return false;
    ChargeFileBytes(bytes.size());
    return true;
}

bool StringOperation::ReadFile() {
    if (NameRefusedForRead(s_)) return false;
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    // A text longer than a string value holds is refused without being read.
    if (!ReadFileWithin(s_, bytes, kMaxStringValueBytes, size)) {
        s_ = kNoFile;
        return true;
    }
    if (!FitsStringValue(size)) return false;
    std::string text(bytes.begin(), bytes.end());
    text.resize(strnlen(text.c_str(), text.size()));
    // A file behind the UTF-8 signature is UTF-8 in every game; a code-page game took it for its
    // code page and read it garbled (the signature itself as two stray characters). Only what is
    // not UTF-8 behind the signature in such a game is its code page: what older players wrote
    // there when the script asked for the signature.
    const bool hasBom = StartsWith(text, kUtf8Bom);
    bool convert;
    if (hasBom) {
        convert = !GameIsUtf8() && !IsValidUtf8(text.c_str() + kUtf8Bom.size());
        if (convert) text.erase(0, kUtf8Bom.size());
    } else if (!GameIsUtf8()) {
        convert = true;
    } else {
        const std::int32_t encoding = NumericCount() >= 5 ? Arg(4) : 0;
        convert = encoding == 2 || (encoding == 0 && !IsValidUtf8(text.c_str()));
    }
    if (convert) text = ConvertCodePageToUtf8(GameCodePageLocale(), text.c_str());
    if (StartsWith(text, kUtf8Bom)) text.erase(0, kUtf8Bom.size());
    s_ = std::move(text);
    return true;
}

bool StringOperation::ReadBase64() {
    s_ = RestoreEscapeCodes(s_);
    if (NameRefusedForRead(s_)) return false;
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    // The most bytes whose Base64 text still fits a string value; a longer file is not read.
    constexpr std::size_t kMostEncodedBytes = kMaxStringValueBytes / 4 * 3;
    if (!ReadFileWithin(s_, bytes, kMostEncodedBytes, size)) {
        s_ = kNoFile;
    } else if (!FitsStringValue((size + 2) / 3 * 4)) {
        return false;
    } else {
        s_ = EncodeBase64(bytes.data(), bytes.size());
    }
    return true;
}

bool StringOperation::WriteFile() {
    const char* outside =
        Translate(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
    if (TestPlay && s_.empty()) {
        ReportRuntimeError(true,
                           Translate(u"[文字列操作] テスト専用エラー:書き込み先が空欄です。ファイ"
                                     u"ル出力しませんでした。"),
                           Location(), "");
        return false;
    }
    if (s_.find(':') != std::string::npos || s_.find("..") != std::string::npos) {
        if (TestPlay) {
            ReportRuntimeError(true,
                               Translate(u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指"
                                         u"定(..)が行われています。"),
                               outside, Location());
        }
        return false;
    }
    const std::string name = RestoreEscapeCodes(s_);
    const gamefolder::Fd root = GameFolderRoot();
    if (!IsSafeRelativePath(name, 1) ||
        gamefolder::MakeFolders(root.Get(), name, false) == gamefolder::Result::Outside) {
        ReportRuntimeError(true, outside, s_, Location());
        return false;
    }
    // The guard looks at the name as spelt and at the file it reaches, folded as the look-up
    // folds, so no spelling of "BasicData" gets past it.
    const gamefolder::ResolvedPath target =
        gamefolder::Resolve(root.Get(), name, platform::NameLookup::Single);
    // A file with other names may be any file of the user's: refused as every script's file
    // operation refuses it (the writer would only replace the name).
    if (target.result == gamefolder::Result::Outside || target.otherNames) {
        ReportRuntimeError(true, outside, s_, Location());
        return false;
    }
    if (gamefolder::IsProtectedDataPath(name) || gamefolder::IsProtectedDataPath(target.path)) {
        ReportRuntimeError(true,
                           Translate(u"【文字列操作】Basicdataと名の付くフォルダ内に.datや."
                                     u"projectファイルを出力することはできません。"),
                           name, Location());
        return false;
    }
    std::string text = RestoreEscapeCodes(p_);
    // The UTF-8 signature, when asked for, says the file is UTF-8, so the text stays UTF-8 behind
    // it in a code-page game too: converted, it was code-page bytes behind a signature that no
    // reader takes them for. Without it a code-page game writes its code page.
    const bool signature = NumericCount() >= 5 && Arg(4) == 1;
    if (!GameIsUtf8() && !signature) {
        text = ConvertUtf8ToCodePage(GameCodePageLocale(), text.c_str());
    }
    if (signature && !StartsWith(text, kUtf8Bom)) text.insert(0, kUtf8Bom);
    // Written as the C library's text mode writes on Windows: every line feed as CR LF. The
    // text's escapes restored, its line feeds doubled and its bytes written count as text work.
    ChargeTextWork(3 * text.size());
    const gamefolder::Result written =
        gamefolder::WriteFile(root.Get(), name, ReplaceAllText(text, "\n", "\r\n"));
    if (written == gamefolder::Result::Outside) {
        ReportRuntimeError(true, outside, s_, Location());
    } else if (written != gamefolder::Result::Done) {
        ReportRuntimeError(true, Translate(u"【テキスト出力】 ファイルを出力できませんでした。"),
                           Translate(u"フォルダが存在しないか、アクセス制限されている可能性があ"
                                     u"ります"),
                           name);
    }
    return false;
}

bool StringOperation::ListFolder() {
    s_ = RestoreEscapeCodes(s_);
    std::vector<std::string> entries;
    const gamefolder::Result listed =
        !s_.empty() && !IsSafeRelativePath(s_, 1)
            ? gamefolder::Result::Outside
            : gamefolder::ListFolder(GameFolderRoot().Get(), s_, entries);
    if (listed == gamefolder::Result::Outside) {
        if (TestPlay) {
            ReportRuntimeError(true,
                               Translate(u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指"
                                         u"定(..)が行われています。"),
                               s_, Location());
        }
        return false;
    }
    if (listed == gamefolder::Result::Missing) {
        ReportRuntimeError(true, Translate(u"【文字列操作】指定されたフォルダが存在しません。"), s_,
                           Location());
        return false;
    }
    // The game folder is the current folder; the listed folder is named from it, so the current
    // folder never has to change.
    if (listed != gamefolder::Result::Done) {
        s_ = kErrorText;
        return true;
    }
    // Each entry read from the folder, checked and joined costs about ten steps: a loop listing a
    // folder of twenty thousand files ends its frame after a few dozen listings.
    constexpr std::size_t kListedEntrySteps = 10;
    ChargeSteps(entries.size() * kListedEntrySteps);
    std::string names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) names += '\n';
        names += entries[i];
    }
    s_ = std::move(names);
    return true;
}

std::string StringOperation::AnswerQuery(std::string_view token, const std::string& parameter) {
    // The two tokens that name files find nothing through a link. The name's walk and the file's
    // look-up count as a file opened toward the frame's budget; a sound's length also opens its
    // decoder and decodes ahead, as a start of music does.
    const auto nameInside = [&parameter] {
        ChargeSteps(kFileOpenSteps);
        return gamefolder::CheckInside(GameFolderRoot().Get(), parameter) ==
               gamefolder::Result::Done;
    };
    if (token == "<<GET_SOUNDTIME>>") {
        if (!nameInside() || !gServices.soundLengthMs) return "-1";
        ChargeSteps(kMusicStartSteps);
        const std::int64_t length = gServices.soundLengthMs(parameter);
        return std::to_string(length < 0 ? -1 : length);
    }
    if (token == "<<GET_FILE_EXIST>>") {
        return nameInside() && gServices.fileExists && gServices.fileExists(parameter) ? "1" : "0";
    }
    if (token == "<<GET_MAPEVENT_ID_FROM_NAME>>") {
        const auto it = TheMapState.eventNameIndex.find(parameter);
        return it == TheMapState.eventNameIndex.end() ? "-1" : std::to_string(it->second);
    }
    if (token == "<<GET_MAPEVENT_NAME_FROM_ID>>") {
        const std::int32_t id = ReadLeadingInt32(parameter);
        std::string result = kNotFound;
        for (const Game_EventData& event : TheMapState.EventRecords()) {
            if (event.id == id) result = event.name;
        }
        return result;
    }
    if (token == "<<GET_COMMONEVENT_ID_FROM_NAME>>") {
        const auto it = CommonEventNameMap.find(parameter);
        return it == CommonEventNameMap.end() ? "-1" : std::to_string(it->second);
    }
    if (token == "<<GET_FILENAME_FROM_PICTURE>>") {
        return PictureSourceTextHook ? PictureSourceTextHook(ReadLeadingInt32(parameter))
                                     : std::string(kNotFound);
    }
    if (token == "<<GET_TILE_FILENAME>>") {
        const std::int32_t slot = ReadLeadingInt32(parameter);
        if (slot < 0 || slot > 31 ||
            static_cast<std::size_t>(slot) >= TheMapState.imageNames.size())
            return kNotFound;
        return TheMapState.imageNames[static_cast<std::size_t>(slot)];
    }
    if (token == "<<GET_MAPEV_FILENAME>>") {
        const std::int32_t id = ReadLeadingInt32(parameter);
        for (const auto& event : TheMapState.events) {
            if (event.id != id) continue;
            if (event.tileGraphic >= 0) return "<TILE>" + std::to_string(event.tileGraphic + 32);
            std::string result = event.graphicName;
            for (const std::string& overlay : event.overlays) result += "\n" + overlay;
            return result;
        }
        return kNotFound;
    }
    // "<<GET_STRING_WIDTH_COUNT>>"
    std::string text = ReplaceAll(parameter, kInternalBackslash, "X");
    text = ReplaceAll(std::move(text), "\\", "X");
    text = StripTextCodes(Expand(std::move(text)));
    RemoveAll(text, "\r\n");
    RemoveAll(text, "\n");
    return std::to_string(CountTextColumns(text));
}

bool StringOperation::Query() {
    static constexpr std::string_view kTokens[] = {
        "<<GET_SOUNDTIME>>",
        "<<GET_FILE_EXIST>>",
        "<<GET_MAPEVENT_ID_FROM_NAME>>",
        "<<GET_MAPEVENT_NAME_FROM_ID>>",
        "<<GET_COMMONEVENT_ID_FROM_NAME>>",
        "<<GET_FILENAME_FROM_PICTURE>>",
        "<<GET_TILE_FILENAME>>",
        "<<GET_MAPEV_FILENAME>>",
        "<<GET_STRING_WIDTH_COUNT>>",
    };
    if (!StartsWith(s_, "<<")) return false;
    for (std::string_view token : kTokens) {
        if (StartsWith(s_, token)) {
            s_ = AnswerQuery(token, s_.substr(token.size()));
            return true;
        }
    }
    return false;
}

bool StringOperation::Run() {
    const std::int32_t settings = Arg(2);
    const std::int32_t operation = settings & 0x40F00;
    const std::int32_t kind = settings & 0xF;
    switch (operation) {
        case kAppend:
        case kWriteFile:
        case kRemove:
        case kReplace:
        case kPartBefore:
        case kPartAfter:
        case kAppendToo:
            p_ = i_.ResolveString(TargetId());
            break;
        default:
            break;
    }
    switch (kind) {
        case 0:
            s_ = Expand(StringArg(0));
            break;
        case 1:
            s_ = i_.ResolveString(Arg(3));
            break;
        case 2:
            s_ = IsIntegerVariableId(Arg(3)) ? i_.ResolveString(i_.ResolveNumber(Arg(3)))
                                             : i_.ResolveString(Arg(3));
            break;
        case 3:
            if (!StartStringInput()) return false;
            s_.clear();
            p_.clear();
            break;
        default:
            break;
    }
    switch (operation) {
        case kAppend:
        case kAppendToo:
            break;
        case kFirstLine:
        case kTakeFirstLine: {
            RemoveAll(s_, "\r");
            const int at = FindInCodedText(s_, "\n", 0);
            std::string rest;
            if (at >= 0) {
                rest = s_.substr(static_cast<std::size_t>(at) + 1);
                s_.resize(static_cast<std::size_t>(at));
            }
            if (operation == kTakeFirstLine) WriteBack(rest, false);
            break;
        }
        case kTakeFirstCharacter: {
            std::string rest;
            if (!s_.empty()) {
                const std::size_t length = StepLength(s_, 0, true);
                rest = s_.substr(length);
                s_.resize(length);
            }
            WriteBack(rest, true);
            break;
        }
        case kTakeLastCharacter: {
            std::string rest;
            if (!s_.empty()) {
                std::size_t last = 0;
                for (std::size_t at = 0; at < s_.size(); at += StepLength(s_, at, false)) last = at;
                rest = s_.substr(0, last);
                s_.erase(0, last);
            }
            WriteBack(rest, true);
            break;
        }
        case kReadFile:
            s_ = RestoreEscapeCodes(s_);
            if (!Query() && !ReadFile()) return true;
            break;
        case kReadBase64:
            if (!ReadBase64()) return true;
            break;
        case kWriteFile:
            WriteFile();
            return true;
        case kListFolder:
            if (!ListFolder()) return true;
            break;
        case kRemove:
            p_ = RemoveEveryCodedOccurrence(p_, s_);
            s_.clear();
            break;
        case kReplace: {
            const std::string replacement = Expand(StringArg(1));
            const std::size_t count = CountCodedOccurrences(p_, s_);
            if (count > 0) {
                // The size is known before anything is built, so a replacement that would grow
                // the text past the limit allocates nothing.
                // Occurrences never overlap, and every size is far below 2^32.
                const std::uint64_t size = std::uint64_t{p_.size()} - count * s_.size() +
                                           std::uint64_t{count} * replacement.size();
                if (!FitsStringValue(size)) return true;
                p_ = ReplaceEveryCodedOccurrence(p_, s_, replacement);
            }
            s_.clear();
            break;
        }
        case kPartBefore:
        case kPartAfter: {
            RemoveAll(s_, "\r");
            const int at = s_.empty() ? -1 : FindInCodedText(p_, s_, 0);
            if (at < 0) {
                p_ = kNotFound;
            } else if (operation == kPartBefore) {
                p_.resize(static_cast<std::size_t>(at));
            } else {
                p_.erase(0, static_cast<std::size_t>(at) + s_.size());
            }
            s_.clear();
            break;
        }
        case kPlainText:
            p_.clear();
            s_ = StripTextCodes(s_);
            break;
        default:  // Set, and the values without an operation of their own
            break;
    }
    s_ = Expand(std::move(s_));
    if (!FitsStringValue(p_.size() + s_.size())) return true;
    const std::string result = p_ + s_;
    const std::int32_t target = TargetId();
    if (IsIntegerVariableId(target)) {
        i_.WriteNumber(target, ReadLeadingInt32(result));
    } else {
        i_.WriteString(target, result);
    }
    return true;
}

}  // namespace

bool CommandStringOperation(Game_Interpreter& interpreter) {
    if (!interpreter.currentCommand) return true;
    return StringOperation(interpreter).Run();
}

StringOperationServices& GetStringOperationServices() {
    return gServices;
}

void ResetStringOperationServices() {
    gServices = DefaultServices();
}

void InstallStringCommands() {
    SetCommandHandler(kStringOperationCode, &CommandStringOperation);
}
