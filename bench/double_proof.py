#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks, for every binary exponent of a double, the fact the shortest
double text (db/double_text.cpp) rests on: the 128-bit product that scales
v, v - a and v + b by 4 * 10^-k gives their exact value rounded to odd.

The product exceeds the real scaled value X by less than 2^-69 (the table
entry is at most 1 too large and the multiplier below 2^59), and a fraction
of at least 2^-67 counts as one. That is exact when every X that is not an
integer lies at least 2^-67 from the integers on both sides. Here X is
x * A / M in lowest terms, x a whole number up to 2^54 + 1; when M <= 2^67
the bound holds at once, otherwise no x makes X an integer and the least
and greatest of A*x mod M over 1 <= x <= 2^54 + 1 are found with the
continued-fraction walk below (checked against brute force first).

Also checks the integer logarithms of double_text.h over the same range and
that the shift h stays in 1..4 (so the multiplier stays below 2^59).

Run: python3 bench/double_proof.py [--cases N]   (under a second; prints the
margin, and with --cases the N nearest misses as doubles, for the tests)
"""
import math
import random
import struct
import sys
from fractions import Fraction

# A fraction of at least 2^-THRESHOLD_BITS is read as one (roundToOdd).
THRESHOLD_BITS = 67


def floor_log10_pow2(e):
    return (e * 315653) >> 20


def floor_log10_three_quarters_pow2(e):
    return (e * 315653 - 131008) >> 20


def floor_log2_pow10(e):
    return (e * 1741647) >> 19


def min_residue(a, m, n):
    """(min of a*x mod m over 1 <= x <= n, the x), for gcd(a, m) = 1, n < m.

    Walks the best one-sided approximations of a/m: a 'lower' denominator
    ql with residue dl = a*ql mod m > 0 and an 'upper' one qu with
    du = a*qu mod m - m < 0. Adding upper to lower lowers the residue;
    the least residue for x <= n is the last lower with ql <= n.
    """
    a %= m
    ql, dl = 1, a
    qu, du = 1, a - m
    while True:
        if ql + qu > n:
            return dl, ql                # every further lower is beyond n
        if dl + du > 0:
            t = (dl - 1) // -du          # steps that keep the residue > 0
            tn = (n - ql) // qu          # steps that keep ql <= n
            if tn < t:
                return dl + tn * du, ql + tn * qu
            ql += t * qu
            dl += t * du
        else:
            t = (-du - 1) // dl
            tn = (n - qu) // ql
            if tn < t:
                return dl, ql            # the next lower needs ql + qu > n
            qu += t * ql
            du += t * dl


def self_check():
    rng = random.Random(1)
    for _ in range(3000):
        m = rng.randint(2, 3000)
        a = rng.randint(1, m - 1)
        while Fraction(a, m).denominator != m:
            a = rng.randint(1, m - 1)
        n = rng.randint(1, m - 1)
        want = min(a * x % m for x in range(1, n + 1))
        got, x = min_residue(a, m, n)
        assert got == want and a * x % m == want and 1 <= x <= n, (a, m, n, got, want)


def main():
    self_check()
    N = 2**54 + 1
    worst = Fraction(1)          # least distance of a non-integral X to an integer
    worst_at = None
    checked = 0
    near = []                    # (distance, q, x) of the nearest per exponent

    def check(q, k, single=None):
        nonlocal worst, worst_at, checked
        h = q + floor_log2_pow10(-k) + 1
        assert 1 <= h <= 4, (q, k, h)
        scale = Fraction(2) ** q * Fraction(10) ** (-k)   # X = cb * scale
        checked += 1
        if single is not None:
            X = single * scale
            f = X - (X.numerator // X.denominator)
            if f != 0 and min(f, 1 - f) < worst:
                worst, worst_at = min(f, 1 - f), (q, 'narrow')
            return
        step = 2 * scale               # cb = 2x
        A, M = step.numerator, step.denominator
        if M <= 2**THRESHOLD_BITS:
            return                     # every fraction is a multiple of 1/M
        lo, xlo = min_residue(A, M, N)
        hi, xhi = min_residue(M - A % M, M, N)   # M - hi is the greatest
        for r, x in ((lo, xlo), (hi, xhi)):
            near.append((Fraction(r, M), q, x))
        d = min(Fraction(lo, M), Fraction(hi, M))
        if d < worst:
            worst, worst_at = d, (q, 'regular')

    for biased in range(0, 2047):
        if biased == 1:
            continue                   # the same q as the subnormals
        q = biased - 1075 if biased else -1074
        k = floor_log10_pow2(q)
        assert Fraction(10) ** k <= Fraction(2) ** q < Fraction(10) ** (k + 1), q
        check(q, k)
        if biased > 1:
            kn = floor_log10_three_quarters_pow2(q)
            assert Fraction(10) ** kn <= Fraction(3, 4) * Fraction(2) ** q < Fraction(10) ** (kn + 1), q
            for cb in (2**54 - 1, 2**54, 2**54 + 2):
                check(q, kn, single=cb)
    for e in range(-330, 330):
        b = floor_log2_pow10(e)
        assert Fraction(2) ** b <= Fraction(10) ** e < Fraction(2) ** (b + 1), e

    print(f"{checked} exponent cases; least distance of a non-integral scaled value "
          f"to an integer: 2^{math.log2(worst):.2f} (q={worst_at[0]}, {worst_at[1]})")
    if "--cases" in sys.argv:
        # The doubles behind the nearest misses: x = cb / 2 with cb = 4c
        # (the value) or 4c -+ 2 (an end of its interval).
        print("doubles whose scaled value or interval end lies nearest to an integer:")
        for d, q, x in sorted(near)[:int(sys.argv[sys.argv.index("--cases") + 1])]:
            for c in ((x // 2,) if x % 2 == 0 else ((x - 1) // 2, (x + 1) // 2)):
                if (1 if q == -1074 else 2**52) <= c < 2**53:
                    biased = 0 if c < 2**52 else max(q + 1075, 1)
                    bits = (biased << 52) | (c & (2**52 - 1))
                    print(f"  0x{bits:016X}  {struct.unpack('<d', struct.pack('<Q', bits))[0]!r:>25}"
                          f"  distance 2^{math.log2(d):.2f}")
    if worst < Fraction(1, 2**THRESHOLD_BITS):
        print(f"FAIL: below 2^-{THRESHOLD_BITS}")
        return 1
    print(f"OK: every non-integral scaled value is at least 2^-{THRESHOLD_BITS} from an integer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
