"""Catalogue every LZH archive under some paths, on a Dask cluster.

    python3 -m lzhfilter.crawl PATH... [--out catalogue.sqlite|catalogue.jsonl]
        [--workers N | --scheduler ADDRESS] [--extract-to DIR] [--hash sha256]
        [--timeout SECONDS]

Files are recognised by their contents, not their names (self-extracting
programs included).  Each archive gives one row per member, and every
archive found at least one row, if only its error.  Files go to the workers
in small batches, one task each (a large archive is a task of its own).
A worker reads its archives in a child process, so an archive that crashes
or hangs the reader (longer than --timeout seconds) gets an error row of its
own and takes nothing else down; a task whose worker dies anyway is run
again elsewhere, a bounded number of times.  Rows are written as results arrive,
one transaction per archive, so an interrupted crawl keeps what it has and a
second run skips the archives already there.

Without --scheduler a local cluster of --workers processes is started;
--workers 0 works without Dask, in one child of this process.  --scheduler
joins a running cluster, whose workers must be able to import lzhfilter and
read the paths.
"""

from __future__ import annotations

import argparse
import contextlib
import itertools
import json
import logging
import os
import sqlite3
import stat
import sys
import time
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

from lzhfilter.catalogue import ARCHIVE_TIMEOUT, COLUMNS, Row, catalogue_isolated, iter_isolated

# A batch ends at this many files or bytes; a larger file is a task alone.
BATCH_FILES = 64
BATCH_BYTES = 4 << 20

# A task that failed on its workers is split, and each archive's own task
# is tried this many times (Dask itself runs a task again on other workers
# first, as often as its distributed.scheduler.allowed-failures says).
TASK_TRIES = 2

# How long the crawl waits for a cluster that has no workers at all.
NO_WORKERS_TIMEOUT = 300.0

# Seconds without a finished task before the crawl looks for workers.
_IDLE_CHECK_SECONDS = 10.0


class NoWorkers(RuntimeError):
    """The cluster had no workers left to run the crawl's tasks."""


class Found(NamedTuple):
    path: str
    relative: str  # to the directory the crawl walked, for --extract-to
    size: int


def walk(paths: Sequence[str]) -> Iterator[Found]:
    """The regular files named or lying under the directories named, in a
    stable order.  Symbolic links met on the walk are not followed."""
    for given in paths:
        if os.path.isdir(given):
            for directory, subdirectories, names in os.walk(given):
                subdirectories.sort()
                for name in sorted(names):
                    path = os.path.join(directory, name)
                    try:
                        st = os.lstat(path)
                    except OSError:
                        continue
                    if stat.S_ISREG(st.st_mode):
                        yield Found(path, os.path.relpath(path, given), st.st_size)
        else:
            try:
                size = os.stat(given).st_size
            except OSError:
                size = 0  # the task records why it cannot be read
            yield Found(given, os.path.basename(given), size)


def batches(found: Sequence[Found]) -> List[List[Found]]:
    groups: List[List[Found]] = []
    current: List[Found] = []
    current_bytes = 0
    for item in found:
        if current and (len(current) >= BATCH_FILES or current_bytes + item.size > BATCH_BYTES):
            groups.append(current)
            current, current_bytes = [], 0
        current.append(item)
        current_bytes += item.size
    if current:
        groups.append(current)
    return groups


# ---------------------------------------------------------------------------
# Catalogues.

class SqliteCatalogue:
    """One table, `members`, indexed on (archive, name)."""

    def __init__(self, path: str) -> None:
        self._db = sqlite3.connect(path)
        # A committed archive survives the crawl's process dying; with a
        # write-ahead log that needs no sync per archive.
        self._db.execute("PRAGMA journal_mode=WAL")
        self._db.execute("PRAGMA synchronous=NORMAL")
        columns = ", ".join('"%s" %s' % column for column in COLUMNS)
        with self._db:
            self._db.execute("CREATE TABLE IF NOT EXISTS members (%s)" % columns)
            self._db.execute("CREATE INDEX IF NOT EXISTS members_archive_name ON members (archive, name)")
        self._insert = "INSERT INTO members (%s) VALUES (%s)" % (
            ", ".join('"%s"' % name for name, _ in COLUMNS), ", ".join("?" * len(COLUMNS)))

    def catalogued(self) -> set:
        return {archive for (archive,) in self._db.execute("SELECT DISTINCT archive FROM members")}

    def add(self, archives: List[List[Row]]) -> None:
        """Writes the rows of some archives in one transaction: each archive
        is there whole or not at all."""
        with self._db:
            self._db.executemany(self._insert, [tuple(row[name] for name, _ in COLUMNS)
                                                for rows in archives for row in rows])

    def close(self) -> None:
        self._db.close()


class JsonLinesCatalogue:
    """One JSON object per row, stored names in hex.  Each row says how many
    rows its archive has, so that an archive cut short by an interruption
    is dropped and catalogued again on resuming."""

    def __init__(self, path: str) -> None:
        self._path = path
        kept, dropped = self._complete_archives()
        if dropped:
            with open(path + ".partial", "w", encoding="utf-8") as out:
                out.writelines(kept)
            os.replace(path + ".partial", path)
        self._done = {json.loads(line)["archive"] for line in kept}
        self._file = open(path, "a", encoding="utf-8")

    def _complete_archives(self) -> Tuple[List[str], bool]:
        if not os.path.exists(self._path):
            return [], False
        lines: Dict[str, List[str]] = {}
        expected: Dict[str, int] = {}
        dropped = False
        with open(self._path, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    row = json.loads(line)
                    archive = row["archive"]
                    expected[archive] = int(row["archive_rows"])
                except (ValueError, KeyError, TypeError):
                    dropped = True
                    continue
                lines.setdefault(archive, []).append(line if line.endswith("\n") else line + "\n")
        kept: List[str] = []
        for archive, archive_lines in lines.items():
            if len(archive_lines) == expected[archive]:
                kept.extend(archive_lines)
            else:
                dropped = True
        return kept, dropped

    def catalogued(self) -> set:
        return set(self._done)

    def add(self, archives: List[List[Row]]) -> None:
        text = "".join(
            json.dumps(dict(row, stored_name=row["stored_name"].hex() if row["stored_name"] is not None else None,
                            archive_rows=len(rows)), ensure_ascii=False) + "\n"
            for rows in archives for row in rows)
        self._file.write(text)
        self._file.flush()

    def close(self) -> None:
        self._file.close()


def open_catalogue(path: str):
    return JsonLinesCatalogue(path) if path.endswith((".jsonl", ".json")) else SqliteCatalogue(path)


# ---------------------------------------------------------------------------
# The crawl.

class Summary(NamedTuple):
    files: int       # files examined in this run
    skipped: int     # files already catalogued before it
    archives: int    # archives catalogued in this run
    rows: int
    failed: int      # archives with a row that holds an error
    bytes: int       # size of the archives catalogued
    seconds: float


def _task_failed_row(path: str, error: BaseException) -> Row:
    row: Row = {name: None for name, _ in COLUMNS}
    row.update(archive=path, kind="archive",
               error="cannot catalogue: its task failed %d times alone (last: %s: %s)"
               % (TASK_TRIES, type(error).__name__, error))
    return row


def crawl(paths: Sequence[str], out: str = "catalogue.sqlite", *, workers: Optional[int] = None,
          scheduler: Optional[str] = None, extract_to: Optional[str] = None, hash_name: Optional[str] = None,
          progress: Optional[bool] = None, on_archive: Optional[Callable[[str], None]] = None,
          timeout: float = ARCHIVE_TIMEOUT) -> Summary:
    """Catalogues the archives under `paths` into `out` (SQLite, or JSON Lines
    for a .jsonl name).  `workers` processes on a local cluster (default:
    the CPUs; 0: no cluster, one child process), or the cluster at `scheduler`.
    `on_archive` hears each archive's path once its rows are written.  An
    archive that takes longer than `timeout` seconds gets an error row.
    Raises NoWorkers when the cluster is left without workers."""
    started = time.monotonic()
    catalogue = open_catalogue(out)
    try:
        done = catalogue.catalogued()
        everything = list(walk(paths))
        todo = [item for item in everything if item.path not in done]
        sizes = {item.path: item.size for item in todo}
        show = sys.stderr.isatty() if progress is None else progress
        counts = {"archives": 0, "rows": 0, "failed": 0, "bytes": 0}

        def record(results) -> None:
            found = [(path, rows) for path, rows in results if rows]
            catalogue.add([rows for _, rows in found])
            for path, rows in found:
                counts["archives"] += 1
                counts["rows"] += len(rows)
                counts["failed"] += any(row["error"] for row in rows)
                counts["bytes"] += sizes.get(path, 0)
                if on_archive:
                    on_archive(path)

        from tqdm import tqdm

        with tqdm(total=len(todo), unit="file", desc="crawl", disable=not show) as bar:
            if workers == 0 and scheduler is None:
                # One child reads them all, unless an archive ends it.
                with contextlib.closing(iter_isolated([(i.path, i.relative) for i in todo], hash_name,
                                                      extract_to, timeout)) as results:
                    for batch in batches(todo):
                        record(list(itertools.islice(results, len(batch))))
                        bar.update(len(batch))
            else:
                _crawl_on_dask(batches(todo), workers, scheduler, (hash_name, extract_to, timeout), record, bar)
        return Summary(len(todo), len(everything) - len(todo), counts["archives"], counts["rows"], counts["failed"],
                       counts["bytes"], time.monotonic() - started)
    finally:
        catalogue.close()


def local_cluster(workers: int):
    """A Dask cluster of `workers` single-threaded processes on this machine.

    Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set, which turns off
    glibc's adaptive mmap threshold: every filter instance's buffers are
    then mapped and unmapped anew, and decoding takes about twice as long.
    These workers keep glibc's defaults (start the workers of a cluster
    for --scheduler the same way).
    """
    import dask
    from distributed import LocalCluster

    environment = {"OMP_NUM_THREADS": 1, "MKL_NUM_THREADS": 1, "OPENBLAS_NUM_THREADS": 1}
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environment}):
        # Its failures reach the crawl as failed tasks; the cluster's own
        # complaints while workers die or shut down are noise here.
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                            silence_logs=logging.CRITICAL)


def _crawl_on_dask(groups, workers, scheduler, task_arguments, record, bar) -> None:
    from distributed import Client, as_completed

    cluster = local_cluster(workers or os.cpu_count() or 1) if scheduler is None else None
    client = Client(cluster if cluster is not None else scheduler)
    try:
        tries: Dict[str, int] = {}

        def submit(batch):
            future = client.submit(catalogue_isolated, [(i.path, i.relative) for i in batch], *task_arguments,
                                   pure=False)
            pending[future] = batch
            running.add(future)

        # Tasks are handed out a window ahead of the results, so that the
        # scheduler never holds a whole corpus of them.
        window = max(64, 8 * len(client.scheduler_info()["workers"]))
        waiting = iter(groups)
        pending: Dict[object, List[Found]] = {}
        # Only the futures: as_completed's own fetching of results drops a
        # future whose result was lost with its worker and whose rerun then
        # failed, and would wait for it for ever.
        running = as_completed(loop=client.loop)
        for batch in itertools.islice(waiting, window):
            submit(batch)
        while pending:
            finished = _next_finished(running, client)
            for batch in itertools.islice(waiting, len(finished)):
                submit(batch)
            outcomes = _fetch(client, finished)
            for future in finished:
                batch = pending.pop(future)
                outcome = outcomes.get(future.key)
                error = _task_error(future) if outcome is None else None
                future.release()
                if error is not None:
                    if len(batch) > 1:
                        for item in batch:
                            submit([item])
                        continue
                    path = batch[0].path
                    tries[path] = tries.get(path, 0) + 1
                    if tries[path] < TASK_TRIES:
                        submit(batch)
                        continue
                    outcome = [(path, [_task_failed_row(path, error)])]
                record(outcome)
                bar.update(len(batch))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _next_finished(running, client) -> list:
    """The futures that have finished since the last call, waiting for one;
    raises NoWorkers when none can finish because the cluster has had no
    workers for NO_WORKERS_TIMEOUT seconds."""
    check = time.monotonic() + _IDLE_CHECK_SECONDS
    while True:
        finished = running.next_batch(block=False)
        if finished:
            return finished
        if time.monotonic() >= check:
            if not client.scheduler_info()["workers"]:
                try:
                    client.wait_for_workers(1, timeout=NO_WORKERS_TIMEOUT)
                except TimeoutError:
                    raise NoWorkers("the cluster has had no workers for %g s" % NO_WORKERS_TIMEOUT) from None
            check = time.monotonic() + _IDLE_CHECK_SECONDS
        time.sleep(0.005)


def _fetch(client, finished) -> dict:
    """The results of the tasks among `finished` that succeeded, by key, in
    one round trip.  A result lost with its worker is computed again first,
    if its task can still run; one not here within NO_WORKERS_TIMEOUT is
    left out, and its task counts as failed."""
    done = {future.key: future for future in finished if future.status == "finished"}
    if not done:
        return {}
    try:
        outcomes = client.sync(client.gather, done, errors="skip", callback_timeout=NO_WORKERS_TIMEOUT)
    except TimeoutError:
        return {}
    return {key: outcome for key, outcome in outcomes.items() if outcome is not None}


def _task_error(future) -> BaseException:
    """Why a task gave no result: its own error (KilledWorker when its
    workers kept dying under it), or its result lost."""
    error = future.exception() if future.status == "error" else None
    return error if error is not None else RuntimeError("its result was lost (task %s)" % future.status)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m lzhfilter.crawl",
                                     description="Catalogue the LZH archives under the given paths.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and directories to walk")
    parser.add_argument("--out", default="catalogue.sqlite",
                        help="the catalogue: SQLite (default catalogue.sqlite), or JSON Lines for a .jsonl name")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, help="processes of the local cluster (default: the CPUs; 0: none)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="join the Dask cluster at ADDRESS instead")
    parser.add_argument("--extract-to", metavar="DIR", help="also extract each archive under DIR")
    parser.add_argument("--hash", choices=["sha256"], help="record the hash of each member's contents")
    parser.add_argument("--timeout", type=float, default=ARCHIVE_TIMEOUT, metavar="SECONDS",
                        help="give up on an archive that takes longer (default %g)" % ARCHIVE_TIMEOUT)
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 0:
        parser.error("--workers wants 0 or more")
    if not args.timeout > 0:
        parser.error("--timeout wants a time above 0")
    try:
        summary = crawl(args.paths, args.out, workers=args.workers, scheduler=args.scheduler,
                        extract_to=args.extract_to, hash_name=args.hash, timeout=args.timeout)
    except KeyboardInterrupt:
        print("crawl: interrupted; what was catalogued is kept, run again to resume", file=sys.stderr)
        return 130
    except NoWorkers as error:
        print("crawl: %s; what was catalogued is kept, run again to resume" % error, file=sys.stderr)
        return 1
    rate = summary.archives / summary.seconds if summary.seconds > 0 else 0.0
    print("crawl: %d archives (%d rows, %d with errors) from %d files in %.1f s (%.1f archives/s, %.1f MB/s); "
          "%d files already catalogued" % (summary.archives, summary.rows, summary.failed, summary.files,
                                           summary.seconds, rate, summary.bytes / 1e6 / max(summary.seconds, 1e-9),
                                           summary.skipped), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
