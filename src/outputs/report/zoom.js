// The review page's script: reads the series carried in the page (the JSON
// element "series": chart descriptions, damage, and the bucket pyramid, zlib
// and base64, see zoomData.h), and redraws the view group of every chart for
// the window in the URL fragment (#t=START,END, UTC). Dragging across a
// chart zooms in; Shift+wheel and the arrow keys pan; Ctrl+wheel and +/-
// zoom; Backspace goes back, Escape and Home show the whole recording.
// It draws as the page's own C++ drawing does (chart.cpp, timeCharts.cpp,
// damageStrip.cpp): the same ticks, columns, envelopes, means and ranges;
// the figures it shares with them are those of chartGeometry.h, checked by
// tests/js/zoom.test.js.
//
// The build embeds this file in the program (cmake/embedScript.cmake)
// without this first block of comment lines and the blank line after it;
// the rest is the page's script byte for byte.

(function () {
"use strict";
var M = JSON.parse(document.getElementById("series").textContent);
var NS = "http://www.w3.org/2000/svg";
var COLS = M.w, X = M.x, TOP = M.top;
var charts = [], groups = null, shown = null, bar = null;
var TIME_STEPS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600,
  900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2419200, 4838400, 9676800, 31449600];

function el(name, attrs, text) {
  var e = document.createElementNS(NS, name);
  for (var a in attrs) e.setAttribute(a, attrs[a]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function r1(v) { v = Math.round(v * 10) / 10; return v === 0 ? 0 : v; }
function fixed(v, d) {  // grouped like the readable summary
  var s = v.toFixed(d), neg = s[0] === "-", i = s.indexOf(".");
  var whole = s.slice(neg ? 1 : 0, i < 0 ? s.length : i), rest = i < 0 ? "" : s.slice(i);
  whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return (neg ? "-" : "") + whole + rest;
}
function range(lo, hi, d) { var a = fixed(lo, d), b = fixed(hi, d); return a === b ? a : a + " to " + b; }
function decimals(step) { return step >= 1 ? 0 : Math.min(9, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9))); }
function multiples(lo, hi, step) {
  var at = [], slack = step * 1e-9;
  for (var k = Math.ceil((lo - slack) / step); k * step <= hi + slack && at.length < 1000; ++k) at.push(k * step);
  return at;
}
function valueTicks(lo, hi, max) {
  var span = hi - lo;
  if (!(span > 0) || !isFinite(span)) return {step: 1, at: [lo]};
  for (var mag = Math.pow(10, Math.floor(Math.log10(span / max))); ; mag *= 10)
    for (var m of [1, 2, 5]) if (span / (m * mag) <= max) return {step: m * mag, at: multiples(lo, hi, m * mag)};
}
function timeTicks(t0, t1, max) {
  var span = t1 - t0, step = TIME_STEPS[TIME_STEPS.length - 1];
  for (var s of TIME_STEPS) if (span / s <= max) { step = s; break; }
  while (span / step > max) step *= 2;
  return {step: step, at: multiples(t0, t1, step)};
}
function iso(t) { return new Date(Math.round(t * 1000)).toISOString(); }
function timeLabel(t, step) {
  var s = new Date(Math.round(t * 1e6) / 1e3).toISOString(), at = s.indexOf("T"), d = decimals(step);
  if (step >= 86400) return s.slice(0, at);
  if (step >= 60) return s.slice(at + 1, at + 6);
  return s.slice(at + 1, at + (d === 0 ? 9 : 10 + d));
}
function yOf(p, v) { var f = (v - p.v0) / (p.v1 - p.v0); return p.down ? p.y + f * p.h : p.y + p.h - f * p.h; }
function xOf(p, t) { return p.x + (t - p.t0) / (p.t1 - p.t0) * p.w; }
function setRange(p, lo, hi, minSpan) {
  if (hi - lo < minSpan) { var mid = lo / 2 + hi / 2; lo = mid - minSpan / 2; hi = mid + minSpan / 2; }
  if (!(hi > lo)) { var pad = lo !== 0 ? Math.abs(lo) * 0.05 : 1; lo -= pad; hi += pad; }
  var step = valueTicks(lo, hi, Math.max(2, Math.floor(p.h / 30))).step;
  p.v0 = Math.floor(lo / step + 1e-9) * step;
  p.v1 = Math.ceil(hi / step - 1e-9) * step;
  if (!(p.v1 > p.v0)) p.v1 = p.v0 + step;
  p.step = step;
}
function text(g, x, y, anchor, s, bold) {
  var a = {x: r1(x), y: r1(y), "text-anchor": anchor};
  if (bold) a["font-weight"] = "bold";
  g.appendChild(el("text", a, s));
}
function line(g, x1, y1, x2, y2, c) { g.appendChild(el("line", {x1: r1(x1), y1: r1(y1), x2: r1(x2), y2: r1(y2), stroke: c})); }
function valueAxis(g, p, unit) {
  var a = g.appendChild(el("g", {"font-size": 11, fill: "#333"}));
  for (var v of multiples(p.v0, p.v1, p.step)) {
    var y = yOf(p, v);
    line(a, p.x, y, p.x + p.w, y, "#e3e3e3");
    text(a, p.x - 6, y + 4, "end", (Math.abs(v) < p.step * 1e-6 ? 0 : v).toFixed(decimals(p.step)));
  }
  text(a, p.x - 6, p.y - 10, "end", unit, true);
}
function timeAxis(g, p, labels) {
  var a = g.appendChild(el("g", {"font-size": 11, fill: "#333"}));
  var tt = timeTicks(p.t0, p.t1, Math.max(2, Math.floor(p.w / 90))), last = "";
  for (var t of tt.at) {
    var x = xOf(p, t);
    line(a, x, p.y, x, p.y + p.h, "#e3e3e3");
    if (!labels) continue;
    line(a, x, p.y + p.h, x, p.y + p.h + 4, "#888");
    var label = timeLabel(t, tt.step);
    if (x - 6.2 * label.length / 2 < p.x - 4) continue;
    text(a, x, p.y + p.h + 16, "middle", label);
    var date = iso(t).slice(0, 10);
    if (tt.step < 86400 && date !== last) text(a, x, p.y + p.h + 29, "middle", date);
    last = date;
  }
  if (labels) text(a, p.x - 6, p.y + p.h + 16, "end", "UTC", true);
}
function frame(g, p) {
  g.appendChild(el("rect", {x: r1(p.x), y: r1(p.y), width: r1(p.w), height: r1(p.h), fill: "none", stroke: "#888"}));
}

// The series carried in the page: base64, zlib, then per group and level
// the arrays, each delta coded and in byte planes.
function decode(bytes) {
  var off = 0;
  function arr(n, b) {
    var out = new Float64Array(n), prev = 0, mod = Math.pow(256, b);
    for (var i = 0; i < n; i++) {
      var d = 0;
      for (var p = b - 1; p >= 0; p--) d = d * 256 + bytes[off + p * n + i];
      prev = (prev + d) % mod;
      out[i] = prev;
    }
    off += n * b;
    return out;
  }
  return M.groups.map(function (g) {
    return g.lv.map(function (lv, level) {
      var n = lv.n, w = g.w * Math.pow(8, level), k = arr(n, 4), cnt = arr(n, 4), frac = g.times ? arr(n, 2) : null;
      var t = new Float64Array(n);
      for (var i = 0; i < n; i++) { k[i] += lv.k0; t[i] = (k[i] + (frac ? frac[i] / 65536 : 0)) * w; }
      var ser = g.ser.map(function (s) {
        function q(a) { for (var i = 0; i < n; i++) a[i] = s.lo + a[i] * s.step; return a; }
        if (lv.one) { var v = q(arr(n, 2)); return {min: v, max: v, mean: v}; }
        var min = arr(n, 2), max = arr(n, 2), way = arr(n, 1), mean = new Float64Array(n);
        for (var i = 0; i < n; i++) mean[i] = s.lo + (min[i] + way[i] / 255 * (max[i] - min[i])) * s.step;
        return {min: q(min), max: q(max), mean: mean};
      });
      return {w: w, n: n, t: t, cnt: cnt, ser: ser, times: g.times};
    });
  });
}

// Per pixel column of the window [a, b]: count, smallest, largest and sum
// of each series of a group, from the coarsest level no wider than a
// column. A bucket goes to the column of its start (or, where the group
// keeps times, of its points' mean time).
function level(levels, a, b) {
  var L = levels[0];
  for (var l of levels) if (l.w <= (b - a) / COLS) L = l;
  return L;
}
// snap: where given, each bucket goes to the column of the start of the
// bucket of that width its time falls in (to count with another group).
function columns(levels, a, b, which, snap) {
  var L = level(levels, a, b);
  // Without series, the counts alone.
  if (!which.length) which = [-1];
  var out = which.map(function () {
    return {cnt: new Float64Array(COLS), min: new Float64Array(COLS), max: new Float64Array(COLS), sum: new Float64Array(COLS)};
  });
  var lo = 0, hi = L.n;
  while (lo < hi) { var m = (lo + hi) >> 1; if (L.t[m] + L.w <= a) lo = m + 1; else hi = m; }
  var scale = COLS / (b - a);
  for (var i = lo; i < L.n; i++) {
    var t = L.t[i];
    if (t >= b) break;
    if (L.times ? t < a : t + L.w <= a) continue;
    var c = Math.min(COLS - 1, Math.max(0, Math.floor(((snap ? Math.floor(t / snap) * snap : t) - a) * scale)));
    which.forEach(function (j, s) {
      var o = out[s], S = L.ser[j];
      if (!S) { o.cnt[c] += L.cnt[i]; return; }
      if (o.cnt[c] === 0) { o.min[c] = S.min[i]; o.max[c] = S.max[i]; }
      else { o.min[c] = Math.min(o.min[c], S.min[i]); o.max[c] = Math.max(o.max[c], S.max[i]); }
      o.sum[c] += S.mean[i] * L.cnt[i];
      o.cnt[c] += L.cnt[i];
    });
  }
  return out;
}

// One series as drawChart in page.cpp draws it: a line from each column's
// smallest to largest value, joined to the previous column unless a pause
// lies between; or each column's mean.
function minMax(g, p, col, colour, join, dots, opacity) {
  var cw = p.w / COLS, cs = (p.t1 - p.t0) / COLS, d = "", prev = -1, lastY = 0, marks = [];
  for (var i = 0; i < COLS; i++) {
    if (col.cnt[i] === 0) continue;
    var x = r1(p.x + (i + 0.5) * cw), yA = r1(yOf(p, col.min[i])), yB = r1(yOf(p, col.max[i]));
    var joined = prev >= 0 && (i - prev - 1) * cs <= join;
    if (joined && Math.abs(yB - lastY) < Math.abs(yA - lastY)) { var s = yA; yA = yB; yB = s; }
    d += (joined ? "L" : "M") + x + " " + yA;
    if (yB !== yA || !joined) d += "L" + x + " " + yB;
    if (dots) marks.push([x, (yA + yB) / 2]);
    lastY = yB; prev = i;
  }
  var a = {fill: "none", "stroke-width": 1.2, "stroke-linecap": "round", "stroke-linejoin": "round", stroke: colour, d: d};
  if (opacity < 1) a["stroke-opacity"] = opacity;
  g.appendChild(el("path", a));
  if (marks.length) {
    var m = g.appendChild(el("g", {fill: colour}));
    for (var k of marks) m.appendChild(el("circle", {cx: k[0], cy: r1(k[1]), r: 2.5}));
  }
}
// An envelope: the band from each column's smallest to its largest value,
// light, over runs of joined columns.
function envelope(g, p, col, colour, join, opacity) {
  var cw = p.w / COLS, cs = (p.t1 - p.t0) / COLS, d = "", run = [], prev = -1;
  function flush() {
    if (!run.length) return;
    d += "M" + run.map(function (k) { return k[0] + " " + k[2]; }).join("L");
    d += "L" + run.slice().reverse().map(function (k) { return k[0] + " " + k[1]; }).join("L") + "Z";
    run = [];
  }
  for (var i = 0; i < COLS; i++) {
    if (col.cnt[i] === 0) continue;
    if (prev >= 0 && (i - prev - 1) * cs > join) flush();
    var x = r1(p.x + (i + 0.5) * cw), y0 = yOf(p, col.min[i]), y1 = yOf(p, col.max[i]);
    // At least a pixel high, so that a flat stretch still shows.
    var top = Math.min(y0, y1), bottom = Math.max(y0, y1, top + 1);
    run.push([x, r1(bottom), r1(top)]);
    prev = i;
  }
  flush();
  g.appendChild(el("path", {fill: colour, "fill-opacity": opacity, stroke: colour, "stroke-opacity": opacity,
                            "stroke-width": 1, "stroke-linejoin": "round", d: d}));
}
function meanLine(g, p, col, colour, join) {
  var cw = p.w / COLS, cs = (p.t1 - p.t0) / COLS, d = "", prev = -1;
  for (var i = 0; i < COLS; i++) {
    if (col.cnt[i] === 0) continue;
    var x = r1(p.x + (i + 0.5) * cw), y = r1(yOf(p, col.sum[i] / col.cnt[i]));
    var joined = prev >= 0 && (i - prev - 1) * cs <= join;
    d += (joined ? "L" : "M") + x + " " + y;
    if (!joined) d += "L" + x + " " + y;
    prev = i;
  }
  g.appendChild(el("path", {fill: "none", "stroke-width": 1.3, "stroke-linecap": "round", "stroke-linejoin": "round", stroke: colour, d: d}));
}

// Pressure columns as depth below the surface: (bar - surf) * perBar keeps
// the order of the values, so each column's extremes and mean map over; a
// column whose depth is not a finite number is left out.
function toDepth(col, d) {
  for (var i = 0; i < COLS; i++) {
    if (!col.cnt[i]) continue;
    col.min[i] = (col.min[i] - d.surf) * d.perBar;
    col.max[i] = (col.max[i] - d.surf) * d.perBar;
    col.sum[i] = (col.sum[i] / col.cnt[i] - d.surf) * d.perBar * col.cnt[i];
    if (!isFinite(col.min[i]) || !isFinite(col.max[i]) || !isFinite(col.sum[i])) col.cnt[i] = 0;
  }
}
// Each dive in view as a light band over its time, under the series.
function diveBands(g, p, d) {
  var bands = g.appendChild(el("g", {"class": "dives", fill: d.c}));
  for (var x of d.dives) {
    if (x[1] < p.t0 || x[0] > p.t1) continue;
    var x0 = Math.max(p.x, xOf(p, x[0])), x1 = Math.min(p.x + p.w, xOf(p, x[1])), w = Math.max(1, x1 - x0);
    bands.appendChild(el("rect", {x: r1(Math.min(x0, p.x + p.w - w)), y: r1(p.y), width: r1(w), height: r1(p.h)}));
  }
}

function drawChart(c, a, b) {
  var layout = c.layout, levels = groups[layout.g], cols = columns(levels, a, b, layout.ser.map(function (s) { return s.j; }));
  if (layout.depth) cols.forEach(function (col) { toDepth(col, layout.depth); });
  var used = level(levels, a, b);
  var p = {x: X, y: TOP, w: COLS, h: layout.h, t0: a, t1: b, down: layout.down, v0: 0, v1: 1, step: 1};
  var lo = 0, hi = 0, any = false, band = layout.norm && M.band;
  if (band) { lo = M.band[0]; hi = M.band[1]; any = true; }
  // Invalid records drawn one by one are in the value range too.
  if (layout.norm && M.invalid) {
    for (var x of M.invalid) {
      if (x[0] < a || x[0] > b) continue;
      lo = any ? Math.min(lo, x[1]) : x[1]; hi = any ? Math.max(hi, x[1]) : x[1]; any = true;
    }
  }
  var ranges = cols.map(function (col) {
    var r = null;
    for (var i = 0; i < COLS; i++) {
      if (col.cnt[i] === 0) continue;
      if (!r) r = [col.min[i], col.max[i]]; else { r[0] = Math.min(r[0], col.min[i]); r[1] = Math.max(r[1], col.max[i]); }
    }
    if (r) { lo = any ? Math.min(lo, r[0]) : r[0]; hi = any ? Math.max(hi, r[1]) : r[1]; any = true; }
    return r;
  });
  // A depth profile is seen from the surface down; readings less than the
  // minimum span above it are drawn at the surface.
  if (any && layout.depth) { lo = lo > -layout.minSpan ? 0 : lo; hi = Math.max(hi, 0, lo + layout.minSpan); }
  if (any) setRange(p, lo, hi, layout.minSpan);
  var shown = !layout.depth ? cols : cols.map(function (col) {
    var o = {cnt: col.cnt, min: new Float64Array(COLS), max: new Float64Array(COLS), sum: new Float64Array(COLS)};
    for (var i = 0; i < COLS; i++) {
      o.min[i] = Math.max(col.min[i], p.v0); o.max[i] = Math.max(col.max[i], p.v0); o.sum[i] = Math.max(col.sum[i], p.v0 * col.cnt[i]);
    }
    return o;
  });
  var share = layout.norm && M.share;
  var g = el("g", {"class": "view"});
  valueAxis(g, p, layout.unit);
  timeAxis(g, p, layout.labels && !share);
  if (band) {
    var y1 = yOf(p, M.band[1]), y0 = yOf(p, M.band[0]);
    g.appendChild(el("rect", {x: r1(p.x), y: r1(Math.min(y0, y1)), width: r1(p.w), height: r1(Math.max(Math.abs(y0 - y1), 1)), fill: M.bandC}));
  }
  if (layout.depth) diveBands(g, p, layout.depth);
  // A pause of more than three times the mean spacing of the points
  // breaks a line.
  var L0 = levels[0], pts = 0;
  for (var i = 0; i < L0.n; i++) pts += L0.cnt[i];
  var join = pts > 1 ? 3 * (L0.t[L0.n - 1] + (L0.times ? 0 : L0.w) - L0.t[0]) / (pts - 1) : 0;
  // Buckets wider than the columns are joined across the columns between
  // them.
  if (pts > used.n) join = Math.max(join, 1.5 * used.w);
  shown.forEach(function (col, s) {
    var filled = 0;
    for (var i = 0; i < COLS; i++) if (col.cnt[i]) filled++;
    if (layout.env) envelope(g, p, col, layout.ser[s].c, join, M.envOpacity);
    else minMax(g, p, col, layout.ser[s].c, join, filled * 8 < COLS, 1);
  });
  if (layout.env) shown.forEach(function (col, s) { meanLine(g, p, col, layout.ser[s].c, join); });
  if (layout.norm && M.invalid) {
    var dots = g.appendChild(el("g", {fill: M.invalidC}));
    for (var x of M.invalid)
      if (x[0] >= a && x[0] <= b)
        dots.appendChild(el("circle", {cx: r1(xOf(p, x[0])), cy: r1(yOf(p, Math.min(p.v1, Math.max(p.v0, x[1])))), r: 2.5}));
  }
  if (share) {
    var bad = columns(groups[3], a, b, [], used.times ? 0 : used.w)[0], all = cols[0], big = 0, sh = new Float64Array(COLS);
    for (var i = 0; i < COLS; i++)
      if (all.cnt[i] + bad.cnt[i]) { sh[i] = bad.cnt[i] / (all.cnt[i] + bad.cnt[i]); big = Math.max(big, sh[i]); }
    var s = {x: p.x, y: p.y + p.h + M.shareGap, w: p.w, h: M.shareH, t0: a, t1: b};
    timeAxis(g, s, true);
    var lab = g.appendChild(el("g", {"font-size": 11, fill: "#333"}));
    text(lab, s.x - 6, s.y + 10, "end", fixed(big * 100, big * 100 < 10 ? 1 : 0) + " %");
    text(lab, s.x - 6, s.y + s.h, "end", "invalid");
    // A bar as wide as its bucket.
    var bars = g.appendChild(el("g", {fill: M.invalidC})), cw = s.w / COLS, bw = Math.max(1, used.w / (b - a) * s.w);
    for (var i = 0; i < COLS; i++) {
      if (!(sh[i] > 0) || !(big > 0)) continue;
      var h = Math.max(1, sh[i] / big * s.h);
      bars.appendChild(el("rect", {x: r1(s.x + i * cw), y: r1(s.y + s.h - h), width: r1(Math.min(bw, s.x + s.w - s.x - i * cw)), height: r1(h)}));
    }
    frame(g, s);
  }
  frame(g, p);
  var rt = el("text", {"class": "range", x: r1(p.x + p.w), y: 14, "text-anchor": "end", "font-size": 11, fill: "#333",
                       "data-v0": p.v0, "data-v1": p.v1});
  var first = true;
  ranges.forEach(function (r, s) {
    if (!r) return;
    if (!first) rt.appendChild(document.createTextNode(" · "));
    first = false;
    var name = layout.ser[s].name;
    rt.appendChild(el("tspan", {"data-series": name, "data-min": r[0], "data-max": r[1]},
                      (layout.ser.length > 1 ? name + " " : "") + range(r[0], r[1], layout.dec)));
  });
  rt.appendChild(document.createTextNode(first ? "no values in view" : layout.unit !== "no unit" ? " " + layout.unit : ""));
  g.appendChild(rt);
  return g;
}

function drawDamage(c, a, b) {
  var rows = M.damage, n = rows.length, p = {x: X, w: COLS, t0: a, t1: b, h: M.damageRow * n};
  var old = c.svg.querySelector("g.view > rect[fill=none]");
  p.y = old ? +old.getAttribute("y") : TOP;
  var g = el("g", {"class": "view"});
  timeAxis(g, p, true);
  for (var i = 1; i < n; i++) g.appendChild(el("line", {stroke: "#e3e3e3", x1: r1(p.x), x2: r1(p.x + p.w), y1: r1(p.y + M.damageRow * i), y2: r1(p.y + M.damageRow * i)}));
  var scale = COLS / (b - a);
  rows.forEach(function (row, i) {
    var marked = new Uint8Array(COLS), bars = g.appendChild(el("g", {fill: row.c}));
    for (var s of row.s) {
      var lo = Math.min(s[0], s[1]), hi = Math.max(s[0], s[1]);
      if (hi < a || lo > b) continue;
      var c0 = Math.max(0, Math.min(COLS - 1, Math.floor((lo - a) * scale)));
      var c1 = Math.max(0, Math.min(COLS - 1, Math.floor((hi - a) * scale)));
      for (var k = c0; k <= c1; k++) marked[k] = 1;
    }
    for (var k = 0; k < COLS;) {
      if (!marked[k]) { k++; continue; }
      var e = k;
      while (e < COLS && marked[e]) e++;
      var w = Math.max(2, e - k);
      bars.appendChild(el("rect", {x: r1(Math.min(p.x + k, p.x + p.w - w)), y: r1(p.y + M.damageRow * i + 2), width: w, height: M.damageRow - 4}));
      k = e;
    }
  });
  frame(g, p);
  return g;
}

// The window in the URL fragment, or null for the whole recording (also
// for a fragment that is no valid percent-encoding: it is ignored).
function windowOf(hash) {
  var text;
  try { text = decodeURIComponent(hash || ""); } catch (e) { return null; }
  var m = /^#t=([^,]+),([^,]+)$/.exec(text);
  if (!m) return null;
  var a = Date.parse(m[1]) / 1000, b = Date.parse(m[2]) / 1000;
  return isFinite(a) && isFinite(b) && b > a ? [a, b] : null;
}
function fragment(a, b) { return "#t=" + iso(a).replace(".000Z", "Z") + "," + iso(b).replace(".000Z", "Z"); }
// A window's length: h:mm:ss rounded down to the second, as the readable
// summary writes durations; below ten seconds in seconds.
function spanText(s) {
  var d = Math.floor(s + 1e-6), h = Math.floor(d / 3600), m = Math.floor(d / 60) % 60, x = d % 60;
  return s < 10 ? s.toFixed(2) + " s" : h + ":" + (m < 10 ? "0" : "") + m + ":" + (x < 10 ? "0" : "") + x;
}

function draw() {
  var w = windowOf(location.hash);
  shown = w;
  for (var c of charts) {
    var view = c.svg.querySelector("g.view");
    var g = !w ? c.original.cloneNode(true) : c.layout ? drawChart(c, w[0], w[1]) : drawDamage(c, w[0], w[1]);
    c.svg.replaceChild(g, view);
    c.svg.setAttribute("data-t0", w ? w[0] : M.t0);
    c.svg.setAttribute("data-t1", w ? w[1] : M.t1);
  }
  var a = w ? w[0] : M.t0, b = w ? w[1] : M.t1;
  bar.firstChild.textContent = (w ? "Showing " + iso(a).replace("T", " ").replace(/\.000Z|Z/, "") + " to " +
    iso(b).replace("T", " ").replace(/\.000Z|Z/, "") + " UTC (" + spanText(b - a) + "). " : "Showing the whole recording. ") +
    "Drag across a chart to zoom in; Shift+wheel or \u2190 \u2192 pan; Ctrl+wheel or + \u2212 zoom; Backspace goes back, Esc shows all.";
  bar.lastChild.disabled = !w;
  document.body.setAttribute("data-drawn", w ? "window" : "whole");
}
function go(a, b, replace) {
  var full = M.t1 - M.t0, min = Math.min(full, 1);
  if (b - a < min) { var mid = (a + b) / 2; a = mid - min / 2; b = mid + min / 2; }
  // Never further than one window's length off the recording.
  var d = b - a;
  a = Math.max(a, M.t0 - d); b = Math.min(b, M.t1 + d);
  if (d >= full || !(b > a)) { a = M.t0; b = M.t1; }
  var h = a <= M.t0 && b >= M.t1 ? "" : fragment(a, b);
  if (replace) { history.replaceState(null, "", h || location.pathname + location.search); draw(); }
  else if (h !== location.hash) { if (h) location.hash = h; else { history.pushState(null, "", location.pathname + location.search); draw(); } }
}
function current() { return shown || [M.t0, M.t1]; }

function install() {
  var section = document.getElementById("charts");
  bar = document.createElement("p");
  bar.className = "zoom";
  bar.appendChild(document.createTextNode(""));
  var whole = document.createElement("button");
  whole.textContent = "Whole recording";
  whole.onclick = function () { go(M.t0, M.t1); };
  bar.appendChild(whole);
  section.insertBefore(bar, section.children[1]);
  var layouts = {};
  for (var s of M.charts) layouts[s.id] = s;
  for (var svg of document.querySelectorAll("svg[data-chart]")) {
    var id = svg.getAttribute("data-chart");
    charts.push({svg: svg, layout: layouts[id] || null, original: svg.querySelector("g.view").cloneNode(true)});
    svg.classList.add("zoomable");
    drag(svg);
  }
  addEventListener("hashchange", draw);
  addEventListener("popstate", draw);
  addEventListener("keydown", function (e) {
    if (e.target.closest && e.target.closest("input,textarea,button,select")) return;
    var w = current(), d = w[1] - w[0];
    if (e.key === "Escape" || e.key === "Home") go(M.t0, M.t1);
    else if (e.key === "Backspace") history.back();
    else if (e.key === "ArrowLeft") go(w[0] - d / 4, w[1] - d / 4);
    else if (e.key === "ArrowRight") go(w[0] + d / 4, w[1] + d / 4);
    else if (e.key === "+" || e.key === "=") go(w[0] + d / 4, w[1] - d / 4);
    else if (e.key === "-" || e.key === "_") go(w[0] - d / 2, w[1] + d / 2);
    else return;
    e.preventDefault();
  });
  draw();
}

// Dragging across a chart's plot marks a span of time; letting go zooms
// into it. The wheel pans with Shift (or sideways) and zooms with Ctrl.
function drag(svg) {
  var start = null, mark = null;
  function timeAt(e) {
    var box = svg.getBoundingClientRect(), x = (e.clientX - box.left) * svg.viewBox.baseVal.width / box.width;
    var w = current();
    return {x: x, t: w[0] + (Math.min(X + COLS, Math.max(X, x)) - X) / COLS * (w[1] - w[0])};
  }
  svg.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    start = timeAt(e);
    if (start.x < X || start.x > X + COLS) { start = null; return; }
    try { svg.setPointerCapture(e.pointerId); } catch (x) { /* a pointer the browser does not track */ }
    mark = svg.appendChild(el("rect", {y: 0, height: svg.viewBox.baseVal.height, fill: "#1f6fb4", "fill-opacity": 0.15}));
  });
  svg.addEventListener("pointermove", function (e) {
    if (!start) return;
    var x = Math.min(X + COLS, Math.max(X, timeAt(e).x));
    mark.setAttribute("x", Math.min(x, start.x));
    mark.setAttribute("width", Math.abs(x - start.x));
  });
  svg.addEventListener("pointerup", function (e) {
    if (!start) return;
    var end = timeAt(e);
    mark.remove();
    if (Math.abs(end.x - start.x) >= 4) go(Math.min(start.t, end.t), Math.max(start.t, end.t));
    start = null;
  });
  svg.addEventListener("wheel", function (e) {
    var w = current(), d = w[1] - w[0];
    if (e.ctrlKey || e.metaKey) {
      var t = timeAt(e).t, f = Math.exp(Math.max(-1, Math.min(1, e.deltaY / 300)));
      go(t - (t - w[0]) * f, t + (w[1] - t) * f, true);
    } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      var shift = (e.shiftKey ? e.deltaY : e.deltaX) / 1000 * d;
      go(w[0] + shift, w[1] + shift, true);
    } else return;
    e.preventDefault();
  }, {passive: false});
}

// The series are inflated by the browser's own zlib; until they are, and
// where it is missing, the page keeps the charts it was written with.
try {
  var raw = atob(M.data), bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer().then(function (ab) {
    groups = decode(new Uint8Array(ab));
    install();
  }).catch(function () { document.body.setAttribute("data-drawn", "static"); });
} catch (e) {
  document.body.setAttribute("data-drawn", "static");
}
})();
