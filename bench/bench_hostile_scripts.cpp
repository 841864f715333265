// Work a hostile game can ask for, which must stay within a frame's budget whatever its arguments.
//
// First the table (HostileCommandTable.h): every event command that takes a text, a file name, a
// range or a count, with its costliest arguments, repeated in an endless loop frame after frame;
// each row's longest frame and its peak memory above the game's own data, against the goal of no
// frame over 1 s and no more than 512 MB. Options: --rows=TEXT runs only the rows whose command or
// arguments contain TEXT, --frames=N (9), --timeout=SECONDS per row (300), --no-table and
// --table-only, --reports (the rows' reports on standard error). Run it on one core: taskset -c 3
// build/bench/bench_hostile_scripts.
//
// Then the measures below, which must grow linearly:
//
// Text: removing "ab" from "a...ab...b" (3.3 MB; every removal makes the next occurrence) and
// replacing every "-" of "a-a-...": the player's coded-text removal and replacement against one
// std::string::find pass over the same text, the least any search can do.
//
// Archive: extracting 5,000 and 20,000 small files into one folder, against minizip reading the
// same entries and writing each with open/write/close (no checks, no look-up ignoring case).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostileCommandTable.h"
#include "runtime/base/StringUtil.h"
#include "runtime/download/DownloadFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHalf = 3300000 / 2;

const std::string& Nested() {
    static const std::string text = std::string(kHalf, 'a') + std::string(kHalf, 'b');
    return text;
}

const std::string& Dashed() {
    static const std::string text = [] {
        std::string t;
        for (std::size_t i = 0; i < kHalf; ++i) t += "a-";
        return t;
    }();
    return text;
}

void RemoveNested(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RemoveEveryCodedOccurrence(Nested(), "ab"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Nested().size()));
}

void ReplaceDashes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ReplaceEveryCodedOccurrence(Dashed(), "-", ""));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dashed().size()));
}

// The reference: one pass of std::string::find, counting.
void FindOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t count = 0;
        for (std::size_t at = Dashed().find('-'); at != std::string::npos;
             at = Dashed().find('-', at + 1))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dashed().size()));
}

std::string Scratch(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/velk-bench-" + what + "-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    return folder + "/";
}

// An archive of `count` entries "f/<n>.txt" of a few bytes, made once per count.
const std::string& Archive(int count) {
    static std::vector<std::pair<int, std::string>> made;
    for (const auto& [n, path] : made)
        if (n == count) return path;
    const std::string path = Scratch("zip") + "many.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (int i = 0; i < count; ++i) {
        const std::string name = "f/" + std::to_string(i) + ".txt";
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              6, 0);
        zipWriteInFileInZip(zip, name.data(), static_cast<unsigned>(name.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    made.emplace_back(count, path);
    return made.back().second;
}

void ExtractMany(benchmark::State& state) {
    const std::string& archive = Archive(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string out = Scratch("out");
        state.ResumeTiming();
        ZipExtractReport report;
        ExtractZipArchive(archive, out, &report);
        if (report.filesWritten != state.range(0)) state.SkipWithError("not every file written");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

// The reference: minizip's reader and one open/write/close per entry.
void ExtractManyWithMinizip(benchmark::State& state) {
    const std::string& archive = Archive(static_cast<int>(state.range(0)));
    std::vector<char> data(1 << 16);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string out = Scratch("out");
        fs::create_directories(out + "f");
        state.ResumeTiming();
        unzFile zip = unzOpen64(archive.c_str());
        for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
            char name[256];
            unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
            unzOpenCurrentFile(zip);
            const int read =
                unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
            unzCloseCurrentFile(zip);
            const int fd = open((out + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (read > 0 && write(fd, data.data(), static_cast<std::size_t>(read)) < 0)
                std::abort();
            close(fd);
        }
        unzClose(zip);
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

BENCHMARK(RemoveNested)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceDashes)->Unit(benchmark::kMillisecond);
BENCHMARK(FindOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractMany)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ExtractManyWithMinizip)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    hostile::TableOptions options;
    bool table = true, measures = true;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--rows=", 7) == 0) {
            options.filter = a + 7;
        } else if (std::strncmp(a, "--frames=", 9) == 0) {
            options.frames = std::atoi(a + 9);
        } else if (std::strncmp(a, "--timeout=", 10) == 0) {
            options.timeoutSeconds = std::atoi(a + 10);
        } else if (std::strcmp(a, "--reports") == 0) {
            options.keepStandardError = true;
        } else if (std::strcmp(a, "--no-table") == 0) {
            table = false;
        } else if (std::strcmp(a, "--table-only") == 0) {
            measures = false;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int over = 0;
    if (table) over = hostile::RunHostileTable(options);
    if (measures) {
        int count = static_cast<int>(rest.size());
        benchmark::Initialize(&count, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return over == 0 ? 0 : 1;
}
