"""The rows of the corpus catalogue: what one archive contributes.

A worker of the crawl runs :func:`catalogue_batch` on a few files; every
file that holds an archive (found by its contents) gives at least one row,
if only its error.  Each call opens its own filter instances.
"""

from __future__ import annotations

import hashlib
import os
from typing import Dict, List, Optional, Sequence, Tuple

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
