#!/usr/bin/env python3
"""Times whole programs side by side: every round runs each command once, in a shuffled order,
after one round that is not counted, so that the load of a shared machine falls on all of them
alike. Per command it prints the median wall time, the median CPU time (user + system, the
process and its children), the median of CPU over wall and the median peak resident memory;
for each --ratio A/B the median over the rounds of A's wall time over B's in the same round, with
the lowest and highest of those. The peak is never below this script's own resident size (about
15 MB): the kernel counts the memory a child shares with its parent until it execs. Measure the
peak of a small program with /usr/bin/time -f %M instead.

    paired_runs.py [--runs N] [--ratio A/B ...] NAME 'COMMAND' [NAME 'COMMAND' ...]

COMMAND is split into words as the shell would, but runs without one: leading NAME=VALUE words
are added to its environment, a word '<FILE' is its standard input and '>FILE' its standard
output (made anew each run; /dev/null without one); its standard error goes to /dev/null. A command
that fails in any round stops the run with status 1.

Output, one line each:
    time NAME wall SECONDS cpu SECONDS cpu/wall RATIO peak KIB
    ratio A/B RATIO min RATIO max RATIO
"""
import argparse
import os
import random
import shlex
import statistics
import sys
import time


def parse(words):
    env = dict(os.environ)
    stdin = os.devnull
    stdout = os.devnull
    argv = []
    for word in words:
        if not argv and "=" in word and not word.startswith("=") and word.split("=", 1)[0].isidentifier():
            key, value = word.split("=", 1)
            env[key] = value
        elif word.startswith("<"):
            stdin = word[1:]
        elif word.startswith(">"):
            stdout = word[1:]
        else:
            argv.append(word)
    return argv, env, stdin, stdout


def run(argv, env, stdin, stdout):
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return status, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--ratio", action="append", default=[])
    parser.add_argument("pairs", nargs="+")
    args = parser.parse_args()
    if len(args.pairs) % 2:
        parser.error("every NAME needs a COMMAND")
    names = args.pairs[0::2]
    commands = {name: parse(shlex.split(command)) for name, command in zip(names, args.pairs[1::2])}
    for ratio in args.ratio:
        a, _, b = ratio.partition("/")
        if a not in commands or b not in commands:
            parser.error("unknown command in --ratio " + ratio)
    results = {name: [] for name in names}
    order = list(names)
    shuffle = random.Random(17)
    for round_number in range(args.runs + 1):
        shuffle.shuffle(order)
        for name in order:
            status, wall, cpu, peak = run(*commands[name])
            if status != 0:
                print("%s failed with status %d" % (name, status), file=sys.stderr)
                sys.exit(1)
            if round_number > 0:
                results[name].append((wall, cpu, peak))
    for name in names:
        walls = [r[0] for r in results[name]]
        print("time %s wall %.4f cpu %.4f cpu/wall %.3f peak %d" % (
            name, statistics.median(walls), statistics.median(r[1] for r in results[name]),
            statistics.median(r[1] / r[0] for r in results[name]),
            statistics.median(r[2] for r in results[name])))
    for ratio in args.ratio:
        a, _, b = ratio.partition("/")
        per_round = [ra[0] / rb[0] for ra, rb in zip(results[a], results[b])]
        print("ratio %s %.3f min %.3f max %.3f" % (ratio, statistics.median(per_round), min(per_round),
                                                   max(per_round)))


if __name__ == "__main__":
    main()
