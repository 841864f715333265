// The download command (an HTTP request handed to the download worker, or an address opened in
// the browser) and the file command (screenshots, folders, copies and deletes inside the game
// folder, and an extra wait of the frame loop). Every path they take stays inside the game
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/download/DownloadWorker.h"

class Game_Interpreter;

inline constexpr std::int32_t kDownloadCode = 260;
inline constexpr std::int32_t kFileOperationCode = 1000;

bool CommandDownload(Game_Interpreter& interpreter);
bool CommandFileOperation(Game_Interpreter& interpreter);

// Opens an address in the system's browser through the shell's "open" (on Linux the platform
// layer's shell hands it to the desktop's opener, xdg-open). False when no opener took it.
bool OpenUrlInBrowser(const std::string& url);

// What the commands reach outside the script. By default the library, the download worker and
// the system's browser; tests may put doubles in.
struct FileCommandServices {
    bool (*startDownload)(const DownloadRequest& request, std::int32_t* waitFlag);
    // False (or left null) when the address could not be opened: the command reports it.
    bool (*openUrl)(const std::string& url);
    // The whole screen saved as JPEG (quality 85) or PNG (level 6); false on failure.
    bool (*saveScreenJpeg)(const std::string& name);
    bool (*saveScreenPng)(const std::string& name);
};
FileCommandServices& GetFileCommandServices();
void ResetFileCommandServices();

// 1 while a download started with "wait" runs (the download worker clears it at the end); an
// interpreter that started one waits while it is set.
extern std::int32_t DownloadWaitFlag;

// Plugs both handlers into the dispatcher's table.
void InstallFileCommands();
