/*
 * Connects the data-file readers to the file system and to the user through one shared table of
 * function pointers. The table is built with its defaults on first use and handed out by
 * reference, so assigning to a member replaces that service for later calls.
 * InstallRuntimeErrorReporting overwrites three entries and ResetDataFileServices overwrites the
 * whole table, so a reset after the install drops the installed reports.
 */
#include "runtime/data/DataFileIo.h"

#include <cstdlib>
#include <iostream>

#include "platform/Kernel32.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileBuffer.h"

// Data files are read through the library, so that a folder standing for an archive is looked
// into.
bool ReadWholeDataFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    return ReadLibraryFile(path, bytes);
}

bool ReadWholeDataFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::size_t wholeLimit, std::uint64_t& size) {
    return ReadLibraryFileWithin(path, bytes, wholeLimit, size);
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    const std::u16string wideFrom = ConvertUtf8ToWide(from.c_str());
    const std::u16string wideTo = ConvertUtf8ToWide(to.c_str());
    // MoveFileW itself fails when the target exists, so no separate existence check is needed that
    // another process could slip past.
    return platform::kernel32::MoveFileW(wideFrom.c_str(), wideTo.c_str()) != FALSE;
}

std::string MoveDamagedFile(const std::string& path) {
    if (path.empty()) return {};
    std::string target = path + ".broken";
    for (int attempt = 0; attempt < kDamagedFileRenameAttempts; ++attempt) {
        if (RenameWithoutReplacing(path, target)) return target;
        // For "a.dat" the names run "a.dat.broken", "a.dat.brokenx" and so on, the 32nd ending in
        // 31 x's. Any failure moves on to the next name, so a missing source uses up every
        // attempt.
        target += 'x';
    }
    return {};
}

namespace {

void DefaultMessageBox(const std::string& text, const std::string& caption) {
    const std::u16string wideText = ConvertUtf8ToWide(text.c_str());
    ShowShellMessageBox(wideText, ConvertUtf8ToWide(caption.c_str()));
}

void DefaultReport(const std::string& line1, const std::string& line2, const std::string& line3) {
    std::cerr << line1 << "\n" << line2 << "\n" << line3 << "\n";
}

std::string DefaultScriptLocation() {
    return {};
}

void DefaultExit(int code) {
    // std::exit runs static destructors but does not unwind the stack, so the calling reader's
    // locals are not destroyed.
    std::exit(code);
}

DataFileServices& Services() {
    // The values follow the member order of DataFileServices; reportBeforeExit is left out and
    // stays null.
    static DataFileServices services{DefaultMessageBox, DefaultReport, DefaultScriptLocation,
                                     DefaultExit, MoveAsideAndReportDamagedFile};
    return services;
}

}  // namespace

DataFileServices& GetDataFileServices() {
    return Services();
}

void ResetDataFileServices() {
    // Assigns into the existing object, so references obtained earlier stay valid.
    Services() = DataFileServices{DefaultMessageBox, DefaultReport, DefaultScriptLocation,
                                  DefaultExit, MoveAsideAndReportDamagedFile};
}

void InstallRuntimeErrorReporting() {
    DataFileServices& s = GetDataFileServices();
    // The lambda captures nothing, which lets it convert to the plain function pointer the table
    // holds.
    s.reportRuntimeError = [](const std::string& line1, const std::string& line2,
                              const std::string& line3) {
        ReportRuntimeError(true, line1, line2, line3);
    };
    s.reportBeforeExit = [](const std::string& line1, const std::string& line2,
                            const std::string& line3) { ReportBeforeExit(line1, line2, line3); };
    s.scriptLocation = GetScriptLocationText;
}
