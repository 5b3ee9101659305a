"""Seeds for patch_fuzzer: a base and a patch made from it by the zstd command (the same
format as atualizar-cli publicar --delta-de), as the fuzzer reads its input.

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


if __name__ == "__main__":
    main()
