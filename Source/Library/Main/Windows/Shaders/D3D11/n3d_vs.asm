; The plain 3D vertex shaders (VERTEX3D vertices drawn as the fixed-function pipeline draws them):
; the position through the world (cb1[11..13]), view (cb1[8..10]) and projection (cb1[4..7])
; matrices, then coloured by one of three programs (K):
;   lit:   lit per vertex in view space by the light combination V of the three light slots'
;          types T0 >= T1 >= T2 (0 none, 1 point, 2 spot, 3 directional), as model_vs.asm lights
;          a model vertex: the diffuse source (the vertex's first colour when cb1[15].x is 1, else
;          the material's) by the lights' diffuse sum plus the lighting base (global ambient x
;          material ambient + emissive, cb0[44]) and the lights' ambient; the specular source (the
;          vertex's second colour when cb1[15].y is 1, else the material's) by the lights'
;          specular sum, when specular is on (cb1[15].z)
;   unlit: the vertex's colours as they are (the second only when specular is on)
;   depth: drawing into a shadow map: the clip depth and w in TEXCOORD 0 zw
; F is the fog mode (0 none, 1 exponential, 2 exponential squared, 3 linear) of the fog factor in
; TEXCOORD 0 z over the distance along the view axis (1: no fog).
; Z 1 (lit only): a shadow map is in use: TEXCOORD 9 to 11 the position in the space of shadow-map
; slots 0 to 2 (as model_vs.asm hands them on; w <= 0 marks a slot without a map) and TEXCOORD 12
; the part of COLOR 0 the lights' diffuse terms make, which the pixel shader takes away in shadow.
; Inputs (the VERTEX3D layout): v0 position, v1 normal, v2 first colour, v3 second colour, v4
; texture coordinates (through the texture-coordinate transform, cb2[12..13]), v5 the second set
; (unused). Constants: cb0 lights and material as model_vs.asm reads them; cb2[0..11] the shadow-map
; matrices.
; Outputs: o0 SV_Position, o1 COLOR 0, o2 COLOR 1, o3 TEXCOORD 0 (u, v, fog factor; depth: u, v,
; clip z, clip w); Z 1: o12 to o15 TEXCOORD 9 to 12.
#switch K lit unlit depth
#switch Z 0 1
#switch F 0 1 2 3
#switch T0 0 1 2 3
#switch T1 0 1 2 3
#switch T2 0 1 2 3
#set V = (T0 == 1) + 4 * (T0 == 2) + 10 * (T0 == 3) + (T1 == 1) + 3 * (T1 == 2) + 6 * (T1 == 3) + T2
#set ORDERED = T0 >= T1 && T1 >= T2
#set NONE = T0 == 0 && T1 == 0 && T2 == 0
#set SHADOWED = Z == 1 && K == "lit"
#if K == "lit" && ORDERED
#output n3d_vs_lit_z{Z}_f{F}_v{V}
#elif K == "unlit" && NONE && Z == 0
#output n3d_vs_unlit_f{F}
#elif K == "depth" && NONE && Z == 0 && F == 0
#output n3d_vs_depth
#endif
vs_4_0
.isgn POSITION 0 v0 xyz
.isgn NORMAL 0 v1 xyz
.isgn COLOR 0 v2 xyzw
.isgn COLOR 1 v3 xyzw
.isgn TEXCOORD 0 v4 xy
.isgn TEXCOORD 1 v5 xy
.osgn SV_Position 0 o0 xyzw
.osgn COLOR 0 o1 xyzw
.osgn COLOR 1 o2 xyzw
.osgn TEXCOORD 0 o3 xyzw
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
dcl_input v0.xyz
dcl_input v1.xyz
dcl_input v2.xyzw
dcl_input v3.xyzw
dcl_input v4.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xyzw
dcl_output o3.xyzw
#if SHADOWED
dcl_output o12.xyzw
dcl_output o13.xyzw
dcl_output o14.xyzw
dcl_output o15.xyzw
#endif
dcl_temps 16
; r1 = the position and r2 the normal in world space
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
dp4 r1.x, r0.xyzw, cb1[11].xyzw
dp4 r1.y, r0.xyzw, cb1[12].xyzw
dp4 r1.z, r0.xyzw, cb1[13].xyzw
mov r1.w, l(1.0)
dp3 r2.x, v1.xyzx, cb1[11].xyzx
dp3 r2.y, v1.xyzx, cb1[12].xyzx
dp3 r2.z, v1.xyzx, cb1[13].xyzx
#if SHADOWED
#include shadow_coords.inc
#endif
; r5 = the position in view space, then the clip position
dp4 r5.x, r1.xyzw, cb1[8].xyzw
dp4 r5.y, r1.xyzw, cb1[9].xyzw
dp4 r5.z, r1.xyzw, cb1[10].xyzw
mov r5.w, l(1.0)
dp4 r0.x, r5.xyzw, cb1[4].xyzw
dp4 r0.y, r5.xyzw, cb1[5].xyzw
dp4 r0.z, r5.xyzw, cb1[6].xyzw
dp4 r0.w, r5.xyzw, cb1[7].xyzw
mov o0.xyzw, r0.xyzw
; the texture-coordinate transform takes (u, v, 1, 0)
mov r3.xy, v4.xyxx
mov r3.zw, l(0, 0, 1.0, 0)
dp4 o3.x, r3.xyzw, cb2[12].xyzw
dp4 o3.y, r3.xyzw, cb2[13].xyzw
#if K == "depth"
mov o3.zw, r0.zzzw
; what the shadow map keeps is the depth; the colour carries only the alpha for the alpha test
mov o1.xyz, l(0, 0, 0, 0)
mov_sat o1.w, v2.w
mov o2.xyzw, l(0, 0, 0, 0)
#else
; the fog factor
#if F == 0
mov o3.z, l(1.0)
#elif F == 3
mad_sat o3.z, |r5.z|, cb0[46].y, cb0[46].x
#else
mul r13.z, |r5.z|, cb0[46].z
#if F == 2
mul r13.z, r13.z, r13.z
#endif
; e to the minus the term, as 2 to the minus the term x log2(e)
mul r13.z, r13.z, l(-1.44269504)
exp_sat o3.z, r13.z
#endif
mov o3.w, l(0.0)
#endif
#if K == "unlit"
mov_sat o1.xyzw, v2.xyzw
mul_sat o2.xyz, v3.xyzx, cb1[15].zzzz
mov o2.w, l(0.0)
#elif K == "lit"
; r6 = the unit normal in view space
#include view_normal.inc
; r7 the diffuse source, r8 the lighting base and the lights' ambient, r9 the sum of the lights'
; diffuse; r10 the unit vector to the eye, r11 the sum of the lights' specular. Per light: r3 the
; unit vector to the light, r0.x its attenuation x spot factor.
add r7.xyzw, v2.xyzw, -cb0[42].xyzw
mad r7.xyzw, r7.xyzw, cb1[15].xxxx, cb0[42].xyzw
#include lights_begin.inc
#for k 0 1 2
#if T{k} != 0
; light {k}
#if T{k} == 3
mov r3.xyz, -cb0[{7 * k + 2}].xyzx
mov r0.x, l(1.0)
#else
#include light_point.inc
#if T{k} == 2
#include light_spot.inc
#endif
#endif
#include light_diffuse.inc
#include light_specular.inc
#endif
#endfor
#include vs_lit_colours.inc
#endif
ret
