// The limitbook view: a stock's book on a time slider. The server answers
// the ladder at a time (JSON) and the heatmap of a window (binary arrays);
// this page asks for what the slider, the zoom and the picker show, never
// more than one question of each kind at a time, and draws the answers.
"use strict";

(function () {
  const ROWS = 200;  // price bands in the heatmap
  const COLOURS = {
    bidLine: [0, 255, 0],
    askLine: [255, 160, 0],
    cursor: [255, 255, 255],
    trade: "rgba(255, 235, 59, 0.9)",
    order: "#22e5e5",
  };
  const STEP_SECONDS = 1;
  const TICKS = 10000;  // a price's ticks per dollar

  const $ = (id) => document.getElementById(id);
  const canvas = $("heatmap");
  const context = canvas.getContext("2d");

  const state = {
    days: [],
    day: 0,
    stock: null,
    info: null,      // the stock's day: start, end (seconds), low, high
    time: 0,         // the slider's, in milliseconds after midnight
    levels: 10,
    span: 600000,    // the heatmap's width in time, milliseconds
    low: 0,          // its price range, ticks
    high: 0,
    playing: false,
    orders: [],      // hypothetical orders and their stories
    window: null,    // the heatmap last drawn: from, to, low, high, columns
    step: 0,         // the price step the ladder showed, ticks (0: unknown)
    rendered: 0,     // answers drawn so far
    took: null,      // the last: ms to the answers, and to draw them
  };

  // Times shown and written in the address: HH:MM:SS.mmm.
  function clockOf(ms) {
    const whole = Math.max(0, Math.round(ms));
    const pad = (n, w) => String(n).padStart(w, "0");
    const h = Math.floor(whole / 3600000);
    const m = Math.floor(whole / 60000) % 60;
    const s = Math.floor(whole / 1000) % 60;
    return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)}.${pad(whole % 1000, 3)}`;
  }

  function msOf(text) {
    const match = /^(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?$/.exec(text || "");
    if (!match) {
      const seconds = Number(text);
      return text && Number.isFinite(seconds) ? seconds * 1000 : null;
    }
    return ((+match[1] * 60 + +match[2]) * 60 + +match[3]) * 1000 +
      +(match[4] || "0").padEnd(3, "0");
  }

  const dollars = (ticks) => (ticks / TICKS).toFixed(4);

  function say(text) {
    $("status").textContent = text || "";
  }

  async function ask(path, binary) {
    const answer = await fetch(path);
    if (!answer.ok) {
      throw new Error(await answer.text());
    }
    return binary ? answer.arrayBuffer() : answer.json();
  }

  function query(parameters) {
    return new URLSearchParams(parameters).toString();
  }

  // The address carries the stock, the time and the levels, so that a
  // view can be shared and opened again where it was.
  function keepAddress() {
    const parameters = { stock: state.stock, time: clockOf(state.time), levels: state.levels };
    if (state.day !== 0) {
      parameters.day = state.day;
    }
    history.replaceState(null, "", "?" + query(parameters));
  }

  // ---- the picker ----

  function fillPicker() {
    const wanted = $("search").value.trim().toUpperCase();
    const list = $("stocks");
    list.textContent = "";
    const several = state.days.length > 1;
    for (const day of state.days) {
      for (const [code, messages] of day.stocks) {
        if (wanted && !code.toUpperCase().includes(wanted)) {
          continue;
        }
        const option = document.createElement("option");
        option.value = `${day.day}/${code}`;
        option.textContent = `${code.padEnd(8)} ${messages}` + (several ? `  ${day.name}` : "");
        option.selected = day.day === state.day && code === state.stock;
        list.appendChild(option);
      }
    }
  }

  // ---- the ladder ----

  function drawLadder(ladder) {
    const body = $("ladder").querySelector("tbody");
    body.textContent = "";
    const most = Math.max(1, ...ladder.bids.map((l) => l[1]), ...ladder.asks.map((l) => l[1]));
    const row = (side, [price, shares, orders], best) => {
      const tr = document.createElement("tr");
      tr.className = side + (best ? " best" : "");
      tr.dataset.side = side;
      tr.dataset.price = price;
      tr.dataset.shares = shares;
      tr.dataset.orders = orders;
      const bar = `<div class="bar" style="width:${(100 * shares / most).toFixed(1)}%"></div>`;
      const size = `<td class="size">${bar}<span>${shares}</span></td>`;
      tr.innerHTML = side === "bid"
        ? `<td>${orders}</td>${size}<td class="price">${dollars(price)}</td><td></td><td></td>`
        : `<td></td><td></td><td class="price">${dollars(price)}</td>${size}<td>${orders}</td>`;
      return tr;
    };
    // Asks above, the best ask lowest; bids below, the best bid highest.
    ladder.asks.slice().reverse().forEach((level, index, all) =>
      body.appendChild(row("ask", level, index === all.length - 1)));
    ladder.bids.forEach((level, index) => body.appendChild(row("bid", level, index === 0)));
  }

  // ---- the heatmap ----

  function yOf(price, window) {
    const height = canvas.height;
    return Math.floor(height - ((price - window.low) / (window.high - window.low)) * height);
  }

  function xOf(ms, window) {
    return Math.floor(((ms - window.from * 1000) / ((window.to - window.from) * 1000)) *
      window.columns);
  }

  function decode(buffer) {
    const header = new Float64Array(buffer, 0, 8);
    const [from, to, low, high, columns, rows, trades] = header;
    let at = 64;
    const cells = columns * rows;
    const bids = new Float32Array(buffer, at, cells);
    at += 4 * cells;
    const asks = new Float32Array(buffer, at, cells);
    at += 4 * cells;
    const bestBids = new Float64Array(buffer, at, columns);
    at += 8 * columns;
    const bestAsks = new Float64Array(buffer, at, columns);
    at += 8 * columns;
    const tradeRows = new Float64Array(buffer, at, 4 * trades);
    return { from, to, low, high, columns, rows, bids, asks, bestBids, bestAsks, trades: tradeRows };
  }

  function drawHeatmap(map) {
    const width = canvas.width;
    const height = canvas.height;
    const image = context.createImageData(width, height);
    let most = 1;
    for (let i = 0; i < map.bids.length; i++) {
      most = Math.max(most, map.bids[i], map.asks[i]);
    }
    const scale = 1 / Math.log1p(most);
    // A colour per cell, as one 32-bit pixel (RGBA in memory order), then
    // each pixel row copies its band's.
    const columns = Math.min(width, map.columns);
    const colours = new Uint32Array(map.columns * map.rows);
    const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
    for (let cell = 0; cell < colours.length; cell++) {
      const bid = Math.log1p(map.bids[cell]) * scale;
      const ask = Math.log1p(map.asks[cell]) * scale;
      const r = 20 + 200 * ask;
      const g = 20 + 60 * Math.max(bid, ask);
      const b = 30 + 210 * bid;
      colours[cell] = little
        ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
        : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
    }
    const pixels = new Uint32Array(image.data.buffer);
    for (let y = 0; y < height; y++) {
      const band = Math.min(map.rows - 1, Math.floor(((height - 1 - y) * map.rows) / height));
      const row = y * width;
      for (let x = 0; x < columns; x++) {
        pixels[row + x] = colours[x * map.rows + band];
      }
    }
    context.putImageData(image, 0, 0);

    // Trades: a mark per column, price and side, its area the shares.
    context.fillStyle = COLOURS.trade;
    for (let i = 0; i < map.trades.length; i += 4) {
      const x = map.trades[i] + 0.5;
      const y = yOf(map.trades[i + 1], map);
      const radius = Math.min(12, 1.5 + Math.sqrt(map.trades[i + 2]) / 6);
      context.beginPath();
      context.arc(x, y, radius, 0, 2 * Math.PI);
      context.fill();
    }

    drawOrders(map);

    // The touch last, two pixels high in colours of their own, so that
    // each column shows its best prices.
    const line = (best, colour) => {
      context.fillStyle = `rgb(${colour.join(",")})`;
      for (let x = 0; x < map.columns; x++) {
        if (best[x] > 0) {
          context.fillRect(x, yOf(best[x], map) - 1, 1, 2);
        }
      }
    };
    line(map.bestBids, COLOURS.bidLine);
    line(map.bestAsks, COLOURS.askLine);

    const cursor = xOf(state.time, map);
    context.fillStyle = `rgb(${COLOURS.cursor.join(",")})`;
    context.fillRect(cursor, 0, 1, height);
  }

  // Each hypothetical order's life: a triangle where it arrived, a line
  // along its price while it rested, a dot at every fill.
  function drawOrders(map) {
    context.strokeStyle = COLOURS.order;
    context.fillStyle = COLOURS.order;
    for (const order of state.orders) {
      const y = yOf(order.price, map);
      const arrival = xOf(order.time * 1000, map);
      const last = order.rows.length ? order.rows[order.rows.length - 1][0] : order.time;
      const leaves = xOf(last * 1000, map);
      if (leaves < 0 || arrival > map.columns) {
        continue;
      }
      context.setLineDash([4, 3]);
      context.beginPath();
      context.moveTo(arrival, y);
      context.lineTo(leaves, y);
      context.stroke();
      context.setLineDash([]);
      const up = order.side === 1 ? 1 : -1;
      context.beginPath();
      context.moveTo(arrival, y);
      context.lineTo(arrival - 5, y + 8 * up);
      context.lineTo(arrival + 5, y + 8 * up);
      context.closePath();
      context.fill();
      for (const [time, event, , price] of order.rows) {
        if (["take", "queue", "through", "cross"].includes(event)) {
          context.beginPath();
          context.arc(xOf(time * 1000, map), yOf(price, map), 3, 0, 2 * Math.PI);
          context.fill();
        }
      }
    }
  }

  function drawOrderList() {
    const pane = $("orders-pane");
    const list = $("orders");
    list.textContent = "";
    pane.hidden = state.orders.length === 0;
    for (const order of state.orders) {
      const item = document.createElement("li");
      item.dataset.order = order.order;
      const side = order.side === 1 ? "buy" : "sell";
      const story = order.rows.map(([time, event, shares, price, ahead]) =>
        `${clockOf(time * 1000)} ${event} ${shares} @ ${dollars(price)}` +
        (event === "queue" || event === "through" || event === "cross" || event === "cancel" ||
          event === "end" ? ` (ahead ${ahead})` : "")).join("; ");
      item.textContent = `#${order.order} ${side} ${order.shares} @ ${dollars(order.price)} ` +
        `at ${clockOf(order.time * 1000)}: ${story}`;
      item.addEventListener("click", () => moveTo(order.time * 1000));
      list.appendChild(item);
    }
  }

  // ---- asking and drawing, one question of each kind at a time ----

  let busy = false;
  let again = false;

  async function refresh() {
    if (!state.stock || !state.info) {
      return;
    }
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    const began = performance.now();
    document.body.dataset.state = "busy";
    $("time").textContent = clockOf(state.time);
    $("slider").value = Math.round(state.time);
    keepAddress();
    const start = state.info.start * 1000;
    const end = state.info.end * 1000;
    const span = Math.min(state.span, Math.max(1, end - start));
    let from = Math.max(start, state.time - span / 2);
    const to = Math.min(Math.max(end, from + 1), from + span);
    from = Math.max(0, to - span);
    const common = { day: state.day, stock: state.stock };
    try {
      const [ladder, buffer] = await Promise.all([
        ask("/api/ladder?" + query({ ...common, time: clockOf(state.time), levels: state.levels })),
        ask("/api/heatmap?" + query({
          ...common, from: (from / 1000).toFixed(3), to: (to / 1000).toFixed(3),
          ...bands(),
          columns: canvas.width,
        }), true),
      ]);
      const answered = performance.now();
      const map = decode(buffer);
      state.window = { from: map.from, to: map.to, low: map.low, high: map.high, columns: map.columns };
      drawLadder(ladder);
      drawHeatmap(map);
      say("");
      state.rendered += 1;
      state.took = { answer: answered - began, draw: performance.now() - answered };
    } catch (error) {
      say(error.message);
    } finally {
      busy = false;
      document.body.dataset.state = "ready";
    }
    if (again) {
      again = false;
      refresh();
    }
  }

  // The heatmap's price rows: a row per price step (the smallest gap the
  // ladder showed) where the range holds few enough, else ROWS bands.
  function bands() {
    const step = state.step;
    let low = Math.max(0, Math.floor(state.low));
    let high = Math.ceil(state.high);
    if (step > 0 && (high - low) / step <= ROWS) {
      low = Math.max(0, Math.floor(low / step) * step - Math.floor(step / 2));
      high = low + Math.ceil((high - low) / step) * step;
      return { low, high, rows: Math.max(1, (high - low) / step) };
    }
    return { low, high: Math.max(high, low + 1), rows: ROWS };
  }

  function moveTo(ms) {
    if (!state.info) {
      return;
    }
    state.time = Math.min(state.info.end * 1000, Math.max(state.info.start * 1000, ms));
    refresh();
  }

  // The price range that shows the ladder at the slider's time, with room.
  async function fitPrices() {
    const ladder = await ask("/api/ladder?" + query({
      day: state.day, stock: state.stock, time: clockOf(state.time), levels: state.levels,
    }));
    const prices = ladder.bids.concat(ladder.asks).map((level) => level[0]);
    const sorted = prices.slice().sort((a, b) => a - b);
    state.step = 0;
    for (let i = 1; i < sorted.length; i++) {
      const gap = sorted[i] - sorted[i - 1];
      if (gap > 0 && (state.step === 0 || gap < state.step)) {
        state.step = gap;
      }
    }
    let low = prices.length ? Math.min(...prices) : state.info.low;
    let high = prices.length ? Math.max(...prices) : state.info.high;
    if (!(high > low)) {
      low = Math.max(0, (low || 1) - 100);
      high = (high || 1) + 100;
    }
    const room = (high - low) * 0.25;
    state.low = Math.max(0, low - room);
    state.high = high + room;
  }

  async function choose(day, code, time) {
    state.day = day;
    state.stock = code;
    state.info = null;
    document.body.dataset.state = "busy";
    say(`reading ${code}...`);
    try {
      state.info = await ask("/api/stock?" + query({ day, stock: code }));
    } catch (error) {
      say(error.message);
      document.body.dataset.state = "ready";
      return;
    }
    const start = state.info.start * 1000;
    const end = state.info.end * 1000;
    $("slider").min = Math.floor(start);
    $("slider").max = Math.ceil(end);
    const wanted = time === null || time === undefined ? start : time;
    state.time = Math.min(end, Math.max(start, wanted));
    state.span = Math.min(600000, Math.max(1, end - start));
    $("title").textContent = `${code}, ${state.days[day].name}`;
    fillPicker();
    const info = state.days[day];
    state.orders = info.fills.includes(code)
      ? (await ask("/api/fills?" + query({ day, stock: code }))).orders : [];
    drawOrderList();
    await fitPrices();
    await refresh();
  }

  // ---- input ----

  function wire() {
    $("search").addEventListener("input", fillPicker);
    $("stocks").addEventListener("change", () => {
      const [day, code] = $("stocks").value.split(/\/(.*)/s);
      choose(Number(day), code, state.time);
    });
    $("slider").addEventListener("input", () => moveTo(Number($("slider").value)));
    $("levels").addEventListener("change", () => {
      const levels = Math.round(Number($("levels").value));
      state.levels = Math.min(100, Math.max(1, Number.isFinite(levels) ? levels : 10));
      $("levels").value = state.levels;
      refresh();
    });
    let timer = null;
    $("play").addEventListener("click", () => {
      state.playing = !state.playing;
      $("play").textContent = state.playing ? "Pause" : "Play";
      clearInterval(timer);
      if (state.playing) {
        const tick = 100;
        timer = setInterval(() => {
          if (!busy) {
            const next = state.time + tick * Number($("speed").value);
            if (next >= state.info.end * 1000) {
              $("play").click();
            }
            moveTo(next);
          }
        }, tick);
      }
    });
    document.addEventListener("keydown", (event) => {
      if (event.target.tagName === "INPUT" && event.target.type !== "range") {
        return;
      }
      if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        const step = (event.shiftKey ? 60 : STEP_SECONDS) * 1000;
        moveTo(state.time + (event.key === "ArrowLeft" ? -step : step));
      } else if (event.key === " " && event.target.tagName !== "SELECT") {
        event.preventDefault();
        $("play").click();
      }
    });
    canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      const factor = event.deltaY > 0 ? 1.25 : 0.8;
      if (event.shiftKey) {
        const map = state.window;
        if (!map) {
          return;
        }
        const bounds = canvas.getBoundingClientRect();
        const fraction = 1 - (event.clientY - bounds.top) / bounds.height;
        const pivot = state.low + fraction * (state.high - state.low);
        state.low = Math.max(0, pivot - (pivot - state.low) * factor);
        state.high = Math.max(state.low + 2, pivot + (state.high - pivot) * factor);
      } else {
        state.span = Math.max(100, state.span * factor);
      }
      refresh();
    }, { passive: false });
    let drag = null;
    canvas.addEventListener("mousedown", (event) => {
      drag = { x: event.clientX, y: event.clientY, time: state.time, low: state.low, high: state.high };
    });
    window.addEventListener("mouseup", () => { drag = null; });
    window.addEventListener("mousemove", (event) => {
      if (!drag || !state.window) {
        return;
      }
      const bounds = canvas.getBoundingClientRect();
      const perX = ((state.window.to - state.window.from) * 1000) / bounds.width;
      const perY = (drag.high - drag.low) / bounds.height;
      const shift = (event.clientY - drag.y) * perY;
      state.low = Math.max(0, drag.low + shift);
      state.high = drag.high + shift;
      moveTo(drag.time - (event.clientX - drag.x) * perX);
    });
  }

  async function start() {
    wire();
    const address = new URLSearchParams(location.search);
    const levels = Math.round(Number(address.get("levels")));
    if (address.has("levels") && levels >= 1 && levels <= 100) {
      state.levels = levels;
      $("levels").value = levels;
    }
    try {
      state.days = (await ask("/api/days")).days;
    } catch (error) {
      say(error.message);
      return;
    }
    fillPicker();
    let day = Number(address.get("day") || 0);
    if (!(day >= 0 && day < state.days.length)) {
      day = 0;
    }
    const stocks = state.days[day].stocks;
    const named = address.get("stock");
    const code = stocks.some(([c]) => c === named) ? named
      : stocks.length ? stocks.reduce((a, b) => (b[1] > a[1] ? b : a))[0] : null;
    document.body.dataset.state = "ready";
    if (code) {
      await choose(day, code, msOf(address.get("time")));
    }
    if (named && code !== named) {
      say(`no stock ${named}` + (code ? `: showing ${code}` : ""));
    }
  }

  // What the tests and the curious read of the page.
  window.limitbookView = { state, yOf, xOf, clockOf, moveTo, choose };
  start();
})();
