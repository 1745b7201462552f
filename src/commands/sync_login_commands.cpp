// The sync-server sign-in and linking bodies. The sync engine makes every
// check itself; these bodies only bring the vault, the pace slot and the
// browser to it. The window's start holds no vault lock, so it works while
// the vault is locked or held by a sync run.

#include "commands/command_bodies.hpp"
#include "sync/server_login.hpp"

namespace tarnu::commands {

Result<sync::ServerLoginStart> sync_server_start(const EntryRules& entry, ServerLoginSlot& pace, UrlOpener* opener,
                                                 const sync::SyncNetwork& network, std::string_view url) {
  SlotPacing pacing(pace);
  if (!entry.server_login_opens_browser) return sync::start_server_login(url, pacing, network);
  sync::OpenBrowser open = [opener](std::string_view address) { return opener != nullptr && opener->open(address); };
  return sync::start_server_login_in_browser(url, pacing, open, network);
}

Result<json::Value> sync_server_poll(VaultHold& vault, ServerLoginSlot& pace, const sync::SyncNetwork& network,
                                     std::string_view url, std::string_view device_code, bool automatic) {
  SlotPacing pacing(pace);
  return vault.with([&](store::VaultSession& session) {
    return sync::poll_server_login(session, pacing, url, device_code, automatic, network);
  });
}

Result<SyncStatus> sync_cloud_connect(VaultHold& vault, const sync::SyncNetwork& network, std::string_view id) {
  return vault.with([&](store::VaultSession& session) { return sync::connect_cloud_server(session, id, network); });
}

}  // namespace tarnu::commands
