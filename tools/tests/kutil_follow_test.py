#!/usr/bin/env python3
"""End-to-end tests of kutil bars --follow: real kutil processes follow files
that the tests grow in their own temporary directories (or standard input);
the bars they write are compared with kutil bars over the whole file, and
when each bar comes out is checked against the ticks written so far. Every
process started here is ended here, by its own pid.

Usage: kutil_follow_test.py --kutil PATH --data DIR
"""

import argparse
import datetime as dt
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None  # set in main()

OCT_TEMPLATE = "21:00-23:00,09:00-10:15,10:30-11:30,13:30-15:00"
HEADER = "calendarDate,time,price,volume\n"
# Long enough for a bar to come out on a loaded machine; a bar that must not
# come out is given QUIET seconds to show that it does not.
PATIENCE = 20.0
QUIET = 0.6


def data(name):
    return os.path.join(ARGS.data, name)


def whole_file_bars(path, *options):
    """kutil bars over the whole file: the lines the follower must equal."""
    proc = subprocess.run([ARGS.kutil, "bars", path, *options], capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError(f"kutil bars {path}: exit status {proc.returncode}\n{proc.stderr}")
    return proc.stdout.splitlines()


class Follower:
    """A kutil bars --follow process whose standard output is read line by
    line as it is written."""

    def __init__(self, *args, stdin=None):
        self.proc = subprocess.Popen([ARGS.kutil, "bars", *args], stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.got = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, count, timeout=PATIENCE):
        """Waits until `count` lines (the header included) have come; returns them."""
        deadline = time.monotonic() + timeout
        while len(self.got) < count:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise AssertionError(f"{count} lines expected, {len(self.got)} came: {self.got}")
            if line is None:
                raise AssertionError(f"output ended after {self.got}; stderr: {self.proc.stderr.read()}")
            self.got.append(line)
        return list(self.got)

    def quiet_for(self, seconds=QUIET):
        """The lines after `seconds` more, failing when any new one came."""
        before = len(self.got)
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return list(self.got)
        raise AssertionError(f"no line expected after {self.got[:before]}, got {line!r}")

    def end(self, timeout=PATIENCE):
        """Waits for the process to end; returns (status, all lines, stderr)."""
        status = self.proc.wait(timeout=timeout)
        self.reader.join(timeout)
        while True:
            line = self.lines.get_nowait() if not self.lines.empty() else None
            if line is None:
                break
            self.got.append(line)
        return status, self.got, self.proc.stderr.read()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr, self.proc.stdin):
            if stream:
                stream.close()


class FollowCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def follow(self, *args, stdin=None):
        follower = Follower(*args, stdin=stdin)
        self.addCleanup(follower.stop)
        return follower

    def grow(self, path, text):
        with open(path, "a") as f:
            f.write(text)


def oct_ticks():
    with open(data("ticks_oct2024.csv")) as f:
        return f.read()


def steps(text, pieces):
    """`text` cut into `pieces` parts at places that mostly fall inside a line."""
    size = len(text)
    cuts = sorted({size * k // pieces + 7 for k in range(1, pieces)} | {0, size})
    return [text[a:b] for a, b in zip(cuts, cuts[1:])]


class Parity(FollowCase):
    """What the follower writes equals kutil bars over the whole input, line for line."""

    def test_a_file_grown_in_steps(self):
        cases = [
            ("ended by --idle-exit", [], None, 0),
            ("ended by SIGTERM", [], signal.SIGTERM, 128 + signal.SIGTERM),
            ("fill bars", ["--fill"], None, 0),
            ("5 minutes, bars stamped at their end", ["--freq", "5m", "--label", "end"], None, 0),
        ]
        text = oct_ticks()
        for name, extra, stop, status in cases:
            with self.subTest(name):
                path = self.path(f"ticks {name}.csv")
                open(path, "w").close()
                history = ["--calendar", data("calendar_oct2024.csv"), "--sessions", OCT_TEMPLATE, *extra]
                idle = [] if stop else ["--idle-exit", "1.5"]
                follower = self.follow(path, *history, "--follow", "--no-clock", *idle)
                for piece in steps(text, 6):
                    self.grow(path, piece)
                    time.sleep(0.08)
                expected = whole_file_bars(path, *history)
                # The bars before the last are written before the run ends.
                follower.wait_for(len(expected) - 1)
                if stop:
                    follower.quiet_for()
                    os.kill(follower.proc.pid, stop)
                got_status, got, err = follower.end()
                self.assertEqual(got_status, status, err)
                self.assertEqual(got, expected)
                self.assertIn("288 ticks, 147 in", err)

    def test_utc_time_stamps(self):
        # The month's ticks stamped in UTC (Shanghai is 8 hours ahead all year).
        lines = oct_ticks().splitlines()[1:]
        text = "timestamp,price,volume\n"
        for line in lines:
            date, hhmmss, price, volume = line.split(",")
            local = dt.datetime.strptime(date + hhmmss, "%Y%m%d%H%M%S")
            stamp = int((local - dt.timedelta(hours=8)).replace(tzinfo=dt.timezone.utc).timestamp())
            text += f"{stamp * 1000},{price},{volume}\n"
        path = self.path("utc.csv")
        open(path, "w").close()
        history = ["--calendar", data("calendar_oct2024.csv"), "--sessions", OCT_TEMPLATE,
                   "--tz", "Asia/Shanghai", "--timestamp-unit", "ms"]
        follower = self.follow(path, *history, "--follow", "--no-clock", "--idle-exit", "1")
        for piece in steps(text, 4):
            self.grow(path, piece)
            time.sleep(0.05)
        status, got, err = follower.end()
        self.assertEqual(status, 0, err)
        self.assertEqual(got, whole_file_bars(path, *history))
        self.assertEqual(len(got), 130)

    def test_standard_input(self):
        text = oct_ticks()
        history = ["--calendar", data("calendar_oct2024.csv"), "--sessions", OCT_TEMPLATE]
        expected = whole_file_bars(data("ticks_oct2024.csv"), *history)
        follower = self.follow("-", *history, "--follow", "--no-clock", stdin=subprocess.PIPE)
        for piece in steps(text, 5):
            follower.proc.stdin.write(piece)
            follower.proc.stdin.flush()
            time.sleep(0.05)
        follower.wait_for(len(expected) - 1)
        follower.proc.stdin.close()
        status, got, err = follower.end()
        self.assertEqual(status, 0, err)
        self.assertEqual(got, expected)

    def test_a_named_pipe_ends_at_its_end(self):
        fifo = self.path("ticks.fifo")
        os.mkfifo(fifo)
        history = ["--calendar", data("calendar_oct2024.csv"), "--sessions", OCT_TEMPLATE]
        follower = self.follow(fifo, *history, "--follow", "--no-clock")
        with open(fifo, "w") as f:
            for piece in steps(oct_ticks(), 3):
                f.write(piece)
                f.flush()
                time.sleep(0.05)
        status, got, err = follower.end()
        self.assertEqual(status, 0, err)
        self.assertEqual(got, whole_file_bars(data("ticks_oct2024.csv"), *history))

    def test_standard_input_ends_at_its_end(self):
        # A pipe or a regular file; its last line may end without a newline,
        # as kutil bars reads a file whose last line has none.
        text = oct_ticks().rstrip("\n")
        path = self.path("ticks.csv")
        with open(path, "w") as f:
            f.write(text)
        history = ["--calendar", data("calendar_oct2024.csv"), "--sessions", OCT_TEMPLATE]
        expected = whole_file_bars(data("ticks_oct2024.csv"), *history)
        for name in ("a pipe", "a regular file"):
            with self.subTest(name), open(path) as regular:
                stdin = {"input": text} if name == "a pipe" else {"stdin": regular}
                proc = subprocess.run([ARGS.kutil, "bars", "-", *history, "--follow", "--no-clock"], **stdin,
                                      capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout.splitlines(), expected)


# One trading day, Monday 7 October 2024, of one session 09:00-10:15 in 1m bars.
DAY = "20241007"
DAY_CALENDAR = "# every weekday trades\nweekend,Sat,Sun\n"
DAY_OPTIONS = ["--sessions", "09:00-10:15", "--follow", "--no-clock"]


def tick(time_of_day, price, volume=1):
    return f"{DAY},{time_of_day},{price},{volume}\n"


class Closing(FollowCase):
    def day(self, *extra, name="ticks.csv"):
        calendar = self.path("calendar.csv")
        with open(calendar, "w") as f:
            f.write(DAY_CALENDAR)
        path = self.path(name)
        with open(path, "w") as f:
            f.write(HEADER)
        return path, ["--calendar", calendar, *DAY_OPTIONS, *extra]

    def test_a_partial_last_line_waits_for_its_newline(self):
        path, options = self.day("--idle-exit", "2")
        follower = self.follow(path, *options)
        self.grow(path, tick("090010", 3500))
        self.grow(path, f"{DAY},090110,35")  # 3510, cut off
        time.sleep(0.3)
        self.grow(path, "10,2\n" + tick("090210", 3520))
        status, got, err = follower.end()
        self.assertEqual(status, 0, err)
        self.assertEqual([line.split(",")[3] for line in got[1:]], ["3500", "3510", "3520"])
        self.assertEqual(got, whole_file_bars(path, *options[:4]))

    def test_an_unfinished_last_line_is_not_read(self):
        path, options = self.day("--idle-exit", "1.5")
        follower = self.follow(path, *options)
        self.grow(path, tick("090010", 3500) + f"{DAY},090110,3510,1")
        status, got, err = follower.end()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(got), 2, got)  # the header and the 09:00 bar
        self.assertIn("end without a newline: not read as a line", err)
        self.assertIn("1 ticks, 1 in 1 bars", err)

    def test_what_closes_a_bar_without_the_clock(self):
        # Without the clock only a tick closes a bar, and at once, whatever
        # the delay: a tick in a later slot, or past the session's end (itself
        # left out). A tick exactly at the end still belongs to the session's
        # last bar, so it closes nothing.
        cases = [
            ("next slot, no delay", "0", "090110", True),
            ("next slot, delay 30", "30", "090110", True),
            ("same slot, no delay", "0", "090059", False),
            ("session end, no delay", "0", "101500", False),
            ("past the session end, no delay", "0", "101501", True),
            ("past the session end, delay 5", "5", "101501", True),
            ("session end, delay 5", "5", "101500", False),
        ]
        for name, delay, second, closes in cases:
            with self.subTest(name):
                path, options = self.day("--close-delay", delay, name=f"{name}.csv")
                follower = self.follow(path, *options)
                first = "101430" if second.startswith("1015") else "090030"
                self.grow(path, tick(first, 3500))
                follower.quiet_for(0.3)
                self.grow(path, tick(second, 3510))
                if closes:
                    got = follower.wait_for(2)
                    self.assertEqual(got[1].split(",")[2], first[:4] + "00")
                    self.assertEqual(got[1].split(",")[6], "3500")  # the close: the later tick is not in it
                else:
                    follower.quiet_for()
                os.kill(follower.proc.pid, signal.SIGTERM)
                status, got, err = follower.end()
                self.assertEqual(status, 128 + signal.SIGTERM, err)

    def test_a_signal_writes_the_forming_bar(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name):
                path, options = self.day(name=f"{sig}.csv")
                follower = self.follow(path, *options)
                self.grow(path, tick("090010", 3500) + tick("090110", 3510) + tick("090120", 3490))
                self.assertEqual(len(follower.wait_for(2)), 2)
                follower.quiet_for()
                os.kill(follower.proc.pid, sig)
                status, got, err = follower.end()
                self.assertEqual(status, 128 + sig, err)
                self.assertEqual(got, whole_file_bars(path, *options[:4]))
                self.assertEqual(got[2].split(",")[3:7], ["3510", "3510", "3490", "3490"])

    def test_late_ticks(self):
        late = tick("090010", 3500) + tick("090110", 3510) + tick("090050", 3400) + tick("090210", 3520)
        cases = [
            ("drop", ["--late", "drop"], 0, "1 late ticks (1 dropped"),
            ("error", ["--late", "error"], 2, ":4: the tick at"),
        ]
        for name, extra, status, message in cases:
            with self.subTest(name):
                path, options = self.day("--idle-exit", "1.5", *extra, name=f"{name}.csv")
                follower = self.follow(path, *options)
                self.grow(path, late)
                got_status, got, err = follower.end()
                self.assertEqual(got_status, status, err)
                self.assertIn(message, err)
                # The late tick is in no bar: the 09:00 bar closed before it came.
                self.assertEqual(got[1].split(",")[3:7], ["3500"] * 4)

    def test_late_ticks_revise_their_bars(self):
        # Each bar's last version is the bar of kutil bars over the whole
        # file, which sorts the ticks; a revision is flagged 0x1000.
        late = (tick("090010", 3500) + tick("090110", 3510) + tick("090050", 3400) + tick("090210", 3520) +
                tick("090020", 3530) + tick("090310", 3490))
        cases = [("within the window", "2", 0, 2), ("one of two beyond it", "1", 1, 1)]
        for name, window, dropped, revised in cases:
            with self.subTest(name):
                path, options = self.day("--idle-exit", "1.5", "--late", "revise", "--revise-window", window,
                                         name=f"{name}.csv")
                follower = self.follow(path, *options)
                self.grow(path, late)
                status, got, err = follower.end()
                self.assertEqual(status, 0, err)
                self.assertIn(f"2 late ticks ({dropped} dropped, {revised} bars revised)", err)
                header, rows = got[0].split(","), [line.split(",") for line in got[1:]]
                flags = header.index("flags")
                self.assertEqual(sum(int(r[flags]) & 0x1000 != 0 for r in rows), revised)
                last = {}
                for r in rows:
                    r[flags] = str(int(r[flags]) & ~0x1000)
                    last[r[2]] = ",".join(r)
                whole = whole_file_bars(path, *options[:4])
                if dropped:
                    self.assertNotEqual(list(last.values()), whole[1:])
                else:
                    self.assertEqual(list(last.values()), whole[1:])

    def test_a_bad_line_fails_as_kutil_bars_fails(self):
        # The bars that the lines before it closed are written, also when
        # they come in one write with it.
        for name, together in (("written after", False), ("written with the lines before", True)):
            with self.subTest(name):
                path, options = self.day("--idle-exit", "5", name=f"{name}.csv")
                follower = self.follow(path, *options)
                before = tick("090010", 3500) + tick("090110", 3510)
                if not together:
                    self.grow(path, before)
                    follower.wait_for(2)
                    before = ""
                self.grow(path, before + f"{DAY},090210,3520,1\n{DAY},090310,abc,1\n")
                status, got, err = follower.end()
                self.assertEqual(status, 2, err)
                self.assertIn(f"{path}:5: field 3 (price): 'abc' is not a finite number", err)
                self.assertIn("the output holds only the 2 rows completed before the error", err)
                self.assertEqual([line.split(",")[3] for line in got[1:]], ["3500", "3510"])

    def test_strict_fails_at_a_tick_left_out(self):
        path, options = self.day("--idle-exit", "5", "--strict")
        follower = self.follow(path, *options)
        self.grow(path, tick("090010", 3500) + tick("101600", 3510) + tick("101700", 3520))
        status, got, err = follower.end()
        self.assertEqual(status, 2, err)
        self.assertIn("--strict: 3 ticks, 1 in 1 bars", err)
        self.assertIn("left out 2 outside the sessions", err)

    def test_options_it_refuses(self):
        path, options = self.day()
        cases = [
            ([path, "--follow", "--no-clock", "--sessions", "09:00-10:15"], "--follow needs --calendar"),
            ([path, *options, "--day"], "it takes no --coarsen, --day, --clock or --svg"),
            ([path, *options[:-1]], "give its zone with --exchange-tz"),
            ([path, *options[:-1], "--exchange-tz", "Nowhere/Atlantis"], "--exchange-tz:"),
            ([path, *options, "--late", "late"], "--late: 'late' is not drop, error or revise"),
            ([path, *options, "--revise-window", "2"], "--revise-window goes with --late revise"),
            ([path, *options, "--format", "table"], "--format table waits for the end"),
            ([path, *options[:4], "--no-clock"], "go with --follow"),
            ([path, *options, "--close-delay", "-1"], "--close-delay"),
            ([path, *options, "--close-delay", "1.5"], "--close-delay"),
        ]
        for args, message in cases:
            with self.subTest(message):
                proc = subprocess.run([ARGS.kutil, "bars", *args], capture_output=True, text=True,
                                      timeout=PATIENCE)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(proc.stdout, "")


class Rotation(FollowCase):
    """A followed file truncated (copytruncate) or replaced (rename and
    create, as logrotate does) under the follower is read again from its
    start, as tail -F reads it: no tick already folded is lost or read twice,
    and an unfinished last line of the old file is told, not joined to the
    new file's first line."""

    day = Closing.day

    def rotate(self, path, how, text, unfinished=""):
        """Truncates or replaces the file, which ends with `unfinished`, and
        writes `text` as the new file."""
        if how == "truncate":
            self.grow(path, unfinished)
            time.sleep(0.3)
            os.truncate(path, 0)
            # The follower tells a cut file by its size below what it read.
            time.sleep(0.5)
            self.grow(path, text)
        else:
            os.rename(path, path + ".1")
            # The writer's last line, written to the old file before it lets it go.
            self.grow(path + ".1", tick("090150", 3515) + unfinished)
            time.sleep(0.3)
            with open(path, "w") as f:
                f.write(text)

    def test_a_truncated_or_replaced_file_is_read_from_its_start(self):
        cases = [
            ("copytruncate, the header written again", "truncate", True),
            ("copytruncate, rows written on", "truncate", False),
            ("renamed and created with a header", "rename", True),
            ("renamed and created with rows only", "rename", False),
        ]
        for name, how, header in cases:
            with self.subTest(name):
                path, options = self.day("--idle-exit", "2.5", name=f"{name}.csv")
                follower = self.follow(path, *options)
                self.grow(path, tick("090010", 3500) + tick("090110", 3510))
                self.assertEqual(follower.wait_for(2)[1].split(",")[3], "3500")
                self.rotate(path, how, (HEADER if header else "") + tick("090210", 3520) + tick("090310", 3530),
                            unfinished=f"{DAY},0901")
                status, got, err = follower.end()
                self.assertEqual(status, 0, err)
                closes = ["3500", "3510", "3520", "3530"] if how == "truncate" else ["3500", "3515", "3520", "3530"]
                self.assertEqual([line.split(",")[6] for line in got[1:]], closes)
                told = "was truncated" if how == "truncate" else "was replaced by a new file"
                self.assertIn(f"{told}: reading it from its start; the last 13 bytes before it end without a "
                              "newline: not read as a line", err)
                ticks = 4 if how == "truncate" else 5
                self.assertIn(f"{ticks} ticks, {ticks} in 4 bars", err)

    def test_a_bad_line_of_the_new_file_is_named_by_its_own_line(self):
        for header, line in ((True, 3), (False, 2)):
            with self.subTest(header=header):
                path, options = self.day("--idle-exit", "5", name=f"bad {header}.csv")
                follower = self.follow(path, *options)
                self.grow(path, tick("090010", 3500) + tick("090110", 3510) + tick("090120", 3505))
                follower.wait_for(2)
                self.rotate(path, "truncate", (HEADER if header else "") + tick("090210", 3520) +
                            f"{DAY},090310,abc,1\n")
                status, got, err = follower.end()
                self.assertEqual(status, 2, err)
                self.assertIn(f"{path}:{line}: field 3 (price): 'abc' is not a finite number", err)
                self.assertEqual([row.split(",")[6] for row in got[1:]], ["3500", "3505"])


class Clock(FollowCase):
    """With the clock, a bar closes on time though no tick comes after it."""

    def test_the_clock_closes_the_bar_after_the_delay(self):
        now = dt.datetime.now(dt.timezone.utc)
        if now.hour == 23 and now.minute >= 58:
            self.skipTest("the session of this test ends at midnight")
        calendar = self.path("calendar.csv")
        with open(calendar, "w") as f:
            f.write("# every day trades\nweekend\n")
        path = self.path("ticks.csv")
        with open(path, "w") as f:
            f.write(HEADER + f"{now:%Y%m%d},{now:%H%M%S},3500,1\n")
        options = ["--calendar", calendar, "--sessions", "00:00-23:59", "--freq", "2s", "--follow"]
        cases = [("the clock", ["--exchange-tz", "UTC", "--close-delay", "1"], True),
                 ("no clock", ["--no-clock", "--close-delay", "1"], False)]
        for name, extra, closes in cases:
            with self.subTest(name):
                follower = self.follow(path, *options, *extra)
                if closes:
                    got = follower.wait_for(2, timeout=10)
                    self.assertEqual(got[1].split(",")[3], "3500")
                    # Slots of 2 s from midnight: the delay holds the bar a second past its end.
                    slot_end = (int(now.timestamp()) // 2 + 1) * 2
                    self.assertGreaterEqual(time.time(), slot_end + 1)
                else:
                    follower.quiet_for(3.5)
                os.kill(follower.proc.pid, signal.SIGTERM)
                status, _, err = follower.end()
                self.assertEqual(status, 128 + signal.SIGTERM, err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--kutil", required=True)
    parser.add_argument("--data", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
