; The plain 3D pixel shaders (VERTEX3D vertices, with n3d_vs.asm): what the fixed-function stages
; compute for a 3D draw, per blend family F of the mode drawn (as ps2d_tex.asm: T' = 1 - T for F 2
; and 5; the colour 4 x T' x d saturated for F 3 and 6, else T' x d; the alpha d.a when the
; plain-draw flag (cb1[3].w) is 1, else T.a x d.a), from the draw texture's texel T (t0/s0; the
; back end binds a white texel when the draw has no texture) and the vertex shader's diffuse
; colour d; then the specular colour added, the fog colour (cb0[47]) blended in by the vertex
; shader's fog factor, F 1 mixed with white by the alpha and F 4, 5 and 6 multiplied by d.a
; (premultiplied), and the alpha test (N: 0 the default test, 1 the comparison of the state cache).
; The lighting is the vertex shader's, so one program serves every light combination: lit (the
; per-vertex family, Q its light-kind combination, which only names it) or unlit.
; Z 1 (lit only): a shadow map is in use; in shadow (shadow_factor.inc) the lights' diffuse part
; (TEXCOORD 12) leaves d and the specular colour is dropped.
; depth: drawing into a shadow map: the depth (clip z / w) in every channel, after the alpha test
; of T.a x d.a.
; Inputs: v1 COLOR 0, v2 COLOR 1, v3 TEXCOORD 0 (u, v, fog factor; depth: u, v, clip z, clip w);
; Z 1: v12 to v14 TEXCOORD 9 to 11, v15 TEXCOORD 12.
#switch K lit unlit depth
#switch Z 0 1
#switch Q 0 1 2 3 4 5 6 7 8 9
#switch F 0 1 2 3 4 5 6
#switch N 0 1
#set SHADOWED = Z == 1 && K == "lit"
#if K == "lit"
#output n3d_ps_lit_z{Z}_q{Q}_f{F}_n{N}
#elif K == "unlit" && Z == 0 && Q == 0
#output n3d_ps_unlit_f{F}_n{N}
#elif K == "depth" && Z == 0 && Q == 0 && F == 0
#output n3d_ps_depth_n{N}
#endif
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xyzw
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
dcl_resource_texture2d (float,float,float,float) t0
#if SHADOWED
#for i 8 9 10
dcl_sampler s{i}, mode_default
dcl_resource_texture2d (float,float,float,float) t{i}
#endfor
#endif
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
#if K != "depth"
dcl_input_ps linear v2.xyz
#endif
dcl_input_ps linear v3.xyzw
#if SHADOWED
dcl_input_ps linear v12.xyzw
dcl_input_ps linear v13.xyzw
dcl_input_ps linear v14.xyzw
dcl_input_ps linear v15.xyz
#endif
dcl_output o0.xyzw
dcl_temps 8
#if SHADOWED
#include shadow_factor.inc
#endif
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
#if K == "depth"
mul r1.w, r0.w, v1.w
#else
; r3 = d (in shadow without the lights' diffuse part)
#if SHADOWED
add r5.y, l(1.0), -r5.x
mad r3.xyz, -v15.xyzx, r5.yyyy, v1.xyzx
mov r3.w, v1.w
#else
mov r3.xyzw, v1.xyzw
#endif
#if F == 2 || F == 5
add r0.xyz, -r0.xyzx, l(1.0, 1.0, 1.0, 1.0)
#endif
#if F == 3 || F == 6
mul r1.xyz, r0.xyzx, r3.xyzx
mul_sat r1.xyz, r1.xyzx, l(4.0, 4.0, 4.0, 4.0)
#else
mul r1.xyz, r0.xyzx, r3.xyzx
#endif
; the alpha: T.a x d.a, or d.a for a plain draw
mul r1.w, r0.w, r3.w
add r2.x, r3.w, -r1.w
mad r1.w, r2.x, cb1[3].w, r1.w
#if SHADOWED
mad_sat r1.xyz, v2.xyzx, r5.xxxx, r1.xyzx
#else
add_sat r1.xyz, r1.xyzx, v2.xyzx
#endif
; fog: the fog colour + (colour - fog colour) x the factor
add r2.xyz, r1.xyzx, -cb0[47].xyzx
mad r1.xyz, r2.xyzx, v3.zzzz, cb0[47].xyzx
#if F == 1
add r2.y, -r1.w, l(1.0)
mad r1.xyz, r1.xyzx, r1.wwww, r2.yyyy
#elif F == 4 || F == 5 || F == 6
mul r1.xyz, r1.xyzx, r3.wwww
#endif
#endif
#set COMPARE = N
#include alpha_test.inc
#if K == "depth"
div r1.x, v3.z, v3.w
mov r1.yzw, r1.xxxx
mov r1.w, l(1.0)
#endif
mov o0.xyzw, r1.xyzw
ret
