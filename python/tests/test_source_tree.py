"""The package's source folder, which holds no compiled part, imported
without a build: one line says what to do."""

import os
import subprocess
import sys

from conftest import HERE


def test_importing_the_source_folder_says_it_is_not_built(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(HERE.parent), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", "import lzhfilter"], env=env, cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 1
    last = done.stderr.splitlines()[-1]
    assert last.startswith("ImportError: lzhfilter is not built here") and "pip install ./python" in last
    assert "circular import" not in done.stderr
