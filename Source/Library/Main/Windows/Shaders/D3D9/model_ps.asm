// The model pixel shader of the three-light path: the texture of stage 0 modulated by the lit
// diffuse colour, its alpha by the texture factor's (the blend parameter x opacity), and with spec
// the specular colour added, as the fixed-function program of a standard material draws it.
// v0 = diffuse, v1 = specular, t0 = texture set 0, s0 = diffuse layer 1; c5 = the texture factor
// (blue, green, red, alpha) / 255.
#switch spec 0 1
#output model_ps_p{spec}.pso
ps_2_0
dcl v0
#if spec
dcl v1
#endif
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
mul r0.a, r0.a, c5.w
#if spec
add r0.rgb, r0, v1
#endif
mov oC0, r0
