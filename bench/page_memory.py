#!/usr/bin/env python3
"""Peak memory of large page jobs: how much the UI process of the real shell
(test build, on a virtual X server) and the headless bridge probe grow while
they take one print_raw job of 1, 10 and 30 MB and one 28 MB Base64 PDF,
beside the size of the page's message text.

usage: bench/page_memory.py [BUILD_DIR] [BASELINE_BUILD_DIR]
Each build's figures are printed; with a baseline build (for example the main
branch's build-test) its figures are printed beside them.
Shell: VmHWM of the UI process (reset through /proc/PID/clear_refs once the
page is loaded) minus its VmRSS at that moment. Probe: peak RSS of a probe
run with the job minus that of a run with one small call (the probe reads
the line into memory first, as WebKit hands the shell the whole message). The raw jobs go to
a loopback TCP sink; the PDF goes to a spooler queue that does not exist (it
is decoded and checked in full before the spooler refuses it)."""
import os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

from shell_output import output_lines, start_xvfb

builds = [sys.argv[1] if len(sys.argv) > 1 else "build-test"]
if len(sys.argv) > 2:
    builds.append(sys.argv[2])

MB = 1_000_000
PDF_BASE64_LEN = 27_962_028  # a 20 MiB PDF, the largest the document path takes


def sink():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)

    def serve():
        while True:
            c, _ = s.accept()
            threading.Thread(target=lambda c=c: [None for _ in iter(lambda: c.recv(1 << 20), b"")], daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return s.getsockname()[1]


port = sink()

# Jobs as page script expressions: the arguments of one call.
JOBS = [
    ("print_raw 1 MB", "print_raw", 1 * MB),
    ("print_raw 10 MB", "print_raw", 10 * MB),
    ("print_raw 30 MB", "print_raw", 30 * MB),
    ("print_document 28 MB Base64", "print_document", None),
]


def page_args(cmd, size):
    if cmd == "print_raw":
        return ("(() => { const d = new Array(%d); for (let i = 0; i < d.length; i++) d[i] = i & 255;"
                " return {target: {kind: 'network', host: '127.0.0.1', port: %d}, data: d}; })()" % (size, port))
    return ("(() => { const pdf = '%%PDF-1.4\\n' + 'x'.repeat(%d - 9);"
            " return {request: {target: {kind: 'system', queue: 'nuvra-bench-none'}, pdfBase64: btoa(pdf)}}; })()"
            % (PDF_BASE64_LEN // 4 * 3))


def probe_line(cmd, size):
    if cmd == "print_raw":
        data = ",".join(str(i & 255) for i in range(size))
        return ('{"key":"print_raw","args":{"target":{"kind":"network","host":"127.0.0.1","port":%d},"data":[%s]}}'
                % (port, data))
    import base64
    pdf = b"%PDF-1.4\n" + b"x" * (PDF_BASE64_LEN // 4 * 3 - 9)
    return ('{"key":"print_document","args":{"request":{"target":{"kind":"system","queue":"nuvra-bench-none"},'
            '"pdfBase64":"%s"}}}' % base64.b64encode(pdf).decode())


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith(field + ":"):
                return int(l.split()[1]) * 1024
    return 0


def shell_run(build, display, cmd, size):
    """(message bytes, UI growth bytes, answer)."""
    tmp = tempfile.mkdtemp(prefix="nuvra-bench-")
    pages = tmp + "/pages"
    os.makedirs(pages)
    with open(pages + "/job.html", "w") as f:
        f.write("""<!doctype html><html><body><script>
const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
T("ready");
setTimeout(async () => {
  const args = %s;
  const size = JSON.stringify(args).length;
  let answer;
  try { answer = "ok " + JSON.stringify(await window.__NUVRA_DESKTOP_IPC__.invoke("%s", args)); }
  catch (e) { answer = "err " + e; }
  T("done " + size + " " + answer.slice(0, 200));
}, 2000);
</script></body></html>""" % (page_args(cmd, size), cmd))
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache", HOME=tmp,
               NUVRA_TEST_PAGES=pages, NUVRA_TEST_START="__test/job.html")
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.Popen([os.path.join(build, "src/main/nuvra-pos-terminal")], env=env, stdout=subprocess.PIPE,
                         stderr=open(tmp + "/stderr", "wb"), start_new_session=True)
    base, result = None, None
    try:
        for l in output_lines(p, time.monotonic() + 300):
            if l.startswith("[main] ready") and base is None:
                time.sleep(0.5)
                base = status(p.pid, "VmRSS")
                with open(f"/proc/{p.pid}/clear_refs", "w") as f:
                    f.write("5")  # resets VmHWM to the current RSS
            elif l.startswith("[main] done"):
                _, _, size, answer = l.split(" ", 3)
                # The page reports its arguments; the envelope adds about 90 bytes.
                result = (int(size) + 90, status(p.pid, "VmHWM") - base, answer)
                break
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        err = open(tmp + "/stderr", errors="replace").read()[-1000:]
        shutil.rmtree(tmp, ignore_errors=True)
    if result is None:
        raise SystemExit(f"no answer from the shell of {build}; stderr: {err}")
    return result


def probe_run(build, cmd, size):
    def peak(line):
        # VmHWM of the probe itself, read while it waits for its next line
        # (a rusage peak would count this script's memory at the fork).
        p = subprocess.Popen([os.path.join(build, "tools/bridge-probe/nuvra-bridge-probe")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdin.write(line.encode() + b"\n")
        p.stdin.flush()
        out = p.stdout.readline().decode(errors="replace").strip()
        hwm = status(p.pid, "VmHWM")
        p.stdin.close()
        p.wait()
        return hwm, out
    line = probe_line(cmd, size)
    small, _ = peak('{"key":"get_system_info"}')
    big, answer = peak(line)
    return len(line), big - small, answer[:200]


def main():
    xvfb, display = start_xvfb()
    try:
        print("peak growth of the process while it takes the job; x = growth / message text")
        for name, cmd, size in JOBS:
            for kind in ("shell", "probe"):
                row = []
                for build in builds:
                    if kind == "shell":
                        text, growth, answer = shell_run(build, display, cmd, size)
                    else:
                        text, growth, answer = probe_run(build, cmd, size)
                    row.append(f"{os.path.basename(os.path.dirname(os.path.abspath(build)))}: "
                               f"{growth / MB:7.1f} MB {growth / text:5.2f}x")
                    last = answer
                print(f"{name:30s} {kind:5s} text {text / MB:6.1f} MB  " + "  ".join(row) + f"  [{last[:60]}]",
                      flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()


main()
