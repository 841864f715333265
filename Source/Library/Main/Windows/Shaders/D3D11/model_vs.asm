; The model vertex shaders: a vertex of the model layouts placed by its frame's matrix (S 0) or
; blended from four (S 1) or eight (S 2) bone matrices of the skinning buffer (each index byte is
; three times the bone's number, the first of its three rows), then coloured by one of three
; programs (K):
;   lit:     lit per vertex in view space as the fixed-function pipeline lights it, by the light
;            combination V of the three light slots' types T0 >= T1 >= T2 (0 none, 1 point,
;            2 spot, 3 directional)
;   count:   lit the same way by all six light slots, each by the type its record holds, when it
;            is enabled (the word after the type; the family of more than three lights)
;   unlit:   the vertex colours as they are
;   outline: the position pushed out along the normal by the outline width, in the material's
;            diffuse colour (the toon outline pass)
;   depth:   drawing into a shadow map: the clip depth and w in TEXCOORD 3 (x, y), the diffuse
;            alpha (the vertex's or the material's) in COLOR 0 and the texture coordinates for the
;            alpha test; outdepth the same for the outline pass, pushed out as outline pushes
; Z 1 (lit and count only): a shadow map is in use. TEXCOORD 9 to 11
; hand on the position in the space of shadow-map slots 0 to 2 (the slot's matrix from cb2[4i..4i+3] applied to the world
; position, then x and y mapped to texture coordinates before the divide by w; a slot without a
; map has a matrix whose w is -1, so w <= 0 marks it unused), and TEXCOORD 12 the part of COLOR 0
; the lights' diffuse terms make (the saturated total less the saturated base), which the pixel
; shader takes away in shadow; TEXCOORD 3.w the toon gradation coordinate of the base alone.
; F is the fog mode (0 none, 1 exponential, 2 exponential squared, 3 linear) of the fog factor
; that the pixel shaders blend the fog colour by.
; N (a tangent frame in the layout, for a normal map): the lit programs hand the pixel shader what
; it lights each pixel from (model_nmap.asm): in COLOR 0 the diffuse source (the material's or the
; vertex's), in TEXCOORD 2 the specular source and whether specular is on, and in TEXCOORD 6 to 8
; the position, the unit normal and the tangent in view space, the binormal in view space in
; their w. The per-vertex lighting stays for toon type 2, whose pixel shaders take no normal map.
; The same vertex shader serves the standard and the toon pixel shaders, so it hands on what
; both need: the standard lit colours in COLOR 0 and 1, and for toon the diffuse colour scaled
; by the hue of the lights' diffuse sum (TEXCOORD 1), the specular colour scaled by the hue of
; the lights' specular sum (TEXCOORD 2) and in TEXCOORD 3 the toon gradation coordinate (the
; brightest channel of the lighting base, the lights' ambient and diffuse), the toon specular
; coordinate (the brightest channel of the specular sum) and the fog factor. The toon terms are
; those the fixed-function drawing works out on the processor. Toon type 2 takes its own terms,
; also as the processor works them out for the fixed function: in TEXCOORD 4 the diffuse colour
; times the lights' diffuse colours (not shaded: its gradation shades it) plus the lighting base
; and the lights' ambient, and the light's intensity (the sum of each light's cosine x attenuation
; x spot factor) that picks its gradation's texel; in TEXCOORD 5 the sphere-map coordinates from
; the unit normal in view space (x to u from 0 to 1, y to v from 1 to 0). Unlit, they are the
; vertex colour and the top of the gradation.
; Inputs: v0 position, v1 normal, v2 diffuse, v3 specular, v4 texture set 0, v5 set 1; S 1, 2:
; v6 indices 0..3, v7 weights 0..3; S 2: v8 indices 4..7, v9 weights 4..7; N 1: v10 tangent,
; v11 binormal.
; Constants: cb0 lights and material (light k from cb0[7k]: its type (int) and whether it is
; enabled (int, 1 or 0), +1 position in view space and range squared, +2 direction in view space
; and falloff, +3 diffuse and the cosine of half the outer cone, +4 specular and 1 / (inner
; cosine - outer cosine), +5 ambient x material ambient, +6 the attenuation factors; cb0[42]
; material diffuse, cb0[43] specular, cb0[44] global ambient x material ambient + emissive,
; cb0[45].x power, cb0[46] the fog terms); cb1 the matrices (cb1[4..7] projection, cb1[8..10]
; view, cb1[11..13] world, cb1[14].x outline width, cb1[15] use vertex diffuse, use vertex
; specular, specular on); cb2[12..13] the texture transform; cb3 the bone matrices.
; Outputs: o0 SV_Position, o1 COLOR 0 diffuse, o2 COLOR 1 specular, o3 TEXCOORD 0 (texture sets
; 0 and 1 through the transform, set 1 in zw for the second diffuse layer), o4..o6 TEXCOORD 1..3
; as above, o7 and o8 TEXCOORD 4 and 5 (toon type 2); N 1, lit: o9 to o11 TEXCOORD 6 to 8;
; Z 1: o12 to o15 TEXCOORD 9 to 12.
#switch K lit count unlit outline depth outdepth
#switch Z 0 1
#switch S 0 1 2
#switch N 0 1
#switch F 0 1 2 3
#switch T0 0 1 2 3
#switch T1 0 1 2 3
#switch T2 0 1 2 3
; The light combination's number: the triples counted with T0, then T1, then T2 rising.
#set V = (T0 == 1) + 4 * (T0 == 2) + 10 * (T0 == 3) + (T1 == 1) + 3 * (T1 == 2) + 6 * (T1 == 3) + T2
#set ORDERED = T0 >= T1 && T1 >= T2
; Slots 3 to 5 take part in the light-count family only.
#set T3 = 0
#set T4 = 0
#set T5 = 0
#set NONE = T0 == 0 && T1 == 0 && T2 == 0
#set DEPTH = K == "depth" || K == "outdepth"
#set SHADOWED = Z == 1 && (K == "lit" || K == "count")
#if K == "lit" && ORDERED && Z == 0
#output model_vs_lit_s{S}_n{N}_f{F}_v{V}
#elif K == "lit" && ORDERED && Z == 1
#output model_vs_lit_shadow_s{S}_n{N}_f{F}_v{V}
#elif K == "count" && NONE && Z == 1
#output model_vs_count_shadow_s{S}_n{N}_f{F}
#elif DEPTH && NONE && Z == 0 && F == 0
#output model_vs_{K}_s{S}_n{N}
#elif K != "lit" && !DEPTH && NONE && Z == 0
#output model_vs_{K}_s{S}_n{N}_f{F}
#endif
vs_4_0
.isgn POSITION 0 v0 xyz
.isgn NORMAL 0 v1 xyz
.isgn COLOR 0 v2 xyzw
.isgn COLOR 1 v3 xyzw
.isgn TEXCOORD 0 v4 xy
.isgn TEXCOORD 1 v5 xy
#if S >= 1
.isgn BLENDINDICES 0 v6 xyzw
.isgn BLENDWEIGHT 0 v7 xyzw
#endif
#if S == 2
.isgn BLENDINDICES 1 v8 xyzw
.isgn BLENDWEIGHT 1 v9 xyzw
#endif
#if N == 1
.isgn TANGENT 0 v10 xyz
.isgn BINORMAL 0 v11 xyz
#endif
.osgn SV_Position 0 o0 xyzw
.osgn COLOR 0 o1 xyzw
.osgn COLOR 1 o2 xyzw
.osgn TEXCOORD 0 o3 xyzw
.osgn TEXCOORD 1 o4 xyzw
.osgn TEXCOORD 2 o5 xyzw
.osgn TEXCOORD 3 o6 xyzw
.osgn TEXCOORD 4 o7 xyzw
.osgn TEXCOORD 5 o8 xyzw
#if N == 1 && (K == "lit" || K == "count")
.osgn TEXCOORD 6 o9 xyzw
.osgn TEXCOORD 7 o10 xyzw
.osgn TEXCOORD 8 o11 xyzw
#endif
#if SHADOWED
.osgn TEXCOORD 9 o12 xyzw
.osgn TEXCOORD 10 o13 xyzw
.osgn TEXCOORD 11 o14 xyzw
.osgn TEXCOORD 12 o15 xyzw
#endif
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[48], immediateIndexed
dcl_constantbuffer cb1[16], immediateIndexed
dcl_constantbuffer cb2[14], immediateIndexed
#if S >= 1
dcl_constantbuffer cb3[162], dynamicIndexed
#endif
dcl_input v0.xyz
dcl_input v1.xyz
dcl_input v2.xyzw
dcl_input v3.xyzw
dcl_input v4.xy
dcl_input v5.xy
#if S >= 1
dcl_input v6.xyzw
dcl_input v7.xyzw
#endif
#if S == 2
dcl_input v8.xyzw
dcl_input v9.xyzw
#endif
#if N == 1
dcl_input v10.xyz
dcl_input v11.xyz
#endif
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xyzw
dcl_output o3.xyzw
dcl_output o4.xyzw
dcl_output o5.xyzw
dcl_output o6.xyzw
dcl_output o7.xyzw
dcl_output o8.xyzw
#if N == 1 && (K == "lit" || K == "count")
dcl_output o9.xyzw
dcl_output o10.xyzw
dcl_output o11.xyzw
#endif
#if SHADOWED
dcl_output o12.xyzw
dcl_output o13.xyzw
dcl_output o14.xyzw
dcl_output o15.xyzw
#endif
dcl_temps 18
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
; r1 = the position and r2 the normal in world space (N 1: r16 the tangent, r17 the binormal).
#if S == 0
dp4 r1.x, r0.xyzw, cb1[11].xyzw
dp4 r1.y, r0.xyzw, cb1[12].xyzw
dp4 r1.z, r0.xyzw, cb1[13].xyzw
dp3 r2.x, v1.xyzx, cb1[11].xyzx
dp3 r2.y, v1.xyzx, cb1[12].xyzx
dp3 r2.z, v1.xyzx, cb1[13].xyzx
#for a 16 17
#if N == 1
dp3 r{a}.x, v{a - 6}.xyzx, cb1[11].xyzx
dp3 r{a}.y, v{a - 6}.xyzx, cb1[12].xyzx
dp3 r{a}.z, v{a - 6}.xyzx, cb1[13].xyzx
#endif
#endfor
#else
mov r1.xyz, l(0, 0, 0, 0)
mov r2.xyz, l(0, 0, 0, 0)
mov r16.xyz, l(0, 0, 0, 0)
mov r17.xyz, l(0, 0, 0, 0)
#for bank 6 8
#if {bank} == 6 || S == 2
#for c x y z w
mov r4.x, v{bank}.{c}
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v{bank + 1}.{c}, r1.xyzx
mad r2.xyz, r5.xyzx, v{bank + 1}.{c}, r2.xyzx
#for a 16 17
#if N == 1
dp3 r5.x, v{a - 6}.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v{a - 6}.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v{a - 6}.xyzx, cb3[r4.x + 2].xyzx
mad r{a}.xyz, r5.xyzx, v{bank + 1}.{c}, r{a}.xyzx
#endif
#endfor
#endfor
#endif
#endfor
#endif
#if K == "outline" || K == "outdepth"
mad r1.xyz, r2.xyzx, cb1[14].xxxx, r1.xyzx
#endif
mov r1.w, l(1.0)
#if SHADOWED
#include shadow_coords.inc
#endif
; r5 = the position in view space, then the clip position.
dp4 r5.x, r1.xyzw, cb1[8].xyzw
dp4 r5.y, r1.xyzw, cb1[9].xyzw
dp4 r5.z, r1.xyzw, cb1[10].xyzw
mov r5.w, l(1.0)
dp4 o0.x, r5.xyzw, cb1[4].xyzw
dp4 o0.y, r5.xyzw, cb1[5].xyzw
dp4 o0.z, r5.xyzw, cb1[6].xyzw
dp4 o0.w, r5.xyzw, cb1[7].xyzw
; the texture-coordinate transform takes (u, v, 1, 1), as the model vertex carries each set and
; as Direct3D 9 reads it: the translation of the frame's texture matrix is in its fourth row
mov r3.xy, v4.xyxx
mov r3.zw, l(0, 0, 1.0, 1.0)
dp4 o3.x, r3.xyzw, cb2[12].xyzw
dp4 o3.y, r3.xyzw, cb2[13].xyzw
mov r3.xy, v5.xyxx
dp4 o3.z, r3.xyzw, cb2[12].xyzw
dp4 o3.w, r3.xyzw, cb2[13].xyzw
; r13.z = the fog factor over the distance along the view axis, as the fixed function takes it
; (1: no fog).
#if F == 0
mov r13.z, l(1.0)
#elif F == 3
mad_sat r13.z, |r5.z|, cb0[46].y, cb0[46].x
#else
mul r13.z, |r5.z|, cb0[46].z
#if F == 2
mul r13.z, r13.z, r13.z
#endif
; e to the minus the term, as 2 to the minus the term x log2(e)
mul r13.z, r13.z, l(-1.44269504)
exp_sat r13.z, r13.z
#endif
#if K == "outline"
mov_sat o1.xyzw, cb0[42].xyzw
mov o2.xyzw, l(0, 0, 0, 0)
mov_sat o4.xyzw, cb0[42].xyzw
mov o5.xyzw, l(0, 0, 0, 0)
mov o6.xyw, l(1.0, 0, 0, 0)
mov o6.z, r13.z
mov o7.xyzw, l(0, 0, 0, 0)
mov o8.xyzw, l(0, 0, 0, 0)
#elif DEPTH
; what the shadow map keeps is the depth; the colour carries only the alpha for the alpha test
add r7.w, v2.w, -cb0[42].w
mad o1.w, r7.w, cb1[15].x, cb0[42].w
mov o1.xyz, l(0, 0, 0, 0)
mov o2.xyzw, l(0, 0, 0, 0)
mov o4.xyzw, l(0, 0, 0, 0)
mov o5.xyzw, l(0, 0, 0, 0)
dp4 r0.x, r5.xyzw, cb1[6].xyzw
dp4 r0.y, r5.xyzw, cb1[7].xyzw
mov o6.xy, r0.xyxx
mov o6.zw, l(0, 0, 1.0, 0)
mov o7.xyzw, l(0, 0, 0, 0)
mov o8.xyzw, l(0, 0, 0, 0)
#elif K == "unlit"
mov_sat o1.xyzw, v2.xyzw
mul_sat o2.xyz, v3.xyzx, cb1[15].zzzz
mov o2.w, l(0.0)
mov_sat o4.xyzw, v2.xyzw
mov o5.xyzw, l(0, 0, 0, 0)
; unlit toon takes the top of its gradations
mov o6.xyw, l(1.0, 0, 0, 0)
mov o6.z, r13.z
mov_sat o7.xyz, v2.xyzx
mov o7.w, l(1.0)
#endif
#if K != "outline"
; r6 = the unit normal in view space; the sphere-map coordinates from it
#include view_normal.inc
mad o8.x, r6.x, l(0.5), l(0.5)
mad o8.y, r6.y, l(-0.5), l(0.5)
mov o8.zw, l(0, 0, 0, 0)
#endif
#if K == "lit" || K == "count"
; r7 the material diffuse (or the vertex's), r8 the lighting base and the lights' ambient, r9
; the sum of the lights' diffuse; r10 the unit vector to the eye, r11 the sum of the lights'
; specular; for toon type 2 r14.xyz the lights' diffuse colours, r14.w the intensity and r15 the
; lights' ambient, each light's colours counted whole (the processor's toon lighting neither
; attenuates them nor cuts them off at the range). Per light: r3 the unit vector to the light,
; r0.x its attenuation x spot factor.
add r7.xyzw, v2.xyzw, -cb0[42].xyzw
mad r7.xyzw, r7.xyzw, cb1[15].xxxx, cb0[42].xyzw
#include lights_begin.inc
mov r14.xyzw, l(0, 0, 0, 0)
mov r15.xyz, l(0, 0, 0, 0)
#for k 0 1 2 3 4 5
#if K == "count" || T{k} != 0
; light {k}
#if K == "count"
; an enabled slot, of the type its record holds
mov r0.y, cb0[{7 * k}].y
if_nz r0.y
ieq r0.y, cb0[{7 * k}].x, l(3)
if_nz r0.y
#endif
#if K == "count" || T{k} == 3
mov r3.xyz, -cb0[{7 * k + 2}].xyzx
mov r0.x, l(1.0)
#endif
#if K == "count"
else
#endif
#if K == "count" || T{k} != 3
#include light_point.inc
#if K == "count"
ieq r0.y, cb0[{7 * k}].x, l(2)
if_nz r0.y
#endif
#if K == "count" || T{k} == 2
#include light_spot.inc
#endif
#if K == "count"
endif
#endif
#endif
#if K == "count"
endif
#endif
#include light_diffuse.inc
add r14.w, r14.w, r4.x
add r14.xyz, r14.xyzx, cb0[{7 * k + 3}].xyzx
add r15.xyz, r15.xyzx, cb0[{7 * k + 5}].xyzx
#include light_specular.inc
#if K == "count"
endif
#endif
#endif
#endfor
; toon: the gradation coordinates and the hues of the sums (c / the brightest channel; white
; when the sum is about black or grey)
add r12.xyz, r8.xyzx, r9.xyzx
max r12.x, r12.x, r12.y
max o6.x, r12.x, r12.z
max r12.x, r11.x, r11.y
max o6.y, r12.x, r11.z
mov o6.z, r13.z
#if SHADOWED
max r12.x, r8.x, r8.y
max o6.w, r12.x, r8.z
#else
mov o6.w, l(0.0)
#endif
#for sum 9 11
max r12.x, r{sum}.x, r{sum}.y
max r12.x, r12.x, r{sum}.z
min r12.y, r{sum}.x, r{sum}.y
min r12.y, r12.y, r{sum}.z
add r12.z, r{sum}.x, r{sum}.y
add r12.z, r12.z, r{sum}.z
add r12.y, r12.x, -r12.y
lt r12.z, r12.z, l(0.00001)
lt r12.y, r12.y, l(0.00001)
or r12.y, r12.y, r12.z
div r0.xyz, r{sum}.xyzx, r12.xxxx
movc r0.xyz, r12.yyyy, l(1.0, 1.0, 1.0, 1.0), r0.xyzx
#if {sum} == 9
mul_sat o4.xyz, r7.xyzx, r0.xyzx
mov_sat o4.w, r7.w
#else
; the fog factor is handed on already: r13 takes the specular source
add r13.xyz, v3.xyzx, -cb0[43].xyzx
mad r13.xyz, r13.xyzx, cb1[15].yyyy, cb0[43].xyzx
mul_sat o5.xyz, r13.xyzx, r0.xyzx
mov o5.w, l(0.0)
#endif
#endfor
add r15.xyz, r15.xyzx, cb0[44].xyzx
mad_sat o7.xyz, r7.xyzx, r14.xyzx, r15.xyzx
mov o7.w, r14.w
#include vs_lit_colours.inc
#if N == 1
; normal-mapped: what the pixel shader lights each pixel from (r13 holds the specular source)
add r12.xyzw, v2.xyzw, -cb0[42].xyzw
mad o1.xyzw, r12.xyzw, cb1[15].xxxx, cb0[42].xyzw
mov o5.xyz, r13.xyzx
mov o5.w, cb1[15].z
mov o9.xyz, r5.xyzx
mov o10.xyz, r6.xyzx
dp3 o11.x, r16.xyzx, cb1[8].xyzx
dp3 o11.y, r16.xyzx, cb1[9].xyzx
dp3 o11.z, r16.xyzx, cb1[10].xyzx
dp3 o9.w, r17.xyzx, cb1[8].xyzx
dp3 o10.w, r17.xyzx, cb1[9].xyzx
dp3 o11.w, r17.xyzx, cb1[10].xyzx
#endif
#endif
ret
