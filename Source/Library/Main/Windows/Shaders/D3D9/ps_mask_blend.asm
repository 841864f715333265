// The mask shaders: the drawn picture (s0) goes through where the mask (s1, over the same
// rectangle) lets it, and every other pixel is discarded, leaving the target as it was.
//   ps_mask_blend: the mask screen's own texture; its alpha is the mask value.
//   ps_mask_blend_use_grhandle_chX: a mask graph, whose channel X (a, r, g or b) is the mask
//   value.
// A mask value of 0 lets the picture through; the reversed forms let it through where the
// value is above 0 instead.
// t0 = texture coordinate of both.
#switch channel screen a r g b
#switch reverse 0 1
#if channel == "screen" && !reverse
#output ps_mask_blend.pso
#elif channel != "screen" && reverse
#output ps_mask_blend_use_grhandle_ch{channel}_reverse.pso
#elif channel != "screen"
#output ps_mask_blend_use_grhandle_ch{channel}.pso
#endif
ps_2_0
#if reverse
// Half a step of an 8-bit channel: 0.5 / 255.
def c31, 0.00196078, 0, 0, 0
#endif
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
// r2 = the mask value, replicated
#if channel == "screen" || channel == "a"
mov r2, r1.a
#elif channel == "r"
mov r2, r1.r
#elif channel == "g"
mov r2, r1.g
#else
mov r2, r1.b
#endif
// texkill discards the pixel when a component is below 0.
#if reverse
// Through where the value is at least half a step of an 8-bit channel above 0.
add r2, r2, -c31.x
#else
mov r2, -r2
#endif
texkill r2
mov oC0, r0
