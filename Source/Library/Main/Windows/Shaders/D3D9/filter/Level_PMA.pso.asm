ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
max r11.w, r0.w, c30.y
rcp r11.w, r11.w
mul_sat r1.xyz, r0, r11.w
mad r1.xyz, r1, c26.z, c26.y
frc r11.xyz, r1
add r1.xyz, r1, -r11
mul r1.xyz, r1, c26.x
mov r1.w, r0.w
add r2.xyz, r1, -c0.x
mul_sat r2.xyz, r2, c0.y
mul r8.x, r2.x, c30.z
frc r8.y, r8.x
add r8.x, r8.x, -r8.y
min r8.x, r8.x, c31.w
add r8.x, r8.x, c31.z
mul r3.x, r8.x, c30.x
mov r3.y, c31.z
texld r4, r3, s1
mov r5.x, r4.x
mul r8.x, r2.y, c30.z
frc r8.y, r8.x
add r8.x, r8.x, -r8.y
min r8.x, r8.x, c31.w
add r8.x, r8.x, c31.z
mul r3.x, r8.x, c30.x
mov r3.y, c31.z
texld r4, r3, s1
mov r5.y, r4.x
mul r8.x, r2.z, c30.z
frc r8.y, r8.x
add r8.x, r8.x, -r8.y
min r8.x, r8.x, c31.w
add r8.x, r8.x, c31.z
mul r3.x, r8.x, c30.x
mov r3.y, c31.z
texld r4, r3, s1
mov r5.z, r4.x
add r6.x, c0.w, -c0.z
mad r5.xyz, r5, r6.x, c0.z
mul r5.xyz, r5, r0.w
mov r5.w, r0.w
mov oC0, r5
