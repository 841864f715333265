#include "runtime/presentation/WrittenPictureFiles.h"

#include <algorithm>

#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/presentation/PictureImageCache.h"

void (*DropCachedPictureImageHook)(const std::string& name) = [](const std::string& name) {
    DropCachedPictureImage(name);
};

void RenewPicturesOfWrittenFile(const std::string& path) {
    if (!DropCachedPictureImageHook) return;
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    // Named from the game folder, as the written file's name is, however "-f" gave the folder.
    std::string dataFolder = FolderSeenFrom(ExeFolder, DataFolder);
    std::replace(dataFolder.begin(), dataFolder.end(), '\\', '/');
    // The folder's name is found in any letter case, as the file system finds it ("data/" is the
    // data folder on Windows).
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (key.size() >= dataFolder.size() &&
        std::equal(dataFolder.begin(), dataFolder.end(), key.begin(),
                   [&](char a, char b) { return upper(a) == upper(b); })) {
        key.erase(0, dataFolder.size());
    } else {
        key = "../" + key;
    }
    DropCachedPictureImageHook(key);
}
