"""Text from outside the host, made safe to print on a terminal.

A stored row, a casino name typed on the command line or a value from the
environment may hold control characters: an ESC or OSC sequence among them
can clear the terminal, recolour it or set its title. Everything the host
prints that did not come from the host itself goes through ``shown`` (plain
output) or ``shown_markup`` (text placed in a rich markup string).
"""

from __future__ import annotations

import unicodedata

# The categories of characters that move the cursor, change the terminal's
# state or reorder the line: C0 and C1 controls (ESC, CSI, OSC, BEL, ...),
# format characters (bidi overrides, zero-width joiners) and the line and
# paragraph separators.
_UNSAFE = {"Cc", "Cf", "Zl", "Zp"}


def _escape(ch: str) -> str:
    code = ord(ch)
    if code <= 0xFF:
        return f"\\x{code:02x}"
    if code <= 0xFFFF:
        return f"\\u{code:04x}"
    return f"\\U{code:08x}"


def shown(value) -> str:
    """``str(value)`` with every control or format character written as its
    escape (``\\x1b``), so that printing it changes nothing on the terminal."""
    text = str(value)
    if text.isprintable():  # the common case: nothing to escape
        return text
    return "".join(_escape(ch) if unicodedata.category(ch) in _UNSAFE else ch for ch in text)


def shown_markup(value) -> str:
    """``shown(value)`` with rich's markup escaped too, for a string that a
    rich console renders as markup."""
    from rich.markup import escape  # only the consoles that render markup need rich

    return escape(shown(value))


def utf8_safe(text: str) -> str:
    """``text`` with every lone surrogate, which no UTF-8 file or message can
    hold, written as the replacement character.  Such characters come from
    bytes that were not UTF-8 (a Latin-1 name on a UTF-8 command line), so
    this is how those bytes read when decoded with replacement."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return "".join("\ufffd" if "\ud800" <= ch <= "\udfff" else ch for ch in text)
