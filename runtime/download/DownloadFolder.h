// The two file-system steps of the download feature: the pending download folder
// "_NetDownloadData" inside the data folder, applied to the data folder at the next start, and
// the extraction of a downloaded ZIP archive into a folder of the game.
//
// Paths are the runtime's UTF-8 paths with "/" separators. Nothing here writes outside the folder
// it was given: ZIP entries whose names climb out of the destination ("..", a leading separator,
// a drive) are refused, every folder made and every file written below the destination is
// reached name by name without following a link (GameFolderFiles.h), so a link in the
// destination, or in the data folder that receives the pending downloads, is never written
// through; a file whose data turns out damaged never replaces the file that was there before.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Moves everything in DataPath + "_NetDownloadData" into the data folder (files replaced, folders
// merged), then removes the folder when it is empty. Silent; a move that stops half way leaves
// the rest for the next start.
void ApplyDownloadedData();

// Moves the contents of `source` into `destination` (created when missing), folder by folder:
// files replace files of the same name (the single match ignoring case), never a link, emptied
// source folders are removed. Entries whose names begin with "." and symbolic links stay where they
// are. 1 on success, 0 when the source is missing, equals the destination (ignoring case), or a
// file or folder could not be moved.
int MoveFolderContents(const std::string& source, const std::string& destination);

struct ZipExtractReport {
    int filesWritten = 0;
    // The files written, by their entry names (relative to the destination, "/" separators).
    std::vector<std::string> writtenNames;
    // Entries that would land outside the destination, or whose names cannot be file names.
    std::vector<std::string> refusedNames;
    // Entries that could not be written (a folder in the way, no permission).
    int filesFailed = 0;
    // The archive's directory or an entry's data is damaged.
    bool damaged = false;
    // The file entry that could not be opened, which ended the extraction: the entries after it
    // were not extracted. Empty when every entry was reached.
    std::string stoppedAt;
    // A ZIP bomb: the entries inflate to more than the limit, or several share one stretch of
    // the archive's data. Nothing is extracted when the directory shows it; when only the data
    // does, extraction stops there and the entry that passed the limit is not kept.
    bool tooLarge = false;
    // The stop flag was raised: the entries from there on were not extracted.
    bool stopped = false;
};

// An archive of more entries than this is refused whole, as a bomb is: no game downloads so many
// files at once, and each costs a file on disk.
inline constexpr std::uint64_t kMaxZipEntries = 65535;
// An entry that inflates to more than this many times its compressed size is refused as a bomb
// when it inflates to more than kZipRatioFloor bytes (smaller entries cannot fill a disk), and so
// is an archive whose entries together do, past kZipTotalRatioFloor bytes.
inline constexpr std::uint64_t kMaxZipRatio = 200;
inline constexpr std::uint64_t kZipRatioFloor = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kZipTotalRatioFloor = std::uint64_t{64} << 20;

// No bound on what an archive may inflate to.
inline constexpr std::int64_t kNoZipByteLimit = INT64_MAX;

// Extracts every entry of the archive into `destinationFolder` (created as needed); folders
// first, then each file through a temporary name renamed over the old file once its data checked
// out. A file entry that cannot be opened ends the extraction there (`stoppedAt`); the files
// already written stay. False only when the archive cannot be opened at all; `report` (when
// given) tells what else went wrong.
// At most `byteLimit` bytes are written in all.
// When `stop` is given and becomes true, the extraction ends before the next entry or piece of one
// (the entry being written is not kept) and `stopped` is set.
bool ExtractZipArchive(const std::string& archivePath, const std::string& destinationFolder,
                       ZipExtractReport* report = nullptr, std::int64_t byteLimit = kNoZipByteLimit,
                       const std::atomic<bool>* stop = nullptr);
// The same into an open folder (a descriptor); every folder an entry makes and every file it
// writes is checked below it, links included, before it is made or written.
bool ExtractZipArchiveInto(const std::string& archivePath, int destinationFolder,
                           ZipExtractReport* report = nullptr,
                           std::int64_t byteLimit = kNoZipByteLimit,
                           const std::atomic<bool>* stop = nullptr);

// Creates every folder of `path` up to its last "/" that does not exist yet; false when one
// cannot be created.
bool CreatePathFolders(const std::string& path);

bool PathExists(const std::string& path);

// A ZIP entry name as a relative UTF-8 path with "/" separators, or false when it is refused.
// Names are in the code page 932 unless the entry says UTF-8 (flag bit 11); a backslash that is
// the second byte of a two-byte character is no separator. `isFolder` is set for a name that
// ends in a separator.
bool ZipEntryPath(const std::string& rawName, bool utf8, std::string& relative, bool& isFolder);

// Creates `name` for writing, never over a file that exists: when it exists, `name` with 1, 2, 3
// ... appended; the name made in `created`. The descriptor, or -1.
int CreateNewFile(const std::string& name, std::string& created);
