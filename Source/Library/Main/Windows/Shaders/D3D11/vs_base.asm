; The vertex shaders of the seven built-in vertex types (index = vertex type).
;
; 2D types (0 VERTEX_NOTEX_2D, 1 VERTEX2D, 2 VERTEX_BLENDTEX_2D) carry x, y, z, rhw in pixels of
; the render target; the draw-area matrix (vertex constants cb1[0..3], transposed) takes (x, y, z,
; 1) to the clip space of the draw area's viewport. rhw is always 1 for the back end's own
; vertices, so it takes no part.
; 3D types (3 VERTEX_NOTEX_3D, 4 VERTEX_3D, 5 VERTEX3D, 6 VERTEX3DSHADER) go through the world
; (cb1[11..13]) and view (cb1[8..10]) matrices, three transposed rows each, and the projection
; (cb1[4..7]), which already holds the draw-area matrix; their first texture coordinates go
; through the texture-coordinate transform (cb2[12..13], identity while it is off).
;
; Outputs, in the registers the pixel shaders read:
;   0, 3:  o0 SV_Position, o1 COLOR 0
;   1, 4:  o0 SV_Position, o1 COLOR 0, o2 TEXCOORD 0 (xy)
;   2,5,6: o0 SV_Position, o1 COLOR 0, o2 COLOR 1, o3 TEXCOORD 0 (xy), o4 TEXCOORD 1 (xy)
#switch T 0 1 2 3 4 5 6
#output vs_base_t{T}
#set TWO_D = T <= 2
#set TEX1 = T == 1 || T == 4
#set TEX2 = T == 2 || T >= 5
vs_4_0
; ---- input signature: the type's input layout ----
#if TWO_D
.isgn POSITION 0 v0 xyzw
.isgn COLOR 0 v1 xyzw
#if TEX1
.isgn TEXCOORD 0 v2 xy
#endif
#if TEX2
.isgn COLOR 1 v2 xyzw
.isgn TEXCOORD 0 v3 xy
.isgn TEXCOORD 1 v4 xy
#endif
#elif T == 3 || T == 4
.isgn POSITION 0 v0 xyz
.isgn COLOR 0 v1 xyzw
#if TEX1
.isgn TEXCOORD 0 v2 xy
#endif
#elif T == 5
.isgn POSITION 0 v0 xyz
.isgn NORMAL 0 v1 xyz
.isgn COLOR 0 v2 xyzw
.isgn COLOR 1 v3 xyzw
.isgn TEXCOORD 0 v4 xy
.isgn TEXCOORD 1 v5 xy
#else
.isgn POSITION 0 v0 xyz
.isgn POSITION 1 v1 xyzw
.isgn NORMAL 0 v2 xyz
.isgn TANGENT 0 v3 xyz
.isgn BINORMAL 0 v4 xyz
.isgn COLOR 0 v5 xyzw
.isgn COLOR 1 v6 xyzw
.isgn TEXCOORD 0 v7 xy
.isgn TEXCOORD 1 v8 xy
#endif
; ---- output signature ----
.osgn SV_Position 0 o0 xyzw
.osgn COLOR 0 o1 xyzw
#if TEX1
.osgn TEXCOORD 0 o2 xy
#endif
#if TEX2
.osgn COLOR 1 o2 xyzw
.osgn TEXCOORD 0 o3 xy
.osgn TEXCOORD 1 o4 xy
#endif
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb1[14], immediateIndexed
#if !TWO_D && (TEX1 || TEX2)
dcl_constantbuffer cb2[14], immediateIndexed
#endif
; ---- declarations of the inputs the program reads ----
#if TWO_D
dcl_input v0.xyz
dcl_input v1.xyzw
#if TEX1
dcl_input v2.xy
#endif
#if TEX2
dcl_input v2.xyzw
dcl_input v3.xy
dcl_input v4.xy
#endif
#elif T == 3 || T == 4
dcl_input v0.xyz
dcl_input v1.xyzw
#if TEX1
dcl_input v2.xy
#endif
#elif T == 5
dcl_input v0.xyz
dcl_input v2.xyzw
dcl_input v3.xyzw
dcl_input v4.xy
dcl_input v5.xy
#else
dcl_input v0.xyz
dcl_input v5.xyzw
dcl_input v6.xyzw
dcl_input v7.xy
dcl_input v8.xy
#endif
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
#if TEX1
dcl_output o2.xy
#endif
#if TEX2
dcl_output o2.xyzw
dcl_output o3.xy
dcl_output o4.xy
#endif
dcl_temps 2
; ---- position ----
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
#if TWO_D
dp4 o0.x, r0.xyzw, cb1[0].xyzw
dp4 o0.y, r0.xyzw, cb1[1].xyzw
dp4 o0.z, r0.xyzw, cb1[2].xyzw
dp4 o0.w, r0.xyzw, cb1[3].xyzw
#else
; world, then view, then projection
dp4 r1.x, r0.xyzw, cb1[11].xyzw
dp4 r1.y, r0.xyzw, cb1[12].xyzw
dp4 r1.z, r0.xyzw, cb1[13].xyzw
mov r1.w, l(1.0)
dp4 r0.x, r1.xyzw, cb1[8].xyzw
dp4 r0.y, r1.xyzw, cb1[9].xyzw
dp4 r0.z, r1.xyzw, cb1[10].xyzw
dp4 o0.x, r0.xyzw, cb1[4].xyzw
dp4 o0.y, r0.xyzw, cb1[5].xyzw
dp4 o0.z, r0.xyzw, cb1[6].xyzw
dp4 o0.w, r0.xyzw, cb1[7].xyzw
#endif
; ---- colours and texture coordinates ----
#if TWO_D
mov o1.xyzw, v1.xyzw
#if TEX1
mov o2.xy, v2.xyxx
#endif
#if TEX2
mov o2.xyzw, v2.xyzw
mov o3.xy, v3.xyxx
mov o4.xy, v4.xyxx
#endif
#elif T == 3
mov o1.xyzw, v1.xyzw
#elif T == 4
mov o1.xyzw, v1.xyzw
; the texture-coordinate transform takes (u, v, 1, 0)
mov r0.xy, v2.xyxx
mov r0.zw, l(0, 0, 1.0, 0)
dp4 o2.x, r0.xyzw, cb2[12].xyzw
dp4 o2.y, r0.xyzw, cb2[13].xyzw
#elif T == 5
mov o1.xyzw, v2.xyzw
mov o2.xyzw, v3.xyzw
mov r0.xy, v4.xyxx
mov r0.zw, l(0, 0, 1.0, 0)
dp4 o3.x, r0.xyzw, cb2[12].xyzw
dp4 o3.y, r0.xyzw, cb2[13].xyzw
mov o4.xy, v5.xyxx
#else
mov o1.xyzw, v5.xyzw
mov o2.xyzw, v6.xyzw
mov r0.xy, v7.xyxx
mov r0.zw, l(0, 0, 1.0, 0)
dp4 o3.x, r0.xyzw, cb2[12].xyzw
dp4 o3.y, r0.xyzw, cb2[13].xyzw
mov o4.xy, v8.xyxx
#endif
ret
