"""The corpus crawl on a real local Dask cluster of two workers: the same
catalogue as a serial run, through a worker killed mid-crawl, a poisonous
archive and an interruption."""

import json
import logging
import os
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

from conftest import DATA, HERE, lzh_listing

distributed = pytest.importorskip("distributed")
from distributed.diagnostics.plugin import WorkerPlugin  # noqa: E402

import dask  # noqa: E402

from lzhfilter import crawl  # noqa: E402
from lzhfilter.catalogue import COLUMNS  # noqa: E402

NAMES = [name for name, _ in COLUMNS]


def sqlite_rows(path, root=None):
    """The catalogue's rows, archive paths made relative to `root`, sorted."""
    with sqlite3.connect(path) as db:
        rows = db.execute("SELECT %s FROM members" % ", ".join('"%s"' % n for n in NAMES)).fetchall()
    if root is not None:
        rows = [(os.path.relpath(row[0], root),) + row[1:] for row in rows]
    return sorted(rows, key=repr)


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
    return sqlite_rows(out, corpus)


def test_every_archive_found_by_content_gets_rows(corpus, serial):
    found = {row[0] for row in serial}
    archives, refused = set(), {}
    for path in corpus.rglob("*"):
        if path.is_file():
            listing = lzh_listing(path)
            name = str(path.relative_to(corpus))
            if "members" in listing or listing["error"] != "not an LZH archive":
                archives.add(name)
            if "members" not in listing and listing["error"] != "not an LZH archive":
                refused[name] = listing["error"]
    assert found == archives
    assert "notes.txt" in found and "fake.lzh" not in found
    # Member rows equal lzh's listing, damaged members are marked.
    flipped = [row for row in serial if row[0] == "corpus/damaged-flipped-byte.lzh"]
    checks = {row[NAMES.index("name")]: row[NAMES.index("crc_check")] for row in flipped}
    assert checks == {"first.txt": "failed", "second.bin": "ok", "third.txt": "ok"}
    assert {row[0]: row[NAMES.index("error")] for row in serial if row[0] in refused} == refused



def test_hashes_equal_the_manifest_read_whole_or_streamed(corpus, serial, tmp_path, monkeypatch):
    import csv

    from lzhfilter import catalogue

    expected = {}
    with (DATA / "corpus" / "MANIFEST.tsv").open(newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            expected[("corpus/" + row["archive"], bytes.fromhex(row["stored_name_hex"]))] = row["sha256"]
    stored, sha = NAMES.index("stored_name"), NAMES.index("sha256")
    hashed = {(row[0], row[stored]): row[sha] for row in serial if row[sha]}
    compared = [key for key in hashed if key in expected]
    assert len(compared) > 200 and all(hashed[key] == expected[key] for key in compared)
    monkeypatch.setattr(catalogue, "_READ_WHOLE", 0)  # every member through its stream
    out = tmp_path / "streamed.sqlite"
    crawl.crawl([str(corpus)], str(out), workers=0, hash_name="sha256")
    assert sqlite_rows(out, corpus) == serial


def test_refused_archive_gets_one_row_with_lzhs_reason(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    damaged = tree / "damaged.lzh"
    archive = bytearray((DATA / "corpus" / "lh5-level1.lzh").read_bytes())
    archive[0] = 0xFF  # a first header longer than it can be: nothing lists
    damaged.write_bytes(archive)
    crawl.crawl([str(tree)], str(tmp_path / "c.sqlite"), workers=0)
    rows = sqlite_rows(tmp_path / "c.sqlite", tree)
    errors = {row[0]: row[NAMES.index("error")] for row in rows}
    assert errors == {"damaged.lzh": lzh_listing(damaged)["error"]}
    assert len(rows) == 1 and errors["damaged.lzh"]


def test_cluster_catalogue_equals_serial(cluster, corpus, serial, tmp_path):
    local, _ = cluster
    out = tmp_path / "catalogue.sqlite"
    summary = crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256")
    assert sqlite_rows(out, corpus) == serial
    assert summary.archives == len({row[0] for row in serial})
    with sqlite3.connect(out) as db:
        indexes = db.execute("SELECT sql FROM sqlite_master WHERE type = 'index'").fetchall()
    assert indexes == [("CREATE INDEX members_archive_name ON members (archive, name)",)]


def copies(root, count, into):
    """`count` copies of the tree at `root` under `into`."""
    for i in range(count):
        shutil.copytree(root, into / ("copy%d" % i))
    return into


def expected_for_copies(serial, count):
    return sorted([(os.path.join("copy%d" % i, row[0]),) + row[1:] for i in range(count) for row in serial], key=repr)


def test_killing_a_worker_mid_crawl_loses_nothing(cluster, corpus, serial, tmp_path):
    local, client = cluster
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
    assert sqlite_rows(out, tree) == expected_for_copies(serial, 6)
    assert summary.archives > 30  # the worker died with work left to do
    client.wait_for_workers(2, timeout=120)
    assert victim not in client.run(os.getpid).values()


class Poison(WorkerPlugin):
    """Makes the process reading any file named poison.lzh die outright, as
    a reader that crashes on it would."""

    name = "poison"

    def setup(self, worker):
        import lzhfilter.catalogue as catalogue

        self.original = original = catalogue.catalogue_archive

        def catalogue_archive(path, *args):
            if os.path.basename(path) == "poison.lzh":
                os._exit(1)
            return original(path, *args)

        catalogue.catalogue_archive = catalogue_archive

    def teardown(self, worker):
        import lzhfilter.catalogue as catalogue

        catalogue.catalogue_archive = self.original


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
    rows = sqlite_rows(out, tree)
    poisoned = [row for row in rows if row[0] == "poison.lzh"]
    assert [row[NAMES.index("error")] for row in poisoned] == [
        "cannot catalogue: the process reading it failed 2 times (last: exited with status 1)"]
    assert [row for row in rows if row[0] != "poison.lzh"] == serial
    assert client.run(os.getpid) == workers  # no worker went down with it


def test_archives_that_hang_or_crash_the_reader_get_errors_of_their_own(tmp_path, monkeypatch):
    from lzhfilter import catalogue

    tree = tmp_path / "tree"
    tree.mkdir()
    for name in ("crashes.lzh", "hangs.lzh", "next.lzh"):
        shutil.copy(DATA / "corpus" / "lh5-level1.lzh", tree / name)
    original = catalogue.catalogue_archive

    def catalogue_archive(path, *args):
        if os.path.basename(path) == "crashes.lzh":
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # a crash, but no core file
            os.kill(os.getpid(), signal.SIGSEGV)
        if os.path.basename(path) == "hangs.lzh":
            time.sleep(3600)
        return original(path, *args)

    monkeypatch.setattr(catalogue, "catalogue_archive", catalogue_archive)
    out = tmp_path / "c.sqlite"
    crawl.crawl([str(tree)], str(out), workers=0, timeout=2)
    rows = sqlite_rows(out, tree)
    errors = {row[0]: row[NAMES.index("error")] for row in rows if row[0] != "next.lzh"}
    assert errors == {
        "crashes.lzh": "cannot catalogue: the process reading it failed 2 times (last: killed by SIGSEGV)",
        "hangs.lzh": "cannot catalogue: the process reading it failed 2 times (last: no result within 2 s)"}
    assert [row[NAMES.index("name")] for row in rows if row[0] == "next.lzh"] == [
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
            if any(os.path.basename(path) == "doomed.lzh" for path, _ in files):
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
    errors = {row[0]: row[NAMES.index("error")] for row in sqlite_rows(out, tree)}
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


def test_interrupted_crawl_resumes_without_duplicates(cluster, corpus, serial, tmp_path):
    local, _ = cluster
    out = tmp_path / "catalogue.sqlite"

    seen = []

    def stop_after_40(path):
        seen.append(path)
        if len(seen) == 40:
            raise Interrupted

    with pytest.raises(Interrupted):
        crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256",
                    on_archive=stop_after_40)
    kept = len({row[0] for row in sqlite_rows(out, corpus)})
    assert 40 <= kept < len({row[0] for row in serial})
    summary = crawl.crawl([str(corpus)], str(out), scheduler=local.scheduler_address, hash_name="sha256")
    assert summary.skipped == kept
    assert sqlite_rows(out, corpus) == serial


def jsonl_rows(path, root):
    rows = []
    for line in path.read_text(encoding="utf-8").splitlines():
        row = json.loads(line)
        del row["archive_rows"]
        row["archive"] = os.path.relpath(row["archive"], root)
        row["stored_name"] = bytes.fromhex(row["stored_name"]) if row["stored_name"] is not None else None
        rows.append(tuple(row[name] for name in NAMES))
    return sorted(rows, key=repr)


def test_command_line_local_cluster_json_lines_resumes_a_torn_file(corpus, serial, tmp_path):
    out = tmp_path / "catalogue.jsonl"
    command = [sys.executable, "-m", "lzhfilter.crawl", str(corpus), "--out", str(out), "--hash", "sha256"]
    subprocess.run(command + ["--workers", "2"], check=True, capture_output=True)
    assert jsonl_rows(out, corpus) == serial
    # A crawl killed while writing leaves the last archive's rows cut short.
    lines = out.read_text(encoding="utf-8").splitlines(keepends=True)
    many = max(lines, key=lambda line: json.loads(line)["archive_rows"])
    archive = json.loads(many)["archive"]
    cut = [line for line in lines if json.loads(line)["archive"] != archive]
    cut += [line for line in lines if json.loads(line)["archive"] == archive][:2]
    out.write_text("".join(cut) + '{"archive": "torn', encoding="utf-8")
    done = subprocess.run(command + ["--workers", "0"], check=True, capture_output=True)
    assert b"1 archives" in done.stderr
    assert jsonl_rows(out, corpus) == serial


def test_extract_to_writes_what_lzh_extract_writes(corpus, tmp_path):
    from test_api import tree as files_under
    from conftest import run_lzh

    archive = corpus / "corpus" / "lh5-level2-dirs.lzh"
    crawl.crawl([str(archive)], str(tmp_path / "c.sqlite"), workers=0, extract_to=str(tmp_path / "out"))
    run_lzh("extract", "-C", tmp_path / "lzh", archive)
    assert files_under(tmp_path / "out" / "lh5-level2-dirs.lzh.contents") == files_under(tmp_path / "lzh")
