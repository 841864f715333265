ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
def c29, 1.772, 0.344, 0.714, 1.402
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
mul r1.xy, t0, c0
texld r2, r1, s1
add r6.x, r2.z, -c31.z
add r6.y, r2.y, -c31.z
mad_sat r4.z, r6.x, c29.x, r0.z
mad r4.y, r6.x, -c29.y, r0.z
mad_sat r4.y, r6.y, -c29.z, r4.y
mad_sat r4.x, r6.y, c29.w, r0.z
mov r4.w, c31.y
mov oC0, r4
