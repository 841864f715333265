// How our tools read and write files. A file is written whole into a temporary file of our own
// beside it and only then given its name, so that a failed write leaves nothing half written and
// no byte is ever written into a file that was already there: a hard link at the name (a second
// name of a file elsewhere) keeps its bytes. Nothing is written through a symbolic link, and the
// folders inside a folder are opened without following links. A name that is taken is either
// replaced (the file the user named on the command line, a data folder the tool rebuilds) or
// refused and reported (names that come from what the tool reads: a game's files, an archive's
// entries), as the caller asks.
//
// Reading a game's files follows the player's own rule: a symbolic link, anything but a regular
// file, and a regular file with more than one name (a hard link, which may be any file on the
// disk, such as a key in the user's home folder) are refused.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::tools {

// An open folder, read and written by name; closed with the object. An invalid one (fd() < 0)
// comes from a failed open.
class Folder {
  public:
    // The folder at `path` as the user names it (links in that path are followed: they are the
    // user's choice), made when missing if `make`.
    static Folder Open(const std::string& path, bool make, std::string* why);
    // The folder `name` inside this one, made when missing if `make`; never through a link.
    Folder Subfolder(const std::string& name, bool make, std::string* why) const;
    // The folder `name` made now inside this one: false (and an invalid folder) when the name is
    // taken, so that the folder is ours alone.
    Folder NewSubfolder(const std::string& name, std::string* why) const;

    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
        other.fd_ = -1;
    }
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// What to do when the name a file is written to is taken.
enum class OnClash {
    // A file there is replaced by the new one (its other names, if any, keep the old bytes); a
    // symbolic link or a folder there is refused.
    Replace,
    // Whatever is there (a file, a link, a folder) stays as it is, and the file is refused.
    Refuse,
};

// Writes the file `name` (a single name, no separator) in `folder` as described above: true, or
// false with the reason in `why` (nothing written, anything at the name unchanged).
bool WriteFileInFolder(const Folder& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, OnClash onClash, std::string* why);

// Writes the file at `path` the user named, replacing a file there: its folder as the user names
// it (made when missing, as a first "encode" into a new game's "Data/" needs), the file itself as
// above.
bool WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string* why);
// Writes the file `base`/`relative`, replacing a file there: `base` as the user names it (made
// when missing), the folders of `relative` ("MapData/Map001.mps", "/"-separated, no "." or "..")
// made inside it without following links, the file itself as above.
bool WriteOutputFileBelow(const std::string& base, const std::string& relative,
                          const std::vector<std::uint8_t>& bytes, std::string* why);

// Reads the file `name` of `folder` whole, refusing what the player refuses (see above): true, or
// false with the reason in `why`.
bool ReadFileInFolder(const Folder& folder, const std::string& name,
                      std::vector<std::uint8_t>& bytes, std::string* why);

// An entry of a folder as it is itself (a link is not followed).
struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    // The time of the last write, in the system's own units.
    std::int64_t modified = 0;
    // The names the file has (1 where the system cannot tell).
    std::uint64_t links = 1;
};
// The entries of `folder` other than "." and "..", sorted by name: true, or false with the reason
// in `why`.
bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::string* why);

// Whether `inner` is the folder `outer` itself or a folder anywhere below it (by the folders'
// identity, not their names: a link or a second mount of the same folder is no way round).
bool IsSameOrInside(const Folder& inner, const Folder& outer);
// Whether the two are the same folder.
bool IsSameFolder(const Folder& a, const Folder& b);
// Whether the path `place` (a folder, or where one would be made) is the folder `outer` or lies
// inside it: as it is spelt (a link inside `outer` that leads elsewhere is still the game's, not
// the user's, choice) or by the identity of the nearest folder on the path that exists.
bool PlaceIsSameOrInside(const std::string& place, const Folder& outer);

// Removes the folder `name` of `folder` with everything in it, a link in it removed as a link
// (never what it points to): true when it is gone.
bool RemoveFolderTree(const Folder& folder, const std::string& name);

}  // namespace velk::tools
