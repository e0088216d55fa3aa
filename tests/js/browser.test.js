// The review page in Debian's Chromium, driven by puppeteer-core (installed
// into the build folder by installBrowserDeps.sh; NODE_PATH names it): the
// page loads nothing, with the network off, and logs no error, on the
// sample, a day at 50 Hz, a file of nothing but damage and an empty file;
// pointing at a chart shows the time and the value there; clicking a dive's
// row zooms every chart to the dive; a fragment without a zone is read as
// UTC whatever the browser's time zone.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

let puppeteer = null;
try {
  puppeteer = require("puppeteer-core");
} catch (e) {
  puppeteer = null;
}
const CHROMIUM = "/usr/bin/chromium";
const skip = !process.env.DAVORE_EXE ? "DAVORE_EXE not set"
  : !puppeteer ? "puppeteer-core is not installed: npm could not reach its registry (tests/js/installBrowserDeps.sh)"
  : !fs.existsSync(CHROMIUM) ? "chromium is not installed (bash tools/install-deps.sh)" : false;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "davore-browser-"));
test.after(() => fs.rmSync(work, {recursive: true, force: true}));

// Chromium as the tests run it: nothing that reaches out, a fresh profile.
async function launch(tz) {
  return puppeteer.launch({
    executablePath: CHROMIUM, headless: true,
    userDataDir: fs.mkdtempSync(path.join(work, "profile-")),
    env: Object.assign({}, process.env, {TZ: tz || "UTC"}),
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// Opens a page with the network off; what it asked for beyond its own file
// and what it logged as errors are collected.
async function open(browser, file, fragment) {
  const page = await browser.newPage();
  await page.setViewport({width: 1200, height: 900});
  const seen = {requests: [], errors: []};
  await page.setOfflineMode(true);
  page.on("request", (r) => { if (r.url().split("#")[0] !== "file://" + file) seen.requests.push(r.url()); });
  page.on("console", (m) => { if (m.type() === "error") seen.errors.push(m.text()); });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  await page.goto("file://" + file + (fragment || ""), {waitUntil: "load"});
  return {page, seen};
}
// Waits until the page's script has drawn (pages with charts).
async function drawn(page) {
  await page.waitForFunction(() => document.body.hasAttribute("data-drawn"), {timeout: 60000});
  return page.evaluate(() => document.body.getAttribute("data-drawn"));
}

function report(name, bytes, args) {
  const input = path.join(work, name + ".zrn");
  if (bytes !== null) fs.writeFileSync(input, bytes);
  execFileSync(process.env.DAVORE_EXE, ["--report", work].concat(args || []).concat([input]));
  return path.join(work, name + ".html");
}
function sample() {
  return report("dive", fs.readFileSync(path.join(process.env.SAMPLE_DIR, "dive.zrn")));
}

test("no request and no error on the sample, a day at 50 Hz, damage alone and an empty file", {skip, timeout: 300000}, async () => {
  const day = path.join(work, "day.zrn");
  execFileSync(process.env.ZARNSIM_EXE, ["-s", "86400", "-r", "50", "-S", "7", "-o", day]);
  const pages = [
    [sample(), true],
    [report("day", null), true],
    [report("junk", Buffer.alloc(4096, 0xee)), false],
    [report("empty", Buffer.alloc(0)), false],
  ];
  const browser = await launch();
  try {
    for (const [file, charts] of pages) {
      const {page, seen} = await open(browser, file);
      if (charts) assert.equal(await drawn(page), "whole", file);
      else assert.equal(await page.$("div.chart"), null, file);
      // Some time for anything late.
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(seen.requests, [], file);
      assert.deepEqual(seen.errors, [], file);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});

// The depth at the bottom of the sample's dive, 46.7 m from 23:53:02 on:
// pointing there, every chart's legend shows that time, and the depth's
// legend the depth.
test("pointing at a chart shows the time and the value there", {skip, timeout: 120000}, async () => {
  const file = sample();
  const browser = await launch();
  try {
    const {page, seen} = await open(browser, file, "#t=2026-12-17T23:53:30Z,2026-12-17T23:54:30Z");
    assert.equal(await drawn(page), "window");
    const over = await page.$('div[data-chart="depth"] .u-over');
    await over.scrollIntoView();
    const box = await over.boundingBox();
    // 23:54:00 is the middle of the window.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await new Promise((r) => setTimeout(r, 200));
    const legends = await page.evaluate(() => [...document.querySelectorAll("div.chart[data-chart]")].map((c) => {
      const values = [...c.querySelectorAll(".u-legend .u-value")].map((v) => v.textContent);
      return [c.getAttribute("data-chart"), values];
    }));
    const byChart = Object.fromEntries(legends);
    assert.match(byChart.depth[0], /^2026-12-17 23:5(3:59|4:00) UTC$/);
    assert.match(byChart.depth[1], /^46\.7 m/);
    // The cursor is shared: the pressure chart says the same time and a
    // pressure at the bottom.
    assert.equal(byChart.pressure[0], byChart.depth[0]);
    assert.match(byChart.pressure[1], /^5\.70\d/);
    assert.deepEqual(seen.errors, []);
  } finally {
    await browser.close();
  }
});

test("clicking a dive's row zooms every chart to the dive", {skip, timeout: 120000}, async () => {
  const file = sample();
  const browser = await launch();
  try {
    const {page} = await open(browser, file);
    assert.equal(await drawn(page), "whole");
    const row = await page.$("table.dives tbody tr[data-t0]");
    const [t0, t1] = await row.evaluate((r) => [+r.getAttribute("data-t0"), +r.getAttribute("data-t1")]);
    await row.click();
    await page.waitForFunction(() => document.body.getAttribute("data-drawn") === "window");
    const hash = await page.evaluate(() => location.hash);
    assert.match(hash, /^#t=2026-12-17T23:51:4\d/);
    const spans = await page.evaluate(() => [...document.querySelectorAll("div.chart[data-chart]")].map(
      (c) => [+c.getAttribute("data-t0"), +c.getAttribute("data-t1")]));
    const pad = (t1 - t0) / 10;
    for (const [a, b] of spans) {
      assert.ok(Math.abs(a - (t0 - pad)) < 1e-3 && Math.abs(b - (t1 + pad)) < 1e-3, `${a} ${b}`);
    }
    // The depth chart shades the dive across the window.
    const bands = await page.evaluate(() => document.querySelector('div[data-chart="depth"]').getAttribute("data-bands"));
    assert.deepEqual(JSON.parse(bands), [[t0, t1]]);
  } finally {
    await browser.close();
  }
});

test("dragging across a chart zooms every chart to that stretch", {skip, timeout: 120000}, async () => {
  const file = sample();
  const browser = await launch();
  try {
    const {page} = await open(browser, file, "#t=2026-12-17T23:53:00Z,2026-12-17T23:54:00Z");
    assert.equal(await drawn(page), "window");
    const over = await page.$('div[data-chart="acc"] .u-over');
    await over.scrollIntoView();
    const box = await over.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.25, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, {steps: 8});
    await page.mouse.up();
    await page.waitForFunction(() => location.hash !== "#t=2026-12-17T23:53:00Z,2026-12-17T23:54:00Z");
    const t0 = Date.UTC(2026, 11, 17, 23, 53) / 1000;
    const spans = await page.evaluate(() => [...document.querySelectorAll("div.chart[data-chart]")].map(
      (c) => [+c.getAttribute("data-t0"), +c.getAttribute("data-t1")]));
    for (const [a, b] of spans) {
      assert.ok(Math.abs(a - (t0 + 15)) < 0.2 && Math.abs(b - (t0 + 30)) < 0.2, `${a - t0} ${b - t0}`);
    }
  } finally {
    await browser.close();
  }
});

// A recording with seconds left out: a row of the gaps table, and a gap's
// mark on the damage strip, each zoom every chart to that gap.
test("a gap's row and its damage mark zoom to the gap", {skip, timeout: 120000}, async () => {
  const input = path.join(work, "gaps.zrn");
  execFileSync(process.env.ZARNSIM_EXE, ["-s", "600", "-g", "3", "-S", "5", "-o", input]);
  const file = report("gaps", null);
  const browser = await launch();
  try {
    const {page, seen} = await open(browser, file);
    assert.equal(await drawn(page), "whole");
    const rows = await page.$$('table[data-list="gaps"] tr[data-t0]');
    assert.ok(rows.length >= 1);
    const [g0, g1] = await rows[0].evaluate((r) => [+r.getAttribute("data-t0"), +r.getAttribute("data-t1")]);
    const inWindow = () => page.evaluate(() => {
      const c = document.querySelector('div[data-chart="acc"]');
      return [+c.getAttribute("data-t0"), +c.getAttribute("data-t1")];
    });
    await rows[0].click();
    await page.waitForFunction(() => document.body.getAttribute("data-drawn") === "window");
    let [a, b] = await inWindow();
    assert.ok(a < g0 && b > g1 && b - a < 10 * (g1 - g0 + 2), `${a} ${b} around ${g0} ${g1}`);
    // Back to the whole recording, then the gap's mark on the strip's
    // first row.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.body.getAttribute("data-drawn") === "whole");
    const strip = await page.$('div[data-chart="damage"] .u-over');
    await strip.scrollIntoView();
    const box = await strip.boundingBox();
    const [t0, t1] = await page.evaluate(() => {
      const c = document.querySelector('div[data-chart="damage"]');
      return [+c.getAttribute("data-t0"), +c.getAttribute("data-t1")];
    });
    const rowsOfDamage = await page.evaluate(() => JSON.parse(document.getElementById("series").textContent).damage.length);
    await page.mouse.click(box.x + (g0 - t0) / (t1 - t0) * box.width, box.y + box.height / rowsOfDamage / 2);
    await page.waitForFunction(() => document.body.getAttribute("data-drawn") === "window");
    [a, b] = await inWindow();
    assert.ok(a <= g0 && b >= g0 + 1 && b - a < 60, `${a} ${b} around ${g0}`);
    assert.deepEqual(seen.errors, []);
  } finally {
    await browser.close();
  }
});

test("a window without a zone is UTC in every time zone", {skip, timeout: 180000}, async () => {
  const file = sample();
  const want = [Date.UTC(2026, 11, 17, 23, 53) / 1000, Date.UTC(2026, 11, 17, 23, 54) / 1000];
  for (const tz of ["America/Los_Angeles", "UTC", "Asia/Tokyo"]) {
    const browser = await launch(tz);
    try {
      const {page} = await open(browser, file, "#t=2026-12-17T23:53:00,2026-12-17T23:54:00");
      assert.equal(await drawn(page), "window", tz);
      const got = await page.evaluate(() => {
        const c = document.querySelector('div[data-chart="depth"]');
        return {offset: new Date(2026, 11, 17).getTimezoneOffset(), span: [+c.getAttribute("data-t0"), +c.getAttribute("data-t1")],
                bar: document.querySelector(".zoom").textContent};
      });
      assert.deepEqual(got.span, want, tz);
      assert.match(got.bar, /Showing 2026-12-17 23:53:00 UTC to 2026-12-17 23:54:00 UTC/, tz);
      if (tz !== "UTC") assert.notEqual(got.offset, 0, "the browser is in " + tz);
    } finally {
      await browser.close();
    }
  }
});
