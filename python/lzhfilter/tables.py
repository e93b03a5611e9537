"""The corpus catalogue's tables, and the two forms it is written in.

Five tables: ``crawls`` (one row per run of the crawl), ``files`` (every
file the crawl looked at, and every link, FIFO or device it met, keyed by
its resolved path, with its identity),
``archives`` (the files that hold an archive), ``members`` (one row per
member header) and ``damaged_regions`` (one row per stretch of an archive
where no member could be read).  SQLite holds them as tables (``PRAGMA user_version`` is
SCHEMA_VERSION); JSON Lines as one object per row, its table named in
``"table"``, with the same fields (bytes in hex).

Times are stored one way whatever the zone of the machine that read them:
a crawl's times and a member's exact time as UTC, marked with a "Z"; a
member's DOS date and time, a wall clock of some zone no header names, as
stored, in a column of its own; epoch seconds only for exact times.
"""

from __future__ import annotations

import json
import operator
import os
import sqlite3
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

#: The schema's version, as PRAGMA user_version holds it.
SCHEMA_VERSION = 3

#: (name, type and constraints, what it holds) of each column.
Columns = Tuple[Tuple[str, str, str], ...]

CRAWL_COLUMNS: Columns = (
    ("id", "INTEGER PRIMARY KEY", ""),
    ("started", "TEXT NOT NULL", "UTC: YYYY-MM-DDTHH:MM:SSZ"),
    ("finished", "TEXT", "UTC; NULL until it has finished"),
    ("status", "TEXT NOT NULL", "running (or killed), finished, interrupted, failed"),
    ("version", "TEXT NOT NULL", "of lzhfilter"),
    ("arguments", "TEXT NOT NULL", "JSON: the paths (resolved) and options it was given"),
)

FILE_COLUMNS: Columns = (
    ("id", "INTEGER PRIMARY KEY", ""),
    ("path", "TEXT NOT NULL", "resolved; a byte that is not UTF-8 shown as \\xNN"),
    ("path_bytes", "BLOB", "the path's bytes, where they are not UTF-8"),
    ("device", "INTEGER", "the identity it was read with (NULL: it could not be examined)"),
    ("inode", "INTEGER", ""),
    ("size", "INTEGER", ""),
    ("mtime_ns", "INTEGER", "its modification time, nanoseconds since the epoch"),
    ("sha256", "TEXT", "of the whole file, for an archive, with --hash"),
    ("kind", "TEXT", "what lstat says it is: file, dir, link, fifo, socket, char device, block device, other; "
     "NULL: it could not be examined"),
    ("link_target", "TEXT", "where a link points (not followed); a byte that is not UTF-8 shown as \\xNN"),
    ("status", "TEXT NOT NULL CHECK (status IN ('archive', 'not an archive', 'not a regular file', 'unreadable', "
     "'error'))", "not a regular file: not read (a link met on the walk, a FIFO, a device...)"),
    ("error", "TEXT", "why it is unreadable, or cataloguing it failed"),
    ("crawl", "INTEGER NOT NULL REFERENCES crawls (id)", "the crawl that catalogued it"),
)

ARCHIVE_COLUMNS: Columns = (
    ("file", "INTEGER PRIMARY KEY REFERENCES files (id) ON DELETE CASCADE", ""),
    ("type", "TEXT", "LZH Compress, Self-Extracting LZH; NULL when refused"),
    ("self_extracting", "INTEGER", "1: a program with the archive inside; 0: a plain archive"),
    ("archive_offset", "INTEGER", "where its first member header starts"),
    ("name_encoding", "TEXT", "what its 8-bit names are read as"),
    ("members", "INTEGER NOT NULL", "its rows in members"),
    ("status", "TEXT NOT NULL CHECK (status IN ('ok', 'failed', 'damaged', 'incomplete', 'refused'))",
     "failed: a member failed; damaged: it has damaged regions; incomplete: the listing stopped early; "
     "refused: nothing lists"),
    ("error", "TEXT", "why it is damaged, incomplete or refused: the first damage"),
    ("extracted_to", "TEXT", "its own folder, with --extract-to"),
    ("extract_error", "TEXT", "why not all of it is there"),
)

MEMBER_COLUMNS: Columns = (
    ("archive", "INTEGER NOT NULL REFERENCES archives (file) ON DELETE CASCADE", ""),
    ("position", "INTEGER NOT NULL", "its index: 1-based place among the archive's headers"),
    ("recovered", "INTEGER NOT NULL", "1: found by going on past a damaged region"),
    ("damage_offset", "INTEGER", "where the damaged region it follows starts"),
    ("name", "TEXT NOT NULL", "decoded as lzh decodes it"),
    ("stored_name", "BLOB NOT NULL", "the bytes the header holds"),
    ("kind", "TEXT NOT NULL", "file, dir, link, skipped (cannot be a file or directory)"),
    ("size", "INTEGER NOT NULL", ""),
    ("packed_size", "INTEGER", ""),
    ("method", "TEXT", "-lh5- and the like"),
    ("crc", "INTEGER", "the CRC-16 its header states"),
    ("header_level", "INTEGER", ""),
    ("header_check", "TEXT", "ok, bad: the header's own sum or CRC; NULL where it has none"),
    ("system", "TEXT", "that made it: MS-DOS, UNIX, Amiga, ..., generic"),
    ("os_id", "INTEGER", "that system's byte as stored"),
    ("mode", "INTEGER", "UNIX st_mode bits"),
    ("uid", "INTEGER", ""),
    ("gid", "INTEGER", ""),
    ("user_name", "TEXT", ""),
    ("group_name", "TEXT", ""),
    ("link_target", "TEXT", "of a symbolic link"),
    ("comment", "TEXT", "the file comment stored after the name (Amiga LhA)"),
    ("modified", "TEXT", "exact time, UTC: YYYY-MM-DDTHH:MM:SSZ"),
    ("mtime", "INTEGER", "the exact time in seconds since the epoch"),
    ("dos_time", "TEXT", "DOS date and time as stored, a wall clock: YYYY-MM-DDTHH:MM:SS"),
    ("status", "TEXT NOT NULL CHECK (status IN ('ok', 'failed'))", ""),
    ("error", "TEXT", "why it failed"),
    ("sha256", "TEXT", "of its contents, with --hash, when they check out"),
    ("extract_error", "TEXT", "why --extract-to did not write it"),
)

REGION_COLUMNS: Columns = (
    ("archive", "INTEGER NOT NULL REFERENCES archives (file) ON DELETE CASCADE", ""),
    ("offset", "INTEGER NOT NULL", "where it starts in the file"),
    ("size", "INTEGER NOT NULL", "the bytes skipped"),
    ("resumed_at", "INTEGER", "the position of the member the listing went on with; NULL: none after it"),
    ("after_end", "INTEGER NOT NULL", "1: it starts at an end mark, and members follow the archive's end"),
    ("message", "TEXT NOT NULL", "what lzh says of it"),
)

TABLES: Dict[str, Columns] = {
    "crawls": CRAWL_COLUMNS,
    "files": FILE_COLUMNS,
    "archives": ARCHIVE_COLUMNS,
    "members": MEMBER_COLUMNS,
    "damaged_regions": REGION_COLUMNS,
}

CONSTRAINTS: Dict[str, str] = {"members": "PRIMARY KEY (archive, position)",
                               "damaged_regions": "PRIMARY KEY (archive, offset)"}

INDEXES: Tuple[str, ...] = (
    "CREATE UNIQUE INDEX files_path ON files (path, ifnull(path_bytes, x''))",
    "CREATE INDEX files_status ON files (status)",
    "CREATE INDEX files_sha256 ON files (sha256)",
    "CREATE INDEX archives_status ON archives (status)",
    "CREATE INDEX members_name ON members (name)",
    "CREATE INDEX members_method ON members (method)",
    "CREATE INDEX members_status ON members (status)",
    "CREATE INDEX members_sha256 ON members (sha256)",
)

# The columns holding bytes, written in hex in JSON.
_BYTES_COLUMNS = {"path_bytes", "stored_name"}

#: (device, inode, size, mtime_ns)
Identity = Tuple[int, int, int, int]

#: What the crawl learnt of one file: its row of files (less id and crawl)
#: under "file", its row of archives (less file) under "archive" or None,
#: its rows of members (less archive) under "members", and of
#: damaged_regions under "regions".
FileResult = Dict[str, Any]


class Known(NamedTuple):
    """A file the catalogue holds already."""

    id: int
    identity: Optional[Identity]
    status: str
    sha256: Optional[str]
    archive_status: Optional[str]  # of its archive, if it holds one
    extracted_to: Optional[str]


class CatalogueError(Exception):
    """The catalogue cannot be opened or written."""


def path_columns(path: str) -> Tuple[str, Optional[bytes]]:
    """`path` as text, and its bytes where they are not UTF-8 (a name made
    on an old system, say), which text cannot hold."""
    raw = os.fsencode(path)
    try:
        return raw.decode("utf-8"), None
    except UnicodeDecodeError:
        return raw.decode("utf-8", "backslashreplace"), raw


def path_of(text: str, raw: Optional[bytes]) -> str:
    return os.fsdecode(raw) if raw is not None else text


def create_statements() -> List[str]:
    """The schema, as SQLite keeps it in sqlite_master (what each column
    holds in its comment, for the sqlite3 shell's .schema to show)."""
    statements = []
    for table, columns in TABLES.items():
        parts = [(name + " " + kind, note) for name, kind, note in columns]
        if table in CONSTRAINTS:
            parts.append((CONSTRAINTS[table], ""))
        lines = []
        for i, (definition, note) in enumerate(parts):
            line = "    " + definition + ("," if i + 1 < len(parts) else "")
            lines.append(line + "  -- " + note if note else line)
        statements.append("CREATE TABLE %s (\n%s\n)" % (table, "\n".join(lines)))
    return statements + list(INDEXES)


def _file_row(result: FileResult, file_id: int, crawl: int) -> Dict[str, Any]:
    text, raw = path_columns(result["path"])
    row = dict(result["file"], id=file_id, path=text, path_bytes=raw, crawl=crawl)
    identity = result["identity"]
    row.update(zip(("device", "inode", "size", "mtime_ns"), identity or (None,) * 4))
    return row


def _values(columns: Columns, row: Dict[str, Any]) -> tuple:
    return tuple(row.get(column[0]) for column in columns)


# An archive's row and a member's, as the worker makes them, hold every
# column but the first, the file they are of.
_archive_values = operator.itemgetter(*(column[0] for column in ARCHIVE_COLUMNS[1:]))
_member_values = operator.itemgetter(*(column[0] for column in MEMBER_COLUMNS[1:]))
_region_values = operator.itemgetter(*(column[0] for column in REGION_COLUMNS[1:]))


def _known(row: Dict[str, Any], archive: Optional[Dict[str, Any]]) -> Tuple[str, Known]:
    identity = None if row["device"] is None else (row["device"], row["inode"], row["size"], row["mtime_ns"])
    path = path_of(row["path"], row["path_bytes"])
    return path, Known(row["id"], identity, row["status"], row["sha256"], archive and archive["status"],
                       archive and archive["extracted_to"])


class _FileIds:
    """The ids of the files a catalogue holds, by path, and the next one."""

    def __init__(self, last: int) -> None:
        self._ids: Dict[str, int] = {}
        self._last_id = last

    def _id_of(self, path: str) -> Tuple[int, bool]:
        """The file's id, and whether the catalogue holds it already."""
        file_id = self._ids.get(path)
        if file_id is not None:
            return file_id, True
        self._last_id += 1
        self._ids[path] = self._last_id
        return self._last_id, False


class SqliteCatalogue(_FileIds):
    """The catalogue as an SQLite database."""

    def __init__(self, path: str) -> None:
        existed = os.path.exists(path)
        try:
            self._db = sqlite3.connect(path)
            self._db.row_factory = sqlite3.Row
            version = self._db.execute("PRAGMA user_version").fetchone()[0]
            tables = self._db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
        except sqlite3.DatabaseError as error:
            raise CatalogueError("%s cannot be used as a catalogue: %s" % (path, error)) from None
        if tables and version != SCHEMA_VERSION:
            self._db.close()
            raise CatalogueError("%s is a catalogue of schema %d, not %d: write a new one" % (
                path, version, SCHEMA_VERSION))
        # A committed file survives the crawl's process dying; with a
        # write-ahead log that needs no sync per transaction.
        self._db.execute("PRAGMA journal_mode=WAL")
        self._db.execute("PRAGMA synchronous=NORMAL")
        if not tables:
            with self._db:
                for statement in create_statements():
                    self._db.execute(statement)
                self._db.execute("PRAGMA user_version=%d" % SCHEMA_VERSION)
        super().__init__(self._db.execute("SELECT ifnull(max(id), 0) FROM files").fetchone()[0])
        self._inserts = {table: "INSERT INTO %s (%s) VALUES (%s)" % (
            table, ", ".join(column[0] for column in columns), ", ".join("?" * len(columns)))
            for table, columns in TABLES.items()}
        self.created = not existed

    def begin(self, crawl: Dict[str, Any]) -> int:
        with self._db:
            return self._db.execute(self._inserts["crawls"], _values(CRAWL_COLUMNS, crawl)).lastrowid

    def end(self, crawl: int, finished: Optional[str], status: str) -> None:
        with self._db:
            self._db.execute("UPDATE crawls SET finished = ?, status = ? WHERE id = ?", (finished, status, crawl))

    def known(self) -> Dict[str, Known]:
        found = {}
        for row in self._db.execute("SELECT files.*, archives.status AS archive_status, archives.extracted_to "
                                    "FROM files LEFT JOIN archives ON archives.file = files.id"):
            archive = {"status": row["archive_status"], "extracted_to": row["extracted_to"]}
            path, known = _known(dict(row), archive if row["archive_status"] is not None else None)
            found[path] = known
            self._ids[path] = known.id
        return found

    def add(self, results: Sequence[FileResult], crawl: int) -> None:
        """Writes what the crawl learnt of some files in one transaction:
        each file's rows are there whole, in place of any it had, or not at
        all.  Rows go in a table at a time, with the ids chosen here: a
        statement per file took most of the crawl's own time."""
        files, archives, members, regions, replaced = [], [], [], [], []
        for result in results:
            file_id, held = self._id_of(result["path"])
            if held:
                replaced.append((file_id,))
            files.append(_values(FILE_COLUMNS, _file_row(result, file_id, crawl)))
            if result["archive"] is not None:
                archives.append((file_id, *_archive_values(result["archive"])))
                members += [(file_id, *_member_values(member)) for member in result["members"]]
                regions += [(file_id, *_region_values(region)) for region in result.get("regions", [])]
        with self._db:
            # What a file held before goes first, as its foreign keys say.
            for table, key in (("damaged_regions", "archive"), ("members", "archive"), ("archives", "file"),
                               ("files", "id")):
                self._db.executemany("DELETE FROM %s WHERE %s = ?" % (table, key), replaced)
            self._db.executemany(self._inserts["files"], files)
            self._db.executemany(self._inserts["archives"], archives)
            self._db.executemany(self._inserts["members"], members)
            self._db.executemany(self._inserts["damaged_regions"], regions)

    def close(self) -> None:
        self._db.close()


def _json_line(table: str, row: Dict[str, Any]) -> str:
    record: Dict[str, Any] = {"table": table}
    for name, _, _ in TABLES[table]:
        value = row.get(name)
        record[name] = value.hex() if name in _BYTES_COLUMNS and value is not None else value
    return json.dumps(record, ensure_ascii=False) + "\n"


def _from_json(record: Dict[str, Any]) -> Dict[str, Any]:
    return {name: bytes.fromhex(value) if name in _BYTES_COLUMNS and value is not None else value
            for name, value in record.items() if name != "table"}


# Every line starts with its table, so a member's line, the most of them
# by far, is known without parsing it.
_MEMBER_LINE = b'{"table": "members", '


class _Scan:
    """What a JSON Lines catalogue holds: the latest row of each crawl, and
    for each file its row, its archive's status and folder, and where its
    latest lines lie in the file; `stale` when it holds more than that."""

    def __init__(self, path: str) -> None:
        self.crawls: Dict[int, Dict[str, Any]] = {}
        self.files: Dict[int, Dict[str, Any]] = {}
        self.archives: Dict[int, Optional[Dict[str, Any]]] = {}
        self.spans: Dict[int, Tuple[int, int]] = {}  # by file id, in the order last written
        self.stale = False
        try:
            lines = open(path, "rb")
        except OSError as error:
            raise CatalogueError("%s cannot be read: %s" % (path, error.strerror)) from None
        start = offset = 0  # where the lines of the file being read began
        archive = None
        with lines:
            for number, line in enumerate(lines, 1):
                at, offset = offset, offset + len(line)
                if not line.endswith(b"\n"):
                    self.stale = True  # a line cut short where the writer was stopped
                    break
                if line.startswith(_MEMBER_LINE):
                    continue
                try:
                    record = json.loads(line)
                    table = record["table"]
                except (ValueError, KeyError, TypeError):
                    raise CatalogueError("%s line %d is not a catalogue row" % (path, number)) from None
                if table == "crawls":
                    self.crawls[record["id"]] = _from_json(record)
                    start = offset
                elif table == "archives":
                    archive = record
                elif table == "damaged_regions":
                    pass
                elif table == "files":
                    file_id = record["id"]
                    if self.spans.pop(file_id, None) is not None:
                        self.stale = True
                    self.spans[file_id] = (start, offset)
                    self.files[file_id] = _from_json(record)
                    self.archives[file_id] = archive
                    start, archive = offset, None
                else:
                    raise CatalogueError("%s line %d is a row of no table of the catalogue" % (path, number))
        # Lines of a file whose last line was never written.
        self.stale = self.stale or start != offset


class JsonLinesCatalogue(_FileIds):
    """The catalogue as JSON Lines, one row per line.

    A file's lines are written together, its members and its archive
    first and its row of files last, so that they count once that last
    line is there: the lines of a file cut short by an interruption are
    dropped when the catalogue is next opened.  A file catalogued again
    has its new lines appended, and only its latest kept when the
    catalogue is closed or next opened.  A crawl's row is written when it
    starts and again when it ends: the later one counts.
    """

    def __init__(self, path: str) -> None:
        self._path = path
        self.created = not os.path.exists(path)
        if self.created:
            self._scan = None
        else:
            self._scan = _Scan(path)
            if self._scan.stale:
                self._rewrite(self._scan)
        self._crawls = dict(self._scan.crawls) if self._scan else {}
        super().__init__(max(self._scan.files, default=0) if self._scan else 0)
        self._replaced = False
        try:
            self._file = open(path, "a", encoding="utf-8")
        except OSError as error:
            raise CatalogueError("%s cannot be written: %s" % (path, error.strerror)) from None

    def _rewrite(self, scan: _Scan) -> None:
        """Writes anew only the lines that count."""
        partial = self._path + ".partial"
        with open(self._path, "rb") as old, open(partial, "wb") as out:
            for crawl in scan.crawls.values():
                out.write(_json_line("crawls", crawl).encode())
            for start, end in scan.spans.values():
                old.seek(start)
                out.write(old.read(end - start))
        os.replace(partial, self._path)

    def begin(self, crawl: Dict[str, Any]) -> int:
        crawl_id = max(self._crawls, default=0) + 1
        self._crawls[crawl_id] = dict(crawl, id=crawl_id)
        self._write(_json_line("crawls", self._crawls[crawl_id]))
        return crawl_id

    def end(self, crawl: int, finished: Optional[str], status: str) -> None:
        self._crawls[crawl].update(finished=finished, status=status)
        self._write(_json_line("crawls", self._crawls[crawl]))

    def known(self) -> Dict[str, Known]:
        found = {}
        if self._scan is not None:
            for file_id, row in self._scan.files.items():
                path, known = _known(row, self._scan.archives[file_id])
                found[path] = known
                self._ids[path] = file_id
            self._scan = None
        return found

    def add(self, results: Sequence[FileResult], crawl: int) -> None:
        lines = []
        for result in results:
            file_id, held = self._id_of(result["path"])
            self._replaced = self._replaced or held
            if result["archive"] is not None:
                lines += [_json_line("members", dict(member, archive=file_id)) for member in result["members"]]
                lines += [_json_line("damaged_regions", dict(region, archive=file_id))
                          for region in result.get("regions", [])]
                lines.append(_json_line("archives", dict(result["archive"], file=file_id)))
            lines.append(_json_line("files", _file_row(result, file_id, crawl)))
        self._write("".join(lines))

    def _write(self, text: str) -> None:
        self._file.write(text)
        self._file.flush()

    def close(self) -> None:
        self._file.close()
        if self._replaced:
            scan = _Scan(self._path)
            if scan.stale:
                self._rewrite(scan)


def open_catalogue(path: str):
    """The catalogue at `path`: JSON Lines for a .jsonl name, else SQLite."""
    return JsonLinesCatalogue(path) if path.endswith((".jsonl", ".json")) else SqliteCatalogue(path)


def rows(catalogue: str, table: str) -> Iterable[Dict[str, Any]]:
    """The rows of one table of a catalogue of either form, bytes as
    bytes; of JSON Lines, the rows that count."""
    if not catalogue.endswith((".jsonl", ".json")):
        with sqlite3.connect(catalogue) as db:
            db.row_factory = sqlite3.Row
            for row in db.execute("SELECT * FROM %s" % table):
                yield dict(row)
        return
    scan = _Scan(catalogue)
    if table == "crawls":
        yield from scan.crawls.values()
        return
    with open(catalogue, "rb") as lines:
        for start, end in scan.spans.values():
            lines.seek(start)
            for line in lines.read(end - start).splitlines():
                record = json.loads(line)
                if record["table"] == table:
                    yield _from_json(record)
