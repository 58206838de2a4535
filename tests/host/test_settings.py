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


SECRET = "Ünïcødé-pässwörd-€"


@pytest.mark.parametrize("name,text,message", [
    ("BORVANE_SMTP_TIMEOUT", "1e10", "at most 3600 seconds"),
    ("BORVANE_SMTP_TIMEOUT", "3601", "at most 3600 seconds"),
    ("BORVANE_SMTP_HOST", "a" * 64 + ".example.com", "a host name"),
    ("BORVANE_SMTP_HOST", "mail\u2028relay.example.com", "a host name"),
    ("BORVANE_SMTP_HOST", "mail..example.com", "a host name"),
    ("BORVANE_SMTP_HOST", "mail.example.com\x1b[2J", "a host name"),
    ("BORVANE_SMTP_HOST", ("abcdefgh." * 29) + "com", "a host name"),
    ("BORVANE_SMTP_HOST", "mail\n.example.com", "a host name"),
    ("BORVANE_SMTP_HOST", "mail.example.com\n.", "a host name"),
    ("BORVANE_SMTP_USER", "jörg", "ASCII text without NUL"),
    ("BORVANE_SMTP_PASSWORD", SECRET, "ASCII text without NUL"),
    ("BORVANE_SMTP_PASSWORD", "pass\0word", "ASCII text without NUL"),
])
def test_mail_settings_that_cannot_work_are_refused_when_read(name, text, message):
    with pytest.raises(settings.SettingsError, match=f"{name} must be {message}") as refused:
        settings.Settings.from_env({name: text})
    shown = str(refused.value)
    assert shown.isprintable()
    if name == "BORVANE_SMTP_PASSWORD":
        # not one character of the secret, nor where the trouble is in it
        assert "not shown" in shown and "position" not in shown
        assert text not in shown and repr(text)[1:-1] not in shown
        assert not any(ch in shown or ascii(ch)[1:-1] in shown
                       for ch in text if not ch.isascii() or not ch.isprintable())


@pytest.mark.parametrize("env,expected", [
    ({"BORVANE_SMTP_HOST": "mail.example.com"}, ("mail.example.com", None, None, 30.0)),
    ({"BORVANE_SMTP_HOST": "bücher.example"}, ("bücher.example", None, None, 30.0)),
    ({"BORVANE_SMTP_HOST": "[::1]"}, ("::1", None, None, 30.0)),
    ({"BORVANE_SMTP_HOST": "127.0.0.1", "BORVANE_SMTP_TIMEOUT": "3600"},
     ("127.0.0.1", None, None, 3600.0)),
    ({"BORVANE_SMTP_USER": "player@example.com", "BORVANE_SMTP_PASSWORD": "p4$$ w0rd!~"},
     (None, "player@example.com", "p4$$ w0rd!~", 30.0)),
])
def test_mail_settings_that_work_are_taken(env, expected):
    s = settings.Settings.from_env(env)
    assert (s.smtp_host, s.smtp_user, s.smtp_password, s.smtp_timeout) == expected


@pytest.mark.parametrize("options", [
    ("--no-click", "--virtual-clock", "--no-live-stats"),
    ("--no-click", "--virtual-clock"),
], ids=["no-graph", "graph"])
def test_a_run_reads_the_environment_once_and_keeps_what_it_read(monkeypatch, play_command,
                                                                   options):
    """A variable changed while the run plays changes nothing of the run:
    the report still goes to the outbox, not to the server named midway."""
    reads = []
    real = settings.load

    def load():
        reads.append(real())
        # once read, the environment names a server that cannot be reached
        monkeypatch.setenv("BORVANE_SMTP_HOST", "mail.invalid")
        return reads[-1]

    monkeypatch.setattr(settings, "load", load)
    code, out, err = play_command(*options)
    assert code == 0, err
    assert len(reads) == 1
    assert any(line.startswith("[Borvane] no mail server set; report written to")
               for line in out), out
