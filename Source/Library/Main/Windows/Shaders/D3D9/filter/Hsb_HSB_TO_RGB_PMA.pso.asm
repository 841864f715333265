ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c29, 3.0, 4.0, 6.0, 0.16666667
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r11, c0
mad r1.x, r0.x, c29.z, r11.x
add r1.y, r1.x, c29.z
cmp r1.x, r1.x, r1.x, r1.y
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
mul_sat r3.x, r3.x, r0.y
add r2.xyz, r2, -c31.z
mad r2.xyz, r2, r3.x, c31.z
add r9.w, r0.z, r0.z
mul r9.xyz, r2, r9.w
add r10.w, r9.w, -c31.y
add r10.xyz, c31.y, -r2
mad r10.xyz, r10, r10.w, r2
add r8.w, c31.z, -r0.z
cmp r1.xyz, r8.w, r9, r10
mul r1.xyz, r1, r0.w
mov r1.w, r0.w
mov oC0, r1
