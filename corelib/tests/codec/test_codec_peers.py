"""The chunk codec against independent peers: Debian's bitshuffle module and
python-lz4 (liblz4). Our code runs in codec_peer_tool, a separate process, so
this interpreter never loads libHalvren."""

import ctypes
import os
import struct
import subprocess

import bitshuffle
import lz4.block
import numpy as np
import pytest

TOOL = os.environ["HALVREN_CODEC_TOOL"]
SIZES = [7, 8, 4095, 4096, 4097, 10007, 4150 * 4371]
KERNELS = [0, 1, 2]


def run(tmp_path, *args):
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    return proc


def counts(n, dtype, seed=0):
    rng = np.random.default_rng(seed + n)
    return rng.poisson(3.0, n).astype(dtype)


_liblz4 = ctypes.CDLL("liblz4.so.1")


def liblz4_compress(block):
    """LZ4_compress_default of Debian's liblz4, as the HDF5 LZ4 filter calls it.
    (python-lz4's own block compressor makes different, equally valid bytes.)"""
    out = ctypes.create_string_buffer(len(block) + len(block) // 255 + 16)
    n = _liblz4.LZ4_compress_default(block, out, len(block), len(out))
    assert n > 0
    return out.raw[:n]


def header(nbytes, block):
    return struct.pack(">III", 0, nbytes, block)


@pytest.mark.parametrize("dtype,filt", [(np.uint16, 1), (np.uint32, 2)])
@pytest.mark.parametrize("n", SIZES)
def test_bitshuffle_chunk_matches_module(tmp_path, dtype, filt, n):
    data = counts(n, dtype)
    src, out, back = tmp_path / "in", tmp_path / "out", tmp_path / "back"
    src.write_bytes(data.tobytes())
    proc = run(tmp_path, "encode", filt, src, out)
    assert proc.returncode == 0, proc.stderr
    ours = out.read_bytes()
    reference = bitshuffle.compress_lz4(data).tobytes()
    assert ours[:12] == header(data.nbytes, 8192)
    assert ours[12:] == reference

    # We decode the module's stream behind our header.
    src.write_bytes(header(data.nbytes, 8192) + reference)
    proc = run(tmp_path, "decode", filt, src, back, data.nbytes)
    assert proc.returncode == 0, proc.stderr
    assert back.read_bytes() == data.tobytes()


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("dtype", [np.uint16, np.uint32, np.uint8, np.float64])
def test_every_kernel_matches_module(tmp_path, kernel, dtype):
    # A whole frame of 2- or 4-byte counts is decoded past the caches (its
    # high bytes all zero), smaller streams through them; the best kernel
    # meets the frame in test_bitshuffle_chunk_matches_module.
    frame = SIZES[-1:] if dtype in (np.uint16, np.uint32) and kernel < max(KERNELS) else []
    for n in SIZES[:-1] + [100003] + frame:
        data = counts(n, dtype)
        src, out, back = tmp_path / "in", tmp_path / "out", tmp_path / "back"
        src.write_bytes(data.tobytes())
        proc = run(tmp_path, "stream", kernel, data.itemsize, src, out)
        if proc.returncode == 3:
            pytest.skip("kernel not available on this processor")
        assert proc.returncode == 0, proc.stderr
        reference = bitshuffle.compress_lz4(data).tobytes()
        assert out.read_bytes() == reference, n
        src.write_bytes(reference)
        proc = run(tmp_path, "unstream", kernel, data.itemsize, src, back, n)
        assert proc.returncode == 0, proc.stderr
        assert back.read_bytes() == data.tobytes(), n


def split_lz4_chunk(chunk):
    total, block = struct.unpack(">QI", chunk[:12])
    pos, done, blocks = 12, 0, []
    while done < total:
        m = min(block, total - done)
        (stored,) = struct.unpack(">I", chunk[pos:pos + 4])
        blocks.append((m, chunk[pos + 4:pos + 4 + stored]))
        pos += 4 + stored
        done += m
    assert pos == len(chunk)
    return total, block, blocks


@pytest.mark.parametrize("block", [0, 4096, 100000])
def test_lz4_blocks_decode_with_liblz4(tmp_path, block):
    rng = np.random.default_rng(5)
    data = np.concatenate([counts(300000, np.uint32), rng.integers(0, 2**32, 5000, dtype=np.uint32)]).tobytes()
    src, out = tmp_path / "in", tmp_path / "out"
    src.write_bytes(data)
    proc = run(tmp_path, "lz4", block, src, out)
    assert proc.returncode == 0, proc.stderr
    total, stored_block, blocks = split_lz4_chunk(out.read_bytes())
    assert total == len(data)
    assert stored_block == min(block or 2**30, len(data))
    pieces, raw_blocks, pos = [], 0, 0
    for m, payload in blocks:
        original = data[pos:pos + m]
        if len(payload) == m:
            raw_blocks += 1
            assert payload == original
            # Stored raw only where LZ4 does not shrink the block.
            assert len(liblz4_compress(original)) >= m
        else:
            assert lz4.block.decompress(payload, uncompressed_size=m) == original
            assert payload == liblz4_compress(original)
        pieces.append(original)
        pos += m
    assert b"".join(pieces) == data
    if block == 4096:
        assert raw_blocks > 0  # the random tail does not shrink


def test_we_decode_chunks_made_with_liblz4(tmp_path):
    data = counts(50000, np.uint32).tobytes()
    block = 65536
    chunk = bytearray(header(len(data), block))
    for pos in range(0, len(data), block):
        payload = lz4.block.compress(data[pos:pos + block], store_size=False)
        chunk += struct.pack(">I", len(payload)) + payload
    src, back = tmp_path / "in", tmp_path / "back"
    src.write_bytes(bytes(chunk))
    proc = run(tmp_path, "decode", 0, src, back, len(data))
    assert proc.returncode == 0, proc.stderr
    assert back.read_bytes() == data


@pytest.mark.parametrize("filt", [0, 2])
def test_corrupt_chunks_are_reported(tmp_path, filt):
    data = counts(4097, np.uint32)
    src, out, back = tmp_path / "in", tmp_path / "out", tmp_path / "back"
    src.write_bytes(data.tobytes())
    assert run(tmp_path, "encode", filt, src, out).returncode == 0
    chunk = out.read_bytes()
    damages = [chunk[:len(chunk) // 2], chunk[:12] + b"\xff" * 4 + chunk[16:]]
    if filt == 0:  # LZ4 blocks of 0 bytes; bitshuffle takes 0 for its default block
        damages.append(chunk[:8] + b"\0\0\0\0" + chunk[12:])
    for damaged in damages:
        src.write_bytes(damaged)
        proc = run(tmp_path, "decode", filt, src, back, data.nbytes)
        assert proc.returncode == 1
        assert "YImageCorruptedException" in proc.stderr or "YRuntimeException" in proc.stderr, proc.stderr


# Block sizes a bitshuffle chunk header may hold: 0 for the default block (as
# Debian's HDF5 plug-in reads it) and sizes beyond the chunk, up to the LZ4
# block limit (the chunk is then one shorter block; any block size of at
# least the chunk gives the module's bytes of a block size just above it).
@pytest.mark.parametrize("n, module_block, header_block", [
    (100, 0, 0), (4097, 0, 0), (100, 0, 8192), (4097, 4104, 1 << 26), (4097, 4104, 0x7E000000)])
def test_legal_block_sizes_decode_as_the_module_made_them(tmp_path, n, module_block, header_block):
    data = counts(n, np.uint32)
    src, back = tmp_path / "in", tmp_path / "back"
    src.write_bytes(header(data.nbytes, header_block) +
                    bitshuffle.compress_lz4(data, module_block).tobytes())
    proc = run(tmp_path, "decode", 2, src, back, data.nbytes)
    assert proc.returncode == 0, proc.stderr
    assert back.read_bytes() == data.tobytes()


def test_zero_block_size_is_read_as_the_plugin_reads_it(tmp_path):
    import h5py
    data = counts(20000, np.uint32)
    path = tmp_path / "zero.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("d", data=data, chunks=(20000,), compression=32008, compression_opts=(0, 2))
    with h5py.File(path, "r+") as f:
        mask, raw = f["d"].id.read_direct_chunk((0,))
        zeroed = raw[:8] + b"\0\0\0\0" + raw[12:]
        f["d"].id.write_direct_chunk((0,), zeroed, mask)
    with h5py.File(path, "r") as f:
        assert np.array_equal(f["d"][:], data)  # Debian's plug-in: the default block
    src, back = tmp_path / "in", tmp_path / "back"
    src.write_bytes(zeroed)
    proc = run(tmp_path, "decode", 2, src, back, data.nbytes)
    assert proc.returncode == 0, proc.stderr
    assert back.read_bytes() == data.tobytes()
