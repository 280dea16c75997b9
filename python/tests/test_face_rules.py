"""The table of rule cases that the library's and kutil's tests run too: each
case is accepted by all three faces, or refused by all three with a message
that ends in the same words after the face's own prefix."""

from pathlib import Path

import pytest

import vokutil

TABLE = Path(__file__).resolve().parents[2] / "tools" / "tests" / "data" / "face_rules.txt"
CASES = [[c.strip() for c in line.split("|")] for line in TABLE.read_text().splitlines()
         if line.strip() and not line.startswith("#")]


def run_case(kind, given):
    if kind == "bands":
        bands = [(int(lo), None if up == "open" else int(up), int(tick))
                 for lo, up, tick in (b.split(":") for b in given.split(","))]
        vokutil.spread_table(bands, decimals=0)
    elif kind == "daybar":
        o, h, l, c, v = (float(x) for x in given.split(":"))
        vokutil.fold({"date": [20240105], "open": [o], "high": [h], "low": [l], "close": [c],
                      "volume": [v]}, "week")
    elif kind == "length":
        vokutil.slots(20240314, "9001015", freq=given)
    else:
        vokutil.fold({"date": [20240105], "open": [1.0], "high": [1.0], "low": [1.0],
                      "close": [1.0], "volume": [1.0]}, given)


@pytest.mark.parametrize("kind,given,words", CASES, ids=[f"{c[0]}:{c[1]}" for c in CASES])
def test_the_shared_table_of_rule_cases(kind, given, words):
    if not words:
        run_case(kind, given)
        return
    with pytest.raises(ValueError) as raised:
        run_case(kind, given)
    assert str(raised.value).endswith(words)
