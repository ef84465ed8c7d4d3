// The module entry: multi-phase initialisation of `quillane`.
#include "lib/boxed.h"
#include "lib/functions.h"
#include "lib/views.h"
#include "record/schemas.h"

namespace quillane::py {
namespace {

// Published as the module's __version__ string.
constexpr const char* kVersion = "0.11.0";

bool add_function(PyObject* module, PyMethodDef* def) {
  // PyCMethod_New binds def to the module as its self and takes the module's name as the
  // function's __module__.
  PyRef name = PyRef::steal(PyModule_GetNameObject(module));
  if (!name) return false;
  PyRef function = PyRef::steal(PyCMethod_New(def, module, name.get(), nullptr));
  // PyModule_AddObjectRef adds its own reference, so the local references in function and name are
  // dropped on return either way.
  return function && PyModule_AddObjectRef(module, def->ml_name, function.get()) == 0;
}

// SCHEMAS: the names of the schema table, in table order, as a tuple.
bool add_schema_names(PyObject* module) {
  PyRef names = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(kSchemaCount)));
  if (!names) return false;
  for (std::size_t i = 0; i < kSchemaCount; ++i) {
    PyObject* name = to_str(kSchemas[i].name);
    if (name == nullptr) return false;
    // PyTuple_SET_ITEM takes over the new str's reference; if a later name fails, names releases
    // the partly filled tuple.
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
  }
  return PyModule_AddObjectRef(module, "SCHEMAS", names.get()) == 0;
}

// Adds the attributes in their published order; the first failure stops.
int exec_module(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", kVersion) != 0) return -1;
  if (!add_schema_names(module)) return -1;
  if (!add_function(module, &validate_def)) return -1;
  if (!add_function(module, &read_def)) return -1;
  if (!add_function(module, &default_rules_def)) return -1;
  if (!add_function(module, &manifest_hash_def)) return -1;
  if (!add_function(module, &public_key_def)) return -1;
  if (!add_report_type(module)) return -1;
  if (!add_receipt_type(module)) return -1;
  if (!add_record_type(module)) return -1;
  if (!add_writer_type(module)) return -1;
  if (!add_commit_type(module)) return -1;
  return 0;
}

// The exec slot makes Python run exec_module on the module object it has created.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// m_size 0: the module keeps no per-module state, and its docstring is empty.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quillane",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quillane::py

// Returns the definition rather than a module, which is multi-phase initialisation: Python creates
// the module and then runs the exec slot.
PyMODINIT_FUNC PyInit_quillane(void) { return PyModuleDef_Init(&quillane::py::module_def); }
