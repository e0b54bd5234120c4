// A record type the model's answer must follow: its JSON schema, sent to the
// provider as structured-output constraint, and an optional validator that
// turns the parsed answer into the caller's record value (raising
// ValidationError when it does not fit).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "quor/core/value.h"

namespace quor::inference {

struct ResponseSchema {
  std::string name;         // e.g. "AudioTranscripts"
  core::Json json_schema;   // a JSON Schema object
  std::function<core::Value(const core::Value&)> validate;  // may be empty

  // The Value form stored under "response_schema" (type name "ResponseSchema").
  static core::Value value(std::shared_ptr<ResponseSchema> schema);
};

using ResponseSchemaPtr = std::shared_ptr<ResponseSchema>;

// The schema a config value holds: a ResponseSchema object, or a mapping that
// is a JSON schema itself (named "response"). TypeError for anything else.
ResponseSchemaPtr response_schema_from_value(const core::Value& value);

}  // namespace quor::inference
