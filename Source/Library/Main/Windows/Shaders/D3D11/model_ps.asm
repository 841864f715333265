; The model pixel shaders. The lighting is the vertex shader's, so one program serves every light
; combination of its material kind, lit or unlit:
;   std:  the standard material: the diffuse layer 1 texture modulated by the vertex shader's
;         diffuse colour, the second diffuse layer (D 1..4: its blend type + 1) blended in by its
;         alpha (D 1), added (D 2), multiplied (D 3) or multiplied twice (D 4), and the specular
;         colour added (also the toon outline pass, whose vertex colour is the outline colour)
;   toon: toon type 1 as the fixed-function texture stages draw it: the texture modulated by the
;         diffuse colour of the lights' hue, then the toon diffuse gradation sampled at the vertex
;         shader's toon coordinate, blended in by its alpha (G 0) or multiplied (G 1), then the
;         toon specular gradation at the specular coordinate times the specular colour of the
;         lights' hue, added (S 1) or blended in by the colour's alpha (S 0)
;   depth: drawing into a shadow map: the depth (clip z / w) in every channel, after the alpha
;         test of the diffuse layer 1 texture's alpha x the diffuse alpha x the factor alpha, so
;         that a cut-out hole lets the light through
; Z 1: a shadow map is in use (std and toon, lit; the position in each map's space in TEXCOORD 9
; to 11). A pixel lies in shadow when, in any slot in use
; (the vertex shader's w above 0) whose map it falls inside, it is further from the light than
; what the map keeps by more than the map's bias (cb2[2i].x): the lights' diffuse part (TEXCOORD
; 12) is taken from the colour and the specular colour dropped; ambient and emissive stay. For
; toon the gradation coordinate goes to the base's (TEXCOORD 3.w) and the specular coordinate to
; 0. Every light is shadowed by every map in use: the draw settings tie no map to a light, and a
; scene with one shadow map has it for its one main light (the back end's per-light weights are
; all 1 for the same reason). The maps are read through t8 to t10 (their depth in x; clamp,
; linear).
; Then for std and toon: the alpha by the factor colour's (the blend parameter x opacity), the colour
; offset added, the fog colour blended in by the vertex shader's fog factor, the colour multiplied
; by the alpha for the premultiplied blend modes, and the alpha test.
; N 1 (a normal map) is model_nmap.asm's: those programs light each pixel themselves.
; A: 0 the default test (greater than the reference; a reference of -1 passes every pixel),
; 1 the comparison of the state cache.
; Inputs: v1 diffuse, v2 specular, v3 texture sets 0 (xy) and 1 (zw), v4 the toon diffuse colour,
; v5 the toon specular colour, v6 the toon coordinates (x diffuse, y specular) and the fog factor
; (z); t0/s0 diffuse layer 1, t3/s3 the toon diffuse gradation, t4/s4 the toon specular
; gradation, t7/s7 diffuse layer 2, t2/s2 the specular map (std and toon: the specular colour
; is multiplied by it; the draw binds white when the material has none).
; cb0[47] the fog colour; cb1 = the common pixel constants: cb1[0] the factor colour, cb1[1].x
; multiply by alpha, cb1[1].y the alpha-test reference / 255, cb1[1].z the multiply fade,
; cb1[2].x the comparison, cb1[4] the colour offset.
; Every slot has a program of its own name: L (lit by a light combination P, lit by a light count
; C, or unlit) and N only name them; so do L, G and P the depth programs of the toon (G) and toon
; type 2 (P) shadow-map depth slots.
#switch K std toon depth
#switch L lit count unlit
#switch P 0 1 2 3 4 5 6 7 8 9
#switch C 1 2 3 4 5 6
#switch N 0
#switch G 0 1
#switch S 0 1
#switch A 0 1
#switch D 0 1 2 3 4
#switch Z 0 1
#set FIRST = P == 0 && C == 1
#set SHADOWED = Z == 1
#if K == "toon" && L == "lit" && C == 1 && D == 0 && Z == 0
#output model_ps_toon_p{P}_n{N}_g{G}_s{S}_a{A}
#elif K == "toon" && L == "lit" && C == 1 && D == 0 && Z == 1
#output model_ps_toon_shadow_p{P}_n{N}_g{G}_s{S}_a{A}
#elif K == "toon" && L == "count" && P == 0 && D == 0 && Z == 0
#output model_ps_toon_l{C}_n{N}_g{G}_s{S}_a{A}
#elif K == "toon" && L == "count" && P == 0 && D == 0 && Z == 1
#output model_ps_toon_shadow_l{C}_n{N}_g{G}_s{S}_a{A}
#elif K == "toon" && L == "unlit" && FIRST && N == 0 && S == 1 && D == 0 && Z == 0
#output model_ps_toon_unlit_g{G}_a{A}
#elif K == "std" && L == "lit" && C == 1 && G == 0 && S == 0 && Z == 0
#output model_ps_lit_p{P}_n{N}_d{D}_a{A}
#elif K == "std" && L == "lit" && C == 1 && G == 0 && S == 0 && Z == 1
#output model_ps_lit_shadow_p{P}_n{N}_d{D}_a{A}
#elif K == "std" && L == "count" && P == 0 && G == 0 && S == 0 && Z == 0
#output model_ps_lit_l{C}_n{N}_d{D}_a{A}
#elif K == "std" && L == "count" && P == 0 && G == 0 && S == 0 && Z == 1
#output model_ps_lit_shadow_l{C}_n{N}_d{D}_a{A}
#elif K == "std" && L == "unlit" && FIRST && N == 0 && G == 0 && S == 0 && Z == 0
#output model_ps_unlit_d{D}_a{A}
#elif K == "depth" && L == "unlit" && FIRST && N == 0 && G == 0 && S == 0 && D == 0 && Z == 0
#output model_ps_depth_a{A}
#elif K == "depth" && L == "lit" && FIRST && N == 0 && S == 0 && D == 0 && Z == 0
#output model_ps_depth_toon_g{G}_a{A}
#elif K == "depth" && L == "count" && C == 1 && P <= 2 && N == 0 && G == 0 && S == 0 && D == 0 && Z == 0
#output model_ps_depth_toon2_p{P}_a{A}
#endif
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xyzw
.isgn TEXCOORD 1 v4 xyzw
.isgn TEXCOORD 2 v5 xyzw
.isgn TEXCOORD 3 v6 xyzw
#if SHADOWED
.isgn TEXCOORD 9 v12 xyzw
.isgn TEXCOORD 10 v13 xyzw
.isgn TEXCOORD 11 v14 xyzw
.isgn TEXCOORD 12 v15 xyzw
#endif
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[48], immediateIndexed
dcl_constantbuffer cb1[5], immediateIndexed
#if SHADOWED
dcl_constantbuffer cb2[6], immediateIndexed
#endif
dcl_sampler s0, mode_default
#if K != "depth"
dcl_sampler s2, mode_default
#endif
#if K == "toon"
dcl_sampler s3, mode_default
dcl_sampler s4, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
#if K != "depth"
dcl_resource_texture2d (float,float,float,float) t2
#endif
#if D >= 1
dcl_sampler s7, mode_default
dcl_resource_texture2d (float,float,float,float) t7
#endif
#if K == "toon"
dcl_resource_texture2d (float,float,float,float) t3
dcl_resource_texture2d (float,float,float,float) t4
#endif
#if SHADOWED
#for i 8 9 10
dcl_sampler s{i}, mode_default
dcl_resource_texture2d (float,float,float,float) t{i}
#endfor
#endif
dcl_input_ps_siv linear noperspective v0.xyzw, position
#if K == "std"
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xyz
#elif K == "depth"
dcl_input_ps linear v1.w
#endif
#if D >= 1
dcl_input_ps linear v3.xyzw
#else
dcl_input_ps linear v3.xy
#endif
#if K == "toon" && SHADOWED
dcl_input_ps linear v4.xyzw
dcl_input_ps linear v5.xyz
dcl_input_ps linear v6.xyzw
#elif K == "toon"
dcl_input_ps linear v4.xyzw
dcl_input_ps linear v5.xyz
dcl_input_ps linear v6.xyz
#elif K == "depth"
dcl_input_ps linear v6.xy
#else
dcl_input_ps linear v6.z
#endif
#if SHADOWED
dcl_input_ps linear v12.xyzw
dcl_input_ps linear v13.xyzw
dcl_input_ps linear v14.xyzw
#endif
#if SHADOWED && K == "std"
dcl_input_ps linear v15.xyz
#endif
dcl_output o0.xyzw
#if SHADOWED
dcl_temps 8
#else
dcl_temps 5
#endif
#if SHADOWED
#include shadow_factor.inc
#endif
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
#if K == "depth"
mul r1.w, r0.w, v1.w
#elif K == "std"
#if SHADOWED
; in shadow the lights' diffuse part leaves the colour and their specular is dropped
add r5.y, l(1.0), -r5.x
mad r6.xyz, -v15.xyzx, r5.yyyy, v1.xyzx
mov r6.w, v1.w
mul r1.xyzw, r0.xyzw, r6.xyzw
#else
mul r1.xyzw, r0.xyzw, v1.xyzw
#endif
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
; the specular colour by the specular map (white when the material has none)
sample r3.xyzw, v3.xyxx, t2.xyzw, s2
mul r3.xyz, r3.xyzx, v2.xyzx
#if SHADOWED
mad r1.xyz, r3.xyzx, r5.xxxx, r1.xyzx
#else
add r1.xyz, r1.xyzx, r3.xyzx
#endif
#else
mul r1.xyzw, r0.xyzw, v4.xyzw
#if SHADOWED
; in shadow the gradation is read at the base's coordinate and the specular one at 0
add r5.y, v6.x, -v6.w
mad_sat r2.x, r5.y, r5.x, v6.w
mul_sat r2.y, v6.y, r5.x
#else
mov_sat r2.xy, v6.xyxx
#endif
sample r3.xyzw, r2.xxxx, t3.xyzw, s3
#if G == 0
add r4.xyz, r3.xyzx, -r1.xyzx
mad r4.xyz, r4.xyzx, r3.wwww, r1.xyzx
#else
mul r4.xyz, r3.xyzx, r1.xyzx
#endif
sample r3.xyzw, r2.yyyy, t4.xyzw, s4
mul r3.xyz, r3.xyzx, v5.xyzx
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
#if K == "depth"
div r1.x, v6.x, v6.y
mov r1.yz, r1.xxxx
#else
#include model_finish.inc
#endif
#set COMPARE = A
#include alpha_test.inc
#if K == "depth"
mov r1.w, l(1.0)
#endif
mov o0.xyzw, r1.xyzw
ret
