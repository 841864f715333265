// Pictures showing a file that the game has just written anew read it again: the picture image
// cache would otherwise go on showing the image it read before. Every writer a script drives (file
// copies, screenshots, downloads, extracted archives) calls this after a write that succeeded.
#pragma once

#include <string>

// The cache's DropCachedPictureImage by default; tests may put a recorder in; null does nothing.
extern void (*DropCachedPictureImageHook)(const std::string& name);

// `path` is the written file as the script named it, relative to the game folder, in any letter
// case, with "\" or "/". Pictures name their files from the data folder: a file in it is dropped
// by the rest of its path, any other by the climb out of it ("../" and its path). Main thread
// only.
void RenewPicturesOfWrittenFile(const std::string& path);
