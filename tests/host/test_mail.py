"""The e-mail report: composition, the outbox and a real SMTP round trip."""

import email
import os
import shutil
import socket
import ssl
import subprocess
from email import policy

import pytest

import Borvane
from host import mailer

REPORT = dict(casino="Sim Casino", table_name="Roulette", to_addr="player@example.com",
              result="Won", currency="USD", base_unit=0.5, initial_balance=100.0,
              balance=112.5, goal=10.0, total_time="00:02:05", strategy_name="Tessaro")
SENDER = "support@example.org"


def _send(**changes):
    values = {**REPORT, **changes}
    from_addr = values.pop("from_addr", SENDER)
    return Borvane.send_email(*values.values(), from_addr=from_addr)


def _outbox(tmp_path):
    folder = tmp_path / "outbox"
    return sorted(folder.glob("*.eml")) if folder.exists() else []


def _parse(raw: bytes):
    return email.message_from_bytes(raw, policy=policy.default)


def _check_report(msg, **changes):
    values = {**REPORT, **changes}
    assert msg["To"] == values["to_addr"]
    assert msg["From"] == SENDER
    assert msg["Subject"] == "Tessaro run on Roulette (Sim Casino): " + values["result"]
    body = msg.get_content()
    for label, value in [("Casino:", "Sim Casino"), ("Table:", "Roulette"),
                         ("Result:", values["result"]), ("Currency:", "USD"),
                         ("Base unit:", "0.5"), ("Initial balance:", "100.0"),
                         ("Final balance:", "112.5"), ("Goal:", "10.0"),
                         ("Total time:", "00:02:05"), ("Profit:", "12.5")]:
        assert any(line.startswith(label) and line.endswith(" " + value)
                   for line in body.splitlines()), (label, body)


def test_without_a_server_the_report_goes_to_the_outbox(tmp_path, capsys):
    delivery = _send()
    (path,) = _outbox(tmp_path)
    assert delivery.via == "outbox" and delivery.where == str(path)
    assert str(path) in capsys.readouterr().out
    _check_report(_parse(path.read_bytes()))


@pytest.mark.parametrize("field", ["casino", "table_name", "result", "strategy_name",
                                   "to_addr", "from_addr"])
@pytest.mark.parametrize("evil", ["\r\nBcc: victim@example.net",
                                  "\nX-Injected: yes", "\rSubject: other",
                                  "\u2028Bcc: victim@example.net"])
def test_header_injection_is_refused(tmp_path, field, evil):
    base = SENDER if field == "from_addr" else REPORT[field]
    with pytest.raises(mailer.HeaderError):
        _send(**{field: base + evil})
    assert _outbox(tmp_path) == []


@pytest.mark.parametrize("address", [
    "player", "player@", "@example.com", "two@example.com, three@example.com",
    "Name <player@example.com>", "pla yer@example.com", "player@exa_mple.com",
    ".player@example.com", "pl..ayer@example.com", "",
])
def test_recipient_must_be_one_plain_address(tmp_path, address):
    with pytest.raises(mailer.HeaderError, match="recipient"):
        _send(to_addr=address)
    assert _outbox(tmp_path) == []


def test_body_values_cannot_make_headers(tmp_path):
    """Line breaks are refused only where they would reach a header: a
    currency or time text with a blank line stays in the body."""
    _send(currency="USD\n\nBcc: victim@example.net")
    msg = _parse(_outbox(tmp_path)[0].read_bytes())
    assert msg["Bcc"] is None
    assert "Bcc: victim@example.net" in msg.get_content()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Inbox:
    def __init__(self):
        self.envelopes = []

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.append(envelope)
        return "250 OK"


@pytest.fixture
def smtp_server():
    from aiosmtpd.controller import Controller

    def start(**kwargs):
        inbox = _Inbox()
        controller = Controller(inbox, hostname="127.0.0.1", port=_free_port(),
                                ready_timeout=10, **kwargs)
        controller.start()
        servers.append(controller)
        return inbox, controller.port

    servers = []
    yield start
    for controller in servers:
        controller.stop()


def test_report_arrives_at_an_smtp_server(tmp_path, smtp_server, capsys):
    inbox, port = smtp_server()
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=10))
    delivery = _send(result="Table Limit")
    (envelope,) = inbox.envelopes
    assert envelope.rcpt_tos == ["player@example.com"]
    assert envelope.mail_from == SENDER
    _check_report(_parse(envelope.content), result="Table Limit")
    assert delivery.via == "smtp" and delivery.where == f"127.0.0.1:{port}"
    assert f"127.0.0.1:{port}" in capsys.readouterr().out
    assert _outbox(tmp_path) == []


def test_server_settings_come_from_the_environment(monkeypatch, smtp_server):
    inbox, port = smtp_server()
    monkeypatch.setenv("BORVANE_SMTP_HOST", "127.0.0.1")
    monkeypatch.setenv("BORVANE_SMTP_PORT", str(port))
    _send()
    assert len(inbox.envelopes) == 1


@pytest.fixture
def tls_files(tmp_path, monkeypatch):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is needed to make a test certificate")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", str(key), "-out", str(cert), "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True, timeout=60,
                   env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
    monkeypatch.setenv("SSL_CERT_FILE", str(cert))   # the client trusts it
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


def test_starttls_and_login_when_the_server_offers_them(smtp_server, tls_files, capsys):
    from aiosmtpd.smtp import AuthResult

    seen = []

    def authenticator(server, session, envelope, mechanism, auth_data):
        seen.append((session.ssl is not None, auth_data.login, auth_data.password))
        return AuthResult(success=True)

    inbox, port = smtp_server(tls_context=tls_files, require_starttls=True,
                              authenticator=authenticator, auth_require_tls=True)
    settings = mailer.MailSettings(host="127.0.0.1", port=port, user="player",
                                   password="s3cret-pw", timeout=10)
    Borvane.configure(mail=settings)
    _send()
    assert len(inbox.envelopes) == 1
    assert seen == [(True, b"player", b"s3cret-pw")]
    assert "s3cret-pw" not in capsys.readouterr().out
    assert "s3cret-pw" not in repr(settings) and "s3cret-pw" not in str(settings)


class _Refusing(_Inbox):
    async def handle_DATA(self, server, session, envelope):
        return "554 5.7.1 relaying denied"


@pytest.mark.parametrize("server,why", [
    ("closed-port", "did not take the report (ConnectionRefusedError"),
    ("refuses", "did not take the report (it answered 554 5.7.1 relaying denied)"),
])
def test_a_server_that_fails_leaves_the_report_in_the_outbox(tmp_path, capsys, server, why):
    from aiosmtpd.controller import Controller

    controller = None
    if server == "closed-port":
        port = _free_port()
    else:
        controller = Controller(_Refusing(), hostname="127.0.0.1", port=_free_port(),
                                ready_timeout=10)
        controller.start()
        port = controller.port
    try:
        Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=10))
        delivery = _send()
    finally:
        if controller is not None:
            controller.stop()
    (path,) = _outbox(tmp_path)
    assert delivery.via == "outbox" and delivery.where == str(path)
    assert why in delivery.fallback and f"127.0.0.1:{port}" in delivery.fallback
    assert f"report written to {path} instead" in capsys.readouterr().out
    _check_report(_parse(path.read_bytes()))


@pytest.mark.parametrize("host,loopback", [
    ("localhost", True), ("127.0.0.1", True), ("127.8.9.10", True), ("::1", True),
    ("192.168.1.20", False), ("10.0.0.1", False), ("mail.example.com", False),
    ("localhost.example.com", False),
])
def test_which_servers_count_as_this_machine(host, loopback):
    assert mailer._is_loopback(host) is loopback


def test_credentials_never_go_to_a_remote_server_without_tls(
        tmp_path, smtp_server, monkeypatch, capsys):
    """A server elsewhere that offers no STARTTLS gets no login and no
    message; the report is kept in the outbox with the reason."""
    from aiosmtpd.smtp import AuthResult

    attempts = []

    def authenticator(server, session, envelope, mechanism, auth_data):
        attempts.append(auth_data)
        return AuthResult(success=True)

    inbox, port = smtp_server(authenticator=authenticator, auth_require_tls=False)
    # the test server is on this machine; the guard must treat it as remote
    monkeypatch.setattr(mailer, "_is_loopback", lambda host: False)
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, user="player",
                                               password="s3cret-pw", timeout=10))
    delivery = _send()
    assert attempts == [] and inbox.envelopes == []
    (path,) = _outbox(tmp_path)
    assert delivery.where == str(path)
    assert "127.0.0.1 offers no TLS; credentials are not sent in clear" in delivery.fallback
    out = capsys.readouterr().out
    assert "offers no TLS" in out and "s3cret-pw" not in out
    assert b"s3cret-pw" not in path.read_bytes()
