// The heavy frame of bench_frame (BenchFrameScene.h: the 100 x 100 map, 200 walking events, 100
// pictures) on each kind of drawing of the Windows build, in one run on one machine: kind 0 (the
// software renderer), kind 1 (Direct3D 9) and kind 2 (Direct3D 11). Under Wine the devices draw
// with whatever OpenGL the display offers (llvmpipe on a headless machine), so their absolute
// times say little; what the devices are measured by is the work they are handed.
//
// Per kind, per frame: the device's draw calls and the states it really sent (its draw counters),
// the front end's primitive submissions and their runs, and the wall and CPU time of the frame
// (the CPU time of the drawing thread, in the steps the system's thread times give).
// A submission is a primitive the front end hands over and the device takes (one wholly outside
// the draw area, which a device may drop before it looks at texture or states, is none). A run is
// a stretch of consecutive submissions that share texture, shader and state: the same draw
// texture and blend texture, the same kind of primitive (textured or not, triangles or lines),
// blend mode, use of the image's alpha, texture filter, colour modulation and draw target (the
// draw area is not part of it: the devices cut primitives to it themselves). A clear, a lock of
// the target, a copy or the presentation ends a run. Goal: one draw call per run (draw calls /
// runs = 1.0). Each kind's line below the table names what began its runs. Kind 0 has no device:
// its counts are 0.
//
// Each kind runs in a process of its own (this program started again with --kind), so that every
// kind starts the library afresh; the first process prints the table. Usage:
//   frame_devices.exe [--frames N] [--warmup N]
// (default 120 frames after 20 unmeasured ones).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchFrameScene.h"
#include "FrameDevicesHost.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "runtime/shell/Game_Scene.h"

namespace {

using ZiDaz::GraphHandleRecord;

// ---- The runs of the front end's submissions ----

// What a device draws a primitive with, as the front end sees it when it hands the primitive over.
struct RunKey {
    int primitive = 0;  // 1 textured triangles, 2 untextured triangles, 3 lines, 4 a vertex list
    const void* texture = nullptr;
    const void* blendTexture = nullptr;
    int imageAlpha = 0;  // the draw uses the image's transparency and the image has alpha
    int blendMode = 0;
    int filter = 0;
    int modulated = 0;  // the brightness colour is not white
    ZiDaz::HandleValue target = 0;
};

// The parts of a key, in the order a new run is put down to the first that changed.
constexpr int kKeyParts = 8;
const char* const kKeyPartNames[kKeyParts + 1] = {
    "primitive", "texture", "blend texture",           "image alpha", "blend mode", "filter",
    "colour",    "target",  "after a clear or present"};

// The first part in which a and b differ, or -1.
int FirstDifference(const RunKey& a, const RunKey& b) {
    const bool same[kKeyParts] = {a.primitive == b.primitive,       a.texture == b.texture,
                                  a.blendTexture == b.blendTexture, a.imageAlpha == b.imageAlpha,
                                  a.blendMode == b.blendMode,       a.filter == b.filter,
                                  a.modulated == b.modulated,       a.target == b.target};
    for (int i = 0; i < kKeyParts; ++i)
        if (!same[i]) return i;
    return -1;
}

struct RunCounter {
    long long submissions = 0;
    long long runs = 0;
    long long causes[kKeyParts + 1] = {};  // runs begun by each part's change, or after a break
    bool open = false;                     // a run is open, its key in last
    RunKey last;

    void Submit(const RunKey& key) {
        ++submissions;
        const int cause = open ? FirstDifference(key, last) : kKeyParts;
        if (cause >= 0) {
            ++runs;
            ++causes[cause];
        }
        last = key;
        open = true;
    }
    void Break() { open = false; }
};

RunCounter gRuns;
ZiDaz::GraphicsBackendTable gDevice{};  // the device's own entries
ZiDaz::GraphicsBackendTable gCounting{};
int gKind = 0;

RunKey SettingsKey(int primitive) {
    const ZiDaz::DrawSettingsData& d = ZiDaz::GraphicsSystemState.DrawSettings;
    RunKey k;
    k.primitive = primitive;
    k.blendMode = d.BlendMode;
    k.filter = d.TextureFilter;
    k.modulated = d.BrightRed != 255 || d.BrightGreen != 255 || d.BrightBlue != 255 ? 1 : 0;
    k.target = d.DrawTarget;
    return k;
}

const void* BlendTexture(GraphHandleRecord* blend) {
    return blend != nullptr && blend->DrawPieceCount > 0 ? blend->DrawPieces[0].Piece : nullptr;
}

// A graph draw: one submission for each texture piece of the graph.
void SubmitGraph(GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent) {
    if (graph == nullptr) return;
    RunKey k = SettingsKey(1);
    k.blendTexture = BlendTexture(blend);
    k.imageAlpha = transparent && graph->Image != nullptr && graph->Image->Format.Alpha ? 1 : 0;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        k.texture = graph->DrawPieces[i].Piece;
        gRuns.Submit(k);
    }
}

// Where the device stands with its vertices: it moves whenever the device takes vertices into its
// batch or draws.
struct DeviceStamp {
    long long draws = 0;
    long long count = 0;
    const void* write = nullptr;
    bool operator==(const DeviceStamp& o) const {
        return draws == o.draws && count == o.count && write == o.write;
    }
};

DeviceStamp Stamp() {
    DeviceStamp s;
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D9) {
        s.draws = ZiDaz::D3D9DrawCounters.drawCalls;
        s.count = ZiDaz::D3D9StateCache.batchCount;
        s.write = ZiDaz::D3D9StateCache.batchWrite;
    } else {
        s.draws = ZiDaz::D3D11DrawCounters.drawCalls;
        s.count = ZiDaz::D3D11VertexBatch.count;
        s.write = ZiDaz::D3D11VertexBatch.write;
    }
    return s;
}

// Hands a primitive to the device and counts it when the device took it: a primitive wholly
// outside the draw area, which the device drops before it looks at its texture or states, is no
// submission.
template <typename Call, typename Submit>
int Pass(Call call, Submit submit) {
    const DeviceStamp before = Stamp();
    const int result = call();
    if (!(Stamp() == before)) submit();
    return result;
}

// Shims over the device's entries: each tells the counter what it is handed, then passes it on.
void InstallCountingTable(int kind) {
    gDevice = *ZiDaz::GetGraphicsBackendTable(kind);
    gCounting = gDevice;
    ZiDaz::GraphicsBackendTable& t = gCounting;
    t.DrawGraphStretched = [](int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                              float fy2, GraphHandleRecord* graph, GraphHandleRecord* blend,
                              int transparent, int intCoords) {
        return Pass(
            [&] {
                return gDevice.DrawGraphStretched(x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blend,
                                                  transparent, intCoords);
            },
            [&] { SubmitGraph(graph, blend, transparent); });
    };
    t.DrawGraphAtPoint = [](int x, int y, float fx, float fy, GraphHandleRecord* graph,
                            GraphHandleRecord* blend, int transparent, int intCoords) {
        return Pass(
            [&] {
                return gDevice.DrawGraphAtPoint(x, y, fx, fy, graph, blend, transparent, intCoords);
            },
            [&] { SubmitGraph(graph, blend, transparent); });
    };
    t.DrawGraphOnQuad = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, GraphHandleRecord* graph, GraphHandleRecord* blend,
                           int transparent, int flags) {
        return Pass(
            [&] {
                return gDevice.DrawGraphOnQuad(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend,
                                               transparent, flags);
            },
            [&] { SubmitGraph(graph, blend, transparent); });
    };
    t.DrawGraphRotatedFast = [](int x, int y, float fx, float fy, float scale, float angle,
                                GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                                int turnX, int turnY) {
        return Pass(
            [&] {
                return gDevice.DrawGraphRotatedFast(x, y, fx, fy, scale, angle, graph, blend,
                                                    transparent, turnX, turnY);
            },
            [&] { SubmitGraph(graph, blend, transparent); });
    };
    t.DrawGraphRotated = [](int x, int y, float fx, float fy, double scale, double angle,
                            GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                            int turnX, int turnY) {
        return Pass(
            [&] {
                return gDevice.DrawGraphRotated(x, y, fx, fy, scale, angle, graph, blend,
                                                transparent, turnX, turnY);
            },
            [&] { SubmitGraph(graph, blend, transparent); });
    };
    t.DrawGraphList = [](const ZiDaz::GraphQuadList* list, GraphHandleRecord* graph,
                         GraphHandleRecord* blend) {
        RunKey k = SettingsKey(4);
        k.texture =
            graph != nullptr && graph->DrawPieceCount > 0 ? graph->DrawPieces[0].Piece : nullptr;
        k.blendTexture = BlendTexture(blend);
        return Pass([&] { return gDevice.DrawGraphList(list, graph, blend); },
                    [&] { gRuns.Submit(k); });
    };
    t.DrawUserVertices2D = [](const ZiDaz::VERTEX2D* vertices, int count, int primitive,
                              GraphHandleRecord* graph, int extraFlags, int transparent, int value1,
                              int value2, int piece) {
        RunKey k = SettingsKey(4);
        if (graph != nullptr && piece >= 0 && piece < graph->DrawPieceCount)
            k.texture = graph->DrawPieces[piece].Piece;
        return Pass(
            [&] {
                return gDevice.DrawUserVertices2D(vertices, count, primitive, graph, extraFlags,
                                                  transparent, value1, value2, piece);
            },
            [&] { gRuns.Submit(k); });
    };
    t.FillRectangle = [](int x1, int y1, int x2, int y2, std::uint32_t color) {
        return Pass([&] { return gDevice.FillRectangle(x1, y1, x2, y2, color); },
                    [&] { gRuns.Submit(SettingsKey(2)); });
    };
    t.OutlineRectangle = [](int x1, int y1, int x2, int y2, std::uint32_t color) {
        return Pass([&] { return gDevice.OutlineRectangle(x1, y1, x2, y2, color); },
                    [&] { gRuns.Submit(SettingsKey(2)); });
    };
    t.DrawLineSegment = [](int x1, int y1, int x2, int y2, std::uint32_t color) {
        return Pass([&] { return gDevice.DrawLineSegment(x1, y1, x2, y2, color); },
                    [&] { gRuns.Submit(SettingsKey(3)); });
    };
    t.DrawCircleShape = [](int x, int y, int radius, std::uint32_t color, int fill, int evenWidth,
                           int evenHeight) {
        return Pass(
            [&] {
                return gDevice.DrawCircleShape(x, y, radius, color, fill, evenWidth, evenHeight);
            },
            [&] { gRuns.Submit(SettingsKey(fill ? 2 : 3)); });
    };
    t.DrawThickCircle = [](int x, int y, int radius, std::uint32_t color, int thickness) {
        return Pass([&] { return gDevice.DrawThickCircle(x, y, radius, color, thickness); },
                    [&] { gRuns.Submit(SettingsKey(2)); });
    };
    t.DrawEllipse = [](int x, int y, int radiusX, int radiusY, std::uint32_t color, int fill,
                       int evenWidth, int evenHeight) {
        return Pass(
            [&] {
                return gDevice.DrawEllipse(x, y, radiusX, radiusY, color, fill, evenWidth,
                                           evenHeight);
            },
            [&] { gRuns.Submit(SettingsKey(fill ? 2 : 3)); });
    };
    t.DrawThickEllipse = [](int x, int y, int radiusX, int radiusY, std::uint32_t color,
                            int thickness) {
        return Pass(
            [&] { return gDevice.DrawThickEllipse(x, y, radiusX, radiusY, color, thickness); },
            [&] { gRuns.Submit(SettingsKey(2)); });
    };
    t.DrawQuadShape = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, std::uint32_t color, int fill) {
        return Pass(
            [&] { return gDevice.DrawQuadShape(x1, y1, x2, y2, x3, y3, x4, y4, color, fill); },
            [&] { gRuns.Submit(SettingsKey(fill ? 2 : 3)); });
    };
    t.DrawTriangleShape = [](int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color,
                             int fill) {
        return Pass([&] { return gDevice.DrawTriangleShape(x1, y1, x2, y2, x3, y3, color, fill); },
                    [&] { gRuns.Submit(SettingsKey(fill ? 2 : 3)); });
    };
    // What orders the drawing and so ends a run.
    t.ClearDrawTarget = [](const RECT* rect) {
        gRuns.Break();
        return gDevice.ClearDrawTarget(rect);
    };
    t.LockDrawTarget = [](const RECT* rect, ZiDaz::BASEIMAGE* out, ZiDaz::HandleValue target,
                          GraphHandleRecord* graph, int face, int mip, int readOnly, int option) {
        gRuns.Break();
        return gDevice.LockDrawTarget(rect, out, target, graph, face, mip, readOnly, option);
    };
    t.CopyGraphRect = [](GraphHandleRecord* dest, GraphHandleRecord* source,
                         ZiDaz::HandleValue sourceHandle, int face, int mip, int sourceWidth,
                         int sourceHeight, int x1, int y1, int x2, int y2, int destX, int destY) {
        gRuns.Break();
        return gDevice.CopyGraphRect(dest, source, sourceHandle, face, mip, sourceWidth,
                                     sourceHeight, x1, y1, x2, y2, destX, destY);
    };
    t.FillGraphColor = [](GraphHandleRecord* graph, int red, int green, int blue, int alpha,
                          int loaderThread) {
        gRuns.Break();
        return gDevice.FillGraphColor(graph, red, green, blue, alpha, loaderThread);
    };
    t.ReadPixelColor = [](int x, int y) {
        gRuns.Break();
        return gDevice.ReadPixelColor(x, y);
    };
    t.PresentBackBuffer = []() {
        gRuns.Break();
        return gDevice.PresentBackBuffer();
    };
    // An entry the device does not have stays empty, as its dispatcher expects.
#define VELK_KEEP_ABSENT(entry) \
    if (gDevice.entry == nullptr) t.entry = nullptr;
    VELK_KEEP_ABSENT(DrawGraphStretched)
    VELK_KEEP_ABSENT(DrawGraphAtPoint)
    VELK_KEEP_ABSENT(DrawGraphOnQuad)
    VELK_KEEP_ABSENT(DrawGraphRotatedFast)
    VELK_KEEP_ABSENT(DrawGraphRotated)
    VELK_KEEP_ABSENT(DrawGraphList)
    VELK_KEEP_ABSENT(DrawUserVertices2D)
    VELK_KEEP_ABSENT(FillRectangle)
    VELK_KEEP_ABSENT(OutlineRectangle)
    VELK_KEEP_ABSENT(DrawLineSegment)
    VELK_KEEP_ABSENT(DrawCircleShape)
    VELK_KEEP_ABSENT(DrawThickCircle)
    VELK_KEEP_ABSENT(DrawEllipse)
    VELK_KEEP_ABSENT(DrawThickEllipse)
    VELK_KEEP_ABSENT(DrawQuadShape)
    VELK_KEEP_ABSENT(DrawTriangleShape)
    VELK_KEEP_ABSENT(ClearDrawTarget)
    VELK_KEEP_ABSENT(LockDrawTarget)
    VELK_KEEP_ABSENT(CopyGraphRect)
    VELK_KEEP_ABSENT(FillGraphColor)
    VELK_KEEP_ABSENT(ReadPixelColor)
    VELK_KEEP_ABSENT(PresentBackBuffer)
#undef VELK_KEEP_ABSENT
    ZiDaz::SetGraphicsBackendTable(kind, &gCounting);
}

// ---- One kind in its process ----

// As StartBenchLibrary, with the kind's device table alone installed (kind 0: none, and no
// device) and the presentation not waiting for the display.
bool StartOnKind(int width, int height) {
    ZiDaz::UninstallD3D9Backend();
    ZiDaz::UninstallD3D11Backend();
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D9) ZiDaz::InstallD3D9Backend();
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D11) ZiDaz::InstallD3D11Backend();
    if (gKind != 0) InstallCountingTable(gKind);
    ZiDaz::EnableLogOutput(0);
    ZiDaz::StoreWindowModeFlag(1);
    ZiDaz::SetUseHardwareDrawing(gKind != 0 ? 1 : 0);
    ZiDaz::SetFlipWaitVSync(0);
    ZiDaz::SetScreenMode(width, height, 32, 0);
    if (ZiDaz::StartLibrary() != 0) {
        std::fprintf(stderr, "the library did not start\n");
        return false;
    }
    return true;
}

long long DrawCalls() {
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D9) return ZiDaz::D3D9DrawCounters.drawCalls;
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D11) return ZiDaz::D3D11DrawCounters.drawCalls;
    return 0;
}

long long StatesSent() {
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D9) return ZiDaz::D3D9DrawCounters.stateChanges;
    if (gKind == ZiDaz::DX_GRAPHICS_BACKEND_D3D11) return ZiDaz::D3D11DrawCounters.stateChanges;
    return 0;
}

// What one kind measured, as its process hands it to the first.
struct KindResult {
    int kind = -1;
    int backEnd = -1;  // the kind the library really started on
    int frames = 0;
    double drawCalls = 0, states = 0, submissions = 0, runs = 0;  // per frame
    double wallMean = 0, wallP99 = 0, cpuMean = 0, cpuP99 = 0;    // ms per frame
    double causes[kKeyParts + 1] = {};                            // runs begun, per frame
};

void MeanAndP99(std::vector<double> values, double* mean, double* p99) {
    double sum = 0.0;
    for (double v : values) sum += v;
    *mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    std::sort(values.begin(), values.end());
    *p99 = values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

KindResult MeasureKind(int kind, int warmup, int frames) {
    gKind = kind;
    KindResult r;
    r.kind = kind;
    bench_frame::FrameScene scene(StartOnKind);
    r.backEnd = ZiDaz::GraphicsBackendKind;
    std::vector<double> wall, cpu;
    long long draws = 0, states = 0, submissions = 0, runs = 0;
    long long causes[kKeyParts + 1] = {};
    {
        Game_Scene game;
        game.drawThisFrame = 1;
        for (int frame = 0; frame < warmup + frames; ++frame) {
            bench_frame::StepEvents(frame);
            const long long draws0 = DrawCalls(), states0 = StatesSent();
            const long long submissions0 = gRuns.submissions, runs0 = gRuns.runs;
            long long causes0[kKeyParts + 1];
            std::copy(std::begin(gRuns.causes), std::end(gRuns.causes), causes0);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = frame_devices::ThreadCpuMs();
            bench_frame::DrawFrame(game);
            const double cpuTook = frame_devices::ThreadCpuMs() - cpuStart;
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (frame < warmup) continue;
            wall.push_back(took.count());
            cpu.push_back(cpuTook);
            draws += DrawCalls() - draws0;
            states += StatesSent() - states0;
            submissions += gRuns.submissions - submissions0;
            runs += gRuns.runs - runs0;
            for (int i = 0; i <= kKeyParts; ++i) causes[i] += gRuns.causes[i] - causes0[i];
        }
    }
    r.frames = frames;
    const double n = frames > 0 ? frames : 1;
    r.drawCalls = static_cast<double>(draws) / n;
    r.states = static_cast<double>(states) / n;
    r.submissions = static_cast<double>(submissions) / n;
    r.runs = static_cast<double>(runs) / n;
    for (int i = 0; i <= kKeyParts; ++i) r.causes[i] = static_cast<double>(causes[i]) / n;
    MeanAndP99(wall, &r.wallMean, &r.wallP99);
    MeanAndP99(cpu, &r.cpuMean, &r.cpuP99);
    return r;
}

bool WriteResult(const char* path, const KindResult& r) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    std::fprintf(f, "%d %d %d %.3f %.3f %.3f %.3f %.4f %.4f %.4f %.4f", r.kind, r.backEnd, r.frames,
                 r.drawCalls, r.states, r.submissions, r.runs, r.wallMean, r.wallP99, r.cpuMean,
                 r.cpuP99);
    for (double c : r.causes) std::fprintf(f, " %.3f", c);
    std::fprintf(f, "\n");
    return std::fclose(f) == 0;
}

bool ReadResult(const std::string& path, KindResult* r) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    const int got = std::fscanf(f, "%d %d %d %lf %lf %lf %lf %lf %lf %lf %lf", &r->kind,
                                &r->backEnd, &r->frames, &r->drawCalls, &r->states, &r->submissions,
                                &r->runs, &r->wallMean, &r->wallP99, &r->cpuMean, &r->cpuP99);
    int causes = 0;
    for (double& c : r->causes) causes += std::fscanf(f, "%lf", &c);
    std::fclose(f);
    return got == 11 && causes == kKeyParts + 1;
}

// ---- The first process ----

// Runs this program again for one kind and waits for it; its result is read from out.
bool RunKindProcess(int kind, int warmup, int frames, const std::string& out) {
    return frame_devices::RunThisProgram("--kind " + std::to_string(kind) + " --warmup " +
                                         std::to_string(warmup) + " --frames " +
                                         std::to_string(frames) + " --out \"" + out + "\"") == 0;
}

const char* KindName(int kind) {
    switch (kind) {
        case 0:
            return "software";
        case 1:
            return "Direct3D 9";
        case 2:
            return "Direct3D 11";
        default:
            return "?";
    }
}

int Report(const std::vector<KindResult>& results) {
    std::printf(
        "The heavy frame (100 x 100 map, 200 walking events, 100 pictures), %d frames per "
        "kind after a warm-up; per frame:\n",
        results.empty() ? 0 : results[0].frames);
    std::printf("%-24s %10s %10s %12s %8s %10s %10s %10s %10s %10s\n", "kind", "draws", "states",
                "submissions", "runs", "draws/run", "wall ms", "wall p99", "cpu ms", "cpu p99");
    int status = 0;
    for (const KindResult& r : results) {
        std::string name = std::to_string(r.kind) + " " + KindName(r.kind);
        if (r.backEnd != r.kind) {
            name += " (fell back to " + std::to_string(r.backEnd) + ")";
            status = 1;
        }
        std::printf("%-24s %10.1f %10.1f %12.1f %8.1f %10.3f %10.3f %10.3f %10.3f %10.3f\n",
                    name.c_str(), r.drawCalls, r.states, r.submissions, r.runs,
                    r.runs > 0 ? r.drawCalls / r.runs : 0.0, r.wallMean, r.wallP99, r.cpuMean,
                    r.cpuP99);
    }
    for (const KindResult& r : results) {
        if (r.kind == 0) continue;
        std::printf("kind %d, runs begun per frame by a change of:", r.kind);
        for (int i = 0; i <= kKeyParts; ++i)
            if (r.causes[i] > 0) std::printf(" %s %.1f;", kKeyPartNames[i], r.causes[i]);
        std::printf("\n");
    }
    const KindResult* software = nullptr;
    for (const KindResult& r : results)
        if (r.kind == 0) software = &r;
    if (software != nullptr && software->wallMean > 0 && software->cpuMean > 0) {
        std::printf("Time per frame against kind 0 (wall, cpu):");
        for (const KindResult& r : results)
            if (r.kind != 0)
                std::printf("  kind %d %.2f, %.2f;", r.kind, r.wallMean / software->wallMean,
                            r.cpuMean / software->cpuMean);
        std::printf("\n");
    }
    for (const KindResult& a : results)
        for (const KindResult& b : results)
            if (a.kind == 2 && b.kind == 1 && b.wallMean > 0 && b.cpuMean > 0)
                std::printf("Kind 2 against kind 1 (wall, cpu): %.2f, %.2f\n",
                            a.wallMean / b.wallMean, a.cpuMean / b.cpuMean);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int kind = -1, warmup = 20, frames = 120;
    const char* out = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--kind")
            kind = std::atoi(argv[i + 1]);
        else if (name == "--warmup")
            warmup = std::atoi(argv[i + 1]);
        else if (name == "--frames")
            frames = std::atoi(argv[i + 1]);
        else if (name == "--out")
            out = argv[i + 1];
    }
    if (frames < 1 || warmup < 0) {
        std::fprintf(stderr, "usage: frame_devices [--frames N] [--warmup N]\n");
        return 2;
    }
    if (kind >= 0) {
        const KindResult r = MeasureKind(kind, warmup, frames);
        return out != nullptr && WriteResult(out, r) ? 0 : 1;
    }
    const std::string folder = frame_devices::TemporaryFolder();
    std::vector<KindResult> results;
    for (int k : {0, 1, 2}) {
        const std::string path = folder + "velk_frame_devices_" +
                                 std::to_string(frame_devices::ProcessId()) + "_" +
                                 std::to_string(k) + ".txt";
        KindResult r;
        if (!RunKindProcess(k, warmup, frames, path) || !ReadResult(path, &r)) {
            std::fprintf(stderr, "kind %d did not run to its end\n", k);
            std::remove(path.c_str());
            return 1;
        }
        std::remove(path.c_str());
        results.push_back(r);
    }
    return Report(results);
}
