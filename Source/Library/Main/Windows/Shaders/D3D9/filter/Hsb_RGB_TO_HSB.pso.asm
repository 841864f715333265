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
max r5.w, r6.z, c30.y
rcp r5.w, r5.w
add r5.xyz, r6.x, -r1
mul r5.xyz, r5, r5.w
add r4.x, r5.z, -r5.y
add r4.y, r5.x, -r5.z
add r4.y, r4.y, c30.w
add r4.z, r5.y, -r5.x
add r4.z, r4.z, c29.y
add r4.w, r1.y, -r6.x
cmp r4.y, r4.w, r4.y, r4.z
add r4.w, r1.x, -r6.x
cmp r5.x, r4.w, r4.x, r4.y
add r4.w, r5.x, c29.z
cmp r5.x, r5.x, r5.x, r4.w
mov r4.w, -r6.z
cmp r5.x, r4.w, c31.x, r5.x
mul r3.w, r6.w, c31.z
add r7.y, c30.w, -r6.w
add r7.z, c31.z, -r3.w
cmp r7.y, r7.z, r6.w, r7.y
max r7.y, r7.y, c30.y
rcp r7.y, r7.y
mul r7.x, r6.z, r7.y
mul r2.x, r5.x, c29.w
min r2.y, r7.x, c31.y
mov r2.z, r3.w
mov r2.w, r0.w
mov oC0, r2
