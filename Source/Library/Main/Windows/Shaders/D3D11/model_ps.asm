; The model pixel shaders of the standard material: the diffuse layer 1 texture modulated by the
; vertex shader's diffuse colour, its alpha by the factor colour's (the blend parameter x
; opacity), the specular colour and the colour offset added, the colour multiplied by the alpha
; for the premultiplied blend modes, then the alpha test. The same program serves the lit
; combinations P of none to three directional lights (the lighting is the vertex shader's) and
; the unlit draw (also the toon outline pass, whose vertex colour is the outline colour).
; N (a normal map) is not drawn yet: the lit program of a normal-mapped material is the same.
; A: 0 the default test (greater than the reference; a reference of -1 passes every pixel),
; 1 the comparison of the state cache.
; Inputs: v1 diffuse, v2 specular, v3 texture set 0; t0/s0 diffuse layer 1. cb1 = the common
; pixel constants: cb1[0] the factor colour, cb1[1].x multiply by alpha, cb1[1].y the alpha-test
; reference / 255, cb1[2].x the comparison, cb1[4] the colour offset.
#switch K lit unlit
#switch P 0 4 7 9
#switch N 0 1
#switch A 0 1
#if K == "lit"
#output model_ps_lit_p{P}_n{N}_a{A}
#elif P == 0 && N == 0
#output model_ps_unlit_a{A}
#endif
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb1[5], immediateIndexed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xyz
dcl_input_ps linear v3.xy
dcl_output o0.xyzw
dcl_temps 3
sample r0.xyzw, v3.xyxx, t0.xyzw, s0
mul r1.xyzw, r0.xyzw, v1.xyzw
mul r1.w, r1.w, cb1[0].w
add r1.xyz, r1.xyzx, v2.xyzx
add_sat r1.xyz, r1.xyzx, cb1[4].xyzx
; multiply by alpha: rgb x (1 + (a - 1) x flag)
add r2.x, r1.w, l(-1.0)
mad r2.x, r2.x, cb1[1].x, l(1.0)
mul r1.xyz, r1.xyzx, r2.xxxx
; The alpha test on whole 8-bit steps.
mul r2.z, r1.w, l(255.0)
round_ne r2.z, r2.z
mul r2.w, cb1[1].y, l(255.0)
round_ne r2.w, r2.w
#if A == 0
ge r2.z, r2.w, r2.z
discard_nz r2.z
#else
; Comparison values less 1 are masks of less (1), equal (2) and greater (4).
lt r0.x, r2.z, r2.w
and r0.x, r0.x, l(1)
eq r0.y, r2.z, r2.w
and r0.y, r0.y, l(2)
or r0.x, r0.x, r0.y
lt r0.y, r2.w, r2.z
and r0.y, r0.y, l(4)
or r0.x, r0.x, r0.y
iadd r0.y, cb1[2].x, l(-1)
and r0.x, r0.x, r0.y
discard_z r0.x
#endif
mov o0.xyzw, r1.xyzw
ret
