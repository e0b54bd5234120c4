#include "quor/inference/schema/response_schema.h"

#include "quor/core/exceptions.h"

namespace quor::inference {

core::Value ResponseSchema::value(std::shared_ptr<ResponseSchema> schema) {
  return core::Value::object(std::move(schema), "ResponseSchema");
}

ResponseSchemaPtr response_schema_from_value(const core::Value& value) {
  if (value.is_none()) return nullptr;
  if (auto schema = value.as<ResponseSchema>()) return schema;
  if (value.is_mapping()) {
    auto schema = std::make_shared<ResponseSchema>();
    schema->name = "response";
    schema->json_schema = value.to_json();
    return schema;
  }
  throw core::TypeError("response_schema must be a ResponseSchema or a JSON schema mapping, not " +
                        value.type_name());
}

}  // namespace quor::inference
