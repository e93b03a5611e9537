"""What one file contributes to the corpus catalogue.

A worker of the crawl runs :func:`catalogue_isolated` on a few files: each
gives one FileResult (see :mod:`lzhfilter.tables`), its archive and
members where it holds an archive (found by its contents).  Each call
opens its own filter instances, in a child process of its own, so that no
archive can take the worker down with it.
"""

from __future__ import annotations

import contextlib
import datetime
import hashlib
import json
import math
import os
import pickle
import select
import shutil
import signal
import stat
import struct
import threading
import time
from collections import deque
from typing import Any, Deque, Dict, Iterator, List, Optional, Sequence, Tuple

import lzhfilter
from lzhfilter import _lzhfilter as _core
from lzhfilter.tables import FileResult, Identity, path_columns

# Members up to this size are hashed from memory; larger ones stream.
_READ_WHOLE = 1 << 20

# lzh's answer for a file that holds no archive at all.
_NOT_AN_ARCHIVE = "not an LZH archive"


def _utc(seconds: int) -> str:
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _dos_time(value: Optional[int]) -> Optional[str]:
    """A DOS date and time as the wall clock it names; None for fields
    that name no valid date."""
    if value is None:
        return None
    date, time_ = value >> 16, value & 0xFFFF
    try:
        moment = datetime.datetime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time_ >> 11,
                                   (time_ >> 5) & 0x3F, (time_ & 0x1F) * 2)
    except ValueError:
        return None
    return moment.strftime("%Y-%m-%dT%H:%M:%S")


def member_row(info: lzhfilter.LzhInfo) -> Dict[str, Any]:
    """The member's row, less what decoding it tells (status, error and
    hash of a file) and what extraction tells.  An entry that cannot be
    extracted, or whose header fails its own check, has failed already."""
    return {
        "position": info.position, "recovered": int(info.recovered), "damage_offset": info.damage_offset,
        "name": info.filename, "stored_name": info.stored_name, "kind": info.kind,
        "size": info.file_size, "packed_size": info.compress_size, "method": info.method, "crc": info.crc,
        "header_level": info.header_level, "header_check": info.header_check, "system": info.os,
        "os_id": info.os_id, "mode": info.mode, "uid": info.uid, "gid": info.gid, "user_name": info.user,
        "group_name": info.group, "link_target": info.link_target, "comment": info.comment,
        "modified": None if info.unix_time is None else _utc(info.unix_time), "mtime": info.unix_time,
        "dos_time": _dos_time(info.dos_date_time),
        "status": "failed" if info.kind == "skipped" or info.header_error else "ok",
        "error": info.error or info.header_error,
        "sha256": None, "extract_error": None,
    }


def _check(lzh: lzhfilter.LzhFile, info: lzhfilter.LzhInfo, row: Dict[str, Any], hash_name: Optional[str]) -> None:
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
    except lzhfilter.Error as error:
        row.update(status="failed", error=str(error))


# Names the extraction folders use for themselves; a directory of the
# same ending gets one more "~" (see extraction_folder).
_RESERVED = (".contents", ".source", ".partial")


def extraction_folder(extract_to: str, path: str) -> str:
    """Where the members of the archive at the resolved `path` go under
    `extract_to`: its whole path there, with ".contents" after its name.
    No two files can share one, nor can one lie inside another's: a
    directory whose name ends in ".contents", ".source" or ".partial",
    with any number of "~" after it, has one more "~" added."""
    parts = [part for part in path.split(os.sep) if part]
    directories = [part + "~" if part.rstrip("~").endswith(_RESERVED) else part for part in parts[:-1]]
    return os.path.join(extract_to, *directories, parts[-1] + ".contents")


def _owner_file(folder: str) -> str:
    """The file beside an extraction folder that names the archive it is
    of: only that archive may replace it."""
    parent, name = os.path.split(folder)
    return os.path.join(parent, "." + name[:-len(".contents")] + ".source")


def _owner(folder: str) -> Optional[bytes]:
    try:
        with open(_owner_file(folder), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def _work_folder(folder: str) -> str:
    """The folder beside an extraction folder where its next contents are
    written, with the record of the process writing them."""
    parent, name = os.path.split(folder)
    return os.path.join(parent, "." + name[:-len(".contents")] + ".partial")


def _read_text(path: str) -> Optional[str]:
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def _machine() -> Dict[str, Optional[str]]:
    """What tells this machine, its present boot and this process's pid
    namespace apart from any other."""
    try:
        namespace: Optional[str] = os.readlink("/proc/self/ns/pid")
    except OSError:
        namespace = None
    return {"host": os.uname().nodename, "machine": _read_text("/etc/machine-id"),
            "boot": _read_text("/proc/sys/kernel/random/boot_id"), "pid_namespace": namespace}


def _process_start(pid: int) -> Optional[Tuple[str, str]]:
    """The state and start time (in clock ticks since boot) of the process
    `pid` of this pid namespace; None when there is none."""
    fields = (_read_text("/proc/%d/stat" % pid) or ")").rsplit(")", 1)[1].split()
    return (fields[0], fields[19]) if len(fields) > 19 else None


def _this_process() -> Dict[str, Any]:
    return dict(_machine(), pid=os.getpid(), started=(_process_start(os.getpid()) or ("", None))[1])


def _has_ended(record: Dict[str, Any]) -> bool:
    """True only when the process a record names has ended for certain: it
    ran on this machine, which has started again since, or no process of
    its number and start time runs in its pid namespace any more (a zombie
    has ended).  One of another machine, or another namespace, may run.
    Without a machine id (containers and chroots often have none) a restart
    proves nothing, as another machine's boot differs too; the same boot
    and namespace still prove it, as a boot id is never shared by two
    machines."""
    here = _machine()
    if None in (here["host"], here["boot"], here["pid_namespace"]):
        return False
    if any(record.get(key) != here[key] for key in ("host", "machine")):
        return False
    if record.get("boot") != here["boot"]:
        return here["machine"] is not None
    if record.get("pid_namespace") != here["pid_namespace"] or not isinstance(record.get("pid"), int):
        return False
    running = _process_start(record["pid"])
    return running is None or running[0] == "Z" or running[1] != record.get("started")


def _record_in(work: str) -> Optional[Dict[str, Any]]:
    try:
        with open(os.path.join(work, "owner"), "rb") as f:
            record = json.loads(f.read())
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def _remove(path: str) -> None:
    """Removes the tree at `path` whatever permission bits extraction gave
    the directories in it; raises OSError when it cannot."""
    try:
        shutil.rmtree(path)
        return
    except FileNotFoundError:
        return
    except OSError:
        pass
    # Directories made read-only keep what is in them: open them up first,
    # never following a link out of the tree.
    os.chmod(path, 0o700)
    for directory, subdirectories, _ in os.walk(path):
        for name in subdirectories:
            if not os.path.islink(os.path.join(directory, name)):
                os.chmod(os.path.join(directory, name), 0o700)
    shutil.rmtree(path)


def _claim(work: str) -> Optional[str]:
    """Makes the work folder `work` with the record of this process in it,
    having removed one left by a process that has ended (killed while it
    extracted).  Answers why it cannot be had, or None."""
    for _ in range(2):
        try:
            os.mkdir(work, 0o700)
        except FileExistsError:
            record = _record_in(work)
            if record is None:
                try:
                    os.rmdir(work)  # empty: made, and its maker ended before it wrote its record
                except OSError:
                    return "%s is in the way and holds no record of whose it is" % path_columns(work)[0]
                continue
            if not _has_ended(record):
                return "%s holds an extraction of it by process %s on %s, which may still run" % (
                    path_columns(work)[0], record.get("pid"), record.get("host"))
            _remove(work)
            continue
        descriptor = os.open(os.path.join(work, "owner"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.write(descriptor, json.dumps(_this_process()).encode() + b"\n")
        finally:
            os.close(descriptor)
        return None
    return "%s keeps coming back" % path_columns(work)[0]


def _extract(lzh: lzhfilter.LzhFile, path: str, extract_to: str, rows: List[Dict[str, Any]],
             archive: Dict[str, Any]) -> None:
    """Writes the members into the archive's folder under `extract_to`.
    They go to a work folder beside it, and take its place once written,
    so the folder never holds part of an extraction, nor what an earlier
    version of the archive held.  The work folder holds the record of the
    process writing it: one left by a process that has ended is removed,
    one whose process may still run is kept and the archive not extracted,
    and so is a folder that is not this archive's."""
    folder = extraction_folder(extract_to, path)
    work = _work_folder(folder)
    mark = os.fsencode(path) + b"\n"
    try:
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        owner = _owner(folder)
        if (owner is None and os.path.lexists(folder)) or owner not in (None, mark):
            archive["extract_error"] = "not extracted: %s exists and holds no extraction of this archive" % (
                path_columns(folder)[0])
            return
        busy = _claim(work)
    except OSError as error:
        archive["extract_error"] = "not extracted: cannot make its folder: %s" % (error.strerror or error)
        return
    if busy is not None:
        archive["extract_error"] = "not extracted: " + busy
        return
    try:
        fresh = os.path.join(work, "new")
        os.mkdir(fresh)  # under the umask, as a folder made by lzh extract
        try:
            lzh.extractall(fresh)
        except lzhfilter.Error as error:
            by_position = {row["position"]: row for row in rows}
            # A damaged header is the member's own error; its file is
            # written all the same when its data checks out.
            unwritten = [(info, failure) for info, failure in getattr(error, "failures", [])
                         if not isinstance(failure, lzhfilter.DamagedHeader)]
            for info, failure in unwritten:
                by_position[info.position]["extract_error"] = str(failure)
            if unwritten:
                archive["extract_error"] = "not every member was extracted"
        if owner is None:
            with open(os.path.join(work, "source"), "wb") as f:
                f.write(mark)
            os.replace(os.path.join(work, "source"), _owner_file(folder))
        if os.path.lexists(folder):
            os.rename(folder, os.path.join(work, "old"))
        os.rename(fresh, folder)
        archive["extracted_to"] = path_columns(folder)[0]
    except OSError as error:
        archive["extract_error"] = "not extracted: %s" % (error.strerror or error)
    finally:
        # What cannot go now goes on the next run, its process ended.
        with contextlib.suppress(OSError):
            _remove(work)


def _file_hash(path: str, hash_name: str) -> str:
    digest = hashlib.new(hash_name)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# What a path is, by the type bits of the mode lstat gives.
_KINDS = {stat.S_IFREG: "file", stat.S_IFDIR: "dir", stat.S_IFLNK: "link", stat.S_IFIFO: "fifo",
          stat.S_IFSOCK: "socket", stat.S_IFCHR: "char device", stat.S_IFBLK: "block device"}


def kind_of(st: os.stat_result) -> str:
    return _KINDS.get(stat.S_IFMT(st.st_mode), "other")


def identity_of(st: os.stat_result) -> Identity:
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def link_target(path: str) -> Optional[str]:
    """Where the symbolic link at `path` points, as text (see path_columns);
    None when it cannot be read."""
    try:
        return path_columns(os.readlink(path))[0]
    except OSError:
        return None


def file_result(path: str, identity: Optional[Identity], status: str, error: Optional[str] = None, *,
                kind: Optional[str] = "file", target: Optional[str] = None) -> FileResult:
    """A file's result, with no archive in it (yet)."""
    return {"path": path, "identity": identity,
            "file": {"status": status, "error": error, "sha256": None, "kind": kind, "link_target": target},
            "archive": None, "members": [], "regions": []}


def region_row(region: lzhfilter.DamagedRegion) -> Dict[str, Any]:
    return {"offset": region.offset, "size": region.size, "resumed_at": region.resumed_at,
            "after_end": int(region.after_end), "message": region.message}


def _refused(result: FileResult, why: str) -> FileResult:
    result["archive"] = {"type": None, "self_extracting": None, "archive_offset": None, "name_encoding": None,
                         "members": 0, "status": "refused", "error": why, "extracted_to": None,
                         "extract_error": None}
    return result


def catalogue_file(path: str, hash_name: Optional[str] = None, extract_to: Optional[str] = None) -> FileResult:
    """What the crawl learns of the file at the resolved `path`; with
    `extract_to`, its members are also written to a folder of its own
    there.  Anything but a regular file is said to be so, and not read (a
    symbolic link not followed)."""
    try:
        st = os.lstat(path)
    except OSError as error:
        return file_result(path, None, "unreadable", "cannot examine: %s" % error.strerror, kind=None)
    identity = identity_of(st)
    kind = kind_of(st)
    if kind != "file":
        return file_result(path, identity, "not a regular file", kind=kind,
                           target=link_target(path) if kind == "link" else None)
    try:
        source = _core.Source.from_path(os.fsencode(path))
        holds, why = source.holds_archive()
    except lzhfilter.Error as error:
        return file_result(path, identity, "unreadable", str(error))
    if not holds:
        if why == _NOT_AN_ARCHIVE:
            return file_result(path, identity, "not an archive")
        if why.startswith(("cannot examine", "cannot read")):
            return file_result(path, identity, "unreadable", why)
    result = file_result(path, identity, "archive")
    if hash_name:
        result["file"][hash_name] = _file_hash(path, hash_name)
    if not holds:
        return _refused(result, why)
    try:
        lzh = lzhfilter.LzhFile._of_source(source, path)
    except lzhfilter.BadArchive as error:
        return _refused(result, str(error))
    rows = []
    with lzh:
        for info in lzh:
            row = member_row(info)
            if info.kind == "file" and row["status"] == "ok":
                _check(lzh, info, row, hash_name)
            rows.append(row)
        if lzh._listing_failure is not None:
            status = "incomplete"
        elif lzh.damaged_regions:
            status = "damaged"
        elif any(row["status"] != "ok" for row in rows):
            status = "failed"
        else:
            status = "ok"
        archive = {"type": lzh.file_type, "self_extracting": int(lzh.file_type == "Self-Extracting LZH"),
                   "archive_offset": lzh.archive_offset, "name_encoding": lzh.name_encoding, "members": len(rows),
                   "status": status, "error": lzh.listing_error, "extracted_to": None, "extract_error": None}
        if extract_to is not None:
            _extract(lzh, path, extract_to, rows, archive)
    result.update(archive=archive, members=rows, regions=[region_row(r) for r in lzh.damaged_regions])
    return result


def failed(path: str, why: str) -> FileResult:
    """The result of a file that could not be catalogued."""
    return file_result(path, None, "error", why)


def catalogue_batch(files: Sequence[str], hash_name: Optional[str] = None,
                    extract_to: Optional[str] = None) -> List[FileResult]:
    """catalogue_file over some paths; any failure of one file becomes its
    error, so that a poisonous archive cannot stop the others."""
    results = []
    for path in files:
        try:
            results.append(catalogue_file(path, hash_name, extract_to))
        except Exception as error:  # anything at all: recorded, never lost
            results.append(failed(path, "cannot catalogue: %s: %s" % (type(error).__name__, error)))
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

def catalogue_isolated(files: Sequence[str], hash_name: Optional[str] = None,
                       extract_to: Optional[str] = None, timeout: float = ARCHIVE_TIMEOUT) -> List[FileResult]:
    """catalogue_batch, run in a child process: see iter_isolated."""
    return list(iter_isolated(files, hash_name, extract_to, timeout))


def iter_isolated(files: Sequence[str], hash_name: Optional[str] = None,
                  extract_to: Optional[str] = None, timeout: float = ARCHIVE_TIMEOUT) -> Iterator[FileResult]:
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
            path = files[start]
            start += 1
            failures = 0
            yield failed(path, "cannot catalogue: the process reading it failed %d times (last: %s)"
                         % (CHILD_TRIES, child.failure))


class _Child:
    """A child process that catalogues some files in order and writes each
    result down a pipe as soon as it has it."""

    def __init__(self, files: Sequence[str], hash_name: Optional[str], extract_to: Optional[str],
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
        self._ready: Deque[FileResult] = deque()
        self._status: Optional[int] = None
        self._delivered = 0

    def results(self) -> Iterator[FileResult]:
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
            self._status = _waitpid(self._pid, 0)[1]  # the pipe's end: the child has ended
        else:
            # A child forked meanwhile by another thread may hold the pipe
            # open as well, so the end of this one is asked for, not read.
            exited, status = _waitpid(self._pid, os.WNOHANG)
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
        self._status = _waitpid(self._pid, 0)[1]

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


def _waitpid(pid: int, options: int) -> Tuple[int, int]:
    """os.waitpid; a child the system has reaped already (where SIGCHLD is
    ignored) counts as ended, how unknown."""
    try:
        return os.waitpid(pid, options)
    except ChildProcessError:
        return pid, 0


def _reap() -> None:
    with _unreaped_lock:
        _unreaped[:] = [pid for pid in _unreaped if not _waitpid(pid, os.WNOHANG)[0]]


def _child(write_end: int, files: Sequence[str], hash_name: Optional[str], extract_to: Optional[str],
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
