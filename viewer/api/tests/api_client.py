"""A client of the viewer's remote control on yimage's message queue.

Arguments: the channel, then steps in order (as the C++ client's):
  send:<text>     sends the request as Latin-1 bytes
  image:<w>:<h>   sends a grey ramp of 32-bit integers, pixel x + y * w
  list:<n>        sends a drawing list of n lines and one string
  reply           receives one reply and writes it as it came
"""
import signal
import sys

import numpy
import yimage


def main(argv):
    signal.alarm(60)  # never outlive a test that went wrong
    queue = yimage.YMessageQueue(argv[1])
    for step in argv[2:]:
        name, _, rest = step.partition(":")
        if name == "send":
            queue.send(rest.encode("latin-1"))
        elif name == "image":
            width, height = (int(v) for v in rest.split(":"))
            ramp = numpy.arange(width * height, dtype=numpy.int32).reshape(height, width)
            queue.send(yimage.YImage(ramp))
        elif name == "list":
            items = [yimage.YDrawingLine(0, 10, i, i, 255, 0, 0) for i in range(int(rest))]
            items.append(yimage.YDrawingString(5, 5, "label", 0, 255, 0))
            queue.send(items)
        elif name == "reply":
            reply = queue.receive()
            if isinstance(reply, bytes):
                reply = reply.decode("latin-1")
            sys.stdout.write(reply)
            sys.stdout.flush()
        else:
            print("unknown step " + step)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
