; The Live2D drawing programs. A drawable's vertices are its model-space position (x, y) and its
; texture coordinate; the vertex program takes them to the target through the model's matrix and
; hands on the drawable's place in the mask target. The pixel programs draw the texture with its
; alpha premultiplied, times the drawable's colour; the blend states of the drawable's blend mode
; (normal, additive, multiplicative) are the renderer's.
;   live2d_vs.vso: cb0[0..3] the rows of the model-to-clip matrix. o1 TEXCOORD 0 the texture
;     coordinate, o2 TEXCOORD 1 the coordinate in the mask target.
;   live2d_ps_normal.pso: the texture (t0, s0) premultiplied, times cb0[0].
;   live2d_ps_masked.pso: the same, times the mask value cb0[1].x + cb0[1].y x the mask
;     target's alpha at TEXCOORD 1 (t1, s1): (0, 1) draws inside the mask, (1, -1) outside it.
;   live2d_ps_mask.pso: the mask target's pass: the texture's alpha in every channel, so that
;     the masks drawn over each other (premultiplied union) leave their cover in alpha.
#switch KIND vs normal masked mask
#if KIND == "vs"
#output live2d_vs.vso
#else
#output live2d_ps_{KIND}.pso
#endif
#if KIND == "vs"
vs_4_0
.isgn POSITION 0 v0 xy
.isgn TEXCOORD 0 v1 xy
.osgn SV_Position 0 o0 xyzw
.osgn TEXCOORD 0 o1 xy
.osgn TEXCOORD 1 o2 xy
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[4], immediateIndexed
dcl_input v0.xy
dcl_input v1.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xy
dcl_output o2.xy
dcl_temps 2
mov r0.xy, v0.xyxx
mov r0.zw, l(0.0, 0.0, 0.0, 1.0)
dp4 r1.x, r0.xyzw, cb0[0].xyzw
dp4 r1.y, r0.xyzw, cb0[1].xyzw
dp4 r1.z, r0.xyzw, cb0[2].xyzw
dp4 r1.w, r0.xyzw, cb0[3].xyzw
mov o0.xyzw, r1.xyzw
; The mask target covers the clip square: u from x, v from y downwards.
mad o2.xy, r1.xyxx, l(0.5, -0.5, 0.0, 0.0), l(0.5, 0.5, 0.0, 0.0)
mov o1.xy, v1.xyxx
ret
#else
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn TEXCOORD 0 v1 xy
.isgn TEXCOORD 1 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
#if KIND != "mask"
dcl_constantbuffer cb0[2], immediateIndexed
#endif
dcl_sampler s0, mode_default
#if KIND == "masked"
dcl_sampler s1, mode_default
#endif
dcl_resource_texture2d (float,float,float,float) t0
#if KIND == "masked"
dcl_resource_texture2d (float,float,float,float) t1
#endif
dcl_input_ps linear v1.xy
#if KIND == "masked"
dcl_input_ps linear v2.xy
#endif
dcl_output o0.xyzw
dcl_temps 2
sample r0.xyzw, v1.xyxx, t0.xyzw, s0
#if KIND == "mask"
mov o0.xyzw, r0.wwww
#else
mul r0.xyz, r0.xyzx, r0.wwww
mul r0.xyzw, r0.xyzw, cb0[0].xyzw
#if KIND == "masked"
sample r1.xyzw, v2.xyxx, t1.xyzw, s1
mad r1.x, r1.w, cb0[1].y, cb0[1].x
mul r0.xyzw, r0.xyzw, r1.xxxx
#endif
mov o0.xyzw, r0.xyzw
#endif
ret
#endif
