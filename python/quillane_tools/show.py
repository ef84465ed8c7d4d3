"""`quillane show RECEIPT [ID]`: the records of a receipt, or one record in full.

The listing gives one line per record (time, kind, author, short id, the
verifier's verdict, notes) and ends with a summary line; with an id (or a
unique prefix) one record is shown whole: its schema, author, evidence,
references with the kinds of their targets, the records that reference it,
its verdict, its state in the validated receipt, and its payload decoded
(digests as hex, byte strings as text where they are UTF-8). `--json` gives
the same as one JSON object.

Every text copied from the receipt is made printable first: a receipt cannot
move the terminal's cursor or forge a line.
"""

from __future__ import annotations

import argparse
import json
from typing import TYPE_CHECKING, Any

import quillane

from . import evolution
from .cli_support import EXIT_CLEAN, Failure, read_receipt, resolve_id
from .evolution import hex_id, printable

if TYPE_CHECKING:
    from quillane import Receipt, Record

# Payload keys that hold byte strings rather than ids (work-activity records).
BYTE_STRING_KEYS = ("claim_payload",)
# Payload keys whose value is free JSON, shown as written.
FREE_KEYS = ("params",)


def decoded(value: Any, key: str = "") -> Any:
    """A payload value for people: 32-byte ids as hex, byte strings as text (or hex)."""
    if key in FREE_KEYS:
        return value
    if isinstance(value, list):
        if key in BYTE_STRING_KEYS and all(isinstance(b, int) and 0 <= b < 256 for b in value):
            raw = bytes(value)
            try:
                return raw.decode("utf-8")
            except UnicodeDecodeError:
                return {"hex": raw.hex()}
        as_id = hex_id(value)
        if as_id is not None:
            return as_id
        return [decoded(item) for item in value]
    if isinstance(value, dict):
        return {k: decoded(v, k) for k, v in value.items()}
    return value


def payload_value(record: Record) -> Any:
    try:
        return decoded(json.loads(record.payload_json))
    except ValueError:
        return {"undecodable": record.payload_json}


def summary(evo: evolution.Evolution) -> dict[str, Any]:
    """Counts for the line that ends the listing."""
    return {
        "records": evo.record_count,
        "accepted": sum(1 for n in evo.nodes if n.verdict == "accept"),
        "rejected": sum(1 for n in evo.nodes if n.verdict == "reject"),
        "status": evo.report.status,
    }


def listing_notes(node: evolution.Node) -> list[str]:
    flags = [f for f in node.flags if not f.startswith(("rejected", "no verdict"))]
    notes = flags + node.summary[:1]
    if node.kind == "Candidate":
        notes += [line for line in node.summary if line.startswith("manifest ")]
    elif node.kind == "Retraction":
        notes += node.summary[1:2]  # the reason
    return notes


def show_listing(args: argparse.Namespace, receipt: Receipt, evo: evolution.Evolution) -> int:
    report = evo.report
    nodes = {n.id: n for n in evo.nodes}
    entries: list[dict[str, Any]] = []
    for record in receipt.records:
        node = nodes.get(record.id)
        entry: dict[str, Any] = {
            "time": record.time,
            "kind": record.kind,
            "author": record.author_id,
            "author_type": record.author_type,
            "signed": record.signed,
            "id": record.id,
        }
        if node is None:  # a Verdict record
            entry["judges"] = next((r["target"] for r in record.refs if r["type"] == "Cause"), None)
        else:
            entry.update(verdict=node.verdict, reason=node.reason, state=node.state, notes=listing_notes(node))
        entries.append(entry)
    counts = summary(evo)
    if args.json:
        print(json.dumps({
            "receipt": args.receipt,
            "spec_version": receipt.spec_version,
            "status": report.status,
            "reason": report.reason,
            "problem": report.problem,
            "records": entries,
            "summary": counts,
        }, indent=2))
        return EXIT_CLEAN

    spec = printable(receipt.spec_version)
    headline = f"{printable(args.receipt)}: {evo.record_count} records, spec {spec}, {report.status.upper()}"
    if report.problem:
        headline += f" ({printable(report.problem)})"
    elif report.reason:
        headline += f" ({report.reason})"
    print(headline)
    rows = [("time", "kind", "author", "id", "verdict", "notes")]
    for entry in entries:
        signed = ", signed" if entry["signed"] else ""
        author = f"{printable(entry['author'])} ({entry['author_type']}{signed})"
        if "judges" in entry:
            judges = f"judges {(entry['judges'] or '')[:12]}"
            rows.append((str(entry["time"]), entry["kind"], author, entry["id"][:12], "", judges))
            continue
        verdict = entry["verdict"] or "none"
        if entry["reason"]:
            verdict += f" ({entry['reason']})"
        notes = "; ".join(entry["notes"])
        rows.append((str(entry["time"]), entry["kind"], author, entry["id"][:12], verdict, notes))
    widths = [max(len(row[i]) for row in rows) for i in range(5)]
    for row in rows:
        cells = [row[0].rjust(widths[0])] + [row[i].ljust(widths[i]) for i in range(1, 5)] + [row[5]]
        print("  ".join(cells).rstrip())
    print(
        f"{counts['records']} records: {counts['accepted']} accepted, {counts['rejected']} rejected, "
        f"{report.status.upper()}"
    )
    return EXIT_CLEAN


def record_detail(receipt: Receipt, evo: evolution.Evolution, record_id: str) -> dict[str, Any]:
    """Everything about one record, as a JSON-ready dict."""
    records = receipt.records
    by_id = {r.id: r for r in records}
    record = by_id.get(record_id)
    if record is None:
        raise Failure(f"no record {record_id} in the receipt")
    node = next((n for n in evo.nodes if n.id == record_id), None)
    schema = evolution.SCHEMA_NAMES.get(record.schema)
    verdict_record = next(
        (r for r in records if r.kind == "Verdict" and any(ref == {"type": "Cause", "target": record_id} for ref in r.refs)),
        None,
    )
    detail: dict[str, Any] = {
        "id": record.id,
        "kind": record.kind,
        "schema": schema,
        "schema_id": record.schema,
        "time": record.time,
        "author": record.author_id,
        "author_type": record.author_type,
        "signed": record.signed,
        "evidence": record.evidence,
        "refs": [
            {"type": ref["type"], "target": ref["target"], "target_kind": by_id[ref["target"]].kind
             if ref["target"] in by_id else None}
            for ref in record.refs
        ],
        "referenced_by": [
            {"type": ref["type"], "source": r.id, "source_kind": r.kind}
            for r in records
            for ref in r.refs
            if ref["target"] == record_id
        ],
    }
    if node is not None:
        detail["verdict"] = {
            "result": node.verdict,
            "reason": node.reason,
            "record": verdict_record.id if verdict_record is not None else None,
        }
        detail["state"] = node.state
        detail["flags"] = node.flags
    if node is not None:
        detail["retracted_by"] = [{"id": rid, "reason": reason} for rid, reason in node.retracted_by]
    detail["payload"] = payload_value(record)
    return detail


def show_detail(args: argparse.Namespace, receipt: Receipt, evo: evolution.Evolution) -> int:
    detail = record_detail(receipt, evo, resolve_id(receipt, args.id))
    if args.json:
        print(json.dumps(detail, indent=2))
        return EXIT_CLEAN
    signed = "signed" if detail["signed"] else "unsigned"
    lines = [
        f"{detail['kind']} {detail['id']}",
        f"  schema:    {detail['schema'] or 'unknown schema ' + detail['schema_id']}",
        f"  time:      {detail['time']}",
        f"  author:    {printable(detail['author'])} ({detail['author_type']}), {signed}",
        f"  evidence:  {detail['evidence']}",
    ]
    if "verdict" in detail:
        verdict = detail["verdict"]
        text = verdict["result"] or "none: no Verdict judges it"
        if verdict["reason"]:
            text += f" ({verdict['reason']})"
        if verdict["record"]:
            text += f", Verdict {verdict['record'][:12]}"
        lines.append(f"  verdict:   {text}")
        state = detail["state"]
        lines.append(f"  state:     {state}: {evolution.STATE_TEXT[state]}")
        extra = [f for f in detail["flags"] if f != state and not f.startswith(("rejected", "no verdict"))]
        if extra:
            lines.append(f"             {'; '.join(extra)}")
    for retraction in detail.get("retracted_by", []):
        lines.append(f"  retracted by {retraction['id'][:12]}: {printable(str(retraction['reason']))}")
    payload = detail["payload"]
    if detail["kind"] == "Retraction" and isinstance(payload, dict):
        lines.append(f"  retracts:  {payload.get('target_id')}")
        lines.append(f"  reason:    {printable(str(payload.get('reason')))}")
    if detail["kind"] == "Candidate" and isinstance(payload, dict):
        source = payload.get("source") if isinstance(payload.get("source"), dict) else {}
        assert isinstance(source, dict)
        if source.get("manifest_hash"):
            lines.append(f"  manifest:  {source['manifest_hash']}")
    lines.append("  references:" + ("" if detail["refs"] else "  none"))
    for ref in detail["refs"]:
        lines.append(f"    {ref['type']:<8} {ref['target']}  {ref['target_kind'] or 'not in this receipt'}")
    lines.append("  referenced by:" + ("" if detail["referenced_by"] else "  none"))
    for ref in detail["referenced_by"]:
        lines.append(f"    {ref['type']:<8} {ref['source']}  {ref['source_kind']}")
    lines.append("  payload:")
    text = json.dumps(payload, indent=2, ensure_ascii=False)
    lines += ["    " + printable(line) for line in text.splitlines()]
    print("\n".join(lines))
    return EXIT_CLEAN


def cmd_show(args: argparse.Namespace) -> int:
    data, receipt = read_receipt(args.receipt)
    evo = evolution.build(receipt, quillane.validate(data))
    if args.id is not None:
        return show_detail(args, receipt, evo)
    return show_listing(args, receipt, evo)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The arguments `show` takes after RECEIPT."""
    parser.add_argument("id", metavar="ID", nargs="?", help="show this record in full (an id or a unique prefix)")
    parser.add_argument("--json", action="store_true", help="print the listing or the record as a JSON object")
