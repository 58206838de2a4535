"""The wheel outside the repository: what it ships, what it declares, and a
fresh venv that holds only the wheel and its dependencies importing both
modules under an X display, with the host's modules on the path."""
import ast
import json
import shutil

import pytest

from wheelenv import HOST, SERVICES, clean_env, run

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


def test_wheel_ships_the_modules_and_a_stub_package_for_each(wheel):
    modules = wheel.extension_modules()
    assert {"Tessaro", "Merovel"} <= set(modules)
    for module in modules:
        assert f"{module}-stubs/__init__.pyi" in wheel.names, f"{module} has no stub package"
    shipped = {n.split("/")[0] for n in wheel.names if ".dist-info/" not in n}
    stray = shipped - {f"{m}-stubs" for m in modules} - {n for n in shipped if n.split(".")[0] in modules}
    assert not stray, f"the wheel ships more than the modules and their stubs: {stray}"


def test_wheel_is_one_for_cpython_3_12_on_x86_64(wheel):
    assert "Tag: cp312-cp312-linux_x86_64" in wheel.tags
    assert "Root-Is-Purelib: false" in wheel.tags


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


@pytest.mark.parametrize("venv_fixture", ["newest_venv", "lowest_venv"])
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
