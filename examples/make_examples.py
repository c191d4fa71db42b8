#!/usr/bin/env python3
"""Writes the small example inputs of this folder (run from anywhere; files land beside this script).

  grid_source.ply, grid_target.ply   coloured 20 x 20 grids (mesh mode); the target's colours
                                     are the source's moved by (0.03, -0.02)
  image_source.png, image_target.png 64 x 64 images (texture mode); the target is the source
                                     moved by (2, 1) texels, x to the right and y up
  square_textured.ply                the unit square as a quad, a pentagon and triangles with
                                     texture coordinates per face corner
  texture_source.png, texture_target.png
                                     256 x 256 images of a detailed pattern (the first-run example);
                                     the target is the source under a smooth warp of 2 to 5 texels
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


def detailed_pattern(x, y):
    """Three channels of many frequencies (2 to 24 cycles across the image) with soft-edged discs,
    so that both the colours and their fine detail carry the motion. x, y in texels of a 256 grid."""
    u, v = x / 255.0, y / 255.0
    pi = math.pi
    waves = [(2.0, 3.0, 0.1, 30), (5.0, -4.0, 1.3, 22), (-9.0, 7.0, 2.1, 16), (13.0, 11.0, 0.7, 12),
             (-17.0, 19.0, 2.9, 9), (23.0, -21.0, 1.9, 7)]
    channels = []
    for c in range(3):
        value = 128.0
        for k, (fx, fy, phase, amplitude) in enumerate(waves):
            value += amplitude * math.sin(2 * pi * (fx * u + fy * v) + phase + 1.7 * c * (k + 1))
        channels.append(value)
    for cx, cy, radius, colour in [(0.3, 0.3, 0.12, (90, -60, 20)), (0.7, 0.4, 0.09, (-70, 40, 80)),
                                   (0.45, 0.72, 0.14, (30, 70, -80))]:
        distance = math.hypot(u - cx, v - cy) - radius
        weight = 1.0 / (1.0 + math.exp(distance * 255.0 / 1.5))  # edge about 1.5 texels wide
        channels = [value + weight * colour[c] for c, value in enumerate(channels)]
    return channels


def warp(x, y):
    """A smooth displacement in texels: the target at p shows the source at p - warp(p)."""
    u, v = x / 255.0, y / 255.0
    return 3.0 + 2.0 * math.sin(math.pi * v), 1.0 + 2.0 * math.cos(math.pi * u)


def write_detailed_png(name, warped):
    size = 256
    rows = b''
    for row in range(size):
        y = size - 1 - row  # rows are stored from the top; y counts up from the bottom row
        line = bytearray(b'\0')
        for x in range(size):
            dx, dy = warp(x, y) if warped else (0.0, 0.0)
            line += bytes(byte(c) for c in detailed_pattern(x - dx, y - dy))
        rows += bytes(line)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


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
    write_detailed_png('texture_source.png', False)
    write_detailed_png('texture_target.png', True)
