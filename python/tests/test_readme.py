# SPDX-License-Identifier: Apache-2.0
"""The README's Python examples run, and print what their comments say."""
import contextlib
import io
import os
import re
import sys
import types

import pytest

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
with open(README, encoding="utf-8") as readme:
    BLOCKS = re.findall(r"```python\n(.*?)```", readme.read(), re.S)


def test_readme_has_its_examples():
    assert len(BLOCKS) >= 2


def _expected_lines(block):
    """The comment of every print line; '...' in it stands for any text."""
    return [line.split("#", 1)[1].strip() for line in block.splitlines() if line.strip().startswith("print(")]


def _stub_pillow(monkeypatch):
    try:
        import PIL.Image  # noqa: F401
    except ImportError:
        image = types.ModuleType("PIL.Image")
        image.fromarray = lambda array: types.SimpleNamespace(
            save=lambda path: open(path, "wb").write(array.tobytes()))
        monkeypatch.setitem(sys.modules, "PIL", types.SimpleNamespace(Image=image))
        monkeypatch.setitem(sys.modules, "PIL.Image", image)


@pytest.mark.parametrize("k", range(len(BLOCKS)))
def test_readme_example_runs(k, tmp_path, monkeypatch):
    block = BLOCKS[k]
    if "distributed" in block and os.environ.get("MVSUPPORT_REQUIRE_DASK") != "1":
        pytest.importorskip("dask.distributed")
    monkeypatch.chdir(tmp_path)
    _stub_pillow(monkeypatch)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(block, f"README python example {k}", "exec"), {"__name__": "__main__"})
    lines = printed.getvalue().splitlines()
    expected = _expected_lines(block)
    assert len(lines) == len(expected)
    for line, want in zip(lines, expected):
        pattern = ".*".join(re.escape(part) for part in want.split("..."))
        assert re.fullmatch(pattern, line), (line, want)
