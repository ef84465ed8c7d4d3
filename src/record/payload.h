// Decoding a payload by its schema, and the value tree of any payload.
#pragma once

#include <optional>
#include <string_view>

#include "base/digest.h"
#include "base/json_value.h"
#include "base/result.h"
#include "record/schemas.h"

namespace quillane {

// Decodes `bytes` as the structure of the schema; nothing for a schema id
// that names no table schema.
std::optional<Result<Payload>> decode_payload(const Digest& schema, std::string_view bytes);

Json payload_json(const Payload& payload);

}  // namespace quillane
