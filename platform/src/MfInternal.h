// What the source reader needs from Mfplat.cpp.
#pragma once

namespace platform::mf {

// Whether MFStartup has been called more often than MFShutdown.
bool IsStarted();

}  // namespace platform::mf
