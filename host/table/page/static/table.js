// The simulated table's page. It draws what the host publishes (the host
// owns the table and its clock; the page never changes either) and reports
// every real click it receives, with the spot its drawing has under the
// pointer. Only clicks that the browser itself delivered (isTrusted) count.
"use strict";

const NS = "http://www.w3.org/2000/svg";
const RED = new Set([1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]);
const PHASES = {"light": "GETTING READY", "betting": "PLACE YOUR BETS",
                "no more bets": "NO MORE BETS",
                "closed": "TABLE CLOSED"};
const LABELS = {"tier": "TIER", "orphelins": "ORPH", "voisins": "VOIS"};

const svg = document.getElementById("table");
let layout = null;      // what is drawn: the host's layout of the table
let parts = {};         // the drawn shapes that change with the state
let counts = {};        // clicks received per spot since the drawing was made
let seq = 0;
let moved = null;       // where this drawing first saw the real pointer move

function el(name, attrs, parent, text) {
  const node = document.createElementNS(NS, name);
  for (const [key, value] of Object.entries(attrs || {})) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  if (parent) parent.appendChild(node);
  return node;
}

// the reference screen's points, scaled to this screen as the strategy scales them
const X = (x) => x * layout.screen[0] / layout.reference[0];
const Y = (y) => y * layout.screen[1] / layout.reference[1];
const K = () => Math.min(layout.screen[0] / layout.reference[0],
                         layout.screen[1] / layout.reference[1]);

function money(cents) {
  return (cents / 100).toLocaleString("en-US", {minimumFractionDigits: 2,
                                                maximumFractionDigits: 2});
}

function colour(n) { return n === 0 ? "green" : (RED.has(n) ? "red" : "black"); }

// ----- the drawing of one table ------------------------------------------------------

function draw(newLayout) {
  layout = newLayout;
  counts = {};
  moved = null;
  parts = {spots: {}};
  const [w, h] = layout.screen;
  svg.setAttribute("width", w);
  svg.setAttribute("height", h);
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  svg.replaceChildren();
  el("rect", {x: 0, y: 0, width: w, height: h, class: "felt"}, svg);
  drawPanel();
  drawTrack();
  for (const spot of layout.spots) drawSpot(spot);
  parts.placed = el("g", {}, svg);
  parts.marks = el("g", {}, svg);
  reportReady();
}

function drawTrack() {
  const sections = layout.spots.filter((s) => s.kind === "section");
  const half = sections[0].half;
  const xs = sections.map((s) => X(s.x)), ys = sections.map((s) => Y(s.y));
  const padX = X(half) * 1.8, padY = Y(half) * 1.8;
  const x0 = Math.min(...xs) - padX, x1 = Math.max(...xs) + padX;
  const y0 = Math.min(...ys) - padY, y1 = Math.max(...ys) + padY;
  const r = Math.min(x1 - x0, y1 - y0) / 2;
  el("rect", {x: x0, y: y0, width: x1 - x0, height: y1 - y0, rx: r, ry: r, class: "track"},
     svg);
  const k = K();
  // a track that runs up and down stands beside the panel: its label goes on top
  const upright = y1 - y0 > x1 - x0;
  el("text", upright ? {x: (x0 + x1) / 2, y: y0 - 10 * k, class: "label", "font-size": 12 * k}
                     : {x: x0 - 8 * k, y: (y0 + y1) / 2, class: "label end",
                        "font-size": 12 * k}, svg, "RACETRACK");
}

function drawSpot(spot) {
  const cx = X(spot.x), cy = Y(spot.y), hx = X(spot.half), hy = Y(spot.half);
  const k = K();
  const attrs = {x: cx - hx, y: cy - hy, width: 2 * hx, height: 2 * hy,
                 "data-spot": spot.id};
  if (spot.kind === "section") {
    const box = el("rect", {...attrs, rx: 4 * k, class: "spot section"}, svg);
    el("text", {x: cx, y: cy, class: "label", "font-size": 11 * k}, svg,
       LABELS[spot.id] || spot.id);
    parts.spots[spot.id] = box;
  } else {
    const box = el("rect", {...attrs, rx: hx, ry: hy, class: "spot chip " + chipColour(spot)},
                   svg);
    el("text", {x: cx, y: cy, class: "chiplabel", "font-size": 11 * k}, svg, spot.label);
    parts.spots[spot.id] = box;
  }
}

function chipColour(spot) {
  const order = layout.spots.filter((s) => s.kind === "chip").indexOf(spot);
  return ["c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"][order % 10];
}

function drawPanel() {
  const k = K();
  const [px, py, pw, ph] = layout.panel;
  const x = X(px), y = Y(py), w = X(pw), h = Y(ph);
  el("rect", {x, y, width: w, height: h, rx: 12 * k, class: "panel"}, svg);
  const panel = el("g", {class: "in-panel"}, svg);
  fit(el("text", {x: x + 20 * k, y: y + 34 * k, class: "title", "font-size": 24 * k}, panel,
         `${layout.table} \u00b7 ${layout.currency}`), w - 40 * k);
  parts.phase = el("text", {x: x + 20 * k, y: y + 70 * k, "font-size": 22 * k}, panel, "");
  parts.clock = el("text", {x: x + 20 * k, y: y + 96 * k, class: "text",
                            "font-size": 14 * k}, panel, "");
  parts.next = el("text", {x: x + 20 * k, y: y + 116 * k, class: "text",
                           "font-size": 14 * k}, panel, "");
  // the winning number, the wheel and its ball
  const nx = x + 80 * k, ny = y + 200 * k;
  parts.numberDisc = el("circle", {cx: nx, cy: ny, r: 52 * k, class: "green"}, panel);
  parts.number = el("text", {x: nx, y: ny, class: "label", "font-size": 46 * k}, panel, "");
  el("text", {x: nx, y: ny + 70 * k, class: "label", "font-size": 12 * k}, panel,
     "WINNING NUMBER");
  drawWheel(x + 290 * k, y + 255 * k, 115 * k, panel);
  // the last numbers, newest first
  el("text", {x: x + 20 * k, y: y + 400 * k, class: "text", "font-size": 14 * k}, panel,
     "last numbers (newest first)");
  parts.last = el("g", {}, panel);
  parts.lastAt = [x + 36 * k, y + 433 * k];
  // the table's own books of this player, in the panel's right part: lines
  // that an amount of any size would push past the border are made smaller
  const bx = x + 470 * k;
  parts.booksWidth = x + w - 20 * k - bx;
  parts.balance = el("text", {x: bx, y: y + 70 * k, class: "title", "font-size": 22 * k},
                     panel, "");
  parts.books = [96, 114].map((dy) => el("text", {x: bx, y: y + dy * k, class: "text",
                                                  "font-size": 13 * k}, panel, ""));
  parts.faults = el("text", {x: bx, y: y + 132 * k, class: "text", "font-size": 13 * k},
                    panel, "");
  parts.ledger = el("g", {class: "ledger"}, panel);
  parts.ledgerAt = [bx, y + 160 * k];
  parts.selected = el("text", {x: x + 20 * k, y: y + h - 20 * k, class: "text",
                               "font-size": 14 * k}, panel, "");
}

// A text as it is drawn, or smaller where it would be wider than `width`.
function fit(node, width, size) {
  const wanted = size || Number(node.getAttribute("font-size"));
  node.setAttribute("font-size", wanted);
  const drawn = node.getComputedTextLength();
  if (drawn > width) node.setAttribute("font-size", wanted * width / drawn);
  return node;
}

function drawWheel(cx, cy, r, parent) {
  const k = K();
  parts.pockets = {};
  const step = 2 * Math.PI / layout.wheel.length;
  layout.wheel.forEach((n, i) => {
    const a0 = i * step - Math.PI / 2 - step / 2, a1 = a0 + step;
    const p = (a, rr) => `${cx + rr * Math.cos(a)},${cy + rr * Math.sin(a)}`;
    const inner = r * 0.68;
    const d = `M${p(a0, inner)} L${p(a0, r)} A${r},${r} 0 0 1 ${p(a1, r)} ` +
              `L${p(a1, inner)} A${inner},${inner} 0 0 0 ${p(a0, inner)} Z`;
    parts.pockets[n] = el("path", {d, class: "pocket " + colour(n)}, parent);
    const mid = (a0 + a1) / 2;
    el("text", {x: cx + r * 0.84 * Math.cos(mid), y: cy + r * 0.84 * Math.sin(mid),
                class: "label", "font-size": 8 * k}, parent, String(n));
  });
  el("circle", {cx, cy, r: r * 0.66, class: "green"}, parent);
  parts.orbit = el("g", {}, parent);
  parts.orbit.style.transformOrigin = `${cx}px ${cy}px`;
  parts.ball = el("circle", {cx, cy: cy - r * 0.6, r: 6 * k, class: "ball"}, parts.orbit);
  parts.wheelAt = [cx, cy, r];
}

// ----- the state -----------------------------------------------------------------

function render(state) {
  if (!layout || state.layout.id !== layout.id) draw(state.layout);
  const k = K();
  parts.phase.textContent = PHASES[state.phase] || state.phase;
  parts.phase.setAttribute("class", "phase-" + state.phase.replace(/ /g, "-"));
  parts.clock.textContent = `spin ${state.spin} \u00b7 table time ${state.now.toFixed(1)} s`;
  parts.next.textContent =
      (state.ends_at === null ? "" : `next phase at ${state.ends_at.toFixed(1)} s`) +
      (state.phase === "no more bets" ? " \u00b7 the ball is spinning" : "");
  parts.number.textContent = String(state.shown);
  parts.numberDisc.setAttribute("class", colour(state.shown));
  for (const [n, pocket] of Object.entries(parts.pockets)) {
    pocket.classList.toggle("hit", Number(n) === state.shown);
  }
  placeBall(state);
  parts.last.replaceChildren();
  const [lx, ly] = parts.lastAt;
  state.last.forEach((n, i) => {
    el("circle", {cx: lx + i * 34 * k, cy: ly, r: 14 * k, class: colour(n)}, parts.last);
    el("text", {x: lx + i * 34 * k, y: ly, class: "label", "font-size": 12 * k}, parts.last,
       String(n));
  });
  const net = state.paid - state.staked;
  const width = parts.booksWidth;
  parts.balance.textContent = `balance ${money(state.balance)} ${state.currency}`;
  parts.books[0].textContent = `start ${money(state.initial)} \u00b7 net ` +
      `${net >= 0 ? "+" : "-"}${money(Math.abs(net))}`;
  parts.books[1].textContent = `staked ${money(state.staked)} \u00b7 paid ${money(state.paid)}`;
  parts.faults.textContent = `bets settled ${state.bets_settled} \u00b7 missed clicks ` +
      `${state.missed} \u00b7 refused bets ${state.refused}`;
  fit(parts.balance, width, 22 * k);
  for (const line of [...parts.books, parts.faults]) fit(line, width, 13 * k);
  drawLedger(state, k);
  drawPlaced(state, k);
  for (const [id, box] of Object.entries(parts.spots)) {
    box.classList.toggle("selected", id === `chip:${state.selected_chip}`);
    box.classList.toggle("bet", id in state.placed);
  }
  const chip = layout.spots.find((s) => s.id === `chip:${state.selected_chip}`);
  parts.selected.textContent = chip ? `chip selected: ${chip.label}` : "no chip selected";
}

function placeBall(state) {
  const [cx, cy, r] = parts.wheelAt;
  const i = layout.wheel.indexOf(state.shown);
  const a = i * 2 * Math.PI / layout.wheel.length - Math.PI / 2;
  parts.ball.setAttribute("cx", cx + r * 0.6 * Math.cos(a));
  parts.ball.setAttribute("cy", cy + r * 0.6 * Math.sin(a));
  parts.orbit.classList.toggle("spinning", state.phase === "no more bets");
}

// The ledger's rows, newest first, under a heading, in columns as wide as
// their widest cell, so that an amount of any size keeps them in line; the
// rows left out are counted under the last.
function drawLedger(state, k) {
  parts.ledger.replaceChildren();
  const [lx, ly] = parts.ledgerAt;
  const rows = state.ledger.slice().reverse().map((row) => ({
    cells: [String(row.spin), String(row.number), row.sections.join("+") || "-",
            money(row.staked), money(row.paid)],
    tail: row.missed ? `  missed ${row.missed}` : "", won: row.paid > 0}));
  const head = ["LEDGER spin", "number", "section", "stake", "paid"];
  const widths = head.map((name, i) => Math.max(name.length,
                                                ...rows.map((r) => r.cells[i].length)));
  const line = (cells) => cells.map((c, i) => i === 2 ? c.padEnd(widths[i])
                                                      : c.padStart(widths[i])).join("  ");
  const lines = [{text: line(head), cls: "title"}, ...rows.map((r) => (
      {text: line(r.cells) + r.tail, cls: r.won ? "won" : "lost"}))];
  if (state.ledger_earlier > 0) {
    lines.push({text: `\u2026 ${state.ledger_earlier} earlier`, cls: "text"});
  }
  const nodes = lines.map((l, i) => el("text", {
      x: lx, y: ly + (i === 0 ? 0 : 4 + 22 * i) * k, class: l.cls, "font-size": 12 * k,
      "font-family": "DejaVu Sans Mono, monospace"}, parts.ledger, l.text));
  // one size for all the rows, so that their columns stay in line
  const widest = Math.max(...nodes.map((n) => n.getComputedTextLength()));
  if (widest > parts.booksWidth) {
    for (const n of nodes) n.setAttribute("font-size", 12 * k * parts.booksWidth / widest);
  }
}

function drawPlaced(state, k) {
  parts.placed.replaceChildren();
  const vertical = layout.group === 3;
  for (const [section, chips] of Object.entries(state.placed)) {
    const spot = layout.spots.find((s) => s.id === section);
    // a coin beside the spot, outside the racetrack, and a line a chip value
    const cx = vertical ? X(spot.x) - X(spot.half) * 3.4 : X(spot.x);
    const cy = vertical ? Y(spot.y) : Y(spot.y) - Y(spot.half) * 3.0;
    el("circle", {cx, cy, r: 10 * k, class: "coin"}, parts.placed);
    // the chip as the selector labels it (5k, 0.1): short at any amount
    Object.entries(chips).forEach(([cents, n], i) => {
      const chip = layout.spots.find((s) => s.id === `chip:${cents}`);
      el("text", {x: cx, y: cy - (14 + 14 * i) * k, class: "label", "font-size": 11 * k},
         parts.placed, `${chip ? chip.label : money(Number(cents))} \u00d7 ${n}`);
    });
  }
}

// ----- what the page reports ----------------------------------------------------------

function post(what, body) {
  return fetch(what, {method: "POST", headers: {"Content-Type": "application/json"},
                      body: JSON.stringify(body)}).catch(() => null);
}

function reportReady() {
  if (!layout) return;
  post("ready", {layout: layout.id, inner: [window.innerWidth, window.innerHeight],
                 origin: [window.screenX, window.screenY], ratio: window.devicePixelRatio,
                 moved});
}

// A cross where a click landed: at the pointer for a click on no spot, and
// for one on a spot just above the spot's box, over the pointer's column,
// so that it never covers the spot's label.
function mark(x, y, box) {
  const k = K(), d = 5 * k;
  const g = el("g", {class: box ? "mark" : "mark missed"}, parts.marks);
  if (box) y = box.top - d - 3 * k;
  el("line", {x1: x - d, y1: y - d, x2: x + d, y2: y + d}, g);
  el("line", {x1: x - d, y1: y + d, x2: x + d, y2: y - d}, g);
  while (parts.marks.childNodes.length > 6) parts.marks.firstChild.remove();
}

document.addEventListener("click", (event) => {
  if (!event.isTrusted || !layout) return;   // a click made by a script is no click
  const target = event.target instanceof Element ? event.target.closest("[data-spot]") : null;
  const spot = target ? target.getAttribute("data-spot") : null;
  counts[spot || "none"] = (counts[spot || "none"] || 0) + 1;
  let centre = null, box = null;
  if (target) {
    box = target.getBoundingClientRect();
    centre = [box.left + box.width / 2, box.top + box.height / 2];
  }
  mark(event.clientX, event.clientY, box);
  post("click", {seq: ++seq, layout: layout.id, x: event.clientX, y: event.clientY,
                 sx: event.screenX, sy: event.screenY, button: event.button, spot, centre,
                 counts});
}, true);

// The browser drops pointer events that come before it has put the page on
// the screen, though the page's script already runs: the host clicks only
// once the page has seen a real pointer move.
document.addEventListener("mousemove", (event) => {
  if (!event.isTrusted || !layout || moved) return;
  moved = [event.clientX, event.clientY];
  reportReady();
}, true);

window.addEventListener("resize", reportReady);

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function follow() {
  let after = 0;
  for (;;) {
    let reply;
    try {
      const answer = await fetch(`state?after=${after}`, {cache: "no-store"});
      reply = await answer.json();
    } catch (err) {
      await pause(300);   // the host is busy or gone; it is asked again
      continue;
    }
    if (reply.state && reply.state.closed) return;
    if (reply.state) {
      try {
        render(reply.state);
      } catch (err) {   // told to the host; the next state is drawn afresh
        layout = null;
        post("fault", {message: String(err && err.stack || err)});
      }
    }
    // asked again once the state is on the screen: the host learns it is drawn
    await frame();
    await frame();
    after = reply.version;
  }
}

follow();
