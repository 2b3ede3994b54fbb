#!/usr/bin/env python3
"""Time per page of black extraction at several sizes of one layout, every size in every round:

    per_page_rounds.py --runs N PAGESMITH 'OPTIONS' SIZE:FILE [SIZE:FILE ...]

A round takes the sizes in a shuffled order; for each size it runs the unchanged job and black
extraction on its file back to back (in a shuffled order), several times for small files (ten times
under 10,000 pages, three times under 100,000), and keeps the median of black extraction's wall time
less the unchanged job's, over the pages. Over the rounds it prints, per size, the median of those
figures (wall and CPU), and for each size the median over the rounds of its figure over the smallest
size's figure in the same round: a shared machine whose speed swings from minute to minute weighs on
all sizes of a round alike. The outputs go to /dev/null; the calling script checks them.

Output, one line each:
    page SIZE wall US cpu US
    spread SIZE/SMALLEST RATIO min RATIO max RATIO
"""
import argparse
import os
import random
import statistics
import sys
import time


def run(argv):
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        print("%s failed with status %d" % (" ".join(argv), status), file=sys.stderr)
        sys.exit(1)
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("pagesmith")
    parser.add_argument("options")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    files = sorted((int(size), path) for size, _, path in (f.partition(":") for f in args.files))
    smallest = files[0][0]
    shuffle = random.Random(23)
    walls = {size: [] for size, _ in files}
    cpus = {size: [] for size, _ in files}
    for round_number in range(args.runs + 1):
        order = list(files)
        shuffle.shuffle(order)
        for size, path in order:
            repeats = 10 if size < 10000 else 3 if size < 100000 else 1
            wall, cpu = [], []
            for _ in range(repeats):
                pair = [("same", ""), ("extract", args.options)]
                shuffle.shuffle(pair)
                got = {}
                for name, options in pair:
                    got[name] = run([args.pagesmith, "1", "bench", "bench", "1", options, path])
                wall.append((got["extract"][0] - got["same"][0]) * 1e6 / size)
                cpu.append((got["extract"][1] - got["same"][1]) * 1e6 / size)
            # The first round warms the files and the program up; it is not counted.
            if round_number > 0:
                walls[size].append(statistics.median(wall))
                cpus[size].append(statistics.median(cpu))
    for size, _ in files:
        print("page %d wall %.2f cpu %.2f" % (size, statistics.median(walls[size]), statistics.median(cpus[size])))
    for size, _ in files[1:]:
        ratios = [b / a for a, b in zip(walls[smallest], walls[size])]
        print("spread %d/%d %.3f min %.3f max %.3f" % (size, smallest, statistics.median(ratios), min(ratios),
                                                       max(ratios)))


if __name__ == "__main__":
    main()
