/*
 * Obtains an access token for a sync server by one of two routes and hands it to configure_sync as
 * a "server" target at the origin's /api/sync. On the device route, start_server_login records a
 * PaceRecord, and poll_server_login consults it through take_turn before sending and clears it
 * once the target is stored. On the ticket route, connect_cloud_server asks the cloud for an
 * address and a ticket, then trades the ticket at that address. Both routes share post_json and
 * json_body, and wipe a secret from the parsed reply once it has been copied onward.
 */
#include "sync/server_login.hpp"

#include <algorithm>
#include <variant>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_login.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/secret.hpp"
#include "platform/unicode.hpp"
#include "sync/sync_settings.hpp"

#ifndef TARNU_SYNC_KEY_PREFIX
#define TARNU_SYNC_KEY_PREFIX "vsk_"
#endif

namespace tarnu::sync {
namespace {

// Sent with the code request and again with each token request; the grant binds a device code to
// the client it was issued to, so the two must agree.
constexpr const char* kClientId = "varnello-sync";
constexpr const char* kLinkedDeviceName = "官网账户设备";
constexpr const char* kSyncTicketPath = "/api/account/sync-ticket";
constexpr const char* kNoReply = "连接服务器失败";
constexpr const char* kBadDeviceCode = "设备码无效";
constexpr size_t kMaxDeviceCodeBytes = 500;
constexpr size_t kMaxUserCodeBytes = 32;
constexpr size_t kMaxAccessTokenBytes = 8192;
constexpr size_t kMaxTicketBytes = 4096;
constexpr size_t kMinServerTokenBytes = 4;
constexpr size_t kMaxServerTokenBytes = 200;
// Counted in Unicode scalar values, unlike the byte limits above, so that a cut cannot split a
// character.
constexpr size_t kMaxRefusalChars = 500;

// A member that is a JSON text, else nullptr.
json::Value* find_text_member(json::Value& value, std::string_view key) {
  // The pointer leads into `value` itself, which lets callers wipe the text in place; it must not
  // outlive the value.
  json::Value* found = json::find_member(value, key);
  return found != nullptr && found->is_string() ? found : nullptr;
}

// Wipes the text members of a reply that carried a secret.
void wipe_member(json::Value& value, std::string_view key) {
  // A missing or non-text member is left alone, so error paths may call this before knowing
  // whether the secret arrived.
  if (json::Value* text = find_text_member(value, key)) platform::wipe_string(text->as_string());
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t count) {
  size_t pos = 0;
  // next_code_point moves pos past one character. For "设备码" and a count of 2, pos goes 0, 3, 6 and
  // the result is "设备"; shorter text comes back whole.
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken) platform::next_code_point(text, pos);
  return text.substr(0, pos);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each hyphen follows a group: 8 digits put the first at 8, and groups of 4 put the others at
    // 13, 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// A POST of compact JSON without authorisation; none when nothing answered.
std::optional<platform::HttpResponse> post_json(const platform::HttpClient& client, std::string url,
                                                const json::Value& body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::to_compact_text(body);
  platform::HttpSendResult sent = client.send(std::move(request));
  // A response of any status counts as an answer, so callers test the status themselves. Every
  // other outcome of the send becomes none, and each caller supplies its own text for it.
  if (auto* response = std::get_if<platform::HttpResponse>(&sent)) return std::move(*response);
  return std::nullopt;
}

// The reply's body as JSON: the body reader's texts, else `not_json`. The
// body text is wiped once parsed (it may carry a token).
Result<json::Value> json_body(platform::HttpResponse& response, const char* not_json) {
  Result<std::string> body = read_sync_response_body(response);
  if (!body.ok()) return body.take_error();
  Result<json::Value> parsed = json::parse_value(*body);
  // Comes before the parse result is tested, so malformed JSON is wiped too.
  platform::wipe_string(*body);
  if (!parsed.ok()) return fail(not_json);
  return parsed;
}

bool succeeded(const platform::HttpResponse& response) {
  return response.status() >= 200 && response.status() <= 299;
}

bool names_login(const PaceRecord& record, std::string_view origin, std::string_view device_code) {
  // An empty record names no login. Origin and code must both match, since a code has meaning only
  // at the server that issued it.
  return record && record->origin == origin && record->device_code == device_code;
}

// Whether a token request may go now. For the login the record names, only
// once its earliest moment has come, and the next one is then reserved (so
// a racing poll sends nothing); a login without any record (the program
// started again since) is paced from here on; one whose record another
// login has taken goes unpaced rather than displace it.
Result<bool> take_turn(ServerLoginPacing& pacing, const std::string& origin, std::string_view device_code) {
  // Stays true for a login without a record and for one whose record another login has taken; only
  // the named login can be held back.
  bool due = true;
  // The test and the reservation share one hold of the lock. Apart, two polls could both find the
  // moment come and both send.
  Result<void> read = pacing.with_record([&](PaceRecord& record) {
    const platform::SteadyTime now = platform::steady_now();
    if (!record) {
      record.emplace(origin, std::string(device_code), cloud::kDeviceFlowLeastInterval,
                     now + cloud::kDeviceFlowLeastInterval);
    } else if (names_login(record, origin, device_code)) {
      due = now >= record->next_request;
      // Counted from now rather than from the old moment, so a late poll earns no burst. With a 5
      // s interval and a moment of 10 s, a poll at 12 s goes and reserves 17 s; another at 14 s is
      // held back.
      if (due) record->next_request = now + record->interval;
    }
  });
  if (!read.ok()) return read.take_error();
  return due;
}

}  // namespace

ServerLoginStart::~ServerLoginStart() { platform::wipe_string(device_code); }

// Written out because a plain string move may release the old buffer with the replaced code still
// in it; the old code is wiped first.
ServerLoginPace& ServerLoginPace::operator=(ServerLoginPace&& other) noexcept {
  // Without this test a self-move would wipe the code it is meant to keep.
  if (this != &other) {
    platform::wipe_string(device_code);
    origin = std::move(other.origin);
    device_code = std::move(other.device_code);
    interval = other.interval;
    next_request = other.next_request;
  }
  return *this;
}

ServerLoginPace::~ServerLoginPace() { platform::wipe_string(device_code); }

std::string_view server_token_prefix() { return TARNU_SYNC_KEY_PREFIX; }

std::optional<std::string> check_server_user_code(std::optional<std::string_view> code) {
  if (!code || code->size() > kMaxUserCodeBytes) return std::nullopt;
  // Explicit ASCII ranges keep the result independent of the locale and refuse every byte of a
  // non-ASCII UTF-8 character.
  const bool plain = std::all_of(code->begin(), code->end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!plain) return std::nullopt;
  return std::string(*code);
}

std::optional<std::string> check_server_token(std::optional<std::string_view> token) {
  if (!token || token->size() < kMinServerTokenBytes || token->size() > kMaxServerTokenBytes) return std::nullopt;
  if (!token->starts_with(server_token_prefix())) return std::nullopt;
  return std::string(*token);
}

bool is_server_id(std::string_view id) {
  // The length picks the form: 32 is bare digits, 38 is 36 plus two braces, 45 is 36 plus the nine
  // characters of "urn:uuid:". Any other length, zero included, falls to the last test, which
  // accepts 36 alone.
  if (id.size() == 32) return std::all_of(id.begin(), id.end(), is_hex);
  if (id.size() == 38) return id.front() == '{' && id.back() == '}' && is_hyphenated_uuid(id.substr(1, 36));
  // The URN prefix only in lower case.
  if (id.size() == 45) return id.starts_with("urn:uuid:") && is_hyphenated_uuid(id.substr(9));
  return is_hyphenated_uuid(id);
}

Result<ServerLoginStart> start_server_login(std::string_view address, ServerLoginPacing& pacing,
                                            const SyncNetwork& network) {
  // The normalised origin goes into the record and to the page. poll_server_login normalises what
  // it is given in the same way, so names_login compares like with like.
  Result<std::string> origin = normalise_server_url(address);
  if (!origin.ok()) return origin.take_error();
  Result<platform::HttpClient> client = build_sync_http_client(network);
  if (!client.ok()) return client.take_error();

  json::Object request;
  request.insert("client_id", json::Value(kClientId));
  std::optional<platform::HttpResponse> response =
      post_json(*client, *origin + "/api/auth/device/code", json::Value(std::move(request)));
  if (!response) return fail(kNoReply);
  // A refusal's body is never read.
  if (!succeeded(*response)) return fail("服务器授权暂不可用");
  Result<json::Value> reply = json_body(*response, "服务器响应无效");
  if (!reply.ok()) return reply.take_error();

  json::Value* device_code = find_text_member(*reply, "device_code");
  if (device_code == nullptr || device_code->as_string().empty() ||
      device_code->as_string().size() > kMaxDeviceCodeBytes) {
    return fail(kBadDeviceCode);
  }
  json::Value* user_text = find_text_member(*reply, "user_code");
  // An absent or non-text user code becomes none and is refused, while an empty text passes the
  // check.
  std::optional<std::string> user_code =
      check_server_user_code(user_text ? std::optional<std::string_view>(user_text->as_string()) : std::nullopt);
  if (!user_code) {
    wipe_member(*reply, "device_code");
    return fail("显示码无效");
  }

  ServerLoginStart start;
  // Copied out before the reply's own copy is wiped below.
  start.device_code = device_code->as_string();
  start.url = *origin;
  start.user_code = *user_code;
  // The user code holds only "-", digits and letters: nothing to encode.
  start.verification_url = *origin + "/?device=1&user_code=" + *user_code;
  const std::chrono::seconds interval = cloud::device_flow_interval(*reply);
  wipe_member(*reply, "device_code");

  // Displaces the record of any earlier login, whose polls then go unpaced. The first poll is due
  // one interval from now; sooner ones answer pending without a request.
  Result<void> recorded = pacing.with_record([&](PaceRecord& record) {
    record.emplace(*origin, start.device_code, interval, platform::steady_now() + interval);
  });
  if (!recorded.ok()) return recorded.take_error();
  return start;
}

Result<ServerLoginStart> start_server_login_in_browser(std::string_view address, ServerLoginPacing& pacing,
                                                       const OpenBrowser& open_browser, const SyncNetwork& network) {
  Result<ServerLoginStart> started = start_server_login(address, pacing, network);
  if (!started.ok()) return started;
  // Without the device code the page cannot poll: the user starts again.
  if (!open_browser || !open_browser(started->verification_url)) return fail("无法打开系统浏览器");
  return started;
}

Result<json::Value> poll_server_login(store::VaultSession& session, ServerLoginPacing& pacing,
                                      std::string_view address, std::string_view device_code, bool automatic,
                                      const SyncNetwork& network) {
  // Tested ahead of everything else, so a locked vault ends the poll with no token request sent
  // and no turn used.
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked.take_error();
  Result<std::string> origin = normalise_server_url(address);
  if (!origin.ok()) return origin.take_error();
  if (device_code.empty() || device_code.size() > kMaxDeviceCodeBytes) return fail(kBadDeviceCode);
  Result<platform::HttpClient> client = build_sync_http_client(network);
  if (!client.ok()) return client.take_error();
  // Taken after the checks that can fail locally, so a bad address costs no turn. From here the
  // turn is spent even if the request fails, and the next poll waits out the interval.
  Result<bool> due = take_turn(pacing, *origin, device_code);
  if (!due.ok()) return due.take_error();
  if (!*due) return cloud::pending_answer();  // ahead of the server's pace: nothing sent

  json::Object request;
  request.insert("client_id", json::Value(kClientId));
  request.insert("device_code", json::Value(device_code));
  request.insert("grant_type", json::Value(cloud::kDeviceCodeGrant));
  json::Value body(std::move(request));
  std::optional<platform::HttpResponse> response = post_json(*client, *origin + "/api/auth/device/token", body);
  wipe_member(body, "device_code");
  if (!response) return fail(kNoReply);
  // Parsed before the status is looked at, because the grant reports "still waiting" as an error
  // reply whose body holds the code.
  Result<json::Value> reply = json_body(*response, "授权响应无效");
  if (!reply.ok()) return reply.take_error();

  if (!succeeded(*response)) {
    const json::Value* error = json::find_member(*reply, "error");
    const std::string code = error != nullptr && error->is_string() ? error->as_string() : std::string();
    if (code == "slow_down") {
      Result<void> slowed = pacing.with_record([&](PaceRecord& record) {
        // The lock was free during the request, so another start may have replaced the record; its
        // pace must not be changed by this reply.
        if (!names_login(record, *origin, device_code)) return;
        record->interval = cloud::slowed_down_interval(record->interval);
        // take_turn has already reserved a moment by the old interval, so the step is added to
        // that. With interval and step both 5 s, a poll sent at 100 s had reserved 105 s and now
        // waits until 110 s.
        record->next_request += cloud::kDeviceFlowSlowDownStep;
      });
      if (!slowed.ok()) return slowed.take_error();
      return cloud::pending_answer();
    }
    if (code == "authorization_pending") return cloud::pending_answer();
    // Any other code ends the login, as does a refusal with no text "error", which was read as the
    // empty string above.
    return fail("授权已过期或被拒绝，请重新连接");
  }

  json::Value* token = find_text_member(*reply, "access_token");
  if (token == nullptr || token->as_string().empty() || token->as_string().size() > kMaxAccessTokenBytes) {
    wipe_member(*reply, "access_token");
    return fail("授权会话缺失");
  }
  // The target takes its copy of the token first; the reply's copy is wiped on the next line.
  Config target("server", *origin + "/api/sync", "", token->as_string(), automatic);
  platform::wipe_string(token->as_string());
  Result<SyncStatus> configured = configure_sync(session, std::move(target));
  // Leaving here keeps the pace record, so a further poll of this login is still paced.
  if (!configured.ok()) return configured.take_error();
  // The target is stored whatever becomes of the record: one the lock kept
  // is replaced by the next start.
  (void)pacing.with_record([&](PaceRecord& record) {
    if (names_login(record, *origin, device_code)) record.reset();
  });

  json::Object answer;
  answer.insert("pending", json::Value(false));
  answer.insert("status", sync_status_to_value(*configured));
  return json::Value(std::move(answer));
}

// Works in two exchanges: the cloud answers `id` with a server address and a ticket, and that
// server answers the ticket with a sync token. Until the ticket is copied into the second request,
// each early exit after the cloud's reply wipes it there.
Result<SyncStatus> connect_cloud_server(store::VaultSession& session, std::string_view id,
                                        const SyncNetwork& network) {
  if (!is_server_id(id)) return fail("服务器标识无效");
  json::Object ask;
  ask.insert("id", json::Value(id));  // as the page gave it, not reformatted
  Result<json::Value> ticket_reply =
      cloud::proxy_cloud_request(session, kSyncTicketPath, json::Value(std::move(ask)));
  if (!ticket_reply.ok()) return ticket_reply.take_error();

  const json::Value* url = find_text_member(*ticket_reply, "url");
  if (url == nullptr) {
    wipe_member(*ticket_reply, "ticket");
    return fail("服务器地址缺失");
  }
  Result<std::string> origin = normalise_server_url(url->as_string());
  if (!origin.ok()) {
    wipe_member(*ticket_reply, "ticket");
    return origin.take_error();
  }
  json::Value* ticket = find_text_member(*ticket_reply, "ticket");
  if (ticket == nullptr || ticket->as_string().size() > kMaxTicketBytes) {
    wipe_member(*ticket_reply, "ticket");
    return fail("连接授权缺失");
  }
  Result<platform::HttpClient> client = build_sync_http_client(network);
  if (!client.ok()) {
    wipe_member(*ticket_reply, "ticket");
    return client.take_error();
  }

  json::Object exchange;
  exchange.insert("name", json::Value(kLinkedDeviceName));
  exchange.insert("ticket", json::Value(ticket->as_string()));
  platform::wipe_string(ticket->as_string());
  json::Value body(std::move(exchange));
  std::optional<platform::HttpResponse> response = post_json(*client, *origin + "/api/sync/connect", body);
  // The request's JSON holds the second copy of the ticket, wiped whether or not the server
  // answered.
  wipe_member(body, "ticket");
  if (!response) return fail("个人服务器连接失败");
  // Read ahead of the status test because a refusal's body may hold the message shown to the user.
  Result<json::Value> reply = json_body(*response, "个人服务器响应无效");
  if (!reply.ok()) return reply.take_error();

  if (!succeeded(*response)) {
    // The server's own words, bounded as a cloud refusal is.
    if (const json::Value* message = find_text_member(*reply, "message")) {
      // At 500 characters, a message in Chinese at three bytes each may still run to 1500 bytes.
      return fail(first_chars(message->as_string(), kMaxRefusalChars));
    }
    return fail("个人服务器拒绝连接，请在服务器设置中重新关联官网账户");
  }
  json::Value* token_text = find_text_member(*reply, "token");
  std::optional<std::string> token =
      check_server_token(token_text ? std::optional<std::string_view>(token_text->as_string()) : std::nullopt);
  // check_server_token returned a copy, so the reply can be wiped before the outcome is tested,
  // which covers a refused token as well.
  wipe_member(*reply, "token");
  if (!token) return fail("同步授权无效");
  Config target("server", *origin + "/api/sync", "", std::move(*token), true);
  // A moved-from string has unspecified contents and may still hold the token.
  platform::wipe_string(*token);
  return configure_sync(session, std::move(target));
}

}  // namespace tarnu::sync

TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::ServerLoginStart);
