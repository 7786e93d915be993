# SPDX-License-Identifier: MIT
"""The module velmiro against velmiro-convert: arrays, files and bytes converted alike, with
the same messages; arrays in place, strided and shared with other threads."""
import os
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import velmiro
from conftest import FIXTURES, array_of_pam, pam_of, run_convert, sample_pixels

KINDS = [(3, np.uint8), (4, np.uint8), (3, np.uint16), (4, np.uint16)]
CHOICES = [(method, percent, times) for method in range(6) for percent in (0, 1, 37, 50, 99, 100)
           for times in (0, 1, 2)]


def test_arrays_convert_as_the_command_does_for_every_layout_method_percent_and_count(tmp_path):
    inputs = {f"{c}-{np.dtype(t).name}": sample_pixels(c, t) for c, t in KINDS}
    for name, array in inputs.items():
        (tmp_path / f"{name}.pam").write_bytes(pam_of(array))
    (tmp_path / "out").mkdir()
    for method, percent, times in CHOICES:
        status, _, said = run_convert("-m", method, "-p", percent, "-n", times, "-o", "out",
                                      *(f"{name}.pam" for name in inputs), cwd=tmp_path)
        assert status == 0, said
        for name, array in inputs.items():
            expected = array_of_pam((tmp_path / "out" / f"{name}.pam").read_bytes())
            # By number, by the command line's name, and by numpy's integers.
            given = {0: method, 1: np.int64(method), 2: velmiro.METHODS[method]}[times]
            converted = velmiro.convert(array, method=given, percent=np.uint8(percent),
                                        times=times)
            assert converted.dtype == array.dtype
            assert np.array_equal(converted, expected), (name, method, percent, times)


def test_out_may_be_the_array_itself_or_another_and_is_returned():
    array = sample_pixels(4, np.uint8)
    expected = velmiro.convert(array, method=1, percent=70)
    assert not np.array_equal(expected, array)
    other = np.zeros_like(array)
    assert velmiro.convert(array, method=1, percent=70, out=other) is other
    assert np.array_equal(other, expected)
    assert velmiro.convert(array, method=1, percent=70, out=array) is array
    assert np.array_equal(array, expected)


def test_strided_arrays_are_converted_and_an_out_of_other_strides_is_refused():
    array = sample_pixels(3, np.uint16, width=40, height=30)
    for strided in (array[::2], array[:, ::3], array[::-1], np.asfortranarray(array),
                    array[:, 5:17]):
        assert np.array_equal(velmiro.convert(strided), velmiro.convert(np.ascontiguousarray(
            strided)))
    # Rows a stride apart are converted where they lie, the rows between left alone.
    rows = array.copy()
    velmiro.convert(rows[::2], out=rows[::2])
    assert np.array_equal(rows[::2], velmiro.convert(array[::2]))
    assert np.array_equal(rows[1::2], array[1::2])
    with pytest.raises(ValueError, match="out must hold its rows"):
        velmiro.convert(array[:, ::2], out=array[:, ::2])


def test_buffers_of_the_shape_are_taken_as_arrays():
    array = sample_pixels(3, np.uint8, width=5, height=4)
    buffer = memoryview(bytearray(array.tobytes())).cast("B", array.shape)
    assert np.array_equal(velmiro.convert(buffer), velmiro.convert(array))
    velmiro.convert(buffer, out=buffer)
    assert np.array_equal(np.asarray(buffer), velmiro.convert(array))


@pytest.mark.parametrize("array, options, message", [
    (np.zeros((4, 4, 2), np.uint8), {}, "must be an array of shape"),
    (np.zeros((4, 4, 3), np.float32), {}, "must be an array of shape"),
    (np.zeros((4, 4, 3), ">u2"), {}, "must be an array of shape"),
    (b"abc", {}, "must be an array of shape"),
    (42, {}, "must be an array of shape"),
    (np.zeros((4, 4, 3), np.uint8), {"percent": 101}, "the percentage 101 is not in 0..100"),
    (np.zeros((4, 4, 3), np.uint8), {"method": 6}, "unknown method: 6"),
    (np.zeros((4, 4, 3), np.uint8), {"method": "maximum"}, "unknown method: maximum"),
    (np.zeros((4, 4, 3), np.uint8), {"method": True}, "method is a number from 0 to 5"),
    (np.zeros((4, 4, 3), np.uint8), {"times": -1}, "the count -1 is not 0 or more"),
    (np.zeros((4, 4, 3), np.uint8), {"out": np.zeros((4, 4, 4), np.uint8)},
     "out must have the array's shape"),
    (np.zeros((4, 4, 3), np.uint8), {"out": np.zeros((4, 4, 3), np.uint16)},
     "out must have the array's shape"),
])
def test_arguments_refused_are_value_errors(array, options, message):
    with pytest.raises(velmiro.InvalidArgument, match=message) as raised:
        velmiro.convert(array, **options)
    assert isinstance(raised.value, ValueError)
    assert raised.value.code == 1


def test_a_read_only_out_is_refused():
    array = np.zeros((2, 2, 3), np.uint8)
    array.flags.writeable = False
    with pytest.raises(ValueError, match="writable"):
        velmiro.convert(np.zeros((2, 2, 3), np.uint8), out=array)


@pytest.mark.parametrize("fixture, output, arguments, options", [
    ("basn2c08.png", "bmp", [], {}),
    ("exif-and-xmp-by-exiftool.jpg", "jpg", ["-q", "70", "--sampling", "422", "-m", "max"],
     {"quality": 70, "sampling": 422, "method": "max"}),
    ("sampled-422-q90.jpg", "webp", ["--lossless", "-n", "2"], {"lossless": True, "times": 2}),
    ("tbrn2c08.png", "bmp", ["--depth", "32", "-p", "80"], {"depth": 32, "percent": 80}),
    ("pnm-p6-16-bit.ppm", "png", ["-m", "green"], {"method": 3}),
])
def test_files_and_bytes_convert_as_the_command_converts_them(tmp_path, fixture, output,
                                                              arguments, options):
    source = FIXTURES / fixture
    status, _, said = run_convert(*arguments, source, f"command.{output}", cwd=tmp_path)
    assert status == 0, said
    velmiro.convert_file(source, tmp_path / f"module.{output}", **options)
    assert (tmp_path / f"module.{output}").read_bytes() == (tmp_path /
                                                            f"command.{output}").read_bytes()
    # Names as bytes and as str too.
    velmiro.convert_file(os.fsencode(source), os.fsencode(tmp_path / f"b.{output}"), **options)
    assert (tmp_path / f"b.{output}").read_bytes() == (tmp_path / f"command.{output}").read_bytes()
    status, piped, said = run_convert(*arguments, "-f", output, "-", "-", cwd=tmp_path,
                                      stdin=source.read_bytes())
    assert status == 0, said
    assert velmiro.convert_bytes(source.read_bytes(), format=output, **options) == piped
    assert velmiro.convert_bytes(bytearray(source.read_bytes()), output, **options) == piped


def test_bytes_keep_the_inputs_format():
    converted = velmiro.convert_bytes((FIXTURES / "basn2c08.png").read_bytes())
    assert converted.startswith(b"\x89PNG")


@pytest.mark.parametrize("make, error, code", [
    (lambda d: velmiro.convert_file("missing.png", "out.bmp"), velmiro.CannotRead, 3),
    (lambda d: velmiro.convert_file("text.png", "out.bmp"), velmiro.NotAPicture, 7),
    (lambda d: velmiro.convert_file("empty.png", "out.bmp"), velmiro.NotAPicture, 9),
    (lambda d: velmiro.convert_file(FIXTURES / "foreign-by-imagemagick.psd", "out.bmp"),
     velmiro.NotAPicture, 10),
    (lambda d: velmiro.convert_file(FIXTURES / "basn2c08.png", "missing/out.bmp"),
     velmiro.WriteFailed, 5),
    (lambda d: velmiro.convert_file(FIXTURES / "pages-of-two-sizes.tif", "out.bmp"),
     velmiro.WriteFailed, 14),
    (lambda d: velmiro.convert_file("wide.pam", "out.webp"), velmiro.TooLarge, 12),
    (lambda d: velmiro.convert_file("huge.pam", "out.bmp"), velmiro.TooLarge, 11),
])
def test_every_failure_has_its_class_and_the_commands_message(tmp_path, monkeypatch, make, error,
                                                              code):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "text.png").write_bytes(b"hello\n")
    (tmp_path / "empty.png").write_bytes(b"")
    (tmp_path / "wide.pam").write_bytes(pam_of(np.zeros((1, 16384, 3), np.uint8)))
    # A header that claims more pixels than one picture may have.
    (tmp_path / "huge.pam").write_bytes(b"P7\nWIDTH 40000\nHEIGHT 40000\nDEPTH 3\nMAXVAL 255\n"
                                        b"TUPLTYPE RGB\nENDHDR\nabc")
    with pytest.raises(error) as raised:
        make(tmp_path)
    assert isinstance(raised.value, velmiro.Error)
    assert raised.value.code == code
    # The same files given to the command: the same message after its name.
    calls = {3: ["missing.png", "out.bmp"], 7: ["text.png", "out.bmp"],
             9: ["empty.png", "out.bmp"],
             10: [FIXTURES / "foreign-by-imagemagick.psd", "out.bmp"],
             5: [FIXTURES / "basn2c08.png", "missing/out.bmp"],
             14: [FIXTURES / "pages-of-two-sizes.tif", "out.bmp"], 12: ["wide.pam", "out.webp"],
             11: ["huge.pam", "out.bmp"]}
    status, _, said = run_convert(*calls[code], cwd=tmp_path)
    assert status == 1
    assert said == f"velmiro-convert: {raised.value}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty.png", "huge.pam", "text.png",
                                                          "wide.pam"]


def test_a_missing_module_is_format_not_built(tmp_path):
    # The library and its modules copied but for WebP's: the library finds them beside itself.
    library = tmp_path / "lib"
    built = os.path.realpath(os.environ["VELMIRO_LIBRARY"])
    shutil.copytree(os.path.join(os.path.dirname(built), "velmiro"), library / "velmiro")
    shutil.copy(built, library / "libvelmiro.so.0")
    (library / "velmiro" / "velmiro-webp.so").unlink()
    script = ("import velmiro, sys\n"
              "try:\n velmiro.convert_bytes(open(sys.argv[1], 'rb').read(), format='webp')\n"
              "except velmiro.FormatNotBuilt as e:\n print(e.code, e)\n")
    done = subprocess.run([sys.executable, "-c", script, str(FIXTURES / "basn2c08.png")],
                          env={**os.environ, "LD_LIBRARY_PATH": str(library)},
                          capture_output=True, text=True, check=True)
    assert done.stdout.startswith("13 '-': reading and writing WebP files needs ")
    assert "velmiro-webp.so', which is missing" in done.stdout


def test_a_cancelled_conversion_raises_cancelled_and_leaves_nothing(tmp_path):
    big = tmp_path / "big.pam"
    big.write_bytes(pam_of(np.full((2000, 3000, 3), 77, np.uint8)))
    told = []
    velmiro.convert_file(big, tmp_path / "whole.png", progress=told.append)
    assert told == sorted(told) and told[-1] == 1.0 and len(told) > 2
    with pytest.raises(velmiro.Cancelled):
        velmiro.convert_file(big, tmp_path / "out.png", progress=lambda done: True)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.pam", "whole.png"]

    class Stop(Exception):
        pass

    def stop(done):
        raise Stop
    with pytest.raises(Stop):
        velmiro.convert_bytes(big.read_bytes(), progress=stop)


def test_the_lock_is_let_go_while_a_file_is_read(tmp_path):
    # The conversion waits on a FIFO that only this thread fills: were the interpreter's lock
    # held meanwhile, this thread could never write it.
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    worker = threading.Thread(target=velmiro.convert_file, args=(fifo, tmp_path / "out.bmp"))
    worker.start()
    with open(fifo, "wb") as pipe:
        pipe.write((FIXTURES / "basn2c08.png").read_bytes())
    worker.join()
    assert (tmp_path / "out.bmp").read_bytes()[:2] == b"BM"


def test_the_lock_is_let_go_while_pixels_convert():
    # With switches between threads put off, another thread runs only where the lock is let go:
    # this one sees the worker inside the conversion.
    array = np.zeros((3000, 4000, 4), np.uint8)
    steps = []
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        def work():
            steps.append("in")
            velmiro.convert(array, out=array, threads=1)
            steps.append("out")
        worker = threading.Thread(target=work)
        worker.start()
        seen = list(steps)
        worker.join()
    finally:
        sys.setswitchinterval(previous)
    assert seen == ["in"]


def test_help_reads_well():
    assert "red-cyan" in velmiro.__doc__
    for name in ("convert", "convert_file", "convert_bytes", "formats"):
        assert getattr(velmiro, name).__doc__.startswith(name + "(")
    assert "bmp" in velmiro.formats()
    assert velmiro.METHODS[4] == "two-colour-average"
