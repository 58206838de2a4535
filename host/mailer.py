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

Settings come from the host's settings (:mod:`host.settings`: BORVANE_SMTP_*,
BORVANE_OUTBOX) unless given to :class:`MailSettings`.
"""

from __future__ import annotations

import ipaddress
import os
import re
import smtplib
import ssl
import uuid
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from pathlib import Path
from typing import Optional

from host import settings as _settings

__all__ = ["MailSettings", "compose_report", "deliver", "check_header_value",
           "check_address", "default_outbox", "Delivery", "HeaderError"]


class HeaderError(ValueError):
    """A value cannot go into a mail header."""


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


@dataclass
class MailSettings:
    host: Optional[str] = None
    port: Optional[int] = None
    user: Optional[str] = None
    password: Optional[str] = field(default=None, repr=False)
    use_ssl: bool = False
    timeout: float = 30.0
    outbox: Optional[Path] = None

    @classmethod
    def from_env(cls, **overrides) -> "MailSettings":
        return cls.from_settings(_settings.load(), **overrides)

    @classmethod
    def from_settings(cls, s: "_settings.Settings", **overrides) -> "MailSettings":
        values = dict(host=s.smtp_host, port=s.smtp_port, user=s.smtp_user,
                      password=s.smtp_password, use_ssl=s.smtp_ssl, timeout=s.smtp_timeout,
                      outbox=s.outbox)
        values.update({k: v for k, v in overrides.items() if v is not None})
        return cls(**values)

    @property
    def smtp_port(self) -> int:
        return self.port or (465 if self.use_ssl else 25)

    def outbox_path(self) -> Path:
        return Path(self.outbox).expanduser() if self.outbox else default_outbox()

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


def compose_report(*, casino, table, to_addr, result, currency, base_unit,
                   initial_balance, balance, goal, total_time, strategy_name,
                   from_addr) -> EmailMessage:
    values = dict(casino=casino, table=table, result=result, currency=currency,
                  base_unit=base_unit, initial_balance=initial_balance, balance=balance,
                  goal=goal, total_time=total_time, strategy_name=strategy_name)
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
        profit = round(float(balance) - float(initial_balance), 2)
        lines.append(f"{'Profit:':<{width + 1}} {profit}")
    except (TypeError, ValueError):
        pass
    msg.set_content("\n".join(lines) + "\n")
    return msg


@dataclass(frozen=True)
class Delivery:
    via: str          # "smtp" or "outbox"
    where: str        # "host:port" or the .eml file's path
    message_id: str
    #: Why a report meant for a mail server went to the outbox instead.
    fallback: Optional[str] = None


class CredentialsRefused(smtplib.SMTPException):
    """The server offers no TLS, so the login is not sent to it."""


def _is_loopback(host: str) -> bool:
    if host in ("localhost", "localhost.localdomain"):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def deliver(msg: EmailMessage, settings: MailSettings) -> Delivery:
    if not settings.host:
        return _write_outbox(msg, settings.outbox_path())
    try:
        return _send_smtp(msg, settings)
    except (OSError, smtplib.SMTPException) as exc:
        # a server that cannot be reached or refuses: keep the report anyway
        where = f"{settings.host}:{settings.smtp_port}"
        kept = _write_outbox(msg, settings.outbox_path())
        return Delivery("outbox", kept.where, kept.message_id,
                        fallback=f"the mail server {where} did not take the report "
                                 f"({_describe(exc)})")


def _describe(exc: BaseException) -> str:
    if isinstance(exc, CredentialsRefused):
        return str(exc)
    if isinstance(exc, smtplib.SMTPResponseException):
        return f"it answered {exc.smtp_code} {exc.smtp_error.decode(errors='replace')}"
    return f"{type(exc).__name__}: {exc}"


def _send_smtp(msg: EmailMessage, s: MailSettings) -> Delivery:
    context = ssl.create_default_context()
    if s.use_ssl:
        server = smtplib.SMTP_SSL(s.host, s.smtp_port, timeout=s.timeout, context=context)
    else:
        server = smtplib.SMTP(s.host, s.smtp_port, timeout=s.timeout)
    with server:
        server.ehlo()
        secure = s.use_ssl
        if not secure and server.has_extn("starttls"):
            server.starttls(context=context)
            server.ehlo()
            secure = True
        if s.user:
            if not secure and not _is_loopback(s.host):
                raise CredentialsRefused(
                    f"{s.host} offers no TLS; credentials are not sent in clear")
            # login errors carry the server's reply only, never the password
            server.login(s.user, s.password or "")
        server.send_message(msg)
    return Delivery("smtp", f"{s.host}:{s.smtp_port}", msg["Message-ID"])


def _write_outbox(msg: EmailMessage, folder: Path) -> Delivery:
    folder.mkdir(parents=True, exist_ok=True)
    stamp = datetime.now(timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    path = folder / f"report-{stamp}-{uuid.uuid4().hex[:8]}.eml"
    tmp = path.with_suffix(".tmp")
    tmp.write_bytes(msg.as_bytes())
    os.replace(tmp, path)
    return Delivery("outbox", str(path), msg["Message-ID"])
