# SPDX-License-Identifier: Apache-2.0
import json
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import mvsupport as mv
from mvsupport import rle

# CI sets MVSUPPORT_REQUIRE_DASK=1 so that a missing Dask fails instead of skipping.
if os.environ.get("MVSUPPORT_REQUIRE_DASK") == "1":
    import dask.distributed  # noqa: F401
else:
    pytest.importorskip("dask.distributed", reason="Dask is not installed (python3-distributed)")

from dask.distributed import Client, LocalCluster  # noqa: E402

from mvsupport.distributed import render_jobs  # noqa: E402


def random_jobs(count, seed):
    rng = np.random.default_rng(seed)
    jobs = []
    for k in range(count):
        w, h = int(rng.integers(1, 120)), int(rng.integers(1, 90))
        shapes = [mv.Circle(center_col=rng.uniform(-5, w + 5), center_row=rng.uniform(-5, h + 5),
                            radius=rng.uniform(0, 40)),
                  mv.Rect(center_col=rng.uniform(0, w), center_row=rng.uniform(0, h), width=rng.uniform(0, w),
                          height=rng.uniform(0, h), rotation=rng.uniform(-180, 180), skew=rng.uniform(-60, 60),
                          mode="exclude" if k % 3 == 0 else "include"),
                  mv.Sector(center_col=w / 2, center_row=h / 2, inner_radius=rng.uniform(0, 10),
                            outer_radius=rng.uniform(10, 50), angle1=rng.uniform(-720, 720),
                            angle2=rng.uniform(-720, 720)),
                  mv.Polygon(vertices=rng.uniform(-10, max(w, h) + 10, (int(rng.integers(0, 20)), 2)),
                             mode="exclude" if k % 2 else "include")]
        jobs.append(((w, h), shapes[: 1 + k % 4]))
    return jobs


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=":0", silence_logs=40)
    try:
        with Client(cluster, timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            yield c
    finally:
        cluster.close(timeout=30)


def test_cluster_renders_every_job_as_the_serial_render(client):
    jobs = random_jobs(300, seed=5)
    serial = [mv.Mask(*size).render(shapes, copy=True).pixels for size, shapes in jobs]
    masks = render_jobs(jobs, client=client, timeout=120)
    assert len(masks) == len(jobs)
    for k, (got, want) in enumerate(zip(masks, serial)):
        assert got.dtype == np.uint8 and np.array_equal(got, want), f"job {k}"
    codes = render_jobs(jobs, client=client, rle=True, chunk_size=7, timeout=120)
    assert codes == [rle.encode(m) for m in serial]


def test_scheduler_address_own_cluster_and_job_checks(client):
    jobs = random_jobs(20, seed=9)
    masks = render_jobs(jobs, address=client.scheduler.address, timeout=60)
    assert all(np.array_equal(m, mv.render(*size, shapes).pixels) for m, (size, shapes) in zip(masks, jobs))
    own = render_jobs(jobs[:5], n_workers=1, timeout=60)  # a LocalCluster of its own, closed after
    assert all(np.array_equal(a, b) for a, b in zip(own, masks[:5])) and len(own) == 5
    assert render_jobs([], client=client) == []
    with pytest.raises(ValueError, match=r"jobs\[1\]: width and height"):
        render_jobs([((4, 4), []), ((0, 4), [])], client=client)
    with pytest.raises(TypeError, match=r"jobs\[0\]: shapes\[0\]"):
        render_jobs([((4, 4), ["circle"])], client=client)


# ------------------------------------------------------------ a cluster of separate processes

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(mv.__file__)))


def _start(tmp_path, name, module, *args, env):
    log = open(tmp_path / f"{name}.log", "w")
    return subprocess.Popen([sys.executable, "-m", f"distributed.cli.{module}", *args], cwd=tmp_path, env=env,
                            stdout=log, stderr=subprocess.STDOUT)


def _environment(package, library=None):
    """The test's environment with the package on the path or not, and MVSUPPORT_LIBRARY as given."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MVSUPPORT_LIBRARY")}
    if package:
        env["PYTHONPATH"] = PACKAGE_PARENT
    if library:
        env["MVSUPPORT_LIBRARY"] = library
    return env


@pytest.fixture
def loopback_cluster(tmp_path):
    """(scheduler address, start_worker(name, env)) of a scheduler and workers in processes of their own."""
    processes = []
    scheduler_file = tmp_path / "scheduler.json"
    processes.append(_start(tmp_path, "scheduler", "dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                            "--no-dashboard", "--scheduler-file", str(scheduler_file), env=_environment(False)))

    def start_worker(name, env):
        processes.append(_start(tmp_path, name, "dask_worker", "--scheduler-file", str(scheduler_file),
                                "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                                "--name", name, env=env))
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline and processes[0].poll() is None, "the scheduler did not start"
            time.sleep(0.1)
        time.sleep(0.2)  # the file is written whole, then read
        yield json.loads(scheduler_file.read_text())["address"], start_worker
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_workers_that_cannot_import_the_package_are_named_at_once(loopback_cluster):
    address, start_worker = loopback_cluster
    library = os.environ.get("MVSUPPORT_LIBRARY") or mv.library_path
    no_package = _environment(package=False)
    assert subprocess.run([sys.executable, "-c", "import mvsupport"], env=no_package,
                          capture_output=True).returncode != 0, "mvsupport is importable without PYTHONPATH"
    start_worker("good", _environment(package=True, library=library))
    jobs = random_jobs(12, seed=3)
    masks = render_jobs(jobs, address=address, timeout=60)
    assert all(np.array_equal(m, mv.render(*size, shapes).pixels) for m, (size, shapes) in zip(masks, jobs))

    start_worker("no-package", no_package)
    start_worker("no-library", _environment(package=True, library="/nowhere/libmvsupport.so.0"))
    with Client(address, timeout=60) as client:
        client.wait_for_workers(3, timeout=60)
        names = {info["name"]: worker for worker, info in client.scheduler_info()["workers"].items()}
    started = time.monotonic()
    with pytest.raises(ImportError) as raised:
        render_jobs(jobs, address=address, timeout=300)
    assert time.monotonic() - started < 30
    message = str(raised.value)
    assert "2 of 3 workers cannot use the package" in message
    assert f"{names['no-package']} (name 'no-package'): ModuleNotFoundError: No module named 'mvsupport'" in message
    assert (f"{names['no-library']} (name 'no-library'): ImportError: mvsupport: cannot load the library "
            "MVSUPPORT_LIBRARY names: /nowhere/libmvsupport.so.0") in message
    assert names["good"] not in message
