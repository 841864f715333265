// The textured 2D pixel shaders: what the fixed-function stage program of a draw with a draw
// texture and no blend texture computes, for each blend-table variant ("type"):
//   T  = the texture colour, or the texture factor when the texture's colour is ignored
//        (igcolor 1: the program's TEXTURE argument becomes TFACTOR)
//   T' = 1 - T for types 2 and 5, else T
//   colour: types 3 and 6: 4 x T x diffuse, saturated; else with diffuse modulation
//           T' x diffuse; else types 4 and 5 with blending active: T' x diffuse alpha; else T'
//   alpha:  igtalpha 1 (the engine's texture-alpha handling h is 0): the diffuse alpha; else
//           the texture alpha, times the diffuse alpha while blending is active
//   then type 1 mixes the colour with the texture factor by that alpha
//           (colour x alpha + factor x (1 - alpha)),
//        and types 4 and 5 with blending active and diffuse modulation, and type 6 with
//           blending active, multiply the colour by the diffuse alpha (premultiplied alpha)
// blend: which of the two draw-preparation flags the program follows: 0 both (blending active
// and diffuse modulation), 1 diffuse modulation only, 2 blending active only, 3 neither. The
// vertices' diffuse is white without modulation and opaque without blending, so blend 0 gives
// the right result for every draw; the others are the exact programs of those cases.
// ach: the draw target has an alpha channel; both forms compute the same (see ps_nonetex.asm).
// v0 = diffuse; t0 = texture coordinate; s0 = the draw texture; c0 = (0, 0.5, 1, 2);
// c5 = texture factor (blue, green, red, alpha) / 255.
#switch blend 0 1 2 3
#switch type 0 1 2 3 4 5 6
#switch igcolor 0 1
#switch igtalpha 0 1
#switch ach 0 1
#set active = blend == 0 || blend == 2
#set modulate = blend == 0 || blend == 1
#output ps_blend{blend}_type{type}_igcolor{igcolor}_igtalpha{igtalpha}_ach{ach}.pso
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
#if igcolor || type == 1
// The factor's channels in red, green, blue, alpha order (ps_2_0 has no free swizzle).
mov r1.x, c5.z
mov r1.y, c5.y
mov r1.z, c5.x
mov r1.w, c5.w
#endif
// r2.rgb = T'
#if igcolor
mov r2.rgb, r1
#else
mov r2.rgb, r0
#endif
#if type == 2 || type == 5
add r2.rgb, c0.z, -r2
#endif
// r3.rgb = the colour term
#if type == 3 || type == 6
mul r3.rgb, r2, v0
mul r3.rgb, r3, c0.w
add_sat r3.rgb, r3, r3
#elif modulate
mul r3.rgb, r2, v0
#elif (type == 4 || type == 5) && active
mul r3.rgb, r2, v0.a
#else
mov r3.rgb, r2
#endif
// r3.a = the alpha
#if igtalpha
mov r3.a, v0.a
#elif active
mul r3.a, r0.a, v0.a
#else
mov r3.a, r0.a
#endif
#if type == 1
lrp r3.rgb, r3.a, r3, r1
#elif (type == 6 && active) || ((type == 4 || type == 5) && active && modulate)
mul r3.rgb, r3, v0.a
#endif
mov oC0, r3
