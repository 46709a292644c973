"""Running a benchmarked program: a virtual X server, its standard output
line by line."""
import os, select, subprocess, time


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, ":N")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 16).decode().strip()
    os.close(r)
    return xvfb, display


def output_lines(p, deadline):
    """Yields the decoded lines of p's standard output until it closes or
    time.monotonic() passes `deadline`."""
    buf = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            return
        buf += chunk
        *lines, buf = buf.split(b"\n")
        for l in lines:
            yield l.decode(errors="replace")
