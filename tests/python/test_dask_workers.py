"""A worker that cannot run velmarit's tasks, because it has no velmarit
module or another version of it, stops a run before any work with an
error that names it.  The workers are real processes started as a user
starts them, dask-worker against a scheduler's address, with the
PYTHONPATH a machine without the module, or with another one, has."""

import logging
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")

import dask  # noqa: E402

import velmarit.dask as vd  # noqa: E402

WAIT_SECONDS = 120


@pytest.fixture
def scheduler():
    cluster = distributed.LocalCluster(
        n_workers=0, processes=True, host="127.0.0.1", dashboard_address=None,
        silence_logs=logging.CRITICAL)
    client = distributed.Client(cluster, timeout=WAIT_SECONDS)
    try:
        yield client
    finally:
        client.close(timeout=WAIT_SECONDS)
        cluster.close(timeout=WAIT_SECONDS)


def start_worker(client, folder, python_path):
    """A dask-worker in |folder| with |python_path| as its PYTHONPATH (None:
    none), joined to the client's scheduler; returns its process and
    address."""
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if python_path is not None:
        environment["PYTHONPATH"] = str(python_path)
    process = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_worker",
         client.scheduler.address, "--no-nanny", "--nthreads", "1",
         "--host", "127.0.0.1", "--no-dashboard"],
        cwd=folder, env=environment, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        client.wait_for_workers(1, timeout=WAIT_SECONDS)
    except BaseException:
        process.kill()
        process.wait(timeout=WAIT_SECONDS)
        raise
    (address,) = client.scheduler_info()["workers"]
    return process, address


def a_velmarit_of_another_version(folder):
    package = pathlib.Path(folder) / "velmarit"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    (package / "_velmarit.py").write_text("def _version():\n    return '0.9'\n")
    return folder


def loaded_once(marker, values):
    pathlib.Path(marker).touch()
    return values


@pytest.mark.parametrize("setup, said", [
    ("no module", "cannot import velmarit (ModuleNotFoundError"),
    ("another version", "has velmarit 0.9, the client "),
])
def test_a_worker_that_cannot_run_the_tasks_is_named_before_any_work(
        scheduler, tmp_path, setup, said):
    home = tmp_path / "worker"
    home.mkdir()
    python_path = None
    if setup == "another version":
        python_path = a_velmarit_of_another_version(tmp_path / "other")
    process, address = start_worker(scheduler, home, python_path)
    try:
        marker = tmp_path / "loaded"
        x = da.from_delayed(
            dask.delayed(loaded_once, pure=False)(str(marker),
                                                  np.arange(10.0)),
            shape=(10,), dtype=np.float64)
        for call in (lambda: vd.thin(x, x, 0.5),
                     lambda: vd.bin(x, x, 0.5, compute=False),
                     lambda: vd.thin_files([tmp_path / "a.num"], 0.5)):
            with pytest.raises(vd.WorkerModuleError) as raised:
                call()
            assert address in str(raised.value)
            assert said in str(raised.value)
        assert not marker.exists()
    finally:
        process.kill()
        process.wait(timeout=WAIT_SECONDS)
