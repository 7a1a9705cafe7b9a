#!/usr/bin/env python3
"""Measures the engine's targets and writes one table of them (bench/RESULTS.md).

Live runs, interleaved over rounds and reduced to medians: the floor (bench/floor), the demo
playing with an SE and a NEXT press, the demo with its player paused, the library at rest
(bench/idle_probe, paused and with nothing loaded) and mpv on the same file. Each program is
started by bench/run_measured, whose report gives the program's own CPU (user + sys) and peak RSS
(its wait4) and, in a second run of the floor, the demo and mpv each round, the instructions their
threads retired; its wake-ups are the voluntary + involuntary context switches of every thread in
/proc/<pid>/task/<tid>/status, read once the run has settled and again just before it is told to
quit, divided by the time between. A live row holds when every round holds.
Offline rows come from Google Benchmark's JSON and, for instructions, from callgrind. The
probes (bench/load_probe, source_probe, rest_probe, start_latency_probe) run once and print their
own figures. --only runs some groups of rows (GROUPS) and prints them without writing the results.

scripts/bench builds everything first and calls this with the build directory.
"""

import argparse
import datetime
import json
import os
import pty
import re
import select
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")
COMMANDS = []  # every distinct command line run, for the results' last section


def rel(path):
    """A path as the results show it: from the repository's root, never the machine's."""
    try:
        r = os.path.relpath(path, ROOT)
    except ValueError:
        return path
    return path if r.startswith("..") else r


def note_command(argv, env=None, extra=""):
    parts = []
    if env:
        parts += ["%s=%s" % (k, v) for k, v in env.items()]
    shown = [rel(a) if os.path.isabs(a) else a for a in argv]
    if shown and os.path.isabs(shown[0]):
        shown[0] = os.path.basename(shown[0])  # a system program (mpv), by its name
    parts += shown
    line = " ".join(shlex.quote(p) if not re.match(r"^[\w./=:,+-]+$", p) else p for p in parts) + extra
    if line not in COMMANDS:
        COMMANDS.append(line)


# ---------------------------------------------------------------------------------------------
# Threads and their wake-ups


def uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def read_threads(pid):
    """{tid: (comm, switches, start seconds since boot, CPU seconds so far, involuntary
    switches)} for every thread of pid, now."""
    threads = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return threads
    for t in tids:
        try:
            with open("%s/%s/comm" % (base, t)) as f:
                comm = f.read().strip()
            switches = preempted = 0
            with open("%s/%s/status" % (base, t)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
                    if line.startswith("nonvoluntary_ctxt_switches"):
                        preempted = int(line.split()[1])
            with open("%s/%s/stat" % (base, t)) as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            start = int(fields[19]) / CLK_TCK  # field 22 of stat: start time in ticks since boot
            cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK  # fields 14 and 15: utime, stime
        except (OSError, ValueError, IndexError):
            continue  # the thread ended while being read
        threads[int(t)] = (comm, switches, start, cpu, preempted)
    return threads


def thread_rates(pid, first, first_at, last, last_at):
    """Wake-ups a second per thread between two snapshots, each thread labelled by its name and,
    among threads of one name, by its rank in creation (tid) order. A thread born between the
    snapshots is counted from its start."""
    main_comm = last.get(pid, first.get(pid, ("?",)))[0]
    rates = []
    for tid in sorted(last):
        comm, switches, start, cpu, preempted = last[tid]
        if tid in first:
            span = last_at - first_at
            count = switches - first[tid][1]
            preempted -= first[tid][4]
        else:
            span = max(last_at - start, 0.05)
            count = switches
        rates.append((tid, comm, count / span if span > 0 else 0.0, cpu,
                      preempted / span if span > 0 else 0.0))
    labelled = {}
    seen = {}
    for tid, comm, rate, cpu, preempted in rates:
        if tid == pid:
            label = "main (%s)" % comm
        else:
            seen[comm] = seen.get(comm, 0) + 1
            label = "%s #%d" % (comm, seen[comm])
        unnamed = tid != pid and comm == main_comm
        library = comm.startswith("tavrine-") or unnamed
        labelled[label] = {"tid": tid, "comm": comm, "rate": rate, "preempted": preempted, "library": library,
                           "unnamed": unnamed, "cpu": cpu, "main": tid == pid}
    return labelled


# ---------------------------------------------------------------------------------------------
# Running one program


def run_program(argv, env_extra, seconds, launcher, keys=(), quit_key=None, settle=1.0,
                use_pty=False, grace=5.0, instructions=False):
    """Runs argv for `seconds` (the program exits by itself, or is sent quit_key through its
    pseudo-terminal), pressing `keys` ((at seconds, bytes), ...) on the way. The program is
    started by `launcher` (bench/run_measured), whose report gives its own CPU and peak RSS (and,
    with `instructions`, the user-space instructions of its threads): this process's rusage of a
    child that execs keeps the interpreter's peak from before the exec. Whatever happens, the
    child is gone when this returns: after the grace it gets SIGTERM, then SIGKILL."""
    env = dict(os.environ)
    env.update(env_extra)
    how = ""
    if use_pty:
        presses = ", ".join("%r at %g s" % (k.decode(), t) for t, k in sorted(keys))
        how = "   # in a pseudo-terminal: %s%s%r at %g s" % (
            presses, ", " if presses else "", (quit_key or b"").decode(), seconds)
    if not os.access(argv[0], os.X_OK):
        note_command(argv, env_extra, "   # not built")
        return {"error": "not built"}
    if not os.access(launcher, os.X_OK):
        note_command(argv, env_extra, "   # not run: bench/run_measured not built")
        return {"error": "run_measured not built"}
    if not instructions:
        note_command(argv, env_extra, how)
    report_r, report_w = os.pipe()
    os.set_inheritable(report_w, True)
    full = [launcher] + (["--instructions"] if instructions else []) + [str(report_w)] + list(argv)
    if use_pty:
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(full[0], full, env)
            finally:
                os._exit(127)
    else:
        fd = None
        pid = os.fork()
        if pid == 0:
            try:
                devnull = os.open(os.devnull, os.O_RDWR)
                for n in (0, 1, 2):
                    os.dup2(devnull, n)
                os.execve(full[0], full, env)
            finally:
                os._exit(127)
    os.close(report_w)
    started = time.monotonic()
    report = bytearray()
    program = None  # the program's pid, from the launcher's first line
    pending = sorted(keys)
    snapshots = {}
    status = None  # the launcher's wait status, once it has ended (after the program)
    hung = False
    output = bytearray()

    def read_report(wait):
        """Reads what the launcher has written: None when nothing came within `wait`, False at
        its end (the launcher has closed it), True when something was read."""
        nonlocal program
        ready, _, _ = select.select([report_r], [], [], wait)
        if not ready:
            return None
        chunk = os.read(report_r, 4096)
        report.extend(chunk)
        m = re.match(rb"pid (\d+)\n", bytes(report))
        if m and program is None:
            program = int(m.group(1))
        return bool(chunk)

    # The program's pid comes at once (within seconds on a loaded machine); without it (the
    # launcher failed) nothing is snapshot.
    deadline = started + 5.0
    while program is None and time.monotonic() < deadline and read_report(0.05) is not False:
        pass

    def pump(until):
        nonlocal status
        while status is None:
            left = until - time.monotonic()
            if left <= 0:
                return
            if fd is not None:
                ready, _, _ = select.select([fd], [], [], min(left, 0.05))
                if ready:
                    try:
                        chunk = os.read(fd, 65536)
                        if len(output) < 1 << 20:
                            output.extend(chunk)
                    except OSError:
                        pass
            else:
                time.sleep(min(left, 0.05))
            got, st = os.waitpid(pid, os.WNOHANG)
            if got == pid:
                status = st

    end_at = started + seconds
    snap_first_at = started + min(settle, seconds / 2)
    snap_last_at = end_at - 0.3  # just before the quit key, or before the program's own end
    events = [(started + t, "key", k) for t, k in pending]
    events += [(snap_first_at, "snap", "first"), (snap_last_at, "snap", "last")]
    for at, kind, what in sorted(events, key=lambda e: e[0]):
        pump(at)
        if status is not None:
            break
        if kind == "key":
            try:
                os.write(fd, what)
            except OSError:
                pass
        elif program is not None:
            snapshots[what] = (read_threads(program), uptime())
    if status is None:
        pump(end_at)
    if status is None and quit_key is not None:
        try:
            os.write(fd, quit_key)
        except OSError:
            pass
    for sig in (None, signal.SIGTERM, signal.SIGKILL):
        if status is not None:
            break
        if sig is not None:
            hung = True
            try:
                # The program, while the launcher waits for it (so its pid is still its own).
                os.kill(program if program is not None else pid, sig)
            except ProcessLookupError:
                pass
        pump(time.monotonic() + (grace if sig is None else 2.0))
    if status is None:  # the launcher did not end with its program: end it too
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, status = os.waitpid(pid, 0)
    while read_report(0):  # the rest of the report, up to its end
        pass
    os.close(report_r)
    if fd is not None:
        os.close(fd)
    m = re.search(rb"status (-?\d+) cpu ([\d.]+) maxrss_kib (\d+) instructions (\d+|-) "
                  rb"kernel_instructions (\d+|-)", bytes(report))
    if not m:
        return {"error": "run_measured gave no report (exit %d)" % os.waitstatus_to_exitcode(status),
                "hung": hung, "output": bytes(output)}
    result = {
        "cpu": float(m.group(2)),
        "rss_mb": int(m.group(3)) / 1024.0,
        "instructions": None if m.group(4) == b"-" else int(m.group(4)),
        "kernel_instructions": None if m.group(5) == b"-" else int(m.group(5)),
        "exit": os.waitstatus_to_exitcode(int(m.group(1))),
        "hung": hung,
        "wall": time.monotonic() - started,
        "output": bytes(output),
    }
    if "first" in snapshots and "last" in snapshots:
        (first, first_at), (last, last_at) = snapshots["first"], snapshots["last"]
        result["threads"] = thread_rates(program, first, first_at, last, last_at)
        result["window"] = last_at - first_at
    return result


# ---------------------------------------------------------------------------------------------
# The live runs


class Live:
    def __init__(self, args, bindir, tracks):
        self.args = args
        self.bindir = bindir
        self.bgm = os.path.join(tracks, "bgm.opus")
        self.se = os.path.join(tracks, "se.opus")
        self.next = os.path.join(tracks, "next.opus")
        self.env = {"SDL_AUDIODRIVER": "dummy"}
        self.launcher = os.path.join(bindir, "run_measured")
        self.runs = {}
        self.counted = {}  # the same runs again with the instruction counter (COUNTED only)

    def bin(self, name):
        return os.path.join(self.bindir, name)

    def scenarios(self):
        s = self.args.seconds
        idle = self.args.idle_seconds
        demo = [self.bin("tavrine_sample"), self.bgm, self.se, self.next]
        yield "floor", dict(argv=[self.bin("floor"), str(s), self.bgm], env_extra=self.env,
                            seconds=s)
        yield "demo", dict(argv=demo, env_extra=dict(self.env, TERM="xterm"), seconds=s,
                           use_pty=True, quit_key=b"q", settle=1.0,
                           keys=[(min(2.0, s / 3), b"s"), (min(3.0, s / 2), b"x")])
        yield "demo paused", dict(argv=demo, env_extra=dict(self.env, TERM="xterm"), seconds=idle,
                                  use_pty=True, quit_key=b"q", settle=1.5, keys=[(0.5, b" ")])
        yield "library paused", dict(argv=[self.bin("idle_probe"), str(idle), self.bgm],
                                     env_extra=self.env, seconds=idle, settle=1.0)
        yield "library empty", dict(argv=[self.bin("idle_probe"), str(idle), self.bgm, "--empty"],
                                    env_extra=self.env, seconds=idle, settle=1.0)
        if self.args.mpv:
            mpv = [self.args.mpv, "--no-video", "--ao=null", "--length=%g" % s, self.bgm]
            yield "mpv", dict(argv=mpv, env_extra={}, seconds=s)

    # The runs whose CPU is judged: run once more each round with the instruction counter, since
    # the counter itself costs CPU (see bench/run_measured.c).
    COUNTED = ("floor", "demo", "mpv")

    def run(self):
        for r in range(self.args.rounds):
            runs = list(self.scenarios())
            todo = [(name, how, False) for name, how in runs]
            todo += [(name, how, True) for name, how in runs if name in self.COUNTED]
            for name, how, counted in todo:
                res = run_program(launcher=self.launcher, instructions=counted, **how)
                (self.counted if counted else self.runs).setdefault(name, []).append(res)
                if "error" in res:
                    line = res["error"]
                elif counted:
                    n = res["instructions"]
                    k = res["kernel_instructions"]
                    line = "instructions %s, kernel %s%s" % (
                        "%.1f M" % (n / 1e6) if n is not None else "not counted",
                        "%.1f M" % (k / 1e6) if k is not None else "not counted",
                        ", HUNG (killed)" if res["hung"] else "")
                else:
                    line = "cpu %.2f s, rss %.1f MB%s" % (res["cpu"], res["rss_mb"],
                                                          ", HUNG (killed)" if res["hung"] else "")
                print("  round %d/%d  %-15s %s%s" % (r + 1, self.args.rounds, name,
                                                     "(counted) " if counted else "", line), flush=True)

    def instructions(self, name):
        """Each round's instructions of `name`, user + kernel, in millions (None where it was
        not counted)."""
        out = []
        for r in self.counted.get(name, []):
            u, k = r.get("instructions"), r.get("kernel_instructions")
            out.append((u + k) / 1e6 if u is not None and k is not None and "error" not in r else None)
        return out

    def counted_instructions(self):
        """False when runs were counted and none gave a count (the machine has no counter)."""
        runs = [r for rs in self.counted.values() for r in rs if "error" not in r]
        if not runs:
            return None
        return any(r.get("instructions") is not None for r in runs)

    def round_values(self, name, key):
        """Each round's `key` of `name`, None for a round that failed."""
        return [r.get(key) if "error" not in r else None for r in self.runs.get(name, [])]

    def round_totals(self, name, library_only=False):
        """Each round's summed per-thread rate of voluntary switches (all threads, or the
        library's): the times a thread went to sleep and was woken. Preemptions are left out:
        they are the machine's other work taking the CPU from a thread that was running."""
        out = []
        for r in self.runs.get(name, []):
            ts = r.get("threads") if "error" not in r else None
            out.append(None if ts is None else
                       sum(t["rate"] - t["preempted"] for t in ts.values() if t["library"] or not library_only))
        return out

    def ok_runs(self, name):
        return [r for r in self.runs.get(name, []) if "error" not in r]

    def median(self, name, key):
        vals = [r[key] for r in self.ok_runs(name)]
        return statistics.median(vals) if vals else None

    def thread_medians(self, name):
        """{label: median rate of wake-ups (voluntary switches) and of preemptions} over the
        rounds, with each label's comm and library flag."""
        per = {}
        for r in self.ok_runs(name):
            for label, t in r.get("threads", {}).items():
                entry = per.setdefault(label, {"rates": [], "preemptions": [], **t})
                entry["rates"].append(t["rate"] - t["preempted"])
                entry["preemptions"].append(t["preempted"])
        for t in per.values():
            t["median"] = statistics.median(t["rates"])
            t["median_preempted"] = statistics.median(t["preemptions"])
            t["seen"] = len(t["rates"])
        return per

    def main_thread_cpu(self, name):
        """Median over rounds of the main thread's CPU seconds up to the last snapshot."""
        values = [t["cpu"] for r in self.ok_runs(name) for t in r.get("threads", {}).values() if t.get("main")]
        return statistics.median(values) if values else None

    def total_rate(self, name, library_only=False):
        """Median over rounds of the summed per-thread wake-up rate (all threads, or the
        library's)."""
        sums = [v for v in self.round_totals(name, library_only) if v is not None]
        return statistics.median(sums) if sums else None

    def total_preempted(self, name):
        """Median over rounds of the summed per-thread preemption rate."""
        sums = [sum(t["preempted"] for t in r["threads"].values()) for r in self.ok_runs(name)
                if r.get("threads") is not None]
        return statistics.median(sums) if sums else None


# ---------------------------------------------------------------------------------------------
# Offline: Google Benchmark and callgrind


def run_benchmark(path, filt, args, repetitions):
    """{name: cpu time in microseconds per iteration}: the repetitions of all benchmarks are
    interleaved at random and the least time of each is taken, since the machine's other work
    only ever adds to a loop's time (a median of a few moves with the machine's load)."""
    argv = [path, "--benchmark_format=json", "--benchmark_min_time=%g" % args.bench_min_time,
            "--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true"]
    if filt:
        argv.append("--benchmark_filter=%s" % filt)
    if not os.access(path, os.X_OK):
        note_command(argv, extra="   # not built")
        return None
    note_command(argv)
    try:
        out = subprocess.run(argv, capture_output=True, timeout=240, cwd=ROOT).stdout
        # The JSON may be followed by the program's own lines.
        data, _ = json.JSONDecoder().raw_decode(out[out.index(b"{"):].decode())
    except (subprocess.TimeoutExpired, ValueError) as e:
        print("  %s failed: %s" % (rel(path), e), flush=True)
        return {}
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    results = {}
    for b in data.get("benchmarks", []):
        if "cpu_time" not in b:
            continue
        t = b["cpu_time"] * scale.get(b.get("time_unit", "ns"), 1e-3)
        if b.get("run_type") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        results[name] = min(results.get(name, t), t)
    return results


def run_callgrind(argv, shown, out_file, units):
    """Runs `argv` (valgrind writing to `out_file`, shown as `shown`) and returns the instructions
    it counted per unit of work, the number the program prints matching `units`, or (None, reason)."""
    note_command(shown)
    try:
        proc = subprocess.run(argv, capture_output=True, timeout=300, cwd=ROOT)
        m = re.search(units, proc.stdout)
        with open(out_file) as f:
            total = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, "callgrind failed (%s)" % e
    finally:
        if os.path.exists(out_file):
            os.unlink(out_file)
    if not m or not total or int(m.group(1)) == 0:
        return None, "no count (exit %d)" % proc.returncode
    return int(total.group(1)) / int(m.group(1)), None


def callgrind_se(bindir, name):
    """Instructions per voice-frame of the SE mix in se_bench's benchmark `name` (BM_SeMix/64,
    BM_SeMixPitch/64/pitch_pct:400), by the command that se_bench's opening comment gives (its
    binary, output file and filter put in), or (None, reason)."""
    src = os.path.join(ROOT, "bench", "se_bench.cpp")
    binary = os.path.join(bindir, "se_bench")
    if not os.access(binary, os.X_OK):
        return None, "not built"
    # The command may be wrapped over several comment lines: it is the words from "valgrind" on,
    # options, the binary, then the binary's own options, up to the first word that is none.
    words = []
    try:
        with open(src) as f:
            text = []
            for line in f:
                if not line.startswith("//"):
                    break
                text.append(line[2:].strip())
        joined = " ".join(text)
        if "valgrind" in joined:
            tokens = shlex.split(joined[joined.index("valgrind"):])
            words = [tokens[0]]
            binary_seen = False
            for word in tokens[1:]:
                if word.startswith("-"):
                    words.append(word)
                elif not binary_seen and word.endswith("se_bench"):
                    words.append(word)
                    binary_seen = True
                else:
                    break
            if not binary_seen:
                words = []
    except (OSError, ValueError):
        words = []
    if not words:
        words = shlex.split("valgrind --tool=callgrind --toggle-collect='*MixSteadyPeriod*' "
                            "--callgrind-out-file=se.out build/default/bin/se_bench "
                            "--benchmark_filter='BM_SeMix/64$' --benchmark_min_time=0.05")
    out_file = tempfile.NamedTemporaryFile(prefix="se_callgrind.", delete=False).name
    argv = []
    for word in words:
        if word.endswith("se_bench"):
            word = binary
        elif word.startswith("--callgrind-out-file="):
            word = "--callgrind-out-file=" + out_file
        elif word.startswith("--benchmark_filter="):
            word = "--benchmark_filter=%s$" % name
        argv.append(word)
    shown = [rel(a) if os.path.isabs(a) else a for a in argv]
    shown = [("--callgrind-out-file=se.out" if a.startswith("--callgrind-out-file=") else a)
             for a in shown]
    return run_callgrind(argv, shown, out_file, rb"voice-frames mixed: (\d+)")


def callgrind_of(bindir, program, toggle, bench_filter, out_name, units):
    """Instructions per unit of `program`'s benchmark `bench_filter` (a regex, anchored at its end),
    counted by callgrind only inside the functions `toggle` matches; `units` is the pattern of the
    line the program prints with how many units it measured. (None, reason) when not built."""
    binary = os.path.join(bindir, program)
    if not os.access(binary, os.X_OK):
        return None, "not built"
    out_file = tempfile.NamedTemporaryFile(prefix=out_name + "_callgrind.", delete=False).name
    argv = ["valgrind", "--tool=callgrind", "--toggle-collect=" + toggle, "--callgrind-out-file=" + out_file,
            binary, "--benchmark_filter=%s$" % bench_filter, "--benchmark_min_time=0.05"]
    shown = list(argv)
    shown[3] = "--callgrind-out-file=%s.out" % out_name
    shown[4] = rel(binary)
    return run_callgrind(argv, shown, out_file, units)


def callgrind_bus(bindir, buses):
    """Instructions per steady period of bus_bench's 64 SE voices, on the master (buses 0) or over
    four buses, counted over its RenderPeriod (the program prints the periods it measured), or
    (None, reason)."""
    return callgrind_of(bindir, "bus_bench", "*RenderPeriod*", "BM_SixtyFourVoices/buses:%d" % buses, "bus",
                        rb"periods rendered: (\d+)")


def callgrind_gain(bindir, name):
    """Instructions per frame of MixGains in one of gain_bench's benchmarks, by the command its
    opening comment gives, or (None, reason). Callgrind counts the same on a busy machine as on
    an idle one, so the fades' ratio does not move with the machine's other work."""
    return callgrind_of(bindir, "gain_bench", "*MixGains*", name, "gain", rb"frames mixed: (\d+)")


def run_probe(bindir, name):
    """Runs the probe `name` of `bindir` (under the dummy driver, at most 300 s). Returns (None,
    "") when it is not built; else its result ({"exit", "output"}, or {"error", "output"} when it
    did not finish) and its output as text."""
    path = os.path.join(bindir, name)
    if not os.access(path, os.X_OK):
        note_command([path], extra="   # not built")
        return None, ""
    note_command([path])
    try:
        proc = subprocess.run([path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                              env=dict(os.environ, SDL_AUDIODRIVER="dummy"))
    except (OSError, subprocess.TimeoutExpired) as e:
        return {"error": "%s did not finish (%s)" % (name, e.__class__.__name__), "output": b""}, ""
    return {"exit": proc.returncode, "output": proc.stdout}, proc.stdout.decode(errors="replace")


def load_probe(bindir):
    """The 30-minute load probe's own figures (peak RSS rise of each load against the file's
    size), when it is built. Its rusage is not used: the probe encodes the file in a child."""
    res, text = run_probe(bindir, "load_probe")
    if res is None or "error" in res:
        return res
    size = re.search(r"file: .*, (\d+) KiB", text)
    first = re.search(r"load 1: .*rose (\d+) KiB", text)
    second = re.search(r"load 2, .*rose (\d+) KiB", text)
    if res["exit"] != 0 or not (size and first and second):
        res["error"] = "load_probe gave no figures (exit %d)" % res["exit"]
        return res
    res["file_kib"] = int(size.group(1))
    res["first_kib"] = int(first.group(1))
    res["second_kib"] = int(second.group(1))
    return res


def source_probe(bindir):
    """The source probe's figures: an asynchronous create's return (a 30-minute and a 3-second
    file), a memory source's peak RSS rise against the file, the loader thread's wake-ups at
    rest."""
    res, text = run_probe(bindir, "source_probe")
    if res is None or "error" in res:
        return res
    size = re.search(r"file: .*, (\d+) KiB", text)
    long_create = re.search(r"async create, 30-minute file: returns in (\d+) us at most", text)
    short_create = re.search(r"async create, 3-second file: returns in (\d+) us at most", text)
    memory = re.search(r"memory source, 30-minute file: peak RSS rose (\d+) KiB", text)
    rest = re.search(r"loader thread at rest: \d+ wake-ups in [\d.]+ s = ([\d.]+)/s", text)
    if res["exit"] != 0 or not (size and long_create and short_create and memory and rest):
        res["error"] = "source_probe gave no figures (exit %d)" % res["exit"]
        return res
    res["file_kib"] = int(size.group(1))
    res["long_create_us"] = int(long_create.group(1))
    res["short_create_us"] = int(short_create.group(1))
    res["memory_kib"] = int(memory.group(1))
    res["rest_per_s"] = float(rest.group(1))
    return res


def host_rest_probe(bindir):
    """rest_probe's figures: the library's threads' wake-ups at rest in HOST mode (the host's
    thread rendering every 10 ms, the output silent), and the whole process's at rest with a
    device, on the driver SDL opened (its name from the library's debug text)."""
    res, text = run_probe(bindir, "rest_probe")
    if res is None or "error" in res:
        return res
    host = re.search(r"host rest: library threads (\d+) wake-ups in ([\d.]+) s = ([\d.]+)/s", text)
    silent = re.search(r"host rest: .*output silent: (\w+)", text)
    driver = re.search(r"device rest: driver (.*)", text)
    device = re.search(r"device rest: whole process .* (\d+) wake-ups in ([\d.]+) s = ([\d.]+)/s, "
                       r"from ([\d.]+) s after", text)
    if not (host and silent and driver and device):
        res["error"] = "rest_probe gave no figures (exit %d)" % res["exit"]
        return res
    res["host_per_s"] = float(host.group(3))
    res["host_seconds"] = float(host.group(2))
    res["host_silent"] = silent.group(1) == "yes" and res["exit"] == 0
    res["driver"] = driver.group(1).strip()
    res["device_per_s"] = float(device.group(3))
    res["device_seconds"] = float(device.group(2))
    res["device_rest"] = float(device.group(4))
    wake = re.search(r"device rest: first start after a rest, .*: median ([\d.]+) ms, max ([\d.]+) ms over (\d+)", text)
    if wake:
        res["wake_median_ms"] = float(wake.group(1))
        res["wake_max_ms"] = float(wake.group(2))
        res["wake_rounds"] = int(wake.group(3))
    return res


def start_latency_probe(bindir):
    """start_latency_probe's figures: {(what, period): {calls, median, max, wall_median, wall_max,
    unheard, preempted, preempted_max}} for what in "se", "player" (the figures of the calls whose
    thread was not preempted during the call; those that were, counted apart), and each period's
    check of a scheduled start ("+0": the click's first frame found on the frame asked for)."""
    res, text = run_probe(bindir, "start_latency_probe")
    if res is None or "error" in res:
        return res
    rows = {}
    for m in re.finditer(r"latency (\w+) period (\d+): (\d+) calls, frames median ([\d.]+) max ([\d.]+) "
                         r"\(2 periods: \d+\), wall ms median ([\d.]+) max ([\d.]+), unheard (\d+), "
                         r"preempted (\d+) \(frames max ([\d.]+)\)", text):
        rows[(m.group(1), int(m.group(2)))] = {
            "calls": int(m.group(3)), "median": float(m.group(4)), "max": float(m.group(5)),
            "wall_median": float(m.group(6)), "wall_max": float(m.group(7)), "unheard": int(m.group(8)),
            "preempted": int(m.group(9)), "preempted_max": float(m.group(10))}
    checks = {}
    for m in re.finditer(r"start check period (\d+): se PlayAt first heard at (.*), player PlayAt first heard at (.*)",
                         text):
        checks[int(m.group(1))] = (m.group(2).strip(), m.group(3).strip())
    if not rows:
        res["error"] = "start_latency_probe gave no figures (exit %d)" % res["exit"]
        return res
    res["rows"] = rows
    res["checks"] = checks
    return res


# ---------------------------------------------------------------------------------------------
# The report


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return model, os.cpu_count()


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def commit():
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip()
        # The results file itself is rewritten by every run: not a change of the code measured.
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                                ":(exclude)bench/RESULTS.md"], capture_output=True, text=True).stdout.strip()
        return head + (" (with uncommitted changes)" if dirty else "")
    except OSError:
        return "unknown"


class Table:
    def __init__(self):
        self.rows = []
        self.group = None  # what measured the rows added next (--only keeps the groups it names)

    def add(self, row, measured, limit, ratio=None, holds=None, unit="", fmt="%.2f", note=""):
        """measured None: `limit` text stays, measured shows why (a string). `note` follows the
        figure (the rounds' spread)."""
        if isinstance(measured, str) or measured is None:
            self.rows.append((row, measured or "not measured", limit, "—", "—", self.group))
            return
        m = (fmt % measured) + (" " + unit if unit else "") + (" " + note if note else "")
        r = "—" if ratio is None else "%.2f" % ratio
        h = "—" if holds is None else ("yes" if holds else "**no**")
        self.rows.append((row, m, limit, r, h, self.group))

    def markdown(self, groups=None):
        """The rows as a table; with `groups`, only the rows of those groups."""
        lines = ["| row | measured | limit | ratio | holds |", "|---|---|---|---|---|"]
        lines += ["| %s | %s | %s | %s | %s |" % r[:5] for r in self.rows if groups is None or r[5] in groups]
        return "\n".join(lines)


def spread(values, fmt):
    """The rounds' range as the results show it: "(rounds 1.20–1.31)"."""
    return "(rounds %s–%s)" % (fmt % min(values), fmt % max(values))


def every_round_row(table, row, values, limit, unit, fmt, why="not measured"):
    """A live row judged on every round, not on its median: it holds when each round's figure is
    within the limit. One lucky round cannot make a yes, and a rerun gives another answer only
    when the rounds themselves straddle the limit (the spread shows how near that is)."""
    values = [v for v in values if v is not None]
    if not values:
        table.add(row, why, "%g %s" % (limit, unit))
        return
    med = statistics.median(values)
    table.add(row, med, "%g %s" % (limit, unit), med / limit, max(values) <= limit, unit=unit,
              fmt=fmt, note=spread(values, fmt))


def paired_ratio_row(table, row, values, bases, factor, unit, fmt, base_missing, why="not measured"):
    """value <= factor x base, judged per round on the pair measured in that round (interleaved,
    so the machine's load then weighs on both) and holding only when every round's pair does.
    Shows the median value, the limit on the median base, and the median of the rounds' ratios
    with their spread."""
    pairs = [(v, b) for v, b in zip(values, bases) if v is not None and b is not None and b > 0]
    if not any(v is not None for v in values):
        table.add(row, why, "%.2g×" % factor)
        return
    if not pairs:
        table.add(row, base_missing, "%.2g×" % factor)
        return
    ratios = [v / b for v, b in pairs]
    med_v = statistics.median(v for v, _ in pairs)
    med_b = statistics.median(b for _, b in pairs)
    table.add(row, med_v, "%.2g× = %s" % (factor, fmt % (factor * med_b)), statistics.median(ratios),
              max(ratios) <= factor, unit=unit, fmt=fmt, note="(ratio %s)" % spread(ratios, "%.2f")[1:-1])


def ratio_row(table, row, value, base, factor, unit, fmt="%.2f", base_missing="not measured"):
    """A row holding when value <= factor x base; the ratio is value / base."""
    if value is None:
        table.add(row, "not measured", "%.2g× %s" % (factor, unit))
        return
    if base is None:
        table.add(row, base_missing, "%.2g×" % factor)
        return
    ratio = value / base if base else float("inf")
    table.add(row, value, "%.2g× = %s" % (factor, fmt % (factor * base)), ratio, ratio <= factor,
              unit=unit.split(" of ")[0], fmt=fmt)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=10.0, help="length of the playing runs")
    ap.add_argument("--idle-seconds", type=float, default=5.0, help="length of the paused runs")
    ap.add_argument("--mpv", default="", help="mpv's path; empty: no mpv rows")
    ap.add_argument("--mpv-missing", default="mpv not installed")
    ap.add_argument("--bench-min-time", type=float, default=0.2)
    ap.add_argument("--bench-repetitions", type=int, default=3)
    ap.add_argument("--no-callgrind", action="store_true")
    ap.add_argument("--out", default=None,
                    help="the results file (default bench/RESULTS.md; with --only, none: the rows are printed)")
    ap.add_argument("--command-line", default="scripts/bench")
    ap.add_argument("--only", default="",
                    help="run only these groups of rows, comma-separated, of: %s" % ", ".join(GROUPS))
    args = ap.parse_args()
    only = set(g for g in args.only.split(",") if g) or None
    if only and not only <= set(GROUPS):
        ap.error("--only: unknown group(s) %s (groups: %s)" % (", ".join(sorted(only - set(GROUPS))),
                                                               ", ".join(GROUPS)))
    if args.out is None and not only:
        args.out = os.path.join(ROOT, "bench", "RESULTS.md")

    def wanted(group):
        return only is None or group in only

    started_wall = time.monotonic()
    started = datetime.datetime.now().astimezone()
    load_start = loadavg()
    bindir = os.path.join(os.path.abspath(args.build_dir), "bin")
    tracks = os.path.join(os.path.abspath(args.build_dir), "tracks")

    live = Live(args, bindir, tracks)
    if wanted("live"):
        print("live runs: %d rounds" % args.rounds, flush=True)
        live.run()

    mixer = offline = host = gain = se = levels = None
    if wanted("benchmarks"):
        print("offline benchmarks", flush=True)
        reps = max(args.bench_repetitions, 5)
        mixer = run_benchmark(os.path.join(bindir, "mixer_bench"),
                              r"BM_Players(Direct|Stretched|MixSteady|MixFading)/1$", args, reps)
        offline = run_benchmark(os.path.join(bindir, "offline_bench"), "", args, reps)
        host = run_benchmark(os.path.join(bindir, "host_render_bench"), "", args, reps)
        gain = run_benchmark(os.path.join(bindir, "gain_bench"), "", args, max(args.bench_repetitions, 15))
        se = run_benchmark(os.path.join(bindir, "se_bench"), "", args, reps)
        # The meters' getter: times, the least of interleaved repetitions (as gain_bench's pair).
        levels = run_benchmark(os.path.join(bindir, "bus_bench"), "BM_GetLevels", args,
                               max(args.bench_repetitions, 15))
    if not wanted("callgrind"):
        args.no_callgrind = True
    se_ir = {}
    for name in SE_MIXES + tuple(name for name, _, _ in SE_PITCHES):
        if args.no_callgrind:
            se_ir[name] = (None, "callgrind skipped")
        else:
            print("callgrind: %s" % name, flush=True)
            se_ir[name] = callgrind_se(bindir, name)
    bus_ir = {}
    for buses in (0, 4):
        if args.no_callgrind:
            bus_ir[buses] = (None, "callgrind skipped")
        else:
            print("callgrind: BM_SixtyFourVoices/buses:%d" % buses, flush=True)
            bus_ir[buses] = callgrind_bus(bindir, buses)
    gain_ir = {}
    for name in ("BM_GainSteady", "BM_GainFading"):
        if args.no_callgrind:
            gain_ir[name] = (None, "callgrind skipped")
        else:
            print("callgrind: %s" % name, flush=True)
            gain_ir[name] = callgrind_gain(bindir, name)
    probe = sources = rest = latency = None
    if wanted("load_probe"):
        print("load probe", flush=True)
        probe = load_probe(bindir)
    if wanted("source_probe"):
        print("source probe", flush=True)
        sources = source_probe(bindir)
    if wanted("rest_probe"):
        print("rest probe", flush=True)
        rest = host_rest_probe(bindir)
    if wanted("start_latency_probe"):
        print("start latency probe", flush=True)
        latency = start_latency_probe(bindir)
    load_end = loadavg()

    # ---- the targets
    t = Table()
    t.group = "live"
    mpv_ran = bool(live.ok_runs("mpv"))
    mpv_why = args.mpv_missing if not args.mpv else ("mpv failed" if not mpv_ran else None)

    # Live rows hold when every round holds (every_round_row, paired_ratio_row).
    row = "Wake-ups, demo playing (BGM + SE + NEXT), whole process, voluntary switches"
    every_round_row(t, row, live.round_totals("demo"), 200, "/s", "%.0f", live_error(live, "demo"))
    for name, row in (("library paused", "Wake-ups at rest, player paused (idle_probe), library threads, voluntary switches"),
                      ("library empty", "Wake-ups at rest, nothing loaded (idle_probe --empty), library threads, voluntary switches")):
        every_round_row(t, row, live.round_totals(name, library_only=True), 5, "/s", "%.1f",
                        live_error(live, name))
    # Not a rest: Space pauses the demo's player only; its crossfade deck plays on, and the
    # decode thread's refills (about 10 a second) are its work. Shown for comparison.
    row = "Wake-ups, demo with Space (its player paused, its crossfade deck still playing), library threads"
    v = live.total_rate("demo paused", library_only=True)
    if v is None:
        t.add(row, live_error(live, "demo paused"), "— (not at rest)")
    else:
        t.add(row, v, "— (not at rest)", unit="/s", fmt="%.1f")

    # At rest, counted from inside (rest_probe): the library's threads in HOST mode, with the host's
    # own thread rendering every 10 ms (0 is the target: they wake only for work), and the whole
    # process with a device, some seconds after the last sound (the device rests after a second).
    t.group = "rest_probe"
    host_row = ("Wake-ups at rest, HOST mode (rest_probe host: Opus_Render of 480 frames every 10 ms on the "
                "host's thread, a player paused, an SE stopped), library threads, voluntary switches")
    device_row = ("Wake-ups at rest with a device (rest_probe device), whole process but the probe's main "
                  "thread, from %s s after the last sound, voluntary switches")
    if rest is None or "error" in rest:
        why = "not built" if rest is None else rest["error"]
        t.add(host_row, why, "0 /s")
        t.add(device_row % "2", why, "5 /s")
    else:
        t.add(host_row, rest["host_per_s"], "0 /s", None, rest["host_per_s"] == 0 and rest["host_silent"],
              unit="/s", fmt="%.2f",
              note="(over %.0f s%s)" % (rest["host_seconds"], "" if rest["host_silent"] else "; the output was not silent"))
        t.add(device_row % ("%g" % rest["device_rest"]), rest["device_per_s"], "5 /s", rest["device_per_s"] / 5,
              rest["device_per_s"] <= 5, unit="/s", fmt="%.1f",
              note="(driver %s, over %.0f s)" % (rest["driver"], rest["device_seconds"]))
    wake_row = ("First start after a rest (rest_probe device: OpusSePool_Play with the device at rest, to the "
                "end of its first period out), max of 5, period 480")
    if rest is None or "error" in rest or "wake_max_ms" not in rest:
        t.add(wake_row, "not measured" if rest is None or "error" in rest else "no figure", "20 ms")
    else:
        # Two periods of 10 ms: SDL opens the device again and its first callback hands the start out.
        t.add(wake_row, rest["wake_max_ms"], "20 ms", rest["wake_max_ms"] / 20, rest["wake_max_ms"] <= 20,
              unit="ms", fmt="%.2f", note="(median %.2f ms, driver %s)" % (rest["wake_median_ms"], rest["driver"]))

    t.group = "live"

    demo_cpu = live.median("demo", "cpu")
    mpv_cpu = live.median("mpv", "cpu")
    floor_cpu = live.median("floor", "cpu")
    s = args.seconds
    # CPU is judged on instructions (user + kernel, bench/run_measured's counter), which the
    # machine's other work hardly moves; CPU seconds, which it does move (cache, clock, the
    # scheduler), are shown beside them.
    counted = live.counted_instructions()
    demo_ins = live.instructions("demo")
    ins_why = "instructions not counted (no hardware counter)" if counted is False else "not measured"
    paired_ratio_row(t, "CPU, demo %gs vs mpv: instructions, user + kernel" % s, demo_ins,
                     live.instructions("mpv"), 0.5, "M", "%.0f", mpv_why or "not measured", ins_why)
    paired_ratio_row(t, "CPU, demo %gs vs the two-stream floor: instructions, user + kernel" % s, demo_ins,
                     live.instructions("floor"), 1.3, "M", "%.0f", live_error(live, "floor"), ins_why)
    for base, label, base_cpu in (("mpv", "mpv", mpv_cpu), ("floor", "the two-stream floor", floor_cpu)):
        row = "CPU, demo %gs vs %s: CPU seconds, for comparison" % (s, label)
        if demo_cpu is None:
            t.add(row, live_error(live, "demo"), "—")
        elif base_cpu is None:
            t.add(row, (mpv_why or "not measured") if base == "mpv" else live_error(live, base), "—")
        else:
            t.add(row, demo_cpu, "vs %.2f s" % base_cpu, demo_cpu / base_cpu, unit="s")
    # Where the demo's CPU goes: its main thread is the key loop (asleep until a key or the next
    # status refresh), its status line and its start-up; the rest is the library and SDL.
    demo_main = live.main_thread_cpu("demo")
    if demo_main is not None and demo_cpu is not None:
        t.add("CPU, demo 10s: its main thread (start-up, key loop, status line), for comparison",
              demo_main, "—", unit="s")
        rest = demo_cpu - demo_main
        t.add("CPU, demo 10s without its main thread (the library and SDL) vs the floor, for comparison",
              rest, "—", rest / floor_cpu if floor_cpu else None, unit="s")
    paired_ratio_row(t, "Peak RSS, demo vs mpv", live.round_values("demo", "rss_mb"),
                     live.round_values("mpv", "rss_mb"), 0.25, "MB", "%.1f", mpv_why or "not measured",
                     live_error(live, "demo"))
    t.group = "load_probe"
    probe_row = "Peak memory, load of a 30-minute file: peak RSS rise vs the file's size (load_probe)"
    probe_row2 = "Peak memory, the same file in a second player: peak RSS rise vs the file's size"
    if probe is None:
        t.add(probe_row, "not built", "1.1× the file")
    elif "error" in probe:
        t.add(probe_row, probe["error"], "1.1× the file")
    else:
        file_mb = probe["file_kib"] / 1024.0
        ratio_row(t, probe_row, probe["first_kib"] / 1024.0, file_mb, 1.1, "MB of the file's", fmt="%.1f")
        ratio_row(t, probe_row2, probe["second_kib"] / 1024.0, file_mb, 0.05, "MB of the file's", fmt="%.2f")

    t.group = "source_probe"
    create_rows = (("long_create_us", "Async source create (OpusSource_CreateFromFile, TAVRINE_SOURCE_ASYNC), 30-minute file: slowest of 20 returns (source_probe)"),
                   ("short_create_us", "Async source create, 3-second file: slowest of 20 returns (source_probe)"))
    memory_row = "Peak memory, memory source of a 30-minute file: peak RSS rise vs the file's size (source_probe)"
    rest_row = "Wake-ups at rest, the loader thread after its loads (source_probe), voluntary + involuntary switches"
    if sources is None or "error" in sources:
        why = "not built" if sources is None else sources["error"]
        for _, row in create_rows:
            t.add(row, why, "1 ms")
        t.add(memory_row, why, "1.1× the file")
        t.add(rest_row, why, "0 /s")
    else:
        for key, row in create_rows:
            ms = sources[key] / 1000.0
            t.add(row, ms, "1 ms", ms / 1.0, ms <= 1.0, unit="ms", fmt="%.3f")
        ratio_row(t, memory_row, sources["memory_kib"] / 1024.0, sources["file_kib"] / 1024.0, 1.1,
                  "MB of the file's", fmt="%.1f")
        t.add(rest_row, sources["rest_per_s"], "0 /s", None, sources["rest_per_s"] == 0, unit="/s", fmt="%.2f")

    t.group = "callgrind"
    for name in SE_MIXES:
        ir, why = se_ir[name]
        row = "SE mix, instructions per voice-frame, %s (callgrind)" % name
        if ir is None:
            t.add(row, why, "3")
        else:
            t.add(row, ir, "3", ir / 3, ir <= 3, fmt="%.2f")
    for name, pitch, limit in SE_PITCHES:
        ir, why = se_ir[name]
        row = "SE mix at pitch %g (resampled), instructions per voice-frame, %s (callgrind)" % (pitch, name)
        if ir is None:
            t.add(row, why, "%g" % limit)
        else:
            t.add(row, ir, "%g" % limit, ir / limit, ir <= limit, fmt="%.1f")

    # Buses: the same 64 SE voices over four buses against the master, on callgrind's
    # instructions per steady period.
    (bus4, why4), (bus0, why0) = bus_ir[4], bus_ir[0]
    row = "Buses, 64 SE voices over 4 buses vs on the master: instructions per period (callgrind, bus_bench)"
    if bus4 is None or bus0 is None:
        t.add(row, why4 or why0, "1.1")
    else:
        r = bus4 / bus0
        t.add(row, r, "1.1", r / 1.1, r <= 1.1, unit="× the master's",
              note="(%.0f / %.0f per period)" % (bus4, bus0))
    # The meters' getter, judged on time: the least CPU time per call of the repetitions.
    t.group = "benchmarks"
    for name, what in (("BM_GetLevels/bus:1", "a bus"), ("BM_GetLevels/bus:0", "the master")):
        row = ("Meters' getter, OpusBus_GetLevels of %s through the C API: time per call, the least of "
               "%d repetitions (bus_bench %s)" % (what, max(args.bench_repetitions, 15), name))
        if levels is None:
            t.add(row, "not built", "1 µs")
        elif name not in levels:
            t.add(row, "not measured", "1 µs")
        else:
            ns = levels[name] * 1000.0
            t.add(row, ns, "1 µs", ns / 1000.0, ns <= 1000.0, unit="ns", fmt="%.0f")

    # Fades: judged on callgrind's instructions per frame of gain_bench's pair; the pair's
    # times (the least of interleaved repetitions) are shown beside them, and mixer_bench's
    # when gain_bench is not built.
    t.group = "callgrind"
    (fading_ir, why_f), (steady_ir, why_s) = gain_ir["BM_GainFading"], gain_ir["BM_GainSteady"]
    row = "Fades, instructions per frame, gain_bench fading/steady (callgrind)"
    if fading_ir is None or steady_ir is None:
        t.add(row, why_f or why_s, "1.5")
    else:
        r = fading_ir / steady_ir
        t.add(row, r, "1.5", r / 1.5, r <= 1.5, unit="× steady",
              note="(%.2f / %.2f per frame)" % (fading_ir, steady_ir))
    t.group = "benchmarks"
    pairs = []
    if gain:
        for name, fading in gain.items():
            if name.startswith("BM_GainFading"):
                steady = gain.get(name.replace("BM_GainFading", "BM_GainSteady"))
                if steady:
                    pairs.append(("gain_bench " + name.replace("BM_GainFading", "fading/steady"),
                                  fading, steady))
    if not pairs and mixer and "BM_PlayersMixFading/1" in mixer and "BM_PlayersMixSteady/1" in mixer:
        pairs.append(("mixer_bench BM_PlayersMix fading/steady, 1 player (gain_bench %s)"
                      % ("not built" if gain is None else "has no pair"),
                      mixer["BM_PlayersMixFading/1"], mixer["BM_PlayersMixSteady/1"]))
    if not pairs:
        t.add("Fades, fading mix vs steady: CPU time, for comparison", "not built", "—")
    for row, fading, steady in pairs:
        t.add("Fades, %s: CPU time, for comparison" % row, fading / steady, "—", unit="× steady")

    # Offline rows: CPU per second of audio (one benchmark iteration is one 10 ms period).
    def per_second(us):
        return us * 100 / 1000.0  # ms of CPU per s of audio

    def offline_row(row, source, key, base_key=None, base_source=None, base_label=""):
        if source is None:
            t.add(row, "not built", "—")
            return
        if key not in source:
            t.add(row, "not measured", "—")
            return
        v = per_second(source[key])
        base_source = base_source if base_source is not None else source
        if base_key and base_source and base_key in base_source:
            b = per_second(base_source[base_key])
            t.add(row, v, "vs %s %.3f ms/s" % (base_label, b), v / b, None, unit="ms CPU per s",
                  fmt="%.3f")
        else:
            t.add(row, v, "—", unit="ms CPU per s", fmt="%.3f")

    offline_row("Offline, 1 player at 1.0×", mixer, "BM_PlayersDirect/1")
    offline_row("Offline, 1 player at 1.25× HQ (ratio: vs decode + SoundTouch alone)", mixer,
                "BM_PlayersStretched/1", "BM_DecodeStretchBaseline", offline, "baseline")
    offline_row("Offline, decode + SoundTouch 1.25× HQ alone (the baseline)", offline,
                "BM_DecodeStretchBaseline")
    offline_row("Offline, player + crossfade deck (ratio: vs 1 player)", offline,
                "BM_PlayerAndCrossfadeDeck", "BM_PlayersDirect/1", mixer, "1 player")
    offline_row("Offline, 8 SE voices firing", offline, "BM_SeVoicesFiring/8")
    offline_row("Offline, 64 SE voices firing", offline, "BM_SeVoicesFiring/64")
    offline_row("Offline, mix alone, 1 player steady", mixer, "BM_PlayersMixSteady/1")
    offline_row("Offline, mix alone, 1 player fading (ratio: vs steady)", mixer,
                "BM_PlayersMixFading/1", "BM_PlayersMixSteady/1", mixer, "steady")
    if se:
        for name in SE_MIXES + tuple(name for name, _, _ in SE_PITCHES):
            offline_row("Offline, SE mix alone, %s" % name, se, name)
    # Opus_Render on the host's thread (TAVRINE_OUTPUT_HOST, 8 looping SE voices on two buses)
    # against the same mix rendered by the mixer alone, the floor.
    floor_key = "BM_HostRender/host:0/rate:48000/call:480"
    offline_row("Host render, mixer alone (the floor)", host, floor_key)
    for rate, call in ((48000, 480), (48000, 128), (44100, 441)):
        offline_row("Host render, Opus_Render at %d Hz in %d-frame calls (ratio: vs the floor)" % (rate, call),
                    host, "BM_HostRender/host:1/rate:%d/call:%d" % (rate, call), floor_key, host, "floor")
    # Ten minutes of TAVRINE_OUTPUT_OFFLINE in 8192-frame calls: CPU seconds per minute of audio.
    for streams in (1, 2):
        key = "BM_OfflineTenMinutes/streams:%d/iterations:3" % streams
        if host is None or key not in host:
            t.add("Offline render, %d stream(s) through Opus_Render" % streams,
                  "not built" if host is None else "not measured", "—")
        else:
            t.add("Offline render, %d stream(s) through Opus_Render" % streams, host[key] / 1e6 / 10, "—",
                  unit="s CPU per min of audio", fmt="%.3f")

    # From an SE call (or a player's Play) on another thread to its first frame in the output the
    # host renders (start_latency_probe, HOST mode): judged on the slowest call, in output frames
    # from Opus_GetOutputFrame at the call, against two periods (the next period plus one); the
    # wall time to the end of the Opus_Render that delivered it is shown beside.
    t.group = "start_latency_probe"
    for what, label in (("se", "OpusSePool_PlayEx"), ("player", "OpusPlayer_Play of a loaded player")):
        for period in (128, 480):
            row = ("Start latency, HOST mode, period %d: %s on another thread to its first output frame, "
                   "the slowest call (start_latency_probe)" % (period, label))
            limit = 2 * period
            fig = None if latency is None or "error" in latency else latency["rows"].get((what, period))
            if fig is None:
                t.add(row, "not built" if latency is None else latency.get("error", "not measured"),
                      "%d frames (2 periods)" % limit)
                continue
            check = latency["checks"].get(period, ("?", "?"))[0 if what == "se" else 1]
            # Judged on the calls that kept their core, when they are most of them.
            ok = fig["unheard"] == 0 and check == "+0" and 2 * (fig["calls"] - fig["preempted"]) >= fig["calls"]
            note = "(median %.0f of %d calls; wall ms median %.2f, max %.2f%s%s%s)" % (
                fig["median"], fig["calls"] - fig["preempted"], fig["wall_median"], fig["wall_max"],
                "; %d not heard" % fig["unheard"] if fig["unheard"] else "",
                "; %d preempted call(s) left out, their max %.0f" % (fig["preempted"], fig["preempted_max"])
                if fig["preempted"] else "",
                "" if check == "+0" else "; a PlayAt was found at %s" % check)
            t.add(row, fig["max"], "%d frames (2 periods)" % limit, fig["max"] / limit, ok and fig["max"] <= limit,
                  unit="frames", fmt="%.0f", note=note)

    if args.out is None:  # --only without --out: the rows are printed, no file written
        print(t.markdown(only))
        return

    # ---- the per-thread table
    names = [n for n in ("demo", "demo paused", "library paused", "library empty", "floor", "mpv")
             if live.ok_runs(n)]
    medians = {n: live.thread_medians(n) for n in names}
    wlines = ["| run | thread (name #rank by tid) | library's | wake-ups /s (median) | preempted /s (median) "
              "| rounds seen |",
              "|---|---|---|---|---|---|"]
    for n in names:
        for label, th in sorted(medians[n].items(), key=lambda kv: -kv[1]["median"]):
            wlines.append("| %s | %s | %s | %.1f | %.1f | %d |" % (
                n, label + (" (unnamed)" if th["unnamed"] else ""), "yes" if th["library"] else "",
                th["median"], th["median_preempted"], th["seen"]))
        total = live.total_rate(n)
        lib = live.total_rate(n, library_only=True)
        wlines.append("| %s | **all threads** (library's: %.1f) | | **%.1f** | %.1f | |"
                      % (n, lib, total, live.total_preempted(n)))

    # ---- the live runs' medians
    rlines = ["| run | CPU s (median) | peak RSS MB (median) | all rounds' CPU s | "
              "instructions M, user + kernel (median) | all rounds' instructions M | hung (killed) |",
              "|---|---|---|---|---|---|---|"]
    for n in ("floor", "demo", "demo paused", "library paused", "library empty", "mpv"):
        runs = live.runs.get(n)
        if not runs:
            rlines.append("| %s | %s | | | | | |" % (n, mpv_why if n == "mpv" else "not run"))
            continue
        ok = live.ok_runs(n)
        if not ok:
            rlines.append("| %s | %s | | | | | |" % (n, runs[0]["error"]))
            continue
        ins = [v for v in live.instructions(n) if v is not None]
        hung = sum(1 for r in ok + [r for r in live.counted.get(n, []) if "error" not in r] if r["hung"])
        rlines.append("| %s | %.2f | %.1f | %s | %s | %s | %d |" % (
            n, live.median(n, "cpu"), live.median(n, "rss_mb"),
            " ".join("%.2f" % r["cpu"] for r in ok),
            "%.0f" % statistics.median(ins) if ins else "—",
            " ".join("%.0f" % v for v in ins) if ins else ("not counted" if n in live.COUNTED else "—"),
            hung))

    probe_text = ""
    if probe and "output" in probe:
        text = probe["output"].decode(errors="replace").strip()
        probe_text = "\n## load_probe's output\n\n```\n%s\n```\n" % (text or "(nothing)")
    if sources and "output" in sources:
        text = sources["output"].decode(errors="replace").strip()
        probe_text += "\n## source_probe's output\n\n```\n%s\n```\n" % (text or "(nothing)")

    model, cores = machine()
    elapsed = time.monotonic() - started_wall
    md = [
        "# Engine targets",
        "",
        "Written by `%s` (bench/run_bench.py). Live runs: %d interleaved rounds, medians; the demo "
        "and the library under `SDL_AUDIODRIVER=dummy`. Measured on today's code: a **no** is a "
        "target not met yet." % (args.command_line, args.rounds),
        "",
        "- Date: %s" % started.strftime("%Y-%m-%d %H:%M %Z"),
        "- Machine: %s, %d cores; load average %s at the start, %s at the end" % (
            model, cores, load_start, load_end),
        "- Commit: %s" % commit(),
        "- Run took %.0f s (measurements only, the build before it not counted)" % elapsed,
        "",
        "## Targets",
        "",
        t.markdown(only),
        "",
        "Wake-ups are a thread's voluntary context switches (`/proc/<pid>/task/<tid>/status`: "
        "each is the thread going to sleep, to be woken) between a snapshot once the run has "
        "settled (1 s in; 1.5 s for the paused demo, after its Space at 0.5 s) and one just before "
        "the demo is told to quit (Q), divided by the time between; a thread born in between is "
        "counted from its start. Involuntary switches (the machine's other work preempting a "
        "running thread) are shown apart, in the table per thread, and judged on by no row. "
        "The library's threads are those named `tavrine-*` and the unnamed ones (named as "
        "the program, not its main thread). The demo's run presses S at 2 s and X (crossfade to "
        "NEXT) at 3 s. Every program is started by `bench/run_measured` (fork + exec, wait4), so "
        "CPU (user + sys) and peak RSS (ru_maxrss) are the program's own, over its whole run "
        "(start-up and shut-down included), with none of the runner's interpreter in them. Each "
        "round runs the floor, the demo and mpv a second time with a hardware counter of the "
        "instructions their threads retire, in user space and in the kernel (the counter slows "
        "context switches, so CPU seconds come from the runs without it). A live row holds when it "
        "holds in every round (pairs measured in the same round for a ratio); the figure is the "
        "median, the rounds' range beside it. The CPU targets are judged on instructions, the "
        "SE mix, the fades and the buses on callgrind's instructions (per voice-frame, per frame, "
        "per period) over steady work; CPU seconds and times, which the machine's other work "
        "moves, are shown for comparison. One row is judged on time, its limit being one: the "
        "meters' getter (OpusBus_GetLevels), as Google Benchmark CPU time per call, the least of "
        "%d repetitions interleaved at random. Offline rows: Google Benchmark CPU "
        "time, the least of %d repetitions interleaved at random, as ms of CPU per second of audio "
        "(one iteration is one 10 ms period); gain_bench's pair: the least of %d."
        % (max(args.bench_repetitions, 15), max(args.bench_repetitions, 5), max(args.bench_repetitions, 15)),
        "",
        PROBE_TEXT,
        "",
        "## Wake-ups per thread",
        "",
        "\n".join(wlines),
        "",
        "## Live runs",
        "",
        "\n".join(rlines),
        probe_text,
        "## Commands",
        "",
        "Each live command runs as `build/bench/bin/run_measured <report fd> COMMAND`, and the floor's, "
        "the demo's and mpv's once more each round as `run_measured --instructions <report fd> COMMAND`.",
        "",
        "```",
        "\n".join(COMMANDS),
        "```",
        "",
    ]
    # Blocks written by hand from the probes (each opens with an "its own block" comment) are kept.
    kept = ""
    if os.path.exists(args.out):
        with open(args.out) as f:
            previous = f.read()
        at = previous.find("\n<!-- ")
        while at >= 0 and "its own block" not in previous[at:previous.find("\n", at + 1)]:
            at = previous.find("\n<!-- ", at + 1)
        if at >= 0:
            kept = previous[at:]
    with open(args.out, "w") as f:
        f.write("\n".join(md).rstrip("\n") + "\n" + kept)
    print("wrote %s in %.0f s" % (rel(args.out), elapsed), flush=True)
    print(t.markdown(only))


# How the rows of the host's probes are measured (under the table, beside the live runs' text).
PROBE_TEXT = (
    "The rows of `bench/rest_probe` are counted from inside the process (`/proc/self/task`, "
    "voluntary switches) over 3 s: in HOST mode the library's threads, while a thread of the probe "
    "plays the host's audio thread (Opus_Render of 480 frames every 10 ms of its own clock) and "
    "the output is silent; with a device every thread but the probe's main one, which only sleeps "
    "through the window, from 2 s after the last sound (a player paused, an SE stopped). "
    "`bench/start_latency_probe` renders in HOST mode a period at a time on such a thread, and "
    "another thread calls, at a random moment within a period once the output has been silent "
    "for 64 frames, OpusSePool_PlayEx of a 5 ms click loud on its first sample "
    "(`onset_click.opus`), or OpusPlayer_Play of a player holding it loaded: frames are counted "
    "from Opus_GetOutputFrame read just before the call to the click's first frame in the output "
    "(96, the limiter's look-ahead, when the next Opus_Render takes the call; a period more when "
    "the call comes while a render is mixing), the wall time to the end of the Opus_Render that "
    "delivered it. A call whose thread was preempted between reading the clock and the call's "
    "return is left out of the figures and counted beside them (the row holds only while they are "
    "under half). Before the timed calls one click of each kind is scheduled with PlayAt, and "
    "a row holds only when that click is found on its frame.")

# The groups of rows --only may name: the live runs of each round, Google Benchmark's rows, the
# callgrind rows and each probe.
GROUPS = ("live", "benchmarks", "callgrind", "load_probe", "source_probe", "rest_probe", "start_latency_probe")

# se_bench's benchmarks with callgrind rows: the mix at pitch 1 (limit 3 instructions per
# voice-frame), and at a pitch through the resampler, with their limits.
SE_MIXES = ("BM_SeMix/8", "BM_SeMix/64")
SE_PITCHES = (("BM_SeMixPitch/64/pitch_pct:110", 1.1, 100), ("BM_SeMixPitch/64/pitch_pct:400", 4.0, 260))


def live_error(live, name):
    runs = live.runs.get(name)
    if not runs:
        return "not run"
    errs = [r["error"] for r in runs if "error" in r]
    return errs[0] if errs and len(errs) == len(runs) else "no thread snapshot"


if __name__ == "__main__":
    main()
