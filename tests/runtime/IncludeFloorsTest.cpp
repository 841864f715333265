// The runtime's folders stand in floors (ARCHITECTURE.md): an include points down the floors or
// stays in its folder, never up, so that no two folders need each other. Any upward include fails
// here, and so does any circle in the graph of which folder includes which.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The runtime's folders from the ground up; a folder may include its own files and those of the
// folders before it.
const std::vector<std::string> kFloors = {
    "dictionary", "base",     "data",   "input", "sound",    "presentation",
    "world",      "download", "script", "save",  "testplay", "shell",
};

struct FloorReport {
    std::set<std::string> upward;          // "including-file included-file"
    std::set<std::string> unknownFolders;  // folders of runtime/ that have no floor
    // Which folder includes which (a folder's includes of its own files left out).
    std::map<std::string, std::set<std::string>> folderGraph;
};

// Every quoted include of "runtime/<folder>/..." in the .h and .cpp files below `root`/runtime.
FloorReport CheckFloors(const fs::path& root, const std::vector<std::string>& floors) {
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < floors.size(); ++i) rank[floors[i]] = i;
    FloorReport report;
    const std::regex include(R"(^\s*#\s*include\s+"runtime/([^/"]+)/([^"]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(root / "runtime")) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp"))
            continue;
        const std::string relative = fs::relative(path, root).generic_string();
        const std::size_t slash = relative.find('/', 8);
        if (slash == std::string::npos) continue;  // a file directly in runtime/
        const std::string folder = relative.substr(8, slash - 8);
        if (!rank.count(folder)) {
            report.unknownFolders.insert(folder);
            continue;
        }
        std::ifstream in(path);
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1].str();
            if (target != folder) report.folderGraph[folder].insert(target);
            if (!rank.count(target)) {
                report.unknownFolders.insert(target);
            } else if (rank[target] > rank[folder]) {
                report.upward.insert(relative + " runtime/" + target + "/" + m[2].str());
            }
        }
    }
    return report;
}

// A circle of folders that include one another ("a -> b -> a"), or "" when the graph has none.
std::string FindCircle(const std::map<std::string, std::set<std::string>>& graph) {
    enum class Mark { Open, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::string circle;
    auto visit = [&](auto&& self, const std::string& folder) -> bool {
        marks[folder] = Mark::Open;
        path.push_back(folder);
        const auto edges = graph.find(folder);
        if (edges != graph.end()) {
            for (const std::string& next : edges->second) {
                const auto mark = marks.find(next);
                if (mark == marks.end()) {
                    if (self(self, next)) return true;
                } else if (mark->second == Mark::Open) {
                    auto from = std::find(path.begin(), path.end(), next);
                    for (; from != path.end(); ++from) circle += *from + " -> ";
                    circle += next;
                    return true;
                }
            }
        }
        path.pop_back();
        marks[folder] = Mark::Done;
        return false;
    };
    for (const auto& [folder, edges] : graph) {
        if (!marks.count(folder) && visit(visit, folder)) return circle;
    }
    return "";
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A fresh folder, removed with everything in it at the end.
class ScratchTree {
  public:
    ScratchTree() { path_ = velk_test::MakeTempFolder("velk_floors_"); }
    ~ScratchTree() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The checker itself: it sees an include that points up, and none that points down or sideways
// into the own folder; a folder without a floor is named.
TEST(IncludeFloors, CheckerFindsUpwardIncludesAndFoldersWithoutFloor) {
    ScratchTree scratch;
    const fs::path root = scratch.path();
    WriteFile(root / "runtime/low/A.h", "#pragma once\n");
    WriteFile(root / "runtime/low/A.cpp",
              "#include \"runtime/low/A.h\"\n  #  include \"runtime/high/B.h\"\n");
    WriteFile(root / "runtime/high/B.h", "#include \"runtime/low/A.h\"\n#include <vector>\n");
    WriteFile(root / "runtime/odd/C.cpp", "#include \"runtime/low/A.h\"\n");
    WriteFile(root / "runtime/Loose.cpp", "#include \"runtime/high/B.h\"\n");

    const FloorReport report = CheckFloors(root, {"low", "high"});
    EXPECT_EQ(report.upward, (std::set<std::string>{"runtime/low/A.cpp runtime/high/B.h"}));
    EXPECT_EQ(report.unknownFolders, (std::set<std::string>{"odd"}));
    // low and high include each other: the graph has a circle.
    EXPECT_EQ(report.folderGraph.at("low"), (std::set<std::string>{"high"}));
    EXPECT_NE(FindCircle(report.folderGraph), "");
}

// The circle finder names a circle through any number of folders, and finds none in a graph whose
// edges all point one way, however they branch and join.
TEST(IncludeFloors, CircleFinderSeesLongCirclesOnly) {
    using Graph = std::map<std::string, std::set<std::string>>;
    EXPECT_EQ(FindCircle(Graph{}), "");
    EXPECT_EQ(FindCircle(Graph{{"a", {"b", "c"}}, {"b", {"c", "d"}}, {"c", {"d"}}}), "");
    EXPECT_EQ(FindCircle(Graph{{"a", {"b"}}, {"b", {"c"}}, {"c", {"d", "a"}}}), "a -> b -> c -> a");
    EXPECT_EQ(FindCircle(Graph{{"x", {"y"}}, {"y", {"y2"}}, {"y2", {"y"}}}), "y -> y2 -> y");
}

TEST(IncludeFloors, RuntimeIncludesPointDownTheFloors) {
    const fs::path root = VELK_SOURCE_DIR;
    const FloorReport report = CheckFloors(root, kFloors);
    EXPECT_TRUE(report.unknownFolders.empty())
        << "give every folder of runtime/ a floor (here and in ARCHITECTURE.md): "
        << *report.unknownFolders.begin();
    for (const std::string& include : report.upward) {
        ADD_FAILURE() << "an include points up the floors (see ARCHITECTURE.md): " << include;
    }
    EXPECT_EQ(FindCircle(report.folderGraph), "") << "folders of runtime/ include one another";
}

// The three layers: the platform layer includes neither the library nor the runtime, and the
// library never includes the runtime.
TEST(IncludeFloors, LayersIncludeOnlyTheLayersBelow) {
    const fs::path root = VELK_SOURCE_DIR;
    const struct {
        const char* folder;
        std::regex forbidden;
    } layers[] = {
        {"platform", std::regex(R"(^\s*#\s*include\s+"(runtime|Source|Main)/)")},
        {"Source/Library", std::regex(R"(^\s*#\s*include\s+"runtime/)")},
    };
    for (const auto& layer : layers) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer.folder)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() ||
                (path.extension() != ".h" && path.extension() != ".cpp"))
                continue;
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                EXPECT_FALSE(std::regex_search(line, layer.forbidden))
                    << fs::relative(path, root).generic_string() << ": " << line;
            }
        }
    }
}

}  // namespace
