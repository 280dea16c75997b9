"""The plotting example renders a non-empty PNG of the size asked for."""

from __future__ import annotations

import struct
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "plot_bars.py"


def png_size(path: Path) -> tuple:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def test_example_draws_a_png_of_the_right_size(tmp_path):
    ticks, png = tmp_path / "ticks.parquet", tmp_path / "day.png"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(ticks), str(png), "--sample",
                           "--size", "900x500", "--freq", "5m"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert png_size(png) == (900, 500)
    assert png.stat().st_size > 10_000  # candles drawn, not a blank canvas
    assert "bars of 20240315" in done.stdout


def test_example_refuses_to_overwrite_its_input(tmp_path):
    ticks = tmp_path / "ticks.parquet"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(ticks), str(ticks)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "overwrite" in done.stderr


def test_example_runs_as_a_command_and_draws_up_bars_green_and_down_bars_red(tmp_path):
    import os
    import runpy

    import numpy as np
    from matplotlib import image

    assert os.access(EXAMPLE, os.X_OK), "examples/plot_bars.py is not executable"
    plot = runpy.run_path(str(EXAMPLE))["plot"]  # the example's own drawing, not its main
    # One up bar, then one down bar: the left half of the chart holds only
    # kutil's up colour, the right half only its down colour.
    bars = {"open": np.array([10.0, 12.0]), "close": np.array([12.0, 10.0]),
            "high": np.array([12.5, 12.5]), "low": np.array([9.5, 9.5]),
            "volume": np.array([5.0, 5.0]), "time": np.array([90000, 90500], np.uint32)}
    png = tmp_path / "two.png"
    plot(bars, str(png), "two bars", 400, 300)
    pixels = (image.imread(png)[..., :3] * 255).round().astype(int)

    def holds(part, colour):
        want = np.array([int(colour[i:i + 2], 16) for i in (1, 3, 5)])
        return bool((np.abs(part - want).sum(axis=-1) <= 6).any())

    left, right = pixels[:, : pixels.shape[1] // 2], pixels[:, pixels.shape[1] // 2:]
    assert holds(left, "#1a9850") and not holds(left, "#d73027")
    assert holds(right, "#d73027") and not holds(right, "#1a9850")
