"""The detector simulator as a child process driven over its standard input,
for the bench scripts that time a detector client beside curl."""
import json
import os
import subprocess

_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imagelib", "tests", "detector_sim",
                       "detector_sim.py")


class DetectorSim:
    """Starts the simulator; `port` is its HTTP port, `control(cmd)` sends one
    command and returns the reply (a failed command raises RuntimeError).
    Use as a context manager: the simulator ends with the block."""

    def __init__(self, stop_timeout=60):
        self._stop_timeout = stop_timeout
        self._sim = subprocess.Popen(["/usr/bin/python3", _SCRIPT, "--control", "stdio"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        try:
            self.port = json.loads(self._sim.stdout.readline())["port"]
        except Exception:
            self.close()
            raise

    def control(self, cmd):
        self._sim.stdin.write(json.dumps(cmd) + "\n")
        self._sim.stdin.flush()
        reply = json.loads(self._sim.stdout.readline())
        if not reply.get("ok"):
            raise RuntimeError(reply)
        return reply

    def close(self):
        self._sim.stdin.close()
        self._sim.wait(timeout=self._stop_timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
