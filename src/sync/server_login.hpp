// A self-hosted sync server becomes the sync target without the user seeing
// its token: by the device authorization grant at the server (client
// "varnello-sync"; start, then polls at the server's pace) or by a one-time
// ticket from the cloud account exchanged at one of the account's personal
// servers. Both end in configure_sync with a target of kind "server".
// Requests block the calling thread; the operations that take a
// VaultSession expect the caller to hold the vault mutex for their whole
// run, network included. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"
#include "platform/steady_clock.hpp"
#include "store/vault_session.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::sync {

// What a start answers the page, which gives the origin and the device code
// back with each poll. Keys in ascending order, as the page reads them.
struct ServerLoginStart {
  std::string device_code;
  std::string url;  // the server's origin
  std::string user_code;
  std::string verification_url;
  ServerLoginStart() = default;
  ServerLoginStart(const ServerLoginStart&) = default;
  ServerLoginStart(ServerLoginStart&&) noexcept = default;
  ServerLoginStart& operator=(const ServerLoginStart&) = default;
  ServerLoginStart& operator=(ServerLoginStart&&) noexcept = default;
  ~ServerLoginStart();
};

constexpr auto json_record_of(json::RecordTag<ServerLoginStart>) {
  using namespace json;
  return record<ServerLoginStart>("ServerLoginStart", key<Text>("deviceCode", &ServerLoginStart::device_code),
                                  key<Text>("url", &ServerLoginStart::url),
                                  key<Text>("userCode", &ServerLoginStart::user_code),
                                  key<Text>("verificationUrl", &ServerLoginStart::verification_url));
}

// The pace of the sign-in in progress (RFC 8628): which login, the interval
// the server asked for (raised by each "slow_down") and the earliest moment
// of the next token request on the steady clock. The device code is wiped
// when the record is dropped or replaced.
struct ServerLoginPace {
  std::string origin;
  std::string device_code;
  std::chrono::seconds interval{5};
  platform::SteadyTime next_request{};
  ServerLoginPace() = default;
  ServerLoginPace(std::string origin_, std::string code, std::chrono::seconds interval_, platform::SteadyTime next)
      : origin(std::move(origin_)), device_code(std::move(code)), interval(interval_), next_request(next) {}
  ServerLoginPace(const ServerLoginPace&) = delete;
  ServerLoginPace& operator=(const ServerLoginPace&) = delete;
  ServerLoginPace(ServerLoginPace&&) noexcept = default;
  ServerLoginPace& operator=(ServerLoginPace&& other) noexcept;
  ~ServerLoginPace();
};

using PaceRecord = std::optional<ServerLoginPace>;

// Where an entry keeps its one pace record: behind a lock of its own, which
// the operations take only to read or write the record, never across a
// request, and always last (after the vault's, when that is held).
class ServerLoginPacing {
 public:
  virtual ~ServerLoginPacing() = default;
  // Runs `use` on the record under its lock; the lock's text when it is
  // unusable.
  virtual Result<void> with_record(const std::function<void(PaceRecord&)>& use) = 0;
};

// Opens an address in the system's browser; false when it could not.
using OpenBrowser = std::function<bool(std::string_view url)>;

// Needs no vault. Asks the server for a device code, records its pace and
// answers what the page shows and polls with.
Result<ServerLoginStart> start_server_login(std::string_view address, ServerLoginPacing& pacing,
                                            const SyncNetwork& network = {});
// start_server_login, then the verification page in the browser
// ("无法打开系统浏览器" when it does not open).
Result<ServerLoginStart> start_server_login_in_browser(std::string_view address, ServerLoginPacing& pacing,
                                                       const OpenBrowser& open_browser,
                                                       const SyncNetwork& network = {});
// One token poll: {"pending": true} while not confirmed (also, with nothing
// sent, ahead of the server's pace), {"pending": false, "status": …} once
// the target is stored.
Result<json::Value> poll_server_login(store::VaultSession& session, ServerLoginPacing& pacing,
                                      std::string_view address, std::string_view device_code, bool automatic,
                                      const SyncNetwork& network = {});
// Links the cloud account's personal server `id` and answers the new status.
Result<SyncStatus> connect_cloud_server(store::VaultSession& session, std::string_view id,
                                        const SyncNetwork& network = {});

// The text itself when it is at most 32 bytes of "-", digits and ASCII
// letters (the empty text too), else none.
std::optional<std::string> check_server_user_code(std::optional<std::string_view> code);
// The text itself when it is 4 to 200 bytes and begins with the personal
// servers' token prefix, else none.
std::optional<std::string> check_server_token(std::optional<std::string_view> token);
// The personal servers' token prefix: three lower-case letters and "_", a
// build setting shared with the server software.
std::string_view server_token_prefix();
// A UUID in its 36-, 32-, 38- (braced) or 45-character ("urn:uuid:") form,
// hexadecimal digits in either case.
bool is_server_id(std::string_view id);

}  // namespace tarnu::sync

TARNU_JSON_EXTERN_RECORD(tarnu::sync::ServerLoginStart);
