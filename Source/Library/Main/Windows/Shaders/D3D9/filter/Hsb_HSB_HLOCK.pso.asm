ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c29, 3.0, 4.0, 6.0, 0.16666667
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
add r2.xyz, c31.y, -r0
mad r2.xyz, r2, c0.z, r0
mov r11, c0
add r3.x, c31.y, r11.z
mul r3.xyz, r0, r3.x
mov r3.w, -c0.z
cmp r1.xyz, r3.w, r3, r2
max r6.x, r1.x, r1.y
max r6.x, r6.x, r1.z
min r6.y, r1.x, r1.y
min r6.y, r6.y, r1.z
add r6.z, r6.x, -r6.y
add r6.w, r6.x, r6.y
mul r3.w, r6.w, c31.z
add r7.y, c30.w, -r6.w
add r7.z, c31.z, -r3.w
cmp r7.y, r7.z, r6.w, r7.y
max r7.y, r7.y, c30.y
rcp r7.y, r7.y
mul r7.x, r6.z, r7.y
mov r1.x, c0.x
add r1.y, r1.x, -c29.z
cmp r1.x, r1.y, r1.y, r1.x
add r8.x, r1.x, -c29.x
abs r8.x, r8.x
add_sat r2.x, r8.x, -c31.y
add r8.y, r1.x, -c30.w
abs r8.y, r8.y
add_sat r2.y, c30.w, -r8.y
add r8.z, r1.x, -c29.y
abs r8.z, r8.z
add_sat r2.z, c30.w, -r8.z
mov r11, c0
add r3.x, c31.y, r11.y
mul_sat r3.x, r3.x, r7.x
add r2.xyz, r2, -c31.z
mad r2.xyz, r2, r3.x, c31.z
add r9.w, r3.w, r3.w
mul r9.xyz, r2, r9.w
add r10.w, r9.w, -c31.y
add r10.xyz, c31.y, -r2
mad r10.xyz, r10, r10.w, r2
add r8.w, c31.z, -r3.w
cmp r1.xyz, r8.w, r9, r10
mov r1.w, r0.w
mov oC0, r1
