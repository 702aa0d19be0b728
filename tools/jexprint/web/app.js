// The print server's page: every printer with its state, the job's upload to
// the printer and the printer's states after it, material and temperatures, a
// file picker and a cancel button. It asks for the API key once and keeps it
// in this browser. Everything shown comes from GET /printers, once a second.
"use strict";

const KEY_STORE = "jexserial.apiKey";
const POLL_MS = 1000;
const cards = new Map();  // printer id -> its elements
let pollTimer = null;

const $ = (id) => document.getElementById(id);

function apiKey() {
  try {
    return window.localStorage.getItem(KEY_STORE) || "";
  } catch (e) {
    return "";
  }
}

function keepKey(key) {
  try {
    window.localStorage.setItem(KEY_STORE, key);
  } catch (e) {
    // A browser that keeps nothing asks again next time.
  }
}

function forgetKey() {
  try {
    window.localStorage.removeItem(KEY_STORE);
  } catch (e) {
    // nothing kept
  }
}

async function api(method, path, body) {
  const headers = { "X-Api-Key": apiKey() };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    cache: "no-store",
  });
  let data = null;
  const text = await response.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      data = { error: text };
    }
  }
  return { status: response.status, data };
}

function errorText(result) {
  return (result.data && result.data.error) || "the server answered " + result.status;
}

function showKeyPanel(message) {
  $("key-panel").hidden = false;
  $("change-key").hidden = true;
  $("key-error").textContent = message || "";
  $("key-input").focus();
}

function bytes(n) {
  if (n < 1024) return n + " B";
  const units = ["KiB", "MiB", "GiB"];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return value.toFixed(1) + " " + units[unit];
}

function clock(seconds) {
  if (!seconds) return "";
  return new Date(seconds * 1000).toLocaleTimeString();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function materialType(type) {
  return (type || "").replace(/^#?psk3d:/, "");
}

function colourOf(text) {
  // "#RRGGBB" or "#RRGGBBAA", as the printer reports it; anything else is not used.
  return /^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$/.test(text || "") ? text : "";
}

const STAGE_WORDS = {
  starting: "Opening the printer",
  sending: "Sending the job to the printer",
  printing: "The printer has the job",
  cancelling: "Cancelling",
  ended: "Ended",
};

const OUTCOME_WORDS = {
  completed: "Done",
  cancelled: "Cancelled",
  failed: "The printer reported an error",
  "upload-stopped": "The upload stopped",
  "not-prepared": "Not sent",
  unreachable: "The printer stopped answering",
  interrupted: "Interrupted",
};

function badgeClass(printer) {
  if (printer.busy || (printer.job && printer.job.stage !== "ended")) return "badge busy";
  if (printer.connection.state === "operational") return "badge ok";
  if (printer.connection.state === "unknown") return "badge";
  return "badge bad";
}

function makeCard(printer) {
  const node = $("printer-card").content.firstElementChild.cloneNode(true);
  const parts = {};
  node.querySelectorAll("[data-role]").forEach((part) => {
    parts[part.dataset.role] = part;
  });
  parts.root = node;
  node.dataset.printer = printer.id;
  parts.cancel.addEventListener("click", () => cancelJob(printer.id, parts));
  parts["send-form"].addEventListener("submit", (event) => {
    event.preventDefault();
    sendJob(printer.id, parts);
  });
  $("printers").appendChild(node);
  cards.set(printer.id, parts);
  return parts;
}

function renderMaterials(parts, printer) {
  const box = parts.materials;
  box.replaceChildren();
  if (!printer.materials.length) {
    box.textContent = printer.capabilitiesAt ? "none reported" : "not read yet";
    return;
  }
  for (const material of printer.materials) {
    const line = element("span", "material");
    const colour = colourOf(material.color);
    if (colour) {
      const swatch = element("span", "swatch");
      swatch.style.background = colour;
      swatch.title = colour;
      line.appendChild(swatch);
    }
    const type = materialType(material.type);
    line.appendChild(document.createTextNode((material.name || material.slot) + (type ? " (" + type + ")" : "")));
    box.appendChild(line);
  }
}

function renderTemperatures(parts, printer) {
  const t = printer.temperatures;
  if (!t || (t.extruder === null && t.bed === null)) {
    parts.temperatures.textContent = "not reported by this model";
    return;
  }
  const pieces = [];
  if (t.extruder !== null) pieces.push("extruder " + t.extruder + " °C");
  if (t.bed !== null) pieces.push("bed " + t.bed + " °C");
  parts.temperatures.textContent = pieces.join(", ") + " (set for the loaded material)";
}

function renderJob(parts, printer) {
  const job = printer.job;
  parts.job.hidden = !job;
  if (!job) return;
  const running = job.stage !== "ended";
  parts["job-name"].textContent = job.name;
  let stage = running ? STAGE_WORDS[job.stage] || job.stage : OUTCOME_WORDS[job.outcome] || job.outcome;
  if (running && job.cancelRequested && job.stage !== "cancelling") stage += " (cancel asked for)";
  parts["job-stage"].textContent = stage;
  const percent = job.total ? Math.min(100, Math.floor((job.sent * 100) / job.total)) : 0;
  parts["progress-fill"].style.width = percent + "%";
  parts.progress.setAttribute("aria-valuenow", String(percent));
  parts.progress.dataset.percent = String(percent);
  parts["progress-text"].textContent = job.total
    ? "Upload to the printer: " + percent + " % (" + bytes(job.sent) + " of " + bytes(job.total) + ")"
    : "Upload to the printer: not started";
  const states = parts.states;
  states.replaceChildren();
  for (const entry of job.states) {
    const item = element("li", "", entry.status);
    item.appendChild(element("time", "", clock(entry.at)));
    states.appendChild(item);
  }
  if (!job.states.length) states.appendChild(element("li", "detail", running ? "none yet" : "none"));
  parts["job-message"].textContent = job.message || "";
  parts.cancel.hidden = !running;
  parts.cancel.disabled = job.cancelRequested;
}

function renderStored(parts, printer) {
  parts["stored-section"].hidden = printer.storedJobs.length === 0;
  const list = parts.stored;
  list.replaceChildren();
  for (const job of printer.storedJobs) {
    const item = element("li");
    item.appendChild(element("span", "name", job.name + " · " + bytes(job.size)));
    if (job.state === "interrupted" || job.note) {
      item.appendChild(element("span", "detail", job.note || "interrupted"));
    }
    const print = element("button", "small", "Print");
    print.type = "button";
    print.disabled = printer.busy;
    print.addEventListener("click", () => printStored(printer.id, job.name, parts));
    const remove = element("button", "small quiet", "Remove");
    remove.type = "button";
    remove.addEventListener("click", () => removeStored(printer.id, job.name, parts));
    item.append(print, remove);
    list.appendChild(item);
  }
}

function render(printers) {
  $("no-printers").hidden = printers.length !== 0;
  const seen = new Set();
  for (const printer of printers) {
    seen.add(printer.id);
    const parts = cards.get(printer.id) || makeCard(printer);
    parts.title.textContent = (printer.model || "Printer") + " · " + printer.portName;
    parts.state.textContent = printer.state;
    parts.state.className = badgeClass(printer);
    parts["connection-text"].textContent = printer.connection.text || "";
    renderMaterials(parts, printer);
    renderTemperatures(parts, printer);
    renderJob(parts, printer);
    renderStored(parts, printer);
    parts.send.disabled = printer.busy || parts.sending === true;
  }
  for (const [id, parts] of cards) {
    if (!seen.has(id)) {
      parts.root.remove();
      cards.delete(id);
    }
  }
}

async function poll() {
  window.clearTimeout(pollTimer);
  if (!apiKey()) {
    showKeyPanel("");
    return;
  }
  try {
    const result = await api("GET", "/printers");
    if (result.status === 401) {
      forgetKey();
      showKeyPanel("The server did not accept the key.");
      return;
    }
    if (result.status !== 200) {
      $("connection").textContent = errorText(result);
    } else {
      $("connection").textContent = "Updated " + new Date().toLocaleTimeString();
      render(result.data.printers);
    }
  } catch (e) {
    $("connection").textContent = "The print server does not answer.";
  }
  pollTimer = window.setTimeout(poll, POLL_MS);
}

async function cancelJob(id, parts) {
  parts.cancel.disabled = true;
  const result = await api("POST", "/printers/" + encodeURIComponent(id) + "/api/job", { command: "cancel" });
  if (result.status !== 204) parts["job-message"].textContent = errorText(result);
  poll();
}

function sendJob(id, parts) {
  const file = parts.file.files[0];
  if (!file) return;
  const form = new FormData();
  form.append("print", "true");
  form.append("file", file, file.name);
  const request = new XMLHttpRequest();
  parts.sending = true;
  parts.send.disabled = true;
  parts["send-status"].textContent = "Sending to the server…";
  request.upload.addEventListener("progress", (event) => {
    if (event.lengthComputable) {
      const percent = Math.floor((event.loaded * 100) / event.total);
      parts["send-status"].textContent = "Sending to the server: " + percent + " %";
    }
  });
  request.addEventListener("loadend", () => {
    parts.sending = false;
    let data = null;
    try {
      data = JSON.parse(request.responseText);
    } catch (e) {
      data = null;
    }
    if (request.status === 201) {
      parts["send-status"].textContent = "The server took " + file.name + ".";
      parts.file.value = "";
    } else if (request.status === 0) {
      parts["send-status"].textContent = "The upload did not reach the server.";
    } else {
      parts["send-status"].textContent = (data && data.error) || "The server answered " + request.status;
    }
    poll();
  });
  request.open("POST", "/printers/" + encodeURIComponent(id) + "/api/files/local");
  request.setRequestHeader("X-Api-Key", apiKey());
  request.send(form);
}

async function printStored(id, name, parts) {
  const path = "/printers/" + encodeURIComponent(id) + "/api/files/local/" + encodeURIComponent(name);
  const result = await api("POST", path, { command: "select", print: true });
  parts["send-status"].textContent = result.status === 204 ? "Printing " + name + "." : errorText(result);
  poll();
}

async function removeStored(id, name, parts) {
  const path = "/printers/" + encodeURIComponent(id) + "/api/files/local/" + encodeURIComponent(name);
  const result = await api("DELETE", path);
  parts["send-status"].textContent = result.status === 204 ? "Removed " + name + "." : errorText(result);
  poll();
}

$("key-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const key = $("key-input").value.trim();
  keepKey(key);
  const result = await api("GET", "/printers").catch(() => ({ status: 0, data: null }));
  if (result.status === 401) {
    forgetKey();
    showKeyPanel("The server did not accept this key.");
    return;
  }
  $("key-panel").hidden = true;
  $("change-key").hidden = false;
  $("key-input").value = "";
  poll();
});

$("change-key").addEventListener("click", () => {
  forgetKey();
  window.clearTimeout(pollTimer);
  showKeyPanel("");
});

if (apiKey()) {
  $("change-key").hidden = false;
  poll();
} else {
  showKeyPanel("");
}
