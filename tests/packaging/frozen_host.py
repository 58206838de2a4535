"""A host in small, frozen by the packaging tests with PyInstaller: it loads
the strategy, the installer and the odds, and prints what the tests compare
with the same script run unfrozen, as one JSON line.

It imports none of the host's services itself: they must come into the
frozen program through the strategy's own hook, as they would for a host
whose code reaches them only through the strategy.
"""
import json
import os
import random
import sys

import Merovel
import Tessaro
import tessaro_odds

OPTION = '<option value="Tessaro">Tessaro</option>'


def unpacked_page():
    """The page in the unpack folder of a frozen run: its path and how many
    options for the strategy it holds; None unfrozen."""
    folder = getattr(sys, "_MEIPASS", None)
    if folder is None:
        return None
    page = os.path.join(folder, "index.html")
    with open(page, encoding="utf-8") as f:
        return {"folder": folder, "path": page, "options": f.read().count(OPTION)}


def main():
    random.seed(2024)
    print(json.dumps({
        "loaded": Tessaro.__name__,
        "services": [Tessaro.Borvane.__name__, Tessaro.Quorlin.__name__, Tessaro.Vostrel.__name__],
        "pointer": Tessaro.Controller.__module__,
        "installer_page": Merovel.file_path_html,
        "page": unpacked_page(),
        "percentage": Tessaro.Tessaro_Percentage(0.3, 100, 37.5, 60, "frozen", True),
        "odds": repr(tessaro_odds.run(0.3, 100, 37.5, 60)),
    }))


if __name__ == "__main__":
    main()
