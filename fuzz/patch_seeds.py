"""Seeds for patch_fuzzer: a base and a patch made from it by the zstd command (the plain form
of atualizar-cli publicar --delta-de), and difference patches put together here from records,
differences and extra bytes (the difference form), as the fuzzer reads its input.

Usage: patch_seeds.py OUTDIR
"""

import os
import random
import subprocess
import sys
import tempfile


def seed(out, name, base, patch):
    with open(os.path.join(out, name), "wb") as f:
        f.write(len(base).to_bytes(4, "little") + base + patch)


def fingerprint(data):
    """The base's fingerprint as update/Difference.cpp computes it."""
    mask, odd = (1 << 64) - 1, 0x9E3779B97F4A7C15
    lanes = [len(data), 1, 2, 3]
    i = 0
    while i + 32 <= len(data):
        for lane in range(4):
            word = int.from_bytes(data[i + 8 * lane : i + 8 * lane + 8], "little")
            x = ((lanes[lane] ^ word) * odd) & mask
            lanes[lane] = x ^ (x >> 29)
        i += 32
    h = lanes[0]
    for lane in lanes[1:]:
        h = (((h ^ lane) * odd) & mask) ^ (h >> 31)
    for byte in data[i:]:
        h = (((h ^ byte) * odd) & mask) ^ (h >> 31)
    return h ^ (h >> 32)


def number(value):
    out = bytearray()
    while True:
        low, value = value & 0x7F, value >> 7
        out.append(low | (0x80 if value else 0))
        if not value:
            return bytes(out)


def frame(tmp, data):
    path = os.path.join(tmp, "stream")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run(["zstd", "-q", "-c", "--long=19", path], check=True, capture_output=True).stdout


def difference_patch(tmp, base, size, records, diff, extra):
    """records: (seek, copy, insert); the header, then the control, difference and extra frames."""
    control = b"".join(number((s << 1) if s >= 0 else ((-s << 1) - 1)) + number(c) + number(i) for s, c, i in records)
    frames = [frame(tmp, control), frame(tmp, diff), frame(tmp, extra)]
    head = b"ATDF\x01" + b"".join(v.to_bytes(8, "little") for v in (size, len(base), fingerprint(base)))
    return head + b"".join(len(f).to_bytes(8, "little") for f in frames) + b"".join(frames)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(7)
    words = [rnd.randbytes(rnd.randint(2, 9)) for _ in range(300)]
    base = bytearray()
    while len(base) < 64 * 1024:
        base += words[rnd.randrange(len(words))]
    base = bytes(base[: 64 * 1024])
    target = bytearray(base * 4)  # the fuzzer's published size: 256 KiB
    for at in (1000, 90000, 200000):
        target[at : at + 300] = rnd.randbytes(300)
    with tempfile.TemporaryDirectory() as tmp:
        b, t, p = (os.path.join(tmp, n) for n in ("base", "target", "patch"))
        with open(b, "wb") as f:
            f.write(base)
        with open(t, "wb") as f:
            f.write(target)
        zstd = ["zstd", "-q", "-f", "--long=19", "--patch-from=" + b]
        subprocess.run(zstd + [t, "-o", p], check=True)
        with open(p, "rb") as f:
            seed(out, "patch", base, f.read())
        # From standard input the frame gives no size.
        with open(t, "rb") as src:
            unsized = subprocess.run(["zstd", "-q", "-c", "-"], stdin=src, check=True, capture_output=True).stdout
        seed(out, "frame-without-size", b"", unsized)
        subprocess.run(["zstd", "-q", "-f", t, "-o", p], check=True)
        with open(p, "rb") as f:
            seed(out, "no-prefix", b"", f.read())
        # The base four times, moved back after each copy, with bytes changed and inserted.
        n = len(base)
        records = [(0, n - 300, 300), (300 - n, n, 0), (-n, n, 0), (-n, n - 300, 300)]
        diff = bytearray(4 * n - 600)
        for at in (1000, 90000, 150000):
            diff[at] = rnd.randrange(1, 256)
        seed(out, "difference", base, difference_patch(tmp, base, 4 * n, records, bytes(diff), rnd.randbytes(600)))
        # An ELF-like base: its unwinding tables and code are read for references.
        elf = bytearray(base[:8192])
        elf[:6] = b"\x7fELF\x02\x01"
        seed(out, "difference-elf-base", bytes(elf),
             difference_patch(tmp, bytes(elf), 4 * n, [(0, 8192, 4 * n - 8192)], bytes(8192), rnd.randbytes(4 * n - 8192)))


if __name__ == "__main__":
    main()
