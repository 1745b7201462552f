// tarnu-web-serve: the local web server alone, for the page's browser tests.
//
//   TARNU_WEB_TOKEN=<token> tarnu-web-serve <port>
//
// Binds 127.0.0.1:<port> (and [::1]:<port>) for the origin
// http://localhost:<port>, with the vault of $XDG_DATA_HOME/org.pexoni.tarnu/.
// New vaults take the full key-derivation cost unless TARNU_TEST_CHEAP_KDF=1.
// The cloud account goes to TARNU_TEST_CLOUD_ORIGIN (an https origin) when
// given, trusting the authorities of the PEM file TARNU_TEST_CLOUD_CA: this
// test program has the cloud seams, the application never does.
// Prints one line "ready" once listening, or the error on standard error
// and exits 1; exits 0 when standard input closes. The token is never printed.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "ai/ai_config_check.hpp"
#include "cloud/cloud_settings.hpp"
#include "commands/app_state.hpp"
#include "http/web_server.hpp"
#include "platform/memory.hpp"

namespace {

using namespace tarnu;

int refuse(std::string_view text) {
  std::cerr << text << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return refuse("usage: tarnu-web-serve <port>");
  std::string_view port_text = argv[1];
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return refuse("port must be a number from 1 to 65535");
  }
  const char* token = std::getenv("TARNU_WEB_TOKEN");
  if (token == nullptr || *token == '\0') return refuse("TARNU_WEB_TOKEN is not set");

#ifdef TARNU_TEST_SEAMS
  // The test build's cloud service on loopback (the benchmark's build of
  // this program has no seams).
  if (const char* cloud_origin = std::getenv("TARNU_TEST_CLOUD_ORIGIN"); cloud_origin != nullptr) {
    Result<void> pointed = ai::set_cloud_base_url_for_tests(cloud_origin);
    if (!pointed.ok()) return refuse(pointed.error());
    cloud::CloudClientSettings settings;
    if (const char* ca = std::getenv("TARNU_TEST_CLOUD_CA"); ca != nullptr) settings.ca_file = ca;
    cloud::set_cloud_client_for_tests(settings);
  }
#endif

  platform::keep_freed_heap();
  const char* cheap = std::getenv("TARNU_TEST_CHEAP_KDF");
  bool cheap_kdf = cheap != nullptr && std::strcmp(cheap, "1") == 0;
  // Once the server runs, the state lives until the process ends, as the
  // server does (the program leaves through _exit); a refusal drops it.
  auto state = std::make_unique<commands::AppState>(cheap_kdf ? store::KdfParams{8192, 1, 1} : store::kNewVaultKdf);
  Result<std::string> data_dir = commands::prepare_data_directory(*state);
  if (!data_dir.ok()) return refuse(data_dir.error());

  std::string origin = "http://localhost:" + std::to_string(port);
  Result<commands::WebAccess> access =
      http::start_web_server(state->vault, "127.0.0.1:" + std::to_string(port), token, origin);
  if (!access.ok()) return refuse(access.error());
  std::cout << "ready" << std::endl;

  char scratch[256];
  while (::read(STDIN_FILENO, scratch, sizeof scratch) > 0) {
  }
  // The serving threads still run: leave without tearing anything down.
  std::fflush(nullptr);
  ::_exit(0);
}
