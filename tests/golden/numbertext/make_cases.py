#!/usr/bin/env python3
"""Writes cases.txt: one double per line as its 16 hex digits of bits and the
23-character log text the scaling algorithm gives for it, worked out here with
exact fractions rounded to the 64-bit significand of the extended format.

Regenerate after a deliberate change:  python3 make_cases.py > cases.txt
"""
import math
import random
import struct
from fractions import Fraction as F


def round_ext(x):
    """x (a positive fraction) rounded to a 64-bit significand, ties to even."""
    if x == 0:
        return x
    e = exponent(x)
    scaled = x / F(2) ** (e - 63)
    q = scaled.numerator // scaled.denominator
    r = scaled - q
    if r > F(1, 2) or (r == F(1, 2) and q % 2):
        q += 1
    return F(q) * F(2) ** (e - 63)


def exponent(x):
    """floor(log2 x) of a positive fraction."""
    e = x.numerator.bit_length() - x.denominator.bit_length()
    while F(2) ** e > x:
        e -= 1
    while F(2) ** (e + 1) <= x:
        e += 1
    return e


def power_of_ten(n):
    return round_ext(F(10) ** n)


def number_text(d):
    if d != d:
        return " " * 20 + "Nan"
    if math.isinf(d):
        return " " * 19 + ("+Inf" if d > 0 else "-Inf")
    sign = "-" if math.copysign(1, d) < 0 else " "
    m = F(abs(d))
    k = 0
    while m != 0:
        t = (exponent(m) * 19728) >> 16
        if t == 0:
            break
        k += t
        p = abs(t)
        for f in (power_of_ten(p % 32), power_of_ten(32 * ((p // 32) % 16)),
                  power_of_ten(512 * (p // 512))):
            if f != 1:
                m = round_ext(m / f) if t > 0 else round_ext(m * f)
    scaled = round_ext(m * 10 ** 17)
    q = scaled.numerator // scaled.denominator
    r = scaled - q
    if r > F(1, 2) or (r == F(1, 2) and q % 2):
        q += 1
    s = "1" if q >= 10 ** 18 else "0"
    if q >= 10 ** 18:
        q -= 10 ** 18
    s = list(s + "%018d" % q)
    if s[16] >= "5":
        i = 15
        while i >= 0:
            if s[i] != "9":
                s[i] = chr(ord(s[i]) + 1)
                break
            s[i] = "0"
            i -= 1
    if s[0] != "0":
        k += 1
        shown = s[0:15]
    else:
        shown = s[1:16]
    return (sign + shown[0] + "." + "".join(shown[1:]) + "E" + ("+" if k >= 0 else "-")
            + "%04d" % abs(k))


def bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def cases():
    rng = random.Random(20240601)
    values = []
    # Every power of ten of the double range and its two neighbours.
    for n in range(-323, 309):
        b = bits(float("1e%d" % n))
        values += [from_bits(b - 1), from_bits(b), from_bits(b + 1)]
    # Values whose 16th digit rounds the shown digits up to the next power of ten.
    for n in range(-300, 300, 7):
        values.append(float("9.999999999999998e%d" % n))
        values.append(float("9.9999999999999995e%d" % n))
    # Subnormals, and random bit patterns over the whole range, both signs.
    values += [from_bits(b) for b in (1, 2, 3, 0x000FFFFFFFFFFFFF, 0x0008000000000000)]
    for _ in range(1500):
        values.append(from_bits(rng.getrandbits(63) | (rng.getrandbits(1) << 63)))
    # Random short decimals, where the scaling error is closest to a digit edge.
    for _ in range(500):
        values.append(float("%d.%de%d" % (rng.randint(1, 9), rng.randint(0, 99999),
                                         rng.randint(-320, 300))))
    return [v for v in values if not math.isnan(v) and not math.isinf(v)]


if __name__ == "__main__":
    for v in cases():
        print("%016X %s" % (bits(v), number_text(v)))
