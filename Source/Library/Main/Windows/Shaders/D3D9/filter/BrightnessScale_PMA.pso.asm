ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c29, 3.0, 4.0, 6.0, 0.16666667
def c27, 127.5, 0.0039215686, 0.001, 0.0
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
max r6.x, r1.x, r1.y
max r6.x, r6.x, r1.z
min r6.y, r1.x, r1.y
min r6.y, r6.y, r1.z
add r6.z, r6.x, -r6.y
add r6.w, r6.x, r6.y
mad r3.w, r6.w, c27.x, c27.z
frc r3.z, r3.w
add r3.w, r3.w, -r3.z
mul r3.w, r3.w, c27.y
add r7.y, c30.w, -r6.w
add r7.z, c31.z, -r3.w
cmp r7.y, r7.z, r6.w, r7.y
max r7.y, r7.y, c30.y
rcp r7.y, r7.y
mul r7.x, r6.z, r7.y
max r2.w, r6.z, c30.y
rcp r2.w, r2.w
add r2.xyz, r1, -r6.y
mul r2.xyz, r2, r2.w
add r2.xyz, r2, -c31.z
mad r2.xyz, r2, r7.x, c31.z
add r3.w, r3.w, -c0.x
mul_sat r3.w, r3.w, c0.y
mov r11, c27
mad r3.w, r3.w, c31.w, r11.z
frc r3.z, r3.w
add r3.w, r3.w, -r3.z
mul r3.w, r3.w, c27.y
add r9.w, r3.w, r3.w
mul r9.xyz, r2, r9.w
add r10.w, r9.w, -c31.y
add r10.xyz, c31.y, -r2
mad r10.xyz, r10, r10.w, r2
add r8.w, c31.z, -r3.w
cmp r1.xyz, r8.w, r9, r10
mul r1.xyz, r1, r0.w
mov r1.w, r0.w
mov oC0, r1
