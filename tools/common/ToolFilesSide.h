// What each system's side of ToolFiles.h gives the part both sides share.
#pragma once

namespace velk::tools {

// Closes the descriptor of an output folder.
void CloseFolderDescriptor(int fd);

}  // namespace velk::tools
