// Turning raw JSON texts and byte strings into generic values.
#include "framework/executor/data.hpp"

#include "framework/jsonvalue/reader.hpp"

namespace vossel::framework::executor {

Data ParseIfRaw(Data data, bool bytes_too) {
  const std::string* text = nullptr;
  if (const RawJSON* raw = std::get_if<RawJSON>(&data)) text = &raw->text;
  if (const Bytes* b = std::get_if<Bytes>(&data); b && bytes_too) text = &b->bytes;
  if (text == nullptr) return data;
  auto parsed = jsonvalue::Parse(*text);
  if (!parsed.ok()) return data;
  return Data(std::move(parsed).value());
}

}  // namespace vossel::framework::executor
