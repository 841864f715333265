// The first library call of a process, of each kind, in a process of its own (a death test's
// child): whichever call loads the table of system entry points, the process is system-DPI aware
// once it returns. Asked back through the system's own query, so on Windows the answer is the
// system's, and on Linux the platform layer's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "Main/DxMemory.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

// -1 when the system has no such query.
int ProcessDpiAwareness() {
    using Query = HRESULT (*)(void* process, int* awareness);  // 32 bits on every build
    const auto query = reinterpret_cast<Query>(
        GetProcAddress(LoadLibraryA("shcore.dll"), "GetProcessDpiAwareness"));
    int awareness = -1;
    if (query == nullptr || query(nullptr, &awareness) != 0) return -1;
    return awareness;
}

struct FirstCall {
    const char* name;
    void (*call)();
};

void PrintTo(const FirstCall& call, std::ostream* out) {
    *out << call.name;
}

// A traced lock loads the table without the table test of the other calls.
void TakeATracedLock() {
    TracedLock lock;
    InitTracedLock(&lock);
    DX_LOCK(&lock);
    DX_UNLOCK(&lock);
    DeleteTracedLock(&lock);
}

void AllocateTracked() {
    FreeTrackedMemory(DX_ALLOC(16));
}

void AskTheThreadId() {
    QueryCurrentThreadId();
}

void ReadTheClock() {
    ReadMillisecondClock();
}

const FirstCall kFirstCalls[] = {
    {"TracedLock", &TakeATracedLock},
    {"TrackedMemory", &AllocateTracked},
    {"ThreadId", &AskTheThreadId},
    {"Clock", &ReadTheClock},
};

class FirstLibraryCall : public ::testing::TestWithParam<FirstCall> {};

// A process that starts unaware (the platform layer's, a Windows program without a manifest)
// is system-DPI aware (1) after the call. Wine 8 starts every process per-monitor aware (2) and
// refuses any later setting, as Windows does for a setting made before: there the process must
// stay aware.
TEST_P(FirstLibraryCall, MakesTheProcessSystemDpiAware) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    EXPECT_EXIT(
        {
            const int before = ProcessDpiAwareness();
            GetParam().call();
            const int after = ProcessDpiAwareness();
            std::fprintf(stderr, "awareness %d after %d\n", after, before);
            const bool aware = before == 0 ? after == 1 : after == before && before > 0;
            std::exit(aware ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "awareness . after");
}

INSTANTIATE_TEST_SUITE_P(EachKind, FirstLibraryCall, ::testing::ValuesIn(kFirstCalls),
                         [](const ::testing::TestParamInfo<FirstCall>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ZiDaz
