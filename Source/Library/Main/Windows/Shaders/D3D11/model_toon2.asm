; The toon type 2 pixel shaders (the toon of imported character models), drawn as the
; fixed-function texture stages draw it from the processor's toon lighting: the texture modulated
; by the vertex shader's toon type 2 diffuse colour (the diffuse colour times the lights' colours
; plus the ambient, TEXCOORD 4 xyz), then the sphere map at the view-space normal's coordinates
; (TEXCOORD 5) multiplied (M 1: sphere-map blend 2) or added (M 2: sphere-map blend 1), then the
; toon diffuse gradation at the light's intensity (TEXCOORD 4 w) multiplied, then the specular
; colour added as it is (this toon has no specular gradation). Lit by a light combination P or a
; light count C, the lighting being the vertex shader's, one program serves them all; unlit, the
; vertex colour at the top of the gradation, with neither sphere map (the unlit family has no
; sphere-map key) nor specular (no light, no highlight).
; The family's key has no digit for the toon diffuse gradation's blend, so one program serves
; every blend: the gradation multiplies, as the imported characters' materials blend it (blend
; 2). A material whose gradation blends in by its alpha (blend 0) draws multiplied as well; with
; an opaque gradation the fixed function shows the gradation's colour alone there.
; Then, as every model pixel shader: the alpha by the factor colour's, the colour offset added,
; the fog colour blended in by the fog factor, the colour multiplied by the alpha for the
; premultiplied blend modes, and the alpha test (A: 0 the default test, 1 the comparison of the
; state cache).
; Inputs: v2 specular, v3 texture set 0 (xy), v4.w the diffuse alpha, v6.z the fog factor, v7
; the toon type 2 diffuse colour and intensity, v8 the sphere-map coordinates; t0/s0 diffuse layer
; 1, t2/s2 the specular map (lit: the specular colour by it; white when the material has none),
; t3/s3 the toon diffuse gradation (white for a default one), t5/s5 the sphere map.
; cb0[47] the fog colour; cb1 the common pixel constants (see model_ps.asm).
; Z 1 (lit only): a shadow map is in use (the position in each map's space in TEXCOORD 9 to 11,
; the maps in t8 to t10, as model_ps.asm reads them). In shadow the lights' diffuse colours leave
; the diffuse colour (what stays is the lighting base and the lights' ambient, cb0[44] and
; cb0[7k + 5] of the enabled lights, counted whole as the vertex shader counts them), the
; gradation is read at an intensity of 0 and the specular colour is dropped.
#switch L lit count unlit
#switch P 0 1 2 3 4 5 6 7 8 9
#switch C 1 2 3 4 5 6
#switch M 0 1 2
#switch A 0 1
#switch Z 0 1
#set SHADOWED = Z == 1
#if L == "lit" && C == 1 && Z == 0
#output model_ps_toon2_p{P}_m{M}_a{A}
#elif L == "lit" && C == 1 && Z == 1
#output model_ps_toon2_shadow_p{P}_m{M}_a{A}
#elif L == "count" && P == 0 && Z == 0
#output model_ps_toon2_l{C}_m{M}_a{A}
#elif L == "count" && P == 0 && Z == 1
#output model_ps_toon2_shadow_l{C}_m{M}_a{A}
#elif L == "unlit" && P == 0 && C == 1 && M == 0 && Z == 0
#output model_ps_toon2_unlit_a{A}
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
#if L != "unlit"
dcl_sampler s2, mode_default
#endif
dcl_sampler s3, mode_default
#if M >= 1
dcl_sampler s5, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
#if L != "unlit"
dcl_resource_texture2d (float,float,float,float) t2
#endif
dcl_resource_texture2d (float,float,float,float) t3
#if M >= 1
dcl_resource_texture2d (float,float,float,float) t5
#endif
#if SHADOWED
#for i 8 9 10
dcl_sampler s{i}, mode_default
dcl_resource_texture2d (float,float,float,float) t{i}
#endfor
#endif
dcl_input_ps_siv linear noperspective v0.xyzw, position
#if L != "unlit"
dcl_input_ps linear v2.xyz
#endif
dcl_input_ps linear v3.xy
dcl_input_ps linear v4.w
dcl_input_ps linear v6.z
dcl_input_ps linear v7.xyzw
#if M >= 1
dcl_input_ps linear v8.xy
#endif
#if SHADOWED
dcl_input_ps linear v12.xyzw
dcl_input_ps linear v13.xyzw
dcl_input_ps linear v14.xyzw
#endif
dcl_output o0.xyzw
#if SHADOWED
dcl_temps 8
#include shadow_factor.inc
; r4 = the diffuse colour and intensity, in shadow without the lights' diffuse part
mov r4.xyz, cb0[44].xyzx
#for k 0 1 2 3 4 5
#if L == "count" || {k} < 3
mov r6.x, cb0[{7 * k}].y
if_nz r6.x
add r4.xyz, r4.xyzx, cb0[{7 * k + 5}].xyzx
endif
#endif
#endfor
mov_sat r4.xyz, r4.xyzx
add r6.xyz, v7.xyzx, -r4.xyzx
mad r4.xyz, r6.xyzx, r5.xxxx, r4.xyzx
mul r4.w, v7.w, r5.x
#else
dcl_temps 5
mov r4.xyzw, v7.xyzw
#endif
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
mul r1.xyz, r0.xyzx, r4.xyzx
mul r1.w, r0.w, v4.w
#if M >= 1
sample r2.xyzw, v8.xyxx, t5.xyzw, s5
#endif
#if M == 1
mul r1.xyz, r1.xyzx, r2.xyzx
#elif M == 2
add_sat r1.xyz, r1.xyzx, r2.xyzx
#endif
mov_sat r2.x, r4.w
sample r3.xyzw, r2.xxxx, t3.xyzw, s3
mul r1.xyz, r1.xyzx, r3.xyzx
#if L != "unlit"
; the specular colour by the specular map (white when the material has none)
sample r2.xyzw, v3.xyxx, t2.xyzw, s2
mul r2.xyz, r2.xyzx, v2.xyzx
#endif
#if SHADOWED
mad_sat r1.xyz, r2.xyzx, r5.xxxx, r1.xyzx
#elif L != "unlit"
add_sat r1.xyz, r1.xyzx, r2.xyzx
#endif
mul r1.w, r1.w, cb1[0].w
#include model_finish.inc
#set COMPARE = A
#include alpha_test.inc
mov o0.xyzw, r1.xyzw
ret
