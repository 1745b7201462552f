#include "store/tarnu_file.hpp"

#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {

Result<vault::Snapshot> parse_tarnu_file(std::string_view text) {
  if (text.size() > kMaxTarnuFileBytes) return fail("导入文件超过 32 MiB");
  Result<TarnuFile> file = json::read_document<TarnuFile>(text, &json::read_record<TarnuFile>);
  // The reader's text names keys and positions of a file the user did not
  // write by hand; one plain message serves them better.
  if (!file.ok()) return fail("不是有效 Tarnu JSON；请检查文件格式");
  if (file->format != kTarnuFileFormat || file->version != kTarnuFileVersion) {
    return fail("不支持的 Tarnu 文件版本");
  }
  if (Result<void> valid = vault::validate_snapshot(file->snapshot); !valid) return valid.take_error();
  return std::move(file->snapshot);
}

std::string write_tarnu_file_json_pretty(const TarnuFile& file) {
  std::string out;
  json::PrettyWriter w(out);
  json::write_record(w, file);
  return out;
}

}  // namespace tarnu::store
