"""`quillane` commands that write a log, for CI jobs and shell scripts.

`open`, `request`, `requirement`, `candidate`, `evaluate`, `select`,
`retract` and `export` open a log directory under a rules file, as
`quillane.Writer` does, and do one thing each; only `open` creates a log. A record command prints the
new record's id on stdout and nothing else, and says on stderr whether the
verifier accepted or rejected it; its flags are named as the arguments of
the `Writer` method it calls (`--git-tree` is `git_tree`; the underscore
spelling is accepted too). `rules`, `keygen` and `public-key` prepare the
rules and the signing keys without Python.

Where things come from:
  the log directory   --log DIR, else $QUILLANE_LOG
  the rules           --rules FILE, else the file $QUILLANE_RULES names
  the author's key    --key-file FILE, --key-env VAR, else $QUILLANE_KEY_<AUTHOR>
                      (the author id upper-cased, every other character than
                      a letter or a digit written as "_"); never a flag value
"""

from __future__ import annotations

import argparse
import os
import re
import sys
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable

import quillane

from . import git
from .cli_support import EXIT_CLEAN, Failure, Formatter, read_bytes, resolve_prefix, write_file

if TYPE_CHECKING:
    from collections.abc import Sequence

    from quillane import Commit, Writer

ENV_LOG = "QUILLANE_LOG"
ENV_RULES = "QUILLANE_RULES"
ENV_KEY_PREFIX = "QUILLANE_KEY_"

EXIT_ACCEPTED = 0
EXIT_REJECTED = 1

EXIT_TEXT = """exit status:
  0  the record was committed and accepted (other commands: done)
  1  the record was committed and rejected; the reason is on stderr
  3  the input cannot be used: the log does not open or does not verify
     under the rules, an unreadable file, a value the module refuses
     (nothing was written)
  4  malformed command line"""

LOCK_WAIT = 30.0  # seconds a command waits for another writer to let go


class FlagFormatter(Formatter):
    """Shows each flag by its hyphenated name; the underscore spelling stays accepted."""

    def _format_action_invocation(self, action: argparse.Action) -> str:
        strings = action.option_strings
        shown = [s for s in strings if "_" not in s]
        if not strings or len(shown) == len(strings) or not shown:
            return super()._format_action_invocation(action)
        action.option_strings = shown
        try:
            return super()._format_action_invocation(action)
        finally:
            action.option_strings = strings


def flag(group: Any, name: str, **kwargs: Any) -> argparse.Action:
    """A flag named as the Python argument `name`: --name-with-hyphens, and --name_as_written."""
    strings = ["--" + name.replace("_", "-")]
    if "_" in name:
        strings.append("--" + name)
    kwargs.setdefault("dest", name)
    action: argparse.Action = group.add_argument(*strings, **kwargs)
    return action


def id_list(group: Any, name: str, help: str, required: bool = False) -> None:
    flag(group, name, metavar="ID", action="extend", nargs="+", required=required, help=help + " (repeatable)")


# --- where the log, the rules and the keys come from -----------------------


def add_log_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("the log")
    group.add_argument("--log", metavar="DIR", help=f"the log directory, made by `quillane open` (default: ${ENV_LOG})")
    group.add_argument(
        "--rules", metavar="FILE", help=f"the rules the log is committed under, as JSON (default: the file ${ENV_RULES} names)"
    )
    flag(
        group,
        "lock_wait",
        metavar="SECONDS",
        type=float,
        default=LOCK_WAIT,
        help=f"how long to wait while another writer holds the log (default: {LOCK_WAIT:g})",
    )


def add_key_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("signing").add_mutually_exclusive_group()
    flag(group, "key_file", metavar="FILE", help="the author's Ed25519 secret seed: 64 hex characters or 32 bytes")
    flag(
        group,
        "key_env",
        metavar="VAR",
        help=f"the environment variable that holds the author's seed (default: {ENV_KEY_PREFIX}<AUTHOR>)",
    )


def key_variable(author: str) -> str:
    """The environment variable that holds `author`'s signing seed by default."""
    return ENV_KEY_PREFIX + re.sub(r"[^A-Za-z0-9]", "_", author).upper()


def seed_from_bytes(data: bytes, where: str) -> str | bytes:
    text = data.strip()
    if len(text) == 64 and re.fullmatch(rb"[0-9a-f]{64}", text):
        return text.decode()
    if len(data) == 32:
        return data
    raise Failure(f"{where}: expected 64 lowercase hex characters or 32 bytes")


def signing_seed(args: argparse.Namespace, author: str | None) -> str | bytes | None:
    """The author's seed from --key-file, --key-env or the author's default variable; None when none is set."""
    if getattr(args, "key_file", None):
        return seed_from_bytes(read_bytes(args.key_file), f"key file {args.key_file}")
    variable = getattr(args, "key_env", None)
    if variable is None:
        if author is None:
            return None
        variable = key_variable(author)
        if variable not in os.environ:
            return None
    elif variable not in os.environ:
        raise Failure(f"the environment variable {variable} is not set")
    return seed_from_bytes(os.environb.get(variable.encode(), b""), f"${variable}")


def rules_text(args: argparse.Namespace) -> str:
    path: str | None = args.rules or os.environ.get(ENV_RULES)
    if not path:
        args.parser.error(f"no rules: give --rules FILE or set {ENV_RULES}")
    assert path is not None
    try:
        return read_bytes(path).decode()
    except UnicodeDecodeError as error:
        raise Failure(f"rules file {path} is not UTF-8 text") from error


def log_dir(args: argparse.Namespace) -> str:
    path: str | None = args.log or os.environ.get(ENV_LOG)
    if not path:
        args.parser.error(f"no log: give --log DIR or set {ENV_LOG}")
    return str(path)


def open_writer(args: argparse.Namespace, author: str | None = None, create: bool = False) -> Writer:
    """The log under its rules, with the author's signer when one is configured.

    Only `create` makes a new log: elsewhere a mistyped directory must not
    start a fresh, empty history. Waits up to --lock-wait seconds while
    another writer holds the log.
    """
    directory, rules = log_dir(args), rules_text(args)
    if not create and not (Path(directory) / "records.log").is_file():
        raise Failure(f"no log at {directory} (`quillane open` creates one)")
    seed = signing_seed(args, author)
    signers: dict[str, str | bytes | bytearray | Sequence[int]] | None = None
    if author is not None and seed is not None:
        signers = {author: seed}
    deadline = time.monotonic() + max(getattr(args, "lock_wait", LOCK_WAIT), 0.0)
    pause = 0.02
    while True:
        try:
            return quillane.Writer(directory, rules, signers)
        except ValueError as error:
            raise Failure(str(error)) from error
        except RuntimeError as error:
            if "already locked" not in str(error) or time.monotonic() >= deadline:
                raise Failure(str(error)) from error
        time.sleep(pause)
        pause = min(pause * 2, 0.25)


def full_id(writer: Writer, text: str) -> str:
    """A record id given whole or by a unique prefix of a record in the log."""
    return resolve_prefix((r.id for r in writer.records), text)


def full_ids(writer: Writer, texts: list[str] | None) -> list[str] | None:
    return None if texts is None else [full_id(writer, t) for t in texts]


def report(kind: str, commit: Commit) -> int:
    """The id on stdout; the verdict on stderr; the exit status."""
    print(commit.id, flush=True)
    if commit.accepted:
        print(f"quillane: {kind} {commit.id[:12]} accepted", file=sys.stderr)
        return EXIT_ACCEPTED
    print(f"quillane: {kind} {commit.id[:12]} rejected: {commit.reason}", file=sys.stderr)
    return EXIT_REJECTED


def commit(args: argparse.Namespace, kind: str, write: Callable[[Writer], Commit]) -> int:
    writer = open_writer(args, args.author)
    try:
        done = write(writer)
    except ValueError as error:
        raise Failure(str(error)) from error
    except RuntimeError as error:
        raise Failure(str(error)) from error
    return report(kind, done)


# --- the commands ----------------------------------------------------------


def cmd_open(args: argparse.Namespace) -> int:
    writer = open_writer(args, create=True)
    print(writer.head)
    subjects = sum(1 for r in writer.records if r.kind != "Verdict")
    print(f"quillane: {log_dir(args)}: {len(writer)} records ({subjects} judged), verified", file=sys.stderr)
    return EXIT_CLEAN


def cmd_request(args: argparse.Namespace) -> int:
    return commit(args, "Request", lambda w: w.request(args.author, args.objective))


def cmd_requirement(args: argparse.Namespace) -> int:
    return commit(
        args,
        "Requirement",
        lambda w: w.requirement(
            args.author,
            full_id(w, args.request),
            args.key,
            args.description,
            required=args.required,
            expected_evidence=args.expected_evidence,
            provenance=args.provenance,
        ),
    )


def cmd_candidate(args: argparse.Namespace) -> int:
    tree, commit_id, algo = args.git_tree, args.git_commit, args.algo
    if args.git is not None:
        if tree is not None:
            args.parser.error("give --git or --git-tree, not both")
        try:
            source = git.git_tree(args.manifest or ".", args.git)
        except git.GitError as error:
            raise Failure(f"cannot read the source state from git: {error}") from error
        tree = source.tree
        commit_id = commit_id if commit_id is not None else source.commit
        algo = algo if algo is not None else source.algo
    elif tree is None:
        args.parser.error("one of --git-tree or --git is required")
    return commit(
        args,
        "Candidate",
        lambda w: w.candidate(
            args.author,
            tree,
            git_commit=commit_id,
            algo=algo or "sha1",
            note=args.note,
            continues=None if args.continues is None else full_id(w, args.continues),
            parent=None if args.parent is None else full_id(w, args.parent),
            derives_from=full_ids(w, args.derives_from),
            upgrades=None if args.upgrades is None else full_id(w, args.upgrades),
            manifest=args.manifest,
            artifacts=args.artifacts,
        ),
    )


def cmd_evaluate(args: argparse.Namespace) -> int:
    return commit(
        args,
        "Evaluation",
        lambda w: w.evaluate(
            args.author,
            full_id(w, args.candidate),
            args.criterion,
            passed=args.passed,
            failed=args.failed,
            score=args.score,
            scale=args.scale,
            procedure=args.procedure,
            uses=full_ids(w, args.uses),
            blocked=args.blocked,
            insufficient=args.insufficient,
            stale=args.stale,
            not_run=args.not_run,
            evaluator=args.evaluator,
            evaluator_version=args.evaluator_version,
            procedure_hash=args.procedure_hash,
            input_hash=args.input_hash,
            basis=args.basis,
            requirements=full_ids(w, args.requirements),
            artifacts=args.artifacts,
            attested=args.attested,
        ),
    )


def cmd_select(args: argparse.Namespace) -> int:
    return commit(
        args,
        "Selection",
        lambda w: w.select(
            args.author,
            args.objective,
            full_ids(w, args.consider) or [],
            choose=full_ids(w, args.choose),
            uses_eval=full_ids(w, args.uses_eval),
            none=args.none,
            replaces=None if args.replaces is None else full_id(w, args.replaces),
            rationale=args.rationale,
        ),
    )


def cmd_retract(args: argparse.Namespace) -> int:
    return commit(args, "Retraction", lambda w: w.retract(args.author, full_id(w, args.target), args.reason))


def cmd_export(args: argparse.Namespace) -> int:
    writer = open_writer(args)
    try:
        data = writer.receipt(args.profile or None)
    except (ValueError, RuntimeError) as error:
        raise Failure(str(error)) from error
    del writer  # lets go of the log before the file is written
    if args.output is None or args.output == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    else:
        write_file(args.output, data)
        print(args.output)
    return EXIT_CLEAN


def pairs(values: list[str] | None, what: str, parser: argparse.ArgumentParser) -> list[tuple[str, str]]:
    out = []
    for value in values or []:
        name, sep, rest = value.partition("=")
        if not sep or not name:
            parser.error(f"{what} must be NAME=VALUE, got {value!r}")
        out.append((name, rest))
    return out


def cmd_rules(args: argparse.Namespace) -> int:
    authors = dict(pairs(args.authors, "--authors", args.parser))
    keys: dict[str, list[str]] = {}
    for name, key in pairs(args.author_keys, "--author-keys", args.parser):
        keys.setdefault(name, []).append(key)
    try:
        text = quillane.default_rules(
            authors,
            max_context=args.max_context,
            admins=args.admins,
            reaffirmers=args.reaffirmers,
            signed=args.signed,
            author_keys=keys or None,
        )
    except (ValueError, OverflowError) as error:
        raise Failure(str(error)) from error
    if args.output is None or args.output == "-":
        print(text)
    else:
        write_file(args.output, (text + "\n").encode())
        print(args.output)
    return EXIT_CLEAN


def cmd_keygen(args: argparse.Namespace) -> int:
    from .keys import generate_seed, public_key

    seed = generate_seed()
    try:
        fd = os.open(args.file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError as error:
        raise Failure(f"cannot create {args.file}: {error.strerror or error}") from error
    with os.fdopen(fd, "w") as out:
        out.write(seed + "\n")
    print(public_key(seed))
    return EXIT_CLEAN


def cmd_public_key(args: argparse.Namespace) -> int:
    if not args.key_file and not args.key_env:
        args.parser.error("give --key-file FILE or --key-env VAR")
    seed = signing_seed(args, None)
    assert seed is not None
    print(quillane.public_key(seed))
    return EXIT_CLEAN


# --- the parsers -------------------------------------------------------------


def add_commands(commands: Any) -> None:
    """Adds the writing commands to the `quillane` sub-command parsers."""

    def command(name: str, summary: str, description: str, log: bool = True, author: bool = True) -> Any:
        sub = commands.add_parser(
            name,
            help=summary,
            description=description,
            epilog=EXIT_TEXT,
            formatter_class=FlagFormatter,
            allow_abbrev=False,
        )
        sub.set_defaults(parser=sub)
        if author:
            sub.add_argument("--author", metavar="ACTOR", required=True, help="the actor who writes the record")
        if log:
            add_log_options(sub)
        if author:
            add_key_options(sub)
        return sub

    sub = command(
        "open",
        "open (or create) a log and verify it under the rules",
        "Open the log directory under the rules, creating it when it does not exist, and replay every "
        "record in it. Prints the head id (64 zeros for an empty log). Every other command needs an "
        "existing log (so that a mistyped directory never starts a new history) and checks it the same "
        "way before it writes.",
        author=False,
    )
    sub.set_defaults(handler=cmd_open)

    sub = command("request", "record a Request: what a person asked for", "Record a Request (only a user may ask).")
    flag(sub, "objective", metavar="TEXT", required=True, help="what was asked for")
    sub.set_defaults(handler=cmd_request)

    sub = command(
        "requirement",
        "record a Requirement under a request",
        "Record a Requirement: one named thing a request requires. Its key must be unique among the "
        "request's live requirements.",
    )
    flag(sub, "request", metavar="ID", required=True, help="the accepted Request it belongs to")
    flag(sub, "key", metavar="NAME", required=True, help="the requirement's name")
    flag(sub, "description", metavar="TEXT", required=True, help="what it requires")
    flag(sub, "required", action=argparse.BooleanOptionalAction, default=True,
         help="--no-required records an informational requirement (default: required)")
    flag(sub, "expected_evidence", metavar="TEXT", help="what evidence is expected (recorded, not interpreted)")
    flag(sub, "provenance", choices=("user_authored", "derived"), help="default: from the author's role")
    sub.set_defaults(handler=cmd_requirement)

    sub = command(
        "candidate",
        "record a Candidate: a proposed source state",
        "Record a Candidate, the source state reported by its git tree id (--git-tree, or --git to read "
        "it from git) and bound, with --manifest DIR, by the manifest hash of a directory. A root unless "
        "--continues (with --parent), --derives-from or --upgrades says what it builds on.",
    )
    source = sub.add_argument_group("source state")
    flag(source, "git_tree", metavar="TREE", help="the git tree id, as reported")
    flag(
        source,
        "git",
        metavar="REV",
        nargs="?",
        const="HEAD",
        help="read the tree, the commit and the object format from git (`git rev-parse`) for REV "
        "(default HEAD), in the --manifest directory or else the current one",
    )
    flag(source, "git_commit", metavar="COMMIT", help="the commit id, as reported")
    flag(source, "algo", choices=("sha1", "sha256"), help="the tree id's algorithm (default: sha1, or git's)")
    flag(source, "manifest", metavar="DIR", help="bind the source by the manifest hash of this directory")
    flag(source, "artifacts", metavar="SCHEME:DIGEST[:NAME]", action="extend", nargs="+",
         help="artifact identities to bind (repeatable)")
    flag(sub, "note", metavar="TEXT", help="free text")
    basis = sub.add_argument_group("what it builds on (at most one)")
    flag(basis, "continues", metavar="SELECTION", help="continue from this Selection (needs --parent)")
    flag(basis, "parent", metavar="CANDIDATE", help="the chosen candidate a continuation builds on")
    id_list(basis, "derives_from", "derive from these records")
    flag(basis, "upgrades", metavar="CANDIDATE", help="re-record this candidate's tree, e.g. bound by --manifest")
    sub.set_defaults(handler=cmd_candidate)

    sub = command(
        "evaluate",
        "record an Evaluation of a candidate",
        "Record an Evaluation with exactly one outcome. With --evaluator and --basis the extended shape is "
        "written (naming who decided, the artifacts judged and the requirements it speaks to); "
        "--attested also needs the author's signing key. `quillane run` records one from a command's exit status.",
    )
    flag(sub, "candidate", metavar="ID", required=True, help="the Candidate judged")
    flag(sub, "criterion", metavar="TEXT", required=True, help="what it was judged on")
    outcome = sub.add_argument_group("outcome (exactly one)").add_mutually_exclusive_group(required=True)
    for name in ("passed", "failed", "blocked", "insufficient", "stale", "not_run"):
        flag(outcome, name, action="store_true")
    flag(outcome, "score", metavar="N", type=int, help="a score of N x 10^-SCALE")
    flag(sub, "scale", metavar="SCALE", type=int, help="the score's decimal scale, 0 to 12")
    flag(sub, "procedure", metavar="TEXT", help="how it was judged")
    id_list(sub, "uses", "further records it rests on")
    extended = sub.add_argument_group("extended evaluation")
    flag(extended, "evaluator", metavar="NAME", help="who decided")
    flag(extended, "evaluator_version", metavar="VERSION")
    flag(extended, "procedure_hash", metavar="HEX", help="SHA-256 of the procedure, 64 hex characters")
    flag(extended, "input_hash", metavar="HEX", help="SHA-256 of the input judged, 64 hex characters")
    flag(extended, "basis", choices=("recomputed", "declared"), help="recomputed or declared")
    id_list(extended, "requirements", "the accepted Requirements it speaks to")
    flag(extended, "artifacts", metavar="SCHEME:DIGEST[:NAME]", action="extend", nargs="+",
         help="the artifacts judged (repeatable)")
    flag(extended, "attested", action="store_true", help="an attested evaluation, signed by the author")
    sub.set_defaults(handler=cmd_evaluate)

    sub = command(
        "select",
        "record a Selection over candidates",
        "Record a Selection: --choose (with the evaluations it rests on, --uses-eval) or --none over the "
        "candidates considered; --replaces reaffirms an earlier Selection.",
    )
    flag(sub, "objective", metavar="TEXT", required=True, help="what the choice is for")
    id_list(sub, "consider", "the candidates considered", required=True)
    id_list(sub, "choose", "the candidates chosen")
    id_list(sub, "uses_eval", "the evaluations the choice rests on")
    flag(sub, "none", action="store_true", help="choose none of them")
    flag(sub, "replaces", metavar="SELECTION", help="the Selection this one reaffirms")
    flag(sub, "rationale", metavar="TEXT")
    sub.set_defaults(handler=cmd_select)

    sub = command(
        "retract",
        "record a Retraction: declare a record's content wrong",
        "Retract a committed record: it stays in the log, and everything that rests on it is tainted "
        "from then on. Accepted for the record's own author or an admin of the rules.",
    )
    flag(sub, "target", metavar="ID", required=True, help="the record retracted")
    flag(sub, "reason", metavar="TEXT", required=True, help="why (recorded, not interpreted)")
    sub.set_defaults(handler=cmd_retract)

    sub = command(
        "export",
        "export the log as a receipt",
        "Export the log as a receipt: canonical JSON bytes that `quillane validate` (or anyone) checks "
        "offline. --profile declares a profile the receipt claims to meet; every validator re-checks it.",
        author=False,
    )
    sub.add_argument("--profile", metavar="ID", action="append", help="declare this profile (repeatable)")
    sub.add_argument("-o", "--output", metavar="FILE", help="write the receipt here (default: standard output)")
    sub.set_defaults(handler=cmd_export)

    sub = command(
        "rules",
        "write a starter rules file",
        "Print (or write with -o) the starter rules of quillane.default_rules: who has which role, who may "
        "retract others' records, whether records must be signed and with which keys.",
        log=False,
        author=False,
    )
    flag(sub, "authors", metavar="ACTOR=ROLE", action="extend", nargs="+", required=True,
         help="an actor and its role: user, provider, system, executor or verifier (repeatable)")
    flag(sub, "max_context", metavar="N", type=int, default=200, help="the bound on context records (default 200)")
    flag(sub, "admins", metavar="ACTOR", action="extend", nargs="+",
         help="actors allowed to retract others' records (repeatable)")
    flag(sub, "reaffirmers", metavar="ACTOR", action="extend", nargs="+",
         help="the only actors allowed to reaffirm selections (repeatable)")
    flag(sub, "signed", action="store_true", help="candidates, evaluations, selections, requirements and "
         "retractions must be signed")
    flag(sub, "author_keys", metavar="ACTOR=PUBHEX", action="extend", nargs="+",
         help="pin a public key for an actor (repeatable; `quillane public-key` derives one)")
    sub.add_argument("-o", "--output", metavar="FILE", help="write the rules here (default: standard output)")
    sub.set_defaults(handler=cmd_rules)

    sub = command(
        "keygen",
        "make a new signing key",
        "Write a fresh Ed25519 secret seed to FILE (readable by its owner only; an existing file is never "
        "overwritten) and print its public key, to pin with `quillane rules --author-keys`.",
        log=False,
        author=False,
    )
    sub.add_argument("file", metavar="FILE", help="the new key file")
    sub.set_defaults(handler=cmd_keygen)

    sub = command(
        "public-key",
        "print the public key of a signing key",
        "Print the Ed25519 public key of a secret seed read from a file or an environment variable.",
        log=False,
        author=False,
    )
    add_key_options(sub)
    sub.set_defaults(handler=cmd_public_key)

