"""How the crawl scales: archives/s over many small archives with local
clusters of 1, 2, 4 and 8 workers, against a serial loop of `lzh test`,
and what each worker holds in memory as the crawl goes on.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/crawl_scale.py \
        --lzh build/host/lzh/lzh [--archives 100000] [--workers 1 2 4 8]

The corpus is tests/data's archives of up to 64 KiB, linked (hard links,
so it costs no disk) under new names until there are --archives of them,
in folders of 1000; it is made in a temporary directory and removed
afterwards.  Each crawl joins a local cluster started beforehand (its start
is shown apart), checks every member's CRC and writes a fresh SQLite
catalogue.  While it runs, the resident memory of each worker process
and its children is sampled: the table shows the workers' largest at a
tenth of the crawl, at half of it and at its end, so that a worker whose
memory grows with the files it has read shows it.  Times are wall-clock.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

from lzhfilter import crawl

ROOT = pathlib.Path(__file__).resolve().parents[2]


def make_corpus(into: pathlib.Path, count: int) -> list:
    sources = [p for p in sorted((ROOT / "tests" / "data").rglob("*"))
               if p.is_file() and p.suffix not in (".md", ".tsv") and p.stat().st_size <= 64 << 10]
    made = []
    for i in range(count):
        folder = into / ("d%04d" % (i // 1000))
        if i % 1000 == 0:
            folder.mkdir(parents=True)
        source = sources[i % len(sources)]
        target = folder / ("%06d-%s" % (i, source.name))
        os.link(source, target)
        made.append(target)
    return made


def resident(pid: int) -> int:
    """Resident bytes of a process and its descendants."""
    total = 0
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) * 1024
        children = pathlib.Path("/proc/%d/task/%d/children" % (pid, pid)).read_text().split()
    except OSError:
        return total
    return total + sum(resident(int(child)) for child in children)


class Sampler(threading.Thread):
    """Samples the largest worker's memory against the archives catalogued
    so far."""

    def __init__(self, pids) -> None:
        super().__init__(daemon=True)
        self.pids = pids
        self.done = 0
        self.samples = []  # (archives catalogued, the largest worker's bytes)
        self.stop = threading.Event()

    def heard(self, path: str) -> None:
        self.done += 1

    def run(self) -> None:
        while not self.stop.wait(0.2):
            self.sample()

    def sample(self) -> None:
        self.samples.append((self.done, max(resident(pid) for pid in self.pids)))

    def at(self, fraction: float) -> int:
        """The largest worker's bytes once `fraction` of the crawl was done."""
        return next(rss for done, rss in self.samples if done >= fraction * self.done)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--lzh", required=True)
    parser.add_argument("--archives", type=int, default=100000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--loop", type=int, default=None,
                        help="archives for the lzh test loop (default: all; it runs one process each)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        corpus = pathlib.Path(temporary) / "corpus"
        files = make_corpus(corpus, args.archives)
        total_bytes = sum(f.stat().st_size for f in files)
        print("corpus: %d files, %.1f MB, on %d CPUs" % (len(files), total_bytes / 1e6, os.cpu_count()))
        rows = []
        for workers in args.workers:
            started = time.monotonic()
            cluster = crawl.local_cluster(workers)
            startup = time.monotonic() - started
            from distributed import Client

            with Client(cluster) as client:
                pids = list(client.run(os.getpid).values())
            out = pathlib.Path(temporary) / ("catalogue-%d.sqlite" % workers)
            sampler = Sampler(pids)
            sampler.start()
            started = time.monotonic()
            summary = crawl.crawl([str(corpus)], str(out), scheduler=cluster.scheduler_address, progress=False,
                                  on_archive=sampler.heard)
            seconds = time.monotonic() - started
            sampler.stop.set()
            sampler.join()
            sampler.sample()
            cluster.close()
            out.unlink()
            marks = {fraction: sampler.at(fraction) for fraction in (0.1, 0.5, 1.0)}
            rows.append(("crawl, %d worker%s" % (workers, "" if workers == 1 else "s"), summary.archives,
                         summary.bytes, seconds, startup, marks))
        loop = files[:args.loop] if args.loop else files
        started = time.monotonic()
        archives = archive_bytes = 0
        for f in loop:
            done = subprocess.run([args.lzh, "test", "-q", str(f)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            if done.returncode != 2:  # 2: not an archive lzh reads
                archives += 1
                archive_bytes += f.stat().st_size
        rows.append(("serial `lzh test` loop", archives, archive_bytes, time.monotonic() - started, 0.0, {}))
        base = rows[-1][1] / rows[-1][3]
        print("%-24s %9s %9s %11s %6s %8s %13s  %s" % ("run", "archives", "seconds", "archives/s", "x", "MB/s",
                                                       "cluster start", "worker RSS MiB at 10%/50%/100%"))
        for name, count, size, seconds, startup, marks in rows:
            memory = "/".join("%.0f" % (marks[f] / 2**20) for f in sorted(marks))
            print("%-24s %9d %9.2f %11.1f %6.2f %8.2f %12.2fs  %s" % (
                name, count, seconds, count / seconds, count / seconds / base, size / 1e6 / seconds, startup,
                memory if marks else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
