"""zishi: recognition of printed Chinese characters.

    import zishi
    model = zishi.Model(kind=0)            # simplified; the models are found as by the command
    result = model.recognize(glyph)        # a 2-D numpy array or a PIL image of one character
    result.text, result.candidates         # '字', [('字', 12), ('宇', 41), ...]

Kinds: 0 simplified Chinese, 1 traditional, 5 simplified with the extension
classes, 10 traditional with the Hong Kong classes.  A Model may be used from
several threads at once: recognition releases the GIL.
"""
import os
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

from . import _zishi
from ._zishi import ModelError, ReadError, __version__

__all__ = ["Model", "Result", "ModelError", "Reader", "Document", "ReadError", "train",
           "models_search_path", "__version__",
           "SIMPLIFIED", "TRADITIONAL", "SIMPLIFIED_EXTENSION", "TRADITIONAL_HONG_KONG"]

SIMPLIFIED, TRADITIONAL, SIMPLIFIED_EXTENSION, TRADITIONAL_HONG_KONG = 0, 1, 5, 10


class RecognitionError(RuntimeError):
    """The library refused a recognition; rc is its result code."""

    def __init__(self, rc, message):
        super().__init__(f"{message} (result code {rc})")
        self.rc = rc


@dataclass
class Result:
    """What one glyph was recognised as, best candidate first."""
    candidates: List[Tuple[str, int]]   # (character, distance 0..254)
    codes: List[int]                     # the candidates' UTF-16 codes
    confidence1: int                     # 1: the best candidate stands clearly apart
    confidence2: int                     # 1: the best candidate stands apart from the second
    vector: "object" = field(repr=False)  # numpy int16 array of the 96 reduced features

    @property
    def text(self) -> str:
        """The best candidate, or U+FFFD when there is none."""
        return self.candidates[0][0] if self.candidates else "\ufffd"

    @property
    def distances(self) -> List[int]:
        return [d for _, d in self.candidates]


def _as_array(glyph):
    import numpy as np
    if hasattr(glyph, "convert") and hasattr(glyph, "mode"):  # a PIL image
        if glyph.mode == "1":
            return ~np.asarray(glyph, dtype=bool)  # mode 1: True is white
        if glyph.mode in ("RGBA", "LA", "PA") or "transparency" in glyph.info:
            from PIL import Image
            white = Image.new("RGBA", glyph.size, (255, 255, 255, 255))
            glyph = Image.alpha_composite(white, glyph.convert("RGBA"))
        return np.asarray(glyph.convert("L"))
    array = np.asarray(glyph)
    if array.ndim == 3 and array.shape[2] in (3, 4):
        rgb = array[..., :3].astype(np.float64)
        array = rgb @ np.array([0.299, 0.587, 0.114])
    return array


def _models_folder(kind, models) -> str:
    """models, or the first existing folder of the search path ("" when none
    exists: the library then names the folder training writes by default)."""
    if models is not None:
        return str(models)
    if int(kind) not in (0, 1, 5, 10):
        return ""
    family = "sc" if int(kind) in (0, 5) else "tc"
    return next((d for d in models_search_path(family) if os.path.isdir(d)), "")


class Model:
    """A loaded charset model.

    kind:   0, 1, 5 or 10
    models: the folder of the model files; None finds it as the command does
            ($ZISHI_MODELS/sc or /tc, ../models beside the running program,
            the installed share/zishi/models)
    Raises ModelError (an OSError) naming the file and result code when the
    model cannot be loaded.
    """

    def __init__(self, kind: int = 0, models: Optional[str] = None):
        self._model = _zishi._Model(int(kind), _models_folder(kind, models))

    @property
    def kind(self) -> int:
        return self._model.kind

    @property
    def models(self) -> str:
        """The folder the model was loaded from."""
        return self._model.models

    @property
    def classes(self) -> int:
        return self._model.classes

    def recognize(self, glyph, threshold: Optional[int] = None,
                  box: Optional[Sequence[int]] = None, vertical: bool = False,
                  options: int = 0) -> Result:
        """Recognises the one character of glyph.

        glyph: a 2-D array of grey levels (0 black .. 255 white), of booleans
               (True is ink), an RGB(A) array, or a PIL image
        threshold: grey level below which a pixel is ink (default: Otsu's)
        box: (top, bottom, left, right), bottom and right exclusive (default:
             the whole glyph)
        vertical: the glyph comes from vertical text
        """
        t = -1 if threshold is None else int(threshold)
        if not -1 <= t <= 256:
            raise ValueError("threshold is a grey level from 0 to 256")
        d = self._model.recognize(_as_array(glyph), t, list(box) if box is not None else [],
                                  bool(vertical), int(options))
        if d["rc"] != 0:
            raise RecognitionError(d["rc"], d["error"])
        return Result(d["candidates"], d["codes"], d["confidence1"], d["confidence2"], d["vector"])

    def __repr__(self):
        return f"zishi.Model(kind={self.kind}, models={self.models!r})"


Box = Tuple[int, int, int, int]  # left, top, right, bottom (right and bottom exclusive)


@dataclass
class Char:
    box: Box
    text: str                          # what the text shows
    candidates: List[Tuple[str, int]]  # the recogniser's candidates, best first
    confidence: float                  # 0 to 100
    rc: int = 0


@dataclass
class Word:
    box: Box
    chars: List[Char]
    space_before: bool
    confidence: float

    @property
    def text(self) -> str:
        return "".join(c.text for c in self.chars)


@dataclass
class Line:
    box: Box
    words: List[Word]

    @property
    def chars(self) -> List[Char]:
        return [c for w in self.words for c in w.chars]

    @property
    def text(self) -> str:
        return "".join((" " if w.space_before else "") + w.text for w in self.words)


@dataclass
class Block:
    box: Box
    vertical: bool
    lines: List[Line]

    @property
    def text(self) -> str:
        return "\n".join(l.text for l in self.lines)


@dataclass
class Page:
    width: int
    height: int
    skew_degrees: float
    inverted: bool
    blocks: List[Block]

    @property
    def lines(self) -> List[Line]:
        return [l for b in self.blocks for l in b.lines]

    @property
    def text(self) -> str:
        return "\n\n".join(b.text for b in self.blocks)


def _page(d) -> Page:
    blocks = []
    for b in d["blocks"]:
        lines = []
        for l in b["lines"]:
            words = [Word(w["box"], [Char(c["box"], c["text"], c["candidates"], c["confidence"], c["rc"])
                                     for c in w["chars"]], w["space_before"], w["confidence"])
                     for w in l["words"]]
            lines.append(Line(l["box"], words))
        blocks.append(Block(b["box"], b["vertical"], lines))
    return Page(d["width"], d["height"], d["skew_degrees"], d["inverted"], blocks)


_FORMATS = {"text": 0, "tsv": 1, "hocr": 2, "alto": 3, "json": 4}


class Document:
    """The pages of one image (a multi-page TIFF has several), in reading order."""

    def __init__(self, document, source=None):
        self._document = document
        self.source = source
        self.pages = [_page(document.page(i)) for i in range(document.page_count)]

    def format(self, name: str = "text") -> str:
        """The document as text, tsv, hocr, alto or json, as `zishi read --format` writes it."""
        if name not in _FORMATS:
            raise ValueError(f"the formats are {', '.join(_FORMATS)}")
        return self._document.format(_FORMATS[name], self.source or "")

    @property
    def text(self) -> str:
        return self.format("text")


class Reader:
    """Reads pages of printed text: binarisation, cleaning, deskew, blocks,
    lines and characters in reading order, every box recognised.

    kind, models: as for Model (models None finds them as the command does)
    threads: worker threads per page (0: every core)
    direction: "auto" (found per block), "horizontal" or "vertical"
    clean: remove noise before recognition
    One Reader may be used from several threads at once; reading releases the GIL.
    """

    _DIRECTIONS = {"auto": 0, "horizontal": 1, "vertical": 2}

    def __init__(self, kind: int = 0, models: Optional[str] = None, threads: int = 0,
                 direction: str = "auto", clean: bool = True):
        if direction not in self._DIRECTIONS:
            raise ValueError("direction is auto, horizontal or vertical")
        self._reader = _zishi._Reader(int(kind), _models_folder(kind, models), int(threads),
                                      self._DIRECTIONS[direction], bool(clean))

    def read(self, page) -> Document:
        """Reads a page: a file path ("-" is standard input), the bytes of an
        encoded image, a 2-D numpy array of grey levels, or a PIL image."""
        if isinstance(page, (str, os.PathLike)):
            return Document(self._reader.read_file(os.fspath(page)), os.fspath(page))
        if isinstance(page, (bytes, bytearray, memoryview)):
            return Document(self._reader.read_memory(bytes(page)))
        import numpy as np
        grey = _as_array(page)
        if grey.dtype == bool:
            grey = np.where(grey, 0, 255)
        return Document(self._reader.read_grey(np.clip(np.asarray(grey), 0, 255).astype(np.uint8)))


def models_search_path(family: str = "sc") -> List[str]:
    """The folders searched for a family's models ("sc" or "tc"), in order:
    $ZISHI_MODELS/<family>, ../models beside the running program, the
    share/zishi/models of the prefix it was built for, then of the installed
    tree this package belongs to (when it was moved)."""
    if family not in ("sc", "tc"):
        raise ValueError("the families are sc and tc")
    path = _zishi._models_search_path(family)
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.normpath(os.path.join(here, _zishi._module_to_data, "zishi", "models", family))
    path.insert(len(path) - 1, installed)
    return path


def train(family: str = "all", out: Optional[str] = None, quick: bool = False,
          force: bool = False, threads: int = 0, quiet: bool = True, **options) -> None:
    """Trains models as `zishi train` does (the same options: sizes="48,32",
    fonts=2, method="diag", ...).  Without out, the models go where the
    command writes them ($ZISHI_MODELS, else beside the running program)."""
    args = ["--family", family]
    if out is not None:
        args += ["--out", str(out)]
    if quick:
        args.append("--quick")
    if force:
        args.append("--force")
    if quiet:
        args.append("--quiet")
    if threads:
        args += ["--threads", str(int(threads))]
    for name, value in options.items():
        args += ["--" + name.replace("_", "-"), str(value)]
    if "charsets" not in options and not os.environ.get("ZISHI_CHARSETS"):
        here = os.path.dirname(os.path.abspath(__file__))
        # The installed class lists, or those of the build folder.
        for up in (os.path.join(_zishi._module_to_data, "zishi"), os.path.join("..", "..", "share", "zishi")):
            charsets = os.path.normpath(os.path.join(here, up, "charsets"))
            if os.path.isdir(charsets):
                args += ["--charsets", charsets]
                break
    status = _zishi._train(args)
    if status != 0:
        raise RuntimeError(f"training failed (exit status {status}; the reason is on standard error)")
