# SPDX-License-Identifier: Apache-2.0
"""Rendering many masks on a Dask cluster.

    from mvsupport.distributed import render_jobs
    masks = render_jobs([((640, 480), [Circle(center_col=320, center_row=240, radius=100)])] * 1000)

A job is ((width, height), shapes). Jobs go to the workers in chunks; every
worker renders its chunk with one mask per size and sends back copies (or
COCO RLE dicts with rle=True). Results come back in input order and equal
the serial render pixel for pixel: rendering is deterministic.

Without client or address a LocalCluster of worker processes on this
machine is started and closed again; a script that does so calls
render_jobs under `if __name__ == "__main__":`, since every worker process
imports the script. For a real cluster, pass its
scheduler's address (address="tcp://scheduler:8786") or your own
dask.distributed Client; every worker must be able to `import mvsupport`
and load the library (install it there, or set MVSUPPORT_LIBRARY).
Before anything is submitted, check_workers asks every worker to import
the package: a worker that cannot, or that has another version of it,
makes render_jobs raise ImportError at once, naming the worker and why.
"""
from typing import Dict, List, Sequence

from . import rle as coco
from ._version import __version__
from .roi import Mask, check_size, shape_list

# Defined outside any importable module, so that the function travels to
# the workers by value: a worker without the package can still run it and
# tell why it cannot import mvsupport.
_PROBE_SOURCE = """
def probe():
    try:
        import mvsupport
        return {"version": mvsupport.__version__, "library": mvsupport.library_path}
    except BaseException as error:
        return {"error": f"{type(error).__name__}: {error}"}
"""


def _probe():
    scope = {"__name__": "mvsupport_worker_probe"}
    exec(_PROBE_SOURCE, scope)
    return scope["probe"]


def _worker_problem(answer):
    if isinstance(answer, BaseException):
        return f"{type(answer).__name__}: {answer}"
    if "error" in answer:
        return answer["error"]
    if answer["version"] != __version__:
        return f"it has mvsupport {answer['version']}, this process {__version__}"
    return None


def check_workers(client, timeout: float = 60.0) -> Dict[str, str]:
    """{worker address: library path} when every worker imports this version of the package.

    Waits up to timeout seconds for a first worker and for the answers;
    raises ImportError naming every worker that cannot import the package
    or load its library, with its error.
    """
    try:
        client.wait_for_workers(1, timeout=timeout)
        answers = client.run(_probe(), on_error="return", callback_timeout=timeout)
    except TimeoutError:  # also what Dask raises
        raise TimeoutError(f"mvsupport: no answer from the workers of {client.scheduler.address} "
                           f"within {timeout} s") from None
    names = {address: info.get("name") for address, info in client.scheduler_info().get("workers", {}).items()}
    failures = []
    for address, answer in sorted(answers.items()):
        problem = _worker_problem(answer)
        if problem is not None:
            name = names.get(address)
            label = address if name in (None, address) else f"{address} (name {name!r})"
            failures.append(f"  {label}: {problem}")
    if failures:
        raise ImportError(f"mvsupport: {len(failures)} of {len(answers)} workers cannot use the package "
                          f"mvsupport {__version__}:\n" + "\n".join(failures)
                          + "\nInstall the package on every worker (pip install or cmake --install, the same "
                          "version), or set PYTHONPATH and MVSUPPORT_LIBRARY in the workers' environment.")
    return {address: answer["library"] for address, answer in answers.items()}


def render_chunk(jobs, rle):
    """Renders jobs on one worker: a list of (H, W) uint8 arrays, or RLE dicts when rle."""
    masks = {}
    results = []
    for size, shapes in jobs:
        mask = masks.get(size)
        if mask is None:
            mask = masks[size] = Mask(*size)
        pixels = mask.render(shapes, copy=not rle).pixels
        results.append(coco.encode(pixels) if rle else pixels)
    return results


def _checked_jobs(jobs):
    checked = []
    for k, job in enumerate(jobs):
        try:
            size, shapes = job
            size = check_size(*size)
            shapes = list(shapes)
            shape_list(shapes)
        except (TypeError, ValueError) as error:
            raise type(error)(f"jobs[{k}]: {error}") from None
        checked.append((size, shapes))
    return checked


def render_jobs(jobs: Sequence, *, client=None, address=None, rle: bool = False,
                chunk_size: int = 0, n_workers: int = 2, timeout: float = 300.0) -> List:
    """Renders ((width, height), shapes) jobs on a Dask cluster; results in input order.

    client: a dask.distributed Client to use; address: a scheduler address
    to connect to; neither: a LocalCluster of n_workers processes (one thread
    each) on the loopback interface, closed before returning. chunk_size:
    jobs per task (default: about four tasks per worker). timeout: seconds
    to wait for connecting and for the results. Raises ImportError before
    submitting anything when a worker cannot import the package
    (check_workers).
    """
    from dask.distributed import Client, LocalCluster, wait

    jobs = _checked_jobs(jobs)
    if not jobs:
        return []
    cluster = own_client = None
    try:
        if client is None:
            if address is None:
                cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=":0")
                address = cluster
            client = own_client = Client(address, timeout=timeout)
        workers = len(check_workers(client, timeout=min(timeout, 60.0)))
        size = chunk_size or max(1, -(-len(jobs) // (4 * workers)))
        chunks = [jobs[k:k + size] for k in range(0, len(jobs), size)]
        futures = client.map(render_chunk, chunks, rle=rle, pure=False)
        wait(futures, timeout=timeout)  # raises TimeoutError when the chunks take longer
        return [result for chunk in client.gather(futures) for result in chunk]
    finally:
        if own_client is not None:
            own_client.close()
        if cluster is not None:
            cluster.close()

