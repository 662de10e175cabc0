"""YMessageQueue: handles that share one channel, the argument forms, texts,
images and drawing lists between this process and a second one (the C++ peer
of the project, and a second Python process), and close() from another
thread while a call waits.

Every wait is bounded: peers end themselves (alarm), and a blocking call of
this process runs under a timer that closes the channel, which ends the wait
with a yimage.YException."""
import contextlib
import copy
import gc
import glob
import itertools
import os
import pathlib
import pwd
import select
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import numpy as np
import pytest

import yimage
from yimage import (YDrawingEllipse, YDrawingLine, YDrawingPixel, YDrawingString, YImage,
                    YMessageQueue)
from yimage_test_peer import calls_inside

BUILD_DIR = pathlib.Path(yimage.__file__).resolve().parent.parent
MODULE_DIR = pathlib.Path(yimage.__file__).resolve().parent
PYTHON_PEER = pathlib.Path(__file__).resolve().parent / "msq_python_peer.py"
_counter = itertools.count()


def cpp_peer_path():
    path = BUILD_DIR / "imagelib" / "tests" / "yimage_msq_peer"
    if not path.is_file():
        pytest.fail(f"the message-queue peer {path} is missing: build the target yimage_msq_peer")
    return path


def _private_directory(path):
    with contextlib.suppress(OSError):
        st = os.lstat(path)
        return stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid() and not st.st_mode & 0o077
    return False


def lock_directory():
    """Where the library keeps this user's lock files: the private runtime
    directory, else the user's cache directory once it has been made there,
    else the temporary one."""
    runtime = (os.environ.get("XDG_RUNTIME_DIR") or "").rstrip("/")
    if runtime and _private_directory(runtime):
        return runtime
    cache = os.environ.get("XDG_CACHE_HOME") or ""
    if not cache.startswith("/"):
        home = os.environ.get("HOME") or pwd.getpwuid(os.geteuid()).pw_dir
        cache = f"{home}/.cache"
    cached = f"{cache.rstrip('/')}/halvren-{socket.gethostname() or 'localhost'}"
    if _private_directory(cached):
        return cached
    tmp = (os.environ.get("TMPDIR") or "/tmp").rstrip("/")
    return f"{tmp}/halvren-{os.geteuid()}"


def remove_channel(name):
    tmp = lock_directory()
    for path in glob.glob(f"/dev/shm/*__HALVREN_OSTREL_MSQ_*{name}") + [
            f"{tmp}/__HALVREN_OSTREL_FLK_MAIN_{name}", f"{tmp}/__HALVREN_OSTREL_FLK_SUB_{name}"]:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


def shared_objects(name):
    return glob.glob(f"/dev/shm/*__HALVREN_OSTREL_MSQ_*{name}")


@pytest.fixture
def channel(request):
    name = f"ypy{os.getpid()}_{next(_counter)}_{request.node.name[:40]}"
    name = "".join(c if c.isalnum() or c == "_" else "_" for c in name)
    remove_channel(name)
    yield name
    gc.collect()
    remove_channel(name)


@contextlib.contextmanager
def deadline(queue, seconds=20.0):
    """Closes the channel of `queue` (a handle) if the block has not ended in
    time, which ends a wait of this process in it."""
    timer = threading.Timer(seconds, queue.close)
    timer.start()
    try:
        yield
    finally:
        timer.cancel()


class Peer:
    """A second process on the channel; its standard output is read line by line."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        assert self.line() == "opened"

    def line(self, timeout=20.0):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            self.proc.kill()
            pytest.fail("the peer said nothing in time")
        return self.proc.stdout.readline().decode().strip()

    def finish(self, queue):
        queue.send(b"quit")
        try:
            assert self.proc.wait(timeout=20) == 0, self.proc.stderr.read().decode()
        finally:
            self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def cpp_peer(channel):
    queue = YMessageQueue(channel)
    peer = Peer([str(cpp_peer_path()), channel])
    yield queue, peer
    if peer.proc.poll() is None:
        with deadline(queue):
            peer.finish(queue)
    peer.close()
    queue.close()


@pytest.fixture
def python_peer(channel):
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR))
    queue = YMessageQueue(channel)
    peer = Peer(["/usr/bin/python3", str(PYTHON_PEER), channel], env=env)
    yield queue, peer
    if peer.proc.poll() is None:
        with deadline(queue):
            peer.finish(queue)
    peer.close()
    queue.close()


def sample_image(data_type, seed, shape=(7, 11)):
    rng = np.random.default_rng(seed)
    dtype = np.dtype(data_type)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        array = rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)
    else:
        array = rng.uniform(-1e6, 1e6, shape).astype(dtype)
    img = YImage(array, data_type)
    md = img.optionalData()
    md.set_count_time(0.25)
    md.set_description("sample \u00e9")
    md.set_mode_register(seed)
    md.set_pixel_mask(YImage((np.arange(array.size).reshape(shape) % 3).astype(np.uint32)))
    return img, array


def expect_same_image(img, array, seed):
    assert img.dataType() == str(np.dtype(array.dtype))
    assert (img.width(), img.height()) == (array.shape[1], array.shape[0])
    got = img.data()
    assert got.dtype == array.dtype
    np.testing.assert_array_equal(got, array)
    md = img.optionalData()
    assert (md.count_time(), md.description(), md.mode_register()) == (0.25, "sample \u00e9", seed)
    np.testing.assert_array_equal(md.pixel_mask().data(), np.arange(array.size).reshape(array.shape) % 3)


# ---- one process ----

def test_unopened_queue_names_no_channel():
    q = YMessageQueue()
    img = YImage(2, 2)
    for call in (lambda: q.send("x"), lambda: q.receive(), lambda: q.receive(img), lambda: q.send(img),
                 lambda: q.send([]), lambda: q.send(message=b"x")):
        with pytest.raises(yimage.YException) as info:
            call()
        assert str(info.value) == "YMessageQueue  is not open."
        assert type(info.value) is yimage.YException
    q.close()  # closing an unopened queue does nothing
    assert img.width() == 2


def test_queues_as_context_managers_close(channel):
    with YMessageQueue(channel) as main, YMessageQueue(channel) as sub:
        with deadline(main):
            main.send("kept")
            assert sub.receive() == "kept"
    for q in (main, sub):
        with pytest.raises(yimage.YException, match="is not open"):
            q.send("x")
        q.close()  # a second close does nothing


def test_argument_forms(channel):
    q = YMessageQueue()
    pixel = YDrawingPixel(0, 0, 0, 0, 0)
    calls = [
        (lambda: YMessageQueue(None), "YMessageQueue(name: str)"),
        (lambda: YMessageQueue(name=None), "YMessageQueue(name: str)"),
        (lambda: YMessageQueue(5), "YMessageQueue(YMessageQueue)"),
        (lambda: YMessageQueue(channel, channel), "YMessageQueue()"),
        (lambda: YMessageQueue(other=q), "YMessageQueue(name: str)"),
        (lambda: q.open(None), "name: str"),
        (lambda: q.open(3), "name: str"),
        (lambda: q.send((pixel,)), "send(self, paintList: List)"),
        (lambda: q.send(None), "send(self, message: str)"),
        (lambda: q.send(5), "send(self, img: YImage)"),
        (lambda: q.send(b"a", b"b"), "send(self, message: str)"),
        (lambda: q.send(img=b"a"), "send(self, img: YImage)"),
        (lambda: q.send(paintList=b"a"), "send(self, paintList: List)"),
        (lambda: q.receive("x"), "receive(self, img: YImage, timeout: float = None)"),
        (lambda: q.receive(YImage(), "1"), "receive(self, timeout: float = None) -> object"),
        (lambda: q.receive(YImage(), 1, 2), "receive(self, timeout: float = None) -> object"),
        (lambda: q.receive(image=YImage()), "receive(self, img: YImage, timeout: float = None)"),
    ]
    for call, doc_line in calls:
        with pytest.raises(TypeError) as info:
            call()
        assert doc_line in str(info.value)
    assert YMessageQueue.send.__doc__.strip().splitlines() == [
        "send(self, message: str)", "send(self, img: YImage)", "send(self, paintList: List)"]
    assert YMessageQueue.receive.__doc__.strip().splitlines() == [
        "receive(self, timeout: float = None) -> object", "receive(self, img: YImage, timeout: float = None)"]
    # A name that would leave the temporary directory is the library's error.
    with pytest.raises(yimage.YException, match="not allowed"):
        YMessageQueue("../" + channel)
    assert not shared_objects(channel)


def test_names_are_checked_whole_by_the_library(channel):
    tmp = lock_directory()

    def traces(name):
        return [p for p in (f"{tmp}/__HALVREN_OSTREL_FLK_MAIN_{name}", f"{tmp}/__HALVREN_OSTREL_FLK_SUB_{name}")
                if os.path.lexists(p)] + shared_objects(name)

    # A NUL does not cut the name short (to the channel's name), and control
    # characters are refused, as str or bytes, by the constructor and open().
    for bad in (channel + "\x00tail", channel + "\ttab", channel + "\nline", (channel + "\x00tail").encode(),
                (channel + "\ttab").encode()):
        q = YMessageQueue()
        for call in (lambda: YMessageQueue(bad), lambda: YMessageQueue(name=bad), lambda: q.open(bad)):
            with pytest.raises(yimage.YException, match="control characters are not allowed"):
                call()
        assert not traces(channel) and not traces(os.fsdecode(bad)), repr(bad)
    # str and bytes name the same channel.
    name = channel + "_\u00e9"
    a, b = YMessageQueue(name), YMessageQueue(name.encode())
    a.send("same")
    assert b.receive() == "same"
    a.close()
    b.close()
    remove_channel(name)


def test_text_limits_between_two_handles_of_one_process(channel):
    main = YMessageQueue(name=channel)
    sub = YMessageQueue()
    sub.open(name=channel.encode())
    with deadline(main):
        main.send(b"a" * 4096)
        assert sub.receive() == "a" * 4096
        with pytest.raises(yimage.YException) as info:
            sub.send(b"a" * 4097)
        assert str(info.value) == "Maximum message length exceeded (4096 characters)"
        sub.send(message="cut\0here")  # bytes up to the first zero byte
        assert main.receive() == "cut"
        sub.send(b"")
        assert main.receive() == ""


def test_copies_share_one_channel_which_closes_once(channel):
    main = YMessageQueue(channel)
    sub = YMessageQueue(channel)
    copies = [YMessageQueue(main), copy.copy(main), copy.deepcopy(main)]
    with deadline(sub):
        for i, c in enumerate(copies):
            c.send(str(i))
            assert sub.receive() == str(i)
        # Copies going away close nothing.
        del copies[1:]
        gc.collect()
        main.send(b"still")
        assert sub.receive() == "still"
        # Closing one handle closes the channel for all of them.
        copies[0].close()
        for q in (main, copies[0]):
            with pytest.raises(yimage.YException) as info:
                q.send(b"x")
            assert str(info.value) == "YMessageQueue  is not open."
        # The main side removed the shared objects; a copy opens anew for all.
        sub.close()
        assert not shared_objects(channel)
        copies[0].open(channel)
        sub.open(channel)
        main.send(b"reopened")
        assert sub.receive() == "reopened"
    # The last handle of a channel closes it.
    del main, copies, c, q
    gc.collect()
    assert not shared_objects(channel)
    sub.close()


def _waiting_call(kind, queue):
    """The one call on `queue` that waits, nobody answering (a full queue is
    filled here first)."""
    if kind == "full queue":
        for _ in range(100):
            queue.send(b"x")
    return {
        "text": lambda q: q.receive(),
        "image": lambda q: q.receive(YImage(2, 2)),
        "full queue": lambda q: q.send(b"x"),
    }[kind]


def _until_a_call_is_inside(queue):
    """Waits, at most 20 s, until a call of this process is inside the
    channel of `queue`."""
    end = time.monotonic() + 20
    while calls_inside(queue) == 0 and time.monotonic() < end:
        time.sleep(0.001)


@pytest.mark.parametrize("kind", ["text", "image", "full queue"])
@pytest.mark.parametrize("closer", ["same handle", "copy"])
def test_close_while_another_thread_waits(channel, kind, closer):
    main = YMessageQueue(channel)
    sub = YMessageQueue(channel)
    waiter_handle = copy.copy(sub) if closer == "copy" else sub
    outcome = {}
    call = _waiting_call(kind, sub)

    def wait():
        try:
            call(waiter_handle)
            outcome["result"] = "returned"
        except yimage.YException as e:
            outcome["result"] = str(e)

    thread = threading.Thread(target=wait)
    thread.start()
    # This thread runs while the other one waits (the lock is released), and
    # closes only once that one's call has begun.
    _until_a_call_is_inside(sub)
    assert calls_inside(sub) == 1
    assert thread.is_alive()
    sub.close()
    thread.join(10)
    assert not thread.is_alive()
    assert outcome["result"] == f"YMessageQueue {channel} was closed while waiting."
    # The handle stays usable (both sides anew: a full queue stays full).
    main.close()
    main.open(channel)
    sub.open(channel)
    with deadline(main):
        sub.send(b"after")
        assert main.receive() == "after"
    main.close()
    sub.close()


@pytest.mark.parametrize("kind", ["text", "image", "full queue"])
def test_ctrl_c_ends_a_wait_of_the_main_thread(channel, kind, request):
    # Nobody answers: only SIGINT ends the wait (the deadline fails the test
    # instead of hanging it). Meanwhile other threads run. Python leaves SIGINT
    # ignored when it started so (a job put in the background by a script):
    # the test sets the handler an interactive run has.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    request.addfinalizer(lambda: signal.signal(signal.SIGINT, previous))
    main = YMessageQueue(channel)
    sub = YMessageQueue(channel)
    call = _waiting_call(kind, sub)
    ticks = []
    ticker = threading.Thread(target=lambda: [ticks.append(time.sleep(0.01)) for _ in range(30)])

    def press_ctrl_c():
        # Once the main thread's call has begun.
        _until_a_call_is_inside(sub)
        os.kill(os.getpid(), signal.SIGINT)

    presser = threading.Thread(target=press_ctrl_c)
    ticker.start()
    presser.start()
    started = time.monotonic()
    with deadline(sub, 10), pytest.raises(KeyboardInterrupt):
        call(sub)
    assert time.monotonic() - started < 5
    presser.join()
    ticker.join()
    assert len(ticks) == 30
    # The channel stays open and usable.
    with deadline(main):
        main.send(b"after")
        while sub.receive() != "after":
            pass
    main.close()
    sub.close()


# ---- with the C++ peer ----

@pytest.mark.parametrize("text, back", [
    (b"plain", "plain"),
    ("\u00fcber \u2603".encode(), "\u00fcber \u2603"),
    ("unicode \u00e9", "unicode \u00e9"),
    (b"\xff\xfe\x80 latin-1 \xe9", b"\xff\xfe\x80 latin-1 \xe9"),
    (b"\xe2\x82", b"\xe2\x82"),  # a cut UTF-8 sequence
    (b"x" * 4096, "x" * 4096),
])
def test_texts_both_ways_with_the_cpp_peer(cpp_peer, text, back):
    queue, _ = cpp_peer
    with deadline(queue):
        queue.send(text)
        got = queue.receive()
    assert got == back and type(got) is type(back)


@pytest.mark.parametrize("data_type", ["int8", "uint16", "int32", "uint64", "int64", "float32", "float64"])
def test_images_with_metadata_through_the_cpp_peer(cpp_peer, data_type):
    queue, _ = cpp_peer
    img, array = sample_image(data_type, seed=len(data_type))
    target = YImage(3, 1, "uint8")
    target_id = id(target)
    with deadline(queue):
        queue.send(b"image")
        queue.send(img=img)
        assert queue.receive() == "image"
        assert queue.receive(img=target) is None
    assert id(target) == target_id
    expect_same_image(target, array, len(data_type))
    expect_same_image(img, array, len(data_type))  # the sent image is unchanged


def describe(queue):
    header = queue.receive()
    assert header.startswith("describe ")
    lines = []
    for _ in range(int(header.split()[1])):
        line = queue.receive()
        lines.append(line.encode() if isinstance(line, str) else line)
    return lines


def expected_description(p):
    colour = f"{p.red()} {p.green()} {p.blue()} {p.alpha()}"
    kind = p.type().name
    if isinstance(p, YDrawingPixel):
        values = (p.x(), p.y())
    elif isinstance(p, YDrawingLine):
        values = (p.xBegin(), p.xEnd(), p.yBegin(), p.yEnd())
    elif isinstance(p, YDrawingEllipse):
        values = (p.x(), p.y(), p.rx(), p.ry(), p.rotation())
    else:
        values = (p.x(), p.y())
    return kind, colour, values


def check_description(lines, primitives):
    assert len(lines) == len(primitives)
    for line, p in zip(lines, primitives):
        kind, colour, values = expected_description(p)
        head, _, text = line.partition(b" |")
        fields = head.decode().split(" ")
        assert fields[0] == kind and " ".join(fields[1:5]) == colour
        assert tuple(float(v) for v in fields[5:]) == values
        if isinstance(p, YDrawingString):
            stored = p.text()
            assert text == (stored.encode() if isinstance(stored, str) else stored)


class PaintList(list):
    pass


def test_drawing_list_of_every_kind_through_the_cpp_peer(cpp_peer):
    queue, _ = cpp_peer
    primitives = [
        YDrawingPixel(1.5, 2.5, 255, 0, 0),
        YDrawingLine(0, 10, 5, 5.25, 0, 255, 0, 128),
        YDrawingEllipse(50, 60, 7, 3, 0.1, 9, 8, 7, 6),
        YDrawingString(5, 6, "peak \u00e9", 0, 0, 255),
        YDrawingString(-1e300, 1 / 3, b"\xff raw bytes", 1, 2, 3, 4),
        YDrawingString(0, 0, "a" * 255 + "\u00e9", 256, -1, 300),  # cut inside the last character
        YDrawingPixel(float("inf"), -0.0, 1, 1, 1, 0),
    ]
    with deadline(queue):
        queue.send(b"describe")
        queue.send(paintList=primitives)
        lines = describe(queue)
        check_description(lines, primitives)
        assert lines[-2].endswith(b" |" + b"a" * 255 + "\u00e9".encode()[:1])

        # The list is copied when sent: later changes do not reach the peer.
        sent = YDrawingLine(YDrawingLine(1, 2, 3, 4, 5, 6, 7))
        queue.send(b"describe")
        queue.send(PaintList([sent]))  # a list subclass is a list
        sent.setXBegin(100)
        assert describe(queue) == [b"LINE 5 6 7 255 1 2 3 4"]

        queue.send(b"describe")
        queue.send([])
        assert describe(queue) == []


def test_bad_drawing_list_sends_nothing(cpp_peer):
    queue, _ = cpp_peer
    pixel = YDrawingPixel(1, 2, 3, 4, 5)
    for bad in ([pixel, None], [pixel, YImage(1, 1)], ["text"], [pixel, 1.5]):
        with pytest.raises(yimage.YRuntimeException) as info:
            queue.send(bad)
        assert str(info.value) == "List of elements of type YDrawingPrimitive expected"
    with deadline(queue):
        queue.send(b"describe")
        queue.send([YDrawingEllipse(1, 2, 3, 4, 5, 6, 7, 8)])
        assert describe(queue) == [b"ELLIPSE 6 7 8 255 1 2 3 4 5"]


def test_receiving_an_image_refuses_a_drawing_list(cpp_peer, channel):
    queue, _ = cpp_peer
    img = YImage(np.arange(6, dtype=np.int32).reshape(2, 3))
    with deadline(queue):
        queue.send(b"drawing")
        queue.send([YDrawingPixel(1, 2, 3, 4, 5)])
        assert queue.receive() == "drawing"
        with pytest.raises(yimage.YException) as info:
            queue.receive(img)
        assert str(info.value) == (
            f"YMessageQueue {channel} received a drawing list where an image was expected")
        np.testing.assert_array_equal(img.data(), np.arange(6).reshape(2, 3))
        # The list was dropped; the channel goes on.
        queue.send(b"image")
        queue.send(img)
        assert queue.receive() == "image"
        back = YImage()
        queue.receive(back)
    np.testing.assert_array_equal(back.data(), img.data())


# ---- with a second Python process ----

def test_two_python_processes(python_peer, channel):
    queue, _ = python_peer
    img, array = sample_image("uint16", seed=3)
    with deadline(queue):
        queue.send("\u00e9t\u00e9")
        assert queue.receive() == "\u00e9t\u00e9"
        queue.send(b"\xff\x00tail")
        assert queue.receive() == b"\xff"
        queue.send(b"image")
        queue.send(img)
        assert queue.receive() == "image"
        back = YImage()
        queue.receive(back)
        expect_same_image(back, array, 3)
        # The peer sends a drawing list; an image is expected here.
        queue.send(b"drawing")
        assert queue.receive() == "drawing"
        with pytest.raises(yimage.YException, match="received a drawing list where an image was expected"):
            queue.receive(YImage())
        queue.send(b"after")
        assert queue.receive() == "after"


# ---- time-outs and the other end gone ----

@pytest.fixture
def fresh_timeout_class():
    """A translated time-out sets the class attribute `elapsed`; taken away
    again, so that the class is as a process without time-outs has it."""
    yield
    with contextlib.suppress(AttributeError):
        del yimage.YTimeoutException.elapsed


def test_receive_waits_at_most_its_timeout(channel, fresh_timeout_class):
    main = YMessageQueue(channel)
    sub = YMessageQueue(channel)
    with deadline(main):
        for call in (lambda: main.receive(timeout=0.05), lambda: main.receive(0.05),
                     lambda: sub.receive(YImage(), timeout=0.05), lambda: sub.receive(img=YImage(), timeout=0.05),
                     lambda: sub.receive(YImage(), 0.05)):
            with pytest.raises(TimeoutError, match=r"nothing came within 0\.05 s") as info:
                call()
            assert isinstance(info.value, yimage.YTimeoutException)
            assert info.value.elapsed >= 0.05
        # What is there comes at once, also with no time at all; None is no limit.
        sub.send(b"x")
        assert main.receive(timeout=0) == "x"
        sub.send(b"y")
        assert main.receive(None) == "y"
        img, array = sample_image("int32", seed=4)
        main.send(img)
        back = YImage()
        sub.receive(back, timeout=5)
        expect_same_image(back, array, 4)
        for bad in (-1, float("nan")):
            with pytest.raises(ValueError, match="The time-out must be a number of seconds"):
                main.receive(timeout=bad)
        for bad in ("1", True):
            with pytest.raises(TypeError):
                main.receive(timeout=bad)
    main.close()
    sub.close()


@pytest.mark.parametrize("peer_is_main", [False, True])
def test_a_wait_ends_when_the_other_end_is_killed(channel, peer_is_main):
    """The peer is the main side (it opened first) or the client; killed,
    the wait of this process for it ends with a clear error, and so does a
    send to it."""
    if peer_is_main:
        peer = Peer([str(cpp_peer_path()), channel])
        queue = YMessageQueue(channel)
    else:
        queue = YMessageQueue(channel)
        peer = Peer([str(cpp_peer_path()), channel])
    try:
        with deadline(queue):
            queue.send(b"ping")
            assert queue.receive() == "ping"
            os.kill(peer.proc.pid, signal.SIGKILL)
            peer.proc.wait(timeout=20)
            gone = rf"YMessageQueue {channel}: the other end \(process {peer.proc.pid}\) is gone\."
            with pytest.raises(yimage.YException, match=gone):
                queue.receive()
            if peer_is_main:
                with pytest.raises(yimage.YException, match=gone):
                    queue.send(b"anyone?")
    finally:
        peer.close()
        queue.close()


def test_one_client_at_a_time(channel):
    queue = YMessageQueue(channel)
    peer = Peer([str(cpp_peer_path()), channel])
    try:
        with deadline(queue):
            with pytest.raises(yimage.YException, match=rf"YMessageQueue {channel} already has a client "
                               rf"\(process {peer.proc.pid}\); a channel serves one client at a time\."):
                YMessageQueue(channel)
            os.kill(peer.proc.pid, signal.SIGKILL)
            peer.proc.wait(timeout=20)
            second = YMessageQueue(channel)
            second.send(b"hello")
            assert queue.receive() == "hello"
            queue.send(b"back")
            assert second.receive(timeout=5) == "back"
            second.close()
    finally:
        peer.close()
        queue.close()


# ---- data segments cut short while they are used ----

CUT_PEER = pathlib.Path(__file__).resolve().parent / "msq_cut_peer.py"
LATER_SIGBUS_SOURCE = pathlib.Path(__file__).resolve().parent / "later_sigbus_handler.c"


@pytest.fixture(scope="module")
def later_sigbus_library(tmp_path_factory):
    """The test's library with a SIGBUS handler of its own, built here."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler, "a C compiler is needed to build later_sigbus_handler.c"
    library = tmp_path_factory.mktemp("later_sigbus") / "liblater_sigbus.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library), str(LATER_SIGBUS_SOURCE)], check=True)
    return library


@pytest.mark.parametrize("later_handlers", [False, True], ids=["own", "later_handlers"])
def test_segments_cut_while_images_go_through_fail_transfers_not_processes(channel, tmp_path, later_handlers,
                                                                           request):
    """Four channels, each between two Python processes, one sending images
    of 1024 x 1024 or 64 x 64 pixels over and over and one taking them,
    while this process cuts their data segments short (to nothing, a page,
    half) over and over: no process ends but by itself, every failure is
    the queue's own exception (yimage.YException) or a receive's time-out,
    every image taken is the one sent, and once the cutting stops each
    channel carries images whole again. So too when each process, after its
    first transfer, enables faulthandler and then loads a library that puts
    a SIGBUS handler of its own in front of both."""
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR))
    later = [str(request.getfixturevalue("later_sigbus_library"))] if later_handlers else []
    names = [f"{channel}_{k}" for k in range(4)]
    procs, marks = [], {}
    try:
        for name, side in zip(names, (1024, 64, 1024, 64)):
            remove_channel(name)
            for role in ("send", "take"):
                proc = subprocess.Popen(["/usr/bin/python3", str(CUT_PEER), name, role, str(side), str(tmp_path)] +
                                        later, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                procs.append(proc)
                marks[proc] = b""
        for proc in procs:
            opened = b""
            while not opened.endswith(b"\n"):
                ready, _, _ = select.select([proc.stdout], [], [], 30)
                assert ready, proc.stderr.read().decode()
                opened += os.read(proc.stdout.fileno(), 1)
            assert opened == b"opened\n", opened

        def read_marks(wait=0.0):
            ready, _, _ = select.select([p.stdout for p in procs], [], [], wait)
            for proc in procs:
                if proc.stdout in ready:
                    marks[proc] += os.read(proc.stdout.fileno(), 65536)

        # Until copies have met cuts, and a good many cuts were made.
        cuts, turn, limit = 0, 0, time.monotonic() + 60
        while (cuts < 400 or sum(m.count(b"c") for m in marks.values()) < 4) and time.monotonic() < limit:
            for name in names:
                for prefix in ("__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"):
                    with contextlib.suppress(FileNotFoundError):
                        path = f"/dev/shm/{prefix}{name}"
                        size = os.stat(path).st_size
                        if size > 0:
                            os.truncate(path, min((0, 4096, size // 2)[turn % 3], size - 1))
                            cuts += 1
            turn += 1
            read_marks(0.001)
        assert sum(m.count(b"c") for m in marks.values()) >= 4, f"{cuts} cuts; {marks}"
        # Uncut, each taker takes one image whole; then the senders end,
        # then the takers.
        takers = [p for p in procs if p.args[3] == "take"]
        (tmp_path / "take").touch()
        limit = time.monotonic() + 60
        while any(b"g" not in marks[p] and p.poll() is None for p in takers) and time.monotonic() < limit:
            read_marks(0.1)
        for role, file in (("send", "send"), ("take", "end")):
            (tmp_path / file).touch()
            while any(p.poll() is None for p in procs if p.args[3] == role) and time.monotonic() < limit:
                read_marks(0.1)
        read_marks()
        ends = []
        for proc in procs:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(timeout=30)
            if proc.returncode is None:
                proc.kill()
                proc.wait(timeout=20)
            out = marks[proc].decode()
            ends.append((proc.args[3], proc.args[2][-1], proc.returncode, "w" in out,
                         proc.args[3] == "send" or "g" in out, out[-100:], proc.stderr.read().decode()[-1000:]))
        for _, _, code, wrong, whole, out, _ in ends:
            assert code == 0 and out.endswith("\ndone\n") and not wrong and whole, ends
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=20)
            proc.stdout.close()
            proc.stderr.close()
        for name in names:
            remove_channel(name)


FAULT_OUTSIDE_CHILD = r"""
import ctypes, faulthandler, os, sys
import numpy as np
import yimage

channel, library, path = sys.argv[1:4]
main = yimage.YMessageQueue(channel)
sub = yimage.YMessageQueue()
sub.open(name=channel.encode())
pixels = np.arange(256 * 256, dtype=np.uint32).reshape(256, 256)


def transfer():
    main.send(yimage.YImage(pixels))
    got = yimage.YImage()
    sub.receive(got, timeout=20)
    assert np.array_equal(got.data(), pixels)


transfer()
faulthandler.enable()
assert ctypes.CDLL(library).later_install() == 0
transfer()
with open(path, "wb") as f:
    f.write(b"\x07" * 8192)
mapped = np.memmap(path, dtype=np.uint8, mode="r")
os.truncate(path, 0)
print("reading", flush=True)
print(int(mapped[4096]), flush=True)
"""


def test_a_fault_outside_the_segments_ends_the_process_through_the_later_handlers(channel, tmp_path,
                                                                                  later_sigbus_library):
    """After a transfer, faulthandler enabled and then a library's SIGBUS
    handler installed, and another transfer: a read past the end of a
    truncated file (a numpy.memmap) ends the process with SIGBUS, and both
    the library's handler and faulthandler saw it."""
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR))
    remove_channel(channel)
    try:
        proc = subprocess.run(["/usr/bin/python3", "-c", FAULT_OUTSIDE_CHILD, channel, str(later_sigbus_library),
                               str(tmp_path / "truncated")], capture_output=True, env=env, timeout=120)
    finally:
        remove_channel(channel)
    err = proc.stderr.decode()
    assert proc.returncode == -signal.SIGBUS, (proc.returncode, proc.stdout, err)
    assert proc.stdout == b"reading\n", err
    assert "the later handler saw SIGBUS" in err and "Fatal Python error: Bus error" in err, err
