/*
 * Prepares the local model in stages: settings check, runtime archive download and installation,
 * runtime start, model lookup, and a streamed pull when the model is not listed. A failing stage
 * returns its error at once and the later ones do not run. A runtime program already found or a
 * model already listed skips its download, so a call repeated after a failure does not redo those
 * finished parts. Archive and pull progress both go through emit, which accepts an empty sink.
 */
#include "ai/local_model_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ai/ai_config_check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/verified_download.hpp"
#include "platform/zip_extract.hpp"

namespace tarnu::ai {
namespace {

namespace fs = std::filesystem;

// One progress event per MiB of the archive.
constexpr size_t kDownloadBuffer = 1048576;
// The limit counts the newline: 16,383 bytes plus a newline pass, one byte more is refused. A last
// line without a newline may use the full 16,384 bytes.
constexpr size_t kMaxPullLine = 16384;

constexpr const char* kCannotCreateDataDir = "无法创建运行时目录";
constexpr const char* kCannotClearUnpacking = "无法清理上次未完成的解压";
constexpr const char* kCannotCreateUnpacking = "无法创建运行时解压目录";
constexpr const char* kProgramMissing = "运行时缺少可执行文件";
constexpr const char* kCannotClearOld = "无法清理旧运行时";
constexpr const char* kCannotInstall = "运行时安装失败";
constexpr const char* kPullUnreachable = "模型下载连接失败，可以稍后重试";
constexpr const char* kPullRefused = "本地运行时无法下载默认模型";
constexpr const char* kPullInterrupted = "模型下载中断，可以继续重试";
constexpr const char* kPullLineTooLong = "模型下载响应过长";
constexpr const char* kPullLineInvalid = "模型下载响应无效";
constexpr const char* kPullFailed = "默认模型下载失败，请检查网络后重试";
constexpr const char* kPullIncomplete = "默认模型下载未完成，请重试";

platform::ZipTexts runtime_zip_texts() {
  // These fill ZipTexts by position, so their order must follow the order of its fields.
  return platform::ZipTexts{
      "无法读取运行时",
      "运行时压缩包无效",
      "运行时压缩包损坏",
      "运行时压缩包含非法路径",
      "运行时压缩包不可包含符号链接",
      "运行时解压超过容量限制",
      "运行时解压失败",
  };
}

// The archive's size is not known ahead, so it is never resumed: the
// texts of a range and of an early end are never answered.
const platform::DownloadTexts& runtime_download_texts() {
  static const platform::DownloadTexts texts{
      .no_client = "无法创建下载连接",
      .cannot_create = "无法写入运行时文件",
      .unreachable = "无法下载本地运行时，请检查网络后重试",
      .refused = "运行时下载失败",
      .bad_range = "运行时下载失败",
      .too_large = "运行时下载超过限制",
      .interrupted = "运行时下载中断，请重试",
      .incomplete = "运行时下载中断，请重试",
      .write_failed = "运行时写入失败，请检查剩余空间",
      .save_failed = "运行时文件保存失败",
      .digest_mismatch = "运行时校验失败，未安装或执行下载内容",
  };
  return texts;
}

void emit(const ProgressSink& progress, std::string_view stage, uint64_t completed, uint64_t total) {
  if (progress) progress(ProgressUpdate{std::string(stage), completed, total});
}

}  // namespace

Result<void> download_runtime_archive(const std::string& part, const ProgressSink& progress,
                                      const RuntimeSettings& settings) {
  platform::VerifiedDownload download;
  download.url = settings.archive_url;
  download.sha256 = settings.archive_sha256;
  download.max_bytes = settings.max_archive_bytes;
  download.connection.connect_timeout = settings.download_connect_timeout;
  download.connection.total_timeout = settings.download_timeout;
  download.connection.max_redirects = 10;
  download.connection.ca_file = settings.download_ca_file;
  download.piece = kDownloadBuffer;
  platform::DownloadProgress counted;
  // Without a sink, counted stays empty. The lambda borrows progress by reference, which suffices
  // because counted is used only during this call.
  if (progress)
    counted = [&progress](uint64_t received, uint64_t total) { emit(progress, kDownloadStage, received, total); };
  return platform::download_verified(download, part, counted, runtime_download_texts());
}

namespace {

// The new tree is completed and checked under its ".unpacking" name before the old runtime is
// touched, so a failed download or unpacking leaves the old directory as it was. What such a
// failure leaves behind is cleared or overwritten by the next run.
Result<void> install_runtime(const std::string& data_dir, const ProgressSink& progress,
                             const RuntimeSettings& settings) {
  if (settings.archive_url.empty() || settings.archive_sha256.empty()) {
    return fail(no_verified_download_text(settings.system_program));
  }
  if (!platform::make_private_directories(data_dir)) return fail(kCannotCreateDataDir);
  const std::string part = data_dir + "/" + std::string(kArchivePartName);
  const std::string runtime_dir = data_dir + "/" + settings.runtime_dir_name;
  const std::string unpacking = runtime_dir + ".unpacking";

  if (Result<void> downloaded = download_runtime_archive(part, progress, settings); !downloaded.ok()) {
    return downloaded;
  }

  if (!platform::remove_tree(unpacking)) return fail(kCannotClearUnpacking);
  // mkdir fails on an existing path, which is why leftovers are removed first. Mode 0700 keeps
  // other users out until unpacking is complete.
  if (::mkdir(unpacking.c_str(), 0700) != 0) return fail(kCannotCreateUnpacking);
  emit(progress, kUnpackStage, 0, 0);
  if (Result<void> unpacked =
          platform::extract_zip(part, unpacking, settings.max_unpacked_bytes, runtime_zip_texts());
      !unpacked.ok()) {
    return unpacked;
  }
  const std::string program = unpacking + "/" + settings.program_name;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the program's place is refused along with a
  // directory.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kProgramMissing);
  if (::chmod(program.c_str(), 0755) != 0) return fail(kProgramMissing);
  // The unpacked tree is readable like any installed program.
  ::chmod(unpacking.c_str(), 0755);

  // rename cannot replace a directory that still has entries, so the old tree must go first. Both
  // names share data_dir as parent, so nothing is copied.
  if (!platform::remove_tree(runtime_dir)) return fail(kCannotClearOld);
  if (::rename(unpacking.c_str(), runtime_dir.c_str()) != 0) return fail(kCannotInstall);
  ::unlink(part.c_str());
  return {};
}

// Success means only that the stream ended without a refused line; install_local_model therefore
// asks for the model list again afterwards.
Result<void> pull_model(const std::string& model, const ProgressSink& progress, const RuntimeSettings& settings) {
  Result<platform::HttpClient> client = build_model_http_client(settings.pull_timeout, settings.model, true);
  if (!client.ok()) return client.take_error();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::string(kLocalRuntimeBase) + "/api/pull";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = R"({"model":)";
  json::append_string(request.body, model);
  request.body += R"(,"stream":true})";
  platform::HttpSendResult sent = client->send(std::move(request));
  auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr) return fail(kPullUnreachable);
  if (response->status() < 200 || response->status() > 299) return fail(kPullRefused);

  std::string pending;
  bool at_end = false;
  // Each pass handles one complete line or reads more. With {"status":"a"} and a newline followed
  // by {"sta in pending, the newline is at index 14: 14 bytes are parsed, 15 erased, and the 5
  // left wait for the next read.
  while (true) {
    size_t newline = pending.find('\n');
    if (newline == std::string::npos) {
      if (pending.size() > kMaxPullLine) return fail(kPullLineTooLong);
      if (at_end) {
        // A last line without its newline still counts.
        if (pending.empty()) return {};
        Result<ProgressUpdate> update = pull_line_progress(pending);
        if (!update.ok()) return update.take_error();
        emit(progress, update->stage, update->completed, update->total);
        return {};
      }
      Result<size_t> read = response->read(pending, kMaxPullLine + 1);
      if (!read.ok()) return fail(kPullInterrupted);
      // The end is only noted here; the next pass still has to handle whatever is left in pending.
      at_end = *read == 0;
      continue;
    }
    if (newline + 1 > kMaxPullLine) return fail(kPullLineTooLong);
    Result<ProgressUpdate> update = pull_line_progress(std::string_view(pending).substr(0, newline));
    if (!update.ok()) return update.take_error();
    emit(progress, update->stage, update->completed, update->total);
    // Erased only after parsing, because the parsed view points into pending.
    pending.erase(0, newline + 1);
  }
}

// A missing key, or a value that is not an unsigned integer, counts as 0, so a line without counts
// reports 0 of 0.
uint64_t count_of(const json::Object& line, std::string_view key) {
  const json::Value* value = line.find(key);
  return value != nullptr && value->is_u64() ? value->as_u64() : 0;
}

}  // namespace

std::string no_verified_download_text(std::string_view system_program) {
  return "未找到 " + std::string(system_program) + "，此版本未配置可校验的下载；请先自行安装后重试";
}

Result<ProgressUpdate> pull_line_progress(std::string_view line) {
  Result<json::Value> value = json::parse_value(line);
  if (!value.ok()) return fail(kPullLineInvalid);
  ProgressUpdate update{std::string(kPullStage), 0, 0};
  // Valid JSON that is not an object, such as [], is reported as the general pull stage with zero
  // counts rather than refused.
  if (!value->is_object()) return update;
  const json::Object& object = value->as_object();
  // Checked before the status, so a line carrying both fails the pull. An error that is not a
  // text, such as null, is ignored.
  if (const json::Value* error = object.find("error"); error != nullptr && error->is_string()) {
    return fail(kPullFailed);
  }
  if (const json::Value* status = object.find("status"); status != nullptr && status->is_string()) {
    update.stage = status->as_string();
  }
  update.completed = count_of(object, "completed");
  update.total = count_of(object, "total");
  return update;
}

Result<void> install_local_model(RuntimeProcess& runtime, const std::string& data_dir, const std::string& model,
                                 const ProgressSink& progress, const RuntimeSettings& settings) {
  AiConfig config = default_ai_config();
  config.model = model;
  // Only the model differs from the default settings, so this admits just the two supported local
  // models, before anything is downloaded or started.
  if (Result<void> valid = validate_ai_config(config); !valid.ok()) return valid;

  if (!runtime_program(data_dir, settings)) {
    if (Result<void> installed = install_runtime(data_dir, progress, settings); !installed.ok()) return installed;
  }

  emit(progress, kStartingStage, 0, 0);
  if (Result<void> started = ensure_local_runtime(runtime, data_dir, settings); !started.ok()) return started;

  Result<bool> listed = check_model_available(config, settings.model);
  if (!listed.ok()) return listed.take_error();
  // The list decides, not the pull's outcome: a stream that ended quietly without the model
  // appearing is answered as incomplete.
  if (!*listed) {
    if (Result<void> pulled = pull_model(model, progress, settings); !pulled.ok()) return pulled;
    listed = check_model_available(config, settings.model);
    if (!listed.ok()) return listed.take_error();
    if (!*listed) return fail(kPullIncomplete);
  }
  emit(progress, kModelReadyStage, 1, 1);
  return {};
}

}  // namespace tarnu::ai
