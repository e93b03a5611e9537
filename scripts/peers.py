"""What scripts/bench and scripts/recovery share: the Debian packages of the
LZH readers they run lzh against, and the Release build of lzh they use."""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# command -> Debian package
PACKAGES = {
    "jlha": "jlha-utils",
    "lhasa": "lhasa",
    "bsdtar": "libarchive-tools",
    "7zz": "7zip",
    "libdeflate-gzip": "libdeflate-tools",
    "libdeflate-gunzip": "libdeflate-tools",
    "zstd": "zstd",
    "gzip": "gzip",
    "xz": "xz-utils",
    "unar": "unar",
    "lsar": "unar",
    "javac": "default-jdk-headless",
    "taskset": "util-linux",
    "cmake": "cmake",
}


def log(*text):
    print(*text, file=sys.stderr, flush=True)


def missing(commands):
    """The Debian packages of those commands that are not on PATH."""
    return sorted({PACKAGES[c] for c in commands if shutil.which(c) is None})


def install(packages):
    if not packages:
        return
    log("installing:", " ".join(packages))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-q"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + list(packages), check=True, env=env)


def build_lzh():
    """Builds lzh (Release, no tests) in build-bench/ and answers its path."""
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DLZHF_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 1), "--target", "lzh"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "host", "lzh", "lzh")
