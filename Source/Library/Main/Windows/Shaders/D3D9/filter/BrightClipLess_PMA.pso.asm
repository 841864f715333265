ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
max r11.w, r0.w, c30.y
rcp r11.w, r11.w
mul_sat r1.xyz, r0, r11.w
mad r1.xyz, r1, c26.z, c26.y
frc r11.xyz, r1
add r1.xyz, r1, -r11
mul r1.xyz, r1, c26.x
mov r1.w, r0.w
dp3 r2.x, r1, c1
add r2, r2.x, -c0.x
texkill r2
mov oC0, r0
