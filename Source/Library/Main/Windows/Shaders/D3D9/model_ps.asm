// The model pixel shaders of the three-light path. The lighting is the vertex shader's
// (model_vs.asm), so one program serves every light combination of its material kind (K):
//   std:   the standard material: the diffuse layer 1 texture modulated by the lit diffuse colour,
//          the second diffuse layer (D 1..4: its blend type + 1) blended in by its alpha (D 1),
//          added (D 2), multiplied (D 3) or multiplied twice (D 4), and with SP the specular
//          colour added (also the toon outline pass, whose vertex colour is the outline colour)
//   toon:  toon type 1 as the fixed-function texture stages draw it: the texture modulated by the
//          diffuse colour of the lights' hue, then the toon diffuse gradation sampled at the
//          vertex shader's toon coordinate, blended in by its alpha (G 0) or multiplied (G 1),
//          then the toon specular gradation at the specular coordinate times the specular colour
//          of the lights' hue, added (TS 1) or blended in by the colour's alpha (TS 0) when
//          specular is on (SP 1)
//   toon2: toon type 2: the texture modulated by the toon type 2 diffuse colour, the sphere map
//          multiplied (M 1: sphere-map blend 2) or added (M 2: blend 1), the toon diffuse
//          gradation at the lights' intensity multiplied, and with SP the specular colour added
//   depth: drawing into a shadow map: the depth (clip z / w) in every channel and, for the alpha
//          test of the device, the alpha of diffuse layer 1 x the diffuse alpha x the factor's
//          alpha, so that a cut-out hole lets the light through
// Z 1 (shader model 3.0): a shadow map is in use. A pixel lies in shadow when, in any slot in use
// (the vertex shader's w above 0) whose map it falls inside, it is further from the light than
// what the map keeps by more than the map's bias (the first adjustment value of the slot): the
// lights' diffuse part is taken from the colour and the specular colour dropped; ambient and
// emissive stay. For toon the gradation coordinate goes to the base's and the specular one to 0;
// for toon type 2 the lights' diffuse colours leave its diffuse colour and their intensity goes
// to 0 (its programs are made for the number of lights on, NL, whose ambient stays). Every light
// is shadowed by every map in use: a scene with one shadow map has it for its one main light.
// Unlit, nothing is shadowed: the programs without Z draw then.
// Then, but for depth: the alpha by the texture factor's (the blend parameter x opacity), the
// colour offset added, the colour faded towards white by c23.x (under the multiply-by-alpha
// blend, as far as the texture factor's alpha falls short of 1), the fog colour blended in by
// the vertex shader's fog factor, and the colour multiplied by the alpha for the premultiplied
// blend modes. The device's alpha test follows.
// Samplers: s0 diffuse layer 1, s3 the toon diffuse gradation, s4 the toon specular gradation,
// s5 the sphere map, s7 diffuse layer 2, s8 to s10 the shadow maps of slots 0 to 2 (depth in x).
// Constants: c0 = (0, 0.5, 1, 2); c1 the lighting base (global ambient x material ambient +
// emissive); c11 + 3k light k's ambient x material ambient; c5 the texture factor (blue, green,
// red, alpha) / 255; c8 the fog colour; c18 to c21 per shadow-map slot s floats 5s and 5s + 1 the
// map's adjustment values (the bias first; 1 with no map); c22 = (multiply by alpha 1 or 0, the
// colour offset); c23.x the multiply fade.
#switch K std toon toon2 depth
#switch Z 0 1
#switch SP 0 1
#switch D 0 1 2 3 4
#switch G 0 1
#switch TS 0 1
#switch M 0 1 2
#switch NL 0 1 2 3
#switch SM 0 1
#if K == "std" && G == 0 && TS == 0 && M == 0 && NL == 0 && SM == 0
#output model_ps_std_z{Z}_d{D}_p{SP}.pso
#elif K == "std" && G == 0 && TS == 0 && M == 0 && NL == 0 && SM == 1 && SP == 1
#output model_ps_std_z{Z}_d{D}_p1_sm.pso
#elif K == "toon" && D == 0 && M == 0 && (SP == 1 || TS == 0) && NL == 0 && SM == 0
#output model_ps_toon_z{Z}_g{G}_s{TS}_p{SP}.pso
#elif K == "toon2" && D == 0 && G == 0 && TS == 0 && Z == 0 && NL == 0 && SM == 0
#output model_ps_toon2_z0_m{M}_p{SP}.pso
#elif K == "toon2" && D == 0 && G == 0 && TS == 0 && Z == 1 && NL >= 1 && SM == 0
#output model_ps_toon2_z1_l{NL}_m{M}_p{SP}.pso
#elif K == "depth" && Z == 0 && SP == 0 && D == 0 && G == 0 && TS == 0 && M == 0 && NL == 0 && SM == 0
#output model_ps_depth.pso
#endif
#if Z == 1
// Shader model 3.0 reads ten inputs: toon type 2 takes TEXCOORD 4 where the others take
// TEXCOORD 1, which it does not read.
ps_3_0
#set VD0 = "v0"
#set VD1 = "v1"
#set VT0 = "v2"
#set VT1 = "v3"
#set VT2 = "v4"
#set VT3 = "v5"
#set VT4 = "v3"
#set VT5 = "v6"
dcl_color0 v0
dcl_color1 v1
dcl_texcoord0 v2
#if K == "toon2"
dcl_texcoord4 v3
#else
dcl_texcoord1 v3
#endif
dcl_texcoord2 v4
dcl_texcoord3 v5
dcl_texcoord5 v6
dcl_texcoord6 v7
dcl_texcoord7 v8
dcl_texcoord8 v9
#else
ps_2_0
#set VD0 = "v0"
#set VD1 = "v1"
#set VT0 = "t0"
#set VT1 = "t1"
#set VT2 = "t2"
#set VT3 = "t3"
#set VT4 = "t4"
#set VT5 = "t5"
dcl v0
dcl v1
dcl t0
dcl t1
dcl t2
dcl t3
dcl t4
dcl t5
dcl t6
#endif
#set TOON_SPECULAR = VT2
#set SPECULAR_MAP_UV = VT0
#set SPECULAR_MAP_TEMP = "r8"
def c30, 0, 1, 0, 0
def c31, 0, 0, 1, 0
def c29, 0, 0, 0, 1
dcl_2d s0
#if K == "toon" || K == "toon2"
dcl_2d s3
#endif
#if K == "toon" && SP == 1
dcl_2d s4
#endif
#if SP == 1 && (SM == 1 || K == "toon" || K == "toon2")
dcl_2d s2
#endif
#if K == "toon2" && M >= 1
dcl_2d s5
#endif
#if K == "std" && D >= 1
dcl_2d s7
#endif
#if Z == 1
dcl_2d s8
dcl_2d s9
dcl_2d s10
#include model_shadow_test.inc
#endif
texld r0, {VT0}, s0
#if K == "depth"
mul r1.w, r0.w, v0.w
mul r1.w, r1.w, c5.w
rcp r2.x, t3.y
mul r1.xyz, t3.x, r2.x
#elif K == "std"
#if Z == 1
// in shadow the lights' diffuse part leaves the colour and their specular is dropped
mov r6.x, {VT1}.w
mov r6.y, {VT2}.w
mov r6.z, {VD1}.w
mad r6.xyz, -r6, r5.y, {VD0}
mov r6.w, {VD0}.w
mul r1, r0, r6
#else
mul r1, r0, {VD0}
#endif
#if D >= 1 && Z == 1
mov r2.xy, {VT5}.zw
texld r2, r2, s7
#elif D >= 1
texld r2, t6, s7
#endif
#include model_layer2.inc
#if SP == 1 && SM == 1
// the specular colour by the specular map
texld r8, {VT0}, s2
mul r8.xyz, r8, {VD1}
#elif SP == 1
mov r8.xyz, {VD1}
#endif
#if SP == 1 && Z == 1
mad r1.xyz, r8, r5.x, r1
#elif SP == 1
add r1.xyz, r1, r8
#endif
#elif K == "toon"
mul r1.xyz, r0, {VT1}
mul r1.w, r0.w, {VD0}.w
#if Z == 1
// in shadow the gradation is read at the base's coordinate and the specular one at 0
add r5.z, {VT3}.x, -{VT3}.w
mad_sat r2.x, r5.z, r5.x, {VT3}.w
mul_sat r2.y, {VT3}.y, r5.x
#else
mov_sat r2.xy, {VT3}
#endif
#include model_toon_gradation.inc
#else
#if Z == 1
// in shadow the lights' diffuse colours leave the diffuse colour: what stays is the lighting base
// (c1) and the ambient of the NL lights on (c11 + 3k), counted whole as the vertex shader counts
// them
mov r4.xyz, c1
#for k 0 1 2
#if {k} < NL
add r4.xyz, r4, c{11 + 3 * k}
#endif
#endfor
mov_sat r4.xyz, r4
lrp r4.xyz, r5.x, {VT4}, r4
mul r1.xyz, r0, r4
#else
mul r1.xyz, r0, {VT4}
#endif
mul r1.w, r0.w, {VD0}.w
#if M >= 1
texld r2, {VT5}, s5
#endif
#if M == 1
mul r1.xyz, r1, r2
#elif M == 2
add_sat r1.xyz, r1, r2
#endif
// the gradation at the lights' intensity (none in shadow)
mov_sat r2, {VT4}.w
#if Z == 1
mul r2, r2, r5.x
#endif
texld r3, r2, s3
mul r1.xyz, r1, r3
#if SP == 1
// the specular colour by the specular map (white when the material has none)
texld r8, {VT0}, s2
mul r8.xyz, r8, {VD1}
#endif
#if SP == 1 && Z == 1
mad_sat r1.xyz, r8, r5.x, r1
#elif SP == 1
add_sat r1.xyz, r1, r8
#endif
#endif
#if K != "depth"
// the alpha by the factor's, the colour offset (c22 yzw) added, the fog colour blended in by
// the fog factor, the colour multiplied by the alpha for the premultiplied blend modes
mul r1.w, r1.w, c5.w
dp4 r2.x, c22, c30
dp4 r2.y, c22, c31
dp4 r2.z, c22, c29
add_sat r1.xyz, r1, r2
// the multiply-by-alpha blend's fade towards white (c23.x, 0 for the other modes)
lrp r1.xyz, c23.x, c0.z, r1
#if Z == 1
// (below 3.0 the device's fog unit does this, by the vertex shader's fog output)
lrp r1.xyz, {VT3}.z, r1, c8
#endif
add r2.x, r1.w, -c0.z
mad r2.x, r2.x, c22.x, c0.z
mul r1.xyz, r1, r2.x
#endif
mov oC0, r1
