#!/usr/bin/env python3
"""Writes the small example inputs of this folder (run from anywhere; files land beside this script).

  grid_source.ply, grid_target.ply   coloured 20 x 20 grids (mesh mode); the target's colours
                                     are the source's moved by (0.03, -0.02)
  image_source.png, image_target.png 64 x 64 images (texture mode); the target is the source
                                     moved by (2, 1) texels, x to the right and y up
  square_textured.ply                the unit square as a quad, a pentagon and triangles with
                                     texture coordinates per face corner
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(x, y):
    """Three smooth channels of a few frequencies over the unit square."""
    pi = math.pi
    return (128 + 50 * math.sin(2 * pi * x) * math.cos(2 * pi * y) + 20 * math.sin(4 * pi * (x + y)),
            128 + 50 * math.cos(2 * pi * (x - 0.3 * y)) + 15 * math.sin(6 * pi * y),
            128 + 40 * math.sin(2 * pi * (0.7 * x + y)) + 20 * math.cos(4 * pi * x))


def byte(value):
    return max(0, min(255, int(round(value))))


def write_grid(name, n, dx, dy):
    vertices, faces = [], []
    for j in range(n):
        for i in range(n):
            x, y = i / (n - 1), j / (n - 1)
            vertices.append((x, y, 0.0) + tuple(byte(c) for c in pattern(x - dx, y - dy)))
    for j in range(n - 1):
        for i in range(n - 1):
            v = j * n + i
            faces += [(v, v + 1, v + n + 1), (v, v + n + 1, v + n)]
    with open(os.path.join(HERE, name), 'w') as f:
        f.write('ply\nformat ascii 1.0\nelement vertex %d\n' % len(vertices))
        f.write('property float x\nproperty float y\nproperty float z\n')
        f.write('property uchar red\nproperty uchar green\nproperty uchar blue\n')
        f.write('element face %d\nproperty list uchar int vertex_indices\nend_header\n' % len(faces))
        for v in vertices:
            f.write('%.9g %.9g %.9g %d %d %d\n' % v)
        for t in faces:
            f.write('3 %d %d %d\n' % t)


def write_png(name, width, height, dx, dy):
    rows = b''
    for row in range(height):
        y = height - 1 - row  # rows are stored from the top; y counts up from the bottom row
        rows += b'\0' + bytes(byte(c) for x in range(width)
                              for c in pattern((x - dx) / (width - 1), (y - dy) / (height - 1)))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def write_textured_square(name):
    points = [(0, 0), (.5, 0), (1, 0), (0, .5), (.5, .5), (1, .5), (0, 1), (.5, 1), (1, 1), (.25, .75)]
    faces = [(0, 1, 4, 3), (1, 2, 5), (1, 5, 4), (4, 5, 8, 7, 9), (3, 4, 9), (3, 9, 6), (9, 7, 6)]
    with open(os.path.join(HERE, name), 'w') as f:
        f.write('ply\nformat ascii 1.0\nelement vertex %d\n' % len(points))
        f.write('property float x\nproperty float y\nproperty float z\n')
        f.write('element face %d\nproperty list uchar int vertex_indices\n' % len(faces))
        f.write('property list uchar float texcoord\nend_header\n')
        for x, y in points:
            f.write('%g %g 0\n' % (x, y))
        for face in faces:
            coords = ' '.join('%g %g' % points[v] for v in face)
            f.write('%d %s %d %s\n' % (len(face), ' '.join(map(str, face)), 2 * len(face), coords))


if __name__ == '__main__':
    write_grid('grid_source.ply', 20, 0, 0)
    write_grid('grid_target.ply', 20, 0.03, -0.02)
    write_png('image_source.png', 64, 64, 0, 0)
    write_png('image_target.png', 64, 64, 2, 1)
    write_textured_square('square_textured.ply')
