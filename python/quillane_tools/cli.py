"""The `quillane` command: validate, list, query and draw receipts.

Exit status: see EXIT_TEXT (0 clean, or the command did its job; 1 tainted;
2 invalid, a failed pin or an unmet profile; 3 unusable input; 4 a malformed
command line).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from pathlib import Path
from typing import TYPE_CHECKING, Any

import quillane

from . import audit, batch, evolution, record_commands, render, run_command, show, source_check
from .cli_support import (
    EXIT_CLEAN,
    EXIT_ERROR,
    Failure,
    Formatter,
    Parser,
    read_bytes,
    read_receipt,
    resolve_id,
)

if TYPE_CHECKING:
    from collections.abc import Sequence

    from quillane import Report



# Query name -> what its argument is (None: it takes none).
QUERIES: dict[str, str | None] = {
    "descent": "id",
    "descendants": "id",
    "siblings": "id",
    "frontier": None,
    "standing": "id",
    "evidence": "id",
    "selected": "objective",
}

EXIT_TEXT = """exit status:
  0  the command did its job; for validate: every receipt is clean, every
     pin holds, and every required or declared profile is met
  1  validate: the worst receipt is tainted (valid, but something was
     retracted), and everything else holds
  2  validate: a receipt is invalid (or not a receipt at all), a pin fails,
     or a required or declared profile is not met or unknown
  3  the input cannot be used: unreadable file, not a receipt, a pin
     that is not valid, a query the receipt refuses, an output that
     cannot be written
  4  malformed command line"""


def report_dict(report: Report) -> dict[str, Any]:
    """Every field of a report as a JSON-ready dict, plus its text form."""
    return {
        "status": report.status,
        "is_clean": report.is_clean,
        "reason": report.reason,
        "problem": report.problem,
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


# --- commands -----------------------------------------------------------------


def cmd_validate(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.jobs is not None and args.jobs < 1:
        parser.error("-j needs at least one worker")
    if args.receipt.count("-") > 1:
        parser.error("standard input (-) can be given once")
    keys: dict[str, list[str]] = {}
    for pin in args.key or []:
        author, sep, key = pin.rpartition("=")
        if not sep:
            raise Failure(f"--key must be AUTHOR=PUBHEX, got {pin!r}")
        keys.setdefault(author, []).append(key)
    try:
        pins = audit.Pins.make(
            rules_hash=args.rules_hash,
            rules=read_bytes(args.rules) if args.rules else None,
            keys=keys,
            anchor=args.anchor,
            extends=read_bytes(args.extends) if args.extends else None,
            profiles=args.profile or (),
        )
    except ValueError as error:
        raise Failure(f"pin not valid: {error}") from error
    stdin = sys.stdin.buffer.read() if "-" in args.receipt else None
    jobs = args.jobs or batch.default_jobs()
    return batch.run(args.receipt, pins, as_json=args.json, verbose=args.verbose, jobs=jobs, stdin=stdin)


def cmd_anchor(args: argparse.Namespace) -> int:
    try:
        print(audit.anchor_of(read_bytes(args.receipt)))
    except ValueError as error:
        raise Failure(f"{args.receipt} is not a receipt ({error})") from error
    return EXIT_CLEAN


def cmd_query(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    takes = QUERIES[args.name]
    if takes is None and args.arg is not None:
        parser.error(f"query {args.name} takes no argument")
    if takes is not None and args.arg is None:
        parser.error(f"query {args.name} needs an argument: the {'record id' if takes == 'id' else 'objective'}")
    _, receipt = read_receipt(args.receipt)
    try:
        if args.name == "frontier":
            result: Any = receipt.frontier()
        elif args.name == "selected":
            result = receipt.selected(args.arg)
        else:
            result = getattr(receipt, args.name)(resolve_id(receipt, args.arg))
    except ValueError as error:
        raise Failure(f"query {args.name} refused: {error}") from error
    print(json.dumps(result, indent=2))
    return EXIT_CLEAN


def cmd_graph(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    suffix = Path(args.output).suffix.lower()
    if suffix not in (".dot", ".html", ".svg"):
        parser.error(f"cannot tell the format of {args.output}: use a .dot, .html or .svg file name")
    data, receipt = read_receipt(args.receipt)
    evo = evolution.build(receipt, quillane.validate(data, args.profile or None))
    try:
        if suffix == ".dot":
            text = render.to_dot(evo)
        elif suffix == ".svg":
            text = render.svg(evo, args.layout)
        else:
            title = "stdin" if args.receipt == "-" else Path(args.receipt).name
            text = render.to_html(evo, title, args.layout)
    except RuntimeError as error:
        raise Failure(str(error)) from error
    try:
        Path(args.output).write_text(text, encoding="utf-8")
    except OSError as error:
        raise Failure(f"cannot write {args.output}: {error.strerror or error}") from error
    print(args.output)
    return EXIT_CLEAN


# --- parser -------------------------------------------------------------------


def build_parser() -> Parser:
    parser = Parser(
        prog="quillane",
        description="Validate, list, query and draw quillane receipts. "
        "RECEIPT is a receipt file exported by Writer.receipt(), or - for standard input.",
        epilog=EXIT_TEXT,
        formatter_class=Formatter,
    )
    parser.add_argument("--version", action="version", version=f"quillane {quillane.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser, required=True)

    def command(name: str, summary: str, description: str, many: bool = False) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name,
            help=summary,
            description=description,
            epilog=EXIT_TEXT,
            formatter_class=Formatter,
        )
        sub.add_argument(
            "receipt",
            metavar="RECEIPT",
            nargs="+" if many else None,
            help="receipt file" + ("s" if many else "") + ", or - for standard input",
        )
        sub.set_defaults(parser=sub)
        return sub

    validate = command(
        "validate",
        "replay receipts, check them against pinned trust, print the reports",
        "Replay each receipt from nothing, re-derive every id and verdict, and print the report "
        "(for several receipts: one summary line each and a total; --verbose for the full reports). "
        "On its own this proves a receipt consistent with itself, under the rules and keys it carries. "
        "Pins, published by the producer, add what it cannot show: that those are the agreed rules "
        "and keys, and that no anchored history was cut or rewritten. "
        "The exit status is the decision (below).",
        many=True,
    )
    rules_pin = validate.add_mutually_exclusive_group()
    rules_pin.add_argument("--rules-hash", metavar="HEX", help="the receipt's rules hash must be this one")
    rules_pin.add_argument(
        "--rules", metavar="FILE", help="the receipt's rules must hash as this rules file (as the rules are hashed everywhere)"
    )
    validate.add_argument(
        "--key",
        metavar="AUTHOR=PUBHEX",
        action="append",
        help="every record by AUTHOR must be validly signed with one of the keys pinned for AUTHOR "
        "(repeatable, also for several keys of one author)",
    )
    validate.add_argument(
        "--anchor",
        metavar="COUNT:HEADHASH",
        action="append",
        help="the receipt's first COUNT records must hash to HEADHASH (as `quillane anchor` or "
        "Writer.head_hash gave it); later records may follow (repeatable)",
    )
    validate.add_argument(
        "--extends",
        metavar="OLD_RECEIPT",
        help="same rules hash as OLD_RECEIPT, whose records must be exactly the first records of each receipt",
    )
    validate.add_argument(
        "--profile",
        metavar="ID",
        action="append",
        help="this profile must be met too (repeatable), e.g. quillane-core-v1, "
        "quillane-core-signed-v1, delivery-receipt-v1; declared profiles always must",
    )
    validate.add_argument(
        "--json",
        action="store_true",
        help="print one JSON object per receipt, one per line: every report field, the text form under "
        '"text", the record at fault, each pin and profile check, "accepted" and the receipt\'s "exit"',
    )
    validate.add_argument(
        "-j",
        "--jobs",
        metavar="N",
        type=int,
        help="validate in N worker processes (default: one per core)",
    )
    validate.add_argument(
        "-v", "--verbose", action="store_true", help="print every report in full, with every profile clause"
    )

    command(
        "anchor",
        "print COUNT:HEADHASH, the anchor to publish for a receipt",
        "Print the receipt's record count and head hash as COUNT:HEADHASH: the value a producer "
        "publishes and an auditor pins with `validate --anchor`. It names the records; it does not "
        "validate them.",
    )

    show_parser = command(
        "show",
        "list the records, one line each, or show one record in full",
        "List every record in log order: logical time, kind, author (role, whether signed), short id, "
        "the verifier's verdict, and notes (retracted, tainted, unsound, compromised, what it says), "
        "then a summary line. Verdict records name the record they judge. With ID (or a unique prefix), "
        "show that record in full: schema, author, evidence, references and the kinds of their targets, "
        "the records that reference it, its verdict and state, and its payload decoded.",
    )
    show.add_arguments(show_parser)
    show_parser.set_defaults(handler=show.cmd_show)

    query = command(
        "query",
        "answer one of the seven named queries, as JSON",
        "Answer a named query over the receipt and print the result as indented JSON. "
        "Queries that take an id accept a full 64-character id or a unique prefix of at least 4 "
        "characters (the 12 that `show` prints will do). `selected` takes an objective, `frontier` nothing.",
    )
    query.add_argument("name", metavar="NAME", choices=list(QUERIES), help="one of: " + ", ".join(QUERIES))
    query.add_argument("arg", metavar="ARG", nargs="?", help="record id, or the objective for `selected`")

    graph = command(
        "graph",
        "draw the evolution graph (.dot, .html or .svg)",
        "Draw the evolution graph: requests, requirements, candidates, evaluations, selections and "
        "retractions, with an edge per reference (Cause, Use, Require, Replace) and, dotted, a "
        "continuation's parent and a selection's considered-but-not-chosen candidates. The format "
        "follows the output name: .dot is Graphviz source; .svg a picture; .html a self-contained page "
        "with the picture, the report, the profile results and a legend. Nodes are coloured by the "
        "validated state: rejected, retracted, compromised or unsound, tainted, sound.",
    )
    graph.add_argument("-o", "--output", metavar="FILE", required=True, help="output file: .dot, .html or .svg")
    graph.add_argument(
        "--layout",
        choices=("auto", "dot", "builtin"),
        default="auto",
        help="how to lay out the picture: Graphviz dot, our own plain layout, or auto "
        "(dot when installed; the default)",
    )
    graph.add_argument("--profile", metavar="ID", action="append", help="also evaluate this profile (repeatable)")

    source_check.add_commands(commands)
    record_commands.add_commands(commands)
    run_command.add_command(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        if hasattr(args, "handler"):
            return int(args.handler(args))
        if args.command == "validate":
            return cmd_validate(args, args.parser)
        if args.command == "anchor":
            return cmd_anchor(args)
        if args.command == "query":
            return cmd_query(args, args.parser)
        return cmd_graph(args, args.parser)
    except Failure as error:
        print(f"quillane: {error}", file=sys.stderr)
        return EXIT_ERROR
    except BrokenPipeError:
        # The reader went away (`quillane show r.json | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_CLEAN


if __name__ == "__main__":
    sys.exit(main())
