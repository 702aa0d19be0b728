// The print server's page: every printer with its state, job, times and
// material, its queue, kept jobs and history, and every pool. It asks for
// the API key once and keeps it in this browser; from then on the printers'
// push sockets (push_link.js) tell it what changes, and the server's listing
// is read again only when an event says a printer's jobs changed. While the
// server does not answer, every action is disabled and the page says so.

import { api, apiKey, errorText, forgetKey, keepKey, printerPath } from "./api.js";
import { confirmAction, setUpConfirmDialog, withdrawQuestion } from "./confirm_dialog.js";
import { createPrinterCard, renderPrinterCard } from "./printer_card.js";
import { applyFiles, applyPush, viewFromListing } from "./printer_view.js";
import { PushLink } from "./push_link.js";
import { acceptedWords, hidePreflight, sendJob, showPreflight } from "./send_job.js";
import { Pools } from "./pools.js";

const $ = (id) => document.getElementById(id);
const views = new Map();  // printer id -> its view (printer_view.js)
const cards = new Map();  // printer id -> its card's parts
let online = false;

// The events after which a printer's jobs are listed again.
const JOB_EVENTS = new Set(["Upload", "FileAdded", "FileRemoved", "PrintStarted", "PrintDone", "PrintFailed",
                            "PrintCancelled"]);

function render(id) {
  const view = views.get(id);
  const parts = cards.get(id);
  if (view && parts) renderPrinterCard(parts, view, online);
}

function renderAll() {
  for (const id of views.keys()) render(id);
  pools.render(online);
}

const LINK_WORDS = {
  connecting: "Connecting to the print server…",
  online: "Live: the page shows each change as the print server reports it.",
  offline: "The print server does not answer. Nothing can be done until it answers; the page keeps trying.",
};

function showLink(state) {
  online = state === "online";
  $("link").dataset.state = state;
  $("link").textContent = LINK_WORDS[state];
  if (!online) withdrawQuestion();
  renderAll();
}

function showPrinters(printers) {
  $("no-printers").hidden = printers.length !== 0;
  const seen = new Set();
  const main = $("printers");
  for (const printer of printers) {
    seen.add(printer.id);
    // The link starts over: what the page saw before may no longer hold.
    views.set(printer.id, viewFromListing(printer, null));
    let parts = cards.get(printer.id);
    if (!parts) {
      parts = createPrinterCard(printer.id, actions);
      cards.set(printer.id, parts);
    }
    main.appendChild(parts.root);  // in the server's order
  }
  for (const [id, parts] of cards) {
    if (seen.has(id)) continue;
    parts.root.remove();
    cards.delete(id);
    views.delete(id);
  }
  renderAll();
}

// Reads the printer's listing (its queue) and its files (kept jobs and
// history, with how long each took) again, once for a burst of events.
const refreshes = new Map();
function refreshPrinter(id) {
  if (refreshes.has(id)) return;
  refreshes.set(id, window.setTimeout(async () => {
    refreshes.delete(id);
    const [listing, files] = await Promise.all([api("GET", printerPath(id)), api("GET", apiBase(id) + "files")]);
    const view = views.get(id);
    if (!view) return;
    if (listing.status === 200 && listing.data) viewFromListing(listing.data, view);
    if (files.status === 200) applyFiles(view, files.data);
    render(id);
  }, 150));
}

const pools = new Pools(() => online, (id) => views.get(id));

const link = new PushLink({
  printers: (printers) => {
    showPrinters(printers);
    for (const printer of printers) refreshPrinter(printer.id);
    pools.refresh();
  },
  current: (id, payload) => {
    const view = views.get(id);
    if (!view) return;
    applyPush(view, payload);
    render(id);
    pools.render(online);  // its printers' states
  },
  event: (id, event) => {
    if (!JOB_EVENTS.has(event.type)) return;
    // The line about a job sent from this card has served once the job runs.
    const parts = cards.get(id);
    if (parts && event.type === "PrintStarted" && event.payload && parts.statusJob === event.payload.name) {
      parts["send-status"].textContent = "";
      parts.statusJob = null;
    }
    refreshPrinter(id);
    pools.refresh();
  },
  status: showLink,
  unauthorized: () => {
    forgetKey();
    showKeyPanel("The server did not accept the key.");
  },
});

function apiBase(id) {
  return printerPath(id) + "api/";
}

// A kept job printed again; the pre-flight check may refuse it, and the
// user may then print it anyway.
async function printKept(id, name, parts, force) {
  const body = { command: "select", print: true };
  if (force) body.force = true;
  hidePreflight(parts);
  const result = await api("POST", apiBase(id) + "files/local/" + encodeURIComponent(name), body);
  const status = parts["send-status"];
  if (result.status === 204 || result.status === 202) {
    status.textContent = acceptedWords(name, result.data);
  } else if (result.status === 409 && result.data && result.data.reason === "preflight") {
    status.textContent = "Not printed yet.";
    showPreflight(parts, result.data, () => printKept(id, name, parts, true));
  } else {
    status.textContent = errorText(result);
  }
  refreshPrinter(id);
}

const actions = {
  async cancel(id, parts) {
    const view = views.get(id);
    const name = view && view.job ? view.job.name : "the job";
    const printer = (view && (view.displayName || view.model)) || id;
    const yes = await confirmAction({
      title: "Cancel the job?",
      text: "The printer " + printer + " stops printing " + name + ". A cancelled job cannot be resumed; " +
            "it can only be printed again from the start.",
      yes: "Cancel the job",
      no: "Keep printing",
    });
    if (!yes) return;
    parts.cancel.disabled = true;
    // The id cancels that job only, never one that took its place meanwhile.
    const body = { command: "cancel" };
    if (view && view.job && view.job.id) body.id = view.job.id;
    const result = await api("POST", apiBase(id) + "job", body);
    if (result.status !== 204) parts["job-message"].textContent = errorText(result);
  },
  send(id, parts) {
    const file = parts.file.files[0];
    if (file) sendJob(apiBase(id), parts, file, false, () => {
      render(id);
      refreshPrinter(id);
    });
  },
  force(id, parts) {
    if (parts.preflightRetry) parts.preflightRetry();
  },
  dropPreflight(id, parts) {
    hidePreflight(parts);
    parts["send-status"].textContent = "Not printed.";
  },
  async rename(id, name, parts) {
    const result = await api("POST", apiBase(id) + "settings", { appearance: { name } });
    if (result.status === 200) {
      parts["rename-status"].textContent = name ? "Saved." : "The name is removed.";
      parts.rename.open = false;
    } else {
      parts["rename-status"].textContent = errorText(result);
    }
  },
  printKept: (id, name, parts) => printKept(id, name, parts, false),
  async removeKept(id, name, parts) {
    const result = await api("DELETE", apiBase(id) + "files/local/" + encodeURIComponent(name));
    parts["send-status"].textContent = result.status === 204 ? "Removed " + name + "." : errorText(result);
    refreshPrinter(id);
  },
  async queueRemove(id, entry, parts) {
    const view = views.get(id);
    const result = await api("DELETE", view.queuePath + "/" + encodeURIComponent(entry.id));
    parts["send-status"].textContent = result.status >= 200 && result.status < 300
      ? "Took " + entry.name + " out of the queue; it stays among the kept jobs."
      : errorText(result);
    refreshPrinter(id);
  },
  async queueFront(id, entry, parts) {
    const view = views.get(id);
    const result = await api("POST", view.queuePath + "/" + encodeURIComponent(entry.id), { command: "front" });
    parts["send-status"].textContent = result.status === 200 ? entry.name + " goes next." : errorText(result);
    refreshPrinter(id);
  },
};

// Without a key the page shows nothing of the printers: what it showed
// before is gone with the key.
function showKeyPanel(message) {
  link.stop();
  online = false;
  for (const parts of cards.values()) parts.root.remove();
  cards.clear();
  views.clear();
  pools.clear();
  $("key-panel").hidden = false;
  $("change-key").hidden = true;
  $("key-error").textContent = message || "";
  $("link").dataset.state = "none";
  $("link").textContent = "";
  $("key-input").focus();
}

$("key-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  keepKey($("key-input").value.trim());
  const result = await api("GET", "/printers");
  if (result.status === 401) {
    forgetKey();
    showKeyPanel("The server did not accept this key.");
    return;
  }
  $("key-panel").hidden = true;
  $("change-key").hidden = false;
  $("key-input").value = "";
  link.start();
});

$("change-key").addEventListener("click", () => {
  forgetKey();
  showKeyPanel("");
});

setUpConfirmDialog();
if (apiKey()) {
  $("change-key").hidden = false;
  link.start();
} else {
  showKeyPanel("");
}
