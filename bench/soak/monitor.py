"""Watches the server process: its resident size every sample period, and
whether it is still there at all (checked every second, so a crash stops the
traffic at once instead of turning every later request into an error).
"""
import threading
import time


def proc_status(pid):
    """The fields of /proc/<pid>/status, or None when the process has ended.
    A process that ended but was not yet reaped by its parent is a zombie
    with no memory fields: ended too."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return None
    if fields.get("State", "").strip().startswith("Z") or "VmRSS" not in fields:
        return None
    return {k: v.strip() for k, v in fields.items()}


def kb(fields, name):
    return int(fields[name].split()[0])


class Monitor(threading.Thread):
    def __init__(self, pid, tally, start, period, on_crash):
        super().__init__(daemon=True, name="monitor")
        self.pid, self.tally, self.start_time, self.period = pid, tally, start, period
        self.on_crash = on_crash
        self.samples = []      # (seconds since start, RSS kB, requests/s since the last sample)
        self.crashed_at = None
        self.hwm_kb = None     # the kernel's own peak RSS, read at every sample
        self._halt = threading.Event()
        self._last = start

    def sample(self, now=None):
        """Takes one sample; False when the server has ended."""
        now = time.monotonic() if now is None else now
        fields = proc_status(self.pid)
        if fields is None:
            return False
        n = self.tally.take_count()
        rate = n / (now - self._last) if now > self._last else 0.0
        self._last = now
        self.samples.append((now - self.start_time, kb(fields, "VmRSS"), rate))
        self.hwm_kb = kb(fields, "VmHWM")
        return True

    def run(self):
        next_sample = self.start_time + self.period
        while not self._halt.wait(1.0):
            now = time.monotonic()
            if proc_status(self.pid) is None:
                self.crashed_at = now - self.start_time
                self.on_crash()
                return
            if now >= next_sample:
                self.sample(now)
                next_sample += self.period

    def stop(self):
        self._halt.set()
        self.join()
