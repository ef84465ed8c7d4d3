"""Pinned trust: the producer's anchors, the auditor's pins in Python and on
the command line, exit statuses, and many receipts in worker processes."""
import json
import os
import pty
import subprocess
import sys
from pathlib import Path

import pytest

import quillane
from quillane_tools import audit
from quillane_tools.keys import public_key
from support import BOT_SEED, CI_SEED, TREE_A, TREE_B

SCRIPT = Path(sys.executable).parent / "quillane"
ROLES = {"alice": "user", "bot": "provider", "ci": "executor"}
FRESH_BOT, FRESH_CI = "33" * 32, "44" * 32


def record_story(log_dir, bot_seed=BOT_SEED, ci_seed=CI_SEED, objective="make it fast"):
    """A signed log (bot and ci sign, alice does not); returns the writer and
    the anchor taken after the first selection, before the retraction."""
    rules = quillane.default_rules(
        ROLES, admins=["alice"], author_keys={"bot": [public_key(bot_seed)], "ci": [public_key(ci_seed)]}
    )
    w = quillane.Writer(str(log_dir), rules, signers={"bot": bot_seed, "ci": ci_seed})
    request = w.request("alice", objective)
    c1 = w.candidate("bot", TREE_A)
    e1 = w.evaluate("ci", c1.id, "tests", passed=True)
    w.select("alice", "ship", [c1.id], choose=[c1.id], uses_eval=[e1.id])
    anchor = f"{len(w)}:{w.head_hash}"
    c2 = w.candidate("bot", TREE_B, note=request.id[:8])
    w.evaluate("ci", c2.id, "tests", passed=True)
    w.retract("alice", e1.id, "flaky")
    assert all(r.kind == "Verdict" or r.author_id == "alice" or r.signer for r in w.records)
    return w, anchor


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    """Receipt files: the story (tainted: it ends in a retraction), its first
    8 records (clean), the same story re-signed with fresh keys under new rules,
    one whose first request differs (a rewritten history under the same rules),
    and one with an altered record."""
    root = tmp_path_factory.mktemp("audit")
    w, anchor = record_story(root / "log")
    full = w.receipt()
    (root / "full.json").write_bytes(full)
    doc = json.loads(full)
    doc["records"] = doc["records"][:8]
    (root / "truncated.json").write_bytes(json.dumps(doc).encode())
    resigned, _ = record_story(root / "resigned-log", FRESH_BOT, FRESH_CI)
    (root / "resigned.json").write_bytes(resigned.receipt())
    rewritten, _ = record_story(root / "rewritten-log", objective="make it small")
    (root / "rewritten.json").write_bytes(rewritten.receipt())
    doc = json.loads(full)
    doc["records"][4]["data"][2] ^= 1  # record 5, ci's Evaluation: its id no longer matches
    (root / "invalid.json").write_bytes(json.dumps(doc).encode())
    (root / "rules.json").write_text(quillane.default_rules(ROLES) + "\n")
    return {"root": root, "writer": w, "anchor": anchor, "full": full, "rules_hash": quillane.validate(full).rules_hash}


def run(*args, cwd=None, stderr=subprocess.PIPE):
    return subprocess.run(
        [str(SCRIPT), *map(str, args)], stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=120, cwd=cwd
    )


def data(case, name):
    return (case["root"] / name).read_bytes()


# --- producer side ------------------------------------------------------------


def test_head_hash_is_what_validation_reports_at_every_length(tmp_path):
    w = quillane.Writer(str(tmp_path / "log"), quillane.default_rules(ROLES))
    assert w.head_hash == quillane.validate(w.receipt()).head_hash == audit.head_hash(b"")
    for objective in ("a", "b", "c"):
        w.request("alice", objective)
        assert w.head_hash == quillane.validate(w.receipt()).head_hash != w.head
        assert str(audit.anchor_of(w.receipt())) == f"{len(w)}:{w.head_hash}"
    (tmp_path / "r.json").write_bytes(w.receipt())
    done = run("anchor", tmp_path / "r.json")
    assert (done.returncode, done.stdout) == (0, f"6:{w.head_hash}\n")
    del w
    assert quillane.Writer(str(tmp_path / "log"), quillane.default_rules(ROLES)).head_hash == done.stdout[2:-1]


def test_record_signer_is_the_verified_key(case):
    records = quillane.read(case["full"]).records
    signers = {(r.author_id, r.signer) for r in records if r.kind != "Verdict"}
    assert signers == {("alice", None), ("bot", public_key(BOT_SEED)), ("ci", public_key(CI_SEED))}
    doc = json.loads(case["full"])
    doc["records"][2]["author"]["signature"]["sig"][0] ^= 1
    forged = quillane.read(json.dumps(doc).encode()).records[2]
    assert (forged.signed, forged.signer) == (True, None)


def test_an_invalid_report_names_the_record_at_fault(case):
    report = quillane.validate(data(case, "invalid.json"))
    record = quillane.read(data(case, "invalid.json")).records[4]
    assert (report.status, report.reason, report.fault_position) == ("invalid", "InvalidPayload", 5)
    assert report.fault == f"record 5 (Evaluation {record.id[:12]} by ci): id does not match its content"
    assert (quillane.validate(case["full"]).fault, quillane.validate(b"").fault_position) == (None, None)


# --- auditor side: Python -----------------------------------------------------


def names(result):
    return [c.name for c in result.failures]


def test_each_pin_passes_on_the_real_receipt_and_fails_on_its_forgery(case):
    pins = {
        "rules": dict(rules_hash=case["rules_hash"]),
        "keys": dict(keys={"bot": [public_key(BOT_SEED)], "ci": [public_key(CI_SEED), public_key(FRESH_CI)]}),
        "anchor": dict(anchor=case["anchor"]),
        "extends": dict(extends=data(case, "truncated.json")),
    }
    for name, pin in pins.items():
        result = audit.audit(case["full"], **pin)
        assert (result.accepted, result.failures, result.report.status) == (True, [], "tainted"), name
        assert not audit.audit(case["full"], require_clean=True, **pin).accepted
    w = case["writer"]
    truncated = audit.audit(data(case, "truncated.json"), anchor=f"{len(w)}:{w.head_hash}")
    assert (truncated.report.status, truncated.accepted, names(truncated)) == ("clean", False, ["anchor 14"])
    assert truncated.failures[0].message == "anchor 14: the receipt has 8 records, fewer than the 14 anchored"

    resigned = audit.audit(data(case, "resigned.json"), rules_hash=case["rules_hash"], **pins["keys"], anchor=case["anchor"])
    assert (resigned.report.status, resigned.accepted) == ("tainted", False)
    assert names(resigned) == ["rules hash", "key bot", "anchor 8"]
    found = resigned.report.rules_hash
    assert resigned.failures[0].message == f"rules hash {found[:12]}... is not the pinned {case['rules_hash'][:12]}..."
    assert (resigned.failures[0].found, resigned.failures[0].pinned) == (found, case["rules_hash"])
    bot_record = quillane.read(data(case, "resigned.json")).records[2]
    assert resigned.failures[1].message == (
        f"key bot: record 3 (Candidate {bot_record.id[:12]} by bot) is signed with {public_key(FRESH_BOT)[:12]}..., "
        f"not a pinned key ({public_key(BOT_SEED)[:12]}...) (and 1 more of the 2 records by bot)"
    )

    rewritten = audit.audit(data(case, "rewritten.json"), extends=case["full"])
    assert names(rewritten) == ["extends"]
    assert rewritten.failures[0].message.startswith("extends: record 1 (Request ")
    assert names(audit.audit(data(case, "truncated.json"), extends=case["full"])) == ["extends"]
    assert names(audit.audit(data(case, "resigned.json"), extends=data(case, "truncated.json"))) == ["extends"]


def test_keys_require_every_record_of_the_author_signed(case):
    result = audit.audit(case["full"], keys={"alice": [public_key(BOT_SEED)], "nobody": [public_key(CI_SEED)]})
    assert [(c.name, c.held) for c in result.checks] == [("key alice", False), ("key nobody", True)]
    assert result.failures[0].message.endswith("by alice) is not signed (and 2 more of the 3 records by alice)")


def test_profiles_required_and_declared_must_be_met(case):
    w = case["writer"]
    declared = audit.audit(w.receipt(["quillane-core-v1", "quillane-core-signed-v1"]))
    assert (declared.accepted, [(c.name, c.held) for c in declared.checks]) == (
        False, [("profile quillane-core-v1", True), ("profile quillane-core-signed-v1", False)])
    unmet = audit.audit(case["full"], profiles=["delivery-receipt-v1", "nope"])
    assert names(unmet) == ["profile delivery-receipt-v1", "profile nope"]
    assert unmet.failures[1].message == "profile nope is unknown"
    assert unmet.failures[0].message.startswith("profile delivery-receipt-v1 is not met (failed: ")


@pytest.mark.parametrize(
    "pins, message",
    [
        (dict(rules_hash="zz"), "rules hash must be 64 hex characters"),
        (dict(rules_hash="0" * 64, rules="{}"), "not both"),
        (dict(rules="{}"), "missing field"),
        (dict(rules="nope"), "not JSON"),
        (dict(keys={"bot": ["abc"]}), "key for 'bot' must be 64 hex characters"),
        (dict(keys={"bot": []}), "no key pinned for 'bot'"),
        (dict(anchor="24"), "anchor must be COUNT:HEADHASH"),
        (dict(anchor="x:" + "0" * 64), "anchor must be COUNT:HEADHASH"),
        (dict(anchor="3:" + "0" * 63), "anchor head hash must be 64 hex characters"),
        (dict(extends=b"not a receipt"), "not a parseable receipt"),
    ],
)
def test_pins_that_are_not_valid_raise(case, pins, message):
    with pytest.raises(ValueError, match=message):
        audit.audit(case["full"], **pins)


def test_pins_made_from_rules_and_uppercase_hex(case):
    rules = (case["root"] / "rules.json").read_text()
    assert audit.rules_hash_of(rules) == audit.rules_hash_of(json.dumps(json.loads(rules), indent=1))
    assert names(audit.audit(case["full"], rules=rules)) == ["rules hash"]
    assert audit.audit(case["full"], rules_hash=case["rules_hash"].upper()).accepted


# --- auditor side: the command line ---------------------------------------------


@pytest.mark.parametrize(
    "args, status, out",
    [
        (["full.json"], 1, "status:          TAINTED\n"),
        (["truncated.json"], 0, "status:          CLEAN\n"),
        (["truncated.json", "--anchor", "ANCHOR"], 0, "pins:            all 1 hold\n"),
        (["full.json", "--anchor", "ANCHOR", "--key", "bot=BOTKEY", "--rules-hash", "RULES", "--extends", "truncated.json"],
         1, "pins:            all 4 hold\n"),
        (["truncated.json", "--anchor", "FULLANCHOR"], 2, "pins:            1 of 1 FAILED\n"
         "  FAIL anchor 14: the receipt has 8 records, fewer than the 14 anchored\n"),
        (["resigned.json", "--key", "bot=BOTKEY"], 2, "  FAIL key bot: record 3 (Candidate "),
        (["resigned.json", "--rules-hash", "RULES"], 2, "  FAIL rules hash "),
        (["rewritten.json", "--extends", "full.json"], 2, "  FAIL extends: record 1 (Request "),
        (["truncated.json", "--profile", "delivery-receipt-v1"], 2, "profile delivery-receipt-v1: NON-CONFORMANT"),
        (["truncated.json", "--profile", "nope"], 2, "profile nope: UNKNOWN (required)\n"),
        (["invalid.json"], 2, "fault:           record 5 (Evaluation "),
        (["missing.json"], 3, ""),
        (["truncated.json", "--anchor", "8"], 3, ""),
        (["truncated.json", "--key", "bot"], 3, ""),
        (["truncated.json", "--rules-hash", "xyz"], 3, ""),
        (["truncated.json", "--rules", "missing.json"], 3, ""),
        (["truncated.json", "--extends", "rules.json"], 3, ""),
        (["truncated.json", "-j", "0"], 4, ""),
        (["truncated.json", "--rules", "rules.json", "--rules-hash", "RULES"], 4, ""),
        (["truncated.json", "--frobnicate"], 4, ""),
    ],
)
def test_validate_exit_statuses(case, args, status, out):
    w = case["writer"]
    values = {
        "ANCHOR": case["anchor"],
        "FULLANCHOR": f"{len(w)}:{w.head_hash}",
        "RULES": case["rules_hash"],
        "bot=BOTKEY": f"bot={public_key(BOT_SEED)}",
    }
    done = run("validate", *[values.get(a, a) for a in args], cwd=case["root"])
    assert done.returncode == status, done.stdout + done.stderr
    assert out in done.stdout
    assert "Traceback" not in done.stderr
    if status == 3:
        assert done.stdout == "" and done.stderr.startswith("quillane: ") and done.stderr.count("\n") == 1
    if status == 4:
        assert done.stdout == "" and done.stderr.startswith("usage: quillane") and "error: " in done.stderr


def test_an_invalid_receipt_shows_its_fault_not_a_cascade(case):
    plain = run("validate", "invalid.json", "--profile", "quillane-core-v1", cwd=case["root"]).stdout
    assert not [line for line in plain.splitlines() if line.startswith("  ")]
    assert "profile quillane-core-v1: NON-CONFORMANT (required)\n" in plain
    verbose = run("validate", "invalid.json", "--profile", "quillane-core-v1", "--verbose", cwd=case["root"]).stdout
    assert "  FAIL B1: status Invalid\n" in verbose and "fault:  " in verbose


def test_many_receipts_in_two_workers(case):
    names_in_order = ["full.json", "missing.json", "truncated.json", "invalid.json", "resigned.json"]
    done = run("validate", *names_in_order, "-j", "2", "--anchor", case["anchor"], cwd=case["root"])
    assert done.returncode == 3, done.stderr
    lines = done.stdout.splitlines()
    assert [line.split(":")[0] for line in lines[:-1]] == names_in_order
    head = quillane.validate(case["full"]).head_hash[:12]
    assert lines[0] == f"full.json: TAINTED, 14 records, head {head}"
    assert lines[1] == "missing.json: UNUSABLE; cannot read missing.json: No such file or directory"
    assert lines[2].startswith("truncated.json: CLEAN, 8 records, head ")
    assert lines[3].endswith("by ci): id does not match its content")
    assert lines[4].endswith("; FAILED anchor 8")
    assert lines[-1] == "5 receipts: 1 clean, 2 tainted, 1 invalid, 1 unusable; 1 failed a pin or profile"
    assert done.stderr == "quillane: cannot read missing.json: No such file or directory\n"

    present = [n for n in names_in_order if n != "missing.json"]
    assert run("validate", "full.json", "truncated.json", "-j", "2", cwd=case["root"]).returncode == 1
    assert run("validate", *present, "-j", "2", cwd=case["root"]).returncode == 2
    verbose = run("validate", "full.json", "truncated.json", "-j", "2", "--verbose", cwd=case["root"]).stdout
    assert verbose.count("status:          ") == 2 and verbose.endswith("0 failed a pin or profile\n")

    as_json = run("validate", *present, "-j", "2", "--json", "--key", f"bot={public_key(BOT_SEED)}", cwd=case["root"])
    objects = [json.loads(line) for line in as_json.stdout.splitlines()]
    assert [(o["path"], o["status"], o["exit"], o["failures"]) for o in objects] == [
        ("full.json", "tainted", 1, []),
        ("truncated.json", "clean", 0, []),
        ("invalid.json", "invalid", 2, []),
        ("resigned.json", "tainted", 2, ["key bot"]),
    ]
    assert objects[2]["fault_position"] == 5
    assert objects[3]["checks"][0]["found"] == public_key(FRESH_BOT)


def test_a_progress_bar_on_a_terminal_only(case):
    receipts = ["truncated.json"] * 8
    main, secondary = pty.openpty()
    try:
        done = run("validate", *receipts, "-j", "2", cwd=case["root"], stderr=secondary)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(main)
    assert done.returncode == 0
    assert b"validating [" in shown and b"8/8" in shown
    assert "validating" not in done.stdout
    assert "validating" not in run("validate", *receipts, cwd=case["root"]).stderr
