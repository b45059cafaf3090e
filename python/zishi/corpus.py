"""Reading a corpus of page images on many processes and machines with Dask.

Every worker process loads one Reader (the model) the first time it reads a
page and keeps it for every later page; pages are mapped over the workers and
the results come back in the order of the input.

    from dask.distributed import Client
    from zishi.corpus import read_pages
    client = Client("tcp://scheduler:8786")     # or Client() for this machine
    results = read_pages(sorted(paths), client, kind=0)
    results[0].text, results[0].tsv

As a command (results into OUT: NAME.txt and NAME.tsv per page, and
corpus.tsv with every page's rows behind its file name):

    python3 -m zishi.corpus PAGES_FOLDER --out OUT [--scheduler ADDRESS]
            [--workers N] [--kind K] [--models DIR] [--pattern '*.png']
"""
import argparse
import os
import sys
import time
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

import zishi

# The readers of this process, one per (kind, models, direction).
_READERS: Dict[tuple, "zishi.Reader"] = {}


@dataclass
class PageResult:
    file: str
    text: str
    tsv: str
    error: str = ""   # empty when the page was read


def _reader(kind, models, direction):
    key = (kind, models, direction)
    if key not in _READERS:
        # One thread per page: the processes and their threads share the
        # machine's cores instead.
        _READERS[key] = zishi.Reader(kind=kind, models=models, threads=1, direction=direction)
    return _READERS[key]


def read_page(path: str, kind: int = 0, models: Optional[str] = None,
              direction: str = "auto") -> PageResult:
    """Reads one page with this process's reader (made on the first call)."""
    try:
        document = _reader(kind, models, direction).read(path)
    except zishi.ReadError as error:
        return PageResult(path, "", "", str(error))
    return PageResult(path, document.format("text"), document.format("tsv"))


def read_pages(paths: Sequence[str], client=None, kind: int = 0, models: Optional[str] = None,
               direction: str = "auto") -> List[PageResult]:
    """Reads every page on the client's workers (in this process without a
    client); the results in the order of paths."""
    paths = [os.path.abspath(p) for p in paths]
    if client is None:
        return [read_page(p, kind, models, direction) for p in paths]
    futures = client.map(read_page, paths, kind=kind, models=models, direction=direction,
                         pure=False)
    return client.gather(futures)


def corpus_tsv(results: Sequence[PageResult], root: str = "") -> str:
    """Every page's TSV rows behind a first column naming its file (relative
    to root), under one header."""
    lines = []
    for r in results:
        rows = r.tsv.splitlines()
        if not rows:
            continue
        if not lines:
            lines.append("file\t" + rows[0])
        name = os.path.relpath(r.file, root) if root else r.file
        lines += [f"{name}\t{row}" for row in rows[1:]]
    return "\n".join(lines) + ("\n" if lines else "")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m zishi.corpus",
                                     description="Read a folder of page images with Dask.")
    parser.add_argument("folder")
    parser.add_argument("--out", required=True, help="folder of the results")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: every core)")
    parser.add_argument("--kind", type=int, default=0)
    parser.add_argument("--models")
    parser.add_argument("--direction", default="auto", choices=("auto", "horizontal", "vertical"))
    parser.add_argument("--pattern", default="*.png", help="file names to read (default: *.png)")
    args = parser.parse_args(argv)

    import fnmatch
    from dask.distributed import Client, LocalCluster, progress

    names = sorted(n for n in os.listdir(args.folder) if fnmatch.fnmatch(n, args.pattern))
    paths = [os.path.join(args.folder, n) for n in names]
    if not paths:
        sys.exit(f"zishi.corpus: no {args.pattern} in {args.folder}")
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    start = time.time()
    futures = client.map(read_page, [os.path.abspath(p) for p in paths], kind=args.kind,
                         models=args.models, direction=args.direction, pure=False)
    if sys.stderr.isatty():
        progress(futures)
    results = client.gather(futures)
    seconds = time.time() - start
    workers = len(client.scheduler_info()["workers"])
    client.close()

    os.makedirs(args.out, exist_ok=True)
    failed = 0
    for name, r in zip(names, results):
        stem = os.path.splitext(name)[0]
        if r.error:
            failed += 1
            print(f"zishi.corpus: {name}: {r.error}", file=sys.stderr)
            continue
        with open(os.path.join(args.out, stem + ".txt"), "w", encoding="utf-8") as f:
            f.write(r.text)
        with open(os.path.join(args.out, stem + ".tsv"), "w", encoding="utf-8") as f:
            f.write(r.tsv)
    with open(os.path.join(args.out, "corpus.tsv"), "w", encoding="utf-8") as f:
        f.write(corpus_tsv(results, os.path.abspath(args.folder)))
    print(f"pages\tfailed\tworkers\tseconds\tseconds per page\tpages per worker-second\n"
          f"{len(paths)}\t{failed}\t{workers}\t{seconds:.1f}\t{seconds / len(paths):.3f}\t"
          f"{len(paths) / seconds / max(workers, 1):.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
