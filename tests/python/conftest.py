# SPDX-License-Identifier: MIT
"""What the tests of the module velmiro share: velmiro-convert beside it, PAM files (which hold
every layout the module takes) written and read here, and the formats' fixtures."""
import os
import pathlib
import subprocess

import numpy as np

CONVERT = os.environ["VELMIRO_CONVERT"]
FIXTURES = pathlib.Path(os.environ["VELMIRO_FORMAT_FIXTURES"])


def pam_of(array):
    """A PAM file of an (h, w, 3 or 4) uint8 or uint16 array."""
    height, width, depth = array.shape
    wide = array.dtype == np.uint16
    header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\n"
              f"MAXVAL {65535 if wide else 255}\nTUPLTYPE {'RGB' if depth == 3 else 'RGB_ALPHA'}"
              "\nENDHDR\n").encode()
    return header + array.astype(">u2" if wide else "u1").tobytes()


def array_of_pam(data):
    fields = {}
    at = 0
    while True:
        end = data.index(b"\n", at)
        line = data[at:end].decode()
        at = end + 1
        if line == "ENDHDR":
            break
        key, _, value = line.partition(" ")
        fields[key] = value
    height, width, depth = (int(fields[k]) for k in ("HEIGHT", "WIDTH", "DEPTH"))
    wide = int(fields["MAXVAL"]) > 255
    samples = np.frombuffer(data[at:], dtype=">u2" if wide else "u1")
    return samples.reshape(height, width, depth).astype(np.uint16 if wide else np.uint8)


def run_convert(*arguments, cwd, stdin=None):
    """velmiro-convert's exit status, standard output and its message."""
    done = subprocess.run([CONVERT, *map(str, arguments)], cwd=cwd, input=stdin,
                          capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr.decode()


def sample_pixels(channels, dtype, width=67, height=23, seed=0):
    """Pixels of the extremes and their neighbours in every combination, then random ones."""
    top = np.iinfo(dtype).max
    edges = np.array([0, 1, 2, 127, 128, top // 2 + 1, top - 1, top], dtype=np.int64)
    index = np.arange(width * height)
    values = np.random.default_rng(seed).integers(0, top + 1, size=(width * height, channels))
    for c in range(channels):
        values[:512, c] = edges[(index[:512] >> (3 * c)) % 8]
    return values.astype(dtype).reshape(height, width, channels)

