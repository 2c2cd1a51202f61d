"""read, write and thin_file on files: what lands where, what is never
replaced, and the OSError of every failure with its errno and name."""

import errno
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

import numpy as np
import pytest

import velmarit
from conftest import record_bytes, words, write_records


def test_write_then_read_keeps_every_bit(tmp_path):
    rng = np.random.default_rng(11)
    x, y = words(rng, 1000), words(rng, 1000)  # NaN payloads, -0, subnormals
    velmarit.write(tmp_path / "f.num", x, y)
    assert (tmp_path / "f.num").read_bytes() == record_bytes(x, y)
    rx, ry = velmarit.read(tmp_path / "f.num")
    assert rx.view(np.uint64).tolist() == x.view(np.uint64).tolist()
    assert ry.view(np.uint64).tolist() == y.view(np.uint64).tolist()


def test_read_maps_the_file_read_only_and_keeps_it(tmp_path):
    x, y = np.arange(5.0), -np.arange(5.0)
    write_records(tmp_path / "f.num", x, y)
    with open(tmp_path / "f.num", "ab") as f:
        f.write(b"\x07" * 15)  # a remainder is no point
    rx, ry = velmarit.read(str(tmp_path / "f.num"))
    assert rx.strides == (16,) and ry.strides == (16,)
    assert ry.ctypes.data == rx.ctypes.data + 8  # one mapping, no copy
    with pytest.raises(ValueError):
        rx[0] = 1.0
    os.unlink(tmp_path / "f.num")
    del ry
    assert rx.tolist() == x.tolist()  # the mapping outlives the name


def test_read_of_an_empty_file(tmp_path):
    (tmp_path / "e.num").write_bytes(b"")
    x, y = velmarit.read(tmp_path / "e.num")
    assert x.shape == (0,) and y.shape == (0,)


def test_write_replaces_a_regular_file_whole(tmp_path):
    target = tmp_path / "f.num"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    os.link(target, tmp_path / "old_link")
    os.symlink("f.num", tmp_path / "link")
    velmarit.write(tmp_path / "link", [1.0], [2.0])
    # Renamed into place: the old inode keeps the old bytes, the link
    # stays a link, the permissions stay.
    assert (tmp_path / "old_link").read_bytes() == b"old"
    assert target.read_bytes() == record_bytes([1.0], [2.0])
    assert os.path.islink(tmp_path / "link")
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["f.num", "link", "old_link"]


def test_write_goes_through_a_fifo_and_a_device(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    # The reader must have opened the FIFO before a writer can.
    for _ in range(1000):
        try:
            velmarit.write(fifo, [1.0, 2.0], [3.0, 4.0])
            break
        except OSError as e:
            assert e.errno == errno.ENXIO
            threading.Event().wait(0.01)
    reader.join(timeout=60)
    assert got == [record_bytes([1.0, 2.0], [3.0, 4.0])]
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    velmarit.write("/dev/null", [1.0], [2.0])
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


FAILURES = [
    # (name, call on a folder, errno, the exception class, the file named)
    ("read a missing file", lambda d: velmarit.read(d / "missing"), errno.ENOENT,
     FileNotFoundError, "missing"),
    ("read a folder", lambda d: velmarit.read(d), errno.EISDIR, IsADirectoryError,
     ""),
    ("read below a file", lambda d: velmarit.read(d / "plain" / "x"),
     errno.ENOTDIR, NotADirectoryError, "plain/x"),
    ("read a FIFO", lambda d: velmarit.read(d / "fifo"), errno.EINVAL, OSError,
     "fifo"),
    ("write a folder", lambda d: velmarit.write(d, [1.0], [1.0]), errno.EISDIR,
     IsADirectoryError, ""),
    ("write in a missing folder",
     lambda d: velmarit.write(d / "missing" / "f.num", [1.0], [1.0]),
     errno.ENOENT, FileNotFoundError, "missing/f.num"),
    ("write a FIFO nobody reads",
     lambda d: velmarit.write(d / "fifo", [1.0], [1.0]), errno.ENXIO, OSError,
     "fifo"),
    ("write a full device", lambda d: velmarit.write("/dev/full", [1.0], [1.0]),
     errno.ENOSPC, OSError, "/dev/full"),
    ("thin_file from a missing file",
     lambda d: velmarit.thin_file(d / "missing", d / "out.num", 1.0),
     errno.ENOENT, FileNotFoundError, "missing"),
    ("thin_file into a folder",
     lambda d: velmarit.thin_file(d / "plain", d, 1.0), errno.EISDIR,
     IsADirectoryError, ""),
    ("thin_file into a full device",
     lambda d: velmarit.thin_file(d / "plain", "/dev/full", 0.5), errno.ENOSPC,
     OSError, "/dev/full"),
]


@pytest.mark.parametrize("name, call, number, kind, named", FAILURES,
                         ids=[row[0] for row in FAILURES])
def test_file_failures_raise_their_oserror(tmp_path, name, call, number, kind,
                                           named):
    write_records(tmp_path / "plain", np.arange(4.0), np.arange(4.0))
    os.mkfifo(tmp_path / "fifo")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(kind) as raised:
        call(tmp_path)
    assert raised.value.errno == number
    assert str(raised.value.filename).endswith(named)
    assert sorted(os.listdir(tmp_path)) == before  # no temporary file left


def test_an_unreadable_file_is_a_permission_error(tmp_path):
    """Root reads any file: the check runs as nobody when the tests run as
    root, as they do in CI.  nobody may not be able to reach this build's
    module or pytest's directories (a checkout under /root), so it gets a
    directory of its own with a copy of the module beside the file."""
    place = tmp_path
    env = dict(os.environ)
    options = {}
    if os.geteuid() == 0:
        place = pathlib.Path(tempfile.mkdtemp(prefix="velmarit-nobody-"))
        os.chmod(place, 0o755)
        shutil.copytree(os.path.dirname(velmarit.__file__), place / "velmarit")
        env["PYTHONPATH"] = str(place)
        options = {"user": 65534}
    try:
        write_records(place / "f.num", [1.0], [1.0])
        os.chmod(place / "f.num", 0)
        code = ("import sys, velmarit\n"
                "try:\n"
                "    velmarit.read(sys.argv[1])\n"
                "except PermissionError as e:\n"
                "    print(e.errno, e.filename)\n")
        done = subprocess.run([sys.executable, "-c", code, str(place / "f.num")],
                              capture_output=True, text=True, timeout=120,
                              env=env, **options)
    finally:
        if place != tmp_path:
            shutil.rmtree(place)
    assert done.stdout.split() == [str(errno.EACCES), str(place / "f.num")], \
        done.stderr
