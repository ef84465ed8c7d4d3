/*
 * Maps table schemas to their ids and back. Each id is the SHA-256 of the schema name; all of them
 * are computed on first use and cached in a function-local static. A lookup by id scans that array
 * in table order.
 */
#include "record/schemas.h"

namespace quillane {
namespace {

// The ids of the table, computed once.
const std::array<Digest, kSchemaCount>& schema_ids() {
  static const auto ids = [] {
    std::array<Digest, kSchemaCount> out{};
    for (std::size_t i = 0; i < kSchemaCount; ++i) out[i] = schema_id(kSchemas[i].name);
    return out;
  }();
  return ids;
}

}  // namespace

const Digest& schema_id(Schema schema) { return schema_ids()[static_cast<std::size_t>(schema)]; }

std::optional<Schema> schema_for_id(const Digest& id) {
  const auto& ids = schema_ids();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return kSchemas[i].schema;
  return std::nullopt;
}

std::optional<std::string_view> schema_name_for_id(const Digest& id) {
  const auto schema = schema_for_id(id);
  if (!schema) return std::nullopt;
  return schema_info(*schema).name;
}

}  // namespace quillane
