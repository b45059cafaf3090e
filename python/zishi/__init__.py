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
from ._zishi import ModelError, __version__

__all__ = ["Model", "Result", "ModelError", "train", "models_search_path", "__version__",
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
        if models is None and int(kind) in (0, 1, 5, 10):
            family = "sc" if int(kind) in (0, 5) else "tc"
            models = next((d for d in models_search_path(family) if os.path.isdir(d)), None)
        self._model = _zishi._Model(int(kind), "" if models is None else str(models))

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


def models_search_path(family: str = "sc") -> List[str]:
    """The folders searched for a family's models ("sc" or "tc"), in order:
    $ZISHI_MODELS/<family>, ../models beside the running program, the
    share/zishi/models of the installed tree this package belongs to, then of
    the prefix it was built for."""
    if family not in ("sc", "tc"):
        raise ValueError("the families are sc and tc")
    path = _zishi._models_search_path(family)
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.normpath(os.path.join(here, _zishi._module_to_data, "zishi", "models", family))
    path.insert(len(path) - 2, installed)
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
