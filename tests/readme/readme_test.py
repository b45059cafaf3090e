#!/usr/bin/env python3
"""Runs the README's examples as written, in document order, in a scratch
folder laid out as the repository after a build: build/native (the build
tree), build/win32 (the DLL build, when there is one), build/models (the
models), and the sources' include, docs and data.

    readme_test.py README SOURCE_DIR BUILD_DIR MODELS_DIR WIN32_BUILD_DIR

Every ```sh block runs with bash -e, but for the lines that configure, build
or test the tree itself (cmake, ninja, ctest, scripts/...): this test runs in
that build.  Every ```c block whose first line is a comment naming a file is
written to that file; every ```python block runs as a script.  ZISHI_MODELS
points at the models, as a user's trained defaults would be found.  Exits 77
(skipped) when a Windows example finds no DLL build, 1 on any failure.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD_STEPS = ("cmake ", "ninja ", "ctest ", "WINEDEBUG=-all ctest", "scripts/test", "scripts/demo",
               "scripts/package", "pip ")


def blocks(readme):
    text = open(readme, encoding="utf-8").read()
    for match in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S):
        yield match.group(1), match.group(2), text[:match.start()].count("\n") + 1


def main(readme, source, build, models, win32):
    work = tempfile.mkdtemp(prefix="zishi-readme-")
    try:
        for name in ("include", "docs", "data"):
            os.symlink(os.path.join(source, name), os.path.join(work, name))
        os.makedirs(os.path.join(work, "build"))
        os.symlink(build, os.path.join(work, "build", "native"))
        os.symlink(os.path.join(models), os.path.join(work, "build", "models"))
        have_win32 = os.path.exists(os.path.join(win32, "zishi.dll"))
        if have_win32:
            os.symlink(win32, os.path.join(work, "build", "win32"))
        env = dict(os.environ, ZISHI_MODELS=models, PYTHONPATH=os.path.join(build, "python"))
        # Debian's interpreter, whose numpy, PIL and Dask the examples use.
        if os.path.exists("/usr/bin/python3"):
            bin_dir = os.path.join(work, ".bin")
            os.makedirs(bin_dir)
            os.symlink("/usr/bin/python3", os.path.join(bin_dir, "python3"))
            env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        skipped_windows = False
        count = 0
        for language, body, line in blocks(readme):
            if language == "c":
                first = body.splitlines()[0]
                named = re.match(r"/\* (\S+\.c) \*/$", first)
                if named:
                    with open(os.path.join(work, named.group(1)), "w", encoding="utf-8") as f:
                        f.write(body)
                continue
            if language == "python":
                script = os.path.join(work, f"readme_{line}.py")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(body)
                command = [env["PATH"].split(os.pathsep)[0] + "/python3" if "/.bin" in env["PATH"]
                           else "python3", script]
            elif language == "sh":
                lines = [l for l in body.splitlines() if not l.lstrip().startswith(BUILD_STEPS)]
                if not any(l.strip() and not l.lstrip().startswith("#") for l in lines):
                    continue
                if "wine " in body and not have_win32:
                    print(f"README line {line}: no win32 build, the Windows example is skipped")
                    skipped_windows = True
                    continue
                command = ["bash", "-e", "-o", "pipefail", "-c", "\n".join(lines)]
            else:
                continue
            count += 1
            print(f"== README line {line} ({language})\n{body}", flush=True)
            done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True)
            print(done.stdout + done.stderr, flush=True)
            if done.returncode != 0:
                print(f"FAIL: the example at README line {line} exited with {done.returncode}")
                return 1
        if count < 5:
            print(f"FAIL: only {count} examples found")
            return 1
        print(f"{count} README examples ran")
        return 77 if skipped_windows else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*[os.path.abspath(a) if i else a for i, a in enumerate(sys.argv[1:])]))
