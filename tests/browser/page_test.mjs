// Drives the print server's page in Debian's Chromium, as a person on a phone
// would: gives the key, sends a job with the file picker to one printer and
// watches the upload reach 100 % and the job end, reloads the page (the key is
// kept), sends a job to a second printer and presses its cancel button.
// Prints one JSON line with what it saw; screenshots go to --out.
//   node page_test.mjs --url URL --key KEY --done PRINTER --cancel PRINTER --job FILE --out DIR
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
const donePrinter = option("done");
const cancelPrinter = option("cancel");
const job = option("job");
const out = option("out");
fs.mkdirSync(out, { recursive: true });

const seen = { percents: [], stages: [], states: [], errors: [], keyKept: false };
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "jexserial-chromium-"));
const args = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--user-data-dir=" + profile,
];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args,
});

function card(id) {
  return `article[data-printer="${id}"]`;
}

async function textOf(page, selector) {
  return page.$eval(selector, (node) => node.textContent.trim());
}

// Polls the page until `done` holds, recording what the job's parts showed.
async function watch(page, id, done, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const view = await page.$eval(card(id), (node) => ({
      hidden: node.querySelector('[data-role="job"]').hidden,
      percent: Number(node.querySelector('[data-role="progress"]').dataset.percent || "0"),
      stage: node.querySelector('[data-role="job-stage"]').textContent.trim(),
      states: [...node.querySelectorAll('[data-role="states"] li')].map((li) => li.firstChild.textContent),
      badge: node.querySelector('[data-role="state"]').textContent.trim(),
    }));
    if (!view.hidden) {
      if (seen.percents[seen.percents.length - 1] !== view.percent) seen.percents.push(view.percent);
      if (seen.stages[seen.stages.length - 1] !== view.stage) seen.stages.push(view.stage);
      seen.states = view.states;
    }
    if (done(view)) return view;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the page did not reach the state waited for; it showed " + JSON.stringify(seen));
}

try {
  const page = await browser.newPage();
  // A phone's screen.
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  page.on("pageerror", (error) => seen.errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") seen.errors.push(message.text());
  });
  await page.goto(url, { waitUntil: "load" });

  // The page asks for the key once.
  await page.waitForSelector("#key-panel:not([hidden])", { timeout: 10000 });
  await page.type("#key-input", key);
  await page.click('#key-form button[type="submit"]');
  await page.waitForSelector(card(donePrinter), { timeout: 15000 });
  await page.waitForFunction(
    (selector) => document.querySelector(selector + ' [data-role="state"]').textContent === "Operational",
    { timeout: 30000 },
    card(donePrinter),
  );
  seen.material = await textOf(page, card(donePrinter) + ' [data-role="materials"]');
  await page.screenshot({ path: path.join(out, "printers.png"), fullPage: true });

  // A job through the file picker.
  const picker = await page.$(card(donePrinter) + ' [data-role="file"]');
  await picker.uploadFile(job);
  await page.click(card(donePrinter) + ' [data-role="send"]');
  const ended = await watch(page, donePrinter, (view) => view.stage === "Done", 90000);
  seen.doneBadge = ended.badge;
  seen.donePercents = seen.percents;
  seen.doneStages = seen.stages;
  seen.doneStates = ended.states;
  await page.screenshot({ path: path.join(out, "job-done.png"), fullPage: true });

  // The key is kept: a reload goes straight to the printers.
  await page.reload({ waitUntil: "load" });
  await page.waitForSelector(card(cancelPrinter), { timeout: 15000 });
  seen.keyKept = await page.$eval("#key-panel", (node) => node.hidden);

  // A second job, cancelled from the page once the printer has it.
  seen.percents = [];
  seen.stages = [];
  const second = await page.$(card(cancelPrinter) + ' [data-role="file"]');
  await second.uploadFile(job);
  await page.click(card(cancelPrinter) + ' [data-role="send"]');
  await watch(page, cancelPrinter, (view) => view.stage === "The printer has the job", 60000);
  await page.click(card(cancelPrinter) + ' [data-role="cancel"]');
  const cancelled = await watch(page, cancelPrinter, (view) => view.stage === "Cancelled", 60000);
  seen.cancelStages = seen.stages;
  seen.cancelStates = cancelled.states;
  await page.screenshot({ path: path.join(out, "job-cancelled.png"), fullPage: true });
  console.log(JSON.stringify(seen));
} catch (error) {
  seen.failure = String(error && error.stack ? error.stack : error);
  console.log(JSON.stringify(seen));
  process.exitCode = 1;
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
