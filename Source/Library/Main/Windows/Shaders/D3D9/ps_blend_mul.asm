// The textured 2D pixel shaders of multiplying (DX_BLEND_MULTIPLY): the colour (the texture's,
// times the diffuse colour with modulation) weighed by the texel's own alpha before the blend
// multiplies the target by it, as the software renderer weighs the product; the alpha is the
// texel's alpha, which the alpha test cuts at 0 for a transparent draw. A texel without alpha
// (1) leaves the plain product.
// modulate: the diffuse colour is not white (brightness); ach as in ps_blend.asm.
// v0 = diffuse; t0 = texture coordinate; s0 = the draw texture.
#switch modulate 0 1
#switch ach 0 1
#output ps_blend_mul_modulate{modulate}_ach{ach}.pso
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
#if modulate
mul r3.rgb, r0, v0
#else
mov r3.rgb, r0
#endif
mul r3.rgb, r3, r0.a
mov r3.a, r0.a
mov oC0, r3
