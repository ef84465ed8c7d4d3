"""Pictures of an evolution graph: Graphviz DOT, SVG and a self-contained HTML page.

Time flows downwards: a record sits below the records it references, and each
arrow points from a record to the earlier record it references, styled by the
reference type. Nodes are filled by their state (see `evolution.STATES`).

SVG comes from the Graphviz `dot` program when it is installed, and from a
plain layered layout of our own otherwise (`svg(..., layout="builtin")`).
An evaluation carries a band in the colour of its outcome; a candidate that
an accepted selection chose has a heavy border.

A graph of more than SKELETON_ABOVE records is drawn as its skeleton
(`evolution.skeleton`: requests, candidates, selections and retractions,
with evaluations folded into counts on their candidates), in the builtin
layout, whose rows wrap so that the picture stays legible however many
records share a layer; the HTML page then expands any node's whole
neighbourhood on a click.
"""

from __future__ import annotations

import html
import json
import re
import shutil
import subprocess
import textwrap
from collections import defaultdict

from .evolution import (
    EDGE_TEXT,
    SKELETON_KINDS,
    STATE_TEXT,
    STATES,
    Edge,
    Evolution,
    Node,
    printable,
    report_text,
    skeleton,
)

# Above this many records (Verdicts aside) a picture shows the skeleton.
SKELETON_ABOVE = 150

# State -> (fill, stroke, dashed border)
STATE_STYLE: dict[str, tuple[str, str, bool]] = {
    "rejected": ("#e6e6e6", "#7a7a7a", True),
    "retracted": ("#f6c1bb", "#b03a2e", False),
    "compromised": ("#e2cdf3", "#7d3c98", False),
    "unsound": ("#e2cdf3", "#7d3c98", False),
    "tainted": ("#ffd9a0", "#c35a00", False),
    "unverified": ("#ffffff", "#9a9a9a", True),
    "sound": ("#cdeccb", "#2e7d32", False),
    "live": ("#dfe9f6", "#44627f", False),
}

# Edge type -> (colour, dash pattern for SVG or "", Graphviz style)
EDGE_STYLE: dict[str, tuple[str, str, str]] = {
    "Cause": ("#555555", "", "solid"),
    "Use": ("#1f6fb2", "", "solid"),
    "Require": ("#2e7d32", "", "bold"),
    "Replace": ("#b03a2e", "6 3", "dashed"),
    "parent": ("#8a8a8a", "2 3", "dotted"),
    "considered": ("#b5b5b5", "2 3", "dotted"),
}

# Kind -> (Graphviz shape, extra style, peripheries)
DOT_SHAPES: dict[str, tuple[str, str, int]] = {
    "Request": ("folder", "", 1),
    "Requirement": ("note", "", 1),
    "Candidate": ("box", ",rounded", 1),
    "Evaluation": ("box", "", 1),
    "Selection": ("box", ",rounded", 2),
    "Retraction": ("box", ",diagonals", 1),
}

STATUS_COLOUR = {"clean": "#2e7d32", "tainted": "#c35a00", "invalid": "#b03a2e"}

# An evaluation's outcome class -> the colour of its band.
OUTCOME_COLOUR = {"passed": "#2e7d32", "failed": "#c62828", "other": "#8a8a8a"}
OUTCOME_TEXT = {
    "passed": "evaluation that passed",
    "failed": "evaluation that failed",
    "other": "evaluation scored, blocked, insufficient, stale or not run",
}
CHOSEN_WIDTH = 3.2  # border of a candidate an accepted selection chose
BAND = 7  # width of an evaluation's outcome band, in pixels

# Folded records, in the order a skeleton node counts them.
FOLDED_ORDER = ("passed", "failed", "other", "retracted evaluation", "rejected evaluation")


def folded_line(node: Node) -> str | None:
    """What a skeleton node stands for besides itself: "evals 7 passed, 1 failed; 3 requirement"."""
    counts = node.folded_counts
    if not counts:
        return None
    evals = [f"{counts[k]} {k.replace(' evaluation', '')}" for k in FOLDED_ORDER if counts.get(k)]
    others = [f"{n} {k}" for k, n in sorted(counts.items()) if k not in FOLDED_ORDER]
    parts = (["evals " + ", ".join(evals)] if evals else []) + others
    return "; ".join(parts)


def node_lines(node: Node) -> list[str]:
    """The text lines of a node's label: kind and id, time and author, summary, flags."""
    signed = ", signed" if node.signed else ""
    lines = [f"{node.kind} {node.short}", f"t{node.time} · {printable(node.author)} ({node.author_type}{signed})"]
    lines += node.summary
    if node.kind == "Candidate" and node.verdict == "accept":
        lines.append("CHOSEN by " + ", ".join(n[:12] for n in node.chosen_by) if node.chosen_by else "never chosen")
    folded = folded_line(node)
    if folded:
        lines.append(folded)
    lines += [flag.upper() if flag in ("retracted", "compromised", "unsound") else flag for flag in node.flags]
    return lines


def _dot_quote(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def to_dot(evolution: Evolution) -> str:
    """The graph as Graphviz DOT text."""
    out = [
        "digraph evolution {",
        "  rankdir=TB; ranksep=0.45; nodesep=0.3;",
        '  node [fontname="Helvetica", fontsize=10, margin="0.12,0.06"];',
        '  edge [fontname="Helvetica", fontsize=8, arrowsize=0.7];',
    ]
    for node in evolution.nodes:
        fill, stroke, dashed = STATE_STYLE[node.state]
        shape, extra, peripheries = DOT_SHAPES.get(node.kind, ("box", "", 1))
        style, fillcolor = "filled" + extra, fill
        band = OUTCOME_COLOUR.get(node.outcome_class or "")
        if band and not extra:  # a band at the right-hand side, in the outcome's colour
            style, fillcolor = "striped", f"{fill};0.95:{band}"
        attrs = {
            "id": f"n-{node.id}",
            "label": "\n".join(node_lines(node)),
            "shape": shape,
            "style": style + (",dashed" if dashed else ""),
            "peripheries": str(peripheries),
            "fillcolor": fillcolor,
            "color": stroke,
            "tooltip": f"{node.id}\n{STATE_TEXT[node.state]}",
        }
        if node.chosen_by:
            attrs["penwidth"] = str(CHOSEN_WIDTH)
        rendered = ", ".join(f"{k}={_dot_quote(v)}" for k, v in attrs.items())
        out.append(f"  {_dot_quote(node.id)} [{rendered}];")
    for edge in evolution.edges:
        colour, _, style = EDGE_STYLE[edge.type]
        # Written target -> source with dir=back, so that earlier records rank
        # above later ones while the arrow still points at the target.
        out.append(
            f"  {_dot_quote(edge.target)} -> {_dot_quote(edge.source)} "
            f'[dir=back, label={_dot_quote(edge.type)}, color="{colour}", fontcolor="{colour}", style={style}];'
        )
    out.append("}")
    return "\n".join(out) + "\n"


def dot_available() -> bool:
    return shutil.which("dot") is not None


def dot_svg(evolution: Evolution) -> str:
    """SVG rendered by Graphviz; `RuntimeError` when `dot` is missing or fails."""
    program = shutil.which("dot")
    if program is None:
        raise RuntimeError("the Graphviz program `dot` is not installed")
    try:
        done = subprocess.run(
            [program, "-Tsvg"], input=to_dot(evolution).encode(), capture_output=True, timeout=60, check=False
        )
    except (OSError, subprocess.TimeoutExpired) as error:
        raise RuntimeError(f"dot failed: {error}") from error
    if done.returncode != 0:
        raise RuntimeError("dot failed: " + done.stderr.decode(errors="replace").strip())
    text = done.stdout.decode()
    return text[text.index("<svg") :]


# --- the builtin layered layout -------------------------------------------

CHAR_W = 6.7  # width of one character of the 11px monospace font
LINE_H = 15
PAD_X, PAD_Y = 9, 7
GAP_X, GAP_Y = 26, 58
ROW_GAP = 22  # between the rows one wide layer wraps into
MAX_ROW_W = 1150.0  # a layer wider than this wraps into several rows
BAR_H = 6  # a skeleton candidate's bar of folded evaluation outcomes
MARGIN = 20


def _ranks(evolution: Evolution) -> list[list[Node]]:
    """Layers: a node sits one layer below the lowest node it references."""
    targets: dict[str, list[str]] = defaultdict(list)
    for edge in evolution.edges:
        targets[edge.source].append(edge.target)
    rank: dict[str, int] = {}
    for node in sorted(evolution.nodes, key=lambda n: n.time):
        rank[node.id] = 1 + max((rank.get(t, -1) for t in targets[node.id]), default=-1)
    layers: list[list[Node]] = [[] for _ in range(1 + max(rank.values(), default=-1))]
    for node in sorted(evolution.nodes, key=lambda n: n.time):
        layers[rank[node.id]].append(node)

    # A few barycentre sweeps to cut edge crossings.
    neighbours: dict[str, list[str]] = defaultdict(list)
    for edge in evolution.edges:
        neighbours[edge.source].append(edge.target)
        neighbours[edge.target].append(edge.source)
    for sweep in range(4):
        order = range(1, len(layers)) if sweep % 2 == 0 else range(len(layers) - 2, -1, -1)
        for index in order:
            fixed = layers[index - 1] if sweep % 2 == 0 else layers[index + 1]
            position = {n.id: i for i, n in enumerate(fixed)}
            # Scale both to 0..1 so that unconnected nodes keep their place.
            span_fixed = max(len(fixed) - 1, 1)
            span_here = max(len(layers[index]) - 1, 1)
            barycentre: dict[str, float] = {}
            for i, node in enumerate(layers[index]):
                near = [position[m] / span_fixed for m in neighbours[node.id] if m in position]
                barycentre[node.id] = sum(near) / len(near) if near else i / span_here
            layers[index].sort(key=lambda n: (barycentre[n.id], n.time))
    return layers


def _wrap(layer: list[Node], size: dict[str, tuple[float, float]]) -> list[list[Node]]:
    """A layer cut into rows no wider than MAX_ROW_W (a row holds at least one node)."""
    rows: list[list[Node]] = [[]]
    width = 0.0
    for node in layer:
        w = size[node.id][0]
        if rows[-1] and width + GAP_X + w > MAX_ROW_W:
            rows.append([])
            width = 0.0
        width += (GAP_X if rows[-1] else 0.0) + w
        rows[-1].append(node)
    return rows


def _folded_bar(node: Node) -> list[tuple[str, float]]:
    """(colour, share) of a skeleton candidate's folded evaluations, by outcome."""
    counts = node.folded_counts
    shares = [(OUTCOME_COLOUR[k], float(counts.get(k, 0))) for k in ("passed", "failed", "other")]
    total = sum(share for _, share in shares)
    return [(colour, share / total) for colour, share in shares if share] if total else []


def builtin_graph(evolution: Evolution) -> tuple[list[str], float, float]:
    """The SVG elements of the graph in a plain layered layout, and its width and height."""
    size: dict[str, tuple[float, float]] = {}
    for node in evolution.nodes:
        lines = node_lines(node)
        extra = BAR_H + 4 if _folded_bar(node) else 0
        size[node.id] = (max(len(line) for line in lines) * CHAR_W + 2 * PAD_X + BAND,
                         len(lines) * LINE_H + 2 * PAD_Y + extra)
    rows: list[tuple[list[Node], bool]] = []  # each row, and whether it begins a layer
    for layer in _ranks(evolution):
        rows += [(row, i == 0) for i, row in enumerate(_wrap(layer, size))]
    widths = [sum(size[n.id][0] for n in row) + GAP_X * max(len(row) - 1, 0) for row, _ in rows]
    total_w = max(widths, default=0) + 2 * MARGIN
    pos: dict[str, tuple[float, float]] = {}
    y = float(MARGIN) - GAP_Y
    for (row, starts_layer), width in zip(rows, widths):
        y += GAP_Y if starts_layer else ROW_GAP
        x = (total_w - width) / 2
        for node in row:
            pos[node.id] = (x, y)
            x += size[node.id][0] + GAP_X
        y += max((size[n.id][1] for n in row), default=0.0)
    total_h = y + MARGIN

    out = ["<defs>"]
    for kind, (colour, _, _) in EDGE_STYLE.items():
        out.append(
            f'<marker id="arrow-{kind}" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" '
            f'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="{colour}"/></marker>'
        )
    out.append("</defs>")
    out.append(f'<rect width="{total_w:.0f}" height="{total_h:.0f}" fill="#ffffff"/>')

    # Spread the ends of several edges along a node's edge.
    outgoing: dict[str, list[Edge]] = defaultdict(list)
    incoming: dict[str, list[Edge]] = defaultdict(list)
    for edge in evolution.edges:
        outgoing[edge.source].append(edge)
        incoming[edge.target].append(edge)

    def centre_x(record_id: str) -> float:
        return pos[record_id][0] + size[record_id][0] / 2

    slot: dict[tuple[int, str], float] = {}  # (edge, end) -> x
    for ends, other in ((outgoing, "target"), (incoming, "source")):
        for record_id, edges in ends.items():
            ordered = sorted(edges, key=lambda e: centre_x(getattr(e, other)))
            x, _ = pos[record_id]
            width = size[record_id][0]
            for i, edge in enumerate(ordered):
                slot[(id(edge), other)] = x + width * (i + 1) / (len(ordered) + 1)

    for edge in evolution.edges:
        colour, dash, _ = EDGE_STYLE[edge.type]
        sx = slot[(id(edge), "target")]
        sy = pos[edge.source][1]
        tx = slot[(id(edge), "source")]
        ty = pos[edge.target][1] + size[edge.target][1]
        bend = max((sy - ty) * 0.45, 20)
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        width = 2 if edge.type == "Require" else 1.3
        out.append(
            f'<path class="edge edge-{edge.type}" d="M{sx:.1f},{sy:.1f} C{sx:.1f},{sy - bend:.1f} '
            f'{tx:.1f},{ty + bend:.1f} {tx:.1f},{ty:.1f}" fill="none" stroke="{colour}" stroke-width="{width}"'
            f'{dash_attr} marker-end="url(#arrow-{edge.type})"><title>{html.escape(edge.type)}: '
            f"{edge.source[:12]} → {edge.target[:12]}</title></path>"
        )

    for node in evolution.nodes:
        left, top = pos[node.id]
        w, h = size[node.id]
        fill, stroke, dashed = STATE_STYLE[node.state]
        dash_attr = ' stroke-dasharray="5 3"' if dashed else ""
        border = CHOSEN_WIDTH if node.chosen_by else 1.5
        out.append(f'<g class="node state-{node.state}" id="n-{node.id}">')
        out.append(f"<title>{html.escape(node.id)}&#10;{html.escape(STATE_TEXT[node.state])}</title>")
        out.append(
            f'<rect x="{left:.1f}" y="{top:.1f}" width="{w:.1f}" height="{h:.1f}" rx="6" fill="{fill}" '
            f'stroke="{stroke}" stroke-width="{border}"{dash_attr}/>'
        )
        band = OUTCOME_COLOUR.get(node.outcome_class or "")
        if band:
            out.append(
                f'<rect class="outcome outcome-{node.outcome_class}" x="{left + w - BAND - 1:.1f}" y="{top + 1:.1f}" '
                f'width="{BAND:.1f}" height="{h - 2:.1f}" rx="2" fill="{band}"/>'
            )
        if node.kind == "Selection":  # a double border, as in the Graphviz picture
            out.append(
                f'<rect x="{left + 3:.1f}" y="{top + 3:.1f}" width="{w - 6:.1f}" height="{h - 6:.1f}" rx="4" '
                f'fill="none" stroke="{stroke}" stroke-width="1"{dash_attr}/>'
            )
        bar_x = left + PAD_X
        for colour, share in _folded_bar(node):
            bar_w = (w - 2 * PAD_X - BAND) * share
            out.append(
                f'<rect class="folded" x="{bar_x:.1f}" y="{top + h - PAD_Y - BAR_H:.1f}" width="{bar_w:.1f}" '
                f'height="{BAR_H}" fill="{colour}"/>'
            )
            bar_x += bar_w
        for i, line in enumerate(node_lines(node)):
            weight = ' font-weight="bold"' if i == 0 else ""
            out.append(
                f'<text x="{left + PAD_X:.1f}" y="{top + PAD_Y + LINE_H * (i + 1) - 4:.1f}"{weight} '
                f'fill="#1b1b1b">{html.escape(line)}</text>'
            )
        out.append("</g>")
    return out, total_w, total_h


def builtin_svg(evolution: Evolution) -> str:
    """SVG of the graph in a plain layered layout, without external programs."""
    body, width, height = builtin_graph(evolution)
    return "\n".join([_svg_open(width, height), *body, "</svg>"]) + "\n"


def _svg_open(width: float, height: float, unit: str = "") -> str:
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}{unit}" height="{height:.0f}{unit}" '
        f'viewBox="0 0 {width:.0f} {height:.0f}" font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" '
        'font-size="11">'
    )


def drawn(evolution: Evolution) -> Evolution:
    """What a picture draws: the graph, or its skeleton when it is too large to read whole."""
    return skeleton(evolution) if len(evolution.nodes) > SKELETON_ABOVE else evolution


def _use_dot(picture: Evolution, layout: str) -> bool:
    return layout == "dot" or (layout == "auto" and dot_available() and not picture.is_skeleton)


def graph_svg(evolution: Evolution, layout: str = "auto") -> str:
    """SVG of the graph alone: `layout` is "dot", "builtin" or "auto" (dot when installed,
    except for a skeleton, whose wide layers only the builtin layout wraps)."""
    picture = drawn(evolution)
    return dot_svg(picture) if _use_dot(picture, layout) else builtin_svg(picture)


# --- the standalone picture: the graph with its status and legend -----------

LEGEND_LINE = 18


def _legend_items(evolution: Evolution) -> list[tuple[str, str]]:
    """(swatch SVG at 0,0 in a 26x12 box, text) for what the picture shows."""
    items: list[tuple[str, str]] = []
    shown = {n.state for n in evolution.nodes}
    for state in STATES:
        if state in shown:
            fill, stroke, dashed = STATE_STYLE[state]
            dash = ' stroke-dasharray="3 2"' if dashed else ""
            items.append((f'<rect x="0" y="0" width="26" height="12" rx="3" fill="{fill}" stroke="{stroke}" '
                          f'stroke-width="1.5"{dash}/>', f"{state}: {STATE_TEXT[state]}"))
    outcomes = {n.outcome_class for n in evolution.nodes} | {
        k for n in evolution.nodes for k in n.folded_counts if k in OUTCOME_COLOUR}
    for outcome, text in OUTCOME_TEXT.items():
        if outcome in outcomes:
            items.append((f'<rect x="0" y="0" width="26" height="12" rx="3" fill="#ffffff" stroke="#9a9a9a"/>'
                          f'<rect x="19" y="1" width="6" height="10" fill="{OUTCOME_COLOUR[outcome]}"/>', text))
    if any(n.chosen_by for n in evolution.nodes):
        items.append((f'<rect x="1" y="1" width="24" height="10" rx="3" fill="#ffffff" stroke="#44627f" '
                      f'stroke-width="{CHOSEN_WIDTH}"/>', "candidate chosen by an accepted selection"))
    for kind in EDGE_TEXT:
        if any(e.type == kind for e in evolution.edges):
            colour, dash, _ = EDGE_STYLE[kind]
            dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
            items.append((f'<line x1="0" y1="6" x2="26" y2="6" stroke="{colour}" stroke-width="2"{dash_attr}/>',
                          EDGE_TEXT[kind]))
    return items


def legend_width(items: list[tuple[str, str]]) -> float:
    """The width of one legend column: the swatch, then the longest text."""
    return 34 + max((len(text) for _, text in items), default=0) * CHAR_W + 24


def _header(evolution: Evolution, width: float) -> tuple[list[str], float]:
    """The status line and the legend above a standalone picture, and their height."""
    report = evolution.report
    status = report.status
    title = f"{evolution.record_count} records · spec {printable(evolution.spec_version) or '?'} · " \
            f"head {report.head_hash[:12]} · rules {report.rules_hash[:12]}"
    out = [
        f'<rect x="{MARGIN}" y="12" width="{12 + 8 * len(status)}" height="20" rx="10" fill="{STATUS_COLOUR[status]}"/>',
        f'<text x="{MARGIN + 6 + 4 * len(status)}" y="26" text-anchor="middle" fill="#ffffff" font-weight="bold" '
        f'font-family="Helvetica, Arial, sans-serif" font-size="12">{status.upper()}</text>',
        f'<text x="{MARGIN + 24 + 8 * len(status)}" y="26" fill="#333333">{html.escape(title)}</text>',
    ]
    top = 44.0
    if evolution.is_skeleton:
        for line in textwrap.wrap(skeleton_note(evolution), max(40, int((width - 2 * MARGIN) / CHAR_W))):
            out.append(f'<text x="{MARGIN}" y="{top + 4:.0f}" fill="#333333">{html.escape(line)}</text>')
            top += LINE_H
        top += 10
    items = _legend_items(evolution)
    column = legend_width(items)
    columns = max(1, int((width - 2 * MARGIN) // column))
    per_column = -(-len(items) // columns)
    for i, (swatch, text) in enumerate(items):
        x = MARGIN + (i // per_column) * column
        y = top + (i % per_column) * LEGEND_LINE
        out.append(f'<g transform="translate({x},{y})">{swatch}'
                   f'<text x="34" y="10" fill="#333333">{html.escape(text)}</text></g>')
    return out, top + per_column * LEGEND_LINE + 8


def _nested(picture: str, top: float) -> tuple[str, float, float]:
    """An SVG document as an element placed `top` units down in another, with its size."""
    head_end = picture.index(">")
    head = re.sub(r'\s(?:width|height|x|y)="[^"]*"', "", picture[:head_end])
    view = re.search(r'viewBox="[-\d.]+ [-\d.]+ ([\d.]+) ([\d.]+)"', head)
    width, height = (float(view.group(1)), float(view.group(2))) if view else (800.0, 600.0)
    return f'{head} x="0" y="{top:.0f}" width="{width:.2f}" height="{height:.2f}"{picture[head_end:]}', width, height


def svg(evolution: Evolution, layout: str = "auto") -> str:
    """A standalone picture: the receipt's status, a legend of what it shows, and the graph
    (`layout` as for `graph_svg`)."""
    picture = drawn(evolution)
    use_dot = _use_dot(picture, layout)
    graph = dot_svg(picture) if use_dot else builtin_svg(picture)
    _, graph_w, _ = _nested(graph, 0)
    width = max(graph_w, legend_width(_legend_items(picture)) + 2 * MARGIN)
    header, top = _header(picture, width)
    nested, _, graph_h = _nested(graph, top)
    return "\n".join([
        _svg_open(width, top + graph_h, "pt" if use_dot else ""),
        f'<rect width="{width:.0f}" height="{top + graph_h:.0f}" fill="#ffffff"/>',
        *header,
        nested.rstrip("\n"),
        "</svg>",
    ]) + "\n"


def skeleton_note(evolution: Evolution) -> str:
    """What a skeleton leaves out, in one sentence."""
    kinds: dict[str, int] = defaultdict(int)
    for node in evolution.nodes:
        kinds[node.kind] += 1
    shown = ", ".join(f"{kinds[k]} {k.lower()}{'s' if kinds[k] != 1 else ''}" for k in SKELETON_KINDS if kinds[k])
    folded = sum(len(n.folded) for n in evolution.nodes)
    note = (f"{evolution.full_size:,} records to draw: showing the skeleton ({shown}); "
            f"{folded:,} evaluations and other records are folded into counts on the records they rest on")
    if evolution.unplaced:
        note += f", {evolution.unplaced:,} rest on none of them and are not drawn"
    return note + "."


# --- the HTML page ----------------------------------------------------------


def declaration_note(profile_declared: bool, matches: bool | None) -> str:
    """The note the report text writes after a profile's status."""
    if not profile_declared:
        return "required"
    if matches is None:
        return "declared"
    return "declared, declaration matches" if matches else "declared, DECLARATION MISMATCH"


PAGE_STYLE = """
body { margin: 0; font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1b1b1b; }
header { padding: 10px 18px; border-bottom: 1px solid #ddd; display: flex; gap: 14px; align-items: baseline;
  flex-wrap: wrap; }
header h1 { font-size: 18px; margin: 0; }
.badge { display: inline-block; padding: 1px 9px; border-radius: 10px; color: #fff; font-weight: 600;
  font-size: 13px; }
.facts { color: #555; font-size: 13px; }
main { display: grid; grid-template-columns: minmax(0, 1fr) 34rem; height: calc(100vh - 48px); }
#graph { overflow: auto; padding: 10px; background: #fafafa; position: relative; }
#graph svg { display: block; }
body:has(#fit:checked) #graph svg { max-width: 100%; height: auto; }
label.fit { font-size: 13px; color: #555; margin-left: auto; }
aside { overflow: auto; border-left: 1px solid #ddd; padding: 4px 16px 16px; }
aside h2 { font-size: 15px; margin: 16px 0 6px; }
pre { font-size: 11px; background: #f4f4f4; padding: 8px; margin: 0; white-space: pre-wrap;
  overflow-wrap: anywhere; }
table { border-collapse: collapse; font-size: 12.5px; width: 100%; }
td, th { text-align: left; padding: 2px 6px; vertical-align: top; border-bottom: 1px solid #eee; }
.pass { color: #2e7d32; font-weight: 600; } .fail { color: #b03a2e; font-weight: 600; }
.profile { margin-bottom: 12px; } .profile td:nth-child(-n+2) { width: 1%; white-space: nowrap; } .profile h3 { font-size: 14px; margin: 6px 0 2px; }
.swatch { display: inline-block; width: 14px; height: 11px; border: 1.5px solid; border-radius: 3px;
  vertical-align: middle; margin-right: 6px; }
.line { display: inline-block; width: 26px; vertical-align: middle; margin-right: 6px; border-top-width: 2px; }
code { font-size: 12px; overflow-wrap: anywhere; }
#graph g.node { cursor: pointer; }
.note { font-size: 13px; color: #555; margin: 0 0 8px; max-width: 70rem; }
#focus { position: sticky; top: -10px; z-index: 2; background: #fff; border: 1px solid #ccc; border-radius: 6px;
  box-shadow: 0 2px 10px rgba(0,0,0,.15); padding: 8px 10px; margin-bottom: 10px; max-height: 55vh; overflow: auto; }
#focus[hidden] { display: none; }
#focus h3 { font-size: 13px; margin: 0 0 6px; display: flex; gap: 10px; align-items: baseline; }
#focus h3 button { margin-left: auto; }
#focus h4 { font-size: 12px; color: #555; margin: 6px 0 3px; font-weight: normal; }
.row { display: flex; flex-wrap: wrap; gap: 6px; }
.box { font: 11px/1.35 "DejaVu Sans Mono", Menlo, Consolas, monospace; border: 1.5px solid; border-radius: 5px;
  padding: 4px 7px; cursor: pointer; white-space: pre; }
.box.self { cursor: default; box-shadow: 0 0 0 2px #1b1b1b; }
.box .ref { color: #555; font-style: italic; }
.swatch.band { border-right-width: 5px; } .swatch.chosen { border-width: 3px; }
"""


def _profiles_html(evolution: Evolution) -> str:
    profiles = evolution.report.profiles
    if not profiles:
        return "<p>No profile declared or requested.</p>"
    parts: list[str] = []
    for profile in profiles:
        status = profile["status"]
        colour = {"Conformant": "#2e7d32", "NonConformant": "#b03a2e"}.get(status, "#777")
        if profile["declaration_matches"] is False:
            colour = "#b03a2e"
        note = declaration_note(profile["declared"], profile["declaration_matches"])
        parts.append('<div class="profile">')
        parts.append(
            f'<h3><code>{html.escape(printable(profile["id"]))}</code> <span class="badge" style="background:{colour}">'
            f"{html.escape(status)}</span></h3><div class=\"facts\">{html.escape(note)}"
            f"{', met' if profile['met'] else ', not met'}</div>"
        )
        if profile["clauses"]:
            parts.append("<table>")
            for clause in profile["clauses"]:
                mark = '<span class="pass">ok</span>' if clause["passed"] else '<span class="fail">FAIL</span>'
                parts.append(
                    f"<tr><td>{mark}</td><td>{html.escape(clause['id'])}</td>"
                    f"<td>{html.escape(printable(clause['detail']))}</td></tr>"
                )
            parts.append("</table>")
        parts.append("</div>")
    return "\n".join(parts)


def _legend_html(evolution: Evolution) -> str:
    shown = {n.state for n in evolution.nodes}
    rows = []
    for state in STATES:
        if state not in shown:
            continue
        fill, stroke, dashed = STATE_STYLE[state]
        border = "dashed" if dashed else "solid"
        rows.append(
            f'<tr><td><span class="swatch" style="background:{fill};border-color:{stroke};'
            f'border-style:{border}"></span>{state}</td><td>{html.escape(STATE_TEXT[state])}</td></tr>'
        )
    outcomes = {n.outcome_class for n in evolution.nodes} | {
        k for n in evolution.nodes for k in n.folded_counts if k in OUTCOME_COLOUR}
    for outcome, text in OUTCOME_TEXT.items():
        if outcome in outcomes:
            rows.append(
                f'<tr><td><span class="swatch band" style="background:#fff;border-color:#9a9a9a;'
                f'border-right-color:{OUTCOME_COLOUR[outcome]}"></span>{outcome}</td><td>{html.escape(text)}</td></tr>'
            )
    if any(n.chosen_by for n in evolution.nodes):
        rows.append('<tr><td><span class="swatch chosen" style="background:#fff;border-color:#44627f"></span>'
                    "chosen</td><td>candidate chosen by an accepted selection</td></tr>")
    used = {e.type for e in evolution.edges}
    for kind, text in EDGE_TEXT.items():
        if kind not in used:
            continue
        colour, dash, _ = EDGE_STYLE[kind]
        style = "dashed" if dash.startswith("6") else ("dotted" if dash else "solid")
        rows.append(
            f'<tr><td><span class="line" style="border-top:2px {style} {colour}"></span>{kind}</td>'
            f"<td>{html.escape(text.split(': ', 1)[1])}</td></tr>"
        )
    return "<table>" + "\n".join(rows) + "</table><p class=\"facts\">Arrows point from a record to the " \
        "earlier record it references; time runs downwards.</p>"


def _records_html(evolution: Evolution) -> str:
    rows = []
    for node in evolution.nodes:
        flags = ", ".join(node.flags) or node.state
        for retraction, reason in node.retracted_by:
            flags += f"; retracted by {retraction[:12]}: {printable(reason)}"
        rows.append(
            f'<tr><td>{node.time}</td><td>{node.kind}</td><td><a href="#n-{node.id}"><code title="{node.id}">'
            f"{node.short}</code></a></td>"
            f"<td>{html.escape(printable(node.author))}</td><td>{html.escape(flags)}</td></tr>"
        )
    return "<table><tr><th>t</th><th>kind</th><th>id</th><th>author</th><th>state</th></tr>" + "\n".join(
        rows
    ) + "</table>"


def _page_data(evolution: Evolution) -> str:
    """Every node and edge of the whole graph as JSON, for the page's neighbourhood view;
    safe inside a script element."""
    index = {n.id: i for i, n in enumerate(evolution.nodes)}
    data = {
        "nodes": [
            {"id": n.id, "state": n.state, "outcome": n.outcome_class, "chosen": bool(n.chosen_by),
             "lines": node_lines(n)}
            for n in evolution.nodes
        ],
        "edges": [[index[e.source], index[e.target], e.type] for e in evolution.edges],
        "styles": {state: [fill, stroke, dashed] for state, (fill, stroke, dashed) in STATE_STYLE.items()},
        "outcomes": OUTCOME_COLOUR,
        "states": STATE_TEXT,
    }
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


# The neighbourhood view: a click on a node (or a link to #n-ID) shows the
# node with every record it references and every record that references it,
# folded or not, as boxes; a click on a box moves there.
PAGE_SCRIPT = """
(() => {
  const data = JSON.parse(document.getElementById("graph-data").textContent);
  const index = new Map(data.nodes.map((n, i) => [n.id, i]));
  const up = data.nodes.map(() => []), down = data.nodes.map(() => []);
  for (const [s, t, type] of data.edges) { up[s].push([t, type]); down[t].push([s, type]); }
  const panel = document.getElementById("focus");
  const LIMIT = 300;

  function box(i, via, self) {
    const n = data.nodes[i], [fill, stroke, dashed] = data.styles[n.state];
    const d = document.createElement("div");
    d.className = "box" + (self ? " self" : "");
    d.style.background = fill;
    d.style.borderColor = stroke;
    if (dashed) d.style.borderStyle = "dashed";
    if (n.outcome) { d.style.borderRightWidth = "7px"; d.style.borderRightColor = data.outcomes[n.outcome]; }
    if (n.chosen) d.style.borderWidth = "3px";
    d.title = n.id + "\\n" + data.states[n.state];
    if (via) { const r = document.createElement("div"); r.className = "ref"; r.textContent = via; d.append(r); }
    n.lines.forEach((line, k) => {
      const l = document.createElement("div");
      l.textContent = line;
      if (k === 0) l.style.fontWeight = "bold";
      d.append(l);
    });
    if (!self) d.addEventListener("click", () => { location.hash = "n-" + n.id; });
    return d;
  }

  function fill(id, items, label) {
    const row = document.getElementById(id);
    row.replaceChildren();
    document.getElementById(id + "-title").textContent = label + " (" + items.length + ")";
    items.slice(0, LIMIT).forEach(([i, via]) => row.append(box(i, via, false)));
    if (items.length > LIMIT) {
      const more = document.createElement("div");
      more.className = "note";
      more.textContent = "and " + (items.length - LIMIT) + " more";
      row.append(more);
    }
  }

  function focus(text) {
    let i = index.get(text);
    if (i === undefined && text.length >= 4) {
      const found = data.nodes.findIndex(n => n.id.startsWith(text));
      if (found >= 0) i = found;
    }
    if (i === undefined) { panel.hidden = true; return; }
    document.getElementById("focus-id").textContent = data.nodes[i].id;
    document.getElementById("focus-self").replaceChildren(box(i, "", true));
    fill("focus-up", up[i].map(([t, type]) => [t, type + " \\u2192"]), "what it references");
    fill("focus-down", down[i].map(([s, type]) => [s, "\\u2190 " + type]), "what references it");
    panel.hidden = false;
    panel.scrollIntoView({block: "nearest"});
  }

  function fromHash() {
    if (location.hash.startsWith("#n-")) focus(decodeURIComponent(location.hash.slice(3)));
    else panel.hidden = true;
  }
  document.querySelectorAll("#graph g.node").forEach(g => {
    g.addEventListener("click", () => { location.hash = g.id; });
  });
  document.getElementById("focus-close").addEventListener("click", () => {
    history.replaceState(null, "", location.pathname + location.search);
    panel.hidden = true;
  });
  window.addEventListener("hashchange", fromHash);
  fromHash();
})();
"""


def to_html(evolution: Evolution, title: str, layout: str = "auto") -> str:
    """A self-contained page: the graph, the report text, the profile results and a legend.

    A large graph is drawn as its skeleton; a click on any node (or a link
    to #n-ID, ID a record id or a unique prefix) shows its whole neighbourhood."""
    picture = drawn(evolution)
    graph = graph_svg(evolution, layout)
    note = ""
    if picture.is_skeleton:
        note = f'<p class="note">{html.escape(skeleton_note(picture))} Click a node, or an id in the list of ' \
               "records, to see everything around it.</p>"
    report = evolution.report
    status = report.status
    facts = (
        f"{evolution.record_count} records · spec {html.escape(printable(evolution.spec_version) or '?')} · "
        f"head <code>{report.head_hash[:12]}</code> · rules <code>{report.rules_hash[:12]}</code>"
    )
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{html.escape(printable(title))}: evolution graph ({status})</title>
<style>{PAGE_STYLE}</style>
</head>
<body>
<header>
<h1>Evolution of <code>{html.escape(printable(title))}</code></h1>
<span class="badge" style="background:{STATUS_COLOUR[status]}">{status.upper()}</span>
<span class="facts">{facts}</span>
<label class="fit"><input type="checkbox" id="fit" checked> fit the graph to the page</label>
</header>
<main>
<section id="graph">
<div id="focus" hidden>
<h3>Neighbourhood of <code id="focus-id"></code><button id="focus-close" type="button">close</button></h3>
<h4 id="focus-up-title"></h4><div class="row" id="focus-up"></div>
<h4>the record</h4><div class="row" id="focus-self"></div>
<h4 id="focus-down-title"></h4><div class="row" id="focus-down"></div>
</div>
{note}
{graph}
</section>
<aside>
<h2>Report</h2>
<pre>{html.escape(report_text(report))}</pre>
<h2>Profiles</h2>
{_profiles_html(evolution)}
<h2>Legend</h2>
{_legend_html(picture)}
<h2>Records</h2>
{_records_html(evolution)}
</aside>
</main>
<script type="application/json" id="graph-data">{_page_data(evolution)}</script>
<script>{PAGE_SCRIPT}</script>
</body>
</html>
"""
