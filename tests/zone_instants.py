#!/usr/bin/env python3
"""Writes tests/zone_instants.inc: UTC instants with the local date and time
that Python's zoneinfo gives for them, over the zone files of
tests/data/tzif/pinned. The instants are seeded draws over 1970 to 2100 and
the second before and at each change of offset in chosen years, 2038 to 2100
above all, where the files' closing rules hold.

Usage: python3 tests/zone_instants.py   (run from anywhere; rewrites the table)
"""
import datetime as dt
import pathlib
import random
import zoneinfo

HERE = pathlib.Path(__file__).resolve().parent
PINNED = HERE / "data" / "tzif" / "pinned"
ZONES = ["America/Chicago", "America/New_York", "America/Santiago", "America/Nuuk",
         "Asia/Jerusalem", "Europe/Dublin", "Europe/London", "Australia/Lord_Howe",
         "Australia/Sydney", "Antarctica/Troll"]
YEARS_OF_CHANGES = [1995, 2024, 2037, 2038, 2039, 2050, 2067, 2084, 2099, 2100]
SEED = 20270102


def local(zone, utc):
    t = dt.datetime.fromtimestamp(utc, dt.timezone.utc).astimezone(zone)
    return t.year * 10000 + t.month * 100 + t.day, t.hour * 10000 + t.minute * 100 + t.second


def changes(zone, year):
    """The UTC seconds at which the zone's offset changes within `year`."""
    start = int(dt.datetime(year, 1, 1, tzinfo=dt.timezone.utc).timestamp()) - 86400
    end = int(dt.datetime(year + 1, 1, 1, tzinfo=dt.timezone.utc).timestamp()) + 86400
    out = []
    step = 3 * 3600
    offset = lambda s: dt.datetime.fromtimestamp(s, dt.timezone.utc).astimezone(zone).utcoffset()
    s = start
    while s < end:
        if offset(s) != offset(s + step):
            lo, hi = s, s + step  # offset(lo) != offset(hi): bisect to the change
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset(mid) == offset(lo):
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
        s += step
    return out


def main():
    rng = random.Random(SEED)
    lo = int(dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc).timestamp())
    mid = int(dt.datetime(2038, 1, 1, tzinfo=dt.timezone.utc).timestamp())
    hi = int(dt.datetime(2101, 1, 1, tzinfo=dt.timezone.utc).timestamp())
    rows = []
    for name in ZONES:
        with open(PINNED / name, "rb") as f:
            zone = zoneinfo.ZoneInfo.from_file(f, key=name)
        stamps = [rng.randrange(lo, mid) for _ in range(15)] + [rng.randrange(mid, hi) for _ in range(45)]
        for year in YEARS_OF_CHANGES:
            for c in changes(zone, year):
                stamps += [c - 1, c]
        for s in sorted(set(stamps)):
            date, time = local(zone, s)
            rows.append(f'    {{"{name}", {s}, {date}, {time}}},')
    text = ("// Written by tests/zone_instants.py from Python's zoneinfo over\n"
            "// tests/data/tzif/pinned: zone, UTC seconds, local yyyymmdd, local hhmmss.\n"
            + "\n".join(rows) + "\n")
    (HERE / "zone_instants.inc").write_text(text)


if __name__ == "__main__":
    main()
