ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c0
texld r1, r0, s0
mov oC0, r1
