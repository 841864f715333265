// The untextured 2D pixel shaders: the vertex colour d (brightness and blend parameter) shaped by
// the blend family of the mode drawn, as the fixed-function stage of an untextured draw does:
//   F 0: d
//   F 1: d x d.a + white x (1 - d.a)   (multiplying by white where the draw is transparent)
//   F 2: 1 - d
//   F 3: 4 x d, saturated              (the fourfold modulation of the x4 modes)
//   F 4: d x d.a                       (premultiplied)
//   F 5: (1 - d) x d.a
//   F 6: 4 x d saturated, then x d.a
// The alpha is d.a. Then the alpha test: the output alpha and the reference, both in 8-bit steps,
// compared by GREATER (N 0; a reference of -1 lets every pixel through, which is the test off) or
// by the comparison in the constants (N 1).
// v1 = d; cb1 = the 2D pixel constants: cb1[1].y the reference / 255, cb1[2].x the comparison.
#switch F 0 1 2 3 4 5 6
#switch N 0 1
#output ps2d_notex_f{F}_n{N}
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb1[3], immediateIndexed
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
dcl_temps 2
#if F == 0 || F == 4
mov r0.xyzw, v1.xyzw
#elif F == 1
add r1.x, -v1.w, l(1.0)
mad r0.xyz, v1.xyzx, v1.wwww, r1.xxxx
mov r0.w, v1.w
#elif F == 2 || F == 5
add r0.xyz, -v1.xyzx, l(1.0, 1.0, 1.0, 1.0)
mov r0.w, v1.w
#else
mul_sat r0.xyz, v1.xyzx, l(4.0, 4.0, 4.0, 4.0)
mov r0.w, v1.w
#endif
#if F == 4 || F == 5 || F == 6
mul r0.xyz, r0.xyzx, v1.wwww
#endif
// The alpha test on whole 8-bit steps.
mul r1.x, r0.w, l(255.0)
round_ne r1.x, r1.x
mul r1.y, cb1[1].y, l(255.0)
round_ne r1.y, r1.y
#if N == 0
ge r1.z, r1.y, r1.x
discard_nz r1.z
#else
// Comparison values less 1 are masks of less (1), equal (2) and greater (4).
lt r1.z, r1.x, r1.y
and r1.z, r1.z, l(1)
eq r1.w, r1.x, r1.y
and r1.w, r1.w, l(2)
or r1.z, r1.z, r1.w
lt r1.w, r1.y, r1.x
and r1.w, r1.w, l(4)
or r1.z, r1.z, r1.w
iadd r1.w, cb1[2].x, l(-1)
and r1.z, r1.z, r1.w
discard_z r1.z
#endif
mov o0.xyzw, r0.xyzw
ret
