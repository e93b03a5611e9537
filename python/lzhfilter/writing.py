"""Writing LZH archives, as :func:`lzhfilter.open` does in modes "w", "x"
and "a"::

    with lzhfilter.open("new.lzh", "w", compress_type="lh7", compresslevel=9) as archive:
        archive.write("notes.txt")                  # a file, directory or link from disk
        archive.writestr("hello.txt", b"hello\\n")  # bytes (or str, as UTF-8)
        with archive.open("big.bin", "w") as out:   # streamed in, never held whole
            out.write(b"...")

Members are packed by lzh's own encoder, with the interpreter's lock
released, and written as ``lzh create`` writes them (header level 2 by
default, names in UTF-8 marked as such).  The archive is written to a
temporary file beside its name and moved into place by close(): until then
the name keeps what it had, and an error inside the ``with`` block, or an
archive never closed, leaves nothing behind.
"""

from __future__ import annotations

import io
import os
import time as _time
from typing import Optional, Union

from . import _lzhfilter as _core

_Path = Union[str, "os.PathLike[str]"]

METHODS = ("lh0", "lh5", "lh6", "lh7")


def _method(compress_type: Optional[str]) -> str:
    name = (compress_type or "lh5").strip("-").lower()
    if name not in METHODS:
        raise ValueError("compress_type is one of %s, not %r" % (", ".join(METHODS), compress_type))
    return name


def _timestamp(date_time) -> int:
    """Seconds since the epoch of a zipfile-style (year, month, day, hour,
    minute, second) in local time, or of a number as it is."""
    if date_time is None:
        return int(_time.time())
    if isinstance(date_time, (int, float)):
        return int(date_time)
    return int(_time.mktime(tuple(date_time)[:6] + (0, 0, -1)))


class _MemberWriter(io.RawIOBase):
    """The stream LzhWriter.open(name, "w") answers: bytes written go to the
    encoder as they come; close() ends the member."""

    def __init__(self, archive: "LzhWriter", name: str) -> None:
        super().__init__()
        self._archive = archive
        self.name = name

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:  # type: ignore[override]
        if self.closed:
            raise ValueError("write to a closed member stream")
        view = memoryview(data).cast("B")
        self._archive._writer().feed(view)
        return len(view)

    def close(self) -> None:
        if not self.closed:
            try:
                self._archive._writer().end()
            finally:
                self._archive._streaming = None
                super().close()


class LzhWriter:
    """An archive being written; make one with ``lzhfilter.open(path, "w")``
    (or "x", or "a").

    `compress_type` is "lh5" (the default, which every reader knows), "lh6",
    "lh7" (the smallest) or "lh0" (stored); `compresslevel` runs from 1
    (fast) to 9 (smallest), 5 by default; `header_level` is 0, 1 or 2;
    `encoding` is how names are written: "utf-8" (the default), "cp932"
    (for Japanese Windows tools) or "latin-1" (for Amiga ones).  A member
    that does not get smaller is stored as it is, except one streamed in.

    Mode "w" replaces an archive of that name when closed, "x" refuses one
    that exists (FileExists, a FileExistsError), "a" adds members after
    those of the archive there, which stay byte for byte (a member added
    under a name the archive has is a second member of that name, as
    zipfile has it; readers take the last).
    """

    def __init__(self, file: _Path, mode: str = "w", *, compress_type: Optional[str] = None,
                 compresslevel: Optional[int] = None, header_level: int = 2, encoding: str = "utf-8") -> None:
        from . import _load_filter

        _load_filter()
        if mode not in ("w", "x", "a"):
            raise ValueError("mode is \"w\", \"x\" or \"a\" for writing, not %r" % mode)
        settings = _core.WriterSettings()
        settings.method = _method(compress_type)
        settings.effort = 5 if compresslevel is None else int(compresslevel)
        settings.header_level = int(header_level)
        settings.encoding = encoding
        #: the archive's path
        self.filename: str = os.fspath(file)
        self.mode = mode
        self._core: Optional[_core.Writer] = _core.Writer(os.fsencode(self.filename), mode, settings)
        self._streaming: Optional[_MemberWriter] = None

    def _writer(self) -> "_core.Writer":
        if self._core is None:
            raise ValueError("the archive is closed")
        return self._core

    def _idle(self) -> "_core.Writer":
        writer = self._writer()
        if self._streaming is not None:
            raise ValueError("a member opened for writing is still open")
        return writer

    def write(self, filename: _Path, arcname: Optional[str] = None) -> None:
        """Adds the file, directory (itself, not what is in it) or symbolic
        link (as a link) at `filename`, stored as `arcname` (default: the
        path as given, less a leading '/' and any '..')."""
        name = os.fspath(filename) if arcname is None else arcname
        self._idle().add_path(os.fsencode(os.fspath(filename)), os.fsencode(name))

    def writestr(self, name: str, data: Union[bytes, bytearray, memoryview, str], *, date_time=None,
                 mode: int = 0o644) -> None:
        """Adds `data` (str is written as UTF-8) as the file `name`, modified
        at `date_time` (a zipfile (year, month, day, hour, minute, second)
        in local time, or seconds since the epoch; default: now)."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self._idle().add_bytes(os.fsencode(name), data, _timestamp(date_time), mode)

    def open(self, name: str, mode: str = "w", *, date_time=None, file_mode: int = 0o644) -> io.BufferedWriter:
        """A binary stream whose bytes become the file `name`, packed as they
        come; close it before the next member."""
        if mode != "w":
            raise ValueError("a member of an archive being written opens only for writing (\"w\")")
        writer = self._idle()
        writer.begin(os.fsencode(name), _timestamp(date_time), file_mode)
        self._streaming = _MemberWriter(self, name)
        return io.BufferedWriter(self._streaming, buffer_size=1 << 20)

    def close(self) -> None:
        """Writes the archive's end and moves it into place."""
        if self._core is None:
            return
        if self._streaming is not None:
            raise ValueError("a member opened for writing is still open")
        try:
            self._core.close()
        finally:
            self._core = None

    def abandon(self) -> None:
        """Drops the archive being written; the name keeps what it had."""
        self._core = None
        self._streaming = None

    @property
    def closed(self) -> bool:
        return self._core is None

    def __enter__(self) -> "LzhWriter":
        return self

    def __exit__(self, kind, error, traceback) -> None:
        if kind is None:
            self.close()
        else:
            self.abandon()

    def __repr__(self) -> str:
        return "<LzhWriter %r, mode %r>" % (self.filename, self.mode)
