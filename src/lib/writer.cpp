// Writer: records evolution into a log directory through one LogWriter.
#include <sodium.h>

#include "base/enum_names.h"
#include "lib/boxed.h"
#include "lib/errors.h"
#include "lib/query_methods.h"
#include "lib/secret_seed.h"
#include "lib/views.h"
#include "lib/text.h"
#include "lib/writer_core.h"
#include "profiles/registry.h"

namespace quillane::py {
namespace {

PyTypeObject* writer_type = nullptr;

// Constructor for `Writer`. It reads `log_dir` and `rules` as strings and `signers` as an optional
// dict, decodes the rules, and turns each signer into an Ed25519 key. Only then does it open the
// log, and it boxes everything into a `WriterCore`. Every failure path returns nullptr with a
// Python exception set.
PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* kwlist[] = {"log_dir", "rules", "signers", nullptr};
    PyObject *dir_arg = nullptr, *rules_arg = nullptr, *signers_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:Writer", const_cast<char**>(kwlist), &dir_arg, &rules_arg,
                                     &signers_arg))
      return nullptr;
    std::string dir, rules_text;
    if (!arg_str(dir_arg, "log_dir", dir) || !arg_str(rules_arg, "rules", rules_text)) return nullptr;
    std::map<std::string, PyObject*> signer_values;  // borrowed from the snapshot below
    // Holds a strong reference to the items list, so the borrowed tuple values copied into
    // `signer_values` stay alive until the keys are built below.
    PyRef signer_items;
    if (signers_arg != nullptr && signers_arg != Py_None) {
      if (!PyDict_Check(signers_arg)) {
        PyErr_Format(PyExc_TypeError, "expected a dict, got %.200s", Py_TYPE(signers_arg)->tp_name);
        return noted("signers"), nullptr;
      }
      // `PyDict_Items` gives a new list of (key, value) tuples, so later changes to the caller's
      // dict do not affect this loop. A key that `to_utf8` rejects fails the whole call, with the
      // error tagged "signers".
      signer_items = PyRef::steal(PyDict_Items(signers_arg));
      if (!signer_items) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(signer_items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(signer_items.get(), i);
        std::string actor;
        if (!to_utf8(PyTuple_GET_ITEM(pair, 0), actor)) return noted("signers"), nullptr;
        signer_values[actor] = PyTuple_GET_ITEM(pair, 1);
      }
    }
    // The rules are decoded before the signers are checked, because every signer actor must
    // already appear in `author_roles`. An unregistered actor raises ValueError before any key is
    // derived.
    auto rules = decode_rules(rules_text);
    if (!rules) return raise_value_error("invalid rules JSON: " + rules.error().message);
    std::map<std::string, Ed25519Signer> signers;
    // `signer_values` is a `std::map`, so signers are handled in sorted actor order.
    for (const auto& [actor, value] : signer_values) {
      if (!rules->author_roles.contains(actor))
        return raise_value_error("signer " + quoted_literal(actor) + " is not registered in the rules' author_roles");
      // On failure `secret_seed` has already set the exception, labelled with the quoted actor, so
      // the constructor only returns nullptr.
      auto seed = secret_seed("signer for " + quoted_literal(actor), value);
      if (!seed) return nullptr;
      signers.emplace(actor, Ed25519Signer::from_secret_bytes(*seed));
      // Once the signer is built from the seed, the seed buffer is wiped, so the raw secret does
      // not stay in this temporary after the loop.
      sodium_memzero(seed->data(), seed->size());
    }
    // The directory is opened only after the rules and every signer have been checked, so a bad
    // argument never touches the log.
    auto log = LogWriter::open(dir, *rules);
    if (!log) {
      PyErr_Format(PyExc_RuntimeError, "cannot open log: %s", log.error().message().c_str());
      return nullptr;
    }
    // Opening replayed the whole log under these rules; the state that
    // replay built is the one verifying and building again would give.
    State state = log->state();
    // The creating thread's id is stored in the core, and `writer_core` later refuses any call
    // made from a different thread.
    return box<WriterCore>(type, WriterCore{std::move(log).value(), std::move(rules).value(), std::move(state),
                                            std::move(signers), PyThread_get_thread_ident()});
  });
}

// `len(writer)` is the record count. Returning -1 tells Python that `writer_core` has set an
// exception.
Py_ssize_t writer_len(PyObject* self) {
  WriterCore* w = writer_core(self);
  return w ? static_cast<Py_ssize_t>(w->log.size()) : -1;
}

PyObject* writer_repr(PyObject* self) {
  WriterCore* w = writer_core(self);
  if (!w) return nullptr;
  return to_str("Writer(records=" + std::to_string(w->log.size()) + ")");
}

// `head` is the hex id of the last record. An empty log has no last record, so 64 '0' characters
// are returned instead.
PyObject* get_head(PyObject* self, void*) {
  WriterCore* w = writer_core(self);
  if (!w) return nullptr;
  const auto records = w->log.records();
  return to_str(records.empty() ? std::string(64, '0') : hex_encode(records.back().id));
}

// Unlike `head`, this has no empty-log case here; it hex-encodes whatever `head_hash()` returns.
PyObject* get_head_hash(PyObject* self, void*) {
  WriterCore* w = writer_core(self);
  if (!w) return nullptr;
  return to_str(hex_encode(w->log.head_hash()));
}

PyObject* get_records(PyObject* self, void*) {
  WriterCore* w = writer_core(self);
  if (!w) return nullptr;
  return guarded([&] { return record_list(w->log.records()); });
}

// Builds a Receipt from every record plus the writer's rules, optionally declares profiles on it,
// and returns the serialized bytes. A profile declaration error becomes ValueError, and a
// serialization error becomes RuntimeError.
PyObject* writer_receipt(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    WriterCore* w = writer_core(self);
    if (!w) return nullptr;
    static const char* kwlist[] = {"profiles", nullptr};
    PyObject* profiles_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:receipt", const_cast<char**>(kwlist), &profiles_arg))
      return nullptr;
    std::optional<std::vector<std::string>> profiles;
    if (!arg_opt_str_list(profiles_arg, "profiles", profiles)) return nullptr;
    Receipt receipt = Receipt::make(w->log.records(), w->rules);
    if (profiles) {
      auto declared = with_declared_profiles(std::move(receipt), *profiles);
      if (!declared) return raise_value_error(declared.error().message);
      receipt = std::move(declared).value();
    }
    auto bytes = receipt.to_bytes();
    if (!bytes) {
      PyErr_Format(PyExc_RuntimeError, "cannot serialize receipt: %s", bytes.error().message.c_str());
      return nullptr;
    }
    return PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size()));
  });
}

// The log is known to verify under the writer's rules, and the writer's
// state is what its replay builds: the index reuses it.
struct WriterQueries {
  // `queries` uses the core without a null check of its own, so it must only be called after
  // `ready` has returned true.
  static bool ready(PyObject* self) { return writer_core(self) != nullptr; }
  static std::optional<Queries> queries(PyObject* self) {
    WriterCore* w = writer_core(self);
    // The state the writer already holds is passed in, so the query index is not rebuilt by
    // replaying the records again.
    return Queries::from_verified(w->log.records(), w->state);
  }
};

// Every Writer method takes positional and keyword arguments. The double cast turns the
// three-argument keyword-function pointer into the `PyCFunction` type that the method table
// stores.
#define WRITER_METHOD(name, fn, doc) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_VARARGS | METH_KEYWORDS, doc}

// CPython finds the end of this table by the all-null sentinel entry, which must stay last.
PyMethodDef writer_methods[] = {
    WRITER_METHOD("request", writer_request, kRequestDoc),
    WRITER_METHOD("requirement", writer_requirement, kRequirementDoc),
    WRITER_METHOD("candidate", writer_candidate, kCandidateDoc),
    WRITER_METHOD("evaluate", writer_evaluate, kEvaluateDoc),
    WRITER_METHOD("select", writer_select, kSelectDoc),
    WRITER_METHOD("retract", writer_retract, kRetractDoc),
    WRITER_METHOD("receipt", writer_receipt,
                  "receipt($self, /, profiles=None)\n--\n\n"
                  "Export the log as a portable receipt (canonical JSON bytes), to feed\n"
                  "to `validate` or `read` or any independent verifier.\n\n"
                  "profiles (spec 0.4) declares the named profiles the receipt claims,\n"
                  "for example [\"quillane-core-v1\"], with the version and hash this\n"
                  "package knows. The declaration is not evaluated here: every validator\n"
                  "re-checks it, so a false claim exports and then reports NonConformant.\n"
                  "An unknown or repeated id raises ValueError."),
    QUILLANE_QUERY_METHODS(WriterQueries),
    {nullptr, nullptr, 0, nullptr},
};

// All three attributes are read-only because the setter slot is nullptr. The table ends with an
// all-null sentinel.
PyGetSetDef writer_getset[] = {
    {"head", get_head, nullptr, "The current head id, lowercase hex (all-zero for an empty log).", nullptr},
    {"head_hash", get_head_hash, nullptr,
     "SHA-256 over every record id in log order, lowercase hex: the `head_hash`\n"
     "that validating `receipt()` reports. With `len(writer)` it is the anchor\n"
     "to publish (`COUNT:HEADHASH`).",
     nullptr},
    {"records", get_records, nullptr, "The committed records in order (subjects and verdicts).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `Py_sq_length` makes `len()` call `writer_len`, and the dealloc slot releases the boxed
// `WriterCore`.
PyType_Slot writer_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Writer(log_dir, rules, signers=None)\n--\n\n"
                    "Records evolution to a persistent, single-writer log.\n\n"
                    "A thin wrapper over the log writer: it holds the directory's exclusive\n"
                    "`.lock`, re-verifies the existing log on open, and replays every\n"
                    "commit. `rules` are the verifier rules the log is committed under, as\n"
                    "a JSON string (the same object a receipt embeds under `rules`).\n"
                    "`signers` maps actor ids to Ed25519 secret keys (64 hex characters or\n"
                    "32 bytes); those actors' records are signed.\n\n"
                    "Concurrency: the log is single-writer. Candidates may be generated\n"
                    "concurrently but are recorded serially through one Writer, from the\n"
                    "thread that created it.")},
    {Py_tp_new, reinterpret_cast<void*>(writer_new)},
    {Py_tp_methods, writer_methods},
    {Py_tp_getset, writer_getset},
    {Py_sq_length, reinterpret_cast<void*>(writer_len)},
    {Py_tp_repr, reinterpret_cast<void*>(writer_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<WriterCore>)},
    {0, nullptr},
};

// Instances are sized as the Boxed wrapper that holds the core pointer. `Py_TPFLAGS_IMMUTABLETYPE`
// stops Python code from setting attributes on the type.
PyType_Spec writer_spec = {"quillane.Writer", sizeof(Boxed<WriterCore>), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, writer_slots};

}  // namespace

bool add_writer_type(PyObject* module) { return add_type(module, &writer_spec, writer_type); }

// Every Writer entry point goes through this function. It casts `self` without a type check and
// returns nullptr with RuntimeError when the box holds no core, or when the caller's thread
// differs from the one that created the Writer.
WriterCore* writer_core(PyObject* self) {
  auto* boxed = reinterpret_cast<Boxed<WriterCore>*>(self);
  if (boxed->value == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "quillane.Writer is not initialised");
    return nullptr;
  }
  if (boxed->value->thread != PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError, "quillane.Writer is unsendable, but sent to another thread");
    return nullptr;
  }
  return boxed->value;
}

// Maps an author id to the role the rules assign it. An id missing from `author_roles` raises
// ValueError, and the third field of the Author is left empty.
std::optional<Author> resolve_author(const WriterCore& w, const std::string& author) {
  auto it = w.rules.author_roles.find(author);
  if (it == w.rules.author_roles.end()) {
    raise_value_error("author " + quoted_literal(author) + " is not registered in the rules' author_roles");
    return std::nullopt;
  }
  return Author{author, it->second, std::nullopt};
}

// `out` is written only when the hex decodes to a RecordId. Otherwise ValueError is raised and
// `out` is left as it was.
bool parse_id(const std::string& text, RecordId& out) {
  auto id = hex_decode(text);
  if (!id) {
    raise_value_error("invalid record id " + quoted_literal(text));
    return false;
  }
  out = *id;
  return true;
}

// Packs a payload into a PendingRecord and commits it. The record's kind and schema id come from
// `schema`, and both `space` and `thread` are taken from `rules.space`. The signed commit path is
// used only when the author id has a signer. `accepted` is true only for an Accept verdict, and
// `reason` is set only when the outcome carries one.
PyObject* do_commit(WriterCore& w, Author author, Schema schema, std::string data, std::vector<Ref> refs) {
  PendingRecord pending;
  pending.author = std::move(author);
  pending.kind = schema_info(schema).kind;
  pending.schema = schema_id(schema);
  pending.data.assign(data.begin(), data.end());
  pending.refs = std::move(refs);
  pending.space = w.rules.space;
  pending.thread = w.rules.space;
  auto signer = w.signers.find(pending.author.id);
  auto outcome = signer == w.signers.end() ? w.log.commit(std::move(pending), w.rules, w.state)
                                           : w.log.commit_signed(std::move(pending), w.rules, w.state, signer->second);
  if (!outcome) {
    PyErr_Format(PyExc_RuntimeError, "commit failed: %s", outcome.error().message().c_str());
    return nullptr;
  }
  CommitInfo info;
  info.id = hex_encode(outcome->id);
  info.accepted = outcome->result == VerdictResult::Accept;
  if (outcome->reason) info.reason = std::string(name_of(*outcome->reason));
  return new_commit_view(std::move(info));
}

}  // namespace quillane::py
