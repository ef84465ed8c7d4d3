"""Validation with pinned trust: what an auditor checks beyond `quillane.validate`.

`quillane.validate` proves that a receipt is consistent with itself: every id
matches its content, every signature verifies against the keys the receipt's
own rules list, and every verdict is re-derived under those rules. It cannot
tell whether those are the rules and keys the producer actually used, nor
whether the receipt is the whole history: a receipt cut short, or re-signed
from scratch with fresh keys under new rules, is just as consistent.

Pins close that gap with values the auditor got from the producer out of
band (published in a CI log, a commit message, a ticket):

- a rules hash (or the rules themselves): the receipt's rules are those rules;
- keys by author: every record by that author is signed, validly, with one
  of the pinned keys;
- an anchor `COUNT:HEADHASH`: the receipt still begins with the COUNT records
  that were anchored (nothing anchored was cut or rewritten; more may follow);
- a previous receipt: same rules hash, and its records are exactly the first
  records of this one.

`audit(receipt, ...)` validates the receipt, checks each pin and each
required or declared profile, and returns an `Audit`: the `Report`, every
check with its outcome, and one verdict, `accepted`.
"""

from __future__ import annotations

import hashlib
import json
import re
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import quillane

if TYPE_CHECKING:
    from quillane import Record, Report

ZERO_HASH = "0" * 64
_HEX64 = re.compile(r"[0-9a-fA-F]{64}")


def _hex64(text: str, what: str) -> str:
    """64 hex characters (either case), lowercased; else ValueError naming `what`."""
    value = text.strip()
    if not _HEX64.fullmatch(value):
        raise ValueError(f"{what} must be 64 hex characters, got {text!r}")
    return value.lower()


def _short(digest: str) -> str:
    return digest[:12] + "..."


_ESCAPES = {"\\": "\\\\", '"': '\\"', "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}


def record_name(record: Record, position: int) -> str:
    """`record 15 (Evaluation 33dfec34b665 by ci)`, as a report's `fault` names
    a record; an author that would not print plainly is quoted and escaped."""
    author = record.author_id
    if not author or not all(" " < c < "\x7f" and c not in '"\\' for c in author):
        author = '"' + "".join(
            _ESCAPES.get(c) or (c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in author
        ) + '"'
    return f"record {position} ({record.kind} {record.id[:12]} by {author})"


@dataclass(frozen=True)
class Anchor:
    """A published head: the first `count` records hash to `head_hash`."""

    count: int
    head_hash: str

    @classmethod
    def parse(cls, text: str) -> Anchor:
        """`COUNT:HEADHASH`, as `quillane anchor` prints it; else ValueError."""
        count, sep, head = text.strip().partition(":")
        if not sep or not count.isdigit() or not count.isascii():
            raise ValueError(f"anchor must be COUNT:HEADHASH, got {text!r}")
        return cls(int(count), _hex64(head, "anchor head hash"))

    def __str__(self) -> str:
        return f"{self.count}:{self.head_hash}"


def head_hash(ids: bytes) -> str:
    """The head hash over raw 32-byte ids, concatenated in log order."""
    return hashlib.sha256(ids).hexdigest()


def _raw_ids(records: Sequence[Record]) -> bytes:
    return b"".join(bytes.fromhex(r.id) for r in records)


def anchor_of(receipt: bytes) -> Anchor:
    """The anchor of a whole receipt: its record count and head hash (the
    `head_hash` that validating it reports, and `Writer.head_hash`). Reading
    does not validate; ValueError when the bytes are not a receipt."""
    records = quillane.read(receipt).records
    return Anchor(len(records), head_hash(_raw_ids(records)))


def rules_hash_of(rules: str | bytes) -> str:
    """The rules hash of a rules text, exactly as validation hashes a receipt's
    rules (strictly decoded, canonically re-encoded); ValueError for text that
    is not a rules object."""
    text = rules.decode("utf-8") if isinstance(rules, bytes) else rules
    try:
        json.loads(text)
    except ValueError as error:
        raise ValueError(f"not JSON: {error}") from None
    # An empty receipt under these rules: validating it hashes them as
    # validation hashes every receipt's rules.
    report = quillane.validate(b'{"records":[],"rules":' + text.encode("utf-8") + b',"spec_version":"0.4"}')
    if report.problem is not None:
        raise ValueError(report.problem.removeprefix("unparseable receipt: "))
    return report.rules_hash


@dataclass(frozen=True)
class Previous:
    """What `extends` compares with: a previous receipt's rules hash and ids."""

    rules_hash: str
    ids: bytes  # raw 32-byte ids in log order

    @property
    def count(self) -> int:
        return len(self.ids) // 32

    @classmethod
    def load(cls, receipt: bytes) -> Previous:
        """From the previous receipt's bytes; ValueError when they are not a receipt."""
        records = quillane.read(receipt).records
        report = quillane.validate(receipt)
        if report.problem is not None:
            raise ValueError(report.problem)
        return cls(report.rules_hash, _raw_ids(records))


@dataclass(frozen=True)
class Check:
    """One pin or profile and its outcome. `found` and `pinned` carry both
    values in full where the check compares two."""

    name: str  # "rules hash", "key ci", "anchor 24", "extends", "profile quillane-core-v1"
    held: bool
    message: str  # one line
    found: str | None = None
    pinned: str | None = None


@dataclass(frozen=True)
class Pins:
    """The pins and required profiles, checked and normalised. Build with
    `Pins.make`; one value serves any number of receipts."""

    rules_hash: str | None = None
    keys: Mapping[str, frozenset[str]] = field(default_factory=dict)
    anchors: tuple[Anchor, ...] = ()
    previous: Previous | None = None
    profiles: tuple[str, ...] = ()
    require_clean: bool = False

    @classmethod
    def make(
        cls,
        *,
        rules_hash: str | None = None,
        rules: str | bytes | None = None,
        keys: Mapping[str, Iterable[str]] | None = None,
        anchor: str | Anchor | Sequence[str | Anchor] | None = None,
        extends: bytes | Previous | None = None,
        profiles: Sequence[str] = (),
        require_clean: bool = False,
    ) -> Pins:
        """Checks every pin value; ValueError for one that is not valid."""
        if rules_hash is not None and rules is not None:
            raise ValueError("pin the rules hash or the rules, not both")
        pinned_rules = _hex64(rules_hash, "rules hash") if rules_hash is not None else None
        if rules is not None:
            pinned_rules = rules_hash_of(rules)
        pinned_keys: dict[str, frozenset[str]] = {}
        for author, author_keys in (keys or {}).items():
            if isinstance(author_keys, str):
                author_keys = [author_keys]
            found = frozenset(_hex64(k, f"key for {author!r}") for k in author_keys)
            if not found:
                raise ValueError(f"no key pinned for {author!r}")
            pinned_keys[author] = pinned_keys.get(author, frozenset()) | found
        if anchor is None:
            anchors: list[str | Anchor] = []
        elif isinstance(anchor, (str, Anchor)):
            anchors = [anchor]
        else:
            anchors = list(anchor)
        previous = Previous.load(extends) if isinstance(extends, (bytes, bytearray)) else extends
        if isinstance(profiles, str):
            profiles = [profiles]
        return cls(
            rules_hash=pinned_rules,
            keys=pinned_keys,
            anchors=tuple(a if isinstance(a, Anchor) else Anchor.parse(a) for a in anchors),
            previous=previous,
            profiles=tuple(profiles),
            require_clean=require_clean,
        )

    @property
    def needs_records(self) -> bool:
        return bool(self.keys or self.anchors or self.previous)

    @property
    def has_pins(self) -> bool:
        """Whether anything beyond the profiles is pinned."""
        return self.rules_hash is not None or self.needs_records


@dataclass(frozen=True)
class Audit:
    """The outcome of `audit`: the report, every check, and the verdict."""

    report: Report
    checks: list[Check]  # pins in the order rules hash, keys, anchors, extends; then profiles
    accepted: bool  # not invalid, every check held, and clean if that was required

    @property
    def failures(self) -> list[Check]:
        """The pins and profiles that failed."""
        return [c for c in self.checks if not c.held]


def _rules_check(report: Report, pinned: str) -> Check:
    found = report.rules_hash
    if found == pinned:
        return Check("rules hash", True, f"rules hash {_short(found)} is the pinned one", found, pinned)
    return Check("rules hash", False, f"rules hash {_short(found)} is not the pinned {_short(pinned)}", found, pinned)


def _key_check(author: str, pinned: frozenset[str], records: Sequence[Record]) -> Check:
    name = f"key {author}"
    count = 0
    shown = ", ".join(_short(k) for k in sorted(pinned))
    faults: list[tuple[str, str | None]] = []
    for position, record in enumerate(records, 1):
        if record.author_id != author:
            continue
        count += 1
        if not record.signed:
            faults.append((f"{name}: {record_name(record, position)} is not signed", None))
            continue
        signer = record.signer
        if signer is None:
            faults.append((f"{name}: {record_name(record, position)} has a signature that does not verify", None))
        elif signer not in pinned:
            faults.append(
                (f"{name}: {record_name(record, position)} is signed with {_short(signer)}, not a pinned key "
                 f"({shown})", signer)
            )
    keys = ", ".join(sorted(pinned))
    if not faults:
        return Check(name, True, f"{name}: {count} record(s) by {author}, each signed with a pinned key", None, keys)
    message, found = faults[0]
    if len(faults) > 1:
        message += f" (and {len(faults) - 1} more of the {count} records by {author})"
    return Check(name, False, message, found, keys)


def _anchor_check(anchor: Anchor, ids: bytes) -> Check:
    name = f"anchor {anchor.count}"
    have = len(ids) // 32
    if have < anchor.count:
        return Check(name, False, f"{name}: the receipt has {have} records, fewer than the {anchor.count} anchored", None,
                     str(anchor))
    found = head_hash(ids[: 32 * anchor.count])
    if found != anchor.head_hash:
        return Check(name, False, f"{name}: head hash over the first {anchor.count} records {_short(found)} is not the "
                     f"anchored {_short(anchor.head_hash)}", found, anchor.head_hash)
    return Check(name, True, f"{name}: the first {anchor.count} records hash to the anchored head {_short(found)}", found,
                 anchor.head_hash)


def _extends_check(report: Report, previous: Previous, ids: bytes, records: Sequence[Record]) -> Check:
    if report.rules_hash != previous.rules_hash:
        return Check("extends", False, f"extends: rules hash {_short(report.rules_hash)} is not the previous receipt's "
                     f"{_short(previous.rules_hash)}", report.rules_hash, previous.rules_hash)
    have, old = len(ids) // 32, previous.count
    if have < old:
        return Check("extends", False, f"extends: the receipt has {have} records, fewer than the previous receipt's {old}",
                     str(have), str(old))
    if ids[: 32 * old] != previous.ids:
        at = next(i for i in range(old) if ids[32 * i : 32 * i + 32] != previous.ids[32 * i : 32 * i + 32])
        theirs = previous.ids[32 * at : 32 * at + 32].hex()
        return Check("extends", False, f"extends: {record_name(records[at], at + 1)} is {_short(theirs)} in the previous "
                     "receipt", records[at].id, theirs)
    return Check("extends", True, f"extends: the previous receipt's {old} records are the first of this one")


def _profile_check(profile: dict[str, object]) -> Check:
    pid = str(profile["id"])
    name = f"profile {pid}"
    if profile["met"]:
        return Check(name, True, f"profile {pid} is met")
    if profile["status"] == "Unknown":
        return Check(name, False, f"profile {pid} is unknown")
    if profile["status"] == "Conformant":  # met is false only through the declaration
        return Check(name, False, f"profile {pid}: the declaration does not match the evaluated table")
    clauses = profile.get("clauses")
    failed = [str(c["id"]) for c in clauses if isinstance(c, dict) and not c.get("passed")] if isinstance(clauses, list) else []
    return Check(name, False, f"profile {pid} is not met (failed: {', '.join(failed)})")


def audit_with(receipt: bytes, pins: Pins) -> Audit:
    """`audit` with pins already made (the command line makes them once for
    many receipts)."""
    report = quillane.validate(receipt, list(pins.profiles) or None)
    checks: list[Check] = []
    if report.problem is None:  # a receipt that never reached replay has nothing to compare
        if pins.rules_hash is not None:
            checks.append(_rules_check(report, pins.rules_hash))
        if pins.needs_records:
            records = quillane.read(receipt).records
            ids = _raw_ids(records)
            checks += [_key_check(author, keys, records) for author, keys in sorted(pins.keys.items())]
            checks += [_anchor_check(anchor, ids) for anchor in pins.anchors]
            if pins.previous is not None:
                checks.append(_extends_check(report, pins.previous, ids, records))
    checks += [_profile_check(dict(p)) for p in report.profiles]
    accepted = (
        report.status != "invalid"
        and all(c.held for c in checks)
        and (report.status == "clean" or not pins.require_clean)
    )
    return Audit(report, checks, accepted)


def audit(
    receipt: bytes,
    *,
    rules_hash: str | None = None,
    rules: str | bytes | None = None,
    keys: Mapping[str, Iterable[str]] | None = None,
    anchor: str | Anchor | Sequence[str | Anchor] | None = None,
    extends: bytes | Previous | None = None,
    profiles: Sequence[str] = (),
    require_clean: bool = False,
) -> Audit:
    """Validate `receipt` and check it against pinned trust.

    - `rules_hash` (64 hex) or `rules` (the rules text): the receipt's rules
      hash must be this one.
    - `keys`: author id -> public keys (64 hex each); every record by that
      author must be validly signed with one of them.
    - `anchor`: `"COUNT:HEADHASH"` (or an `Anchor`, or several): the receipt
      has at least COUNT records and its first COUNT ids hash to HEADHASH.
    - `extends`: a previous receipt's bytes: same rules hash, and its records
      are exactly the first records of this receipt.
    - `profiles`: profile ids that must be met, besides every declared one.
    - `require_clean`: a tainted receipt is not accepted either.

    Returns an `Audit`: `report` (as `quillane.validate` gives it, with the
    required profiles evaluated), `checks` (every pin and profile, each held
    or not, with a one-line message), `failures`, and `accepted`: the receipt
    is not invalid, every pin holds and every required or declared profile is
    met (a tainted receipt can be accepted unless `require_clean`).

    Raises ValueError for a pin that is not valid (malformed hex, an anchor
    that is not COUNT:HEADHASH, rules or a previous receipt that do not parse);
    a receipt that fails is never an exception.
    """
    pins = Pins.make(
        rules_hash=rules_hash,
        rules=rules,
        keys=keys,
        anchor=anchor,
        extends=extends,
        profiles=profiles,
        require_clean=require_clean,
    )
    return audit_with(receipt, pins)
