"""The e-mail report: composition, the outbox and a real SMTP round trip."""

import email
import os
import shutil
import smtplib
import socket
import ssl
import subprocess
import threading
import time
from email import policy

import pytest

import Borvane
from host.books import mailer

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
                         ("Base unit:", "0.50"), ("Initial balance:", "100.00"),
                         ("Final balance:", "112.50"), ("Goal:", "10.00"),
                         ("Total time:", "00:02:05"), ("Profit:", "+12.50")]:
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


# ----- a server that never finishes: one deadline and a cap for the whole send ------------

@pytest.fixture
def raw_server():
    """A server on 127.0.0.1 that takes one connection and runs ``script``
    on it in a thread; every wait of its own is bounded, so it stops by
    itself.  ``start(script)`` gives the port and ``served()``, which waits
    for the script's end and gives its result."""
    started = []

    def start(script):
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(10)
        result = {}

        def serve():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                result["sent"] = script(conn)

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        started.append((thread, listener))

        def served():
            thread.join(60)
            return result.get("sent")
        return listener.getsockname()[1], served

    yield start
    for thread, listener in started:
        thread.join(60)
        listener.close()


def _send_lines(conn, line: bytes, count: int, pause: float) -> int:
    """Send ``line`` up to ``count`` times; the number sent before the client
    hung up."""
    for sent in range(count):
        try:
            conn.sendall(line)
        except OSError:
            return sent
        if pause:
            time.sleep(pause)
    return count


@pytest.mark.parametrize("line,count,pause,timeout,why", [
    # one greeting line every 0.2 s: each read is well within the timeout
    (b"220-still greeting\r\n", 150, 0.2, 1.0, "the send did not finish within 1 s"),
    # as fast as the socket takes them, 16 MB of them
    (b"220-" + b"x" * 996 + b"\r\n", 16 * 1024, 0, 30.0,
     f"(the server sent more than {64 * 1024} bytes)"),
], ids=["trickled-greeting", "flooded-greeting"])
def test_a_server_that_never_ends_its_greeting_cannot_hold_the_report(
        tmp_path, raw_server, capsys, line, count, pause, timeout, why):
    port, served = raw_server(lambda conn: _send_lines(conn, line, count, pause))
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=timeout))
    delivery = _send()
    (path,) = _outbox(tmp_path)
    assert delivery.via == "outbox" and delivery.where == str(path)
    assert why in delivery.fallback
    assert f"report written to {path} instead" in capsys.readouterr().out
    _check_report(_parse(path.read_bytes()))
    assert served() < count   # the client hung up long before the server was done


@pytest.mark.parametrize("lookup", ["getaddrinfo", "getfqdn"])
def test_a_name_lookup_that_hangs_cannot_hold_the_report(tmp_path, smtp_server, monkeypatch,
                                                          lookup):
    # a resolver that never answers: the lookups wait outside every socket
    # timeout (the server is given its name, so only the client looks one up)
    inbox, port = smtp_server(server_hostname="mail.test")
    released, gave_up = threading.Event(), threading.Event()

    def hangs(*args, **kwargs):
        released.wait(60)
        gave_up.set()
        raise OSError("the resolver gave up")
    monkeypatch.setattr(socket, lookup, hangs)
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=1))
    try:
        delivery = _send()
        # the deadline ended the send, not the resolver's giving up a minute later
        assert not gave_up.is_set()
    finally:
        released.set()
    (path,) = _outbox(tmp_path)
    assert inbox.envelopes == [] and delivery.via == "outbox" and delivery.where == str(path)
    assert "the send did not finish within 1 s" in delivery.fallback
    _check_report(_parse(path.read_bytes()))


# ----- every failure of the send keeps the report, and no secret is printed ------------------

SECRET = "Ünïcødé-pässwörd-€"


def _secret_traces(text: str):
    """Whatever in ``text`` would tell something of SECRET: one of its
    characters beyond ASCII, written or escaped, or a position in it."""
    found = [ch for ch in set(SECRET) if not ch.isascii()
             and (ch in text or ascii(ch)[1:-1] in text)]
    return found + (["position"] if "position" in text else [])


def _unexpected_failure(monkeypatch):
    def broken(self, *args, **kwargs):
        raise RuntimeError("the library failed in a way nobody foresaw")
    monkeypatch.setattr(smtplib.SMTP, "send_message", broken)


@pytest.mark.parametrize("settings,why", [
    (dict(user="player", password=SECRET), "UnicodeEncodeError during the login"),
    (dict(host="a" * 64 + ".example.com"), "UnicodeError"),
    (dict(host="mail\u2028relay.example.com"), "UnicodeError"),
    (dict(timeout=1e10), "OverflowError"),
    ("unexpected", "RuntimeError: the library failed in a way nobody foresaw"),
], ids=["non-ascii-password", "64-char-label", "line-separator-in-host", "huge-timeout",
        "unforeseen-exception"])
def test_every_failure_of_the_send_keeps_the_report(tmp_path, smtp_server, monkeypatch,
                                                     capsys, settings, why):
    from aiosmtpd.smtp import AuthResult

    inbox, port = smtp_server(authenticator=lambda *a: AuthResult(success=True),
                              auth_require_tls=False)
    if settings == "unexpected":
        _unexpected_failure(monkeypatch)
        settings = {}
    values = {"host": "127.0.0.1", "port": port, "timeout": 10, **settings}
    Borvane.configure(mail=mailer.MailSettings(**values))
    delivery = _send()
    (path,) = _outbox(tmp_path)
    assert inbox.envelopes == []
    assert delivery.via == "outbox" and delivery.where == str(path)
    assert why in delivery.fallback
    _check_report(_parse(path.read_bytes()))
    captured = capsys.readouterr()
    assert f"report written to {path} instead" in captured.out
    assert _secret_traces(delivery.fallback + captured.out + captured.err) == []


def test_a_report_accepted_by_the_server_is_not_kept_again_when_goodbye_fails(
        tmp_path, smtp_server, monkeypatch):
    inbox, port = smtp_server()

    def hang_up(self):
        raise smtplib.SMTPServerDisconnected("the server left before QUIT")
    monkeypatch.setattr(smtplib.SMTP, "quit", hang_up)
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=10))
    delivery = _send()
    assert len(inbox.envelopes) == 1
    assert delivery.via == "smtp" and _outbox(tmp_path) == []


# ----- an outbox that cannot take reports ------------------------------------------------------

def _make_file(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("not a folder")


@pytest.mark.parametrize("make,outbox,message", [
    (lambda t: _make_file(t / "box"), "box", "is a file, not a folder"),
    (lambda t: _make_file(t / "box"), "box/reports/today", "lies under"),
    (lambda t: (t / "box").symlink_to(t / "gone"), "box", "is a link to nothing"),
], ids=["a-file", "under-a-file", "broken-link"])
def test_an_outbox_that_cannot_take_reports_is_refused_before_the_run(tmp_path, make, outbox,
                                                                       message):
    from host import settings

    make(tmp_path)
    with pytest.raises(mailer.OutboxError, match=message) as refused:
        Borvane.configure(outbox=tmp_path / outbox)
    assert isinstance(refused.value, settings.SettingsError)
    assert str(tmp_path / outbox) in str(refused.value)
    assert mailer.check_outbox(tmp_path / "box2") == tmp_path / "box2"   # may be made later


def _break_outbox(tmp_path):
    """The outbox was fine before the run and is a file at its end."""
    shutil.rmtree(tmp_path / "outbox", ignore_errors=True)
    (tmp_path / "outbox").write_text("someone put a file here")


@pytest.mark.parametrize("server", [None, "closed-port"])
def test_an_outbox_broken_during_the_run_gives_way_to_the_fallback_outbox(tmp_path, capsys,
                                                                           server):
    if server is not None:
        Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=_free_port(),
                                                   timeout=10))
    _break_outbox(tmp_path)
    delivery = _send()
    fallback = tmp_path / "xdg" / "borvane" / "fallback-outbox"
    (path,) = sorted(fallback.glob("*.eml"))
    assert delivery.via == "outbox" and delivery.where == str(path)
    assert f"the outbox {tmp_path / 'outbox'} cannot be written" in delivery.outbox_problem
    assert (delivery.fallback is None) is (server is None)
    assert f"report written to {path} instead" in capsys.readouterr().out
    _check_report(_parse(path.read_bytes()))


def test_a_report_that_no_folder_takes_is_printed(tmp_path, capsys):
    _break_outbox(tmp_path)
    (tmp_path / "xdg").write_text("the data folder is a file too")
    delivery = _send()
    captured = capsys.readouterr()
    assert delivery.via == "stderr"
    assert "nor the fallback outbox" in delivery.outbox_problem
    assert "report printed on stderr instead" in captured.out
    report = captured.err.split("-----\n", 1)[1].rsplit("-----", 1)[0]
    _check_report(_parse(report.encode()))


# ----- what the mailer prints comes from outside: it is escaped --------------------------------

class _Rude(_Inbox):
    async def handle_DATA(self, server, session, envelope):
        return "554 \x1b]0;owned\x07\x1b[2J go away"


def test_a_servers_reply_cannot_drive_the_terminal(tmp_path, capsys):
    from aiosmtpd.controller import Controller

    controller = Controller(_Rude(), hostname="127.0.0.1", port=_free_port(), ready_timeout=10)
    controller.start()
    try:
        Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=controller.port,
                                                   timeout=10))
        delivery = _send()
    finally:
        controller.stop()
    out = capsys.readouterr().out
    assert "\x1b" not in out and "\x07" not in out and "\x1b" not in delivery.describe()
    assert "554 \\x1b]0;owned\\x07\\x1b[2J go away" in out


def test_tls_from_the_start_when_asked(smtp_server, tls_files):
    """BORVANE_SMTP_SSL: the connection is TLS before the greeting."""
    inbox, port = smtp_server(server_hostname="127.0.0.1", ssl_context=tls_files)
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, use_ssl=True,
                                               timeout=10))
    delivery = _send()
    assert len(inbox.envelopes) == 1 and delivery.via == "smtp"


def test_a_report_tells_amounts_alike_and_no_result_the_ledger_denies(tmp_path, active):
    # the table settled nothing, so a final balance of 112.50 is not what happened there
    _send()
    (path,) = _outbox(tmp_path)
    msg = _parse(path.read_bytes())
    assert msg["Subject"].endswith("Won (disputed: the strategy's books disagree with the "
                                   "table's ledger)")
    body = dict(line.split(": ", 1) for line in msg.get_content().splitlines() if ": " in line)
    assert {k: body[k].strip() for k in ("Base unit", "Initial balance", "Final balance",
                                         "Goal", "Profit")} == {
        "Base unit": "0.50", "Initial balance": "100.00", "Final balance": "112.50",
        "Goal": "10.00", "Profit": "+12.50"}


# ----- a send stopped by Ctrl-C ---------------------------------------------------------------

@pytest.mark.parametrize("step,sent", [("send_message", False), ("quit", True)],
                         ids=["before-the-server-took-it", "after-the-server-took-it"])
def test_a_send_stopped_by_ctrl_c_keeps_the_report_unless_the_server_took_it(
        tmp_path, smtp_server, monkeypatch, capsys, step, sent):
    inbox, port = smtp_server()
    original = getattr(smtplib.SMTP, step)

    def stopped(self, *args, **kwargs):
        if sent:
            original(self, *args, **kwargs)
        raise KeyboardInterrupt
    monkeypatch.setattr(smtplib.SMTP, step, stopped)
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=port, timeout=10))
    with pytest.raises(KeyboardInterrupt):
        _send()
    delivery = Borvane.last_report()
    out = capsys.readouterr().out
    assert len(inbox.envelopes) == int(sent)
    if sent:
        assert _outbox(tmp_path) == [] and delivery.via == "smtp"
        assert f"report sent to player@example.com through 127.0.0.1:{port}" in out
    else:
        (path,) = _outbox(tmp_path)
        _check_report(_parse(path.read_bytes()))
        assert delivery.via == "outbox" and delivery.where == str(path)
        assert (f"the mail server 127.0.0.1:{port} was stopped (KeyboardInterrupt)"
                in delivery.fallback)
        assert f"report written to {path} instead" in out


@pytest.mark.parametrize("field", ["casino", "table_name", "total_time", "currency"])
def test_a_value_utf8_cannot_hold_still_makes_a_report(tmp_path, field):
    """A casino name typed in Latin-1 on a UTF-8 command line reaches the
    report as a lone surrogate; the report is made with the replacement
    character there instead of being lost."""
    delivery = _send(**{field: REPORT[field] + "\udce9"})
    (path,) = _outbox(tmp_path)
    assert delivery.where == str(path)
    msg = _parse(path.read_bytes())
    assert REPORT[field] + "\ufffd" in msg["Subject"] + msg.get_content()
