// The runtime's tests on Windows run where a window would show every message box and report and
// wait for a click nobody gives (Wine under Xvfb in CI): the run is unattended, as it is on Linux
// without a display. A box's text goes to standard error; tests that capture boxes still install
// their own handler over this one.
#include <gtest/gtest.h>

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

}  // namespace
