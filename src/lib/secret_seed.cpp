/*
 * Turns a Python value into a 32-byte Ed25519 seed, or sets ValueError and returns nothing. A str
 * is decoded as trimmed hex; bytes and bytearray are copied as they are; any other sequence must
 * hold only ints from 0 to 255. Each non-string path checks first that the value converts and then
 * that it has exactly 32 bytes, so the error text tells a wrong type from a wrong length.
 */
#include "lib/secret_seed.h"

#include <algorithm>
#include <vector>

#include "base/digest.h"
#include "lib/args.h"
#include "lib/text.h"

namespace quillane::py {

std::optional<std::array<std::uint8_t, 32>> secret_seed(const std::string& who, PyObject* value) {
  std::array<std::uint8_t, 32> seed{};
  // A str is also a sequence, so it has to be caught here before the sequence branch would read
  // its characters as items.
  if (PyUnicode_Check(value)) {
    std::string text;
    if (!to_utf8(value, text)) return std::nullopt;
    auto key = hex_decode(trim_unicode_space(text));
    if (!key) {
      raise_value_error(who + ": expected 64 hex characters or 32 bytes");
      return std::nullopt;
    }
    std::copy(key->begin(), key->end(), seed.begin());
    return seed;
  }
  std::vector<std::uint8_t> bytes;
  bool convertible = false;
  if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    const char* data = PyBytes_Check(value) ? PyBytes_AS_STRING(value) : PyByteArray_AS_STRING(value);
    const Py_ssize_t n = PyBytes_Check(value) ? PyBytes_GET_SIZE(value) : PyByteArray_GET_SIZE(value);
    bytes.assign(data, data + n);
    convertible = true;
  } else if (PySequence_Check(value)) {
    // If PySequence_Fast fails, its error is cleared and the value counts as not convertible, so
    // the only error raised is this function's own ValueError.
    PyRef items = PyRef::steal(PySequence_Fast(value, ""));
    if (items) {
      convertible = true;
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
      for (Py_ssize_t i = 0; i < n && convertible; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        // Non-ints map to -1, and an int too big for long also gives -1 with an OverflowError,
        // which is cleared; both fail the 0 to 255 range check.
        const long v = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
        if (PyErr_Occurred()) PyErr_Clear();
        convertible = v >= 0 && v <= 255;
        if (convertible) bytes.push_back(static_cast<std::uint8_t>(v));
      }
    } else {
      PyErr_Clear();
    }
  }
  if (!convertible) {
    raise_value_error(who + ": expected a hex string or bytes");
    return std::nullopt;
  }
  // Reached only when every item converted: a 31-byte bytes value, for example, gives "expected
  // exactly 32 bytes" rather than the type error.
  if (bytes.size() != 32) {
    raise_value_error(who + ": expected exactly 32 bytes");
    return std::nullopt;
  }
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

}  // namespace quillane::py
