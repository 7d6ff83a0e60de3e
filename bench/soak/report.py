"""The end-of-run table, and the time series the plot is drawn from."""
import statistics


def mb(kb):
    return f"{kb / 1024:.1f}" if kb is not None else "-"


def table(tally):
    rows = [("kind", "requests", "unexpected", "p50 s", "max s", "outcomes")]
    totals = [0, 0]
    for kind in tally.kinds:
        counts = tally.outcomes.get(kind.name, {})
        n = sum(counts.values())
        secs = tally.seconds.get(kind.name, [])
        p50 = f"{statistics.median(secs):.2f}" if secs else "-"
        top = f"{max(secs):.2f}" if secs else "-"
        outcomes = ", ".join(f"{label} {c}" for label, c in sorted(counts.items(), key=lambda x: -x[1]))
        rows.append((kind.name, str(n), str(tally.unexpected[kind.name]), p50, top, outcomes or "-"))
        totals[0] += n
        totals[1] += tally.unexpected[kind.name]
    rows.append(("total", str(totals[0]), str(totals[1]), "", "", ""))
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    lines = []
    for r in rows:
        cells = [r[0].ljust(widths[0])] + [r[i].rjust(widths[i]) for i in range(1, 5)] + [r[5]]
        lines.append("  ".join(cells).rstrip())
    return lines


def listing(title, items, limit=10):
    lines = [f"{title}: {len(items)}"]
    lines += [f"  {item}" for item in items[:limit]]
    if len(items) > limit:
        lines.append(f"  ... and {len(items) - limit} more")
    return lines


def summary(header, tally, monitor, start_kb, end_kb, plot_path):
    """The report as lines, and whether the run failed (a crash, a lost
    answer or an inconsistent reading)."""
    lines = [header, ""] + table(tally) + [""]
    keys = len(tally.readings)
    lines.append(f"Readings: {keys} images, each read on every request; inconsistent: {len(tally.inconsistent)}")
    lines += [f"  {key}: first {first}, then {this}" for key, first, this in tally.inconsistent[:10]]
    lines += listing("Lost answers (complete request, no reply)", [f"{k}: {d}" for k, d in tally.lost])
    lines += listing("Connection errors", [f"{k}: {label} ({d})" for k, label, d in tally.errors])
    if monitor.crashed_at is None:
        lines.append("Crashes: 0")
    else:
        lines.append(f"Crashes: 1 (the server was gone {monitor.crashed_at:.0f} s into the run; "
                     "requests then in flight are not counted above)")
    peak = max([s[1] for s in monitor.samples] + [start_kb or 0, end_kb or 0])
    # The engine is still setting itself up on the first images, so the
    # first sample is the fairer base to judge growth from.
    first = f"{mb(monitor.samples[1][1])} at {monitor.samples[1][0]:.0f} s, " if len(monitor.samples) > 2 else ""
    lines.append(f"Server RSS, MB: start {mb(start_kb)}, {first}peak {mb(peak)} (sampled every "
                 f"{monitor.period:.0f} s; kernel high-water mark {mb(monitor.hwm_kb)}), end {mb(end_kb)}")
    lines.append(f"Plot: {plot_path}")
    failed = monitor.crashed_at is not None or bool(tally.lost) or bool(tally.inconsistent)
    lines.append("Result: " + ("FAILED" if failed else "passed"))
    return lines, failed


def write_series(path, samples):
    """One line per sample: seconds since start, RSS MB, requests/s over the
    period before it."""
    with open(path, "w") as f:
        f.write("# seconds\trss_mb\trequests_per_s\n")
        for t, rss_kb, rate in samples:
            f.write(f"{t:.1f}\t{rss_kb / 1024:.1f}\t{rate:.2f}\n")


def write_uploads(path, large):
    """One line per large upload: seconds since start, MB sent, kind, outcome."""
    with open(path, "w") as f:
        f.write("# seconds\tmb\tkind\toutcome\n")
        for t, size, kind, label in sorted(large):
            f.write(f"{t:.1f}\t{size / 1048576:.1f}\t{kind}\t{label}\n")
