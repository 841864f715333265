/*
 * Binds a movie to a graph's image so that the graph's pixels follow the movie's frames. Setup
 * opens the movie first, builds the image at the size the movie reports, then stores the handle in
 * Image->Movie and registers the frame callback with the graph handle as its argument. The
 * controls and the advance step reach the movie through that stored handle. The callback looks the
 * graph up again by handle and sends the frame down a device path or a software path, and both use
 * the movie's firstFrameShown flag to skip Theora frames that bring nothing new.
 */
#include "Main/DxGraphicsMovie.h"

#include <algorithm>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/DxUseCLibOgg.h"

namespace ZiDaz {

namespace {

// A depth of zero or less counts as 16. Graph creation and the row copy both ask here, so they
// work from the same fallback.
int ScreenBitsOr16() {
    const int bits = GetScreenColorBits();
    return bits > 0 ? bits : 16;
}

// The movie of a graph's image, -1 for none; false for a bad graph.
bool GraphMovie(HandleValue graph, HandleValue* movie) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr) return false;
    *movie = r->Image->Movie;
    return true;
}

// Software screens whose depth matches the frame's take the frame row by row.
void CopyFrameRows(const BASEIMAGE* frame, GraphHandleRecord* r) {
    const int bytesPerPixel = ScreenBitsOr16() / 8;
    // A 24-bit depth gives 3 bytes per pixel and leaves here, with the view's pixels as they were.
    if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4) return;
    MEMIMG& view = r->View;
    // A frame never larger than the graph it was opened for; clipped all the same.
    const int width = std::min(frame->Width, view.Width);
    const int height = std::min(frame->Height, view.Height);
    if (width <= 0 || height <= 0 || frame->Pixels == nullptr || view.Pixels == nullptr) return;
    // Only visible pixels are copied, while each side steps by its own pitch. A 320-pixel row at 4
    // bytes copies 1280 bytes even where a pitch is larger.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
    const std::uint8_t* source = static_cast<const std::uint8_t*>(frame->Pixels);
    std::uint8_t* dest = view.Pixels;
    const std::ptrdiff_t destPitch = view.Shared->Pitch;
    for (int y = 0; y < height; ++y) {
        std::memcpy(dest, source, rowBytes);
        source += frame->Pitch;
        dest += destPitch;
    }
}

// Tries the routes in order: the decoder's surface, its Y and UV graphs through the YUV filter,
// then an RGB image. Movies other than Theora start at the yGraph test.
void UpdateDeviceGraph(MovieHandleData* m, GraphHandleRecord* r, HandleValue graph) {
    const GraphicsSystemStateData& g = GraphicsSystemState;
    if (m->isTheora) {
        void* surface = GetTheoraFrameSurface(m->decoder);
        // Exactly one of the three conversion flags below ends up 1: surface if there is one, else
        // plane graphs if shaders are usable, else the RGB image.
        const bool graphs = surface == nullptr && g.ShadersUsable != 0;
        const int prepared =
            ConvertTheoraFrame(m->decoder, surface == nullptr && !graphs ? 1 : 0, graphs ? 1 : 0,
                               surface != nullptr ? 1 : 0, nullptr);
        // A zero result ends the update only once a first frame has been shown; before that the
        // code goes on, so the graph still gets a picture.
        if (prepared == 0 && m->firstFrameShown) return;
        if (surface != nullptr) {
            Backend_UploadMovieFrame(m, r);
            m->firstFrameShown = 1;
            return;
        }
        const HandleValue y = GetTheoraYGraph(m->decoder);
        const HandleValue uv = GetTheoraUvGraph(m->decoder);
        if (graphs && y >= 0 && uv >= 0) {
            RunImageFilterToGraph(y, graph, static_cast<int>(ImageFilterMode::YuvToRgbUv), uv);
            m->firstFrameShown = 1;
            return;
        }
        // The decoder could not make its plane graphs: the RGB image must hold this frame.
        if (graphs) ConvertTheoraFrame(m->decoder, 1, 0, 0, nullptr);
    }
    // Plane graphs take precedence over currentFrameImage; -1 means the movie has none.
    if (m->yGraph != -1) {
        RunImageFilterToGraph(m->yGraph, graph, static_cast<int>(ImageFilterMode::YuvToRgbUv),
                              m->uvGraph);
        return;
    }
    if (m->currentFrameImage != nullptr) {
        // A graph may cover only part of its image, so it takes the same part of the frame.
        // SourceX 16 and Width 64 give left 16 and right 80, drawn at the graph's own 0, 0.
        const RECT source{r->SourceX, r->SourceY, r->SourceX + r->Width, r->SourceY + r->Height};
        TransferBaseImageRectToGraph(&source, 0, 0, graph, m->currentFrameImage, nullptr, 0, 0, 0,
                                     nullptr);
    }
}

void UpdateSoftwareGraph(MovieHandleData* m, GraphHandleRecord* r) {
    // A nonzero conversion goes straight on to the copy. A zero one gets through once, setting
    // firstFrameShown, and later zero results return early.
    if (m->isTheora && ConvertTheoraFrame(m->decoder, 1, 0, 0, nullptr) == 0) {
        if (m->firstFrameShown) return;
        m->firstFrameShown = 1;
    }
    const BASEIMAGE* frame = m->currentFrameImage;
    if (frame == nullptr || r->View.Shared == nullptr) return;
    // Equal depths allow a plain byte copy; any other pairing needs the pixel conversion in the
    // else branch.
    if (r->View.Shared->Format->BitsPerPixel == frame->Format.BitsPerPixel) {
        CopyFrameRows(frame, r);
    } else {
        CopyBaseImageIntoMemImg(frame, nullptr, &r->View, 0, 0, r->Width, r->Height, 0, 0, 0);
    }
}

}  // namespace

// Until the handle is stored in the image, each failure after a successful open must delete the
// movie here, or it would leak.
int SetUpMovieGraph(GraphLoadRequest* request, HandleValue graph, const char16_t* fileName,
                    const void* memory, int size, int, int, void* loadContext) {
    // The texture flag and the movie option change nothing in this program.
    int width = 0, height = 0;
    MovieOpenParams options;
    // Copies sizeof(MovieOpenParams) bytes, so the request's MovieOptions must hold at least that
    // many.
    std::memcpy(&options, request->Params.MovieOptions, sizeof(options));
    // A file name wins over memory. A negative size becomes 0, since casting it to size_t would
    // give a huge length.
    const HandleValue movie =
        OpenMovie(graph, &options, fileName, fileName != nullptr ? nullptr : memory,
                  size > 0 ? static_cast<std::size_t>(size) : 0, &width, &height, loadContext);
    const char16_t* name = fileName != nullptr ? fileName : u"";
    if (movie < 0) {
        WriteLogFormatUtf16(u"Image File Load Error : %s \n", name);
        return -1;
    }
    // This is a reference, so the settings below are written into the caller's request and stay
    // changed after the return.
    GraphCreateParams& create = request->Params.Create;
    create.ColorBits = ScreenBitsOr16();
    create.Alpha = 0;
    create.Float = 0;
    create.ChannelCount = 0;
    create.BitsPerChannel = 0;
    create.KeyAlpha = 0;
    create.CubeMap = 0;
    create.Managed = 0;
    create.MipLevels = 0;
    create.Reserved1 = 1;
    create.Reserved2 = 1;
    const GraphicsSystemStateData& g = GraphicsSystemState;
    const MovieHandleData* m = LookupMovieHandle(movie);
    // Either this or usable shaders makes the graph drawable; with neither, the request keeps the
    // Drawable value it came with.
    const bool theoraSurface = m != nullptr && m->isTheora &&
                               GraphicsBackendKind == DX_GRAPHICS_BACKEND_D3D9 &&
                               g.MovieSurfaceSupport != 0;
    if (theoraSurface || g.ShadersUsable != 0) {
        // The image filters write the frame on the device.
        create.Drawable = 1;
        create.DrawableAlpha = 0;
        create.DrawableFloat = 0;
        create.DrawableDepthBuffer = 0;
        create.DrawableMipLevels = 0;
        create.DrawableChannelCount = 0;
    }
    if (SetUpGraphImage(&create, graph, width, height, 0, 0, 0, 0, -1, loadContext) != 0) {
        WriteLogFormatUtf16(u"Graph Handle Setup Error : %s", name);
        // Nothing owns the movie yet.
        DeleteHandle(movie);
        return -1;
    }
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || r->Image == nullptr) {
        DeleteHandle(movie);
        return -1;
    }
    // From here the graph's image leads to the movie. No failure path follows, so this function no
    // longer deletes it.
    r->Image->Movie = movie;
    SetMovieFrameCallback(movie, &UpdateGraphMovieFrame, graph);
    return 0;
}

void ClearNewMovieGraph(HandleValue graph, void* loadContext) {
    if (loadContext == nullptr) {
        FillGraph(graph, 0, 0, 0, 0);
        return;
    }
    GraphHandleRecord* r = LookUpGraphRecord(graph, 1);
    if (r == nullptr || r->Image == nullptr) return;
    if (r->Image->Format.SoftwareImage) {
        // The pixels are written as they are: the draw area, blend mode and brightness belong to
        // the main thread's drawing, which this thread must neither follow nor change.
        FillMemImgRect(&r->View, nullptr, ComposeScreenColor(0, 0, 0));
    } else {
        // On a load thread: the back end queues its device calls to the main thread.
        Backend_FillGraphColor(r, 0, 0, 0, 0, 1);
    }
}

// Returns -1 only when the graph no longer resolves to a record with an image; 0 does not prove
// that a new frame was copied.
int UpdateGraphMovieFrame(MovieHandleData* movie, std::int32_t graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr) return -1;
    if (r->Image->Format.DeviceImage)
        UpdateDeviceGraph(movie, r, graph);
    else
        UpdateSoftwareGraph(movie, r);
    return 0;
}

// Takes a record, not a handle, and accepts null. Handle 0 counts as a movie; only negative values
// mean none.
void AdvanceGraphMovie(const GraphHandleRecord* graph) {
    if (graph != nullptr && graph->Image != nullptr && graph->Image->Movie >= 0)
        AdvanceMovieFrame(graph->Image->Movie);
}

int PlayGraphMovie(HandleValue graph, int playType, int resumeOnly) {
    HandleValue movie;
    // GraphMovie leaves movie unset when it fails, so this return must come before movie is read.
    // The other controls follow the same pattern.
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : StartMoviePlayback(movie, playType, resumeOnly);
}

int PauseGraphMovie(HandleValue graph, int keepResume) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : HaltMoviePlayback(movie, keepResume);
}

int SeekGraphMovie(HandleValue graph, int milliseconds) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : MoveMoviePositionMs(movie, milliseconds);
}

int SetGraphMovieVolume(int volume, HandleValue graph) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : ChangeMovieSoundVolume(volume, movie);
}

int SetGraphMoviePlaybackRate(HandleValue graph, double rate) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : SetMoviePlayRate(movie, rate);
}

// A 0 can mean a graph without a movie as well as the movie's own answer of 0.
int GetGraphMoviePosition(HandleValue graph) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : GetMoviePositionMs(movie);
}

// A graph without a movie reads as not playing, but a bad graph gives -1, which is true in a plain
// condition.
int IsGraphMoviePlaying(HandleValue graph) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : IsMoviePlaying(movie);
}

int GetGraphMovieFrameCount(HandleValue graph) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : GetMovieFrameCount(movie);
}

std::int64_t GetGraphMovieFrameTime(HandleValue graph) {
    HandleValue movie;
    if (!GraphMovie(graph, &movie)) return -1;
    return movie == -1 ? 0 : GetMovieFrameTimeUs(movie);
}

}  // namespace ZiDaz
