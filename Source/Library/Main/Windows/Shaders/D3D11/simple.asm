; The simple-transfer shaders of the stretch copy.
;
; vs_simple: 24-byte vertices (POSITION 0 x, y in normalised device coordinates; TEXCOORD 0 and
; 1, u, v in the first and second source) passed through: o0 SV_Position (z 0, w 1), o1
; TEXCOORD 0, o2 TEXCOORD 1.
; vs_simple8: 72-byte vertices (POSITION 0, TEXCOORD 0..7) passed through: o0 SV_Position, o1..o8
; TEXCOORD 0..7.
; ps_simple: the first source's texel at TEXCOORD 0 (view t0, sampler s0), alpha included.
#switch KIND vs_simple vs_simple8 ps_simple
#output {KIND}
#if KIND == "ps_simple"
ps_4_0
.isgn SV_Position 0 v0 xyzw
.isgn TEXCOORD 0 v1 xy
.isgn TEXCOORD 1 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xy
dcl_output o0.xyzw
sample o0.xyzw, v1.xyxx, t0.xyzw, s0
ret
#else
vs_4_0
.isgn POSITION 0 v0 xy
.isgn TEXCOORD 0 v1 xy
#if KIND == "vs_simple"
.isgn TEXCOORD 1 v2 xy
#else
.isgn TEXCOORD 1 v2 xy
.isgn TEXCOORD 2 v3 xy
.isgn TEXCOORD 3 v4 xy
.isgn TEXCOORD 4 v5 xy
.isgn TEXCOORD 5 v6 xy
.isgn TEXCOORD 6 v7 xy
.isgn TEXCOORD 7 v8 xy
#endif
.osgn SV_Position 0 o0 xyzw
.osgn TEXCOORD 0 o1 xy
.osgn TEXCOORD 1 o2 xy
#if KIND == "vs_simple8"
.osgn TEXCOORD 2 o3 xy
.osgn TEXCOORD 3 o4 xy
.osgn TEXCOORD 4 o5 xy
.osgn TEXCOORD 5 o6 xy
.osgn TEXCOORD 6 o7 xy
.osgn TEXCOORD 7 o8 xy
#endif
dcl_globalFlags refactoringAllowed
dcl_input v0.xy
dcl_input v1.xy
dcl_input v2.xy
#if KIND == "vs_simple8"
dcl_input v3.xy
dcl_input v4.xy
dcl_input v5.xy
dcl_input v6.xy
dcl_input v7.xy
dcl_input v8.xy
#endif
dcl_output_siv o0.xyzw, position
dcl_output o1.xy
dcl_output o2.xy
#if KIND == "vs_simple8"
dcl_output o3.xy
dcl_output o4.xy
dcl_output o5.xy
dcl_output o6.xy
dcl_output o7.xy
dcl_output o8.xy
#endif
mov o0.xy, v0.xyxx
mov o0.zw, l(0, 0, 0, 1.0)
mov o1.xy, v1.xyxx
mov o2.xy, v2.xyxx
#if KIND == "vs_simple8"
mov o3.xy, v3.xyxx
mov o4.xy, v4.xyxx
mov o5.xy, v5.xyxx
mov o6.xy, v6.xyxx
mov o7.xy, v7.xyxx
mov o8.xy, v8.xyxx
#endif
ret
#endif
