// The textured 2D pixel shaders: what the fixed-function stages of a graph draw compute, per blend
// family F of the mode drawn, with the texel T of the draw texture and the vertex colour d
// (brightness and blend parameter):
//   V 1: the texture's colour is ignored (white), only its alpha shapes the draw
//   T' = 1 - T for F 2 and 5, else T
//   colour: F 3 and 6: 4 x T' x d, saturated; else T' x d
//   alpha:  P 1 (a plain draw: neither blended on the image's alpha nor cut by its key, and no
//           cross-fade, whose second picture brings its own alpha): d.a;
//           else T.a x d.a
//   then F 1 mixes the colour with white by that alpha (a multiplication that leaves the target
//   alone where the draw is transparent), and F 4, 5 and 6 multiply the colour by d.a
//   (premultiplied alpha).
//   F 7 (multiplying): the colour is weighed by the texel's alpha T.a, and with a blend texture of
//   B 2 or 3 by the blend texture's share too, as the software renderer weighs the product; the
//   alpha of a draw that is not plain, and of every draw with a blend texture, is T.a alone,
//   which the alpha test cuts at 0 (the parameter plays no part in multiplying).
// With a blend texture (B 1 to 3; t1 over the blend graph's own coordinates):
//   B 1, cross-fade: T = the draw and blend texels mixed by the factor's alpha (the ratio)
//   B 2, wipe: the alpha is further multiplied by saturate((blend alpha + factor.w) x factor.z),
//        the border ramp (a hard border has factor (0, 0, 1, 0) and an alpha test >= border)
//   B 3: the alpha is further multiplied by the blend graph's alpha
// Then the alpha test, as in ps2d_notex.asm.
// Inputs: v1 = d; B 0: v2 = the draw texture's coordinates; B 1 to 3: v2 the second colour, v3 the
// blend texture's coordinates, v4 the draw texture's. t0/s0 the draw texture, t1/s1 the blend
// texture. cb1 = the 2D pixel constants: cb1[0] the factor colour, cb1[1].y the alpha-test
// reference / 255, cb1[2].x the comparison.
#switch B 0 1 2 3
#switch F 0 1 2 3 4 5 6 7
#switch V 0 1
#switch P 0 1
#switch N 0 1
#output ps2d_tex_b{B}_f{F}_v{V}_p{P}_n{N}
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
#if B == 0
.isgn TEXCOORD 0 v2 xy
#else
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xy
.isgn TEXCOORD 1 v4 xy
#endif
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb1[3], immediateIndexed
dcl_sampler s0, mode_default
#if B != 0
dcl_sampler s1, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
#if B != 0
dcl_resource_texture2d (float,float,float,float) t1
#endif
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
#if B == 0
dcl_input_ps linear v2.xy
#else
dcl_input_ps linear v3.xy
dcl_input_ps linear v4.xy
#endif
dcl_output o0.xyzw
dcl_temps 3
// r0 = T; r2.x = the blend texture's share of the alpha (B 2 and 3).
#if B == 0
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
#else
sample r0.xyzw, v4.xyxx, t0.xyzw, s0
sample r2.xyzw, v3.xyxx, t1.xyzw, s1
#endif
#if B == 1
add r2.xyzw, r2.xyzw, -r0.xyzw
mad r0.xyzw, r2.xyzw, cb1[0].wwww, r0.xyzw
#elif B == 2
add r2.x, r2.w, cb1[0].w
mul_sat r2.x, r2.x, cb1[0].z
#elif B == 3
mov r2.x, r2.w
#endif
#if V == 1
mov r0.xyz, l(1.0, 1.0, 1.0, 1.0)
#endif
#if F == 2 || F == 5
add r0.xyz, -r0.xyzx, l(1.0, 1.0, 1.0, 1.0)
#endif
// r1 = the colour and its alpha.
#if F == 3 || F == 6
mul r1.xyz, r0.xyzx, v1.xyzx
mul_sat r1.xyz, r1.xyzx, l(4.0, 4.0, 4.0, 4.0)
#else
mul r1.xyz, r0.xyzx, v1.xyzx
#endif
#if P == 1
mov r1.w, v1.w
#else
mul r1.w, r0.w, v1.w
#endif
#if B == 2 || B == 3
mul r1.w, r1.w, r2.x
#endif
#if F == 1
add r2.y, -r1.w, l(1.0)
mad r1.xyz, r1.xyzx, r1.wwww, r2.yyyy
#elif F == 4 || F == 5 || F == 6
mul r1.xyz, r1.xyzx, v1.wwww
#elif F == 7
#if B == 2 || B == 3
mul r2.y, r0.w, r2.x
mul r1.xyz, r1.xyzx, r2.yyyy
#else
mul r1.xyz, r1.xyzx, r0.wwww
#endif
#if P == 0 || B != 0
mov r1.w, r0.w
#endif
#endif
#set COMPARE = N
#include alpha_test.inc
mov o0.xyzw, r1.xyzw
ret
