#!/usr/bin/env python3
"""Recomputes, without any of the program's code, the report, stdout, stderr, exit status and
(where it is a cleared picture) the BMP of the answer keys marked "recompute", and checks their
digests in the key file.

The arithmetic is exact rational arithmetic (fractions.Fraction) rounded explicitly: r64() to the
64-bit significand of extended precision, r53() to a double where a value is stored. A square
root is the runtime library's function of a double: its argument is the stored double and its
result the exact root rounded once to a double. The integer
source, the variates, the number formatting and the exercises are written from their
definitions; nothing here is shared with the C++ code.

Usage: recompute.py KEYFILE        exit status 0 when every "recompute" key holds
"""
import hashlib
import struct
import sys
from fractions import Fraction

MASK = 0xFFFFFFFF


# The integer source: word p & 3 of Philox4x32-10 at counter {p >> 2 (64 bits), 0, 0}, key
# {seed, 0}, shifted right by one bit.
def philox(ctr, key):
    c0, c1, c2, c3 = ctr
    k0, k1 = key
    for r in range(10):
        if r:
            k0 = (k0 + 0x9E3779B9) & MASK
            k1 = (k1 + 0xBB67AE85) & MASK
        p0 = 0xD2511F53 * c0
        p1 = 0xCD9E8D57 * c2
        c0, c1, c2, c3 = ((p1 >> 32) ^ c1 ^ k0) & MASK, p1 & MASK, ((p0 >> 32) ^ c3 ^ k1) & MASK, p0 & MASK
    return c0, c1, c2, c3


class Source:
    def __init__(self, seed):
        self.seed, self.p, self.block, self.block_no = seed & MASK, 0, None, None

    def next(self):
        b = self.p >> 2
        if b != self.block_no:
            self.block = philox((b & MASK, b >> 32, 0, 0), (self.seed, 0))
            self.block_no = b
        w = self.block[self.p & 3]
        self.p += 1
        return w >> 1


class Fault(Exception):
    pass


def rnd(x, bits):
    """x rounded to nearest (ties to even) with a `bits`-bit significand."""
    x = Fraction(x)
    if x == 0:
        return x
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if a >= Fraction(2) ** e:
        e += 1
    # now 2^(e-1) <= a < 2^e
    scaled = a * Fraction(2) ** (bits - e)
    q, r = divmod(scaled.numerator, scaled.denominator)
    twice = 2 * r
    if twice > scaled.denominator or (twice == scaled.denominator and q & 1):
        q += 1
    return sign * Fraction(q) * Fraction(2) ** (e - bits)


def r64(x):
    return rnd(x, 64)


def r53(x):
    return rnd(x, 53)


def div(a, b):
    if b == 0:
        raise Fault("Invalid floating point operation" if a == 0 else "Floating point division by zero")
    return r64(Fraction(a) / b)


def sqrt53(x):
    """The runtime library's square root of a double: the exact root rounded once to a double."""
    if x < 0:
        raise Fault("Invalid floating point operation")
    if x == 0:
        return Fraction(0)
    s = 256
    n = x * Fraction(4) ** s
    v = isqrt(n.numerator // n.denominator)
    root = Fraction(v, 2 ** s)
    if v * v != n:
        root += Fraction(1, 2 ** (s + 2))  # sticky: strictly above the truncated root
    return r53(root)


def _decimal(x):
    from decimal import Decimal
    return Decimal(x.numerator) / Decimal(x.denominator)


def _fraction(d):
    return Fraction(d)


def ln53(x):
    """The runtime library's natural logarithm of a double, rounded once to a double."""
    from decimal import localcontext
    with localcontext() as c:
        c.prec = 36
        return r53(_fraction(_decimal(Fraction(x)).ln()))


def exp53(x):
    """The runtime library's exponential of a double, rounded once to a double."""
    from decimal import localcontext
    with localcontext() as c:
        c.prec = 36
        return r53(_fraction(_decimal(Fraction(x)).exp()))


def trunc(x):
    """Truncation toward zero to 64 bits, keeping the low 32 bits as a signed value."""
    x = Fraction(x)
    t = abs(x.numerator) // x.denominator * (1 if x >= 0 else -1)
    if not -2 ** 63 <= t < 2 ** 63:
        raise Fault("Invalid floating point operation")
    t &= MASK
    return t - 2 ** 32 if t >= 2 ** 31 else t


def isqrt(n):
    import math
    return math.isqrt(n)


THIRTY_TWO_THOUSANDTH = r64(Fraction(3125, 10 ** 8))  # 3.125e-5 at extended precision


def uniform(src):
    j = src.next() % 32000
    return r53(r64(j * THIRTY_TWO_THOUSANDTH))


def normal_by_sum(src, k):
    if k < 1:
        return Fraction(0)
    s = Fraction(0)
    for _ in range(k):
        s = r53(r64(s + uniform(src)))
    c = r53(r64(s - k * Fraction(1, 2)))
    root = sqrt53(r53(Fraction(12, k)))
    return r53(r64(root * c))


def student(src, m, s):
    if m < 1 or s < 1:
        return Fraction(0)
    z = normal_by_sum(src, s)
    q = Fraction(0)
    for _ in range(m):
        y = normal_by_sum(src, s)
        q = r53(r64(q + r64(y * y)))
    ratio = r53(div(q, m))
    return r53(div(z, sqrt53(ratio)))


def exponential(src, rate):
    if not rate > 0:
        return Fraction(0)
    u = uniform(src)
    return r53(div(-ln53(r53(1 - u)), rate))


def float_to_str(v, sep):
    v = Fraction(v)
    if v == 0:
        return "0"
    a = abs(v)
    e = 0  # 10^(e-1) <= a < 10^e
    while a >= Fraction(10) ** e:
        e += 1
    while a < Fraction(10) ** (e - 1):
        e -= 1
    scaled = a * Fraction(10) ** (18 - e)
    q, r = divmod(scaled.numerator, scaled.denominator)
    if 2 * r > scaled.denominator or (2 * r == scaled.denominator and q & 1):
        q += 1
    if q == 10 ** 18:
        q, e = 10 ** 17, e + 1
    d15 = q // 1000
    if (q // 100) % 10 >= 5:
        d15 += 1
    if d15 == 10 ** 15:
        d15, e = 10 ** 14, e + 1
    digits = str(d15).rstrip("0")
    if -3 <= e <= 15:
        if e <= 0:
            text = "0" + sep + "0" * (-e) + digits
        else:
            head = digits[:e].ljust(e, "0")
            rest = digits[e:]
            text = head + (sep + rest if rest else "")
    else:
        text = digits[0] + (sep + digits[1:] if len(digits) > 1 else "") + "E" + str(e - 1)
    return ("-" if v < 0 else "") + text


LIMIT = 1000000


class Run:
    def __init__(self, a):
        self.a = a
        self.lines, self.errors = [], []

    def F(self, v):
        return float_to_str(v, self.a["sep"])


def spin(text, minimum):
    """The spin edit's reading: decimal with an optional sign, or hexadecimal after $, x, 0x."""
    t = text.lstrip(" ")
    try:
        if t[:1] in "+-" and t[1:].isdigit() and t[1:].isascii():
            v = int(t)
            if -2 ** 31 <= v < 2 ** 31:
                return v
        elif t.isdigit() and t.isascii():
            v = int(t)
            if v < 2 ** 31:
                return v
        else:
            for p in ("0x", "0X", "$", "x", "X"):
                if t.startswith(p) and t[len(p):] and all(c in "0123456789abcdefABCDEF" for c in t[len(p):]):
                    v = int(t[len(p):], 16)
                    if v < 2 ** 32:
                        return v - 2 ** 32 if v >= 2 ** 31 else v
                    break
    except ValueError:
        pass
    return minimum


def sample_lines(run, size, draw, blank):
    """Draws the sample, a line a value, then its mean and unbiased variance lines; returns the
    variance. `blank` stands between each label and its "="."""
    L = run.lines
    x, s = [], Fraction(0)
    for _ in range(size):
        v = draw()
        x.append(v)
        L.append(run.F(v))
        s = r53(r64(s + v))
    mean = r53(div(s, size))
    L.append("Выборочное среднее" + blank + "=" + run.F(mean))
    q = Fraction(0)
    for v in x:
        d = r64(v - mean)
        q = r53(r64(q + r64(d * d)))
    var = r53(div(q, size - 1))
    L.append("Выборочная дисперсия" + blank + "=" + run.F(var))
    return var


def sample_moments(run, src, header, closing, draw, kind):
    L = run.lines
    L.append(header)
    N = spin(run.a["N"], 1)
    if N < 0:
        raise Fault("Отрицательный объём выборки: N=%d" % N)
    if N > LIMIT:
        raise Fault("Выборка из N=%d чисел не поместится в отчёт: наибольший объём %d чисел" % (N, LIMIT))
    sample_lines(run, N, draw, " ")
    if closing:
        L.append(" ")
    if run.a["graph"]:
        histogram_faults(run, src, kind)


def histogram_faults(run, src, kind):
    """The large-sample histogram writes no line; what it can show here is its fault: the
    variance of 30000 equal values, or a Student variate's zero sum of squares."""
    k = spin(run.a["k"], 0)
    n = spin(run.a["n"], 0)
    if kind == 1 and k < 1 or kind == 2 and (k < 1 or n < 1):
        raise Fault("Floating point division by zero")
    if kind == 2 and 30000 * (k + 1) * n <= 400000:
        for _ in range(30000):
            student(src, k, n)
    # Otherwise no fault is recomputed: 30000 sums of k >= 1 uniform draws are never all equal,
    # and a zero sum of squares of k terms of n >= 2 draws each is far too rare to meet here.


def exercise2(run, src):
    L = run.lines
    L.append("   Задача 2.")
    k = spin(run.a["k"], 0)
    rate = r53(div(1, k))
    thousandth, tenth, hundredth = r64(Fraction(1, 1000)), r64(Fraction(1, 10)), r64(Fraction(1, 100))
    x, B = [], 0
    for _ in range(100):
        e = exponential(src, rate)
        t = trunc(r64(e * 1000))
        v = r53(r64(t * thousandth))
        x.append(v)
        if v > B:
            B = trunc(r64(v + 1))
    for r in range(10):
        L.append("".join(run.F(v) + "; " for v in x[10 * r:10 * r + 10]))
    L.append("N=%d" % B)
    l = r53(r64(B * tenth))
    f = []
    for i in range(10):
        lo, hi = r64(i * l), r64((i + 1) * l)
        f.append(Fraction(sum(1 for v in x if lo <= v < hi)))
    L.append("".join(" " + run.F(c) for c in f))
    w = [r53(r64(c * hundredth)) for c in f]
    mx = Fraction(0)
    for i in range(10):
        mid = r64(r64(i * l) + r64(Fraction(1, 2) * l))
        mx = r53(r64(mx + r64(mid * w[i])))
    L.append("<MX>=" + run.F(mx) + " L=" + run.F(div(1, mx)) + " l=" + run.F(l))
    lam = r53(div(1, mx))
    p = []
    for i in range(9):
        a = exp53(r53(r64(r64(-lam * i) * l)))
        b = exp53(r53(r64(r64(-lam * (i + 1)) * l)))
        p.append(r53(r64(a - b)))
    p.append(exp53(r53(r64(r64(-9 * lam) * l))))
    ten_thousandth = r64(Fraction(1, 10000))
    shown = [r53(r64(trunc(r53(r64(v * 10000))) * ten_thousandth)) for v in p]
    L.append("p*[i]=" + "".join(" " + run.F(v) for v in shown))
    chi = Fraction(0)
    for i in range(10):
        d = r64(p[i] - w[i])
        chi = r53(r64(chi + r53(div(r64(d * d), p[i]))))
    chi = r53(r64(100 * chi))
    L.append("Критерий хи-квадрат=" + run.F(chi))


class Globals:
    """What a complete exercise 4 leaves for its continuation."""
    counts = None
    bound = None
    enabled = False


def exercise4(run, src, g):
    L = run.lines
    L.append("   Задача 4.")
    k, n = spin(run.a["k"], 0), spin(run.a["n"], 0)
    step = r64(Fraction(3125, 10 ** 8))
    fiftieth, hundredth, fifth = r64(Fraction(2, 100)), r64(Fraction(1, 100)), r64(Fraction(2, 10))
    x, y = [], []
    sx = sx2 = sy = sxy = Fraction(0)
    for _ in range(50):
        j = src.next() % 32000
        v = r53(r64(r64(j * k) * step))
        x.append(v)
        sx = r53(r64(v + sx))
        sx2 = r53(r64(r64(v * v) + sx2))
        L.append(run.F(v))
    L.append(" ")
    for v in x:
        rate = r53(div(1, r64(n + v)))
        e = exponential(src, rate)
        y.append(e)
        sy = r53(r64(e + sy))
        sxy = r53(r64(r64(v * e) + sxy))
        L.append(run.F(e))
    mx, my = r53(r64(fiftieth * sx)), r53(r64(fiftieth * sy))
    mx2, mxy = r53(r64(fiftieth * sx2)), r53(r64(fiftieth * sxy))
    L.append(" ")
    L += ["<X>=" + run.F(mx), "<Y>=" + run.F(my), "<X2>=" + run.F(mx2), "<XY>=" + run.F(mxy)]
    a = r53(div(r64(mxy - r64(mx * my)), r64(mx2 - r64(mx * mx))))
    b = r53(r64(my - r64(a * mx)))
    L += ["a=" + run.F(a), "b=" + run.F(b)]
    scale = r53(div(500, k))
    y0 = 280
    for X in range(0, 500, 50):  # tick labels: only their truncations can fail
        trunc(r64(r53(div(X, scale)) * 100))
    for xi, yi in zip(x, y):
        trunc(r64(xi * scale))
        trunc(r64(y0 - r64(2 * yi)))
    for X in range(500):
        t = r53(div(X, scale))
        v = r53(r64(r64(a * t) + b))
        trunc(r64(y0 - r64(2 * v)))
    L += ["", "Д[i]="]
    res, m = [], Fraction(0)
    for xi, yi in zip(x, y):
        e = r53(r64(yi - r64(r64(a * xi) + b)))
        res.append(e)
        L.append(run.F(e))
        if abs(e) > m:
            m = abs(e)
    R = r53(r64(m + r64(Fraction(1, 10))))
    L.append("Max=" + run.F(R))
    counts = []
    for l in range(5):
        w = r53(r64(r64(R * 2) * fifth))
        left = r53(r64(r64(l * w) - R))
        right = r64(left + w)
        c = sum(1 for e in res if e >= left and e < right)
        counts.append(c)
        L.append("%d  %s  %s" % (c, run.F(left), run.F(right)))
    g.counts, g.bound, g.enabled = counts, R, True


TWO_PI = Fraction(6.283185307179586)


def density(x, D, run):
    q = r53(div(r64(-x * x), r64(2 * D)))
    g = r53(r64(TWO_PI * D))
    num = exp53_box(q, run)
    root = sqrt53_box(g, run)
    if num is None or root is None:
        return None
    return r53(div(num, root))


def exp53_box(q, run):
    """e^q, or the box's text and None when it exceeds the double range (q > ln of the largest
    double, 709.782712893384)."""
    if q > Fraction(709782712893384, 10 ** 12):
        run.errors.append("exp: OVERFLOW error")
        return None
    return exp53(q)


def sqrt53_box(g, run):
    if g < 0:
        run.errors.append("sqrt: DOMAIN error")
        return None
    return sqrt53(g)


def interval_probability(a, b, D, run):
    step = r53(r64(r64(b - a) * r64(Fraction(1, 10 ** 4))))
    total, x = Fraction(0), a
    while x < b:
        left = density(x, D, run)
        right = density(r64(x + step), D, run)
        if left is None or right is None:
            raise Fault("Invalid floating point operation")
        total = r53(r64(r64(r64(r64(right + left) * step) * Fraction(1, 2)) + total))
        x = r53(r64(step + x))
    return total


def continuation(run, g):
    if not g.enabled:
        raise Fault("Кнопка «Продолжить» недоступна: сначала выполните задачу 4 до конца")
    g.enabled = False
    L = run.lines
    c, R = g.counts, g.bound
    fiftieth, fifth = r64(Fraction(2, 100)), r64(Fraction(2, 10))
    D = Fraction(0)
    for i in range(5):
        left = r64(r64(r64(i * R) * 2) * fifth) - R
        right = r64(r64(r64((i + 1) * R) * 2) * fifth) - R
        mid = r53(r64(r64(r64(left) + r64(right)) * Fraction(1, 2)))
        f = r53(r64(c[i] * fiftieth))
        D = r53(r64(r53(r64(r64(mid * mid) * f)) + D))
    h = r64(r64(R * 2) * fifth)
    D = r53(r64(D - r64(r64(h * h) * r64(Fraction(1, 12)))))
    L.append("Выборочная дисперсия=" + run.F(D))
    for Y in range(50, 300, 50):
        trunc(r64(r53(div(Y, r64(R * 100))) * 10000))
    y0 = 280
    for X in range(500):
        x = r53(r64(r64(r64(X * R) * r64(Fraction(4, 1000))) - R))
        d = density(x, D, run)
        if d is None:
            raise Fault("Invalid floating point operation")
        d2 = r53(r64(r64(d * R) * 100))
        trunc(r64(y0 - d2))
    chi = Fraction(0)
    for i in range(5):
        a = r53(r64(-R + r64(r64(r64(i * R) * 2) * fifth)))
        b = r53(r64(-R + r64(r64(r64((i + 1) * R) * 2) * fifth)))
        if i == 0:
            a = r53(r64(-R * 5))
        if i == 4:
            b = r53(r64(R * 5))
        p = r53(interval_probability(a, b, D, run))
        f = r53(r64(c[i] * fiftieth))
        chi = r53(r64(div(r64(r64(f - p) * r64(f - p)), p) + chi))
        L.append("p*[i]=" + run.F(p))
    chi = r53(r64(50 * chi))
    L.append("Критерий хи-квадрат =" + run.F(chi))


def exercise3(run, src):
    L = run.lines
    L.append("   Задача 3.")
    N, M = spin(run.a["N"], 1), spin(run.a["M"], 0)
    n, k = spin(run.a["n"], 0), spin(run.a["k"], 0)
    if N < 0 or M < 0:
        raise Fault("Отрицательный объём выборки: " + ("N=%d" % N if N < 0 else "M=%d" % M))
    if N + M > LIMIT:
        raise Fault("Выборки из N+M=%d чисел не поместятся в отчёт: наибольший общий объём %d чисел" % (N + M, LIMIT))

    d1 = sample_lines(run, N, lambda: normal_by_sum(src, n), "")
    L.append("  ")
    d2 = sample_lines(run, M, lambda: normal_by_sum(src, k), "")
    L.append(" ")
    if d1 > d2:
        L.append("F=D1/D2=" + run.F(r53(div(d1, d2))))
    else:
        L.append("F=D2/D1=" + run.F(r53(div(d2, d1))))


HELP_LINES = [
    '       Задача 1а.',
    'С помощью сумм k сучайных равномерно распределённых ',
    'на (0,1) чисел получить N чисел с законом распределения N(0,1)',
    '       Задача 1б.',
    'Получить  N чисел с распределением Стьюдента с n степенями свободы',
    'используя суммы k сучайных равномерно распределённых на (0,1) чисел.',
    '        Задача 2.',
    'Получить 100 случайных чисел с параметром = 1/k; далее см. условие',
    '<MX>-найденное по группированной выборке мат.ожидание, L-параметр лямбда',
    'l-длина отрезка, p*[i]-теоретически расчитанные вероятности.',
    '        Задача 3.',
    'Получить N чисел, распределённых используя суммы n чисел',
    'Получить M чисел, распределённых используя суммы k чисел',
    '        Задача 4.',
    'Получить 50 чисел, равномерно распределённых на (0,k)',
    'Получить 50 чисел, показательно распределённых с параметром 1/(x[i]+n)',
    'Для продолжения задачи нажмите кнопку продолжить',
]


def parse(words):
    a = {"k": "11", "N": "12", "n": "23", "M": "22", "graph": False, "seed": 0, "sep": ".", "commands": [],
         "counts": None, "bound": None}
    env = {}
    i = 0
    while i < len(words) and "=" in words[i] and words[i][0].isupper():
        name, value = words[i].split("=", 1)
        env[name] = value
        i += 1
    if env.get("LC_ALL", "C").startswith("ru_RU"):
        a["sep"] = ","
    while i < len(words):
        w = words[i]
        if w.startswith("--") and "=" in w:
            name, value = w[2:].split("=", 1)
        elif w.startswith("--"):
            name = w[2:]
            value = None
            if name not in ("graph", "reduce", "quiet"):
                i += 1
                value = words[i]
        else:
            a["commands"].append(w)
            i += 1
            continue
        if name in ("k", "N", "n", "M"):
            a[name] = value
        elif name == "seed":
            a["seed"] = int(value)
        elif name == "decimal-separator":
            a["sep"] = value
        elif name == "graph":
            a["graph"] = True
        elif name == "reduce":
            pass
        elif name == "residual-counts":
            a["counts"] = [int(c) for c in value.split(",")]
        elif name == "residual-bound":
            a["bound"] = value
        else:
            raise NotImplementedError(name)
        i += 1
    return a


def white_bmp():
    w, h = 500, 300
    row = w * 3
    size = 54 + row * h
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 0, 0, 0, 0)
    return header + info + b"\xff" * (row * h)


def recompute(words):
    a = parse(words)
    run = Run(a)
    status = 0
    g = Globals()
    if a["counts"] is not None:
        g.counts, g.bound, g.enabled = a["counts"], Fraction(float(a["bound"])), True
    for command in a["commands"]:
        src = Source(a["seed"])
        if command != "continue":
            run.lines = []
        try:
            if command == "1a":
                sample_moments(run, src, "    Задача 1а.", True, lambda: normal_by_sum(src, spin(a["k"], 0)), 1)
            elif command == "1b":
                sample_moments(run, src, "    Задача 1б.", False,
                               lambda: student(src, spin(a["k"], 0), spin(a["n"], 0)), 2)
            elif command == "2":
                exercise2(run, src)
            elif command == "3":
                exercise3(run, src)
            elif command == "4":
                exercise4(run, src, g)
            elif command == "help":
                run.lines = list(HELP_LINES)
            elif command == "continue":
                continuation(run, g)
            else:
                raise NotImplementedError(command)
        except Fault as f:
            text = str(f)
            if text and text[-1] > ".":
                text += "."
            run.errors.append(text)
            status = 1
    report = "".join(line + "\r\n" for line in run.lines).encode("cp1251")
    out = "".join(line + "\n" for line in run.lines).encode("utf-8")
    err = "".join(e + "\n" for e in run.errors).encode("utf-8")
    return status, report, white_bmp(), out, err


def sha(b):
    return hashlib.sha256(b).hexdigest()


def check(entry):
    """The first field of a key that differs from its recomputation, or None."""
    number, command, exit_status, report, picture, out, err = entry
    status, rep, bmp, o, e = recompute(command.split())
    got = [("report", sha(rep), report), ("stdout", sha(o), out), ("stderr", sha(e), err),
           ("exit status", str(status), exit_status)]
    a = parse(command.split())
    if not a["graph"] and all(c in ("1a", "1b", "3") for c in a["commands"]):
        got.insert(1, ("picture", sha(bmp), picture))
    for what, mine, key in got:
        if mine != key:
            return what
    return None


def main(path):
    entries = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields, command = line.rstrip("\n").split(" | ", 1)
        tag, exit_status, report, picture, out, err = fields.split()
        if tag == "recompute":
            entries.append((number, command, exit_status, report, picture, out, err))
    import multiprocessing
    with multiprocessing.Pool() as pool:
        results = pool.map(check, entries, chunksize=1)
    failures = 0
    for entry, what in zip(entries, results):
        if what is not None:
            failures += 1
            print("%s:%d: %s\n  the %s differs from the recomputation" % (path, entry[0], entry[1], what))
    print("%d keys recomputed, %d differ" % (len(entries), failures))
    return 1 if failures or not entries else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
