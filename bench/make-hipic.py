#!/usr/bin/env python3
"""Writes a width x height HiPic image of a noisy specimen-like pattern.

usage: make-hipic.py OUT.img [SIZE]
"""
import random
import struct
import sys

path = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
random.seed(1)
row_pattern = [int(20000 + 15000 * ((x * 37) % 101) / 101) for x in range(size)]
with open(path, "wb") as out:
    out.write(struct.pack("<2sHHH4xH50x", b"IM", 0, size, size, 2))
    noise = [random.randint(0, 400) for _ in range(4096)]
    for y in range(size):
        row = [(row_pattern[x] + noise[(x * 7 + y * 13) % 4096]) & 0xFFFF for x in range(size)]
        out.write(struct.pack("<%dH" % size, *row))
