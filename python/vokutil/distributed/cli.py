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
)


def _option_words(text: str) -> str:
    for pattern, words in _OPTION_WORDS:
        text = pattern.sub(words, text)
    return text


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="vokutil-bars",
        description="Build the bars of every instrument and trading day of a Parquet tick dataset "
                    "(instrument=NAME/date=YYYYMMDD/*.parquet) into a Parquet bar dataset "
                    "(freq=F/instrument=NAME/date=TRADEDAY/part-0.parquet), on a local cluster of "
                    "worker processes or on an existing Dask cluster.")
    p.add_argument("dataset", help="root directory of the tick dataset")
    p.add_argument("output", help="root directory of the bar dataset (empty, or an earlier run's with --resume)")
    p.add_argument("--freq", action="append", required=True,
                   help="bar frequency (1s, 5s, 1m, 5m, 60m, ..., day); repeat it or separate by commas")
    market = p.add_argument_group("market (one for all instruments, or a mapping file)")
    market.add_argument("--calendar", metavar="FILE", help="trading calendar CSV file")
    market.add_argument("--template", metavar="TEXT", help="session template text")
    market.add_argument("--tz", metavar="ZONE", help="exchange time zone of UTC timestamps")
    market.add_argument("--mapping", metavar="FILE",
                        help="CSV instrument,calendar,template[,tz]; '*' for the instruments not named")
    p.add_argument("--column", action="append", default=[], metavar="NAME=SOURCE",
                   help="read tick column NAME (calendarDate, time, price, volume, tradeDate, "
                        "timestamp) from column SOURCE")
    p.add_argument("--timestamp-unit", default="ns", choices=("s", "ms", "us", "ns"))
    p.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    p.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: cores)")
    p.add_argument("--threads-per-worker", type=int, default=1, metavar="N")
    p.add_argument("--files-per-task", type=int, default=16, metavar="N",
                   help="consecutive date files of one instrument that one task owns (default 16)")
    p.add_argument("--resume", action="store_true",
                   help="keep the trading days already written and build the rest")
    p.add_argument("--strict", action="store_true", help="stop at the first tick file that cannot be used")
    bar = p.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="show progress bars (default: on a terminal)")
    bar.add_argument("--no-progress", dest="progress", action="store_false")
    return p


def main(argv: list[str] | None = None) -> int:
    p = _parser()
    args = p.parse_args(argv)
    freqs = [f.strip() for text in args.freq for f in text.split(",") if f.strip()]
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
    if args.files_per_task < 1:
        p.error("--files-per-task must be at least 1")
    handlers = {each: signal.signal(each, _stop) for each in (signal.SIGINT, signal.SIGTERM)}
    try:
        summary = run(args.dataset, args.output, freq=freqs, calendar=args.calendar,
                      template=args.template, tz=args.tz, mapping=args.mapping, columns=columns or None,
                      timestamp_unit=args.timestamp_unit, scheduler=args.scheduler,
                      workers=args.workers, threads_per_worker=args.threads_per_worker,
                      resume=args.resume, strict=args.strict, progress=args.progress,
                      files_per_task=args.files_per_task)
    except (StrictError, DatasetOrderError, ValueError) as error:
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
