ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
dp3 r2.x, r0, c0
mul r2.x, r2.x, c31.w
frc r2.y, r2.x
add r2.x, r2.x, -r2.y
mad r2.x, r2.x, c30.x, c30.y
mov r2.y, c30.y
texld r3, r2, s1
mov oC0, r3
