// The GDI font entries the library calls (text metrics, glyph bitmaps, kerning pairs, face
// enumeration), asked of the system's GDI here and of the Linux platform layer by the Linux
// build's gdi_font_dump, over the same table (gdi-font-cases.txt) and the same free faces: the
// fonts the demo draws with, a table of cell and em heights, and the metrics of many sizes.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GdiFontDump.h"
#include "Source/Library/Main/HostPrograms.h"
#include "tests/windows/Wine.h"
#include "windows/LinuxFaces.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(GdiFonts, TheSystemsGdiAnswersAsTheLinuxPlatformLayer) {
    if (!velk_test::RunningUnderWine() || !velk_test::UseTheLinuxFaces()) {
        GTEST_SKIP() << "the system's own fonts answer: no Linux faces to compare with";
    }
    const fs::path cases =
        fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/windows/gdi-font-cases.txt");
    std::ifstream in(cases, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> errors;
    const gdi_font_dump::Table table = gdi_font_dump::ReadTable(text.str(), &errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    const std::string here = gdi_font_dump::Dump(table);
    ASSERT_FALSE(here.empty());
    const std::vector<std::uint8_t> output = velk_test::HostOutput(
        "'" + std::string(VELK_GDI_FONT_DUMP) + "' '" + velk_test::HostPath(cases) + "'");
    const std::string linuxDump(output.begin(), output.end());
    ASSERT_FALSE(linuxDump.empty()) << "gdi_font_dump gave nothing";
    const std::vector<std::string> a = Lines(linuxDump), b = Lines(here);
    std::size_t first = 0, differing = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const bool same = i < a.size() && i < b.size() && a[i] == b[i];
        if (!same && differing++ == 0) first = i;
    }
    if (differing != 0) {
        // The font and glyph the first difference is in, and the lines around it.
        std::string where;
        for (std::size_t i = 0; i <= first && i < a.size(); ++i) {
            if (a[i].rfind("font ", 0) == 0 || a[i].rfind("glyph ", 0) == 0) where += a[i] + "\n";
            if (a[i].rfind("font ", 0) == 0) where = a[i] + "\n";
        }
        std::string context;
        for (std::size_t i = first; i < first + 4; ++i) {
            context += "  Linux:   " + (i < a.size() ? a[i] : "(end)") + "\n";
            context += "  Windows: " + (i < b.size() ? b[i] : "(end)") + "\n";
        }
        ADD_FAILURE() << differing << " of " << a.size() << " lines differ; the first, line "
                      << first + 1 << ", after\n"
                      << where << context;
    }
}

}  // namespace
