"""Host automation services: the table, chips, clicks, pointer, records and the
e-mail report.

The services work on the active table, a :class:`simtable.SimTable`; set it, and
where records and reports go, with :func:`configure`.  Every table service takes
the casino and table names first, as a strategy passes them.

With a table page (:mod:`host.table.page`) the table is shown in a browser on
the screen, and the services use it as a host uses a casino's page: a click
is a real pointer click, and the table takes a chip or a bet only when the
page reports that it received that click on a spot; the reading services
read the snapshot of the table that the page draws.  Without a page the
table takes each click from :func:`click_at` directly.  The services see the
table through a view (:mod:`host.table.view`) of either kind.

The services keep what they set up in the current Host (:mod:`host.app`),
and take the settings from it (:mod:`host.settings`, read from the
environment once): the records database, the outbox, the mail server, the
default table and speed, spoken messages.
"""

from __future__ import annotations

import atexit
import json
import os
import shutil
import subprocess
import sys
import uuid
import weakref
from datetime import datetime, timezone

try:
    import host  # noqa: F401  (the package of the helpers below)
except ImportError:  # this file imported by its folder alone
    sys.path.append(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))

from host import app as _app  # noqa: E402
from host.books import mailer as _mailer  # noqa: E402
from host.books import records as _records  # noqa: E402
from host.books import session as _session  # noqa: E402
from host.safe_text import shown  # noqa: E402
from host.table import clock as _clock  # noqa: E402
from host.table import simtable as _simtable  # noqa: E402
from host.table import view as _tableview  # noqa: E402

SimTable = _simtable.SimTable
VirtualClock = _clock.VirtualClock

#: Sender of reports when the caller names none.
DEFAULT_FROM = "reports@borvane.invalid"

READY_MESSAGE = "The table is getting ready. Betting opens in a moment."

#: How long one look at a table that is getting ready takes, in table seconds.
LOOK = _tableview.LOOK

_UNSET = object()

#: The run whose readiness line is already on the terminal (see speak_message).
_told = None

_host = _app.current


def configure(*, table=None, clock=None, db_path=None, outbox=None, mail=None,
              click_real=None, speak=None, wait_timeout=_UNSET, page=_UNSET, reset=False):
    """Set up the services of the current Host (:mod:`host.app`).

    table         the active SimTable.
    clock         a clock (``time()``/``sleep()``) for the active table; with no
                  ``table`` given, a fresh default table on that clock.
    db_path       the records database file; it is opened and checked now
                  (records.RecordsError when a run's records could not go in).
    outbox        the folder for reports written as .eml files; checked now
                  (mailer.OutboxError when it is a file or cannot be written).
    mail          a mailer.MailSettings (default: made from the Host's settings
                  at each report).
    click_real    whether click_at makes a real mouse click (default True).
    speak         whether spoken messages use espeak-ng when present.
    wait_timeout  how long the waiting services wait, in table seconds
                  (None: the table's own default).
    page          a tablepage.TablePage showing the table, or None for none:
                  the table then takes only the clicks that the page reports,
                  and the page's table becomes the active one.
    reset         first drop the current Host: a default one, from the
                  settings as they are now, takes its place.
    """
    if reset:
        if _app.made():
            release_descriptors()
        _app.reset()
    h = _host()
    if table is not None:
        if not isinstance(table, _simtable.SimTable):
            raise TypeError(f"table must be a SimTable, not {type(table).__name__}")
        if clock is not None and table.clock is not clock:
            table.clock = clock
        h.table = table
    elif clock is not None:
        h.table = _default_table(clock)
    if h.view is not None and h.view.table is not h.table:
        h.view = None   # the view of another table
    if db_path is not None:
        h.records = _records.Records(db_path).check()
        h.db_path = db_path
    if outbox is not None:
        h.outbox = _mailer.check_outbox(outbox)
    if mail is not None:
        h.mail = mail
    if click_real is not None:
        h.click_real = bool(click_real)
    if speak is not None:
        h.speak = bool(speak)
    if wait_timeout is not _UNSET:
        h.wait_timeout = wait_timeout
    if page is not _UNSET:
        if page is not None and not h.click_real:
            raise ValueError("a table page takes only real clicks (click_real=True)")
        h.view = None if page is None else _tableview.PageView(page, _screen)
        if page is not None:
            h.table = page.table


def _default_table(clock=None):
    s = _host().settings
    return _simtable.SimTable(s.table, clock=clock, speed=s.speed)


def table():
    """The active table (a default one is made on first use)."""
    if _host().table is None:
        _host().table = _default_table()
    return _host().table


def table_view():
    """How the services see the active table: a tableview.PageView while a
    table page shows it, else a tableview.DirectView."""
    return _view()


def _view():
    h = _host()
    if h.view is None:
        h.view = _tableview.DirectView(table(), _screen)
    return h.view


def records_db():
    """The records database in use."""
    h = _host()
    if h.records is None:
        h.records = _records.Records(h.db_path or h.settings.db_path)
    return h.records


def mail_settings():
    h = _host()
    mail = h.mail
    if mail is None:
        mail = _mailer.MailSettings.from_settings(h.settings, outbox=h.outbox)
    elif h.outbox is not None and mail.outbox is None:
        mail.outbox = h.outbox
    return mail


def last_report():
    """Where the latest report went (a mailer.Delivery), or None."""
    return _host().last_report


def last_saved_run():
    """The run that the latest save_data of this process saved, as
    ``Records.runs()`` gives it, or None.  Two more keys say where it is:
    ``kept_in`` (the database, or the JSON file it went to when the database
    could not take it, its ``id`` then None) and ``problem`` (None, or why it
    is not in the database)."""
    return _host().last_saved


# ----- readiness and sound -----------------------------------------------------------

def is_light(casino, table_name):
    _session.current().mark_started()   # a strategy's first look at the table
    return _view().is_light()


def mute(casino, table_name):
    table().mute()
    print(f"[Borvane] sound muted on {shown(table_name)} ({shown(casino)})", flush=True)


def speak_message():
    """Speaks the readiness message (espeak-ng, when speaking is on and it is
    installed), else prints it.  The strategy tells it twice, some seconds
    apart, at the start of a run: a voice repeats it, but the terminal shows
    the line once a run."""
    speak = _host().speak
    if speak is None:
        speak = _host().settings.speak
    voice = shutil.which("espeak-ng") if speak else None
    if voice:
        try:
            subprocess.run([voice, READY_MESSAGE], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=False)
            return
        except (OSError, subprocess.SubprocessError):
            pass
    global _told
    run = _session.current()
    if _told is not None and _told() is run:
        return
    _told = weakref.ref(run)
    print(f"[Borvane] {READY_MESSAGE}", flush=True)


# ----- the table's state ------------------------------------------------------------------

def can_I_bet(casino, table_name):
    """Waits until bets may be placed; False when the wait times out."""
    return _view().wait_betting_open(_host().wait_timeout)


def bet_time_closed(casino, table_name):
    """Waits until the betting time of the current spin has closed; False when
    the wait times out."""
    return _view().wait_betting_closed(_host().wait_timeout)


def result_check(casino, table_name, attempt=1):
    """The number shown on the table: the result of the last spin."""
    return _view().shown_number()


def max_bets(casino, table_name):
    """(table maximum per betting position, table minimum)."""
    return _view().limits()


def get_base_units(casino, table_name, currency):
    return _simtable.base_units(currency)


# ----- chips and clicks -----------------------------------------------------------------------

def find_best_combination(casino, table_name, currency, unit, version):
    """{chip value: clicks} making ``unit`` exactly with the fewest chips."""
    return _simtable.chip_plan(currency, unit)


def click_at_base_unit(casino, table_name, currency, chip, balance, initial_balance, version):
    """Selects the chip: with a table page, a click on the chip's spot of the
    page's chip selector."""
    _view().select_chip(currency, chip, click_at)


def screen_size():
    try:
        import pyautogui  # connects to the display when it loads: only when a click needs it
    except Exception:
        if _host().click_real:
            raise
        return _simtable.REFERENCE_SCREEN
    pyautogui.PAUSE = 0
    width, height = pyautogui.size()
    return (width, height)


def _screen():
    return screen_size()


def click_at(x, y):
    """One left click at a screen point.  With a table page, the table takes
    what the page reports of the click (tablepage.PageError when no report
    comes); without one, the table takes the point from here."""
    press = (lambda: _press(x, y)) if _host().click_real else None
    _view().click(x, y, press)


def _press(x, y):
    from pynput.mouse import Button  # as pyautogui: a display is needed to load it

    ctl = _controller()
    ctl.position = (x, y)
    ctl.click(Button.left, 1)


def _controller():
    ctl = globals().get("mouse_controller")
    if ctl is None:
        from pynput.mouse import Controller  # as pyautogui: a display is needed to load it

        ctl = Controller()
        globals()["mouse_controller"] = ctl
    return ctl


@atexit.register
def _drop_controller():
    # let the controller close its display connection while the modules it
    # needs are still there
    globals().pop("mouse_controller", None)


def __getattr__(name):
    # the pointer controller needs a display; it is made on first use
    if name == "mouse_controller":
        return _controller()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# ----- time ------------------------------------------------------------------------------------

def format_time(seconds):
    """A duration in whole seconds as "HH:MM:SS" (hours may pass 99).  A
    negative one (the system clock was set back during the run) keeps its
    sign, "-00:00:05": the close-out goes on to save and report the run.  On
    a simulated clock the text says so ("00:12:30 simulated (speed 8)"): it
    is table time then, not the time the run took."""
    seconds = int(seconds)
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    text = f"{sign}{hours:02d}:{minutes:02d}:{secs:02d}"
    run = _session.current()
    if run.simulated_time:
        text += " simulated" + (f" ({run.clock_note})" if run.clock_note else "")
    return text


# ----- records and report ----------------------------------------------------------------------

def _run_facts():
    run = _session.current()
    t = _host().table
    return dict(started_at=run.started_at, table=t.name if t is not None else None,
                currency=t.currency.code if t is not None else None, max_loss=run.max_loss)


def reserve_descriptors(count=32):
    """Keep `count` descriptors for the close-out: the records database, the
    outbox and the report each open files then, and a process that ran out
    of descriptors meanwhile (a flood of connections to the table page)
    would lose the run's record and report.  Given back at the close-out."""
    release_descriptors()
    spare = _host().spare
    try:
        while len(spare) < count:
            spare.append(os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC))
    except OSError:   # fewer kept: the close-out has those
        pass


def release_descriptors():
    """The descriptors kept for the close-out, given back for it to use."""
    spare = _host().spare
    while spare:
        os.close(spare.pop())


def save_balance(values):
    """Store one list of the run.  When the database cannot take it, the run
    goes on: its lists and record are written beside the outbox at save_data."""
    release_descriptors()   # the close-out begins
    lists = _host().run_lists
    if len(lists) >= 2:
        # a third list starts the next run, as in the database
        lists.clear()
        _host().records_problem = None
    lists.append(list(values))
    if _host().records_problem is None:
        try:
            records_db().save_list(values, **_run_facts())
        except _records.RecordsError as exc:
            _records_failed(exc)


def _records_failed(exc) -> None:
    _host().records_problem = str(exc)
    print(f"[Borvane] {exc}; this run's records are kept and written beside the outbox "
          f"at the close-out", flush=True)


def save_data(record):
    """Store the run's data record, completing its row; a database that
    cannot take it (locked, full, gone) costs neither the record nor the
    report: the whole run goes to a JSON file beside the outbox instead."""
    items = list(record)
    if len(items) != len(_records.RECORD_FIELDS):
        raise ValueError(f"a data record has {len(_records.RECORD_FIELDS)} items, "
                         f"got {len(items)}")
    release_descriptors()
    facts = _run_facts()
    db = records_db()
    saved = None
    if _host().records_problem is None:
        try:
            run_id = db.save_record(items, **facts)
        except _records.RecordsError as exc:
            _records_failed(exc)
        else:
            _recorded(items, f"the run was recorded (run {run_id} in {shown(db.path)})")
            saved = _read_back(db, run_id, items, facts)
    if saved is None:
        db.forget_open_run()
        saved = _keep_record_aside(items, facts)
    _host().last_saved = saved
    _host().run_lists = []
    _host().records_problem = None
    # the next run starts at the next look at the table
    _session.current().started_at = None


def _recorded(items, kept) -> None:
    """The run's record is kept (`kept` says where, as a clause: "the run was
    recorded (run 3 in ...)").  Said at once, before anything that can be
    stopped (a read, a print): a Ctrl-C or a closed output from here on must
    not make the host record the run again as interrupted."""
    run = _session.current()
    run.outcome = items[7]
    run.record_kept = kept


def _run_dict(run_id, items, facts, lists):
    """A run as ``Records.runs()`` gives it, from what this process handed over."""
    started = facts["started_at"]
    run = {"id": run_id,
           "opened_at": started.isoformat(timespec="seconds") if started else None,
           "completed_at": datetime.now(timezone.utc).isoformat(timespec="seconds"),
           "spins": lists[0] if lists else None,
           "balances": lists[1] if len(lists) > 1 else None,
           **dict(zip(_records.RECORD_FIELDS, items)),
           "table_name": facts["table"], "currency": facts["currency"], "disputed": None,
           "max_loss": facts.get("max_loss")}
    run["record"] = list(items)
    return run


def _read_back(db, run_id, items, facts):
    """The row just saved, as the database holds it; should reading it fail
    (another program took a lock in between), as it was handed over."""
    try:
        row = db.run(run_id)
    except _records.RecordsError:
        row = None
    return {**(row or _run_dict(run_id, items, facts, _host().run_lists)),
            "kept_in": str(db.path),
            "problem": None}


def _keep_record_aside(items, facts):
    return keep_record_aside(items, facts, _host().run_lists, _host().records_problem)


def keep_record_aside(items, facts, lists, problem):
    """The run (its record `items`, its spins and balances `lists`) as a dict
    like a database row, written as a JSON file into the outbox (or the
    fallback outbox), for a records database that could not take it
    (`problem`); printed on stderr if neither takes it.  The host's own
    record of a run stopped midway goes the same way."""
    release_descriptors()
    run = _run_dict(None, items, facts, lists)
    text = json.dumps({**run, "database": str(records_db().path), "problem": problem},
                      default=str) + "\n"
    mail = mail_settings()
    name = f"record-{datetime.now(timezone.utc):%Y%m%dT%H%M%SZ}-{uuid.uuid4().hex[:8]}.json"
    path, outbox_problem = _mailer.keep_file(mail.outbox_path(), mail.fallback_path(), name,
                                             text.encode())
    if path is None:
        print(f"[Borvane] {outbox_problem}; the run's record follows:", file=sys.stderr)
        sys.stderr.write(_mailer.shown_lines(text))
        sys.stderr.flush()
        _recorded(items, "the run's record was printed on stderr only: no file could store it")
    else:
        _recorded(items, f"the run's record was written to {shown(path)} instead of the "
                         f"records database")
        also = f" ({outbox_problem})" if outbox_problem else ""
        print(f"[Borvane] the run's record is written to {shown(path)} instead of the "
              f"records database{also}", flush=True)
    return {**run, "kept_in": str(path) if path is not None else "stderr",
            "problem": problem}


def _result_by_the_ledger(result, initial_balance, balance):
    """The strategy's label, unless the table's own ledger says that the run
    did not end at that balance: a report never tells a result that did not
    happen."""
    t = _host().table
    if t is None or t.books_agree(initial_balance, balance):
        return result
    return f"{result} (disputed: the strategy's books disagree with the table's ledger)"


def send_email(casino, table_name, to_addr, result, currency, base_unit, initial_balance,
               balance, goal, total_time, strategy_name, from_addr=DEFAULT_FROM):
    release_descriptors()
    msg = _mailer.compose_report(
        casino=casino, table=table_name, to_addr=to_addr,
        result=_result_by_the_ledger(result, initial_balance, balance), currency=currency,
        base_unit=base_unit, initial_balance=initial_balance, balance=balance, goal=goal,
        total_time=total_time, strategy_name=strategy_name, from_addr=from_addr)
    delivery = _mailer.deliver(msg, mail_settings(), on_stop=lambda d: _reported(msg, d))
    _reported(msg, delivery)
    return delivery


def _reported(msg, delivery) -> None:
    _host().last_report = delivery
    if delivery.via == "smtp":
        print(f"[Borvane] report sent to {shown(msg['To'])} through {shown(delivery.where)}",
              flush=True)
    elif delivery.fallback is None and delivery.outbox_problem is None:
        print(f"[Borvane] no mail server set; report written to {shown(delivery.where)}",
              flush=True)
    else:
        print(f"[Borvane] {'; '.join(delivery.reasons())}; report {delivery.place()} instead",
              flush=True)
