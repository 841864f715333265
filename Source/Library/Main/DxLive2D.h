// The Live2D module: the Live2DModel handle type, the outside Live2D Cubism core loaded at run time
// by name, the built-in Live2D shader pack, and the library's adaptation of the Live2D framework
// (a string class, vectors, the shared JSON values and the id manager).
//
// Nothing in the library makes a Live2DModel or calls the core yet: at run time the module
// registers its type, loads the core when it is there, prepares the shader pack of the active back
// end, and releases all of it at the end. Without the core, the module does not start and the
// library runs on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Main/DxArchive_.h"
#include "Main/DxHandle.h"
#include "Main/DxThread.h"

namespace ZiDaz {

// ---- The framework adaptation ----

// The base of the framework objects the adaptation deletes through their virtual destructor.
class D_Live2DObject {
  public:
    virtual ~D_Live2DObject();
};

// A UTF-8 string with cached conversions to the library's narrow and wide encodings.
class D_csmString {
  public:
    D_csmString();
    explicit D_csmString(const char* text);
    virtual ~D_csmString();
    D_csmString(const D_csmString& other);
    D_csmString& operator=(const D_csmString& other);

    // Stores the text; 0, or -1 when the heap block cannot be had (the string is then empty).
    int Assign(const char* text);
    int Store(const char* text, int length);
    void Clear();
    const char* Text() const { return heapText_ != nullptr ? heapText_ : inlineText_; }
    int Length() const { return length_; }
    std::int32_t Hash() const { return hash_; }
    bool Equals(const char* text) const;
    bool Equals(const D_csmString& other) const;
    // The text in the library's narrow (wide) encoding, made on first request; null when the
    // conversion fails.
    const char* NarrowText();
    const char16_t* WideText();
    // Whether the string's text lives in a heap block (63 bytes or longer).
    bool TextOnHeap() const { return heapText_ != nullptr; }
    bool NarrowOnHeap() const { return narrowHeap_ != nullptr; }
    bool WideOnHeap() const { return wideHeap_ != nullptr; }

    static std::int32_t ComputeHash(const char* text, int length);

  private:
    void ForgetForms();
    void CopyFrom(const D_csmString& other);

    char* heapText_ = nullptr;
    int length_ = 0;
    std::int32_t hash_ = 0;
    char inlineText_[64] = {};
    std::uint8_t narrowValid_ = 0;
    char* narrowHeap_ = nullptr;
    int narrowLength_ = 0;
    char narrowInline_[64] = {};
    std::uint8_t wideValid_ = 0;
    char16_t* wideHeap_ = nullptr;
    int wideLength_ = 0;
    char16_t wideInline_[128] = {};
};

// A growable vector of strings (the JSON keys).
class D_csmStringVector {
  public:
    virtual ~D_csmStringVector();
    int PushBack(const char* text);
    void Clear();
    int Size() const { return count_; }
    D_csmString* At(int i) { return &elements_[i]; }

  private:
    D_csmString* elements_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// The JSON values: the abstract base and the kinds the adaptation makes.
class D_JsonValue {
  public:
    virtual ~D_JsonValue();
    virtual D_csmString& TextOf(int, int) = 0;
    const char* RawTextOf(int a, int b) { return TextOf(a, b).Text(); }
    const char* NarrowTextOf(int a, int b) { return TextOf(a, b).NarrowText(); }
    const char16_t* WideTextOf(int a, int b) { return TextOf(a, b).WideText(); }
    virtual int AsValueA(int defaultValue) { return defaultValue; }
    virtual float AsFloat(float defaultValue) { return defaultValue; }
    virtual bool AsBoolean(bool defaultValue) { return defaultValue; }
    virtual int ElementCount() { return 0; }
    virtual int AsValueB(int defaultValue) { return defaultValue; }
    virtual int AsValueC(int defaultValue) { return defaultValue; }
    virtual D_csmStringVector* KeysOf();
    virtual D_JsonValue* ElementAtA(int);
    virtual D_JsonValue* ElementAtB(int);
    virtual D_JsonValue* ElementByName(int);
    virtual bool IsError() { return false; }
    virtual bool IsNull() { return false; }
    virtual bool IsBoolean() { return false; }
    virtual bool IsOtherKindA() { return false; }
    virtual bool IsString() { return false; }
    virtual bool IsOtherKindB() { return false; }
    virtual bool IsOtherKindC() { return false; }
    virtual bool EqualsBoolean(bool) { return false; }
    virtual bool EqualsOtherA(int) { return false; }
    virtual bool EqualsOtherB(int) { return false; }
    virtual bool EqualsText(const char*) { return false; }
    virtual bool EqualsString(const D_csmString&) { return false; }
    virtual bool IsSharedValue() { return false; }
    virtual D_JsonValue* SetErrorMessage(const char* text);

  protected:
    D_csmString text_;
};

class D_JsonBoolean : public D_JsonValue {
  public:
    explicit D_JsonBoolean(bool value) : value_(value) {}
    D_csmString& TextOf(int, int) override;
    bool AsBoolean(bool) override { return value_; }
    bool IsBoolean() override { return true; }
    bool EqualsBoolean(bool value) override { return value == value_; }
    bool IsSharedValue() override { return true; }

  private:
    bool value_;
};

class D_JsonString : public D_JsonValue {
  public:
    explicit D_JsonString(const char* text) { text_.Assign(text); }
    D_csmString& TextOf(int, int) override { return text_; }
    bool IsString() override { return true; }
    bool EqualsText(const char* text) override { return text_.Equals(text); }
    bool EqualsString(const D_csmString& other) override { return text_.Equals(other); }
};

class D_JsonNullValue : public D_JsonValue {
  public:
    D_JsonNullValue() { text_.Assign("D_JsonNullValue"); }
    D_csmString& TextOf(int, int) override { return text_; }
    bool IsNull() override { return true; }
    bool IsSharedValue() override { return true; }
};

class D_JsonError : public D_JsonString {
  public:
    D_JsonError(const char* text, bool shared) : D_JsonString(text), shared_(shared) {}
    bool IsError() override { return true; }
    bool IsSharedValue() override { return shared_; }
    D_JsonValue* SetErrorMessage(const char* text) override;

  private:
    bool shared_;
};

// The shared instances the framework start makes (null when not made).
extern D_JsonBoolean* JsonSharedTrue;
extern D_JsonBoolean* JsonSharedFalse;
extern D_JsonError* JsonSharedError;
extern D_JsonNullValue* JsonSharedNull;
extern D_csmStringVector* JsonSharedEmptyKeys;

inline constexpr int kLive2DIdSlots = 65536;

struct Live2DIdManager {
    D_csmString* Ids[kLive2DIdSlots];
    std::int32_t IdCount;
    TracedLock Lock;
};

// The renderer's store of saved draw states, and the adaptation's second optional object; nothing
// makes either yet, but the framework's end deletes them when present.
struct Live2DRenderStateStore {
    void* SavedStates;  // the saved draw states' storage
    std::int32_t SavedCount;
    std::int32_t SavedCapacity;
};
extern Live2DRenderStateStore* Live2DRenderStates;
extern D_Live2DObject* Live2DFrameworkExtra;

void StartLive2DFramework();
void EndLive2DFramework();
Live2DIdManager* CreateLive2DIdManager();
void DeleteLive2DIdManager(Live2DIdManager* manager);
void ReleaseJsonStatics();

// ---- The module ----

struct Live2DSystemStateData {
    std::int32_t Initialised;
    Live2DIdManager* IdManager;
    ArchiveReader ShaderPackReader;
    void* ShaderPack;                   // the decompressed pack, owned
    std::int32_t ShaderTextDecoded[2];  // Direct3D 9, Direct3D 11
};
extern Live2DSystemStateData Live2DSystemState;

inline constexpr int kLive2DCoreEntryCount = 36;

struct Live2DCoreEntryInfo {
    const char* name;
    int argumentBytes;
    int tabs;
};
// The entry points of the core, in the order they are bound.
extern const Live2DCoreEntryInfo kLive2DCoreEntries[kLive2DCoreEntryCount];

struct Live2DCoreTableData {
    void* Module;
    char16_t LibraryPath[1024];  // empty: the default name
    void* Entries[kLive2DCoreEntryCount];
};
extern Live2DCoreTableData Live2DCoreTable;

struct Live2DModelHandleData {
    HandleHeader Header;
    std::int32_t Value1;
    std::int32_t Value2;
    float Scale1;
    float Scale2;
    std::int32_t Value3;
    std::int32_t Value4;
    D_Live2DObject* FrameworkModel;  // owned
};

int InitLive2DModule();
int EndLive2DModule();
int DeleteAllLive2DModelHandles();
void InitLive2DModelHandle(HandleHeader* record);
int TerminateLive2DModelHandle(HandleHeader* record);
int StartLive2DPlatform();
int EndLive2DPlatform();
// Loading and binding the core (Main/Windows/DxLive2DWin.cpp).
int LoadLive2DCore();
int UnloadLive2DCore();
// Decodes (once, through the flag), decompresses and opens a shader pack text; 0 / -1.
int SetupLive2DShaderPack(std::int32_t* decodedFlag, char* text);
// The built-in shader texts of the back ends (1 Direct3D 9, 2 Direct3D 11), writable because they
// are decoded in place; null when none is built in.
char* Live2DShaderText(int kind);
// Sets the shader text of a back end (null puts the built-in one back).
void SetLive2DShaderText(int kind, char* text);
// A program of the opened shader pack by name, read in place; null when the pack is not open or
// holds no such file.
const void* FindLive2DShader(const char* name, std::size_t* size);

// ---- Drawing a core model ----
// The renderer reads a model's drawables from the core and draws them through the active device
// (Main/Windows/DxLive2DDraw.cpp).

// The core's drawable flags the renderer reads: constant flags (blend mode, inverted mask) and
// dynamic flags (visible).
inline constexpr std::uint8_t kLive2DBlendAdditive = 1;
inline constexpr std::uint8_t kLive2DBlendMultiplicative = 2;
inline constexpr std::uint8_t kLive2DInvertedMask = 8;
inline constexpr std::uint8_t kLive2DDrawableVisible = 1;

// The blend modes of a drawable.
inline constexpr int kLive2DNormal = 0;
inline constexpr int kLive2DAdditive = 1;
inline constexpr int kLive2DMultiplicative = 2;

// One drawable as the devices draw it: positions and texture coordinates are (x, y) pairs.
struct Live2DMesh {
    std::int32_t VertexCount;
    const float* Positions;
    const float* Uvs;
    std::int32_t IndexCount;
    const std::uint16_t* Indices;
    HandleValue Texture;
    float Opacity;
    std::int32_t Blend;      // kLive2DNormal, kLive2DAdditive, kLive2DMultiplicative
    std::int32_t MaskCount;  // the drawables that clip this one, by their place in the list
    const std::int32_t* Masks;
    std::int32_t InvertedMask;  // draws outside the masks instead of inside
};

struct Live2DDrawList {
    std::int32_t Count;  // the drawables, which masks name by their place
    const Live2DMesh* Meshes;
    std::int32_t OrderCount;  // the drawables drawn, in drawing order: places in Meshes
    const std::int32_t* Order;
    float Matrix[16];  // model space to clip space: row r gives clip component r
};

// Draws a core model's visible drawables in their render order, each with its texture (by the
// drawable's texture index into `textures`), opacity, blend mode and masks; the matrix takes model
// space to clip space. 0, or -1 without the core, without a device or when the drawables are
// malformed (nothing is drawn then).
int DrawLive2DCoreModel(const void* coreModel, const HandleValue* textures, int textureCount,
                        const float matrix[16]);
// Draws a list through the active back end; 0, or -1 without a device or the pack's programs.
int DrawLive2DMeshes(const Live2DDrawList* list);

}  // namespace ZiDaz
