"""Soak traffic against a running KavrixServer; started by scripts/soak.sh.

    driver.py --config FILE --pid PID --data DIR --seconds N --out DIR [options]

Sends mixed traffic (kinds.py) from --concurrency threads, one connection per
request, for --seconds, then waits for the requests in flight, prints the
report (report.py) and writes it to OUT/summary.txt, with the time series
OUT/soak.tsv and the large uploads OUT/uploads.tsv for the plot. The server
is only observed (monitor.py), never started or stopped here. Exit status 1
when the server crashed, a complete request got no reply, or a photo was
read differently on two requests.
"""
import argparse
import json
import random
import sys
import threading
import time
from pathlib import Path

from exchange import exchange
from kinds import make_kinds
from monitor import Monitor, kb, proc_status
from payloads import Payloads
from report import summary, write_series, write_uploads
from scheduler import Scheduler
from tally import Tally

# The server's upload limit when its config does not set "maxUploadBytes".
DEFAULT_UPLOAD_LIMIT = 32 * 1024 * 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--config", required=True, help="the server's config file (port, upload limit)")
    p.add_argument("--pid", type=int, required=True, help="the server's process id")
    p.add_argument("--data", required=True, help="labelled photos, one folder per region")
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--concurrency", type=int, default=12)
    p.add_argument("--photos-per-region", type=int, default=8)
    p.add_argument("--timeout", type=float, default=300, help="per socket operation, seconds")
    p.add_argument("--sample-seconds", type=float, default=10)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--title", default="Soak")
    return p.parse_args()


def worker(server, timeout, scheduler, tally, start, deadline, stop):
    port, pid = server
    while not stop.is_set() and time.monotonic() < deadline:
        kind, seed = scheduler.pick(time.monotonic())
        request = kind.make(random.Random(seed))
        t0 = time.monotonic()
        outcome = exchange(port, request.buffers, timeout, request.mode, request.cut_at)
        if outcome.label in ("connect failed", "reset sending", "lost") and proc_status(pid) is None:
            # The server is gone: this request is part of the crash, which
            # the monitor reports, not a fault of its own. Stop at once
            # rather than fail connections until the monitor looks again.
            stop.set()
            break
        tally.record(kind, request, outcome, t0 - start, time.monotonic() - t0)


def current_rss_kb(pid):
    fields = proc_status(pid)
    return kb(fields, "VmRSS") if fields else None


def main():
    args = parse_args()
    config = json.loads(Path(args.config).read_text())
    port = int(config["port"])
    upload_limit = int(config.get("maxUploadBytes", DEFAULT_UPLOAD_LIMIT))
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    payloads = Payloads(args.data, args.photos_per_region)
    kinds = make_kinds(payloads, port, upload_limit)
    tally = Tally(kinds)
    stop = threading.Event()

    start_kb = current_rss_kb(args.pid)
    start = time.monotonic()
    deadline = start + args.seconds
    monitor = Monitor(args.pid, tally, start, args.sample_seconds, on_crash=stop.set)
    monitor.sample(start)
    monitor.start()
    scheduler = Scheduler(kinds, start, args.seed)
    print(f"soak: {len(payloads.photos)} photos, {len(kinds)} kinds of request, "
          f"{args.concurrency} clients, {args.seconds:.0f} s", flush=True)
    workers = [threading.Thread(target=worker, daemon=True,
                                args=((port, args.pid), args.timeout, scheduler, tally, start, deadline, stop))
               for _ in range(args.concurrency)]
    for w in workers:
        w.start()
    try:
        for w in workers:
            # A request in flight at the deadline may still take its whole
            # time-out; past that its thread is stuck and counted as lost.
            w.join(max(0.0, deadline - time.monotonic()) + 2 * args.timeout + 30)
    except KeyboardInterrupt:
        stop.set()
        print("soak: interrupted; reporting what came back so far", file=sys.stderr)
    stuck = sum(w.is_alive() for w in workers)
    for _ in range(stuck):
        tally.lost.append(("?", "a client thread never finished"))

    crashed = monitor.crashed_at is not None
    monitor.stop()
    end_kb = None
    if not crashed and monitor.sample():
        end_kb = monitor.samples[-1][1]
    if proc_status(args.pid) is None and not crashed:
        # Gone between the monitor's last look and the final sample.
        monitor.crashed_at = time.monotonic() - start

    write_series(out / "soak.tsv", monitor.samples)
    write_uploads(out / "uploads.tsv", tally.large)
    lines, failed = summary(args.title, tally, monitor, start_kb, end_kb, out / "soak.png")
    text = "\n".join(lines) + "\n"
    (out / "summary.txt").write_text(text)
    print(text, end="")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
