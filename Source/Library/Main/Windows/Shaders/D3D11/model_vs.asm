; The model vertex shaders: a vertex of the model layouts placed by its frame's matrix (S 0) or
; blended from four (S 1) or eight (S 2) bone matrices of the skinning buffer (each index byte is
; three times the bone's number, the first of its three rows), then coloured by one of three
; programs (K):
;   lit:     lit per vertex in view space as the fixed-function pipeline lights it, for V = the
;            light combination of none to three directional lights (0, 10, 16, 19)
;   unlit:   the vertex colours as they are
;   outline: the position pushed out along the normal by the outline width, in the material's
;            diffuse colour (the toon outline pass)
; N (a tangent frame in the layout) changes nothing the program reads: the tangent and binormal
; are left out of the input signature, and the layout made from it skips them.
; Inputs: v0 position, v1 normal, v2 diffuse, v3 specular, v4 texture set 0; S 1, 2: v6 indices
; 0..3, v7 weights 0..3; S 2: v8 indices 4..7, v9 weights 4..7.
; Constants: cb0 lights and material (light k from cb0[7k]: +2 direction in view space, +3
; diffuse, +4 specular, +5 ambient x material ambient; cb0[42] material diffuse, cb0[43]
; specular, cb0[44] global ambient x material ambient + emissive, cb0[45].x power); cb1 the
; matrices (cb1[4..7] projection, cb1[8..10] view, cb1[11..13] world, cb1[14].x outline width,
; cb1[15] use vertex diffuse, use vertex specular, specular on); cb2[12..13] the texture
; transform; cb3 the bone matrices.
; Outputs: o0 SV_Position, o1 COLOR 0 diffuse, o2 COLOR 1 specular, o3 TEXCOORD 0.
#switch K lit unlit outline
#switch S 0 1 2
#switch N 0 1
#switch V 0 10 16 19
#set L1 = V >= 10
#set L2 = V >= 16
#set L3 = V >= 19
#if K == "lit"
#output model_vs_lit_s{S}_n{N}_v{V}
#elif V == 0
#output model_vs_{K}_s{S}_n{N}
#endif
vs_4_0
.isgn POSITION 0 v0 xyz
.isgn NORMAL 0 v1 xyz
.isgn COLOR 0 v2 xyzw
.isgn COLOR 1 v3 xyzw
.isgn TEXCOORD 0 v4 xy
#if S >= 1
.isgn BLENDINDICES 0 v6 xyzw
.isgn BLENDWEIGHT 0 v7 xyzw
#endif
#if S == 2
.isgn BLENDINDICES 1 v8 xyzw
.isgn BLENDWEIGHT 1 v9 xyzw
#endif
.osgn SV_Position 0 o0 xyzw
.osgn COLOR 0 o1 xyzw
.osgn COLOR 1 o2 xyzw
.osgn TEXCOORD 0 o3 xy
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[48], immediateIndexed
dcl_constantbuffer cb1[16], immediateIndexed
dcl_constantbuffer cb2[14], immediateIndexed
#if S >= 1
dcl_constantbuffer cb3[162], dynamicIndexed
#endif
dcl_input v0.xyz
dcl_input v1.xyz
dcl_input v2.xyzw
dcl_input v3.xyzw
dcl_input v4.xy
#if S >= 1
dcl_input v6.xyzw
dcl_input v7.xyzw
#endif
#if S == 2
dcl_input v8.xyzw
dcl_input v9.xyzw
#endif
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xyzw
dcl_output o3.xy
dcl_temps 12
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
; r1 = the position and r2 the normal in world space.
#if S == 0
dp4 r1.x, r0.xyzw, cb1[11].xyzw
dp4 r1.y, r0.xyzw, cb1[12].xyzw
dp4 r1.z, r0.xyzw, cb1[13].xyzw
dp3 r2.x, v1.xyzx, cb1[11].xyzx
dp3 r2.y, v1.xyzx, cb1[12].xyzx
dp3 r2.z, v1.xyzx, cb1[13].xyzx
#else
mov r1.xyz, l(0, 0, 0, 0)
mov r2.xyz, l(0, 0, 0, 0)
mov r4.x, v6.x
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v7.x, r1.xyzx
mad r2.xyz, r5.xyzx, v7.x, r2.xyzx
mov r4.x, v6.y
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v7.y, r1.xyzx
mad r2.xyz, r5.xyzx, v7.y, r2.xyzx
mov r4.x, v6.z
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v7.z, r1.xyzx
mad r2.xyz, r5.xyzx, v7.z, r2.xyzx
mov r4.x, v6.w
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v7.w, r1.xyzx
mad r2.xyz, r5.xyzx, v7.w, r2.xyzx
#endif
#if S == 2
mov r4.x, v8.x
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v9.x, r1.xyzx
mad r2.xyz, r5.xyzx, v9.x, r2.xyzx
mov r4.x, v8.y
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v9.y, r1.xyzx
mad r2.xyz, r5.xyzx, v9.y, r2.xyzx
mov r4.x, v8.z
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v9.z, r1.xyzx
mad r2.xyz, r5.xyzx, v9.z, r2.xyzx
mov r4.x, v8.w
dp4 r3.x, r0.xyzw, cb3[r4.x + 0].xyzw
dp4 r3.y, r0.xyzw, cb3[r4.x + 1].xyzw
dp4 r3.z, r0.xyzw, cb3[r4.x + 2].xyzw
dp3 r5.x, v1.xyzx, cb3[r4.x + 0].xyzx
dp3 r5.y, v1.xyzx, cb3[r4.x + 1].xyzx
dp3 r5.z, v1.xyzx, cb3[r4.x + 2].xyzx
mad r1.xyz, r3.xyzx, v9.w, r1.xyzx
mad r2.xyz, r5.xyzx, v9.w, r2.xyzx
#endif
#if K == "outline"
mad r1.xyz, r2.xyzx, cb1[14].xxxx, r1.xyzx
#endif
mov r1.w, l(1.0)
; r5 = the position in view space, then the clip position.
dp4 r5.x, r1.xyzw, cb1[8].xyzw
dp4 r5.y, r1.xyzw, cb1[9].xyzw
dp4 r5.z, r1.xyzw, cb1[10].xyzw
mov r5.w, l(1.0)
dp4 o0.x, r5.xyzw, cb1[4].xyzw
dp4 o0.y, r5.xyzw, cb1[5].xyzw
dp4 o0.z, r5.xyzw, cb1[6].xyzw
dp4 o0.w, r5.xyzw, cb1[7].xyzw
; the texture-coordinate transform takes (u, v, 1, 0)
mov r3.xy, v4.xyxx
mov r3.zw, l(0, 0, 1.0, 0)
dp4 o3.x, r3.xyzw, cb2[12].xyzw
dp4 o3.y, r3.xyzw, cb2[13].xyzw
#if K == "outline"
mov_sat o1.xyzw, cb0[42].xyzw
mov o2.xyzw, l(0, 0, 0, 0)
#elif K == "unlit"
mov_sat o1.xyzw, v2.xyzw
mul_sat o2.xyz, v3.xyzx, cb1[15].zzzz
mov o2.w, l(0.0)
#else
; r6 = the unit normal in view space; r7 the material diffuse (or the vertex's), r8 the ambient
; and emissive part, r9 the sum of the lights' diffuse; r10 the unit vector to the eye, r11 the
; sum of the lights' specular.
dp3 r6.x, r2.xyzx, cb1[8].xyzx
dp3 r6.y, r2.xyzx, cb1[9].xyzx
dp3 r6.z, r2.xyzx, cb1[10].xyzx
dp3 r6.w, r6.xyzx, r6.xyzx
rsq r6.w, r6.w
mul r6.xyz, r6.xyzx, r6.wwww
add r7.xyzw, v2.xyzw, -cb0[42].xyzw
mad r7.xyzw, r7.xyzw, cb1[15].xxxx, cb0[42].xyzw
mov r8.xyz, cb0[44].xyzx
mov r9.xyz, l(0, 0, 0, 0)
mov r10.xyz, -r5.xyzx
dp3 r10.w, r10.xyzx, r10.xyzx
rsq r10.w, r10.w
mul r10.xyz, r10.xyzx, r10.wwww
mov r11.xyz, l(0, 0, 0, 0)
#if L1
; light 0
add r8.xyz, r8.xyzx, cb0[5].xyzx
dp3 r3.x, r6.xyzx, -cb0[2].xyzx
max r3.x, r3.x, l(0.0)
mad r9.xyz, cb0[3].xyzx, r3.xxxx, r9.xyzx
add r4.xyz, r10.xyzx, -cb0[2].xyzx
dp3 r4.w, r4.xyzx, r4.xyzx
rsq r4.w, r4.w
mul r4.xyz, r4.xyzx, r4.wwww
dp3 r3.y, r6.xyzx, r4.xyzx
max r3.y, r3.y, l(0.0)
log r3.y, r3.y
mul r3.y, r3.y, cb0[45].x
exp r3.y, r3.y
mad r11.xyz, cb0[4].xyzx, r3.yyyy, r11.xyzx
#endif
#if L2
; light 1
add r8.xyz, r8.xyzx, cb0[12].xyzx
dp3 r3.x, r6.xyzx, -cb0[9].xyzx
max r3.x, r3.x, l(0.0)
mad r9.xyz, cb0[10].xyzx, r3.xxxx, r9.xyzx
add r4.xyz, r10.xyzx, -cb0[9].xyzx
dp3 r4.w, r4.xyzx, r4.xyzx
rsq r4.w, r4.w
mul r4.xyz, r4.xyzx, r4.wwww
dp3 r3.y, r6.xyzx, r4.xyzx
max r3.y, r3.y, l(0.0)
log r3.y, r3.y
mul r3.y, r3.y, cb0[45].x
exp r3.y, r3.y
mad r11.xyz, cb0[11].xyzx, r3.yyyy, r11.xyzx
#endif
#if L3
; light 2
add r8.xyz, r8.xyzx, cb0[19].xyzx
dp3 r3.x, r6.xyzx, -cb0[16].xyzx
max r3.x, r3.x, l(0.0)
mad r9.xyz, cb0[17].xyzx, r3.xxxx, r9.xyzx
add r4.xyz, r10.xyzx, -cb0[16].xyzx
dp3 r4.w, r4.xyzx, r4.xyzx
rsq r4.w, r4.w
mul r4.xyz, r4.xyzx, r4.wwww
dp3 r3.y, r6.xyzx, r4.xyzx
max r3.y, r3.y, l(0.0)
log r3.y, r3.y
mul r3.y, r3.y, cb0[45].x
exp r3.y, r3.y
mad r11.xyz, cb0[18].xyzx, r3.yyyy, r11.xyzx
#endif
mad r8.xyz, r9.xyzx, r7.xyzx, r8.xyzx
mov r8.w, r7.w
mov_sat o1.xyzw, r8.xyzw
add r7.xyzw, v3.xyzw, -cb0[43].xyzw
mad r7.xyzw, r7.xyzw, cb1[15].yyyy, cb0[43].xyzw
mul r11.xyz, r11.xyzx, r7.xyzx
mul_sat o2.xyz, r11.xyzx, cb1[15].zzzz
mov o2.w, l(0.0)
#endif
ret
