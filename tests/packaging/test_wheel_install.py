"""The release outside the repository: what the wheel and the source archive
ship and declare, the wheel's manylinux tag, and fresh venvs that hold only
the wheel (or the archive built by pip) and its dependencies importing both
modules under an X display, with the host's modules on the path; and the odds
module alone, with no display and none of the GUI packages."""
import ast
import base64
import hashlib
import json
import pathlib
import re
import shutil
import sys
import zipfile

import pytest

from wheelenv import HOST, ROOT, SERVICES, clean_env, make_release, run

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
    assert set(modules) == {"Tessaro", "Merovel"}
    for module in modules:
        assert f"{module}-stubs/__init__.pyi" in wheel.names, f"{module} has no stub package"
    assert f"{HOOKS}/hook-Tessaro.py" in wheel.names
    shipped = {n.split("/")[0] for n in wheel.names if ".dist-info/" not in n}
    stray = shipped - {f"{m}-stubs" for m in modules} - {n for n in shipped if n.split(".")[0] in modules}
    assert stray == {HOOKS}, f"the wheel ships more than the modules, their stubs and the hook: {stray}"
    assert wheel.dist_info("entry_points.txt").split() == [
        "[pyinstaller40]", "hook-dirs", "=", f"{HOOKS}:get_hook_dirs"]


def test_odds_wheel_ships_the_odds_module_and_its_stubs_alone(odds_wheel):
    assert odds_wheel.extension_modules() == ["tessaro_odds"]
    shipped = {n.split("/")[0] for n in odds_wheel.names if ".dist-info/" not in n}
    assert {n.split(".")[0] for n in shipped} == {"tessaro_odds", "tessaro_odds-stubs"}
    assert "tessaro_odds-stubs/__init__.pyi" in odds_wheel.names


MANYLINUX = "manylinux_2_17_x86_64"
PY = f"cp{sys.version_info.major}{sys.version_info.minor}"


@pytest.mark.parametrize("fixture, tag", [("wheel", f"{PY}-{PY}"), ("odds_wheel", "cp312-abi3")])
def test_wheels_are_manylinux_ones_of_their_interpreters(request, release, fixture, tag):
    wheel = request.getfixturevalue(fixture)
    tags = {line.removeprefix("Tag: ") for line in wheel.tags.splitlines() if line.startswith("Tag: ")}
    assert tags == {f"{tag}-{MANYLINUX}", f"{tag}-manylinux2014_x86_64"}
    assert "Root-Is-Purelib: false" in wheel.tags
    out = run([sys.executable, "-m", "auditwheel", "show", wheel.path])
    shown = " ".join(out.stdout.split())
    assert f'consistent with the following platform tag: "{MANYLINUX}"' in shown, out.stdout
    # twine check: both archives and both wheels
    assert release["output"].count("PASSED") == 4, release["output"]


@pytest.mark.parametrize("fixture, requires", [
    ("wheel", "<3.14,>=3.12"),      # a wheel per supported interpreter
    ("odds_wheel", ">=3.12"),       # the stable ABI: every later interpreter
])
def test_requires_python_says_what_each_distribution_supports(request, fixture, requires):
    assert request.getfixturevalue(fixture).fields()["Requires-Python"] == [requires]


def zig_llvm_version():
    """The LLVM version of zig's compiler, which the release links in."""
    import ziglang
    zig = pathlib.Path(ziglang.__file__).parent / "zig"
    return re.search(r"clang version (\d+\.\d+\.\d+)", run([zig, "c++", "--version"]).stdout).group(1)


@pytest.mark.parametrize("fixture", ["wheel", "odds_wheel"])
def test_wheel_declares_the_llvm_runtime_it_embeds(request, fixture):
    wheel = request.getfixturevalue(fixture)
    bom = json.loads(wheel.dist_info("sboms/tessaro.cdx.json"))
    assert bom["bomFormat"] == "CycloneDX" and bom["specVersion"].startswith("1.")
    llvm = zig_llvm_version()
    assert [(c["name"], c["version"]) for c in bom["components"]] == [
        ("libc++", llvm), ("libc++abi", llvm), ("libunwind", llvm)]
    assert all(c["licenses"] == [{"expression": "Apache-2.0 WITH LLVM-exception"}] for c in bom["components"])
    assert bom["metadata"]["component"]["name"] == wheel.fields()["Name"][0]
    folder = next(n for n in wheel.names if n.endswith(".dist-info/METADATA")).rsplit("/", 1)[0]
    record = {line.split(",")[0]: line.split(",")[1] for line in wheel.dist_info("RECORD").splitlines()}
    entry = f"{folder}/sboms/tessaro.cdx.json"
    with zipfile.ZipFile(wheel.path) as archive:
        digest = hashlib.sha256(archive.read(entry)).digest()
    assert record[entry] == "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def test_a_second_release_gives_the_same_bytes(release, tmp_path):
    again = make_release(tmp_path)
    first = {p.name: p.read_bytes() for p in release["folder"].iterdir()}
    second = {p.name: p.read_bytes() for p in again["folder"].iterdir()}
    assert sorted(first) == sorted(second)
    assert [name for name in first if first[name] != second[name]] == []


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
# files (and the odds' project file), the licence, the README and the package
# page, the stubs, the freeze hook and the tests; never the stand-in host,
# the benchmark or the scripts that drive them.
SDIST_TOP = {"CMakeLists.txt", "LICENSE", "PKG-INFO", "README.md", "README-pypi.md", "pyproject.toml",
             "pyproject-odds.toml", "cmake", "capi", "engine", "bridge", "strategy", "installer", "odds",
             "stubs", "tests", HOOKS}
SOURCES = ["capi", "engine", "bridge", "strategy", "installer", "odds", "stubs", "cmake", "tests"]


@pytest.mark.parametrize("fixture, top, folders", [
    ("sdist", SDIST_TOP, SOURCES + [HOOKS]),
    # the odds' archive: the same tree under its own project file, no freeze hook
    ("odds_sdist", SDIST_TOP - {HOOKS, "pyproject-odds.toml"}, SOURCES),
])
def test_sdist_holds_the_sources_stubs_build_files_tests_and_licence(request, fixture, top, folders):
    sdist = request.getfixturevalue(fixture)
    assert {n.split("/")[0] for n in sdist.names} == top
    tracked = run(["git", "-C", ROOT, "ls-files", *folders]).stdout.split()
    assert set(tracked) <= set(sdist.names), set(tracked) - set(sdist.names)
    assert not [n for n in sdist.names if "__pycache__" in n]


@pytest.mark.parametrize("fixture", ["wheel", "odds_wheel"])
def test_long_description_is_the_package_page_with_no_relative_image(request, fixture):
    description = request.getfixturevalue(fixture).metadata.split("\n\n", 1)[1]
    page = (ROOT / "README-pypi.md").read_text()
    assert description.strip() == page.strip()
    assert not re.findall(r"!\[[^]]*\]\((?!https://)[^)]*\)", page)
    assert len(page) < 8000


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


FAILED_LOAD = """
import json
try:
    import Tessaro
except Exception as e:
    print(json.dumps([type(e).__name__, str(e), getattr(e, "__notes__", [])]))
"""


@pytest.mark.parametrize("with_host, display, error", [
    (False, ":0", ["ModuleNotFoundError", "No module named 'Borvane'",
                   ["The host application provides Borvane, Quorlin and Vostrel, and none is on sys.path"]]),
    (True, None, ["KeyError", "'DISPLAY'", ["An X display is needed, and DISPLAY names none"]]),
])
def test_fresh_venv_load_says_what_is_missing(newest_venv, tmp_path, with_host, display, error):
    env = {k: v for k, v in clean_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    if with_host:
        env["PYTHONPATH"] = str(SERVICES)
    if display:
        env["DISPLAY"] = display
    out = run([newest_venv.python, "-c", FAILED_LOAD], env=env, cwd=tmp_path)
    assert json.loads(out.stdout.strip().splitlines()[-1]) == error
