#!/usr/bin/env python3
"""End-to-end tests of kutil: each group runs the tool on the small files in
data/ (or on files it writes from a table of named fields) and checks the rows
it writes, its messages and its exit status against expectations worked out
here independently of the library.

Usage: kutil_test.py --kutil PATH --rsvg-convert PATH --data DIR --group NAME
"""

import argparse
import csv
import datetime as dt
import io
import os
import pty
import resource
import stat
import struct
import threading
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ARGS = None  # set in main()

TRADE_DATE = "20240314"
NIGHT_DATE = "20240313"
BAR_HEADER = "tradeDate,calendarDate,time,open,high,low,close,volume,flags,firstSeq,lastSeq"
# The trading day of ticks.csv: a night session over midnight, one day session.
NIGHT_DAY = ["--trade-date", TRADE_DATE, "--first-date", NIGHT_DATE, "--resume-date", TRADE_DATE,
             "--sessions", "21:00-02:30,09:00-10:15"]
NIGHT_SESSIONS = [(dt.datetime(2024, 3, 13, 21, 0), dt.datetime(2024, 3, 14, 2, 30)),
                  (dt.datetime(2024, 3, 14, 9, 0), dt.datetime(2024, 3, 14, 10, 15))]
SVG_NS = "{http://www.w3.org/2000/svg}"
UP, DOWN = "#1a9850", "#d73027"
EXIT_INPUT = 2


# --- running kutil ---------------------------------------------------------

def data(name):
    return os.path.join(ARGS.data, name)


def run(*args, status=0, stdin=None):
    """Runs kutil and checks its exit status; returns (stdout, stderr)."""
    proc = subprocess.run([ARGS.kutil, *args], input=stdin, capture_output=True, text=True)
    if proc.returncode != status:
        raise AssertionError(f"kutil {' '.join(args)}: exit status {proc.returncode}, expected {status}\n"
                             f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
    return proc.stdout, proc.stderr


def run_with_tty_stderr(*args):
    """Runs kutil with standard error on a terminal; returns (stdout, stderr)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([ARGS.kutil, *args], stdout=subprocess.PIPE, stderr=follower)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal closes with the process
            break
        if not chunk:
            break
        chunks.append(chunk)
    stdout = proc.stdout.read().decode()
    proc.wait()
    os.close(leader)
    if proc.returncode != 0:
        raise AssertionError(f"kutil {' '.join(args)}: exit status {proc.returncode}")
    return stdout, b"".join(chunks).decode(errors="replace")


def run_on_one_tty(*args):
    """Runs kutil with standard output and standard error on one terminal;
    returns what the terminal showed."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([ARGS.kutil, *args], stdout=follower, stderr=follower)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    proc.wait()
    os.close(leader)
    if proc.returncode != 0:
        raise AssertionError(f"kutil {' '.join(args)}: exit status {proc.returncode}")
    return b"".join(chunks).decode(errors="replace")


def peak_memory_kib(*args):
    """Runs kutil and returns its exit status and peak resident memory in KiB."""
    proc = subprocess.Popen([ARGS.kutil, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise AssertionError(f"kutil {' '.join(args)}: exit status {proc.returncode}\n{err.decode()}")
    return usage.ru_maxrss


def rows(text):
    """The CSV rows of kutil's output as dictionaries."""
    return list(csv.DictReader(io.StringIO(text)))


# --- expectations ----------------------------------------------------------

def slot_grid(sessions, seconds):
    """Slots [start, end) of `seconds` each over the sessions, the last of a
    session cut at its end."""
    slots = []
    for start, end in sessions:
        t = start
        while t < end:
            nxt = min(t + dt.timedelta(seconds=seconds), end)
            slots.append((t, nxt))
            t = nxt
    return slots


def place(moment, slots):
    """The slot index of a moment: the slot that holds it, a moment between
    two sessions going to the next slot; None before the first slot or from
    the end of the last on."""
    if moment < slots[0][0]:
        return None
    for i, (_, end) in enumerate(slots):
        if moment < end:
            return i
    return None


def moment(calendar_date, hhmmss):
    return dt.datetime.strptime(calendar_date + hhmmss.zfill(6), "%Y%m%d%H%M%S")


def stamp(t):
    return t.strftime("%Y%m%d"), t.strftime("%H%M%S")


def data_text(name):
    with open(data(name)) as f:
        return f.read()


def read_data_csv(name):
    with open(data(name)) as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def expected_tick_bars(sessions, seconds):
    """The bars of ticks.csv: one per slot with ticks, open the first price,
    close the last, extremes, summed volume, stamped with the slot start."""
    slots = slot_grid(sessions, seconds)
    groups = {}
    for tick in read_data_csv("ticks.csv"):
        i = place(moment(tick["calendarDate"], tick["time"]), slots)
        if i is not None:
            groups.setdefault(i, []).append((float(tick["price"]), float(tick["volume"])))
    bars = []
    for i in sorted(groups):
        prices = [p for p, _ in groups[i]]
        date, time = stamp(slots[i][0])
        bars.append(dict(calendarDate=date, time=time, open=prices[0], high=max(prices), low=min(prices),
                         close=prices[-1], volume=sum(v for _, v in groups[i])))
    return bars


class KutilCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def assertBars(self, got, expected, fields=("open", "high", "low", "close", "volume")):
        self.assertEqual(len(got), len(expected), f"bars: {got}")
        for i, (g, e) in enumerate(zip(got, expected)):
            for key, value in e.items():
                if key in fields:
                    self.assertEqual(float(g[key]), value, f"bar {i} field {key}: {g}")
                else:
                    self.assertEqual(g[key], str(value), f"bar {i} field {key}: {g}")


# --- sessions --------------------------------------------------------------

class Sessions(KutilCase):
    def test_night_session_joined_over_midnight(self):
        expected = [("20240313", "210000", "20240314", "023000"), ("20240314", "090000", "20240314", "101500"),
                    ("20240314", "103000", "20240314", "113000"), ("20240314", "133000", "20240314", "150000")]
        # Codes and ranges are two spellings of the same sessions; spaces around
        # a range and its dash are dropped, as in a calendar's session template.
        for sessions in ("21002400,230,9001015,10301130,13301500", "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                         " 21:00 - 02:30 ,09:00-10:15, 10:30 -11:30,13:30- 15:00 "):
            with self.subTest(sessions=sessions):
                out, err = run("sessions", "--trade-date", TRADE_DATE, "--first-date", NIGHT_DATE,
                               "--resume-date", TRADE_DATE, "--sessions", sessions)
                got = [(r["startDate"], r["startTime"], r["endDate"], r["endTime"]) for r in rows(out)]
                self.assertEqual(got, expected)
                self.assertTrue(all(r["tradeDate"] == TRADE_DATE for r in rows(out)))
                self.assertEqual(err, "")

    def test_slots(self):
        cases = [
            # (first date, sessions, freq, expected slots as (startDate, start, endDate, end))
            (TRADE_DATE, "09:00-10:15", "30m", [("20240314", "090000", "20240314", "093000"),
                                    ("20240314", "093000", "20240314", "100000"),
                                    ("20240314", "100000", "20240314", "101500")]),
            (NIGHT_DATE, "21:00-02:30", "60m", [("20240313", "210000", "20240313", "220000"),
                                    ("20240313", "220000", "20240313", "230000"),
                                    ("20240313", "230000", "20240314", "000000"),
                                    ("20240314", "000000", "20240314", "010000"),
                                    ("20240314", "010000", "20240314", "020000"),
                                    ("20240314", "020000", "20240314", "023000")]),
        ]
        for first_date, sessions, freq, expected in cases:
            with self.subTest(sessions=sessions, freq=freq):
                out, _ = run("sessions", "--trade-date", TRADE_DATE, "--first-date", first_date,
                             "--sessions", sessions, "--freq", freq)
                got = [(r["startDate"], r["startTime"], r["endDate"], r["endTime"]) for r in rows(out)]
                self.assertEqual(got, expected)
                self.assertEqual([r["slot"] for r in rows(out)], [str(i) for i in range(len(expected))])

    def test_dates_are_written_with_eight_digits(self):
        # A year before 1000 keeps its leading zero, so the dates read back.
        out, _ = run("sessions", "--trade-date", "09990104", "--sessions", "09:00-10:15", "--quiet")
        self.assertEqual([(r["tradeDate"], r["startDate"], r["endDate"]) for r in rows(out)],
                         [("09990104", "09990104", "09990104")])

    def test_slots_of_every_length_are_the_grid(self):
        for freq, seconds in (("1m", 60), ("90s", 90), ("7min", 420), ("7m", 420), ("1h30m", 5400),
                              ("86399s", 86399)):
            with self.subTest(freq=freq):
                out, _ = run("sessions", *NIGHT_DAY, "--freq", freq)
                got = [(r["startDate"], r["startTime"], r["endDate"], r["endTime"]) for r in rows(out)]
                self.assertEqual(got, [stamp(a) + stamp(b) for a, b in slot_grid(NIGHT_SESSIONS, seconds)])

    def test_table_format_aligns_columns(self):
        out, _ = run("sessions", *NIGHT_DAY, "--format", "table")
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["session", "tradeDate", "startDate", "startTime", "endDate", "endTime"])
        self.assertEqual(len(lines), 3)
        self.assertEqual(len({len(line) for line in lines}), 1, out)  # right-aligned to one width
        self.assertEqual(lines[1].split(), ["0", TRADE_DATE, NIGHT_DATE, "210000", TRADE_DATE, "023000"])


# --- bars from ticks ---------------------------------------------------------

class Bars(KutilCase):
    def test_one_bar_per_slot_with_ticks(self):
        # Names of the frequency list and other lengths, cut on the same grid.
        for freq, seconds in (("1m", 60), ("5m", 300), ("30s", 30), ("60m", 3600), ("90s", 90), ("7min", 420),
                              ("1h30m", 5400), ("60s", 60)):
            with self.subTest(freq=freq):
                out, err = run("bars", data("ticks.csv"), *NIGHT_DAY, "--freq", freq)
                got = rows(out)
                self.assertBars(got, expected_tick_bars(NIGHT_SESSIONS, seconds))
                self.assertTrue(all(r["tradeDate"] == TRADE_DATE and r["flags"] == "16" for r in got))
                # The tick before 21:00 and the one at 10:15 lie outside the slots.
                self.assertIn("left out 2 ticks outside the slots", err)
                self.assertIn("line 2", err)

    def test_midnight_and_gap(self):
        got = rows(run("bars", data("ticks.csv"), *NIGHT_DAY)[0])
        by_stamp = {(r["calendarDate"], r["time"]): r for r in got}
        # 23:59:59 stays in the last slot of the evening; 00:00:00 opens the
        # first slot of the new calendar date.
        self.assertEqual(by_stamp[(NIGHT_DATE, "235900")]["close"], "3511")
        self.assertEqual(by_stamp[(TRADE_DATE, "000000")]["open"], "3512")
        # The ticks at the night's end and before 09:00 belong to the 09:00 bar.
        self.assertEqual(by_stamp[(TRADE_DATE, "090000")]["open"], "3506")
        self.assertEqual(by_stamp[(TRADE_DATE, "090000")]["volume"], "5")

    def test_day_bar(self):
        # The day bar has the columns of the other bars, stamped with the first
        # session's start, or with --label end the last session's end.
        bars = expected_tick_bars(NIGHT_SESSIONS, 60)
        values = dict(open=bars[0]["open"], high=max(b["high"] for b in bars), low=min(b["low"] for b in bars),
                      close=bars[-1]["close"], volume=sum(b["volume"] for b in bars), flags=16, firstSeq=-1,
                      lastSeq=-1)
        cases = [([], dict(calendarDate=NIGHT_DATE, time="210000")),
                 (["--label", "end"], dict(calendarDate=TRADE_DATE, time="101500"))]
        for extra, stamp in cases:
            with self.subTest(extra=extra):
                out, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--day", *extra)
                self.assertEqual(out.splitlines()[0], BAR_HEADER)
                self.assertBars(rows(out), [dict(tradeDate=TRADE_DATE, **stamp, **values)])

    def test_day_bars_fold_into_periods(self):
        # kutil period reads the day bars of --day by their tradeDate.
        out, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--day")
        path = self.write("day.csv", out)
        week, _ = run("period", path, "--freq", "week")
        bar = rows(out)[0]
        self.assertEqual(rows(week), [{"date": TRADE_DATE, **{k: bar[k] for k in ("open", "high", "low", "close",
                                                                                   "volume")}}])

    def test_output_file_and_table(self):
        out, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "-o", self.path("bars.csv"))
        self.assertEqual(out, "")
        with open(self.path("bars.csv")) as f:
            csv_text = f.read()
        table, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--format", "table")
        # The same cells, aligned.
        self.assertEqual([line.split() for line in table.splitlines()],
                         [line.split(",") for line in csv_text.splitlines()])

    def test_standard_input(self):
        out, _ = run("bars", "-", *NIGHT_DAY, stdin=data_text("ticks.csv"))
        self.assertEqual(out, run("bars", data("ticks.csv"), *NIGHT_DAY)[0])


# --- coarsening second bars --------------------------------------------------

class Coarsen(KutilCase):
    SESSIONS = ["--trade-date", TRADE_DATE, "--sessions", "09:00-09:10,09:20-09:30"]

    def test_five_minute_bars_from_second_bars(self):
        out, err = run("bars", "--coarsen", data("secbars.csv"), *self.SESSIONS, "--freq", "5m")
        # 08:59:59 is before the first slot and 09:30:00 after the last: left
        # out. 09:15:00 lies between the sessions and joins the 09:20 bar.
        self.assertBars(rows(out), [
            dict(time="090000", open=10, high=11, low=9.5, close=10.9, volume=10, flags=16, firstSeq=1, lastSeq=4),
            dict(time="090500", open=10.9, high=10.9, low=10.0, close=10.1, volume=11, flags=16, firstSeq=6,
                 lastSeq=12),
            dict(time="092000", open=10.1, high=10.3, low=10.1, close=10.25, volume=3, flags=16, firstSeq=13,
                 lastSeq=15),
            dict(time="092500", open=10.25, high=10.25, low=9.9, close=9.95, volume=8, flags=16, firstSeq=16,
                 lastSeq=20),
        ], fields=("open", "high", "low", "close", "volume"))
        self.assertIn("left out 2 bars outside the slots", err)

    def test_chained_runs_agree_with_one(self):
        # One-minute bars written by kutil, coarsened to five minutes, are the
        # five-minute bars of the ticks.
        minute, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--freq", "1m")
        self.write("minute.csv", minute)
        chained, _ = run("bars", "--coarsen", self.path("minute.csv"), *NIGHT_DAY, "--freq", "5m")
        direct, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--freq", "5m")
        self.assertEqual(chained, direct)

    def test_day_bar(self):
        # Numbered bars give the day bar the first and last sequence number.
        out, _ = run("bars", "--coarsen", data("secbars.csv"), *self.SESSIONS, "--freq", "5m", "--day")
        self.assertBars(rows(out), [dict(tradeDate=TRADE_DATE, calendarDate=TRADE_DATE, time="090000", open=10,
                                         high=11, low=9.5, close=9.95, volume=32, flags=16, firstSeq=1,
                                         lastSeq=20)])


# --- the raw buffer ----------------------------------------------------------

def pack_buffer(name, path, layout):
    """Writes the entries of data/name as a raw buffer of `layout`. The twelve
    bytes the library does not read hold a pattern, not zeros."""
    pad = b"\xab" * 12
    with open(path, "wb") as f:
        for e in read_data_csv(name):
            n = {k: int(v) if layout == 50 or k in ("firstSeq", "lastSeq", "volume", "cumVolume", "flag")
                 else float(v) for k, v in e.items()}
            if layout == 50:
                f.write(pad + struct.pack("<10ib", n["firstSeq"], n["lastSeq"], n["open"], n["high"], n["low"],
                                          n["close"], n["volumeHigh"], n["volumeLow"], n["cumHigh"], n["cumLow"],
                                          n["flag"]))
            else:
                f.write(pad + struct.pack("<2i4d2ib", n["firstSeq"], n["lastSeq"], n["open"], n["high"], n["low"],
                                          n["close"], n["volume"], n["cumVolume"], n["flag"]))
    return path


def minute(i):
    """hhmmss of the i-th one-minute slot from 09:00."""
    return f"09{i:02d}00"


class Buffer(KutilCase):
    DAY = ["--trade-date", TRADE_DATE, "--sessions", "09:00-09:10"]

    def setUp(self):
        super().setUp()
        self.b50 = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)
        self.b74 = pack_buffer("buffer74.csv", self.path("b74.bin"), 74)

    def expected50(self, zero_based=False):
        bars = []
        for i, e in enumerate(read_data_csv("buffer50.csv")):
            first, last = int(e["firstSeq"]), int(e["lastSeq"])
            if first == 0 and last == 0:
                continue  # no trading in this slot
            if zero_based:
                first, last = first - (first > 0), last - (last > 0)
            bars.append(dict(time=minute(i), open=int(e["open"]) / 100, high=int(e["high"]) / 100,
                             low=int(e["low"]) / 100, close=int(e["close"]) / 100,
                             volume=(int(e["volumeHigh"]) * 10000 + int(e["volumeLow"])) / 10000,
                             flags=int(e["flag"]) - 32, firstSeq=first, lastSeq=last))
        return bars

    def test_layout50(self):
        for zero_based in (False, True):
            with self.subTest(zero_based=zero_based):
                out, err = run("buffer", self.b50, "--layout", "50", "--price-divisor", "100", *self.DAY,
                               *(["--zero-based"] if zero_based else []))
                self.assertBars(rows(out), self.expected50(zero_based))
                self.assertEqual(err, "")

    def test_entry_range_and_slot_offset(self):
        # Entries 2 to 4 read as slots 5 to 7.
        out, _ = run("buffer", self.b50, "--layout", "50", "--price-divisor", "100", "--from", "2", "--to", "5",
                     "--slot-offset", "3", *self.DAY)
        expected = [dict(b, time=minute(int(b["time"][2:4]) + 3)) for b in self.expected50()[1:4]]
        self.assertBars(rows(out), expected)

    def test_filter_keeps_real_bars(self):
        base = ["buffer", self.b50, "--layout", "50", "--price-divisor", "100", *self.DAY]
        every = rows(run(*base)[0])
        self.assertEqual([(r["time"], r["flags"]) for r in every],
                         [("090000", "16"), ("090200", "0"), ("090300", "2"), ("090400", "16"), ("090500", "24")])
        # The faked bars go; the 0x02 of the one at 09:03 marks the bar opened
        # at 09:00, and a real bar with 0x08 but not 0x01 gains 0x01.
        real = rows(run(*base, "--filter")[0])
        self.assertEqual([(r["time"], r["flags"]) for r in real], [("090000", "18"), ("090400", "16"),
                                                                    ("090500", "25")])
        # Otherwise a bar is its start bar.
        self.assertEqual(dict(real[0], flags="16"), every[0])
        # --min-index 1 leaves out the bar opened by the first real bar.
        late = rows(run(*base, "--filter", "--min-index", "1")[0])
        self.assertEqual([r["time"] for r in late], ["090400", "090500"])

    def test_layout74_value_form_fills_empty_slots(self):
        out, _ = run("buffer", self.b74, "--layout", "74", "--fill", "9.5", *self.DAY)
        # Empty entries become bars at the last close with no volume; volumes
        # come from the cumulative volume.
        self.assertBars(rows(out), [
            dict(time="090000", open=10.5, high=10.75, low=10.25, close=10.5, volume=500),
            dict(time="090100", open=10.5, high=10.5, low=10.5, close=10.5, volume=0, flags=0),
            dict(time="090200", open=10.5, high=11, low=10.5, close=10.75, volume=300),
            dict(time="090300", open=10.75, high=10.75, low=10.75, close=10.75, volume=0, flags=0),
            dict(time="090400", open=10.75, high=10.75, low=10.5, close=10.5, volume=100),
        ])

    def test_layout74_shared_form_skips_empty_slots(self):
        out, _ = run("buffer", self.b74, "--layout", "74", "--lot-size", "10", *self.DAY)
        got = rows(out)
        self.assertEqual([r["time"] for r in got], ["090000", "090200", "090400"])
        self.assertEqual([float(r["volume"]) for r in got], [5000, 3000, 1000])

    def test_entries_past_the_slots_fold_into_the_last_bar(self):
        # 86410 one-second entries on 86400 slots: more than one chunk of
        # entries streams, and the last ten fold into the bar of the last slot.
        count, slots = 86410, 86400
        path = self.path("long.bin")
        with open(path, "wb") as f:
            for i in range(count):
                f.write(b"\0" * 12 + struct.pack("<2i4d2ib", i + 1, i + 1, 100 + i % 7, 101 + i % 7, 99 + i % 7,
                                                 100.5 + i % 7, 1, i + 1, 48))
        out, _ = run("buffer", path, "--layout", "74", "--freq", "1s", "--trade-date", TRADE_DATE,
                     "--sessions", "00:00-24:00")
        got = rows(out)
        self.assertEqual(len(got), slots)
        for i in (0, 65535, 65536, slots - 2):
            self.assertEqual((got[i]["time"], float(got[i]["open"]), got[i]["firstSeq"]),
                             (stamp(dt.datetime(2024, 3, 14) + dt.timedelta(seconds=i))[1], 100 + i % 7,
                              str(i + 1)))
        last = got[-1]
        folded = range(slots - 1, count)
        self.assertEqual(last["time"], "235959")
        self.assertEqual(float(last["open"]), 100 + (slots - 1) % 7)
        self.assertEqual(float(last["close"]), 100.5 + (count - 1) % 7)
        self.assertEqual(float(last["high"]), max(101 + i % 7 for i in folded))
        self.assertEqual(float(last["volume"]), len(folded))
        self.assertEqual((last["firstSeq"], last["lastSeq"]), (str(slots), str(count)))


# --- period bars -------------------------------------------------------------

def period_key(freq, d):
    if freq == "week":  # weeks run Sunday to Saturday
        return d - dt.timedelta(days=(d.weekday() + 1) % 7)
    if freq == "month":
        return (d.year, d.month)
    if freq == "quarter":
        return (d.year, (d.month - 1) // 3)
    if freq == "halfyear":
        return (d.year, (d.month - 1) // 6)
    return d.year


def period_date(freq, d):
    """The date a bar opening a period gets: the first day of the quarter's
    or half-year's last month, December 1 for a year, else its own."""
    if freq == "quarter":
        return f"{d.year}{(d.month - 1) // 3 * 3 + 3:02d}01"
    if freq == "halfyear":
        return f"{d.year}{(d.month - 1) // 6 * 6 + 6:02d}01"
    if freq == "year":
        return f"{d.year}1201"
    return d.strftime("%Y%m%d")


def expected_periods(freq, days):
    bars, key = [], None
    for i, day in enumerate(days):
        d = dt.datetime.strptime(day["date"], "%Y%m%d").date()
        o, h, l, c, v = (float(day[k]) for k in ("open", "high", "low", "close", "volume"))
        if bars and period_key(freq, d) == key:
            bar = bars[-1]
            bar.update(close=c, volume=bar["volume"] + v, high=max(bar["high"], h), low=min(bar["low"], l))
        else:
            # The very first bar keeps its own date; later ones open their period.
            bars.append(dict(date=day["date"] if i == 0 else period_date(freq, d), open=o, high=h, low=l, close=c,
                             volume=v))
            key = period_key(freq, d)
    return bars


class Period(KutilCase):
    def test_every_period(self):
        days = read_data_csv("days.csv")
        for freq in ("week", "month", "quarter", "halfyear", "year"):
            with self.subTest(freq=freq):
                out, err = run("period", data("days.csv"), "--freq", freq)
                self.assertBars(rows(out), expected_periods(freq, days))
                self.assertEqual(err, "")

    def test_long_history(self):
        # Forty years of week days: one pass, the same folding.
        lines, d, n = ["date,open,high,low,close,volume"], dt.date(1984, 1, 2), 0
        days = []
        while d.year < 2024:
            if d.weekday() < 5:
                p = 100 + n % 37
                days.append(dict(date=d.strftime("%Y%m%d"), open=p, high=p + 2, low=p - 1 - n % 3, close=p + 1,
                                 volume=10 + n % 5))
                n += 1
            d += dt.timedelta(days=1)
        lines += [f"{x['date']},{x['open']},{x['high']},{x['low']},{x['close']},{x['volume']}" for x in days]
        self.write("long.csv", "\n".join(lines) + "\n")
        for freq in ("week", "quarter"):
            with self.subTest(freq=freq):
                out, _ = run("period", self.path("long.csv"), "--freq", freq)
                self.assertBars(rows(out), expected_periods(freq, [{k: str(v) for k, v in x.items()} for x in days]))


# --- the price ladder --------------------------------------------------------

class Ladder(KutilCase):
    COLUMNS = ("checkLower", "checkUpper", "lower", "upper", "tick", "bandLower", "bandUpper")

    def test_band_table(self):
        out, _ = run("ladder", "--table", data("bands.csv"), "10.03", "10.00", "9.99", "50.00", "10.05")
        got = {r["price"]: tuple(r[c] for c in self.COLUMNS) for r in rows(out)}
        self.assertEqual(got, {
            "10.03": ("10.00", "10.05", "10.00", "10.05", "0.05", "10.00", "50.00"),
            "10.00": ("10.00", "10.00", "9.99", "10.05", "0.05", "10.00", "50.00"),
            "9.99": ("9.99", "9.99", "9.98", "10.00", "0.01", "0.00", "10.00"),
            "50.00": ("50.00", "50.00", "49.95", "50.10", "0.10", "50.00", "open"),
            "10.05": ("10.05", "10.05", "10.00", "10.10", "0.05", "10.00", "50.00"),
        })

    def test_finer_prices(self):
        out, _ = run("ladder", "--table", data("bands.csv"), "--price-decimals", "3", "10.030", "60.000")
        got = [tuple(r[c] for c in self.COLUMNS) for r in rows(out)]
        self.assertEqual(got, [("10.000", "10.050", "10.000", "10.050", "0.050", "10.000", "50.000"),
                               ("60.000", "60.000", "59.900", "60.100", "0.100", "50.000", "open")])

    def test_fixed_tick_and_price_file(self):
        out, _ = run("ladder", "--tick", "0.05", "--prices", data("prices.csv"))
        got = [(r["price"], r["checkLower"], r["checkUpper"], r["tick"], r["bandLower"]) for r in rows(out)]
        self.assertEqual(got, [("10.03", "10.00", "10.05", "0.05", ""), ("10.00", "10.00", "10.00", "0.05", ""),
                               ("9.99", "9.95", "10.00", "0.05", ""), ("50.00", "50.00", "50.00", "0.05", "")])


# --- the chart ---------------------------------------------------------------

class Chart(KutilCase):
    def check_chart(self, svg_path, bars):
        """One candle per bar, in order, green when the close is at or above
        the open and red otherwise, and a volume bar each; then a real
        renderer must accept the file."""
        root = ET.parse(svg_path).getroot()
        self.assertEqual(root.tag, SVG_NS + "svg")
        candles = [g for g in root.iter(SVG_NS + "g") if g.get("class", "").startswith("candle ")]
        self.assertEqual(len(candles), len(bars))
        for candle, bar in zip(candles, bars):
            up = float(bar["close"]) >= float(bar["open"])
            colour = UP if up else DOWN
            self.assertEqual(candle.get("class"), "candle " + ("up" if up else "down"))
            body = candle.find(SVG_NS + "rect")
            wick = candle.find(SVG_NS + "line")
            self.assertEqual((body.get("fill"), wick.get("stroke")), (colour, colour))
        volumes = [r for r in root.iter(SVG_NS + "rect") if r.get("class", "").startswith("volume ")]
        self.assertEqual([v.get("fill") for v in volumes], [c.find(SVG_NS + "rect").get("fill") for c in candles])
        png = svg_path + ".png"
        subprocess.run([ARGS.rsvg_convert, "-o", png, svg_path], check=True)
        with open(png, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", header[16:24])
        self.assertEqual((width, height), (round(float(root.get("width"))), round(float(root.get("height")))))

    def test_bars_chart(self):
        svg = self.path("bars.svg")
        out, _ = run("bars", data("ticks.csv"), *NIGHT_DAY, "--svg", svg)
        got = rows(out)
        self.assertIn("up", {("up" if float(r["close"]) >= float(r["open"]) else "down") for r in got})
        self.assertIn("down", {("up" if float(r["close"]) >= float(r["open"]) else "down") for r in got})
        self.check_chart(svg, got)

    def test_period_chart(self):
        svg = self.path("weeks.svg")
        out, _ = run("period", data("days.csv"), "--freq", "week", "--svg", svg)
        self.check_chart(svg, rows(out))

    def test_buffer_chart(self):
        path = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)
        svg = self.path("buffer.svg")
        out, _ = run("buffer", path, "--layout", "50", "--trade-date", TRADE_DATE, "--sessions", "09:00-09:10",
                     "--svg", svg)
        self.check_chart(svg, rows(out))

    def test_title_is_escaped(self):
        name = self.write("a&b<c>.csv", data_text("days.csv"))
        svg = self.path("t.svg")
        run("period", name, "--freq", "month", "--svg", svg)
        title = ET.parse(svg).getroot().find(SVG_NS + "title").text
        self.assertIn("a&b<c>.csv", title)


# --- bad input ---------------------------------------------------------------

class Errors(KutilCase):
    def check_refused(self, args, message_parts, status=EXIT_INPUT, stdin=None):
        out, err = run(*args, status=status, stdin=stdin)
        for part in message_parts:
            self.assertIn(part, err)
        return out, err

    def test_the_shared_table_of_rule_cases(self):
        """The cases that the library's and the Python package's tests run too:
        accepted by all, or refused with the same words after kutil's prefix."""
        day = ["--trade-date", TRADE_DATE, "--sessions", "9001015"]
        with open(data("face_rules.txt")) as f:
            cases = [[c.strip() for c in line.split("|")] for line in f if line.strip() and line[0] != "#"]
        for kind, given, words in cases:
            with self.subTest(kind=kind, given=given):
                if kind == "bands":
                    rows = [b.split(":") for b in given.split(",")]
                    table = self.write("bands.csv", "lower,upper,tick\n" + "".join(
                        f"{lo},{'' if up == 'open' else up},{tick}\n" for lo, up, tick in rows))
                    args = ["ladder", "--table", table, "--decimals", "0", "1"]
                elif kind == "daybar":
                    bar = given.replace(":", ",")
                    args = ["period", self.write("d.csv", f"date,open,high,low,close,volume\n20240105,{bar}\n"),
                            "--freq", "week"]
                elif kind == "length":
                    args = ["sessions", *day, "--freq", given]
                else:
                    args = ["period", data("days.csv"), "--freq", given]
                if not words:
                    run(*args)
                    continue
                _, err = run(*args, status=EXIT_INPUT)
                self.assertTrue(err.splitlines()[0].endswith(words), err)

    def test_malformed_rows_name_file_line_and_field(self):
        ticks = data_text("ticks.csv").splitlines()
        cases = [
            # (what, replacement of line 4 of ticks.csv, message)
            ("price", "20240314,20240313,210030,abc,1", ":4: field 4 (price): 'abc' is not a finite number"),
            ("nan", "20240314,20240313,210030,nan,1", ":4: field 4 (price): 'nan' is not a finite number"),
            ("date", "20240314,20240231,210030,3500,1", ':4: field 2 (calendarDate): date "20240231" is not a real date'),
            ("time", "20240314,20240313,216030,3500,1", ":4: field 3 (time): '216030' is not a time of day"),
            ("volume", "20240314,20240313,210030,3500,-1", ":4: field 5 (volume): '-1' is negative"),
            ("fields", "20240314,20240313,210030,3500", ":4: expected 5 fields"),
            ("order", "20240314,20240313,205900,3500,1", ":4: time 20240314 20240313 205900 is earlier than"),
            ("trade date", "20240315,20240313,210030,3500,1", ":4: trading date 20240315 is not --trade-date"),
        ]
        for what, line, message in cases:
            with self.subTest(what=what):
                path = self.write("bad.csv", "\n".join(ticks[:3] + [line] + ticks[4:]) + "\n")
                out, err = self.check_refused(["bars", path, *NIGHT_DAY], [path + message])
                self.assertEqual(out, "")
                self.assertIn("nothing was written to the output", err)

    def test_error_after_complete_rows_keeps_only_those(self):
        ticks = data_text("ticks.csv").splitlines()
        # Line 10 breaks: the bars of the slots finished by line 9 are out, the
        # slot still open is not.
        path = self.write("late.csv", "\n".join(ticks[:9] + ["20240314,20240314,000001,x,2"] + ticks[10:]) + "\n")
        out, err = run("bars", path, *NIGHT_DAY, status=EXIT_INPUT)
        good = rows(run("bars", data("ticks.csv"), *NIGHT_DAY)[0])
        got = rows(out)
        # 21:00, 21:01 and 21:04 are done; 23:59 could still take ticks.
        self.assertEqual(got, good[:3])
        self.assertIn(":10: field 4 (price)", err)
        self.assertIn("the output holds only the 3 rows completed before the error", err)
        # A table holds its rows to align them, and still writes the complete ones.
        table, err = run("bars", path, *NIGHT_DAY, "--format", "table", status=EXIT_INPUT)
        self.assertEqual(len(table.splitlines()), 4)
        self.assertIn("3 rows completed", err)

    def test_period_error_keeps_finished_periods(self):
        days = data_text("days.csv").splitlines()
        path = self.write("days.csv", "\n".join(days[:12] + ["20240105,1,2,3"] + days[13:]) + "\n")
        out, err = run("period", path, "--freq", "week", status=EXIT_INPUT)
        finished = expected_periods("week", read_data_csv("days.csv")[:11])[:-1]  # the open week is not done
        self.assertBars(rows(out), finished)
        self.assertIn(":13: expected 6 fields", err)
        self.assertIn(f"the output holds only the {len(finished)} rows", err)

    def test_day_bars_out_of_order(self):
        path = self.write("days.csv", "date,open,high,low,close,volume\n20240105,1,2,1,2,3\n20240105,1,2,1,2,3\n")
        self.check_refused(["period", path, "--freq", "month"], [":3: date 20240105 does not come after 20240105"])

    def test_unknown_frequency_lists_the_valid_ones(self):
        lengths = "1s, 5s, 10s, 15s, 30s, 1m, 3m, 5m, 10m, 15m, 30m, 60m, 120m, 240m, day, or a whole number"
        cases = [
            (["bars", data("ticks.csv"), *NIGHT_DAY, "--freq", "7x"], ["--freq: bar length '7x'", lengths]),
            (["bars", data("ticks.csv"), *NIGHT_DAY, "--freq", "1.5s"], ["--freq: bar length '1.5s'", lengths]),
            (["period", data("days.csv"), "--freq", "fortnight"],
             ["unknown frequency", "week, month, quarter, halfyear, year"]),
            # A day is a bar of its own, not a length of slots.
            (["sessions", *NIGHT_DAY, "--freq", "day"], ["--freq: 'day' is a day, which has no bar slots"]),
            (["sessions", *NIGHT_DAY, "--freq", "86400s"], ["--freq: '86400s' is a day, which has no bar slots"]),
            (["bars", data("ticks.csv"), *NIGHT_DAY, "--freq", "1d"], ["--freq: '1d' is a day; give --day"]),
            (["sessions", *NIGHT_DAY, "--freq", "25h"], ["--freq: bar length '25h': more than a day"]),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                out, _ = self.check_refused(args, words)
                self.assertEqual(out, "")

    def test_missing_file_names_the_path(self):
        for args in (["bars", self.path("nope.csv"), *NIGHT_DAY], ["period", self.path("nope.csv"), "--freq", "week"],
                     ["buffer", self.path("nope.bin"), "--layout", "50", *NIGHT_DAY],
                     ["ladder", "--table", self.path("nope.csv"), "1.00"]):
            with self.subTest(command=args[0]):
                self.check_refused(args, [f"cannot open '{self.path('nope')}", "No such file or directory"])

    def test_buffer_range_beyond_the_file_is_refused(self):
        path = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)  # 6 entries, 318 bytes
        day = ["--trade-date", TRADE_DATE, "--sessions", "09:00-09:10"]
        cases = [
            (["--to", "7"], "is 318 bytes, 6 entries of layout 50 (53 bytes each); the range 0 to 7 needs 7 "
                            "entries, so nothing was read"),
            (["--from", "4", "--to", "3"], "--from 4 is after --to 3"),
            (["--layout", "74"], "is 318 bytes, not a whole number of entries of layout 74 (61 bytes each)"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                layout = [] if "--layout" in extra else ["--layout", "50"]
                out, err = self.check_refused(["buffer", path, *layout, *extra, *day], [message])
                self.assertEqual(out, "")
        # The whole range is fine, and so is a range that ends early in a longer file.
        run("buffer", path, "--layout", "50", "--to", "6", *day)
        run("buffer", path, "--layout", "50", "--to", "5", *day)

    def test_usage_errors(self):
        cases = [
            (["bars", data("ticks.csv"), "--sessions", "09:00-10:15"], "--trade-date is required"),
            (["sessions", *NIGHT_DAY[:2], "--sessions", "21000230"], '--sessions: sessions "21000230": session 21:00-02:30 ends before it starts'),
            (["sessions", *NIGHT_DAY[:2], "--sessions", "9:00-25:00"], '"9:00-25:00" is not a range hh:mm-hh:mm'),
            (["sessions", *NIGHT_DAY[:2], "--sessions", "abc"], '"abc" is neither hh:mm-hh:mm nor a session code'),
            (["sessions", "--trade-date", "2024031", "--sessions", "9001015"], "--trade-date: '2024031' is not a date"),
            (["buffer", data("ticks.csv"), "--layout", "51", *NIGHT_DAY], "--layout"),
            (["ladder", "--tick", "0.05"], "give the prices"),
            (["ladder", "--tick", "0.0000000001", "1"], "--tick: decimals: 10 is not within 0 to 9"),
            (["ladder", "--table", data("bands.csv"), "10.031"], "'10.031' is not a decimal number with at most 2"),
            (["frobnicate"], "kutil: unknown command 'frobnicate'; the commands are demo, sessions, bars"),
            ([], "A subcommand is required"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                out, _ = self.check_refused(args, [message])
                self.assertNotIn("tradeDate", out)

    def test_bad_spread_tables(self):
        header = "lower,upper,tick\n"
        cases = [
            ("0,10,0\n", ":2: field 3 (tick): '0' is not above 0"),
            ("10,5,1\n", ":2: field 2 (upper): '5' is not above the lower bound"),
            ("".join(f"{i},{i + 1},1\n" for i in range(17)), ":18: a spread table holds at most 16 bands"),
            ("0,x,1\n", ":2: field 2 (upper): 'x' is not a decimal number"),
            ("0,10,1\n30000000,,1\n", ":3: the band leaves the 32-bit range once scaled to --price-decimals 2"),
            # Bands in rising order, none overlapping the one before, the open one last.
            ("10,20,1\n0,10,1\n", ":3: field 1 (lower): '0' lies below the upper bound of the band before; bands "
                                    "must come in rising order and not overlap"),
            ("0,10,1\n5,20,1\n", ":3: field 1 (lower): '5' lies below the upper bound of the band before"),
            ("0,,1\n10,20,1\n", ":2: the open-ended band (no upper bound) must be the table's last"),
        ]
        for table, message in cases:
            with self.subTest(table=table[:20]):
                path = self.write("bands.csv", header + table)
                self.check_refused(["ladder", "--table", path, "--price-decimals", "2", "1"], [path + message])
        # A table from standard input is named as every other input is.
        self.check_refused(["ladder", "--table", "-", "1"], ["<stdin>:2: field 3 (tick): '0' is not above 0"],
                           stdin=header + "0,10,0\n")
        # Prices are multiplied up to the table's finer units.
        self.check_refused(["ladder", "--table", data("bands.csv"), "--decimals", "6", "--price-decimals", "0",
                            "5000"], ["price: '5000' leaves the 32-bit range"])

    def test_failed_run_writes_no_files(self):
        ticks = data_text("ticks.csv").splitlines()
        path = self.write("bad.csv", "\n".join(ticks[:3] + ["20240314,20240313,210030,abc,1"]) + "\n")
        svg, output = self.path("out.svg"), self.path("out.csv")
        _, err = run("bars", path, *NIGHT_DAY, "--svg", svg, "-o", output, status=EXIT_INPUT)
        self.assertFalse(os.path.exists(svg))
        self.assertFalse(os.path.exists(output))
        self.assertIn(f"no chart was written to '{svg}'", err)

    def test_help_succeeds(self):
        for args in (["--help"], ["bars", "--help"]):
            with self.subTest(args=args):
                out, _ = run(*args)
                self.assertIn("Usage", out)



# --- outputs that destroy nothing -------------------------------------------

class SafeOutputs(KutilCase):
    def setUp(self):
        super().setUp()
        self.ticks = self.write("ticks.csv", data_text("ticks.csv"))
        self.days = self.write("days.csv", data_text("days.csv"))

    def snapshot(self):
        return {name: open(self.path(name), "rb").read() for name in sorted(os.listdir(self.tmp.name))
                if os.path.isfile(self.path(name))}

    def test_a_symlink_swapped_while_the_input_is_read_changes_nothing(self):
        """-o names a link to a harmless file when the paths are checked; the link
        is swapped to the victim while kutil waits on its input (a FIFO, so no
        timing is involved). The output goes where the check found it."""
        harmless, victim, link = self.path("harmless.csv"), self.path("victim.csv"), self.path("out.csv")
        self.write("harmless.csv", "old\n")
        self.write("victim.csv", data_text("days.csv"))
        os.symlink(harmless, link)
        fifo = self.path("input.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([ARGS.kutil, "period", fifo, "--freq", "week", "-o", link],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        with open(fifo, "w") as feed:  # kutil has checked its paths: it is opening the input
            os.remove(link)
            os.symlink(victim, link)
            feed.write(data_text("days.csv"))
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        with open(victim) as f:
            self.assertEqual(f.read(), data_text("days.csv"))
        with open(harmless) as f:
            self.assertEqual(f.readline().strip(), "date,open,high,low,close,volume")
        self.assertEqual(sorted(n for n in os.listdir(self.tmp.name) if ".kutil-" in n), [])

    def test_an_output_name_of_254_bytes(self):
        name = self.path("d" * 250 + ".csv")
        run("period", self.days, "--freq", "week", "-o", name)
        with open(name) as f:
            self.assertEqual(f.readline().strip(), "date,open,high,low,close,volume")

    def test_a_file_size_limit_fails_the_write_and_leaves_no_temporary_file(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        output = self.path("limited.csv")
        proc = subprocess.run([ARGS.kutil, "period", self.days, "--freq", "week", "-o", output],
                              capture_output=True, text=True, preexec_fn=limit)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("File too large", proc.stderr)
        self.assertFalse(os.path.exists(output))
        self.assertEqual([n for n in os.listdir(self.tmp.name) if ".kutil-" in n], [])

    def test_dates_before_the_year_1000_read_back(self):
        days = self.write("early.csv", "date,open,high,low,close,volume\n01000101,1,2,1,2,3\n01000104,1,3,1,2,3\n")
        out, _ = run("period", days, "--freq", "month")
        self.assertEqual(out.splitlines()[1], "01000101,1,3,1,2,6")
        again = self.write("again.csv", out)
        self.assertEqual(run("period", again, "--freq", "year")[0].splitlines()[1], "01000101,1,3,1,2,6")
        # Seven digits stay ambiguous and are refused, as is a year before 100.
        for date in ("1000101", "00991231"):
            with self.subTest(date=date):
                bad = self.write("bad.csv", f"date,open,high,low,close,volume\n{date},1,2,1,2,3\n")
                self.assertIn("is not a real date", run("period", bad, "--freq", "month", status=EXIT_INPUT)[1])

    def test_an_output_naming_an_input_or_the_other_output_is_refused(self):
        os.link(self.ticks, self.path("hard.csv"))
        os.symlink(self.ticks, self.path("soft.csv"))
        prices = self.write("prices.csv", data_text("prices.csv"))
        buffer = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)
        bars = ["bars", self.ticks, *NIGHT_DAY]
        cases = [
            (bars + ["-o", self.ticks], "-o"),
            (bars + ["-o", os.path.join(self.tmp.name, ".", "ticks.csv")], "-o"),
            (bars + ["-o", self.path("hard.csv")], "-o"),
            (bars + ["-o", self.path("soft.csv")], "-o"),
            (bars + ["--svg", self.ticks], "--svg"),
            (bars + ["--coarsen", "-o", self.ticks], "-o"),
            (bars + ["-o", self.path("new.csv"), "--svg", self.path("new.csv")], "--svg"),
            (["period", self.days, "--freq", "week", "-o", self.days], "-o"),
            (["ladder", "--tick", "0.05", "--prices", prices, "-o", prices], "-o"),
            (["buffer", buffer, "--layout", "50", "--trade-date", TRADE_DATE, "--sessions", "09:00-09:10",
              "-o", buffer], "-o"),
        ]
        before = self.snapshot()
        for args, option in cases:
            with self.subTest(args=args[-3:]):
                _, err = run(*args, status=EXIT_INPUT)
                self.assertIn(f"kutil {args[0]}: {option} ", err)
                self.assertIn("is the same file as", err)
                self.assertIn("nothing was written", err)
                self.assertEqual(self.snapshot(), before)

    def test_a_failed_run_leaves_the_old_file_and_no_temporary(self):
        ticks = data_text("ticks.csv").splitlines()
        bad = self.write("bad.csv", "\n".join(ticks[:12] + ["20240314,20240314,090000,x,1"]) + "\n")
        out = self.write("out.csv", "old rows\n")
        svg = self.write("out.svg", "old chart\n")
        _, err = run("bars", bad, *NIGHT_DAY, "-o", out, "--svg", svg, status=EXIT_INPUT)
        self.assertIn(f"nothing was written to '{out}'", err)
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["bad.csv", "days.csv", "out.csv", "out.svg", "ticks.csv"])
        self.assertEqual((open(out).read(), open(svg).read()), ("old rows\n", "old chart\n"))

    def test_a_symlink_keeps_and_its_target_is_replaced(self):
        expected, _ = run("bars", self.ticks, *NIGHT_DAY)
        for option, name in (("-o", "real.csv"), ("--svg", "real.svg")):
            with self.subTest(option=option):
                real = self.write(name, "old\n")
                os.chmod(real, 0o640)
                link = self.path("link-" + name)
                os.symlink(name, link)
                out, _ = run("bars", self.ticks, *NIGHT_DAY, option, link)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
                written = open(real).read()
                if option == "-o":
                    self.assertEqual(written, expected)
                else:
                    self.assertEqual(ET.fromstring(written).tag, SVG_NS + "svg")

    def test_a_fifo_is_written_to_not_replaced(self):
        expected, _ = run("bars", self.ticks, *NIGHT_DAY)
        for option in ("-o", "--svg"):
            with self.subTest(option=option):
                fifo = self.path("pipe")
                os.mkfifo(fifo)
                got = []
                reader = threading.Thread(target=lambda: got.append(open(fifo).read()), daemon=True)
                reader.start()
                out, _ = run("bars", self.ticks, *NIGHT_DAY, option, fifo)
                reader.join(timeout=30)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                if option == "-o":
                    self.assertEqual(got, [expected])
                else:
                    self.assertEqual(out, expected)
                    self.assertTrue(got[0].startswith("<?xml") or "<svg" in got[0], got[0][:80])
                os.remove(fifo)

    def test_standard_output_by_name_and_svg_to_standard_output(self):
        expected, _ = run("bars", self.ticks, *NIGHT_DAY)
        # /dev/stdout is the test's own pipe here: written to, never replaced.
        out, _ = run("bars", self.ticks, *NIGHT_DAY, "-o", "/dev/stdout")
        self.assertEqual(out, expected)
        svg, _ = run("bars", self.ticks, *NIGHT_DAY, "-o", self.path("bars.csv"), "--svg", "-")
        self.assertEqual(ET.fromstring(svg).tag, SVG_NS + "svg")
        self.assertEqual(open(self.path("bars.csv")).read(), expected)
        _, err = run("bars", self.ticks, *NIGHT_DAY, "--svg", "-", status=EXIT_INPUT)
        self.assertIn("--svg (standard output) is the same file as -o (standard output)", err)


# --- inputs read by their header ---------------------------------------------

def reorder_ticks(header, delimiter=","):
    """ticks.csv with its columns in the order and under the names of `header`
    (names as in the file, in any case)."""
    table = read_data_csv("ticks.csv")
    canon = {name.strip().lower(): name for name in table[0]}
    lines = [delimiter.join(header)]
    for r in table:
        lines.append(delimiter.join(r.get(canon.get(h.strip().lower(), ""), "7") for h in header))
    return "\n".join(lines) + "\n"


class HeaderInput(KutilCase):
    def setUp(self):
        super().setUp()
        self.expected = run("bars", data("ticks.csv"), *NIGHT_DAY)[0]

    def bars(self, text, *extra, status=0):
        return run("bars", self.write("in.csv", text), *NIGHT_DAY, *extra, status=status)

    def test_columns_found_by_name(self):
        cases = [
            ("price and volume swapped", reorder_ticks(["tradeDate", "calendarDate", "time", "volume", "price"]), []),
            ("case, spaces, extra columns", reorder_ticks([" SYMBOL", "Price ", "TIME", "Volume", "calendardate",
                                                           "tradedate", "Exchange"]), []),
            ("byte-order mark and CRLF", "\ufeff" + data_text("ticks.csv").replace("\n", "\r\n"), []),
            ("semicolons", data_text("ticks.csv").replace(",", ";"), ["--delimiter", ";"]),
            ("tabs", data_text("ticks.csv").replace(",", "\t"), ["--delimiter", "tab"]),
            ("an exchange's names", "TradingDay,ActionDay,UpdateTime,LastPrice,Volume\n" +
             "".join(data_text("ticks.csv").splitlines(True)[1:]),
             ["--columns", "tradeDate=TradingDay,calendarDate=ActionDay,time=UpdateTime,price=LastPrice"]),
            ("no header", "".join(data_text("ticks.csv").splitlines(True)[1:]), ["--no-header"]),
        ]
        for what, text, extra in cases:
            with self.subTest(what=what):
                out, _ = self.bars(text, *extra)
                self.assertEqual(out, self.expected)

    def test_header_faults_are_named(self):
        cases = [
            (reorder_ticks(["tradeDate", "calendarDate", "time", "last", "volume"]), [],
             ["in.csv:1: the header has no column 'price'", "the columns found are 'tradeDate,calendarDate,time,last,volume'"]),
            ("".join(data_text("ticks.csv").splitlines(True)[1:]), [],
             ["in.csv:1: the first row '20240314,20240313,205958,3500,3' is data, not a header", "--no-header"]),
            (data_text("ticks.csv"), ["--columns", "prize=Last"], ["--columns: 'prize=Last' is not NAME=HEADER"]),
            (data_text("ticks.csv"), ["--delimiter", "|"], ["--delimiter: '|' is not one of"]),
        ]
        for text, extra, messages in cases:
            with self.subTest(extra=extra, first=text[:30]):
                out, err = self.bars(text, *extra, status=EXIT_INPUT)
                self.assertEqual(out, "")
                for message in messages:
                    self.assertIn(message, err)

    def test_times_with_fractions_and_colons(self):
        base = data_text("ticks.csv")
        for what, change in (("fraction", lambda t: t + ".500"), ("clock", lambda t: f"{t[:2]}:{t[2:4]}:{t[4:]}"),
                             ("clock with fraction", lambda t: f"{t[:2]}:{t[2:4]}:{t[4:]}.25")):
            with self.subTest(what=what):
                lines = base.splitlines()
                body = [",".join(f[:2] + [change(f[2])] + f[3:]) for f in (l.split(",") for l in lines[1:])]
                self.assertEqual(self.bars("\n".join([lines[0]] + body) + "\n")[0], self.expected)
        lines = base.splitlines()
        _, err = self.bars("\n".join(lines[:3] + ["20240314,20240313,2100,3503,1"]) + "\n", status=EXIT_INPUT)
        self.assertIn(":4: field 3 (time): '2100' is ambiguous: write '210000' for 21:00:00 or '002100' for "
                      "00:21:00", err)

    def test_every_input_reads_standard_input(self):
        buffer = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)
        args = ["--layout", "50", "--price-divisor", "100", "--trade-date", TRADE_DATE, "--sessions", "09:00-09:10"]
        with open(buffer, "rb") as f:
            piped = subprocess.run([ARGS.kutil, "buffer", "-", *args], stdin=f, capture_output=True, text=True)
        self.assertEqual((piped.returncode, piped.stdout), (0, run("buffer", buffer, *args)[0]))
        for command in ("bars", "buffer", "period"):
            with self.subTest(command=command):
                self.assertIn("'-': standard input", run(command, "--help")[0])
        self.assertIn("'-': standard input", run("ladder", "--help")[0])


# --- guards against runs that are almost surely wrong ------------------------

class Guards(KutilCase):
    def test_a_time_stamp_unit_that_makes_every_stamp_implausible_names_the_one_that_fits(self):
        calendar = self.write("calendar.csv", "weekend,Sat,Sun\n")
        seconds = [1710423000 + 60 * i for i in range(3)]  # Thursday 14 March 2024, 09:30 in New York
        cases = [
            # (factor of the stamps, --timestamp-unit, the unit named; None: taken)
            (10**6, [], "us"),
            (10**3, ["--timestamp-unit", "ns"], "ms"),
            (1, ["--timestamp-unit", "ms"], "s"),
            (10**3, ["--timestamp-unit", "ms"], None),
        ]
        for factor, unit, named in cases:
            with self.subTest(factor=factor, unit=unit):
                ticks = self.write("utc.csv", "timestamp,price,volume\n" +
                                   "".join(f"{s * factor},10,1\n" for s in seconds))
                args = ["bars", ticks, "--calendar", calendar, "--tz", "America/New_York", "--sessions",
                        "09:30-16:00", "--freq", "1m", *unit]
                if named is None:
                    self.assertEqual(len(rows(run(*args)[0])), 3)
                    continue
                out, err = run(*args, status=EXIT_INPUT)
                self.assertIn(f"--timestamp-unit: the time stamps read in {(unit or [None, 's'])[1]} fall outside "
                              f"1971 to 2200; they are plausible in {named}: give --timestamp-unit {named}", err)
                self.assertEqual(out, "")

    def test_every_tick_left_out_is_an_error(self):
        # The night session without --first-date: its slots lie a day late.
        out, err = run("bars", data("ticks.csv"), "--trade-date", TRADE_DATE, "--sessions", "21:00-02:30",
                       status=EXIT_INPUT)
        self.assertEqual(out, "")
        self.assertIn("every tick (19) lies outside the slots of the sessions", err)
        self.assertIn("is at 20240313 20:59:58, but the slots run from 20240314 21:00:00 to 20240315 02:30:00", err)
        self.assertIn("--first-date", err)

    def test_some_left_out_warn_with_where_strict_and_quiet(self):
        _, err = run("bars", data("ticks.csv"), *NIGHT_DAY)
        self.assertIn("left out 2 ticks outside the slots of the sessions, the first on line 2 (20240313 20:59:58), "
                      "the last on line 20 (20240314 10:15:00)", err)
        _, err = run("bars", data("ticks.csv"), *NIGHT_DAY, "--strict", status=EXIT_INPUT)
        self.assertIn("ticks.csv:2: the tick at 20240313 20:59:58 lies outside the slots of the sessions (--strict)", err)
        self.assertEqual(run("bars", data("ticks.csv"), *NIGHT_DAY, "--quiet")[1], "")

    def test_sessions_on_unexpected_dates_warn(self):
        # A Friday night session that ends before midnight dates the morning's
        # sessions a day later, on Saturday, unless --resume-date says Monday.
        friday = ["--trade-date", "20240318", "--first-date", "20240315", "--sessions", "21:00-23:00,09:00-10:15"]
        _, err = run("sessions", *friday)
        self.assertIn("session 1 (09:00:00) starts on 20240316, which is neither --first-date 20240315 nor "
                      "--resume-date 20240318", err)
        self.assertIn("starts on 20240316, a Saturday", err)
        self.assertEqual(run("sessions", *friday, "--quiet")[1], "")
        self.assertEqual(run("sessions", *NIGHT_DAY)[1], "")

    def test_buffer_entries_beyond_the_slots_are_counted(self):
        path = pack_buffer("buffer50.csv", self.path("b50.bin"), 50)
        day = ["--trade-date", TRADE_DATE, "--sessions", "09:00-09:10"]
        _, err = run("buffer", path, "--layout", "50", "--slot-offset", "6", *day)
        self.assertIn("2 entries lay beyond the 10 slots of the sessions and went into the last slot's bar; "
                      "that is many: are --freq and --slot-offset right?", err)
        self.assertEqual(run("buffer", path, "--layout", "50", *day)[1], "")

    def test_whole_text_inputs_have_a_size_limit(self):
        # A FIFO that goes on and on, as /dev/zero would: refused at the limit.
        fifo = self.path("endless.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([ARGS.kutil, "bars", data("ticks_oct2024.csv"), "--calendar", fifo,
                                 "--sessions", "09:00-15:00"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with open(fifo, "wb") as feed:
            chunk = bytes(1 << 20)
            try:
                for _ in range(200):
                    feed.write(chunk)
            except BrokenPipeError:
                pass
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, EXIT_INPUT)
        self.assertIn(b"holds more than 64 MiB", err)
        # A large sparse file is refused by its size, before it is read.
        sparse = self.path("sparse.csv")
        with open(sparse, "wb") as f:
            f.truncate(65 << 20)
        _, err = run("bars", data("ticks_oct2024.csv"), "--calendar", sparse, "--sessions", "09:00-15:00",
                     status=EXIT_INPUT)
        self.assertIn("holds more than 64 MiB", err)

    def test_an_empty_calendar_path_is_named(self):
        _, err = run("bars", data("ticks.csv"), "--calendar", "", "--sessions", "09:00-10:15", status=EXIT_INPUT)
        self.assertIn("--calendar: the calendar path is empty", err)
        self.assertNotIn("--trade-date", err)

    def test_bytes_that_are_not_utf8_are_escaped_in_messages(self):
        header = b"tradeDate,calendarDate,ti\xffme,price,volume\n"
        path = self.path("bad.csv")
        with open(path, "wb") as f:
            f.write(header)
        proc = subprocess.run([ARGS.kutil, "bars", path, *NIGHT_DAY], capture_output=True)
        self.assertEqual(proc.returncode, EXIT_INPUT)
        self.assertIn(b"ti\\xffme", proc.stderr)
        proc.stderr.decode("utf-8")  # nothing raw: the whole message is UTF-8
        calendar = self.path("cal.csv")
        with open(calendar, "wb") as f:
            f.write(b"root:x:0:0:\x1b[31mroot\xfe:/root:/bin/bash\n")
        proc = subprocess.run([ARGS.kutil, "bars", data("ticks_oct2024.csv"), "--calendar", calendar,
                               "--sessions", "09:00-15:00"], capture_output=True)
        self.assertEqual(proc.returncode, EXIT_INPUT)
        self.assertNotIn(b"\x1b", proc.stderr)
        self.assertIn(b"\\x1b[31mroot\\xfe", proc.stderr)
        # A long line is echoed as a bounded excerpt.
        with open(calendar, "wb") as f:
            f.write(b"x" * 100000 + b"\n")
        proc = subprocess.run([ARGS.kutil, "bars", data("ticks_oct2024.csv"), "--calendar", calendar,
                               "--sessions", "09:00-15:00"], capture_output=True)
        self.assertEqual(proc.returncode, EXIT_INPUT)
        self.assertLess(len(proc.stderr.splitlines()[0]), 2100)

    def test_buffer_of_the_other_layout_is_refused(self):
        # 53 entries of layout 74 are 3233 bytes, 61 entries of layout 50 too.
        path = self.path("b74.bin")
        with open(path, "wb") as f:
            for i in range(53):
                f.write(b"\0" * 12 + struct.pack("<2i4d2ib", i + 1, i + 1, 10.5, 10.75, 10.25, 10.5, 5, 5 * i, 48))
        day = ["--trade-date", TRADE_DATE, "--sessions", "09:00-11:00"]
        self.assertEqual(len(rows(run("buffer", path, "--layout", "74", *day)[0])), 53)
        out, err = run("buffer", path, "--layout", "50", *day, status=EXIT_INPUT)
        self.assertIn("the layout is probably wrong: is it layout 74?", err)

    def test_buffer_entries_that_cannot_be_bars(self):
        nan = float("nan")
        entries = [(1, 1, 10, 11, 9, 10), (2, 2, nan, 11, 9, 10), (3, 3, 10, 11, 9, 12), (4, 4, 10, 11, 9, 10),
                   (5, 5, 10, 11, 9, 10)]
        path = self.path("bad.bin")
        with open(path, "wb") as f:
            for first, last, o, h, l, c in entries:
                f.write(b"\0" * 12 + struct.pack("<2i4d2ib", first, last, o, h, l, c, 1, first, 48))
        day = ["--trade-date", TRADE_DATE, "--sessions", "09:00-09:10"]
        out, err = run("buffer", path, "--layout", "74", *day)
        self.assertEqual([r["time"] for r in rows(out)], ["090000", "090200", "090300", "090400"])
        self.assertNotIn("nan", out)
        self.assertIn("2 of the 5 entries with trading are not plausible bars (the first at 09:01:00: field open: "
                      "not a finite number)", err)
        run("buffer", path, "--layout", "74", *day, "--strict", status=EXIT_INPUT)

    def test_ladder_refuses_wrapping_and_marks_steps_off_the_table(self):
        _, err = run("ladder", "--tick", "1", "--", "-2147483648", status=EXIT_INPUT)
        self.assertIn("price: '-2147483648': the next price down leaves the 32-bit range", err)
        table = self.write("bands.csv", "lower,upper,tick\n0,10.03,0.02\n10.03,50.00,0.05\n50.00,,0.10\n")
        got = {r["price"]: (r["upper"], r["offTable"]) for r in rows(run("ladder", "--table", table, "10.02",
                                                                          "10.00", "10.08")[0])}
        # 10.02 steps up by its band's 0.02 to 10.04, which the 0.05 band from 10.03 does not hold.
        self.assertEqual(got, {"10.02": ("10.04", "upper"), "10.00": ("10.02", ""), "10.08": ("10.13", "")})

    def test_bar_files_need_open_and_close_within_the_range(self):
        secbars = "tradeDate,calendarDate,time,open,high,low,close,volume\n20240314,20240314,090000,9,10.5,9.5,10,5\n"
        days = "date,open,high,low,close,volume\n20240105,1,2,1,2.5,3\n"
        cases = [
            (["bars", "--coarsen", self.write("s.csv", secbars), "--trade-date", TRADE_DATE, "--sessions",
              "09:00-09:10"], "s.csv:2: open 9 is below low 9.5"),
            (["period", self.write("d.csv", days), "--freq", "week"], "d.csv:2: close 2.5 is above high 2"),
        ]
        for args, message in cases:
            with self.subTest(command=args[0]):
                self.assertIn(message, run(*args, status=EXIT_INPUT)[1])


# --- output that reads back ----------------------------------------------------

class Readback(KutilCase):
    def test_numbers_in_plain_notation(self):
        days = self.write("d.csv", "date,open,high,low,close,volume\n20240105,0.0001,0.0002,0.0001,0.00015,100000\n"
                                   "20240108,0.0001,0.0002,0.0001,0.0002,3000000\n")
        out, _ = run("period", days, "--freq", "month")
        self.assertEqual(out.splitlines()[1], "20240105,0.0001,0.0002,0.0001,0.0002,3100000")
        out, _ = run("period", days, "--freq", "month", "--decimals", "2")
        self.assertEqual(out.splitlines()[1], "20240105,0.00,0.00,0.00,0.00,3100000.00")
        # What kutil wrote it reads again.
        self.write("again.csv", run("period", days, "--freq", "week")[0])
        run("period", self.path("again.csv"), "--freq", "month")

    def test_a_missing_value_is_an_empty_cell_both_ways(self):
        days = self.write("d.csv", "date,open,high,low,close,volume\n20240105,1,2,1,2,\n")
        out, _ = run("period", days, "--freq", "week")
        self.assertEqual(out.splitlines()[1], "20240105,1,2,1,2,")

    def test_empty_input_writes_the_header_and_warns(self):
        for text in ("", "tradeDate,calendarDate,time,price,volume\n"):
            with self.subTest(text=text):
                out, err = run("bars", self.write("e.csv", text), *NIGHT_DAY)
                self.assertEqual(out.splitlines(), [",".join(["tradeDate", "calendarDate", "time", "open", "high",
                                                              "low", "close", "volume", "flags", "firstSeq",
                                                              "lastSeq"])])
                self.assertIn("holds no tick", err)

    def test_version_and_error_prefixes(self):
        out, _ = run("--version")
        self.assertRegex(out, r"voKUtil \d+\.\d+\.\d+")
        cases = [
            (["bars", data("ticks.csv"), "--sessions", "09:00-10:15"], "kutil bars: --trade-date is required"),
            (["period", data("days.csv"), "--freq", "week", "--bogus"], "kutil period: The following argument"),
            (["ladder", "--tick", "0.05"], "kutil ladder: give the prices"),
        ]
        for args, start in cases:
            with self.subTest(args=args):
                _, err = run(*args, status=EXIT_INPUT)
                self.assertTrue(err.startswith(start), err)
                self.assertIn("nothing was written", err)

    def test_progress_stays_off_the_terminal_of_the_rows(self):
        lines = ["tradeDate,calendarDate,time,price,volume"]
        start = dt.datetime(2024, 3, 14, 9, 0)
        for i in range(70000):
            lines.append(f"{TRADE_DATE},{TRADE_DATE},{start + dt.timedelta(seconds=i * 21600 // 70000):%H%M%S},100,1")
        path = self.write("many.csv", "\n".join(lines) + "\n")
        shown = run_on_one_tty("bars", path, "--trade-date", TRADE_DATE, "--sessions", "09:00-15:00")
        self.assertNotIn("\x1b[K", shown)
        self.assertIn("tradeDate", shown)

    def test_buffer_progress_as_it_reads(self):
        path = self.path("long.bin")
        entry = b"\0" * 12 + struct.pack("<2i4d2ib", 1, 1, 10, 11, 9, 10, 1, 1, 48)
        with open(path, "wb") as f:
            f.write(entry * 70000)
        _, err = run_with_tty_stderr("buffer", path, "--layout", "74", "--fill", "10", "--freq", "1s",
                                     "--trade-date", TRADE_DATE, "--sessions", "00:00-24:00",
                                     "-o", self.path("bars.csv"))
        self.assertIn("entries 65536", err)


class Memory(KutilCase):
    """Peak memory stays bounded where the work streams: far below what
    holding the whole input would take."""
    BOUND_KIB = 40 * 1024

    def test_buffer_tail_past_the_slots(self):
        # 2,000,000 entries (122 MB) on 10 slots: all but ten fold into the last bar.
        path = self.path("tail.bin")
        entry = b"\0" * 12 + struct.pack("<2i4d2ib", 1, 1, 10, 11, 9, 10, 1, 1, 48)
        with open(path, "wb") as f:
            for _ in range(20):
                f.write(entry * 100000)
        for form in ([], ["--fill", "10"]):
            with self.subTest(form=form):
                peak = peak_memory_kib("buffer", path, "--layout", "74", *form, "--quiet", "--trade-date",
                                       TRADE_DATE, "--sessions", "09:00-09:10")
                self.assertLess(peak, self.BOUND_KIB)

    def test_coarsen_streams(self):
        path = self.path("seconds.csv")
        start = dt.datetime(2024, 3, 14, 0, 0)
        with open(path, "w") as f:
            f.write("tradeDate,calendarDate,time,open,high,low,close,volume\n")
            for i in range(86400 * 6):
                t = start + dt.timedelta(seconds=i // 6)
                f.write(f"{TRADE_DATE},{TRADE_DATE},{t:%H%M%S},10,11,9,10,1\n")
        peak = peak_memory_kib("bars", "--coarsen", path, "--trade-date", TRADE_DATE, "--sessions", "00:00-24:00",
                               "--freq", "1m")
        self.assertLess(peak, self.BOUND_KIB)


# --- progress ----------------------------------------------------------------

class ProgressReport(KutilCase):
    def test_progress_only_on_a_terminal(self):
        # 80000 ticks, one every 0.27 seconds or so over 09:00-15:00.
        lines = ["tradeDate,calendarDate,time,price,volume"]
        start = dt.datetime(2024, 3, 14, 9, 0)
        for i in range(80000):
            t = start + dt.timedelta(seconds=i * 21600 // 80000)
            lines.append(f"{TRADE_DATE},{TRADE_DATE},{t:%H%M%S},{100 + i % 13},1")
        path = self.write("many.csv", "\n".join(lines) + "\n")
        args = ["bars", path, "--trade-date", TRADE_DATE, "--sessions", "09:00-15:00"]
        plain_out, plain_err = run(*args)
        self.assertEqual(plain_err, "")
        tty_out, tty_err = run_with_tty_stderr(*args)
        self.assertEqual(tty_out, plain_out)
        self.assertIn("ticks 65536", tty_err)
        self.assertIn("%)", tty_err)
        self.assertTrue(tty_err.endswith("\r\x1b[K"), repr(tty_err[-20:]))  # cleared at the end
        # A small file on a terminal shows no progress, only its warning.
        self.assertNotIn("\x1b[K", run_with_tty_stderr("bars", data("ticks.csv"), *NIGHT_DAY)[1])


# --- the demo ----------------------------------------------------------------

class Demo(KutilCase):
    def test_deterministic_and_complete(self):
        first, err = run("demo")
        second, _ = run("demo")
        self.assertEqual(first, second)
        self.assertEqual(err, "")
        for heading in ("GetTradeTime", "MergeSecK", "MergeHighFreqSecK", "MergeDayK", "folded into week bars",
                        "folded into month bars", "Merge in real time"):
            self.assertIn(heading, first)
        # 330 + 75 + 60 + 90 minutes, in 66 + 15 + 12 + 18 five-minute slots.
        self.assertIn("555 one-minute and 111 five-minute slots", first)
        self.assertIn("gives the same bar", first)
        self.assertLess(len(first.splitlines()), 120)  # a few screens

    def test_sessions_shown(self):
        out, _ = run("demo")
        for session in ("20240313  21:00:00  20240314  02:30:00", "20240314  09:00:00  20240314  10:15:00",
                        "20240314  10:30:00  20240314  11:30:00", "20240314  13:30:00  20240314  15:00:00"):
            self.assertIn(session, out)

    def test_chart(self):
        svg = self.path("demo.svg")
        run("demo", "--svg", svg)
        root = ET.parse(svg).getroot()
        candles = [g for g in root.iter(SVG_NS + "g") if g.get("class", "").startswith("candle ")]
        self.assertGreater(len(candles), 90)
        subprocess.run([ARGS.rsvg_convert, "-o", svg + ".png", svg], check=True)

# --- whole histories on a trading calendar -----------------------------------

OCT_TEMPLATE = "21:00-23:00,09:00-10:15,10:30-11:30,13:30-15:00"
OCT_HISTORY = ["--calendar", None, "--sessions", OCT_TEMPLATE]


class OneDayAndHistory(KutilCase):
    """One day's bars (--trade-date) and a history's (--calendar) are one fold:
    where their rules agree they give the same bars, and the rule options make
    each give the other's."""
    SESSIONS = ["--sessions", "09:00-10:15,10:30-11:30", "--freq", "15m"]
    INSIDE = ["090000", "090730", "091500", "101459", "103000", "112959"]
    EDGES = ["101500", "102000", "102959", "113000"]  # a session's end, the break, the day's end

    def ticks(self, times):
        lines = [f"{TRADE_DATE},{TRADE_DATE},{t},{3500 + i},{i + 1}" for i, t in enumerate(sorted(times))]
        return self.write("day.csv", "tradeDate,calendarDate,time,price,volume\n" + "\n".join(lines) + "\n")

    def bars(self, path, *options, history=False):
        day = (["--calendar", self.write("cal.csv", "weekend,Sat,Sun\n")] if history
               else ["--trade-date", TRADE_DATE])
        return rows(run("bars", path, *day, *self.SESSIONS, *options, "--quiet")[0])

    def test_the_same_bars_where_the_rules_agree(self):
        path = self.ticks(self.INSIDE)
        for options in ([], ["--label", "end"]):
            with self.subTest(options=options):
                one_day = self.bars(path, *options)
                self.assertEqual(len(one_day), 5)
                self.assertEqual(one_day, self.bars(path, *options, history=True))

    def test_the_rule_options_give_the_other_paths_bars(self):
        path = self.ticks(self.INSIDE + self.EDGES)
        self.assertNotEqual(self.bars(path), self.bars(path, history=True))
        next_slot = ["--breaks", "next-slot", "--session-end", "next-slot"]
        left_out = ["--breaks", "left-out", "--session-end", "last-slot"]
        cases = [
            ("one day's rules", [], next_slot),
            ("a history's rules", left_out, []),
            ("one day's rules, stamped with the slot's end", ["--label", "end"], next_slot + ["--label", "end"]),
            ("breaks left out, ends to the next slot", ["--breaks", "left-out"], ["--session-end", "next-slot"]),
        ]
        for name, one_day, history in cases:
            with self.subTest(name):
                self.assertEqual(self.bars(path, *one_day), self.bars(path, *history, history=True))

    def test_rule_options_are_checked(self):
        path = self.ticks(self.INSIDE)
        for options, message in [
            (["--breaks", "drop"], "--breaks: 'drop' is not one of left-out, next-slot"),
            (["--session-end", "next"], "--session-end: 'next' is not one of last-slot, next-slot"),
            (["--label", "middle"], "--label: 'middle' is not one of start, end"),
        ]:
            with self.subTest(options=options):
                _, err = run("bars", path, "--trade-date", TRADE_DATE, *self.SESSIONS, *options, status=EXIT_INPUT)
                self.assertIn(message, err)
        _, err = run("bars", "--coarsen", path, "--trade-date", TRADE_DATE, *self.SESSIONS, "--label", "end",
                     status=EXIT_INPUT)
        self.assertIn("--coarsen places bars by the one-day rules", err)


class Calendar(KutilCase):
    """ticks_oct2024.csv holds nine ticks on every calendar day from 30
    September to 31 October 2024 at 09:00:30, 09:40, 10:20, 11:10, 13:45,
    14:59, 15:00, 21:15 and 22:30; calendar_oct2024.csv takes 1-4 and 7
    October off, drops the night session of 8 October and closes 31 October
    at 11:30."""

    def history(self, *extra, status=0):
        args = ["bars", data("ticks_oct2024.csv"), "--calendar", data("calendar_oct2024.csv"),
                "--sessions", OCT_TEMPLATE, *extra]
        return run(*args, status=status)

    def test_trading_days_and_their_night_sessions(self):
        out, err = self.history("--day")
        days = [r["tradeDate"] for r in rows(out)]
        expected = ["20240930", "20241008", "20241009", "20241010", "20241011", "20241014", "20241015",
                    "20241016", "20241017", "20241018", "20241021", "20241022", "20241023", "20241024",
                    "20241025", "20241028", "20241029", "20241030", "20241031", "20241101"]
        self.assertEqual(days, expected)
        # Weekends and the holidays trade nothing; the ticks at 10:20 lie in a break.
        self.assertIn("left out 117 on a weekend or holiday", err)

    def test_bars_are_dated_by_the_calendar(self):
        out, _ = self.history("--freq", "60m")
        bars = {(r["tradeDate"], r["calendarDate"], r["time"]): r for r in rows(out)}
        # Friday night 11 October belongs to Monday 14 October.
        self.assertIn(("20241014", "20241011", "210000"), bars)
        # No night session opens on 30 September for 8 October.
        self.assertFalse([k for k in bars if k[0] == "20241008" and k[1] != "20241008"])
        # The early close: nothing after 11:30 on 31 October.
        last = [k for k in bars if k[0] == "20241031" and k[1] == "20241031"]
        self.assertEqual(max(k[2] for k in last), "103000")
        # 14:59 (volume 2) and 15:00, the session's end (volume 3), share its last slot.
        self.assertEqual(float(bars[("20240930", "20240930", "143000")]["volume"]), 2 + 3)

    def test_utc_time_stamps_on_a_daylight_saving_sunday(self):
        calendar = self.write("cal.csv", "weekend,Sat\n")
        ticks = self.write("utc.csv", "timestamp,price,volume\n"
                           "1709506800000,1,1\n"      # Sunday 3 March 17:00 CST
                           "1710107999000,2,1\n"      # Sunday 10 March 16:59:59 CDT, closed
                           "1710108000000,3,1\n"      # 17:00 CDT, the opening
                           "1710111599999,4,1\n")     # 17:59:59.999 CDT
        out, err = run("bars", ticks, "--calendar", calendar, "--tz", "America/Chicago",
                       "--timestamp-unit", "ms", "--sessions", "17:00-16:00; night=previous-calendar-day",
                       "--freq", "60m")
        got = [(r["tradeDate"], r["calendarDate"], r["time"], r["open"], r["close"]) for r in rows(out)]
        self.assertEqual(got, [("20240304", "20240303", "170000", "1", "1"),
                               ("20240311", "20240310", "170000", "3", "4")])
        # Sunday trades here (only Saturday is off), so the tick before the opening lies outside it.
        self.assertIn("left out 1 outside the sessions of a trading day", err)

    def test_trading_days_and_sessions_listed(self):
        out, _ = run("calendar", "--calendar", data("calendar_oct2024.csv"), "--from", "20241004",
                     "--to", "20241008", "--sessions", OCT_TEMPLATE)
        got = [(r["tradeDate"], r["startDate"], r["startTime"]) for r in rows(out)]
        self.assertEqual(got, [("20241008", "20241008", "090000"), ("20241008", "20241008", "103000"),
                               ("20241008", "20241008", "133000")])
        out, _ = run("calendar", "--calendar", data("calendar_oct2024.csv"), "--from", "20241010",
                     "--to", "20241014")
        self.assertEqual([r["tradeDate"] for r in rows(out)], ["20241010", "20241011", "20241014"])

    def test_bad_input_is_refused_with_its_place(self):
        bad = self.write("bad.csv", "weekend,Sat,Sun\nholiday,20241301\n")
        twice = self.write("twice.csv", "holiday,20241001\nclose,20241001,13:00\n")
        cases = [
            (["--calendar", bad], "bad.csv:2: date '20241301'"),
            (["--calendar", twice], "twice.csv:2: 20241001 is named twice (first on line 1)"),
            (["--calendar", data("calendar_oct2024.csv"), "--trade-date", "20241008"], "leave out --trade-date"),
            (["--calendar", data("calendar_oct2024.csv"), "--tz", "Mars/Olympus"], '--tz: unknown time zone "Mars/Olympus"'),
            (["--tz", "UTC"], "go with --calendar"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                args = ["bars", data("ticks_oct2024.csv"), "--sessions", OCT_TEMPLATE, *extra]
                out, err = run(*args, status=EXIT_INPUT)
                self.assertIn(message.replace("'", "\""), err.replace("'", "\""))
                self.assertEqual(out, "")

    def test_nothing_in_a_session_is_an_error(self):
        _, err = run("bars", data("ticks_oct2024.csv"), "--calendar", data("calendar_oct2024.csv"),
                     "--sessions", "03:00-04:00", status=EXIT_INPUT)
        self.assertIn("no tick lies in a session", err)


class ClockBars(KutilCase):
    """--clock bars with a threshold per trading day and with a side column."""

    CALENDAR = "weekend,Sat,Sun\n"
    SESSIONS = "09:00-15:00"

    def ticks(self, rows, side=None, name="ticks.csv"):
        """A tick file of (calendarDate, time, price, volume[, side]) rows."""
        header = "calendarDate,time,price,volume" + (f",{side}" if side else "")
        return self.write(name, header + "\n" + "".join(",".join(map(str, r)) + "\n" for r in rows))

    def bars(self, ticks, *options, status=0):
        calendar = self.write("calendar.csv", self.CALENDAR)
        out, err = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, "--clock", "volume",
                       *options, status=status)
        return rows(out), err

    def test_a_threshold_per_trading_day(self):
        # Thursday's bars hold 500, Friday's 200: each day closes its bars on its own threshold.
        ticks = self.ticks([(20240314, 93000, 10, 300), (20240314, 93100, 11, 300), (20240314, 93200, 12, 300),
                            (20240315, 93000, 10, 300), (20240315, 93100, 9, 100), (20240315, 93200, 9, 100)])
        table = self.write("thresholds.csv", "tradeDate,threshold\n20240314,500\n20240315,200\n")
        got, _ = self.bars(ticks, "--threshold-file", table)
        self.assertEqual([(r["tradeDate"], float(r["volume"]), int(r["flags"]) & 0x100, r["threshold"]) for r in got],
                         [("20240314", 600.0, 0, "500"), ("20240314", 300.0, 0x100, "500"),
                          ("20240315", 300.0, 0, "200"), ("20240315", 200.0, 0, "200")])

    def test_threshold_files_it_cannot_use_are_refused_by_name(self):
        ticks = self.ticks([(20240314, 93000, 10, 300), (20240315, 93000, 10, 300)])
        cases = [
            ("tradeDate,threshold\n20240314,500\n", "--threshold-file: no threshold for trading day 20240315"),
            ("tradeDate,threshold\n20240314,500\n20240315,0\n", "--threshold-file: the threshold of 20240315"),
            ("tradeDate,threshold\n20240314,500\n20240314,600\n", "20240314 is given twice"),
            ("tradeDate,threshold\n20240314,lots\n", "thresholds.csv:2: field 2 (threshold)"),
            ("tradeDate,threshold\n", "holds no threshold"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                table = self.write("thresholds.csv", text)
                out, err = self.bars(ticks, "--threshold-file", table, status=EXIT_INPUT)
                self.assertIn(message, err)
                self.assertEqual(out, [])
        table = self.write("thresholds.csv", "tradeDate,threshold\n20240314,500\n")
        _, err = self.bars(ticks, "--threshold-file", table, "--threshold", "5", status=EXIT_INPUT)
        self.assertIn("give one of them", err)
        _, err = run("bars", ticks, "--calendar", self.write("calendar.csv", self.CALENDAR), "--sessions",
                     self.SESSIONS, "--threshold-file", table, status=EXIT_INPUT)
        self.assertIn("go with --clock", err)

    def test_the_side_column_signs_the_trades(self):
        # Prices that rise (the tick rule says buy) traded by sellers; 0 falls back on the tick rule.
        rows_ = [(20240314, 93000 + k * 100, 10 + k, 100, side) for k, side in enumerate([-1, -1, -1, 0, 1, -1])]
        ticks = self.ticks(rows_, side="aggressor")
        imbalance = ["--kind", "imbalance", "--threshold", "250"]
        got, _ = self.bars(ticks, *imbalance, "--side-column", "aggressor")
        # -100, -200, -300 closes; then the tick rule's +1 (the price rose), +1, -1.
        self.assertEqual([(float(r["imbalance"]), float(r["buyVolume"]), float(r["sellVolume"])) for r in got],
                         [(-300.0, 0.0, 300.0), (100.0, 200.0, 100.0)])
        # Without the column the tick rule calls every trade after the first a buy.
        got, _ = self.bars(ticks, *imbalance)
        self.assertEqual([(float(r["imbalance"]), float(r["buyVolume"])) for r in got], [(300.0, 300.0), (200.0, 200.0)])

    def test_side_columns_it_cannot_read_are_refused_with_their_place(self):
        cases = [
            (self.ticks([(20240314, 93000, 10, 100, 1), (20240314, 93100, 10, 100, 2)], side="side"), "side",
             "ticks.csv:3: field 5 (side)"),
            (self.ticks([(20240314, 93000, 10, 100)], name="sideless.csv"), "side", "has no column"),
        ]
        for ticks, name, message in cases:
            with self.subTest(message=message):
                out, err = self.bars(ticks, "--threshold", "100", "--side-column", name, status=EXIT_INPUT)
                self.assertIn(message, err)
                self.assertEqual(out, [])


class FieldBars(KutilCase):
    """--fields: the fields of time bars beside each bar of a history."""

    CALENDAR = "weekend,Sat,Sun\n"
    SESSIONS = "09:00-15:00"
    # Thursday: two trades in the 09:30 minute (the second up: a buy by the
    # tick rule), none at 09:31, one down at 09:32 (a sell); Friday's first
    # trade starts the tick rule again (no sign).
    TICKS = [(20240314, 93000, 10, 100, 5), (20240314, 93030, 11, 300, 6), (20240314, 93210, 10.5, 200, 7),
             (20240315, 93000, 12, 50, 8)]

    def bars(self, *options, status=0):
        ticks = self.write("ticks.csv", "calendarDate,time,price,volume,oi\n" +
                           "".join(",".join(map(str, r)) + "\n" for r in self.TICKS))
        calendar = self.write("calendar.csv", self.CALENDAR)
        out, err = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, *options, status=status)
        return rows(out), err

    def test_fields_of_minute_bars_with_a_fill_bar(self):
        got, _ = self.bars("--fields", "turnover,vwap,trades,ticks,buyVolume,sellVolume,firstTime,lastTime,openInterest",
                           "--open-interest-column", "oi", "--multiplier", "10", "--fill")
        # After the columns of the bars without fields.
        self.assertEqual(list(got[0])[11:], ["turnover", "vwap", "trades", "ticks", "buyVolume", "sellVolume",
                                            "firstTime", "lastTime", "openInterest"])
        cells = [(r["time"], r["turnover"], r["vwap"], r["trades"], r["ticks"], r["buyVolume"], r["sellVolume"],
                  r["firstTime"], r["lastTime"], r["openInterest"]) for r in got]
        self.assertEqual(cells[:3], [
            ("093000", "43000", "10.75", "2", "2", "300", "0", "20240314093000", "20240314093030", "6"),
            ("093100", "0", "", "0", "0", "0", "0", "0", "0", "6"),  # a fill bar: no vwap, the open interest carried
            ("093200", "21000", "10.5", "1", "1", "0", "200", "20240314093210", "20240314093210", "7")])
        friday = [c for c, r in zip(cells, got) if r["tradeDate"] == "20240315" and r["flags"] != "0"]
        self.assertEqual(friday, [("093000", "6000", "12", "1", "1", "0", "0", "20240315093000", "20240315093000",
                                   "8")])

    def test_only_the_fields_named_in_their_order_and_day_bars(self):
        got, _ = self.bars("--fields", "trades,vwap", "--day")
        self.assertEqual(list(got[0])[11:], ["vwap", "trades"])
        self.assertEqual([(r["tradeDate"], float(r["vwap"]), r["trades"]) for r in got],
                         [("20240314", 6400 / 600, "3"), ("20240315", 12.0, "1")])
        got, _ = self.bars("--fields", "all")
        self.assertNotIn("openInterest", got[0])
        self.assertIn("lastTime", got[0])

    def test_the_side_column_signs_the_trades(self):
        ticks = self.write("sided.csv", "calendarDate,time,price,volume,aggressor\n"
                                        "20240314,93000,10,100,1\n20240314,93010,11,300,-1\n")
        calendar = self.write("calendar.csv", self.CALENDAR)
        out, _ = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, "--fields",
                     "buyVolume,sellVolume", "--side-column", "aggressor")
        self.assertEqual([(r["buyVolume"], r["sellVolume"]) for r in rows(out)], [("100", "300")])

    def test_turnover_from_a_cumulative_column(self):
        # The day's turnover so far: 09:30 takes 4300, 09:32 the increment 2100 (the multiplier does not scale
        # money); Friday's figure starts again.
        ticks = self.write("cum.csv", "calendarDate,time,price,volume,cum\n20240314,93000,10,100,1000\n"
                                      "20240314,93030,11,300,4300\n20240314,93210,10.5,200,6400\n"
                                      "20240315,93000,12,50,600\n")
        calendar = self.write("calendar.csv", self.CALENDAR)
        out, _ = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, "--fields", "turnover,vwap",
                     "--cumulative-turnover-column", "cum", "--multiplier", "2")
        self.assertEqual([(r["time"], r["turnover"], r["vwap"]) for r in rows(out)],
                         [("093000", "4300", "5.375"), ("093200", "2100", "5.25"), ("093000", "600", "6")])

    def test_coarsened_minute_fields_equal_coarser_fields_from_ticks(self):
        # One-minute bars with fields, written by kutil, folded onto five-minute slots and the day with
        # --coarsen: the fields of five-minute and day bars made from the ticks.
        names = "turnover,vwap,trades,ticks,buyVolume,sellVolume,firstTime,lastTime,openInterest"
        options = ["--fields", names, "--open-interest-column", "oi", "--multiplier", "4"]
        ticks = self.write("ticks.csv", "calendarDate,time,price,volume,oi\n" + "".join(
            f"20240314,{9 * 10000 + (k // 6) * 100 + (k * 7) % 60:06d},{10 + (k * 5) % 7 * 0.125},{1 + k % 9},{k}\n"
            for k in range(90)))
        calendar = self.write("calendar.csv", self.CALENDAR)
        minute, _ = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, *options, "--fill")
        minute_file = self.write("minute.csv", minute)
        for coarse in (["--freq", "5m"], ["--day"]):
            with self.subTest(coarse=coarse):
                want, _ = run("bars", ticks, "--calendar", calendar, "--sessions", self.SESSIONS, *options, *coarse)
                got, _ = run("bars", minute_file, "--coarsen", "--trade-date", "20240314", "--sessions",
                             self.SESSIONS, "--fields", names, "--multiplier", "4", *coarse)
                # The coarsened bars are unnumbered; beyond that, the rows of the bars made from ticks.
                drop = ("firstSeq", "lastSeq")
                self.assertEqual([{k: v for k, v in r.items() if k not in drop} for r in rows(got)],
                                 [{k: v for k, v in r.items() if k not in drop} for r in rows(want)])

    def test_what_it_cannot_take_is_refused_by_name(self):
        cases = [
            (["--fields", "vwap,nope"], "--fields: 'nope' is not one of turnover, vwap"),
            (["--fields", "imbalance"], "is a field of information bars (--clock)"),
            (["--fields", "openInterest"], "openInterest needs --open-interest-column"),
            (["--open-interest-column", "oi"], "--open-interest-column and --cumulative-turnover-column go with"),
            (["--fields", "vwap", "--multiplier", "0"], "--multiplier: "),
            (["--fields", "vwap", "--clock", "volume", "--threshold", "5"], "--fields goes with time bars"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                out, err = self.bars(*options, status=EXIT_INPUT)
                self.assertIn(message, err)
                self.assertEqual(out, [])
        ticks = self.write("ticks.csv", "tradeDate,calendarDate,time,price,volume\n20240314,20240314,93000,10,1\n")
        _, err = run("bars", ticks, "--sessions", self.SESSIONS, "--fields", "vwap", status=EXIT_INPUT)
        self.assertIn("--fields needs --calendar", err)


GROUPS = {"sessions": Sessions, "bars": Bars, "coarsen": Coarsen, "buffer": Buffer, "period": Period,
          "ladder": Ladder, "chart": Chart, "errors": Errors, "progress": ProgressReport, "demo": Demo,
          "outputs": SafeOutputs, "headers": HeaderInput, "guards": Guards, "readback": Readback, "memory": Memory,
          "calendar": Calendar, "rules": OneDayAndHistory, "clock": ClockBars,
          "fields": FieldBars}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--kutil", required=True)
    parser.add_argument("--rsvg-convert", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--group", required=True, choices=sorted(GROUPS))
    ARGS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[ARGS.group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
