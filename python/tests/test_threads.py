"""Objects shared between Python threads: while one thread changes an image,
a series or a writer, others read it or hand it to the library. Each case runs
for a bounded time in a child interpreter, so that a crash shows up as a
failed test; calls may raise the library's exceptions, never crash."""
import subprocess
import sys
import textwrap

import pytest

SECONDS = 1.5

PRELUDE = textwrap.dedent("""
    import sys, threading, time
    import numpy as np
    import yimage
    from yimage import YImage, YException

    SECONDS = float(sys.argv[1])
    TMP = sys.argv[2]
    failures = []

    def run(*bodies):
        # Each body is called in a loop on a thread of its own until the time
        # is up; library exceptions are part of the game, others fail.
        end = time.monotonic() + SECONDS
        counts = [0] * len(bodies)

        def loop(k):
            try:
                while time.monotonic() < end:
                    try:
                        bodies[k]()
                    except YException:
                        pass
                    counts[k] += 1
            except BaseException as e:
                failures.append(repr(e))

        threads = [threading.Thread(target=loop, args=(k,)) for k in range(len(bodies))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert all(counts), (counts, failures)
        print("ok" if not failures else failures)
""")

# Images are large enough for their buffers to be mapped and unmapped as a
# whole, so that a read after the free is caught.
CASES = {
    "image": """
        sizes = [(1024, 1024), (700, 1800), (1, 1), (0, 0), (2048, 300)]
        arrays = [np.full((h, w), 2, np.float32) for w, h in sizes]
        img = YImage(arrays[0])
        other = YImage(arrays[0])
        mask = YImage(np.zeros((1024, 1024), np.int32))
        h5 = yimage.YHdf5Writer(TMP + "/shared.h5", 50)
        i = [0]

        def change():
            global img
            i[0] += 1
            k = i[0] % len(sizes)
            img.resize(*sizes[k])
            img.fill(2)
            img += 1
            img += other
            img -= img
            img.lowCut(img)
            img.fromData(arrays[k])

        def combine():
            global other
            img + other
            other + img
            img * img
            -img
            other += img

        def look():
            # A view keeps the pixels it was made with.
            a = img.data()
            b = a.copy()
            img.mean(None, mask)
            img.meanFilter(3, 3, mask)
            img.extract(yimage.YRect(0, 0, 10, 10))
            img.numberOfPixelsInInterval(0, 2)
            assert np.array_equal(a, b)

        def hand_over():
            h5.write(img)
            yimage.YColorMap.rgb(img, 10.0, 0.0, 0.0, yimage.YColorTable.grey())

        run(change, combine, look, hand_over)
    """,
    "series": """
        series = yimage.YImageSeries(5)
        frame = YImage(np.ones((1024, 1024), np.int32))
        i = [0]

        def change():
            i[0] += 1
            series.pushBack(frame)
            series.pushBack(frame)
            series.popFront()
            if i[0] % 7 == 0:
                series.open(3)

        def look():
            series.size()
            series.empty()
            series.last()
            series.front()
            series.at(1)
            series[0]

        run(change, change, look, look)
    """,
    # A node object changes the image's metadata in place while writers read
    # it.
    "metadata": """
        img = YImage(np.ones((4, 4), np.int32))
        img.optionalData().set_description("start")
        node = img.optionalData().neXus().at("/entry/instrument/detector/description")
        texts = ["a" * (1 << 20), "b" * 20, "c" * (1 << 19)]
        writer = yimage.YImageWriter(TMP + "/m.tif")
        i = [0]

        def change():
            i[0] += 1
            node.setValue(texts[i[0] % 3])

        def look():
            writer.write(img)

        run(change, look, look, look)
    """,
    # Writes fail fast into a directory that does not exist; the message
    # names the file, which must be one of the names set.
    "writer": """
        names = ["/nonexistent/" + "x" * 3000 + ".cbf", "/nonexistent/" + "y" * 1000 + ".tif"]
        writer = yimage.YImageWriter(names[0])
        arrays = [np.ones((4, 4), np.int32), np.ones((3, 5), np.int32)]
        frame = YImage(arrays[0])
        i = [0]

        def change():
            global frame
            i[0] += 1
            writer.setFileName(names[i[0] % 2])
            writer.setFormat(("cbf", "tif")[i[0] % 2])
            frame.fromData(arrays[i[0] % 2])
            frame += 1

        def look():
            try:
                writer.write(frame)
            except YException as e:
                assert any(name in str(e) for name in names), str(e)[:80]

        run(change, look, look)
    """,
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_one_object_shared_by_threads(case, tmp_path):
    script = PRELUDE + textwrap.dedent(CASES[case])
    done = subprocess.run([sys.executable, "-c", script, str(SECONDS), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr[-2000:]
