"""The package's own costs: read() against `lzh cat` on one 64 MiB member,
and per small archive, the time Python adds to the C++ listing, opening by
name and from bytes.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/package_speed.py \
        --lzh build/host/lzh/lzh [--runs 7] [--work DIR]

The 64 MiB member is scripts/bench's mixed data (text, records, random
and repeated blocks, from its fixed seed), packed -lh5- by Debian's jlha
(installed when missing).  Everything runs pinned to one CPU.  `lzh cat`
is timed as a whole process writing to /dev/null, read() as one call in
this process (opening the archive included), both the median of --runs;
the small archives are tests/data's, each opened many times in a loop.
"""

import argparse
import hashlib
import os
import runpy
import statistics
import subprocess
import sys
import tempfile
import time

import lzhfilter
from lzhfilter import _lzhfilter as core

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from peers import install, missing  # noqa: E402

SMALL = ["corpus/lh5-level1.lzh", "corpus/lh0-level0.lzh", "corpus/sjis-names-level1.lzh",
         "corpus/realworld/lha_unix114i/h1_symlink.lzh"]


def member_archive(work: str) -> str:
    """The 64 MiB -lh5- archive, made once in `work`."""
    path = os.path.join(work, "mixed-64MiB-lh5.lzh")
    if os.path.exists(path):
        return path
    install(missing(["jlha"]))
    bench = runpy.run_path(os.path.join(ROOT, "scripts", "bench"), run_name="bench")
    source = os.path.join(work, "mixed.bin")
    with open(source, "wb") as f:
        f.write(bench["mixed_data"](64 << 20, bench["SEED"]))
    subprocess.run(["jlha", "ao5q", path + ".partial", "mixed.bin"], cwd=work, check=True, stdout=subprocess.DEVNULL)
    os.replace(path + ".partial", path)
    os.remove(source)
    return path


def median_seconds(run, runs: int) -> float:
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def per_call(run, seconds: float = 0.5) -> float:
    """Seconds per call of `run`, the best of five rounds of about
    `seconds` each."""
    count = 1
    while True:
        started = time.perf_counter()
        for _ in range(count):
            run()
        if time.perf_counter() - started > seconds / 5:
            break
        count *= 2
    best = float("inf")
    for _ in range(5):
        started = time.perf_counter()
        for _ in range(count):
            run()
        best = min(best, (time.perf_counter() - started) / count)
    return best


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--lzh", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "lzhf-package-bench"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cpu = sorted(os.sched_getaffinity(0))[-1]
    os.sched_setaffinity(0, {cpu})  # and so every child

    archive = member_archive(args.work)
    with lzhfilter.open(archive) as opened:
        info = opened.infolist()[0]
        expected = hashlib.sha256(opened.read(info)).hexdigest()
    cat = subprocess.run([args.lzh, "cat", archive], capture_output=True, check=True).stdout
    assert hashlib.sha256(cat).hexdigest() == expected, "lzh cat and read() disagree"
    del cat
    size = info.file_size

    def lzh_cat():
        with open(os.devnull, "wb") as null:
            subprocess.run([args.lzh, "cat", archive], stdout=null, check=True)

    def read():
        with lzhfilter.open(archive) as a:
            a.read(info)

    def stream():
        with lzhfilter.open(archive) as a, a.open(info) as s:
            while s.read(1 << 20):
                pass

    print("pinned to CPU %d; %s, one %d-byte -lh5- member; median of %d runs" % (cpu, os.path.basename(archive),
                                                                                 size, args.runs))
    base = None
    for name, run in (("lzh cat > /dev/null", lzh_cat), ("read()", read), ("open() read in 1 MiB pieces", stream)):
        seconds = median_seconds(run, args.runs)
        speed = size / seconds / 1e6
        base = base or speed
        print("  %-28s %8.1f MB/s  x%.2f" % (name, speed, speed / base))

    print("\nper small archive, µs: open, list every member, close")
    print("  %-44s %8s %9s %9s %10s %10s" % ("archive", "members", "C++ list", "by name", "from bytes", "Python adds"))
    data = os.path.join(ROOT, "tests", "data")
    for name in SMALL:
        path = os.path.join(data, name)
        raw = open(path, "rb").read()
        encoded = os.fsencode(path)

        def listed_by_cpp():
            core.Reader(core.Source.from_path(encoded), None)

        def listed(source=path):
            with lzhfilter.open(source) as a:
                for _ in a:
                    pass

        members = len(lzhfilter.open(path))
        cpp, by_name, by_bytes = per_call(listed_by_cpp), per_call(listed), per_call(lambda: listed(raw))
        print("  %-44s %8d %9.1f %9.1f %10.1f %10.1f" % (name, members, cpp * 1e6, by_name * 1e6, by_bytes * 1e6,
                                                         (by_name - cpp) * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
