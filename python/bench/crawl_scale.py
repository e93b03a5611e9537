"""How the crawl scales: archives/s and MB/s in-process and with 1, 2, 4
and 8 workers over copies of tests/data, against a serial loop of
`lzh test`.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/crawl_scale.py \
        --lzh build/host/lzh/lzh [--copies 20] [--workers 1 2 4 8]

The corpus is made in a temporary directory and removed afterwards.  Times
are wall-clock; each crawl joins a local cluster started beforehand (its
start is shown apart) and writes a fresh SQLite catalogue; the fastest of
--repeat crawls counts.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from lzhfilter import crawl

ROOT = pathlib.Path(__file__).resolve().parents[2]


def make_corpus(into: pathlib.Path, copies: int) -> list:
    sources = [p for p in sorted((ROOT / "tests" / "data").rglob("*"))
               if p.is_file() and p.suffix not in (".md", ".tsv")]
    made = []
    for i in range(copies):
        for source in sources:
            target = into / ("copy%03d" % i) / source.relative_to(ROOT / "tests" / "data")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, target)
            made.append(target)
    return made


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--lzh", required=True)
    parser.add_argument("--copies", type=int, default=20)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=3, help="crawls per cluster; the fastest counts")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        corpus = pathlib.Path(temporary) / "corpus"
        files = make_corpus(corpus, args.copies)
        total_bytes = sum(f.stat().st_size for f in files)
        print("corpus: %d files, %.1f MB" % (len(files), total_bytes / 1e6))
        rows = []
        best = None
        for attempt in range(args.repeat):
            out = pathlib.Path(temporary) / ("catalogue-serial-%d.sqlite" % attempt)
            started = time.monotonic()
            summary = crawl.crawl([str(corpus)], str(out), workers=0, progress=False)
            seconds = time.monotonic() - started
            best = seconds if best is None else min(best, seconds)
        rows.append(("crawl, in-process", summary.archives, summary.bytes, best, 0.0))
        for workers in args.workers:
            started = time.monotonic()
            cluster = crawl.local_cluster(workers)
            startup = time.monotonic() - started
            best = None
            for attempt in range(args.repeat):
                out = pathlib.Path(temporary) / ("catalogue-%d-%d.sqlite" % (workers, attempt))
                started = time.monotonic()
                summary = crawl.crawl([str(corpus)], str(out), scheduler=cluster.scheduler_address, progress=False)
                seconds = time.monotonic() - started
                best = seconds if best is None else min(best, seconds)
            cluster.close()
            rows.append(("crawl, %d worker%s" % (workers, "" if workers == 1 else "s"), summary.archives,
                         summary.bytes, best, startup))
        started = time.monotonic()
        archives = 0
        archive_bytes = 0
        for f in files:
            done = subprocess.run([args.lzh, "test", str(f)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode != 2:  # 2: not an archive lzh reads
                archives += 1
                archive_bytes += f.stat().st_size
        rows.append(("serial `lzh test` loop", archives, archive_bytes, time.monotonic() - started, 0.0))
        print("%-24s %9s %9s %12s %8s %14s" % ("run", "archives", "seconds", "archives/s", "MB/s", "cluster start"))
        for name, count, size, seconds, startup in rows:
            print("%-24s %9d %9.2f %12.1f %8.2f %13.2fs" % (name, count, seconds, count / seconds,
                                                            size / 1e6 / seconds, startup))
    return 0


if __name__ == "__main__":
    sys.exit(main())
