ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c28, 127.5, 0.0039215686, 0.001, 0.0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
max r11.w, r0.w, c30.y
rcp r11.w, r11.w
mul_sat r2.xyz, r0, r11.w
mad r2.xyz, r2, c26.z, c26.y
frc r11.xyz, r2
add r2.xyz, r2, -r11
mul r2.xyz, r2, c26.x
mov r2.w, r0.w
max r11.w, r1.w, c30.y
rcp r11.w, r11.w
mul_sat r3.xyz, r1, r11.w
mad r3.xyz, r3, c26.z, c26.y
frc r11.xyz, r3
add r3.xyz, r3, -r11
mul r3.xyz, r3, c26.x
mov r3.w, r1.w
mul r4.x, r1.w, c0.x
add r4.y, c31.y, -r4.x
mul r4.z, r0.w, r4.y
add r4.w, r4.z, r4.x
max r6.x, r4.w, c30.y
rcp r6.x, r6.x
mul r5.xyz, r2, r4.z
mad r5.xyz, r3, r4.x, r5
mul_sat r5.xyz, r5, r6.x
mul r5.xyz, r5, r4.w
mov r5.w, r4.w
mov oC0, r5
