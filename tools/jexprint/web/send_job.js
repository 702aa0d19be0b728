// Sending a G-code file from the file picker to a printer (or a pool) to be
// printed: the upload with its progress, and what the server made of it:
// printing now, waiting in the queue at its place, or refused by the
// pre-flight check, whose findings are shown with the choice to print anyway
// (the same file again with force=true) or not at all.

import { apiKey, parseBody } from "./api.js";
import { sentence } from "./words.js";

function say(parts, text) {
  parts["send-status"].textContent = text;
}

export function hidePreflight(parts) {
  parts.preflight.hidden = true;
  parts["preflight-findings"].replaceChildren();
  parts.preflightRetry = null;
}

// The refusal's findings as the server words them, one sentence each.
export function showPreflight(parts, answer, retry) {
  const findings = Array.isArray(answer.findings) ? answer.findings : [];
  parts["preflight-title"].textContent =
    "The check before printing found that this job does not suit the printer:";
  parts["preflight-findings"].replaceChildren(
    ...findings.map((finding) => {
      const item = document.createElement("li");
      item.textContent = sentence(finding.text || String(finding.kind || ""));
      item.dataset.kind = finding.kind || "";
      return item;
    }),
  );
  if (!findings.length) parts["preflight-findings"].appendChild(document.createElement("li")).textContent = answer.error;
  parts.preflightRetry = retry;
  parts.preflight.hidden = false;
  parts.force.focus();
}

// The pre-flight check's notes on a job it let through ("the job names no
// material"), for the status line; a pool's printers often note the same.
function notesOf(answer) {
  const preflight = answer && answer.jexserial && answer.jexserial.preflight;
  if (!preflight || !Array.isArray(preflight.findings)) return "";
  const notes = new Set(preflight.findings.map((finding) => sentence(finding.text)).filter(Boolean));
  return notes.size ? "The check before printing notes: " + [...notes].join(" ") : "";
}

// What an accepted print or upload says, in words.
export function acceptedWords(name, answer) {
  const notes = notesOf(answer);
  let text;
  if (answer && answer.queued) {
    text = name + " waits in the queue" + (answer.place ? " at place " + answer.place : "") + ".";
  } else {
    text = name + " goes to the printer.";
  }
  return notes ? text + " " + notes : text;
}

// Uploads `file` to `apiBase` (".../api/") with print=true; `done()` when
// the server has answered (or not).
export function sendJob(apiBase, parts, file, force, done) {
  const form = new FormData();
  form.append("print", "true");
  if (force) form.append("force", "true");
  form.append("file", file, file.name);
  const request = new XMLHttpRequest();
  parts.sending = true;
  parts.send.disabled = true;
  hidePreflight(parts);
  say(parts, "Sending " + file.name + " to the print server…");
  request.upload.addEventListener("progress", (event) => {
    if (event.lengthComputable) {
      const percent = Math.floor((event.loaded * 100) / event.total);
      say(parts, "Sending " + file.name + " to the print server: " + percent + " %");
    }
  });
  request.addEventListener("loadend", () => {
    parts.sending = false;
    const answer = parseBody(request.responseText) || {};
    if (request.status === 201) {
      say(parts, acceptedWords(file.name, answer));
      parts.statusJob = file.name;
      parts.file.value = "";
    } else if (request.status === 409 && answer.reason === "preflight") {
      say(parts, "Not printed yet.");
      showPreflight(parts, answer, () => sendJob(apiBase, parts, file, true, done));
    } else if (request.status === 0) {
      say(parts, "The upload did not reach the print server.");
    } else {
      say(parts, answer.error || "The print server answered " + request.status + ".");
    }
    done();
  });
  request.open("POST", apiBase + "files/local");
  request.setRequestHeader("X-Api-Key", apiKey());
  request.send(form);
}
