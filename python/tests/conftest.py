"""Shared fixtures: the archives of tests/data and the lzh tool built beside
the package, whose answers the package must equal."""

import json
import os
import pathlib
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path(os.environ.get("LZHF_TEST_DATA", HERE.parent.parent / "tests" / "data"))
OWN_DATA = HERE / "data"


def lzh_tool() -> str:
    tool = os.environ.get("LZHF_LZH")
    if not tool:
        pytest.fail("LZHF_LZH must name the built lzh tool")
    return tool


def archive_files():
    """Every file of tests/data that is not a text file, in a stable order."""
    return sorted(p for p in DATA.rglob("*") if p.is_file() and p.suffix not in (".md", ".tsv", ".txt"))


def run_lzh(*args, cwd=None):
    """Runs lzh with UTC as the local time zone, so its times read as the
    package states them."""
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([lzh_tool(), *map(str, args)], capture_output=True, env=env, cwd=cwd)


def lzh_listing(path):
    """lzh list --json of one archive, as a dict."""
    done = run_lzh("list", "--json", path)
    return json.loads(done.stdout.decode().splitlines()[0])


@pytest.fixture(scope="session")
def data():
    return DATA


@pytest.fixture(scope="session")
def own_data():
    return OWN_DATA
