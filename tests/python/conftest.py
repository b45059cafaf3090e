"""Fixtures of the Python tests: the reduced models and rendered glyphs."""
import os
import subprocess

import pytest

FONT = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"


@pytest.fixture(scope="session")
def models():
    """The folder holding sc and tc (trained by the quick_models test)."""
    return os.environ["ZISHI_TEST_MODELS"]


@pytest.fixture(scope="session")
def zishi_command():
    return os.environ["ZISHI_EXECUTABLE"]


@pytest.fixture(scope="session")
def glyphs(tmp_path_factory, zishi_command):
    """PNG files of a few characters of the simplified evaluation font."""
    if not os.path.exists(FONT):
        pytest.fail(f"the evaluation font {FONT} is not installed")
    folder = tmp_path_factory.mktemp("glyphs")
    paths = []
    for i, char in enumerate("字我们在北京学习中文"):
        path = folder / f"g{i}.png"
        subprocess.run([zishi_command, "render", "--font", FONT, "--px", str(40 + 4 * i),
                        "--text", char, str(path)], check=True)
        paths.append(str(path))
    return paths
