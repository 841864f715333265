// The model module's support functions: matrix conversions, change bits, the refresh of derived
// frame and mesh state, the semi-transparency decision, the release of an attachment slot and the
// built-in graphs.
#include <array>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"

namespace ZiDaz {

// ---- Matrices ----

Matrix4x3F* NarrowMatrix4x3(Matrix4x3F* out, const Matrix4x3D* in) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) out->m[r][c] = static_cast<float>(in->m[r][c]);
    }
    return out;
}

// Rows and columns swap here: the source keeps its translation in the fourth column, m[r][3], and
// it lands in the fourth row of the result, as the row-vector form needs. The source has no fourth
// row, so the fourth column is filled with 0, 0, 0, 1.
void ExpandMatrix4x3F(Matrix4F* out, const Matrix4x3F* in) {
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 3; ++r) out->m[j][r] = in->m[r][j];
        out->m[j][3] = j == 3 ? 1.0f : 0.0f;
    }
}

void ExpandModelMatrix(Matrix4F* out, const Matrix4x3F* in) {
    ExpandMatrix4x3F(out, in);
}

// The reverse direction of the expansion above. The fourth column of the source is dropped, so
// nothing is lost only when that column is 0, 0, 0, 1.
Matrix4x3D* TransposeMatrix4DToMatrix4x3D(Matrix4x3D* out, const Matrix4D* in) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) out->m[r][c] = in->m[c][r];
    }
    return out;
}

// ---- Change bits ----

void ClearModelChangeBits(const ModelChangeCheck* check, std::uint32_t* words) {
    if (check == nullptr || words == nullptr) return;
    // Without a mask list the node's bits all lie in the first word. With one, the list covers
    // MaskWordCount words, and words must be at least that long.
    if (check->MaskWords == nullptr) {
        words[0] &= ~check->SingleMask;
        return;
    }
    for (int i = 0; i < check->MaskWordCount; ++i) words[i] &= ~check->MaskWords[i];
}

void RaiseModelChangeBits(const ModelChangeCheck* check, std::uint32_t* words) {
    if (check == nullptr || words == nullptr) return;
    // Already raised: everything below was raised with it.
    if ((words[0] & check->SingleMask) == check->SingleMask) return;
    if (check->MaskWords == nullptr) {
        words[0] |= check->SingleMask;
        return;
    }
    for (int i = 0; i < check->MaskWordCount; ++i) words[i] |= check->MaskWords[i];
}

// One bit of SingleMask is enough to count as raised here, whereas RaiseModelChangeBits returns
// early only when all of them are set. A null check or word counts as not raised.
bool ModelChangeBitsRaised(const ModelChangeCheck* check, const std::uint32_t* words) {
    return check != nullptr && words != nullptr && (words[0] & check->SingleMask) != 0;
}

// ---- Derived state ----

namespace {

// The values a child derives from: its parent's derived state, or the model's own settings.
struct ParentValues {
    // scale points into the parent's own array and is not a copy, so the parent's state has to be
    // derived before its children read it.
    bool scaleInEffect;
    const float* scale;
    float opacity;
    bool visible;
};

ParentValues ValuesOf(const ModelDerivedState& s) {
    return {s.DerivedScaleInEffect != 0, s.DerivedColourScale, s.DerivedOpacity,
            s.DerivedVisible != 0};
}

// A frame without a parent derives from these, so the model acts as the root of the tree.
ParentValues ValuesOfModel(const ModelHandleData& m) {
    return {m.ColourScaleSet != 0, m.ColourScale, m.Opacity, m.Visible != 0};
}

void Derive(ModelDerivedState& s, const ParentValues& p) {
    if (p.scaleInEffect) {
        for (int i = 0; i < 16; ++i) {
            s.DerivedColourScale[i] = s.ColourScaleSet ? p.scale[i] * s.ColourScale[i] : p.scale[i];
        }
        s.DerivedScaleInEffect = 1;
    } else {
        // When neither side sets a scale, DerivedColourScale keeps its old contents. Readers must
        // therefore test DerivedScaleInEffect before they use it.
        if (s.ColourScaleSet) std::memcpy(s.DerivedColourScale, s.ColourScale, sizeof(float) * 16);
        s.DerivedScaleInEffect = s.ColourScaleSet;
    }
    s.DerivedOpacity = p.opacity * s.Opacity;
    s.DerivedVisible = (s.Visible && p.visible) ? 1 : 0;
}

void DeriveMesh(ModelMesh& mesh, const ModelFrame& frame) {
    Derive(mesh.State, ValuesOf(frame.State));
    // Opacity and colour scale feed the semi-transparency decision, so a cached answer is void
    // once they are derived anew.
    mesh.SemiTransparencyDecided = 0;
}

constexpr int kRefreshStackSize = 1024;

}  // namespace

// With a raised frame the whole subtree below its highest raised ancestor is derived again;
// otherwise only the given mesh is. The frame argument takes precedence, and a mesh alone stands
// for its own frame. Returns 0, also when there is nothing to do, or -1 when the tree was too deep
// for the stack.
int RefreshModelFrameState(ModelFrame* frame, ModelMesh* mesh) {
    if (frame == nullptr) {
        if (mesh == nullptr) return 0;
        frame = mesh->Frame;
    }
    if (frame == nullptr) return 0;
    ModelHandleData* model = frame->Model;
    if (ModelChangeBitsRaised(frame->ChangeCheck, frame->ChangeWord) && model != nullptr) {
        struct Entry {
            ModelFrame* frame;
            bool siblings;
        } stack[kRefreshStackSize];
        int depth = 0;
        // Bit 0 of the first word stands for the whole model: all its words are cleared at once
        // and the walk starts at the first frame, siblings included.
        if (model->ChangeWords != nullptr && (model->ChangeWords[0] & 1u) != 0) {
            std::memset(model->ChangeWords, 0, static_cast<std::size_t>(model->ChangeWordsSize));
            stack[depth++] = {model->Frames, true};
        } else {
            // A frame derived under a stale parent would be wrong, so the climb goes on while the
            // direct parent is raised too. It stops below the first ancestor whose bits are clear,
            // since that one's derived values can be used as they stand.
            ModelFrame* top = frame;
            while (top->Parent != nullptr &&
                   ModelChangeBitsRaised(top->Parent->ChangeCheck, top->Parent->ChangeWord)) {
                top = top->Parent;
            }
            ClearModelChangeBits(top->ChangeCheck, top->ChangeWord);
            // No siblings for the starting frame: only its own subtree is to be derived.
            stack[depth++] = {top, false};
        }
        int result = 0;
        while (depth > 0) {
            Entry& e = stack[depth - 1];
            ModelFrame* f = e.frame;
            if (f == nullptr) {
                --depth;
                continue;
            }
            // The parent is already up to date here, because a frame's children are pushed only
            // after the frame itself has been derived.
            ParentValues p =
                f->Parent != nullptr ? ValuesOf(f->Parent->State) : ValuesOfModel(*model);
            Derive(f->State, p);
            int meshCount = f->BaseFrame != nullptr ? f->BaseFrame->MeshCount : 0;
            for (int i = 0; i < meshCount && f->Meshes != nullptr; ++i)
                DeriveMesh(f->Meshes[i], *f);
            // The entry moves on to the next sibling, or is popped, before the children are
            // pushed. A level thus takes at most one entry however many siblings it has, and a
            // chain of only children keeps reusing the same one.
            if (e.siblings && f->NextSibling != nullptr) {
                e.frame = f->NextSibling;
            } else {
                --depth;
            }
            if (f->FirstChild != nullptr) {
                // The stack is fixed; a deeper tree is refused rather than overrun.
                if (depth >= kRefreshStackSize) {
                    // The children of this frame are skipped, but the walk goes on with the
                    // entries still on the stack.
                    result = -1;
                    continue;
                }
                stack[depth++] = {f->FirstChild, true};
            }
        }
        return result;
    }
    // The frame's derived values are taken as they stand here, and only the mesh's own bits in its
    // word are cleared.
    if (mesh != nullptr) {
        DeriveMesh(*mesh, *frame);
        if (mesh->ChangeCheck != nullptr && mesh->ChangeWord != nullptr) {
            mesh->ChangeWord[0] &= ~mesh->ChangeCheck->SingleMask;
        }
    }
    return 0;
}

// ---- Semi-transparency ----

int DecideMeshSemiTransparency(HandleValue handle, int meshIndex) {
    // Returns 1 for semi-transparent, 0 for opaque and -1 when the handle or index is not usable.
    // The answer is cached in the mesh until its state is derived again.
    if (!ModelSystemState.Initialised) return -1;
    auto* model =
        reinterpret_cast<ModelHandleData*>(LookUpModelRecord(handle, DX_HANDLETYPE_MODEL, 1));
    if (model == nullptr || model->Base == nullptr || model->Meshes == nullptr) return -1;
    if (meshIndex < 0 || meshIndex >= model->Base->MeshCount) return -1;
    ModelMesh& mesh = model->Meshes[meshIndex];
    // This has to come before the test of the cached answer: the refresh resets
    // SemiTransparencyDecided, and in the other order an outdated answer would be returned.
    if (ModelChangeBitsRaised(mesh.ChangeCheck, mesh.ChangeWord)) {
        RefreshModelFrameState(nullptr, &mesh);
    }
    if (mesh.SemiTransparencyDecided) return mesh.SemiTransparent;

    const ModelMaterial* material = mesh.Material;
    const ModelBaseMesh* baseMesh = mesh.BaseMesh;
    // The mesh starts as opaque and each test can only take that away. One without a material or
    // base mesh counts as semi-transparent.
    bool opaque = material != nullptr && baseMesh != nullptr;
    if (opaque) {
        // An override of -1 means that none is set and the material's own value applies.
        int blendMode = mesh.BlendModeOverride != -1 ? mesh.BlendModeOverride : material->BlendMode;
        int blendParam =
            mesh.BlendParamOverride != -1 ? mesh.BlendParamOverride : material->BlendParam;
        opaque = blendMode == 1 && blendParam == 255;
        if (opaque) {
            // Alpha comes either from the vertices or from the material, never both. The
            // comparisons with 1.0 are exact, so a material alpha of 0.999 already makes the mesh
            // semi-transparent.
            if (baseMesh->UseVertexDiffuse) {
                opaque = baseMesh->VertexAlphaPresent == 0;
            } else {
                opaque = material->Diffuse[3] == 1.0f && (!mesh.State.DerivedScaleInEffect ||
                                                          mesh.State.DerivedColourScale[3] == 1.0f);
            }
        }
        opaque = opaque && mesh.State.DerivedOpacity == 1.0f;
        if (opaque && material->DiffuseLayerCount != 0) {
            // Only the DiffuseTexture entry is looked at. An index outside the texture table
            // leaves the mesh opaque.
            int index = material->DiffuseTexture;
            if (index >= 0 && index < model->Base->TextureCount && model->Textures != nullptr) {
                const ModelTexture& t = model->Textures[index];
                const ModelBaseTexture* b = t.BaseTexture;
                // The graph set by the user outranks the replacement graph, which outranks the
                // base texture's own, so the flag of the first one present decides.
                if (t.UserGraphSet) {
                    opaque = t.UserTranslucent == 0;
                } else if (t.ReplacementGraphMade) {
                    opaque = t.ReplacementTranslucent == 0;
                } else if (b != nullptr) {
                    opaque = (b->UsesMergedGraph ? b->MergedTranslucent : b->Translucent) == 0;
                }
            }
        }
    }
    mesh.SemiTransparent = opaque ? 0 : 1;
    mesh.SemiTransparencyDecided = 1;
    return mesh.SemiTransparent;
}

// ---- Attachment slots ----

int DetachModelSlot(HandleValue handle, int slot) {
    if (!ModelSystemState.Initialised) return -1;
    auto* model =
        reinterpret_cast<ModelHandleData*>(LookUpModelRecord(handle, DX_HANDLETYPE_MODEL, 1));
    if (model == nullptr || slot < 0 || slot >= model->SlotCount || model->Slots == nullptr) {
        return -1;
    }
    ModelAttachSlot& s = model->Slots[slot];
    // A slot not in use is a success without effect, so detaching twice does not lower
    // AttachedCount a second time.
    if (!s.InUse) return 0;
    if (s.Attached != nullptr) {
        // The targets' bits are raised before the memory is freed, because the list of what the
        // attachment drove lives in that memory.
        for (int i = 0; i < s.Attached->TargetCount && s.Attached->Targets != nullptr; ++i) {
            const ModelAttachTarget& t = s.Attached->Targets[i];
            if (t.Check != nullptr) RaiseModelChangeBits(t.Check, t.Word);
        }
        FreeTrackedMemory(s.Attached->Targets);
    }
    FreeTrackedMemory(s.Attached);
    s.Attached = nullptr;
    s.InUse = 0;
    ModelBaseHandleData* base = model->Base;
    int frames = base != nullptr ? base->FrameCount : 0;
    if (model->SlotLinks != nullptr) {
        for (int f = 0; f < frames; ++f) {
            // The table holds SlotCount links for each frame in turn: with 5 slots, slot 2 of
            // frame 3 is entry 3 * 5 + 2 = 17.
            ModelSlotLink& link = model->SlotLinks[f * model->SlotCount + slot];
            link.FrameData = nullptr;
            link.Active = 0;
        }
    }
    model->ShapesChanged = 1;
    for (int f = 0; f < frames && model->Frames != nullptr; ++f) {
        ModelFrame& frame = model->Frames[f];
        // Frames whose base has no shapes need no mark.
        if (frame.BaseFrame != nullptr && frame.BaseFrame->ShapeCount != 0) {
            frame.ShapesChanged = 1;
        }
    }
    --model->AttachedCount;
    return 0;
}

// ---- Built-in graphs ----

namespace {

// A TGA file of run-length encoded true colour, one run packet per stretch of equal pixels in a
// row, with the TGA 2.0 footer.
template <std::size_t N>
struct TgaImage {
    // N must hold the whole file. The images are built at compile time, where a write past the
    // array does not compile.
    std::array<std::uint8_t, N> bytes{};
    std::size_t size = 0;
    constexpr void Put(std::uint8_t b) { bytes[size++] = b; }
    // Low byte first, as TGA wants it: 256 is stored as 0x00, 0x01.
    constexpr void Put16(int v) {
        Put(static_cast<std::uint8_t>(v & 0xFF));
        Put(static_cast<std::uint8_t>(v >> 8));
    }
};

// runs: per row, (length, grey, alpha) triples.
template <std::size_t N>
constexpr TgaImage<N> MakeTga(int width, int height, int bits, const int (*runs)[3], int runCount) {
    // The size is 18 header bytes, 4 bytes a run (5 with alpha) in each row, and 26 footer bytes.
    // The white image has 18 + 8 * 5 + 26 = 84, the toon image 18 + 8 * 4 * 4 + 26 = 172.
    TgaImage<N> t;
    t.Put(0);   // no identification field
    t.Put(0);   // no colour map
    t.Put(10);  // run-length encoded true colour
    for (int i = 0; i < 5; ++i) t.Put(0);
    t.Put16(0);
    t.Put16(0);
    t.Put16(width);
    t.Put16(height);
    t.Put(static_cast<std::uint8_t>(bits));
    // The descriptor byte gives the number of alpha bits. Its origin bits stay 0, which means
    // bottom-up rows; as all rows are equal, the direction makes no difference.
    t.Put(bits == 32 ? 8 : 0);
    for (int row = 0; row < height; ++row) {
        for (int r = 0; r < runCount; ++r) {
            // The top bit marks a run packet and the low seven bits hold the length less one, so a
            // run may be 1 to 128 pixels long: 64 becomes 0xBF.
            t.Put(static_cast<std::uint8_t>(0x80 | (runs[r][0] - 1)));
            for (int c = 0; c < 3; ++c) t.Put(static_cast<std::uint8_t>(runs[r][1]));
            if (bits == 32) t.Put(static_cast<std::uint8_t>(runs[r][2]));
        }
    }
    for (int i = 0; i < 8; ++i) t.Put(0);  // no extension area, no developer directory
    const char signature[] = "TRUEVISION-XFILE.";
    // The loop also writes the terminating zero of the array, which the footer requires as its
    // last byte.
    for (char c : signature) t.Put(static_cast<std::uint8_t>(c));
    return t;
}

// The lengths of a row must add up to the image's width: 8 here, and 4 * 64 = 256 for the toon
// steps. The alpha entry is ignored at 24 bits.
constexpr int kWhiteRuns[1][3] = {{8, 255, 255}};
constexpr int kBlackRuns[1][3] = {{8, 0, 0}};
constexpr int kToonRuns[4][3] = {{64, 0, 0}, {64, 0x55, 0}, {64, 0xAA, 0}, {64, 255, 0}};
constexpr auto kWhiteImage = MakeTga<84>(8, 8, 32, kWhiteRuns, 1);
constexpr auto kBlackImage = MakeTga<76>(8, 8, 24, kBlackRuns, 1);
constexpr auto kToonImage = MakeTga<172>(256, 8, 24, kToonRuns, 4);
static_assert(kWhiteImage.size == 84 && kBlackImage.size == 76 && kToonImage.size == 172);

void RememberGraph(HandleValue graph, std::int32_t* slot) {
    *slot = graph;
    // A failed creation leaves a negative value in the slot and registers nothing.
    // GetDefaultToonTexture then tries again on its next call.
    if (graph < 0) return;
    SetHandleLostFlag(graph, slot);
    FlagGraphInternal(graph, 1);
}

}  // namespace

// The pointer refers to constant static data, so the caller must not free it. An unknown number
// gives null and a size of 0.
const std::uint8_t* ModelBuiltinImage(int which, int* size) {
    switch (which) {
        case 0:
            *size = static_cast<int>(kWhiteImage.size);
            return kWhiteImage.bytes.data();
        case 1:
            *size = static_cast<int>(kBlackImage.size);
            return kBlackImage.bytes.data();
        case 2:
            *size = static_cast<int>(kToonImage.size);
            return kToonImage.bytes.data();
        default:
            *size = 0;
            return nullptr;
    }
}

HandleValue CreateGradationGraph() {
    BASEIMAGE image{};
    if (NewBaseImageXrgb8(256, 8, &image) < 0) return -1;
    for (int y = 0; y < 8; ++y) {
        // Rows are stepped by Pitch in bytes rather than by width, since a row may be padded.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image.Pixels) +
                                                     static_cast<std::size_t>(y) * image.Pitch);
        // The same value goes into all three colour channels: column 0x80 becomes 0x808080, so the
        // row runs smoothly from black to white.
        for (std::uint32_t v = 0; v < 256; ++v) row[v] = v | v << 8 | v << 16;
    }
    LoadGraphParams params{};
    InitLoadGraphParams(&params);
    params.NoTransparency = 0;
    InitGraphCreateParams(&params.Create, 32, 1, 0);
    HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    // The image is released whether or not the graph could be made.
    DisposeBaseImage(&image);
    return graph < 0 ? -1 : graph;
}

// Kind -1 gives the ramp of four grey steps and -2 the smooth gradation; other kinds give -1. Each
// graph is made on first request and shared by later calls while its slot is not negative.
HandleValue GetDefaultToonTexture(int kind) {
    ModelSystemStateData& s = ModelSystemState;
    if (kind == -1) {
        if (s.ToonRampGraph < 0) {
            LoadGraphParams params{};
            InitLoadGraphParams(&params);
            params.NoTransparency = 0;
            InitGraphCreateParams(&params.Create, 32, 1, 0);
            HandleValue graph = CreateGraphFromImageInMemoryWithParams(
                &params, 0, -1, kToonImage.bytes.data(), static_cast<int>(kToonImage.size), nullptr,
                0, 1, 0, 0);
            RememberGraph(graph < 0 ? -1 : graph, &s.ToonRampGraph);
        }
        return s.ToonRampGraph;
    }
    if (kind == -2) {
        if (s.ToonGradationGraph < 0) RememberGraph(CreateGradationGraph(), &s.ToonGradationGraph);
        return s.ToonGradationGraph;
    }
    return -1;
}

void CreateNoTextureGraphs() {
    ModelSystemStateData& s = ModelSystemState;
    LoadGraphParams params{};
    InitLoadGraphParams(&params);
    params.NoTransparency = 1;
    params.BleedTransparentEdges = 0;
    InitGraphCreateParams(&params.Create, 32, 1, 0);
    // Neither image contains this magenta, so no pixel of them matches the transparent colour.
    params.Create.TransparentColor = 0xFF00FF;
    HandleValue white = CreateGraphFromImageInMemoryWithParams(
        &params, 0, -1, kWhiteImage.bytes.data(), static_cast<int>(kWhiteImage.size), nullptr, 0, 1,
        0, 0);
    RememberGraph(white < 0 ? -1 : white, &s.NoTextureWhiteGraph);
    HandleValue black = CreateGraphFromImageInMemoryWithParams(
        &params, 0, -1, kBlackImage.bytes.data(), static_cast<int>(kBlackImage.size), nullptr, 0, 1,
        0, 0);
    RememberGraph(black < 0 ? -1 : black, &s.NoTextureBlackGraph);
}

}  // namespace ZiDaz
