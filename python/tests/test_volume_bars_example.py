"""The volume-bar example draws its chart into the directory it is given."""

from __future__ import annotations

import os
import re
import struct
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "volume_bars.py"


def test_example_draws_volume_bars_beside_time_bars_into_a_new_directory(tmp_path):
    out = tmp_path / "charts" / "day"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(out), "--threshold", "1500"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # Only the chart, written whole (no temporary file left beside it).
    assert sorted(os.listdir(out)) == ["volume_bars.png"]
    data = (out / "volume_bars.png").read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", data[16:24]) == (1200, 600)
    assert len(data) > 20_000  # candles drawn, not a blank canvas
    counts = dict(re.findall(r"^(time bars \(1m\)|volume bars): (\d+) bars", done.stdout, re.M))
    # The day's pace changes: 1500 a bar gives far fewer bars than its minutes.
    assert 10 < int(counts["volume bars"]) < int(counts["time bars (1m)"]) / 3
