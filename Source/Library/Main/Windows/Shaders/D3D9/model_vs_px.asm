// The model vertex shaders of the six-light path (shader model 3.0). Their number carries no
// lights: every light, up to six, is lit per pixel by model_ps_px.asm, which also serves the
// normal-mapped materials (a normal map bends the normal of each pixel, so it cannot be lit per
// vertex). A vertex of the model layouts is placed by its frame's matrix (SK 0) or blended from
// four or eight bone matrices (SK 1, 2: each index byte is three times the bone's number, the
// first of its three rows), and what a pixel is lit by is handed on in view space:
//   COLOR 0     the diffuse source (the material's diffuse or the vertex's)
//   COLOR 1     the specular source (the material's specular or the vertex's), and in w the fog
//               factor of the fog mode F (0 none, 1 exponential, 2 exponential squared, 3
//               linear) that the pixel shader blends the fog colour by (1 is no fog)
//   TEXCOORD 0  texture set 0 in xy, set 1 (the second diffuse layer) in zw, through the
//               texture transform
//   TEXCOORD 1  the position, and in w the binormal's x
//   TEXCOORD 2  the normal, and in w the binormal's y
//   TEXCOORD 3  the tangent, and in w the binormal's z (N 1: the tangent frame of a normal map;
//               N 0: zero)
//   TEXCOORD 6 to 8 (Z 1: a shadow map is in use) the position in the space of shadow-map slots
//               0 to 2, as model_vs.asm hands it on (x and y mapped to texture coordinates before
//               the divide by w; w <= 0 marks a slot without a map)
// Inputs: v0 position, v1 normal, v2 diffuse, v3 specular, v4 texture set 0, v5 set 1; SK 1, 2:
// v6 indices 0..3, v7 weights 0..3; SK 2: v8 indices 4..7, v9 weights 4..7; N 1: v10 tangent,
// v11 binormal.
// Constants: c0 = (0, 1, 0, 0); c2-c5 the projection and c6-c9 the view matrix, one column a
// register; c10 the fog terms (end / (end - start), -1 / (end - start), density); c11 material
// diffuse, c12 material specular; c43.x and .y whether diffuse and specular come from the
// vertices; c44 + 4i to c47 + 4i the view-projection of shadow-map slot i; c88, c89 the texture
// transform's first two columns; c94 on the world matrix or the bone matrices, three rows each.
#switch Z 0 1
#switch SK 0 1 2
#switch N 0 1
#switch F 0 1 2 3
#output model_vs_px_z{Z}_s{SK}_n{N}_f{F}.vso
vs_3_0
dcl_position o0
dcl_color0 o1
dcl_color1 o2
dcl_texcoord0 o3
dcl_texcoord1 o4
dcl_texcoord2 o5
dcl_texcoord3 o6
#if Z == 1
dcl_texcoord6 o9
dcl_texcoord7 o10
dcl_texcoord8 o11
#endif
def c60, 1e-30, 0.00001, 0.5, -1.44269504
#if Z == 1
def c61, -0.5, 1, 0, 0
#endif
dcl_position v0
dcl_normal v1
dcl_color0 v2
dcl_color1 v3
dcl_texcoord0 v4
dcl_texcoord1 v5
#if SK >= 1
dcl_blendindices v6
dcl_blendweight v7
#endif
#if SK == 2
dcl_blendindices1 v8
dcl_blendweight1 v9
#endif
#if N == 1
dcl_tangent v10
dcl_binormal v11
#endif
mov r0.xyz, v0
mov r0.w, c0.y
// r1 = the position, r2 the normal, r12 the tangent and r13 the binormal in world space.
#include model_skin.inc
mov r1.w, c0.y
#if Z == 1
// The position in each shadow map's space, to TEXCOORD 6 to 8.
#include model_shadow_position.inc
#endif
// r5 = the position in view space, then the clip position.
dp4 r5.x, r1, c6
dp4 r5.y, r1, c7
dp4 r5.z, r1, c8
mov r5.w, c0.y
dp4 o0.x, r5, c2
dp4 o0.y, r5, c3
dp4 o0.z, r5, c4
dp4 o0.w, r5, c5
dp4 o3.x, v4, c88
dp4 o3.y, v4, c89
dp4 o3.z, v5, c88
dp4 o3.w, v5, c89
// The fog factor, to COLOR 1.w.
#include model_fog.inc
lrp r7, c43.x, v2, c11
mov o1, r7
lrp r7, c43.y, v3, c12
mov o2.xyz, r7
mov o2.w, r4.x
// The frame in view space (the pixel shader makes each part unit again).
dp3 r6.x, r2, c6
dp3 r6.y, r2, c7
dp3 r6.z, r2, c8
mov o4.xyz, r5
mov o5.xyz, r6
#if N == 1
dp3 r6.x, r12, c6
dp3 r6.y, r12, c7
dp3 r6.z, r12, c8
mov o6.xyz, r6
dp3 o4.w, r13, c6
dp3 o5.w, r13, c7
dp3 o6.w, r13, c8
#else
mov o4.w, c0.x
mov o5.w, c0.x
mov o6, c0.x
#endif
