/*
 * Defines the debug window's shared state, which starts closed, unchanged and empty.
 */
#include "runtime/base/DebugWindow.h"

std::int32_t DebugWindowOpen = 0;
std::int32_t DebugWindowDirty = 0;
std::set<std::int32_t> DebugWatchedVariables;
std::set<std::int32_t> DebugWatchedPictures;
