// The remote sync file: a GET with its entity tag and a PUT under an
// If-Match (or If-None-Match "*") precondition, to a WebDAV file (Basic
// authorisation) or a self-hosted server's sync endpoint (bearer token).
// Each outcome is absent, a result or one fixed text; nothing is retried
// but a GET answered with a weak tag, and no redirect is followed. Bodies
// are bounded to 128 MiB. Blocking; a client may be shared, a call belongs
// to its thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/result.hpp"
#include "sync/sync_records.hpp"

namespace tarnu::sync {

inline constexpr size_t kMaxSyncBodyBytes = 134217728;

// What a build or a test may set about the client.
struct SyncNetwork {
  // Bounds each request as a whole: connecting, sending and the reply.
  std::chrono::milliseconds timeout{40000};
  // A PEM file of trusted authorities; empty: the system's.
  std::string ca_file;
};

struct RemoteFile {
  std::string text;
  std::string etag;  // byte for byte, quotes included
};

// "同步网络不可用" when the HTTP library cannot be set up.
Result<platform::HttpClient> build_sync_http_client(const SyncNetwork& network = {});

// Apache's mod_dav tags a file changed within the last second weakly (it
// could change again within that second) and strongly after it, so a GET
// right after any upload, this device's or another's, gets a weak tag.
inline constexpr std::chrono::milliseconds kWeakTagSettles{1200};

// None for a 404; "连接失败，稍后自动重试" without any reply;
// "服务器登录已过期，请重新连接" for a server's 401; "WebDAV 返回 N" for any
// other status outside 2xx; "WebDAV 未提供强 ETag，无法保护并发修改" before the
// body is read; then read_sync_response_body's texts. A 2xx with a weak
// tag is asked once more `weak_tag_settles` after the first GET was sent,
// and refused only when the tag is still weak; a reply without a tag, or
// with one neither weak nor strong, is refused at once.
Result<std::optional<RemoteFile>> fetch_remote_file(const platform::HttpClient& client, const Config& config,
                                                    std::chrono::milliseconds weak_tag_settles = kWeakTagSettles);

// A PUT without any reply: it may or may not have reached the server.
inline constexpr const char* kUploadUnconfirmed = "上传未确认，稍后自动重试";

// "上传未确认，稍后自动重试" (kUploadUnconfirmed) without any reply; "远端又有更新，请重试同步" for 412;
// for a WebDAV target's 409 (the folder is missing)
// "WebDAV 文件夹不存在，请先在服务器上创建该文件夹"; "WebDAV 上传返回 N" for
// any other status outside 2xx.
Result<void> upload_remote_file(const platform::HttpClient& client, const Config& config, std::string text,
                                const std::optional<std::string>& etag);

// Whether a WebDAV server honours what the uploads rely on, tried on a
// probe file beside the sync file (its address + ".check-" + `device`, the
// probe id this device keeps in its State), never on the sync file: a
// PUT with If-Match "never-matches" must answer 412, a PUT with
// If-None-Match "*" must create it (2xx), the same again must answer 412,
// and a GET must answer 2xx with a strong tag. The probe is deleted before
// (a leftover of this device's check cut short) and afterwards whatever
// happened (a failed DELETE is not reported); another device's probe is
// another file, never touched. "WebDAV 服务器忽略条件写入，无法保护并发修改" when a precondition
// is ignored; "WebDAV 未提供强 ETag，无法保护并发修改"; else the PUT texts of
// upload_remote_file and the GET texts of fetch_remote_file. The probe's
// body is a fixed text: nothing of the vault is sent.
Result<void> check_conditional_writes(const platform::HttpClient& client, const Config& config,
                                      std::string_view device);
// A new probe id: 16 random lower-case hex digits.
std::string new_probe_id();

// "同步文件过大" for a declared length over the limit (nothing read) or a
// body past it; "同步下载失败" when the body breaks off; "远端文件编码无效"
// for bytes that are not UTF-8.
Result<std::string> read_sync_response_body(platform::HttpResponse& response);

// The ETag rule: visible ASCII and tabs, quoted at both ends (a weak tag,
// W/"…", is therefore refused; a lone quote passes).
bool is_strong_etag(std::string_view tag);

}  // namespace tarnu::sync
