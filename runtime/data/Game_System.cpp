#include "runtime/data/Game_System.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Source/Library/Main/DxBaseImage.h"
#include "Source/Library/Main/DxGraphicsDraw.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "Source/Library/Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "Source/Library/Main/Windows/DxWindowQueries.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/InterpreterHolders.h"

Game_System TheGameSystem{Game_System::QuietConstruction{}};

namespace {

// The screen captures and the transition image go with every graph; their numbers are forgotten
// so that nothing deletes them again once new graphs have taken their slots. The transition
// image's path stays for its reload.
void ForgetSystemGraphs(void*) {
    Game_System& s = TheGameSystem;
    s.captureGraph = -1;
    s.storedScreenGraph = -1;
    s.transitionGraph = -1;
    if (s.transitionImage >= 1) s.transitionImage = 0;
}
const bool kSystemForgetsDeletedGraphs =
    (ZiDaz::AddGraphsDeletedListener(ForgetSystemGraphs, nullptr), true);

}  // namespace

namespace {

// Error reports are taken only while the game runs, and a report that finds the main loop leaving
// (or makes it leave) goes the quit path; the links are made where the system object lives.
[[maybe_unused]] const bool kReportLinksMade = [] {
    RuntimeErrorGameLinks& links = GetRuntimeErrorGameLinks();
    links.reportsTaken = [] {
        return !TheGameSystem.sceneReloadRequested && TheGameSystem.gameState == GameState::Run;
    };
    links.quitting = [] { return TheGameSystem.gameState == GameState::Quit; };
    links.quit = [] { TheGameSystem.gameState = GameState::Quit; };
    return true;
}();

}  // namespace

namespace {

std::int32_t MakeLibraryGraph(std::int32_t width, std::int32_t height, std::int32_t alpha) {
    return ZiDaz::CreateDrawableGraph(width, height, alpha);
}

// Where a stretched pixel samples its image along one axis: between pixels i and i + 1 (both held
// to the image), with weight f on i + 1, under the stretched pixel's centre.
struct StretchSample {
    int i0, i1;
    double f;
};

std::vector<StretchSample> StretchSamples(int from, int to) {
    std::vector<StretchSample> samples(static_cast<std::size_t>(to));
    for (int x = 0; x < to; ++x) {
        const double u = (x + 0.5) * from / to - 0.5;
        const double i = std::floor(u);
        const int i0 = static_cast<int>(i);
        samples[static_cast<std::size_t>(x)] = {std::clamp(i0, 0, from - 1),
                                                std::clamp(i0 + 1, 0, from - 1), u - i};
    }
    return samples;
}

// A transition image of another size than the screen, stretched over the screen as both devices
// stretch it over the captured screen: each screen pixel takes the image under its centre,
// weighing the four nearest image pixels. The software renderer reads a blend image pixel for
// pixel at the drawn graph's pixels (and draws nothing through one smaller than the graph), so the
// image reaches every renderer at the screen's size. -1 when the image cannot be made.
std::int32_t LoadStretchedBlendGraph(const std::u16string& path) {
    using namespace ZiDaz;
    BASEIMAGE read{}, image{}, stretched{};
    if (ReadImageToBaseImage(path.c_str(), nullptr, 0, 0, 0, 0, 0, &read, nullptr, nullptr) != 0)
        return -1;
    const int w = read.Width, h = read.Height, sw = ScreenWidth, sh = ScreenHeight;
    HandleValue graph = -1;
    if (w > 0 && h > 0 && sw > 0 && sh > 0 && NewBaseImageArgb8(w, h, &image) == 0 &&
        CopyWholeBaseImage(0, 0, &read, &image) == 0 &&
        NewBaseImageArgb8(sw, sh, &stretched) == 0) {
        const std::vector<StretchSample> across = StretchSamples(w, sw),
                                         down = StretchSamples(h, sh);
        const auto* pixels = static_cast<const std::uint8_t*>(image.Pixels);
        for (int y = 0; y < sh; ++y) {
            const StretchSample& v = down[static_cast<std::size_t>(y)];
            const std::uint8_t* top = pixels + v.i0 * image.Pitch;
            const std::uint8_t* bottom = pixels + v.i1 * image.Pitch;
            auto* to = static_cast<std::uint8_t*>(stretched.Pixels) + y * stretched.Pitch;
            for (int x = 0; x < sw; ++x) {
                const StretchSample& u = across[static_cast<std::size_t>(x)];
                for (int c = 0; c < 4; ++c) {
                    const double upper = top[u.i0 * 4 + c] * (1 - u.f) + top[u.i1 * 4 + c] * u.f;
                    const double lower =
                        bottom[u.i0 * 4 + c] * (1 - u.f) + bottom[u.i1 * 4 + c] * u.f;
                    to[x * 4 + c] =
                        static_cast<std::uint8_t>(upper * (1 - v.f) + lower * v.f + 0.5);
                }
            }
        }
        LoadGraphParams params;
        InitLoadGraphParams(&params);
        params.Create.BlendImage = 1;
        graph =
            LoadGraphFromBaseImageWithParams(&params, 0, -1, &stretched, nullptr, 1, 0, 0, nullptr);
    }
    DisposeBaseImage(&stretched);
    DisposeBaseImage(&image);
    DisposeBaseImage(&read);
    return graph;
}

// Paths are UTF-8 whatever the game's code page, so they reach the library as UTF-16.
std::int32_t LoadLibraryBlendGraph(const std::string& path) {
    const std::u16string wide = ConvertUtf8ToWide(path.c_str());
    const std::int32_t graph = ZiDaz::LoadBlendGraphWide(wide.c_str());
    int w = 0, h = 0;
    if (graph < 0 || ZiDaz::GetGraphSize(graph, &w, &h) != 0 ||
        (w == ScreenWidth && h == ScreenHeight)) {
        return graph;
    }
    const std::int32_t stretched = LoadStretchedBlendGraph(wide);
    if (stretched < 0) return graph;
    ZiDaz::DestroyGraph(graph);
    return stretched;
}

GameSystemGraphics LibraryGraphics() {
    GameSystemGraphics g{};
    g.makeGraph = MakeLibraryGraph;
    g.destroyGraph = ZiDaz::DestroyGraph;
    g.loadBlendGraph = LoadLibraryBlendGraph;
    g.setDrawBright = ZiDaz::SetBrightnessColor;
    g.setBlendMode = ZiDaz::SelectBlendMode;
    g.drawGraph = ZiDaz::PutGraph;
    g.drawBlendGraph = ZiDaz::PutGraphWithBlendGraph;
    g.copyDrawTargetToGraph = ZiDaz::CopyDrawTargetToGraph;
    return g;
}

GameSystemGraphics gGraphics = LibraryGraphics();

bool LibraryIsWindowed() {
    return ZiDaz::MainWindow.windowMode != 0;
}

bool LibraryIsActive() {
    return ZiDaz::IsMainWindowActive() != 0;
}

bool LibraryClientOrigin(std::int32_t* x, std::int32_t* y) {
    ZiDaz::EnsureSystemApiTable();
    if (ZiDaz::SystemApi.ClientToScreen == nullptr) return false;
    POINT p{0, 0};
    if (!ZiDaz::SystemApi.ClientToScreen(ZiDaz::MainWindow.mainWindow, &p)) return false;
    *x = p.x;
    *y = p.y;
    // A maximised window shows the image centred in its client area: the cursor is held on the
    // image, where the mouse reading places the image too.
    int dx = 0;
    int dy = 0;
    ZiDaz::GetImageOriginInClient(&dx, &dy);
    *x += dx;
    *y += dy;
    return true;
}

double LibraryScaleFactor() {
    double x = 1.0;
    double y = 1.0;
    ZiDaz::GetWindowScaleFactors(&x, &y);
    return x;
}

std::int32_t LibraryClipCursor(const std::int32_t* rect) {
    ZiDaz::EnsureSystemApiTable();
    if (ZiDaz::SystemApi.ClipCursor == nullptr) return 0;
    if (rect == nullptr) return ZiDaz::SystemApi.ClipCursor(nullptr);
    const RECT r{rect[0], rect[1], rect[2], rect[3]};
    return ZiDaz::SystemApi.ClipCursor(&r);
}

GameSystemWindow LibraryWindow() {
    return GameSystemWindow{&LibraryIsWindowed, &LibraryIsActive, &LibraryClientOrigin,
                            &LibraryScaleFactor, &LibraryClipCursor};
}

GameSystemWindow gWindow = LibraryWindow();

void DeleteGraph(std::int32_t graph) {
    if (gGraphics.destroyGraph) gGraphics.destroyGraph(graph);
}

}  // namespace

GameSystemGraphics& GetGameSystemGraphics() {
    return gGraphics;
}

GameSystemWindow& GetGameSystemWindow() {
    return gWindow;
}

void ResetGameSystemWindow() {
    gWindow = LibraryWindow();
}

void Game_System::ResetHooks() {
    secondMessageText.clear();
    messageWaitMode = -1;
    messageSettings = {99, 0, 0, 0};
    choiceWaitIndent = -1;
    choiceCancelCase = -1;
    choicePendingResult = 99;
    choiceCount = 0;
    choiceFlags = 0;
    messageWaiter = nullptr;
    choiceWaiter = nullptr;
    graphSlot = -1;
    legacyPair = TheBasicData.GameDataVersion() <= 202 ? std::array<std::int32_t, 2>{1, -1}
                                                       : std::array<std::int32_t, 2>{0, 0};
    mapOffsets.fill(-99999);
}

void Game_System::ReleaseScreenGraphs() {
    DeleteGraph(captureGraph);
    DeleteGraph(storedScreenGraph);
    captureGraph = -1;
    storedScreenGraph = -1;
}

void Game_System::CreateScreenGraphs() {
    ReleaseScreenGraphs();
    graphSlot = -1;
    const std::int32_t scale = std::max<std::int32_t>(1, WindowScale);
    const std::int32_t w = scale * (ScreenWidth / scale);
    const std::int32_t h = scale * (ScreenHeight / scale);
    captureGraph = gGraphics.makeGraph ? gGraphics.makeGraph(w, h, 0) : -1;
    storedScreenGraph = gGraphics.makeGraph ? gGraphics.makeGraph(w, h, 0) : -1;
}

void Game_System::SetMessageWaiter(std::int32_t mode, Game_Interpreter* interpreter) {
    messageWaitMode = mode;
    messageWaiter = interpreter;
}

void Game_System::SetChoiceWaiter(std::int32_t indent, Game_Interpreter* interpreter) {
    choiceWaitIndent = indent;
    choiceWaiter = interpreter;
}

void Game_System::ReleaseMessageWaiter() {
    if (messageWaitMode == 1 && messageWaiter) EndInterpreterWindowWait(*messageWaiter);
}

Game_Interpreter* Game_System::DeliverChoice(std::int32_t index) {
    Game_Interpreter* waiter = choiceWaiter;
    if (!waiter) return nullptr;
    SetInterpreterBranch(*waiter, choiceWaitIndent, index);
    EndInterpreterWindowWait(*waiter);
    return waiter;
}

std::int32_t Game_System::ClipMouseCursor(std::int32_t setting) {
    if (setting != -1) mouseConfine = std::clamp(setting, 0, 1);
    if (gWindow.clipCursor == nullptr) return 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (gWindow.isWindowed && gWindow.isWindowed() && mouseConfine == 1 &&
        mouseConfineAllowed != 0 && gWindow.clientOrigin && gWindow.clientOrigin(&x, &y)) {
        const double s = gWindow.scaleFactor ? gWindow.scaleFactor() : 1.0;
        const std::int32_t rect[4] = {x, y, x + static_cast<std::int32_t>(s * ScreenWidth),
                                      y + static_cast<std::int32_t>(s * ScreenHeight)};
        return gWindow.clipCursor(rect);
    }
    return gWindow.clipCursor(nullptr);
}

void Game_System::SetTransition(std::int32_t n, std::int32_t time, std::int32_t mode) {
    if (transitionImage >= 1 && transitionImage != transitionGraph) DeleteGraph(transitionImage);
    transitionImage = 0;
    if (n >= 0) {
        const std::string name = TheSystemDatabase.ReadString(11, n, 0);
        transitionImagePath = DataPath + name;
        transitionImage =
            gGraphics.loadBlendGraph && !gamefolder::RefuseOutsideDataName(DataPath, name)
                ? gGraphics.loadBlendGraph(transitionImagePath)
                : -1;
        transitionWithoutImage = 0;
        transitionTime = time;
        transitionMode = static_cast<std::uint8_t>(mode);
    } else if (n == -2) {
        // After a graphics reload: the same image again.
        if (!transitionImagePath.empty() && gGraphics.loadBlendGraph) {
            transitionImage = gGraphics.loadBlendGraph(transitionImagePath);
        }
    } else {
        transitionImagePath.clear();
        transitionWithoutImage = 1;
        transitionTime = time;
        transitionMode = static_cast<std::uint8_t>(mode);
    }
}

void Game_System::DrawTransition() {
    if (transitionPrepared && !TransitionRunning()) {
        // Between prepare and execute the captured picture stays on screen.
        if (gGraphics.setDrawBright) gGraphics.setDrawBright(255, 255, 255);
        if (gGraphics.setBlendMode) gGraphics.setBlendMode(0, 255);
        if (gGraphics.drawGraph) gGraphics.drawGraph(0, 0, captureGraph, 0);
        return;
    }
    if (transitionActive == 0) return;
    if (gGraphics.setDrawBright) gGraphics.setDrawBright(255, 255, 255);
    if (transitionRemaining >= 0 && transitionTotal > 0) {
        // Its first frame takes the screen over from a transfer's hold.
        if (transitionStarting) {
            transitionStarting = 0;
            transitionFading = 1;
            drawingSuspended = 0;
        }
        const std::int32_t faded = static_cast<std::int32_t>(
            static_cast<std::int64_t>(transitionRemaining) * 255 / transitionTotal);
        if (transitionKind != 0) {
            if (gGraphics.setBlendMode) gGraphics.setBlendMode(1, faded);
            if (gGraphics.drawGraph) gGraphics.drawGraph(0, 0, captureGraph, 0);
        } else {
            if (gGraphics.setBlendMode) gGraphics.setBlendMode(1, 255);
            if (gGraphics.drawBlendGraph) {
                gGraphics.drawBlendGraph(0, 0, captureGraph, 0, transitionGraph, 255 - faded, 64);
            }
        }
        return;
    }
    EndTransition();
}

void Game_System::EndTransition() {
    transitionPrepared = 0;
    transitionActive = 0;
    transitionStarting = 0;
    transitionFading = 0;
    drawingSuspended = 0;
    transitionKind = -1;
    if (transitionGraph != transitionImage) {
        DeleteGraph(transitionGraph);
        transitionGraph = -1;
    }
}

bool Game_System::TransitionRunning() const {
    return transitionActive && (transitionStarting || transitionFading);
}

bool Game_System::IsTransitionFree() const {
    const bool windowOpen = !messageText.empty() || !choiceText.empty();
    return !windowOpen && !TransitionRunning();
}

void Game_System::PrepareTransition() {
    transitionPrepared = 1;
    if (gGraphics.copyDrawTargetToGraph) {
        gGraphics.copyDrawTargetToGraph(0, 0, ScreenWidth, ScreenHeight, captureGraph);
    }
}

void Game_System::ExecuteTransition() {
    transitionPrepared = 0;
    transitionActive = 1;
    transitionStarting = 1;
    transitionFading = 0;
    transitionCountdown = transitionTime;
    if (transitionGraph != transitionImage && transitionGraph != -1) DeleteGraph(transitionGraph);
    transitionGraph = transitionImage;
    // The mode chooses between the image's wipe and a cross-fade; without an image (none set, or
    // one that did not load) there is nothing to wipe through, and the old screen fades out.
    const bool hasImage = transitionWithoutImage == 0 && transitionImage > 0;
    transitionKind = hasImage ? transitionMode : 1;
    transitionRemaining = transitionTotal = transitionTime;
}

void Game_System::StartTransitionNow() {
    PrepareTransition();
    ExecuteTransition();
}

void Game_System::DrawStoredScreen() {
    if (gGraphics.setBlendMode) gGraphics.setBlendMode(0, 255);
    if (gGraphics.drawGraph) gGraphics.drawGraph(0, 0, storedScreenGraph, 0);
}

void Game_System::UpdateTimers() {
    transitionCountdown = std::max(-10, transitionCountdown - FrameMultiplier);
    transitionRemaining = std::max(-10, transitionCountdown - FrameMultiplier);
    if (gWindow.isActive && gWindow.isActive()) ClipMouseCursor(-1);
}
