// Drives the print server's page in Debian's Chromium, as a person would, on
// a phone's screen and then a desktop's: gives the key (kept across a
// reload), prints a job with the file picker and watches its time printed
// count up from the push socket alone, queues two more jobs behind it (one
// refused by the pre-flight check and printed anyway), reorders and empties
// the queue, cancels a job on a second printer through the page's
// confirmation dialog, sends three jobs to a pool (two printed, one waiting
// and removed), names a printer, reprints the first job from the history,
// and follows the page while the server is stopped and started again under
// a printer that is still printing.
//
// The test that runs it (page_test.cpp) owns the server and the virtual
// printers; this script asks it for what only it can do with a line on
// standard output: "@finish PRINTER" (the printer reports its job done),
// "@stop-server", "@start-server" (on the same address). It never waits a
// fixed time: each step waits for what the page shows, with a generous
// deadline. The last line is one JSON object with what it saw; the
// screenshots go to --out.
//   node page_test.mjs --url URL --key KEY --print PRINTER --cancel PRINTER --pool POOL
//                      --pool-printers PRINTER,PRINTER --jobs DIR --out DIR
// DIR holds the jobs: calibration.gcode (with the slicer's estimate),
// bracket.gcode (without), petg.gcode (sliced for PETG), and nut.gcode,
// washer.gcode and ring.gcode for the pool.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

function option(name) {
  const at = process.argv.indexOf("--" + name);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error("missing --" + name);
  return process.argv[at + 1];
}

const url = option("url");
const key = option("key");
const printPrinter = option("print");
const cancelPrinter = option("cancel");
const pool = option("pool");
const poolPrinters = option("pool-printers").split(",");
const jobs = option("jobs");
const out = option("out");
const jobFile = (name) => path.join(jobs, name);
fs.mkdirSync(out, { recursive: true });

const PHONE = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const DESKTOP = { width: 1280, height: 900, deviceScaleFactor: 1 };
const seen = { errors: [], failedResponses: [], steps: [] };
const requests = [];  // every HTTP request of the page, in order
let currentFrames = 0;  // push socket messages with a `current` received
const sockets = [];

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "jexserial-chromium-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
                                         args });

// Asks the test for a step and goes on at once; what follows waits for the
// page to show its effect.
function ask(step) {
  seen.steps.push(step);
  console.log("@" + step);
}

const card = (id) => `article[data-printer="${id}"]`;

// What one printer's card shows.
async function cardView(page, id) {
  return page.$eval(card(id), (node) => {
    const role = (name) => node.querySelector(`[data-role="${name}"]`);
    const text = (name) => role(name).textContent.trim();
    return {
      title: text("title"),
      badge: text("state"),
      detail: text("state-detail"),
      material: text("materials"),
      jobShown: !role("job").hidden,
      jobName: text("job-name"),
      stage: role("job-stage").dataset.stage || "",
      stageText: text("job-stage"),
      percent: role("progress").dataset.percent,
      printed: role("time-printed").dataset.seconds,
      printedText: text("time-printed"),
      left: role("time-left").hidden ? null : text("time-left"),
      cancelShown: !role("cancel").hidden,
      history: [...role("history").querySelectorAll("li")].map((li) => ({
        name: li.dataset.job,
        outcome: li.dataset.outcome,
        text: li.querySelector(".detail").textContent,
      })),
      kept: [...role("kept").querySelectorAll("li")].map((li) => li.dataset.job),
      queue: [...role("queue").querySelectorAll("li")].map((li) => ({
        name: li.dataset.job,
        text: li.querySelector(".detail").textContent,
      })),
      sendStatus: text("send-status"),
      controlsDisabled: role("controls").disabled,
      buttons: [...node.querySelectorAll("button")].map((b) => b.matches(":disabled")),
    };
  });
}

// Polls the card until `done` holds; `each` sees every view on the way.
async function waitForCard(page, id, what, done, each, timeoutMs = 90000) {
  const deadline = Date.now() + timeoutMs;
  let view = null;
  while (Date.now() < deadline) {
    view = await cardView(page, id);
    if (each) each(view);
    if (done(view)) return view;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the card of " + id + " did not show " + what + "; it showed " + JSON.stringify(view));
}

async function waitForLink(page, state, timeoutMs = 60000) {
  await page.waitForFunction((s) => document.getElementById("link").dataset.state === s, { timeout: timeoutMs },
                             state);
}

// Picks the job with the file picker of a card (a printer's or a pool's)
// and presses Print.
async function send(page, cardSelector, name) {
  const picker = await page.$(cardSelector + ' [data-role="file"]');
  await picker.uploadFile(jobFile(name));
  await page.click(cardSelector + ' [data-role="send"]');
}

// What a pool's card shows.
async function poolView(page, name) {
  return page.$eval(`article[data-pool="${name}"]`, (node) => {
    const role = (r) => node.querySelector(`[data-role="${r}"]`);
    return {
      subtitle: role("subtitle").textContent.trim(),
      members: [...role("members").querySelectorAll("li")].map((li) => li.textContent.trim()),
      running: [...role("running").querySelectorAll("li")].map((li) => li.textContent.trim()),
      queue: [...role("queue").querySelectorAll("li")].map((li) => li.dataset.job),
      controlsDisabled: role("controls").disabled,
    };
  });
}

async function waitForPool(page, name, what, done, timeoutMs = 90000) {
  const deadline = Date.now() + timeoutMs;
  let view = null;
  while (Date.now() < deadline) {
    view = await poolView(page, name);
    if (done(view)) return view;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the card of the pool " + name + " did not show " + what + "; it showed " + JSON.stringify(view));
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(out, name), fullPage: true });
}

async function openPage() {
  const page = await browser.newPage();
  await page.setViewport(PHONE);
  page.on("pageerror", (error) => seen.errors.push(String(error)));
  // A refused request is counted by its answer (failedResponses) rather
  // than by the browser's line about it.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource"))
      seen.errors.push(message.text());
  });
  page.on("response", (response) => {
    if (response.status() >= 400)
      seen.failedResponses.push(response.request().method() + " " + new URL(response.url()).pathname + " " +
                                response.status());
  });
  page.on("request", (request) => {
    const where = new URL(request.url());
    requests.push({ method: request.method(), path: where.pathname, at: Date.now() });
  });
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketCreated", (event) => sockets.push(new URL(event.url).pathname));
  cdp.on("Network.webSocketFrameReceived", (event) => {
    if (event.response.payloadData.startsWith('{"current"')) currentFrames += 1;
  });
  return page;
}

try {
  const page = await openPage();
  await page.goto(url, { waitUntil: "load" });

  // The page asks for the key once (a wrong one is refused), and keeps it
  // across a reload.
  await page.waitForSelector("#key-panel:not([hidden])", { timeout: 15000 });
  await page.type("#key-input", "0123456789abcdef0123456789abcdef");
  await page.click('#key-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById("key-error").textContent !== "", { timeout: 15000 });
  seen.wrongKey = await page.$eval("#key-error", (node) => node.textContent);
  await page.$eval("#key-input", (node) => {
    node.value = "";
  });
  await page.type("#key-input", key);
  await page.click('#key-form button[type="submit"]');
  await waitForLink(page, "online");
  await page.reload({ waitUntil: "load" });
  await waitForLink(page, "online");
  seen.keyKept = await page.$eval("#key-panel", (node) => node.hidden);
  const ready = await waitForCard(page, printPrinter, "Ready", (v) => v.badge === "Ready");
  seen.material = ready.material;
  await shot(page, "printers-phone.png");

  // A job through the file picker; from the moment it runs, the page hears
  // of it on the push socket only.
  await send(page, card(printPrinter), "calibration.gcode");
  const stages = [];
  const percents = [];
  const noteStage = (v) => {
    if (v.jobShown && stages[stages.length - 1] !== v.stageText) stages.push(v.stageText);
    if (v.jobShown && v.percent !== undefined && percents[percents.length - 1] !== v.percent) percents.push(v.percent);
  };
  const printing = await waitForCard(page, printPrinter, "the job printing", (v) => v.stage === "printing", noteStage);
  seen.printingBadge = printing.badge;
  // The time printed counts up while nothing but the socket speaks.
  const quietFrom = requests.length;
  const framesBefore = currentFrames;
  const printed = [];
  const lefts = [];
  await waitForCard(page, printPrinter, "the time printed counting up", () => printed.length >= 4, (v) => {
    noteStage(v);
    if (v.printed !== "" && printed[printed.length - 1] !== Number(v.printed)) printed.push(Number(v.printed));
    if (v.left && lefts[lefts.length - 1] !== v.left) lefts.push(v.left);
  });
  seen.requestsWhilePrinting = requests.slice(quietFrom);
  seen.currentFramesWhilePrinting = currentFrames - framesBefore;
  seen.printedSeconds = printed;
  seen.timeLeft = lefts;
  await shot(page, "printing-phone.png");

  // Two more jobs for the busy printer wait in its queue. The one sliced for
  // another material is held back by the check before printing until the
  // user says to print it anyway.
  await send(page, card(printPrinter), "petg.gcode");
  await page.waitForSelector(card(printPrinter) + ' [data-role="preflight"]:not([hidden])', { timeout: 30000 });
  seen.preflight = await page.$$eval(card(printPrinter) + ' [data-role="preflight-findings"] li',
                                     (items) => items.map((li) => li.textContent));
  seen.preflightQueue = (await cardView(page, printPrinter)).queue;
  await shot(page, "preflight-phone.png");
  await page.click(card(printPrinter) + ' [data-role="force"]');
  const forced = await waitForCard(page, printPrinter, "the forced job queued", (v) => v.queue.length === 1);
  seen.forcedStatus = forced.sendStatus;
  await send(page, card(printPrinter), "bracket.gcode");
  seen.queued = (await waitForCard(page, printPrinter, "two jobs queued", (v) => v.queue.length === 2)).queue;
  await page.click(card(printPrinter) + ' [data-role="queue"] li:nth-child(2) button[data-action="front"]');
  seen.reordered = (await waitForCard(page, printPrinter, "the queue reordered",
                                      (v) => v.queue.length === 2 && v.queue[0].name === "bracket.gcode")).queue;
  await shot(page, "queue-phone.png");
  for (const name of ["petg.gcode", "bracket.gcode"]) {
    const left = (await cardView(page, printPrinter)).queue.length - 1;
    await page.click(card(printPrinter) + ` [data-role="queue"] li[data-job="${name}"] button[data-action="remove"]`);
    await waitForCard(page, printPrinter, "the queue without " + name, (v) => v.queue.length === left);
  }
  seen.keptAfterQueue = (await waitForCard(page, printPrinter, "both jobs kept", (v) => v.kept.length === 2)).kept;
  ask("finish " + printPrinter);
  const done = await waitForCard(page, printPrinter, "the job printed", (v) => v.stage === "ended", noteStage);
  seen.printStages = stages;
  seen.printPercents = percents;
  seen.doneBadge = (await waitForCard(page, printPrinter, "Ready", (v) => v.badge === "Ready")).badge;
  seen.doneStage = done.stageText;
  seen.doneHistory = (await waitForCard(page, printPrinter, "the job in the history", (v) => v.history.length > 0))
    .history;

  // A job without the slicer's estimate on the second printer, cancelled
  // through the page's dialog: first kept printing, then cancelled.
  await send(page, card(cancelPrinter), "bracket.gcode");
  const unestimated = await waitForCard(page, cancelPrinter, "the job printing", (v) => v.stage === "printing");
  seen.unestimated = { left: unestimated.left, percent: unestimated.percent };
  await page.click(card(cancelPrinter) + ' [data-role="cancel"]');
  await page.waitForSelector("#confirm[open]", { timeout: 10000 });
  seen.dialogText = await page.$eval("#confirm", (node) => node.textContent.replace(/\s+/g, " ").trim());
  await shot(page, "cancel-dialog-phone.png");
  await page.click('#confirm [data-role="confirm-no"]');
  await page.waitForSelector("#confirm:not([open])", { timeout: 10000 });
  seen.keptPrinting = (await cardView(page, cancelPrinter)).stage;
  await page.click(card(cancelPrinter) + ' [data-role="cancel"]');
  await page.waitForSelector("#confirm[open]", { timeout: 10000 });
  await page.click('#confirm [data-role="confirm-yes"]');
  const cancelStages = [];
  const cancelled = await waitForCard(page, cancelPrinter, "the job cancelled", (v) => v.stage === "ended", (v) => {
    if (cancelStages[cancelStages.length - 1] !== v.stageText) cancelStages.push(v.stageText);
  });
  seen.cancelStages = cancelStages;
  seen.cancelled = cancelled.stageText;
  seen.cancelHistory = (await waitForCard(page, cancelPrinter, "the job in the history",
                                          (v) => v.history.length > 0)).history;

  // On a desktop's screen: a display name, given on the page.
  // (Leaving the phone's touch screen makes the browser load the page again.)
  await page.setViewport(DESKTOP);
  await waitForLink(page, "online");
  // The reloaded page fills its cards as the listings come, which moves
  // them about: the form is opened and sent without aiming at a spot.
  await waitForCard(page, cancelPrinter, "the job in the history again", (v) => v.history.length > 0);
  await page.$eval(card(cancelPrinter) + ' [data-role="rename"] summary', (summary) => summary.click());
  await page.type(card(cancelPrinter) + ' [data-role="rename-input"]', "Left bench");
  await page.keyboard.press("Enter");
  seen.renamed = (await waitForCard(page, cancelPrinter, "its new name", (v) => v.title === "Left bench")).title;

  // The pool: two jobs go to its two free printers, the third waits for one
  // and is taken out of the pool's queue.
  const poolCard = `article[data-pool="${pool}"]`;
  seen.pool = await waitForPool(page, pool, "its printers", (v) => v.members.length === 2);
  await send(page, poolCard, "nut.gcode");
  await waitForPool(page, pool, "one job printing", (v) => v.running.length === 1);
  await send(page, poolCard, "washer.gcode");
  await waitForPool(page, pool, "two jobs printing", (v) => v.running.length === 2);
  await send(page, poolCard, "ring.gcode");
  seen.poolBusy = await waitForPool(page, pool, "a job waiting", (v) => v.queue.length === 1);
  await shot(page, "pool-desktop.png");
  await page.click(poolCard + ' [data-role="queue"] li button[data-action="remove"]');
  await waitForPool(page, pool, "its queue empty", (v) => v.queue.length === 0);
  // Each printer is told to finish once it has the whole job.
  for (const id of poolPrinters) {
    await waitForCard(page, id, "its pool job printing", (v) => v.stage === "printing");
    ask("finish " + id);
  }
  seen.poolDone = await waitForPool(page, pool, "its printers free", (v) => v.running.length === 0);
  await shot(page, "history-desktop.png");

  // The first job again from the history, and the server stopped under it.
  await page.click(card(printPrinter) + ' [data-role="history"] li[data-job="calibration.gcode"] button[data-action="reprint"]');
  seen.reprint = (await waitForCard(page, printPrinter, "the reprint printing", (v) => v.stage === "printing"))
    .jobName;
  ask("stop-server");
  await waitForLink(page, "offline");
  const offline = [];
  for (const id of [printPrinter, cancelPrinter]) {
    offline.push(await waitForCard(page, id, "every action disabled",
                                   (v) => v.controlsDisabled && v.buttons.every((disabled) => disabled)));
  }
  seen.offline = offline.map((v) => ({ badge: v.badge, buttons: v.buttons.length,
                                       disabled: v.buttons.filter(Boolean).length }));
  seen.offlineText = await page.$eval("#link", (node) => node.textContent);
  await shot(page, "unreachable-desktop.png");

  // Back again: the printer that still prints the job is shown printing.
  ask("start-server");
  await waitForLink(page, "online", 90000);
  const restarted = await waitForCard(page, printPrinter, "the printer printing after the restart",
                                      (v) => v.badge === "Printing");
  seen.restarted = { badge: restarted.badge, detail: restarted.detail, buttons: restarted.buttons };
  await shot(page, "restarted-desktop.png");
  ask("finish " + printPrinter);
  seen.afterRestart = (await waitForCard(page, printPrinter, "Ready", (v) => v.badge === "Ready")).badge;

  seen.sockets = sockets;
  seen.requests = requests.map((r) => r.method + " " + r.path);
  console.log(JSON.stringify(seen));
} catch (error) {
  seen.failure = String(error && error.stack ? error.stack : error);
  seen.requests = requests.map((r) => r.method + " " + r.path);
  console.log(JSON.stringify(seen));
  process.exitCode = 1;
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
