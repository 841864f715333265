ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1.xyz, r0, r0.w
mov r11, c31
mul r2.x, c30.x, r11.w
mul r1.xyz, r1, r2.x
rcp r2.y, c31.w
mad r1.xyz, r2.y, -c31.z, r1
mov r1.w, r0.w
mov oC0, r1
