#include "store/vault_meta.hpp"

namespace tarnu::store {

Result<KdfParams> read_kdf_params_json(json::Reader& r) { return json::read_record<KdfParams>(r); }

Result<KdfParams> read_kdf_params_text(std::string_view text) {
  json::Reader r(text);
  Result<KdfParams> params = read_kdf_params_json(r);
  if (!params.ok()) return params;
  if (Result<void> end = r.expect_end(); !end.ok()) return end.take_error();
  return params;
}

void write_kdf_params_json(json::CompactWriter& w, const KdfParams& params) { json::write_record(w, params); }

std::string write_kdf_params_json(const KdfParams& params) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, params);
  return out;
}

}  // namespace tarnu::store
