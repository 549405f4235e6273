# SPDX-License-Identifier: Apache-2.0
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
