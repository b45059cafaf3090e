"""The Python module: models by kind and folder, glyphs from numpy arrays and
PIL images giving what the command gives, errors, threads, training."""
import json
import os
import subprocess
import threading

import numpy as np
import pytest
from PIL import Image

import zishi


def command_json(zishi_command, models, kind, paths):
    out = subprocess.run([zishi_command, "recognize", "--json", "--kind", str(kind),
                          "--models", models, *paths], check=True, capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


@pytest.mark.parametrize("kind,family", [(0, "sc"), (1, "tc"), (5, "sc"), (10, "tc")])
def test_every_kind_loads_and_recognises_as_the_command(models, zishi_command, glyphs, kind, family):
    model = zishi.Model(kind, os.path.join(models, family))
    assert model.kind == kind and model.classes > 0
    assert model.models == os.path.join(models, family)
    expected = command_json(zishi_command, os.path.join(models, family), kind, glyphs)
    for path, want in zip(glyphs, expected):
        got = model.recognize(Image.open(path))
        assert got.candidates == [(c["char"], c["distance"]) for c in want["candidates"]]
        assert got.codes == [c["code"] for c in want["candidates"]]
        assert (got.confidence1, got.confidence2) == (want["confidence1"], want["confidence2"])
        assert got.vector.tolist() == want["vector"]
        assert got.text == want["candidates"][0]["char"]


def test_every_form_of_a_glyph_gives_the_same_result(models, glyphs):
    model = zishi.Model(0, os.path.join(models, "sc"))
    image = Image.open(glyphs[0]).convert("L")
    grey = np.asarray(image)
    want = model.recognize(grey)
    ink = grey < 128
    rgb = np.stack([grey] * 3, axis=2)
    rgba = Image.fromarray(np.dstack([rgb, np.full(grey.shape, 255, np.uint8)]), "RGBA")
    forms = {
        "bool ink": ink,
        "float grey": grey.astype(np.float32),
        "int64 grey": grey.astype(np.int64),
        "rgb array": rgb,
        "PIL L": image,
        "PIL RGB": image.convert("RGB"),
        "PIL RGBA": rgba,
        "PIL 1": image.point(lambda v: 255 if v >= 128 else 0).convert("1"),
        "padded with a box": np.pad(grey, 7, constant_values=255),
    }
    for name, form in forms.items():
        box = (7, 7 + grey.shape[0], 7, 7 + grey.shape[1]) if name.startswith("padded") else None
        got = model.recognize(form, threshold=128, box=box)
        assert got.candidates == want.candidates, name


def test_errors_name_what_is_wrong(models, tmp_path):
    with pytest.raises(ValueError, match="unknown kind 3"):
        zishi.Model(3, os.path.join(models, "sc"))
    with pytest.raises(zishi.ModelError, match="does not exist"):
        zishi.Model(0, str(tmp_path / "none"))
    (tmp_path / "sccode.uni").write_bytes(b"\0" * 10)
    with pytest.raises(OSError, match="RC_BAD_FILE .*sccode.uni is 10 bytes"):
        zishi.Model(0, str(tmp_path))
    model = zishi.Model(0, os.path.join(models, "sc"))
    glyph = np.zeros((10, 10), np.uint8)
    cases = [
        (dict(glyph=np.zeros(10)), "2-D"),
        (dict(glyph=np.zeros((0, 4))), "from 1 to 65535"),
        (dict(glyph=glyph, box=(0, 11, 0, 10)), "outside"),
        (dict(glyph=glyph, box=(0, 1)), "top, bottom, left, right"),
        (dict(glyph=glyph, threshold=300), "threshold"),
        (dict(glyph=glyph, options=256), "byte"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            model.recognize(**kwargs)
    with pytest.raises(zishi.RecognitionError) as refused:
        model.recognize(glyph, options=2)
    assert refused.value.rc == 2


def test_threads_share_a_model_and_get_the_sequential_results(models, glyphs):
    model = zishi.Model(0, os.path.join(models, "sc"))
    arrays = [np.asarray(Image.open(p).convert("L")) for p in glyphs]
    want = [model.recognize(a).candidates for a in arrays]
    results = {}

    def work(t):
        results[t] = [model.recognize(a).candidates for a in arrays * 5]

    threads = [threading.Thread(target=work, args=(t,)) for t in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for t in range(6):
        assert results[t] == want * 5


def test_models_are_found_through_the_environment(models, monkeypatch):
    monkeypatch.setenv("ZISHI_MODELS", models)
    assert zishi.models_search_path("tc")[0] == os.path.join(models, "tc")
    assert zishi.Model(10).models == os.path.join(models, "tc")


def test_train_writes_a_model_that_loads_and_keeps_it_unless_forced(tmp_path, glyphs):
    out = tmp_path / "sc"
    zishi.train(family="sc", out=str(out), quick=True, threads=4)
    model = zishi.Model(0, str(out))
    assert model.recognize(Image.open(glyphs[0])).candidates
    with pytest.raises(RuntimeError, match="exit status 1"):
        zishi.train(family="sc", out=str(out), quick=True)
    with pytest.raises(RuntimeError, match="exit status 2"):
        zishi.train(family="sc", out=str(out), quick=True, no_such_option=1)


def test_reader_reads_a_page_from_every_source_as_the_command(models, zishi_command, tmp_path):
    from conftest import FONT
    page = tmp_path / "page.png"
    subprocess.run([zishi_command, "render", "--font", FONT, "--px", "40", "--text",
                    "我们在北京学习中文", str(page)], check=True)
    sc = os.path.join(models, "sc")
    reader = zishi.Reader(0, sc)
    document = reader.read(str(page))
    for fmt in ("text", "tsv", "json"):
        command = subprocess.run([zishi_command, "read", "--models", sc, "--format", fmt, str(page)],
                                 check=True, capture_output=True, text=True).stdout
        assert document.format(fmt) == command, fmt
    image = Image.open(page)
    for source in (page.read_bytes(), image, np.asarray(image.convert("L"))):
        assert reader.read(source).pages[0].text == document.pages[0].text
    (first,) = document.pages
    line = first.lines[0]
    assert first.text == line.text and len(line.chars) == len("我们在北京学习中文")
    left, top, right, bottom = line.chars[0].box
    assert 0 <= left < right <= first.width and 0 <= top < bottom <= first.height
    assert line.chars[0].candidates[0][0] == line.chars[0].text
    with pytest.raises(zishi.ReadError) as missing:
        reader.read(str(tmp_path / "none.png"))
    assert missing.value.status == 17
    with pytest.raises(ValueError, match="direction"):
        zishi.Reader(0, sc, direction="diagonal")
