"""References: add_code_after_line on every path, a thousand times, leaves
the count of allocated blocks where it was (the interpreter's count, and
tracemalloc's, which works under the sanitizers too)."""
import pathlib

import pytest

from merovel_child import TARGET
from support import leak_measures

TESTS = pathlib.Path(__file__).resolve().parent.parent

LOOP = """
import os
class Sink:
    def write(self, text): pass
    def flush(self): pass
class Path:
    def __fspath__(self): raise KeyboardInterrupt
folder = sys._MEIPASS
page, missing, bad = (os.path.join(folder, name) for name in ('page.html', 'missing.html', 'bad.html'))
linked, fifo = (os.path.join(folder, name) for name in ('linked.html', 'fifo.html'))
with open(bad, 'wb') as f:
    f.write(b'\\xff' + TARGET.encode() + b'\\n')
open(linked, 'w').close()
os.link(linked, linked + '.link')
os.mkfifo(fifo)
add = Merovel.add_code_after_line
code = '\\n    <option>X</option>\\n'
alias = os.path.join(folder, 'alias.html')

def hooked(name, action, call):
    # call() with action() run before each os.<name>
    real = getattr(os, name)
    def hook(*args):
        action()
        return real(*args)
    setattr(os, name, hook)
    try:
        call()
    finally:
        setattr(os, name, real)

def fresh(path):
    with open(path, 'w') as f:
        f.write('a\\n' + TARGET + '\\nb\\n')

def appending(path):
    def append():
        with open(path, 'a') as f:
            f.write('x\\n')
    return append

def repoint():
    if os.readlink(alias) == page:
        os.remove(alias)
        os.symlink(bad, alias)

def every_path():
    with open(page, 'w') as f:
        f.write('a\\n' + TARGET + '\\nb\\n')
    add(page, code, TARGET)        # inserted and written
    with open(linked, 'w') as f:
        f.write('a\\n' + TARGET + '\\nb\\n')
    add(linked, code, TARGET)      # rewritten in place
    add(linked, '\\n\\udcff\\n', TARGET)  # rewritten in place, the old text put back
    add(fifo, code, TARGET)        # not a regular file
    add(page, code, TARGET)        # already there
    add(page, code, 'absent')      # not found
    add(page, '\\n\\udcff\\n', TARGET)  # the new page cannot be written
    add(page, 5, TARGET)           # code not a str
    add(page, code, 5)             # target not a str
    add(missing, code, TARGET)     # unreadable
    add(bad, code, TARGET)         # fails inside the with block
    for call in (lambda: add(page), lambda: add(page, code, TARGET, line=1), lambda: add(Path(), code, TARGET)):
        try:
            call()
        except (TypeError, KeyboardInterrupt):
            pass

def the_page_moving():
    # another program at work on the page while it is patched: each of these
    # goes through several rounds of reading and patching
    fresh(page)
    hooked('fsync', appending(page), lambda: add(page, code, TARGET))  # changed after every read
    fresh(linked)
    hooked('lseek', appending(linked), lambda: add(linked, code, TARGET))  # changed during every read
    fresh(page)
    if os.path.lexists(alias):
        os.remove(alias)
    os.symlink(page, alias)
    hooked('close', repoint, lambda: add(alias, code, TARGET))  # the link re-pointed after the read

sys.path.insert(0, TESTS)
import support
real, sys.stdout = sys.stdout, Sink()
# Without the interpreter's allocator the caches take a long warm-up to settle.
grown = getattr(support, MEASURE)(globals()[PATHS], repeat=REPEAT, warmup=REPEAT)
sys.stdout = real
print(grown)
"""


#: (paths, calls a window, most blocks grown): a single object leaked per
#: call of one path adds a block a call in every window.  The rounds of a page
#: that moves under the installer cost some ten times a plain call (they
#: sync the page each time), so they get windows of their own, shorter ones.
LOOPS = {"every_path": (1000, 300), "the_page_moving": (300, 150)}


@pytest.mark.parametrize("paths", LOOPS)
@pytest.mark.parametrize("growth", leak_measures())
def test_no_reference_leak_on_any_path(installer, growth, paths):
    repeat, most = LOOPS[paths]
    prelude = (f"TARGET = {TARGET!r}\nTESTS = {str(TESTS)!r}\nMEASURE = {growth.__name__!r}\n"
               f"PATHS = {paths!r}\nREPEAT = {repeat}\n")
    run = installer.run(prelude + LOOP, quiet_import=True, timeout=300)
    assert run.stderr == ""
    assert int(run.stdout) < most, run.stdout
