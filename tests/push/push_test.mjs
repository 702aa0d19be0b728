// OctoPrint's push socket as its real clients speak it: sockjs-client (the
// client OctoPrint's own page and many apps use, over SockJS's websocket
// transport) and ws (the raw WebSocket transport at .../sockjs/websocket).
// Each socket logs in with a session from POST /api/login; one printer is
// followed through a whole print, another through a cancel. Sockets that
// never authenticate, that give a made-up session and that give a session
// already logged out are watched too, and one whose session is logged out
// while it is open. Prints one JSON line with what every socket received.
//   node push_test.mjs --url URL --key KEY --done PRINTER --cancel PRINTER --job FILE --long-job FILE
import fs from "node:fs";
import SockJS from "sockjs-client";
import WebSocket from "ws";

function option(name) {
  const at = process.argv.indexOf("--" + name);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error("missing --" + name);
  return process.argv[at + 1];
}

const url = option("url");
const key = option("key");
const donePrinter = option("done");
const cancelPrinter = option("cancel");
const job = option("job");
const longJob = option("long-job");
const errors = [];

async function api(method, path, body) {
  const response = await fetch(url + path, {
    method,
    headers: { "X-Api-Key": key, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {}
  return { status: response.status, data, text };
}

async function login(printer) {
  const answer = await api("POST", `/printers/${printer}/api/login`, { passive: true });
  if (answer.status !== 200 || !answer.data.session) throw new Error("login: " + answer.status + " " + answer.text);
  return answer.data;
}

// What one socket received, in order, and a way to wait for a message.
class Recorder {
  constructor(name) {
    this.name = name;
    this.messages = [];
    this.waiters = [];
    this.close = null;
  }
  received(message) {
    this.messages.push({ at: Date.now(), message });
    this.waiters = this.waiters.filter((waiter) => !waiter.check(message));
  }
  closed(code, reason) {
    this.close = { code, reason };
    for (const waiter of this.waiters) waiter.fail(new Error(`${this.name} closed (${code} ${reason})`));
    this.waiters = [];
  }
  waitFor(test, what, timeoutMs = 60000) {
    const found = this.messages.find((entry) => test(entry.message));
    if (found) return Promise.resolve(found.message);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.name}: no ${what} within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push({
        check: (message) => {
          if (!test(message)) return false;
          clearTimeout(timer);
          resolve(message);
          return true;
        },
        fail: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
    });
  }
}

const kind = (message) => Object.keys(message)[0];
const isEvent = (type) => (message) => kind(message) === "event" && message.event.type === type;

// The raw transport: one message per WebSocket message, no key header.
function openRaw(printer, name) {
  const recorder = new Recorder(name);
  const socket = new WebSocket(`${url.replace("http", "ws")}/printers/${printer}/sockjs/websocket`);
  socket.on("message", (data) => recorder.received(JSON.parse(data.toString())));
  socket.on("close", (code, reason) => recorder.closed(code, reason.toString()));
  socket.on("error", (error) => errors.push(`${name}: ${error.message}`));
  recorder.send = (message) => socket.send(JSON.stringify(message));
  recorder.end = () => socket.close();
  return recorder;
}

// sockjs-client, over SockJS's websocket transport only (the others are not served).
function openSockJs(printer, name) {
  const recorder = new Recorder(name);
  const socket = new SockJS(`${url}/printers/${printer}/sockjs`, null, { transports: ["websocket"] });
  // OctoPrint puts each message object itself into the frame.
  socket.onmessage = (event) => recorder.received(typeof event.data === "string" ? JSON.parse(event.data) : event.data);
  socket.onclose = (event) => recorder.closed(event.code, event.reason);
  recorder.send = (message) => socket.send(JSON.stringify(message));
  recorder.end = () => socket.close();
  return recorder;
}

async function upload(printer, file, name) {
  const form = new FormData();
  form.append("print", "true");
  form.append("file", new Blob([fs.readFileSync(file)]), name);
  const response = await fetch(`${url}/printers/${printer}/api/files/local`, {
    method: "POST",
    headers: { "X-Api-Key": key },
    body: form,
  });
  if (response.status !== 201) throw new Error(`upload to ${printer}: ${response.status} ${await response.text()}`);
}

// What a socket received, in short.
function summary(recorder) {
  const kinds = [];
  for (const { message } of recorder.messages) if (kinds[kinds.length - 1] !== kind(message)) kinds.push(kind(message));
  const events = recorder.messages
    .filter(({ message }) => kind(message) === "event")
    .map(({ message }) => ({ type: message.event.type, payload: message.event.payload }));
  const states = recorder.messages
    .filter(({ message }) => kind(message) === "current" || kind(message) === "history")
    .map(({ message }) => {
      const state = message[kind(message)];
      return {
        kind: kind(message),
        serverTime: state.serverTime,
        text: state.state.text,
        printing: state.state.flags.printing,
        stage: state.plugins.jexserial.job ? state.plugins.jexserial.job.stage : null,
        name: state.job.file.name,
        size: state.job.file.size,
        estimatedPrintTime: state.job.estimatedPrintTime,
        progress: state.progress,
        logs: state.logs,
        messages: state.messages,
      };
    });
  const reauth = recorder.messages
    .filter(({ message }) => kind(message) === "reauthRequired")
    .map(({ message }) => message.reauthRequired.reason);
  const first = recorder.messages.length ? recorder.messages[0].message : null;
  return { name: recorder.name, kinds, events, states, reauth, first, close: recorder.close };
}

const sockets = [];
function track(recorder) {
  sockets.push(recorder);
  return recorder;
}

try {
  const user = await login(donePrinter);
  const second = await login(cancelPrinter);
  const doomed = await login(donePrinter);
  const early = await login(donePrinter);
  // A session that ends before it is used.
  await api("POST", `/printers/${donePrinter}/api/logout`, { session: early.session });

  const raw = track(openRaw(donePrinter, "raw"));
  const sock = track(openSockJs(donePrinter, "sockjs"));
  const rawCancel = track(openRaw(cancelPrinter, "rawCancel"));
  const sockCancel = track(openSockJs(cancelPrinter, "sockjsCancel"));
  const anonymous = track(openRaw(donePrinter, "unauthenticated"));
  const stale = track(openSockJs(donePrinter, "stale"));
  const loggedOut = track(openRaw(donePrinter, "loggedOut"));
  const endsOpen = track(openSockJs(donePrinter, "logoutWhileOpen"));
  for (const socket of sockets) await socket.waitFor((m) => kind(m) === "connected", "connected");

  raw.send({ auth: `${user.name}:${user.session}` });
  sock.send({ auth: `${user.name}:${user.session}` });
  rawCancel.send({ auth: `${second.name}:${second.session}` });
  sockCancel.send({ auth: `${second.name}:${second.session}` });
  stale.send({ auth: `${user.name}:${"0".repeat(64)}` });
  loggedOut.send({ auth: `${early.name}:${early.session}` });
  endsOpen.send({ auth: `${doomed.name}:${doomed.session}` });
  // Not an auth message: it changes nothing.
  anonymous.send({ throttle: 1 });
  for (const socket of [raw, sock, rawCancel, sockCancel, endsOpen])
    await socket.waitFor((m) => kind(m) === "history", "history");
  for (const socket of [stale, loggedOut]) await socket.waitFor((m) => kind(m) === "reauthRequired", "reauthRequired");

  // The session of an open socket is logged out: the socket is told.
  await api("POST", `/printers/${donePrinter}/api/logout`, { session: doomed.session });
  await endsOpen.waitFor((m) => kind(m) === "reauthRequired", "reauthRequired after the logout", 30000);

  // A whole print, followed on both transports.
  await upload(donePrinter, job, "estimated.gcode");
  await raw.waitFor(isEvent("PrintDone"), "PrintDone", 120000);
  await sock.waitFor(isEvent("PrintDone"), "PrintDone", 120000);
  // The state after the end.
  await raw.waitFor((m) => kind(m) === "current" && m.current.progress.completion === 100, "completion 100", 30000);

  // A print cancelled while the printer prints it.
  await upload(cancelPrinter, longJob, "long.gcode");
  await rawCancel.waitFor(
    (m) => kind(m) === "current" && m.current.plugins.jexserial.job && m.current.plugins.jexserial.job.stage === "printing",
    "printing",
    120000,
  );
  const cancel = await api("POST", `/printers/${cancelPrinter}/api/job`, { command: "cancel" });
  if (cancel.status !== 204) throw new Error("cancel: " + cancel.status + " " + cancel.text);
  await rawCancel.waitFor(isEvent("PrintFailed"), "PrintFailed", 120000);
  await sockCancel.waitFor(isEvent("PrintFailed"), "PrintFailed", 120000);
  // The unauthenticated sockets have had every chance to receive something.
  await new Promise((resolve) => setTimeout(resolve, 1500));
} catch (error) {
  errors.push(error.message);
}

const result = { errors, sockets: sockets.map(summary) };
for (const socket of sockets) socket.end();
console.log(JSON.stringify(result));
process.exit(0);
