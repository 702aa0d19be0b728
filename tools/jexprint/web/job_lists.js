// A printer's lists of jobs, from the server's listing of the printer: its
// queue (waiting in order, with Remove and Move to the front), the kept jobs
// that were never printed or were interrupted (Print, Remove), and the
// history of the jobs that ended, with how and when (Reprint, Remove).

import { bytes, duration, keptJobState, when } from "./words.js";
import { button, element } from "./dom.js";

function row(job, detail) {
  const item = element("li");
  item.dataset.job = job.name;
  const text = element("div", "what");
  text.appendChild(element("span", "name", job.name));
  text.appendChild(element("span", "detail", detail));
  item.appendChild(text);
  return item;
}

// When it ended and how long it ran, where the server says.
function endedDetail(job) {
  const pieces = [keptJobState(job)];
  if (job.endedAt) pieces.push(when(job.endedAt));
  if (job.prints && job.prints.last && Number.isFinite(job.prints.last.printTime) && job.prints.last.printTime > 0)
    pieces.push("took " + duration(job.prints.last.printTime));
  const times = job.prints ? (job.prints.success || 0) + (job.prints.failure || 0) : 0;
  if (times > 1) pieces.push("printed " + times + " times, " + (job.prints.success || 0) + " done");
  return pieces.join(" · ");
}

export function renderJobLists(parts, view) {
  const actions = parts.actions;
  const id = view.id;
  const running = view.job && view.job.stage !== "ended" ? view.job.name : null;
  const free = view.connection === "operational" && !running;
  // The lists are made again only when what they show changed: the push
  // socket's messages come twice a second, and a button made anew under the
  // pointer would lose the click.
  const key = JSON.stringify([view.queue, view.stored, free, view.queueing]);
  if (parts.listsKey === key) return;
  parts.listsKey = key;

  // The queue's listing begins with the job on the printer (place 0), which the card shows above.
  const queue = (view.queue || []).filter((entry) => entry.place > 0);
  parts["queue-section"].hidden = queue.length === 0;
  parts.queue.replaceChildren(
    ...queue.map((entry, index) => {
      const item = row(entry, "Place " + entry.place + " · " + bytes(entry.size) + (entry.force ? " · printed anyway" : ""));
      item.dataset.jobId = entry.id;
      if (index > 0)
        item.appendChild(button("Move to the front", "small", () => actions.queueFront(id, entry, parts),
                                "Move " + entry.name + " to the front", "front"));
      item.appendChild(button("Remove", "small quiet", () => actions.queueRemove(id, entry, parts),
                              "Remove " + entry.name + " from the queue", "remove"));
      return item;
    }),
  );

  const kept = (view.stored || []).filter((job) => job.state === "stored" || job.state === "interrupted");
  parts["kept-section"].hidden = kept.length === 0;
  parts.kept.replaceChildren(
    ...kept.map((job) => {
      const item = row(job, bytes(job.size) + " · " + keptJobState(job));
      const print = button("Print", "small", () => actions.printKept(id, job.name, parts), "Print " + job.name, "print");
      print.disabled = !free && !view.queueing;
      item.appendChild(print);
      item.appendChild(button("Remove", "small quiet", () => actions.removeKept(id, job.name, parts),
                              "Remove " + job.name, "remove"));
      return item;
    }),
  );

  // The newest first.
  const ended = (view.stored || []).filter((job) => job.state === "ended").reverse();
  parts["history-section"].hidden = ended.length === 0;
  parts.history.replaceChildren(
    ...ended.map((job) => {
      const item = row(job, endedDetail(job));
      item.dataset.outcome = job.outcome || "";
      const reprint = button("Reprint", "small", () => actions.printKept(id, job.name, parts), "Reprint " + job.name,
                             "reprint");
      reprint.disabled = !free && !view.queueing;
      item.appendChild(reprint);
      item.appendChild(button("Remove", "small quiet", () => actions.removeKept(id, job.name, parts),
                              "Remove " + job.name + " from the history", "remove"));
      return item;
    }),
  );
}
