/*
 * Sends a message to the installed handler or else to the platform's box; the handler and the
 * unattended flag are atomics, so threads can share them.
 */
#include "runtime/base/ShellMessages.h"

#include <atomic>

#include "platform/User32.h"

namespace {
std::atomic<ShellMessageBoxHandler> messageBoxHandler{nullptr};
std::atomic<bool> runUnattended{false};
}  // namespace

void ShowShellMessageBox(const std::u16string& text, const std::u16string& caption) {
    // Loaded once, so a swap between test and call cannot yield null.
    if (ShellMessageBoxHandler handler = messageBoxHandler.load()) {
        handler(text, caption);
        return;
    }
    // Without a display the platform writes the box to standard error and answers at once.
    platform::user32::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

// Returns the previous handler for restoring; null selects the platform's box.
ShellMessageBoxHandler SetShellMessageBoxHandler(ShellMessageBoxHandler handler) {
    return messageBoxHandler.exchange(handler);
}

bool WindowCanShowReports() {
    return !runUnattended.load() && platform::user32::DisplayAvailable();
}

void SetRunUnattended(bool unattended) {
    runUnattended = unattended;
}
