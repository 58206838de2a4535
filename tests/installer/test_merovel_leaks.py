"""References: add_code_after_line on every path, thousands of times, leaves
the interpreter's count of allocated blocks where it was."""
from merovel_child import TARGET

LOOP = """
import gc, os
class Sink:
    def write(self, text): pass
    def flush(self): pass
class Path:
    def __fspath__(self): raise KeyboardInterrupt
folder = sys._MEIPASS
page, missing, bad = (os.path.join(folder, name) for name in ('page.html', 'missing.html', 'bad.html'))
with open(bad, 'wb') as f:
    f.write(b'\\xff' + TARGET.encode() + b'\\n')
add = Merovel.add_code_after_line
code = '\\n    <option>X</option>\\n'

def every_path():
    with open(page, 'w') as f:
        f.write('a\\n' + TARGET + '\\nb\\n')
    add(page, code, TARGET)        # inserted and written
    add(page, code, TARGET)        # already there
    add(page, code, 'absent')      # not found
    add(page, 5, TARGET)           # code not a str
    add(page, code, 5)             # target not a str
    add(missing, code, TARGET)     # unreadable
    add(bad, code, TARGET)         # fails inside the with block
    for call in (lambda: add(page), lambda: add(page, code, TARGET, line=1), lambda: add(Path(), code, TARGET)):
        try:
            call()
        except (TypeError, KeyboardInterrupt):
            pass

def blocks(passes):
    for _ in range(passes):
        every_path()
    gc.collect()
    return sys.getallocatedblocks()

real, sys.stdout = sys.stdout, Sink()
blocks(100)
start = blocks(0)
end = blocks(3000)
sys.stdout = real
print(end - start)
"""


def test_no_reference_leak_on_any_path(installer):
    run = installer.run(f"TARGET = {TARGET!r}\n" + LOOP, quiet_import=True)
    assert run.stderr == ""
    # A single leaked object per call would add tens of thousands of blocks.
    assert int(run.stdout) < 300
