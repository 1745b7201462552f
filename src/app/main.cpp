// varnello: the desktop application. One window with the embedded page,
// the local web server on 127.0.0.1:5011 and the browser bridge beside it.
//
//   varnello [--print-web-handoff]
//
// --print-web-handoff writes the private file that forwards a browser to
// the local web page with its access token, and prints that file's path
// (never the token), for a machine whose window nobody can see.
#include "bridge/bridge_server.hpp"
#include "desktop/app_run.hpp"
#include "http/web_server.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
  tarnu::platform::keep_freed_heap();
  tarnu::desktop::RunOptions options;
  if (!tarnu::desktop::read_switches(argc, argv, options)) return 2;
  options.start_web = &tarnu::http::start_web_server;
  options.start_bridge = &tarnu::bridge::start_bridge_server;
#ifndef TARNU_RELEASE_PROGRAM
  options.developer = true;  // debug builds: developer tools and console echo
#endif
  tarnu::desktop::run(std::move(options));
}
