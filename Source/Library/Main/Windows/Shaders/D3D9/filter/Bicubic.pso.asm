ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl t3.xy
dcl t4.xy
dcl t5.xy
dcl t6.xy
dcl t7.xy
dcl_2d s0
def c29, -0.5, 1.5, -2.5, 0.0
def c28, -1.5, 2.0, 0.5, 0.0
mul r0.xy, t0, c0
frc r0.xy, r0
mul r3.x, r0.x, r0.x
mul r3.y, r3.x, r0.x
mul r4.x, r3.y, c29.x
add r4.x, r4.x, r3.x
mad r1.x, r0.x, c29.x, r4.x
mul r4.y, r3.y, c29.y
mad r1.y, r3.x, c29.z, r4.y
add r1.y, r1.y, c31.y
mul r4.z, r3.y, c28.x
mad r4.z, r3.x, c28.y, r4.z
mad r1.z, r0.x, c28.z, r4.z
mul r4.w, r3.y, c28.z
mad r1.w, r3.x, -c28.z, r4.w
mul r3.x, r0.y, r0.y
mul r3.y, r3.x, r0.y
mul r4.x, r3.y, c29.x
add r4.x, r4.x, r3.x
mad r2.x, r0.y, c29.x, r4.x
mul r4.y, r3.y, c29.y
mad r2.y, r3.x, c29.z, r4.y
add r2.y, r2.y, c31.y
mul r4.z, r3.y, c28.x
mad r4.z, r3.x, c28.y, r4.z
mad r2.z, r0.y, c28.z, r4.z
mul r4.w, r3.y, c28.z
mad r2.w, r3.x, -c28.z, r4.w
mov r5, c31.x
add r6.xy, t0, c1
add r7.xy, t4, c1
texld r8, t0, s0
texld r9, t4, s0
texld r6, r6, s0
texld r7, r7, s0
mul r10, r8, r1.x
mad r10, r9, r1.y, r10
mad r10, r6, r1.z, r10
mad r10, r7, r1.w, r10
mad r5, r10, r2.x, r5
add r6.xy, t1, c1
add r7.xy, t5, c1
texld r8, t1, s0
texld r9, t5, s0
texld r6, r6, s0
texld r7, r7, s0
mul r10, r8, r1.x
mad r10, r9, r1.y, r10
mad r10, r6, r1.z, r10
mad r10, r7, r1.w, r10
mad r5, r10, r2.y, r5
add r6.xy, t2, c1
add r7.xy, t6, c1
texld r8, t2, s0
texld r9, t6, s0
texld r6, r6, s0
texld r7, r7, s0
mul r10, r8, r1.x
mad r10, r9, r1.y, r10
mad r10, r6, r1.z, r10
mad r10, r7, r1.w, r10
mad r5, r10, r2.z, r5
add r6.xy, t3, c1
add r7.xy, t7, c1
texld r8, t3, s0
texld r9, t7, s0
texld r6, r6, s0
texld r7, r7, s0
mul r10, r8, r1.x
mad r10, r9, r1.y, r10
mad r10, r6, r1.z, r10
mad r10, r7, r1.w, r10
mad r5, r10, r2.w, r5
mov_sat oC0, r5
