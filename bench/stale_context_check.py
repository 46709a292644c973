#!/usr/bin/env python3
"""Page calls answered after WebKit has dropped their JS context: the real
shell (test build, on a virtual X server) answers every call after 12 s (the
engine drops an idle context after 10 s), for as many calls as asked, a
quarter second apart, so that each call comes in a context of its own.
Prints each answer and how the program ended. A shell that released the
dropped contexts itself died within about a dozen such answers.

usage: bench/stale_context_check.py [BUILD_DIR] [CALLS]"""
import os, shutil, signal, subprocess, sys, tempfile, time

from shell_output import output_lines, start_xvfb

build = sys.argv[1] if len(sys.argv) > 1 else "build-test"
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 16
DELAY_MS = 12000

PAGE = """<!doctype html><html><head><script>
const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
const inv = window.__NUVRA_DESKTOP__.core.invoke;
(async () => {
  for (let i = 0; i < %d; i++) {
    await new Promise((r) => setTimeout(r, 250));
    const t0 = Date.now();
    const info = await inv("get_system_info");
    if (i %% 8 == 0 || i == %d - 1) T("answer " + i + " after " + (Date.now() - t0) + " ms: " + info.shellVersion);
  }
  T("exit");
})().catch((e) => { T("page error " + e); T("exit"); });
</script></head><body></body></html>""" % (calls, calls)

work = tempfile.mkdtemp(prefix="nuvra-stale-context-")
os.makedirs(work + "/pages")
with open(work + "/pages/start.html", "w") as f:
    f.write(PAGE)
xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, NUVRA_TEST_PAGES=work + "/pages", NUVRA_TEST_START="__test/start.html",
           NUVRA_TEST_ANSWER_DELAY_MS=str(DELAY_MS), XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache",
           HOME=work)
p = subprocess.Popen([os.path.join(build, "src/main/nuvra-pos-terminal")], env=env, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, start_new_session=True)
answers = 0
try:
    for line in output_lines(p, time.monotonic() + calls * DELAY_MS / 1000 + 60):
        print(line, flush=True)
        if line.startswith("[main] answer "):
            answers = int(line.split()[2]) + 1
finally:
    try:
        status = p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        status = None
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)
if status is None:
    print("answers seen up to %d of %d; the program did not end and was killed" % (answers, calls))
elif status < 0:
    print("answers seen up to %d of %d; the program died of signal %s" % (answers, calls, signal.Signals(-status).name))
else:
    print("answers seen up to %d of %d; the program ended with status %d" % (answers, calls, status))
