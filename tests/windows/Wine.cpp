/*
 * Tells Wine from Windows by an export that Wine adds to ntdll.
 */
#include "tests/windows/Wine.h"

#include <windows.h>

bool velk_test::RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
