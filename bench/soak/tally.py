"""What came back, counted. Thread-safe: workers record, the sampler takes the
count per interval, the report reads everything once the workers are done.
"""
import threading
from collections import Counter, defaultdict

# Uploads at least this large are listed one by one, to be drawn beside the
# server's memory.
LARGE_UPLOAD = 8 * 1024 * 1024


class Tally:
    def __init__(self, kinds):
        self.kinds = kinds
        # State below is protected by _lock.
        self._lock = threading.Lock()
        self.outcomes = defaultdict(Counter)   # kind name -> label -> count
        self.seconds = defaultdict(list)       # kind name -> durations of replied requests
        self.readings = {}                     # reading key -> (label, plate) of its first reply
        self.inconsistent = []                 # (key, first, this)
        self.lost = []                         # (kind name, detail)
        self.errors = []                       # (kind name, label, detail): connection errors
        self.unexpected = Counter()            # kind name -> replies outside its expected set
        self.large = []                        # (seconds into the run, bytes sent, kind name, label)
        self._since_sample = 0

    def record(self, kind, request, outcome, started, seconds):
        """started: seconds into the run when the request began; seconds: how
        long it took."""
        size = request.bytes_sent()
        with self._lock:
            if size >= LARGE_UPLOAD:
                self.large.append((started, size, kind.name, outcome.label))
            self.outcomes[kind.name][outcome.label] += 1
            self._since_sample += 1
            if outcome.label not in kind.expected:
                self.unexpected[kind.name] += 1
            if outcome.label == "lost":
                self.lost.append((kind.name, outcome.detail))
            elif outcome.label in ("connect failed", "reset sending") and outcome.label not in kind.expected:
                self.errors.append((kind.name, outcome.label, outcome.detail))
            elif outcome.label != "gave up":
                self.seconds[kind.name].append(seconds)
            if request.reading_key and is_reading(outcome):
                self._check_reading(request.reading_key, (outcome.label, outcome.plate))

    def _check_reading(self, key, reading):
        first = self.readings.setdefault(key, reading)
        if reading != first:
            self.inconsistent.append((key, first, reading))

    def take_count(self):
        """Requests finished since the last call."""
        with self._lock:
            n, self._since_sample = self._since_sample, 0
            return n


def is_reading(outcome):
    """A reply that says what the engine made of the image; a full queue or a
    busy slot (1001, 1002) says nothing about the image."""
    return outcome.status is not None and outcome.status not in (1000, 1001, 1002)
