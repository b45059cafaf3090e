#!/usr/bin/env python3
"""Summary line of one build's tests from CTest's JUnit report.

Counts the CTest tests that passed, failed and were skipped, and the cases a
GoogleTest program skipped inside a test that passed (read from its output).
Prints one line, then the skipped and failed names; exits 1 when a test failed
or was skipped, or when the report is missing or holds no test.
"""
import re
import sys
import xml.etree.ElementTree as ET

GTEST_SKIP = re.compile(r"^\[  SKIPPED \] ([A-Za-z_][\w/]*\.[\w/]+)", re.M)


def main(path):
    try:
        suite = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"no test report ({error})")
        return 1
    passed, failed, skipped = [], [], []
    for case in suite.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        out = "".join(e.text or "" for e in case.iter("system-out"))
        if case.find("failure") is not None or status == "fail":
            failed.append(name)
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped.append(name)
        else:
            passed.append(name)
            inner = sorted(set(GTEST_SKIP.findall(out)))
            skipped += [f"{name}: {case_name}" for case_name in inner]
    total = len(passed) + len(failed) + sum(1 for s in skipped if ": " not in s)
    line = f"{len(passed)} of {total} tests passed, {len(failed)} failed, {len(skipped)} skipped"
    print(line)
    for name in failed:
        print(f"  failed: {name}")
    for name in skipped:
        print(f"  skipped: {name}")
    return 1 if failed or skipped or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
