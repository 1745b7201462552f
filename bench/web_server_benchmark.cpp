// The local web server over real loopback sockets, with the client in this
// process: vault_status round trips through /api/invoke on the 50,000-record
// vault the page polls it on, against the same command in process, and
// load_snapshot of a 50,000-record vault through /api/invoke against the
// same reply bytes through a plain loopback socket server (target at most
// 1.30); the command in process (which answers the session's kept text) is
// shown beside it.
// CPU time is that of the whole process, server threads included; the
// load_snapshot pairs take the program's 15 interleaved repetitions. The
// load_snapshot reply is checked once for keys sorted at every depth.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "commands/command_host.hpp"
#include "generated_vault.hpp"
#include "http/raw_http.hpp"
#include "http/web_router.hpp"
#include "http/web_server.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnu::bench {
namespace {

using http::testing::Header;

constexpr store::KdfParams kBenchKdf{8192, 1, 1};  // the key derivation is not what is measured
const std::string kToken(64, 'c');

// Skips the benchmark with `text`, kept alive for the reporter, which holds
// on to the pointer.
void skip(benchmark::State& st, std::string text) {
  static std::string kept;
  kept = std::move(text);
  std::fprintf(stderr, "skipped: %s\n", kept.c_str());
  st.SkipWithError(kept.c_str());
}

// One unlocked vault in a temporary data directory, served on a free port.
struct ServedVault {
  explicit ServedVault(vault::Snapshot seed) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-web-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    (void)state.vault->with([&](store::VaultSession& s) -> Result<bool> {
      s.set_db_path(dir + "/tarnu.sqlite");
      if (!s.create_vault("benchmark password").ok()) std::abort();
      Result<vault::Snapshot> saved = s.write_snapshot(std::move(seed), {});
      if (!saved.ok()) {
        std::fprintf(stderr, "seed save: %s\n", saved.error().c_str());
        std::abort();
      }
      return true;
    });
    port = http::testing::free_port();
    std::string origin = "http://localhost:" + std::to_string(port);
    Result<commands::WebAccess> access =
        http::start_web_server(state.vault, "127.0.0.1:" + std::to_string(port), kToken, origin);
    if (!access.ok()) {
      std::fprintf(stderr, "web server: %s\n", access.error().c_str());
      std::abort();
    }
    headers = {{"Host", "localhost:" + std::to_string(port)}, {"Authorization", "Bearer " + kToken}};
  }
  ~ServedVault() { std::filesystem::remove_all(dir); }

  // One call on the kept connection; the reply's body.
  // A kept connection the server has since closed for idleness is
  // replaced once, as a browser does.
  std::string invoke(const std::string& body) {
    const std::string request = http::testing::request_text("POST", "/api/invoke", headers, body);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = sock >= 0;
      if (!reused) sock = http::testing::connect_to(port);
      http::testing::send_all(sock, request);
      http::testing::Reply reply = http::testing::read_reply(sock, pending, 0);
      if (reply.status != 200 || reply.header("connection") == "close") {
        ::close(sock);
        sock = -1;
        pending.clear();
      }
      if (reply.status != 0 || !reused) return reply.body;
    }
    return {};
  }

  std::string dir;
  commands::AppState state{kBenchKdf};
  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  commands::CommandHost host{state, *web, commands::Ports{}, commands::CommandSettings{}};
  uint16_t port = 0;
  std::vector<Header> headers;
  int sock = -1;
  std::string pending;
};

// 20,000 entities, 20,000 relations and 10,000 events.
ServedVault& large_vault() {
  static ServedVault v(
      make_vault(tarnu::bench::scaled(20000), tarnu::bench::scaled(20000), tarnu::bench::scaled(10000), 0));
  return v;
}

void BM_WebVaultStatus(benchmark::State& st) {
  for (auto _ : st) {
    std::string body = large_vault().invoke(R"({"command":"vault_status"})");
    if (body.rfind(R"({"data":)", 0) != 0) skip(st, body);
    benchmark::DoNotOptimize(body);
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_DispatchVaultStatus(benchmark::State& st) {
  for (auto _ : st) {
    commands::Answer a = large_vault().host.call("vault_status", commands::CommandArgs(json::Value(json::Object())));
    benchmark::DoNotOptimize(a);
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_WebLoadSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    std::string body = large_vault().invoke(R"({"command":"load_snapshot"})");
    if (body.rfind(R"({"data":{)", 0) != 0) skip(st, body.substr(0, 200));
    benchmark::DoNotOptimize(body);
  }
}

// The web router alone, in process: what the transport adds is the
// difference to BM_WebLoadSnapshot.
void BM_RouterLoadSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    http::WebAnswer a = http::dispatch_web_command("load_snapshot", json::Value(), *large_vault().state.vault,
                                                   *large_vault().state.pending_server_login);
    if (!a.ok()) skip(st, a.error());
    benchmark::DoNotOptimize(a);
  }
}

void BM_DispatchLoadSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    commands::Answer a =
        large_vault().host.call("load_snapshot", commands::CommandArgs(json::Value(json::Object())));
    if (!a.ok()) skip(st, a.error());
    benchmark::DoNotOptimize(a);
  }
}

// The same reply bytes through the same kind of socket: a plain loopback
// server thread that answers every request on its connection with the
// load_snapshot reply the web server gave, its head's fields included (the
// names in lower case), read by the same client code. What the web server
// adds beyond moving the bytes is the difference.
struct CannedServer {
  CannedServer() {
    const http::testing::Reply given = http::testing::round_trip(
        large_vault().port,
        http::testing::request_text("POST", "/api/invoke", large_vault().headers, R"({"command":"load_snapshot"})"),
        0);
    reply = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : given.headers) reply += name + ": " + value + "\r\n";
    reply += "\r\n" + given.body;
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  void serve() {
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      std::string pending;
      char buffer[65536];
      for (;;) {
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
          // The requests carry a Content-Length; the body follows the head.
          const size_t at = pending.find("Content-Length: ");
          const size_t length = at == std::string::npos || at > end ? 0 : std::stoul(pending.substr(at + 16));
          if (pending.size() >= end + 4 + length) {
            pending.erase(0, end + 4 + length);
            if (!http::testing::send_all(peer, reply)) break;
            continue;
          }
        }
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
      }
      ::close(peer);
    }
  }
  std::string reply;
  int listener = -1;
  uint16_t port = 0;
};

void BM_SocketLoadSnapshotBytes(benchmark::State& st) {
  // Never destroyed: its detached thread may still be inside the send of
  // the last reply (the client has read it all) while the program exits,
  // and must not find the reply's bytes freed under it.
  static CannedServer& server = *new CannedServer;
  static const std::string request =
      http::testing::request_text("POST", "/api/invoke", large_vault().headers, R"({"command":"load_snapshot"})");
  static const int sock = http::testing::connect_to(server.port);
  static std::string pending;
  for (auto _ : st) {
    http::testing::send_all(sock, request);
    http::testing::Reply reply = http::testing::read_reply(sock, pending, 0);
    if (reply.status != 200) skip(st, "the canned server did not answer");
    benchmark::DoNotOptimize(reply.body);
  }
}

BENCHMARK(BM_WebVaultStatus)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->Repetitions(tarnu::bench::times(5));
BENCHMARK(BM_DispatchVaultStatus)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->Repetitions(tarnu::bench::times(5));
BENCHMARK(BM_WebLoadSnapshot)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_RouterLoadSnapshot)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_DispatchLoadSnapshot)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_SocketLoadSnapshotBytes)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3));

// Whether the text's objects have their keys in ascending byte order at
// every depth: the value tree sorts them, so writing it again must give
// the same bytes.
bool keys_sorted(const std::string& text) {
  Result<json::Value> parsed = json::parse_value(text);
  return parsed.ok() && json::to_compact_text(*parsed) == text;
}

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  return run_with_ratios(
      argc, argv,
      [] {
        std::string reply = large_vault().invoke(R"({"command":"load_snapshot"})");
        std::printf("vault of 50,000 records (20,000 entities, 20,000 relations, 10,000 events)\n");
        std::printf("load_snapshot reply: %zu bytes, keys sorted at every depth: %s\n", reply.size(),
                    keys_sorted(reply) ? "yes" : "NO");
      },
      {{"vault_status: web round trip / in process", "BM_WebVaultStatus", "BM_DispatchVaultStatus", "none"},
       {"load_snapshot: web / the same bytes by socket", "BM_WebLoadSnapshot", "BM_SocketLoadSnapshotBytes",
        "at most 1.30"},
       {"load_snapshot: web / dispatch_command (kept text)", "BM_WebLoadSnapshot", "BM_DispatchLoadSnapshot",
        "none, for reading"},
       {"load_snapshot: web router in process / dispatch_command", "BM_RouterLoadSnapshot",
        "BM_DispatchLoadSnapshot", "none"}});
}
