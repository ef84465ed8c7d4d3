"""What every `quillane` command shares: exit statuses, the user-facing error,
the parser that reports a malformed command line, and reading inputs."""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import textwrap
from pathlib import Path
from typing import TYPE_CHECKING, NoReturn

import quillane

if TYPE_CHECKING:
    from collections.abc import Iterable

    from quillane import Receipt

EXIT_CLEAN = 0
EXIT_TAINTED = 1
EXIT_INVALID = 2
EXIT_ERROR = 3
EXIT_USAGE = 4


class Failure(Exception):
    """A user-facing error: one line on stderr and EXIT_ERROR."""


class Formatter(argparse.HelpFormatter):
    """Wraps prose to the terminal, keeps indented lines (the exit-status table) as written."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        lines = []
        for line in text.splitlines():
            if line and not line[0].isspace():
                lines.append(textwrap.fill(line, width, initial_indent=indent, subsequent_indent=indent))
            else:
                lines.append(indent + line)
        return "\n".join(lines)


class Parser(argparse.ArgumentParser):
    """Reports a malformed command line with EXIT_USAGE, keeping 2 for invalid receipts."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


def read_bytes(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        return Path(path).read_bytes()
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror or error}") from error


def read_receipt(path: str) -> tuple[bytes, Receipt]:
    data = read_bytes(path)
    try:
        return data, quillane.read(data)
    except ValueError as error:
        raise Failure(f"{path} is not a receipt ({error})") from error


def resolve_prefix(ids: Iterable[str], text: str) -> str:
    """A full id from a unique prefix of at least 4 hex characters among `ids`.

    Anything else (a full id, a short or non-hex text) comes back as given,
    for the module to accept or refuse.
    """
    if len(text) == 64 or len(text) < 4 or any(c not in "0123456789abcdef" for c in text):
        return text
    matches = [i for i in ids if i.startswith(text)]
    if len(matches) == 1:
        return matches[0]
    if matches:
        raise Failure(f"id prefix {text} matches {len(matches)} records; give more characters")
    raise Failure(f"no record id starts with {text}")


def resolve_id(receipt: Receipt, text: str) -> str:
    """A full id from a unique prefix of at least 4 hex characters (as `show` prints)."""
    return resolve_prefix((r.id for r in receipt.records), text)


def write_file(path: str, data: bytes) -> None:
    """Writes `data` to `path` whole or not at all: through a temporary file
    beside it, renamed into place, so a reader never sees half a file."""
    target = Path(path)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{target.name}.", dir=target.parent if str(target.parent) else ".")
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror or error}") from error
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, target)
    except OSError as error:
        Path(temporary).unlink(missing_ok=True)
        raise Failure(f"cannot write {path}: {error.strerror or error}") from error


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
