"""CPU time, start time and memory of processes, read from /proc. A process that is gone counts as 0
(None for its start time)."""

import os
import subprocess


def descendants(pid):
    """Child processes of `pid`, and theirs, depth first."""
    out = []
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        out.append(int(child))
        out.extend(descendants(int(child)))
    return out


def command_name(pid):
    """The process's command name, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def _stat_fields(pid):
    """/proc/<pid>/stat from its 3rd field on (past the command name, which may hold spaces)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    """CPU time so far: the scheduler's nanosecond count summed over the threads
    (the kernel's ticks of 10 ms are too coarse for an idle program over a minute),
    or the ticks where that count is not kept. A thread that ended takes its
    count with it, so this is for programs whose threads stay."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        pass
    try:
        fields = _stat_fields(pid)
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def start_ticks(pid):
    """Start time in clock ticks since boot, which tells a process from a later one with its
    pid; None once it is gone."""
    try:
        return int(_stat_fields(pid)[19])
    except OSError:
        return None


def _kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    """Resident set size (VmRSS)."""
    return _kib(f"/proc/{pid}/status", "VmRSS:")


def rss_mib(pid):
    return rss_kib(pid) / 1024


def pss_mib(pid):
    """Proportional set size: shared pages divided among the processes that map them."""
    return _kib(f"/proc/{pid}/smaps_rollup", "Pss:") / 1024
