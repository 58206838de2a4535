"""The host of one command run: one :class:`Host` holds everything the
command and the services share.

The command line reads the settings once, makes the Host for the command
and makes it the current one (:func:`use`); the services ``Borvane``,
``Quorlin`` and ``Vostrel``, which a strategy imports by name, work on the
current Host.  A strategy that imports them outside the command line (a
test, a benchmark) gets a default Host made from the settings at first use;
:func:`reset` drops it, so the next use reads the settings again.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, List, Optional

from host import settings as _settings
from host.books import session as _session

__all__ = ["Host", "GraphChoices", "current", "use", "made", "reset"]


@dataclass
class GraphChoices:
    """What the caller chose for the live graph; None leaves the choice to
    the settings (and then to the screen)."""
    headless: Optional[bool] = None
    png_path: Optional[Path] = None
    hold: Optional[bool] = None
    out_dir: Optional[Path] = None


@dataclass
class Host:
    """The settings, the table and its view, the records, the mail, the run
    session and the clock of one command run."""
    #: The settings (see :attr:`settings`): the command line's, or read at
    #: the first use of a default Host.
    loaded_settings: Optional[_settings.Settings] = None
    #: The active table (a simtable.SimTable), made on first use when none is set.
    table: Any = None
    #: How the services see the table (a tableview.TableView): the table
    #: page showing it, or the table itself (made on first use).
    view: Any = None
    #: The records database in use (a records.Records), and the file it was
    #: asked for (None: the settings' one).
    records: Any = None
    db_path: Optional[Path] = None
    outbox: Optional[Path] = None
    #: A mailer.MailSettings (None: made from the settings at each report).
    mail: Any = None
    click_real: bool = True
    speak: Optional[bool] = None
    #: How long the waiting services wait, in table seconds (None: the table's own).
    wait_timeout: Optional[float] = None
    graph: GraphChoices = field(default_factory=GraphChoices)
    session: _session.Run = field(default_factory=_session.Run)
    #: Where the latest report went, the run the latest save stored, the
    #: lists of the run being recorded and why the database did not take them.
    last_report: Any = None
    last_saved: Optional[dict] = None
    run_lists: List[list] = field(default_factory=list)
    records_problem: Optional[str] = None
    #: Descriptors kept for the close-out.
    spare: List[int] = field(default_factory=list)

    @property
    def settings(self) -> _settings.Settings:
        """The host's settings, read from the environment once."""
        if self.loaded_settings is None:
            self.loaded_settings = _settings.load()
        return self.loaded_settings

    @property
    def clock(self):
        """The clock of the active table, or None before there is one."""
        return None if self.table is None else self.table.clock


_current: Optional[Host] = None


def current() -> Host:
    """The Host of the command being run; a default one, from the settings,
    when none was made."""
    global _current
    if _current is None:
        _current = Host()
    return _current


def use(host: Host) -> Host:
    """Make `host` the current Host."""
    global _current
    _current = host
    return host


def made() -> bool:
    """Whether a Host is current (none is made here)."""
    return _current is not None


def reset() -> None:
    """Drop the current Host: the next use makes a default one."""
    global _current
    _current = None
