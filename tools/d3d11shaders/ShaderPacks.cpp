/*
 * Turns shader assembly files into the binary packs that are addressed by slot number.
 * `AssembleFolder` fills a map from program name to bytecode, `ParseSlotList` reads the ordered
 * names, and `BuildSlotPack` joins the two, so the map must be complete before a pack is built.
 * Bad input ends in a `std::runtime_error`.
 */
#include "tools/d3d11shaders/ShaderPacks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tools/d3d9shaders/ShaderTemplate.h"

namespace velk::d3d11shaders {

namespace fs = std::filesystem;

// A slot's number is its place among the lines that are not comments: "; x", "vs_a", "-", "ps_b"
// give slots 0 to 2. Names must be unique, but "-" may repeat. An `expected` of 0 turns the count
// check off.
std::vector<std::string> ParseSlotList(const std::string& text, const std::string& fileName,
                                       std::size_t expected) {
    std::vector<std::string> slots;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Captures `number` by reference, so a message names the line being read, or the last one once
    // the loop is over.
    auto fail = [&](const std::string& what) {
        throw std::runtime_error(fileName + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == ';' || line[0] == '#')) continue;
        if (line.empty()) fail("a blank line (write - for an absent slot)");
        if (line.find_first_of(" \t") != std::string::npos) fail("a slot name with spaces");
        if (line != "-" && !seen.insert(line).second) fail("a second slot named " + line);
        slots.push_back(line);
    }
    if (expected != 0 && slots.size() != expected)
        fail(std::to_string(slots.size()) + " slots listed, not " + std::to_string(expected));
    return slots;
}

// Passes position, colour and texture coordinates through unchanged. The static is assembled on
// the first call and lasts to the program's end, so `BuildSlotPack` can keep its address.
const Bytes& PlaceholderVertexShader() {
    static const Bytes code = AssembleSm4(
        "vs_4_0\n"
        ".isgn POSITION 0 v0 xyzw\n.isgn COLOR 0 v1 xyzw\n.isgn TEXCOORD 0 v2 xy\n"
        ".osgn SV_Position 0 o0 xyzw\n.osgn COLOR 0 o1 xyzw\n.osgn TEXCOORD 0 o2 xy\n"
        "dcl_input v0.xyzw\ndcl_input v1.xyzw\ndcl_input v2.xy\n"
        "dcl_output_siv o0.xyzw, position\ndcl_output o1.xyzw\ndcl_output o2.xy\n"
        "mov o0.xyzw, v0.xyzw\nmov o1.xyzw, v1.xyzw\nmov o2.xy, v2.xyxx\nret\n",
        "placeholder vertex shader");
    return code;
}

const Bytes& PlaceholderPixelShader() {
    static const Bytes code = AssembleSm4(
        "ps_4_0\n"
        ".isgn SV_Position 0 v0 xyzw\n.isgn COLOR 0 v1 xyzw\n.osgn SV_Target 0 o0 xyzw\n"
        "dcl_input_ps linear v1.xyzw\ndcl_output o0.xyzw\nmov o0.xyzw, v1.xyzw\nret\n",
        "placeholder pixel shader");
    return code;
}

// A pack is a table of 16-bit little-endian sizes, one per slot, followed by the codes in the same
// order without gaps. Sizes 300, 0 and 16 give 2C 01 00 00 10 00 and then 316 bytes. No offsets
// are stored: a code starts after the table plus all earlier sizes.
Bytes BuildSlotPack(const std::vector<std::string>& slots,
                    const std::map<std::string, Bytes>& shaders, bool strict,
                    std::vector<std::string>* placeholders) {
    // Gets exactly one entry per slot, so its indexes match `slots`. The pointers borrow from
    // `shaders` and the placeholders; null marks an absent slot.
    std::vector<const Bytes*> codes;
    for (const std::string& name : slots) {
        if (name == "-") {
            codes.push_back(nullptr);
            continue;
        }
        auto it = shaders.find(name);
        if (it != shaders.end()) {
            codes.push_back(&it->second);
            continue;
        }
        if (strict) throw std::runtime_error("no template makes slot " + name);
        if (placeholders) placeholders->push_back(name);
        // The name's prefix alone picks the stage: "vs" at the start gives the vertex shader,
        // anything else the pixel shader.
        codes.push_back(name.rfind("vs", 0) == 0 ? &PlaceholderVertexShader()
                                                 : &PlaceholderPixelShader());
    }
    Bytes out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::size_t size = codes[i] ? codes[i]->size() : 0;
        // A larger size would lose its high bits in the two-byte field and shift every code after
        // it.
        if (size > 0xFFFF) throw std::runtime_error("slot " + slots[i] + " is over 65535 bytes");
        out.push_back(static_cast<std::uint8_t>(size));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
    }
    for (const Bytes* c : codes)
        if (c) out.insert(out.end(), c->begin(), c->end());
    return out;
}

// Adds to the caller's map, so names must be unique across all folders assembled into it. A
// missing folder adds nothing and is no error.
void AssembleFolder(const std::string& folder, std::map<std::string, Bytes>* shaders) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ".asm") continue;
        if (e.path().filename().string()[0] == '.') continue;
        files.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the order of work, and so the first error
    // reported, repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + file.string());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        auto add = [&](const std::string& name, Bytes code) {
            if (!shaders->emplace(name, std::move(code)).second)
                throw std::runtime_error(file.string() + ": two programs are named " + name);
        };
        // Without "#output" the file is one program named after itself, "blur.asm" giving "blur".
        // Otherwise each expanded variant brings its own name and source.
        if (text.find("#output") == std::string::npos) {
            add(file.stem().string(), AssembleSm4(text, file.string()));
            continue;
        }
        for (const auto& v : velk::d3d9shaders::ExpandTemplate(text, file.string()))
            add(v.name, AssembleSm4(v.source, file.string(), v.lines));
    }
}

}  // namespace velk::d3d11shaders
