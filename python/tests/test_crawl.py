"""The corpus crawl on a real local Dask cluster of two workers: the same
catalogue as a serial run, through a worker killed mid-crawl, a poisonous
archive and an interruption."""

import hashlib
import json
import logging
import os
import pathlib
import resource
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import time

import pytest

from conftest import DATA, HERE, lzh_listing

distributed = pytest.importorskip("distributed")
from distributed.diagnostics.plugin import WorkerPlugin  # noqa: E402

import dask  # noqa: E402

import lzhfilter  # noqa: E402
from lzhfilter import crawl, tables  # noqa: E402


def snapshot(catalogue, root):
    """What a catalogue says of each file under `root`, by its path relative
    to it: its row of files less its id, crawl and place on the disk (device
    and inode), its archive less the file id, and its members and damaged
    regions less the archive id; sorted, so that catalogues of one tree
    compare equal whatever order they were written in, or of copies of one
    tree once their paths are made relative."""
    files = {row["id"]: row for row in tables.rows(str(catalogue), "files")}
    archives = {row.pop("file"): row for row in tables.rows(str(catalogue), "archives")}
    members, regions = {}, {}
    for row in tables.rows(str(catalogue), "members"):
        members.setdefault(row.pop("archive"), []).append(row)
    for row in tables.rows(str(catalogue), "damaged_regions"):
        regions.setdefault(row.pop("archive"), []).append(row)
    found = {}
    for file_id, row in files.items():
        path = os.path.relpath(tables.path_of(row.pop("path"), row.pop("path_bytes")), root)
        for name in ("id", "crawl", "device", "inode"):
            del row[name]
        archive = archives.get(file_id)
        if archive is not None and archive["extracted_to"] is not None:
            archive["extracted_to"] = os.path.relpath(archive["extracted_to"], root)
        found[path] = (tuple(sorted(row.items())), archive and tuple(sorted(archive.items())),
                       tuple(tuple(sorted(m.items())) for m in sorted(members.get(file_id, []),
                                                                       key=lambda m: m["position"])),
                       tuple(tuple(sorted(r.items())) for r in sorted(regions.get(file_id, []),
                                                                       key=lambda r: r["offset"])))
    return found


def member_rows(shot, path):
    return [dict(member) for member in shot[path][2]]


@pytest.fixture(scope="module")
def cluster():
    # Workers import this directory's helpers (the poison plugin below);
    # a task whose worker died twice is given up on.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")]))
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        local = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                         silence_logs=logging.ERROR)
        with distributed.Client(local) as client:
            yield local, client
        local.close()


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """tests/data, with an archive under a name that does not say so and a
    text file under a name that does."""
    root = tmp_path_factory.mktemp("corpus") / "data"
    shutil.copytree(DATA, root)
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", root / "notes.txt")
    (root / "fake.lzh").write_bytes(b"no archive in here\n")
    return root


@pytest.fixture(scope="module")
def serial(corpus, tmp_path_factory):
    out = tmp_path_factory.mktemp("serial") / "catalogue.sqlite"
    crawl.crawl([str(corpus)], str(out), workers=0, hash_name="sha256")
    return snapshot(out, corpus)


def test_every_file_gets_a_row_and_archives_are_found_by_content(corpus, serial):
    for path in corpus.rglob("*"):
        if not path.is_file():
            continue
        listing = lzh_listing(path)
        file, archive, members, regions = serial[str(path.relative_to(corpus))]
        file = dict(file)
        if listing.get("error") == "not an LZH archive":
            assert (file["status"], archive, members) == ("not an archive", None, ()), path
            continue
        archive = dict(archive)
        assert file["status"] == "archive" and file["size"] == path.stat().st_size
        if "members" not in listing:
            assert (archive["status"], archive["error"], members) == ("refused", listing["error"], ()), path
            continue
        assert archive["type"] == listing["type"] and archive["archive_offset"] == listing["offset"]
        assert archive["name_encoding"] == listing["name_encoding"]
        assert archive["error"] == listing.get("error")
        assert [(m["name"], m["recovered"], m["damage_offset"]) for m in member_rows(serial, str(path.relative_to(
            corpus)))] == [(m["name"], m["recovered"], m["damage_offset"])
                           for m in sorted(listing["members"], key=lambda m: m["position"])]
        # One row per damaged region, as lzh gives them.
        assert [dict(r) for r in regions] == [
            {**r, "after_end": int(r["after_end"])} for r in listing["damaged_regions"]], path
        if regions:
            assert archive["status"] == "damaged", path
    assert dict(serial["notes.txt"][0])["status"] == "archive"
    assert dict(serial["fake.lzh"][0])["status"] == "not an archive"
    # Damaged members are marked, the others check out.
    flipped = {m["name"]: (m["status"], m["error"]) for m in member_rows(serial, "corpus/damaged-flipped-byte.lzh")}
    assert flipped == {"first.txt": ("failed", "damaged data: the contents do not check out (-lh5-)"),
                       "second.bin": ("ok", None), "third.txt": ("ok", None)}
    assert dict(serial["corpus/damaged-flipped-byte.lzh"][1])["status"] == "failed"
    # A header that fails its own check fails its member, as lzh test says it; no hash is taken.
    header = {m["name"]: (m["status"], m["error"], m["header_check"], m["sha256"] is not None)
              for m in member_rows(serial, "corpus/damaged-header-checksum.lzh")}
    assert header == {"first.txt": ("ok", None, "ok", True), "third.txt": ("ok", None, "ok", True),
                      "second.bin": ("failed", "damaged header: its checksum does not match (stored 1e, computed c4)",
                                     "bad", False)}
    assert dict(serial["corpus/damaged-header-checksum.lzh"][1])["status"] == "failed"
    assert dict(serial["corpus/lh5-level1.lzh"][1])["status"] == "ok"


def test_member_columns_mean_one_thing(serial):
    """Times one way, whatever the header stores; links, owners and modes
    as lzh lists them."""
    rows = {m["name"]: m for m in member_rows(serial, "corpus/realworld/lha_unix114i/h1_symlink.lzh")}
    link = rows["symlink"]
    assert (link["kind"], link["link_target"], link["mode"], link["uid"], link["gid"]) == (
        "link", "target", 0o120777, 1000, 1000)
    # A level-1 UNIX header: the exact time and the DOS fields beside it.
    assert (link["modified"], link["mtime"], link["dos_time"]) == ("2010-01-01T00:00:00Z", 1262304000,
                                                                    "2010-01-01T00:00:00")
    # A DOS header: its wall clock only, no epoch seconds.
    dos = member_rows(serial, "corpus/lh5-level1.lzh")[0]
    assert (dos["modified"], dos["mtime"], dos["dos_time"]) == (None, None, "2001-09-09T01:46:40")
    # Level 2 stores the exact time alone.
    level2 = member_rows(serial, "corpus/lh5-level2.lzh")[0]
    assert level2["modified"].endswith("Z") and level2["dos_time"] is None and level2["mtime"] is not None
    # A member stored without a date has none.
    undated = member_rows(serial, "corpus/realworld/pmarc2/comment.pma")[0]
    assert (undated["modified"], undated["mtime"], undated["dos_time"]) == (None, None, None)
    links = [m for shot in serial.values() for m in map(dict, shot[2]) if m["kind"] == "link"]
    assert links and all(m["link_target"] for m in links)
    # The Amiga file comment after the name, the name without it.
    [commented] = member_rows(serial, "corpus/realworld/morphos_lha_2717/h0_metadata.lzh")
    assert (commented["name"], commented["comment"]) == ("metadata.txt", "This is a comment on the file.")


def test_hashes_equal_the_manifest_read_whole_or_streamed(corpus, serial, tmp_path, monkeypatch):
    import csv

    from lzhfilter import catalogue

    expected = {}
    with (DATA / "corpus" / "MANIFEST.tsv").open(newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            expected[("corpus/" + row["archive"], bytes.fromhex(row["stored_name_hex"]))] = row["sha256"]
    hashed = {(path, m["stored_name"]): m["sha256"] for path in serial for m in member_rows(serial, path)
              if m["sha256"]}
    compared = [key for key in hashed if key in expected]
    assert len(compared) > 200 and all(hashed[key] == expected[key] for key in compared)
    assert dict(serial["corpus/lh5-level1.lzh"][0])["sha256"] == hashlib.sha256(
        (corpus / "corpus" / "lh5-level1.lzh").read_bytes()).hexdigest()
    monkeypatch.setattr(catalogue, "_READ_WHOLE", 0)  # every member through its stream
    out = tmp_path / "streamed.sqlite"
    crawl.crawl([str(corpus)], str(out), workers=0, hash_name="sha256")
    assert snapshot(out, corpus) == serial


def test_cluster_catalogue_equals_serial(cluster, corpus, serial, tmp_path):
    local, _ = cluster
    out = tmp_path / "catalogue.sqlite"
    summary = crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256")
    assert snapshot(out, corpus) == serial
    assert summary.archives == sum(shot[1] is not None for shot in serial.values())
    with sqlite3.connect(out) as db:
        schema = [sql for (sql,) in db.execute("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL")]
        assert db.execute("PRAGMA user_version").fetchone()[0] == tables.SCHEMA_VERSION
        crawls = db.execute("SELECT status, finished IS NOT NULL, version FROM crawls").fetchall()
    assert schema == tables.create_statements()
    assert crawls == [("finished", 1, lzhfilter.__version__)]


def copies(root, count, into):
    """`count` copies of the tree at `root` under `into`."""
    for i in range(count):
        shutil.copytree(root, into / ("copy%d" % i))
    return into


def expected_for_copies(serial, count):
    return {os.path.join("copy%d" % i, path): shot for i in range(count) for path, shot in serial.items()}


def test_killing_a_worker_mid_crawl_loses_nothing(cluster, corpus, serial, tmp_path, monkeypatch):
    local, client = cluster
    monkeypatch.setattr(crawl, "_WRITE_FILES", 1)  # each result heard as it comes
    tree = copies(corpus, 6, tmp_path / "tree")
    out = tmp_path / "catalogue.sqlite"
    pids = client.run(os.getpid)
    victim = sorted(pids.values())[0]
    seen = []

    def kill_once(path):
        seen.append(path)
        if len(seen) == 30:
            os.kill(victim, signal.SIGKILL)

    summary = crawl.crawl([str(tree)], str(out), scheduler=local.scheduler_address, hash_name="sha256",
                          on_archive=kill_once)
    assert snapshot(out, tree) == expected_for_copies(serial, 6)
    assert summary.archives > 30  # the worker died with work left to do
    client.wait_for_workers(2, timeout=120)
    assert victim not in client.run(os.getpid).values()


class Poison(WorkerPlugin):
    """Makes the process reading any file named poison.lzh die outright, as
    a reader that crashes on it would."""

    name = "poison"

    def setup(self, worker):
        import lzhfilter.catalogue as catalogue

        self.original = original = catalogue.catalogue_file

        def catalogue_file(path, *args):
            if os.path.basename(path) == "poison.lzh":
                os._exit(1)
            return original(path, *args)

        catalogue.catalogue_file = catalogue_file

    def teardown(self, worker):
        import lzhfilter.catalogue as catalogue

        catalogue.catalogue_file = self.original


def test_poisonous_archive_is_recorded_and_the_crawl_goes_on(cluster, corpus, serial, tmp_path):
    local, client = cluster
    tree = tmp_path / "tree"
    shutil.copytree(corpus, tree)
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "poison.lzh")
    workers = client.run(os.getpid)
    client.register_worker_plugin(Poison())
    try:
        out = tmp_path / "catalogue.sqlite"
        crawl.crawl([str(tree)], str(out), scheduler=local.scheduler_address, hash_name="sha256")
    finally:
        client.unregister_worker_plugin("poison")
    shot = snapshot(out, tree)
    poisoned = dict(shot.pop("poison.lzh")[0])
    assert (poisoned["status"], poisoned["error"]) == (
        "error", "cannot catalogue: the process reading it failed 2 times (last: exited with status 1)")
    assert shot == serial
    assert client.run(os.getpid) == workers  # no worker went down with it


def test_archives_that_hang_or_crash_the_reader_get_errors_of_their_own(tmp_path, monkeypatch):
    from lzhfilter import catalogue

    tree = tmp_path / "tree"
    tree.mkdir()
    for name in ("crashes.lzh", "hangs.lzh", "next.lzh"):
        shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / name)
    original = catalogue.catalogue_file

    def catalogue_file(path, *args):
        if os.path.basename(path) == "crashes.lzh":
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # a crash, but no core file
            os.kill(os.getpid(), signal.SIGSEGV)
        if os.path.basename(path) == "hangs.lzh":
            time.sleep(3600)
        return original(path, *args)

    monkeypatch.setattr(catalogue, "catalogue_file", catalogue_file)
    out = tmp_path / "c.sqlite"
    crawl.crawl([str(tree)], str(out), workers=0, timeout=2)
    shot = snapshot(out, tree)
    errors = {path: dict(shot[path][0])["error"] for path in shot if path != "next.lzh"}
    assert errors == {
        "crashes.lzh": "cannot catalogue: the process reading it failed 2 times (last: killed by SIGSEGV)",
        "hangs.lzh": "cannot catalogue: the process reading it failed 2 times (last: no result within 2 s)"}
    assert [m["name"] for m in member_rows(shot, "next.lzh")] == [
        member["name"] for member in lzh_listing(tree / "next.lzh")["members"]]


class FailsOnItsWorkers(WorkerPlugin):
    """Makes every task that holds doomed.lzh fail on its worker, as one
    whose workers die under it does once Dask gives up on it (killing the
    workers outright would leave the cluster short of workers for a while
    each time)."""

    name = "fails-on-its-workers"

    def setup(self, worker):
        import lzhfilter.catalogue as catalogue

        self.original = original = catalogue.iter_isolated

        def iter_isolated(files, *args):
            if any(os.path.basename(path) == "doomed.lzh" for path in files):
                raise RuntimeError("its worker gave up")
            return original(files, *args)

        catalogue.iter_isolated = iter_isolated

    def teardown(self, worker):
        import lzhfilter.catalogue as catalogue

        catalogue.iter_isolated = self.original


def test_task_that_always_fails_is_split_and_tried_a_bounded_number_of_times(cluster, corpus, tmp_path):
    local, client = cluster
    tree = tmp_path / "tree"
    tree.mkdir()
    for name in ("a.lzh", "doomed.lzh", "z.lzh"):
        shutil.copy(corpus / "corpus" / "lh5-level1.lzh", tree / name)
    client.register_worker_plugin(FailsOnItsWorkers())
    try:
        out = tmp_path / "catalogue.sqlite"
        crawl.crawl([str(tree)], str(out), scheduler=local.scheduler_address)
    finally:
        client.unregister_worker_plugin("fails-on-its-workers")
    errors = {path: dict(shot[0])["error"] for path, shot in snapshot(out, tree).items()}
    assert errors == {"a.lzh": None, "z.lzh": None,
                      "doomed.lzh": "cannot catalogue: its task failed 2 times alone (last: RuntimeError: its worker gave up)"}


def test_cluster_without_workers_ends_the_crawl(tmp_path, monkeypatch):
    monkeypatch.setattr(crawl, "NO_WORKERS_TIMEOUT", 1.0)
    monkeypatch.setattr(crawl, "_IDLE_CHECK_SECONDS", 0.5)
    with distributed.LocalCluster(n_workers=0, processes=False, dashboard_address=":0") as empty:
        with pytest.raises(crawl.NoWorkers):
            crawl.crawl([str(DATA / "corpus" / "lh5-level1.lzh")], str(tmp_path / "c.sqlite"),
                        scheduler=empty.scheduler_address)


class Interrupted(Exception):
    pass


def test_interrupted_crawl_resumes_without_duplicates(cluster, corpus, serial, tmp_path, monkeypatch):
    local, _ = cluster
    monkeypatch.setattr(crawl, "_WRITE_FILES", 1)  # each result written as it comes
    out = tmp_path / "catalogue.sqlite"

    seen = []

    def stop_after_40(path):
        seen.append(path)
        if len(seen) == 40:
            raise Interrupted

    with pytest.raises(Interrupted):
        crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256",
                    on_archive=stop_after_40)
    kept = len(snapshot(out, corpus))
    assert 40 <= kept < len(serial)
    summary = crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256")
    assert summary.skipped == kept and summary.files == len(serial) - kept
    assert snapshot(out, corpus) == serial
    with sqlite3.connect(out) as db:
        assert db.execute("SELECT status FROM crawls ORDER BY id").fetchall() == [("failed",), ("finished",)]


def test_command_line_local_cluster_json_lines_resumes_a_torn_file(corpus, serial, tmp_path):
    out = tmp_path / "catalogue.jsonl"
    command = [sys.executable, "-m", "lzhfilter.crawl", str(corpus), "--out", str(out), "--hash", "sha256"]
    subprocess.run(command + ["--workers", "2"], check=True, capture_output=True)
    assert snapshot(out, corpus) == serial
    # A crawl killed while writing leaves the last file's lines cut short.
    lines = out.read_text(encoding="utf-8").splitlines(keepends=True)
    last = max(i for i, line in enumerate(lines) if json.loads(line)["table"] == "archives")
    # Its members are there, its archive's line cut short, its file's line lost.
    out.write_text("".join(lines[:last]) + lines[last][:20], encoding="utf-8")
    done = subprocess.run(command + ["--workers", "0"], check=True, capture_output=True)
    assert b"crawl: 1 archives" in done.stderr
    assert snapshot(out, corpus) == serial
    assert all(line.endswith("\n") and json.loads(line)["table"] for line in out.open(encoding="utf-8"))


def test_extract_to_writes_what_lzh_extract_writes(corpus, tmp_path):
    """Directories, and a member whose header fails its own check: written,
    as lzh writes it, its data checking out."""
    from test_api import tree as files_under
    from conftest import run_lzh

    from lzhfilter.catalogue import extraction_folder

    for name in ("lh5-level2-dirs.lzh", "damaged-header-checksum.lzh"):
        archive = corpus / "corpus" / name
        out = tmp_path / (name + ".sqlite")
        crawl.crawl([str(archive)], str(out), workers=0, extract_to=str(tmp_path / "out"))
        run_lzh("extract", "-C", tmp_path / "lzh" / name, archive)
        folder = extraction_folder(str(tmp_path / "out"), os.path.realpath(archive))
        assert files_under(folder) == files_under(tmp_path / "lzh" / name)
        assert [(row["extracted_to"], row["extract_error"]) for row in tables.rows(str(out), "archives")] == [
            (folder, None)]
        assert all(row["extract_error"] is None for row in tables.rows(str(out), "members"))
    assert os.path.exists(os.path.join(folder, "second.bin"))


def test_an_archive_past_65535_members_is_catalogued_whole(tmp_path):
    from test_api import many_members

    count = 100_000
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "many.lzh").write_bytes(many_members(count))
    out = tmp_path / "c.sqlite"
    summary = crawl.crawl([str(tree)], str(out), workers=0)
    assert (summary.archives, summary.members) == (1, count)
    with sqlite3.connect(out) as db:
        assert db.execute("SELECT status, error, members FROM archives").fetchall() == [("ok", None, count)]
        assert db.execute("SELECT count(*), min(position), max(position), sum(status = 'ok') FROM members").fetchone() \
            == (count, 1, count, count)
        assert db.execute("SELECT name FROM members WHERE position IN (65535, 65536) ORDER BY position").fetchall() == [
            ("m065534",), ("m065535",)]


def test_two_roots_with_the_same_names_never_share_a_folder(tmp_path):
    """a/x.lzh and b/x.lzh, crawled as two roots and in two crawls: each
    has its folder, with its own members."""
    one, two = tmp_path / "a", tmp_path / "b"
    for root, source in ((one, "lh5-level1.lzh"), (two, "lh5-level2-dirs.lzh")):
        root.mkdir()
        shutil.copy(DATA / "corpus" / source, root / "x.lzh")
    target = tmp_path / "out"
    crawl.crawl([str(one), str(two)], str(tmp_path / "both.sqlite"), workers=0, extract_to=str(target))
    crawl.crawl([str(two)], str(tmp_path / "second.sqlite"), workers=0, extract_to=str(target))
    folders = {row["extracted_to"] for out in ("both.sqlite", "second.sqlite")
               for row in tables.rows(str(tmp_path / out), "archives")}
    assert len(folders) == 2
    for root in (one, two):
        with lzhfilter.open(root / "x.lzh") as archive:
            folder = next(f for f in folders if f.startswith(str(target) + str(root)))
            written = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder)
                             for n in names)
            assert written == sorted(i.filename for i in archive if i.is_file())


def test_a_folder_that_is_not_the_archives_is_kept(tmp_path):
    from lzhfilter.catalogue import extraction_folder

    tree = tmp_path / "tree"
    tree.mkdir()
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "x.lzh")
    folder = pathlib.Path(extraction_folder(str(tmp_path / "out"), str(tree / "x.lzh")))
    folder.mkdir(parents=True)
    (folder / "readme.txt").write_bytes(b"someone else's")
    out = tmp_path / "c.sqlite"
    crawl.crawl([str(tree)], str(out), workers=0, extract_to=str(tmp_path / "out"))
    [archive] = tables.rows(str(out), "archives")
    assert archive["extracted_to"] is None
    assert archive["extract_error"] == "not extracted: %s exists and holds no extraction of this archive" % folder
    assert os.listdir(folder) == ["readme.txt"] and (folder / "readme.txt").read_bytes() == b"someone else's"
    # Nothing of the attempt is left beside it.
    assert sorted(os.listdir(folder.parent)) == ["x.lzh.contents"]


def work_folder(target, archive):
    """The extraction folder of `archive` under `target`, and the work
    folder beside it where its contents are written first."""
    from lzhfilter.catalogue import extraction_folder

    folder = pathlib.Path(extraction_folder(str(target), os.path.realpath(archive)))
    return folder, folder.parent / ("." + folder.name[:-len(".contents")] + ".partial")


def test_what_a_killed_extraction_left_is_removed_only_when_its_process_has_ended(tmp_path):
    """Work folders planted as a killed extraction leaves them: removed
    when their record names a process that has ended on this machine (or
    before it last started), kept when it may still run, or when nothing
    says whose they are."""
    from lzhfilter import catalogue

    here = catalogue._this_process()
    gone = subprocess.Popen(["sleep", "60"])
    ended = dict(here, pid=gone.pid, started=catalogue._process_start(gone.pid)[1])
    gone.kill()
    gone.wait()
    may_run = "which may still run"
    cases = {  # name: (its record, what it holds, why it is kept or None)
        "ended": (ended, True, None),
        # Without a machine id, a restart cannot be told from another machine.
        "before a restart": (dict(here, boot="an earlier boot"), True,
                             None if here["machine"] else "holds an extraction of it by process %d on %s, %s"
                             % (here["pid"], here["host"], may_run)),
        "never recorded": (None, False, None),
        "running": (here, True, "holds an extraction of it by process %d on %s, %s" % (here["pid"], here["host"],
                                                                                       may_run)),
        "elsewhere": (dict(ended, host="elsewhere"), True, "holds an extraction of it by process %d on elsewhere, %s"
                      % (gone.pid, may_run)),
        "another namespace": (dict(ended, pid_namespace="pid:[1]"), True, "holds an extraction of it by process %d "
                              "on %s, %s" % (gone.pid, here["host"], may_run)),
        "unrecorded": (None, True, "is in the way and holds no record of whose it is"),
    }
    with lzhfilter.open(DATA / "corpus" / "lh5-level1.lzh") as archive:
        members = sorted(info.filename for info in archive if info.is_file())
    for name, (record, holds, kept) in cases.items():
        tree, target = tmp_path / name / "tree", tmp_path / name / "out"
        tree.mkdir(parents=True)
        shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "x.lzh")
        folder, work = work_folder(target, tree / "x.lzh")
        work.mkdir(parents=True)
        if holds:
            (work / "new").mkdir()
            (work / "new" / "readme.txt").write_bytes(b"cut short")
        if record is not None:
            (work / "owner").write_text(json.dumps(record))
        out = tmp_path / name / "c.sqlite"
        crawl.crawl([str(tree)], str(out), workers=0, extract_to=str(target))
        [row] = tables.rows(str(out), "archives")
        if kept is None:
            assert (row["extracted_to"], row["extract_error"]) == (str(folder), None), name
            assert sorted(os.listdir(folder.parent)) == [".x.lzh.source", "x.lzh.contents"], name
            assert sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder)
                          for n in names) == members
        else:
            assert (row["extracted_to"], row["extract_error"]) == (None, "not extracted: %s %s" % (work, kept)), name
            assert (work / "new" / "readme.txt").read_bytes() == b"cut short" and not folder.exists(), name


def test_without_a_machine_id_only_the_same_boot_proves_an_extraction_ended(monkeypatch):
    """Where /etc/machine-id is missing, as in many containers, a process of
    the same boot and namespace that is gone has ended; one of another boot
    may be of another machine, and is taken as running."""
    from lzhfilter import catalogue

    machine = dict(catalogue._machine(), machine=None)
    monkeypatch.setattr(catalogue, "_machine", lambda: dict(machine))
    gone = subprocess.Popen(["sleep", "60"])
    ended = dict(machine, pid=gone.pid, started=catalogue._process_start(gone.pid)[1])
    gone.kill()
    gone.wait()
    running = dict(machine, pid=os.getpid(), started=catalogue._process_start(os.getpid())[1])
    assert catalogue._has_ended(ended)
    assert not catalogue._has_ended(running)
    assert not catalogue._has_ended(dict(running, boot="an earlier boot"))
    assert not catalogue._has_ended(dict(ended, machine="another machine's id"))


def test_an_extraction_killed_midway_is_cleaned_up_when_tried_again(own_data, tmp_path, monkeypatch):
    """The process extracting an archive is killed once its members are in
    its work folder: the fresh one that tries the archive again removes
    what it left and extracts it whole."""
    import threading

    from lzhfilter import catalogue

    archive = own_data / "zeros-256m.lzh"
    folder, work = work_folder(tmp_path / "out", archive)
    written = tmp_path / "written"
    extractall = lzhfilter.LzhFile.extractall

    def extractall_then_hang(self, *args, **kwargs):
        extractall(self, *args, **kwargs)
        if not written.exists():
            written.touch()
            time.sleep(3600)  # killed here, its members written and not yet in place

    monkeypatch.setattr(lzhfilter.LzhFile, "extractall", extractall_then_hang)
    seen = []

    def kill_the_extraction():
        while not written.exists():
            time.sleep(0.01)
        record = json.loads((work / "owner").read_text())
        seen.append(os.path.getsize(work / "new" / "zeros.bin"))
        os.kill(record["pid"], signal.SIGKILL)

    killer = threading.Thread(target=kill_the_extraction)
    killer.start()
    [result] = catalogue.catalogue_isolated([os.path.realpath(archive)], None, str(tmp_path / "out"), timeout=60)
    killer.join()
    assert seen == [256 << 20]
    assert (result["archive"]["extracted_to"], result["archive"]["extract_error"]) == (str(folder), None)
    assert sorted(os.listdir(folder.parent)) == [".zeros-256m.lzh.source", "zeros-256m.lzh.contents"]
    assert os.listdir(folder) == ["zeros.bin"] and os.path.getsize(folder / "zeros.bin") == 256 << 20


def test_changed_file_is_catalogued_again_and_its_folder_replaced(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    archive = tree / "x.lzh"
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", archive)
    shutil.copy(DATA / "corpus" / "lh5-level2.lzh", tree / "unchanged.lzh")
    out, target = tmp_path / "c.sqlite", tmp_path / "out"
    crawl.crawl([str(tree)], str(out), workers=0, extract_to=str(target), hash_name="sha256")
    first = snapshot(out, tree)
    # Replaced in place by another archive of other members and size.
    replacement = DATA / "corpus" / "lh5-level2-dirs.lzh"
    shutil.copy(replacement, tree / "new.tmp")
    os.replace(tree / "new.tmp", archive)
    summary = crawl.crawl([str(tree)], str(out), workers=0, extract_to=str(target), hash_name="sha256")
    assert (summary.files, summary.skipped, summary.archives) == (1, 1, 1)
    second = snapshot(out, tree)
    assert second["unchanged.lzh"] == first["unchanged.lzh"]
    assert dict(second["x.lzh"][0])["size"] == replacement.stat().st_size
    with lzhfilter.open(replacement) as expected:
        assert [m["name"] for m in member_rows(second, "x.lzh")] == expected.namelist()
    with sqlite3.connect(out) as db:
        assert db.execute("SELECT count(*) FROM files").fetchone() == (2,)
        assert db.execute("SELECT DISTINCT crawl FROM files WHERE path LIKE '%x.lzh'").fetchall() == [(2,)]
    [folder] = [row["extracted_to"] for row in tables.rows(str(out), "archives") if row["extracted_to"].endswith(
        "x.lzh.contents")]
    with lzhfilter.open(replacement) as expected:
        written = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)
        assert written == sorted(i.filename for i in expected if i.is_file())  # nothing of the old archive
    # The same in JSON Lines, whose replaced lines are gone once it closes.
    jsonl = tmp_path / "c.jsonl"
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", archive)
    crawl.crawl([str(tree)], str(jsonl), workers=0, hash_name="sha256")
    shutil.copy(replacement, archive)
    crawl.crawl([str(tree)], str(jsonl), workers=0, hash_name="sha256")
    assert snapshot(jsonl, tree)["x.lzh"][2] == second["x.lzh"][2]
    paths = [json.loads(line)["path"] for line in jsonl.open(encoding="utf-8") if '"table": "files"' in line]
    assert sorted(paths) == sorted(str(tree / name) for name in ("unchanged.lzh", "x.lzh"))


def test_two_spellings_of_one_file_are_one_row(tmp_path, monkeypatch):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "sub" / "x.lzh")
    (tmp_path / "link").symlink_to(tree)
    monkeypatch.chdir(tmp_path)
    out = tmp_path / "c.sqlite"
    spellings = ["tree/sub/x.lzh", str(tree / "sub" / "x.lzh"), "tree/sub/../sub/x.lzh", "link/sub/x.lzh", "tree"]
    summary = crawl.crawl(spellings, str(out), workers=0)
    assert summary.files == 1
    summary = crawl.crawl(["./link"], str(out), workers=0)
    assert (summary.files, summary.skipped) == (0, 1)
    assert [row["path"] for row in tables.rows(str(out), "files")] == [str(tree / "sub" / "x.lzh")]


def test_resume_skips_what_is_not_an_archive_and_says_what_was_seen(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "x.lzh")
    (tree / "notes.txt").write_bytes(b"no archive in here\n")
    (tree / "locked.lzh").write_bytes(b"")
    os.chmod(tree / "locked.lzh", 0)
    out = tmp_path / "c.sqlite"
    first = crawl.crawl([str(tree)], str(out), workers=0)
    second = crawl.crawl([str(tree)], str(out), workers=0)
    statuses = {os.path.basename(row["path"]): (row["status"], row["error"]) for row in tables.rows(str(out), "files")}
    if os.geteuid() == 0:  # root reads it all the same
        assert statuses.pop("locked.lzh") == ("not an archive", None)
        assert (first.files, second.files, second.skipped) == (3, 0, 3)
    else:
        assert statuses.pop("locked.lzh") == ("unreadable", "cannot open: Permission denied")
        assert (first.files, second.files, second.skipped) == (3, 1, 2)  # what could not be read is tried again
    assert statuses == {"x.lzh": ("archive", None), "notes.txt": ("not an archive", None)}


def test_every_kind_of_entry_gets_a_row_of_its_own(tmp_path):
    """Links met on the walk are said and not followed, and FIFOs, sockets
    and devices are said and not read; a link named is followed, and one
    whose target is missing gets a row of its own.  A resume skips them all
    but that one."""
    import socket

    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / "a.lzh")
    shutil.copy(DATA / "corpus" / "lh5-level2.lzh", tree / "sub" / "b.lzh")
    (tree / "link.lzh").symlink_to("a.lzh")
    (tree / "dirlink").symlink_to("sub")
    (tree / "dangling").symlink_to("nowhere")
    os.mkfifo(tree / "fifo")
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(tree / "socket"))
    expected = {
        "a.lzh": ("file", None, "archive", None),
        "sub/b.lzh": ("file", None, "archive", None),
        "link.lzh": ("link", "a.lzh", "not a regular file", None),
        "dirlink": ("link", "sub", "not a regular file", None),
        "dangling": ("link", "nowhere", "not a regular file", None),
        "fifo": ("fifo", None, "not a regular file", None),
        "socket": ("socket", None, "not a regular file", None),
        "../named-dangling": ("link", "missing", "unreadable", "cannot examine its target: No such file or directory"),
    }
    try:
        os.mknod(tree / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.mknod(tree / "loop", stat.S_IFBLK | 0o600, os.makedev(7, 0))
        expected["null"] = ("char device", None, "not a regular file", None)
        expected["loop"] = ("block device", None, "not a regular file", None)
    except PermissionError:
        pass  # only a privileged user makes devices
    (tmp_path / "named.lzh").symlink_to(tree / "a.lzh")
    (tmp_path / "named-dir").symlink_to(tree / "sub")
    (tmp_path / "named-dangling").symlink_to("missing")
    named = [str(tmp_path / name) for name in ("named.lzh", "named-dir", "named-dangling")]
    for out in (tmp_path / "c.sqlite", tmp_path / "c.jsonl"):
        first = crawl.crawl([str(tree)] + named, str(out), workers=0)
        rows = {os.path.relpath(row["path"], tree): row for row in tables.rows(str(out), "files")}
        assert {path: (row["kind"], row["link_target"], row["status"], row["error"]) for path, row in rows.items()} \
            == expected
        # Known by the link's own identity, so that a resume can skip it.
        link = os.lstat(tree / "link.lzh")
        assert (rows["link.lzh"]["inode"], rows["link.lzh"]["mtime_ns"]) == (link.st_ino, link.st_mtime_ns)
        again = crawl.crawl([str(tree)] + named, str(out), workers=0)
        assert (first.files, again.files, again.skipped) == (len(expected), 1, len(expected) - 1)
    # A command-line FIFO or device is said, and not read, too.
    crawl.crawl([str(tree / "fifo"), "/dev/null"], str(tmp_path / "named.sqlite"), workers=0)
    assert sorted((row["path"], row["kind"], row["status"]) for row in tables.rows(str(tmp_path / "named.sqlite"),
                                                                                 "files")) == [
        ("/dev/null", "char device", "not a regular file"), (str(tree / "fifo"), "fifo", "not a regular file")]


def test_a_path_whose_bytes_are_not_utf8_is_catalogued_exactly(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    name = "\u65e5\u672c".encode("cp932") + b".lzh"  # a name made on a Japanese system
    with open(os.path.join(os.fsencode(tree), name), "wb") as f:
        f.write((DATA / "corpus" / "lh5-level1.lzh").read_bytes())
    for out in (tmp_path / "c.sqlite", tmp_path / "c.jsonl"):
        crawl.crawl([str(tree)], str(out), workers=0)
        [row] = tables.rows(str(out), "files")
        assert row["path_bytes"] == os.path.join(os.fsencode(tree), name) and row["status"] == "archive"
        assert row["path"] == str(tree) + "/\\x93\\xfa\\x96{.lzh"
        assert crawl.crawl([str(tree)], str(out), workers=0).skipped == 1


def catalogue_in_zone(zone, tree, out):
    env = dict(os.environ, TZ=zone)
    subprocess.run([sys.executable, "-m", "lzhfilter.crawl", str(tree), "--out", str(out), "--workers", "0",
                    "--hash", "sha256"], env=env, check=True, capture_output=True)
    return snapshot(out, tree)


def test_crawls_in_two_time_zones_give_the_same_rows(corpus, serial, tmp_path):
    for form in ("sqlite", "jsonl"):
        utc = catalogue_in_zone("UTC", corpus, tmp_path / ("utc." + form))
        tokyo = catalogue_in_zone("Asia/Tokyo", corpus, tmp_path / ("tokyo." + form))
        assert utc == tokyo == serial
    started = [row["started"] for row in tables.rows(str(tmp_path / "tokyo.jsonl"), "crawls")]
    assert len(started) == 1 and started[0].endswith("Z")


@pytest.mark.parametrize("address", ["tcp://127.0.0.1:9", "nonsense", "tcp://[::1]:99999"])
def test_a_scheduler_that_cannot_be_joined_is_one_line_and_exit_2(tmp_path, address):
    out = tmp_path / "c.sqlite"
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-m", "lzhfilter.crawl", str(DATA / "corpus"), "--out", str(out),
                           "--scheduler", address], capture_output=True, text=True)
    assert time.monotonic() - started < crawl.CONNECT_TIMEOUT + 10
    assert done.returncode == 2
    assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith(
        "crawl: cannot join the cluster at %s: " % address), done.stderr
    assert os.listdir(tmp_path) == []


def test_a_file_that_is_no_catalogue_of_this_schema_is_kept(tmp_path):
    old = tmp_path / "old.sqlite"
    with sqlite3.connect(old) as db:
        db.execute("CREATE TABLE members (archive TEXT NOT NULL, name TEXT)")  # as the first crawls wrote
    (tmp_path / "notes.sqlite").write_bytes(b"no database in here\n")
    (tmp_path / "other.jsonl").write_bytes(b'{"archive": "x.lzh", "name": "a"}\n')
    for out, why in (("old.sqlite", "is a catalogue of schema 0, not %d: write a new one" % tables.SCHEMA_VERSION),
                     ("notes.sqlite", "cannot be used as a catalogue: file is not a database"),
                     ("other.jsonl", "line 1 is not a catalogue row")):
        before = (tmp_path / out).read_bytes()
        done = subprocess.run([sys.executable, "-m", "lzhfilter.crawl", str(DATA / "corpus" / "lh5-level1.lzh"),
                               "--out", str(tmp_path / out), "--workers", "0"], capture_output=True, text=True)
        assert (done.returncode, done.stderr) == (2, "crawl: %s %s\n" % (tmp_path / out, why))
        assert (tmp_path / out).read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["notes.sqlite", "old.sqlite", "other.jsonl"]


def test_readme_shows_the_schema_and_its_queries_run(corpus, tmp_path):
    readme = (HERE.parent.parent / "README.md").read_text(encoding="utf-8")
    schema = readme.split("<!-- schema -->")[1]
    shown = [block.strip() for block in schema.split("```sql")[1].split("```")[0].split(";\n") if block.strip()]
    assert shown == tables.create_statements()
    out = tmp_path / "c.sqlite"
    crawl.crawl([str(corpus)], str(out), workers=0, hash_name="sha256")
    queries = readme.split("<!-- queries -->")[1].split("```sql")[1].split("```")[0]
    with sqlite3.connect(out) as db:
        for query in filter(None, (q.strip() for q in queries.split(";\n"))):
            assert db.execute(query).fetchall(), query
