"""Source states read from git, so that nobody types a tree id.

`git_tree(path, rev)` asks git (`git rev-parse`) for the tree and the commit
of a revision, as a candidate reports them; `uncommitted(path)` lists what a
work tree holds beyond its last commit. Both run the `git` program and raise
`GitError` (a `ValueError`) with git's own message when it refuses.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from dataclasses import dataclass


class GitError(ValueError):
    """git is missing, the path is not in a work tree, or the revision does not resolve."""


@dataclass(frozen=True)
class GitTree:
    """A source state as git names it: what `Writer.candidate` reports."""

    tree: str  # the tree of the directory at the revision
    commit: str | None  # the commit, when the revision names one
    algo: str  # the repository's object format: "sha1" or "sha256"


def _git(path: str, *args: str) -> str:
    program = shutil.which("git")
    if program is None:
        raise GitError("git is not installed")
    try:
        done = subprocess.run(
            [program, "-C", path, *args],
            capture_output=True,
            stdin=subprocess.DEVNULL,
            check=False,
            env={**os.environ, "GIT_OPTIONAL_LOCKS": "0", "LC_ALL": "C"},
        )
    except OSError as error:
        raise GitError(f"cannot run git: {error.strerror or error}") from error
    if done.returncode != 0:
        lines = done.stderr.decode(errors="replace").strip().splitlines()
        raise GitError(lines[-1] if lines else f"git {args[0]} failed with status {done.returncode}")
    return done.stdout.decode(errors="surrogateescape")


def _resolve(path: str, name: str) -> str | None:
    try:
        return _git(path, "rev-parse", "--verify", "--quiet", "--end-of-options", name).strip()
    except GitError:
        return None


def git_tree(path: str = ".", rev: str = "HEAD") -> GitTree:
    """The tree of directory `path` at revision `rev`, with the commit `rev` names.

    At the top of a work tree that is the commit's root tree; in a
    subdirectory, the tree recorded for that subdirectory. Raises `GitError`
    when `path` is not inside a git work tree or `rev` does not resolve.
    """
    if rev.startswith("-"):
        raise GitError(f"not a revision: {rev!r}")
    prefix = _git(path, "rev-parse", "--show-prefix").strip()
    algo = _git(path, "rev-parse", "--show-object-format").strip() or "sha1"
    commit = _resolve(path, f"{rev}^{{commit}}")
    tree = _resolve(path, f"{rev}^{{tree}}" if not prefix else f"{rev}:{prefix}")
    if tree is None:
        where = f" for {prefix.rstrip('/')}" if prefix else ""
        raise GitError(f"revision {rev!r} has no tree{where} in {path}")
    return GitTree(tree=tree, commit=commit, algo=algo)


def uncommitted(path: str = ".") -> list[str]:
    """What the work tree at `path` holds beyond its last commit, in `git status --short` form.

    Staged and unstaged changes and untracked files (ignored files excepted)
    under `path`, each as a two-letter status and a path relative to the top
    of the work tree, such as " M src/main.c" or "?? notes.txt".
    """
    out = _git(path, "status", "--porcelain=v1", "-z", "--untracked-files=all", "--", ".")
    entries = out.split("\0")
    changes: list[str] = []
    i = 0
    while i < len(entries):
        entry = entries[i]
        i += 1
        if not entry:
            continue
        status, name = entry[:2], entry[3:]
        if "R" in status or "C" in status:  # a rename or copy is followed by its source
            name = f"{entries[i]} -> {name}"
            i += 1
        changes.append(f"{status} {name}")
    return changes
