// The manifest hash of a directory named by a Python argument.
#pragma once

#include <string>

#include "base/digest.h"
#include "lib/py_ref.h"
#include "manifest/manifest.h"

namespace quillane::py {

// The manifest hash of the tree at `path`, or false with ValueError set:
// "cannot walk tree {path}: {failure}" or "manifest has duplicate paths".
bool directory_manifest_hash(const std::string& path, Digest& out);

}  // namespace quillane::py
