ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c28, 0.06250000, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
mov r2, c31.x
add r0.xy, t0, c0
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c1
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c2
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c3
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c4
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c5
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c6
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c7
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c8
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c9
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c10
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c11
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c12
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c13
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c14
texld r1, r0, s0
add r2, r2, r1
add r0.xy, t0, c15
texld r1, r0, s0
add r2, r2, r1
mul r2, r2, c28.x
mov oC0, r2
