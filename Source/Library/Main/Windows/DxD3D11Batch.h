// The Direct3D 11 vertex batch. 2D primitives are many and small (a sprite is six vertices), so
// the back end gathers the vertices of consecutive primitives that share every state in one
// dynamic vertex buffer of 64 KB that stays mapped while it fills, and draws them with one Draw
// call when a state, the topology or the vertex type changes, the buffer is full, or the front end
// flushes. Every state setter draws the batch before it changes anything, so gathered vertices
// are always drawn with the states they were gathered under.
//
// A drawing routine follows the room contract: G_D3D11_ReserveBatchVertices(n, topology) draws
// what no longer fits or differs in kind or topology and answers where the n vertices go (in the
// format of the current type); the routine writes them there and then calls
// G_D3D11_CommitBatchVertices(n).
#pragma once

#include <cstdint>

#include "Main/Windows/DxD3D9Batch.h"  // VERTEX_NOTEX_2D, VERTEX_BLENDTEX_2D: the same records
#include "platform/D3D11.h"

namespace ZiDaz {

inline constexpr int kD3D11BatchBufferBytes = 65536;

// The seven vertex formats the back end draws from its own buffers.
enum BatchVertexType {
    kBatchVertexNoTex2D = 0,     // VERTEX_NOTEX_2D, 20 bytes
    kBatchVertex2D = 1,          // VERTEX2D, 28 bytes
    kBatchVertexBlendTex2D = 2,  // VERTEX_BLENDTEX_2D, 40 bytes
    kBatchVertexNoTex3D = 3,     // VERTEX_NOTEX_3D, 16 bytes
    kBatchVertex3D = 4,          // VERTEX_3D, 24 bytes
    kBatchVertex3DFull = 5,      // VERTEX3D, 48 bytes
    kBatchVertex3DShader = 6,    // VERTEX3DSHADER, 88 bytes
    kBatchVertexTypeCount = 7,
};

// The textured 2D vertex as the batch writes it (the front end's VERTEX2D with the colour as one
// word): x, y, z, rhw, colour (bytes blue, green, red, alpha), u, v.
struct D3D11BatchVertex2D {
    float x, y, z, rhw;
    std::uint32_t color;
    float u, v;
};
static_assert(sizeof(D3D11BatchVertex2D) == 28);

// Stride and capacity (whole vertices in the 64 KB buffer) of a type; 0 for another value.
int G_D3D11_BatchVertexCapacity(int vertexType);
// The type of a batch kind (0 2D, 1 3D) and variant (0 untextured, 1 textured, 2 blend-textured);
// -1 for another pair.
int G_D3D11_BatchVertexTypeOf(int kind, int variant);

// The vertex batch (part of the back end's state). Kind, variant and topology persist across
// flushes; only the count and the write pointer restart.
struct D3D11VertexBatchData {
    unsigned char* mapped;  // start of the mapped buffer; null while unmapped
    unsigned char* write;   // where the next vertex goes
    ID3D11Buffer* buffer;   // 65536 bytes, dynamic, vertex binding, CPU write
    std::int32_t count;     // vertices gathered
    std::int32_t kind;      // 0 or 1; the back end only ever starts kind 0
    std::int32_t variant;   // 0, 1 or 2: set by the 2D shader selection
    std::int32_t topology;  // D3D11_PRIMITIVE_TOPOLOGY of the gathered vertices
    std::int32_t skip;      // set by the 2D shader selection: a flush throws the vertices away
};
extern D3D11VertexBatchData D3D11VertexBatch;

// The per-frame draw counters D3D11DrawCounters are kept by the call layer (DxD3D11Api.h).

// Start-up, shut-down and the reset of the default states (declared with the back end's life in
// DxD3D11Start.h): G_D3D11_CreateBatchVertexBuffer logs its step and gives 0 or -1;
// G_D3D11_ReleaseBatchVertexBuffer unmaps and releases; G_D3D11_ResetVertexBatch empties the
// batch as kind 0 with the skip flag clear and maps the buffer.

// Maps the buffer with a discarding map when it is not mapped and puts the write pointer at its
// start; 0, or -1 without buffer or when the map fails. The 2D shader selection calls it after
// choosing the variant.
int G_D3D11_MapBatchBuffer();

// Draws the gathered vertices (unless the skip flag is set or the library is ending) and starts
// the next batch of nextKind (-1 keeps the kind); 0, or -1 without a device (the vertices are
// kept). With loaderThread set the flush is handed to the main thread and its result returned
// (-1 when it cannot be queued). The front end's Backend_FlushVertexBatch comes here with -1.
int G_D3D11_FlushVertexBatch(int nextKind, int loaderThread);

// The room contract for `count` vertices to be drawn with `topology`: the pending model draw,
// then a flush when the batch is of kind 1, of another topology, or lacks room (count + gathered
// >= capacity of the current type). Answers where to write, or null when nothing can be written
// (no mapped buffer, or a count the type can never hold).
void* G_D3D11_ReserveBatchVertices(int count, int topology);
// Advances the write pointer and the count by what the caller wrote after the reservation.
void G_D3D11_CommitBatchVertices(int count);

// The front end's FlushVertexBatchOfType entry of the kind-2 table.
int G_D3D11_FlushVertexBatchOfType(int nextKind, int loaderThread);

}  // namespace ZiDaz
