"""`quillane run ... -- COMMAND [ARGS...]`: run a check and record what it found.

The command runs with its standard output and standard error joined into one
stream, passed through to ours as it comes and hashed on the way. Then an
extended Evaluation of the candidate is recorded: passed when the command
exits 0, failed otherwise; `basis` "recomputed"; the command line as the
procedure and the SHA-256 of its canonical JSON array as `procedure_hash`;
the candidate's manifest hash (or its tree id, when that is a 32-byte
SHA-256 tree) as `input_hash`; the output's SHA-256 as the artifact
"sha256-bytes:<hex>:output". It is attested when a signing key is configured
for the author.

The log is checked before the command starts (so that a long run is not
wasted on a typo) and released while it runs (so that other steps can
record meanwhile).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shlex
import signal
import subprocess
import sys
from typing import TYPE_CHECKING, Any, BinaryIO

from .cli_support import EXIT_ERROR, Failure
from .record_commands import (
    FlagFormatter,
    add_key_options,
    add_log_options,
    flag,
    full_id,
    full_ids,
    id_list,
    open_writer,
    rules_text,
    signing_seed,
)

if TYPE_CHECKING:
    from quillane import Writer

EXIT_TEXT = """exit status:
  the command's own, when its Evaluation was recorded and accepted
  (128 + N when a signal N ended it)
  3  nothing usable was recorded: the log, the candidate or the command
     could not be used, the run was interrupted, or the verifier rejected
     the Evaluation (the reason is on stderr)
  4  malformed command line"""

OUTPUT_ARTIFACT = "output"


def procedure_hash(argv: list[str]) -> str:
    """SHA-256 of the canonical JSON array of the command line (strings only, so
    Python's compact, non-ASCII-preserving form is the canonical one)."""
    return hashlib.sha256(json.dumps(argv, ensure_ascii=False, separators=(",", ":")).encode()).hexdigest()


def payload_of(writer: Writer, record_id: str) -> tuple[str, dict[str, Any]]:
    """The kind and decoded payload of a record in the log."""
    for record in writer.records:
        if record.id == record_id:
            try:
                value = json.loads(record.payload_json)
            except ValueError:
                value = {}
            return record.kind, value if isinstance(value, dict) else {}
    raise Failure(f"no record {record_id} in the log")


def verdict_of(writer: Writer, record_id: str) -> str | None:
    for record in writer.records:
        if record.kind == "Verdict" and any(r["type"] == "Cause" and r["target"] == record_id for r in record.refs):
            try:
                result = json.loads(record.payload_json).get("result")
            except (ValueError, AttributeError):
                return None
            return str(result).lower()
    return None


def input_hash(candidate: dict[str, Any]) -> str | None:
    """The digest that names the candidate's source: its manifest hash, or a SHA-256 tree id."""
    source = candidate.get("source") or {}
    manifest = source.get("manifest_hash")
    if isinstance(manifest, list) and len(manifest) == 32:
        return bytes(manifest).hex()
    git = source.get("git") or {}
    tree = str(git.get("tree", ""))
    if git.get("algo") == "sha256" and len(tree) == 64 and all(c in "0123456789abcdef" for c in tree):
        return tree
    return None


def stream(argv: list[str], keep: BinaryIO | None) -> tuple[int, str]:
    """Runs the command with its output passed through and hashed: (exit status, SHA-256 hex)."""
    try:
        child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        raise Failure(f"cannot run {argv[0]}: {error.strerror or error}") from error
    assert child.stdout is not None
    digest = hashlib.sha256()
    out: BinaryIO | None = sys.stdout.buffer
    sys.stdout.flush()
    try:
        while chunk := os.read(child.stdout.fileno(), 65536):
            digest.update(chunk)
            if keep is not None:
                keep.write(chunk)
            if out is not None:
                try:
                    out.write(chunk)
                    out.flush()
                except (BrokenPipeError, OSError):
                    out = None  # our reader went away; the command still runs to its end
        status = child.wait()
    except KeyboardInterrupt:
        child.send_signal(signal.SIGINT)
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        raise Failure("interrupted: nothing was recorded") from None
    finally:
        child.stdout.close()
    return status, digest.hexdigest()


def cmd_run(args: argparse.Namespace) -> int:
    argv: list[str] = args.command
    try:
        procedure = shlex.join(argv)
        digest = procedure_hash(argv)
    except UnicodeEncodeError:
        args.parser.error("the command line must be UTF-8 text")

    # Everything the record needs is checked before the command starts.
    attested = signing_seed(args, args.author) is not None
    writer = open_writer(args, args.author)
    roles = json.loads(rules_text(args)).get("author_roles")
    if not isinstance(roles, dict) or args.author not in roles:
        raise Failure(f"author {json.dumps(args.author)} is not registered in the rules' author_roles")
    candidate = full_id(writer, args.candidate)
    kind, payload = payload_of(writer, candidate)
    if kind != "Candidate":
        raise Failure(f"{candidate} is a {kind}, not a Candidate")
    if verdict_of(writer, candidate) != "accept":
        raise Failure(f"candidate {candidate} was not accepted by the verifier; nothing to evaluate")
    requirements = full_ids(writer, args.requirements)
    uses = full_ids(writer, args.uses)
    del writer  # released while the command runs

    keep: BinaryIO | None = None
    if args.save_output:
        try:
            keep = open(args.save_output, "wb")
        except OSError as error:
            raise Failure(f"cannot write {args.save_output}: {error.strerror or error}") from error
    try:
        status, output = stream(argv, keep)
    finally:
        if keep is not None:
            keep.close()

    writer = open_writer(args, args.author)
    try:
        done = writer.evaluate(
            args.author,
            candidate,
            args.criterion,
            passed=status == 0,
            failed=status != 0,
            procedure=procedure,
            uses=uses,
            evaluator=args.evaluator,
            evaluator_version=args.evaluator_version,
            procedure_hash=digest,
            input_hash=input_hash(payload),
            basis="recomputed",
            requirements=requirements,
            artifacts=[f"sha256-bytes:{output}:{OUTPUT_ARTIFACT}"],
            attested=attested,
        )
    except (ValueError, RuntimeError) as error:
        raise Failure(f"the command ran (exit status {status}) but its evaluation was not recorded: {error}") from error
    outcome = "passed" if status == 0 else "failed"
    if args.id_file:
        try:
            with open(args.id_file, "w", encoding="ascii") as out:
                out.write(done.id + "\n")
        except OSError as error:
            raise Failure(f"cannot write {args.id_file}: {error.strerror or error}") from error
    if not done.accepted:
        print(f"quillane: Evaluation {done.id} ({outcome}) rejected: {done.reason}", file=sys.stderr)
        return EXIT_ERROR
    print(f"quillane: Evaluation {done.id} ({outcome}) accepted", file=sys.stderr)
    return status if status >= 0 else 128 - status


def add_command(commands: Any) -> None:
    sub = commands.add_parser(
        "run",
        help="run a check and record its Evaluation",
        description="Run COMMAND, passing its output (standard output and standard error, joined) through, "
        "and record an extended Evaluation of the candidate: passed when it exits 0, failed otherwise, "
        "basis recomputed, the command line as its procedure (and the SHA-256 of its JSON array as "
        "procedure_hash), the candidate's manifest hash as input_hash, and the SHA-256 of the output as "
        "the artifact sha256-bytes:HEX:output. Attested when a signing key is configured for the author. "
        "The log is checked before the command starts and left free while it runs. The Evaluation's id "
        "goes to stderr (and to --id-file): standard output is the command's.",
        epilog=EXIT_TEXT,
        formatter_class=FlagFormatter,
        allow_abbrev=False,
        usage="%(prog)s --author ACTOR --candidate ID --criterion TEXT --evaluator NAME [options] -- COMMAND [ARGS...]",
    )
    sub.set_defaults(parser=sub, handler=cmd_run)
    sub.add_argument("--author", metavar="ACTOR", required=True, help="the actor who records the evaluation")
    flag(sub, "candidate", metavar="ID", required=True, help="the Candidate the command checks")
    flag(sub, "criterion", metavar="TEXT", required=True, help="what the command checks, e.g. \"unit tests\"")
    flag(sub, "evaluator", metavar="NAME", required=True, help="who decided: the checking tool or identity")
    flag(sub, "evaluator_version", metavar="VERSION")
    id_list(sub, "requirements", "the accepted Requirements the check speaks to")
    id_list(sub, "uses", "further records it rests on")
    flag(sub, "id_file", metavar="FILE", help="also write the Evaluation's id to FILE")
    flag(sub, "save_output", metavar="FILE", help="also keep the command's output (what was hashed) in FILE")
    add_log_options(sub)
    add_key_options(sub)
    sub.add_argument("command", metavar="COMMAND", nargs="+", help="the command to run, after --")
