#include "store/manifest.hpp"

namespace tarnu::store {

Result<Manifest> read_manifest_bytes(std::span<const uint8_t> bytes) {
  json::Reader r(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  Result<Manifest> manifest = json::read_record<Manifest>(r);
  if (!manifest.ok()) return manifest;
  if (Result<void> end = r.expect_end(); !end.ok()) return end.take_error();
  return manifest;
}

void write_manifest_json(std::string& out, const Manifest& manifest) {
  json::CompactWriter w(out);
  json::write_record(w, manifest);
}

}  // namespace tarnu::store
