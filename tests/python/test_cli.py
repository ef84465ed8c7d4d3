"""The `quillane` console script, run as a user would, on receipts made here."""
import collections
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

import pytest

import quillane
from quillane_tools import evolution, render
from support import TREE_A, Story, large_story, make_rules

SCRIPT = Path(sys.executable).parent / "quillane"
QUERY_NAMES = ["descent", "descendants", "siblings", "frontier", "standing", "evidence", "selected"]


@pytest.fixture(scope="module")
def receipts(tmp_path_factory):
    """Receipt files: tainted (the Story plus a rejected Selection), clean, invalid, not JSON."""
    root = tmp_path_factory.mktemp("receipts")
    w = quillane.Writer(str(root / "log"), make_rules())
    story = Story(w)
    rejected = w.select("bot", "pick", [story.c2.id], choose=[story.c0.id], uses_eval=[story.e2.id])
    assert rejected.reason == "RefUnresolved"
    lint = w.evaluate("ci", story.c2.id, "lint", failed=True)
    (root / "tainted.json").write_bytes(w.receipt(["quillane-core-v1"]))

    clean = quillane.Writer(str(root / "clean-log"), make_rules())
    clean.request("alice", "make it fast")
    clean.candidate("bot", TREE_A)
    (root / "clean.json").write_bytes(clean.receipt())

    doc = json.loads(clean.receipt())
    payload = doc["records"][0]["data"]
    payload[payload.index(ord("f"))] = ord("F")  # "make it Fast": the id no longer matches
    (root / "invalid.json").write_text(json.dumps(doc))
    (root / "garbage.json").write_text("this is not a receipt\n")
    (root / "dir.json").mkdir()
    return {"root": root, "story": story, "rejected": rejected, "lint": lint, "writer": w}


def run(*args, cwd=None, input=None):
    assert SCRIPT.exists(), f"{SCRIPT} is missing: install the package (bash scripts/demo.sh)"
    return subprocess.run(
        [str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=60, cwd=cwd, input=input
    )


def path(receipts, name):
    return receipts["root"] / name


@pytest.mark.parametrize(
    "args, status, stdout_start, stderr_start",
    [
        (["validate", "clean.json"], 0, "status:          CLEAN\n", ""),
        (["validate", "tainted.json"], 1, "status:          TAINTED\n", ""),
        (["validate", "invalid.json"], 2, "status:          INVALID\nreject reason:   InvalidPayload\n", ""),
        (["validate", "garbage.json"], 2, "status:          INVALID\nproblem:         unparseable receipt: ", ""),
        (["validate", "missing.json"], 3, "", "quillane: cannot read missing.json: No such file or directory"),
        (["validate", "dir.json"], 3, "", "quillane: cannot read dir.json: Is a directory"),
        (["show", "garbage.json"], 3, "", "quillane: garbage.json is not a receipt (not a parseable receipt: "),
        (["query", "garbage.json", "frontier"], 3, "", "quillane: garbage.json is not a receipt"),
        (["graph", "missing.json", "-o", "x.dot"], 3, "", "quillane: cannot read missing.json"),
        (["query", "invalid.json", "frontier"], 3, "", "quillane: query frontier refused: log does not verify"),
        (["query", "tainted.json", "descent", "0000"], 3, "", "quillane: no record id starts with 0000"),
        (["query", "tainted.json", "descent", "0" * 64], 3, "", f"quillane: query descent refused: record {'0' * 64} not found"),
        (["graph", "tainted.json", "-o", "no/such/dir/x.dot"], 3, "", "quillane: cannot write no/such/dir/x.dot"),
        ([], 4, "", "usage: quillane"),
        (["frobnicate"], 4, "", "usage: quillane"),
        (["validate"], 4, "", "usage: quillane validate"),
        (["query", "tainted.json", "nosuch"], 4, "", "usage: quillane query"),
        (["query", "tainted.json", "descent"], 4, "", "usage: quillane query"),
        (["query", "tainted.json", "frontier", "extra"], 4, "", "usage: quillane query"),
        (["graph", "tainted.json"], 4, "", "usage: quillane graph"),
        (["graph", "tainted.json", "-o", "x.png"], 4, "", "usage: quillane graph"),
    ],
)
def test_exit_status_and_messages(receipts, args, status, stdout_start, stderr_start):
    done = run(*args, cwd=receipts["root"])
    assert done.returncode == status, done.stderr
    assert done.stdout.startswith(stdout_start)
    assert done.stderr.startswith(stderr_start)
    assert "Traceback" not in done.stderr
    if status == 3:
        assert done.stdout == "" and done.stderr.count("\n") == 1


@pytest.mark.parametrize("command", ["", "validate", "show", "query", "graph"])
def test_every_command_has_help(command):
    done = run(*([command] if command else []), "--help")
    assert done.returncode == 0
    assert done.stdout.startswith("usage: quillane" + (f" {command}" if command else ""))
    assert "4  malformed command line" in done.stdout


def test_validate_prints_the_report_text(receipts):
    data = path(receipts, "tainted.json").read_bytes()
    done = run("validate", path(receipts, "tainted.json"), "--profile", "quillane-core-v1", "--profile", "nope")
    assert done.stdout == str(quillane.validate(data, ["quillane-core-v1", "nope"]))


def test_validate_json_carries_every_report_field(receipts):
    data = path(receipts, "tainted.json").read_bytes()
    report = quillane.validate(data, ["nope"])
    done = run("validate", "-", "--json", "--profile", "nope", input=data.decode())
    assert done.returncode == 2  # a required profile that is unknown fails the gate
    printed = json.loads(done.stdout)
    assert {key: printed.pop(key) for key in ("path", "fault", "fault_position", "accepted", "exit", "checks", "failures")} == {
        "path": "-",
        "fault": None,
        "fault_position": None,
        "accepted": False,
        "exit": 2,
        "checks": [
            {"name": "profile quillane-core-v1", "held": True, "message": "profile quillane-core-v1 is met",
             "found": None, "pinned": None},
            {"name": "profile nope", "held": False, "message": "profile nope is unknown", "found": None, "pinned": None},
        ],
        "failures": ["profile nope"],
    }
    assert printed == {
        "status": "tainted",
        "is_clean": False,
        "reason": None,
        "problem": None,
        "spec_version": report.spec_version,
        "record_count": report.record_count,
        "checked_records": report.checked_records,
        "last_time": report.last_time,
        "head_hash": report.head_hash,
        "rules_hash": report.rules_hash,
        "retracted": report.retracted,
        "tainted": report.tainted,
        "standing": report.standing,
        "profiles": report.profiles,
        "text": str(report),
    }
    assert [p["id"] for p in report.profiles] == ["quillane-core-v1", "nope"]


def test_show_lists_every_record_with_its_verdict(receipts):
    story, rejected = receipts["story"], receipts["rejected"]
    records = quillane.read(path(receipts, "tainted.json").read_bytes()).records
    done = run("show", path(receipts, "tainted.json"))
    assert done.returncode == 0
    headline, header, *rows, summary = done.stdout.splitlines()
    assert headline.endswith(f"tainted.json: {len(records)} records, spec 0.4, TAINTED")
    subjects = len(records) // 2
    assert summary == f"{len(records)} records: {subjects - 1} accepted, 1 rejected, TAINTED"
    assert header.split() == ["time", "kind", "author", "id", "verdict", "notes"]
    assert [row.split()[:3] for row in rows] == [[str(r.time), r.kind, r.author_id] for r in records]
    by_id = {row.split()[4]: row for row in rows}
    expectations = {  # verdict, then notes: states, then what the record says
        story.request.id: "accept make it fast",
        story.e1.id: "accept retracted; tests: passed",
        story.s1.id: f"accept unsound; tainted; restored by {story.s2.id[:12]}; pick",
        story.c0.id: "accept retracted; compromised; abandoned",
        rejected.id: "reject (RefUnresolved) pick",
        story.retraction.id: f"accept retracts {story.e1.id[:12]}; flaky run",
    }
    for record_id, text in expectations.items():
        assert " ".join(by_id[record_id[:12]].split(record_id[:12], 1)[1].split()) == text
    verdict_of_request = rows[1]
    assert verdict_of_request.split()[1] == "Verdict" and verdict_of_request.endswith(f"judges {story.request.id[:12]}")


def test_show_one_record_in_full(receipts, tmp_path):
    story = receipts["story"]
    receipt = path(receipts, "tainted.json")
    (c0,) = [r for r in quillane.read(receipt.read_bytes()).records if r.id == story.c0.id]
    done = run("show", receipt, story.c0.id[:10])
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:5] == [
        f"Candidate {story.c0.id}",
        "  schema:    quillane.candidate.v1",
        f"  time:      {c0.time}",
        "  author:    bot (Provider), unsigned",
        "  evidence:  Reported",
    ]
    assert "  state:     retracted: retracted: its content was declared wrong" in lines
    assert f"  retracted by {story.withdrawal.id[:12]}: wrong tree" in lines
    assert f"    Cause    {story.withdrawal.id}  Retraction" in lines
    assert '      "note": "abandoned",' in lines

    detail = json.loads(run("show", receipt, story.c2.id, "--json").stdout)
    assert (detail["kind"], detail["schema"], detail["verdict"]["result"]) == ("Candidate", "quillane.candidate.v1", "accept")
    assert detail["refs"] == [{"type": "Cause", "target": story.s1.id, "target_kind": "Selection"}]
    assert detail["payload"]["parent"] == story.c1.id  # ids in hex
    retraction = json.loads(run("show", receipt, story.retraction.id, "--json").stdout)
    assert retraction["payload"] == {"reason": "flaky run", "target_id": story.e1.id}
    rejected = json.loads(run("show", receipt, receipts["rejected"].id, "--json").stdout)
    assert rejected["verdict"]["result"] == "reject" and rejected["verdict"]["reason"] == "RefUnresolved"
    assert {"type": "Require", "target": story.c0.id, "target_kind": "Candidate"} in rejected["refs"]

    listing = json.loads(run("show", receipt, "--json").stdout)
    assert listing["summary"] == {"records": len(listing["records"]), "accepted": len(listing["records"]) // 2 - 1,
                                  "rejected": 1, "status": "tainted"}
    assert listing["records"][1]["judges"] == story.request.id
    for args, message in [(["0000"], "quillane: no record id starts with 0000"),
                          (["0" * 64], f"quillane: no record {'0' * 64} in the receipt")]:
        done = run("show", receipt, *args)
        assert (done.returncode, done.stderr) == (3, message + "\n")


def test_every_query_matches_the_module(receipts):
    story = receipts["story"]
    receipt = quillane.read(path(receipts, "tainted.json").read_bytes())
    cases = [
        ("descent", story.c2.id),
        ("descendants", story.s1.id),
        ("siblings", story.c2.id),
        ("frontier", None),
        ("standing", story.s1.id),
        ("evidence", story.c2.id),
        ("selected", "pick"),
    ]
    assert [name for name, _ in cases] == QUERY_NAMES
    for name, arg in cases:
        args = [] if arg is None else [arg[:12] if name != "selected" else arg]
        done = run("query", path(receipts, "tainted.json"), name, *args)
        assert done.returncode == 0, done.stderr
        expected = getattr(receipt, name)(*([] if arg is None else [arg]))
        assert json.loads(done.stdout) == expected
        assert done.stdout == json.dumps(expected, indent=2) + "\n"


def graph_nodes(receipts):
    return [r for r in quillane.read(path(receipts, "tainted.json").read_bytes()).records if r.kind != "Verdict"]


def test_graph_dot_has_a_node_per_record_and_an_edge_per_reference(receipts, tmp_path):
    nodes = graph_nodes(receipts)
    done = run("graph", path(receipts, "tainted.json"), "-o", tmp_path / "g.dot")
    assert (done.returncode, done.stdout) == (0, f"{tmp_path / 'g.dot'}\n")
    dot = (tmp_path / "g.dot").read_text()
    assert dot.startswith("digraph evolution {")
    declared = {line.split()[0].strip('"') for line in dot.splitlines() if "[id=" in line}
    assert declared == {r.id for r in nodes}
    story = receipts["story"]
    # Each reference is drawn from the target down to the record holding it.
    expected_edges = {(ref["target"], r.id, ref["type"]) for r in nodes for ref in r.refs}
    expected_edges.add((story.c1.id, story.c2.id, "parent"))  # the continuation's parent
    expected_edges.add((story.c2.id, receipts["rejected"].id, "considered"))  # considered, not chosen
    drawn = set()
    for line in dot.splitlines():
        if " -> " in line:
            target, _, source = line.split()[:3]
            drawn.add((target.strip('"'), source.strip('"'), line.split('label="')[1].split('"')[0]))
    assert drawn == expected_edges
    if shutil.which("dot"):
        rendered = subprocess.run(["dot", "-Tsvg", str(tmp_path / "g.dot")], capture_output=True, timeout=60)
        assert rendered.returncode == 0, rendered.stderr


@pytest.mark.parametrize("layout", ["builtin", "dot"])
def test_graph_svg_colours_each_node_by_its_state(receipts, tmp_path, layout):
    if layout == "dot" and not shutil.which("dot"):
        pytest.skip("Graphviz is not installed")
    story, rejected = receipts["story"], receipts["rejected"]
    done = run("graph", path(receipts, "tainted.json"), "-o", tmp_path / "g.svg", "--layout", layout)
    assert done.returncode == 0, done.stderr
    root = ET.parse(tmp_path / "g.svg").getroot()
    groups = {g.get("id"): g for g in root.iter("{http://www.w3.org/2000/svg}g") if g.get("id", "").startswith("n-")}
    assert set(groups) == {"n-" + r.id for r in graph_nodes(receipts)}
    fills = {
        story.c1.id: "#cdeccb",  # sound
        story.request.id: "#dfe9f6",  # live
        story.e1.id: "#f6c1bb",  # retracted
        story.s1.id: "#e2cdf3",  # unsound
        story.c0.id: "#f6c1bb",  # retracted (and compromised)
        rejected.id: "#e6e6e6",  # rejected
    }
    for record_id, fill in fills.items():
        painted = [e.get("fill") for e in groups["n-" + record_id].iter() if e.get("fill") not in (None, "none")]
        assert painted[0] == fill, record_id
    # An evaluation carries a band in its outcome's colour; a chosen candidate a heavy border.
    for record_id, band in [(story.e2.id, "#2e7d32"), (story.e1.id, "#2e7d32"), (receipts["lint"].id, "#c62828")]:
        painted = [e.get("fill") for e in groups["n-" + record_id].iter() if e.get("fill") not in (None, "none")]
        assert painted[1] == band, record_id
    widths = {rid: {e.get("stroke-width") for e in groups["n-" + rid].iter()} for rid in (story.c1.id, story.c2.id)}
    assert "3.2" in widths[story.c1.id] and "3.2" not in widths[story.c2.id]
    texts = {rid: " ".join(t.text or "" for t in groups["n-" + rid].iter("{http://www.w3.org/2000/svg}text"))
             for rid in (story.c1.id, story.c2.id)}
    assert f"CHOSEN by {story.s1.id[:12]}, {story.s2.id[:12]}" in texts[story.c1.id]
    assert "never chosen" in texts[story.c2.id]
    # The standalone picture says what the receipt is and what its colours mean.
    words = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
    for text in ("TAINTED", "retracted: its content was declared wrong", "evaluation that failed",
                 "candidate chosen by an accepted selection", "Replace: reaffirms or supersedes"):
        assert text in words


def test_graph_html_page_is_self_contained(receipts, tmp_path):
    done = run("graph", path(receipts, "tainted.json"), "-o", tmp_path / "g.html", "--profile", "nope")
    assert done.returncode == 0, done.stderr
    page = (tmp_path / "g.html").read_text()
    parser = TagCollector()
    parser.feed(page)
    assert parser.tags.count("svg") == 1
    assert not [a for a in parser.links if a.startswith(("http:", "https:", "//", "file:"))]
    report = quillane.validate(path(receipts, "tainted.json").read_bytes(), ["nope"])
    assert html_text(str(report)) in page
    for profile in ("quillane-core-v1", "nope"):
        assert f"<code>{profile}</code>" in page
    story = receipts["story"]
    assert f"retracted by {story.retraction.id[:12]}: flaky run" in page  # in the list of records


class TagCollector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.links = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.links += [v for k, v in attrs if k in ("src", "href") and v]


def html_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# --- the page in a real browser ---------------------------------------------------


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    if os.environ.get("CI"):
        pytest.fail("chromium is missing: scripts/test.sh installs Debian's chromium package")
    pytest.skip("chromium is not installed")


def read_png(data):
    """Width, height and pixel colours (RGB tuples, row by row) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    prev, pixels = bytes(stride), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        if kind == 2:
            line = bytearray(map(lambda x, b: (x + b) & 255, line, prev))
        elif kind in (1, 3, 4):
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = prev[i]
                if kind == 1:
                    line[i] = (line[i] + a) & 255
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                else:
                    c = prev[i - step] if i >= step else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels.append([bytes(line[x : x + 3]) for x in range(0, stride, step)])
        prev = line
    return width, height, pixels


@pytest.mark.parametrize("layout", ["builtin", "dot"])
def test_the_page_shows_the_graph_in_chromium(receipts, tmp_path, layout):
    if layout == "dot" and not shutil.which("dot"):
        pytest.skip("Graphviz is not installed")
    browser = chromium()
    page, shot = tmp_path / "graph.html", tmp_path / "graph.png"
    assert run("graph", path(receipts, "tainted.json"), "-o", page, "--layout", layout).returncode == 0
    # Half-scale pixels keep the picture small enough to decode here.
    done = subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--window-size=1400,900",
         "--force-device-scale-factor=0.5", f"--screenshot={shot}", page.as_uri()],
        capture_output=True, timeout=120,
    )
    assert done.returncode == 0 and shot.exists(), done.stderr
    width, height, pixels = read_png(shot.read_bytes())
    assert (width, height) == (700, 450)
    # The graph fills the left of the page, beside the 34rem report column.
    graph = collections.Counter(rgb for row in pixels[30:] for rgb in row[: width - 280])
    for name, fill in [("sound", "cdeccb"), ("retracted", "f6c1bb"), ("unsound", "e2cdf3"), ("rejected", "e6e6e6")]:
        assert graph[bytes.fromhex(fill)] > 100, f"no {name} node in the screenshot"


def test_a_skeleton_folds_evaluations_and_requirements_into_what_they_rest_on(receipts):
    story, lint = receipts["story"], receipts["lint"]
    whole = evolution.load(path(receipts, "tainted.json").read_bytes())
    bones = evolution.skeleton(whole)
    assert (bones.full_size, bones.unplaced) == (len(whole.nodes), 0)
    assert {n.kind for n in bones.nodes} == set(evolution.SKELETON_KINDS)
    by_id = {n.id: n for n in bones.nodes}
    assert by_id[story.request.id].folded_counts == {"requirement": 1}
    assert by_id[story.c1.id].folded_counts == {"retracted evaluation": 1, "passed": 1}
    assert by_id[story.c2.id].folded == [lint.id]
    edges = {(e.source, e.target, e.type) for e in bones.edges}
    assert (story.s1.id, story.c1.id, "Use") in edges  # carried by the evaluation's candidate
    assert (story.retraction.id, story.c1.id, "Cause") in edges
    assert all(e.source in by_id and e.target in by_id and e.source != e.target for e in bones.edges)
    assert render.folded_line(by_id[story.c1.id]) == "evals 1 passed, 1 retracted"


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """A receipt of 4,042 records, its graph page, and its standalone picture."""
    root = tmp_path_factory.mktemp("large")
    # The log lives in memory where it can: the history is long and every commit is flushed.
    scratch = Path(tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else root))
    try:
        w = quillane.Writer(str(scratch / "log"), make_rules())
        made = large_story(w)
        (root / "large.json").write_bytes(w.receipt())
        del w
    finally:
        shutil.rmtree(scratch)
    assert run("graph", root / "large.json", "-o", root / "large.html").returncode == 0
    assert run("graph", root / "large.json", "-o", root / "large.svg").returncode == 0
    return {"root": root, "made": made}


def test_a_large_receipt_draws_a_legible_skeleton(large):
    made = large["made"]
    assert len(quillane.read((large["root"] / "large.json").read_bytes())) == 4042
    picture = ET.parse(large["root"] / "large.svg").getroot()
    groups = {g.get("id")[2:]: g for g in picture.iter("{http://www.w3.org/2000/svg}g") if g.get("id", "").startswith("n-")}
    skeleton = {c.id for kind in evolution.SKELETON_KINDS for c in made[kind]}
    assert set(groups) == skeleton
    # Rows wrap: the picture stays narrow enough to read when fitted to a page.
    width = float(picture.get("width"))
    assert width <= render.MAX_ROW_W + 2 * render.MARGIN + 400
    first = made["Candidate"][0].id
    lines = [t.text for t in groups[first].iter("{http://www.w3.org/2000/svg}text")]
    assert "evals 7 passed, 2 failed, 1 retracted" in lines
    assert [r.get("fill") for r in groups[first].iter() if r.get("class") == "folded"] == ["#2e7d32", "#c62828"]
    words = " ".join(t.text or "" for t in picture.iter("{http://www.w3.org/2000/svg}text"))
    assert "TAINTED" in words and "showing the skeleton" in words


def screenshot(browser, page, shot, *extra):
    done = subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--window-size=1400,900",
         "--force-device-scale-factor=0.5", *extra, f"--screenshot={shot}", page],
        capture_output=True, timeout=180,
    )
    assert done.returncode == 0 and shot.exists(), done.stderr
    return read_png(shot.read_bytes())


def test_the_large_page_shows_the_skeleton_and_a_neighbourhood_in_chromium(large, tmp_path):
    browser = chromium()
    page = large["root"] / "large.html"
    width, height, pixels = screenshot(browser, page.as_uri(), tmp_path / "large.png")
    assert (width, height) == (700, 450)
    graph = collections.Counter(rgb for row in pixels[30:] for rgb in row[: width - 280])
    # Candidates fill the graph pane, with their bars of folded outcomes: nothing blank about it.
    assert graph[bytes.fromhex("cdeccb")] > 0.15 * (width - 280) * (height - 30)
    assert graph[bytes.fromhex("2e7d32")] > 50

    # A link to a record (here by a prefix of its id) opens its whole neighbourhood above the graph.
    first = large["made"]["Candidate"][0].id
    _, _, pixels = screenshot(browser, f"{page.as_uri()}#n-{first[:10]}", tmp_path / "focus.png")
    panel = collections.Counter(rgb for row in pixels[30:250] for rgb in row[: width - 280])
    for name, colour in [("passed", "2e7d32"), ("failed", "c62828"), ("retracted", "f6c1bb"), ("live", "dfe9f6")]:
        assert panel[bytes.fromhex(colour)] > 30, f"no {name} evaluation in the neighbourhood"
    dom = subprocess.run(
        [browser, "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", f"{page.as_uri()}#n-{first}"],
        capture_output=True, text=True, timeout=180,
    ).stdout
    focus = dom.split('id="focus"', 1)[1].split('<p class="note">', 1)[0]
    assert "what references it (11)" in focus  # its ten evaluations and the candidate derived from it
    assert "check 9: failed" in focus and "the runner was misconfigured" not in focus


def test_text_from_a_hostile_receipt_cannot_drive_the_terminal_or_forge_lines(receipts, tmp_path):
    doc = json.loads(path(receipts, "tainted.json").read_text())
    doc["profiles"][0]["id"] = "\x1b[2J\nprofile quillane-core-v1: CONFORMANT"
    doc["records"][0]["author"]["id"] = "alice\x1b]0;owned\x07"
    (tmp_path / "hostile.json").write_text(json.dumps(doc))
    outputs = [run(command, tmp_path / "hostile.json").stdout for command in ("validate", "show")]
    assert run("graph", tmp_path / "hostile.json", "-o", tmp_path / "g.svg", "--layout", "builtin").returncode == 0
    outputs.append((tmp_path / "g.svg").read_text())
    ET.parse(tmp_path / "g.svg")  # still well-formed XML
    for text in outputs:
        assert not any(c in text for c in "\x1b\x07")
    assert not [line for line in outputs[0].splitlines() if line.startswith("profile quillane-core-v1: CONFORMANT")]
    assert "profile \\u{1b}[2J\\u{a}profile quillane-core-v1: CONFORMANT: UNKNOWN (declared)" in outputs[0]
