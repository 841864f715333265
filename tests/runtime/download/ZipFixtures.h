// ZIP archives made at test time with minizip's writer: each entry stored or deflated, with any
// name (hostile ones included) and the UTF-8 name flag when asked.
#pragma once

#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/base/HostSystem.h"

namespace shell_test {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool utf8Name = false;
};

// Writes the archive; false when the writer fails.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, e.deflate ? Z_DEFLATED : 0, e.deflate ? 6 : 0,
                                           0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, 0, e.utf8Name ? 0x800 : 0, 0) == ZIP_OK;
        ok = ok && (e.data.empty() ||
                    zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) ==
                        ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// `path` is UTF-8, as the runtime's paths are (on Windows too).
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(host::PathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(host::PathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace shell_test
