// velk-archive: packs a folder into an archive of the library's format and unpacks an archive
// into a folder through the library's own reader.
//
//   velk-archive pack FOLDER ARCHIVE [--generation 10|11|12 | --key TEXT | --no-key]
//                     [--compress both|lz|huffman|none] [--huffman-kb K] [--charset utf8|sjis]
//                     [--plain-head] [--always-compress]
//   velk-archive unpack ARCHIVE FOLDER [--key TEXT | --generation 10|11|12]
//
// The player reads an archive with the key of the generation its header marks, so by default
// `pack` writes an archive of the newest generation, 12, with that generation's key: the archive
// the player reads. "--key TEXT" scrambles with a key of one's own instead (the library's reader
// takes it when given the key; the player does not) and "--no-key" scrambles nothing. `unpack`
// reads an archive with the key of its generation unless a key is given.
//
// A packed folder whose "BasicData" holds text icons ("icon???.png") and no icon list gets one
// ("EncodedIconList.xxxxx"): the player finds a packed game's icons only through it.
//
// A tree the library could not read back whole is refused and nothing is written; an unpack
// reports every entry it leaves out and then exits with 1.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "runtime/data/ArchiveGenerationKeys.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/common/ToolUsage.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  velk-archive pack FOLDER ARCHIVE [--generation 10|11|12 | --key TEXT | --no-key]\n"
    "                    [--compress both|lz|huffman|none] [--huffman-kb K]\n"
    "                    [--charset utf8|sjis] [--plain-head] [--always-compress]\n"
    "  velk-archive unpack ARCHIVE FOLDER [--key TEXT | --generation 10|11|12]\n"
    "  velk-archive --help\n"
    "pack writes an archive of generation 12 with its key unless told otherwise: the archive the\n"
    "player reads. unpack reads an archive with the key of the generation its header marks.\n";

int Usage() {
    return velk::tools::PrintUsage(kUsage, false);
}

// The key generation an archive's header marks (10, 11 or 12), or 0 when the file is not an
// archive of a generation the player knows.
int MarkedGeneration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[48] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    if (header[0] != 'D' || header[1] != 'X' || header[2] != 8 || header[3] != 0) return 0;
    return archive_keys::GenerationOfMark(static_cast<std::uint16_t>(header[46] | header[47] << 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if (argc < 4) return Usage();
    const std::string command = argv[1];
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    // A tool leaves no "Log.txt" behind in the folder it runs in.
    ZiDaz::EnableLogOutput(0);
    velk::archive::WriteOptions options;
    // A packed game keeps its text icons.
    options.textIconList = true;
    std::optional<std::string> key;
    int generation = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--key" && hasValue) {
            key = argv[++i];
        } else if (option == "--generation" && hasValue) {
            generation = std::atoi(argv[++i]);
            if (generation < 10 || generation > 12) return Usage();
        } else if (option == "--no-key" && command == "pack") {
            options.scramble = false;
        } else if (option == "--compress" && hasValue && command == "pack") {
            const std::string value = argv[++i];
            if (value == "both") {
                options.compression = velk::archive::Compression::LzHuffman;
            } else if (value == "lz") {
                options.compression = velk::archive::Compression::Lz;
            } else if (value == "huffman") {
                options.compression = velk::archive::Compression::Huffman;
            } else if (value == "none") {
                options.compression = velk::archive::Compression::None;
            } else {
                return Usage();
            }
        } else if (option == "--huffman-kb" && hasValue && command == "pack") {
            int k = std::atoi(argv[++i]);
            if (k < 1 || k > 255) return Usage();
            options.huffmanKilobytes = static_cast<std::uint8_t>(k);
        } else if (option == "--charset" && hasValue && command == "pack") {
            const std::string value = argv[++i];
            if (value == "utf8") {
                options.charset = ZiDaz::CharEncoding::Utf8;
            } else if (value == "sjis") {
                options.charset = ZiDaz::CharEncoding::ShiftJis;
            } else {
                return Usage();
            }
        } else if (option == "--plain-head" && command == "pack") {
            options.compressHead = false;
        } else if (option == "--always-compress" && command == "pack") {
            options.keepSmaller = false;
        } else {
            return Usage();
        }
    }
    if (generation != 0 && (key || !options.scramble)) return Usage();
    if (key && !options.scramble) return Usage();
    // Without a key of one's own, the key of the generation asked for, or for a pack the newest
    // generation's, or for an unpack the one the archive's header marks (an archive scrambled
    // with the library's default key, as our writer makes by default, is read with that).
    const bool ownKey = key.has_value() || generation != 0;
    if (!ownKey && options.scramble) {
        generation = command == "pack" ? 12 : MarkedGeneration(argv[2]);
    }
    if (generation != 0) {
        key = archive_keys::GenerationKey(generation);
        options.generationMark = archive_keys::GenerationMark(generation);
    }
    if (command == "unpack" && !ownKey && !velk::archive::CanOpenArchive(argv[2], key) &&
        velk::archive::CanOpenArchive(argv[2], std::nullopt)) {
        key.reset();
    }
    std::string error;
    if (command == "pack") {
        options.key = key;
        if (!velk::archive::PackFolder(argv[2], argv[3], options, &error)) {
            std::cerr << "velk-archive: " << error << "\n";
            return 1;
        }
        return 0;
    }
    if (command == "unpack") {
        if (!velk::archive::UnpackArchive(argv[2], argv[3], key, &error)) {
            std::cerr << "velk-archive: " << error << "\n";
            return 1;
        }
        return 0;
    }
    return Usage();
}
