#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a client and the sound server cost while the client plays steadily:
# after DELAY seconds, for LENGTH seconds, summed over every thread of each
# process, threads that end in between included (their last reading, taken
# every tenth of a second) and threads that start in between from 0.
#
#   steady_watch.py DELAY LENGTH CLIENT_PID SERVER_PID...
#
# CLIENT_PID is the client itself or the /usr/bin/time that runs it (its
# child is watched). Prints "seconds client_cpu_s client_wakeups server_cpu_s
# server_wakeups": CPU as the scheduler counts it (/proc/TID/schedstat),
# wake-ups as voluntary context switches.
import os
import sys
import time

POLL = 0.1


def thread_counts(pid):
    """{tid: (cpu_ns, wakeups)} for the live threads of pid."""
    counts = {}
    try:
        tids = os.listdir('/proc/%d/task' % pid)
    except OSError:
        return counts
    for tid in tids:
        try:
            with open('/proc/%d/task/%s/schedstat' % (pid, tid)) as f:
                cpu = int(f.read().split()[0])
            with open('/proc/%d/task/%s/status' % (pid, tid)) as f:
                wake = next(int(line.split()[1]) for line in f if line.startswith('voluntary_ctxt_switches'))
        except (OSError, StopIteration, ValueError, IndexError):
            continue
        counts[tid] = (cpu, wake)
    return counts


def client_of(pid):
    with open('/proc/%d/comm' % pid) as f:
        if f.read().strip() != 'time':
            return pid
    with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
        return int(f.read().split()[0])


class Watched:
    def __init__(self, pids):
        self.pids = pids
        self.first = {}
        self.last = {}

    def poll(self):
        for pid in self.pids:
            for tid, c in thread_counts(pid).items():
                self.last[(pid, tid)] = c

    def start(self):
        self.poll()
        self.first = dict(self.last)

    def totals(self):
        cpu = wake = 0
        for key, (c, w) in self.last.items():
            c0, w0 = self.first.get(key, (0, 0))
            cpu += c - c0
            wake += w - w0
        return cpu / 1e9, wake


def main():
    delay, length = float(sys.argv[1]), float(sys.argv[2])
    client_pid = int(sys.argv[3])
    servers = Watched([int(p) for p in sys.argv[4:]])
    time.sleep(delay)
    client = Watched([client_of(client_pid)])
    t0 = time.monotonic()
    client.start()
    servers.start()
    end = t0 + length
    while time.monotonic() < end:
        time.sleep(min(POLL, max(0, end - time.monotonic())))
        client.poll()
        servers.poll()
    t = time.monotonic() - t0
    c_cpu, c_wake = client.totals()
    s_cpu, s_wake = servers.totals()
    print('%.3f %.6f %d %.6f %d' % (t, c_cpu, c_wake, s_cpu, s_wake))


main()
