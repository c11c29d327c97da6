#!/usr/bin/env python3
"""Whole-run comparison of qarvo-pcap with the peer DPI reader ndpiReader, on one core.

    scripts/bench_compare.py --tool QARVO_PCAP --work DIR [--core N] [--runs N]
                             [--packets N] [--each] [--jobs 1,2,4,8] [--job-cores LIST] CAPTURE...

The captures given are replicated by scripts/replicate_capture.py into larger
ones under DIR (every flow copied with its own client address, until the
capture holds at least --packets packets):
  - "all": every capture given, mixed;
  - "web": the HTTP/1.x, TLS and DNS captures among them, mixed (when present);
  - with --each, every capture on its own, for the library's time per packet of
    each protocol.
Each tool runs pinned to one core (taskset), alternating, --runs times; the
medians are printed: whole-run wall time, the ratio of the two, qarvo-pcap's
library time per packet (every library call; in brackets only the calls that
classify packets, qarvo_worker_data_set and qarvo_worker_process), peak RSS of
both; then qarvo-pcap's wall time with
every worker count of --jobs on the "all" and "web" captures (the counts
alternating run by run, --runs times; pinned to the
cores of --job-cores, a taskset list such as 5-12, when given), with the steady
part beside it: the wall time less that of a run over the smallest capture
given, which is the fixed start-up; and the library's start-up (engine, enable
all, first worker) from the benchmark program when it is built.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

WEB_CAPTURES = ("http", "tls", "dns")


def run(command):
    """(wall seconds, peak RSS KiB, stdout) of one run of command.

    The output goes to a file, not through this process: a child's peak RSS
    starts from its parent's at the fork, so a large output read here would
    raise the figure of every later run."""
    with tempfile.TemporaryFile() as output:
        started = time.perf_counter()
        process = subprocess.Popen(command, stdout=output, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode not in (0,):
            raise RuntimeError(f"{' '.join(command)} exited with {process.returncode}")
        output.seek(0)
        return elapsed, usage.ru_maxrss, last_lines(output)


def last_lines(output, limit=64 * 1024):
    """The end of a run's output: where the statistics are."""
    output.seek(0, os.SEEK_END)
    output.seek(max(0, output.tell() - limit))
    return output.read().decode(errors="replace")


def pinned(core, command):
    return ["taskset", "-c", str(core)] + command


def replicate(root, inputs, out, packets):
    inputs = list(inputs)
    fresh = os.path.exists(out) and all(os.path.getmtime(out) > os.path.getmtime(i) for i in inputs)
    if not fresh:
        subprocess.run([sys.executable, os.path.join(root, "scripts", "replicate_capture.py"), *inputs, out,
                        "--min-packets", str(packets), "--at-most-max-copies"], check=True, stdout=subprocess.DEVNULL)
    return out


def qarvo_stats(stdout):
    for line in stdout.splitlines():
        if line.startswith('{"stats"'):
            return json.loads(line)["stats"]
    raise RuntimeError("qarvo-pcap printed no statistics")


def compare(args, name, capture):
    qarvo = pinned(args.core, [args.tool, "--json", "--stats", "-j", "1", capture])
    peer = pinned(args.core, ["ndpiReader", "-q", "-i", capture])
    q_wall, q_rss, p_wall, p_rss, lib_ns, packet_ns = [], [], [], [], [], []
    for _ in range(args.runs):
        wall, rss, out = run(qarvo)
        stats = qarvo_stats(out)
        q_wall.append(wall)
        q_rss.append(rss)
        lib_ns.append(stats["library_seconds"] * 1e9 / max(1, stats["packets"]))
        packet_ns.append(stats["packet_library_seconds"] * 1e9 / max(1, stats["packets"]))
        if args.peer:
            wall, rss, _ = run(peer)
            p_wall.append(wall)
            p_rss.append(rss)
    median = statistics.median
    line = f"{name:<10} {stats['packets']:>8} packets  qarvo-pcap {median(q_wall):7.3f} s"
    if p_wall:
        line += f"  ndpiReader {median(p_wall):7.3f} s  ratio {median(p_wall) / median(q_wall):5.2f}x"
    line += f"  library {median(lib_ns):6.1f} ns/packet ({median(packet_ns):6.1f} classifying)  peak RSS {median(q_rss) // 1024} MiB"
    if p_rss:
        line += f" / {median(p_rss) // 1024} MiB"
    print(line, flush=True)


def scaling(args, name, capture, tiny):
    def wall(jobs, path):
        command = [args.tool, "--json", "-j", str(jobs), path]
        if args.job_cores:
            command = ["taskset", "-c", args.job_cores] + command
        return run(command)[0]

    # The worker counts alternate, run by run, so that a machine whose speed drifts favours none.
    samples = {jobs: ([], []) for jobs in args.jobs}
    for _ in range(args.runs):
        for jobs in args.jobs:
            samples[jobs][0].append(wall(jobs, capture))
            samples[jobs][1].append(wall(jobs, tiny))
    walls = {jobs: statistics.median(full) for jobs, (full, _) in samples.items()}
    steady = {jobs: walls[jobs] - statistics.median(small) for jobs, (_, small) in samples.items()}
    base, steady_base = walls[args.jobs[0]], steady[args.jobs[0]]

    def steady_text(jobs):
        if steady[jobs] < 0.001 or steady_base < 0.001:
            return "steady -"  # too small a capture to tell
        return f"steady {steady[jobs]:6.3f} s, {steady_base / steady[jobs]:4.2f}x"

    print(f"workers {name:<4} " + "  ".join(f"-j {j}: {w:6.3f} s ({base / w:4.2f}x; {steady_text(j)})"
                                            for j, w in walls.items()), flush=True)


def start_up(args):
    bench = os.path.join(os.path.dirname(os.path.dirname(args.tool)), "..", "bench", "qarvo_bench")
    bench = os.path.normpath(bench)
    if not os.path.exists(bench):
        print("start-up   (bench/qarvo_bench is not built)")
        return
    out = subprocess.run([bench, "--benchmark_filter=BM_Create(First|Later)Worker", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        print(f"start-up   {b['name']}: {b['real_time']:.3f} {b['time_unit']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--packets", type=int, default=300000)
    parser.add_argument("--each", action="store_true")
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--job-cores", default="")
    parser.add_argument("captures", nargs="+")
    args = parser.parse_args()
    args.jobs = [int(j) for j in args.jobs.split(",")]
    args.peer = subprocess.run(["sh", "-c", "command -v ndpiReader"], capture_output=True).returncode == 0
    if not args.peer:
        print("ndpiReader is not installed (package libndpi-bin): qarvo-pcap alone")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(args.work, exist_ok=True)

    stem = lambda path: os.path.splitext(os.path.basename(path))[0]
    mixed = replicate(root, args.captures, os.path.join(args.work, f"all-p{args.packets}.pcap"), args.packets)
    compare(args, "all", mixed)
    web = [c for c in args.captures if stem(c) in WEB_CAPTURES]
    mixed_web = None
    if len(web) > 1:
        mixed_web = replicate(root, web, os.path.join(args.work, f"web-p{args.packets}.pcap"), args.packets)
        compare(args, "web", mixed_web)
    if args.each:
        for capture in args.captures:
            out = os.path.join(args.work, f"{stem(capture)}-p{args.packets}.pcap")
            compare(args, stem(capture), replicate(root, [capture], out, args.packets))
    tiny = min(args.captures, key=os.path.getsize)
    scaling(args, "all", mixed, tiny)
    if mixed_web:
        scaling(args, "web", mixed_web, tiny)
    start_up(args)


if __name__ == "__main__":
    main()
