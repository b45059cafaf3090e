"""The Dask recipe: pages read on a local cluster of several worker processes
give exactly what one process gives, in input order, one reader per worker."""
import os
import subprocess

import pytest

import zishi
from zishi import corpus

distributed = pytest.importorskip("distributed")

SENTENCES = ["我们在北京学习中文", "今天天气很好", "汉字识别是一个有趣的问题", "春眠不觉晓",
             "处处闻啼鸟", "夜来风雨声", "花落知多少", "中华人民共和国"]


@pytest.fixture(scope="module")
def pages(tmp_path_factory, zishi_command):
    from conftest import FONT
    folder = tmp_path_factory.mktemp("pages")
    for i, text in enumerate(SENTENCES):
        subprocess.run([zishi_command, "render", "--font", FONT, "--px", "36", "--text", text,
                        str(folder / f"p{i:02d}.png")], check=True)
    (folder / "p99.png").write_bytes(b"not an image")
    return folder


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_the_cluster_reads_as_one_process_does(pages, client, models):
    paths = sorted(str(p) for p in pages.iterdir())
    sc = os.path.join(models, "sc")
    alone = corpus.read_pages(paths, None, kind=0, models=sc)
    spread = corpus.read_pages(paths, client, kind=0, models=sc)
    assert [r.file for r in spread] == [os.path.abspath(p) for p in paths]
    assert spread == alone
    assert [bool(r.error) for r in spread] == [False] * len(SENTENCES) + [True]
    assert all(r.text.strip() and r.tsv.startswith("level\t") for r in spread[:-1])
    # One reader per worker process, kept for all its pages.
    readers = client.run(lambda: len(corpus._READERS))
    assert sorted(readers.values())[-1] == 1 and len(readers) == 3
    assert sum(readers.values()) >= 2


def test_the_command_writes_text_and_tsv_per_page_and_the_corpus(pages, models, tmp_path):
    out = tmp_path / "out"
    status = corpus.main([str(pages), "--out", str(out), "--workers", "2",
                          "--models", os.path.join(models, "sc")])
    assert status == 1  # the damaged page
    paths = sorted(str(p) for p in pages.iterdir())
    alone = corpus.read_pages(paths, None, kind=0, models=os.path.join(models, "sc"))
    for r in alone[:-1]:
        stem = os.path.splitext(os.path.basename(r.file))[0]
        assert (out / f"{stem}.txt").read_text(encoding="utf-8") == r.text
        assert (out / f"{stem}.tsv").read_text(encoding="utf-8") == r.tsv
    assert not (out / "p99.txt").exists()
    table = (out / "corpus.tsv").read_text(encoding="utf-8")
    assert table == corpus.corpus_tsv(alone, str(pages))
    assert table.splitlines()[1].startswith("p00.png\t1\t")
