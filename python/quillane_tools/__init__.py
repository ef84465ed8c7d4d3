"""Tools around the quillane module: the `quillane` command, graph pictures,
type names, keys, and source states read from git (`git_tree`)."""

from .git import GitError, GitTree, git_tree

__all__ = ["GitError", "GitTree", "git_tree"]
