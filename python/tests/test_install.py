"""The package as `cmake --install` lays it out: importable from its
site directory alone, finding the installed filter relative to itself."""

import os
import subprocess
import sys

import pytest

from conftest import DATA


def test_installed_package_reads_an_archive(tmp_path):
    build = os.environ.get("LZHF_BUILD_DIR")
    if not build:
        pytest.fail("LZHF_BUILD_DIR must name the build tree")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    sites = list(prefix.rglob("lzhfilter/__init__.py"))
    assert len(sites) == 1
    site = sites[0].parent.parent
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": str(site)}
    script = ("import lzhfilter, sys; a = lzhfilter.open(sys.argv[1]); print(lzhfilter.__file__); print(a.test()); "
              "print(*sorted({line.split()[-1] for line in open('/proc/self/maps') if 'liblzhfilter' in line}))")
    done = subprocess.run([sys.executable, "-c", script, str(DATA / "corpus" / "lh5-level1.lzh")], env=env,
                          cwd=tmp_path, capture_output=True, check=True)
    installed, failures, loaded = done.stdout.decode().splitlines()
    assert installed.startswith(str(site)) and failures == "[]"
    # The filter it loaded is the one installed beside it.
    assert os.path.realpath(loaded).startswith(os.path.realpath(prefix))
