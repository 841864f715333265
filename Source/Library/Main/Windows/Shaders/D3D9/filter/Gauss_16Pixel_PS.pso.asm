ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, r0, c1.x
add r2.xy, t0, c6
add r3.xy, t0, -c6
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c1.y, r1
add r2.xy, t0, c7
add r3.xy, t0, -c7
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c1.z, r1
add r2.xy, t0, c8
add r3.xy, t0, -c8
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c1.w, r1
add r2.xy, t0, c9
add r3.xy, t0, -c9
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c2.x, r1
add r2.xy, t0, c10
add r3.xy, t0, -c10
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c2.y, r1
add r2.xy, t0, c11
add r3.xy, t0, -c11
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c2.z, r1
add r2.xy, t0, c12
add r3.xy, t0, -c12
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, c2.w, r1
mov oC0, r1
