#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/) and the
fixed master of the data-file target (fuzz/h5_data_master.h5).

The image and HDF5 seeds are written by the peers: fabio (CBF, EDF), PIL
(TIFF), h5py with Debian's filter plug-ins (master and data files; the
stored chunks of filters 32004 and 32008, read back raw, seed the LZ4,
bitshuffle and filter targets). The NeXus XML and REST JSON seeds are short
texts of the forms those readers take; the patched segments of
corpus/shm_segment are kept. Every file stays small (tiny images);
run again after changing it and commit the output:

    /usr/bin/python3 fuzz/make_corpus.py
"""

import io
import os
import shutil
import struct
import tempfile
import types
from pathlib import Path

import fabio.cbfimage
import fabio.edfimage
import h5py
import numpy as np
from PIL import Image

HERE = Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
RNG = np.random.default_rng(20261217)


def frame(h, w, dtype, high=1000):
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    top = min(high, int(info.max)) if info else high
    return RNG.integers(0, top, size=(h, w)).astype(dtype)


def put(target, name, data):
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def via_file(suffix, write):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "seed" + suffix)
        write(path)
        return Path(path).read_bytes()


def cbf_seeds():
    small = frame(6, 8, np.int32)
    steps = np.array([[0, 200, -200, 40000], [-40000, 2**31 - 1, -(2**31), 5]], dtype=np.int32)
    return {
        "int32.cbf": via_file(".cbf", lambda p: fabio.cbfimage.CbfImage(data=small).write(p)),
        "wide_steps.cbf": via_file(".cbf", lambda p: fabio.cbfimage.CbfImage(data=steps).write(p)),
    }


def edf_seeds():
    def edf(data, big_endian=False, **header):
        if not big_endian:
            return via_file(".edf", lambda p: fabio.edfimage.EdfImage(data=data, header=header).write(p))
        # fabio writes the machine's byte order: write as a big-endian machine would.
        saved = fabio.edfimage.numpy
        proxy = types.ModuleType("numpy")
        proxy.__getattr__ = lambda name: getattr(np, name)
        proxy.little_endian = False
        fabio.edfimage.numpy = proxy
        try:
            return via_file(".edf", lambda p: fabio.edfimage.EdfImage(data=data.byteswap(), header=header).write(p))
        finally:
            fabio.edfimage.numpy = saved

    return {
        "int32.edf": edf(frame(5, 7, np.int32), count_time="0.75", Date="Mon Jan  6 10:11:12 2020"),
        "int32_big_endian.edf": edf(frame(3, 4, np.int32), big_endian=True),
        "uint16.edf": edf(frame(2, 3, np.uint16)),  # a type the reader refuses
    }


def tif_seeds():
    def tif(img, **kw):
        out = io.BytesIO()
        img.save(out, format="TIFF", **kw)
        return out.getvalue()

    return {
        "uint8.tif": tif(Image.fromarray(frame(6, 9, np.uint8))),
        "uint16.tif": tif(Image.fromarray(frame(5, 7, np.uint16), mode="I;16")),
        "int32.tif": tif(Image.fromarray(frame(4, 6, np.int32), mode="I")),
        "float32.tif": tif(Image.fromarray(frame(3, 4, np.uint16).astype(np.float32) / 3, mode="F")),
        "uint8_lzw.tif": tif(Image.fromarray(frame(6, 9, np.uint8)), compression="tiff_lzw"),
    }


def write_data_file(path, block, first=1, **create):
    h = block.shape[1:]
    with h5py.File(path, "w") as f:
        e = f.create_group("entry")
        e.attrs["NX_class"] = "NXentry"
        d = e.create_group("data")
        d.attrs["NX_class"] = "NXdata"
        ds = d.create_dataset("data", data=block, chunks=(1,) + h, maxshape=(None,) + h, **create)
        ds.attrs["image_nr_low"] = np.int64(first)
        ds.attrs["image_nr_high"] = np.int64(first + len(block) - 1)


def write_master(path, links, metadata=True, own_data=None):
    with h5py.File(path, "w") as m:
        entry = m.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        group = entry.create_group("data")
        group.attrs["NX_class"] = "NXdata"
        if metadata:
            det = m.create_group("entry/instrument/detector")
            det.attrs["NX_class"] = "NXdetector"
            det["count_time"] = np.float32(0.2)
            det["description"] = "Brenk 4M SN 12-0044"
            det["x_pixel_size"] = np.float64(7.5e-05)
            det["bit_depth_readout"] = np.int32(16)
            det["flatfield"] = np.ones((2, 3), dtype=np.float32)
            det.create_dataset("names", data=[b"a", b"bc"], dtype=h5py.string_dtype())
        for k, name in enumerate(links, start=1):
            group[f"data_{k:06d}"] = h5py.ExternalLink(name, "/entry/data/data")
        if own_data is not None:
            ds = group.create_dataset("data", data=own_data, chunks=(1,) + own_data.shape[1:])
            ds.attrs["image_nr_low"] = np.int64(1)
            ds.attrs["image_nr_high"] = np.int64(len(own_data))


def raw_chunk(path):
    with h5py.File(path, "r") as f:
        ds = f["/entry/data/data"]
        _, _, values, _ = ds.id.get_create_plist().get_filter(0)
        _, chunk = ds.id.read_direct_chunk((0, 0, 0))
        return bytes(chunk), tuple(values)


def filter_input(direction, which, values, chunk):
    """Input of the filter target: direction and filter bits, the client values, the chunk."""
    head = bytes([direction | which << 1, len(values)])
    return head + b"".join(struct.pack("<I", v) for v in values) + chunk


def hdf5_seeds(tmp):
    tmp = Path(tmp)
    # Data files: plain, bitshuffle/LZ4 of 4- and 2-byte pixels, LZ4.
    data = {
        "plain_uint16.h5": (frame(2, 5, np.uint16)[None].repeat(2, 0), {}),
        "bitshuffle_uint32.h5": (frame(6, 8, np.uint32)[None].repeat(2, 0),
                                 {"compression": 32008, "compression_opts": (0, 2)}),
        "bitshuffle_uint16.h5": (frame(3, 5, np.uint16)[None], {"compression": 32008, "compression_opts": (0, 2)}),
        "lz4_int32.h5": (frame(4, 4, np.int32)[None].repeat(3, 0), {"compression": 32004}),
    }
    chunks = {}
    for name, (block, create) in data.items():
        write_data_file(tmp / name, block, **create)
        put("h5_data", name, (tmp / name).read_bytes())
        if create:
            chunks[name] = raw_chunk(tmp / name)

    # A chunk of 2 MiB once decoded takes the threaded path of the decoder.
    big = np.zeros((1, 1024, 512), dtype=np.uint32)
    big[0, ::97, ::31] = 7
    write_data_file(tmp / "big.h5", big, compression=32008, compression_opts=(0, 2))
    chunks["big"] = raw_chunk(tmp / "big.h5")

    # Chunks as stored (12-byte header, then blocks) for the codec targets.
    put("lz4", "int32.chunk", chunks["lz4_int32.h5"][0])
    put("bitshuffle", "uint32.chunk", chunks["bitshuffle_uint32.h5"][0])
    put("bitshuffle", "uint16.chunk", chunks["bitshuffle_uint16.h5"][0])
    put("bitshuffle", "threaded.chunk", chunks["big"][0])

    # The filter callbacks with the client values the files store: each chunk
    # to decode, and its plain bytes to encode.
    for name, which in (("bitshuffle_uint32.h5", 0), ("bitshuffle_uint16.h5", 0), ("lz4_int32.h5", 1)):
        chunk, values = chunks[name]
        stem = name[: -len(".h5")]
        put("h5_filter", f"decode_{stem}", filter_input(0, which, values, chunk))
        plain = data[name][0][0].tobytes()
        put("h5_filter", f"encode_{stem}", filter_input(1, which, values, plain))

    # Masters: linked to a data file (absent while the master alone is fuzzed),
    # and one holding its images itself.
    write_master(tmp / "linked_master.h5", ["fz_data_000001.h5"])
    put("h5_master", "linked_master.h5", (tmp / "linked_master.h5").read_bytes())
    write_master(tmp / "own_data_master.h5", [], own_data=frame(3, 4, np.uint16)[None].repeat(2, 0))
    put("h5_master", "own_data_master.h5", (tmp / "own_data_master.h5").read_bytes())

    # The fixed master of the data-file target: one link, no metadata.
    write_master(HERE / "h5_data_master.h5", ["fz_data_000001.h5"], metadata=False)
    return chunks


NEXUS_XML = {
    "detector.xml": """<?xml version="1.0"?>
<entry type="GROUP">
    <instrument type="GROUP">
        <detector type="GROUP">
            <count_time type="FLOAT" dataType="FLOAT" typeBits="32" shape="" value="0.5 "/>
            <description type="CHAR" dataType="CHAR" typeBits="72" shape="" value="Brenk 4M"/>
            <flatfield type="FLOAT" dataType="FLOAT" typeBits="32" shape="2 3">1 2 3 4 5 6 </flatfield>
            <NX_class type="CHAR" dataType="CHAR" typeBits="88" shape="" attribute="true" value="NXdetector"/>
        </detector>
    </instrument>
    <NX_class type="CHAR" dataType="CHAR" typeBits="64" shape="" attribute="true" value="NXentry"/>
</entry>
""",
    "values.xml": """<?xml version="1.0"?>
<g type="GROUP"><s type="INT" dataType="INT" typeBits="32" shape="" value="7 "/>
<v type="FLOAT" dataType="FLOAT" typeBits="64" shape="3">1.5 -2 1e-07 <a type="UINT" typeBits="16" attribute="true" value="3"/></v>
<b type="BOOL" shape="3">1 0 1</b><t type="INT" typeBits="8" shape="2 3">1 2 3 4 5 6</t>
<names attribute="true"><entry>x</entry><entry>yz</entry></names></g>
""",
}

REST_JSON = {
    "float.json": '{"access_mode": "rw", "max": 3600, "min": 1e-06, "unit": "s", "value": 0.5, "value_type": "float"}',
    "int.json": '{"value": 16, "value_type": "uint", "min": 0, "max": 32}',
    "bool.json": '{"value": true, "value_type": "bool"}',
    "string.json": '{"value": "idle", "value_type": "string", "allowed_values": ["idle", "ready", "acquire"]}',
    "list.json": '{"value": ["data", "master", "mask"]}',
    "keys.json": '{"value": 1.5, "min": -2, "max": 1e300}\n',
    "nested.json": '/* reply */ {"value": {"a": [1, 2.5, -3, null]}, "min": 0, "max": 18446744073709551615}',
}


# Seeds patched by hand, there being no peer that writes our segments: kept
# as they are.
HAND_MADE = {"shm_segment"}


def main():
    if CORPUS.exists():
        for target in CORPUS.iterdir():
            if target.name not in HAND_MADE:
                shutil.rmtree(target)
    for name, data in cbf_seeds().items():
        put("cbf", name, data)
    for name, data in edf_seeds().items():
        put("edf", name, data)
    for name, data in tif_seeds().items():
        put("tif", name, data)
    # readImage: byte 0 chooses the ending (0 .cbf, 1 .tif, 2 .edf).
    put("read_image", "cbf", b"\0" + cbf_seeds()["int32.cbf"])
    put("read_image", "tif", b"\1" + tif_seeds()["uint16.tif"])
    put("read_image", "edf", b"\2" + edf_seeds()["int32.edf"])
    with tempfile.TemporaryDirectory() as tmp:
        hdf5_seeds(tmp)
    for name, text in NEXUS_XML.items():
        put("nexus_xml", name, text.encode())
    for name, text in REST_JSON.items():
        put("rest_json", name, text.encode())
    total = sum(f.stat().st_size for f in CORPUS.rglob("*") if f.is_file())
    print(f"corpus: {sum(1 for f in CORPUS.rglob('*') if f.is_file())} files, {total} bytes")


if __name__ == "__main__":
    main()
