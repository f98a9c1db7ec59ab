"""Shared by the Python benchmarks: the verdict of a figure and the switch
for the long runs."""
import os

# BENCH_LONG=1 adds the runs that take minutes each.
LONG = os.environ.get("BENCH_LONG") == "1"


def verdict(text, ok):
    """The figure's line with PASS or MISS after it."""
    print(f"{text} {'PASS' if ok else 'MISS'}")
