"""The package against lzh on the real archives of tests/data, its errors,
streaming within bounded memory, and threads."""

import csv
import hashlib
import io
import os
import pathlib
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import lzhfilter
from conftest import DATA, archive_files, lzh_listing, run_lzh

ARCHIVES = archive_files()


def ids(paths):
    return [str(p.relative_to(DATA)) for p in paths]


def iso(info):
    return "%04d-%02d-%02dT%02d:%02d:%02d" % info.date_time


@pytest.mark.parametrize("path", ARCHIVES, ids=ids(ARCHIVES))
def test_listing_equals_lzh(path):
    expected = lzh_listing(path)
    if "members" not in expected:
        with pytest.raises(lzhfilter.BadArchive) as raised:
            lzhfilter.open(path)
        assert str(raised.value) == expected["error"]
        assert not lzhfilter.is_lzhfile(path)
        return
    assert lzhfilter.is_lzhfile(path)
    with lzhfilter.open(path) as archive:
        assert archive.file_type == expected["type"]
        assert archive.archive_offset == expected["offset"]
        assert (archive.listing_error is None) == expected["complete"]
        assert archive.listing_error == expected.get("error")
        assert [r._asdict() for r in archive.damaged_regions] == expected["damaged_regions"]
        got = [
            {
                "name": info.filename,
                "stored_name_hex": info.stored_name.hex(),
                "kind": info.kind,
                "size": info.file_size,
                # A DOS date that names no day is kept as stored, and shown as none.
                "modified": None if info.datetime is None else iso(info),
                "os": info.os,
                "method": info.method,
                "link_target": info.link_target,
                "error": info.error,
                "packed_size": info.compress_size,
                "crc16": None if info.crc is None else "%04x" % info.crc,
                "header_level": info.header_level,
                "header_check": info.header_check,
                "os_id": info.os_id,
                "header_offset": info.header_offset,
                "position": info.position,
                "recovered": info.recovered,
                "damage_offset": info.damage_offset,
                "dos_attributes": info.dos_attributes,
                "unix_mode": None if info.mode is None else "%06o" % info.mode,
                "uid": info.uid,
                "gid": info.gid,
                "user": info.user,
                "group": info.group,
                "comment": info.comment,
            }
            for info in archive
        ]
    want = [
        {key: member.get(key) for key in got[0]} | {"modified": member["modified"] and member["modified"][:19]}
        for member in expected["members"]
    ] if got else []
    assert got == want


def manifest_rows():
    rows = []
    for manifest in sorted(DATA.rglob("MANIFEST.tsv")):
        with manifest.open(newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                path = manifest.parent / row["archive"]
                # Manifests without the stored bytes of names cannot be matched.
                if path.exists() and "stored_name_hex" in row and row.get("sha256", "-") not in ("", "-"):
                    rows.append((path, row))
    return rows


def test_header_fields_and_contents_equal_the_manifests():
    """Packed size, CRC and header level of every member the corpus
    manifests describe, and the SHA-256 of every file member that reads."""
    checked = 0
    for path, row in manifest_rows():
        try:
            archive = lzhfilter.open(path)
        except lzhfilter.BadArchive:
            continue
        with archive:
            matches = [i for i in archive if i.stored_name.hex() == row["stored_name_hex"]]
            if len(matches) != 1 or matches[0].header_level is None:
                continue
            info = matches[0]
            # A level-1 header counts its extended headers in the packed size.
            packed = int(row["packed_size"])
            assert info.compress_size == packed or (info.header_level == 1 and info.compress_size < packed)
            assert info.crc == int(row["crc16"], 16), (path, row["stored_name"])
            assert info.header_level == int(row["header_level"]), (path, row["stored_name"])
            if info.kind == "file":
                # Damaged members fail; whatever reads as good is exactly the original.
                try:
                    contents = archive.read(info)
                except (lzhfilter.DamagedMember, lzhfilter.UnsupportedMethod):
                    continue
                assert hashlib.sha256(contents).hexdigest() == row["sha256"], (path, row["stored_name"])
                checked += 1
    assert checked > 250


def tree(root):
    """Every file and directory under `root`: contents and modification
    time; "new" for what carries the time of its making: a directory made
    on the way, or a member stored without a date (two extractions may
    make them a second apart)."""
    found = {}
    made_after = time.time() - 600
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            if os.path.islink(full):
                found[os.path.relpath(full, root)] = ("->", os.readlink(full))
                continue
            content = pathlib.Path(full).read_bytes() if os.path.isfile(full) else None
            made = st.st_mtime > made_after
            found[os.path.relpath(full, root)] = (content, "new" if made else int(st.st_mtime))
    return found


@pytest.mark.parametrize("path", ARCHIVES, ids=ids(ARCHIVES))
def test_extraction_equals_lzh(path, tmp_path):
    by_lzh, by_package = tmp_path / "lzh", tmp_path / "package"
    done = run_lzh("extract", "-C", by_lzh, path)
    try:
        archive = lzhfilter.open(path)
    except lzhfilter.BadArchive:
        assert done.returncode == 2
        return
    failed = []
    with archive:
        try:
            archive.extractall(by_package)
        except lzhfilter.Error as error:
            failed = error.failures
    assert tree(by_package) == tree(by_lzh)
    # lzh names each member it could not write on its standard error.
    for info, _ in failed:
        assert info.filename.encode() in done.stderr or info.kind == "skipped"
    # A header that fails its own check fails lzh's run, its data written all the same.
    damaged_header = any(info.header_check == "bad" for info in archive.infolist())
    assert (done.returncode == 0) == (not failed and archive.listing_error is None and not damaged_header)


def test_sources_path_bytes_and_file_read_alike(data):
    path = data / "corpus" / "sjis-names-level2.lzh"
    raw = path.read_bytes()
    listings = []
    for source in (path, str(path), raw, bytearray(raw), io.BytesIO(raw), path.open("rb")):
        with lzhfilter.open(source) as archive:
            listings.append([(i.filename, i.file_size, archive.read(i)) for i in archive if not i.is_dir()])
    assert all(listing == listings[0] for listing in listings)
    assert lzhfilter.is_lzhfile(raw) and lzhfilter.is_lzhfile(io.BytesIO(raw))


def test_self_extracting_program_found_by_content(data):
    with lzhfilter.open(data / "corpus" / "selfext-lh5.exe") as archive:
        assert archive.file_type == "Self-Extracting LZH"
        assert archive.test() == []


# ---------------------------------------------------------------------------
# Errors.

def test_not_an_archive_and_missing_file(data):
    with pytest.raises(lzhfilter.BadArchive, match="not an LZH archive"):
        lzhfilter.open(data / "corpus" / "README.md")
    with pytest.raises(lzhfilter.BadArchive, match="not an LZH archive"):
        lzhfilter.open(b"plain text, no archive here")
    with pytest.raises(FileNotFoundError):
        lzhfilter.open(data / "no-such-archive.lzh")
    with pytest.raises(lzhfilter.BadArchive):
        lzhfilter.open(data / "corpus")
    with pytest.raises(TypeError):
        lzhfilter.open(12)
    assert issubclass(lzhfilter.BadArchive, lzhfilter.Error)


def test_damaged_member_never_reads_as_good(data):
    with lzhfilter.open(data / "corpus" / "damaged-flipped-byte.lzh") as archive:
        bad = [failure.member.filename for failure in archive.test()]
        assert bad == ["first.txt"]
        assert all(isinstance(f.error, lzhfilter.DamagedMember) for f in archive.test())
        with pytest.raises(lzhfilter.DamagedMember):
            archive.read("first.txt")
        # The stream hands out pieces as they decode but never the whole
        # member: it raises where it would end.
        with archive.open("first.txt") as stream:
            got = b""
            with pytest.raises(lzhfilter.DamagedMember):
                while True:
                    block = stream.read(1000)
                    if not block:
                        break
                    got += block
            assert len(got) < archive.getinfo("first.txt").file_size
        assert archive.read("second.bin") == archive.open("second.bin").read()


def test_incomplete_listing_is_reported(data):
    with lzhfilter.open(data / "corpus" / "damaged-header-size.lzh") as archive:
        failures = archive.test()
        assert failures and failures[-1].member is None
        assert isinstance(failures[-1].error, lzhfilter.BadArchive)
        assert str(failures[-1].error) == archive.listing_error


def test_a_damaged_header_is_one_verdict_as_in_lzh(data, tmp_path):
    """second.bin's header fails its own sum: its LzhInfo says so, test()
    fails it as lzh test does, read() and open() raise, and extractall()
    writes what lzh extract writes (its data only where its own CRC checks
    out), then raises with what lzh says of it."""
    intact = data / "corpus" / "damaged-header-checksum.lzh"
    raw = bytearray(intact.read_bytes())
    raw[2360 + 100] ^= 0x40  # inside second.bin's packed data
    both = tmp_path / "both.lzh"
    both.write_bytes(bytes(raw))
    for path, data_too in ((intact, False), (both, True)):
        tested = run_lzh("test", path)
        assert tested.returncode == 1
        failed = [line.split(None, 1)[1] for line in tested.stdout.decode().splitlines() if line.startswith("FAILED")]
        with lzhfilter.open(path) as archive:
            second = archive.getinfo("second.bin")
            assert (second.header_check, second.header_error) == (
                "bad", "damaged header: its checksum does not match (stored 1e, computed c4)")
            assert [i.header_error for i in archive if i is not second] == [None, None]
            failures = archive.test()
            assert ["%s: %s" % (f.member.filename, f.error) for f in failures] == failed
            assert [type(f.error) for f in failures] == [lzhfilter.DamagedHeader]
            assert issubclass(lzhfilter.DamagedHeader, lzhfilter.DamagedMember)
            with pytest.raises(lzhfilter.DamagedHeader, match=r"^damaged header: its checksum"):
                archive.read(second)
            with pytest.raises(lzhfilter.DamagedHeader):
                archive.open("second.bin")
            target = tmp_path / ("package-%d" % data_too)
            with pytest.raises(lzhfilter.DamagedHeader) as raised:
                archive.extractall(target)
        by_lzh = tmp_path / ("lzh-%d" % data_too)
        extracted = run_lzh("extract", "-q", "-C", by_lzh, path)
        assert extracted.returncode == 1
        assert tree(target) == tree(by_lzh)
        assert (target / "second.bin").exists() != data_too
        # lzh says "lzh: PATH: MEMBER: why" for each.
        said = [line.split(": ", 2)[2] for line in extracted.stderr.decode().splitlines()]
        kinds = [lzhfilter.DamagedHeader] + [lzhfilter.DamagedMember] * data_too
        assert [(info.filename, type(error)) for info, error in raised.value.failures] == [
            ("second.bin", kind) for kind in kinds]
        assert ["second.bin: %s" % error for _, error in raised.value.failures] == said
        assert str(raised.value) == said[0] + (" (and 1 more failed)" if data_too else "")


def damaged_copies():
    """The damaged copies of tests/data/damaged: (path, regions as
    (offset, end), manifest rows) of each."""
    with (DATA / "damaged" / "MANIFEST.tsv").open(newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    copies = {}
    for row in rows:
        copies.setdefault(row["archive"], []).append(row)
    for name, members in copies.items():
        regions = [] if members[0]["regions"] == "-" else [
            (int(r.split("+")[0]), int(r.split("+")[0]) + int(r.split("+")[1])) for r in members[0]["regions"].split(",")]
        yield DATA / "damaged" / name, regions, members


def test_damaged_archives_give_every_intact_member_back():
    """Past every kind of damage: each intact member listed and read with
    its own bytes, marked as recovered after a region that lies inside a
    damaged stretch, nothing listed that is no member; strict raises."""
    copies = list(damaged_copies())
    assert len(copies) > 50
    for path, regions, rows in copies:
        with lzhfilter.open(path) as archive:
            by_offset = {info.header_offset: info for info in archive}
            # (A header cut short by the file's end is listed, and not read.)
            assert set(by_offset) - {None} <= {int(row["header_offset"]) for row in rows
                                               if row["header_offset"] != "-"}, path
            for row in rows:
                if row["state"] != "intact" or row["sha256"] == "-":
                    continue
                info = by_offset[int(row["header_offset"])]
                assert hashlib.sha256(archive.read(info)).hexdigest() == row["sha256"], (path, info)
                assert info.recovered == (info.damage_offset is not None)
                if info.recovered:
                    assert info.damage_offset in [r.offset for r in archive.damaged_regions]
            # Changed data leaves the headers whole: only its member fails.
            expected = [] if rows[0]["kind"] == "data-flipped" else regions
            assert len(archive.damaged_regions) == len(expected), path
            for region, (start, end) in zip(archive.damaged_regions, expected):
                assert start <= region.offset <= end, (path, region)
            recovered = [info for info in archive if info.recovered and info.is_file()]
            if recovered:
                with archive.open(recovered[-1]) as stream:
                    assert stream.read() == archive.read(recovered[-1])
        if archive.damaged_regions:
            with pytest.raises(lzhfilter.BadArchive):
                lzhfilter.open(path, strict=True)
        else:
            lzhfilter.open(path, strict=True).close()


def test_unsupported_method():
    archive = lzhfilter.open(stored_archive((b"made-up.bin", b"data"), method=b"-lh9-"))
    info = archive.infolist()[0]
    assert info.method == "-lh9-"
    with pytest.raises(lzhfilter.UnsupportedMethod):
        archive.read(info)
    with pytest.raises(lzhfilter.UnsupportedMethod):
        archive.open(info).read()
    assert isinstance(archive.test()[0].error, lzhfilter.UnsupportedMethod)


def _crc16_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC16_TABLE = _crc16_table()


def crc16(data):
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ CRC16_TABLE[(crc ^ byte) & 0xFF]
    return crc


def stored_archive(*members, method=b"-lh0-", os_id=b""):
    """A level-0 archive of members given as (name, contents), stored as
    they are under the name of `method`; with `os_id`, its headers name the
    system that made them."""
    out = []
    for name, contents in members:
        body = (method + struct.pack("<IIIBBB", len(contents), len(contents), 0x2B210000, 0x20, 0, len(name))
                + name + struct.pack("<H", crc16(contents)) + os_id)
        out += [bytes([len(body), sum(body) & 0xFF]), body, contents]
    return b"".join(out) + b"\0"


def many_members(count):
    """A stored archive of `count` members "m000000", ... whose contents
    are their numbers."""
    return stored_archive(*((b"m%06d" % i, b"%d" % i) for i in range(count)))


def test_archive_past_65535_members_is_read_whole(tmp_path):
    """100,000 members, past the 65,535 rows one filter instance numbers:
    listed whole, and members on both sides of row 65,535 read, stream,
    test and extract."""
    count = 100_000
    path = tmp_path / "many.lzh"
    path.write_bytes(many_members(count))
    sides = (0, 65533, 65534, 65535, 65536, count - 1)  # row 65,535 is index 65534
    with lzhfilter.open(path) as archive:
        infos = archive.infolist()
        assert archive.listing_error is None and archive.damaged_regions == []
        assert [(i.filename, i.position) for i in infos] == [("m%06d" % i, i + 1) for i in range(count)]
        assert len(archive) == count and "m099999" in archive
        for index in sides:
            name = "m%06d" % index
            assert archive.read(name) == b"%d" % index
            with archive.open(infos[index]) as stream:
                assert stream.read() == b"%d" % index
        assert archive.test() == []
        archive.extractall(tmp_path / "out", members=[infos[index] for index in sides])
    assert sorted(os.listdir(tmp_path / "out")) == ["m%06d" % index for index in sides]
    assert (tmp_path / "out" / "m065535").read_bytes() == b"65535"


@pytest.mark.parametrize("name", [b"../escape.txt", b"C:\\drive.txt", b"a\\..\\..\\up.txt"])
def test_unsafe_names_are_refused(tmp_path, name):
    target = tmp_path / "target"
    archive = lzhfilter.open(stored_archive((b"fine.txt", b"fine"), (name, b"evil")))
    with pytest.raises(lzhfilter.UnsafePath) as raised:
        archive.extractall(target)
    assert [info.stored_name for info, _ in raised.value.failures] == [name]
    assert sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*")) == ["target", "target/fine.txt"]


def test_refusals_equal_lzh(tmp_path):
    names = [b"ok.txt", b"../up.txt", b"/abs.txt", b"dir\\..\\x.txt", b"C:x.txt", b".\\dot.txt"]
    path = tmp_path / "names.lzh"
    path.write_bytes(stored_archive(*[(n, n) for n in names]))
    run_lzh("extract", "-C", tmp_path / "lzh", path)
    with lzhfilter.open(path) as archive, pytest.raises(lzhfilter.UnsafePath):
        archive.extractall(tmp_path / "package")
    assert tree(tmp_path / "package") == tree(tmp_path / "lzh")


def test_links_made_as_lzh_makes_them(tmp_path):
    path = tmp_path / "links.lzh"
    path.write_bytes(stored_archive((b"dir\\file.txt", b"contents"), (b"near|dir/file.txt", b""),
                                    (b"far|../../outside", b""), (b"dir\\up|..", b""), os_id=b"U"))
    with lzhfilter.open(path) as archive:
        assert [(i.filename, i.kind, i.link_target) for i in archive][1:3] == [
            ("near", "link", "dir/file.txt"), ("far", "link", "../../outside")]
        archive.extractall(tmp_path / "package")
    run_lzh("extract", "-C", tmp_path / "lzh", path)
    assert tree(tmp_path / "package") == tree(tmp_path / "lzh")
    assert tree(tmp_path / "package")["near"] == ("->", "dir/file.txt")
    assert "far" not in tree(tmp_path / "package")


def test_no_writing_through_a_symbolic_link(tmp_path):
    outside, target = tmp_path / "outside", tmp_path / "target"
    outside.mkdir()
    target.mkdir()
    (target / "sub").symlink_to(outside)
    archive = lzhfilter.open(stored_archive((b"sub\\planted.txt", b"x")))
    with pytest.raises(lzhfilter.UnsafePath, match="symbolic link"):
        archive.extractall(target)
    assert list(outside.iterdir()) == []


def test_existing_files_kept_unless_overwrite(tmp_path):
    archive = lzhfilter.open(stored_archive((b"a.txt", b"new")))
    (tmp_path / "a.txt").write_bytes(b"old")
    with pytest.raises(FileExistsError, match="already exists") as raised:
        archive.extract("a.txt", tmp_path)
    assert isinstance(raised.value, lzhfilter.FileExists) and isinstance(raised.value, lzhfilter.Error)
    assert (tmp_path / "a.txt").read_bytes() == b"old"
    assert archive.extract("a.txt", tmp_path, overwrite=True) == str(tmp_path / "a.txt")
    assert (tmp_path / "a.txt").read_bytes() == b"new"
    assert sorted(os.listdir(tmp_path)) == ["a.txt"]  # no temporary file left


def test_members_by_name_and_info(data):
    with lzhfilter.open(data / "corpus" / "lh5-level2-dirs.lzh") as archive:
        names = archive.namelist()
        assert names == [info.filename for info in archive.infolist()] == [i.filename for i in archive]
        info = archive.getinfo(names[-1])
        assert archive.read(info) == archive.read(names[-1])
        assert all(name in archive for name in names) and info in archive
        assert "no such member" not in archive and b"bytes are no name" not in archive
        with lzhfilter.open(data / "corpus" / "lh5-level2.lzh") as other:
            assert other.infolist()[0] not in archive
        for missing in (archive.getinfo, archive.read, archive.open):
            with pytest.raises(KeyError):
                missing("no such member")
        assert any(info.is_dir() for info in archive)
    with pytest.raises(ValueError):
        archive.read(info)


def test_kinds_of_member(tmp_path):
    path = tmp_path / "kinds.lzh"
    path.write_bytes(stored_archive((b"dir\\", b""), (b"dir\\file.txt", b"contents"), (b"link|dir/file.txt", b""),
                                    os_id=b"U"))
    with lzhfilter.open(path) as archive:
        kinds = [(i.filename, i.is_file(), i.is_dir(), i.is_symlink(), i.link_target) for i in archive]
        assert kinds == [("dir/", False, True, False, None), ("dir/file.txt", True, False, False, None),
                         ("link", False, False, True, "dir/file.txt")]
        assert archive.read("dir/") == b"" and archive.read("dir/file.txt") == b"contents"
        with pytest.raises(lzhfilter.Error, match="symbolic link"):
            archive.read("link")


def test_stream_seeks_like_zipfiles(data):
    with lzhfilter.open(data / "corpus" / "lh5-level1-mixed-1mb.lzh") as archive:
        info = max(archive, key=lambda i: i.file_size)
        whole = archive.read(info)
        with archive.open(info) as stream:
            assert stream.seekable() and stream.tell() == 0
            assert stream.seek(300000) == 300000 and stream.read(1000) == whole[300000:301000]
            assert stream.tell() == 301000
            assert stream.seek(-1000, io.SEEK_CUR) == 300000 and stream.read(10) == whole[300000:300010]
            assert stream.seek(5) == 5 and stream.read(100) == whole[5:105]  # backward: decoded anew
            assert stream.seek(-7, io.SEEK_END) == len(whole) - 7 and stream.read() == whole[-7:]
            assert stream.seek(len(whole) + 10) == len(whole) and stream.read() == b""
            assert stream.seek(-10) == 0 and stream.read() == whole
            with pytest.raises(ValueError):
                stream.seek(0, 3)
    with lzhfilter.open(data / "corpus" / "damaged-flipped-byte.lzh") as archive:
        with archive.open("first.txt") as stream, pytest.raises(lzhfilter.DamagedMember):
            stream.seek(0, io.SEEK_END)  # forward is decoding, which finds the damage


def test_member_over_4_gib_has_its_exact_size(tmp_path):
    """A level-2 member whose 0x42 header states 4 GiB + 1 bytes: file_size
    is that size, as in lzh's listing, not the 32-bit cell's 0xFFFFFFFF."""
    huge = (1 << 32) + 1
    per_block = 65535 * 256
    bits, count = 0, 0
    # Each block: 65535 symbols of one code, the 256-byte match at distance 1.
    for _ in range((huge + per_block - 1) // per_block):
        for value, width in ((65535, 16), (0, 5), (0, 5), (0, 9), (256 + 253, 9), (0, 4), (0, 4)):
            bits, count = bits << width | value, count + width
    bits <<= -count % 8
    data = bits.to_bytes((count + 7) // 8, "big")
    header = bytearray(b"\0\0-lh5-")
    header += struct.pack("<IIIBBH", len(data), huge & 0xFFFFFFFF, 1000000000, 0x20, 2, 0) + b"U"
    header += struct.pack("<H", 6) + b"\x01big"
    header += struct.pack("<HBQQ", 19, 0x42, len(data), huge) + struct.pack("<H", 0)
    header[0:2] = struct.pack("<H", len(header))
    path = tmp_path / "huge.lzh"
    path.write_bytes(bytes(header) + data + b"\0")
    with lzhfilter.open(path) as archive:
        assert [info.file_size for info in archive] == [huge]
    listing = lzh_listing(path)
    assert [m["size"] for m in listing["members"]] == [huge]
    assert listing["total_size"] == huge


# ---------------------------------------------------------------------------
# Streaming and threads.

def test_stream_of_a_large_member_holds_little(own_data):
    """A 256 MiB member read through its stream: the process grows by far
    less than the member (holding it even once would double that)."""
    script = textwrap.dedent(
        """
        import hashlib, resource, sys
        import lzhfilter
        with lzhfilter.open(sys.argv[1]) as archive:
            info = archive.infolist()[0]
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            digest, total = hashlib.sha256(), 0
            with archive.open(info) as stream:
                while block := stream.read(1 << 16):
                    digest.update(block)
                    total += len(block)
            grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(total, info.file_size, grown * 1024, digest.hexdigest())
        """
    )
    done = subprocess.run([sys.executable, "-c", script, str(own_data / "zeros-256m.lzh")], capture_output=True,
                          check=True)
    total, size, grown, digest = done.stdout.split()
    assert int(total) == int(size) == 256 << 20
    assert digest.decode() == hashlib.sha256(bytes(256 << 20)).hexdigest()
    assert int(grown) < 32 << 20


def test_stream_closed_early_stops_its_decoder(own_data):
    with lzhfilter.open(own_data / "zeros-256m.lzh") as archive:
        for _ in range(20):
            stream = archive.open(archive.infolist()[0])
            assert stream.read(10) == bytes(10)
            stream.close()
        assert threading.active_count() == 1


def test_many_threads_read_different_archives(data):
    chosen = [p for p in ARCHIVES if lzhfilter.is_lzhfile(p)]

    def digests(path):
        with lzhfilter.open(path) as archive:
            found = []
            for info in archive:
                try:
                    found.append((info.filename, hashlib.sha256(archive.read(info)).hexdigest()))
                except lzhfilter.Error as error:
                    found.append((info.filename, type(error).__name__))
            return found

    expected = {path: digests(path) for path in chosen}
    results, errors = {}, []

    def work(offset):
        try:
            for path in chosen[offset:] + chosen[:offset]:
                results.setdefault(path, []).append(digests(path))
        except Exception as error:  # reported below, not lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i * 7,)) for i in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert all(len(results[path]) == 16 and all(r == expected[path] for r in results[path]) for path in chosen)


def test_extractall_on_many_threads_writes_what_one_writes(data, tmp_path):
    """extractall(jobs=4) of an archive of many members, each name eight
    times over with other contents, some damaged, makes the files and
    raises the failures that one thread does, which are those of
    lzh extract -j 4: a name's first member is kept without overwrite,
    its last with it."""
    import random

    chance = random.Random(25)
    words = [bytes(chance.choice(b"abcdefgh ") for _ in range(chance.randint(2, 9))) for _ in range(300)]
    joined = b""
    for round_ in range(8):
        # Each name's member of one round decodes long, and of the next
        # hardly at all, while both are at work.
        source = tmp_path / ("in-%d" % round_)
        for i in range(3):
            count = 60000 if (round_ + i) % 2 == 0 else 3
            member = source / "same" / ("f%d" % i)
            member.parent.mkdir(parents=True, exist_ok=True)
            member.write_bytes(bytes([round_, i]) + b"".join(chance.choice(words) for _ in range(count)))
        part = tmp_path / ("part-%d.lzh" % round_)
        assert run_lzh("create", part, "-C", source, "same").returncode == 0
        joined += part.read_bytes()[:-1]  # its end mark
        joined += (data / "corpus" / "damaged-flipped-byte.lzh").read_bytes()[:-1]
    path = tmp_path / "many.lzh"
    path.write_bytes(joined)
    for overwrite in (False, True):
        made, failures = [], []
        for jobs in (1, 4):
            target = tmp_path / ("out-%d-%d" % (overwrite, jobs))
            with lzhfilter.open(path) as archive:
                with pytest.raises(lzhfilter.Error) as raised:
                    archive.extractall(target, overwrite=overwrite, jobs=jobs)
            made.append(tree(target))
            failures.append([(info.filename, type(error), str(error)) for info, error in raised.value.failures])
        assert made[1] == made[0]
        assert failures[1] == failures[0]
        kept = 7 if overwrite else 0
        assert (tmp_path / ("out-%d-4" % overwrite) / "same" / "f0").read_bytes()[:2] == bytes([kept, 0])
        by_lzh = tmp_path / ("lzh-%d" % overwrite)
        run_lzh("extract", "-q", "-j", "4", *(["-f"] if overwrite else []), "-C", by_lzh, path)
        assert tree(by_lzh) == made[0]
    with lzhfilter.open(path) as archive:
        with pytest.raises(ValueError):
            archive.extractall(tmp_path / "none", jobs=0)


def test_decoding_lets_other_threads_run(own_data):
    """While one thread decodes, another gets the interpreter.  With the
    switch interval out of reach, the worker gives the interpreter up only
    where the decoder lets it go; so the main thread can stop the worker's
    loop of decodes early only if decoding lets it run."""
    archive = lzhfilter.open(own_data / "zeros-256m.lzh")
    entered, stop = threading.Event(), threading.Event()
    decodes = 20
    done = []

    def decode():
        entered.set()
        for _ in range(decodes):
            if stop.is_set():
                break
            archive.test()
            done.append(1)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=decode)
        worker.start()
        entered.wait()
        stop.set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(done) < decodes


def test_damaged_archives_raise_errors_and_never_pass_off_bad_data(tmp_path):
    """Archives with bytes changed at random: every call answers or raises
    lzhfilter.Error, and what reads as good matches its header's CRC."""
    import random

    chance = random.Random(14)
    small = [p for p in ARCHIVES if p.stat().st_size < 48 << 10 and lzhfilter.is_lzhfile(p)]
    delivered = 0
    for round_ in range(240):
        raw = bytearray(chance.choice(small).read_bytes())
        for _ in range(chance.randint(1, 4)):
            raw[chance.randrange(len(raw))] = chance.randrange(256)
        try:
            archive = lzhfilter.open(bytes(raw))
        except lzhfilter.Error:
            continue
        with archive:
            for info in archive:
                try:
                    data = archive.read(info)
                except lzhfilter.Error:
                    continue
                with archive.open(info) as stream:
                    assert stream.read() == data
                if info.kind == "file" and info.crc is not None:
                    assert crc16(data) == info.crc
                    delivered += 1
            archive.test()
            try:
                archive.extractall(tmp_path / str(round_))
            except lzhfilter.Error:
                pass
    assert delivered > 100
