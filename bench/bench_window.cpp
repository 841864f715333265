// The player idling in a real window: the demo's Game started on an Xvfb display of its own (its
// GL is Mesa's software llvmpipe there), left at the title and then standing still on the map, N
// seconds each ("VELK_BENCH_SECONDS", default 10). The CPU time of each of its threads is read
// from /proc before and after each stretch.
//
// Goal: the main thread at most 10 % of one core, the whole process at most 15 %, with the frame
// rate the player itself shows (F8's window title: frames drawn and frames run per second) still
// 60 and 60.
//
// Counters (shares of one core over the stretch's wall time): main_pct (the thread that runs the
// frames), process_pct (every thread), gl_pct (Mesa's llvmpipe threads), other_pct (the rest:
// sound, loaders); drawn_fps and run_fps (the F8 title at the stretch's end; -1 when the game
// does not allow F8). Skipped when Xvfb, the X libraries or the Game are missing.
//
// "VELK_BENCH_BEFORE" may name another player binary beside the Game (an older build copied into
// build/runtime, say "Game-before"); it is then measured the same way first, in the same run.
//
// The keys (F8, then Space on the title's first item, "New game") go to the window through the
// XTest extension, as a player's keyboard would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ExecutableFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// CPU time (user + system, in clock ticks) and name of each thread of a process.
struct ThreadTimes {
    std::map<int, long long> ticks;
    std::map<int, std::string> names;
};

ThreadTimes ReadThreadTimes(pid_t pid) {
    ThreadTimes out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int tid = std::atoi(e->d_name);
        std::ifstream in(folder + "/" + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ... : comm may hold spaces, so fields count from the last ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string f;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::atoll(f.c_str());
            if (i == 15) stime = std::atoll(f.c_str());
        }
        out.ticks[tid] = utime + stime;
        out.names[tid] = line.substr(open + 1, close - open - 1);
    }
    closedir(dir);
    return out;
}

// An Xvfb display and the demo's Game on it, both ended when this goes.
class WindowedGame {
  public:
    ~WindowedGame() { Stop(); }

    explicit WindowedGame(std::string program) : program_(std::move(program)) {}

    bool Start(std::string& error) {
        int fds[2];
        if (pipe(fds) != 0) return (error = "pipe failed"), false;
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);  // first: it may be descriptor 3 itself
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return (error = "Xvfb did not start"), false;
        display_ = ":" + number;

        // Windows come and go while they are looked at (SDL's own, at start-up): an error about
        // one that went is no reason to end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x_ = XOpenDisplay(display_.c_str());
        if (x_ == nullptr) return (error = "cannot open " + display_), false;

        // The player plays from a copy of itself and the demo, so that its Game.ini, log and
        // saves (and the start-up mark a stopped player leaves) stay out of the build's folder.
        const std::string runtime = ExecutableFolder() + "/../runtime";
        if (access((runtime + "/" + program_).c_str(), X_OK) != 0 ||
            access((runtime + "/Demo").c_str(), F_OK) != 0) {
            return (error = "no " + program_ + " and Demo in " + runtime), false;
        }
        folder_ = fs::temp_directory_path() / ("velk_bench_window_" + std::to_string(getpid()));
        std::error_code failed;
        fs::remove_all(folder_, failed);
        fs::create_directories(folder_, failed);
        fs::copy(runtime + "/" + program_, folder_ / program_, failed);
        if (!failed)
            fs::copy(runtime + "/Demo", folder_ / "Demo", fs::copy_options::recursive, failed);
        if (failed) return (error = "cannot copy the game: " + failed.message()), false;
        game_ = fork();
        if (game_ == 0) {
            if (chdir(folder_.c_str()) != 0) _exit(127);
            setenv("DISPLAY", display_.c_str(), 1);
            unsetenv("SDL_VIDEODRIVER");
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            const std::string path = "./" + program_;
            execl(path.c_str(), path.c_str(), "-f", "Demo", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The game's window: the top-level window whose _NET_WM_PID is the game's.
        const Atom pidAtom = XInternAtom(x_, "_NET_WM_PID", False);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (window_ == 0 && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(game_, &status, WNOHANG) == game_) {
                game_ = -1;
                return (error = "the Game ended at start-up"), false;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && window_ == 0; ++i) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(x_, children[i], pidAtom, 0, 1, False, XA_CARDINAL,
                                           &type, &format, &items, &after, &data) == Success &&
                        data != nullptr && items == 1 &&
                        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == game_) {
                        window_ = children[i];
                    }
                    if (data) XFree(data);
                }
                if (children) XFree(children);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (window_ == 0) return (error = "the Game's window did not appear"), false;
        return true;
    }

    pid_t Pid() const { return game_; }

    // Gives the window the keyboard and presses one key (XTest, as a keyboard would).
    bool Press(KeySym key) {
        using FakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
        static void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        static auto fake = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"))
                                : static_cast<FakeKey>(nullptr);
        if (fake == nullptr) return false;
        XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
        const unsigned code = XKeysymToKeycode(x_, key);
        fake(x_, code, True, CurrentTime);
        XFlush(x_);
        // Held across a few frames, so that the frame that reads the keys sees it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fake(x_, code, False, CurrentTime);
        XFlush(x_);
        return true;
    }

    std::string Title() {
        const Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(x_, window_, name, 0, 1024, False, utf8, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<char*>(data), items);
        }
        if (data) XFree(data);
        return title;
    }

    bool Running() {
        int status = 0;
        return game_ > 0 && waitpid(game_, &status, WNOHANG) == 0;
    }

    void Stop() {
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
        for (pid_t* p : {&game_, &xvfb_}) {
            if (*p <= 0) continue;
            kill(*p, SIGTERM);
            int status = 0;
            for (int i = 0; i < 50 && waitpid(*p, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(*p, &status, WNOHANG) == 0) {
                kill(*p, SIGKILL);
                waitpid(*p, &status, 0);
            }
            *p = -1;
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
            folder_.clear();
        }
    }

  private:
    std::string program_;
    pid_t xvfb_ = -1;
    pid_t game_ = -1;
    std::string display_;
    fs::path folder_;
    Display* x_ = nullptr;
    Window window_ = 0;
};

// The number right after the n-th "FPS" of the title; -1 when there is none.
int FpsInTitle(const std::string& title, int n) {
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = title.find("FPS", at);
        if (at == std::string::npos) return -1;
        at += 3;
    }
    if (at >= title.size() || title[at] < '0' || title[at] > '9') return -1;
    return std::atoi(title.c_str() + at);
}

int Seconds() {
    const char* s = std::getenv("VELK_BENCH_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 10;
}

// Measures one stretch of `seconds` and fills the counters.
void Measure(benchmark::State& state, WindowedGame& game, int seconds) {
    const long hz = sysconf(_SC_CLK_TCK);
    const ThreadTimes before = ReadThreadTimes(game.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ThreadTimes after = ReadThreadTimes(game.Pid());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double main = 0, gl = 0, other = 0;
    for (const auto& [tid, ticks] : after.ticks) {
        const auto was = before.ticks.find(tid);
        const double used =
            static_cast<double>(ticks - (was == before.ticks.end() ? 0 : was->second)) /
            static_cast<double>(hz);
        if (tid == game.Pid())
            main += used;
        else if (after.names.at(tid).rfind("llvmpipe", 0) == 0)
            gl += used;
        else
            other += used;
    }
    state.counters["main_pct"] = 100.0 * main / wall;
    state.counters["process_pct"] = 100.0 * (main + gl + other) / wall;
    state.counters["gl_pct"] = 100.0 * gl / wall;
    state.counters["other_pct"] = 100.0 * other / wall;
    const std::string title = game.Title();
    state.counters["drawn_fps"] = FpsInTitle(title, 0);
    state.counters["run_fps"] = FpsInTitle(title, 1);
}

// One player binary's run: started on first use, ended after its map stretch.
struct Run {
    std::unique_ptr<WindowedGame> game;
    std::string error;
    bool tried = false;
};

WindowedGame* Started(Run& run, const std::string& program) {
    if (!run.tried) {
        run.tried = true;
        run.game = std::make_unique<WindowedGame>(program);
        if (!run.game->Start(run.error)) {
            run.game.reset();
            return nullptr;
        }
        // Past the start-up and the title's fade-in; then the frame rates in the title.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        run.game->Press(XK_F8);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return run.game.get();
}

void WindowTitle(benchmark::State& state, Run* run, std::string program) {
    WindowedGame* game = Started(*run, program);
    if (game == nullptr) {
        state.SkipWithError(run->error.c_str());
        return;
    }
    for (auto _ : state) Measure(state, *game, Seconds());
    if (!game->Running()) state.SkipWithError("the Game ended");
}

void WindowMap(benchmark::State& state, Run* run, std::string program) {
    WindowedGame* game = Started(*run, program);
    if (game == nullptr) {
        state.SkipWithError(run->error.c_str());
        return;
    }
    // "New game" is the title's first item; the map fades in after it.
    game->Press(XK_space);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (auto _ : state) Measure(state, *game, Seconds());
    if (!game->Running()) state.SkipWithError("the Game ended");
    run->game.reset();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs;
    if (const char* before = std::getenv("VELK_BENCH_BEFORE"); before && *before)
        programs.emplace_back(before);
    programs.emplace_back("Game");
    static std::vector<Run> runs(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        benchmark::RegisterBenchmark(("BM_WindowTitle/" + programs[i]).c_str(), WindowTitle,
                                     &runs[i], programs[i])
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_WindowMap/" + programs[i]).c_str(), WindowMap, &runs[i],
                                     programs[i])
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
