# SPDX-License-Identifier: Apache-2.0
import logging
import os
import subprocess
import sys
import threading

import pytest

import mvsupport as mv
from mvsupport._lib import lib

HERE = os.path.dirname(os.path.abspath(__file__))


def test_context_opens_refuses_release_while_in_use_and_closes():
    with mv.MemoryContext() as context:
        assert context.handle
        with mv.MemoryContext() as again:  # one more reference to the same context
            assert again.handle == context.handle
        block = lib.kesMalloc(1000)  # as a C module called from this thread would
        assert block and block % 16 == 0
        with pytest.raises(RuntimeError, match="still holds allocations"):
            context.release()
        assert lib.kesFree(block) == 0
    assert not lib.kesMalloc(16)  # no context any more on this thread


def test_context_belongs_to_its_thread():
    context = mv.MemoryContext().__enter__()
    errors = []
    thread = threading.Thread(target=lambda: errors.append(pytest.raises(RuntimeError, context.release)))
    thread.start()
    thread.join(timeout=10)
    assert errors and "thread that opened it" in str(errors[0].value)
    context.release()
    with pytest.raises(RuntimeError, match="not open"):
        context.release()


def test_bad_mode():
    with pytest.raises(ValueError, match="mode must be one of arena, passthrough, arena_alt"):
        mv.MemoryContext("fast")


def test_first_mode_is_fixed_for_the_process():
    script = ("import mvsupport as mv\n"
              "from mvsupport._lib import lib\n"
              "with mv.MemoryContext('passthrough'):\n"
              "    pass\n"
              "with mv.MemoryContext('arena') as c:\n"  # pass-through now: an arena would refuse p before q
              "    p = lib.kesMalloc(64); q = lib.kesMalloc(64)\n"
              "    assert lib.kesFree(p) == 0 and lib.kesFree(q) == 0\n"
              "print('ok')\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr


def test_error_lines_go_to_logging_from_every_thread(caplog, capfd):
    with caplog.at_level(logging.ERROR, logger="mvsupport"):
        threads = [threading.Thread(target=lib.kesMalloc, args=(0,)) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert [r.getMessage() for r in caplog.records] == ["KesMemory Error: -1107"] * 4
    assert "KesMemory" not in capfd.readouterr().out


def test_error_lines_back_on_stdout_when_routing_is_off(caplog, capfd):
    mv.route_errors_to_logging(False)
    try:
        with caplog.at_level(logging.ERROR, logger="mvsupport"):
            lib.kesMalloc(0)
    finally:
        mv.route_errors_to_logging(True)
    assert capfd.readouterr().out == "KesMemory Error: -1107\n"
    assert not caplog.records
