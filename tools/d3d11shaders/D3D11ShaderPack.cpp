// velk-d3d11-shaders: makes the Direct3D 11 back end's built-in shader packs at build time. It
// assembles the shader model 4.0 templates (README.md), fills each pack's slots in the order of
// its slot list, and writes a C++ source holding the five stored texts, each LZ-coded and
// Base64-encoded behind its size:
//
//   kD3D11BaseShaderPackText          base.slots (290 slots)
//   kD3D11FilterShaderPackText        filter.slots (512 slots), numbered filter programs
//   kD3D11NamedFilterShaderPackText   an archive (default key, files stored as they are) of the
//                                     named filter programs: FILTER-FOLDER/named/*.asm assembled
//                                     and named without ".asm", any other file as it is
//   kD3D11Normal3DShaderPackText      3d.slots (2,822 slots)
//   kD3D11ModelShaderPackText         model.slots (2,476 slots)
//   kD3D11Live2DShaderPackText        an archive (default key, files stored as they are) of the
//                                     Live2D renderer's programs, SHADER-FOLDER/live2d/*.asm;
//                                     writable, since the Live2D module decodes it in place
//
// The slot packs take their programs from the templates of SHADER-FOLDER and of
// FILTER-FOLDER/numbered; a slot list is looked up in SHADER-FOLDER, then in FILTER-FOLDER, and a
// pack without one is all absent. Keep the texts' names in step with DxD3D11Shaders.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/archive/ArchiveWriter.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolUsage.h"
#include "tools/d3d11shaders/ShaderPacks.h"

namespace {

namespace fs = std::filesystem;
using velk::d3d11shaders::Bytes;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PackText(const Bytes& data) {
    return velk::archive::EncodeBase64WithSize(velk::archive::EncodeLz(data.data(), data.size()));
}

std::string CppString(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 96) out += "\n    \"" + text.substr(i, 96) + "\"";
    return out.empty() ? " \"\"" : out;
}

Bytes NamedArchive(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    velk::d3d11shaders::AssembleFolder(folder.string(), &files);
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name[0] == '.' || e.path().extension() == ".asm") continue;
            const std::string text = ReadText(e.path());
            if (!files.emplace(name, Bytes(text.begin(), text.end())).second)
                throw std::runtime_error("two named filter programs are named " + name);
        }
    }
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

constexpr const char* kUsage =
    "usage: velk-d3d11-shaders [--strict] SHADER-FOLDER OUTPUT.cpp [FILTER-FOLDER]\n"
    "       (assembles the Direct3D 11 built-in shaders and writes the packs' source; --strict\n"
    "       makes a slot without a program an error instead of a stand-in with a warning)\n"
    "       velk-d3d11-shaders --help\n";

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    std::vector<std::string> args;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0)
            strict = true;
        else if (argv[i][0] == '-')
            return velk::tools::PrintUsage(kUsage, false);
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 2 && args.size() != 3) return velk::tools::PrintUsage(kUsage, false);
    try {
        const fs::path folder = args[0];
        if (!fs::is_directory(folder)) throw std::runtime_error("no folder " + folder.string());
        const fs::path filterFolder = args.size() == 3 ? fs::path(args[2]) : folder / "filter";
        std::map<std::string, Bytes> shaders;
        velk::d3d11shaders::AssembleFolder(folder.string(), &shaders);
        velk::d3d11shaders::AssembleFolder((filterFolder / "numbered").string(), &shaders);
        struct Pack {
            const char* text;
            const char* slots;
            std::size_t count;
        };
        const Pack packs[] = {
            {"kD3D11BaseShaderPackText", "base.slots", velk::d3d11shaders::kBaseSlots},
            {"kD3D11FilterShaderPackText", "filter.slots", velk::d3d11shaders::kFilterSlots},
            {"kD3D11Normal3DShaderPackText", "3d.slots", velk::d3d11shaders::kNormal3DSlots},
            {"kD3D11ModelShaderPackText", "model.slots", velk::d3d11shaders::kModelSlots},
        };
        std::ostringstream out;
        out << "// Made by velk-d3d11-shaders at build time: the Direct3D 11 built-in shader "
               "packs.\n#include \"Main/Windows/DxD3D11Shaders.h\"\n\nnamespace ZiDaz {\n";
        for (const Pack& pack : packs) {
            fs::path list = folder / pack.slots;
            if (!fs::exists(list)) list = filterFolder / pack.slots;
            std::vector<std::string> slots(pack.count, "-");
            if (fs::exists(list))
                slots =
                    velk::d3d11shaders::ParseSlotList(ReadText(list), list.string(), pack.count);
            std::vector<std::string> placeholders;
            const Bytes data =
                velk::d3d11shaders::BuildSlotPack(slots, shaders, strict, &placeholders);
            if (!placeholders.empty()) {
                std::string names;
                for (std::size_t i = 0; i < placeholders.size() && i < 8; ++i)
                    names += " " + placeholders[i];
                std::fprintf(stderr,
                             "velk-d3d11-shaders: warning: %s: %zu slots have no program yet and "
                             "get a stand-in:%s%s\n",
                             pack.slots, placeholders.size(), names.c_str(),
                             placeholders.size() > 8 ? " ..." : "");
            }
            out << "\nextern const char " << pack.text << "[] =" << CppString(PackText(data))
                << ";\n";
        }
        out << "\nextern const char kD3D11NamedFilterShaderPackText[] ="
            << CppString(PackText(NamedArchive(filterFolder / "named"))) << ";\n";
        // The Live2D programs: a pack of their own, which the Live2D module opens.
        out << "\nextern char kD3D11Live2DShaderPackText[];\nchar kD3D11Live2DShaderPackText[] ="
            << CppString(PackText(NamedArchive(folder / "live2d")))
            << ";\n\n}  // namespace ZiDaz\n";
        const std::string text = out.str();
        std::string why;
        if (!velk::tools::WriteOutputFile(args[1], Bytes(text.begin(), text.end()), &why))
            throw std::runtime_error(why);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-d3d11-shaders: %s\n", e.what());
        return 1;
    }
    return 0;
}
