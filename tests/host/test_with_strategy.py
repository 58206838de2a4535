"""The strategy module playing at the simulated table through the host."""

import email
import os
import socket
from email import policy

import pytest

import Borvane
import Quorlin
from host.books import mailer
from host.table import simtable

pytestmark = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")


CLICK_CASES = [(name, section) for group in (1, 2, 3) for name in simtable.TABLE_GROUPS[group]
               for section in ("tier", "orphelins", "voisins")]


@pytest.mark.parametrize("name,section", CLICK_CASES)
def test_section_clicks_of_the_strategy_land_on_the_tables_spots(tessaro, vclock, name, section):
    t = simtable.SimTable(name, clock=vclock)
    Borvane.configure(table=t, click_real=True)
    assert Borvane.can_I_bet("c", name)
    Borvane.click_at_base_unit("c", name, "USD", 0.5, 0, 0, 1)
    tessaro.click_on_section("c", name, section)
    assert [e.detail["section"] for e in t.events_of("click")] == [section]
    assert t.ledger[1].staked == 50 * simtable.CHIPS_PER_CLICK[section]


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def inbox():
    from aiosmtpd.controller import Controller

    class Inbox:
        envelopes = []

        async def handle_DATA(self, server, session, envelope):
            self.envelopes.append(envelope)
            return "250 OK"

    box = Inbox()
    controller = Controller(box, hostname="127.0.0.1", port=_free_port(), ready_timeout=10)
    controller.start()
    Borvane.configure(mail=mailer.MailSettings(host="127.0.0.1", port=controller.port,
                                               timeout=10))
    yield box.envelopes
    controller.stop()


TABLES = ["Roulette", "Instant Roulette", "Pragmatic Roulette Classic", "StakeUs Roulette",
          "Live88 Roulette 1"]
RUNS = [(name, 10 * i + seed, seed % 2 == 0) for i, name in enumerate(TABLES) for seed in range(8)]


@pytest.mark.parametrize("name,seed,live", RUNS)
def test_a_live_run_agrees_with_the_tables_ledger(tessaro, monkeypatch, vclock, inbox,
                                                  name, seed, live):
    t = simtable.SimTable(name, seed=seed, clock=vclock)
    Borvane.configure(table=t, click_real=True)
    monkeypatch.setattr(tessaro, "time", vclock)
    tessaro.Tessaro_Strategy("Sim Casino", name, "USD", 0.5, 100, 10, 50, 1,
                             "player@example.com", 1, live)
    run = Borvane.records_db().last_run()
    final = run["balance"]
    assert t.books_agree(100, final)
    assert t.refused == 0 and t.pending_cents() == 0
    assert run["spins"] == list(range(t.last_spin + 1))   # one pass, one spin
    assert run["balances"][0] == 100 and run["balances"][-1] == final
    assert run["record"][1:8] == ["Sim Casino", "Tessaro", 0.5, 100, 10, final, run["outcome"]]
    (envelope,) = inbox
    msg = email.message_from_bytes(envelope.content, policy=policy.default)
    assert msg["To"] == "player@example.com"
    assert msg["Subject"].endswith(f"(Sim Casino): {run['outcome']}")
    assert ["Final", "balance:", f"{final:,.2f}"] in [line.split() for line in
                                                  msg.get_content().splitlines()]
    graphs = [g for g in Quorlin.windows if g.calls[-1][0] == "run"]
    assert bool(graphs) is live
