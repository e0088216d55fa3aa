"""What the review page tests look at, printed as one JSON object.

  reportCheck.py html PAGE
      parses the page with Python's HTML parser and reports: structure
      errors (elements not closed in order, a script that is not the page's
      own inline data and code, anything fetched from elsewhere), the summary
      table's cells by their data-key (the exact value of data-value where
      there is one, else the text), the text each shows and the unit beside
      it, the figure captions, the number of chart elements, the notes, the
      title, per chart (data-chart) its time span, the ranges of its series
      (data-min, data-max) and, from the page's chart descriptions, the
      number of dives it shades; the dives table's headings and rows, and
      the line above it; the rows that zoom the charts (data-t0, data-t1).
  reportCheck.py png IMAGE RRGGBB...
      reports the share of pixels that are not white, the number of
      distinct colours, and for each colour given how many pixels are
      close to it.
"""
import json
import re
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
FORBIDDEN = {"link", "img", "iframe", "object", "embed", "image", "use", "foreignobject", "audio", "video"}


# What the page's own script may not do: reach anything outside the page.
SCRIPT_FORBIDDEN = ["fetch(", "XMLHttpRequest", "WebSocket", "EventSource", "sendBeacon", "import(", "importScripts",
                    "Worker(", "src=", "href", "open("]
# The charting library's notice names its home.
ALLOWED_URLS = {"http://www.w3.org/2000/svg", "https://github.com/leeoniya/uPlot"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []
        self.cells = {}
        self.shown = {}
        self.units = {}
        self.row_keys = []
        self.charts = {}
        self.chart = None
        self.scripts = []
        self.script = None
        self.figures = []
        self.boxes = 0
        self.zoom_rows = []
        self.notes = []
        self.texts = {}
        self.doctype = False
        self.capture = None  # (kind, key) while inside an element whose text is wanted
        self.buf = ""
        self.chart_depth = 0
        self.dives = None  # the dives table: {"headings": [...], "rows": [[...], ...]}
        self.dive_cell = None
        self.dive_row = None
        self.dive_table = None

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def check_attrs(self, tag, attrs):
        if tag in FORBIDDEN:
            self.errors.append("forbidden element <%s>" % tag)
        for name, value in attrs:
            value = value or ""
            if name.startswith("on"):
                self.errors.append("event handler %s on <%s>" % (name, tag))
            if name in ("src", "href", "xlink:href", "action", "srcset"):
                self.errors.append("reference %s=%r on <%s>" % (name, value, tag))
            if "url(" in value or (value.startswith("http") and name != "xmlns"):
                self.errors.append("outside reference %s=%r on <%s>" % (name, value, tag))

    def handle_starttag(self, tag, attrs):
        self.check_attrs(tag, attrs)
        a = dict(attrs)
        if tag == "script":
            if set(a) - {"type", "id"} or a.get("type", "application/json") != "application/json":
                self.errors.append("script with %r" % a)
            self.script = {"type": a.get("type", "code"), "text": ""}
        if tag == "div" and "data-chart" in a:
            self.chart_depth = len(self.stack) + 1
            self.boxes += 1
            self.chart = {"t0": float(a.get("data-t0", "nan")), "t1": float(a.get("data-t1", "nan")), "ranges": {}}
            self.charts[a["data-chart"]] = self.chart
        if tag == "tr" and "data-t0" in a:
            self.zoom_rows.append([float(a["data-t0"]), float(a["data-t1"])])
        if tag == "table" and "dives" in (a.get("class") or "").split():
            self.dives = {"headings": [], "rows": []}
        if self.dives is not None and tag == "tr":
            self.dive_row = []
        if self.dives is not None and tag in ("td", "th"):
            self.dive_cell = ""
        if tag == "span" and self.chart is not None and "data-series" in a:
            self.chart["ranges"][a["data-series"]] = [float(a["data-min"]), float(a["data-max"])]
        if tag == "tr":
            self.row_keys = []
        if tag == "td" and "u" in (a.get("class") or "").split():
            self.begin(("unit", tuple(self.row_keys)))
        if tag not in VOID:
            self.stack.append(tag)
        key = a.get("data-key")
        cls = (a.get("class") or "").split()
        if key is not None:
            self.row_keys.append(key)
            if "data-value" in a:
                self.exact = a["data-value"]
            self.begin(("cell", key))
        elif tag == "figcaption":
            self.begin(("figure", None))
        elif tag == "p" and ("note" in cls or "none" in cls):
            self.begin(("note", None))
        elif tag == "p" and "dives-total" in cls:
            self.begin(("text", "dives_total"))
        elif tag == "p" and "verdict" in cls:
            self.begin(("text", "verdict"))
        elif tag == "p" and "meta" in cls:
            self.begin(("text", "meta"))
        elif tag in ("h1", "title"):
            self.begin(("text", tag))

    def begin(self, what):
        if self.capture is None:
            self.capture = (what, len(self.stack))
            self.buf = ""

    def handle_startendtag(self, tag, attrs):
        self.check_attrs(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if tag == "script" and self.script is not None:
            self.scripts.append(self.script)
            self.script = None
        if tag == "div" and self.chart is not None and self.stack and self.stack[-1] == "div" and self.chart_depth == len(self.stack):
            self.chart = None
        if self.dives is not None and tag in ("td", "th") and self.dive_cell is not None:
            self.dive_row.append(self.dive_cell)
            self.dive_cell = None
        if self.dives is not None and tag == "tr":
            if "thead" in self.stack:
                self.dives["headings"] = self.dive_row
            else:
                self.dives["rows"].append(self.dive_row)
        if tag == "table" and self.dives is not None:
            self.dive_table = self.dives
            self.dives = None
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("</%s> closes <%s>" % (tag, self.stack[-1] if self.stack else "nothing"))
            if tag in self.stack:
                while self.stack and self.stack.pop() != tag:
                    pass
            return
        if self.capture is not None and self.capture[1] == len(self.stack):
            (kind, key), _ = self.capture
            if kind == "cell":
                if key in ("index_files", "problems"):
                    self.cells.setdefault(key, []).append(self.buf)
                else:
                    if key in self.cells:
                        self.errors.append("data-key %s twice" % key)
                    self.cells[key] = getattr(self, "exact", None) if getattr(self, "exact", None) is not None else self.buf
                    self.shown[key] = self.buf
                    self.exact = None
            elif kind == "unit":
                for k in key:
                    self.units[k] = self.buf
            elif kind == "figure":
                self.figures.append(self.buf)
            elif kind == "note":
                self.notes.append(self.buf)
            else:
                self.texts[key] = self.buf
            self.capture = None
        self.stack.pop()

    def handle_data(self, data):
        if self.dive_cell is not None:
            self.dive_cell += data
        if self.script is not None:
            self.script["text"] += data
        if self.capture is not None:
            self.buf += data


def check_html(path):
    with open(path, "rb") as f:
        raw = f.read()
    page = Page()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        page.errors.append("not UTF-8: %s" % e)
        text = raw.decode("utf-8", "replace")
    page.feed(text)
    page.close()
    if not page.doctype:
        page.errors.append("no <!DOCTYPE html>")
    if page.stack:
        page.errors.append("not closed: %s" % " ".join(page.stack))
    if "<style" in text and "@import" in text:
        page.errors.append("@import in the style")
    # At most the page's series (JSON) and its own code, neither reaching out.
    if len(page.scripts) > 2 or len([x for x in page.scripts if x["type"] == "code"]) > 1:
        page.errors.append("%d scripts" % len(page.scripts))
    for x in page.scripts:
        if x["type"] == "application/json":
            try:
                model = json.loads(x["text"])
            except ValueError as e:
                page.errors.append("series are not JSON: %s" % e)
                continue
            # The dives each chart shades.
            for c in model.get("charts", []):
                if "depth" in c and c["id"] in page.charts:
                    page.charts[c["id"]]["bands"] = len(c["depth"]["dives"])
            continue
        for word in SCRIPT_FORBIDDEN:
            if word in x["text"]:
                page.errors.append("script uses %s" % word)
        for url in re.findall(r"[a-z]+://[^\s\"']*", x["text"]):
            if url not in ALLOWED_URLS:
                page.errors.append("script names %s" % url)
    return {
        "errors": page.errors,
        "cells": page.cells,
        "shown": page.shown,
        "units": page.units,
        "charts": page.charts,
        "scripts": len(page.scripts),
        "figures": page.figures,
        "boxes": page.boxes,
        "zoom_rows": page.zoom_rows,
        "notes": page.notes,
        "title": page.texts.get("h1", ""),
        "verdict": page.texts.get("verdict", ""),
        "meta": page.texts.get("meta", ""),
        "dives_total": page.texts.get("dives_total"),
        "dives": page.dive_table,
        "bytes": len(raw),
    }


def check_png(path, colours):
    from PIL import Image

    im = Image.open(path).convert("RGB")
    counts = im.getcolors(maxcolors=1 << 24)
    total = im.width * im.height
    white = sum(n for n, c in counts if min(c) >= 250)
    near = {}
    for hexc in colours:
        want = tuple(int(hexc[i : i + 2], 16) for i in (0, 2, 4))
        near[hexc] = sum(n for n, c in counts if max(abs(a - b) for a, b in zip(c, want)) <= 40)
    return {
        "width": im.width,
        "height": im.height,
        "nonwhite": (total - white) / total,
        "colours": len(counts),
        "near": near,
    }


if __name__ == "__main__":
    if sys.argv[1] == "html":
        print(json.dumps(check_html(sys.argv[2])))
    else:
        print(json.dumps(check_png(sys.argv[2], sys.argv[3:])))
