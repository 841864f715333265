// The mask shaders of a masked draw's end: the picture drawn into the mask's work target (t0)
// goes through to the draw target where the mask (t1, over the same rectangle) lets it; every
// other pixel is discarded, leaving the target as it was.
//   ps_mask: the mask layer's own texture (one channel, R8_UNORM); its red is the mask value.
//   ps_maskgraph_c{C}: a mask graph, whose channel C (0 alpha, 1 red, 2 green, 3 blue) is the
//   mask value.
// A mask value of 0 lets the picture through; the reversed forms let it through where the value
// is above 0 instead (at least half an 8-bit step).
// Inputs as the simple-transfer vertex shader gives them: v1 = the coordinate in the picture, v2
// the coordinate in the mask (the stretch copy's second source).
#switch C screen 0 1 2 3
#switch R 0 1
#if C == "screen" && R == 0
#output ps_mask
#elif C == "screen"
#output ps_mask_rev
#elif R == 0
#output ps_maskgraph_c{C}
#else
#output ps_maskgraph_rev_c{C}
#endif
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn TEXCOORD 0 v1 xy
.isgn TEXCOORD 1 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_sampler s0, mode_default
dcl_sampler s1, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_resource_texture2d (float,float,float,float) t1
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xy
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 2
sample r0.xyzw, v1.xyxx, t0.xyzw, s0
#if C == 0
sample r1.xyzw, v2.xyxx, t1.wxyz, s1
#elif C == "screen" || C == 1
sample r1.xyzw, v2.xyxx, t1.xyzw, s1
#elif C == 2
sample r1.xyzw, v2.xyxx, t1.yzwx, s1
#else
sample r1.xyzw, v2.xyxx, t1.zwxy, s1
#endif
// r1.x = the mask value; r1.y = 1 where it is above 0.
lt r1.y, l(0.00196078), r1.x
#if R == 0
discard_nz r1.y
#else
discard_z r1.y
#endif
mov o0.xyzw, r0.xyzw
ret
