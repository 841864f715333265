#!/usr/bin/env python3
"""Writes the Direct3D 9 filter and graph-blend pixel programs as shader-model 2.0 assembly.

Many programs are variants of one another (the premultiplied-alpha forms, the fill and
comparison forms, the blend types, the channel mixes), so they are written from the small
templates below rather than by hand; the output folder holds one file per program, named as the
program's archive entry followed by ".asm". The build runs it when it is configured, into the build
tree, and packs its output with the other built-in shaders:

    python3 tools/d3d9filtershaders/make_filter_shaders.py OUTPUT-FOLDER

Register use follows the passes: the pass source on s0 with its coordinates in t0, a second texture
on s1 with its own coordinates in t1 (the blend graph) or the source's (gradient, gamma table, UV
graph), the pass's constants from c0 upward. Every program keeps its literal constants in c31 and
c30 (and c19-c29 where a program needs more), above anything a pass sends.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tool_files import output_folder, write_output_file  # noqa: E402

HEADER = """ps_2_0
def c31, 0.0, 1.0, 0.5, 255.0
def c30, 0.00390625, 0.0000152587890625, 256.0, 2.0
def c26, 0.0039215686, 0.001, 255.0, 0.0
"""
# c31: 0, 1, 0.5, 255; c30: 1/256, 1/65536, 256, 2; c26: 1/255, a thousandth of a step, 255
ZERO, ONE, HALF, N255 = "c31.x", "c31.y", "c31.z", "c31.w"
INV256, TINY, N256, TWO = "c30.x", "c30.y", "c30.z", "c30.w"

SAMPLE0 = """dcl t0.xy
dcl_2d s0
texld r0, t0, s0
"""


def unpremultiply(src="r0", dst="r1"):
    """dst.rgb = src.rgb / src.a in whole steps rounded down, limited to 1 (0 when the alpha is
    0), as the division table of the software forms gives it; dst.a = src.a."""
    return f"""max r11.w, {src}.w, {TINY}
rcp r11.w, r11.w
mul_sat {dst}.xyz, {src}, r11.w
mad {dst}.xyz, {dst}, c26.z, c26.y
frc r11.xyz, {dst}
add {dst}.xyz, {dst}, -r11
mul {dst}.xyz, {dst}, c26.x
cmp {dst}.xyz, -{src}.w, {ZERO}, {dst}
mov {dst}.w, {src}.w
"""


def luminance(dst, src, weights):
    return f"dp3 {dst}, {src}, {weights}\n"


def one_constant_per_instruction(text):
    """Shader model 2.0 reads at most one constant register per instruction: a second one is
    moved into r11 first (r11 is otherwise used only inside the un-premultiply step, which reads
    one constant per instruction)."""
    import re
    out = []
    for line in text.splitlines():
        parts = line.split(None, 1)
        if len(parts) < 2 or line.startswith(("def", "dcl", "ps_")):
            out.append(line)
            continue
        operands = [o.strip() for o in parts[1].split(",")]
        seen = []
        for o in operands[1:]:
            m = re.match(r"^-?(c\d+)", o)
            if m and m.group(1) not in seen:
                seen.append(m.group(1))
        if len(seen) > 2:
            raise SystemExit(f"three constant registers in '{line}'")
        if len(seen) == 2:
            second = seen[1]
            out.append(f"mov r11, {second}")
            fixed = [operands[0]] + [re.sub(rf"^(-?){second}\b", r"\1r11", o) for o in operands[1:]]
            line = f"{parts[0]} " + ", ".join(fixed)
        out.append(line)
    return "\n".join(out) + "\n"


def write(folder, name, body, header=HEADER):
    text = one_constant_per_instruction(header + body)
    write_output_file(os.path.join(folder, name + ".asm"), text)


# ---- Colour filters ----


def mono():
    # y = luminance; each channel y plus its offset; the source's alpha.
    return SAMPLE0 + luminance("r1.x", "r0", "c0") + f"""add_sat r2.xyz, r1.x, c1
mov r2.w, r0.w
mov oC0, r2
"""


def invert(pma):
    if not pma:
        return SAMPLE0 + f"""add r1.xyz, {ONE}, -r0
mov r1.w, r0.w
mov oC0, r1
"""
    return SAMPLE0 + unpremultiply() + f"""add r1.xyz, {ONE}, -r1
mul r1.xyz, r1, r0.w
mov oC0, r1
"""


def premultiplied_alpha():
    # (c x a) >> 8: the product scaled by 255/256, rounded down by half a step before the write.
    return SAMPLE0 + f"""mul r1.xyz, r0, r0.w
mul r2.x, {INV256}, {N255}
mul r1.xyz, r1, r2.x
rcp r2.y, {N255}
mad r1.xyz, r2.y, -{HALF}, r1
mov r1.w, r0.w
mov oC0, r1
"""


def interpolated_alpha():
    # c x 255 / a limited to 255; a pixel without alpha becomes 0 in every channel.
    return SAMPLE0 + unpremultiply() + f"""mov r2, {ZERO}
cmp r1, -r0.w, r2, r1
mov oC0, r1
"""


def replacement(pma):
    # Exact colour match (within half a step) gives the new colour.
    body = SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += f"""add r2, {cur}, -c0
abs r2, r2
max r2.x, r2.x, r2.y
max r2.x, r2.x, r2.z
max r2.x, r2.x, r2.w
rcp r3.x, {N255}
mad r2.x, r3.x, -{HALF}, r2.x
"""
    new = "c1"
    if pma:
        body += """mul r4.xyz, c1, c1.w
mov r4.w, c1.w
"""
        new = "r4"
    body += f"""cmp r5, r2.x, r0, {new}
mov oC0, r5
"""
    return body


def two_color(pma):
    body = SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += luminance("r2.x", cur, "c0") + f"""mul r2.x, r2.x, {N255}
add r2.x, r2.x, -c0.w
"""
    body += "mov r3, c1\nmov r4, c2\n"
    if pma:
        body += """mul r3.xyz, r3, r3.w
mul r4.xyz, r4, r4.w
"""
    low, high = "r3", "r4"
    body += f"""cmp r5, r2.x, {high}, {low}
mov oC0, r5
"""
    return body


def bright_clip(pma, fill, greater):
    body = SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += luminance("r2.x", cur, "c1")
    # d < 0 exactly when the pixel is clipped.
    if greater:
        body += "add r2, c0.x, -r2.x\n"
    else:
        body += "add r2, r2.x, -c0.x\n"
    if not fill:
        # A clipped pixel leaves the destination as it was.
        body += """texkill r2
mov oC0, r0
"""
        return body
    colour = "c2"
    if pma:
        body += """mul r3.xyz, c2, c2.w
mov r3.w, c2.w
"""
        colour = "r3"
    body += f"""cmp r4, r2.x, r0, {colour}
mov oC0, r4
"""
    return body


# The shared lightness step: q (a colour of lightness one half) brought to lightness L.
def apply_lightness(q, L, dst):
    # L <= 1/2: 2 L q; else q + (1 - q)(2 L - 1).
    return f"""add r9.w, {L}, {L}
mul r9.xyz, {q}, r9.w
add r10.w, r9.w, -{ONE}
add r10.xyz, {ONE}, -{q}
mad r10.xyz, r10, r10.w, {q}
add r8.w, {HALF}, -{L}
cmp {dst}.xyz, r8.w, r9, r10
"""


def max_min(src):
    # r6.x max, r6.y min, r6.z max - min, r6.w max + min.
    return f"""max r6.x, {src}.x, {src}.y
max r6.x, r6.x, {src}.z
min r6.y, {src}.x, {src}.y
min r6.y, r6.y, {src}.z
add r6.z, r6.x, -r6.y
add r6.w, r6.x, r6.y
"""


def saturation_of(L):
    # r7.x = (max - min) / (L <= 1/2 ? max + min : 2 - max - min), 0 when max = min.
    return f"""add r7.y, {TWO}, -r6.w
add r7.z, {HALF}, -{L}
cmp r7.y, r7.z, r6.w, r7.y
max r7.y, r7.y, {TINY}
rcp r7.y, r7.y
mul r7.x, r6.z, r7.y
"""


def pure_from_hue(h6, dst):
    # A fully saturated colour of lightness one half from the hue in sixths (0..6).
    return f"""add r8.x, {h6}, -c29.x
abs r8.x, r8.x
add_sat {dst}.x, r8.x, -{ONE}
add r8.y, {h6}, -{TWO}
abs r8.y, r8.y
add_sat {dst}.y, {TWO}, -r8.y
add r8.z, {h6}, -c29.y
abs r8.z, r8.z
add_sat {dst}.z, {TWO}, -r8.z
"""


HUE_CONSTANTS = "def c29, 3.0, 4.0, 6.0, 0.16666667\n"


def hue_of(src):
    # r5.x = hue in sixths (0..6) of src.rgb, using r6 from max_min; 0 for a grey.
    return f"""max r5.w, r6.z, {TINY}
rcp r5.w, r5.w
add r5.xyz, r6.x, -{src}
mul r5.xyz, r5, r5.w
add r4.x, r5.z, -r5.y
add r4.y, r5.x, -r5.z
add r4.y, r4.y, {TWO}
add r4.z, r5.y, -r5.x
add r4.z, r4.z, c29.y
add r4.w, {src}.y, -r6.x
cmp r4.y, r4.w, r4.y, r4.z
add r4.w, {src}.x, -r6.x
cmp r5.x, r4.w, r4.x, r4.y
add r4.w, r5.x, c29.z
cmp r5.x, r5.x, r5.x, r4.w
mov r4.w, -r6.z
cmp r5.x, r4.w, {ZERO}, r5.x
"""


def brightness_scale(pma):
    body = HUE_CONSTANTS + "def c27, 127.5, 0.0039215686, 0.001, 0.0\n" + SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += max_min(cur)
    # The lightness and the scaled lightness in whole steps, as the integer form keeps them (the
    # range stretches a fraction of a step into many); a thousandth of a step keeps a whole
    # number that the float arithmetic lands just below it from dropping a step.
    body += f"""mad r3.w, r6.w, c27.x, c27.z
frc r3.z, r3.w
add r3.w, r3.w, -r3.z
mul r3.w, r3.w, c27.y
"""
    body += saturation_of("r3.w")
    # The colour's hue at full saturation: (c - min) / (max - min).
    body += f"""max r2.w, r6.z, {TINY}
rcp r2.w, r2.w
add r2.xyz, {cur}, -r6.y
mul r2.xyz, r2, r2.w
add r2.xyz, r2, -{HALF}
mad r2.xyz, r2, r7.x, {HALF}
add r3.w, r3.w, -c0.x
mul_sat r3.w, r3.w, c0.y
mad r3.w, r3.w, {N255}, c27.z
frc r3.z, r3.w
add r3.w, r3.w, -r3.z
mul r3.w, r3.w, c27.y
"""
    body += apply_lightness("r2", "r3.w", "r1")
    if pma:
        body += "mul r1.xyz, r1, r0.w\n"
    body += """mov r1.w, r0.w
mov oC0, r1
"""
    return body


def hsb_brighten(src, dst):
    # c0.z > 0: c + (1 - c) k; else c (1 + k).
    return f"""add r2.xyz, {ONE}, -{src}
mad r2.xyz, r2, c0.z, {src}
add r3.x, {ONE}, c0.z
mul r3.xyz, {src}, r3.x
mov r3.w, -c0.z
cmp {dst}.xyz, r3.w, r3, r2
"""


def hsb_to_hsb(pma):
    # First pass: hue (fraction of a turn), saturation and lightness after the brightness step.
    body = HUE_CONSTANTS + SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += hsb_brighten(cur, "r1")
    body += max_min("r1")
    body += hue_of("r1")
    body += f"""mul r3.w, r6.w, {HALF}
"""
    body += saturation_of("r3.w")
    body += f"""mul r2.x, r5.x, c29.w
min r2.y, r7.x, {ONE}
mov r2.z, r3.w
mov r2.w, r0.w
mov oC0, r2
"""
    return body


def hsb_from_hsb(pma):
    # Second pass: turn the hue, scale the saturation, rebuild the colour.
    body = HUE_CONSTANTS + SAMPLE0
    body += f"""mad r1.x, r0.x, c29.z, c0.x
add r1.y, r1.x, c29.z
cmp r1.x, r1.x, r1.x, r1.y
add r1.y, r1.x, -c29.z
cmp r1.x, r1.y, r1.y, r1.x
"""
    body += pure_from_hue("r1.x", "r2")
    body += f"""add r3.x, {ONE}, c0.y
mul_sat r3.x, r3.x, r0.y
add r2.xyz, r2, -{HALF}
mad r2.xyz, r2, r3.x, {HALF}
"""
    body += apply_lightness("r2", "r0.z", "r1")
    if pma:
        body += "mul r1.xyz, r1, r0.w\n"
    body += """mov r1.w, r0.w
mov oC0, r1
"""
    return body


def hsb_hue_lock(pma):
    # One pass: the brightness step, then the given hue with the pixel's saturation and lightness.
    body = HUE_CONSTANTS + SAMPLE0
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += hsb_brighten(cur, "r1")
    body += max_min("r1")
    body += f"""mul r3.w, r6.w, {HALF}
"""
    body += saturation_of("r3.w")
    body += f"""mov r1.x, c0.x
add r1.y, r1.x, -c29.z
cmp r1.x, r1.y, r1.y, r1.x
"""
    body += pure_from_hue("r1.x", "r2")
    body += f"""add r3.x, {ONE}, c0.y
mul_sat r3.x, r3.x, r7.x
add r2.xyz, r2, -{HALF}
mad r2.xyz, r2, r3.x, {HALF}
"""
    body += apply_lightness("r2", "r3.w", "r1")
    if pma:
        body += "mul r1.xyz, r1, r0.w\n"
    body += """mov r1.w, r0.w
mov oC0, r1
"""
    return body


def table_index(src, dst):
    # dst = (min(floor(src x 256), 255) + 1/2) / 256, the centre of a 256-wide table's texel.
    return f"""mul r8.x, {src}, {N256}
frc r8.y, r8.x
add r8.x, r8.x, -r8.y
min r8.x, r8.x, {N255}
add r8.x, r8.x, {HALF}
mul {dst}, r8.x, {INV256}
"""


def level(pma):
    # Each channel through the input range, then the gamma table (a 256 x 1 graph on s1), then
    # into the output range.
    body = "dcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\n"
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += f"""add r2.xyz, {cur}, -c0.x
mul_sat r2.xyz, r2, c0.y
"""
    for i, ch in enumerate("xyz"):
        body += table_index(f"r2.{ch}", f"r3.x")
        body += f"""mov r3.y, {HALF}
texld r4, r3, s1
mov r5.{ch}, r4.x
"""
    body += """add r6.x, c0.w, -c0.z
mad r5.xyz, r5, r6.x, c0.z
"""
    if pma:
        body += "mul r5.xyz, r5, r0.w\n"
    body += """mov r5.w, r0.w
mov oC0, r5
"""
    return body


def gradient_map(pma, reverse):
    # The luminance picks a column of the gradient graph on s1 (its top row).
    body = "dcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\n"
    cur = "r0"
    if pma:
        body += unpremultiply()
        cur = "r1"
    body += luminance("r2.x", cur, "c0")
    body += f"""mul r2.x, r2.x, {N255}
frc r2.y, r2.x
add r2.x, r2.x, -r2.y
"""
    if reverse:
        body += f"add r2.x, {N255}, -r2.x\n"
    body += f"""mad r2.x, r2.x, {INV256}, {TINY}
mov r2.y, {TINY}
texld r3, r2, s1
"""
    if pma:
        body += "mul r3.xyz, r3, r3.w\n"
    body += "mov oC0, r3\n"
    return body


def down_scale(divisor):
    # The pass samples between texels with linear filtering: each sample is the mean of a 2 x 2
    # block, and the samples at the offsets in c0.. cover the whole block of the divisor.
    offsets = {2: 1, 4: 4, 8: 16}[divisor]
    body = "dcl t0.xy\ndcl_2d s0\n"
    if offsets == 1:
        body += "add r0.xy, t0, c0\ntexld r1, r0, s0\nmov oC0, r1\n"
        return body
    body = f"def c28, {1.0 / offsets:.8f}, 0.0, 0.0, 0.0\n" + body + "mov r2, c31.x\n"
    for k in range(offsets):
        body += f"add r0.xy, t0, c{k}\ntexld r1, r0, s0\nadd r2, r2, r1\n"
    body += "mul r2, r2, c28.x\nmov oC0, r2\n"
    return body


def gauss(width):
    # Weight j (c1..c4) covers the distances 2j - 1 and 2j on both sides; the offsets in c5..
    # fall between those two texels, so that linear filtering takes their mean.
    n = width // 2
    body = "dcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r1, r0, c1.x\n"
    for j in range(1, n):
        w = f"c{1 + j // 4}.{'xyzw'[j % 4]}"
        body += f"""add r2.xy, t0, c{5 + j}
add r3.xy, t0, -c{5 + j}
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, {w}, r1
"""
    body += "mov oC0, r1\n"
    return body


# ---- Graph blend (source on s0/t0, blend graph on s1/t1, c0 the ratio) ----

BLEND_SAMPLES = """dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
"""


def blend_formula(t, x, y, f):
    """f.xyz = the formula of straight blend type t between colours x and y (r6..r10 free)."""
    if t == 0:
        return f"mov {f}.xyz, {y}\n"
    if t == 2:
        return f"mul {f}.xyz, {x}, {y}\n"
    if t == 3:
        return f"add {f}.xyz, {x}, -{y}\nmax {f}.xyz, {f}, {ZERO}\n"
    if t == 4:
        return f"add_sat {f}.xyz, {x}, {y}\n"
    if t == 5:
        return f"""add r6.xyz, {ONE}, -{x}
add r7.xyz, {ONE}, -{y}
mul r6.xyz, r6, r7
add {f}.xyz, {ONE}, -r6
"""
    if t in (6, 12):
        chooser = x if t == 6 else y
        # below one half: 2 x y; else 2 (x + y - x y) - 1
        return f"""mul r6.xyz, {x}, {y}
add r6.xyz, r6, r6
add r7.xyz, {x}, {y}
mad r7.xyz, {x}, -{y}, r7
mad_sat r7.xyz, r7, {TWO}, -{ONE}
rcp r8.x, {N255}
mad r8.xyz, r8.x, -c28.x, {chooser}
cmp {f}.xyz, r8, r7, r6
"""
    if t == 7:
        # x / (1 - y), limited to 1; 1 where y is 1
        return f"""add r6.xyz, {ONE}, -{y}
max r7.x, r6.x, {TINY}
max r7.y, r6.y, {TINY}
max r7.z, r6.z, {TINY}
rcp r8.x, r7.x
rcp r8.y, r7.y
rcp r8.z, r7.z
mul_sat r8.xyz, {x}, r8
mov r9.xyz, -r6
cmp {f}.xyz, r9, {ONE}, r8
"""
    if t == 8:
        # 1 + (x - 1) 256 / (255 y + 1), at least 0
        return f"""mad r6.xyz, {y}, {N255}, {ONE}
rcp r7.x, r6.x
rcp r7.y, r6.y
rcp r7.z, r6.z
mul r7.xyz, r7, {N256}
add r8.xyz, {x}, -{ONE}
mad_sat {f}.xyz, r8, r7, {ONE}
"""
    if t == 9:
        return f"min {f}.xyz, {x}, {y}\n"
    if t == 10:
        return f"max {f}.xyz, {x}, {y}\n"
    if t == 11:
        # x raised to 2 (1 - y) below one half, else to 1 / (2 y)
        body = f"""add r6.xyz, {ONE}, -{y}
add r6.xyz, r6, r6
add r7.xyz, {y}, {y}
max r7.xyz, r7, {TINY}
rcp r8.x, r7.x
rcp r8.y, r7.y
rcp r8.z, r7.z
rcp r9.x, {N255}
mad r9.xyz, r9.x, -c28.x, {y}
cmp r6.xyz, r9, r8, r6
"""
        for ch in "xyz":
            body += f"pow r10.{ch}, {x}.{ch}, r6.{ch}\n"
        body += f"mov_sat {f}.xyz, r10\n"
        return body
    if t == 13:
        # x + y - 2 x y
        return f"""add r6.xyz, {x}, {y}
mul r7.xyz, {x}, {y}
mad_sat {f}.xyz, r7, -{TWO}, r6
"""
    raise ValueError(t)


BLEND_TYPES = {
    0: "Normal", 2: "Multiple", 3: "Difference", 4: "Add", 5: "Screen", 6: "Overlay",
    7: "Dodge", 8: "Burn", 9: "Darken", 10: "Lighten", 11: "SoftLight", 12: "HardLight",
    13: "Exclusion", 14: "Normal_AlphaCh", 15: "Add_AlphaCh", 16: "Multiple_AOnly",
}
BLEND_CONSTANTS = "def c28, 127.5, 0.0039215686, 0.001, 0.0\n"


def blend(t, pma):
    body = BLEND_CONSTANTS + BLEND_SAMPLES
    # x = source colour (r2), y = blend colour (r3), straight in either form.
    if pma:
        body += unpremultiply("r0", "r2") + unpremultiply("r1", "r3")
    else:
        body += "mov r2, r0\nmov r3, r1\n"
    # a = blend alpha x ratio
    body += "mul r4.x, r1.w, c0.x\n"
    if t <= 13:
        body += blend_formula(t, "r2", "r3", "r5")
        body += """add r5.xyz, r5, -r2
mad r5.xyz, r5, r4.x, r2
"""
        if pma:
            body += "mul r5.xyz, r5, r0.w\n"
        body += "mov r5.w, r0.w\nmov oC0, r5\n"
        return body
    if t in (14, 15):
        # A' = sA (1 - a) + a
        body += f"""add r4.y, {ONE}, -r4.x
mul r4.z, r0.w, r4.y
add r4.w, r4.z, r4.x
"""
        if t == 15:
            # The combined alpha in whole steps, as the integer form divides by it: with small
            # alphas a fraction of a step changes the quotient by several.
            body += f"""mad r4.w, r4.w, {N255}, c28.z
frc r6.y, r4.w
add r4.w, r4.w, -r6.y
mul r4.w, r4.w, c28.y
"""
        body += f"""max r6.x, r4.w, {TINY}
rcp r6.x, r6.x
"""
        if t == 14:
            body += "mul r5.xyz, r2, r4.z\nmad r5.xyz, r3, r4.x, r5\n"
        else:
            body += "mul r5.xyz, r2, r0.w\nmad r5.xyz, r3, r4.x, r5\n"
        body += "mul_sat r5.xyz, r5, r6.x\n"
        if pma:
            body += "mul r5.xyz, r5, r4.w\n"
        body += "mov r5.w, r4.w\nmov oC0, r5\n"
        return body
    if t == 16:
        # alpha: sA + (bA sA - sA) ratio; colours kept (re-premultiplied in the other form)
        body += f"""mul r4.y, r1.w, r0.w
add r4.y, r4.y, -r0.w
mad r4.w, r4.y, c0.x, r0.w
"""
        if pma:
            body += "mul r5.xyz, r2, r4.w\n"
        else:
            body += "mov r5.xyz, r2\n"
        body += "mov r5.w, r4.w\nmov oC0, r5\n"
        return body
    raise ValueError(t)


# ---- RGBA select mix (source on s0, the other graph on s1, c1 the selectors + 0.5) ----

CHANNELS = "xyzw"
LETTERS = "RGBA"


def rgba_mix_named(colour, alpha_letter, pma, triple):
    """Red, green and blue from the source (its R, G, B, or one channel three times) and alpha
    from the other graph's channel. The channels are copied as stored in either form, as the
    software mix copies bytes."""
    body = BLEND_SAMPLES
    src, other = "r0", "r1"
    a = CHANNELS[LETTERS.index(alpha_letter)]
    if triple:
        c = CHANNELS[colour]
        body += f"mov r4.xyz, {src}.{c}\n"
    else:
        body += f"mov r4.xyz, {src}\n"
    body += f"mov r4.w, {other}.{a}\n"
    body += "mov oC0, r4\n"
    return body


def rgba_mix_general(pma):
    """Each output channel picks one of the eight channels of the two graphs by its selector:
    0-3 the source's red, green, blue, alpha, 4-7 the other graph's; codes from 8 give 0 for
    8-11 and 1 for 12-15. Bytes are copied as stored in either form."""
    body = "def c29, 1.0, 2.0, 3.0, 4.0\ndef c28, 5.0, 6.0, 7.0, 8.0\ndef c27, 12.0, 0.0, 0.0, 0.0\n"
    body += BLEND_SAMPLES
    body += "mov r2, r0\nmov r3, r1\nmov r7, c1\n"
    # Walk the codes upwards: r4 holds for each output channel the value of the largest code not
    # above its selector.
    values = [("r2.x", None), ("r2.y", "c29.x"), ("r2.z", "c29.y"), ("r2.w", "c29.z"),
              ("r3.x", "c29.w"), ("r3.y", "c28.x"), ("r3.z", "c28.y"), ("r3.w", "c28.z"),
              ("c31.x", "c28.w"), ("c31.y", "c27.x")]
    body += f"mov r4, {values[0][0]}\n"
    for value, code in values[1:]:
        body += f"add r5, r7, -{code}\nmov r6, {value}\ncmp r4, r5, r6, r4\n"
    body += "mov oC0, r4\n"
    return body


# ---- YUV to RGB (luma in the blue byte; the chroma graph holds U in blue and V in green) ----

# c28.x: the chroma's centre, 128 on the 0..255 scale (the software's U - 128, V - 128); one half
# would shift every chroma sample by half a step.
YUV_CONSTANTS = "def c29, 1.772, 0.344, 0.714, 1.402\ndef c28, 0.50196078, 0.0, 0.0, 0.0\n"
CHROMA_CENTRE = "c28.x"


def yuv_to_rgb(Y, U, V, dst):
    # dst.rgb from the luma and the two chroma values.
    return f"""add r6.x, {U}, -{CHROMA_CENTRE}
add r6.y, {V}, -{CHROMA_CENTRE}
mad_sat {dst}.z, r6.x, c29.x, {Y}
mad {dst}.y, r6.x, -c29.y, {Y}
mad_sat {dst}.y, r6.y, -c29.z, {dst}.y
mad_sat {dst}.x, r6.y, c29.w, {Y}
"""


def yuv_with_uv_graph(alpha):
    # c0.xy turn the source's coordinates into the chroma graph's and c3.xy move them so that the
    # rectangle's first pixel takes the chroma graph's first sample (the samples are counted from
    # the chroma graph's corner in step with the rectangle's pixels); c4.xy, the last sample of the
    # colour picture's chroma, holds the pixels past the last whole block there. In the alpha form
    # the alpha picture lies c0.z (source) and c0.w (chroma) to the right.
    body = YUV_CONSTANTS + "dcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\n"
    body += "mad r1.xy, t0, c0, c3\nmin r1.xy, r1, c4\ntexld r2, r1, s1\n"
    body += yuv_to_rgb("r0.z", "r2.z", "r2.y", "r4")
    if alpha:
        body += """add r3.x, t0.x, c0.z
mov r3.y, t0.y
add r5.x, r1.x, c0.w
mov r5.y, r1.y
texld r3, r3, s0
texld r5, r5, s1
add r6.z, r5.y, -c28.x
mad_sat r4.w, r6.z, c29.w, r3.z
"""
    else:
        body += f"mov r4.w, {ONE}\n"
    body += "mov oC0, r4\n"
    return body


def yuv_single_graph(alpha):
    # One graph holding every pixel's luma (blue), U (green) and V (red); in the alpha form the
    # alpha picture lies c0.z to the right.
    body = YUV_CONSTANTS + "dcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
    body += yuv_to_rgb("r0.z", "r0.y", "r0.x", "r4")
    if alpha:
        body += """add r3.x, t0.x, c0.z
mov r3.y, t0.y
texld r3, r3, s0
add r6.z, r3.x, -c28.x
mad_sat r4.w, r6.z, c29.w, r3.z
"""
    else:
        body += f"mov r4.w, {ONE}\n"
    body += "mov oC0, r4\n"
    return body


# ---- Bicubic resampling (Catmull-Rom) ----


def bicubic():
    # t0..t3: column -1.5 texels at rows -1.5 .. 1.5; t4..t7: column -0.5; the two columns to the
    # right are c1.x (two texels) further. c0.xy is the texture size: the fraction of the sample
    # position between texel centres weighs the taps.
    body = "dcl t0.xy\ndcl t1.xy\ndcl t2.xy\ndcl t3.xy\ndcl t4.xy\ndcl t5.xy\ndcl t6.xy\ndcl t7.xy\n"
    body += "dcl_2d s0\n"
    body += "def c29, -0.5, 1.5, -2.5, 0.0\ndef c28, -1.5, 2.0, 0.5, 0.0\n"
    # f = frc(t0 x size): x in r0.x, y in r0.y
    body += "mul r0.xy, t0, c0\nfrc r0.xy, r0\n"
    # weights: r1 for x (taps 0..3 in x, y, z, w), r2 for y
    for f, w in (("r0.x", "r1"), ("r0.y", "r2")):
        body += f"""mul r3.x, {f}, {f}
mul r3.y, r3.x, {f}
mul r4.x, r3.y, c29.x
add r4.x, r4.x, r3.x
mad {w}.x, {f}, c29.x, r4.x
mul r4.y, r3.y, c29.y
mad {w}.y, r3.x, c29.z, r4.y
add {w}.y, {w}.y, {ONE}
mul r4.z, r3.y, c28.x
mad r4.z, r3.x, c28.y, r4.z
mad {w}.z, {f}, c28.z, r4.z
mul r4.w, r3.y, c28.z
mad {w}.w, r3.x, -c28.z, r4.w
"""
    coords = ["t0", "t1", "t2", "t3"], ["t4", "t5", "t6", "t7"]
    body += "mov r5, c31.x\n"
    for row in range(4):
        a, b = coords[0][row], coords[1][row]
        body += f"""add r6.xy, {a}, c1
add r7.xy, {b}, c1
texld r8, {a}, s0
texld r9, {b}, s0
texld r6, r6, s0
texld r7, r7, s0
mul r10, r8, r1.x
mad r10, r9, r1.y, r10
mad r10, r6, r1.z, r10
mad r10, r7, r1.w, r10
mad r5, r10, r2.{"xyzw"[row]}, r5
"""
    body += "mov_sat oC0, r5\n"
    return body


# ---- Lanczos-3 resampling, one direction per pass ----

# The weight of tap m (m = -2..3, f the sample position's distance past the centre of tap 0) is
# L(f - m) = sinc(f - m) sinc((f - m) / 3). As sin(pi (f - m)) = (-1)^m sin(pi f), every weight
# shares the factor 3 sin(pi f) / pi^2, which the normalisation to a sum of 1 removes:
#   w(m) ~ (-1)^m sin(t - pi m / 3) / (f - m)^2,  t = pi f / 3,
# and sin(t - pi m / 3) = sin t cos(pi m / 3) - cos t sin(pi m / 3) needs only sin t and cos t
# over 0..pi/3, where short series are exact to a millionth.
LANCZOS_CONSTANTS = """def c29, -2.0, -1.0, 0.0, 1.0
def c28, 2.0, 3.0, 0.00001, 1.04719755
def c27, -0.50000000, -0.50000000, 1.00000000, -0.50000000
def c25, 0.86602540, -0.86602540, -0.00000000, 0.86602540
def c24, -0.50000000, 1.00000000, 0.0, 0.0
def c23, -0.86602540, 0.00000000, 0.0, 0.0
def c22, 0.0, 0.0000248015873, 0.0, 0.0
def c21, -0.000198412698, -0.00138888889, 0.0, 0.0
def c20, 0.00833333333, 0.0416666667, 0.0, 0.0
def c19, -0.166666667, -0.5, 0.0, 0.0
"""


def lanczos3():
    """One direction of a separable Lanczos-3 over 6 point-sampled texels; the pass runs once
    across and once down. c0 = (texture size s along the direction, 1 / s, the first and the
    last texel centre of the picture along it in texture units); c1 = (1, 0) across, (0, 1) down;
    c2 = (-2, -1, 0, 1) / s and c3 = (2, 3) / s, the taps' distances from tap 0; c4 = (scale,
    offset) of the written value. Taps beyond the picture read its edge texel, as a clamped
    texture address would. The kernel overshoots below 0 and above 1 by up to 0.27, which
    the 8-bit work graph between the passes would cut: the first pass writes the value brought
    into range (c4 = (1 / 1.6, 0.3 / 1.6)) and the second, as its weights sum to 1, brings its
    result back (c4 = (1.6, -0.3))."""
    body = LANCZOS_CONSTANTS + "dcl t0.xy\ndcl_2d s0\n"
    # r4.x the sample position along the direction, r1.x the fraction f, r0.x f in texture units.
    body += f"""mul r4.xy, t0, c1
add r4.x, r4.x, r4.y
mul r0.x, r4.x, c0.x
add r0.x, r0.x, -{HALF}
frc r1.x, r0.x
mul r0.x, r1.x, c0.y
"""
    # r2 (taps -2..1) and r3.xy (taps 2, 3): the taps' offsets from the sample position, kept
    # within the picture.
    body += """add r2, c2, -r0.x
add r3.xy, c3, -r0.x
add r5.x, c0.z, -r4.x
add r5.y, c0.w, -r4.x
max r2, r2, r5.x
min r2, r2, r5.y
max r3.xy, r3, r5.x
min r3.xy, r3, r5.y
"""
    # sin t (r5.z) and cos t (r6.y); f kept off 0, where the shared factor would be 0 / 0.
    body += f"""max r1.x, r1.x, c28.z
mul r5.x, r1.x, c28.w
mul r5.y, r5.x, r5.x
mad r6.xy, r5.y, c22, c21
mad r6.xy, r6, r5.y, c20
mad r6.xy, r6, r5.y, c19
mad r6.xy, r6, r5.y, {ONE}
mul r5.z, r6.x, r5.x
"""
    # The weights: r9 taps -2..1, r10.xy taps 2, 3, then their sum brought to 1.
    body += f"""add r7, r1.x, -c29
mul r7, r7, r7
rcp r8.x, r7.x
rcp r8.y, r7.y
rcp r8.z, r7.z
rcp r8.w, r7.w
mul r9, c27, r5.z
mad r9, c25, r6.y, r9
mul r9, r9, r8
add r7.xy, r1.x, -c28
mul r7.xy, r7, r7
rcp r8.x, r7.x
rcp r8.y, r7.y
mul r10.xy, c24, r5.z
mad r10.xy, c23, r6.y, r10
mul r10.xy, r10, r8
dp4 r7.x, r9, {ONE}
add r7.x, r7.x, r10.x
add r7.x, r7.x, r10.y
rcp r7.x, r7.x
mul r9, r9, r7.x
mul r10.xy, r10, r7.x
"""
    taps = [("r2.x", "r9.x"), ("r2.y", "r9.y"), ("r2.z", "r9.z"), ("r2.w", "r9.w"),
            ("r3.x", "r10.x"), ("r3.y", "r10.y")]
    for k, (offset, weight) in enumerate(taps):
        body += f"mad r8.xy, c1, {offset}, t0\ntexld r8, r8, s0\n"
        body += f"mul r0, r8, {weight}\n" if k == 0 else f"mad r0, r8, {weight}, r0\n"
    return body + "mad_sat r0, r0, c4.x, c4.y\nmov oC0, r0\n"


def main():
    folder = output_folder(sys.argv[1] if len(sys.argv) > 1 else ".")
    sfx = lambda p: "_PMA" if p else ""
    write(folder, "Mono.pso", mono())
    for p in (0, 1):
        write(folder, f"Invert{sfx(p)}.pso", invert(p))
        write(folder, f"Replacement{sfx(p)}.pso", replacement(p))
        write(folder, f"TwoColor{sfx(p)}.pso", two_color(p))
        write(folder, f"BrightnessScale{sfx(p)}.pso", brightness_scale(p))
        write(folder, f"Level{sfx(p)}.pso", level(p))
        write(folder, f"Hsb_RGB_TO_HSB{sfx(p)}.pso", hsb_to_hsb(p))
        write(folder, f"Hsb_HSB_TO_RGB{sfx(p)}.pso", hsb_from_hsb(p))
        write(folder, f"Hsb_HSB_HLOCK{sfx(p)}.pso", hsb_hue_lock(p))
        for r in (0, 1):
            write(folder, f"GradientMap{'Rev' if r else ''}{sfx(p)}.pso", gradient_map(p, r))
        for fill in (0, 1):
            for greater in (0, 1):
                name = f"BrightClip{'Fill' if fill else ''}{'Greater' if greater else 'Less'}"
                write(folder, f"{name}{sfx(p)}.pso", bright_clip(p, fill, greater))
        for t, name in BLEND_TYPES.items():
            write(folder, f"BasBF_{name}{sfx(p)}.pso", blend(t, p))
        write(folder, f"RGBAMix_Base{sfx(p)}.pso", rgba_mix_general(p))
        for a in LETTERS:
            write(folder, f"RGBAMix_SRSGSBB{a}{sfx(p)}.pso", rgba_mix_named(0, a, p, False))
            for c in range(3):
                l = LETTERS[c]
                write(folder, f"RGBAMix_S{l}S{l}S{l}B{a}{sfx(p)}.pso",
                      rgba_mix_named(c, a, p, True))
    write(folder, "PremultipliedAlpha.pso", premultiplied_alpha())
    write(folder, "InterpolatedAlpha.pso", interpolated_alpha())
    for d in (2, 4, 8):
        write(folder, f"DownScaleX{d}.pso", down_scale(d))
    for w in (8, 16, 32):
        write(folder, f"Gauss_{w:02d}Pixel_PS.pso", gauss(w))
    write(folder, "Y2uv2ToRgb.pso", yuv_single_graph(0))
    write(folder, "Y2uv2ToRgb_RRA.pso", yuv_single_graph(1))
    write(folder, "Y2uv1ToRgb.pso", yuv_with_uv_graph(0))
    write(folder, "Y2uv1ToRgb_RRA.pso", yuv_with_uv_graph(1))
    write(folder, "Bicubic.pso", bicubic())
    write(folder, "Lanczos3.pso", lanczos3())


if __name__ == "__main__":
    main()
