"""The host's settings, read from the environment into one object.

Every variable the host understands is read here and nowhere else, with one
parser per kind of value, so a flag means the same in every service:

    BORVANE_DB             records database file
    BORVANE_OUTBOX         folder for reports written as .eml files
    BORVANE_SMTP_HOST      mail server (no server: reports go to the outbox)
    BORVANE_SMTP_PORT      its port (default 25, or 465 with BORVANE_SMTP_SSL)
    BORVANE_SMTP_USER      login name, sent only over TLS or to this machine
    BORVANE_SMTP_PASSWORD  its password (never printed, not even in part)
    BORVANE_SMTP_SSL       TLS from the start instead of STARTTLS (a flag)
    BORVANE_SMTP_TIMEOUT   seconds the whole send may take (default 30, at most
                           an hour)
    BORVANE_TO             recipient of the report
    BORVANE_TABLE          the default table of the services
    BORVANE_SPEED          how much faster than a live table it runs (default 1)
    BORVANE_SPEAK          spoken messages through espeak-ng (a flag)
    QUORLIN_HEADLESS       draw the graph into a PNG, no window (a flag)
    QUORLIN_HOLD           keep the graph window open at the end (a flag)
    QUORLIN_PNG            file of the balance picture
    XDG_DATA_HOME          base of the host's data folder (default ~/.local/share)

A flag is one of 1/0, true/false, yes/no, on/off (any case); empty is unset.
Mail settings that could never work are refused here, before a run, not found
at its close-out: a server name that cannot be looked up, a login or password
that SMTP AUTH cannot carry, a timeout the sockets cannot hold.
"""

from __future__ import annotations

import ipaddress
import math
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Mapping, Optional

from host.errors import UsageError
from host.safe_text import shown

__all__ = ["Settings", "SettingsError", "load", "truth", "check_mail_host",
           "check_login", "MAX_SMTP_TIMEOUT"]

_TRUE = ("1", "true", "yes", "on")
_FALSE = ("0", "false", "no", "off")


class SettingsError(UsageError, ValueError):
    """An environment variable holds a value the host cannot use."""


def truth(name: str, text: Optional[str]) -> Optional[bool]:
    """A flag's value: True, False, or None when it is unset or empty."""
    if text is None or not text.strip():
        return None
    value = text.strip().lower()
    if value in _TRUE:
        return True
    if value in _FALSE:
        return False
    raise SettingsError(f"{name} must be a flag (1/0, true/false, yes/no, on/off), "
                        f"not {text!r}")


def _text(env, name) -> Optional[str]:
    value = env.get(name)
    return value if value and value.strip() else None


def _port(env, name) -> Optional[int]:
    text = _text(env, name)
    if text is None:
        return None
    try:
        port = int(text)
    except ValueError:
        port = 0
    if not 1 <= port <= 65535:
        raise SettingsError(f"{name} must be a port number from 1 to 65535, not {text!r}")
    return port


def _positive(env, name, default: float) -> float:
    text = _text(env, name)
    if text is None:
        return default
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise SettingsError(f"{name} must be a positive number, not {text!r}")
    return value


#: The longest wait a mail send may be given; also well inside what a socket
#: timeout can hold (about 9e9 s), so a huge value cannot overflow there.
MAX_SMTP_TIMEOUT = 3600.0

# one label of a host name, as the resolver takes it (after IDNA encoding);
# used with fullmatch, since "$" also matches before a final line feed
_LABEL = re.compile(r"^[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$")


def _timeout(env, name, default: float) -> float:
    value = _positive(env, name, default)
    if value > MAX_SMTP_TIMEOUT:
        raise SettingsError(f"{name} must be at most {MAX_SMTP_TIMEOUT:g} seconds, "
                            f"not {env.get(name)!r}")
    return value


def check_mail_host(name: str, text: Optional[str]) -> Optional[str]:
    """A mail server's name or address as the resolver can take it: an IP
    address, or a name whose labels are 1 to 63 characters (after IDNA
    encoding, so a name in any script works) and 253 in all."""
    if text is None:
        return None
    host = text.strip()
    try:
        ipaddress.ip_address(host.strip("[]"))
        return host.strip("[]")
    except ValueError:
        pass
    try:
        encoded = host.rstrip(".").encode("idna").decode("ascii")
    except UnicodeError:
        encoded = None
    if not encoded or len(encoded) > 253 \
            or not all(_LABEL.fullmatch(label) for label in encoded.split(".")):
        raise SettingsError(f"{name} must be a host name (labels of 1 to 63 letters, digits "
                            f"or hyphens) or an IP address, not {text!r}")
    return host


def check_login(name: str, text: Optional[str], *, secret: bool) -> Optional[str]:
    """A login or password that SMTP AUTH can carry: ASCII (every mechanism
    encodes it so), without NUL (AUTH PLAIN's separator).  The message of a
    refused secret names the setting only, never any part of its value."""
    if text is None:
        return None
    if text.isascii() and "\0" not in text:
        return text
    rule = "must be ASCII text without NUL characters: SMTP AUTH carries no other"
    if secret:
        raise SettingsError(f"{name} {rule} (its value is not shown)")
    raise SettingsError(f"{name} {rule}, not {text!r}")


def existing_ancestor(path: Path) -> Path:
    """The path itself or its nearest ancestor that exists: where a folder or
    file that a setting names would be made."""
    while not path.exists() and path != path.parent:
        path = path.parent
    return path


def why_it_cannot_be_made(path: Path) -> Optional[str]:
    """Why a file or folder that does not exist yet could not be made at
    ``path`` (the words that follow its name), or None when it could."""
    folder = existing_ancestor(path.parent)
    if not folder.is_dir():
        return f"lies under {shown(folder)}, which is a file, not a folder"
    if not os.access(folder, os.W_OK | os.X_OK):
        return f"cannot be made: {shown(folder)} is not writable"
    return None


def _path(env, name) -> Optional[Path]:
    text = _text(env, name)
    return Path(text).expanduser() if text else None


@dataclass(frozen=True)
class Settings:
    data_home: Path
    db_path: Path
    outbox: Path
    smtp_host: Optional[str] = None
    smtp_port: Optional[int] = None
    smtp_user: Optional[str] = None
    smtp_password: Optional[str] = field(default=None, repr=False)
    smtp_ssl: bool = False
    smtp_timeout: float = 30.0
    to_addr: Optional[str] = None
    table: str = "Roulette"
    speed: float = 1.0
    speak: bool = False
    graph_headless: Optional[bool] = None
    graph_hold: Optional[bool] = None
    graph_png: Optional[Path] = None

    @classmethod
    def from_env(cls, env: Optional[Mapping[str, str]] = None) -> "Settings":
        env = os.environ if env is None else env
        base = _text(env, "XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"),
                                                         ".local", "share")
        home = Path(base) / "borvane"
        return cls(
            data_home=home,
            db_path=_path(env, "BORVANE_DB") or home / "records.sqlite3",
            outbox=_path(env, "BORVANE_OUTBOX") or home / "outbox",
            smtp_host=check_mail_host("BORVANE_SMTP_HOST", _text(env, "BORVANE_SMTP_HOST")),
            smtp_port=_port(env, "BORVANE_SMTP_PORT"),
            smtp_user=check_login("BORVANE_SMTP_USER", _text(env, "BORVANE_SMTP_USER"),
                                  secret=False),
            smtp_password=check_login("BORVANE_SMTP_PASSWORD",
                                      env.get("BORVANE_SMTP_PASSWORD") or None, secret=True),
            smtp_ssl=bool(truth("BORVANE_SMTP_SSL", env.get("BORVANE_SMTP_SSL"))),
            smtp_timeout=_timeout(env, "BORVANE_SMTP_TIMEOUT", 30.0),
            to_addr=_text(env, "BORVANE_TO"),
            table=_text(env, "BORVANE_TABLE") or "Roulette",
            speed=_positive(env, "BORVANE_SPEED", 1.0),
            speak=bool(truth("BORVANE_SPEAK", env.get("BORVANE_SPEAK"))),
            graph_headless=truth("QUORLIN_HEADLESS", env.get("QUORLIN_HEADLESS")),
            graph_hold=truth("QUORLIN_HOLD", env.get("QUORLIN_HOLD")),
            graph_png=_path(env, "QUORLIN_PNG"),
        )


def load() -> Settings:
    """The settings as the environment holds them now."""
    return Settings.from_env()
