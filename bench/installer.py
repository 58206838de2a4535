"""Peak memory of the installer on a large host page that already holds the
option (the once-only check compares the page in place), and on one that
gets it (the new page written beside the old one), each against reading the
page's lines alone, which the installer must do in any case.

    PYTHONPATH=<build> python bench/installer.py [--megabytes N]

Each figure is the peak resident size of a fresh child process, less that of
a child that only starts; the ratios are installer / lines alone.
"""
import argparse
import os
import subprocess
import sys
import tempfile

TARGET = '<option value="Halvorine">Halvorine</option> '
OPTION = " " * 48 + '<option value="Tessaro">Tessaro</option>'

CHILD = """
import resource, sys
{work}
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""
WORKS = {
    "start": "",
    "lines": "lines = open(sys.argv[1]).readlines()",
    "installer": "import Merovel\nMerovel.add_code_after_line(sys.argv[1], Merovel.code1, sys.argv[2])",
}


def page(megabytes, patched):
    line = '        <option value="s">one of the host\'s strategies, its option line</option>\n'
    half = "".join(line for _ in range(megabytes * 1_000_000 // len(line) // 2))
    return half + f"        {TARGET}\n" + (OPTION + "\n" if patched else "") + half


def peak_kib(work, path):
    done = subprocess.run([sys.executable, "-c", CHILD.format(work=WORKS[work]), path, TARGET],
                          capture_output=True, text=True, check=True, env=dict(os.environ, PYTHONUTF8="1"))
    return int(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=100)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "index.html")
        start = peak_kib("start", path)
        for patched, what in ((True, "page already patched (once-only check)"), (False, "page patched")):
            with open(path, "w") as f:
                f.write(page(options.megabytes, patched))
            lines = peak_kib("lines", path) - start
            installer = peak_kib("installer", path) - start
            print(f"{what}, {options.megabytes} MB: installer {installer / 1024:.0f} MiB, "
                  f"lines alone {lines / 1024:.0f} MiB, ratio {installer / lines:.2f}")


if __name__ == "__main__":
    main()
