; The normal-mapped model pixel shaders (N 1 of the standard and toon lit families): the pixel is
; lit here, with the normal bent by the normal map, instead of taking the vertex shader's colours.
; The map's texel (0..1 for -1..1) gives the normal's parts along the tangent, the binormal and
; the normal of the vertex shader's tangent frame in view space (each made unit again after the
; interpolation). The lights are those of model_vs.asm, lit the same way: by the light
; combination P of the three light slots' kinds Q0 >= Q1 >= Q2 (0 none, 1 point or spot, told
; apart by the type in the record, 2 directional), or by all six slots, each when it is enabled
; (the light count C), giving what the vertex shader hands the other pixel shaders (the standard
; diffuse and specular colours, the toon colours and gradation coordinates); then the colour is
; made as model_ps.asm makes it (K std: the second diffuse layer D; K toon: the gradation blends G
; and S) with the same factor colour, colour offset, fog, premultiplied alpha and alpha test (A).
; Inputs: v1 the diffuse source (the material's or the vertex's), v3 texture sets 0 and 1, v5 the
; specular source and (w) whether specular is on, v6.z the fog factor, v9 to v11 the position,
; the normal and the tangent in view space with the binormal in their w; t0/s0 diffuse layer 1,
; t1/s1 the normal map, t2/s2 the specular map (the specular colour by it, as model_ps.asm
; takes it), t3/s3 and t4/s4 the toon gradations, t7/s7 diffuse layer 2.
; cb0 the lights and material (see model_vs.asm), cb0[47] the fog colour; cb1 the common pixel
; constants (see model_ps.asm).
; Z 1: a shadow map is in use (the position in each map's space in TEXCOORD 9 to 11, the maps in
; t8 to t10, as model_ps.asm reads them). In shadow the lights' diffuse and specular sums leave the
; pixel's lighting: the standard colour keeps its base (ambient and emissive), the toon gradation
; is read at the base's coordinate and the specular one at 0, as without the normal map.
#switch K std toon
#switch L lit count
#switch Q0 0 1 2
#switch Q1 0 1 2
#switch Q2 0 1 2
#switch C 1 2 3 4 5 6
#switch G 0 1
#switch S 0 1
#switch A 0 1
#switch D 0 1 2 3 4
#switch Z 0 1
; The light combination's number: the triples counted with Q0, then Q1, then Q2 rising.
#set P = (Q0 == 1) + 4 * (Q0 == 2) + (Q1 == 1) + 3 * (Q1 == 2) + Q2
#set ORDERED = Q0 >= Q1 && Q1 >= Q2
#set NONE = Q0 == 0 && Q1 == 0 && Q2 == 0
#set Q3 = 0
#set Q4 = 0
#set Q5 = 0
#set SHADOWED = Z == 1
#if Z == 1
#set SHADOW = "_shadow"
#else
#set SHADOW = ""
#endif
#if K == "toon" && L == "lit" && ORDERED && C == 1 && D == 0
#output model_ps_toon{SHADOW}_p{P}_n1_g{G}_s{S}_a{A}
#elif K == "toon" && L == "count" && NONE && D == 0
#output model_ps_toon{SHADOW}_l{C}_n1_g{G}_s{S}_a{A}
#elif K == "std" && L == "lit" && ORDERED && C == 1 && G == 0 && S == 0
#output model_ps_lit{SHADOW}_p{P}_n1_d{D}_a{A}
#elif K == "std" && L == "count" && NONE && G == 0 && S == 0
#output model_ps_lit{SHADOW}_l{C}_n1_d{D}_a{A}
#endif
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xyzw
.isgn TEXCOORD 1 v4 xyzw
.isgn TEXCOORD 2 v5 xyzw
.isgn TEXCOORD 3 v6 xyzw
.isgn TEXCOORD 4 v7 xyzw
.isgn TEXCOORD 5 v8 xyzw
.isgn TEXCOORD 6 v9 xyzw
.isgn TEXCOORD 7 v10 xyzw
.isgn TEXCOORD 8 v11 xyzw
#if SHADOWED
.isgn TEXCOORD 9 v12 xyzw
.isgn TEXCOORD 10 v13 xyzw
.isgn TEXCOORD 11 v14 xyzw
#endif
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[48], immediateIndexed
dcl_constantbuffer cb1[5], immediateIndexed
#if SHADOWED
dcl_constantbuffer cb2[6], immediateIndexed
#endif
dcl_sampler s0, mode_default
dcl_sampler s1, mode_default
dcl_sampler s2, mode_default
#if K == "toon"
dcl_sampler s3, mode_default
dcl_sampler s4, mode_default
#endif
#if D >= 1
dcl_sampler s7, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
dcl_resource_texture2d (float,float,float,float) t1
dcl_resource_texture2d (float,float,float,float) t2
#if K == "toon"
dcl_resource_texture2d (float,float,float,float) t3
dcl_resource_texture2d (float,float,float,float) t4
#endif
#if D >= 1
dcl_resource_texture2d (float,float,float,float) t7
#endif
#if SHADOWED
#for i 8 9 10
dcl_sampler s{i}, mode_default
dcl_resource_texture2d (float,float,float,float) t{i}
#endfor
#endif
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
#if D >= 1
dcl_input_ps linear v3.xyzw
#else
dcl_input_ps linear v3.xy
#endif
dcl_input_ps linear v5.xyzw
dcl_input_ps linear v6.z
dcl_input_ps linear v9.xyzw
dcl_input_ps linear v10.xyzw
dcl_input_ps linear v11.xyzw
#if SHADOWED
dcl_input_ps linear v12.xyzw
dcl_input_ps linear v13.xyzw
dcl_input_ps linear v14.xyzw
#endif
dcl_output o0.xyzw
dcl_temps 19
#if SHADOWED
; r18.x = the shadow factor
#include shadow_factor.inc
mov r18.x, r5.x
#endif
; r6 = the bent unit normal: r1 the unit tangent, r2 the unit binormal, r3 the unit normal
sample r0.xyzw, v3.xyxx, t1.xyzw, s1
mad r0.xyz, r0.xyzx, l(2.0, 2.0, 2.0, 0), l(-1.0, -1.0, -1.0, 0)
dp3 r1.w, v11.xyzx, v11.xyzx
rsq r1.w, r1.w
mul r1.xyz, v11.xyzx, r1.wwww
mov r2.x, v9.w
mov r2.y, v10.w
mov r2.z, v11.w
dp3 r2.w, r2.xyzx, r2.xyzx
rsq r2.w, r2.w
mul r2.xyz, r2.xyzx, r2.wwww
dp3 r3.w, v10.xyzx, v10.xyzx
rsq r3.w, r3.w
mul r3.xyz, v10.xyzx, r3.wwww
mul r6.xyz, r1.xyzx, r0.xxxx
mad r6.xyz, r2.xyzx, r0.yyyy, r6.xyzx
mad r6.xyz, r3.xyzx, r0.zzzz, r6.xyzx
dp3 r6.w, r6.xyzx, r6.xyzx
rsq r6.w, r6.w
mul r6.xyz, r6.xyzx, r6.wwww
; r5 the position; r7 the diffuse source, r8 the lighting base and the lights' ambient, r9 the
; sum of the lights' diffuse; r10 the unit vector to the eye, r11 the sum of the lights'
; specular. Per light: r3 the unit vector to the light, r0.x its attenuation x spot factor.
mov r5.xyz, v9.xyzx
mov r7.xyzw, v1.xyzw
#include lights_begin.inc
#for k 0 1 2 3 4 5
#if L == "count" || Q{k} != 0
; light {k}
#if L == "count"
; an enabled slot, of the type its record holds
mov r0.y, cb0[{7 * k}].y
if_nz r0.y
ieq r0.y, cb0[{7 * k}].x, l(3)
if_nz r0.y
#endif
#if L == "count" || Q{k} == 2
mov r3.xyz, -cb0[{7 * k + 2}].xyzx
mov r0.x, l(1.0)
#endif
#if L == "count"
else
#endif
#if L == "count" || Q{k} == 1
#include light_point.inc
ieq r0.y, cb0[{7 * k}].x, l(2)
if_nz r0.y
#include light_spot.inc
endif
#endif
#if L == "count"
endif
#endif
#include light_diffuse.inc
#include light_specular.inc
#if L == "count"
endif
#endif
#endif
#endfor
#if SHADOWED
mul r9.xyz, r9.xyzx, r18.xxxx
mul r11.xyz, r11.xyzx, r18.xxxx
#endif
#if K == "std"
; r13 the diffuse colour, r14 the specular colour
mad_sat r13.xyz, r9.xyzx, r7.xyzx, r8.xyzx
mov_sat r13.w, r7.w
mul r14.xyz, r11.xyzx, v5.xyzx
mul_sat r14.xyz, r14.xyzx, v5.wwww
#else
; toon: r17.xy the gradation coordinates, r15 and r16 the diffuse and specular sources by the
; hues of the sums (c / the brightest channel; white when the sum is about black or grey)
add r12.xyz, r8.xyzx, r9.xyzx
max r12.x, r12.x, r12.y
max r17.x, r12.x, r12.z
max r12.x, r11.x, r11.y
max r17.y, r12.x, r11.z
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
mul_sat r15.xyz, r7.xyzx, r0.xyzx
mov_sat r15.w, r7.w
#else
mul_sat r16.xyz, v5.xyzx, r0.xyzx
#endif
#endfor
#endif
; the colour as model_ps.asm makes it
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
#if K == "std"
mul r1.xyzw, r0.xyzw, r13.xyzw
#if D >= 1
sample r2.xyzw, v3.zwzz, t7.xyzw, s7
#endif
#if D == 1
add r2.xyz, r2.xyzx, -r1.xyzx
mad r1.xyz, r2.xyzx, r2.wwww, r1.xyzx
#elif D == 2
add_sat r1.xyz, r1.xyzx, r2.xyzx
#elif D == 3
mul r1.xyz, r1.xyzx, r2.xyzx
#elif D == 4
mul r1.xyz, r1.xyzx, r2.xyzx
add_sat r1.xyz, r1.xyzx, r1.xyzx
#endif
sample r2.xyzw, v3.xyxx, t2.xyzw, s2
mad r1.xyz, r14.xyzx, r2.xyzx, r1.xyzx
#else
mul r1.xyzw, r0.xyzw, r15.xyzw
mov_sat r2.xy, r17.xyxx
sample r3.xyzw, r2.xxxx, t3.xyzw, s3
#if G == 0
add r4.xyz, r3.xyzx, -r1.xyzx
mad r4.xyz, r4.xyzx, r3.wwww, r1.xyzx
#else
mul r4.xyz, r3.xyzx, r1.xyzx
#endif
sample r3.xyzw, r2.yyyy, t4.xyzw, s4
mul r3.xyz, r3.xyzx, r16.xyzx
sample r2.xyzw, v3.xyxx, t2.xyzw, s2
mul r3.xyz, r3.xyzx, r2.xyzx
#if S == 1
add_sat r1.xyz, r4.xyzx, r3.xyzx
#else
add r3.xyz, r3.xyzx, -r4.xyzx
mad r1.xyz, r3.xyzx, r1.wwww, r4.xyzx
#endif
#endif
mul r1.w, r1.w, cb1[0].w
#include model_finish.inc
#set COMPARE = A
#include alpha_test.inc
mov o0.xyzw, r1.xyzw
ret
