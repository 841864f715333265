// What frame_devices asks of Windows itself, kept apart from the library's headers, which declare
// the system's types their own way.
#pragma once

#include <string>

namespace frame_devices {

// The CPU time of the calling thread, in milliseconds.
double ThreadCpuMs();

// Runs this program again with the given arguments and waits for it: its exit code, or -1 when it
// could not be started.
int RunThisProgram(const std::string& arguments);

// The system's folder for temporary files, ending in a separator.
std::string TemporaryFolder();

unsigned long ProcessId();

}  // namespace frame_devices
