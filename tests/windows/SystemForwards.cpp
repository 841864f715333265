// The Windows test programs' stand-ins for the few platform entry points the library's tests call
// directly to look at what the library did (a thread's priority, a bitmap's description, a
// memory region's state). On Windows the platform layer is not linked: each one forwards to the
// system's own function of the same name, looked up the way the library looks its entry points up.
#include "platform/Gdi32.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"

namespace {

template <typename Function>
Function Entry(const char* dll, const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(LoadLibraryA(dll), name));
}

}  // namespace

#define VELK_FORWARD(space, dll, Result, Name, Parameters, Arguments)       \
    Result platform::space::Name Parameters {                               \
        static const auto system = Entry<Result(*) Parameters>(dll, #Name); \
        return system Arguments;                                            \
    }

VELK_FORWARD(kernel32, "kernel32.dll", DWORD, WaitForSingleObject,
             (HANDLE object, DWORD milliseconds), (object, milliseconds))
VELK_FORWARD(kernel32, "kernel32.dll", BOOL, GetExitCodeThread, (HANDLE thread, LPDWORD code),
             (thread, code))
VELK_FORWARD(kernel32, "kernel32.dll", int, GetThreadPriority, (HANDLE thread), (thread))
VELK_FORWARD(kernel32, "kernel32.dll", SIZE_T, VirtualQuery,
             (LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length),
             (address, info, length))
VELK_FORWARD(gdi32, "gdi32.dll", int, GetObjectA, (HGDIOBJ object, int size, LPVOID out),
             (object, size, out))
VELK_FORWARD(gdi32, "gdi32.dll", BOOL, DeleteObject, (HGDIOBJ object), (object))
