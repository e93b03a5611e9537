"""pip install of the package folder, offline, with Debian's pip,
setuptools and pybind11 alone (no index, no build isolation), into a fresh
prefix: the package installed there imports, loads the filter installed
beside it and reads an archive."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import DATA, HERE

ROOT = HERE.parent.parent


def source_copy(into):
    """The project's files as git knows them, so that the build writes
    nothing into the tree under test."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT, capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        if name.startswith("tests/data/") or not os.path.lexists(ROOT / name):
            continue
        target = into / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, target, follow_symlinks=False)
    return into


def test_pip_install_into_a_fresh_prefix_reads_an_archive(tmp_path):
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("needs the project's git checkout to copy")
    tree = source_copy(tmp_path / "tree")
    prefix = tmp_path / "prefix"
    env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "PIP_NO_INDEX": "1",
           "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--prefix", str(prefix), str(tree / "python")], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    [site] = {path.parent.parent for path in prefix.rglob("lzhfilter/__init__.py")}
    script = ("import lzhfilter, sys; a = lzhfilter.open(sys.argv[1]); print(lzhfilter.__file__); "
              "print(a.test(), len(a)); print(*sorted({l.split()[-1] for l in open('/proc/self/maps') "
              "if 'liblzhfilter' in l}))")
    done = subprocess.run([sys.executable, "-c", script, str(DATA / "corpus" / "lh5-level1.lzh")],
                          env=dict(env, PYTHONPATH=str(site)), cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    installed, checked, loaded = done.stdout.splitlines()
    assert installed.startswith(str(site)) and checked == "[] 6"
    assert os.path.dirname(os.path.realpath(loaded)) == os.path.realpath(site / "lzhfilter")
