"""Read and write LZH archives (.lzh, .lha and self-extracting programs).

The interface follows the standard library's :mod:`zipfile` and
:mod:`tarfile`::

    import lzhfilter

    with lzhfilter.open("old.lzh") as archive:
        for info in archive:
            print(info.filename, info.file_size, info.date_time)
        data = archive.read("README.TXT")
        with archive.open("BIG.DAT") as stream:   # never held whole in memory
            for block in iter(lambda: stream.read(65536), b""):
                ...
        archive.extractall("out")

Member names are decoded exactly as the ``lzh`` tool decodes them, and
extraction is ``lzh extract``'s own code: names with a drive prefix or a
``..`` component, or that lead through a symbolic link, are refused, and
leading separators are dropped, so nothing is written outside the target
directory; a member is written to a temporary file and renamed into place
only once its contents check out; existing files are kept unless
``overwrite=True``; symbolic links are created unless their target leads
outside (then they are skipped); stored UNIX permission bits are restored
under the umask, never setuid, setgid or sticky.

Decoding runs in C++ with the interpreter's lock released, so threads
reading different archives run in parallel.

Writing is ``lzhfilter.open(path, "w")`` (or "x", or "a"), as zipfile
has it; see :class:`LzhWriter`.
"""

from __future__ import annotations

import datetime as _datetime
import io
import os
import threading
import time as _time
from typing import IO, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

try:
    from . import _lzhfilter as _core
except ImportError as _error:
    import glob as _glob

    # A source tree holds no compiled part; say how to get one rather than
    # leave Python's guess at a circular import.
    if _glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lzhfilter*.so")):
        raise
    raise ImportError("lzhfilter is not built here (%s has no _lzhfilter module): install it with "
                      "`pip install ./python`, or put a build tree's python directory on PYTHONPATH"
                      % os.path.dirname(os.path.abspath(__file__))) from None
from ._lzhfilter import BadArchive, DamagedHeader, DamagedMember, Error, FileExists, UnsafePath, UnsupportedMethod

__version__: str = _core.VERSION

__all__ = [
    "open",
    "is_lzhfile",
    "LzhFile",
    "LzhWriter",
    "LzhInfo",
    "DamagedRegion",
    "TestFailure",
    "Error",
    "BadArchive",
    "DamagedMember",
    "DamagedHeader",
    "UnsupportedMethod",
    "UnsafePath",
    "FileExists",
]

_loading = threading.Lock()
_loaded = False


def _load_filter() -> None:
    """Loads liblzhfilter once: $LZH_FILTER_LIBRARY when set, else beside
    this package, where an installation or the build tree puts it, and last
    by its soname."""
    global _loaded
    if _loaded:
        return
    with _loading:
        if _loaded:
            return
        chosen = os.environ.get("LZH_FILTER_LIBRARY")
        if chosen:
            candidates = [chosen]
        else:
            here = os.path.dirname(os.path.abspath(__file__))
            soname = _core.FILTER_SONAME
            candidates = [
                os.path.join(here, soname),
                os.path.normpath(os.path.join(here, _core.INSTALLED_LIBRARY_DIR, soname)),
                os.path.normpath(os.path.join(here, _core.BUILD_LIBRARY_DIR, soname)),
                soname,
            ]
        _core.load_filter(candidates)
        _loaded = True


_Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]
_CHUNK = 1 << 20


def _source_of(file: _Source) -> "tuple[_core.Source, Optional[str]]":
    """The archive's bytes held open, and its path when it has one."""
    if isinstance(file, (str, os.PathLike)):
        path = os.fspath(file)
        try:
            return _core.Source.from_path(os.fsencode(path)), path
        except BadArchive:
            os.stat(path)  # a missing file raises FileNotFoundError, as open() does
            raise
    if isinstance(file, (bytes, bytearray, memoryview)):
        return _core.Source.from_bytes(file), None
    source = _core.Source.in_memory()
    if not hasattr(file, "read"):
        raise TypeError("lzhfilter.open wants a path, bytes or a binary file, not %s" % type(file).__name__)
    while True:
        chunk = file.read(_CHUNK)
        if not chunk:
            break
        if not isinstance(chunk, (bytes, bytearray)):
            raise TypeError("the file must be opened in binary mode")
        source.append(chunk)
    return source, getattr(file, "name", None) if isinstance(getattr(file, "name", None), str) else None


def is_lzhfile(file: _Source) -> bool:
    """True when `file` (a path, bytes or a binary file) holds an LZH archive
    that can be read, found by its contents as ``lzh`` finds it, a
    self-extracting program's included.  A file object is read and put back
    where it stood."""
    _load_filter()
    try:
        if hasattr(file, "read") and not isinstance(file, (str, os.PathLike, bytes, bytearray, memoryview)):
            start = file.tell()
            try:
                source, _ = _source_of(file)
            finally:
                file.seek(start)
        else:
            source, _ = _source_of(file)
    except (OSError, Error):
        return False
    return source.holds_archive()[0]


class LzhInfo:
    """One member of an archive, as ``lzh list --json`` describes it.

    Made by the archive's listing, never by hand.  `filename` is the decoded
    name (``/`` between directories), `stored_name` the bytes the archive
    holds.  Attributes a header does not carry are None.

    Times: `unix_time` is the exact time the header stores (seconds since
    the epoch, UTC), `dos_date_time` the 32-bit DOS date and time it stores
    instead or beside it (a wall clock of the writer's zone, which no header
    names).  `date_time` is the (year, month, day, hour, minute, second)
    lzh shows: the exact time in UTC when there is one, else the DOS fields
    as stored, (1980, 0, 0, 0, 0, 0) for a member stored without a date.

    A member found past damage is `recovered`; `damage_offset` is where the
    damaged region it follows starts (see LzhFile.damaged_regions).

    A member whose header fails its own checksum or CRC-16 is damaged
    whatever its data says, as ``lzh`` reports it: `header_check` is
    "bad" and `header_error` says so; reading or testing it raises
    DamagedHeader, and extraction writes its data only where its own CRC
    checks out, and then raises DamagedHeader once the others are written.
    """

    __slots__ = (
        "index", "position", "filename", "stored_name", "file_size", "compress_size", "method", "crc", "os",
        "os_id", "header_level", "header_offset", "header_check", "kind", "link_target", "error", "mode",
        "dos_attributes", "uid", "gid", "user", "group", "unix_time", "dos_date_time", "date_time", "comment",
        "recovered", "damage_offset", "header_error",
    )

    #: place in infolist(), from 0
    index: int
    #: 1-based place among the archive's headers, directory entries included
    position: int
    filename: str
    stored_name: bytes
    file_size: int
    #: packed bytes after the header
    compress_size: Optional[int]
    #: "-lh5-" and the like; None when the header could not be read
    method: Optional[str]
    #: the CRC-16 of the contents the header states
    crc: Optional[int]
    #: the system that made the header: "MS-DOS", "UNIX", "Amiga", ..., "generic"
    os: str
    #: that system's byte as stored (0 where none is)
    os_id: Optional[int]
    header_level: Optional[int]
    #: where the member's header starts in the file
    header_offset: Optional[int]
    #: "ok" or "bad" for the header's own checksum or CRC; None when it has none
    header_check: Optional[str]
    #: "file", "dir", "link" or "skipped" (an entry that cannot be a file or a directory)
    kind: str
    #: where a symbolic link points
    link_target: Optional[str]
    #: why a "skipped" entry cannot be extracted
    error: Optional[str]
    #: the UNIX st_mode bits the header stores
    mode: Optional[int]
    dos_attributes: Optional[int]
    uid: Optional[int]
    gid: Optional[int]
    user: Optional[str]
    group: Optional[str]
    unix_time: Optional[int]
    dos_date_time: Optional[int]
    date_time: Tuple[int, int, int, int, int, int]
    #: the file comment some archivers store (Amiga and MorphOS LhA after
    #: the name), decoded as the name is
    comment: Optional[str]
    #: found by going on past damage
    recovered: bool
    #: where the damaged region it follows starts; None before any damage
    damage_offset: Optional[int]
    #: why the header fails its own check, as lzh says it ("damaged header:
    #: its checksum does not match (stored 1e, computed c4)"); None when it
    #: checks out or has none
    header_error: Optional[str]

    @property
    def mtime(self) -> Optional[int]:
        """The modification time extraction restores, in seconds since the
        epoch: the exact time, else the DOS fields read in this process's
        local zone; None when the stored fields name no valid date."""
        if self.unix_time is not None:
            return self.unix_time
        if self.dos_date_time is None:
            return None
        try:
            _datetime.datetime(*self.date_time)
        except ValueError:
            return None
        return int(_time.mktime(self.date_time + (0, 0, -1)))

    @property
    def datetime(self) -> Optional[_datetime.datetime]:
        """The modification time: aware (UTC) for an exact time, naive for
        DOS fields (the writer's wall clock); None when the stored fields
        name no valid date."""
        if self.unix_time is not None:
            return _datetime.datetime.fromtimestamp(self.unix_time, _datetime.timezone.utc)
        try:
            return _datetime.datetime(*self.date_time)
        except ValueError:
            return None

    def is_dir(self) -> bool:
        """True for a directory entry."""
        return self.kind == "dir"

    def is_file(self) -> bool:
        """True for a member with contents of its own (not a directory, a
        link or an entry that cannot be extracted)."""
        return self.kind == "file"

    def is_symlink(self) -> bool:
        """True for a symbolic link; its target is `link_target`."""
        return self.kind == "link"

    def __repr__(self) -> str:
        return "<LzhInfo %r %s %d bytes>" % (self.filename, self.method or "?", self.file_size)


_core.set_info_type(LzhInfo)


class DamagedRegion(NamedTuple):
    """Bytes of the archive where no member could be read, as ``lzh list
    --json`` gives them in "damaged_regions"."""

    offset: int
    #: the bytes skipped
    size: int
    #: the position of the member the listing went on with; None when none was found after it
    resumed_at: Optional[int]
    #: it starts at an end mark: the members after it follow the archive's end
    after_end: bool
    #: what lzh says of it
    message: str


class TestFailure(NamedTuple):
    """A member that failed LzhFile.test(), with its error.  `member` is
    None for a damaged region, or a listing that stopped before the
    archive's end."""

    member: Optional[LzhInfo]
    error: Error


class _MemberReader(io.RawIOBase):
    """The raw stream under LzhFile.open(): pieces decoded by a C++ thread.
    It seeks as zipfile's member streams do: forward by decoding and
    dropping what lies between, backward by decoding again from the start."""

    def __init__(self, reader: "_core.Reader", info: LzhInfo) -> None:
        super().__init__()
        self._reader = reader
        self._stream = reader.stream(info.index)
        self._position = 0
        self.info = info
        self.name = info.filename

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:  # type: ignore[override]
        if self.closed:
            raise ValueError("read from a closed member stream")
        view = memoryview(buffer).cast("B")
        count = self._stream.readinto(view)
        self._position += count
        return count

    def tell(self) -> int:
        if self.closed:
            raise ValueError("tell on a closed member stream")
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if self.closed:
            raise ValueError("seek on a closed member stream")
        if whence == io.SEEK_SET:
            wanted = offset
        elif whence == io.SEEK_CUR:
            wanted = self._position + offset
        elif whence == io.SEEK_END:
            wanted = self.info.file_size + offset
        else:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        wanted = max(0, min(wanted, self.info.file_size))
        if wanted < self._position:
            self._stream.close()
            self._stream = self._reader.stream(self.info.index)
            self._position = 0
        scratch = bytearray(min(wanted - self._position, 1 << 16))
        while self._position < wanted:
            view = memoryview(scratch)[:wanted - self._position]
            if self.readinto(view) == 0:
                break
        return self._position

    def close(self) -> None:
        if not self.closed:
            self._stream.close()
        super().close()


class LzhFile:
    """An open LZH archive; make one with :func:`lzhfilter.open`.

    Iterating gives the members (:class:`LzhInfo`) in archive order.  The
    methods taking a member accept its filename or its LzhInfo.

    Past damage (a header that cannot be read, data cut short, junk between
    members, members after an end mark) the listing goes on with the next
    member it finds, as ``lzh`` does: those members are `recovered`, and
    `damaged_regions` says where the damage is.  With ``strict=True`` the
    first damage raises BadArchive instead.
    """

    def __init__(self, file: _Source, *, encoding: Optional[str] = None, strict: bool = False) -> None:
        _load_filter()
        source, name = _source_of(file)
        self._open(source, name, encoding, strict)

    @classmethod
    def _of_source(cls, source: "_core.Source", name: Optional[str]) -> "LzhFile":
        """The archive in a source held open already."""
        _load_filter()
        archive = cls.__new__(cls)
        archive._open(source, name, None, False)
        return archive

    def _open(self, source: "_core.Source", name: Optional[str], encoding: Optional[str], strict: bool) -> None:
        #: the path it was opened from, or None
        self.filename: Optional[str] = name
        self._reader: Optional[_core.Reader] = _core.Reader(source, encoding, not strict)
        listing = self._reader.listing()
        self._infos: List[LzhInfo] = listing[0]
        self._names: Optional[dict] = None  # by filename, made when first asked
        #: "LZH Compress" or "Self-Extracting LZH", as the filter names the file type
        self.file_type: str = listing[1]
        #: where the first member header starts in the file
        self.archive_offset: int = listing[2]
        #: the damaged regions the listing met, in file order
        self.damaged_regions: List[DamagedRegion] = [DamagedRegion(*r) for r in listing[4]]
        self._listing_failure: Optional[str] = listing[3]
        #: the first thing that kept the listing from reading the whole
        #: archive (a damaged region, or why it stopped), or None
        self.listing_error: Optional[str] = (self.damaged_regions[0].message if self.damaged_regions
                                             else self._listing_failure)
        if strict and self.listing_error is not None:
            self._reader = None
            raise BadArchive(self.listing_error)

    @property
    def name_encoding(self) -> str:
        """What the archive's 8-bit names are read as ("UTF-8", "CP932", ...)."""
        return self._open_reader().name_encoding

    # -- the members

    def infolist(self) -> List[LzhInfo]:
        return list(self._infos)

    def namelist(self) -> List[str]:
        return [info.filename for info in self._infos]

    def getinfo(self, name: str) -> LzhInfo:
        """The member called `name` (the last of that name); KeyError when none is."""
        try:
            return self._by_name()[name]
        except KeyError:
            raise KeyError("there is no member named %r in the archive" % name) from None

    def __iter__(self) -> Iterator[LzhInfo]:
        return iter(self._infos)

    def __len__(self) -> int:
        return len(self._infos)

    def __contains__(self, member: object) -> bool:
        """True for the name of a member, or one of this archive's LzhInfo."""
        if isinstance(member, LzhInfo):
            return member.index < len(self._infos) and self._infos[member.index] is member
        return member in self._by_name()

    def _by_name(self) -> dict:
        if self._names is None:
            self._names = {info.filename: info for info in self._infos}
        return self._names

    def _member(self, member: Union[str, LzhInfo]) -> LzhInfo:
        if isinstance(member, LzhInfo):
            if member.index < len(self._infos) and self._infos[member.index].stored_name == member.stored_name:
                return self._infos[member.index]
            raise KeyError("%r is not a member of this archive" % member)
        return self.getinfo(member)

    def _open_reader(self) -> "_core.Reader":
        if self._reader is None:
            raise ValueError("the archive is closed")
        return self._reader

    # -- contents

    def read(self, member: Union[str, LzhInfo]) -> bytes:
        """The member's contents (empty for a directory).  Raises
        DamagedMember when they do not check out (DamagedHeader, before
        decoding anything, for a header that fails its own check),
        UnsupportedMethod for a method the filter does not decode, KeyError
        for no such member."""
        info = self._member(member)
        return self._open_reader().read(info.index)

    def open(self, member: Union[str, LzhInfo]) -> io.BufferedReader:
        """A binary stream of the member's contents, decoded as it is read on
        the member's own filter instance; at most about 1.5 MiB of it is
        held at a time.  It seeks: forward by decoding, backward by starting
        over.  A member that does not check out raises DamagedMember when
        the stream reaches its end, before its last piece is handed out;
        one whose header fails its own check raises DamagedHeader here."""
        info = self._member(member)
        return io.BufferedReader(_MemberReader(self._open_reader(), info), buffer_size=1 << 16)

    def test(self) -> List[TestFailure]:
        """Decodes every member without keeping it; answers the failures
        (empty when every member checks out), as ``lzh test`` reports
        them: a header that fails its own check fails its member
        (DamagedHeader) without decoding it.  Sound links and directories
        have nothing to check."""
        reader = self._open_reader()
        failures = []
        for info in self._infos:
            error = reader.test(info.index)
            if error is not None:
                failures.append(TestFailure(info, error))
        failures += [TestFailure(None, BadArchive(region.message)) for region in self.damaged_regions]
        if self._listing_failure is not None:
            failures.append(TestFailure(None, BadArchive(self._listing_failure)))
        return failures

    # -- extraction

    def extract(self, member: Union[str, LzhInfo], path: Union[str, "os.PathLike[str]", None] = None, *,
                overwrite: bool = False) -> str:
        """Writes one member under `path` (default: the current directory)
        and answers the path written.  Raises UnsafePath for a name that
        would lead outside it, FileExists (a FileExistsError too) for a file
        that exists already.  A link whose target leads outside is skipped
        without an error."""
        info = self._member(member)
        target = os.fspath(path) if path is not None else os.getcwd()
        self._extract([info], target, overwrite)
        return os.path.join(target, *[part for part in info.filename.split("/") if part not in ("", ".")])

    def extractall(self, path: Union[str, "os.PathLike[str]", None] = None,
                   members: Optional[Sequence[Union[str, LzhInfo]]] = None, *, overwrite: bool = False,
                   jobs: int = 1) -> None:
        """Writes the members (default: all) under `path`, as ``lzh extract``
        does, decoding them on `jobs` threads at once as ``lzh extract -j``
        does (the files made and the failures are the same).  Every member
        is tried; when some fail, the first failure's error is raised once
        the others are written, with all of them in its ``failures``
        attribute as (LzhInfo, error) pairs, in the order ``lzh extract``
        says them.  A member whose header fails its own check is one
        (DamagedHeader), its file written all the same when its data checks
        out; its data failing too is another."""
        if not 1 <= jobs <= 256:
            raise ValueError("jobs must be from 1 to 256, not %r" % (jobs,))
        chosen = self._infos if members is None else [self._member(m) for m in members]
        self._extract(chosen, os.fspath(path) if path is not None else os.getcwd(), overwrite, jobs)

    def _extract(self, chosen: Sequence[LzhInfo], target: str, overwrite: bool, jobs: int = 1) -> None:
        failed = self._open_reader().extract([info.index for info in chosen], os.fsencode(target), overwrite, jobs)
        if failed:
            failures = [(self._infos[index], error) for index, error in failed]
            info, error = failures[0]
            message = "%s: %s" % (info.filename, error)
            if len(failures) > 1:
                message += " (and %d more failed)" % (len(failures) - 1)
            # A fresh one, so that each error in `failures` keeps its own words.
            raised = type(error)(message)
            raised.failures = failures
            raise raised

    # -- life

    def close(self) -> None:
        """Releases the archive; streams already open keep working."""
        self._reader = None

    @property
    def closed(self) -> bool:
        return self._reader is None

    def __enter__(self) -> "LzhFile":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<LzhFile %r, %d members>" % (self.filename or "<bytes>", len(self._infos))


def open(file: _Source, mode: str = "r", *, encoding: Optional[str] = None, strict: bool = False,
         compress_type: Optional[str] = None, compresslevel: Optional[int] = None,
         header_level: int = 2) -> "Union[LzhFile, LzhWriter]":
    """Opens an archive.

    Mode "r" (the default) reads one: a path, the archive's bytes, or a
    binary file (read whole into memory).  `encoding` overrides how stored
    names are read (default: UTF-8 when valid, else CP932, as lzh reads
    them).  Raises BadArchive when it holds no archive that can be read,
    and with `strict` also at the first damage, where the listing would go
    on past it (see LzhFile).

    Modes "w", "x" and "a" write one at the path `file`, as zipfile has
    them (see LzhWriter): `compress_type` "lh5" (default), "lh6", "lh7" or
    "lh0", `compresslevel` 1 to 9, `header_level` 0 to 2, `encoding` of
    the names written ("utf-8", "cp932" or "latin-1")."""
    if mode == "r":
        return LzhFile(file, encoding=encoding, strict=strict)
    return LzhWriter(file, mode, compress_type=compress_type, compresslevel=compresslevel,
                     header_level=header_level, encoding=encoding or "utf-8")


from .writing import LzhWriter  # noqa: E402  (it loads the filter through this module)
