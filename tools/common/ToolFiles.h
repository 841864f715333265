// How our tools write their output files. A file is written whole into a temporary file beside
// it and renamed over the name only when every byte is on disk, so a failed write leaves the old
// file as it was; nothing is ever written through a symbolic link: a link (or a folder) already
// at the name is left alone and the file is refused, and the folders inside an output folder are
// opened without following links.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::tools {

// A folder opened for writing into it; closed with the object. An invalid one (fd() < 0) comes
// from a failed open.
class OutputFolder {
  public:
    // The folder at `path` as the user names it (links in that path are followed: they are the
    // user's choice), made when missing if `make`.
    static OutputFolder Open(const std::string& path, bool make, std::string* why);
    // The folder `name` inside this one, made when missing; never through a link.
    OutputFolder Subfolder(const std::string& name, std::string* why) const;

    OutputFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
        other.fd_ = -1;
    }
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// Writes the file `name` (a single name, no separator) in `folder` as described above: true, or
// false with the reason in `why` (nothing written, any old file unchanged).
bool WriteFileInFolder(const OutputFolder& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, std::string* why);

// Writes the file at `path`: its folder as the user names it (made when missing, as a first
// "encode" into a new game's "Data/" needs), the file itself as above.
bool WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string* why);
// Writes the file `base`/`relative`: `base` as the user names it (made when missing), the folders
// of `relative` ("MapData/Map001.mps", "/"-separated, no "." or "..") made inside it without
// following links, the file itself as above.
bool WriteOutputFileBelow(const std::string& base, const std::string& relative,
                          const std::vector<std::uint8_t>& bytes, std::string* why);

}  // namespace velk::tools
