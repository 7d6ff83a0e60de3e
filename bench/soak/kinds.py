"""The kinds of request the soak mixes, one row each.

A kind either has a weight (its share of the picks that are not due by the
clock) or an interval (at most one every so many seconds, for the large
uploads and /CheckRun, so the run is about stability rather than bandwidth).
Each row says how to make its request, how to send it, and which outcome
labels (see exchange.py) are the right answer. A photo's reading must also be
the same on every request of that photo; the key names what must match.
"""
import random
from dataclasses import dataclass
from typing import Callable, FrozenSet, Optional

from exchange import empty_post, inference_request
from payloads import MiB, junk_pieces


@dataclass
class Request:
    buffers: list
    mode: str = "read"            # "read", "close" or "cut" (exchange.exchange)
    cut_at: Optional[int] = None
    reading_key: Optional[str] = None

    def bytes_sent(self):
        total = sum(len(b) for b in self.buffers)
        return min(total, self.cut_at) if self.mode == "cut" else total


@dataclass
class Kind:
    name: str
    make: Callable[[random.Random], Request]
    expected: FrozenSet[str]
    weight: float = 0.0
    every: float = 0.0


def make_kinds(payloads, port, upload_limit):
    """The table. upload_limit is the server's largest accepted request body
    in bytes (0: none); large uploads stay below it, and one kind goes over
    it when there is one."""
    photos, junk = payloads.photos, payloads.junk
    large_max = 60 * MiB if not upload_limit else min(60 * MiB, upload_limit - MiB)
    large_min = min(20 * MiB, large_max // 2)

    def photo(rng):
        name, data = rng.choice(photos)
        return Request(inference_request(port, [data]), reading_key=name)

    def padded_photo(rng):
        # JPEG decoders stop at the end-of-image marker, so the trailing junk
        # must not change what is read; keyed apart from the plain photo all
        # the same, as the engine may refuse such a file as a whole.
        name, data = rng.choice(photos)
        pad = junk_pieces(junk, rng.randint(large_min, large_max) - len(data))
        return Request(inference_request(port, [data, *pad]), reading_key="padded " + name)

    def random_bytes(rng):
        return Request(inference_request(port, [junk[:rng.randint(1, 64 * 1024)]]))

    def truncated_jpeg(rng):
        _, data = rng.choice(photos)
        return Request(inference_request(port, [data[:int(len(data) * rng.uniform(0.1, 0.9))]]))

    def png_huge(rng):
        return Request(inference_request(port, [payloads.png_huge]))

    def text(rng):
        line = b"this is a licence plate, honestly: ABC 1234\n"
        return Request(inference_request(port, [line * rng.randint(1, 2000)]))

    def large_junk(rng):
        return Request(inference_request(port, junk_pieces(junk, rng.randint(large_min, large_max))))

    def over_limit(rng):
        size = upload_limit + rng.randint(1, 8) * MiB
        return Request(inference_request(port, junk_pieces(junk, size)))

    def cut_upload(rng):
        # Anywhere from inside the request line to one byte short of the end.
        request = photo(rng).buffers
        total = sum(len(b) for b in request)
        return Request(request, mode="cut", cut_at=rng.randint(1, total - 1))

    def cut_large_upload(rng):
        request = large_junk(rng).buffers
        total = sum(len(b) for b in request)
        return Request(request, mode="cut", cut_at=rng.randint(total // 10, total - 1))

    def close_before_reply(rng):
        return Request(photo(rng).buffers, mode="close")

    def check_run(rng):
        return Request(empty_post(port, "/CheckRun"))

    gave_up = frozenset({"gave up"})
    kinds = [
        Kind("photo", photo, frozenset({"status 0"}), weight=70),
        Kind("random bytes", random_bytes, frozenset({"status 11"}), weight=5),
        Kind("truncated jpeg", truncated_jpeg, frozenset({"status 11"}), weight=5),
        Kind("png huge dims", png_huge, frozenset({"status 12"}), weight=5),
        Kind("text", text, frozenset({"status 11"}), weight=5),
        Kind("cut upload", cut_upload, gave_up, weight=5),
        Kind("close before reply", close_before_reply, gave_up, weight=5),
        Kind("CheckRun", check_run, frozenset({"OK"}), every=5),
        Kind("large junk", large_junk, frozenset({"status 11"}), every=20),
        Kind("large padded photo", padded_photo, frozenset({"status 0"}), every=30),
        Kind("cut large upload", cut_large_upload, gave_up, every=30),
    ]
    if upload_limit:
        # A refusal may also come as the connection closing mid-body.
        kinds.append(Kind("over limit", over_limit, frozenset({"HTTP 413", "reset sending"}), every=60))
    return kinds
