"""vokutil-bars: the runner from the command line."""

from __future__ import annotations

import argparse
import logging
import re
import signal
import sys

from .runner import DatasetOrderError, StrictError, run

# Exit status: 0 all done; 1 the run failed (a task, the cluster); 2 bad
# input or options, or --strict met an unusable file; 3 done, but some tick
# files could not be used (listed in the summary); 128 + the signal when
# stopped by SIGINT (130, Ctrl-C) or SIGTERM (143, as batch systems send).
EXIT_SKIPPED = 3


class Stopped(KeyboardInterrupt):
    """The run was stopped by a signal."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, frame):
    # The first signal stops the run; further ones must not cut short the
    # clean-up it starts.
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_IGN)
    # The cluster's own parts (scheduler, nannies) live in this process and
    # log the workers they lose to the signal as errors: the run says itself
    # that it was stopped.
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    raise Stopped(signum)


# The library's and the Python functions' messages name their parameters;
# the command's user knows its options.
_OPTION_WORDS = (
    (re.compile(r"columns: '([^']*)' maps to '([^']*)', which the input does not hold"),
     r"--column \1=\2: the input holds no column '\2'"),
    (re.compile(r"columns=\{\.\.\.\}"), "--column NAME=SOURCE"),
    (re.compile(r"timestamp_unit='(\w+)'"), r"--timestamp-unit \1"),
    (re.compile(r"\bcalendar=, template=( and tz=)?"),
     lambda found: "--calendar and --template (or --mapping)" + (" and --tz" if found[1] else "")),
    (re.compile(r"(?<![\w-])freq="), "--freq "),
    (re.compile(r"(^|: |; )freq: ", re.MULTILINE), r"\1--freq: "),
    (re.compile(r"\bfiles_per_task\b"), "--files-per-task"),
)
# The information-bar options: the package's keyword names, the command's
# options (as kutil bars --clock names them).
_INFO_OPTIONS = {
    "clock": "clock", "threshold": "threshold", "kind": "kind", "overshoot": "overshoot", "runs": "runs",
    "scope": "scope", "partial": "partial", "multiplier": "multiplier", "bars_per_day": "bars-per-day",
    "lookback": "lookback", "initial_threshold": "initial-threshold", "bar_span": "bar-span",
    "trade_span": "trade-span", "initial_trades": "initial-trades", "h_min": "h-min", "t_min": "t-min",
    "t_max": "t-max", "carry_expectations": "carry-expectations", "max_trades": "max-trades",
}
_INFO_WORDS = (
    (re.compile(r"(^|: |; |, )(" + "|".join(_INFO_OPTIONS) + r")(: |=)", re.MULTILINE),
     lambda found: f"{found[1]}--{_INFO_OPTIONS[found[2]]}{': ' if found[3] == ': ' else ' '}"),
    (re.compile(r"\bthreshold='ewma'"), "--threshold ewma"),
    (re.compile(r"(?<![\w-])(" + "|".join(n for n in _INFO_OPTIONS if "_" in n) + r")\b"),
     lambda found: "--" + _INFO_OPTIONS[found[1]]),
)


def _option_words(text: str) -> str:
    for pattern, words in _OPTION_WORDS + _INFO_WORDS:
        text = pattern.sub(words, text)
    return text


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="vokutil-bars",
        description="Build the bars of every instrument and trading day of a Parquet tick dataset "
                    "(instrument=NAME/date=YYYYMMDD/*.parquet) into a Parquet bar dataset "
                    "(freq=F/instrument=NAME/date=TRADEDAY/part-0.parquet; information bars under "
                    "clock=NAME/...), on a local cluster of worker processes or on an existing Dask "
                    "cluster.")
    p.add_argument("dataset", help="root directory of the tick dataset")
    p.add_argument("output", help="root directory of the bar dataset (empty, or an earlier run's with --resume)")
    p.add_argument("--freq", action="append", default=[],
                   help="bar length as vokutil.bars takes it (1s, 5s, 1m, 5m, 60m, ..., day; or any whole "
                        "number of seconds up to a day, as 90s, 7m, 1min, 1h); repeat it or separate by "
                        "commas: all are built from one read of the files")
    p.add_argument("--fill", action="store_true",
                   help="fill bars: a slot without ticks gives a bar at the close before it")
    clock = p.add_argument_group("information bars (as kutil bars --clock; under clock=NAME)")
    clock.add_argument("--clock", choices=("tick", "volume", "value"),
                       help="tick, volume or value bars of --threshold each (docs/INFO_BARS.md)")
    clock.add_argument("--threshold", metavar="X",
                       help="trades, volume or value a bar holds (H of imbalance and runs bars), or ewma")
    clock.add_argument("--kind", metavar="KIND", help="threshold (default), imbalance or runs")
    clock.add_argument("--runs", metavar="RULE", help="runs bars: book (default) or consecutive")
    clock.add_argument("--partial", metavar="WHAT", help="the bar forming at a scope's end: keep (default) or drop")
    clock.add_argument("--bars-per-day", type=float, metavar="B",
                       help="in place of --threshold: the measure of the --lookback previous trading days over B")
    clock.add_argument("--lookback", type=int, metavar="N", help="trading days for --bars-per-day (default 1)")
    clock.add_argument("--initial-threshold", type=float, metavar="X", help="--bars-per-day: the first day's")
    clock.add_argument("--bar-span", type=float, metavar="S", help="--threshold ewma: span of the bars' trade counts")
    clock.add_argument("--trade-span", type=float, metavar="S", help="--threshold ewma: span over trades")
    clock.add_argument("--initial-trades", type=float, metavar="T", help="--threshold ewma: trades of the warm-up bar")
    clock.add_argument("--h-min", type=float, metavar="H", help="--threshold ewma: the least H, above 0")
    clock.add_argument("--t-min", type=float, metavar="T", help="--threshold ewma: the least expected trade count")
    clock.add_argument("--t-max", type=float, metavar="T", help="--threshold ewma: the most expected trade count")
    clock.add_argument("--carry-expectations", action="store_true", default=None,
                       help="--threshold ewma: keep the expectations from one scope to the next")
    clock.add_argument("--max-trades", type=int, metavar="N", help="close a bar at this many trades (0: no cap)")
    clock.add_argument("--overshoot", metavar="POLICY", help="keep (default), carry or split")
    clock.add_argument("--scope", metavar="SCOPE", help="trading-day (default), session or never")
    clock.add_argument("--multiplier", type=float, metavar="M", help="money per price point and unit of volume")
    market = p.add_argument_group("market (one for all instruments, or a mapping file)")
    market.add_argument("--calendar", metavar="FILE", help="trading calendar CSV file")
    market.add_argument("--template", metavar="TEXT", help="session template text")
    market.add_argument("--tz", metavar="ZONE", help="exchange time zone of UTC timestamps")
    market.add_argument("--mapping", metavar="FILE",
                        help="CSV instrument,calendar,template[,tz]; '*' for the instruments not named")
    p.add_argument("--column", action="append", default=[], metavar="NAME=SOURCE",
                   help="read tick column NAME (calendarDate, time, price, volume, tradeDate, "
                        "timestamp) from column SOURCE")
    p.add_argument("--timestamp-unit", default="s", choices=("s", "ms", "us", "ns"),
                   help="unit of epoch integer timestamps (default s, as vokutil.bars and kutil)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    p.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: cores)")
    p.add_argument("--threads-per-worker", type=int, default=1, metavar="N")
    p.add_argument("--files-per-task", type=int, metavar="N",
                   help="consecutive date files of one instrument that one task owns (default: an "
                        "instrument's whole history when the instruments are at least as many as the "
                        "workers, else 16)")
    p.add_argument("--read-once", action="store_true",
                   help="with time bars cut into runs (fewer instruments than workers), read every tick "
                        "file once: the runs carry their bar streams instead of reading neighbouring files, "
                        "and each instrument's runs fold one after the other (fill bars always do)")
    p.add_argument("--resume", action="store_true",
                   help="keep the trading days already written and build the rest")
    p.add_argument("--strict", action="store_true", help="stop at the first tick file that cannot be used")
    bar = p.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="show progress bars (default: on a terminal)")
    bar.add_argument("--no-progress", dest="progress", action="store_false")
    return p


def _info_options(args) -> dict | None:
    """The information-bar options given, by the package's names."""
    given = {name: getattr(args, name) for name in _INFO_OPTIONS if getattr(args, name) is not None}
    if "clock" not in given:
        if given:
            raise ValueError(f"--{_INFO_OPTIONS[next(iter(given))]}: goes with --clock")
        return None
    if "threshold" in given and given["threshold"] != "ewma":
        try:
            given["threshold"] = float(given["threshold"])
        except ValueError:
            raise ValueError(f"--threshold: {given['threshold']!r} is not a number or ewma") from None
    if "scope" in given:
        given["scope"] = given["scope"].replace("-", "_")
    return given


def main(argv: list[str] | None = None) -> int:
    p = _parser()
    args = p.parse_args(argv)
    freqs = [f.strip() for text in args.freq for f in text.split(",") if f.strip()]
    try:
        info = _info_options(args)
    except ValueError as error:
        p.error(str(error))
    if not freqs and info is None:
        p.error("give --freq, or --clock for information bars")
    columns = {}
    for item in args.column:
        name, sep, source = item.partition("=")
        if not sep or not name or not source:
            p.error(f"--column {item}: expected NAME=SOURCE")
        columns[name] = source
    if (args.calendar is None) != (args.template is None):
        p.error("--calendar and --template go together")
    if args.mapping is None and args.calendar is None:
        p.error("give --calendar and --template, or --mapping")
    if args.tz is not None and args.calendar is None:
        p.error("--tz goes with --calendar and --template (a mapping file names its own zones)")
    if args.workers is not None and args.workers < 1:
        p.error("--workers must be at least 1")
    if args.files_per_task is not None and args.files_per_task < 1:
        p.error("--files-per-task must be at least 1")
    # The signals that came. Python runs a signal's handler wherever the main
    # thread is, and where that is a destructor or a callback the exception it
    # raises is printed and dropped: the run then goes on to its end, and is
    # still a stopped one.
    signalled = []

    def stop(signum, frame):
        signalled.append(signum)
        _stop(signum, frame)

    handlers = {each: signal.signal(each, stop) for each in (signal.SIGINT, signal.SIGTERM)}
    unraisable = sys.unraisablehook

    def quiet_stops(info):
        if not isinstance(info.exc_value, Stopped):  # a stop is told once, at the end
            unraisable(info)

    sys.unraisablehook = quiet_stops
    try:
        summary = run(args.dataset, args.output, freq=freqs, calendar=args.calendar,
                      template=args.template, tz=args.tz, mapping=args.mapping, columns=columns or None,
                      timestamp_unit=args.timestamp_unit, fill=args.fill, info_bars=info,
                      scheduler=args.scheduler,
                      workers=args.workers, threads_per_worker=args.threads_per_worker,
                      resume=args.resume, strict=args.strict, progress=args.progress,
                      files_per_task=args.files_per_task, read_once=args.read_once)
        if signalled:
            stopped = Stopped(signalled[0])
            stopped.summary = summary
            raise stopped
    except (StrictError, DatasetOrderError, ValueError, TypeError) as error:
        if getattr(error, "summary", None) is not None and isinstance(error, StrictError):
            print(_option_words(error.summary.text()))
        print(f"vokutil-bars: {_option_words(str(error))}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as error:
        signum = getattr(error, "signum", signal.SIGINT)
        if getattr(error, "summary", None) is not None:
            print(_option_words(error.summary.text()))
        print(f"vokutil-bars: stopped by {signal.Signals(signum).name}; the partitions written so far are "
              "whole, --resume builds the rest", file=sys.stderr)
        return 128 + signum
    finally:
        sys.unraisablehook = unraisable
        for each, handler in handlers.items():
            signal.signal(each, handler)
    print(_option_words(summary.text()))
    if summary.trading_days + summary.resumed_days == 0:
        print("vokutil-bars: no tick fell in a trading session; nothing was written", file=sys.stderr)
        return 2
    if summary.bad_files:
        print(f"vokutil-bars: {len(summary.bad_files)} tick files could not be used; the "
              f"{len(summary.incomplete)} trading days they may feed were not written (listed above); "
              "mend the files and run again with --resume", file=sys.stderr)
        return EXIT_SKIPPED
    return 0
