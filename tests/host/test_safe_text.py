"""Text from outside the host reaches the terminal only escaped."""

import pytest

import Borvane
from host.books import records
from host.safe_text import shown, shown_markup

# what each would do to a terminal, printed raw
HOSTILE = [
    ("\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"),                 # clear the screen
    ("\x1b]0;owned\x07", "\\x1b]0;owned\\x07"),           # set the window title
    ("\x1b[31mred", "\\x1b[31mred"),                       # recolour
    ("\x9b2J", "\\x9b2J"),                                 # the one-byte CSI
    ("abc\u202edcba", "abc\\u202edcba"),                   # reverse the line
    ("one\u2028two\rthree\nfour", "one\\u2028two\\x0dthree\\x0afour"),
    ("tab\there", "tab\\x09here"),
    ("\U000e0001tag", "\\U000e0001tag"),                   # a format character past U+FFFF
]


@pytest.mark.parametrize("text,escaped", HOSTILE)
def test_control_and_format_characters_are_written_as_escapes(text, escaped):
    assert shown(text) == escaped
    assert shown(text).isprintable()


@pytest.mark.parametrize("text", ["Sim Casino", "Ruleta en Español ñ ü €",
                                  "O'Brien's \"Lucky\"", "Казино", "賭場", "100.5", ""])
def test_printable_text_is_left_as_it_is(text):
    assert shown(text) == text


def test_markup_is_escaped_for_rich_as_well():
    from rich.console import Console

    console = Console(record=True, width=80, color_system=None)
    console.print(shown_markup("[bold red]Lucky[/] \x1b[2J casino"))
    assert console.export_text().strip() == "[bold red]Lucky[/] \\x1b[2J casino"


@pytest.mark.parametrize("casino,table_name", [
    ("Evil\x1b]0;owned\x07 Casino", "Roulette"),
    ("Sim Casino", "Roulette\x1b[2J"),
])
def test_the_mute_line_escapes_the_names_it_was_given(active, capsys, casino, table_name):
    Borvane.mute(casino, table_name)
    out = capsys.readouterr().out
    assert "\x1b" not in out and "\x07" not in out
    assert out == f"[Borvane] sound muted on {shown(table_name)} ({shown(casino)})\n"


def test_an_error_that_names_a_path_escapes_it(tmp_path):
    path = tmp_path / "evil\x1b[2J.db"
    path.write_text("not a database")
    with pytest.raises(records.RecordsError) as refused:
        records.Records(path).check()
    assert "\x1b" not in str(refused.value) and "evil\\x1b[2J.db" in str(refused.value)
