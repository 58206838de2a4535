"""The host's settings: one reading of the environment, one meaning per flag."""

import pytest

from host import settings


@pytest.mark.parametrize("text,value", [
    ("1", True), ("true", True), ("Yes", True), ("ON", True), (" on ", True),
    ("0", False), ("false", False), ("no", False), ("Off", False),
    ("", None), ("  ", None), (None, None),
])
def test_one_flag_parser(text, value):
    assert settings.truth("X", text) is value


@pytest.mark.parametrize("text", ["maybe", "2", "enabled"])
def test_a_flag_that_means_nothing_is_refused(text):
    with pytest.raises(settings.SettingsError, match=f"X must be a flag .*not '{text}'"):
        settings.truth("X", text)


def test_every_flag_reads_alike():
    on = settings.Settings.from_env({"QUORLIN_HEADLESS": "on", "QUORLIN_HOLD": "on",
                                     "BORVANE_SPEAK": "on", "BORVANE_SMTP_SSL": "on"})
    assert (on.graph_headless, on.graph_hold, on.speak, on.smtp_ssl) == (True,) * 4


def test_places_and_defaults(tmp_path):
    s = settings.Settings.from_env({"HOME": str(tmp_path), "XDG_DATA_HOME": str(tmp_path)})
    assert s.db_path == tmp_path / "borvane" / "records.sqlite3"
    assert s.outbox == tmp_path / "borvane" / "outbox"
    assert (s.smtp_host, s.smtp_port, s.smtp_timeout, s.speed) == (None, None, 30.0, 1.0)
    s = settings.Settings.from_env({"XDG_DATA_HOME": str(tmp_path), "BORVANE_DB": "~/r.db",
                                    "BORVANE_SMTP_PORT": "2525", "BORVANE_SPEED": "8"})
    assert s.db_path.name == "r.db" and not str(s.db_path).startswith("~")
    assert (s.smtp_port, s.speed) == (2525, 8.0)


@pytest.mark.parametrize("name,text,message", [
    ("BORVANE_SMTP_PORT", "0", "a port number from 1 to 65535"),
    ("BORVANE_SMTP_PORT", "70000", "a port number from 1 to 65535"),
    ("BORVANE_SMTP_TIMEOUT", "-1", "a positive number"),
    ("BORVANE_SPEED", "fast", "a positive number"),
    ("BORVANE_SPEED", "nan", "a positive number"),
])
def test_values_the_host_cannot_use_are_named(name, text, message):
    with pytest.raises(settings.SettingsError, match=f"{name} must be {message}"):
        settings.Settings.from_env({name: text})
