"""The rows of the corpus catalogue: what one archive contributes.

A worker of the crawl runs :func:`catalogue_isolated` on a few files; every
file that holds an archive (found by its contents) gives at least one row,
if only its error.  Each call opens its own filter instances, in a child
process of its own, so that no archive can take the worker down with it.
"""

from __future__ import annotations

import hashlib
import math
import os
import pickle
import select
import signal
import struct
import threading
import time
from collections import deque
from typing import Deque, Dict, Iterator, List, Optional, Sequence, Tuple

import lzhfilter
from lzhfilter import _lzhfilter as _core

#: The catalogue's columns, in order, with their SQLite types.
COLUMNS: Tuple[Tuple[str, str], ...] = (
    ("archive", "TEXT NOT NULL"),        # the file's path as the crawl found it
    ("archive_size", "INTEGER"),
    ("archive_type", "TEXT"),            # "LZH Compress", "Self-Extracting LZH"; NULL when refused
    ("member", "INTEGER"),               # 1-based place among the headers; NULL for a row about the archive
    ("name", "TEXT"),                    # decoded as lzh decodes it
    ("stored_name", "BLOB"),             # the bytes the archive holds
    ("kind", "TEXT"),                    # file, dir, link, skipped; "archive" for a row about the archive
    ("file_size", "INTEGER"),
    ("compress_size", "INTEGER"),
    ("method", "TEXT"),
    ("modified", "TEXT"),                # YYYY-MM-DDTHH:MM:SS as lzh shows it
    ("mtime", "INTEGER"),                # the time extraction restores, seconds since the epoch
    ("crc", "INTEGER"),
    ("os", "TEXT"),
    ("header_level", "INTEGER"),
    ("crc_check", "TEXT"),               # "ok" or "failed" for a file's contents; NULL when nothing was checked
    ("sha256", "TEXT"),                  # of the contents, when asked for and they check out
    ("error", "TEXT"),                   # why a member failed or an archive was refused
)

Row = Dict[str, object]

# Members up to this size are hashed from memory; larger ones stream.
_READ_WHOLE = 1 << 20

# lzh's answers for files that hold no archive at all.
_NOT_ARCHIVES = ("not an LZH archive", "is a directory, not an LZH archive", "is not a regular file")


def _empty_row(archive: str, size: Optional[int]) -> Row:
    row: Row = {name: None for name, _ in COLUMNS}
    row.update(archive=archive, archive_size=size)
    return row


def _member_row(archive: str, size: int, lzh: lzhfilter.LzhFile, info: lzhfilter.LzhInfo) -> Row:
    row = _empty_row(archive, size)
    row.update(
        archive_type=lzh.file_type, member=info.position, name=info.filename, stored_name=info.stored_name,
        kind=info.kind, file_size=info.file_size, compress_size=info.compress_size, method=info.method,
        modified="%04d-%02d-%02dT%02d:%02d:%02d" % info.date_time, mtime=info.mtime, crc=info.crc, os=info.os,
        header_level=info.header_level, error=info.error,
    )
    if info.kind == "skipped":
        row["crc_check"] = "failed"
    return row


def _check(lzh: lzhfilter.LzhFile, info: lzhfilter.LzhInfo, row: Row, hash_name: Optional[str]) -> None:
    """Decodes a file member, noting whether it checks out (and its hash)."""
    try:
        if hash_name and info.file_size <= _READ_WHOLE:
            row[hash_name] = hashlib.new(hash_name, lzh.read(info)).hexdigest()
        elif hash_name:
            digest = hashlib.new(hash_name)
            with lzh.open(info) as stream:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    digest.update(block)
            row[hash_name] = digest.hexdigest()
        else:
            error = lzh._open_reader().test(info.index)
            if error is not None:
                raise error
        row["crc_check"] = "ok"
    except lzhfilter.Error as error:
        row.update(crc_check="failed", error=str(error))


def _extract_place(extract_to: str, relative: str) -> str:
    """Where an archive's members go: its relative path under the target,
    with a suffix so that the archive itself could sit beside it."""
    parts = [part for part in relative.split(os.sep) if part not in ("", ".", "..")]
    return os.path.join(extract_to, *parts[:-1], parts[-1] + ".contents") if parts else extract_to


def catalogue_archive(path: str, relative: str, hash_name: Optional[str] = None,
                      extract_to: Optional[str] = None) -> Optional[List[Row]]:
    """The rows of the file at `path`, or None when it holds no archive.
    With `extract_to`, its members are written under the file's path
    `relative` to where the crawl started, there."""
    label = path
    try:
        size: Optional[int] = os.stat(path).st_size
    except OSError as error:
        row = _empty_row(label, None)
        row.update(kind="archive", error="cannot examine: %s" % error.strerror)
        return [row]
    try:
        source = _core.Source.from_path(path)
        holds, why = source.holds_archive()
    except lzhfilter.Error as error:
        holds, why = False, str(error)
    if not holds:
        if why in _NOT_ARCHIVES:
            return None
        row = _empty_row(label, size)
        row.update(kind="archive", error=why)
        return [row]
    try:
        lzh = lzhfilter.LzhFile(path)
    except lzhfilter.Error as error:
        row = _empty_row(label, size)
        row.update(kind="archive", error=str(error))
        return [row]
    rows = []
    with lzh:
        for info in lzh:
            row = _member_row(label, size or 0, lzh, info)
            if info.kind == "file":
                _check(lzh, info, row, hash_name)
            rows.append(row)
        if extract_to is not None:
            try:
                # The place is the crawl's own: what an interrupted run left
                # there is written again.
                lzh.extractall(_extract_place(extract_to, relative), overwrite=True)
            except lzhfilter.Error as error:
                for info, failure in getattr(error, "failures", []):
                    row = next(r for r in rows if r["member"] == info.position)
                    row["error"] = row["error"] or "not extracted: %s" % failure
        if lzh.listing_error is not None or not rows:
            row = _empty_row(label, size)
            row.update(archive_type=lzh.file_type, kind="archive", error=lzh.listing_error)
            rows.append(row)
    return rows


def catalogue_batch(files: Sequence[Tuple[str, str]], hash_name: Optional[str] = None,
                    extract_to: Optional[str] = None) -> List[Tuple[str, Optional[List[Row]]]]:
    """catalogue_archive over (path, relative path) pairs; any failure of
    one file becomes its error row, so that a poisonous archive cannot stop
    the others."""
    results = []
    for path, relative in files:
        try:
            rows = catalogue_archive(path, relative, hash_name, extract_to)
        except Exception as error:  # anything at all: recorded, never lost
            row = _empty_row(path, None)
            row.update(kind="archive", error="cannot catalogue: %s: %s" % (type(error).__name__, error))
            rows = [row]
        results.append((path, rows))
    return results


# The seconds one archive may take by default before it is given up on.
ARCHIVE_TIMEOUT = 600.0

# An archive is given up on once the child cataloguing it has failed on it
# this many times running: a child may also die of something else (killed
# from outside, or short of memory while the whole machine is).
CHILD_TRIES = 2

# How often a parent looks whether its child has ended without a word.
_POLL_SECONDS = 0.05

_FRAME = struct.Struct("<Q")

Result = Tuple[str, Optional[List[Row]]]


def catalogue_isolated(files: Sequence[Tuple[str, str]], hash_name: Optional[str] = None,
                       extract_to: Optional[str] = None, timeout: float = ARCHIVE_TIMEOUT) -> List[Result]:
    """catalogue_batch, run in a child process: see iter_isolated."""
    return list(iter_isolated(files, hash_name, extract_to, timeout))


def iter_isolated(files: Sequence[Tuple[str, str]], hash_name: Optional[str] = None,
                  extract_to: Optional[str] = None, timeout: float = ARCHIVE_TIMEOUT) -> Iterator[Result]:
    """catalogue_batch's results one by one, in order, from a child process
    forked for the purpose.

    When the child dies, or takes longer than `timeout` seconds over one
    file, that file alone is to blame: it is tried once more in a fresh
    child and then gets an error row, and the files after it go on in the
    next child.  Whatever an archive does to the filter, every file gets its
    own result in bounded time.
    """
    start = 0
    failures = 0
    while start < len(files):
        child = _Child(files[start:], hash_name, extract_to, timeout)
        try:
            for result in child.results():
                failures = 0
                start += 1
                yield result
        finally:
            child.end()
        if start == len(files):
            break
        failures += 1
        if failures == CHILD_TRIES:
            path = files[start][0]
            row = _empty_row(path, None)
            row.update(kind="archive", error="cannot catalogue: the process reading it failed %d times (last: %s)"
                       % (CHILD_TRIES, child.failure))
            start += 1
            failures = 0
            yield path, [row]


class _Child:
    """A child process that catalogues some files in order and writes each
    result down a pipe as soon as it has it."""

    def __init__(self, files: Sequence[Tuple[str, str]], hash_name: Optional[str], extract_to: Optional[str],
                 timeout: float) -> None:
        self._count = len(files)
        self._timeout = timeout
        self.failure: Optional[str] = None
        _reap()
        read_end, write_end = os.pipe()
        self._pid = os.fork()
        if self._pid == 0:
            os.close(read_end)
            _child(write_end, files, hash_name, extract_to, timeout)
        os.close(write_end)
        self._read_end = read_end
        self._received = bytearray()
        self._ready: Deque[Result] = deque()
        self._status: Optional[int] = None
        self._delivered = 0

    def results(self) -> Iterator[Result]:
        """The results as they come, until the child has delivered them all
        or stopped short (then `failure` says why)."""
        deadline = time.monotonic() + self._timeout
        while self._delivered < self._count:
            if self._ready:
                self._delivered += 1
                yield self._ready.popleft()
                deadline = time.monotonic() + self._timeout
            elif self._status is not None:
                self.failure = self._why()
                return
            elif time.monotonic() >= deadline:
                self._kill()
                self.failure = "no result within %g s" % self._timeout
                return
            else:
                self._wait()

    def _wait(self) -> None:
        """Takes what the child has written, or notes that it has ended."""
        if select.select([self._read_end], [], [], _POLL_SECONDS)[0]:
            chunk = os.read(self._read_end, 1 << 20)
            if chunk:
                self._take(chunk)
                return
            self._status = os.waitpid(self._pid, 0)[1]  # the pipe's end: the child has ended
        else:
            # A child forked meanwhile by another thread may hold the pipe
            # open as well, so the end of this one is asked for, not read.
            exited, status = os.waitpid(self._pid, os.WNOHANG)
            if not exited:
                return
            self._status = status
        # What it wrote before it ended is still in the pipe.
        while select.select([self._read_end], [], [], 0)[0]:
            chunk = os.read(self._read_end, 1 << 20)
            if not chunk:
                break
            self._take(chunk)

    def _take(self, chunk: bytes) -> None:
        received = self._received
        received += chunk
        while len(received) >= _FRAME.size:
            (length,) = _FRAME.unpack_from(received)
            if len(received) < _FRAME.size + length:
                break
            self._ready.append(pickle.loads(received[_FRAME.size:_FRAME.size + length]))
            del received[:_FRAME.size + length]

    def _why(self) -> str:
        status = self._status or 0
        if os.WIFSIGNALED(status):
            if os.WTERMSIG(status) == signal.SIGALRM:  # its own alarm, see _child
                return "no result within %g s" % self._timeout
            return "killed by %s" % signal.Signals(os.WTERMSIG(status)).name
        return "exited with status %d" % os.WEXITSTATUS(status)

    def _kill(self) -> None:
        os.kill(self._pid, signal.SIGKILL)
        self._status = os.waitpid(self._pid, 0)[1]

    def end(self) -> None:
        """Ends the child if it is not done, and reaps it; one that is done
        and not gone yet is reaped later, not waited for."""
        try:
            if self._status is None:
                if self._delivered == self._count:
                    with _unreaped_lock:
                        _unreaped.append(self._pid)
                else:
                    self._kill()
        finally:
            os.close(self._read_end)


# Children that had delivered everything but not yet ended when last seen.
_unreaped: List[int] = []
_unreaped_lock = threading.Lock()


def _reap() -> None:
    with _unreaped_lock:
        _unreaped[:] = [pid for pid in _unreaped if not os.waitpid(pid, os.WNOHANG)[0]]


def _child(write_end: int, files: Sequence[Tuple[str, str]], hash_name: Optional[str], extract_to: Optional[str],
           timeout: float) -> None:
    """Catalogues `files` one by one, writing each result as it comes, and
    never returns.  A child whose parent is gone ends by its alarm while it
    reads an archive, and as soon as it sees so while it writes."""
    status = 1
    try:
        parent = os.getppid()
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGALRM})
        os.set_blocking(write_end, False)
        for item in files:
            signal.alarm(math.ceil(timeout) + 10)
            result = catalogue_batch([item], hash_name, extract_to)[0]
            signal.alarm(0)
            data = pickle.dumps(result, pickle.HIGHEST_PROTOCOL)
            view = memoryview(_FRAME.pack(len(data)) + data)
            while view:
                if not select.select([], [write_end], [], 1.0)[1]:
                    if os.getppid() != parent:
                        return
                    continue
                view = view[os.write(write_end, view):]
        status = 0
    finally:
        os._exit(status)
