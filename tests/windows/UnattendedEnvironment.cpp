// The runtime's tests on Windows run where a window would show every message box and report and
// wait for a click nobody gives (Wine under Xvfb in CI): the run is unattended, as it is on Linux
// without a display. A box's text goes to standard error; tests that capture boxes still install
// their own handler over this one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"

namespace {

void PrintMessageBox(const std::u16string& text, const std::u16string& caption) {
    const std::string line = ConvertWideToUtf8(caption.c_str());
    std::fprintf(stderr, "message box: %s: %s\n", line.c_str(), ConvertWideToUtf8(text.c_str()));
}

[[maybe_unused]] const bool kUnattended = [] {
    SetShellMessageBoxHandler(PrintMessageBox);
    SetRunUnattended(true);
    return true;
}();

// Wine's XInput keeps a thread of its own running after its last FreeLibrary, and that thread then
// runs in unmapped code and ends the process at some later test. The library unloads XInput at
// every end, so the program holds one load of each XInput DLL for its whole life.
[[maybe_unused]] const bool kXInputHeld = [] {
    for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"})
        LoadLibraryA(name);
    return true;
}();

}  // namespace
