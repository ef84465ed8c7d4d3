"""`quillane validate` over one or many receipts: worker processes, a
progress bar, and the human and JSON outputs with the pins' outcomes.

Each receipt gets an exit status of its own (0 clean, 1 tainted, 2 invalid or
a failed pin or profile, 3 unusable input); the command exits with the worst.
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import json
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, TextIO

from . import audit, evolution
from .cli_support import EXIT_CLEAN, EXIT_ERROR, EXIT_INVALID, EXIT_TAINTED
PROGRESS_FROM = 8  # receipts: fewer finish before a bar would help
LABEL = 17  # the report's value column starts after this many characters


@dataclass(frozen=True)
class Outcome:
    """One receipt's result, as a worker hands it back: small and picklable."""

    path: str
    status: str  # "clean", "tainted", "invalid" or "unusable"
    exit: int
    failed: bool  # a pin or profile failed
    summary: str  # the one-line summary
    text: str | None = None  # the full human block, when asked for
    record: dict[str, Any] | None = None  # the JSON object, when asked for
    error: str | None = None  # why an unusable receipt could not be used


def exit_status(result: audit.Audit) -> int:
    if result.report.status == "invalid" or result.failures:
        return EXIT_INVALID
    return EXIT_TAINTED if result.report.status == "tainted" else EXIT_CLEAN


def labelled(label: str, value: str) -> str:
    return f"{label}:".ljust(LABEL) + value


def human_text(result: audit.Audit, pins: audit.Pins, verbose: bool) -> str:
    """The report's text, with the record at fault after the reject reason and,
    for an invalid receipt, each profile's line without the clauses that all
    fail with it (unless `verbose`); then the pins, when any were given."""
    report = result.report
    lines = evolution.report_text(report).split("\n")
    if report.fault is not None:
        at = next((i + 1 for i, line in enumerate(lines) if line.startswith("reject reason:")), 1)
        lines.insert(at, labelled("fault", evolution.printable(report.fault)))
        if not verbose:  # an invalid report has no id blocks: indented lines are profile clauses
            lines = [line for line in lines if not line.startswith("  ")]
    text = "\n".join(lines)
    if pins.has_pins:
        pin_checks = [c for c in result.checks if not c.name.startswith("profile ")]
        failed = sum(not c.held for c in pin_checks)
        if report.problem is not None:
            head = "not checked: the receipt did not reach replay"
        elif failed:
            head = f"{failed} of {len(pin_checks)} FAILED"
        else:
            head = f"all {len(pin_checks)} hold"
        text += labelled("pins", head) + "\n"
        for check in pin_checks:
            text += f"  {'ok  ' if check.held else 'FAIL'} {evolution.printable(check.message)}\n"
    return text


def named_failures(result: audit.Audit) -> list[str]:
    """The failed pins and profiles worth naming: an invalid receipt fails
    every profile, which its fault already explains."""
    invalid = result.report.status == "invalid"
    return [c.name for c in result.failures if not (invalid and c.name.startswith("profile "))]


def summary_line(path: str, result: audit.Audit) -> str:
    """`path: STATUS, N records, head SHORT`, then what failed."""
    report = result.report
    line = f"{path}: {report.status.upper()}, {report.record_count} records, head {report.head_hash[:12]}"
    if report.problem is not None:
        line += f"; {report.problem}"
    elif report.fault is not None:
        line += f"; {report.fault}"
    failed = named_failures(result)
    if failed:
        line += "; FAILED " + ", ".join(failed)
    return evolution.printable(line)


def json_record(path: str, result: audit.Audit, exit: int) -> dict[str, Any]:
    from .cli import report_dict  # the command's own JSON form of a report

    report = result.report
    return {
        "path": path,
        **report_dict(report),
        "fault": report.fault,
        "fault_position": report.fault_position,
        "accepted": result.accepted,
        "exit": exit,
        "checks": [dataclasses.asdict(c) for c in result.checks],
        "failures": [c.name for c in result.failures],
    }


class Unusable(Exception):
    """A receipt that cannot be used: one line, exit status 3."""


def read_receipt(path: str) -> bytes:
    try:
        return Path(path).read_bytes()
    except OSError as error:
        raise Unusable(f"cannot read {path}: {error.strerror or error}") from error


@dataclass(frozen=True)
class Job:
    """What every receipt of one call is checked against, and how it is shown."""

    pins: audit.Pins
    text: bool  # the full human block
    as_json: bool
    verbose: bool


_worker_job: Job | None = None


def _start_worker(job: Job) -> None:
    # The pins (a previous receipt's ids can be large) travel once per worker.
    global _worker_job
    _worker_job = job


def _check_in_worker(path: str, data: bytes | None) -> Outcome:
    assert _worker_job is not None
    return check_one(path, data, _worker_job)


def check_one(path: str, data: bytes | None, job: Job) -> Outcome:
    """Validates one receipt (read here when `data` is None) against the pins."""
    try:
        result = audit.audit_with(read_receipt(path) if data is None else data, job.pins)
    except Unusable as error:
        return unusable(path, str(error), job.as_json)
    code = exit_status(result)
    return Outcome(
        path,
        result.report.status,
        code,
        bool(named_failures(result)),
        summary_line(path, result),
        human_text(result, job.pins, job.verbose) if job.text and not job.as_json else None,
        json_record(path, result, code) if job.as_json else None,
    )


def unusable(path: str, message: str, as_json: bool) -> Outcome:
    record = {"path": path, "error": message, "exit": EXIT_ERROR} if as_json else None
    summary = evolution.printable(f"{path}: UNUSABLE; {message}")
    return Outcome(path, "unusable", EXIT_ERROR, False, summary, None, record, message)


def default_jobs() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class Progress:
    """A one-line bar on stderr, redrawn as receipts finish; cleared before
    anything is printed on stdout so that the two never mix on a terminal."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total, self.done, self.stream = total, 0, stream
        self.shown = total >= PROGRESS_FROM and stream.isatty()

    def step(self) -> None:
        self.done += 1
        self.draw()

    def draw(self) -> None:
        if self.shown:
            width = 30
            filled = width * self.done // self.total
            bar = "#" * filled + "." * (width - filled)
            self.stream.write(f"\rvalidating [{bar}] {self.done}/{self.total}")
            self.stream.flush()

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def run(paths: list[str], pins: audit.Pins, *, as_json: bool, verbose: bool, jobs: int, stdin: bytes | None) -> int:
    """Validates every receipt and prints the results in the order given;
    returns the worst exit status."""
    many = len(paths) > 1
    datas = [stdin if p == "-" else None for p in paths]
    progress = Progress(len(paths), sys.stderr)
    outcomes: dict[int, Outcome] = {}
    printed = 0

    def emit_ready() -> None:
        nonlocal printed
        progress.clear()
        while printed in outcomes:
            out = outcomes[printed]
            if as_json:
                print(json.dumps(out.record, separators=(",", ":")))
            else:
                if many:
                    print(out.summary)
                if out.text is not None:
                    sys.stdout.write(out.text)
            if out.error is not None:
                sys.stdout.flush()
                print(f"quillane: {evolution.printable(out.error)}", file=sys.stderr)
            printed += 1
        sys.stdout.flush()
        progress.draw()

    job = Job(pins, not many or verbose, as_json, verbose)
    workers = min(jobs, len(paths))
    if workers <= 1:
        for i, path in enumerate(paths):
            outcomes[i] = check_one(path, datas[i], job)
            progress.step()
            emit_ready()
    else:
        with concurrent.futures.ProcessPoolExecutor(workers, initializer=_start_worker, initargs=(job,)) as pool:
            futures = {pool.submit(_check_in_worker, path, datas[i]): i for i, path in enumerate(paths)}
            for future in concurrent.futures.as_completed(futures):
                i = futures[future]
                try:
                    outcomes[i] = future.result()
                except Exception as error:  # a worker that died: that receipt could not be checked
                    outcomes[i] = unusable(paths[i], f"validating {paths[i]} failed: {error!r}", as_json)
                progress.step()
                emit_ready()
    progress.clear()
    if many and not as_json:
        print(total_line(list(outcomes.values())))
    return max(o.exit for o in outcomes.values())


def total_line(outcomes: list[Outcome]) -> str:
    """`N receipts: a clean, b tainted, c invalid, d unusable; e failed a pin or profile`."""
    parts = ", ".join(
        f"{sum(o.status == status for o in outcomes)} {status}" for status in ("clean", "tainted", "invalid", "unusable")
    )
    failed = sum(o.failed for o in outcomes)
    return f"{len(outcomes)} receipts: {parts}; {failed} failed a pin or profile"
