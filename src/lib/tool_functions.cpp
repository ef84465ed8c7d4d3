// manifest_hash() and public_key(): the core's directory manifest and
// Ed25519 key derivation, for tools that check or prepare without writing.
#include <sodium.h>

#include "lib/args.h"
#include "lib/errors.h"
#include "lib/functions.h"
#include "lib/manifest_arg.h"
#include "lib/secret_seed.h"
#include "record/signing.h"

namespace quillane::py {

// dir_manifest_hash returns either a digest or an error; only the error path sets a Python
// exception.
bool directory_manifest_hash(const std::string& path, Digest& out) {
  auto hash = dir_manifest_hash(path);
  if (hash) {
    out = *hash;
    return true;
  }
  // A duplicate-path failure gets its own fixed message, and any other failure reports the path
  // and the core's message.
  if (hash.error().duplicate_paths) raise_value_error("manifest has duplicate paths");
  else raise_value_error("cannot walk tree " + path + ": " + hash.error().message);
  return false;
}

namespace {

// Turns a digest into a Python str of 64 lowercase hex characters.
PyObject* hex_text(const Digest& digest) {
  const std::string hex = hex_encode(digest);
  return PyUnicode_FromStringAndSize(hex.data(), static_cast<Py_ssize_t>(hex.size()));
}

PyObject* manifest_hash_function(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* kwlist[] = {"path", nullptr};
    PyObject* path_arg = nullptr;
    // "O:manifest_hash" takes one object, by position or as path=, and names manifest_hash in
    // argument errors.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:manifest_hash", const_cast<char**>(kwlist), &path_arg))
      return nullptr;
    std::string path;
    // arg_str converts the path argument to a std::string, and a conversion failure ends the call
    // with a null result.
    if (!arg_str(path_arg, "path", path)) return nullptr;
    Digest hash{};
    if (!directory_manifest_hash(path, hash)) return nullptr;
    return hex_text(hash);
  });
}

PyObject* public_key_function(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* kwlist[] = {"seed", nullptr};
    PyObject* seed_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:public_key", const_cast<char**>(kwlist), &seed_arg))
      return nullptr;
    // The name "seed" begins any ValueError text, for example "seed: expected exactly 32 bytes".
    auto seed = secret_seed("seed", seed_arg);
    if (!seed) return nullptr;
    const Digest key = Ed25519Signer::from_secret_bytes(*seed).public_key();
    // The local seed copy is zeroed once the public key has been derived, so only the public key
    // is returned.
    sodium_memzero(seed->data(), seed->size());
    return hex_text(key);
  });
}

}  // namespace

// The function takes keyword arguments, so its pointer is cast through void (*)() to PyCFunction,
// and METH_KEYWORDS makes Python pass kwargs; the "--" line marks the signature that inspect
// reads.
PyMethodDef manifest_hash_def = {
    "manifest_hash",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(manifest_hash_function)),
    METH_VARARGS | METH_KEYWORDS,
    "manifest_hash($module, /, path)\n--\n\n"
    "The manifest hash of the directory tree at path, as 64 lowercase hex\n"
    "characters: the value Writer.candidate(..., manifest=path) binds.\n\n"
    "Every regular file and symbolic link below path counts (links are not\n"
    "followed; \".git\" entries, fifos, sockets and devices are skipped).\n"
    "Raises ValueError when the tree cannot be walked.",
};

// Like manifest_hash_def: cast through void (*)() for the keyword-taking signature, with a text
// signature ahead of the docstring.
PyMethodDef public_key_def = {
    "public_key",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(public_key_function)),
    METH_VARARGS | METH_KEYWORDS,
    "public_key($module, /, seed)\n--\n\n"
    "The Ed25519 public key of a secret seed, as 64 lowercase hex characters:\n"
    "the key to pin in default_rules(author_keys=...) for the actor whose\n"
    "records a Writer signs with signers={actor: seed}.\n\n"
    "seed: 64 hex characters, or 32 bytes. Raises ValueError otherwise.",
};

}  // namespace quillane::py
