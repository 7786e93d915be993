# SPDX-License-Identifier: MIT
"""The Python module beside its limits, in one run: a 12-MP array by velmiro.convert beside the
C library called on the same array (ctypes, no copy), and beside the same formula written in
numpy; a PNG file by velmiro.convert_file beside velmiro-convert. Each time is the best of
several runs; the ratios are what the module promises (<= 1.1x the library, >= 20x numpy,
a file as fast as the command).
Usage: python3 bench/python_bench.py  (PYTHONPATH: the build's python/ folder; VELMIRO_LIBRARY:
its libvelmiro.so.0; VELMIRO_CONVERT: its velmiro-convert)"""
import ctypes
import os
import subprocess
import tempfile
import time

import numpy as np

import velmiro


def best(run, times=7):
    fastest = float("inf")
    for _ in range(times):
        start = time.perf_counter()
        run()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def half_even_div(n, d):
    q, r = np.divmod(n, d)
    return q + ((2 * r > d) | ((2 * r == d) & (q & 1 == 1)))


def numpy_two_colour_average(pixels, t):
    """Method 4 by the formula, in numpy."""
    r, g, b = (pixels[..., i].astype(np.int32) for i in range(3))
    cyan = half_even_div(g + b, 2)
    red = half_even_div(t * cyan + (100 - t) * r, 100)
    level = half_even_div(cyan * t, 100)
    return np.stack([red, level, level], axis=-1).astype(np.uint8)


def main():
    height, width = 3000, 4000
    pixels = np.random.default_rng(1).integers(0, 256, (height, width, 3), dtype=np.uint8)
    out = np.empty_like(pixels)

    library = ctypes.CDLL(os.environ["VELMIRO_LIBRARY"])
    library.velmiro_convert_pixels.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                               ctypes.c_size_t, ctypes.c_void_p, ctypes.c_int,
                                               ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t,
                                               ctypes.c_void_p]
    rgb8 = 1

    def by_library():
        assert library.velmiro_convert_pixels(None, pixels.ctypes.data, rgb8, width * 3,
                                              out.ctypes.data, rgb8, width * 3, width, height,
                                              None) == 0

    c_time = best(by_library)
    module_time = best(lambda: velmiro.convert(pixels, out=out))
    module_new_time = best(lambda: velmiro.convert(pixels))
    numpy_time = best(lambda: numpy_two_colour_average(pixels, 50), times=2)
    assert np.array_equal(numpy_two_colour_average(pixels, 50), velmiro.convert(pixels))
    print(f"12 MP RGB, method 4 at 50 %, on {len(os.sched_getaffinity(0))} processors:")
    print(f"  C library (ctypes)        {c_time * 1e3:8.2f} ms")
    print(f"  velmiro.convert(out=)     {module_time * 1e3:8.2f} ms  "
          f"{module_time / c_time:5.2f}x the library")
    print(f"  velmiro.convert (new)     {module_new_time * 1e3:8.2f} ms  "
          f"{module_new_time / c_time:5.2f}x the library")
    print(f"  numpy formula             {numpy_time * 1e3:8.2f} ms  "
          f"{numpy_time / module_time:5.1f}x slower than velmiro.convert")

    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.png")
        velmiro.convert_file(_pam(folder, pixels), source, times=0)
        command = os.environ["VELMIRO_CONVERT"]
        file_time = best(lambda: velmiro.convert_file(source, os.path.join(folder, "a.png")), 3)
        command_time = best(lambda: subprocess.run([command, source,
                                                    os.path.join(folder, "b.png")], check=True),
                            3)
        print(f"  PNG file, convert_file    {file_time * 1e3:8.2f} ms")
        print(f"  PNG file, velmiro-convert {command_time * 1e3:8.2f} ms  "
              f"{file_time / command_time:5.2f}x the command")


def _pam(folder, pixels):
    path = os.path.join(folder, "in.pam")
    height, width, _ = pixels.shape
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"
                "ENDHDR\n".encode())
        f.write(pixels.tobytes())
    return path


if __name__ == "__main__":
    main()
