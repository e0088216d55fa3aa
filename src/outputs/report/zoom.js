// The review page's script: reads the series carried in the page (the JSON
// element "series": chart descriptions, damage, and the bucket pyramid, zlib
// and base64, see zoomData.h) and draws every chart with uPlot (embedded in
// the page before this script) for the window in the URL fragment
// (#t=START,END; a time without a zone is UTC). For each chart it takes
// the coarsest level of the pyramid no wider than a column of the window,
// and feeds uPlot each column's mean as the line and its smallest to
// largest value as the light envelope; a pause between points breaks every
// line. The cursor is shared by all charts and the legends say the values
// under it. Dragging across a chart zooms in; a row of the dives, gaps or
// recordings tables, or a mark of the damage strip, zooms there when
// clicked; Shift+wheel and the arrow keys pan; Ctrl+wheel and +/- zoom;
// Backspace goes back, Escape and Home show the whole recording.
//
// The build embeds this file in the program (cmake/embedScript.cmake)
// without this first block of comment lines and the blank line after it;
// the rest is the page's script byte for byte.

(function () {
"use strict";
var M = JSON.parse(document.getElementById("series").textContent);
var COLS = M.w;
var charts = [], groups = null, shown = null, bar = null, why = null;
var SYNC = "davore";

function fixed(v, d) {  // grouped like the readable summary
  var s = v.toFixed(d), neg = s[0] === "-", i = s.indexOf(".");
  var whole = s.slice(neg ? 1 : 0, i < 0 ? s.length : i), rest = i < 0 ? "" : s.slice(i);
  whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  if (neg && /^[0.,]*$/.test(whole + rest)) neg = false;  // no "-0.00"
  return (neg ? "-" : "") + whole + rest;
}
function range(lo, hi, d) { var a = fixed(lo, d), b = fixed(hi, d); return a === b ? a : a + " to " + b; }

// Times as the page's tables print them: UTC, to the second
// ("2026-12-17 23:53:00 UTC"); with tenths or thousandths where a window
// shorter than a minute or a second needs them.
function timeText(t, digits) {
  var s = new Date(Math.round(t * 1000)).toISOString();
  return s.slice(0, 10) + " " + s.slice(11, digits ? 20 + digits : 19) + " UTC";
}
function iso(t) { return new Date(Math.round(t * 1000)).toISOString(); }

// A time as the fragment may give it: "YYYY-MM-DD[T ]hh:mm[:ss[.fff]]",
// then "Z", "UTC", "+hh:mm" or nothing (UTC); or NaN.
function parseTime(s) {
  var m = /^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d):(\d\d)(?::(\d\d(?:\.\d+)?))?)? ?(Z|UTC|[+-]\d\d:?\d\d)?$/i.exec(s.trim());
  if (!m) return NaN;
  var ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0)) + (m[6] ? +m[6] * 1000 : 0);
  var check = new Date(ms);
  if (check.getUTCDate() !== +m[3] || +m[4] > 23 || +m[5] > 59 || (m[6] && +m[6] >= 61)) return NaN;
  var zone = m[7] ? m[7].toUpperCase() : "Z", off = 0;
  if (zone !== "Z" && zone !== "UTC") {
    var z = /^([+-])(\d\d):?(\d\d)$/.exec(zone);
    off = (z[1] === "-" ? -1 : 1) * (+z[2] * 60 + +z[3]) * 60000;
  }
  return (ms - off) / 1000;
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

// The coarsest level no wider than a column of the window [a, b].
function level(levels, a, b) {
  var L = levels[0];
  for (var l of levels) if (l.w <= (b - a) / COLS) L = l;
  return L;
}
// Per column of the window [a, b]: count, smallest, largest and sum of
// each series of a group (or the counts alone, which = []). A bucket goes
// to the column of its start (or, where the group keeps times, of its
// points' mean time); snap: where given, to the column of the start of the
// bucket of that width its time falls in (to count with another group).
function columns(levels, a, b, which, snap) {
  var L = level(levels, a, b);
  if (!which.length) which = [-1];
  var out = which.map(function () {
    return {cnt: new Float64Array(COLS), min: new Float64Array(COLS), max: new Float64Array(COLS), sum: new Float64Array(COLS),
            at: new Float64Array(COLS)};
  });
  var lo = 0, hi = L.n;
  while (lo < hi) { var m = (lo + hi) >> 1; if (L.t[m] + L.w <= a) lo = m + 1; else hi = m; }
  var scale = COLS / (b - a);
  for (var i = lo; i < L.n; i++) {
    var t = L.t[i];
    if (t >= b) break;
    if (L.times ? t < a : t + L.w <= a) continue;
    var c = Math.min(COLS - 1, Math.max(0, Math.floor(((snap ? Math.floor(t / snap) * snap : t) - a) * scale)));
    // Where the bucket's points lie: their mean time, or the middle of
    // the bucket.
    var mid = L.times ? t : Math.min(b, Math.max(a, t + L.w / 2));
    if (L.cnt[i] > 1) out.many = true;
    which.forEach(function (j, s) {
      var o = out[s], S = L.ser[j];
      if (!S) { o.cnt[c] += L.cnt[i]; return; }
      if (o.cnt[c] === 0) { o.min[c] = S.min[i]; o.max[c] = S.max[i]; }
      else { o.min[c] = Math.min(o.min[c], S.min[i]); o.max[c] = Math.max(o.max[c], S.max[i]); }
      o.sum[c] += S.mean[i] * L.cnt[i];
      o.at[c] += mid * L.cnt[i];
      o.cnt[c] += L.cnt[i];
    });
  }
  return out;
}

// The points a chart draws for the window: one per column that holds
// values, at the mean time of its points, with each series' mean, least
// and most; a null point wherever more than `join` seconds pass between
// two points, so that every line breaks at a pause.
function points(cols, join, map) {
  var x = [], ser = cols.map(function () { return {mean: [], min: [], max: []}; }), prev = null;
  var first = cols[0];
  for (var i = 0; i < COLS; i++) {
    var n = 0;
    for (var s = 0; s < cols.length; s++) n = Math.max(n, cols[s].cnt[i]);
    if (!n) continue;
    var at = first.cnt[i] ? first.at[i] / first.cnt[i] : 0;
    if (prev !== null && at - prev > join) {
      x.push((prev + at) / 2);
      ser.forEach(function (o) { o.mean.push(null); o.min.push(null); o.max.push(null); });
    }
    x.push(at);
    prev = at;
    cols.forEach(function (col, s) {
      var o = ser[s];
      if (!col.cnt[i]) { o.mean.push(null); o.min.push(null); o.max.push(null); return; }
      var lo = map(col.min[i], at), hi = map(col.max[i], at), mean = map(col.sum[i] / col.cnt[i], at);
      if (!isFinite(lo) || !isFinite(hi) || !isFinite(mean)) { lo = hi = mean = null; }
      o.mean.push(mean); o.min.push(lo); o.max.push(hi);
    });
  }
  return {x: x, ser: ser};
}

// The longest pause a line is drawn across: half again the spacing of the
// group's points over the whole recording (so that one missing second of
// a series recorded every second breaks it), and no shorter than half
// again the width of a bucket or a column in view.
function joinOf(levels, used, a, b) {
  var L0 = levels[0], pts = 0;
  for (var i = 0; i < L0.n; i++) pts += L0.cnt[i];
  var spacing = pts > 1 ? (L0.t[L0.n - 1] + (L0.times ? 0 : L0.w) - L0.t[0]) / (pts - 1) : 0;
  return 1.5 * Math.max(spacing, used.w, (b - a) / COLS);
}

// The value axis of a chart for the values in view [lo, hi]: at least
// minSpan wide (a flat channel stays flat), with a little room above and
// below. Depths less than minSpan above the surface are the sensor's noise
// around the surface pressure: the axis then starts at the surface.
function valueRange(lo, hi, minSpan, depth) {
  if (!(lo <= hi)) return [0, 1];
  if (depth && lo < minSpan && lo > -minSpan) { lo = 0; hi = Math.max(hi, minSpan); }
  if (hi - lo < minSpan) { var mid = lo / 2 + hi / 2; lo = mid - minSpan / 2; hi = mid + minSpan / 2; }
  if (!(hi > lo)) { var pad = lo !== 0 ? Math.abs(lo) * 0.05 : 1; lo -= pad; hi += pad; }
  var room = (hi - lo) * 0.04;
  return [depth && lo === 0 ? 0 : lo - room, hi + room];
}

// Depth from pressure at time t: against the surface level of that time,
// interpolated between the points of d.lvl ([time, bar], in time order)
// where the level moves through the recording, else the one d.surf.
function depthMap(d) {
  var lvl = d.lvl;
  function levelAt(t) {
    if (!lvl || !lvl.length) return d.surf;
    if (t <= lvl[0][0]) return lvl[0][1];
    if (t >= lvl[lvl.length - 1][0]) return lvl[lvl.length - 1][1];
    var lo = 0, hi = lvl.length - 1;
    while (hi - lo > 1) { var mid = (lo + hi) >> 1; if (lvl[mid][0] < t) lo = mid; else hi = mid; }
    return lvl[lo][1] + (lvl[hi][1] - lvl[lo][1]) * (t - lvl[lo][0]) / (lvl[hi][0] - lvl[lo][0]);
  }
  return function (bar, t) { return (bar - levelAt(t)) * d.perBar; };
}
function same(v) { return v; }

// The data and extras of a time chart for the window [a, b].
function chartData(layout, a, b) {
  var levels = groups[layout.g], used = level(levels, a, b);
  var cols = columns(levels, a, b, layout.ser.map(function (s) { return s.j; }));
  var p = points(cols, joinOf(levels, used, a, b), layout.depth ? depthMap(layout.depth) : same);
  var lo = Infinity, hi = -Infinity, ranges = p.ser.map(function (o) {
    var r = null;
    for (var i = 0; i < o.min.length; i++) {
      if (o.min[i] === null) continue;
      if (!r) r = [o.min[i], o.max[i]]; else { r[0] = Math.min(r[0], o.min[i]); r[1] = Math.max(r[1], o.max[i]); }
    }
    if (r) { lo = Math.min(lo, r[0]); hi = Math.max(hi, r[1]); }
    return r;
  });
  if (layout.norm && M.band) { lo = Math.min(lo, M.band[0]); hi = Math.max(hi, M.band[1]); }
  var dots = [];
  if (layout.norm && M.invalid)
    for (var x of M.invalid) if (x[0] >= a && x[0] <= b) { dots.push(x); lo = Math.min(lo, x[1]); hi = Math.max(hi, x[1]); }
  return {x: p.x, ser: p.ser, ranges: ranges, y: valueRange(lo, hi, layout.minSpan, !!layout.depth), dots: dots,
          used: used, coarse: !!cols.many && used.w > (b - a) / COLS};
}

// The share of invalid records per column of the window, in per cent.
function shareData(a, b) {
  var used = level(groups[4], a, b), all = columns(groups[4], a, b, [0])[0];
  var bad = columns(groups[3], a, b, [], used.times ? 0 : used.w)[0], x = [], y = [], big = 0;
  for (var i = 0; i < COLS; i++) {
    var n = all.cnt[i] + bad.cnt[i];
    if (!n) continue;
    x.push(a + (i + 0.5) * (b - a) / COLS);
    y.push(bad.cnt[i] / n * 100);
    big = Math.max(big, bad.cnt[i] / n * 100);
  }
  return {x: x, y: y, big: big};
}

// ----- Drawing with uPlot

function px(u, v, axis) { return u.valToPos(v, axis, true); }
// Light bands the plot's height over the times given (dives), under the
// lines.
function timeBands(u, spans, colour) {
  var ctx = u.ctx, top = u.bbox.top, h = u.bbox.height, left = u.bbox.left, right = left + u.bbox.width;
  ctx.save();
  ctx.fillStyle = colour;
  for (var s of spans) {
    var x0 = Math.max(left, px(u, s[0], "x")), x1 = Math.min(right, px(u, s[1], "x"));
    if (x1 < left || x0 > right) continue;
    ctx.fillRect(x0, top, Math.max(1, x1 - x0), h);
  }
  ctx.restore();
}
// Each series' envelope, from its least to its most value, light, over
// every run of points without a break.
function envelopes(u, c) {
  var ctx = u.ctx, x = u.data[0];
  ctx.save();
  ctx.globalAlpha = M.envOpacity;
  c.view.ser.forEach(function (o, s) {
    ctx.fillStyle = c.layout.ser[s].c;
    var run = [];
    function flush() {
      if (!run.length) return;
      ctx.beginPath();
      run.forEach(function (i, k) { var X = px(u, x[i], "x"), Y = px(u, o.max[i], "y"); if (k) ctx.lineTo(X, Y); else ctx.moveTo(X, Y); });
      for (var k = run.length - 1; k >= 0; k--) ctx.lineTo(px(u, x[run[k]], "x"), px(u, o.min[run[k]], "y"));
      ctx.closePath();
      ctx.fill();
      // At least a pixel wide and high, so that a lone point or a flat
      // stretch still shows.
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = c.layout.ser[s].c;
      ctx.stroke();
      run = [];
    }
    for (var i = 0; i < x.length; i++) {
      if (o.min[i] === null) flush(); else run.push(i);
    }
    flush();
  });
  ctx.restore();
}
function normExtras(u, c) {
  var ctx = u.ctx;
  if (M.band) {
    var y1 = px(u, M.band[1], "y"), y0 = px(u, M.band[0], "y");
    ctx.save();
    ctx.fillStyle = M.bandC;
    ctx.fillRect(u.bbox.left, Math.min(y0, y1), u.bbox.width, Math.max(Math.abs(y0 - y1), 1));
    ctx.restore();
  }
}
function invalidDots(u, c) {
  var ctx = u.ctx, r = 2.5 * devicePixelRatio;
  ctx.save();
  ctx.fillStyle = M.invalidC;
  for (var d of c.view.dots) {
    ctx.beginPath();
    ctx.arc(px(u, d[0], "x"), px(u, d[1], "y"), r, 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.restore();
}

// The time axis' labels, in UTC: the time of day to the precision of the
// step between ticks, and the date under the first tick and where the day
// changes; dates alone for steps of a day or more.
function timeLabels(u, splits, ai, space, step) {
  var last = "";
  return splits.map(function (t) {
    var s = new Date(Math.round(t * 1000)).toISOString(), date = s.slice(0, 10);
    if (step >= 86400) return date;
    var label = step >= 60 ? s.slice(11, 16) : step >= 1 ? s.slice(11, 19) : s.slice(11, step >= 0.1 ? 21 : 23);
    if (date !== last) { label += "\n" + date; last = date; }
    return label;
  });
}
var TIME_AXIS = {values: timeLabels, stroke: "#333", space: 70};

function legendTime(u, t) {
  if (t == null) return "";
  var w = current(), span = w[1] - w[0];
  return timeText(t, span < 2 ? 3 : span < 60 ? 1 : 0);
}

// The options of a time chart's uPlot.
function chartOptions(c, width) {
  var layout = c.layout, dec = layout.dec;
  var series = [{label: "UTC", value: legendTime}];
  layout.ser.forEach(function (s, k) {
    series.push({
      label: s.name, stroke: s.c, width: 1.3, spanGaps: false,
      // The legend: the mean of the column under the cursor, and its least
      // and most where they differ.
      value: function (u, v, si, i) {
        if (i == null || v == null) return "–";
        var o = c.view.ser[k], lo = o.min[i], hi = o.max[i];
        return fixed(v, dec) + (fixed(lo, dec) !== fixed(hi, dec) ? " (" + range(lo, hi, dec) + ")" : "") +
          (layout.unit !== "no unit" ? " " + layout.unit : "");
      }
    });
  });
  return {
    width: width, height: layout.h + 50,
    tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
    cursor: {sync: {key: SYNC}, drag: {x: true, y: false, setScale: false}, points: {size: 6}},
    select: {show: true},
    legend: {live: true},
    scales: {
      x: {time: true, range: function () { return current(); }},
      y: {dir: layout.down ? -1 : 1, range: function () { return c.view.y; }}
    },
    axes: [TIME_AXIS, {label: layout.unit, size: 64, labelSize: 16, stroke: "#333"}],
    series: series,
    hooks: {
      drawClear: [function (u) {
        if (layout.norm) normExtras(u, c);
        if (layout.depth) timeBands(u, layout.depth.dives, layout.depth.c);
        if (layout.env) envelopes(u, c);
      }],
      draw: [function (u) { if (layout.norm) invalidDots(u, c); }],
      setSelect: [selected]
    }
  };
}
function chartArrays(c) {
  return [c.view.x].concat(c.view.ser.map(function (o) { return o.mean; }));
}

// The damage strip: a row per kind of damage, each time marked a bar at
// least two pixels wide.
function damageOptions(c, width) {
  var rows = M.damage, n = rows.length;
  return {
    width: width, height: M.damageRow * n + 60,
    tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
    cursor: {sync: {key: SYNC}, drag: {x: true, y: false, setScale: false}, y: false},
    legend: {show: false},
    scales: {x: {time: true, range: function () { return current(); }}, y: {range: [0, n]}},
    axes: [TIME_AXIS, {size: 64, stroke: "#333", splits: function () { return rows.map(function (r, i) { return n - i - 0.5; }); },
                values: function () { return rows.map(function (r) { return r.label; }); }, grid: {show: false}}],
    series: [{}],
    hooks: {
      draw: [function (u) {
        var ctx = u.ctx, row = (u.bbox.height / n), left = u.bbox.left, right = left + u.bbox.width;
        ctx.save();
        rows.forEach(function (r, i) {
          ctx.fillStyle = r.c;
          for (var s of r.s) {
            var x0 = px(u, s[0], "x"), x1 = px(u, s[1], "x");
            if (x1 < left || x0 > right) continue;
            var w = Math.max(2 * devicePixelRatio, x1 - x0);
            ctx.fillRect(Math.min(Math.max(left, x0), right - w), u.bbox.top + row * i + 2, w, row - 4);
          }
        });
        ctx.restore();
      }],
      setSelect: [selected]
    }
  };
}

function shareOptions(width) {
  return {
    width: width, height: M.shareH + 50,
    tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
    cursor: {sync: {key: SYNC}, drag: {x: true, y: false, setScale: false}},
    scales: {x: {time: true, range: function () { return current(); }}, y: {range: function (u, lo, hi) { return [0, Math.max(hi || 0, 1)]; }}},
    axes: [TIME_AXIS, {label: "%", size: 64, labelSize: 16, stroke: "#333"}],
    series: [{label: "UTC", value: legendTime},
             {label: "invalid", stroke: M.invalidC, fill: M.invalidC, paths: uPlot.paths.bars({size: [1, 100]}), points: {show: false},
              value: function (u, v) { return v == null ? "–" : fixed(v, v < 10 ? 1 : 0) + " %"; }}],
    hooks: {setSelect: [selected]}
  };
}

// A span marked by dragging: zoom into it.
function selected(u) {
  var s = u.select;
  if (s.width < 4) return;
  var a = u.posToVal(s.left, "x"), b = u.posToVal(s.left + s.width, "x");
  u.setSelect({left: 0, top: 0, width: 0, height: 0}, false);
  go(a, b);
}

// The range text under a chart: per series its least to most value in
// view, as the program writes it for the whole recording.
function rangeText(c, whole) {
  var layout = c.layout, p = c.box.querySelector("p.range");
  if (!p) { p = document.createElement("p"); p.className = "range"; c.box.appendChild(p); }
  p.setAttribute("data-v0", Math.min(c.view.y[0], c.view.y[1]));
  p.setAttribute("data-v1", Math.max(c.view.y[0], c.view.y[1]));
  // Over the whole recording, the ranges as the program wrote them, from
  // the values themselves rather than the 16-bit steps the page carries.
  if (whole && c.written) { p.replaceChildren.apply(p, Array.from(c.written.cloneNode(true).childNodes)); return; }
  p.textContent = "";
  var first = true;
  c.view.ranges.forEach(function (r, s) {
    if (!r) return;
    if (!first) p.appendChild(document.createTextNode(" · "));
    first = false;
    var name = layout.ser[s].name, span = document.createElement("span");
    span.setAttribute("data-series", name);
    span.setAttribute("data-min", r[0]);
    span.setAttribute("data-max", r[1]);
    span.textContent = (layout.ser.length > 1 ? name + " " : "") + range(r[0], r[1], layout.dec);
    p.appendChild(span);
  });
  p.appendChild(document.createTextNode(first ? "no values in view" : layout.unit !== "no unit" ? " " + layout.unit : ""));
}

// ----- The window

// The window in the URL fragment, or null for the whole recording (also
// for a fragment that is no valid percent-encoding: it is ignored).
function windowOf(hash) {
  var text;
  try { text = decodeURIComponent(hash || ""); } catch (e) { return null; }
  var m = /^#t=([^,]+),([^,]+)$/.exec(text);
  if (!m) return null;
  var a = parseTime(m[1]), b = parseTime(m[2]);
  return isFinite(a) && isFinite(b) && b > a ? [a, b] : null;
}
function fragment(a, b) { return "#t=" + iso(a).replace(".000Z", "Z") + "," + iso(b).replace(".000Z", "Z"); }
// A window's length: h:mm:ss rounded down to the second, as the readable
// summary writes durations; below ten seconds in seconds.
function spanText(s) {
  var d = Math.floor(s + 1e-6), h = Math.floor(d / 3600), m = Math.floor(d / 60) % 60, x = d % 60;
  return s < 10 ? s.toFixed(2) + " s" : h + ":" + (m < 10 ? "0" : "") + m + ":" + (x < 10 ? "0" : "") + x;
}
// What the page says of a window besides its times: that it lies outside
// the recording, or that it is finer than the series the page carries.
function windowNote(a, b, finest) {
  if (b < M.t0 || a > M.t1)
    return "This window lies outside the recording (" + timeText(M.t0) + " to " + timeText(M.t1) + "): there is nothing to show.";
  if (finest > 0 && finest > (b - a) / COLS)
    return "This window is finer than the page carries: each point is a stretch of " + fixed(finest, finest < 1 ? 3 : 0) +
      " s (its least, mean and largest value). The CSV and NetCDF exports hold every record.";
  return "";
}
function current() { return shown || [M.t0, M.t1]; }

function draw() {
  var w = windowOf(location.hash);
  shown = w;
  var a = w ? w[0] : M.t0, b = w ? w[1] : M.t1, finest = 0;
  for (var c of charts) {
    if (c.layout) {
      c.view = chartData(c.layout, a, b);
      if (c.view.coarse) finest = Math.max(finest, c.view.used.w);
      rangeText(c, !w);
      c.u.setData(chartArrays(c));
    } else if (c.share) {
      var s = shareData(a, b);
      c.u.setData([s.x, s.y]);
    } else {
      c.u.setData([[a, b]]);
    }
    c.box.setAttribute("data-t0", a);
    c.box.setAttribute("data-t1", b);
    if (c.layout && c.layout.depth) {
      var bands = [];
      for (var d of c.layout.depth.dives) if (d[1] >= a && d[0] <= b) bands.push([Math.max(a, d[0]), Math.min(b, d[1])]);
      c.box.setAttribute("data-bands", JSON.stringify(bands));
    }
  }
  bar.firstChild.textContent = (w ? "Showing " + timeText(a) + " to " + timeText(b) + " (" + spanText(b - a) + "). "
    : "Showing the whole recording. ") +
    "Point at a chart to read its values; drag across it, or click a dive, gap, recording or damage mark, to zoom in; " +
    "Shift+wheel or \u2190 \u2192 pan; Ctrl+wheel or + \u2212 zoom; Backspace goes back, Esc shows all.";
  why.textContent = w ? windowNote(a, b, finest) : "";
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
// Zooms to a span of time with a tenth of its length either side (at
// least a second).
function jump(t0, t1) {
  var pad = Math.max(1, (t1 - t0) / 10);
  go(t0 - pad, t1 + pad);
  document.getElementById("charts").scrollIntoView();
}

function install() {
  var section = document.getElementById("charts");
  bar = document.createElement("p");
  bar.className = "zoom";
  bar.appendChild(document.createTextNode(""));
  why = bar.appendChild(document.createElement("span"));
  why.className = "why";
  var whole = document.createElement("button");
  whole.textContent = "Whole recording";
  whole.onclick = function () { go(M.t0, M.t1); };
  bar.appendChild(whole);
  section.insertBefore(bar, section.children[1]);
  var layouts = {};
  for (var s of M.charts) layouts[s.id] = s;
  shown = windowOf(location.hash);
  var a = current()[0], b = current()[1];
  for (var box of document.querySelectorAll("div.chart[data-chart]")) {
    var id = box.getAttribute("data-chart"), width = Math.max(300, box.clientWidth || 1000);
    var c = {box: box, layout: layouts[id] || null}, written = box.querySelector("p.range");
    if (written) c.written = written.cloneNode(true);
    if (c.layout) {
      c.view = chartData(c.layout, a, b);
      c.u = new uPlot(chartOptions(c, width), chartArrays(c), box);
    } else {
      c.u = new uPlot(damageOptions(c, width), [[a, b]], box);
    }
    charts.push(c);
    if (c.layout && c.layout.norm && M.share) {
      var sbox = document.createElement("div");
      sbox.className = "chart share";
      sbox.setAttribute("data-chart", "share");
      box.parentNode.insertBefore(sbox, box.nextSibling);
      var sd = shareData(a, b), sc = {box: sbox, layout: null, share: true};
      sc.u = new uPlot(shareOptions(width), [sd.x, sd.y], sbox);
      charts.push(sc);
    }
    if (charts.length === 1) performance.mark("davore-first-chart");
    wheel(c.u.over);
    if (!c.layout) c.u.over.addEventListener("click", damageClick.bind(null, c.u));
  }
  for (var tr of document.querySelectorAll("tr[data-t0]")) {
    tr.tabIndex = 0;
    tr.title = "Show this on the charts";
    tr.addEventListener("click", rowClick);
    tr.addEventListener("keydown", function (e) { if (e.key === "Enter") rowClick.call(this); });
  }
  addEventListener("hashchange", draw);
  addEventListener("popstate", draw);
  addEventListener("resize", function () {
    for (var c of charts) c.u.setSize({width: Math.max(300, c.box.clientWidth || 1000), height: c.u.height});
  });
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
  performance.mark("davore-charts");
}
function rowClick() { jump(+this.getAttribute("data-t0"), +this.getAttribute("data-t1")); }
// A click on the damage strip zooms to the nearest mark of the row under
// the pointer, within a few pixels.
function damageClick(u, e) {
  if (u.select.width >= 4) return;
  var rows = M.damage, n = rows.length, top = e.offsetY, x = e.offsetX;
  var row = rows[Math.min(n - 1, Math.max(0, Math.floor(top / (u.bbox.height / devicePixelRatio / n))))], best = null, gap = 6;
  for (var s of row.s) {
    var x0 = u.valToPos(s[0], "x"), x1 = u.valToPos(s[1], "x");
    var d = x < x0 ? x0 - x : x > x1 ? x - x1 : 0;
    if (d <= gap) { gap = d; best = s; }
  }
  if (best) jump(best[0], Math.max(best[1], best[0] + 1));
}
// The wheel pans with Shift (or sideways) and zooms with Ctrl.
function wheel(over) {
  over.addEventListener("wheel", function (e) {
    var w = current(), d = w[1] - w[0];
    if (e.ctrlKey || e.metaKey) {
      var t = w[0] + e.offsetX / over.clientWidth * d, f = Math.exp(Math.max(-1, Math.min(1, e.deltaY / 300)));
      go(t - (t - w[0]) * f, t + (w[1] - t) * f, true);
    } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      var shift = (e.shiftKey ? e.deltaY : e.deltaX) / 1000 * d;
      go(w[0] + shift, w[1] + shift, true);
    } else return;
    e.preventDefault();
  }, {passive: false});
}

// The series are inflated by the browser's own zlib.
try {
  var raw = atob(M.data), bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer().then(function (ab) {
    groups = decode(new Uint8Array(ab));
    install();
  }).catch(function (e) { document.body.setAttribute("data-drawn", "failed"); throw e; });
} catch (e) {
  document.body.setAttribute("data-drawn", "failed");
}
})();
