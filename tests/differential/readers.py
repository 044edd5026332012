#!/usr/bin/env python3
"""Random trees, random sequences of updates, every reader after every step.

    readers.py ZIPBENCH SECONDS [SEED]

Each round makes a tree (sizes around the chunk and buffer thresholds,
incompressible and compressible content, empty files, names that need the
UTF-8 flag), starts from no archive or from one written by zip, 7zz or
Python (with and without data descriptors), then applies a random sequence
of steps (change, append, touch, delete, add, a large kept member before a
large changed one), each followed by an add through ZIPBENCH. After every
step, Info-ZIP unzip -t (exit 0 only), 7zz t, libzip's consistency check
(ziptool -c), Python's testzip and bsdtar from a pipe must accept the archive, and their member lists must be the
tree's (with the files deleted since: an update keeps the members it has
no file for). Runs for SECONDS, prints its seed first and the counts last; exit 1
with the failing step's description at the first failure.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

MIB = 1 << 20


def content(rng, size):
    kind = rng.random()
    if kind < 0.4:
        return rng.randbytes(size)
    if kind < 0.8:
        words = [b"riga", b"archivio", b"dati", b"ufficio", b"\n", b"fattura", b"2027"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])
    return bytes(size)


def size_choice(rng):
    pick = rng.random()
    if pick < 0.15:
        return 0
    if pick < 0.55:
        return rng.randint(1, 64 << 10)
    around = rng.choice([MIB, 4 * MIB, 4 * MIB + 30])  # a chunk; the writer's buffer
    return max(0, around + rng.randint(-2, 2))


NAMES = ["a.txt", "b.bin", "dati/c.dat", "dati/sub/d.log", "caff\u00e8.txt", "perch\u00e9/e.txt",
         "f.mdb", "g.pst", "h", "vuoto.txt"]


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def tree_names(root):
    out = set()
    for d, _, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(d, f), root))
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), capture_output=True, **kw)


def files(listing):
    """The members that are files: directory entries of other tools' archives apart."""
    return {n for n in listing if not n.endswith("/")}


def readers_refuse(archive, names):
    problems = []
    checks = [
        ("unzip", ["unzip", "-tqq", archive]),
        ("7zz", ["7zz", "t", archive]),
        # libzip, holding every local header against the directory.
        ("libzip", ["ziptool", "-c", archive, "get_num_entries", "0"]),
    ]
    for name, cmd in checks:
        r = run(cmd)
        if r.returncode != 0:
            problems.append(f"{name} ({r.returncode}): {(r.stdout + r.stderr)[-400:]!r}")
    try:
        # Names another tool wrote in UTF-8 without the flag are read as UTF-8 too.
        with zipfile.ZipFile(archive, metadata_encoding="utf-8") as z:
            bad = z.testzip()
            if bad:
                problems.append(f"python testzip: {bad}")
            if files(z.namelist()) != names:
                problems.append(f"python lists {sorted(z.namelist())}")
    except Exception as e:  # noqa: BLE001 - any refusal counts
        problems.append(f"python: {e}")
    with open(archive, "rb") as f:
        r = subprocess.run(["bsdtar", "-xOf", "-"], stdin=f, capture_output=True)
    if r.returncode != 0:
        problems.append(f"bsdtar ({r.returncode}): {r.stderr[-400:]!r}")
    with open(archive, "rb") as f:
        r = subprocess.run(["bsdtar", "-tf", "-"], stdin=f, capture_output=True)
    listed = files(r.stdout.decode("utf-8", "surrogateescape").splitlines())
    if listed != names:
        problems.append(f"bsdtar lists {sorted(listed)}")
    r = run(["unzip", "-Z1", archive])
    if files(r.stdout.decode("utf-8", "surrogateescape").splitlines()) != names:
        problems.append("unzip lists other members")
    return problems


def start_archive(rng, root, archive):
    how = rng.choice(["none", "none", "zip", "7zz", "python", "python-stream"])
    if how == "zip":
        run(f"cd '{root}' && zip -qr '{archive}' .")
    elif how == "7zz":
        run(f"cd '{root}' && 7zz a -tzip -bd '{archive}' . >/dev/null")
    elif how.startswith("python"):
        class Stream:  # unseekable: zipfile writes data descriptors
            def __init__(self, f):
                self.f = f

            def write(self, b):
                return self.f.write(b)

            def flush(self):
                self.f.flush()

        with open(archive, "wb") as raw:
            out = Stream(raw) if how == "python-stream" else raw
            with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
                for n in sorted(tree_names(root)):
                    z.write(os.path.join(root, n), n)
    return how


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    zipbench, seconds = sys.argv[1], float(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else random.SystemRandom().randrange(1 << 32)
    print(f"readers differential: seed {seed}, {seconds:.0f} s", flush=True)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="vermanto-readers-")
    deadline = time.monotonic() + seconds
    rounds = steps = 0
    while time.monotonic() < deadline:
        rounds += 1
        root = os.path.join(work, f"r{rounds}", "tree")
        archive = os.path.join(work, f"r{rounds}", "A.ZIP")
        clock = 1700000000
        for n in rng.sample(NAMES, rng.randint(1, len(NAMES))):
            write(os.path.join(root, n), content(rng, size_choice(rng)), clock)
        how = start_archive(rng, root, archive)
        history = [f"round {rounds}: start {how}"]
        expected = set() if how == "none" else tree_names(root)
        for _ in range(rng.randint(1, 5)):
            if time.monotonic() >= deadline:
                break
            clock += 100
            names = sorted(tree_names(root))
            step = rng.choice(["change", "append", "touch", "delete", "add", "big-kept-big-changed", "none"])
            if step == "change" and names:
                n = rng.choice(names)
                write(os.path.join(root, n), content(rng, size_choice(rng)), clock)
            elif step == "append" and names:
                n = rng.choice(names)
                with open(os.path.join(root, n), "ab") as f:
                    f.write(content(rng, rng.randint(1, 3 * MIB)))
                os.utime(os.path.join(root, n), (clock, clock))
            elif step == "touch" and names:
                n = rng.choice(names)
                os.utime(os.path.join(root, n), (clock, clock))
            elif step == "delete" and len(names) > 1:
                os.unlink(os.path.join(root, rng.choice(names)))
            elif step == "add":
                write(os.path.join(root, f"nuovo{clock}.bin"), content(rng, size_choice(rng)), clock)
            elif step == "big-kept-big-changed":
                if not os.path.exists(os.path.join(root, "a_grande.pst")):
                    write(os.path.join(root, "a_grande.pst"), rng.randbytes(rng.randint(8, 24) * MIB), clock)
                write(os.path.join(root, "b_cambia.mdb"), rng.randbytes(rng.randint(5, 12) * MIB), clock)
            history.append(step)
            r = run([zipbench, "zip", archive, root, "--recurse"])
            steps += 1
            # An earlier archive's foreign members may have been retaken; any other failure is one.
            if r.returncode != 0:
                print("\n".join(history), file=sys.stderr)
                print(f"zipbench failed ({r.returncode}): {r.stderr.decode(errors='replace')}", file=sys.stderr)
                return 1
            expected |= tree_names(root)
            problems = readers_refuse(archive, expected)
            if problems:
                print("\n".join(history), file=sys.stderr)
                print("\n".join(problems), file=sys.stderr)
                print(f"kept at {archive}", file=sys.stderr)
                return 1
        shutil.rmtree(os.path.join(work, f"r{rounds}"))
    shutil.rmtree(work, ignore_errors=True)
    print(f"readers differential: {rounds} rounds, {steps} steps, all readers agreed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
