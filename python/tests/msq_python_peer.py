"""The other end of the message-queue tests in a second Python process:
opens the channel named by its first argument, prints "opened", then serves
text commands: "image" takes an image and sends "image" and the image back,
"drawing" sends a drawing list, "quit" closes and ends; any other text comes
back unchanged. Ends itself after 60 seconds at the latest."""
import signal
import sys

import yimage


def main():
    signal.alarm(60)
    queue = yimage.YMessageQueue(sys.argv[1])
    print("opened", flush=True)
    while True:
        command = queue.receive()
        if command == "quit":
            queue.close()
            return 0
        if command == "image":
            img = yimage.YImage()
            queue.receive(img)
            queue.send(b"image")
            queue.send(img)
        elif command == "drawing":
            queue.send(b"drawing")
            queue.send([yimage.YDrawingPixel(1, 2, 3, 4, 5)])
        else:
            queue.send(command)


if __name__ == "__main__":
    sys.exit(main())
