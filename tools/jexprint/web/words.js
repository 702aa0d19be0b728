// The words the page shows for what the server reports: the printer's state,
// the job's stage and outcome, times and sizes, and the loaded material as a
// name with its temperatures. The server's own texts are for programs
// ("Operational", "#psk3d:PLA", "Primary Extruder: JEX PLA(190*C/45*C)"); a
// person reads these instead.

export function bytes(n) {
  if (!Number.isFinite(n)) return "";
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

// 45 s, 4 min 05 s, 2 h 10 min.
export function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return s + " s";
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return minutes + " min " + String(s % 60).padStart(2, "0") + " s";
  return Math.floor(minutes / 60) + " h " + String(minutes % 60).padStart(2, "0") + " min";
}

// A moment as this browser's local date and time; today's without the date.
export function when(epochSeconds) {
  if (!epochSeconds) return "";
  const date = new Date(epochSeconds * 1000);
  const today = new Date();
  if (date.toDateString() === today.toDateString()) return date.toLocaleTimeString();
  return date.toLocaleString();
}

// What the printer is doing, from the push socket's `current` (its state
// flags and the server's view in plugins.jexserial) and, for a printer the
// server found busy after a restart, the job it had started then.
// {text, tone} with tone "ok", "busy", "bad" or "" for the badge.
export function printerState(view) {
  const job = view.job;
  if (job && job.stage !== "ended") {
    if (job.stage === "starting") return { text: "Starting", tone: "busy" };
    if (job.stage === "cancelling") return { text: "Cancelling", tone: "busy" };
    return { text: "Printing", tone: "busy" };
  }
  switch (view.connection) {
    case "operational":
      return view.uploadReserved ? { text: "Receiving a job", tone: "busy" } : { text: "Ready", tone: "ok" };
    case "busy":
      return view.printingBeforeRestart ? { text: "Printing", tone: "busy" } : { text: "Busy", tone: "bad" };
    case "offline": return { text: "Offline", tone: "bad" };
    case "unregistered": return { text: "Not set up", tone: "bad" };
    default: return { text: "Connecting", tone: "" };
  }
}

// Why a printer cannot take a job, when the server says why.
export function stateDetail(view) {
  if (view.job && view.job.stage !== "ended") return "";
  if (view.connection === "busy" && view.printingBeforeRestart)
    return "It is still printing " + view.printingBeforeRestart +
           ", which it was given before the print server restarted.";
  if (view.connection === "operational" || !view.connectionText) return "";
  return upperFirst(view.connectionText) + ".";
}

const STAGES = {
  starting: "Opening the printer",
  sending: "Sending the job to the printer",
  printing: "Printing",
  cancelling: "Cancelling",
};

const OUTCOMES = {
  completed: "Printed",
  cancelled: "Cancelled",
  failed: "Failed: the printer reported an error",
  "upload-stopped": "Stopped while it was sent to the printer",
  "not-prepared": "Not sent to the printer",
  unreachable: "The printer stopped answering",
  interrupted: "Interrupted: the print server stopped",
};

export function jobStage(job) {
  if (job.stage === "ended") return outcome(job.outcome);
  let text = STAGES[job.stage] || "Printing";
  if (job.cancelRequested && job.stage !== "cancelling") text += " (cancel asked for)";
  return text;
}

export function outcome(name) {
  return OUTCOMES[name] || (name ? upperFirst(name) : "Ended");
}

// A kept job's state in a list: waiting, kept, printing, or how it ended.
export function keptJobState(job) {
  switch (job.state) {
    case "stored": return job.note ? "Not printed: " + job.note : "Not printed yet";
    case "queued": return "Waiting in the queue";
    case "printing": return "Printing";
    case "interrupted": return "Interrupted: the print server stopped while it printed";
    case "ended": return outcome(job.outcome);
    default: return upperFirst(job.state || "");
  }
}

// "PLA" from "#psk3d:PLA"; "" when the printer names none.
export function materialType(type) {
  return (type || "").replace(/^#?[A-Za-z0-9]+:/, "").trim();
}

// One line per loaded material: "PLA — nozzle 190 °C, bed 45 °C", with the
// extruder it is in on a model with two. The temperatures are those the
// printer sets for its loaded material, where the model reports them.
export function materialLines(capabilities, extruders) {
  if (!capabilities || !Array.isArray(capabilities.materials)) return [];
  const temperatures = [];
  if (Number.isFinite(capabilities.extruderTemperature))
    temperatures.push("nozzle " + capabilities.extruderTemperature + " °C");
  if (Number.isFinite(capabilities.bedTemperature)) temperatures.push("bed " + capabilities.bedTemperature + " °C");
  return capabilities.materials.map((material) => {
    const type = materialType(material.type) || "Unknown material";
    let text = type;
    if (temperatures.length) text += " — " + temperatures.join(", ");
    if (extruders > 1 && material.extruder) text = "Extruder " + material.extruder + ": " + text;
    return { text, colour: colourOf(material.color) };
  });
}

// "#RRGGBB" or "#RRGGBBAA", as the printer reports it; anything else is not used.
export function colourOf(text) {
  return /^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$/.test(text || "") ? text : "";
}

// A sentence from the server's words: capitalised, with its full stop.
export function sentence(text) {
  const t = (text || "").trim();
  if (!t) return "";
  return upperFirst(t) + (/[.!?]$/.test(t) ? "" : ".");
}

function upperFirst(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

// The job's times and how far it is, from OctoPrint's `progress`, and the
// upload to the printer from the server's view of the job. Nothing is made
// up: an unknown time is "unknown", and 100 % is shown only once the printer
// has reported the job done.
//   {printed, printedSeconds, left, percent (null: unknown), percentText}
export function progressWords(progress, job) {
  const p = progress || {};
  const words = {
    printed: Number.isFinite(p.printTime) ? duration(p.printTime) : "unknown",
    printedSeconds: Number.isFinite(p.printTime) ? p.printTime : null,
    left: "unknown",
    percent: null,
    percentText: "",
  };
  if (job.stage === "ended") {
    words.left = "";
    if (job.outcome === "completed") {
      words.percent = 100;
      words.percentText = "Done";
    }
    return words;
  }
  if (Number.isFinite(p.printTimeLeft)) {
    words.left = "about " + duration(p.printTimeLeft) + (p.printTimeLeftOrigin === "estimate" ? " (the slicer's estimate)" : "");
  }
  if (job.stage === "sending" || job.stage === "starting") {
    const percent = job.total ? Math.min(99, Math.floor((job.sent * 100) / job.total)) : 0;
    words.percent = percent;
    words.percentText = job.total
      ? "Sent to the printer: " + percent + " % (" + bytes(job.sent) + " of " + bytes(job.total) + ")"
      : "Getting the job ready for the printer";
  } else if (Number.isFinite(p.completion)) {
    words.percent = Math.min(99, Math.floor(p.completion));
    words.percentText = "About " + words.percent + " % printed (from the slicer's estimate)";
  } else {
    words.percentText = "How far it is: unknown (the slicer wrote no time estimate)";
  }
  return words;
}
