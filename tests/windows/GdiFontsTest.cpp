// The GDI font entries the library calls (text metrics, glyph bitmaps, kerning pairs, face
// enumeration), asked of the system's GDI here and of the Linux platform layer by the Linux
// build's gdi_font_dump, over the same table (gdi-font-cases.txt) and the same free faces: the
// fonts the demo draws with, a table of cell and em heights, and the metrics of many sizes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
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

// Wine's GDI draws nothing for a glyph that the hinter flattened to a line (the default gothic
// face's underscore at 9 to 12 and 16 to 20 pixels): it gives the one-pixel-thick box without
// bits, where Windows and the Linux layer draw the stroke a pixel thick. Such a glyph is compared
// by its box: the number of the Linux layer's ink rows after its header line when `linuxLine` is
// that glyph drawn in the box `windowsLine` gives, else -1.
int FlatGlyphInkRows(const std::string& linuxLine, const std::string& windowsLine) {
    unsigned code = 0, format = 0, width = 0, rows = 0, wCode = 0, wFormat = 0, wWidth = 0,
             wRows = 0;
    int left = 0, advanceX = 0, advanceY = 0, from = 0, wLeft = 0, wTop = 0, wAdvanceX = 0,
        wAdvanceY = 0;
    if (std::sscanf(windowsLine.c_str(),
                    "glyph U+%X format %u box %ux%u origin %d,%d advance %d,%d", &wCode, &wFormat,
                    &wWidth, &wRows, &wLeft, &wTop, &wAdvanceX, &wAdvanceY) != 8 ||
        std::sscanf(linuxLine.c_str(),
                    "glyph U+%X format %u width %u left %d advance %d,%d ink rows %u from %d",
                    &code, &format, &width, &left, &advanceX, &advanceY, &rows, &from) != 8) {
        return -1;
    }
    const bool flat = wWidth == 1 || wRows == 1;
    const bool same = code == wCode && format == wFormat && width == wWidth && left == wLeft &&
                      advanceX == wAdvanceX && advanceY == wAdvanceY && rows <= wRows &&
                      from <= wTop;
    return flat && same ? static_cast<int>(rows) : -1;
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
    // Walked side by side: a flat glyph has ink rows on the Linux side only.
    std::size_t first = 0, firstWindows = 0, differing = 0;
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if (i < a.size() && j < b.size()) {
            if (a[i] == b[j]) {
                ++i, ++j;
                continue;
            }
            const int inkRows = FlatGlyphInkRows(a[i], b[j]);
            if (inkRows >= 0) {
                i += 1 + static_cast<std::size_t>(inkRows), ++j;
                continue;
            }
        }
        if (differing++ == 0) first = i, firstWindows = j;
        ++i, ++j;
    }
    if (differing != 0) {
        // The font and glyph the first difference is in, and the lines around it.
        std::string where;
        for (std::size_t i = 0; i <= first && i < a.size(); ++i) {
            if (a[i].rfind("font ", 0) == 0 || a[i].rfind("glyph ", 0) == 0) where += a[i] + "\n";
            if (a[i].rfind("font ", 0) == 0) where = a[i] + "\n";
        }
        std::string context;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t i = first + k, j = firstWindows + k;
            context += "  Linux:   " + (i < a.size() ? a[i] : "(end)") + "\n";
            context += "  Windows: " + (j < b.size() ? b[j] : "(end)") + "\n";
        }
        ADD_FAILURE() << differing << " of " << a.size() << " lines differ; the first, line "
                      << first + 1 << ", after\n"
                      << where << context;
    }
}

}  // namespace
