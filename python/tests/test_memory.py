# SPDX-License-Identifier: Apache-2.0
import os
import subprocess
import sys
import threading

import pytest

import mvsupport as mv
from mvsupport import memory

HERE = os.path.dirname(os.path.abspath(__file__))


def test_context_opens_refuses_release_while_in_use_and_closes():
    with mv.MemoryContext() as context:
        assert context.handle
        with mv.MemoryContext() as again:  # one more reference to the same context
            assert again.handle == context.handle
        block = memory.allocate(1000)
        assert block and block % 16 == 0
        with pytest.raises(RuntimeError, match="still holds allocations"):
            context.release()
        assert memory.free(block) == 0
    assert memory.allocate(16) == 0  # no context any more on this thread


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


@pytest.mark.parametrize("call, error, message", [
    (lambda: mv.MemoryContext("fast"), ValueError, "mode"),
    (lambda: memory.allocate(0), ValueError, "size"),
    (lambda: memory.allocate(2 ** 27 + 1), ValueError, "size"),
    (lambda: memory.allocate(1.5), TypeError, "size"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_first_mode_is_fixed_for_the_process():
    script = ("import mvsupport as mv\n"
              "from mvsupport import memory\n"
              "with mv.MemoryContext('passthrough'):\n"
              "    pass\n"
              "with mv.MemoryContext('arena') as c:\n"  # pass-through now: plain malloc and free
              "    p = memory.allocate(64); q = memory.allocate(64)\n"
              "    assert memory.free(p) == 0 and memory.free(q) == 0\n"
              "print('ok')\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
