ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c29, 1.0, 2.0, 3.0, 4.0
def c28, 5.0, 6.0, 7.0, 8.0
def c27, 12.0, 0.0, 0.0, 0.0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
mov r2, r0
mov r3, r1
mov r7, c1
mov r4, r2.x
add r5, r7, -c29.x
mov r6, r2.y
cmp r4, r5, r6, r4
add r5, r7, -c29.y
mov r6, r2.z
cmp r4, r5, r6, r4
add r5, r7, -c29.z
mov r6, r2.w
cmp r4, r5, r6, r4
add r5, r7, -c29.w
mov r6, r3.x
cmp r4, r5, r6, r4
add r5, r7, -c28.x
mov r6, r3.y
cmp r4, r5, r6, r4
add r5, r7, -c28.y
mov r6, r3.z
cmp r4, r5, r6, r4
add r5, r7, -c28.z
mov r6, r3.w
cmp r4, r5, r6, r4
add r5, r7, -c28.w
mov r6, c31.x
cmp r4, r5, r6, r4
add r5, r7, -c27.x
mov r6, c31.y
cmp r4, r5, r6, r4
mov oC0, r4
