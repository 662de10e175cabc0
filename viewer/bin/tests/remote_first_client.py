"""A script that opens the daemon's channel before the daemon is started, as
a beamline script that starts its viewer does; on an X server of its own
(viewer/with-xvfb.sh):

    remote_first_client.py <path of ostrel>

with PYTHONPATH naming the directory of the module yimage. The script opens
yimage.YMessageQueue(channel) and sends "openMainFrame" first; then
`ostrel --daemon channel` starts and answers it. A sub-window of that main
window takes an image sent over the channel and shows it (read from a
screenshot). A second daemon on the channel exits 1 with its line while the
first serves on. "quit" ends the daemon, and once the script has closed its
queue nothing of the channel is left.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

import yimage  # noqa: E402

REPLY_LIMIT = 30
CONTRAST = (3000, 0)


def request(obj, command, *args):
    return ('<request objID="%s" command="%s">' % (obj, command)
            + "".join('<arg value="%s"/>' % a for a in args) + "</request>")


def session(program, env, run_dir, channel):
    check = screen.check
    queue = yimage.YMessageQueue(channel)
    queue.send(request("0", "openMainFrame"))
    daemon = screen.Program(["--daemon", channel, "--parent-pid", str(os.getpid())], env, program=program)
    try:
        def call(obj, command, *args, follow=None):
            queue.send(request(obj, command, *args))
            if follow is not None:
                queue.send(follow)
            return queue.receive(timeout=REPLY_LIMIT)

        try:
            reply = queue.receive(timeout=REPLY_LIMIT)
        except TimeoutError:
            reply = None
        main = screen.identifier(reply) if reply else None
        if not check(main is not None, "the daemon answers the request sent before it started: %r" % reply):
            return
        box = screen.one_window(1200, 800)
        if not check(box is not None, "the main window is shown"):
            return
        sub = screen.identifier(call(main, "openSubFrame"))
        if not check(sub is not None, "openSubFrame answers the sub-window's identifier"):
            return
        check(call(sub, "loadImage", follow=screen.stripe_image()) == screen.ok(""), "loadImage answers")
        check(call(sub, "setContrast", *map(str, CONTRAST)) == screen.ok(""), "setContrast answers")
        check(screen.until(screen.showing(screen.grey_levels(CONTRAST), box), 30) is not None,
              "the image sent over the channel is shown")

        second = screen.Program(["--daemon", channel, "--parent-pid", str(os.getpid())], env,
                                program=program)
        try:
            if second.ends("a second daemon on the channel ends", code=1):
                line = ("Remote control: cannot open the message queue %s: YMessageQueue %s is served "
                        "already by process %d.\n" % (channel, channel, daemon.process.pid))
                err = second.error_output().decode("latin-1")
                check(err.endswith(line), "the second daemon says why: %r" % err[-300:])
        finally:
            second.end()
        check(daemon.running(), "the first daemon serves on")
        check(call(sub, "setTitle", "after") == screen.ok(""), "the first daemon answers after that")
        check(call("0", "quit") == screen.ok(""), "quit answers")
        daemon.ends("the daemon ends with code 0 after quit")
    finally:
        queue.close()
        daemon.end()


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
    if not screen.begin(300):
        return 2
    channel = "ostrel_first_client_%d" % os.getpid()
    with screen.program_folder("ostrel_first_client_") as (root, run_dir, env):
        session(program, env, run_dir, channel)
        left = os.listdir(run_dir)
        screen.check(not left, "no lock file left behind: %s" % left)
        left = [n for n in os.listdir("/dev/shm") if channel in n]
        screen.check(not left, "no channel object left behind: %s" % left)
        screen.remove_channel(channel, run_dir)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
