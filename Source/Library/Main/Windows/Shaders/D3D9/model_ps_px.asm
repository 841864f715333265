// The model pixel shaders of the six-light path (shader model 3.0): each pixel is lit here, by
// up to six lights, from what model_vs_px.asm hands on. They serve a scene of more lights than
// the three-light programs carry, and every normal-mapped material: with N 1 the normal map's
// texel (0..1 for -1..1) gives the normal's parts along the tangent, the binormal and the normal
// of the vertex's frame (each made unit again), so that the map bends the normal each pixel is
// lit by. The lights are those of the device's slots 0 to 5, their types non-increasing:
// directional lights first, then spot, then point lights. One program serves every combination
// of them: it loops over each kind's run of light blocks, by the counts and first registers the
// back end keeps in i0 (directional), i1 (spot) and i2 (point) for the lights in use. Each light
// is lit as model_vs.asm lights a vertex (attenuation 1 / (a0 + a1 d + a2 d^2), nothing beyond the
// range, the spot's cone to its falloff, the ambient by the attenuation, the diffuse by the
// Lambert term, the specular by the half vector to the power), giving the colours the
// three-light vertex shader hands its pixel shaders, and the colour is made as model_ps.asm
// makes it, by the material kind (FEAT):
//   s0..s4:   the standard material with its second diffuse layer D 0..4 (its blend type + 1)
//   t00..t11: toon type 1 with the gradation blends G (diffuse) and TS (specular)
//   m0..m2:   toon type 2 with the sphere map M (1 multiplied, 2 added), lit by the normal alone
// with the specular colour when SP is 1; then the alpha by the texture factor's, the colour
// offset, the fog colour by the vertex shader's fog factor, and the premultiplied alpha.
// Z 1: a shadow map is in use, tested as model_ps.asm tests it (the same slots, bias and
// inside-the-map rule over the positions the vertex shader hands on in TEXCOORD 6 to 8). In
// shadow the lights' diffuse and specular sums leave the colour, as the three-light programs
// take them away: the standard colour keeps the lighting base and the lights' ambient, toon reads
// its gradation at the base's coordinate and its specular gradation at 0 (its hues stay those of
// the lit sums), and toon type 2 keeps the base and the lights' ambient, its gradation read at no
// light.
// Samplers: s0 diffuse layer 1, s1 the normal map, s3 the toon diffuse gradation, s4 the toon
// specular gradation, s5 the sphere map, s7 diffuse layer 2, s8 to s10 the shadow maps of slots
// 0 to 2 (depth in x).
// Constants: c0 = (0, 0.5, 1, 2); c1 the lighting base colour (global ambient x material ambient
// + emissive); c4.x the power; c5 the texture factor (blue, green, red, alpha) / 255; c8 the fog
// colour; c22 = (multiply by alpha 1 or 0, the colour offset); c23.x the multiply fade; per
// light the block from c32 + 7 x its slot:
// position and direction in view space, diffuse, specular, ambient x material ambient, (range
// squared, falloff, attenuation 0, attenuation 1), (attenuation 2, cosine of half the outer
// cone, 1 / (inner cosine - outer cosine)); i0, i1, i2 (count, first block register, 7) of the
// directional, spot and point lights; c18 to c21 per shadow-map slot s floats 5s and 5s + 1 the
// map's adjustment values (the bias first; 1 with no map).
#switch Z 0 1
#switch FEAT s0 s1 s2 s3 s4 t00 t01 t10 t11 m0 m1 m2
#switch SP 0 1
#switch N 0 1
#switch SM 0 1
#set STD = FEAT == "s0" || FEAT == "s1" || FEAT == "s2" || FEAT == "s3" || FEAT == "s4"
#set TOON = FEAT == "t00" || FEAT == "t01" || FEAT == "t10" || FEAT == "t11"
#set TOON2 = FEAT == "m0" || FEAT == "m1" || FEAT == "m2"
#set D = (FEAT == "s1") + 2 * (FEAT == "s2") + 3 * (FEAT == "s3") + 4 * (FEAT == "s4")
#set G = FEAT == "t10" || FEAT == "t11"
#set TS = FEAT == "t01" || FEAT == "t11"
#set M = (FEAT == "m1") + 2 * (FEAT == "m2")
#set TOON_SPECULAR = "r15"
#set SPECULAR_MAP_UV = "v2"
#set SPECULAR_MAP_TEMP = "r19"
// Toon type 2 is lit by the normal alone; a toon specular gradation needs specular. SM 1: the
// standard material's specular map (the toon ones always read theirs, white when there is none).
#if (SP == 1 || !TS) && (!TOON2 || N == 0) && (SM == 0 || (STD && SP == 1))
#if STD && SM == 1
#output model_ps_px_std_z{Z}_n{N}_d{D}_p1_sm.pso
#elif STD
#output model_ps_px_std_z{Z}_n{N}_d{D}_p{SP}.pso
#elif TOON
#output model_ps_px_toon_z{Z}_n{N}_g{G}_s{TS}_p{SP}.pso
#else
#output model_ps_px_toon2_z{Z}_m{M}_p{SP}.pso
#endif
#endif
ps_3_0
dcl_color0 v0
dcl_color1 v1
dcl_texcoord0 v2
dcl_texcoord1 v3
dcl_texcoord2 v4
dcl_texcoord3 v5
#if Z == 1
dcl_texcoord6 v7
dcl_texcoord7 v8
dcl_texcoord8 v9
#endif
def c80, 0, 1, 2, -1
def c81, 1e-30, 0.00001, 0.5, -0.5
dcl_2d s0
#if N == 1
dcl_2d s1
#endif
#if TOON || TOON2
dcl_2d s3
#endif
#if TOON && SP == 1
dcl_2d s4
#endif
#if SP == 1 && (SM == 1 || TOON || TOON2)
dcl_2d s2
#endif
#if TOON2 && M >= 1
dcl_2d s5
#endif
#if STD && D >= 1
dcl_2d s7
#endif
#if Z == 1
dcl_2d s8
dcl_2d s9
dcl_2d s10
#include model_shadow_test.inc
// r18.x the light factor, kept while the registers above are used again
mov r18.x, r5.x
#endif
// r6 = the unit normal in view space
dp3 r6.w, v4, v4
rsq r6.w, r6.w
mul r6.xyz, v4, r6.w
#if N == 1
// bent by the map: r1 the unit tangent, r2 the unit binormal
texld r0, v2, s1
mad r0.xyz, r0, c80.z, c80.w
dp3 r1.w, v5, v5
rsq r1.w, r1.w
mul r1.xyz, v5, r1.w
mov r2.x, v3.w
mov r2.y, v4.w
mov r2.z, v5.w
dp3 r2.w, r2, r2
rsq r2.w, r2.w
mul r2.xyz, r2, r2.w
mul r3.xyz, r1, r0.x
mad r3.xyz, r2, r0.y, r3
mad r3.xyz, r6, r0.z, r3
dp3 r3.w, r3, r3
rsq r3.w, r3.w
mul r6.xyz, r3, r3.w
#endif
// r5 the position; r7 the diffuse source, r8 the lighting base and the lights' ambient, r9 the
// sum of the lights' diffuse; r10 the unit vector to the eye, r11 the sum of the lights'
// specular; for toon type 2 r12.xyz the lights' diffuse colours, r12.w the intensity and r13
// the lights' ambient, each light's colours counted whole. Per light: r3 the unit vector to the
// light, r0.x its attenuation x spot factor; aL the light's first block register.
mov r5.xyz, v3
mov r7, v0
mov r8.xyz, c1
mov r9.xyz, c80.x
mov r10.xyz, -r5
dp3 r10.w, r10, r10
rsq r10.w, r10.w
mul r10.xyz, r10, r10.w
mov r11.xyz, c80.x
mov r12, c80.x
mov r13.xyz, c80.x
#for kind 3 2 1
loop aL, i{3 - kind}
#if {kind} == 3
mov r3.xyz, -c[aL + 1]
mov r0.x, c80.y
#else
add r3.xyz, c[aL], -r5
dp3 r4.x, r3, r3
rsq r4.y, r4.x
mul r3.xyz, r3, r4.y
mul r4.z, r4.x, r4.y
// 1 / (a0 + a1 d + a2 d^2), nothing beyond the range
mad r4.w, c[aL + 5].w, r4.z, c[aL + 5].z
mad r4.w, c[aL + 6].x, r4.x, r4.w
rcp r0.x, r4.w
add r4.w, c[aL + 5].x, -r4.x
cmp r4.w, r4.w, c80.y, c80.x
mul r0.x, r0.x, r4.w
#endif
#if {kind} == 2
// the spot factor: ((cos - outer) / (inner - outer)) to the falloff, 0 outside the outer cone
// and 1 inside the inner one
dp3 r4.x, -r3, c[aL + 1]
add r4.x, r4.x, -c[aL + 6].y
mul_sat r4.x, r4.x, c[aL + 6].z
max r4.y, r4.x, c81.x
pow r4.y, r4.y, c[aL + 5].y
cmp r4.x, -r4.x, c80.x, c80.y
mul r4.y, r4.y, r4.x
mul r0.x, r0.x, r4.y
#endif
mad r8.xyz, c[aL + 4], r0.x, r8
dp3 r4.x, r6, r3
max r4.x, r4.x, c80.x
mul r4.x, r4.x, r0.x
mad r9.xyz, c[aL + 2], r4.x, r9
#if TOON2
add r12.w, r12.w, r4.x
add r12.xyz, r12, c[aL + 2]
add r13.xyz, r13, c[aL + 4]
#endif
#if SP == 1
add r4.xyz, r10, r3
dp3 r4.w, r4, r4
rsq r4.w, r4.w
mul r4.xyz, r4, r4.w
dp3 r4.y, r6, r4
max r4.y, r4.y, c81.x
pow r4.y, r4.y, c4.x
mul r4.y, r4.y, r0.x
mad r11.xyz, c[aL + 3], r4.y, r11
#endif
endloop
#endfor
#if Z == 1 && !TOON
// in shadow the lights' diffuse (for toon type 2 their colours and intensity) and specular sums
// leave the colour
#if STD
mul r9.xyz, r9, r18.x
#else
mul r12, r12, r18.x
#endif
mul r11.xyz, r11, r18.x
#endif
// r15 the specular colour
#if SP == 1
mul_sat r15.xyz, r11, v1
#endif
#if STD
// r14 the lit diffuse colour
mad_sat r14.xyz, r9, r7, r8
mov_sat r14.w, r7.w
#elif TOON
// r16.xy the gradation coordinates (the brightest channels of the base with the lights'
// diffuse and of the specular sum); r14 and r15 the diffuse and specular sources by the hues
// of the sums (c / the brightest channel; white when the sum is about black or grey)
#if Z == 1
// in shadow the gradation is read at the base's coordinate and the specular one at 0
mad r4.xyz, r9, r18.x, r8
#else
add r4.xyz, r8, r9
#endif
max r4.x, r4.x, r4.y
max r16.x, r4.x, r4.z
max r4.x, r11.x, r11.y
max r16.y, r4.x, r11.z
#if Z == 1
mul r16.y, r16.y, r18.x
#endif
#for sum 9 11
#if {sum} == 9 || SP == 1
max r4.x, r{sum}.x, r{sum}.y
max r4.x, r4.x, r{sum}.z
min r4.y, r{sum}.x, r{sum}.y
min r4.y, r4.y, r{sum}.z
add r4.z, r{sum}.x, r{sum}.y
add r4.z, r4.z, r{sum}.z
add r4.y, r4.x, -r4.y
add r4.z, r4.z, -c81.y
cmp r4.z, r4.z, c80.x, c80.y
add r4.y, r4.y, -c81.y
cmp r4.y, r4.y, c80.x, c80.y
max r4.y, r4.y, r4.z
max r4.w, r4.x, c81.x
rcp r4.w, r4.w
mul r0.xyz, r{sum}, r4.w
lrp r0.xyz, r4.y, c80.y, r0
#if {sum} == 9
mul_sat r14.xyz, r7, r0
mov_sat r14.w, r7.w
#else
mul_sat r15.xyz, v1, r0
#endif
#endif
#endfor
#else
// toon type 2: the diffuse colour times the lights' colours plus their ambient and the base
add r13.xyz, r13, c1
mad_sat r14.xyz, r7, r12, r13
mov_sat r14.w, r7.w
#endif
texld r0, v2, s0
#if STD
mul r1, r0, r14
#if D >= 1
mov r2.xy, v2.zw
texld r2, r2, s7
#endif
#include model_layer2.inc
#if SP == 1 && SM == 1
// the specular colour by the specular map
texld r19, v2, s2
mad r1.xyz, r15, r19, r1
#elif SP == 1
add r1.xyz, r1, r15
#endif
#elif TOON
mul r1, r0, r14
mov_sat r2.xy, r16
#include model_toon_gradation.inc
#else
mul r1, r0, r14
#if M >= 1
// the sphere-map coordinates from the unit normal (x to u from 0 to 1, y to v from 1 to 0)
mad r2.x, r6.x, c81.z, c81.z
mad r2.y, r6.y, c81.w, c81.z
texld r2, r2, s5
#endif
#if M == 1
mul r1.xyz, r1, r2
#elif M == 2
add_sat r1.xyz, r1, r2
#endif
// the gradation at the lights' intensity
mov_sat r2, r12.w
texld r3, r2, s3
mul r1.xyz, r1, r3
#if SP == 1
// the specular colour by the specular map (white when the material has none)
texld r19, v2, s2
mul r19.xyz, r19, r15
add_sat r1.xyz, r1, r19
#endif
#endif
// the alpha by the factor's, the colour offset (c22 yzw) added, the fog colour blended in by
// the fog factor, the colour multiplied by the alpha for the premultiplied blend modes
mul r1.w, r1.w, c5.w
mov r2.xyz, c22.yzww
add_sat r1.xyz, r1, r2
// the multiply-by-alpha blend's fade towards white (c23.x, 0 for the other modes)
lrp r1.xyz, c23.x, c80.y, r1
lrp r1.xyz, v1.w, r1, c8
add r2.x, r1.w, -c80.y
mad r2.x, r2.x, c22.x, c80.y
mul r1.xyz, r1, r2.x
mov oC0, r1
