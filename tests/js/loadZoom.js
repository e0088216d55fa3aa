// Loads the review page's script (src/outputs/report/zoom.js) into Node so
// that its functions can be called: the script is one function called at
// once, its functions inside it; here its body runs inside a function that
// returns them, with a document that has only what the script reads before
// it draws (the series element) and a page without the series' data, so
// that it stops where it would inflate them.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const REPORT_DIR = path.join(__dirname, "..", "..", "src", "outputs", "report");

// The script as the page carries it: the file without its first block of
// comment lines, as cmake/embedScript.cmake embeds it.
function pageScript() {
  return fs.readFileSync(path.join(REPORT_DIR, "zoom.js"), "utf8").replace(/^(\/\/[^\n]*\n)+\n/, "");
}

const EXPOSED = ["fixed", "range", "timeText", "parseTime", "timeLabels", "decode", "level", "columns", "points", "joinOf",
                 "valueRange", "depthMap", "windowOf", "fragment", "spanText", "windowNote", "M"];

function load(model) {
  const src = pageScript();
  const head = '(function () {\n"use strict";\n', tail = "})();\n";
  if (!src.startsWith(head) || !src.endsWith(tail)) throw new Error("zoom.js is no longer one function called at once");
  const body = src.slice(head.length, src.length - tail.length);
  const series = {textContent: JSON.stringify(Object.assign({}, model, {data: undefined}))};
  const document = {
    getElementById: (id) => (id === "series" ? series : null),
    body: {setAttribute() {}},
  };
  const run = new Function("document", "location", "history", "addEventListener",
                           '"use strict";\n' + body + "\nreturn {" + EXPOSED.join(", ") + "};");
  return run(document, {hash: ""}, {}, () => {});
}

// The figures of chartGeometry.h: name -> number, string, or array of
// numbers (each a plain product such as 2 * 86400).
function geometry() {
  const text = fs.readFileSync(path.join(REPORT_DIR, "chartGeometry.h"), "utf8");
  const out = {};
  const number = (s) => s.split("*").map((x) => Number(x.trim())).reduce((a, b) => a * b, 1);
  for (const m of text.matchAll(/constexpr [\w ]+?\*? ?(k\w+)(\[\d*\])? = ([^;]+);/g)) {
    const value = m[3].trim();
    if (m[2] !== undefined) {
      const items = value.replace(/^\{|\}$/g, "").replace(/\/\/.*$/gm, "").split(",").map((s) => s.trim()).filter((s) => s);
      out[m[1]] = items.map((s) => (s.startsWith('"') ? JSON.parse(s) : number(s)));
    } else {
      out[m[1]] = value.startsWith('"') ? JSON.parse(value) : number(value);
    }
  }
  return out;
}

module.exports = {load, pageScript, geometry};
