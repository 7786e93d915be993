#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions a pixel of the 64-bit Arm row converters, NEON beside scalar, counted in their
# loops' machine code: where no Arm machine is at hand, qemu's times say nothing of an Arm
# processor's, but the instructions each pixel costs carry over.
# Usage: bench/arm64_instructions.sh ARM64_BUILD_DIR
set -euo pipefail
objects=$1/convert/CMakeFiles/velmiro_convert.dir
python3 - "$objects/arm/neon.cpp.o" "$objects/scalar_rows.cpp.o" <<'PY'
import re, subprocess, sys

def loops(path):
    """Each function's innermost loop over pixels: from a backward branch's target to it."""
    text = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "-C", "--no-show-raw-insn", path],
                          capture_output=True, text=True, check=True).stdout
    functions, current = {}, None
    for line in text.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            current = functions.setdefault(head.group(1), [])
            continue
        code = re.match(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*)$", line)
        if code and current is not None:
            current.append((int(code.group(1), 16), code.group(2), code.group(3)))
    found = {}
    for name, lines in functions.items():
        best = None
        for address, op, args in lines:
            target = re.match(r"([0-9a-f]+) <", args)
            conditional = op.startswith("b.") or op in ("cbz", "cbnz", "tbz", "tbnz")
            if not (conditional and target and int(target.group(1), 16) < address):
                continue
            body = [o for a, o, _ in lines if int(target.group(1), 16) <= a <= address]
            # A loop over pixels loads them.
            if any(o.startswith("ld") for o in body):
                best = len(body) if best is None else min(best, len(body))
        if best:
            found[name] = best
    return found

neon, scalar = loops(sys.argv[1]), loops(sys.argv[2])
methods = ["average", "max", "min", "green", "two-colour-average", "two-colour-green"]
print(f"{'method':20} {'bytes':>5} {'scalar':>8} {'neon':>8}   (instructions a pixel)")
for m, name in enumerate(methods):
    for bytes_ in (3, 4):
        n = next(v for k, v in neon.items() if f"convertRow<(velmiro::Method){m}, {bytes_}>" in k)
        s = next(v for k, v in scalar.items()
                 if f"convertRowScalar<(velmiro::Method){m}, {bytes_}>" in k)
        print(f"{name:20} {bytes_:>5} {s:>8} {n / 16:>8.2f}")
PY
