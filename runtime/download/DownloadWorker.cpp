#include "runtime/download/DownloadWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Source/Library/Main/Windows/DxClock.h"
#include "platform/Modules.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/download/DownloadFolder.h"
#include "runtime/presentation/WrittenPictureFiles.h"

namespace fs = std::filesystem;

DownloadStateData::~DownloadStateData() {
    aborting = true;
    if (worker.joinable()) worker.detach();
}

DownloadStateData DownloadState;
DownloadProgressFigures DownloadProgress;

namespace {

// Hosts this player refuses to fetch from; none.
constexpr const char* kRefusedHosts[] = {""};

constexpr std::size_t kChunkSize = 4096;
// The most a text answer may hold: it is kept whole in memory.
constexpr std::size_t kMaxTextBytes = 100000000;

// The worker runs beside the main thread, whose lookups go on filling the result ring.
std::string Translate(std::u16string key) {
    return TranslateMessageCopy(std::move(key));
}

std::string FormatName(const std::u16string& key, const std::string& name) {
    std::string text = Translate(key);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

std::string CollapseDoubleSlashes(std::string text) {
    std::size_t at;
    while ((at = text.find("//")) != std::string::npos) text.erase(at, 1);
    return text;
}

// The wininet entry points the worker calls, bound by name for each download.
struct WinInetCalls {
    decltype(&platform::wininet::InternetOpenA) open = nullptr;
    decltype(&platform::wininet::InternetConnectA) connect = nullptr;
    decltype(&platform::wininet::HttpOpenRequestA) openRequest = nullptr;
    decltype(&platform::wininet::HttpSendRequestA) send = nullptr;
    decltype(&platform::wininet::HttpQueryInfoA) query = nullptr;
    decltype(&platform::wininet::InternetReadFile) read = nullptr;
    decltype(&platform::wininet::InternetCloseHandle) close = nullptr;
    decltype(&platform::wininet::InternetCrackUrlA) crack = nullptr;
};

// The module stays loaded while `calls` is in use; FreeLibrary after.
bool BindWinInet(WinInetCalls& calls, HMODULE& module) {
    module = LoadLibraryA("wininet.dll");
    if (module == nullptr) return false;
    auto bind = [module](auto& slot, const char* name) {
        slot =
            reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module, name));
        return slot != nullptr;
    };
    return bind(calls.open, "InternetOpenA") & bind(calls.connect, "InternetConnectA") &
           bind(calls.openRequest, "HttpOpenRequestA") & bind(calls.send, "HttpSendRequestA") &
           bind(calls.query, "HttpQueryInfoA") & bind(calls.read, "InternetReadFile") &
           bind(calls.close, "InternetCloseHandle") & bind(calls.crack, "InternetCrackUrlA");
}

// Closes a handle of the state once, from whichever thread gets to it first.
void CloseStateHandle(std::atomic<HINTERNET>& slot) {
    HINTERNET handle = slot.exchange(nullptr);
    if (handle == nullptr) return;
    HMODULE module = LoadLibraryA("wininet.dll");
    auto close = module ? reinterpret_cast<decltype(&platform::wininet::InternetCloseHandle)>(
                              GetProcAddress(module, "InternetCloseHandle"))
                        : nullptr;
    if (close) close(handle);
    if (module) FreeLibrary(module);
}

void CloseAllHandles(DownloadStateData& s) {
    CloseStateHandle(s.request);
    CloseStateHandle(s.connection);
    CloseStateHandle(s.internetHandle);
}

void DeleteTemporaryFile(DownloadStateData& s) {
    if (!s.tempCreated) return;
    std::error_code error;
    fs::remove(host::PathOf(s.tempPath), error);
    s.tempCreated = false;
}

void JoinWorker(DownloadStateData& s) {
    if (s.worker.joinable() && s.worker.get_id() != std::this_thread::get_id()) s.worker.join();
    if (s.worker.joinable()) return;
    // Here on the main thread, whichever way the download ended (an aborted extraction keeps the
    // files it wrote): the pictures showing a file it wrote read it again.
    for (const std::string& path : s.writtenFiles) RenewPicturesOfWrittenFile(path);
    s.writtenFiles.clear();
}

bool IsRefusedUrl(const std::string& url) {
    for (const char* host : kRefusedHosts) {
        if (*host != '\0' && url.find(host) != std::string::npos) return true;
    }
    return false;
}

// Creates the temporary file: the name as given, else with 1, 2, 3... appended; never over a
// file that exists.
int CreateTemporaryFile(DownloadStateData& s) {
    std::string created;
    const int fd = CreateNewFile(s.tempPath, created);
    if (fd >= 0) {
        s.tempPath = created;
        s.tempCreated = true;
    }
    return fd;
}

}  // namespace

std::int64_t DownloadFileCap = kDefaultDownloadFileCap;

std::int64_t DownloadFileLimit(const std::string& folder) {
    std::int64_t limit = DownloadFileCap;
    const std::int64_t free = host::FreeBytes(folder);
    if (free >= 0) limit = std::min(limit, free - kDownloadFreeSpaceMargin);
    return std::max<std::int64_t>(limit, 0);
}

namespace {

// What the worker does; returns with `status` set. "Fail" is -1 without a report.
void RunRequest(DownloadStateData& s, int& tempFd, HMODULE& module) {
    auto fail = [&s] { s.status = -1; };
    WinInetCalls net;
    if (!BindWinInet(net, module)) return fail();

    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    if (s.proxyHost == "NO") {
        accessType = INTERNET_OPEN_TYPE_DIRECT;
    } else if (!s.proxyHost.empty()) {
        accessType = INTERNET_OPEN_TYPE_PROXY;
        proxy = s.proxyHost + ":" + s.proxyPort;
    }

    if (!s.noFile) {
        tempFd = CreateTemporaryFile(s);
        if (tempFd < 0) {
            s.errorTitle = Translate(u"ネット接続エラー：一時ファイルが作成できませんでした");
            s.errorText = s.tempPath;
            return fail();
        }
    }

    std::vector<char> host(4096);
    std::vector<char> path(4096);
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    if (!net.crack(s.url.c_str(), 0, 0, &parts)) return fail();
    const DWORD flags = DownloadRequestFlags(parts.nScheme);
    if (flags == 0) return fail();

    std::string method = "GET";
    std::string headers = "Accept: */*\r\n\r\n";
    std::string body;
    if (s.usePost) {
        method = "POST";
        std::string contentType;
        SplitPostContent(s.postContent, contentType, body);
        headers = "Content-Type: " + contentType;
    }

    s.httpStatus = -1;
    if (s.aborting) return fail();
    s.internetHandle = net.open("VELK RPG EDITOR", accessType,
                                proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0);
    if (s.internetHandle.load() == nullptr) return fail();
    s.connection = net.connect(s.internetHandle, host.data(), parts.nPort, nullptr, nullptr,
                               INTERNET_SERVICE_HTTP, 0, 0);
    if (s.connection.load() == nullptr) return fail();
    s.request = net.openRequest(s.connection, method.c_str(), path.data(), nullptr, nullptr,
                                nullptr, flags, 0);
    if (s.request.load() == nullptr) return fail();
    // An abort that came while the handles were being opened has closed only some of them.
    if (s.aborting) return fail();
    if (!net.send(s.request, headers.c_str(), static_cast<DWORD>(headers.size()),
                  s.usePost ? body.data() : nullptr,
                  s.usePost ? static_cast<DWORD>(body.size()) : 0)) {
        return fail();
    }

    DWORD code = 0;
    DWORD size = sizeof code;
    if (!net.query(s.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                   nullptr)) {
        return fail();
    }
    s.httpStatus = static_cast<std::int32_t>(code);
    if (code != 200) return fail();

    char lengthText[64] = {};
    DWORD lengthSize = sizeof lengthText;
    std::int32_t total = kUnknownDownloadLength;
    // The length the server announced, -1 when it gave none.
    std::int64_t announced = -1;
    if (net.query(s.request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr)) {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(lengthText, &end, 10);
        // A length that is no number or is negative says nothing; one past the figures' range
        // is shown as their largest value.
        if (end != lengthText && errno == 0 && value >= 0) {
            total = value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
            announced = value;
        } else if (errno == ERANGE && value > 0) {
            total = INT32_MAX;
        }
    }
    s.totalBytes = total;
    s.receivedBytes = 0;
    s.status = 0;
    // A file saved from the answer stops at its limit: a server that sends without end (or
    // announces more than fits) must not fill the disk. The partial file goes with the report.
    const std::int64_t fileLimit = tempFd >= 0 ? DownloadFileLimit(s.workFolder) : 0;
    auto tooLarge = [&s, fileLimit] {
        s.errorTitle =
            FormatName(u"ファイル %s のダウンロードが途中中断されてしまいました", s.fileName);
        s.errorText = s.targetPath + " (> " + std::to_string(fileLimit) + " bytes)";
        s.status = -1;
    };
    if (tempFd >= 0 && total != kUnknownDownloadLength && total > fileLimit) return tooLarge();

    std::string data;
    std::vector<char> chunk(kChunkSize);
    std::int64_t received = 0;
    for (;;) {
        DWORD count = 0;
        if (!net.read(s.request, chunk.data(), static_cast<DWORD>(chunk.size()), &count))
            return fail();
        received += count;
        s.receivedBytes = static_cast<std::int32_t>(std::min<std::int64_t>(received, INT32_MAX));
        const int now = ZiDaz::ReadMillisecondClock();
        const std::int32_t elapsed =
            now < 0 ? 0 : ZiDaz::MillisecondsElapsed(now, s.startTime) / 1000;
        s.elapsedSeconds = elapsed;
        s.bytesPerSecond = s.receivedBytes / std::max(1, elapsed);
        if (s.totalBytes != kUnknownDownloadLength) {
            s.remainingSeconds =
                std::max(0, s.totalBytes - s.receivedBytes) / std::max(1, s.bytesPerSecond.load());
        }
        s.status = 0;
        // wininet ends a body the server cut short like a whole one: fewer bytes than announced
        // is a failed read, and neither the file nor the text of the part is kept.
        if (count == 0 && received < announced) return fail();
        if (count == 0) break;
        if (s.resultMode > 0) {
            if (data.size() + count > kMaxTextBytes) return fail();
            data.append(chunk.data(), count);
        }
        if (tempFd >= 0 && received > fileLimit) return tooLarge();
        if (tempFd >= 0 && !gamefolder::WriteAll(tempFd, chunk.data(), count)) {
            s.errorTitle =
                FormatName(u"ファイル %s のダウンロードが途中中断されてしまいました", s.fileName);
            s.errorText = s.tempPath;
            return fail();
        }
    }

    if (s.resultMode > 0) {
        const std::size_t zero = data.find('\0');
        if (zero != std::string::npos) data.resize(zero);
        s.responseText =
            s.convertToUtf8 ? ConvertCodePageToUtf8(s.codePageLocale.c_str(), data.c_str()) : data;
    }
    if (tempFd >= 0) {
        const bool flushed = host::at::Flush(tempFd);
        const bool closed = host::at::Close(tempFd);
        tempFd = -1;
        if (!flushed || !closed) {
            s.errorTitle =
                FormatName(u"ファイル %s のダウンロードが途中中断されてしまいました", s.fileName);
            s.errorText = s.tempPath;
            return fail();
        }
    }
    CloseAllHandles(s);

    const char last = s.targetPath.empty() ? '\0' : s.targetPath.back();
    const bool namesFolder = last == '/' || last == '\\';
    const std::string destination = namesFolder ? s.targetPath + s.fileName : s.targetPath;
    // Everything written lies below the game folder, reached without following a link.
    const gamefolder::Fd game = gamefolder::OpenRoot(s.workFolder);
    if (s.resultMode == -5) {
        std::string folder = s.targetPath;
        if (folder.empty() || folder.back() != '/') folder += '/';
        ZipExtractReport report;
        gamefolder::Fd into;
        const bool inside = gamefolder::OpenFolder(game.Get(), s.targetFolderText, true, into) ==
                            gamefolder::Result::Done;
        // What the archive inflates to is held to the limits of a download saved as a file: a
        // small archive must not fill the disk either.
        const std::int64_t unpackLimit = DownloadFileLimit(s.workFolder);
        const bool opened =
            !s.noFile && inside &&
            ExtractZipArchiveInto(s.tempPath, into.Get(), &report, unpackLimit, &s.aborting);
        std::string folderText = s.targetFolderText;
        if (!folderText.empty() && folderText.back() != '/') folderText += '/';
        for (const std::string& name : report.writtenNames) {
            s.writtenFiles.push_back(folderText + name);
        }
        DeleteTemporaryFile(s);
        if (report.tooLarge) {
            s.errorTitle = FormatName(u"ファイル %s のダウンロードに失敗しました", s.fileName);
            s.errorText = folder + " (> " + std::to_string(unpackLimit) + " bytes)";
            return fail();
        }
        if (!s.noFile &&
            (!opened || report.damaged || !report.refusedNames.empty() || report.filesFailed > 0)) {
            // What could be extracted stays; the script learns that the archive was not whole.
            s.errorTitle = FormatName(u"ファイル %s のダウンロードに失敗しました", s.fileName);
            s.errorText = folder;
            for (const std::string& name : report.refusedNames) s.errorText += " / " + name;
            if (!report.stoppedAt.empty()) s.errorText += " / " + report.stoppedAt;
            return fail();
        }
        s.status = 1;
        return;
    }
    if (s.noFile) {
        s.status = 1;
        return;
    }
    const gamefolder::ResolvedPath target = gamefolder::Resolve(
        game.Get(), namesFolder ? s.targetFolderText + s.fileName : s.targetFolderText,
        platform::NameLookup::Single);
    if (target.result == gamefolder::Result::Done &&
        gamefolder::MoveFileOver(host::at::kCurrentFolder, s.tempPath, target.folder.Get(),
                                 target.name) == gamefolder::Result::Done) {
        s.writtenFiles.push_back(namesFolder ? s.targetFolderText + s.fileName
                                             : s.targetFolderText);
        s.tempCreated = false;
        DeleteTemporaryFile(s);
        s.status = 1;
        return;
    }
    s.errorTitle = Translate(
        u"[ダウンロード] "
        u"ファイルがダウンロードできませんでした。以下のファイルが読み取り専用になって"
        u"いないかご確認下さい。");
    s.errorText = destination;
    DeleteTemporaryFile(s);
    fail();
}

}  // namespace

std::string DownloadFileName(const std::string& url) {
    const std::string namePart = url.substr(0, url.find('?'));
    if (!namePart.empty() && namePart.back() == '/') return "index.htm";
    const std::size_t slash = namePart.rfind('/');
    std::string name =
        slash == std::string::npos || slash == 0 ? namePart : namePart.substr(slash + 1);
    // Only a plain name of one folder entry can be used.
    if (name == "." || name == ".." || name.size() > 2559) return {};
    for (unsigned char c : name) {
        if (c < 0x20 || c == '\\' || c == ':' || c == '/') return {};
    }
    return name;
}

DWORD DownloadRequestFlags(int scheme) {
    // Certificates are checked in full: a certificate for another host or out of date is no
    // proof of the server the game asked for.
    if (scheme == INTERNET_SCHEME_HTTP) return INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
    if (scheme == INTERNET_SCHEME_HTTPS)
        return INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE;
    return 0;
}

void SplitPostContent(const std::string& text, std::string& contentType, std::string& body) {
    contentType = "application/x-www-form-urlencoded";
    body = text;
    const std::size_t open = text.find("<<CONTENT>>");
    if (open == std::string::npos) return;
    const std::size_t typeStart = open + 11;
    const std::size_t close = text.find("<<CONTENT_END>>", typeStart);
    if (close == std::string::npos) return;
    contentType = text.substr(typeStart, close - typeStart);
    body = text.substr(close + 15);
}

bool StartDownload(const DownloadRequest& request, std::int32_t* statusFlag) {
    DownloadStateData& s = DownloadState;
    if (s.busy) return false;
    // A worker that ended but was not polled yet is done with the state.
    JoinWorker(s);
    s.busy = true;
    s.statusFlag = statusFlag;
    if (statusFlag) *statusFlag = 1;
    s.noFile = request.flag != 0;
    s.url = request.url;
    s.usePost = request.post;
    s.postContent = request.body;
    s.convertToUtf8 = request.codePageText;
    s.tempCreated = false;
    s.aborting = false;
    s.responseText.clear();

    // The URL as the script wrote it: the file name comes from it, and the reports show it.
    const std::string written =
        request.urlLocale.empty()
            ? s.url
            : ConvertCodePageToUtf8(request.urlLocale.c_str(), s.url.c_str(), nullptr);
    if (IsRefusedUrl(s.url)) {
        const std::string title = Translate(u"公式サイトのURLには接続できません");
        FinishDownload(title.c_str(), ("URL : " + written).c_str(),
                       GetScriptLocationText().c_str());
        return true;
    }
    std::string folder = request.path;
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (folder.find(':') != std::string::npos || folder.find("..") != std::string::npos) {
        if (TestPlay) {
            const std::string title = Translate(
                u"[ダウンロード] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。");
            const std::string text = Translate(
                u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
            FinishDownload(title.c_str(), text.c_str(), GetScriptLocationText().c_str());
        } else {
            FinishDownload(nullptr, nullptr, nullptr);
        }
        return true;
    }
    s.fileName = DownloadFileName(written);
    if (s.fileName.empty()) {
        // Reported here; the caller's "still busy" message would be wrong, so this is no refusal.
        const std::string title = Translate(u"URLにファイル名が指定されていません");
        FinishDownload(title.c_str(), ("URL : " + written).c_str(), nullptr);
        return true;
    }

    // The folders of the folder text; a last part without "/" after it names the file.
    // Made name by name below the game folder, never through a link.
    gamefolder::MakeFolders(gamefolder::OpenRoot(ExeFolder).Get(), folder, false);
    s.targetFolderText = folder;
    s.targetPath = CollapseDoubleSlashes(ExeFolder + folder);
    s.workFolder = ExeFolder;
    s.resultMode = request.resultVariable;
    s.startTime = std::max(0, ZiDaz::ReadMillisecondClock());
    s.receivedBytes = 0;
    s.bytesPerSecond = 0;
    s.elapsedSeconds = 0;
    s.remainingSeconds = 0;
    s.tempPath = s.workFolder + s.fileName + "_tmp";
    s.status = 0;
    s.errorTitle.clear();
    s.errorText.clear();
    s.errorLocation.clear();
    s.codePageLocale = GameCodePageLocale();
    s.proxyHost = GameIniSettings.ProxyHost;
    s.proxyPort = GameIniSettings.ProxyPort;
    s.httpStatus = -1;
    TheGameSystem.httpStatus = -1;

    s.workerEnded = false;
    try {
        s.worker = std::thread([&s] {
            RunDownloadThread(s);
            s.workerEnded = true;
        });
    } catch (const std::system_error&) {
        s.workerEnded = true;
        FinishDownload(nullptr, nullptr, nullptr);
    }
    return true;
}

void RunDownloadThread(DownloadStateData& state) {
    int tempFd = -1;
    HMODULE module = nullptr;
    RunRequest(state, tempFd, module);
    if (tempFd >= 0) host::at::Close(tempFd);
    if (state.status.load() != 1) state.status = -1;
    CloseAllHandles(state);
    if (module) FreeLibrary(module);
}

void PollDownload() {
    DownloadStateData& s = DownloadState;
    // Read the end mark before the figures: a worker that ends between the
    // two reads would otherwise leave this frame's status and HTTP code stale
    // while the wait it ends is already cleared.
    const bool ended = s.workerEnded;
    const std::int32_t total = s.totalBytes;
    DownloadProgress.receivedBytes = s.receivedBytes;
    DownloadProgress.totalBytes = total == kUnknownDownloadLength ? -1 : total;
    DownloadProgress.bytesPerSecond = s.bytesPerSecond;
    DownloadProgress.elapsedSeconds = s.elapsedSeconds;
    DownloadProgress.remainingSeconds = s.remainingSeconds;
    DownloadProgress.status = s.status;
    if (!s.busy) return;
    TheGameSystem.httpStatus = s.httpStatus;
    if (!ended) return;
    JoinWorker(s);
    if (s.status.load() == 1) {
        if (s.resultMode > 0) TheVariables.SetString(s.resultMode, nullptr, s.responseText);
        s.busy = false;
        if (s.statusFlag) *s.statusFlag = 0;
        s.statusFlag = nullptr;
        return;
    }
    const std::string title = s.errorTitle;
    const std::string text = s.errorText;
    const std::string location = s.errorLocation;
    FinishDownload(title.c_str(), text.c_str(), location.c_str());
}

void AbortDownload() {
    DownloadStateData& s = DownloadState;
    if (!s.worker.joinable()) return;
    if (s.workerEnded) {
        // Nothing runs any more, but the result is not taken yet: an aborted download delivers
        // nothing, also one that ended since the last poll. Left to the next poll, its text went
        // into the string variable of the game that the reset key had just started, or arrived
        // after the script had given the download up.
        JoinWorker(s);
    } else {
        s.aborting = true;
        CloseAllHandles(s);
        JoinWorker(s);
    }
    FinishDownload(nullptr, nullptr, nullptr);
    DownloadProgress.status = -1;
}

void FinishDownload(const char* title, const char* text, const char* location) {
    DownloadStateData& s = DownloadState;
    const std::string first = title ? title : "";
    const std::string second = text ? text : "";
    const std::string third = location ? location : "";
    if (!first.empty() || !second.empty() || !third.empty()) {
        ReportRuntimeError(true, first, second, third);
    }
    CloseAllHandles(s);
    if (!s.noFile) DeleteTemporaryFile(s);
    s.totalBytes = -1;
    s.receivedBytes = -1;
    s.status = -1;
    s.busy = false;
    if (s.statusFlag) *s.statusFlag = 0;
    s.statusFlag = nullptr;
}

std::int32_t DownloadFigure(std::int32_t n) {
    switch (n) {
        case 43:
            return DownloadProgress.receivedBytes;
        case 44:
            return DownloadProgress.totalBytes;
        case 45:
            return DownloadProgress.bytesPerSecond;
        case 46:
            return DownloadProgress.elapsedSeconds;
        case 47:
            return DownloadProgress.remainingSeconds;
        case 48:
            return DownloadProgress.status;
        default:
            return 0;
    }
}
