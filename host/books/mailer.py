"""The e-mail report of a run.

The report is composed with the standard ``email`` package.  Every value that
ends up in a header is checked first: a value holding a line break (CR, LF or
any other line separator) is refused, so no header can be added through a value,
and addresses must be single plain addresses.

Sending goes through SMTP when a server is configured (STARTTLS whenever the
server offers it; credentials only over TLS, or to a server on this machine),
otherwise the message is written as an ``.eml`` file into the outbox folder.
When the server cannot be reached, refuses the message, or would get the
credentials in clear, the report is written to the outbox all the same and the
delivery says why: a run's report is never lost to a mail problem.

The whole conversation with the server, its name lookups included, has one
deadline (the settings' timeout) and a cap on what the server may send: a server that trickles
continuation lines, or floods them, cannot hold the close-out or grow the
host's memory.  Every failure of the send, of any kind, keeps the report in
the outbox with the reason, and so does a send stopped by Ctrl-C before the
server took the report; the reason never quotes the login exchange, so no
part of a password reaches the terminal.  An outbox that cannot be written at
the end gives way to a fallback outbox in the host's data folder; when even
that fails, the report is printed on stderr rather than lost.

Settings come from the host's settings (:mod:`host.settings`: BORVANE_SMTP_*,
BORVANE_OUTBOX) unless given to :class:`MailSettings`.
"""

from __future__ import annotations

import ipaddress
import os
import re
import smtplib
import socket
import ssl
import sys
import threading
import time
import uuid
from contextlib import suppress
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from pathlib import Path
from typing import Optional

from host import errors as _errors
from host import settings as _settings
from host.amounts import money, signed_money
from host.safe_text import shown, utf8_safe

__all__ = ["MailSettings", "compose_report", "deliver", "check_header_value",
           "check_address", "default_outbox", "check_outbox", "keep_file", "Delivery",
           "HeaderError", "OutboxError", "MAX_REPLY_BYTES"]

#: The most a mail server may send in one conversation.  A real one sends a
#: few hundred bytes (its greeting and the replies to some ten commands).
MAX_REPLY_BYTES = 64 * 1024


class HeaderError(_errors.UsageError, ValueError):
    """A value cannot go into a mail header."""


class OutboxError(_settings.SettingsError):
    """The outbox folder cannot take reports."""


# CR, LF and every other character that str.splitlines() breaks on
_LINE_BREAK = re.compile(r"[\r\n\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029]")
_CONTROL = re.compile(r"[\x00-\x08\x0e-\x1f\x7f]")
# a plain address: no display name, no comments, no quoting
_ADDRESS = re.compile(r"^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9]"
                      r"(?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                      r"(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$")


def check_header_value(name: str, value) -> str:
    text = str(value)
    if _LINE_BREAK.search(text) or _CONTROL.search(text):
        raise HeaderError(f"{name} must not contain line breaks or control characters")
    return text


def check_address(name: str, value) -> str:
    text = check_header_value(name, value).strip()
    local, _, _domain = text.partition("@")
    if len(text) > 254 or len(local) > 64 or not _ADDRESS.match(text) \
            or ".." in local or local.startswith(".") or local.endswith("."):
        raise HeaderError(f"{name} is not a valid e-mail address: {text!r}")
    return text


def default_outbox() -> Path:
    return _settings.load().outbox


def fallback_outbox() -> Path:
    """Where reports go when the outbox cannot take them: a folder of the
    host's own data folder."""
    return _settings.load().data_home / "fallback-outbox"


def check_outbox(path) -> Path:
    """Raise OutboxError unless ``path`` is a folder that can take reports, or
    can be made as one: not a file, not under a file, not a broken link, and
    writable.  Nothing is created."""
    folder = Path(path).expanduser()
    where = shown(folder)
    if folder.is_symlink() and not folder.exists():
        raise OutboxError(f"the outbox {where} is a link to nothing")
    if folder.exists():
        if not folder.is_dir():
            raise OutboxError(f"the outbox {where} is a file, not a folder")
        if not os.access(folder, os.W_OK | os.X_OK):
            raise OutboxError(f"the outbox {where} is not writable")
        return folder
    why = _settings.why_it_cannot_be_made(folder)
    if why:
        raise OutboxError(f"the outbox {where} {why}")
    return folder


@dataclass
class MailSettings:
    host: Optional[str] = None
    port: Optional[int] = None
    user: Optional[str] = None
    password: Optional[str] = field(default=None, repr=False)
    use_ssl: bool = False
    timeout: float = 30.0     # the whole send, in seconds
    outbox: Optional[Path] = None
    fallback_outbox: Optional[Path] = None

    @classmethod
    def from_env(cls, **overrides) -> "MailSettings":
        return cls.from_settings(_settings.load(), **overrides)

    @classmethod
    def from_settings(cls, s: "_settings.Settings", **overrides) -> "MailSettings":
        values = dict(host=s.smtp_host, port=s.smtp_port, user=s.smtp_user,
                      password=s.smtp_password, use_ssl=s.smtp_ssl, timeout=s.smtp_timeout,
                      outbox=s.outbox, fallback_outbox=s.data_home / "fallback-outbox")
        values.update({k: v for k, v in overrides.items() if v is not None})
        return cls(**values)

    @property
    def smtp_port(self) -> int:
        return self.port or (465 if self.use_ssl else 25)

    def outbox_path(self) -> Path:
        return Path(self.outbox).expanduser() if self.outbox else default_outbox()

    def fallback_path(self) -> Path:
        return Path(self.fallback_outbox).expanduser() if self.fallback_outbox \
            else fallback_outbox()

    def __repr__(self) -> str:  # the password never shows
        shown = "set" if self.password else "unset"
        return (f"MailSettings(host={self.host!r}, port={self.port!r}, user={self.user!r}, "
                f"password={shown}, use_ssl={self.use_ssl}, outbox={self.outbox!r})")


REPORT_FIELDS = (
    ("Casino", "casino"), ("Table", "table"), ("Strategy", "strategy_name"),
    ("Result", "result"), ("Currency", "currency"), ("Base unit", "base_unit"),
    ("Initial balance", "initial_balance"), ("Final balance", "balance"),
    ("Goal", "goal"), ("Total time", "total_time"),
)


def _amount(value):
    """A money amount as the host writes it everywhere (two decimals); any
    other value as it came."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return money(value)
    return value


def compose_report(*, casino, table, to_addr, result, currency, base_unit,
                   initial_balance, balance, goal, total_time, strategy_name,
                   from_addr) -> EmailMessage:
    # a lone surrogate (bytes that were not UTF-8) fails the whole message
    # at the close-out; it goes in as the replacement character
    casino, table, to_addr, result, currency, total_time, strategy_name, from_addr = (
        utf8_safe(v) if isinstance(v, str) else v
        for v in (casino, table, to_addr, result, currency, total_time, strategy_name,
                  from_addr))
    values = dict(casino=casino, table=table, result=result, currency=currency,
                  base_unit=_amount(base_unit), initial_balance=_amount(initial_balance),
                  balance=_amount(balance), goal=_amount(goal), total_time=total_time,
                  strategy_name=strategy_name)
    to_text = check_address("recipient", to_addr)
    from_text = check_address("sender", from_addr)
    subject = (f"{check_header_value('strategy name', strategy_name)} run on "
               f"{check_header_value('table', table)} "
               f"({check_header_value('casino', casino)}): "
               f"{check_header_value('result', result)}")
    msg = EmailMessage()
    msg["From"] = from_text
    msg["To"] = to_text
    msg["Subject"] = subject
    msg["Date"] = format_datetime(datetime.now(timezone.utc))
    msg["Message-ID"] = make_msgid(domain=from_text.rpartition("@")[2])
    width = max(len(label) for label, _ in REPORT_FIELDS)
    lines = [f"Report of a {strategy_name} run.", ""]
    lines += [f"{label + ':':<{width + 1}} {values[key]}" for label, key in REPORT_FIELDS]
    try:
        profit = float(balance) - float(initial_balance)
        lines.append(f"{'Profit:':<{width + 1}} {signed_money(profit)}")
    except (TypeError, ValueError):
        pass
    msg.set_content("\n".join(lines) + "\n")
    return msg


@dataclass(frozen=True)
class Delivery:
    via: str          # "smtp", "outbox" or "stderr"
    where: str        # "host:port", the .eml file's path, or "stderr"
    message_id: str
    #: Why a report meant for a mail server went to the outbox instead.
    fallback: Optional[str] = None
    #: Why the report is not in the outbox it was meant for (it went to a
    #: fallback outbox, or to stderr); None when it is there.
    outbox_problem: Optional[str] = None

    def reasons(self) -> list:
        """Why the report is not where it was meant to go (safe to print)."""
        return [r for r in (self.fallback, self.outbox_problem) if r is not None]

    def place(self) -> str:
        if self.via == "smtp":
            return f"sent through {shown(self.where)}"
        if self.via == "stderr":
            return "printed on stderr"
        return f"written to {shown(self.where)}"

    def describe(self) -> str:
        """One line: where the report went and, if not where it was meant to
        go, why."""
        reasons = self.reasons()
        return "; ".join(reasons + [self.place() + (" instead" if reasons else "")])


class CredentialsRefused(smtplib.SMTPException):
    """The server offers no TLS, so the login is not sent to it."""


class ReplyTooLong(Exception):
    """The server sent more than a conversation ever needs.  Not an OSError,
    which smtplib would take for a dropped connection."""


def _is_loopback(host: str) -> bool:
    if host in ("localhost", "localhost.localdomain"):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def deliver(msg: EmailMessage, settings: MailSettings, *, on_stop=None) -> Delivery:
    """Send or keep the report; where it went.  A send stopped by Ctrl-C (or
    an exit) keeps the report too, unless the server had taken it already,
    tells ``on_stop`` where it went, and lets the stop go on."""
    if not settings.host:
        return _keep(msg, settings)
    where = f"{settings.host}:{settings.smtp_port}"
    limits = _Limits(settings.timeout)
    stage = _Stage()
    try:
        return _send_smtp(msg, settings, limits, stage)
    except Exception as exc:  # noqa: BLE001  (every failure keeps the report)
        kept = _keep(msg, settings)
        return Delivery(kept.via, kept.where, kept.message_id,
                        fallback=f"the mail server {shown(where)} did not take the report "
                                 f"({_describe(exc, stage.name, limits)})",
                        outbox_problem=kept.outbox_problem)
    except BaseException as exc:
        if stage.name == "sent":
            delivery = Delivery("smtp", where, msg["Message-ID"])
        else:
            kept = _keep(msg, settings)
            delivery = Delivery(kept.via, kept.where, kept.message_id,
                                fallback=f"the send to the mail server {shown(where)} was "
                                         f"stopped ({type(exc).__name__})",
                                outbox_problem=kept.outbox_problem)
        if on_stop is not None:
            on_stop(delivery)
        raise


class _Stage:
    """The step of the conversation under way, for the reason of a failure."""
    name = "connect"


def _describe(exc: BaseException, stage: str, limits: "_Limits") -> str:
    if limits.expired():
        # whatever the socket said, the deadline ended it
        return f"the send did not finish within {limits.seconds:g} s"
    if isinstance(exc, (CredentialsRefused, ReplyTooLong)):
        return shown(exc)
    if isinstance(exc, smtplib.SMTPResponseException):
        return (f"it answered {exc.smtp_code} "
                f"{shown(exc.smtp_error.decode(errors='replace'))}")
    if stage == "login":
        # the text of an error raised while the credentials are encoded or
        # sent may quote them (a character and its position): name the kind only
        return f"{type(exc).__name__} during the login"
    return f"{type(exc).__name__}: {shown(exc)}"


class _Limits:
    """One deadline for a whole conversation and a cap on what is read."""

    def __init__(self, seconds: float):
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds
        self.budget = MAX_REPLY_BYTES

    def left(self) -> float:
        """Seconds left, at most the whole allowance; TimeoutError once none are."""
        left = min(self.deadline - time.monotonic(), self.seconds)
        if left <= 0:
            raise TimeoutError(f"the send did not finish within {self.seconds:g} s")
        return left

    def expired(self) -> bool:
        return time.monotonic() >= self.deadline

    def spend(self, count: int) -> None:
        self.budget -= count
        if self.budget < 0:
            raise ReplyTooLong(f"the server sent more than {MAX_REPLY_BYTES} bytes")


def _within(limits: _Limits, call, *args):
    """What ``call(*args)`` returns, waited for only as long as the deadline
    leaves.  For the name lookups, which wait outside every socket timeout:
    a lookup still running at the deadline is left to end in its own thread."""
    done = threading.Event()
    outcome = {}

    def run():
        try:
            outcome["value"] = call(*args)
        except BaseException as exc:  # handed over to the caller below
            outcome["error"] = exc
        finally:
            done.set()
    threading.Thread(target=run, name="mail name lookup", daemon=True).start()
    if not done.wait(limits.left()):
        raise TimeoutError(f"the send did not finish within {limits.seconds:g} s")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def _local_name() -> str:
    """The name the client gives in EHLO, found as smtplib finds it when it
    is given none."""
    fqdn = socket.getfqdn()
    if "." in fqdn:
        return fqdn
    try:
        return f"[{socket.gethostbyname(socket.gethostname())}]"
    except socket.gaierror:
        return "[127.0.0.1]"


def _addresses(host: str, port: int) -> list:
    """The server's addresses in the resolver's order, each once."""
    found = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
    return list(dict.fromkeys(info[4][0] for info in found))


class _Reader:
    """The reply stream of a conversation, read under its limits: each
    receive waits only for the time left, so no read ends past the
    deadline, and the bytes received count against the cap."""

    def __init__(self, sock, limits: _Limits):
        self._sock = sock
        self._limits = limits
        self._buffer = bytearray()

    def readline(self, limit: int) -> bytes:
        while True:
            end = self._buffer.find(b"\n", 0, limit)
            if end >= 0 or len(self._buffer) >= limit:
                size = end + 1 if end >= 0 else limit
                line = bytes(self._buffer[:size])
                del self._buffer[:size]
                return line
            self._sock.settimeout(self._limits.left())
            chunk = self._sock.recv(4096)
            if not chunk:
                line = bytes(self._buffer)
                self._buffer.clear()
                return line
            self._limits.spend(len(chunk))
            self._buffer += chunk

    def close(self) -> None:
        pass   # the socket is the SMTP object's to close


class _Bounded:
    """An SMTP client whose every wait ends by the conversation's deadline."""

    def __init__(self, limits: _Limits, *args, **kwargs):
        self._limits = limits
        super().__init__(*args, timeout=limits.left(),
                         local_hostname=_within(limits, _local_name), **kwargs)

    def _get_socket(self, host, port, timeout):
        # The server is looked up here, under the deadline, and reached by
        # address; TLS still checks the certificate against the name.
        failure = None
        for address in _within(self._limits, _addresses, host, port):
            try:
                return super()._get_socket(address, port, self._limits.left())
            except ssl.SSLError:
                raise
            except OSError as exc:  # this address does not answer: the next may
                failure = exc
        raise failure

    def getreply(self):
        if self.file is None and self.sock is not None:
            self.file = _Reader(self.sock, self._limits)
        return super().getreply()

    def send(self, s):
        if self.sock is not None:
            self.sock.settimeout(self._limits.left())
        return super().send(s)


class _DeadlineContext:
    """A TLS context whose handshakes wait only for the time left."""

    def __init__(self, context: ssl.SSLContext, limits: _Limits):
        self._context = context
        self._limits = limits

    def wrap_socket(self, sock, **kwargs):
        sock.settimeout(self._limits.left())
        return self._context.wrap_socket(sock, **kwargs)


class _BoundedSMTP(_Bounded, smtplib.SMTP):
    pass


class _BoundedSMTP_SSL(_Bounded, smtplib.SMTP_SSL):
    pass


def _send_smtp(msg: EmailMessage, s: MailSettings, limits: _Limits, stage: _Stage) -> Delivery:
    context = _DeadlineContext(ssl.create_default_context(), limits)
    if s.use_ssl:
        server = _BoundedSMTP_SSL(limits, s.host, s.smtp_port, context=context)
    else:
        server = _BoundedSMTP(limits, s.host, s.smtp_port)
    try:
        stage.name = "greeting"
        server.ehlo()
        secure = s.use_ssl
        if not secure and server.has_extn("starttls"):
            stage.name = "starttls"
            server.starttls(context=context)
            server.ehlo()
            secure = True
        if s.user:
            if not secure and not _is_loopback(s.host):
                raise CredentialsRefused(
                    f"{s.host} offers no TLS; credentials are not sent in clear")
            stage.name = "login"
            server.login(s.user, s.password or "")
        stage.name = "send"
        server.send_message(msg)
        stage.name = "sent"
        _quit(server)
    finally:
        server.close()
    return Delivery("smtp", f"{s.host}:{s.smtp_port}", msg["Message-ID"])


def _quit(server) -> None:
    """Say goodbye.  The server has taken the report by now, so a failure
    here changes nothing about where it went."""
    try:
        server.quit()
    except Exception:  # noqa: BLE001  (the report is delivered already)
        pass


def _keep(msg: EmailMessage, settings: MailSettings) -> Delivery:
    """Write the report into the outbox; failing that, into the fallback
    outbox; failing that too, print it on stderr."""
    stamp = datetime.now(timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    name = f"report-{stamp}-{uuid.uuid4().hex[:8]}.eml"
    path, problem = keep_file(settings.outbox_path(), settings.fallback_path(), name,
                              msg.as_bytes())
    if path is not None:
        return Delivery("outbox", str(path), msg["Message-ID"], outbox_problem=problem)
    sys.stderr.write("----- the report, which no outbox could take -----\n"
                     + shown_lines(msg.as_string()) + "----- end of the report -----\n")
    sys.stderr.flush()
    return Delivery("stderr", "stderr", msg["Message-ID"], outbox_problem=problem)


def shown_lines(text: str) -> str:
    """Multi-line text made safe to print, line by line."""
    return "".join(shown(line) + "\n" for line in text.splitlines())


def keep_file(outbox: Path, fallback: Path, name: str, data: bytes):
    """Write ``data`` as ``name`` into ``outbox``, or into ``fallback`` when
    the outbox cannot take it.  Returns (the path written or None, why it is
    not in the outbox or None)."""
    try:
        return _write_new(outbox, name, data), None
    except OSError as exc:
        problem = f"the outbox {shown(outbox)} cannot be written ({_os_reason(exc)})"
    if Path(fallback) == Path(outbox):
        return None, problem
    try:
        return _write_new(fallback, name, data), problem
    except OSError as exc:
        return None, (f"{problem}, nor the fallback outbox {shown(fallback)} "
                      f"({_os_reason(exc)})")


def _os_reason(exc: OSError) -> str:
    return shown(exc.strerror or type(exc).__name__)


def _write_new(folder: Path, name: str, data: bytes) -> Path:
    """Write a whole file under a temporary name, then give it its name, so a
    reader never sees half a report."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    tmp = folder / (name + ".tmp")
    try:
        tmp.write_bytes(data)
        os.replace(tmp, path)
    except OSError:
        with suppress(OSError):
            tmp.unlink()
        raise
    return path
