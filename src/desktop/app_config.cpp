/*
 * Fills an AppConfig from compiled-in constants. The overload without arguments only passes the
 * built-in page address to the other one, which does all the work and takes the window's policy
 * text from the function above them. Fields not assigned here keep the defaults of their structs.
 */
#include "desktop/app_config.hpp"

#include "config/app_identity.hpp"

#ifndef TARNU_EXCHANGE_RATE_ORIGIN
#error "TARNU_EXCHANGE_RATE_ORIGIN (the exchange-rate service's origin) is a build setting"
#endif

namespace tarnu::desktop {

// The origin is pasted in unescaped: a space in it would start another source, and a semicolon
// another directive.
std::string window_content_security_policy() {
  // connect-src: the command channel in its two forms and the exchange-rate
  // service; not 'self', so the page reaches no other address.
  return std::string(
             "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
             "img-src 'self' data:; connect-src ipc: http://ipc.localhost ") +
         TARNU_EXCHANGE_RATE_ORIGIN + "; object-src 'none'; base-uri 'self'";
}

Result<AppConfig> make_app_config() { return make_app_config(config::kDevelopmentPageAddress); }

Result<AppConfig> make_app_config(std::string_view dev_url) {
  AppConfig c;
  c.product_name = config::kProductName;
  c.version = config::kVersion;
  c.identifier = config::kIdentifier;

  WindowSettings main;
  main.label = config::kMainWindowLabel;
  main.url = config::kMainWindowPage;
  main.title = config::kMainWindowTitle;
  main.width = config::kMainWindowWidth;
  main.height = config::kMainWindowHeight;
  main.min_width = config::kMainWindowMinWidth;
  main.min_height = config::kMainWindowMinHeight;
  c.windows.push_back(std::move(main));

  c.security.content_security_policy = window_content_security_policy();

  std::optional<platform::Url> url = platform::parse_url(dev_url);
  if (!url) return fail("invalid development page address: " + std::string(dev_url));
  c.build.dev_url = std::move(*url);
  c.build.frontend_dist = config::kFrontendDirectory;

  for (std::string_view icon : config::kBundleIcons) c.bundle.icons.emplace_back(icon);
  for (std::string_view program : config::kExternalPrograms) c.bundle.external_bin.emplace_back(program);
  return c;
}

}  // namespace tarnu::desktop
