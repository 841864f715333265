#!/usr/bin/env python3
"""Writes the Direct3D 11 filter and graph-blend pixel programs as shader-model 4.0 assembly.

The Direct3D 11 programs compute exactly what the Direct3D 9 ones compute (which match the
software kernels), so their arithmetic is not written twice: this generator takes the programs of
`tools/d3d9filtershaders/make_filter_shaders.py` and translates them instruction by instruction.
Where the Direct3D 11 passes send their values in another register order (Gauss, DownScale,
Bicubic, the RGBA-mix selectors, the channel selectors of the YUV conversion) or have a program of
their own (the one-pass Hsb, Lanczos3, the
ambient occlusion and the float colour scale), the program is written here in the same dialect
and translated the same way. Run by the build when it is configured:

    python3 tools/d3d11filtershaders/make_filter_shaders.py OUTPUT-FOLDER

It writes
    OUTPUT-FOLDER/named/NAME.asm     one plain program per file, archived under NAME ("Mono.pso")
    OUTPUT-FOLDER/numbered/rgbamix.asm  the template of the 512 precompiled RGBA-mix programs
    OUTPUT-FOLDER/filter.slots       their slot list, slot p + 2 (a + 4 (b + 4 (g + 4 r)))

The dialect translated: shader-model 2.0 instructions without its limits. cN is register N of the
graph-filter constant buffer (slot 3), unless a `def` gives it literal values; tN is texture
coordinate pair N (the stretch copy's first, second or, with caller corners, eight pairs); sN is
texture and sampler N; r0..r14 are temporaries (r15 is the translator's own); oC0 the colour out.
"""
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from tool_files import output_folder, write_output_file  # noqa: E402
_spec = importlib.util.spec_from_file_location(
    "d3d9filters", os.path.join(HERE, "..", "d3d9filtershaders", "make_filter_shaders.py"))
d9 = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(d9)

SWIZZLE = "xyzw"
SCRATCH = "r15"


def float_text(v):
    """A float literal the assembler reads as a float (it always has a point or an exponent)."""
    if v != v or v in (float("inf"), float("-inf")):
        raise SystemExit(f"no literal for {v}")
    text = repr(float(v))
    return text if ("." in text or "e" in text) else text + ".0"


def full_swizzle(s):
    """A source swizzle of 1 to 4 letters as four, the last letter repeated."""
    if not s:
        return "xyzw"
    s = s.replace("r", "x").replace("g", "y").replace("b", "z").replace("a", "w")
    return (s + s[-1] * 4)[:4]


class Translator:
    def __init__(self, coords):
        self.coords = coords  # 2 (simple transfer) or 8 (caller corners)
        self.defs = {}
        self.used_coords = set()
        self.used_samplers = set()
        self.used_constants = False
        self.temps = 0
        self.body = []

    def source(self, text):
        text = text.strip()
        negate = text.startswith("-")
        if negate:
            text = text[1:]
        m = re.match(r"^([a-zA-Z]+)(\d+)(?:\.([xyzwrgba]{1,4}))?$", text)
        if not m:
            raise SystemExit(f"cannot read operand '{text}'")
        kind, index, swz = m.group(1), int(m.group(2)), full_swizzle(m.group(3))
        sign = "-" if negate else ""
        if kind == "c" and index in self.defs:
            values = self.defs[index]
            picked = [-values[SWIZZLE.index(c)] if negate else values[SWIZZLE.index(c)]
                      for c in swz]
            return "l(" + ", ".join(float_text(v) for v in picked) + ")"
        if kind == "c":
            self.used_constants = True
            return f"{sign}cb3[{index}].{swz}"
        if kind == "r":
            self.temps = max(self.temps, index + 1)
            return f"{sign}r{index}.{swz}"
        if kind == "t":
            if index >= self.coords:
                raise SystemExit(f"texture coordinates t{index} beyond {self.coords}")
            self.used_coords.add(index)
            return f"{sign}v{index + 1}.{swz}"
        raise SystemExit(f"cannot read operand '{text}'")

    def destination(self, text):
        text = text.strip()
        if text.startswith("oC0"):
            mask = text[4:] if text.startswith("oC0.") else "xyzw"
            return f"o0.{mask}"
        m = re.match(r"^r(\d+)(?:\.([xyzw]{1,4}))?$", text)
        if not m:
            raise SystemExit(f"cannot write operand '{text}'")
        self.temps = max(self.temps, int(m.group(1)) + 1)
        return f"r{m.group(1)}.{m.group(2) or 'xyzw'}"

    def emit(self, line):
        self.body.append(line)

    def line(self, line):
        line = line.split(";")[0].split("//")[0].strip()
        if not line or line.startswith("ps_") or line.startswith("dcl"):
            if line.startswith("dcl_2d s"):
                self.used_samplers.add(int(line[len("dcl_2d s"):]))
            return
        op, _, rest = line.partition(" ")
        args = [a.strip() for a in rest.split(",")] if rest else []
        if op == "def":
            self.defs[int(args[0][1:])] = [float(a) for a in args[1:5]]
            return
        sat = op.endswith("_sat")
        base = op[:-4] if sat else op
        suffix = "_sat" if sat else ""
        if base in ("mov", "add", "mul", "mad", "min", "max", "frc", "dp3", "dp4"):
            dst = self.destination(args[0])
            srcs = [self.source(a) for a in args[1:]]
            self.emit(f"{base}{suffix} {dst}, " + ", ".join(srcs))
        elif base == "abs":
            dst = self.destination(args[0])
            src = self.source(args[1])
            if src.startswith("-"):
                src = src[1:]
            self.emit(f"mov{suffix} {dst}, |{src}|")
        elif base == "rcp":
            dst = self.destination(args[0])
            self.emit(f"div{suffix} {dst}, l(1.0, 1.0, 1.0, 1.0), {self.source(args[1])}")
        elif base == "cmp":
            # a >= 0 ? b : c, component by component.
            dst = self.destination(args[0])
            mask = dst.split(".")[1]
            a, b, c = (self.source(x) for x in args[1:4])
            self.emit(f"ge {SCRATCH}.{mask}, {a}, l(0.0, 0.0, 0.0, 0.0)")
            self.emit(f"movc{suffix} {dst}, {SCRATCH}.xyzw, {b}, {c}")
        elif base == "texld":
            dst = self.destination(args[0])
            coord = self.source(args[1])
            unit = int(args[2].strip()[1:])
            self.used_samplers.add(unit)
            coord = coord.rsplit(".", 1)[0] + "." + coord.rsplit(".", 1)[1][:2] + "xx"
            self.emit(f"sample{suffix} {dst}, {coord}, t{unit}.xyzw, s{unit}")
        elif base == "texkill":
            # Discards the pixel when any of x, y, z is negative.
            src = self.source(args[0])
            self.emit(f"lt {SCRATCH}.xyz, {src}, l(0.0, 0.0, 0.0, 0.0)")
            self.emit(f"or {SCRATCH}.x, {SCRATCH}.x, {SCRATCH}.y")
            self.emit(f"or {SCRATCH}.x, {SCRATCH}.x, {SCRATCH}.z")
            self.emit(f"discard_nz {SCRATCH}.x")
        elif base == "pow":
            # |a| to the power b: exp(b log |a|), 0 for a = 0 and a positive b.
            dst = self.destination(args[0])
            a = self.source(args[1])
            if a.startswith("-"):
                a = a[1:]
            b = self.source(args[2])
            self.emit(f"log {SCRATCH}.x, |{a}|")
            self.emit(f"mul {SCRATCH}.x, {SCRATCH}.xxxx, {b}")
            self.emit(f"exp{suffix} {dst}, {SCRATCH}.xxxx")
        else:
            raise SystemExit(f"no translation for '{line}'")

    def text(self):
        out = ["ps_4_0", ".isgn SV_Position 0 v0 xyzw"]
        for k in range(self.coords):
            out.append(f".isgn TEXCOORD {k} v{k + 1} xy")
        out.append(".osgn SV_Target 0 o0 xyzw")
        out.append("dcl_globalFlags refactoringAllowed")
        if self.used_constants:
            out.append("dcl_constantbuffer cb3[80], immediateIndexed")
        for s in sorted(self.used_samplers):
            out.append(f"dcl_sampler s{s}, mode_default")
        for s in sorted(self.used_samplers):
            out.append(f"dcl_resource_texture2d (float,float,float,float) t{s}")
        for k in sorted(self.used_coords):
            out.append(f"dcl_input_ps linear v{k + 1}.xy")
        out.append("dcl_output o0.xyzw")
        out.append(f"dcl_temps {max(self.temps, 16)}")
        return "\n".join(out + self.body + ["ret"]) + "\n"


def translate(text, coords=2):
    t = Translator(coords)
    for line in text.splitlines():
        t.line(line)
    return t.text()


def program_text(body, header=d9.HEADER, coords=2):
    return translate(header + body, coords)


def write(folder, name, body, header=d9.HEADER, coords=2):
    write_output_file(os.path.join(folder, name + ".asm"), program_text(body, header, coords))


# ---- Programs whose registers differ from the Direct3D 9 ones ----


def down_scale(divisor):
    # As on Direct3D 9, but offset k sits in the half k mod 2 of register k / 2.
    offsets = {2: 1, 4: 4, 8: 16}[divisor]
    body = "dcl t0.xy\ndcl_2d s0\n"

    def offset(k):
        return f"c{k // 2}.{'xy' if k % 2 == 0 else 'zw'}"

    if offsets == 1:
        return body + f"add r0.xy, t0, {offset(0)}\ntexld r1, r0, s0\nmov oC0, r1\n"
    body = f"def c28, {1.0 / offsets:.8f}, 0.0, 0.0, 0.0\n" + body + "mov r2, c31.x\n"
    for k in range(offsets):
        body += f"add r0.xy, t0, {offset(k)}\ntexld r1, r0, s0\nadd r2, r2, r1\n"
    return body + "mul r2, r2, c28.x\nmov oC0, r2\n"


def gauss(width):
    # As on Direct3D 9: weight j in float j (c0..c3), offset pair j in floats 16 + 2j.
    n = width // 2
    body = "dcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r1, r0, c0.x\n"
    for j in range(1, n):
        w = f"c{j // 4}.{'xyzw'[j % 4]}"
        o = f"c{4 + j // 2}.{'xy' if j % 2 == 0 else 'zw'}"
        body += f"""add r2.xy, t0, {o}
add r3.xy, t0, -{o}
texld r4, r2, s0
texld r5, r3, s0
add r4, r4, r5
mad r1, r4, {w}, r1
"""
    return body + "mov oC0, r1\n"


def catmull_rom_weights(f, dst):
    """dst = the Catmull-Rom weights of the taps -1..2 for a sample f (0..1) texels past the
    centre of tap 0 (the Direct3D 9 program's weights). r9, r10 free."""
    return f"""mul r9.x, {f}, {f}
mul r9.y, r9.x, {f}
mul r10.x, r9.y, c29.x
add r10.x, r10.x, r9.x
mad {dst}.x, {f}, c29.x, r10.x
mul r10.y, r9.y, c29.y
mad r10.y, r9.x, c29.z, r10.y
add {dst}.y, r10.y, c31.y
mul r10.z, r9.y, c28.x
mad r10.z, r9.x, c28.y, r10.z
mad {dst}.z, {f}, c28.z, r10.z
mul r10.w, r9.y, c28.z
mad {dst}.w, r9.x, -c28.z, r10.w
"""


def bicubic():
    """Catmull-Rom over 4 x 4 texels, point sampled at the texel centres. The taps are found from
    t5, the sample position less half a texel in each direction, rather than sampled at the
    caller's offsets, which fall exactly on texel edges where point sampling may take either
    neighbour; c0 = (tw, th, 2 / tw, 0)."""
    taps = [(i, j) for j in range(-1, 3) for i in range(-1, 3)]
    body = "def c29, -0.5, 1.5, -2.5, 0.0\ndef c28, -1.5, 2.0, 0.5, 0.0\n"
    body += tap_offsets(40, taps) + "dcl t5.xy\ndcl_2d s0\n"
    body += """mul r2.xy, t5, c0
frc r1.xy, r2
add r2.xy, r2, -r1
add r2.xy, r2, c31.z
rcp r0.z, c0.x
rcp r0.w, c0.y
mul r0.xy, r2, r0.zw
"""
    body += catmull_rom_weights("r1.x", "r3") + catmull_rom_weights("r1.y", "r5")
    body += "mov r4, c31.x\n"
    for j in range(4):
        body += "mov r2, c31.x\n"
        for i in range(4):
            body += f"""mad r8.xy, r0.zw, c{40 + 4 * j + i}, r0
texld r7, r8, s0
mad r2, r7, r3.{'xyzw'[i]}, r2
"""
        body += f"mad r4, r2, r5.{'xyzw'[j]}, r4\n"
    return body + "mov_sat oC0, r4\n"


def rgba_mix_general(pma):
    # The selectors come in c0.
    return d9.rgba_mix_general(pma).replace("mov r7, c1\n", "mov r7, c0\n")


def hsb_base(pma):
    """The whole adjustment in one pass: the first Direct3D 9 pass's hue, saturation and
    lightness go straight into its second pass instead of through an 8-bit work surface."""
    first = d9.hsb_to_hsb(pma)
    assert first.endswith("mov oC0, r2\n")
    second = d9.hsb_from_hsb(pma)
    prefix = d9.HUE_CONSTANTS + d9.SAMPLE0
    assert second.startswith(prefix)
    return first[: -len("mov oC0, r2\n")] + "mov r0, r2\n" + second[len(prefix):]


def float_color_scale():
    # Each channel times c0 plus c1.
    return d9.SAMPLE0 + "mad oC0, r0, c0, c1\n"


def sin_poly(x, dst):
    """dst = sin(x) for x in 0..pi/2 (odd series terms to x^11). r13, r14 free."""
    return f"""mul r13, {x}, {x}
mad r14, r13, c25.z, c25.y
mad r14, r14, r13, c25.x
mad r14, r14, r13, c24.w
mad r14, r14, r13, c24.z
mul r14, r14, r13
mad {dst}, r14, {x}, {x}
"""


def sinc_poly(x, dst):
    """dst = sin(x) / x for x in 0..pi (series terms to x^14: the odd terms of sin(x) over x, so
    the same coefficients). r13, r14 free."""
    return f"""mul r13, {x}, {x}
mad r14, r13, c23.y, c23.x
mad r14, r14, r13, c25.z
mad r14, r14, r13, c25.y
mad r14, r14, r13, c25.x
mad r14, r14, r13, c24.w
mad r14, r14, r13, c24.z
mad {dst}, r14, r13, c31.y
"""


LANCZOS_CONSTANTS = """def c19, 1.0, -1.0, 1.0, -1.0
def c20, -2.0, -3.0, 1.0, -1.0
def c21, 2.0, 1.0, 0.0, -1.0
def c22, 0.00001, 3.14159265, 0.33333333, 0.0
def c23, 1.6059044e-10, -7.6471637e-13, 0.0, 0.0
def c24, 0.0, 0.0, -0.16666667, 0.0083333333
def c25, -0.00019841270, 2.7557319e-06, -2.5052108e-08, 0.0
"""


def lanczos_weights(f, lo, hi):
    """The six Lanczos-3 weights L(f - m) of the taps m = -2..3, f (0..1) the sample position's
    distance past the centre of tap 0: lo = taps -2..1, hi.xy = taps 2, 3; normalised to sum 1.
    sin(pi (f - m)) is +-sin(pi f), taken from the nearer side of the texel so that the series
    stays accurate; the window sin(pi d / 3) / (pi d / 3) by its own series."""
    return f"""max r7.x, {f}, c22.x
add r7.y, c31.y, -r7.x
min r7.z, r7.x, r7.y
mul r7.z, r7.z, c22.y
""" + sin_poly("r7.z", "r7.w") + f"""add r8, r7.x, c21
add r9.xy, r7.x, c20
mul r10, r8, c22.y
mul r11.xy, r9, c22.y
rcp r12.x, r10.x
rcp r12.y, r10.y
rcp r12.z, r10.z
rcp r12.w, r10.w
mul r12, r12, r7.w
mul {lo}, r12, c19
rcp r12.x, r11.x
rcp r12.y, r11.y
mul r12.xy, r12, r7.w
mul {hi}.xy, r12, c20.zw
mul r10, r10, c22.z
abs r10, r10
""" + sinc_poly("r10", "r12") + f"""mul {lo}, {lo}, r12
mul r11.xy, r11, c22.z
abs r11.xy, r11
""" + sinc_poly("r11.xyyy", "r12") + f"""mul {hi}.xy, {hi}, r12
dp4 r12.x, {lo}, c31.y
add r12.x, r12.x, {hi}.x
add r12.x, r12.x, {hi}.y
rcp r12.x, r12.x
mul {lo}, {lo}, r12.x
mul {hi}.xy, {hi}, r12.x
"""


def tap_offsets(first, pairs):
    """def lines putting the offset pairs in c<first>.. (one pair per register, z and w 0)."""
    return "".join(f"def c{first + k}, {float(i)}, {float(j)}, 0.0, 0.0\n"
                   for k, (i, j) in enumerate(pairs))


def lanczos3():
    """Separable Lanczos-3 over 6 x 6 texels, point sampled. t2 is the sample position less half
    a texel in each direction (the caller's third pair); c0 = (tw, th, 1 / tw, 0)."""
    taps = [(i, j) for j in range(-2, 4) for i in range(-2, 4)]
    body = LANCZOS_CONSTANTS + tap_offsets(40, taps) + "dcl t2.xy\ndcl_2d s0\n"
    # r0.xy the centre of tap 0, r0.zw the texel size, r1.xy the fractions.
    body += """mul r2.xy, t2, c0
frc r1.xy, r2
add r2.xy, r2, -r1
add r2.xy, r2, c31.z
rcp r0.z, c0.x
rcp r0.w, c0.y
mul r0.xy, r2, r0.zw
"""
    body += lanczos_weights("r1.x", "r3", "r4")
    body += lanczos_weights("r1.y", "r5", "r6")
    wx = ["r3.x", "r3.y", "r3.z", "r3.w", "r4.x", "r4.y"]
    wy = ["r5.x", "r5.y", "r5.z", "r5.w", "r6.x", "r6.y"]
    body += "mov r1, c31.x\n"
    for j in range(6):
        body += "mov r2, c31.x\n"
        for i in range(6):
            body += f"""mad r8.xy, r0.zw, c{40 + 6 * j + i}, r0
texld r7, r8, s0
mad r2, r7, {wx[i]}, r2
"""
        body += f"mad r1, r2, {wy[j]}, r1\n"
    return body + "mov_sat oC0, r1\n"


# ---- Ambient occlusion (the kernel is ours: the mode only names what it does) ----

SSAO_TAPS = 16


def ssao():
    """Pass 0: the share of each pixel not occluded, in every channel. The depth is the second
    texture, a tiled noise graph the third (one noise texel per 4 x 4 pixels turns the kernel).
    c0 = (radius in texels, nearest and farthest occluding depth difference, strength);
    c1 = (near, far, tw, th); c10.. the kernel's samples, of which the first 16 are used."""
    body = "def c26, 0.25, %s, 0.0, 0.0\ndef c27, -1.0, 1.0, 0.0, 0.0\n" % (1.0 / SSAO_TAPS)
    body += "dcl t0.xy\ndcl_2d s1\ndcl_2d s2\n"
    body += """texld r0, t0, s1
rcp r2.x, c1.z
rcp r2.y, c1.w
mul r1.xy, t0, c1.zw
mul r1.xy, r1, c26.x
texld r3, r1, s2
mov r4, c31.x
"""
    for k in range(SSAO_TAPS):
        c = 10 + k
        # (x, y) turned by the noise: (x n.x - y n.y, y n.x + x n.y)
        body += f"""mul r5.xy, c{c}, r3.x
mul r6.xy, c{c}.yx, r3.y
mad r5.xy, r6, c27, r5
mul r5.xy, r5, c0.x
mad r5.xy, r5, r2, t0
texld r6, r5, s1
add r6.x, r0.x, -r6.x
add r6.y, r6.x, -c0.y
add r6.z, c0.z, -r6.x
cmp r6.y, r6.y, c31.y, c31.x
cmp r6.z, r6.z, r6.y, c31.x
add r4.x, r4.x, r6.z
"""
    body += """mul r4.x, r4.x, c26.y
mul r4.x, r4.x, c0.w
add_sat r4.x, c31.y, -r4.x
mov r4.yz, r4.x
mov r4.w, c31.y
mov oC0, r4
"""
    return body


def ssao_blur():
    """Pass 1: the occlusion averaged over the 4 x 4 texels around the pixel (c1.xy the size)."""
    offsets = [(i, j) for j in (-1.5, -0.5, 0.5, 1.5) for i in (-1.5, -0.5, 0.5, 1.5)]
    body = "def c26, 0.0625, 0.0, 0.0, 0.0\n" + tap_offsets(40, offsets)
    body += "dcl t0.xy\ndcl_2d s0\nrcp r0.x, c1.x\nrcp r0.y, c1.y\nmov r1, c31.x\n"
    for k in range(16):
        body += f"mad r2.xy, r0, c{40 + k}, t0\ntexld r3, r2, s0\nadd r1, r1, r3\n"
    return body + "mul r1, r1, c26.x\nmov r1.w, c31.y\nmov oC0, r1\n"


def ssao_mix():
    """Pass 2: the colour graph (second texture) toward the occlusion colour c0 by the share
    occluded (from the pass source) times c1.x; the colour's alpha stays."""
    return """dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
add r2.x, c31.y, -r0.x
mul_sat r2.x, r2.x, c1.x
add r3.xyz, c0, -r1
mad r1.xyz, r3, r2.x, r1
mov oC0, r1
"""


# ---- The precompiled RGBA-mix programs ----


def rgba_mix_template():
    """Every output channel copies a channel of the source, as the selectors r, g, b, a (0..3)
    say; the premultiplied forms copy the same bytes."""
    head = ["#switch R 0 1 2 3", "#switch G 0 1 2 3", "#switch B 0 1 2 3", "#switch A 0 1 2 3",
            "#switch P 0 1", "#output rgbamix_r{R}g{G}b{B}a{A}_p{P}"]
    t = Translator(2)
    t.line("dcl_2d s0")
    t.line("texld r0, t0, s0")
    lines = t.text().splitlines()
    assert lines[-1] == "ret"
    body = lines[:-1]
    for out, sel in zip("xyzw", "RGBA"):
        for v in range(4):
            body += [f"#if {sel} == {v}", f"mov o0.{out}, r0.{'xyzw'[v]}", "#endif"]
    return "\n".join(head + body + ["ret"]) + "\n"


def rgba_mix_slots():
    names = []
    for index in range(512):
        p = index & 1
        a = (index >> 1) & 3
        b = (index >> 3) & 3
        g = (index >> 5) & 3
        r = (index >> 7) & 3
        names.append(f"rgbamix_r{r}g{g}b{b}a{a}_p{p}")
    return "\n".join(names) + "\n"


# ---- YUV to RGB with a chroma graph ----


def yuv_with_uv_graph(alpha):
    """As on Direct3D 9, but the channel that holds the luma and the one that holds U come as
    selectors: c1 (luma) and c2 (U), dotted with the texel. A movie's plane graphs are one- and
    two-channel textures (R8_UNORM, R8G8_UNORM), whose first channel is red and whose missing
    channels read 0, where a colour graph holds luma and U in blue; V is the second channel, green,
    in both. c0, c3 and c4 as on Direct3D 9."""
    body = d9.YUV_CONSTANTS + "dcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\n"
    body += "mad r1.xy, t0, c0, c3\nmin r1.xy, r1, c4\ntexld r2, r1, s1\n"
    body += "dp4 r7.x, r0, c1\ndp4 r7.y, r2, c2\n"
    body += d9.yuv_to_rgb("r7.x", "r7.y", "r2.y", "r4")
    if alpha:
        body += f"""add r3.x, t0.x, c0.z
mov r3.y, t0.y
add r5.x, r1.x, c0.w
mov r5.y, r1.y
texld r3, r3, s0
texld r5, r5, s1
dp4 r3.x, r3, c1
add r6.z, r5.y, -{d9.CHROMA_CENTRE}
mad_sat r4.w, r6.z, c29.w, r3.x
"""
    else:
        body += f"mov r4.w, {d9.ONE}\n"
    body += "mov oC0, r4\n"
    return body


# ---- Everything ----


def programs():
    """(name, text) of every named program."""
    sfx = lambda p: "_PMA" if p else ""
    out = [("Mono.pso", program_text(d9.mono()))]
    for p in (0, 1):
        out += [
            (f"Invert{sfx(p)}.pso", program_text(d9.invert(p))),
            (f"Replacement{sfx(p)}.pso", program_text(d9.replacement(p))),
            (f"TwoColor{sfx(p)}.pso", program_text(d9.two_color(p))),
            (f"BrightnessScale{sfx(p)}.pso", program_text(d9.brightness_scale(p))),
            (f"Level{sfx(p)}.pso", program_text(d9.level(p))),
            (f"Hsb_HSB_BASE{sfx(p)}.pso", program_text(hsb_base(p))),
            (f"Hsb_HSB_HLOCK{sfx(p)}.pso", program_text(d9.hsb_hue_lock(p))),
        ]
        for r in (0, 1):
            out.append((f"GradientMap{'Rev' if r else ''}{sfx(p)}.pso",
                        program_text(d9.gradient_map(p, r))))
        for fill in (0, 1):
            for greater in (0, 1):
                name = f"BrightClip{'Fill' if fill else ''}{'Greater' if greater else 'Less'}"
                out.append((f"{name}{sfx(p)}.pso", program_text(d9.bright_clip(p, fill, greater))))
        for t, name in d9.BLEND_TYPES.items():
            out.append((f"BasBF_{name}{sfx(p)}.pso", program_text(d9.blend(t, p))))
        out.append((f"RGBAMix_Base{sfx(p)}.pso", program_text(rgba_mix_general(p))))
        for a in d9.LETTERS:
            out.append((f"RGBAMix_SRSGSBB{a}{sfx(p)}.pso",
                        program_text(d9.rgba_mix_named(0, a, p, False))))
            for c in range(3):
                l = d9.LETTERS[c]
                out.append((f"RGBAMix_S{l}S{l}S{l}B{a}{sfx(p)}.pso",
                            program_text(d9.rgba_mix_named(c, a, p, True))))
    out.append(("PremultipliedAlpha.pso", program_text(d9.premultiplied_alpha())))
    out.append(("InterpolatedAlpha.pso", program_text(d9.interpolated_alpha())))
    for d in (2, 4, 8):
        out.append((f"DownScaleX{d}.pso", program_text(down_scale(d))))
    for w in (8, 16, 32):
        out.append((f"Gauss_{w:02d}Pixel_PS.pso", program_text(gauss(w))))
    out.append(("Y2uv2ToRgb.pso", program_text(d9.yuv_single_graph(0))))
    out.append(("Y2uv2ToRgb_RRA.pso", program_text(d9.yuv_single_graph(1))))
    out.append(("Y2uv1ToRgb.pso", program_text(yuv_with_uv_graph(0))))
    out.append(("Y2uv1ToRgb_RRA.pso", program_text(yuv_with_uv_graph(1))))
    out.append(("Bicubic.pso", program_text(bicubic(), coords=8)))
    out.append(("Lanczos3.pso", program_text(lanczos3(), coords=8)))
    out.append(("FloatColorScale.pso", program_text(float_color_scale())))
    out.append(("SSAO.pso", program_text(ssao())))
    out.append(("SSAO_Blur.pso", program_text(ssao_blur())))
    out.append(("SSAO_MIX.pso", program_text(ssao_mix())))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    named = output_folder(folder, "named")
    numbered = output_folder(folder, "numbered")
    for name, text in programs():
        write_output_file(os.path.join(named, name + ".asm"), text)
    write_output_file(os.path.join(numbered, "rgbamix.asm"), rgba_mix_template())
    write_output_file(os.path.join(folder, "filter.slots"), rgba_mix_slots())


if __name__ == "__main__":
    main()
