#include "runtime/shell/ArchiveCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Source/Library/Main/DxArchive_.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/ArchiveGenerationKeys.h"
#include "runtime/data/ArchiveKey.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/shell/StartUp.h"

std::vector<std::string> PreloadedArchives;

namespace {

namespace fs = std::filesystem;

// The texts of the check, dictionary keys with "%s" for the names.
constexpr char16_t kFolderMissing[] =
    u"以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。\r\n\r\n %s";
constexpr char16_t kReadFailed[] =
    u"以下のゲームデータの読み込みに失敗しました。起動を中止します。\r\n\r\n %s";
constexpr char16_t kMixedGenerations[] =
    u"以下の2つの暗号化データの種類が異なります。\r\n暗号化のバージョンが統一されていなければデー"
    u"タを読み込むことはできません。\r\n起動を中断します。\r\n\r\n %s\r\n\r\n %s";
constexpr char16_t kUnknownGeneration[] =
    u"以下の暗号化データは、現在の Game.exe "
    u"では\r\n動作させられない未知のバージョンのため読み込めま"
    u"せん。\r\n起動を中断します。\r\n\r\n %s";
constexpr char16_t kFormatTooOld[] =
    u"以下の暗号化データは、古すぎるフォーマットのため\r\n読み込むことができませんでした。\r\n起動"
    u"を"
    u"中断します。\r\n\r\n %s";
constexpr char16_t kNotGameData[] =
    u"以下のゲームデータが古すぎるバージョンで読み込めないか、\r\nゲームデータと認識できませんでし"
    u"た。起動を中止します。\r\n\r\n %s";

std::u16string Wide(const std::string& utf8) {
    return ConvertUtf8ToWide(utf8.c_str());
}

// The translated text with each "%s" replaced by the next name, in order.
std::u16string Format(const char16_t* key, std::initializer_list<std::string> names) {
    std::u16string text = TranslateMessageWide(key);
    std::size_t from = 0;
    for (const std::string& name : names) {
        const std::size_t at = text.find(u"%s", from);
        if (at == std::u16string::npos) break;
        const std::u16string wide = Wide(name);
        text.replace(at, 2, wide);
        from = at + wide.size();
    }
    return text;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i];
        char b = tail[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether `a` comes before `b` in the order Windows lists a folder in: letters compared in upper
// case (so "_" follows them), then as spelt.
bool ListedBefore(const std::string& a, const std::string& b) {
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = upper(static_cast<unsigned char>(a[i]));
        const int y = upper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The names of the regular files in `folder` whose names end in `extension` (any case), in the
// order Windows lists them, where games are made and their archives named.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(host::PathOf(platform::ResolveHostPath(folder)), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (!it->is_regular_file(kindError)) continue;
        std::string name = it->path().filename().string();
        if (EndsWithNoCase(name, extension)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), ListedBefore);
    return names;
}

// The key file's extension (without its dot) replaces `extension` (with its dot) when one is
// found.
std::string FindKeyFile(int folder, std::string& extension, const std::string& exeFolder,
                        const std::string& dataFolder) {
    std::string bare = extension.empty() ? std::string() : extension.substr(1);
    const std::string before = bare;
    std::string key = FindArchiveKeyFile(folder, bare, exeFolder, dataFolder);
    if (bare != before) extension = "." + bare;
    return key;
}

std::uint64_t DefaultAvailablePhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!platform::kernel32::GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
}

int DefaultLoadIntoMemory(const std::string& path) {
    return ZiDaz::LoadArchiveIntoMemory(path.c_str(), 0);
}

int DefaultPumpMessages() {
    return ZiDaz::PumpMessages();
}

ArchivePreloadCalls& PreloadCalls() {
    static ArchivePreloadCalls calls{DefaultAvailablePhysicalMemory, DefaultLoadIntoMemory,
                                     DefaultPumpMessages};
    return calls;
}

// Whether something other than a folder stands at `spelt` (a file, a link, a pipe), whether or not
// it can be opened.
bool EntryOtherThanFolderAt(const std::string& spelt) {
    std::error_code error;
    const fs::file_status status =
        fs::symlink_status(host::PathOf(platform::ResolveHostPath(spelt)), error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// A file's size, or -1 when it cannot be told.
std::int64_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(host::PathOf(platform::ResolveHostPath(path)), error);
    if (error) return -1;
    return static_cast<std::int64_t>(size);
}

}  // namespace

// The archive and the folder are looked up ignoring case, as on Windows where games are made.
std::int32_t ProbeArchiveVersion(const std::string& spelt) {
    std::error_code error;
    const std::string path = platform::ResolveHostPath(spelt);
    std::FILE* file =
        fs::is_directory(host::PathOf(path), error) ? nullptr : host::OpenFile(path, "rb");
    if (!file) {
        const std::size_t dot = spelt.rfind('.');
        const std::string folder =
            platform::ResolveHostPath(dot == std::string::npos ? spelt : spelt.substr(0, dot));
        return fs::exists(host::PathOf(folder), error) ? kArchivePlainFolder : kArchiveMissing;
    }
    std::uint8_t header[64] = {};
    const std::size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    return ClassifyArchiveHeader(header, got);
}

std::int32_t ClassifyArchiveHeader(const std::uint8_t* header, std::size_t size) {
    std::uint8_t h[64] = {};
    for (std::size_t i = 0; i < size && i < sizeof(h); ++i) h[i] = header[i];
    if ((h[0] | h[1] << 8) != 0x5844) return kArchiveNotArchive;
    // A file that ends before the field it is judged by is a damaged archive: its missing bytes
    // must not read as a version 8 or as the generation that a zero mark stands for.
    if (size < kArchiveVersionEnd) return kArchiveUnknownGeneration;
    if ((h[2] | h[3] << 8) != 8) return kArchiveTooOld;
    if (size < kArchiveGenerationEnd) return kArchiveUnknownGeneration;
    const std::uint16_t mark = static_cast<std::uint16_t>(h[46] | h[47] << 8);
    const std::int32_t generation = archive_keys::GenerationOfMark(mark);
    return generation != 0 ? generation : kArchiveUnknownGeneration;
}

std::string ArchiveGenerationKey(std::int32_t generation) {
    return archive_keys::GenerationKey(generation);
}

ArchiveCheckResult CheckArchives(const std::string& exeFolder, const std::string& dataFolder,
                                 const std::string& extension) {
    ArchiveCheckResult result;
    result.extension = extension;
    std::string key = FindKeyFile(static_cast<int>(ArchiveKeyFolder::ExeFolder), result.extension,
                                  exeFolder, dataFolder);
    // The whole data folder as one archive beside the executable.
    std::string archivePath =
        PathFromFolder(exeFolder, dataFolder.empty()
                                      ? dataFolder
                                      : dataFolder.substr(0, dataFolder.size() - 1)) +
        result.extension;
    std::int32_t g = ProbeArchiveVersion(archivePath);
    if (g == kArchiveMissing) {
        // An archive that is there but is not read (a file with other names, which no game file
        // is read from, a link that leads nowhere, a pipe) is named as the data that failed: the
        // folder is not what the player has to look for.
        result.message = EntryOtherThanFolderAt(archivePath)
                             ? Format(kReadFailed, {archivePath})
                             : Format(kFolderMissing, {PathFromFolder(exeFolder, dataFolder)});
        return result;
    }
    if (g == kArchiveUnknownGeneration) {
        result.message = Format(kReadFailed, {archivePath});
        return result;
    }
    if (g == kArchivePlainFolder) {
        // A plain folder, which may hold one archive per sub-folder; all of them must share one
        // generation. Only an accepted archive decides the generation: a stray file listed after
        // it does not.
        FindKeyFile(static_cast<int>(ArchiveKeyFolder::DataFolder), result.extension, exeFolder,
                    dataFolder);
        const std::string dataPath = PathFromFolder(exeFolder, dataFolder);
        std::int32_t accepted = 0;
        std::string acceptedFile;
        for (const std::string& name : ListFiles(dataPath, result.extension)) {
            const std::int32_t w = ProbeArchiveVersion(dataPath + name);
            if (w >= 10 && w <= 1999) {
                if (accepted != 0 && w != accepted) {
                    result.message = Format(kMixedGenerations, {acceptedFile, name});
                    return result;
                }
                accepted = w;
                acceptedFile = name;
            } else if (w == kArchiveUnknownGeneration) {
                result.message = Format(kUnknownGeneration, {name});
                return result;
            } else if (w == kArchiveTooOld) {
                result.message = Format(kFormatTooOld, {name});
                return result;
            } else if (w == kArchiveMissing || w == kArchivePlainFolder) {
                // Listed but not read (a second name of another file, a link out of the game
                // folder, a file the player may not read): passed over, its files would be
                // missing later with nothing to say why.
                result.message = Format(kReadFailed, {dataPath + name});
                return result;
            }
        }
        if (accepted != 0) archivePath = dataFolder + acceptedFile;
        g = accepted;
    }
    if (g >= 10 && g <= 998) {
        const std::string generationKey = ArchiveGenerationKey(g);
        if (!generationKey.empty()) key = generationKey;
    }
    if (g == kArchiveNotArchive || g == kArchiveTooOld) {
        result.message = Format(kNotGameData, {archivePath});
        return result;
    }
    // The layer keeps at most 63 characters of a key.
    if (key.size() > 63) key.resize(63);
    result.ok = true;
    result.generation = g;
    result.key = std::move(key);
    return result;
}

bool RunArchiveCheck() {
    ArchiveCheckResult result = CheckArchives(ExeFolder, DataFolder, ArchiveExtension);
    ArchiveExtension = result.extension;
    if (!result.ok) {
        ShowShellMessageBox(result.message, u"Error!");
        return false;
    }
    ZiDaz::SetArchiveFileExtension(ArchiveExtension.empty() ? "" : ArchiveExtension.c_str() + 1);
    ZiDaz::SetArchiveKeyText(result.key.c_str());
    ZiDaz::SetArchiveLookupOrder(0);
    // The key does not stay in memory longer than its hand-over needs.
    for (int i = 0; i < 17; ++i) std::rand();
    for (char& c : result.key) c = static_cast<char>(std::rand() % 255);
    for (int i = 0; i < 11; ++i) std::rand();
    return true;
}

std::int64_t ArchivePreloadBudget(std::uint64_t availablePhysicalMemory) {
    const auto budget =
        static_cast<std::int64_t>(static_cast<double>(availablePhysicalMemory) * 0.6);
    return std::min<std::int64_t>(budget, 3145728000LL);
}

ArchivePreloadCalls& GetArchivePreloadCalls() {
    return PreloadCalls();
}

void ResetArchivePreloadCalls() {
    PreloadCalls() = ArchivePreloadCalls{DefaultAvailablePhysicalMemory, DefaultLoadIntoMemory,
                                         DefaultPumpMessages};
}

void PreloadArchives(const std::string& exeFolder, const std::string& dataFolder,
                     const std::string& extensionGiven) {
    const std::string extension = extensionGiven.empty() ? ".velk" : extensionGiven;
    ArchivePreloadCalls& calls = PreloadCalls();
    PreloadedArchives.clear();
    std::int64_t budget = ArchivePreloadBudget(calls.availablePhysicalMemory());
    // Sizes are 64-bit; an empty file or one whose size cannot be told is never loaded.
    auto fits = [&](std::int64_t size) {
        return size > 0 && size < budget && size < kArchivePreloadLimit;
    };
    // The whole data folder packed as one archive beside it, where the check found it and the
    // archive layer reads it: "Games/Data2/" is packed as "Games/Data2.velk".
    std::string single = dataFolder;
    if (!single.empty() && single.back() == '/') single.pop_back();
    // A full path ("-f" naming a folder outside the executable's, on Windows from its drive)
    // stays as it is, as in the check.
    single = PathFromFolder(exeFolder, single + extension);
    std::error_code error;
    single = platform::ResolveHostPath(single);
    if (fs::is_regular_file(host::PathOf(single), error)) {
        if (fits(FileSize(single)) && calls.loadIntoMemory(single) >= 0) {
            PreloadedArchives.push_back(single);
        }
        return;
    }
    const std::string dataPath = PathFromFolder(exeFolder, dataFolder);
    for (const std::string& name : ListFiles(dataPath, extension)) {
        const std::string path = dataPath + name;
        const std::int64_t size = FileSize(path);
        if (!fits(size)) continue;
        budget -= size;
        if (calls.loadIntoMemory(path) >= 0) PreloadedArchives.push_back(path);
        calls.pumpMessages();
    }
}
