"""Loaded by each worker process of the runner's local cluster."""

import logging
import os
import signal


def quiet() -> None:
    """Stops a worker's logging: once the run's work is over or stopped, the
    connections to the scheduler and to workers already gone, which the
    others log as errors while the cluster closes, are no news (the run
    reports its own end)."""
    logging.disable(logging.CRITICAL)


def _terminated(signum, frame):
    # SIGTERM reaches every process of the group at once (a batch system's
    # stop): the worker ends as it would without this handler, but without
    # logging the peers it loses on its way.
    quiet()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def dask_setup(worker):
    # Ctrl-C at a terminal reaches every process of its group: the run that
    # started these workers stops them, without a traceback from each.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _terminated)
    # The workers are the run's parallelism: Arrow's own pool of a thread a
    # core in each of them would only contend with the other workers.
    import pyarrow as pa
    pa.set_cpu_count(max(1, int(getattr(worker.state, "nthreads", 1) or 1)))
    # The tasks' modules, loaded while the cluster starts rather than by the
    # first task each worker runs.
    import pyarrow.dataset  # noqa: F401  (the package's reader, on a task's first file)
    import vokutil.distributed.tasks  # noqa: F401
