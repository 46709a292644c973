#!/usr/bin/env python3
"""Start-up time, peak memory and page-call round trip of the shell (test
build) side by side with a bare WebKitGTK window, on a virtual X server.

usage: bench/shell_vs_bare.py [BUILD_DIR] [RUNS] [CALLS]
Start-up: from process start to the start page loaded. Peak RSS: VmHWM of
the UI process one second after the load. Round trip: invoke of
get_system_info in a loop from a page, against a bare message-with-reply
echo."""
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

from shell_output import output_lines, start_xvfb

build = sys.argv[1] if len(sys.argv) > 1 else "build-test"
# The staged frontend that the store embeds (pages, config.js, fonts).
frontend = os.path.join(build, "frontend/dist")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
calls = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
shell_bin = os.path.join(build, "src/main/nuvra-pos-terminal")
bare_bin = os.path.join(build, "bench/bare_webkit")

xvfb, display = start_xvfb()


def run(cmd, env_extra, want, timeout=60, settle=1.0):
    """Starts cmd, waits for a stdout line starting with `want`; returns
    (seconds to that line, the line, peak RSS in kB after `settle`)."""
    tmp = tempfile.mkdtemp(prefix="nuvra-bench-")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache", HOME=tmp)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(env_extra)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=open(tmp + "/stderr", "wb"),
                         start_new_session=True)
    line, elapsed, seen = None, None, []
    for l in output_lines(p, t0 + timeout):
        seen.append(l)
        if l.startswith(want):
            line, elapsed = l, time.monotonic() - t0
            break
    time.sleep(settle)
    hwm = None
    try:
        with open(f"/proc/{p.pid}/status") as f:
            for l in f:
                if l.startswith("VmHWM:"):
                    hwm = int(l.split()[1])
    except FileNotFoundError:
        pass
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()
    err = open(tmp + "/stderr", errors="replace").read()[-2000:]
    shutil.rmtree(tmp, ignore_errors=True)
    if line is None:
        raise SystemExit(f"no '{want}' from {cmd[0]}; output: {chr(10).join(seen)[-500:]}; stderr: {err}")
    return elapsed, line, hwm


pages = tempfile.mkdtemp(prefix="nuvra-bench-pages-")
with open(pages + "/loop.html", "w") as f:
    f.write("""<!doctype html><html><body><script>
(async () => {
  const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
  const ipc = window.__NUVRA_DESKTOP_IPC__;
  for (let i = 0; i < 200; i++) await ipc.invoke("get_system_info");
  const n = %d, t0 = performance.now();
  for (let i = 0; i < n; i++) await ipc.invoke("get_system_info");
  T("rate " + (n / ((performance.now() - t0) / 1000)).toFixed(0));
})();
</script></body></html>""" % calls)
with open(pages + "/bare.html", "w") as f:
    f.write("<!doctype html><html><head><title>bare</title></head><body>bare</body></html>")

try:
    res = {k: [] for k in ("shell_start", "shell_small", "bare_start", "bare_front", "shell_rss", "shell_small_rss",
                           "bare_rss", "bare_front_rss", "shell_rate", "bare_rate")}
    for i in range(runs):
        t, _, m = run([shell_bin], {"NUVRA_TEST_REPORT_LOADS": "1"}, "[main] loaded nuvra://localhost/index.html")
        res["shell_start"].append(t); res["shell_rss"].append(m)
        t, _, m = run([shell_bin], {"NUVRA_TEST_REPORT_LOADS": "1", "NUVRA_TEST_PAGES": pages,
                                    "NUVRA_TEST_START": "__test/bare.html"}, "[main] loaded")
        res["shell_small"].append(t); res["shell_small_rss"].append(m)
        t, _, m = run([bare_bin, "load"], {}, "loaded")
        res["bare_start"].append(t); res["bare_rss"].append(m)
        t, _, m = run([bare_bin, "load", frontend], {}, "loaded")
        res["bare_front"].append(t); res["bare_front_rss"].append(m)
        _, l, _ = run([shell_bin], {"NUVRA_TEST_PAGES": pages, "NUVRA_TEST_START": "__test/loop.html"},
                      "[main] rate", settle=0)
        res["shell_rate"].append(int(l.split()[-1]))
        _, l, _ = run([bare_bin, "echo", str(calls)], {}, "rate", settle=0)
        res["bare_rate"].append(int(l.split()[-1]))
    med = {k: statistics.median(v) for k, v in res.items()}
    print(f"runs: {runs}, calls per round-trip run: {calls} (medians)")
    print(f"start page loaded       shell {med['shell_start']*1000:5.0f} ms  bare, one-line page {med['bare_start']*1000:5.0f} ms"
          f"  ratio {med['shell_start']/med['bare_start']:.2f}x  (goal <= 1.1x)")
    print(f"                                         bare, same start page files {med['bare_front']*1000:5.0f} ms"
          f"  ratio {med['shell_start']/med['bare_front']:.2f}x")
    print(f"one-line page loaded    shell {med['shell_small']*1000:5.0f} ms  bare, one-line page {med['bare_start']*1000:5.0f} ms"
          f"  ratio {med['shell_small']/med['bare_start']:.2f}x")
    print(f"UI peak RSS, start page shell {med['shell_rss']/1024:5.1f} MB  bare, one-line page {med['bare_rss']/1024:5.1f} MB"
          f"  ratio {med['shell_rss']/med['bare_rss']:.2f}x  (goal <= 1.1x)")
    print(f"                                         bare, same start page files {med['bare_front_rss']/1024:5.1f} MB"
          f"  ratio {med['shell_rss']/med['bare_front_rss']:.2f}x")
    print(f"UI peak RSS, one-line   shell {med['shell_small_rss']/1024:5.1f} MB  ratio {med['shell_small_rss']/med['bare_rss']:.2f}x")
    print(f"page-call round trip    shell {med['shell_rate']:5.0f}/s  bare echo {med['bare_rate']:5.0f}/s"
          f"  ratio {med['shell_rate']/med['bare_rate']:.2f}x  (goal >= 0.9x)")
    print("round-trip runs (calls/s): shell " + " ".join(str(x) for x in res["shell_rate"]) +
          "; bare " + " ".join(str(x) for x in res["bare_rate"]))
finally:
    shutil.rmtree(pages, ignore_errors=True)
    xvfb.terminate()
    xvfb.wait()
