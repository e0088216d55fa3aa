// The review page's script: the figures it shares with the C++ drawing, and
// its pure functions (the time and value axes, the window in the URL
// fragment, reading the packed series). With DAVORE_EXE and SAMPLE_DIR set,
// it also reads the series of a page the program writes.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const {load, pageScript, geometry} = require("./loadZoom.js");

const G = geometry();
const Z = load({w: G.kColumns, t0: 0, t1: 1, groups: []});

test("the script is inert text inside the page, and reaches nothing outside it", () => {
  const src = pageScript();
  assert.ok(!/<\/script/i.test(src));
  for (const word of ["fetch(", "XMLHttpRequest", "WebSocket", "import(", "Worker(", "innerHTML"])
    assert.ok(!src.includes(word), word);
});

test("values and times as the page prints them", () => {
  assert.equal(Z.fixed(-1234.5678, 1), "-1,234.6");
  assert.equal(Z.fixed(-0.00001, 2), "0.00");
  assert.equal(Z.range(14.79, 14.804, 2), "14.79 to 14.80");
  assert.equal(Z.range(11.9962, 12.0041, 2), "12.00");
  const t = Date.parse("2026-12-17T23:53:00Z") / 1000;
  assert.equal(Z.timeText(t), "2026-12-17 23:53:00 UTC");
  assert.equal(Z.timeText(t + 0.25, 1), "2026-12-17 23:53:00.2 UTC");  // cut, as to the second
  assert.equal(Z.timeText(t + 0.25, 3), "2026-12-17 23:53:00.250 UTC");
  // The time axis: the time of day to the step's precision, the date under
  // the first tick and where the day changes.
  assert.deepEqual(Z.timeLabels(null, [t, t + 30, 86400 * Math.ceil(t / 86400)], 0, 0, 30),
                   ["23:53:00\n2026-12-17", "23:53:30", "00:00:00\n2026-12-18"]);
  assert.deepEqual(Z.timeLabels(null, [t, t + 0.5], 0, 0, 0.5), ["23:53:00.0\n2026-12-17", "23:53:00.5"]);
  assert.deepEqual(Z.timeLabels(null, [t], 0, 0, 86400), ["2026-12-17"]);
});

test("value axes: the values in view, at least the quantity's precision wide", () => {
  const cases = [
    // lo, hi, minSpan, depth: the axis holds [lo, hi], is at least minSpan wide
    [1.0116577, 5.70755, 0.02, false],
    [14.7, 14.71, 0.2, false],
    [7, 7, 0, false],
    [45.1, 46.7, 0.05, true],   // deep in a dive: not from the surface
    [-0.01, 46.7, 0.05, true],  // near the surface: from 0
  ];
  for (const [lo, hi, minSpan, depth] of cases) {
    const [v0, v1] = Z.valueRange(lo, hi, minSpan, depth);
    assert.ok(v0 <= Math.max(lo, 0) && v1 >= hi, `${lo}..${hi}: ${v0}..${v1}`);
    assert.ok(v1 - v0 >= minSpan && v1 > v0, `${lo}..${hi}`);
    if (depth && lo > 1) assert.ok(v0 > 40, "rescaled to the dive");
    if (depth && lo < 0) assert.equal(v0, 0);
  }
  assert.deepEqual(Z.valueRange(Infinity, -Infinity, 1, false), [0, 1]);  // nothing in view
});

test("depth from the surface level of its time", () => {
  const still = Z.depthMap({surf: 1, perBar: 10});
  assert.equal(still(1.5, 0), 5);
  assert.equal(still(1.5, 1e9), 5);
  // A level that moves from 1.0 to 1.1 bar over 100 s: interpolated
  // between its points, held at either end.
  const moving = Z.depthMap({surf: 1.05, perBar: 10, lvl: [[0, 1.0], [50, 1.04], [100, 1.1]]});
  for (const [bar, t, depth] of [[1.5, -10, 5], [1.5, 0, 5], [1.5, 25, 4.8], [1.5, 50, 4.6], [1.5, 75, 4.3],
                                 [1.5, 100, 4], [1.5, 200, 4]])
    assert.ok(Math.abs(moving(bar, t) - depth) < 1e-9, `${bar} bar at ${t} s: ${moving(bar, t)}`);
});

test("the window in the URL fragment, UTC where no zone is given", () => {
  const a = Date.parse("2026-12-02T10:00:00Z") / 1000;
  const cases = [
    ["#t=2026-12-02T10:00:00Z,2026-12-02T10:01:00Z", [a, a + 60]],
    ["#t=2026-12-02T10:00:00,2026-12-02T10:01:00", [a, a + 60]],  // as the tables print times: UTC
    ["#t=2026-12-02 10:00:00,2026-12-02 10:01:00", [a, a + 60]],
    ["#t=2026-12-02%2010:00:00%20UTC,2026-12-02T10:01Z", [a, a + 60]],
    ["#t=2026-12-02T11:00:00+01:00,2026-12-02T02:01:00-08:00", [a, a + 60]],
    ["#t=2026-12-02T10%3A00%3A00Z%2C2026-12-02T10%3A00%3A00.5Z", [a, a + 0.5]],
    ["#t=2026-12-02T10:01:00Z,2026-12-02T10:00:00Z", null],  // backwards
    ["#t=2026-12-02T10:00:00Z,2026-12-02T10:00:00Z", null],  // empty
    ["#t=2026-02-30T10:00:00Z,2026-03-02T10:00:00Z", null],  // no such day
    ["#t=2026-12-02T24:00:00Z,2026-12-03T10:00:00Z", null],
    ["#t=yesterday,today", null],
    ["#t=2026-12-02T10:00:00Z", null],
    ["#x=1,2", null],
    ["#%E0%A4%A", null],  // no valid percent-encoding
    ["#t=%E0%A4%A,2026-12-02T10:01:00Z", null],
    ["", null],
    [undefined, null],
  ];
  for (const [hash, want] of cases) assert.deepEqual(Z.windowOf(hash), want, hash);
  // What the script writes, it reads back.
  for (const [x, y] of [[a, a + 60], [a + 0.25, a + 1.5]]) assert.deepEqual(Z.windowOf(Z.fragment(x, y)), [x, y]);
  assert.equal(Z.fragment(a, a + 60), "#t=2026-12-02T10:00:00Z,2026-12-02T10:01:00Z");
  assert.equal(Z.spanText(3661), "1:01:01");
  assert.equal(Z.spanText(2.5), "2.50 s");
});

test("a window outside the recording, or finer than the page carries, is said in words", () => {
  const Zw = load({w: G.kColumns, t0: 1000, t1: 2000, groups: []});
  assert.match(Zw.windowNote(3000, 3060, 0), /outside the recording/);
  assert.match(Zw.windowNote(0, 500, 0), /outside the recording/);
  assert.match(Zw.windowNote(1000, 1010, 1), /finer than the page carries: each point is a stretch of 1 s/);
  assert.equal(Zw.windowNote(1000, 2000, 0), "");
});

// Packs arrays as zoomData.h lays them out: each delta coded modulo its
// width and split into byte planes, low byte first.
function packArray(values, bytes) {
  const n = values.length, out = Buffer.alloc(n * bytes), mod = 2 ** (8 * bytes);
  let prev = 0;
  values.forEach((v, i) => {
    let d = (((v - prev) % mod) + mod) % mod;
    prev = v;
    for (let p = 0; p < bytes; p++) {
      out[p * n + i] = d % 256;
      d = Math.floor(d / 256);
    }
  });
  return out;
}

test("the packed series read back as laid out", () => {
  // One group of one series with times: a level of three buckets, then one
  // of one bucket holding one point.
  const group = {w: 0.25, times: true, ser: [{lo: 10, step: 0.5}],
                 lv: [{k0: 7000000000, n: 3, one: false}, {k0: 875000000, n: 1, one: true}]};
  const bytes = Buffer.concat([
    packArray([0, 1, 300], 4), packArray([5, 70000, 1], 4), packArray([0, 32768, 65535], 2),
    packArray([0, 4, 65535], 2), packArray([2, 4, 65535], 2), packArray([255, 0, 0], 1),
    packArray([0], 4), packArray([1], 4), packArray([16384], 2), packArray([3], 2),
  ]);
  const Zg = load({w: G.kColumns, groups: [group]});
  const [levels] = Zg.decode(new Uint8Array(bytes));
  assert.equal(levels.length, 2);
  const [fine, coarse] = levels;
  assert.equal(fine.w, 0.25);
  assert.deepEqual(Array.from(fine.cnt), [5, 70000, 1]);
  assert.deepEqual(Array.from(fine.t), [7000000000 * 0.25, (7000000001 + 0.5) * 0.25, (7000000300 + 65535 / 65536) * 0.25]);
  assert.deepEqual(Array.from(fine.ser[0].min), [10, 12, 10 + 65535 * 0.5]);
  assert.deepEqual(Array.from(fine.ser[0].max), [11, 12, 10 + 65535 * 0.5]);
  assert.deepEqual(Array.from(fine.ser[0].mean), [11, 12, 10 + 65535 * 0.5]);
  assert.equal(coarse.w, 2);
  assert.deepEqual(Array.from(coarse.t), [(875000000 + 0.25) * 2]);
  assert.deepEqual(Array.from(coarse.ser[0].min), [11.5]);
  assert.equal(coarse.ser[0].max, coarse.ser[0].min);
  // Columns from the coarsest level no wider than one.
  assert.equal(Zg.level(levels, 0, 2000 * G.kColumns), coarse);
  assert.equal(Zg.level(levels, 0, 1 * G.kColumns), fine);
});

// A series with a missing second: the points in view are its columns, and
// a null point breaks the line at the pause, as at every pause longer than
// half again the spacing of its points.
test("a pause breaks every line", () => {
  const n = 10, t = new Float64Array([0, 1, 2, 3, 5, 6, 7, 8, 9, 10]), v = new Float64Array(n).fill(2);
  const levels = [{w: 1, n: n, t: t, cnt: new Float64Array(n).fill(1), ser: [{min: v, max: v, mean: v}], times: false}];
  const Zc = load({w: 100, groups: []});
  const used = Zc.level(levels, 0, 11);
  const join = Zc.joinOf(levels, used, 0, 11);
  assert.ok(Math.abs(join - 1.5 * 11 / 9) < 1e-12, String(join));  // the mean spacing, 11 s over 9 steps
  const p = Zc.points(Zc.columns(levels, 0, 11, [0]), join, (x) => x);
  const gaps = p.ser[0].mean.map((m, i) => (m === null ? p.x[i] : null)).filter((x) => x !== null);
  assert.equal(gaps.length, 1);
  assert.ok(gaps[0] > 3.5 && gaps[0] < 5.5, String(gaps[0]));
  assert.equal(p.ser[0].mean.filter((m) => m !== null).length, n);
  for (let i = 1; i < p.x.length; i++) assert.ok(p.x[i] > p.x[i - 1], "in time order");
});

// The series of a page the program writes: every level of a group holds
// the same points, in time order, each bucket's mean within its extremes;
// the inertial records all in the acceleration's group.
test("the series of a written page read back whole", {skip: !process.env.DAVORE_EXE && "DAVORE_EXE not set"}, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zoomjs-"));
  try {
    execFileSync(process.env.DAVORE_EXE, ["--report", dir, path.join(process.env.SAMPLE_DIR, "dive.zrn")]);
    const html = fs.readFileSync(path.join(dir, "dive.html"), "utf8");
    const model = JSON.parse(/<script type="application\/json" id="series">(.*?)<\/script>/s.exec(html)[1]);
    const inertial = Number(/data-key="records\.inertial" data-value="(\d+)"/.exec(html)[1]);
    const Zp = load(model);
    const groups = Zp.decode(new Uint8Array(zlib.inflateSync(Buffer.from(model.data, "base64"))));
    assert.equal(groups.length, model.groups.length);
    groups.forEach((levels, g) => {
      const total = levels[0].cnt.reduce((a, b) => a + b, 0);
      for (const L of levels) {
        assert.equal(L.cnt.reduce((a, b) => a + b, 0), total, `group ${g}`);
        for (let i = 1; i < L.n; i++) assert.ok(L.t[i] > L.t[i - 1], `group ${g} in time order`);
        for (const s of L.ser)
          for (let i = 0; i < L.n; i++) assert.ok(s.min[i] <= s.mean[i] + 1e-9 && s.mean[i] <= s.max[i] + 1e-9);
      }
      if (g === 0) assert.equal(total, inertial);
    });
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
