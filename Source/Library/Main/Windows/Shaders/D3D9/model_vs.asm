// The model vertex shaders of the three-light path: a vertex of the model layouts placed by its
// frame's matrix (SK 0) or blended from four or eight bone matrices (SK 1, 2: each index byte is
// three times the bone's number, the first of its three rows), then, by family (FAM):
//   lit:     lit per vertex in view space as the fixed-function pipeline lights it, by the light
//            combination of the first three light slots' types T0 >= T1 >= T2 (0 none, 1 point,
//            2 spot, 3 directional; none at all: the vertex colours as they are, as the fixed
//            function draws with lighting off)
//   depth:   drawing into a shadow map: the clip depth and w in TEXCOORD 3 (x, y), the diffuse
//            alpha (the vertex's or the material's) in COLOR 0 and the texture coordinates for
//            the alpha test
//   outline: the position pushed out along the normal by the outline width, in the material's
//            diffuse colour (the toon outline pass)
// F is the fog mode (0 none, 1 exponential, 2 exponential squared, 3 linear) of the fog factor
// the pixel shaders blend the fog colour by (TEXCOORD 3.z; 1 is no fog).
// One lit program serves the standard, toon and toon type 2 pixel shaders, so it hands on what
// each of them needs: the standard lit colours in COLOR 0 and 1; for toon the diffuse colour
// scaled by the hue of the lights' diffuse sum (TEXCOORD 1), the specular colour scaled by the
// hue of their specular sum (TEXCOORD 2) and the gradation coordinates (TEXCOORD 3: x diffuse,
// the brightest channel of the lighting base, the lights' ambient and diffuse; y specular, the
// brightest channel of the specular sum; w the diffuse one of the base alone); for toon type 2
// the diffuse colour times the lights' colours plus the ambient, and the lights' intensity
// (TEXCOORD 4), and the sphere-map coordinates from the unit normal in view space (TEXCOORD 5
// xy). Texture set 1 (the second diffuse layer) goes in TEXCOORD 6 (shader model 2.0) or in
// TEXCOORD 5 zw (3.0).
// Z 1 (lit only; shader model 3.0): a shadow map is in use. TEXCOORD 6 to 8 hand on the position
// in the space of shadow-map slots 0 to 2 (the slot's matrix applied to the world position, x
// and y mapped to texture coordinates before the divide by w; a slot without a map has a matrix
// whose w is -1, so w <= 0 marks it unused), and the part of COLOR 0 the lights' diffuse terms
// make (the saturated total less the saturated base), which the pixel shader takes away in
// shadow, in the spare fourth components of TEXCOORD 1 (red), TEXCOORD 2 (green) and COLOR 1
// (blue).
// Inputs: v0 position, v1 normal, v2 diffuse, v3 specular, v4 texture set 0, v5 set 1 (lit
// only); SK 1, 2: v6 indices 0..3, v7 weights 0..3; SK 2: v8 indices 4..7, v9 weights 4..7.
// Constants: c0 = (0, 1, 0, 0); c1 the lighting base colour (global ambient x material ambient +
// emissive); c2-c5 the projection and c6-c9 the view matrix, one column a register; c10 the fog
// terms (end / (end - start), -1 / (end - start), density); c11 material diffuse, c12 material
// specular, c13.x power; per light k the block from c14 + 7k: position and direction in view
// space, diffuse, specular, ambient x material ambient, (range squared, falloff, attenuation 0,
// attenuation 1), (attenuation 2, cosine of half the outer cone, 1 / (inner cosine - outer
// cosine)); c42.x the outline width; c43.x and .y whether diffuse and specular come from the
// vertices; c44 + 4i to c47 + 4i the view-projection of shadow-map slot i; c88, c89 the texture
// transform's first two columns; c94 on the world matrix or the bone matrices, three rows each.
#switch FAM lit depth outline
#switch Z 0 1
#switch SK 0 1 2
#switch F 0 1 2 3
#switch T0 0 1 2 3
#switch T1 0 1 2 3
#switch T2 0 1 2 3
#switch SP 0 1
// No tangent frame: a lit normal-mapped draw goes to the six-light programs, and nothing else
// bends a normal.
#set N = 0
// The light combination's number: the triples counted with T0, then T1, then T2 rising.
#set V = (T0 == 1) + 4 * (T0 == 2) + 10 * (T0 == 3) + (T1 == 1) + 3 * (T1 == 2) + 6 * (T1 == 3) + T2
#set ORDERED = T0 >= T1 && T1 >= T2
#set NONE = T0 == 0 && T1 == 0 && T2 == 0
#set LIT = FAM == "lit" && !NONE
#if FAM == "lit" && ORDERED
#output model_vs_lit_z{Z}_s{SK}_f{F}_l{V}_p{SP}.vso
#elif FAM == "depth" && Z == 0 && F == 0 && NONE && SP == 0
#output model_vs_depth_s{SK}.vso
#elif FAM == "outline" && Z == 0 && NONE && SP == 0
#output model_vs_outline_s{SK}_f{F}.vso
#endif
#if Z == 1
vs_3_0
#set OPOS = "o0"
#set OD0 = "o1"
#set OD1 = "o2"
#set OT0 = "o3"
#set OT1 = "o4"
#set OT2 = "o5"
#set OT3 = "o6"
#set OT4 = "o7"
#set OT5 = "o8"
dcl_position o0
dcl_color0 o1
dcl_color1 o2
dcl_texcoord0 o3
dcl_texcoord1 o4
dcl_texcoord2 o5
dcl_texcoord3 o6
dcl_texcoord4 o7
dcl_texcoord5 o8
dcl_texcoord6 o9
dcl_texcoord7 o10
dcl_texcoord8 o11
#else
vs_2_0
#set OPOS = "oPos"
#set OD0 = "oD0"
#set OD1 = "oD1"
#set OT0 = "oT0"
#set OT1 = "oT1"
#set OT2 = "oT2"
#set OT3 = "oT3"
#set OT4 = "oT4"
#set OT5 = "oT5"
#endif
def c60, 1e-30, 0.00001, 0.5, -1.44269504
def c61, -0.5, 1, 0, 0
dcl_position v0
dcl_normal v1
dcl_color0 v2
dcl_color1 v3
dcl_texcoord0 v4
#if FAM == "lit"
dcl_texcoord1 v5
#endif
#if SK >= 1
dcl_blendindices v6
dcl_blendweight v7
#endif
#if SK == 2
dcl_blendindices1 v8
dcl_blendweight1 v9
#endif
mov r0.xyz, v0
mov r0.w, c0.y
// r1 = the position and r2 the normal in world space.
#include model_skin.inc
#if FAM == "outline"
mad r1.xyz, r2, c42.x, r1
#endif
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
dp4 {OPOS}.x, r5, c2
dp4 {OPOS}.y, r5, c3
dp4 {OPOS}.z, r5, c4
dp4 {OPOS}.w, r5, c5
dp4 {OT0}.x, v4, c88
dp4 {OT0}.y, v4, c89
mov {OT0}.zw, c0.x
#if FAM == "lit" && Z == 1
dp4 o8.z, v5, c88
dp4 o8.w, v5, c89
#elif FAM == "lit"
dp4 oT6.x, v5, c88
dp4 oT6.y, v5, c89
mov oT6.zw, c0.x
#endif
// The fog factor, to TEXCOORD 3.z.
#include model_fog.inc
#if Z == 0
// Below shader model 3.0 the device's fog unit blends the fog colour in after the pixel shader,
// by this factor.
mov oFog, r4.x
#endif
#if FAM == "depth"
// What the shadow map keeps is the depth; the colour carries only the alpha for the alpha test.
dp4 r0.x, r5, c4
dp4 r0.y, r5, c5
mov {OT3}.xy, r0
mov {OT3}.zw, c0.x
lrp r7, c43.x, v2, c11
mov {OD0}.xyz, c0.x
mov {OD0}.w, r7.w
mov {OD1}, c0.x
mov {OT1}, c0.x
mov {OT2}, c0.x
mov {OT4}, c0.x
mov {OT5}, c0.x
#else
mov {OT3}.z, r4.x
#endif
#if FAM == "outline"
max r0, c11, c0.x
min r0, r0, c0.y
mov {OD0}, r0
mov {OD1}, c0.x
mov {OT1}, r0
mov {OT2}, c0.x
mov {OT3}.xyw, c61.yzz
mov {OT4}, c0.x
mov {OT5}, c0.x
#elif FAM == "lit"
// r6 = the unit normal in view space; the sphere-map coordinates from it (x to u from 0 to 1,
// y to v from 1 to 0).
dp3 r6.x, r2, c6
dp3 r6.y, r2, c7
dp3 r6.z, r2, c8
dp3 r6.w, r6, r6
rsq r6.w, r6.w
mul r6.xyz, r6, r6.w
mad {OT5}.x, r6.x, c60.z, c60.z
mad {OT5}.y, r6.y, c61.x, c60.z
#if Z == 0
mov {OT5}.zw, c0.x
#endif
#endif
#if FAM == "lit" && !LIT
// Unlit: the vertex colours; toon at the top of its gradations.
max r0, v2, c0.x
min r0, r0, c0.y
mov {OD0}, r0
#if SP == 1
max r3, v3, c0.x
min r3, r3, c0.y
mov {OD1}, r3
#else
mov {OD1}, c0.x
#endif
mov {OT1}, r0
mov {OT2}, c0.x
mov {OT3}.xyw, c61.yzz
mov r0.w, c0.y
mov {OT4}, r0
#elif LIT
// r7 the material diffuse (or the vertex's), r8 the lighting base and the lights' ambient, r9
// the sum of the lights' diffuse; r10 the unit vector to the eye, r11 the sum of the lights'
// specular; for toon type 2 r1.xyz the lights' diffuse colours, r1.w the intensity and r2 the
// lights' ambient, each light's colours counted whole (the processor's toon lighting neither
// attenuates them nor cuts them off at the range). Per light: r3 the unit vector to the light,
// r0.x its attenuation x spot factor.
lrp r7, c43.x, v2, c11
mov r8.xyz, c1
mov r9.xyz, c0.x
mov r10.xyz, -r5
dp3 r10.w, r10, r10
rsq r10.w, r10.w
mul r10.xyz, r10, r10.w
mov r11.xyz, c0.x
mov r1, c0.x
mov r2.xyz, c0.x
#for k 0 1 2
#if T{k} != 0
// light {k}
#if T{k} == 3
mov r3.xyz, -c{15 + 7 * k}
mov r0.x, c0.y
#else
add r3.xyz, c{14 + 7 * k}, -r5
dp3 r4.x, r3, r3
rsq r4.y, r4.x
mul r3.xyz, r3, r4.y
mul r4.z, r4.x, r4.y
// 1 / (a0 + a1 d + a2 d^2), nothing beyond the range
mad r4.w, c{19 + 7 * k}.w, r4.z, c{19 + 7 * k}.z
mad r4.w, c{20 + 7 * k}.x, r4.x, r4.w
rcp r0.x, r4.w
sge r4.w, c{19 + 7 * k}.x, r4.x
mul r0.x, r0.x, r4.w
#endif
#if T{k} == 2
// the spot factor: ((cos - outer) / (inner - outer)) to the falloff, 0 outside the outer cone
// and 1 inside the inner one
dp3 r4.x, -r3, c{15 + 7 * k}
add r4.x, r4.x, -c{20 + 7 * k}.y
mul r4.x, r4.x, c{20 + 7 * k}.z
max r4.x, r4.x, c0.x
min r4.x, r4.x, c0.y
max r4.y, r4.x, c60.x
pow r4.y, r4.y, c{19 + 7 * k}.y
slt r4.x, c0.x, r4.x
mul r4.y, r4.y, r4.x
mul r0.x, r0.x, r4.y
#endif
mad r8.xyz, c{18 + 7 * k}, r0.x, r8
dp3 r4.x, r6, r3
max r4.x, r4.x, c0.x
mul r4.x, r4.x, r0.x
mad r9.xyz, c{16 + 7 * k}, r4.x, r9
add r1.w, r1.w, r4.x
add r1.xyz, r1, c{16 + 7 * k}
add r2.xyz, r2, c{18 + 7 * k}
add r4.xyz, r10, r3
dp3 r4.w, r4, r4
rsq r4.w, r4.w
mul r4.xyz, r4, r4.w
dp3 r4.y, r6, r4
max r4.y, r4.y, c60.x
pow r4.y, r4.y, c13.x
mul r4.y, r4.y, r0.x
mad r11.xyz, c{17 + 7 * k}, r4.y, r11
#endif
#endfor
// toon: the gradation coordinates (the brightest channels of the base with the lights' diffuse,
// of the specular sum and of the base alone)
add r4.xyz, r8, r9
max r4.x, r4.x, r4.y
max r3.x, r4.x, r4.z
max r4.x, r11.x, r11.y
max r3.y, r4.x, r11.z
max r4.x, r8.x, r8.y
max r3.w, r4.x, r8.z
mov {OT3}.xyw, r3
// and the hues of the sums (c / the brightest channel; white when the sum is about black or
// grey), times the diffuse and the specular source
mov r3.xyz, r9
#include model_hue.inc
mul r0.xyz, r7, r0
mov r0.w, r7.w
max r0, r0, c0.x
min r0, r0, c0.y
mov {OT1}, r0
lrp r10, c43.y, v3, c12
mov r3.xyz, r11
#include model_hue.inc
mul r0.xyz, r10, r0
mov r0.w, c0.x
max r0, r0, c0.x
min r0, r0, c0.y
mov {OT2}, r0
// toon type 2
add r2.xyz, r2, c1
mad r0.xyz, r7, r1, r2
max r0.xyz, r0, c0.x
min r0.xyz, r0, c0.y
mov r0.w, r1.w
mov {OT4}, r0
// standard: r3 the saturated base, r8 the saturated lit colour
max r3.xyz, r8, c0.x
min r3.xyz, r3, c0.y
mad r8.xyz, r9, r7, r8
mov r8.w, r7.w
max r8, r8, c0.x
min r8, r8, c0.y
mov {OD0}, r8
#if SP == 1
mul r11.xyz, r11, r10
max r11.xyz, r11, c0.x
min r11.xyz, r11, c0.y
#else
mov r11.xyz, c0.x
#endif
mov r11.w, c0.x
#if Z == 1
// the lights' diffuse part of COLOR 0 in the spare components
add r8.xyz, r8, -r3
mov {OT1}.w, r8.x
mov {OT2}.w, r8.y
mov r11.w, r8.z
#endif
mov {OD1}, r11
#endif
