// The printer pools (GET /pools): each with its printers and their states,
// its queue (Remove, Move to the front) and a file picker that sends a job to
// the pool, where the first free printer that suits it takes it. The pools'
// listing is read when the link starts and after the printers' job events; a
// server without pools (or without the route) shows none.

import { api, poolPath } from "./api.js";
import { hidePreflight, sendJob } from "./send_job.js";
import { bytes, printerState } from "./words.js";
import { button, element, partsOf } from "./dom.js";

export class Pools {
  // viewOf(printerId): the printer's view (printer_view.js), or undefined.
  constructor(isOnline, viewOf) {
    this.isOnline = isOnline;
    this.viewOf = viewOf;
    this.pools = [];
    this.cards = new Map();  // pool name -> its card's parts
    this.timer = null;
  }

  // Reads GET /pools again, once for a burst of calls.
  refresh() {
    if (this.timer !== null) return;
    this.timer = window.setTimeout(async () => {
      this.timer = null;
      const result = await api("GET", "/pools");
      if (result.status === 200 && result.data && Array.isArray(result.data.pools)) this.pools = result.data.pools;
      else if (result.status === 404) this.pools = [];
      else return;  // no answer: what was shown stays, disabled
      this.render(this.isOnline());
    }, 150);
  }

  clear() {
    this.pools = [];
    this.render(false);
  }

  render(online) {
    document.getElementById("pools-section").hidden = this.pools.length === 0;
    const box = document.getElementById("pools");
    const seen = new Set();
    for (const pool of this.pools) {
      seen.add(pool.name);
      let parts = this.cards.get(pool.name);
      if (!parts) {
        parts = this.create(pool.name);
        this.cards.set(pool.name, parts);
      }
      box.appendChild(parts.root);
      this.renderPool(parts, pool, online);
    }
    for (const [name, parts] of this.cards) {
      if (seen.has(name)) continue;
      parts.root.remove();
      this.cards.delete(name);
    }
  }

  create(name) {
    const node = document.getElementById("pool-card").content.firstElementChild.cloneNode(true);
    const parts = partsOf(node);
    node.dataset.pool = name;
    parts["send-form"].addEventListener("submit", (event) => {
      event.preventDefault();
      const file = parts.file.files[0];
      if (file) sendJob(poolPath(name) + "api/", parts, file, false, () => this.refresh());
    });
    parts.force.addEventListener("click", () => parts.preflightRetry && parts.preflightRetry());
    parts["preflight-drop"].addEventListener("click", () => {
      hidePreflight(parts);
      parts["send-status"].textContent = "Not printed.";
    });
    return parts;
  }

  renderPool(parts, pool, online) {
    parts.controls.disabled = !online;
    // Made again only when it changed, so that no button is replaced under the pointer.
    const members = (pool.printerIds || []).map((id) => {
      const view = this.viewOf(id);
      return view && online ? [view.displayName, printerState(view).text] : null;
    });
    const key = JSON.stringify([pool, members, online, parts.sending === true]);
    if (parts.renderKey === key) return;
    parts.renderKey = key;
    parts.title.textContent = pool.name;
    const count = (pool.printers || []).length;
    parts.subtitle.textContent = (pool.model ? pool.model + " · " : "") + count + (count === 1 ? " printer" : " printers") +
                                 " · " + (pool.free || 0) + " free now";
    const ids = pool.printerIds || pool.printers || [];
    parts.members.replaceChildren(
      ...ids.map((id, index) => {
        const view = this.viewOf(id);
        const label = view ? view.displayName || (pool.printers || [])[index] || id : id;
        const item = element("li", "", label);
        const state = view && online ? printerState(view) : { text: "No answer", tone: "" };
        item.appendChild(element("span", "badge" + (state.tone ? " " + state.tone : ""), state.text));
        return item;
      }),
    );
    const waiting = (pool.queue || []).filter((entry) => entry.place > 0);
    const running = (pool.queue || []).filter((entry) => entry.place === 0);
    parts["running-section"].hidden = running.length === 0;
    parts.running.replaceChildren(
      ...running.map((entry) => {
        const view = entry.printer ? this.viewOf(entry.printer) : undefined;
        const where = (view && view.displayName) || entry.printer || "a printer";
        return element("li", "", entry.name + " · on " + where);
      }),
    );
    parts["queue-section"].hidden = waiting.length === 0;
    const queuePath = pool.path + "queue";
    parts.queue.replaceChildren(
      ...waiting.map((entry, index) => {
        const item = element("li");
        item.dataset.jobId = entry.id;
        item.dataset.job = entry.name;
        const what = element("div", "what");
        what.appendChild(element("span", "name", entry.name));
        what.appendChild(element("span", "detail", "Place " + entry.place + " · " + bytes(entry.size)));
        item.appendChild(what);
        if (index > 0)
          item.appendChild(button("Move to the front", "small", () =>
            this.command("POST", queuePath + "/" + encodeURIComponent(entry.id), { command: "front" }, parts,
                         entry.name + " goes next."), "Move " + entry.name + " to the front", "front"));
        item.appendChild(button("Remove", "small quiet", () =>
          this.command("DELETE", queuePath + "/" + encodeURIComponent(entry.id), undefined, parts,
                       "Took " + entry.name + " out of the queue; it is not printed."),
                       "Remove " + entry.name + " from the queue", "remove"));
        return item;
      }),
    );
    parts.send.disabled = parts.sending === true;
  }

  async command(method, path, body, parts, done) {
    const result = await api(method, path, body);
    if (result.status >= 200 && result.status < 300) {
      parts["send-status"].textContent = done;
      this.refresh();
    } else {
      parts["send-status"].textContent = (result.data && result.data.error) || "The print server did not answer.";
    }
  }
}
