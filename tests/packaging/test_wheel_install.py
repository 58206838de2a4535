"""The release outside the repository: what the wheel and the source archive
ship and declare, the wheel's manylinux tag, and fresh venvs that hold only
the wheel (or the archive built by pip) and its dependencies importing both
modules under an X display, with the host's modules on the path; and the odds
module alone, with no display and none of the GUI packages."""
import ast
import json
import shutil
import sys

import pytest

from wheelenv import HOST, ROOT, SERVICES, clean_env, run

pytestmark = pytest.mark.slow

# Every name the strategy's load binds, in its order.
TESSARO_NAMES = [
    "Borvane", "time", "datetime", "os", "Vostrel", "tk", "messagebox", "iio", "pyautogui", "json",
    "Button", "Controller", "Listener", "Image", "ImageTk", "np", "Quorlin", "re", "math", "random",
    "Decimal", "Counter", "threading", "simpledialog",
    "fibo", "get_section_and_bet_amount", "click_on_section", "Tessaro_Strategy", "Tessaro_Simulator",
    "Tessaro_Percentage", "Tessaro_Optimal_Base_Unit", "__test__",
]
OPTION = '<option value="Tessaro">Tessaro</option>'

CHILD = """
import json, sys
import Tessaro, Merovel
print(json.dumps({
    "files": [Tessaro.__file__, Merovel.__file__],
    "names": [n for n in vars(Tessaro) if not n.startswith("__") or n == "__test__"],
    "simulated": Tessaro.Tessaro_Simulator(1, 100, 10, 50),
    "page": Merovel.file_path_html,
}))
"""


HOOKS = "_tessaro_pyinstaller"


def test_wheel_ships_the_modules_a_stub_package_for_each_and_the_freeze_hook(wheel):
    modules = wheel.extension_modules()
    assert set(modules) == {"Tessaro", "Merovel", "tessaro_odds"}
    for module in modules:
        assert f"{module}-stubs/__init__.pyi" in wheel.names, f"{module} has no stub package"
    assert f"{HOOKS}/hook-Tessaro.py" in wheel.names
    shipped = {n.split("/")[0] for n in wheel.names if ".dist-info/" not in n}
    stray = shipped - {f"{m}-stubs" for m in modules} - {n for n in shipped if n.split(".")[0] in modules}
    assert stray == {HOOKS}, f"the wheel ships more than the modules, their stubs and the hook: {stray}"
    assert wheel.dist_info("entry_points.txt").split() == [
        "[pyinstaller40]", "hook-dirs", "=", f"{HOOKS}:get_hook_dirs"]


MANYLINUX = "manylinux_2_17_x86_64"


def test_wheel_is_a_manylinux_one_for_cpython_3_12(wheel, release):
    assert f"Tag: cp312-cp312-{MANYLINUX}" in wheel.tags
    assert "Root-Is-Purelib: false" in wheel.tags
    out = run([sys.executable, "-m", "auditwheel", "show", wheel.path])
    shown = " ".join(out.stdout.split())
    assert f'consistent with the following platform tag: "{MANYLINUX}"' in shown, out.stdout
    assert release["output"].count("PASSED") == 2, release["output"]  # twine check, archive and wheel


def test_metadata_names_the_licence_authors_and_classifiers(wheel):
    fields = wheel.fields()
    assert fields["License-Expression"] == ["MIT"]
    assert fields["License-File"] == ["LICENSE"]
    assert wheel.dist_info("licenses/LICENSE") == (ROOT / "LICENSE").read_text()
    assert (ROOT / "LICENSE").read_text().startswith("MIT License")
    assert fields["Author-Email"] and fields["Keywords"]
    assert {"Programming Language :: Python :: 3.12", "Programming Language :: C++",
            "Operating System :: POSIX :: Linux"} <= set(fields["Classifier"])
    assert not [c for c in fields["Classifier"] if c.startswith("License ::")], "the SPDX expression says it"


# What the source archive holds besides the modules' sources: the build
# files, the licence, the README, the stubs and the freeze hook; never the
# stand-in host, the tests, the benchmark or the scripts that drive them.
SDIST_TOP = {"CMakeLists.txt", "LICENSE", "PKG-INFO", "README.md", "pyproject.toml", "cmake", "capi",
             "engine", "bridge", "strategy", "installer", "odds", "stubs", HOOKS}


def test_sdist_holds_the_sources_stubs_build_files_and_licence(sdist):
    assert {n.split("/")[0] for n in sdist.names} == SDIST_TOP
    tracked = run(["git", "-C", ROOT, "ls-files", "capi", "engine", "bridge", "strategy", "installer", "odds",
                   "stubs", "cmake", HOOKS]).stdout.split()
    assert set(tracked) <= set(sdist.names), set(tracked) - set(sdist.names)


def stub_names(source):
    """The names a stub binds at its top level, and its __all__."""
    bound, listed = [], []
    for node in ast.parse(source).body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            bound += [a.asname or a.name.split(".")[0] for a in node.names]
        elif isinstance(node, ast.AnnAssign):
            bound.append(node.target.id)
        elif isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            listed = ast.literal_eval(node.value)
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            bound.append(node.name)
    return bound, listed


def test_tessaro_stub_lists_every_name_the_load_binds(wheel):
    bound, listed = stub_names(wheel.read("Tessaro-stubs/__init__.pyi"))
    assert listed + ["__test__"] == TESSARO_NAMES
    assert not set(TESSARO_NAMES) - set(bound)


def test_every_dependency_has_a_lower_bound_and_no_upper_one(wheel):
    requirements = wheel.requirements()
    assert {name.lower() for name, _, _ in requirements} == {"pyautogui", "pynput", "pillow", "imageio", "numpy"}
    for name, bound, rest in requirements:
        assert bound, f"{name} has no lower bound"
        assert "<" not in rest, f"{name} has an upper bound: {rest}"


@pytest.mark.parametrize("venv_fixture", ["newest_venv", "lowest_venv", "sdist_venv"])
def test_fresh_venv_imports_both_modules(request, venv_fixture, tmp_path):
    venv = request.getfixturevalue(venv_fixture)
    site = venv.site_packages
    page = site / "index.html"
    shutil.copy(HOST / "index.html", page)
    try:
        # -c runs with the working folder first on the path: an empty one.
        out = run([venv.python, "-c", CHILD], env=clean_env(PYTHONPATH=str(SERVICES)), cwd=tmp_path)
        result = json.loads(out.stdout.strip().splitlines()[-1])
        patched = page.read_text()
    finally:
        page.unlink()
    assert all(f.startswith(str(site)) for f in result["files"]), result["files"]
    assert result["names"] == TESSARO_NAMES
    assert result["simulated"] in ("yes", "no")
    assert result["page"] == str(page)
    assert patched.count(OPTION) == 1


def test_lowest_venv_has_the_lower_bounds(wheel, lowest_venv):
    out = run([lowest_venv.python, "-m", "pip", "list", "--format=json", "--disable-pip-version-check"])
    installed = {p["name"].lower(): p["version"] for p in json.loads(out.stdout)}
    for name, bound, _ in wheel.requirements():
        assert installed[name.lower()].startswith(bound), (name, installed[name.lower()], bound)


ODDS_CHILD = """
import json, sys
import tessaro_odds
print(json.dumps({"file": tessaro_odds.__file__, "odds": repr(tessaro_odds.run(1, 100, 20, 50)),
                  "gui": sorted({"pyautogui", "pynput", "PIL", "numpy", "imageio", "tkinter"} & set(sys.modules))}))
"""


def test_odds_need_no_display_and_no_gui_package(odds_only_venv, newest_venv, tmp_path):
    env = {k: v for k, v in clean_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    missing = run([odds_only_venv.python, "-c", "import pyautogui"], env=env, cwd=tmp_path, check=False)
    assert missing.returncode != 0, "the odds-only venv has the GUI packages"
    alone = json.loads(run([odds_only_venv.python, "-c", ODDS_CHILD], env=env, cwd=tmp_path).stdout)
    assert alone["file"].startswith(str(odds_only_venv.site_packages))
    assert alone["gui"] == []
    full = json.loads(run([newest_venv.python, "-c", ODDS_CHILD], env=env, cwd=tmp_path).stdout)
    assert alone["odds"] == full["odds"]
