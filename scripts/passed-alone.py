#!/usr/bin/env python3
"""Whether a GoogleTest program's JSON report (--gtest_output=json:FILE)
shows exactly one test run, the one named, and passed:
    passed-alone.py FILE SUITE.NAME
Says what it saw otherwise, and exits with 1."""
import json
import sys


def verdict(path, name):
    try:
        with open(path, encoding="utf-8") as report:
            ran = json.load(report)
    except (OSError, ValueError) as error:
        return f"no report: {error}"
    tests = [(suite["name"] + "." + test["name"], test)
             for suite in ran.get("testsuites", []) for test in suite.get("testsuite", [])
             if test.get("status") == "RUN"]
    if [seen for seen, _ in tests] != [name]:
        return f"ran {[seen for seen, _ in tests]}, not [{name!r}] alone"
    _, test = tests[0]
    if test.get("result") != "COMPLETED" or test.get("failures"):
        return f"{name} did not pass: {test.get('result')}, {len(test.get('failures', []))} failures"
    return None


if __name__ == "__main__":
    why = verdict(sys.argv[1], sys.argv[2])
    if why:
        print(why)
        sys.exit(1)
