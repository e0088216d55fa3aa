// How soon a review page shows its first chart in headless Chromium: opens
// the page ROUNDS times, each in a fresh tab, and prints the median of the
// page's own performance marks, "davore-first-chart" (the first chart
// drawn) and "davore-charts" (every chart drawn), in milliseconds from the
// start of the navigation. A benchmark, not a test.
//
//   sh tests/js/installBrowserDeps.sh build/jsdeps
//   NODE_PATH=build/jsdeps/node_modules node bench/reportFirstChart.js PAGE.html [ROUNDS]
"use strict";
const path = require("node:path");
const fs = require("node:fs");
const os = require("node:os");
const puppeteer = require("puppeteer-core");

(async () => {
  const file = path.resolve(process.argv[2]), rounds = +(process.argv[3] || 9);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "davore-bench-"));
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium", headless: true, userDataDir: profile,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const first = [], all = [];
  try {
    for (let i = 0; i < rounds; i++) {
      const page = await browser.newPage();
      await page.setViewport({width: 1200, height: 900});
      await page.goto("file://" + file);
      await page.waitForFunction(() => performance.getEntriesByName("davore-charts").length > 0, {timeout: 60000});
      const [a, b] = await page.evaluate(() => ["davore-first-chart", "davore-charts"].map(
        (n) => performance.getEntriesByName(n)[0].startTime));
      first.push(a);
      all.push(b);
      await page.close();
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  const median = (v) => v.slice().sort((x, y) => x - y)[Math.floor(v.length / 2)];
  console.log(`first chart ${median(first).toFixed(0)} ms, every chart ${median(all).toFixed(0)} ms ` +
              `(medians of ${rounds}; page ${(fs.statSync(file).size / 1e6).toFixed(2)} MB)`);
})();
