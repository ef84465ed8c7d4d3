// Conversion of an Ed25519 secret seed given from Python.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/py_ref.h"

namespace quillane::py {

// A seed value: 64 hex characters (trimmed), or 32 bytes given as bytes,
// bytearray or any sequence of integers 0 to 255. Otherwise ValueError, its
// text beginning with `who` (for example `signer for "alice"`).
std::optional<std::array<std::uint8_t, 32>> secret_seed(const std::string& who, PyObject* value);

}  // namespace quillane::py
