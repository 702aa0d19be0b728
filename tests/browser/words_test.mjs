// The page's words for what the server reports (tools/jexprint/web/words.js),
// in Node: the progress never says more than is known, the material is named
// with its temperatures and never with the printer's own text, and a
// printer the server found busy after a restart is printing. The build
// copies it beside the page's words.js into <build>/browser-node, whose
// package.json makes both ES modules:
//   node --test words_test.mjs
import assert from "node:assert/strict";
import test from "node:test";

import { duration, materialLines, printerState, progressWords } from "./web/words.js";

test("progress: unknown stays unknown, and 100 % comes only with the printer's end", () => {
  const cases = [
    // [what, progress, job, percent, left, printed]
    ["the upload to the printer in %", { printTime: 4, printTimeLeft: null }, { stage: "sending", sent: 50, total: 200 },
     25, "unknown", "4 s"],
    ["a whole upload is not the end", { printTime: 9 }, { stage: "sending", sent: 200, total: 200 }, 99, "unknown",
     "9 s"],
    ["the estimate's share, at most 99", { printTime: 3700, completion: 99.9, printTimeLeft: 5,
                                           printTimeLeftOrigin: "estimate" },
     { stage: "printing" }, 99, "about 5 s (the slicer's estimate)", "1 h 01 min"],
    ["no estimate: nothing made up", { printTime: 65, completion: null, printTimeLeft: null },
     { stage: "printing" }, null, "unknown", "1 min 05 s"],
    ["no time at all", null, { stage: "printing" }, null, "unknown", "unknown"],
    ["done", { printTime: 30, completion: 100 }, { stage: "ended", outcome: "completed" }, 100, "", "30 s"],
    ["cancelled is not done", { printTime: 30, completion: 40 }, { stage: "ended", outcome: "cancelled" }, null, "",
     "30 s"],
  ];
  for (const [what, progress, job, percent, left, printed] of cases) {
    const words = progressWords(progress, job);
    assert.equal(words.percent, percent, what);
    assert.equal(words.left, left, what);
    assert.equal(words.printed, printed, what);
  }
});

test("durations", () => {
  assert.deepEqual([0, 59.6, 61, 3599, 3600, 7325].map(duration),
                   ["0 s", "1 min 00 s", "1 min 01 s", "59 min 59 s", "1 h 00 min", "2 h 02 min"]);
});

test("the material as a name with its temperatures, not the printer's text", () => {
  const professional = { materials: [{ type: "#psk3d:PLA", name: "Primary Extruder: JEX PLA(190*C/45*C)",
                                       color: "#00FF0080" }],
                         extruderTemperature: 190, bedTemperature: 45 };
  assert.deepEqual(materialLines(professional, 1), [{ text: "PLA — nozzle 190 °C, bed 45 °C", colour: "#00FF0080" }]);
  const duo = { materials: [{ type: "#psk3d:PLA", extruder: 1, color: "#00FF00" },
                            { type: "#psk3d:ABS", extruder: 2, color: "red" }] };
  assert.deepEqual(materialLines(duo, 2), [{ text: "Extruder 1: PLA", colour: "#00FF00" },
                                           { text: "Extruder 2: ABS", colour: "" }]);
  assert.deepEqual(materialLines({ materials: [{ type: "", name: "JEX ???" }] }, 1),
                   [{ text: "Unknown material", colour: "" }]);
  assert.deepEqual(materialLines(null, 1), []);
});

test("the printer's state in plain words", () => {
  const cases = [
    [{ connection: "operational" }, "Ready"],
    [{ connection: "operational", job: { stage: "sending" } }, "Printing"],
    [{ connection: "operational", job: { stage: "ended" } }, "Ready"],
    [{ connection: "busy" }, "Busy"],
    [{ connection: "busy", printingBeforeRestart: "part.gcode" }, "Printing"],
    [{ connection: "offline" }, "Offline"],
    [{ connection: "unknown" }, "Connecting"],
  ];
  for (const [view, text] of cases) assert.equal(printerState(view).text, text, JSON.stringify(view));
});
