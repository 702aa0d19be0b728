// One printer's card: its name, its state in plain words, the loaded
// material, the job with its times, the file picker, its queue, its kept jobs
// and history, and its display name. The card shows a printer's view (made
// by printer_view.js from the push socket and the printers' listing); what
// its buttons do is the `actions` the page hands it.

import { jobStage, materialLines, printerState, progressWords, stateDetail } from "./words.js";
import { renderJobLists } from "./job_lists.js";
import { partsOf } from "./dom.js";

// Live regions are read out when they change: they are written only then.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// actions: {cancel(id), send(id, parts), force(id, parts), dropPreflight(id, parts),
//           rename(id, name, parts), printKept(id, name, parts), removeKept(id, name, parts),
//           queueRemove(id, entry, parts), queueFront(id, entry, parts)}
export function createPrinterCard(id, actions) {
  const node = document.getElementById("printer-card").content.firstElementChild.cloneNode(true);
  const parts = partsOf(node);
  parts.actions = actions;
  node.dataset.printer = id;
  parts.cancel.addEventListener("click", () => actions.cancel(id, parts));
  parts["send-form"].addEventListener("submit", (event) => {
    event.preventDefault();
    actions.send(id, parts);
  });
  parts.force.addEventListener("click", () => actions.force(id, parts));
  parts["preflight-drop"].addEventListener("click", () => actions.dropPreflight(id, parts));
  parts["rename-form"].addEventListener("submit", (event) => {
    event.preventDefault();
    actions.rename(id, parts["rename-input"].value.trim(), parts);
  });
  parts.rename.addEventListener("toggle", () => {
    if (!parts.rename.open) return;
    parts["rename-status"].textContent = "";
    if (document.activeElement !== parts["rename-input"]) parts["rename-input"].focus();
  });
  return parts;
}

function renderTitle(parts, view) {
  const model = view.model || "Printer";
  // The name field holds the current name while it is folded away.
  if (!parts.rename.open) parts["rename-input"].value = view.displayName || "";
  parts.title.textContent = view.displayName || model;
  const pools = (view.pools || []).length ? " · pool " + view.pools.join(", ") : "";
  parts.subtitle.textContent = (view.displayName ? model + " · " : "") + "port " + view.portName + pools;
}

function renderMaterials(parts, view) {
  const box = parts.materials;
  box.replaceChildren();
  const lines = materialLines(view.capabilities, view.extruders);
  if (!lines.length) {
    box.textContent = view.capabilities ? "none reported" : "not read yet";
    return;
  }
  for (const line of lines) {
    const item = document.createElement("span");
    item.className = "material";
    if (line.colour) {
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.backgroundColor = line.colour;
      swatch.setAttribute("aria-hidden", "true");
      item.appendChild(swatch);
    }
    item.appendChild(document.createTextNode(line.text));
    box.appendChild(item);
  }
}

function renderJob(parts, view) {
  const job = view.job;
  parts.job.hidden = !job;
  if (!job) return;
  const running = job.stage !== "ended";
  parts["job-name"].textContent = job.name;
  setText(parts["job-stage"], jobStage(job));
  parts["job-stage"].dataset.stage = job.stage;
  const words = progressWords(view.progress, job);
  if (words.percent === null) {
    parts.progress.removeAttribute("value");  // unknown: the bar shows no figure
  } else {
    parts.progress.value = words.percent;
  }
  parts.progress.hidden = !running && words.percent === null;
  parts.progress.dataset.percent = words.percent === null ? "" : String(words.percent);
  parts.progress.setAttribute("aria-label", words.percentText || "Progress");
  parts["progress-text"].textContent = words.percentText;
  parts["time-printed"].textContent = words.printed;
  parts["time-printed"].dataset.seconds = words.printedSeconds === null ? "" : String(words.printedSeconds);
  parts["time-left"].textContent = words.left;
  parts["time-left"].hidden = !running;
  parts["time-left-label"].hidden = !running;
  // What the printer itself says, where it says more than the stage does.
  const says = running && job.printerStatus && job.printerStatus.toLowerCase() !== parts["job-stage"].textContent.toLowerCase();
  parts["printer-says"].textContent = says ? "The printer reports: " + job.printerStatus : "";
  parts["job-message"].textContent = job.message || "";
  parts.cancel.hidden = !running;
  parts.cancel.disabled = job.cancelRequested || job.stage === "cancelling";
}

// `online`: the push socket follows the printer; while it does not, every
// control of the card is disabled (the server would not answer them).
export function renderPrinterCard(parts, view, online) {
  renderTitle(parts, view);
  const state = printerState(view);
  setText(parts.state, online ? state.text : "No answer");
  parts.state.className = "badge" + (online && state.tone ? " " + state.tone : "");
  parts["state-detail"].textContent = online ? stateDetail(view) : "";
  renderMaterials(parts, view);
  renderJob(parts, view);
  renderJobLists(parts, view);
  const free = view.connection === "operational" && !(view.job && view.job.stage !== "ended") && !view.uploadReserved;
  // With a queue a busy printer takes a job too: it waits its turn.
  parts.send.disabled = parts.sending === true || !(free || view.queueing);
  parts.send.textContent = free || !view.queueing ? "Print" : "Add to the queue";
  parts.controls.disabled = !online;
  parts.root.dataset.online = online ? "yes" : "no";
}
