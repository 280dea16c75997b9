"""Calendar and SessionTemplate as the extension's own objects: read by the
library's readers, compared and pickled through the library's text, refused
in the same words by every face; and bars under the named boundary rules on
both forms of bars()."""

from __future__ import annotations

import datetime
import pickle
import random
import re

import numpy as np
import pytest

import vokutil
from vokutil import _core

WEEKDAYS_OFF = dict(weekend=())


def test_the_objects_are_the_extensions_classes():
    assert vokutil.Calendar is _core.Calendar and vokutil.SessionTemplate is _core.SessionTemplate
    assert not hasattr(vokutil.Calendar(), "_native")


# Each calendar text as the file gives it, as keywords, and the words every
# face refuses it with (None: accepted by all).
CALENDAR_TEXTS = [
    ("weekday name unknown", "weekend,Saturnalia\n", dict(weekend=["Saturnalia"]),
     'unknown weekday "Saturnalia" (Sun .. Sat)'),
    ("weekday name cut short", "weekend,Sa\n", dict(weekend=["Sa"]), 'unknown weekday "Sa"'),
    ("weekday names in full, any case", "weekend,saturday,SUN\n", dict(weekend=["saturday", "SUN"]), None),
    ("no weekend", "weekend,\n", dict(weekend=[]), None),
    ("partial time", "close,20240328,11:3\n", dict(early_closes={20240328: "11:3"}), '"11:3" is not a time'),
    ("time past 24:00", "close,20240328,24:01\n", dict(early_closes={20240328: "24:01"}),
     '"24:01" is not a time'),
    ("time with seconds", "close,20240328,11:30:15\n", dict(early_closes={20240328: "11:30:15"}), None),
    ("malformed date", "holiday,2024-0-315\n", dict(holidays=["2024-0-315"]),
     'date "2024-0-315" is not a real date'),
    ("date without leading zeros", "holiday,2024-3-15\n", dict(holidays=["2024-3-15"]),
     'date "2024-3-15" is not a real date'),
    ("impossible month", "holiday,20241399\n", dict(holidays=[20241399]), 'date "20241399" is not a real date'),
    ("impossible day", "holiday,20230229\n", dict(holidays=["2023-02-29"]), "is not a real date"),
    ("date before the year 100", "holiday,00991231\n", dict(holidays=["00991231"]),
     'date "00991231" is not a real date'),
    ("date of nine digits", "holiday,100000101\n", dict(holidays=[100000101]),
     'date "100000101" is not a real date'),
    ("first and last dates in range", "holiday,01000101\nholiday,99991231\n",
     dict(holidays=["01000101", 99991231]), None),
    ("dashed date", "holiday,2024-03-15\n", dict(holidays=["2024-03-15"]), None),
]


@pytest.mark.parametrize("what,text,keywords,words", CALENDAR_TEXTS, ids=[c[0] for c in CALENDAR_TEXTS])
def test_calendar_texts_are_refused_alike_by_every_face(what, text, keywords, words, kutil):
    """The keywords, the calendar text and kutil bars --calendar accept the
    same calendars and refuse the same ones in the same words."""
    calendar_path = kutil.write_text("cal.csv", text)
    ticks = kutil.write_csv("ticks.csv", ["calendarDate", "time", "price", "volume"],
                            [[20240314, 90000, 1.0, 1.0]])
    done = kutil.run("bars", ticks, "--calendar", calendar_path, "--sessions", "09:00-15:00",
                     "--freq", "1m")
    if words is None:
        assert done.returncode == 0, done.stderr
        assert vokutil.Calendar(**keywords) == vokutil.Calendar.parse(text)
        return
    assert done.returncode == 2 and words in done.stderr, done.stderr
    with pytest.raises(ValueError, match=re.escape(words)):
        vokutil.Calendar.parse(text, "cal.csv")
    with pytest.raises(ValueError, match=re.escape(words)):
        vokutil.Calendar(**keywords)


def test_keyword_dates_in_every_form_are_the_same_date():
    want = vokutil.Calendar(holidays=[20240315])
    for day in ("20240315", "2024-03-15", datetime.date(2024, 3, 15), np.uint32(20240315),
                np.datetime64("2024-03-15"), datetime.datetime(2024, 3, 15, 9, 30)):
        assert vokutil.Calendar(holidays=[day]) == want, day
    with pytest.raises(TypeError, match="holidays"):
        vokutil.Calendar(holidays=[True])
    with pytest.raises(ValueError, match='early_closes: time "11:60:00" is not a time'):
        vokutil.Calendar(early_closes={20240315: 116000})
    assert vokutil.Calendar(early_closes={20240315: 113000}) == vokutil.Calendar(early_closes={20240315: "11:30"})


DATE_QUERIES = [
    ("next_trading_day", 20241399), ("previous_trading_day", "2024-02-30"), ("is_trading_day", 20240230),
    ("next_trading_day", "2024031"),
]


@pytest.mark.parametrize("query,date", DATE_QUERIES)
def test_an_invalid_date_raises_never_a_sentinel(query, date):
    with pytest.raises(ValueError, match="is not a real date"):
        getattr(vokutil.Calendar(), query)(date)


def test_no_trading_day_left_raises():
    with pytest.raises(ValueError, match="no trading day after 99991231"):
        vokutil.Calendar().next_trading_day(99991231)


WRONG_TYPES = [
    ("a path for calendar", dict(calendar="cal.csv", template="09:00-15:00"), TypeError,
     r"calendar: pass a Calendar, e\.g\. Calendar\.from_file\('cal\.csv'\)"),
    ("a template for calendar", dict(calendar=vokutil.SessionTemplate.parse("09:00-15:00"),
                                     template="09:00-15:00"), TypeError, "calendar: pass a Calendar"),
    ("a number for template", dict(template=9001500), TypeError, "template: pass a SessionTemplate"),
]


@pytest.mark.parametrize("what,keywords,error,words", WRONG_TYPES, ids=[c[0] for c in WRONG_TYPES])
def test_a_wrong_type_says_what_to_pass(what, keywords, error, words):
    ticks = {"calendarDate": [20240314], "time": [90000], "price": [1.0], "volume": [1.0]}
    with pytest.raises(error, match=words):
        vokutil.bars(ticks, freq="1m", **keywords)
    with pytest.raises(error, match=words):
        vokutil.trading_days_of(ticks, **{"calendar": vokutil.Calendar(), "template": "09:00-15:00",
                                          **keywords})


def test_freq_names_the_argument_and_lists_day():
    ticks = {"calendarDate": [20240314], "time": [90000], "price": [1.0], "volume": [1.0]}
    for form in (dict(template="09:00-15:00"), dict(sessions="09:00-15:00", trade_date=20240314)):
        with pytest.raises(ValueError, match=r"^freq: bar length '2q': unknown unit; valid frequencies: "
                                             r"1s, .*240m, day, or a whole number of seconds up to a day"):
            vokutil.bars(ticks, freq="2q", **form)


def _generated_calendar(rng: random.Random) -> vokutil.Calendar:
    weekend = rng.sample(["Sat", "Sun", "Fri"], rng.randint(0, 2))
    off = {["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"].index(d) for d in weekend}
    days = [20240301 + k for k in range(28) if datetime.date(2024, 3, 1 + k).weekday() not in off]
    picked = rng.sample(days, 7)
    return vokutil.Calendar(weekend=weekend, holidays=picked[:3],
                            early_closes={d: f"{rng.randint(10, 14)}:{rng.choice(['00', '30'])}"
                                          for d in picked[3:5]},
                            no_night=picked[5:6], special_sessions={picked[6]: "09:30-10:30,13:00-14:00"})


@pytest.mark.parametrize("seed", range(8))
def test_pickling_and_text_give_the_same_calendar(seed):
    calendar = _generated_calendar(random.Random(seed))
    again = pickle.loads(pickle.dumps(calendar))
    assert again == calendar and vokutil.Calendar.parse(calendar.text()) == calendar
    assert hash(again) == hash(calendar)
    assert again.trading_days(20240301, 20240331).tolist() == calendar.trading_days(20240301, 20240331).tolist()
    template = vokutil.SessionTemplate.parse("21:00-02:30,09:00-15:00; night=previous-calendar-day")
    assert pickle.loads(pickle.dumps(template)) == template and hash(template) == hash(str(template))
    assert calendar != vokutil.Calendar() and calendar != calendar.text()


def test_from_file_and_load_read_the_file(tmp_path):
    path = tmp_path / "cal.csv"
    path.write_text("weekend,Sat,Sun\nholiday,20240401\n")
    assert vokutil.Calendar.from_file(path) == vokutil.Calendar.load(str(path)) == vokutil.Calendar(holidays=[20240401])
    with pytest.raises(ValueError, match=r"cal\.csv:2: date"):
        path.write_text("weekend,Sat\nholiday,20240230\n")
        vokutil.Calendar.from_file(path)
    with pytest.raises(ValueError, match="cannot read"):
        vokutil.Calendar.from_file(tmp_path / "none.csv")


def test_trading_day_dates_span_the_days_sessions():
    calendar = vokutil.Calendar(holidays=[20240311])
    night = "21:00-02:30,09:00-15:00"
    assert calendar.trading_day_dates(20240312, night) == (20240308, 20240312)  # Friday's night, Monday a holiday
    assert calendar.trading_day_dates(20240313, "13:00-24:00") == (20240313, 20240314)
    assert calendar.trading_day_dates(20240311, night) is None


# --- bars under the named rules, on both forms -----------------------------------

DAY_TEMPLATES = ["21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00", "09:00-11:30,13:00-15:00",
                 "09:30-11:30,13:00-15:00,15:10-15:20"]
RULES = [dict(breaks=b, session_end=e, label=lab) for b in ("left-out", "next-slot")
         for e in ("last-slot", "next-slot") for lab in ("start", "end")]


def _day_ticks(rng: random.Random, sessions: dict, slots: dict) -> dict:
    """Ticks over one day's span: at session starts and ends, on slot edges, in
    breaks and anywhere, in time order."""
    spans = list(zip(sessions["startDate"], sessions["startTime"], sessions["endDate"], sessions["endTime"]))
    edges = list(zip(slots["endDate"], slots["endTime"]))
    moments = []
    for _ in range(150):
        start_date, start_time, end_date, end_time = rng.choice(spans)
        kind = rng.randrange(4)
        if kind == 0:
            moments.append((int(start_date), int(start_time)))
        elif kind == 1:
            moments.append((int(end_date), int(end_time)))
        elif kind == 2:
            moments.append(tuple(int(v) for v in rng.choice(edges)))
        else:
            second = rng.randrange(86400)
            moments.append((int(rng.choice([start_date, end_date])),
                            second // 3600 * 10000 + second // 60 % 60 * 100 + second % 60))
    first = (int(spans[0][0]), int(spans[0][1]))
    last = (int(spans[-1][2]), int(spans[-1][3]))
    moments = sorted(m for m in moments if first <= m <= last and m[1] < 240000)
    return {"calendarDate": np.array([m[0] for m in moments], np.uint32),
            "time": np.array([m[1] for m in moments], np.uint32),
            "price": np.array([100.0 + rng.randrange(50) for _ in moments]),
            "volume": np.array([float(rng.randrange(9)) for _ in moments])}


@pytest.mark.parametrize("seed", range(12))
def test_both_forms_give_the_same_bars_for_the_same_rules(seed):
    rng = random.Random(seed)
    template = vokutil.SessionTemplate.parse(rng.choice(DAY_TEMPLATES))
    calendar = vokutil.Calendar(**WEEKDAYS_OFF)
    day = 20240311 + rng.randrange(5)
    freq = rng.choice(["1m", "5m", "15m", "60m", "day"])
    sessions = calendar.sessions(day, template, output="numpy")
    ticks = _day_ticks(rng, sessions, calendar.slots(day, template, "1m", output="numpy"))
    one_day = dict(sessions=template.codes, trade_date=day, first_date=int(sessions["startDate"][0]))
    for rules in [{}] + RULES:
        got = vokutil.bars(ticks, freq=freq, **one_day, **rules, output="numpy", summary=True)[0]
        whole = vokutil.bars(ticks, freq=freq, calendar=calendar, template=template,
                             **(rules or dict(breaks="next-slot", session_end="next-slot")),
                             output="numpy", summary=True)[0]
        for name in ("tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags"):
            np.testing.assert_array_equal(got[name], whole[name], err_msg=f"{rules} {name}")


def test_the_rules_move_the_ticks_they_name():
    ticks = {"calendarDate": np.full(4, 20240313, np.uint32),
             "time": np.array([90000, 101500, 102000, 113000], np.uint32),
             "price": np.array([1.0, 2.0, 3.0, 4.0]), "volume": np.ones(4)}
    template = "09:00-10:15,10:30-11:30"
    cases = [({}, [90000, 101000, 112500], 3),  # the whole-history rules: the break's tick left out
             (dict(breaks="next-slot"), [90000, 101000, 103000, 112500], 4),
             (dict(breaks="next-slot", session_end="next-slot"), [90000, 103000], 3),
             (dict(label="end"), [90500, 101500, 113000], 3)]
    for rules, stamps, used in cases:
        got, summary = vokutil.bars(ticks, freq="5m", template=template, **rules, output="numpy", summary=True)
        assert got["time"].tolist() == stamps, rules
        assert summary.used == used, rules
    with pytest.raises(ValueError, match="breaks: 'skip' is not 'left-out' or 'next-slot'"):
        vokutil.bars(ticks, freq="5m", template=template, breaks="skip")
    with pytest.raises(ValueError, match="session_end: 'x' is not 'last-slot' or 'next-slot'"):
        vokutil.bars(ticks, freq="5m", sessions=template, trade_date=20240313, session_end="x")


def test_the_calendar_benchmark_runs():
    """Its smoke run only: the figures are in docs/PERFORMANCE.md."""
    import subprocess
    import sys
    from pathlib import Path

    bench = Path(__file__).resolve().parents[2] / "bench" / "python" / "bench_calendar.py"
    done = subprocess.run([sys.executable, str(bench), "--smoke"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "is_trading_day" in done.stdout and "ratio" in done.stdout


def test_pickles_of_the_former_calendar_class_still_load():
    """vokutil 1.2 pickled a Calendar as Calendar._of_state(state); loading
    one calls that with its state."""
    state = (0b1000001, [20240401], [(20240328, 1, 113000, ""), (20240329, 2, 0, ""),
                                     (20240330, 3, 0, "09:30-10:30")])
    want = vokutil.Calendar(holidays=[20240401], early_closes={20240328: "11:30"}, no_night=[20240329],
                            special_sessions={20240330: "09:30-10:30"})
    assert getattr(vokutil._bars.Calendar, "_of_state")(state) == want


@pytest.mark.parametrize("seed", range(3))
def test_each_rule_gives_kutils_bars_on_both_forms(seed, kutil):
    """kutil bars under --breaks, --session-end and --label, one day and with
    --calendar, against bars() under the same options on both forms."""
    from conftest import assert_same_columns, typed

    rng = random.Random(100 + seed)
    template = vokutil.SessionTemplate.parse(DAY_TEMPLATES[seed % len(DAY_TEMPLATES)])
    calendar = vokutil.Calendar(**WEEKDAYS_OFF)
    day = 20240312 + seed
    sessions = calendar.sessions(day, template, output="numpy")
    ticks = _day_ticks(rng, sessions, calendar.slots(day, template, "1m", output="numpy"))
    ticks["tradeDate"] = np.full(len(ticks["time"]), day, np.uint32)
    first = int(sessions["startDate"][0])
    names = ["tradeDate", "calendarDate", "time", "price", "volume"]
    path = kutil.write_csv("ticks.csv", names, zip(*(ticks[k].tolist() for k in names)))
    calendar_path = kutil.write_text("cal.csv", calendar.text())
    text = ",".join(str(c) for c in template.codes)
    for rules in RULES[:: 3 if seed else 1]:
        options = ["--breaks", rules["breaks"], "--session-end", rules["session_end"], "--label", rules["label"]]
        want = typed(kutil.table("bars", path, "--trade-date", day, "--first-date", first, "--sessions", text,
                                 "--freq", "5m", *options))
        assert len(want["time"]) > 0
        got = vokutil.bars(ticks, freq="5m", sessions=text, trade_date=day, first_date=first, **rules,
                           output="numpy")
        assert_same_columns(got, want)
        whole = vokutil.bars(ticks, freq="5m", calendar=calendar, template=template, **rules, output="numpy")
        want_whole = typed(kutil.table("bars", path, "--calendar", calendar_path, "--sessions", str(template),
                                       "--freq", "5m", *options))
        assert_same_columns({k: whole[k] for k in want_whole}, want_whole)
