"""Chooses the next kind of request for a worker. Thread-safe.

A kind with an interval is handed to the first worker that asks once its time
has come, then not again for that interval; the rest of the time the choice
is random by weight. The first of each timed kind comes one interval after
the start, so the first RSS samples show the server under ordinary traffic.
"""
import random
import threading


class Scheduler:
    def __init__(self, kinds, start, seed):
        self._weighted = [k for k in kinds if not k.every]
        self._weights = [k.weight for k in self._weighted]
        self._timed = [k for k in kinds if k.every]
        # State below is protected by _lock.
        self._lock = threading.Lock()
        self._due = {k.name: start + k.every for k in self._timed}
        self._rng = random.Random(seed)

    def pick(self, now):
        """(kind, rng seed for making its request)."""
        with self._lock:
            seed = self._rng.getrandbits(64)
            for k in self._timed:
                if now >= self._due[k.name]:
                    self._due[k.name] = now + k.every
                    return k, seed
            return self._rng.choices(self._weighted, self._weights)[0], seed
