// The Live2D drawing programs. A drawable's vertices are its model-space position (x, y) and
// its texture coordinate; the vertex program takes them to the target through the model's
// matrix and hands on the drawable's place in the mask target. The pixel programs draw the
// texture with its alpha premultiplied, times the drawable's colour; the blend states of the
// drawable's blend mode (normal, additive, multiplicative) are the renderer's.
//   live2d_vs.vso: c0-c3 the rows of the model-to-clip matrix; c4.xy the device's pixel
//     offset in clip units (half a pixel left and up), times w.
//     oT0 the texture coordinate, oT1 the coordinate in the mask target.
//   live2d_ps_normal.pso: the texture (s0) premultiplied, times c0.
//   live2d_ps_masked.pso: the same, times the mask value c1.x + c1.y x the mask target's
//     alpha at oT1 (s1): (0, 1) draws inside the mask, (1, -1) outside it.
//   live2d_ps_mask.pso: the mask target's pass: the texture's alpha in every channel, so
//     that the masks drawn over each other (premultiplied union) leave their cover in alpha.
#switch KIND vs normal masked mask
#if KIND == "vs"
#output live2d_vs.vso
#else
#output live2d_ps_{KIND}.pso
#endif
#if KIND == "vs"
vs_2_0
def c5, 1, 0, 0.5, -0.5
dcl_position v0
dcl_texcoord0 v1
mov r0.xy, v0
mov r0.z, c5.y
mov r0.w, c5.x
dp4 r1.x, r0, c0
dp4 r1.y, r0, c1
dp4 r1.z, r0, c2
dp4 r1.w, r0, c3
// The mask target covers the clip square: u from x, v from y downwards.
mad oT1.x, r1.x, c5.z, c5.z
mad oT1.y, r1.y, c5.w, c5.z
mad oPos.xy, c4, r1.w, r1
mov oPos.zw, r1
mov oT0.xy, v1
#else
ps_2_0
dcl t0.xy
#if KIND == "masked"
dcl t1.xy
#endif
dcl_2d s0
#if KIND == "masked"
dcl_2d s1
#endif
texld r0, t0, s0
#if KIND == "mask"
mov r0, r0.w
mov oC0, r0
#else
mul r0.xyz, r0, r0.w
mul r0, r0, c0
#if KIND == "masked"
texld r1, t1, s1
mad r1, r1.w, c1.y, c1.x
mul r0, r0, r1
#endif
mov oC0, r0
#endif
#endif
