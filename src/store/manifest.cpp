#include "store/manifest.hpp"

namespace tarnu::store {

Result<Manifest> read_manifest_bytes(std::span<const uint8_t> bytes) {
  return read_whole_record<Manifest>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_manifest_json(std::string& out, const Manifest& manifest) {
  json::CompactWriter w(out);
  json::write_record(w, manifest);
}

}  // namespace tarnu::store
