// What the page knows of one printer, put together from the two places it
// comes from: the server's listing of the printer (GET /printers, read when
// the link starts and again after an event that changes the printer's jobs)
// and the push socket's `history` and `current` messages, which carry the
// state, the job and its progress as they change.

export function viewFromListing(printer, previous) {
  const view = previous || {};
  view.id = printer.id;
  view.portName = printer.portName;
  view.model = printer.model;
  view.extruders = printer.extruders;
  view.path = printer.path;
  view.displayName = printer.displayName || "";
  view.stored = printer.storedJobs || [];
  view.queue = Array.isArray(printer.queue) ? printer.queue : view.queue || [];
  view.queueing = Array.isArray(printer.queue);
  view.queuePath = printer.path + "queue";
  view.pools = Array.isArray(printer.pools) ? printer.pools : [];
  if (!view.fromPush) {
    // Until the socket's first message: what the listing says.
    view.connection = printer.connection ? printer.connection.state : "unknown";
    view.connectionText = printer.connection ? printer.connection.text : "";
    view.uploadReserved = false;
    view.job = printer.job || null;
    view.progress = null;
    view.capabilities = printer.materials
      ? {
          materials: printer.materials,
          extruderTemperature: printer.temperatures ? printer.temperatures.extruder : undefined,
          bedTemperature: printer.temperatures ? printer.temperatures.bed : undefined,
        }
      : null;
  }
  updateRestartGuess(view);
  return view;
}

// The printer's file listing (GET .../api/files): its kept jobs and history
// in the listing's shape, with OctoPrint's `prints` of each.
export function applyFiles(view, listing) {
  if (!listing || !Array.isArray(listing.files)) return view;
  view.stored = listing.files.map((file) => {
    const ours = file.jexserial || {};
    return {
      id: ours.id,
      name: file.name,
      size: file.size,
      receivedAt: file.date,
      state: ours.state,
      note: ours.note || "",
      outcome: ours.outcome || null,
      endedAt: ours.endedAt || null,
      prints: file.prints || null,
    };
  });
  updateRestartGuess(view);
  return view;
}

// A `history` or `current` payload.
export function applyPush(view, payload) {
  const extras = (payload.plugins && payload.plugins.jexserial) || {};
  view.fromPush = true;
  view.connection = extras.connection || "unknown";
  view.connectionText = extras.connectionText || "";
  view.uploadReserved = extras.uploadReserved === true;
  view.capabilities = extras.capabilities || null;
  view.displayName = extras.displayName || "";
  view.progress = payload.progress || null;
  const job = extras.job;
  if (job) {
    const file = (payload.job && payload.job.file) || {};
    view.job = Object.assign({}, job, { name: file.name || (view.job && view.job.name) || "" });
  } else {
    view.job = null;
  }
  if (view.connection === "operational") view.seenFree = true;
  updateRestartGuess(view);
  return view;
}

// After a restart the server has no job of its own for a printer that still
// prints the one it was given before: the printer answers busy, and the job
// is kept as interrupted. Until the page has seen the printer free again,
// that is what it is doing.
function updateRestartGuess(view) {
  view.printingBeforeRestart = "";
  if (view.seenFree || view.connection !== "busy" || (view.job && view.job.stage !== "ended")) return;
  const interrupted = (view.stored || []).filter((job) => job.state === "interrupted");
  if (interrupted.length) view.printingBeforeRestart = interrupted[interrupted.length - 1].name;
}
