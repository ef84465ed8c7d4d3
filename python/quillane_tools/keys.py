"""Ed25519 keys for signers and pinned author keys.

A `Writer` signs an actor's records with a 32-byte secret seed
(`signers={"alice": seed_hex}`), and the rules pin the matching public keys
(`default_rules(..., author_keys={"alice": [public_key(seed_hex)]})`).
The public key is derived by libsodium inside the module.
"""

from __future__ import annotations

import secrets

import quillane


def generate_seed() -> str:
    """A fresh random secret seed, as 64 lowercase hex characters."""
    return secrets.token_hex(32)


def public_key(seed: str | bytes) -> str:
    """The Ed25519 public key of a 32-byte seed (hex text or bytes), as 64 lowercase hex characters.

    `ValueError` when the seed is not 64 hex characters or 32 bytes.
    """
    return quillane.public_key(seed)
