"""Clicks every table's sections through the strategy on the X screen named
by DISPLAY and reports, as JSON on stdout, where a full-screen window saw
each click and where the pointer was afterwards.

Run as a program: python screen_probe.py '<json list of [table, section]>'
"""
import json
import subprocess
import sys
import tkinter

import Borvane
import Tessaro


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True,
                         check=True).stdout
    fields = dict(part.split(":") for part in out.split())
    return int(fields["x"]), int(fields["y"])


def main(cases):
    root = tkinter.Tk()
    width, height = root.winfo_screenwidth(), root.winfo_screenheight()
    root.overrideredirect(True)
    root.geometry(f"{width}x{height}+0+0")
    presses = []
    root.bind("<ButtonPress>", lambda e: presses.append([e.x_root, e.y_root, e.num]))
    root.update()
    root.after(200, root.quit)
    root.mainloop()

    report = {"screen": [width, height], "cases": []}
    for table, section in cases:
        try:
            Borvane.configure(table=Borvane.SimTable(table))
        except ValueError:
            pass  # not a table of the host: the strategy refuses it first
        Borvane.mouse_controller.position = (7, 9)
        root.update()
        presses.clear()
        try:
            result = Tessaro.click_on_section("casino", table, section)
        except ValueError as error:
            result = f"ValueError: {error}"
        for _ in range(20):
            root.update()
        clicks = Borvane.table().events_of("click")
        report["cases"].append({
            "table": table, "section": section, "result": result, "presses": list(presses),
            "pointer": pointer(), "hit": clicks[-1].detail["section"] if clicks else None,
        })
    root.destroy()
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main(json.loads(sys.argv[1]))
