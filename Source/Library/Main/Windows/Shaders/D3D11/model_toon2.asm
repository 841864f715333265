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
; 1, t3/s3 the toon diffuse gradation (white for a default one), t5/s5 the sphere map.
; cb0[47] the fog colour; cb1 the common pixel constants (see model_ps.asm).
#switch L lit count unlit
#switch P 0 1 2 3 4 5 6 7 8 9
#switch C 1 2 3 4 5 6
#switch M 0 1 2
#switch A 0 1
#if L == "lit" && C == 1
#output model_ps_toon2_p{P}_m{M}_a{A}
#elif L == "count" && P == 0
#output model_ps_toon2_l{C}_m{M}_a{A}
#elif L == "unlit" && P == 0 && C == 1 && M == 0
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
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[48], immediateIndexed
dcl_constantbuffer cb1[5], immediateIndexed
dcl_sampler s0, mode_default
dcl_sampler s3, mode_default
#if M >= 1
dcl_sampler s5, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
dcl_resource_texture2d (float,float,float,float) t3
#if M >= 1
dcl_resource_texture2d (float,float,float,float) t5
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
dcl_output o0.xyzw
dcl_temps 4
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
mul r1.xyz, r0.xyzx, v7.xyzx
mul r1.w, r0.w, v4.w
#if M >= 1
sample r2.xyzw, v8.xyxx, t5.xyzw, s5
#endif
#if M == 1
mul r1.xyz, r1.xyzx, r2.xyzx
#elif M == 2
add_sat r1.xyz, r1.xyzx, r2.xyzx
#endif
mov_sat r2.x, v7.w
sample r3.xyzw, r2.xxxx, t3.xyzw, s3
mul r1.xyz, r1.xyzx, r3.xyzx
#if L != "unlit"
add_sat r1.xyz, r1.xyzx, v2.xyzx
#endif
mul r1.w, r1.w, cb1[0].w
#include model_finish.inc
#set COMPARE = A
#include alpha_test.inc
mov o0.xyzw, r1.xyzw
ret
