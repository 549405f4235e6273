# SPDX-License-Identifier: Apache-2.0
import os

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
