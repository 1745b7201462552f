#include "store/vault_meta.hpp"

namespace tarnu::store {

Result<VaultMeta> read_vault_meta_json(json::Reader& r) { return json::read_record<VaultMeta>(r); }

Result<VaultMeta> read_vault_meta_text(std::string_view text) { return read_whole_record<VaultMeta>(text); }

Result<VaultMeta> vault_meta_from_value(json::Value&& v) { return json::record_from_value<VaultMeta>(std::move(v)); }

void write_vault_meta_json(json::CompactWriter& w, const VaultMeta& meta) { json::write_record(w, meta); }

std::string write_vault_meta_json(const VaultMeta& meta) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, meta);
  return out;
}

}  // namespace tarnu::store
