"""Lossless conversion of animated GIF to animated PNG (APNG).

    import vireloop
    png = vireloop.convert(gif_bytes, level=2)          # bytes of the whole PNG file
    vireloop.convert_file("a.gif", "a.png", method="zopfli")

Both take the settings as keyword arguments, with the converter's defaults:
method="7zip", iterations=15, level=1, merge_frames=False, keep_palette=False,
threads=0 (every core), memory_budget=0 (half of the physical memory),
verify=True. The output bytes are those of vireloop-cli with the same
settings, whatever the thread count. A failure raises vireloop.Error; what a
successful conversion did other than asked (a GIF cut short inside a frame)
is warned as vireloop.ConversionWarning.
"""


class Error(Exception):
    """A conversion that failed: reason is why, in a few words (also the
    exception's text), kind a vireloop.ErrorKind, and message the text the
    desktop program shows for it (may be empty)."""

    def __init__(self, reason, kind, message=""):
        super().__init__(reason)
        self.reason = reason
        self.kind = kind
        self.message = message


class ConversionWarning(UserWarning):
    """What a successful conversion did other than asked."""


from ._vireloop import ErrorKind, convert, convert_file, library_version  # noqa: E402

__version__ = library_version()
__all__ = ["ConversionWarning", "Error", "ErrorKind", "convert", "convert_file", "library_version"]
