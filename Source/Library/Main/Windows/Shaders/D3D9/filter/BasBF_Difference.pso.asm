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
mov r2, r0
mov r3, r1
mul r4.x, r1.w, c0.x
add r5.xyz, r2, -r3
max r5.xyz, r5, c31.x
add r5.xyz, r5, -r2
mad r5.xyz, r5, r4.x, r2
mov r5.w, r0.w
mov oC0, r5
