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
const Z = load({w: G.kColumns, x: G.kPlotX, top: G.kPlotTop, groups: []});

test("the figures the script holds as its own are chartGeometry.h's", () => {
  const src = pageScript();
  assert.deepEqual(Z.TIME_STEPS, G.kTimeSteps);
  assert.match(src, new RegExp(`Math\\.floor\\(p\\.w / ${G.kTimeTickPixels}\\)`));
  assert.match(src, new RegExp(`Math\\.floor\\(p\\.h / ${G.kValueTickPixels}\\)`));
  assert.match(src, new RegExp(`${G.kCharWidth} \\* label\\.length`));
  for (const [name, colour] of [["grid", G.kGridColour], ["frame", G.kFrameColour], ["text", G.kTextColour]])
    assert.ok(src.includes(`"${colour}"`), `the ${name} colour ${colour}`);
  // The page carries the script inside its own element.
  assert.ok(!/<\/script/i.test(src));
});

test("time ticks at round steps, as the C++ axis takes them", () => {
  const day = 1796256000;  // 2026-12-02T00:00:00Z
  const cases = [
    [day + 0.13, day + 1.9, 0.2, "00:00:00.2"],
    [day + 10, day + 310, 30, "00:00:30"],
    [day + 3599, day + 3601 + 600, 60, "01:00"],
    [day + 100, day + 100 + 15 * 3600, 7200, "02:00"],
    [day - 3600, day + 40 * 86400, 7 * 86400, "2026-12-03"],
    [day, day + 4000 * 86400, 364 * 86400, "2027-10-21"],
    // Longer than the longest step allows: twice it, and so on.
    [day, day + 8000 * 86400, 2 * 364 * 86400, "2027-10-21"],
  ];
  for (const [t0, t1, step, first] of cases) {
    const t = Z.timeTicks(t0, t1, 11);
    assert.equal(t.step, step, `${t1 - t0} s`);
    assert.ok(t.at.length >= 1 && t.at.length <= 11);
    assert.ok(t.at[0] >= t0 - 1e-6 && t.at[t.at.length - 1] <= t1 + 1e-6);
    assert.equal(Z.timeLabel(t.at[0], t.step), first);
  }
});

test("value ranges end on labelled ticks, opened up to the minimum span", () => {
  const cases = [
    // lo, hi, height, minSpan, v0, v1
    [1.0116577, 5.70755, 190, 0, 1, 6],
    [34.936398, 35.134354, 64, 0, 34.9, 35.2],
    [-0.003, 0.004, 150, 0, -0.004, 0.004],
    [7, 7, 100, 0, 6.5, 7.5],
    [7, 7, 64, 0.5, 6.5, 7.5],
    [14.7, 14.71, 64, 0.2, 14.6, 14.9],
  ];
  for (const [lo, hi, h, minSpan, v0, v1] of cases) {
    const p = {h: h};
    Z.setRange(p, lo, hi, minSpan);
    assert.ok(Math.abs(p.v0 - v0) < 1e-9 && Math.abs(p.v1 - v1) < 1e-9, `${lo}..${hi}: ${p.v0}..${p.v1}`);
    assert.ok((p.v1 - p.v0) / p.step <= Math.max(2, Math.floor(h / G.kValueTickPixels)) + 2);
  }
  assert.equal(Z.fixed(-1234.5678, 1), "-1,234.6");
  assert.equal(Z.range(14.79, 14.804, 2), "14.79 to 14.80");
  assert.equal(Z.range(11.9962, 12.0041, 2), "12.00");
});

test("the window in the URL fragment", () => {
  const a = Date.parse("2026-12-02T10:00:00Z") / 1000;
  const cases = [
    ["#t=2026-12-02T10:00:00Z,2026-12-02T10:01:00Z", [a, a + 60]],
    ["#t=2026-12-02T10%3A00%3A00Z%2C2026-12-02T10%3A00%3A00.5Z", [a, a + 0.5]],
    ["#t=2026-12-02T10:01:00Z,2026-12-02T10:00:00Z", null],  // backwards
    ["#t=2026-12-02T10:00:00Z,2026-12-02T10:00:00Z", null],  // empty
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
  const Zg = load({w: G.kColumns, x: G.kPlotX, top: G.kPlotTop, groups: [group]});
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
