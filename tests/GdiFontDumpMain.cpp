// gdi_font_dump TABLE: prints the dump of the platform layer's GDI font entries over the table
// (tests/GdiFontDump.h), for the Windows tests to compare with the same dump over Wine's GDI.
#include <fstream>
#include <iostream>
#include <sstream>

#include "GdiFontDump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: gdi_font_dump TABLE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "gdi_font_dump: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> errors;
    const gdi_font_dump::Table table = gdi_font_dump::ReadTable(text.str(), &errors);
    for (const std::string& line : errors)
        std::cerr << "gdi_font_dump: unreadable: " << line << "\n";
    const std::string dump = gdi_font_dump::Dump(table);
    if (!errors.empty() || dump.empty()) return 1;
    std::cout << dump;
    return 0;
}
