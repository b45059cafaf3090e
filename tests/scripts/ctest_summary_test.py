#!/usr/bin/env python3
"""scripts/lib/ctest_summary.py over JUnit reports of each kind: the line it
prints and its exit status (a skip fails like a failure)."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib",
                      "ctest_summary.py")


def case(name, status, inner="", extra=""):
    return (f'<testcase name="{name}" classname="{name}" time="0" status="{status}">{extra}'
            f"<system-out>{inner}</system-out></testcase>")


GTEST_SKIP = ("[ RUN      ] IdentityTest.NativeMatchesDllUnderWine\n"
              "[  SKIPPED ] IdentityTest.NativeMatchesDllUnderWine (0 ms)\n"
              "[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n"
              "[  SKIPPED ] IdentityTest.NativeMatchesDllUnderWine\n")
CASES = [
    # (test cases, expected line, expected status)
    ([case("api", "run"), case("cli", "run", "[  PASSED  ] 4 tests.\n")],
     "2 of 2 tests passed, 0 failed, 0 skipped", 0),
    ([case("api", "run"), case("identity", "notrun", "", '<skipped message="Skipped"/>')],
     "1 of 2 tests passed, 0 failed, 1 skipped", 1),
    ([case("api", "run"), case("identity", "run", GTEST_SKIP)],
     "2 of 2 tests passed, 0 failed, 1 skipped", 1),
    ([case("api", "fail", "", '<failure message="Failed"/>'), case("cli", "run")],
     "1 of 2 tests passed, 1 failed, 0 skipped", 1),
    ([], "0 of 0 tests passed, 0 failed, 0 skipped", 1),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for number, (cases, line, status) in enumerate(CASES):
            path = os.path.join(tmp, f"r{number}.xml")
            with open(path, "w", encoding="utf-8") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">'
                        + "".join(cases) + "</testsuite>\n")
            done = subprocess.run([sys.executable, SCRIPT, path], capture_output=True, text=True)
            first = done.stdout.splitlines()[0] if done.stdout else ""
            if first != line or done.returncode != status:
                print(f"case {number}: got '{first}' ({done.returncode}), want '{line}' ({status})")
                failures += 1
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(tmp, "none.xml")],
                              capture_output=True, text=True)
        if done.returncode != 1 or not done.stdout.startswith("no test report"):
            print(f"missing report: got '{done.stdout.strip()}' ({done.returncode})")
            failures += 1
    print("ctest summary test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
