// Prints a stack as its frames' modules and offsets (tests/windows/CrashTrace.cpp), for the fault
// filter and for the hang watch of tests/windows/RunSummary.cpp, which prints every thread of a
// program whose test has stopped moving.
#pragma once

#include <windows.h>

namespace velk_test {

// Walks the stack from the given registers, one line per frame on standard error.
void PrintStack(CONTEXT context);

}  // namespace velk_test
