// The model vertex shaders of the three-light path: a vertex of the model layouts (without a
// tangent frame) placed by its frame's matrix (skin 0) or blended from four or eight bone matrices
// (skin 1, 2: each index byte is three times the bone's number, the first of its three rows), then
// lit per vertex in view space as the fixed-function pipeline lights it, for none to three
// directional lights; with spec, the specular colour too. Family 2 is the toon outline: the
// position pushed out along the normal by the outline width, in the material's diffuse colour.
// Inputs: v0 position, v1 normal, v2 diffuse, v3 specular, v4 texture set 0; skin 1 and 2:
// v6 indices 0..3, v7 weights 0..3; skin 2: v8 indices 4..7, v9 weights 4..7.
// Constants: c0 = (0, 1, 0, 0); c1 the lighting base colour (global ambient x material ambient +
// emissive); c2-c5 the projection and c6-c9 the view matrix, one column a register; c11 material
// diffuse, c12 material specular, c13.x power; per light k from c14 + 7k: +1 direction in view
// space, +2 diffuse, +3 specular, +4 ambient x material ambient; c42.x the outline width; c43.x
// and .y whether diffuse and specular come from the vertices; c88, c89 the texture transform's
// first two columns; c94 on the world matrix or the bone matrices, three rows each.
#switch family 0 2
#switch skin 0 1 2
#switch lights 0 1 2 3
#switch spec 0 1
#if family == 0 || (lights == 0 && spec == 0)
#output model_vs_f{family}_s{skin}_l{lights}_p{spec}.vso
#endif
vs_2_0
dcl_position v0
dcl_normal v1
dcl_color0 v2
dcl_color1 v3
dcl_texcoord0 v4
#if skin >= 1
dcl_blendindices v6
dcl_blendweight v7
#endif
#if skin == 2
dcl_blendindices1 v8
dcl_blendweight1 v9
#endif
mov r0.xyz, v0
mov r0.w, c0.y
// r1 = the position and r2 the normal in world space.
#if skin == 0
dp4 r1.x, r0, c94
dp4 r1.y, r0, c95
dp4 r1.z, r0, c96
dp3 r2.x, v1, c94
dp3 r2.y, v1, c95
dp3 r2.z, v1, c96
#else
mov r1.xyz, c0.x
mov r2.xyz, c0.x
#for bank 6 8
#if {bank} == 6 || skin == 2
#for c x y z w
mova a0.x, v{bank}.{c}
dp4 r3.x, r0, c[a0.x + 94]
dp4 r3.y, r0, c[a0.x + 95]
dp4 r3.z, r0, c[a0.x + 96]
dp3 r4.x, v1, c[a0.x + 94]
dp3 r4.y, v1, c[a0.x + 95]
dp3 r4.z, v1, c[a0.x + 96]
mad r1.xyz, r3, v{bank + 1}.{c}, r1
mad r2.xyz, r4, v{bank + 1}.{c}, r2
#endfor
#endif
#endfor
#endif
#if family == 2
mad r1.xyz, r2, c42.x, r1
#endif
mov r1.w, c0.y
// r5 = the position in view space, then the clip position.
dp4 r5.x, r1, c6
dp4 r5.y, r1, c7
dp4 r5.z, r1, c8
mov r5.w, c0.y
dp4 oPos.x, r5, c2
dp4 oPos.y, r5, c3
dp4 oPos.z, r5, c4
dp4 oPos.w, r5, c5
dp4 oT0.x, v4, c88
dp4 oT0.y, v4, c89
#if family == 2
mov oD0, c11
#elif lights == 0
mov oD0, v2
mov oD1, v3
#else
// r6 = the unit normal in view space; r7 the material diffuse, r8 the lit colour, r9 the sum of
// the lights' diffuse.
dp3 r6.x, r2, c6
dp3 r6.y, r2, c7
dp3 r6.z, r2, c8
dp3 r6.w, r6, r6
rsq r6.w, r6.w
mul r6.xyz, r6, r6.w
lrp r7, c43.x, v2, c11
mov r8, c1
mov r9.xyz, c0.x
#if spec
// r10 = the unit vector to the eye, r11 the sum of the lights' specular.
mov r10.xyz, -r5
dp3 r10.w, r10, r10
rsq r10.w, r10.w
mul r10.xyz, r10, r10.w
mov r11.xyz, c0.x
#endif
#for light 0 1 2
#if lights > {light}
add r8.xyz, r8, c{18 + 7 * light}
dp3 r3.x, r6, -c{15 + 7 * light}
max r3.x, r3.x, c0.x
mad r9.xyz, c{16 + 7 * light}, r3.x, r9
#if spec
sub r4.xyz, r10, c{15 + 7 * light}
dp3 r4.w, r4, r4
rsq r4.w, r4.w
mul r4.xyz, r4, r4.w
dp3 r3.y, r6, r4
max r3.y, r3.y, c0.x
pow r3.z, r3.y, c13.x
mad r11.xyz, c{17 + 7 * light}, r3.z, r11
#endif
#endif
#endfor
mad r8.xyz, r9, r7, r8
mov r8.w, r7.w
mov oD0, r8
#if spec
lrp r7, c43.y, v3, c12
mul r11.xyz, r11, r7
mov r11.w, c0.x
mov oD1, r11
#else
mov oD1, c0.x
#endif
#endif
