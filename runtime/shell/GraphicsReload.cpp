/*
 * Runs the graphics reload as one fixed sequence, taking some steps from a replaceable table of
 * function pointers. The two entry points differ only in the mode, which reaches the graphic cache
 * and the picture images. The table is one shared object, so a changed entry holds until the
 * reset.
 */
#include "runtime/shell/GraphicsReload.h"

#include "platform/Kernel32.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/Game_System.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/shell/SceneServices.h"

namespace {

// Relative graphic paths resolve from the executable's folder.
void SetPlatformCurrentFolder(const std::string& folder) {
    const std::u16string wide = ConvertUtf8ToWide(folder.c_str());
    platform::kernel32::SetCurrentDirectoryW(wide.c_str());
}

void ReloadSceneWindowSkins() {
    // Looked up at each call, so a service set later is still found.
    if (auto reload = GetSceneServices().reloadWindowSkins) reload();
}

GraphicsReloadServices DefaultServices() {
    GraphicsReloadServices s{};
    s.setCurrentFolder = SetPlatformCurrentFolder;
    s.reloadWindowSkins = ReloadSceneWindowSkins;
    s.reloadPictureImages = [](std::int32_t mode) { ThePictureList.ReloadPictureImages(mode); };
    return s;
}

GraphicsReloadServices& Services() {
    static GraphicsReloadServices services = DefaultServices();
    return services;
}

}  // namespace

GraphicsReloadServices& GetGraphicsReloadServices() {
    return Services();
}

void ResetGraphicsReloadServices() {
    // Assigned in place, so references handed out earlier stay valid and see the defaults.
    Services() = DefaultServices();
}

void ReloadGraphics(std::int32_t mode) {
    const GraphicsReloadServices& s = Services();
    // This comes first because relative graphic paths below depend on it; an empty ExeFolder
    // leaves the current folder alone.
    if (s.setCurrentFolder && !ExeFolder.empty()) s.setCurrentFolder(ExeFolder);
    if (s.reloadWindowSkins) s.reloadWindowSkins();
    // A file that no longer loads is reported by the cache, and the rest still reload.
    ReloadCachedGraphics(mode);
    LoadTextIcons();
    if (s.reloadPictureImages) s.reloadPictureImages(mode);
    TheGameSystem.CreateScreenGraphs();
    TheGameSystem.SetTransition(-2, 0, 0);
    TheGameSystem.mapRendererSetupRequested = 1;
}

void RestoreGraphicsAfterDeviceLoss() {
    ReloadGraphics(0);
}

void ReloadGraphicsAfterReset() {
    ReloadGraphics(1);
}
