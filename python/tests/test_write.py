"""Writing archives: lzhfilter.open in modes "w", "x" and "a" as zipfile has
them, what lands in the archive (checked by lzh and by reading it back),
and that nothing half-written is ever left."""

import os
import random
import threading
import time

import pytest

import lzhfilter
from conftest import lzh_listing, run_lzh


def text(size, seed):
    rng = random.Random(seed)
    words = ["ka", "lzh", "archive", "the", "of", "amiga", "header", "window", "match", "block"]
    out, length = [], 0
    while length < size:
        word = rng.choice(words)
        out.append(word)
        length += len(word) + 1
    return (" ".join(out).encode())[:size]


def leftovers(directory):
    return [name for name in os.listdir(directory) if name.startswith(".lzh-")]


@pytest.mark.parametrize("method", ["lh0", "lh5", "lh6", "lh7"])
@pytest.mark.parametrize("level", [1, 9])
@pytest.mark.parametrize("header_level", [0, 1, 2])
def test_write_writestr_and_streams_read_back(tmp_path, method, level, header_level):
    source = tmp_path / "notes.txt"
    source.write_bytes(text(30000, 1))
    archive = tmp_path / "a.lzh"
    streamed = text(200000, 2) + os.urandom(5000)
    with lzhfilter.open(archive, "w", compress_type=method, compresslevel=level, header_level=header_level) as out:
        out.write(source, "docs/notes.txt")
        out.writestr("hello.txt", "hello ✓\n")
        out.writestr("empty", b"")
        with out.open("stream.bin", "w") as member:
            for at in range(0, len(streamed), 7777):
                member.write(streamed[at:at + 7777])
    assert run_lzh("test", "-q", archive).returncode == 0
    with lzhfilter.open(archive) as back:
        assert back.namelist() == ["docs/notes.txt", "hello.txt", "empty", "stream.bin"]
        assert back.read("docs/notes.txt") == source.read_bytes()
        assert back.read("hello.txt") == "hello ✓\n".encode()
        assert back.read("empty") == b""
        assert back.read("stream.bin") == streamed
        infos = back.infolist()
        assert {info.header_level for info in infos} == {header_level}
        # What does not shrink is stored, except a member streamed in.
        assert infos[1].method == "-lh0-"
        assert infos[0].method == "-%s-" % method
        assert infos[3].method == "-%s-" % method
    assert leftovers(tmp_path) == []


def test_modes_as_zipfile_has_them(tmp_path):
    archive = tmp_path / "a.lzh"
    with lzhfilter.open(archive, "x") as out:
        out.writestr("one", b"1")
    with pytest.raises(FileExistsError):
        lzhfilter.open(archive, "x")
    before = archive.read_bytes()
    with lzhfilter.open(archive, "a", compress_type="lh7") as out:
        out.writestr("two", b"22" * 1000)
    after = archive.read_bytes()
    # The members that were there stay byte for byte.
    assert after[:len(before) - 1] == before[:-1]
    assert lzhfilter.open(archive).namelist() == ["one", "two"]
    with lzhfilter.open(archive, "w") as out:
        out.writestr("three", b"3")
    assert lzhfilter.open(archive).namelist() == ["three"]
    # "a" on a name that is not there makes the archive.
    with lzhfilter.open(tmp_path / "new.lzh", "a") as out:
        out.writestr("x", b"x")
    assert lzhfilter.open(tmp_path / "new.lzh").read("x") == b"x"
    for wrong in ({"compress_type": "lh4"}, {"compresslevel": 10}, {"header_level": 3}, {"encoding": "koi8-r"}):
        with pytest.raises((ValueError, lzhfilter.Error)):
            lzhfilter.open(tmp_path / "bad.lzh", "w", **wrong)
    with pytest.raises(ValueError):
        lzhfilter.open(tmp_path / "bad.lzh", "q")


def test_an_error_or_no_close_leaves_the_old_archive_and_no_file(tmp_path):
    archive = tmp_path / "a.lzh"
    with lzhfilter.open(archive, "w") as out:
        out.writestr("kept", b"kept")
    whole = archive.read_bytes()
    with pytest.raises(RuntimeError):
        with lzhfilter.open(archive, "w") as out:
            out.writestr("lost", b"lost")
            raise RuntimeError("stop")
    assert archive.read_bytes() == whole
    unclosed = lzhfilter.open(tmp_path / "never.lzh", "w")
    unclosed.writestr("x", b"x")
    del unclosed
    assert not (tmp_path / "never.lzh").exists()
    assert leftovers(tmp_path) == []
    # Members go one at a time.
    with lzhfilter.open(tmp_path / "b.lzh", "w") as out:
        stream = out.open("s", "w")
        with pytest.raises(ValueError):
            out.writestr("t", b"t")
        stream.close()
        out.writestr("t", b"t")
    with pytest.raises(ValueError):
        out.writestr("after", b"closed")


def test_paths_links_directories_and_names(tmp_path):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "sub" / "data.bin").write_bytes(b"\0" * 5000)
    os.chmod(tree / "sub" / "data.bin", 0o640)
    os.symlink("sub/data.bin", tree / "link")
    archive = tmp_path / "a.lzh"
    with lzhfilter.open(archive, "w") as out:
        out.write(tree / "sub", "sub")
        out.write(tree / "sub" / "data.bin", "/up/../sub/data.bin")  # a leading '/' and '..' are left out
        out.write(tree / "link", "link")
        out.writestr("日本語/名前.txt", b"name")
    listing = {m["name"]: m for m in lzh_listing(archive)["members"]}
    assert listing["sub/"]["kind"] == "dir"
    assert listing["up/sub/data.bin"]["unix_mode"] == "100640"
    assert listing["link"]["kind"] == "link"
    assert lzhfilter.open(archive).getinfo("link").link_target == "sub/data.bin"
    assert lzhfilter.open(archive).read("日本語/名前.txt") == b"name"
    with lzhfilter.open(tmp_path / "latin.lzh", "w", encoding="latin-1") as out:
        out.writestr("café.txt", b"c")
        with pytest.raises(lzhfilter.Error):
            out.writestr("日本.txt", b"j")
    assert lzh_listing(tmp_path / "latin.lzh")["members"][0]["stored_name_hex"] == "636166e92e747874"


def test_packing_lets_other_threads_run(tmp_path):
    data = text(12 << 20, 3)
    counted = [0]
    done = threading.Event()

    def pack():
        with lzhfilter.open(tmp_path / "big.lzh", "w", compress_type="lh7", compresslevel=9) as out:
            out.writestr("big", data)
        done.set()

    worker = threading.Thread(target=pack)
    started = time.monotonic()
    worker.start()
    while not done.is_set():
        counted[0] += 1
    worker.join()
    elapsed = time.monotonic() - started
    # The packing took a while, and this thread ran all along: with the
    # interpreter's lock held it would have counted next to nothing.
    assert elapsed > 0.3
    assert counted[0] > 100000 * elapsed
    assert lzhfilter.open(tmp_path / "big.lzh").read("big") == data
