"""One end of a channel whose data segments another process cuts short while
it is used: "send" sends a side x side image over and over until the file
"send" is there in the folder given; "take" takes what comes and compares it
with that image until the file "take" is there, then until one image has
come whole, which it tells with "g", then on until the file "end" is there
(so that a send never waits for a taker that has ended). Prints "opened",
then one character for each transfer: "o" done, "c" refused as cut while it
was copied, "f" refused otherwise, "t" nothing came in time, "w" an image
other than the one sent; then "done". Any failure that is not the queue's
own ends it with 3. Ends itself after 120 seconds at the latest.

With the path of a shared library as a fifth argument, the first transfer
done is followed by faulthandler.enable() and then by that library's
later_install(), which puts a SIGBUS handler of its own in front (the test's
later_sigbus_handler.c)."""
import ctypes
import faulthandler
import os
import signal
import sys
import time

import numpy as np

import yimage


def pattern(side):
    i = np.arange(side * side, dtype=np.uint64)
    return ((i * 2654435761 + 7) & 0xFFFFFFFF).astype(np.uint32).reshape(side, side)


def queue_failure(error):
    """The character of a failure of the queue: its own exception class only."""
    if type(error) is yimage.YTimeoutException:
        return "t"
    if type(error) is not yimage.YException:
        raise error
    return "c" if " was cut while " in str(error) else "f"


def say(mark):
    sys.stdout.write(mark)
    sys.stdout.flush()


class LaterHandlers:
    """Python's faulthandler and the library's handler, installed once after
    the first transfer done (when a library was given)."""

    def __init__(self, library):
        self.library = library

    def after_transfer(self):
        if self.library:
            faulthandler.enable()
            if ctypes.CDLL(self.library).later_install() != 0:
                raise OSError("later_install failed")
            self.library = None


def send_one(queue, image, later):
    try:
        queue.send(image)
        later.after_transfer()
        say("o")
        return True
    except yimage.YException as error:
        say(queue_failure(error))
        return False


def take_one(queue, expected, later):
    got = yimage.YImage()
    try:
        queue.receive(got, timeout=0.5)
    except yimage.YException as error:
        say(queue_failure(error))
        return False
    later.after_transfer()
    if not np.array_equal(got.data(), expected):
        say("w")
        return False
    say("o")
    return True


def main():
    signal.alarm(120)
    channel, role, side, stop = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    later = LaterHandlers(sys.argv[5] if len(sys.argv) > 5 else None)
    expected = pattern(side)
    image = yimage.YImage(expected)
    queue = yimage.YMessageQueue(channel)
    print("opened", flush=True)
    try:
        if role == "send":
            while not os.path.exists(os.path.join(stop, "send")):
                send_one(queue, image, later)
        else:
            while not os.path.exists(os.path.join(stop, "take")):
                take_one(queue, expected, later)
            while not take_one(queue, expected, later):
                pass
            say("g")
            while not os.path.exists(os.path.join(stop, "end")):
                if not take_one(queue, expected, later):
                    time.sleep(0.01)  # the sender may have ended: no busy loop
    except Exception as error:  # anything but the queue's own failures
        print(f"\nfailed: {type(error).__name__}: {error}", flush=True)
        return 3
    print("\ndone", flush=True)
    queue.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
