// The untextured 2D pixel shaders: what stage 0 of the fixed-function path computes for an
// untextured draw of each blend-table variant ("type"); the alpha is the diffuse alpha.
//   type 0: diffuse
//   type 1: diffuse x diffuse alpha + texture factor x (1 - diffuse alpha)
//   type 2: 1 - diffuse
//   type 3: 4 x diffuse, saturated (the white texture's fourfold modulation)
//   type 4: diffuse x diffuse alpha (premultiplied)
//   type 5: (1 - diffuse) x diffuse alpha
//   type 6: type 3, then premultiplied
// ach: the draw target has an alpha channel (the front end's alpha-target flag). The blend
// states decide what reaches the target's alpha, so both forms compute the same; the digit is
// kept so that the stage-blend engine can choose by it.
// v0 = diffuse; c0 = (0, 0.5, 1, 2); c5 = texture factor (blue, green, red, alpha) / 255.
#switch type 0 1 2 3 4 5 6
#switch ach 0 1
#output ps_nonetex_type{type}_ach{ach}.pso
ps_2_0
dcl v0
#if type == 0
mov r0, v0
#elif type == 1
// The factor's channels in red, green, blue order (ps_2_0 has no free swizzle).
mov r1.x, c5.z
mov r1.y, c5.y
mov r1.z, c5.x
lrp r0.rgb, v0.a, v0, r1
mov r0.a, v0.a
#elif type == 2 || type == 5
add r0.rgb, c0.z, -v0
mov r0.a, v0.a
#elif type == 3 || type == 6
mul r0.rgb, v0, c0.w
add_sat r0.rgb, r0, r0
mov r0.a, v0.a
#elif type == 4
mov r0, v0
#endif
#if type == 4 || type == 5 || type == 6
mul r0.rgb, r0, v0.a
#endif
mov oC0, r0
