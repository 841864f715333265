// The download worker: one HTTP or HTTPS request at a time (GET, or POST with a body), run on a
// thread of its own so that the game keeps running. The main thread starts it, polls it once per
// frame (publishing the figures the event script reads as system variables 43 to 48), and takes
// its result when the thread has ended: the response saved as a file inside the game folder,
// stored into a string variable, or extracted as a ZIP archive into a folder of the game.
//
// The request goes through "wininet.dll" bound by name; without it every download fails quietly.
// The shut-down, the F12 reset and a script writing -1 to system variable 48 abort a running
// download: its handles are closed, which stops the transfer, and the thread is waited for before
// anything it uses is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/WinInet.h"

struct DownloadRequest {
    std::string url;
    // Folder or file, relative to the game folder: a text ending in "/" names a folder that
    // receives the URL's file name; otherwise its last part names the file.
    std::string path;
    // 1: the response is not written to a file (only kept for a string variable).
    std::int32_t flag = 0;
    // Above 0: the string variable that receives the text; -5: extract the response as a ZIP
    // archive into the folder; anything else: save the response as a file.
    std::int32_t resultVariable = 0;
    bool post = false;
    std::string body;
    // The received text is in the game's code page and is converted to UTF-8 before it is stored.
    bool codePageText = true;
    // The locale of the code page the URL was put into for the request; empty when it is UTF-8.
    // The file name taken from the URL, and the URL a report shows, are read back into UTF-8, as
    // every path and report of the game is.
    std::string urlLocale;
};

// Content length standing for "the server sent none".
inline constexpr std::int32_t kUnknownDownloadLength = 100000000;

struct DownloadStateData {
    bool busy = false;
    bool usePost = false;
    std::string fileName;
    bool noFile = false;
    // -1 idle or failed, 0 running, 1 finished. The figures are written by the worker and read
    // by the main thread every frame.
    std::atomic<std::int32_t> status{-1};
    std::atomic<std::int32_t> receivedBytes{0};
    std::atomic<std::int32_t> totalBytes{0};
    std::atomic<std::int32_t> bytesPerSecond{0};
    std::atomic<std::int32_t> elapsedSeconds{0};
    std::atomic<std::int32_t> remainingSeconds{0};
    std::int32_t startTime = 0;
    std::int32_t resultMode = 0;
    std::string targetPath;
    // The folder text (with "/" separators) that `targetPath` appends to the game folder.
    std::string targetFolderText;
    std::string url;
    std::string workFolder;
    std::int32_t* statusFlag = nullptr;
    std::string tempPath;
    // The temporary file was made by this download (only then is it deleted).
    bool tempCreated = false;
    std::string postContent;
    bool convertToUtf8 = false;
    // The game's code page, taken on the main thread at the start.
    std::string codePageLocale;
    // The proxy choice of "Game.ini", taken at the start.
    std::string proxyHost;
    std::string proxyPort;
    std::atomic<HINTERNET> internetHandle{nullptr};
    std::atomic<HINTERNET> connection{nullptr};
    std::atomic<HINTERNET> request{nullptr};
    // The HTTP status of the request: -1 until its status line has been read. The poll copies it
    // into the game system.
    std::atomic<std::int32_t> httpStatus{-1};
    // Set by AbortDownload before it closes the handles.
    std::atomic<bool> aborting{false};
    // The files the worker wrote, relative to the game folder; the main thread takes them when
    // it joins the worker.
    std::vector<std::string> writtenFiles;
    std::string errorTitle;
    std::string errorText;
    std::string errorLocation;
    std::string responseText;
    std::thread worker;
    std::atomic<bool> workerEnded{true};

    // At the end of the process a worker still running is told to stop and left to the exit.
    ~DownloadStateData();
};
extern DownloadStateData DownloadState;

// The figures system variables 43 to 48 read, refreshed by every poll.
struct DownloadProgressFigures {
    std::int32_t receivedBytes = 0;
    // -1 when the server sent no length.
    std::int32_t totalBytes = 0;
    std::int32_t bytesPerSecond = 0;
    std::int32_t elapsedSeconds = 0;
    std::int32_t remainingSeconds = 0;
    std::int32_t status = -1;
};
extern DownloadProgressFigures DownloadProgress;

// False when a download is already running; true otherwise, also when the request was refused
// with a report. `statusFlag` (when given) is 1 until the download ends.
bool StartDownload(const DownloadRequest& request, std::int32_t* statusFlag);
// Once per frame: publishes the figures and takes the result of an ended worker.
void PollDownload();
// Stops a running download at once (no report).
void AbortDownload();
// Ends the download: reports the texts that are not empty, releases what it holds, clears the
// busy state and the caller's flag. Null texts count as empty.
void FinishDownload(const char* title, const char* text, const char* location);
// The worker's body.
void RunDownloadThread(DownloadStateData& state);

// The most a download saved as a file may hold: far beyond any file a game fetches, and what the
// figures of system variables 43 and 44 can show. Tests lower it.
inline constexpr std::int64_t kDefaultDownloadFileCap = 2147483647;
extern std::int64_t DownloadFileCap;
// The disk space a download always leaves free for the game's saves and settings.
inline constexpr std::int64_t kDownloadFreeSpaceMargin = std::int64_t(64) << 20;
// The limit of a download saved as a file into `folder`: the cap, or the free space there less the
// margin when that is smaller. A larger answer stops, loses its partial file and is reported.
std::int64_t DownloadFileLimit(const std::string& folder);

// System variables 43 to 48 (received, total, speed, elapsed, remaining, status).
std::int32_t DownloadFigure(std::int32_t n);

// The file name a URL saves to: what follows the last "/" of the part before the first "?"
// ("index.htm" when that ends in "/"). Empty when there is none or it cannot be a file name.
std::string DownloadFileName(const std::string& url);
// The request flags for a URL scheme (INTERNET_SCHEME_HTTP or _HTTPS); 0 for any other.
DWORD DownloadRequestFlags(int scheme);
// The content type and body that a POST text stands for ("<<CONTENT>>type<<CONTENT_END>>body",
// else the form type and the whole text).
void SplitPostContent(const std::string& text, std::string& contentType, std::string& body);
