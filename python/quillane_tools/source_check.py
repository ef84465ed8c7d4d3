"""Checking a directory against a candidate's source state.

`quillane manifest DIR` prints a directory's manifest hash (what
`candidate --manifest DIR` binds); `quillane check-source RECEIPT CANDIDATE
DIR` says whether DIR holds the source state the candidate names.
"""

from __future__ import annotations

import argparse
import json
import sys
from dataclasses import dataclass, field
from typing import Any

import quillane

from . import git
from .cli_support import EXIT_CLEAN, Failure, Formatter, read_receipt, resolve_id

EXIT_MATCH = 0
EXIT_MISMATCH = 1

EXIT_TEXT = """exit status:
  0  match (manifest: done)
  1  mismatch
  3  the input cannot be used: an unreadable receipt, no such candidate,
     a directory that cannot be walked, or, for a candidate that only
     reports its git tree, a directory that is not in a git work tree
  4  malformed command line"""


@dataclass
class SourceCheck:
    """The outcome of comparing a directory with a candidate."""

    candidate: str
    binding: str  # "manifest" or "reported"
    expected: str  # the candidate's manifest hash, or its reported tree
    found: str  # the directory's manifest hash, or the tree of HEAD there
    changes: list[str] = field(default_factory=list)  # uncommitted changes (reported binding only)

    @property
    def matches(self) -> bool:
        return self.expected == self.found and not self.changes


def candidate_source(payload: dict[str, Any]) -> tuple[str, str, str]:
    """(binding, manifest hash hex or "", reported tree) of a Candidate payload."""
    source = payload.get("source") if isinstance(payload.get("source"), dict) else {}
    assert isinstance(source, dict)
    manifest = source.get("manifest_hash")
    manifest_hex = bytes(manifest).hex() if isinstance(manifest, list) and len(manifest) == 32 else ""
    git_source = source.get("git") if isinstance(source.get("git"), dict) else {}
    assert isinstance(git_source, dict)
    return str(source.get("binding", "")), manifest_hex, str(git_source.get("tree", ""))


def check_source(payload: dict[str, Any], candidate: str, directory: str) -> SourceCheck:
    """Compares `directory` with the source state of a Candidate payload.

    A manifest-bound candidate is compared by the directory's manifest hash;
    one that only reports its git tree, by the tree of HEAD in the git work
    tree at `directory`, and any uncommitted change there is a mismatch.
    Raises `ValueError` when the directory cannot be walked or is not in a
    git work tree.
    """
    binding, manifest, tree = candidate_source(payload)
    if binding == "manifest" and manifest:
        return SourceCheck(candidate, "manifest", manifest, quillane.manifest_hash(directory))
    head = git.git_tree(directory, "HEAD")
    return SourceCheck(candidate, "reported", tree, head.tree, git.uncommitted(directory))


def cmd_manifest(args: argparse.Namespace) -> int:
    try:
        print(quillane.manifest_hash(args.dir))
    except ValueError as error:
        raise Failure(str(error)) from error
    return EXIT_CLEAN


def cmd_check_source(args: argparse.Namespace) -> int:
    data, receipt = read_receipt(args.receipt)
    candidate = resolve_id(receipt, args.candidate)
    record = next((r for r in receipt.records if r.id == candidate), None)
    if record is None:
        raise Failure(f"no record {candidate} in {args.receipt}")
    if record.kind != "Candidate":
        raise Failure(f"{candidate} is a {record.kind}, not a Candidate")
    try:
        payload = json.loads(record.payload_json)
    except ValueError:
        payload = None
    if not isinstance(payload, dict):
        raise Failure(f"candidate {candidate} has no readable payload")
    try:
        result = check_source(payload, candidate, args.dir)
    except git.GitError as error:
        raise Failure(
            f"candidate {candidate[:12]} only reports its git tree, and git cannot read it in {args.dir}: {error}"
        ) from error
    except ValueError as error:
        raise Failure(str(error)) from error

    word = "match" if result.matches else "mismatch"
    if result.binding == "manifest":
        print(f"{word}: {args.dir} against manifest-bound candidate {candidate[:12]}")
        print(f"  candidate manifest hash:  {result.expected}")
        print(f"  directory manifest hash:  {result.found}")
    else:
        print(f"{word}: HEAD of {args.dir} against candidate {candidate[:12]}, which reports its git tree")
        print(f"  candidate tree:  {result.expected}")
        print(f"  HEAD tree:       {result.found}")
        if result.changes:
            print(f"  uncommitted changes ({len(result.changes)}):")
            for change in result.changes:
                print(f"    {change}")
    report = quillane.validate(data)
    if report.status == "invalid":
        print(f"quillane: note: {args.receipt} is INVALID: its records are not verified", file=sys.stderr)
    elif candidate in report.tainted or candidate in report.retracted or candidate in report.standing["compromised"]:
        print(f"quillane: note: candidate {candidate[:12]} is retracted, tainted or compromised", file=sys.stderr)
    return EXIT_MATCH if result.matches else EXIT_MISMATCH


def add_commands(commands: Any) -> None:
    sub = commands.add_parser(
        "manifest",
        help="print a directory's manifest hash",
        description="Print the manifest hash of the directory tree at DIR: what `quillane candidate --manifest DIR` "
        "binds. Every regular file and symbolic link counts (links are not followed); .git entries, fifos, "
        "sockets and devices do not.",
        epilog=EXIT_TEXT,
        formatter_class=Formatter,
    )
    sub.add_argument("dir", metavar="DIR")
    sub.set_defaults(parser=sub, handler=cmd_manifest)

    sub = commands.add_parser(
        "check-source",
        help="check a directory against a candidate's source state",
        description="Say whether DIR holds the source state of CANDIDATE (an id or a unique prefix) in the "
        "receipt. A manifest-bound candidate is compared by DIR's manifest hash, so every file counts, "
        "ignored build output too. A candidate that only reports its git tree is compared with the tree "
        "of HEAD in the git work tree at DIR, and any uncommitted change there (staged, unstaged or "
        "untracked, ignored files excepted) is a mismatch, listed. Both values are printed.",
        epilog=EXIT_TEXT,
        formatter_class=Formatter,
    )
    sub.add_argument("receipt", metavar="RECEIPT", help="receipt file, or - for standard input")
    sub.add_argument("candidate", metavar="CANDIDATE")
    sub.add_argument("dir", metavar="DIR")
    sub.set_defaults(parser=sub, handler=cmd_check_source)
