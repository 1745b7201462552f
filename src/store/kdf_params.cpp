#include "store/vault_meta.hpp"

namespace tarnu::store {

Result<KdfParams> read_kdf_params_json(json::Reader& r) { return json::read_record<KdfParams>(r); }

Result<KdfParams> read_kdf_params_text(std::string_view text) { return read_whole_record<KdfParams>(text); }

void write_kdf_params_json(json::CompactWriter& w, const KdfParams& params) { json::write_record(w, params); }

std::string write_kdf_params_json(const KdfParams& params) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, params);
  return out;
}

}  // namespace tarnu::store
