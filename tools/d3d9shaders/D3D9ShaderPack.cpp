// velk-d3d9-shaders: makes the Direct3D 9 back end's built-in shader pack at build time. It
// expands the variant templates (ShaderTemplate.h) of a shader folder, assembles every variant
// into shader byte code with MojoShader's assembler, and writes a C++ source holding three texts,
// each LZ-coded and Base64-encoded behind its size:
//
//   1. an archive (default key, files stored as they are, so that the back end reads them in
//      place) of the variants of the folder's own templates: the 2D and mask shaders;
//   2. the code table: kCodeTableEntries sizes (uint16, little-endian) and then the codes of the
//      non-empty entries back to back, the first at byte 2 x kCodeTableEntries; the templates
//      of the folder "codes" fill it, each #output naming an entry number;
//   3. a second archive of the same kind with every filter program (the folder "filter", or the
//      folder given third): its templates assembled (a file without variants is one program
//      named as the file without ".asm"), any other file (not starting with '.') as it is.
//   4. the Live2D shader pack: an archive of the same kind with the variants of the folder
//      "live2d" (the Live2D renderer's programs), writable since the module decodes it in place.
//
// Keep kCodeTableEntries in step with the reader in Main/Windows/DxD3D9Shaders.h.
#include <mojoshader/mojoshader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/archive/ArchiveWriter.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolUsage.h"
#include "tools/d3d9shaders/ShaderCode.h"
#include "tools/d3d9shaders/ShaderTemplate.h"

namespace {

namespace fs = std::filesystem;
using velk::archive::Bytes;

constexpr int kCodeTableEntries = 512;
constexpr const char* kTemplateExtension = ".asm";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder (not its subfolders), sorted by name, hidden ones left out; none when
// the folder does not exist.
std::vector<fs::path> FilesOf(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Drops the comment MojoShader writes after the version token (its name and revision), which
// a reader of constant tables would take for a table; a constant table itself ("CTAB") stays.
Bytes WithoutToolComment(const Bytes& code) {
    if (code.size() < 8) return code;
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(code[at]) |
               static_cast<std::uint32_t>(code[at + 1]) << 8 |
               static_cast<std::uint32_t>(code[at + 2]) << 16 |
               static_cast<std::uint32_t>(code[at + 3]) << 24;
    };
    Bytes out(code.begin(), code.begin() + 4);
    std::size_t at = 4;
    while (at + 4 <= code.size() && (word(at) & 0xFFFF) == 0xFFFE) {
        const std::size_t length = 4 + 4 * static_cast<std::size_t>(word(at) >> 16);
        if (at + length > code.size()) break;
        if (length >= 8 && word(at + 4) == 0x42415443)  // "CTAB"
            out.insert(out.end(), code.begin() + at, code.begin() + at + length);
        at += length;
    }
    out.insert(out.end(), code.begin() + at, code.end());
    return out;
}

Bytes Assemble(const std::string& source, const std::string& name) {
    const MOJOSHADER_parseData* data = MOJOSHADER_assemble(
        name.c_str(), source.c_str(), static_cast<unsigned int>(source.size()), nullptr, 0, nullptr,
        0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (data == nullptr) throw std::runtime_error(name + ": the assembler is out of memory");
    std::string errors;
    for (int i = 0; i < data->error_count; ++i) {
        errors += name + ":" + std::to_string(data->errors[i].error_position) + ": " +
                  data->errors[i].error + "\n";
    }
    Bytes code;
    if (errors.empty()) {
        code.assign(reinterpret_cast<const std::uint8_t*>(data->output),
                    reinterpret_cast<const std::uint8_t*>(data->output) + data->output_len);
    }
    MOJOSHADER_freeParseData(data);
    if (!errors.empty()) throw std::runtime_error(errors + "assembly failed:\n" + source);
    try {
        code = velk::d3d9shaders::WithPixelInputUsages(source, std::move(code));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(name + ": " + e.what());
    }
    return WithoutToolComment(code);
}

// Every variant of the templates in a folder, assembled, by output name.
std::map<std::string, Bytes> AssembleFolder(const fs::path& folder) {
    std::map<std::string, Bytes> shaders;
    for (const fs::path& file : FilesOf(folder)) {
        if (file.extension() != kTemplateExtension) continue;
        const std::string text = ReadText(file);
        // A file without variants is one shader, named as the file without ".asm"
        // ("Mono.pso.asm" is "Mono.pso").
        if (text.find("#output") == std::string::npos) {
            const std::string name = file.stem().string();
            if (shaders.count(name)) throw std::runtime_error("two shaders are named " + name);
            shaders[name] = Assemble(text, file.string());
            continue;
        }
        for (const auto& variant : velk::d3d9shaders::ExpandTemplate(text, file.string())) {
            if (shaders.count(variant.name))
                throw std::runtime_error("two shaders are named " + variant.name);
            shaders[variant.name] = Assemble(variant.source, file.string() + " " + variant.name);
        }
    }
    return shaders;
}

std::string PackText(const Bytes& data) {
    return velk::archive::EncodeBase64WithSize(velk::archive::EncodeLz(data.data(), data.size()));
}

Bytes ArchiveOf(const std::map<std::string, Bytes>& files) {
    velk::archive::Node root;
    root.directory = true;
    for (const auto& [name, bytes] : files) {
        velk::archive::Node node;
        node.name = name;
        node.data = bytes;
        root.children.push_back(std::move(node));
    }
    velk::archive::WriteOptions options;
    options.compression = velk::archive::Compression::None;
    options.keepSmaller = false;
    return velk::archive::WriteArchive(root, options);
}

Bytes CodeTable(const std::map<std::string, Bytes>& codes) {
    std::vector<Bytes> entries(kCodeTableEntries);
    for (const auto& [name, code] : codes) {
        char* end = nullptr;
        long index = std::strtol(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0' || index < 0 || index >= kCodeTableEntries)
            throw std::runtime_error("a code table entry is named " + name + ", not 0 to " +
                                     std::to_string(kCodeTableEntries - 1));
        if (code.size() > 0xFFFF)
            throw std::runtime_error("code table entry " + name + " is over 65535 bytes");
        entries[static_cast<std::size_t>(index)] = code;
    }
    Bytes out;
    for (const Bytes& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.size()));
        out.push_back(static_cast<std::uint8_t>(e.size() >> 8));
    }
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

std::string CppString(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 96) out += "\n    \"" + text.substr(i, 96) + "\"";
    return out.empty() ? " \"\"" : out;
}

constexpr const char* kUsage =
    "usage: velk-d3d9-shaders SHADER-FOLDER OUTPUT.cpp [FILTER-FOLDER]\n"
    "       (assembles the Direct3D 9 built-in shaders of the folder and writes the pack's "
    "source;\n"
    "       the filter programs come from FILTER-FOLDER, else from the folder's \"filter\")\n"
    "       velk-d3d9-shaders --help\n";

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if ((argc != 3 && argc != 4) || argv[1][0] == '-' || argv[2][0] == '-' ||
        (argc == 4 && argv[3][0] == '-'))
        return velk::tools::PrintUsage(kUsage, false);
    try {
        const fs::path folder = argv[1];
        if (!fs::is_directory(folder)) throw std::runtime_error("no folder " + folder.string());
        const fs::path filterFolder = argc == 4 ? fs::path(argv[3]) : folder / "filter";
        std::map<std::string, Bytes> filters = AssembleFolder(filterFolder);
        for (const fs::path& file : FilesOf(filterFolder)) {
            if (file.extension() == kTemplateExtension) continue;
            const std::string text = ReadText(file);
            if (filters.count(file.filename().string()))
                throw std::runtime_error("two filter programs are named " +
                                         file.filename().string());
            filters[file.filename().string()] = Bytes(text.begin(), text.end());
        }
        std::ostringstream out;
        out << "// Made by velk-d3d9-shaders at build time: the Direct3D 9 built-in shader pack.\n"
               "#include \"Main/Windows/DxD3D9Shaders.h\"\n\nnamespace ZiDaz {\n\n"
               "extern const char kD3D9ShaderArchiveText[] ="
            << CppString(PackText(ArchiveOf(AssembleFolder(folder))))
            << ";\n\nextern const char kD3D9ShaderCodeTableText[] ="
            << CppString(PackText(CodeTable(AssembleFolder(folder / "codes"))))
            << ";\n\nextern const char kD3D9FilterProgramArchiveText[] ="
            << CppString(PackText(ArchiveOf(filters))) << ";\n";
        // The Live2D programs: a pack of their own, which the Live2D module opens.
        out << "\nextern char kD3D9Live2DShaderPackText[];\nchar kD3D9Live2DShaderPackText[] ="
            << CppString(PackText(ArchiveOf(AssembleFolder(folder / "live2d"))))
            << ";\n\n}  // namespace ZiDaz\n";
        const std::string text = out.str();
        std::string why;
        if (!velk::tools::WriteOutputFile(argv[2], Bytes(text.begin(), text.end()), &why))
            throw std::runtime_error(why);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-d3d9-shaders: %s\n", e.what());
        return 1;
    }
    return 0;
}
