// Import and export commands: the preview of a plain vault file against
// the stored vault, and the two asynchronous commands that read a file the
// user picks and write a text where the user points. Files are parsed
// before the vault lock is taken, so a large or broken file holds up no
// other vault operation.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "json/writer.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/unicode.hpp"
#include "store/tarnu_file.hpp"

namespace tarnu::commands {
namespace {

constexpr size_t kMaxFileBytes = 134217728;  // 128 MiB

// A stored relation's (sourceId, type, targetId), each part length-prefixed
// so that no two different triples meet in one key.
std::string relation_triple(const domain::Relation& r) {
  std::string key;
  for (const std::string* part : {&r.source_id, &r.type, &r.target_id}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

struct ImportPreview {
  uint64_t transactions = 0, entities = 0, relations = 0, events = 0;
  uint64_t duplicate_entities = 0, duplicate_relations = 0, duplicate_events = 0;
};

ImportPreview preview_import(const vault::Snapshot& stored, const vault::Snapshot& file) {
  platform::FlatIdSet entity_ids, relation_ids, event_ids, triples;
  std::vector<std::string> stored_triples;
  stored_triples.reserve(stored.relations.size());
  for (const domain::Entity& e : stored.entities) entity_ids.insert(e.id);
  for (const domain::Relation& r : stored.relations) {
    relation_ids.insert(r.id);
    stored_triples.push_back(relation_triple(r));
  }
  for (const std::string& t : stored_triples) triples.insert(t);
  for (const domain::Event& e : stored.events) event_ids.insert(e.id);

  ImportPreview p;
  p.transactions = file.transactions.size();
  p.entities = file.entities.size();
  p.relations = file.relations.size();
  p.events = file.events.size();
  for (const domain::Entity& e : file.entities) p.duplicate_entities += entity_ids.contains(e.id) ? 1 : 0;
  for (const domain::Relation& r : file.relations) {
    bool duplicate = relation_ids.contains(r.id) || triples.contains(relation_triple(r));
    p.duplicate_relations += duplicate ? 1 : 0;
  }
  for (const domain::Event& e : file.events) p.duplicate_events += event_ids.contains(e.id) ? 1 : 0;
  return p;
}

std::string write_import_preview_json(const ImportPreview& p) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_object();
  const std::pair<const char*, uint64_t> members[] = {
      {"transactionCount", p.transactions},
      {"entityCount", p.entities},
      {"relationCount", p.relations},
      {"eventCount", p.events},
      {"duplicateEntityCount", p.duplicate_entities},
      {"duplicateRelationCount", p.duplicate_relations},
      {"duplicateEventCount", p.duplicate_events},
  };
  for (const auto& [key, count] : members) {
    w.key(key);
    w.u64(count);
  }
  w.end_object();
  return out;
}

// Well-formed UTF-8 throughout (a U+FFFD that the text itself holds is fine).
bool is_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    if (platform::next_code_point(text, pos) == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Reads at most `limit` bytes; false on a read error.
bool read_up_to(int fd, size_t limit, std::string& out) {
  char chunk[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - out.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

Answer read_import_file_task(FileDialogs* dialogs) {
  std::optional<std::string> path;
  if (dialogs != nullptr) path = dialogs->pick_file_to_open(FileFilter{"JSON", "json"});
  if (!path) return null_answer();
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("无法读取所选文件");
  std::string text;
  // One byte beyond the limit tells a file that is too large.
  bool read = read_up_to(fd, kMaxFileBytes + 1, text);
  ::close(fd);
  if (!read || !is_utf8(text)) return fail("文件不是 UTF-8 JSON");
  if (text.size() > kMaxFileBytes) return fail("文件超过容量限制");
  std::string out;
  json::append_string(out, text);
  return out;
}

Answer save_export_file_task(FileDialogs* dialogs, const std::string& filename, std::string_view payload) {
  FileFilter filter = ends_with(filename, ".csv") ? FileFilter{"csv", "csv"} : FileFilter{"json", "json"};
  std::optional<std::string> path;
  if (dialogs != nullptr) path = dialogs->pick_file_to_save(filter, filename);
  if (!path) return std::string("false");
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("无法写入所选文件");
  while (!payload.empty()) {
    ssize_t n = ::write(fd, payload.data(), payload.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("导出写入失败");
    }
    payload.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("导出保存失败");
  }
  ::close(fd);
  return std::string("true");
}

}  // namespace

Answer preview_tarnu_json(CommandHost& host, ArgReader& args) {
  Result<std::string> text = args.text("text");
  if (!text.ok()) return text.take_error();
  Result<vault::Snapshot> file = store::parse_tarnu_file(*text);
  if (!file.ok()) return file.take_error();
  return with_snapshot(host, [&](const vault::Snapshot& stored) -> Answer {
    return write_import_preview_json(preview_import(stored, *file));
  });
}

Answer read_import_file(CommandHost& host, ArgReader&) { return read_import_file_task(host.ports.dialogs); }

Answer save_export_file(CommandHost& host, ArgReader& args) {
  Result<std::string> filename = args.text("filename");
  if (!filename.ok()) return filename.take_error();
  Result<std::string> payload = args.text("payload");
  if (!payload.ok()) return payload.take_error();
  // Checked before any dialog is shown.
  bool name_ok = (ends_with(*filename, ".json") || ends_with(*filename, ".csv")) &&
                 filename->find_first_of("/\\") == std::string::npos;
  if (payload->size() > kMaxFileBytes || !name_ok) return fail("导出文件无效");
  return save_export_file_task(host.ports.dialogs, *filename, *payload);
}

}  // namespace tarnu::commands
