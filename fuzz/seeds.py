#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/.

The byte layout follows FuzzInput (fuzz/fuzz_input.h) and the decoding in
each target; the fuzzer mutates from these and adds its own finds."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return bytes([v & 0xFF])


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def fl(x):
    """A float as FuzzInput.anyFloat reads it: a sixteenth-step value."""
    return u8(100) + struct.pack('<H', int(round(x * 16)) + 2048)


def special(k):
    return u8(180) + u8(k)


def raw_float(f):
    return u8(230) + struct.pack('<f', f)


def write(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


# ---- ROI: width, height, bad-size byte, count, negative-count byte, shapes
def side(n):
    return u8(0) + u8(n - 1) if n <= 64 else u8(255) + u32(n - 1)


def roi(w, h, shapes, bad=b'\x00'):
    out = side(w) + side(h) + bad + u8(len(shapes)) + u8(0)
    for kind, mode, params in shapes:
        out += u8(kind) + u8(mode) + params
    return out


def floats(*xs):
    return b''.join(fl(x) for x in xs)


def polygon(points):
    out = u8(len(points))  # vertex-count byte below 160: count % 12
    for x, y in points:
        out += fl(x) + fl(y)
    return out


write('roi', 'rect_hole', roi(12, 8, [(0, 1, floats(5, 3, 6, 4, 0, 0)), (0, 0, floats(5, 3, 2, 0, 0, 0)),
                                      (7, 1, floats(1, 2, 3, 4, 5, 6))]))
write('roi', 'rect_rotated', roi(24, 16, [(0, 1, floats(11, 7, 15, 3, 30, 0)), (0, 1, floats(11, 7, 3, 9, 0, 30))]))
write('roi', 'circle', roi(12, 8, [(1, 1, floats(5, 3, 2.5))]))
write('roi', 'ellipse', roi(20, 12, [(2, 1, floats(9, 5, 6, 2, 0)), (2, 1, floats(9, 5, 6, 2, 30))]))
write('roi', 'polygon_diamond', roi(20, 12, [(3, 1, polygon([(10, 1), (15, 6), (10, 11), (5, 6)]))]))
write('roi', 'polygon_concave', roi(20, 12, [(3, 1, polygon([(2, 2), (10, 8), (18, 2), (18, 10), (2, 10)]))]))
write('roi', 'sector', roi(24, 14, [(4, 1, floats(11, 6, 2, 5, 0, 90)), (4, 0, floats(11, 6, 0, 3, 100, 500))]))
write('roi', 'specials', roi(16, 16, [(0, 1, special(5) + special(7) + special(20) + floats(1, 0, 0)),
                                     (1, 1, floats(8, 8) + special(19)),
                                     (2, 1, floats(8, 8) + special(21) + floats(2, 0)),
                                     (4, 1, floats(8, 8, 0, 4) + special(22) + floats(10))]))
write('roi', 'bad_size', roi(3, 3, [], bad=b'\xff\x00\x03'))
write('roi', 'big_mask', roi(512, 512, [(1, 1, floats(256, 256, 300)), (3, 1, polygon([(0, 0), (600, 10), (10, 600)]))]))

# ---- Coordinates: count-1, misalign, fill byte, then operations (below(16))
CHILD, UPDATE, CALC, CREATE, INIT, MAP = 1, 5, 9, 10, 0, 11


def coord(count, ops, misalign=3):
    return u8(count - 1) + u8(misalign) + u8(0xAB) + b''.join(ops)


def child(parent):
    return u8(CHILD) + u8(parent)


def update(frame, *v):
    return u8(UPDATE) + floats(*v) + u8(frame)


def mapping(fn, a, b, x, y):
    return u8(MAP) + u8(fn) + u8(a) + u8(b) + floats(x, y) + u8(0)


write('coord', 'chain', coord(4, [child(0), update(1, 10, 20, 2, 1, 0, 0), child(1), update(2, 5, 7, 1, 1, 0, 0),
                                  mapping(2, 2, 0, 3, 4), mapping(3, 2, 0, 3, 4), mapping(4, 1, 2, 3, 4),
                                  mapping(0, 1, 0, 3, 4), mapping(5, 1, 2, 11, 13), child(0), child(0)]))
write('coord', 'unupdated', coord(3, [child(0), child(1), update(2, 1, 2, 3, 1, 0.5, 0.25), mapping(2, 2, 0, 1, 1),
                                      mapping(3, 2, 0, 1, 1), mapping(4, 2, 0, 1, 1), mapping(1, 1, 0, 1, 1)]))
write('coord', 'deep_unupdated', coord(6, [child(0), child(1), child(2), child(3), update(2, 1, 1, 2, 1, 0.5, 0),
                                           update(3, 2, 2, 1, 1, 0, 0), update(4, 0, 0, 1, 2, 0, 0),
                                           mapping(2, 4, 0, 7, 8), mapping(3, 4, 0, 7, 8), mapping(4, 4, 3, 7, 8),
                                           mapping(4, 0, 4, 7, 8)]))
write('coord', 'singular', coord(2, [child(0), update(1, 0, 0, 1, -1, 0, 0), update(1, 0, 0, 0.0009, 1, 0, 0),
                                     mapping(1, 1, 0, 5, 5), mapping(3, 1, 0, 5, 5)]))
write('coord', 'calc_create', coord(1, [u8(CALC) + u8(0) + u8(250), u8(CALC) + u8(200) + u32(22369621),
                                        u8(CREATE) + u8(5), u8(CREATE) + u8(245), u8(INIT) + u8(0)]))

# ---- Memory: operations (below(32)) with their argument bytes
INITM, CREATEM, RELEASE, KESRELEASE, SET, UNSET, NOP, FREE, MALLOC = 0, 2, 3, 4, 5, 6, 7, 8, 20


def malloc_small(n):
    return u8(MALLOC) + u8(0) + u8(n - 1)


def free_newest(block=0):
    return u8(FREE) + u8(100) + u8(block)


write('memory', 'stack', u8(INITM) + u8(0) + u8(1) + malloc_small(1) + malloc_small(17) + malloc_small(16)
      + u8(FREE) + u8(190) + u8(0) + u8(0) + free_newest() + free_newest() + free_newest() + u8(RELEASE))
write('memory', 'sixty_three', u8(INITM) + u8(2) + u8(0) + malloc_small(8) * 63 + free_newest(1) + malloc_small(8)
      + free_newest(0) + u8(RELEASE) + u8(RELEASE))
write('memory', 'release_in_use', u8(INITM) + u8(0) + u8(1) + u8(INITM) + u8(1) + u8(1) + malloc_small(40)
      + u8(RELEASE) + u8(RELEASE) + free_newest() + u8(KESRELEASE) + u8(RELEASE))
write('memory', 'pointers', u8(INITM) + u8(0) + u8(1) + malloc_small(64) + malloc_small(64)
      + u8(FREE) + u8(150) + u8(0) + u8(FREE) + u8(165) + u8(0) + u8(FREE) + u8(175) + u8(0) + u8(0) + u8(1)
      + u8(FREE) + u8(20) + u8(5) + u8(FREE) + u8(0) + u8(FREE) + u8(210) + u8(0) + u8(3)
      + u8(SET) + u8(100) + u8(SET) + u8(40) + u8(SET) + u8(0) + u8(UNSET) + u8(100) + u8(UNSET) + u8(0))
write('memory', 'sizes', u8(INITM) + u8(3) + u8(0) + u8(INITM) + u8(0) + u8(0)
      + b''.join(u8(MALLOC) + u8(200) + u8(k) for k in range(12))
      + u8(MALLOC) + u8(220) + u8(0) + u8(16) + u8(MALLOC) + u8(250) + u32(100000000) + u8(CREATEM) + u8(NOP))
B_SET, B_UNSET, B_INIT, B_RELEASE, B_FREE, B_MALLOC = 32, 34, 35, 36, 37, 41
write('memory', 'second_thread', u8(INITM) + u8(0) + u8(1) + u8(B_MALLOC) + u8(0) + u8(7)
      + u8(B_SET) + u8(100) + u8(B_MALLOC) + u8(0) + u8(31) + malloc_small(5) + u8(B_FREE) + u8(100) + u8(0)
      + free_newest() + u8(B_INIT) + u8(RELEASE) + u8(B_RELEASE) + u8(B_SET) + u8(100) + u8(B_SET) + u8(100)
      + u8(B_UNSET) + u8(100) + u8(B_MALLOC) + u8(0) + u8(1) + u8(B_SET) + u8(100) + u8(B_RELEASE)
      + u8(INITM) + u8(0) + u8(1))
# coco: a byte for the height and the capacity cut, then a COCO text.
for name, height, text in [('hand_worked', 3, b'231'), ('first_set', 1, b'04'), ('two_groups', 7, b'P3'),
                           ('differences', 0x23, b'1151L'), ('sign_group', 5, b'Wo01'),
                           ('negative_difference', 0x40, b'1b11`N'), ('largest_count', 2, b'0oooooo3'),
                           ('too_large', 2, b'0oooooo4'), ('ends_inside', 0, b'P'), ('bad_char', 1, b'4 '),
                           ('eight_groups', 9, b'PPPPPPP0'), ('circle_like', 0x0f, b'P`e[31en2d2UNR1Q' * 4)]:
    write('coco', name, u8(height) + text)
print('seeds written')
