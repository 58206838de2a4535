"""Memory and pace of the live graph over a long run: a run of N bets feeds
the graph N updates (each with the run's two growing lists) and N keep-alives,
as the strategy does, with no window (the picture alone).

    python bench/graph.py [--bets N]

Printed: the memory the graph holds beyond the run's own lists at N and at
N / 10 (and their ratio: about 1 when the graph holds no copies, 10 when
memory grows with the length, 100 when it grows with its square), and the
pace of updates over the last tenth of the run against the first tenth.
"""
import argparse
import os
import sys
import time
import tracemalloc

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import host  # noqa: E402,F401  (puts the services on the path)
import Quorlin  # noqa: E402


def feed(bets):
    """(bytes the graph holds beyond the lists, updates a second over the
    first and the last tenth of the run)."""
    Quorlin.configure(reset=True, headless=True)
    xs, ys = [0], [100.0]
    tracemalloc.start()
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", None, 100)
    paces = []
    tenth = max(bets // 10, 1)
    started = time.perf_counter()
    for bet in range(1, bets + 1):
        xs.append(bet)
        ys.append(100.0 + bet % 13)
        graph.update_graph("Tessaro", xs, ys, 4.5)
        graph.keep_alive()
        if bet % tenth == 0:
            now = time.perf_counter()
            paces.append(tenth / (now - started))
            started = now
    total, _ = tracemalloc.get_traced_memory()
    del graph
    Quorlin.windows.clear()
    without_graph, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return total - without_graph, paces[0], paces[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bets", type=int, default=100_000)
    n = parser.parse_args().bets
    small, _, _ = feed(n // 10)
    held, first, last = feed(n)
    lists = sys.getsizeof([0] * (n + 1)) * 2 + n * (sys.getsizeof(1.0) + sys.getsizeof(10**6))
    print(f"graph memory beyond the lists: {held / 1024:,.1f} KiB at {n:,} bets, "
          f"{small / 1024:,.1f} KiB at {n // 10:,}: ratio {held / max(small, 1):.2f} "
          f"(the lists themselves: about {lists / 2**20:,.1f} MiB)")
    print(f"updates a second: {first:,.0f} in the first tenth, {last:,.0f} in the last: "
          f"ratio last/first {last / first:.2f}")


if __name__ == "__main__":
    main()
