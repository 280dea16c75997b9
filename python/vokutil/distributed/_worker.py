"""Loaded by each worker process of the runner's local cluster."""

import signal


def dask_setup(worker):
    # Ctrl-C at a terminal reaches every process of its group: the run that
    # started these workers stops them, without a traceback from each.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The workers are the run's parallelism: Arrow's own pool of a thread a
    # core in each of them would only contend with the other workers.
    import pyarrow as pa
    pa.set_cpu_count(max(1, int(getattr(worker.state, "nthreads", 1) or 1)))
    # The tasks' modules, loaded while the cluster starts rather than by the
    # first task each worker runs.
    import pyarrow.dataset  # noqa: F401  (the package's reader, on a task's first file)
    import vokutil.distributed.tasks  # noqa: F401
