#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Makes the HEIF files of tests/formats/fixtures that claim more than they hold, from heif-enc's
# output of one and of two small pictures: their sizes (ispe) and grids' canvases (the grid
# descriptors in idat) are rewritten in place, nothing else.
#   tools/make-bomb-fixtures.py ONE.heic TWO.heic FOLDER
import struct
import sys


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at, size
        at += size


def child(data, start, end, kind, skip=0):
    for k, at, size in boxes(data, start, end):
        if k == kind:
            return at + 8 + skip, at + size
    raise SystemExit('no ' + kind.decode())


def rewrite(data, canvas=None, tile=None, grid=None):
    data = bytearray(data)
    meta = child(data, 0, len(data), b'meta', 4)
    idat = child(data, *meta, b'idat')
    ipco = child(data, *child(data, *meta, b'iprp'), b'ipco')
    if canvas:  # every grid descriptor: version, flags, rows, columns, 16-bit width, height
        for at in range(idat[0], idat[1], 8):
            struct.pack_into('>HH', data, at + 4, *canvas)
    for kind, at, size in boxes(data, *ipco):
        if kind != b'ispe':
            continue
        width, height = struct.unpack_from('>II', data, at + 12)
        # heif-enc's tiles are 64 × 64, its grids the picture's size
        wanted = tile if (width, height) == (64, 64) else grid
        if wanted:
            struct.pack_into('>II', data, at + 12, *wanted)
    return bytes(data)


one, two, folder = sys.argv[1:4]
one = open(one, 'rb').read()
two = open(two, 'rb').read()
open(folder + '/heic-grid-canvas-65535.heic', 'wb').write(rewrite(one, canvas=(65535, 65535)))
open(folder + '/heic-grid-of-16384.heic', 'wb').write(
    rewrite(one, canvas=(16384, 16384), grid=(16384, 16384)))
open(folder + '/heic-tile-claims-30000.heic', 'wb').write(rewrite(one, tile=(30000, 30000)))
open(folder + '/heic-two-of-16384.heic', 'wb').write(
    rewrite(two, canvas=(16384, 16384), grid=(16384, 16384)))
