"""Loaded by each worker process of the runner's local cluster."""

import signal


def dask_setup(worker):
    # Ctrl-C at a terminal reaches every process of its group: the run that
    # started these workers stops them, without a traceback from each.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
