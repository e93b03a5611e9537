"""Catalogue every LZH archive under some paths, on a Dask cluster.

    python3 -m lzhfilter.crawl PATH... [--out catalogue.sqlite|catalogue.jsonl]
        [--workers N | --scheduler ADDRESS] [--extract-to DIR] [--hash sha256]
        [--timeout SECONDS]

Every file looked at gets a row of its own (an archive, not an archive,
not a regular file, unreadable, or an error), keyed by its resolved path and known by its
identity (device, inode, size and modification time), so one file reached
by two spellings is one row and a resume skips exactly the files that are
unchanged; a changed file is catalogued again, its old rows replaced.
Archives are recognised by their contents, not their names
(self-extracting programs included); each gives a row of archives and one
row per member.  See :mod:`lzhfilter.tables` for the tables.

Files go to the workers in small batches, one task each (a large archive is
a task of its own).  A worker reads its files in a child process, so an
archive that crashes or hangs the reader (longer than --timeout seconds)
gets an error of its own and takes nothing else down; a task whose worker
dies anyway is run again elsewhere, a bounded number of times.  Results are
written as they arrive (each file whole or not at all), so an interrupted
crawl keeps what it has.

Without --scheduler a local cluster of --workers processes is started;
--workers 0 works without Dask, in one child of this process.  --scheduler
joins a running cluster, whose workers must be able to import lzhfilter and
read the paths.  --extract-to writes each archive to a folder of its own
there, named after its resolved path (see catalogue.extraction_folder).
"""

from __future__ import annotations

import argparse
import contextlib
import datetime
import itertools
import json
import logging
import os
import stat
import sys
import time
import warnings
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence

import lzhfilter
from lzhfilter.catalogue import (ARCHIVE_TIMEOUT, catalogue_isolated, failed, file_result, identity_of, iter_isolated,
                                  kind_of, link_target)
from lzhfilter.tables import CatalogueError, FileResult, Identity, Known, open_catalogue, path_columns

# A batch ends at this many files or bytes; a larger file is a task alone.
BATCH_FILES = 64
BATCH_BYTES = 4 << 20

# A task that failed on its workers is split, and each file's own task
# is tried this many times (Dask itself runs a task again on other workers
# first, as often as its distributed.scheduler.allowed-failures says).
TASK_TRIES = 2

# How long the crawl waits for a cluster that has no workers at all.
NO_WORKERS_TIMEOUT = 300.0

# How long joining a cluster at --scheduler may take.
CONNECT_TIMEOUT = 5.0

# Seconds without a finished task before the crawl looks for workers.
_IDLE_CHECK_SECONDS = 10.0

# Results are written once this many files have arrived, or this long
# after the last write.
_WRITE_FILES = 512
_WRITE_SECONDS = 0.5


class NoWorkers(RuntimeError):
    """The cluster had no workers left to run the crawl's tasks."""


class NoScheduler(RuntimeError):
    """The cluster at --scheduler cannot be reached, or its address read."""


class Found(NamedTuple):
    path: str                     # resolved (but for its last part, for a link met on the walk)
    identity: Optional[Identity]  # None when it cannot be examined
    error: Optional[str]          # why, then
    kind: Optional[str]           # "file", "link", "fifo", ... (see catalogue.kind_of); None: unknown
    target: Optional[str] = None  # where a link points


def _examined(path: str) -> Found:
    """What lstat says of `path`."""
    try:
        st = os.lstat(path)
    except OSError as error:
        return Found(path, None, "cannot examine: %s" % error.strerror, None)
    kind = kind_of(st)
    return Found(path, identity_of(st), None, kind, link_target(path) if kind == "link" else None)


def _named_link(given: str) -> Optional[Found]:
    """The symbolic link `given` names itself, when it is one."""
    if given.endswith(os.sep) or not os.path.islink(given):
        return None
    parent, name = os.path.split(given)
    return _examined(os.path.join(os.path.realpath(parent or os.curdir), name))


def walk(paths: Sequence[str], leave_out: Sequence[str] = ()) -> Iterator[Found]:
    """What is named or lies under the directories named, each once by its
    resolved path, in a stable order: files, and whatever else a directory
    holds (a symbolic link, a FIFO, a device) to be said so.  A symbolic link
    named is followed, as its user named it; one met on the walk is not,
    nor is anything but a regular file read.  What lies under `leave_out`
    is passed over.  A directory that cannot be read is a Found of its own,
    with its error, and so is a link named whose target cannot be reached."""
    seen = set()
    left_out = {os.path.realpath(p) for p in leave_out}

    def once(found: Found) -> Iterator[Found]:
        if found.path not in seen and not any(found.path == p or found.path.startswith(p + os.sep)
                                              for p in left_out):
            seen.add(found.path)
            yield found

    for given in paths:
        resolved = os.path.realpath(given)
        try:
            st = os.stat(resolved)
        except OSError as error:
            link = _named_link(given)
            if link is not None:
                yield from once(link._replace(identity=None, error="cannot examine its target: %s" % error.strerror))
            else:
                yield from once(Found(resolved, None, "cannot examine: %s" % error.strerror, None))
            continue
        if not stat.S_ISDIR(st.st_mode):
            yield from once(Found(resolved, identity_of(st), None, kind_of(st)))
            continue
        unreadable: List[Found] = []

        def note(error: OSError) -> None:
            unreadable.append(Found(error.filename, None, "cannot read the directory: %s" % error.strerror, "dir"))

        for directory, subdirectories, names in os.walk(resolved, onerror=note):
            # A link to a directory is listed with the directories, and is
            # not walked into.
            links = [d for d in subdirectories if os.path.islink(os.path.join(directory, d))]
            subdirectories[:] = sorted(d for d in subdirectories
                                       if d not in links and os.path.join(directory, d) not in left_out)
            for found in unreadable:
                yield from once(found)
            unreadable.clear()
            for name in sorted(names + links):
                yield from once(_examined(os.path.join(directory, name)))
        for found in unreadable:
            yield from once(found)


def needs_cataloguing(found: Found, known: Optional[Known], hash_name: Optional[str],
                      extract_to: Optional[str]) -> bool:
    """False for a file the catalogue holds as it is now, with what this
    crawl asks for; an unreadable file is always looked at again."""
    if known is None or found.identity is None or known.identity != found.identity:
        return True
    if known.status == "unreadable":
        return True
    if known.status == "archive":
        if hash_name and known.sha256 is None:
            return True
        # A refused archive has nothing to extract.
        if extract_to and known.extracted_to is None and known.archive_status != "refused":
            return True
    return False


def batches(found: Sequence[Found]) -> List[List[Found]]:
    groups: List[List[Found]] = []
    current: List[Found] = []
    current_bytes = 0
    for item in found:
        size = item.identity[2] if item.identity else 0
        if current and (len(current) >= BATCH_FILES or current_bytes + size > BATCH_BYTES):
            groups.append(current)
            current, current_bytes = [], 0
        current.append(item)
        current_bytes += size
    if current:
        groups.append(current)
    return groups


# ---------------------------------------------------------------------------
# The crawl.

class Summary(NamedTuple):
    files: int       # files looked at in this run
    skipped: int     # files catalogued before it and unchanged since
    archives: int    # archives catalogued in this run
    members: int
    failed: int      # archives not wholly "ok", and files that gave an error
    bytes: int       # size of the archives catalogued
    seconds: float


def _now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _seen(found: Found) -> FileResult:
    """The row of what the walk has told all of: what cannot be examined
    or read, and what is no regular file."""
    if found.error is not None:
        return file_result(found.path, None, "unreadable", found.error, kind=found.kind, target=found.target)
    return file_result(found.path, found.identity, "not a regular file", kind=found.kind, target=found.target)


def _task_failed(path: str, error: BaseException) -> FileResult:
    return failed(path, "cannot catalogue: its task failed %d times alone (last: %s: %s)" % (
        TASK_TRIES, type(error).__name__, error))


def connect(scheduler: str):
    """A client of the cluster at `scheduler`; raises NoScheduler within
    CONNECT_TIMEOUT seconds when there is none to be reached there."""
    from distributed import Client

    # What distributed logs while it retries says no more than its error.
    quiet = logging.getLogger("distributed")
    level = quiet.level
    quiet.setLevel(logging.CRITICAL)
    try:
        return Client(scheduler, timeout=CONNECT_TIMEOUT)
    except (OSError, ValueError, TypeError) as error:
        raise NoScheduler("cannot join the cluster at %s: %s" % (scheduler, error)) from None
    finally:
        quiet.setLevel(level)


def crawl(paths: Sequence[str], out: str = "catalogue.sqlite", *, workers: Optional[int] = None,
          scheduler: Optional[str] = None, extract_to: Optional[str] = None, hash_name: Optional[str] = None,
          progress: Optional[bool] = None, on_archive: Optional[Callable[[str], None]] = None,
          timeout: float = ARCHIVE_TIMEOUT) -> Summary:
    """Catalogues the files under `paths` into `out` (SQLite, or JSON Lines
    for a .jsonl name).  `workers` processes on a local cluster (default:
    the CPUs; 0: no cluster, one child process), or the cluster at
    `scheduler`.  `on_archive` hears each archive's path once its rows are
    written.  A file that takes longer than `timeout` seconds gets an
    error.  Raises NoScheduler when the cluster at `scheduler` cannot be
    joined (before the catalogue is made), NoWorkers when the cluster is
    left without workers, CatalogueError when `out` cannot be a catalogue."""
    started = time.monotonic()
    resolved_extract = os.path.realpath(extract_to) if extract_to is not None else None
    arguments = {"paths": [path_columns(os.path.realpath(p))[0] for p in paths],
                 "out": path_columns(os.path.realpath(out))[0],
                 "workers": workers, "scheduler": scheduler,
                 "extract_to": path_columns(resolved_extract)[0] if resolved_extract else None,
                 "hash": hash_name, "timeout": timeout}
    with contextlib.ExitStack() as stack:
        client = None
        if scheduler is not None:
            client = stack.enter_context(contextlib.closing(connect(scheduler)))
        elif workers != 0:
            cluster = stack.enter_context(contextlib.closing(local_cluster(workers or os.cpu_count() or 1)))
            from distributed import Client

            client = stack.enter_context(contextlib.closing(Client(cluster)))
        catalogue = stack.enter_context(contextlib.closing(open_catalogue(out)))
        crawl_id = catalogue.begin({"started": _now(), "finished": None, "status": "running",
                                    "version": lzhfilter.__version__, "arguments": json.dumps(arguments)})
        try:
            summary = _crawl(paths, out, client, catalogue, crawl_id, resolved_extract, hash_name, progress,
                             on_archive, timeout, started)
        except KeyboardInterrupt:
            catalogue.end(crawl_id, None, "interrupted")
            raise
        except BaseException:
            catalogue.end(crawl_id, None, "failed")
            raise
        catalogue.end(crawl_id, _now(), "finished")
        return summary


def _crawl(paths, out, client, catalogue, crawl_id, extract_to, hash_name, progress, on_archive, timeout,
           started) -> Summary:
    known = catalogue.known()
    leave_out = [out + suffix for suffix in ("", "-wal", "-shm", "-journal", ".partial")]
    everything = list(walk(paths, leave_out + ([extract_to] if extract_to else [])))
    todo = [found for found in everything
            if needs_cataloguing(found, known.get(found.path), hash_name, extract_to)]
    del known
    show = sys.stderr.isatty() if progress is None else progress
    counts = {"archives": 0, "members": 0, "failed": 0, "bytes": 0}

    waiting: List[FileResult] = []
    last_write = [time.monotonic()]

    def record(results: Sequence[FileResult]) -> None:
        # Results are written a few hundred files a transaction: one per
        # task's batch spent a good part of the crawl's time in commits.
        waiting.extend(results)
        if len(waiting) >= _WRITE_FILES or time.monotonic() - last_write[0] >= _WRITE_SECONDS:
            write()

    def write() -> None:
        last_write[0] = time.monotonic()
        if not waiting:
            return
        catalogue.add(waiting, crawl_id)
        written = list(waiting)
        waiting.clear()
        for result in written:
            archive = result["archive"]
            counts["failed"] += result["file"]["status"] == "error" or (archive is not None and
                                                                        archive["status"] != "ok")
            if archive is None:
                continue
            counts["archives"] += 1
            counts["members"] += len(result["members"])
            counts["bytes"] += result["identity"][2] if result["identity"] else 0
            if on_archive:
                on_archive(result["path"])

    from tqdm import tqdm

    with tqdm(total=len(todo), unit="file", desc="crawl", disable=not show) as bar, contextlib.ExitStack() as stack:
        # What has arrived is written even when the crawl stops short.
        stack.callback(write)
        readable = [found for found in todo if found.error is None and found.kind == "file"]
        seen = [_seen(found) for found in todo if found.error is not None or found.kind != "file"]
        if seen:
            record(seen)
            bar.update(len(seen))
        if client is None:
            # One child reads them all, unless an archive ends it.
            with contextlib.closing(iter_isolated([found.path for found in readable], hash_name, extract_to,
                                                  timeout)) as results:
                for batch in batches(readable):
                    record(list(itertools.islice(results, len(batch))))
                    bar.update(len(batch))
        else:
            _crawl_on_dask(client, batches(readable), (hash_name, extract_to, timeout), record, bar)
    return Summary(len(todo), len(everything) - len(todo), counts["archives"], counts["members"], counts["failed"],
                   counts["bytes"], time.monotonic() - started)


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
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environment}), warnings.catch_warnings():
        # The scheduler serves its health page on another port when another
        # cluster has the usual one, and says so; the crawl does not use it.
        warnings.filterwarnings("ignore", message="Port .* is already in use")
        # Its failures reach the crawl as failed tasks; the cluster's own
        # complaints while workers die or shut down are noise here.
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                            silence_logs=logging.CRITICAL)


def _crawl_on_dask(client, groups, task_arguments, record, bar) -> None:
    from distributed import as_completed

    tries: Dict[str, int] = {}

    def submit(batch):
        future = client.submit(catalogue_isolated, [found.path for found in batch], *task_arguments, pure=False)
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
                outcome = [_task_failed(path, error)]
            record(outcome)
            bar.update(len(batch))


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
    except (NoScheduler, CatalogueError) as error:
        print("crawl: %s" % error, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("crawl: interrupted; what was catalogued is kept, run again to resume", file=sys.stderr)
        return 130
    except NoWorkers as error:
        print("crawl: %s; what was catalogued is kept, run again to resume" % error, file=sys.stderr)
        return 1
    rate = summary.archives / summary.seconds if summary.seconds > 0 else 0.0
    print("crawl: %d archives (%d members, %d not wholly ok) from %d files in %.1f s (%.1f archives/s, %.1f MB/s); "
          "%d files unchanged since catalogued" % (
              summary.archives, summary.members, summary.failed, summary.files, summary.seconds, rate,
              summary.bytes / 1e6 / max(summary.seconds, 1e-9), summary.skipped), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
