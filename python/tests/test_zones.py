"""Time zones of the package: local times that agree with Python's zoneinfo
(2038 to 2100 above all, where the zone files' closing rules hold), the
tzdata package's zones when the system has none, and clear errors."""

from __future__ import annotations

import datetime as dt
import os
import subprocess
import sys
import zlib
import zoneinfo

import numpy as np
import pytest

import vokutil

ALL_DAY = vokutil.SessionTemplate.parse("00:00-24:00")
EVERY_DAY = vokutil.Calendar(weekend=())


def local_minutes(zone: str, stamps: np.ndarray):
    """The local (yyyymmdd, hhmm00) of each UTC second, by the package's 1-minute bars."""
    got = vokutil.bars({"timestamp": stamps, "price": np.ones(len(stamps)), "volume": np.ones(len(stamps))},
                       freq="1m", calendar=EVERY_DAY, template=ALL_DAY, tz=zone, timestamp_unit="s",
                       output="numpy")
    return list(zip(got["calendarDate"].tolist(), got["time"].tolist()))


def zoneinfo_minutes(zone: str, stamps: np.ndarray):
    out = []
    for s in stamps.tolist():
        t = dt.datetime.fromtimestamp(s, dt.timezone.utc).astimezone(zoneinfo.ZoneInfo(zone))
        out.append((t.year * 10000 + t.month * 100 + t.day, t.hour * 10000 + t.minute * 100))
    return sorted(set(out))


@pytest.mark.parametrize("zone", ["America/Chicago", "America/New_York", "Europe/London", "Europe/Dublin",
                                  "Australia/Lord_Howe", "Australia/Sydney", "America/Santiago"])
def test_local_times_agree_with_zoneinfo(zone):
    rng = np.random.default_rng(zlib.crc32(zone.encode()))
    start, turn, end = (int(dt.datetime(y, 1, 1, tzinfo=dt.timezone.utc).timestamp()) for y in (1970, 2038, 2101))
    # Whole minutes and a half, so each stamp is its own bar.
    stamps = np.unique(np.concatenate([rng.integers(start, turn, 100), rng.integers(turn, end, 300)]) // 60 * 60 + 30)
    assert local_minutes(zone, stamps) == zoneinfo_minutes(zone, stamps)


def test_the_tzdata_package_is_searched():
    tzdata = pytest.importorskip("tzdata")
    directory = os.path.join(os.path.dirname(tzdata.__file__), "zoneinfo")
    assert os.path.realpath(directory) in [os.path.realpath(d) for d in vokutil._core._zone_directories()]


def run_python(code: str, **env) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env={**os.environ, **env})


NO_TZDATA = "import sys; sys.modules['tzdata'] = None\n"
BARS = """
import vokutil, numpy as np
def bars(tz):
    return vokutil.bars({"timestamp": np.array([0]), "price": [1.0], "volume": [1.0]}, freq="1m",
                        calendar=vokutil.Calendar(weekend=()), template=vokutil.SessionTemplate.parse("00:00-24:00"),
                        tz=tz, timestamp_unit="s", output="numpy")
"""


def test_without_any_zone_database_the_package_imports_and_tz_says_what_to_install(tmp_path):
    missing = str(tmp_path / "no-zoneinfo")
    done = run_python(NO_TZDATA + BARS + """
for tz in ("UTC", "+08:00"):
    bars(tz)
try:
    bars("America/Chicago")
except ValueError as e:
    print(e)
""", VOKUTIL_TZDIR=missing)
    assert done.returncode == 0, done.stderr
    assert '"America/Chicago"' in done.stdout and missing in done.stdout
    assert "no time-zone database" in done.stdout and "tzdata" in done.stdout


def test_the_tzdata_package_serves_when_the_system_has_no_zones(tmp_path):
    pytest.importorskip("tzdata")
    done = run_python(BARS + """
print(bars("America/Chicago")["time"].tolist())
try:
    bars("Mars/Olympus")
except ValueError as e:
    print(e)
""", VOKUTIL_TZDIR=str(tmp_path / "no-zoneinfo"))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "[180000]"  # 1970-01-01 00:00 UTC is 18:00 CST
    assert '"Mars/Olympus"' in lines[1] and "tzdata" in lines[1]


@pytest.mark.parametrize("zone", ["localtime", "../../etc/passwd", "/etc/passwd", "America//Chicago"])
def test_zone_names_that_could_choose_a_file_are_refused(zone):
    with pytest.raises(ValueError, match="localtime|not a zone name"):
        vokutil.bars({"timestamp": np.array([0]), "price": [1.0], "volume": [1.0]}, freq="1m",
                     calendar=EVERY_DAY, template=ALL_DAY, tz=zone)
