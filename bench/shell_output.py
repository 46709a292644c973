"""Reading a benchmarked program's standard output line by line."""
import os, select, time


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
