"""The Python module against the command-line tool: the same bytes for the
same settings, the library's failures as vireloop.Error, the defaults of the
keyword arguments, and the interpreter's lock released during the work.

Run through CTest, which sets VIRELOOP_CLI, VIRELOOP_WRITE_ANIMATION_KINDS
and VIRELOOP_SAMPLE and puts the built package on PYTHONPATH."""

import os
import pathlib
import subprocess
import threading

import pytest

import vireloop

CLI = os.environ["VIRELOOP_CLI"]
SAMPLE = pathlib.Path(os.environ["VIRELOOP_SAMPLE"]).read_bytes()


@pytest.fixture(scope="session")
def kinds(tmp_path_factory):
    """The generated animation kinds, name -> GIF bytes."""
    folder = tmp_path_factory.mktemp("kinds")
    subprocess.run([os.environ["VIRELOOP_WRITE_ANIMATION_KINDS"], str(folder)], check=True)
    return {p.stem: p.read_bytes() for p in sorted(folder.glob("*.gif"))}


def cli_output(tmp_path, gif, options):
    source = tmp_path / "in.gif"
    target = tmp_path / "out.png"
    source.write_bytes(gif)
    subprocess.run([CLI, "-q", "-f", *options, "-o", str(target), str(source)], check=True)
    return target.read_bytes()


# Keyword arguments and the command-line options that mean the same.
SETTINGS = [
    ({}, []),
    ({"level": 2}, ["-O2"]),
    ({"method": "zlib", "merge_frames": True}, ["-m", "zlib", "--merge-frames"]),
    ({"method": "libdeflate", "keep_palette": True, "level": 2}, ["-m", "libdeflate", "--keep-palette", "-O2"]),
    ({"method": "zopfli", "iterations": 2}, ["-m", "zopfli", "-i", "2"]),
    ({"iterations": 1, "threads": 1, "verify": False}, ["-i", "1", "--threads", "1", "--no-verify"]),
]


@pytest.mark.parametrize("settings,options", SETTINGS, ids=[" ".join(o) or "defaults" for _, o in SETTINGS])
def test_sample_gives_the_cli_bytes(tmp_path, settings, options):
    assert vireloop.convert(SAMPLE, **settings) == cli_output(tmp_path, SAMPLE, options)


def test_every_animation_kind_gives_the_cli_bytes(tmp_path, kinds):
    for level in (1, 2):
        for name, gif in kinds.items():
            assert vireloop.convert(gif, level=level) == cli_output(tmp_path, gif, [f"-O{level}"]), name


def test_buffers_and_files_give_the_same_bytes(tmp_path):
    expected = vireloop.convert(SAMPLE)
    assert vireloop.convert(bytearray(SAMPLE)) == expected
    assert vireloop.convert(memoryview(SAMPLE)) == expected
    source = tmp_path / "a.gif"
    source.write_bytes(SAMPLE)
    for output in (tmp_path / "path.png", str(tmp_path / "str.png")):
        assert vireloop.convert_file(source, output) == len(expected)
        assert pathlib.Path(output).read_bytes() == expected


def test_settings_are_keywords_with_the_library_defaults():
    explicit = vireloop.convert(SAMPLE, method="7zip", iterations=15, level=1, merge_frames=False,
                                keep_palette=False, threads=0, memory_budget=0, verify=True)
    assert vireloop.convert(SAMPLE) == explicit
    with pytest.raises(TypeError):
        vireloop.convert(SAMPLE, "zlib")


def cut_inside_first_image(gif):
    # Past the screen descriptor, the global table and the first image's
    # descriptor, well before the first image's data end.
    return gif[: len(gif) // 2]


@pytest.mark.parametrize("call,kind,words", [
    (lambda p: vireloop.convert(b"GIF89a"), vireloop.ErrorKind.InputInvalid, "cut short"),
    (lambda p: vireloop.convert(b"not a GIF at all"), vireloop.ErrorKind.InputInvalid, "GIF"),
    (lambda p: vireloop.convert(b""), vireloop.ErrorKind.InputInvalid, ""),
    (lambda p: vireloop.convert(SAMPLE, level=4), vireloop.ErrorKind.InvalidSettings, "level"),
    (lambda p: vireloop.convert(SAMPLE, iterations=0), vireloop.ErrorKind.InvalidSettings, "iteration"),
    (lambda p: vireloop.convert(SAMPLE, method="gzip"), vireloop.ErrorKind.InvalidSettings, "gzip"),
    (lambda p: vireloop.convert(SAMPLE, memory_budget=1000), vireloop.ErrorKind.NoMemory, "memory"),
    (lambda p: vireloop.convert_file(p / "missing.gif", p / "out.png"), vireloop.ErrorKind.InputUnreadable,
     "No such file or directory"),
    (lambda p: vireloop.convert_file(p, p / "out.png"), vireloop.ErrorKind.InputUnreadable, ""),
], ids=["signature-only", "not-a-gif", "empty", "level", "iterations", "method", "memory", "missing", "folder"])
def test_failures_carry_the_reason_and_kind(tmp_path, call, kind, words):
    with pytest.raises(vireloop.Error) as caught:
        call(tmp_path)
    error = caught.value
    assert error.kind == kind
    assert error.reason and str(error) == error.reason
    assert words in error.reason
    assert not (tmp_path / "out.png").exists()


def test_a_gif_cut_inside_a_frame_converts_with_a_warning():
    with pytest.warns(vireloop.ConversionWarning, match="inside frame"):
        png = vireloop.convert(cut_inside_first_image(SAMPLE))
    assert png.startswith(b"\x89PNG\r\n\x1a\n")


def test_other_threads_run_during_a_conversion(kinds):
    gif = max(kinds.values(), key=len)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (vireloop.convert(gif, level=2, threads=1), done.set()))
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
        done.wait(0.001)
    worker.join()
    # With the lock held through the conversion (about half a second) this
    # thread would get to run once or twice at most before it ended.
    assert ticks > 10
