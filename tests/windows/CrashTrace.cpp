// A Windows test program that faults ends without a word of where: under Wine the debugger is off
// (it would wait for ever), so the log shows only the fault's address. This filter, run before the
// process ends, first pushes out what the test printed so far (the output is buffered when it goes
// to a file), then prints the fault and the stack it happened on, each frame as its module and the
// offset in it, which objdump or addr2line turn into a function.
#include "tests/windows/CrashTrace.h"

#include <cstdio>

namespace {

void PrintFrame(int index, DWORD64 address) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module) &&
        module != nullptr) {
        GetModuleFileNameA(module, name, sizeof(name));
    }
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    std::fprintf(stderr, "  #%02d %016llx %s+0x%llx\n", index,
                 static_cast<unsigned long long>(address), base,
                 static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)));
}

LONG WINAPI TraceFault(EXCEPTION_POINTERS* info) {
    std::fflush(nullptr);
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    std::fprintf(stderr, "fault %08lx at %p", record->ExceptionCode, record->ExceptionAddress);
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        std::fprintf(stderr, " (%s %016llx)",
                     record->ExceptionInformation[0] == 1 ? "writing" : "reading",
                     static_cast<unsigned long long>(record->ExceptionInformation[1]));
    std::fprintf(stderr, "\n");
    velk_test::PrintStack(*info->ContextRecord);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

const LPTOP_LEVEL_EXCEPTION_FILTER kInstalled = SetUnhandledExceptionFilter(TraceFault);

}  // namespace

void velk_test::PrintStack(CONTEXT context) {
    for (int i = 0; i < 48 && context.Rip != 0 && context.Rsp != 0; ++i) {
        PrintFrame(i, context.Rip);
        DWORD64 imageBase = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function: its return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                         &handlerData, &establisher, nullptr);
    }
}
