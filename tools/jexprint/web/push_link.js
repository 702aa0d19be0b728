// The page's live link to the print server: the printers' list once, a login
// session from POST .../api/login with the API key, and then one push socket
// per printer (the raw WebSocket at /printers/<id>/sockjs/websocket), which
// authenticates with {"auth": "_api:<session>"} and from then on brings the
// printer's `history`, its `current` state (at most every 500 ms while it
// changes, at least every 10 s) and its `event`s. Nothing is polled.
//
// When a socket closes, fails, is told to authenticate again or stays silent
// well past the 10 s the server promises, the whole link is down: every
// socket is closed, the page is told (offline), and the link starts over
// after a pause that doubles from 1 s up to 10 s, until the server answers
// again. A server that restarted has forgotten its sessions, and may serve
// other printers, so starting over is the one way back.

import { api, printerPath } from "./api.js";

const FIRST_PAUSE_MS = 1000;
const LONGEST_PAUSE_MS = 10000;
// The server sends `current` at least every 10 s to an authenticated socket.
const SILENCE_MS = 30000;

export class PushLink {
  // handlers: {printers(list, server), current(id, payload), event(id, event),
  //            status(state) with state "connecting" | "online" | "offline",
  //            unauthorized()}
  constructor(handlers) {
    this.handlers = handlers;
    this.generation = 0;
    this.sockets = [];
    this.retryTimer = null;
    this.pause = FIRST_PAUSE_MS;
    this.running = false;
    this.offline = false;
    window.addEventListener("online", () => {
      if (this.running && this.retryTimer !== null) this.restartNow();
    });
  }

  start() {
    this.running = true;
    this.restartNow();
  }

  stop() {
    this.running = false;
    this.offline = false;
    this.generation += 1;
    this.closeSockets();
    window.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  restartNow() {
    window.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.connect(++this.generation);
  }

  async connect(generation) {
    // While the server is known not to answer, a try again says nothing new.
    if (!this.offline) this.handlers.status("connecting");
    const listing = await api("GET", "/printers");
    if (generation !== this.generation) return;
    if (listing.status === 401) {
      this.stop();
      this.handlers.unauthorized();
      return;
    }
    if (listing.status !== 200 || !listing.data || !Array.isArray(listing.data.printers)) {
      this.fail(generation);
      return;
    }
    const printers = listing.data.printers;
    this.handlers.printers(printers, listing.data);
    if (!printers.length) {
      this.online();
      return;
    }
    const login = await api("POST", printerPath(printers[0].id) + "api/login", { passive: true });
    if (generation !== this.generation) return;
    if (login.status === 401) {
      this.stop();
      this.handlers.unauthorized();
      return;
    }
    if (login.status !== 200 || !login.data || !login.data.session) {
      this.fail(generation);
      return;
    }
    const auth = JSON.stringify({ auth: (login.data.name || "_api") + ":" + login.data.session });
    const waiting = new Set(printers.map((printer) => printer.id));
    for (const printer of printers) {
      this.open(generation, printer.id, auth, () => {
        if (!waiting.has(printer.id)) return;
        waiting.delete(printer.id);
        if (waiting.size === 0) this.online();
      });
    }
  }

  open(generation, id, auth, authenticated) {
    const scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + window.location.host + printerPath(id) + "sockjs/websocket");
    const entry = { socket, silence: null };
    this.sockets.push(entry);
    const listen = () => {
      window.clearTimeout(entry.silence);
      entry.silence = window.setTimeout(() => this.fail(generation), SILENCE_MS);
    };
    listen();
    socket.addEventListener("message", (message) => {
      if (generation !== this.generation) return;
      listen();
      let data;
      try {
        data = JSON.parse(message.data);
      } catch (e) {
        return;  // not JSON: the server sends none, and OctoPrint ignores such
      }
      if (data.connected) {
        socket.send(auth);
      } else if (data.history) {
        authenticated();
        this.handlers.current(id, data.history, true);
      } else if (data.current) {
        // A socket that authenticated before the server had the printer's
        // first state gets no `history`; its first `current` says as much.
        authenticated();
        this.handlers.current(id, data.current, false);
      } else if (data.event) {
        this.handlers.event(id, data.event);
      } else if (data.reauthRequired) {
        this.fail(generation);
      }
    });
    socket.addEventListener("close", () => this.fail(generation));
    socket.addEventListener("error", () => this.fail(generation));
  }

  online() {
    this.pause = FIRST_PAUSE_MS;
    this.offline = false;
    this.handlers.status("online");
  }

  fail(generation) {
    if (generation !== this.generation || !this.running) return;
    this.generation += 1;
    this.closeSockets();
    this.offline = true;
    this.handlers.status("offline");
    const pause = this.pause;
    this.pause = Math.min(LONGEST_PAUSE_MS, this.pause * 2);
    this.retryTimer = window.setTimeout(() => this.restartNow(), pause);
  }

  closeSockets() {
    for (const entry of this.sockets) {
      window.clearTimeout(entry.silence);
      try {
        entry.socket.close();
      } catch (e) {
        // already closed
      }
    }
    this.sockets = [];
  }
}
