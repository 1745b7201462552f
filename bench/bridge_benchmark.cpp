// The browser bridge and the native host, timed by the wall clock (the host
// is a process of its own, so no CPU clock of ours sees its work):
// - prepare_capture through the real host and the real bridge on a
//   50,000-record vault after another connection committed, against
//   read_snapshot of the same vault in process after such a commit (the
//   vault read, verified, decrypted, parsed and validated again; target at
//   most 1.2); beside it, the same request answered in process
//   (answer_request) while the session keeps the vault, which shows what
//   the host and the sockets add;
// - the host's relay of a 1 MiB message (read, parsed, written sorted and
//   compact, sent on the socket, a small reply back) against the
//   application's JSON core parsing the same text, writing it sorted and
//   compact and sending it on the same kind of socket (target at most 2).
// Ratios of medians of wall-clock time over 15 interleaved repetitions,
// with their spread, printed after the table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "bridge/bridge_frame.hpp"
#include "bridge/bridge_request.hpp"
#include "bridge/bridge_server.hpp"
#include "commands/app_state.hpp"
#include "commit_beside.hpp"
#include "generated_vault.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/unix_socket.hpp"

namespace tarnu::bench {
namespace {

constexpr store::KdfParams kBenchKdf{8192, 1, 1};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

std::string private_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// The native host started once, relaying every message of the run.
class Host {
 public:
  explicit Host(const std::string& runtime_dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipes");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      ::execl(TARNU_BENCH_HOST, TARNU_BENCH_HOST, TARNU_BENCH_ORIGIN, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Host() {
    ::close(in_);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  // One message out, its reply's body back.
  std::string relay(const std::string& body) {
    const auto size = static_cast<uint32_t>(body.size());
    std::string message(4, '\0');
    std::memcpy(message.data(), &size, 4);
    message += body;
    if (!write_all(message)) die("host input");
    uint32_t length = 0;
    if (!read_exact(reinterpret_cast<char*>(&length), 4)) die("host output");
    std::string reply(length, '\0');
    if (!read_exact(reply.data(), length)) die("host output");
    return reply;
  }

 private:
  bool write_all(const std::string& data) {
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool read_exact(char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::read(out_, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
};

// The real bridge on a 50,000-record vault (20,000 entities, two of them
// e-mail addresses, 20,000 relations, 10,000 events).
struct BridgedVault {
  BridgedVault() {
    dir = private_dir("tarnu-bridge-bench");
    vault::Snapshot seed =
        make_vault(tarnu::bench::scaled(20000), tarnu::bench::scaled(20000), tarnu::bench::scaled(10000), 0);
    seed.entities[0].category = "Email";
    seed.entities[1].category = "Email";
    Result<vault::Snapshot> saved = state.vault->with([&](store::VaultSession& s) -> Result<vault::Snapshot> {
      s.set_db_path(dir + "/tarnu.sqlite");
      if (Result<void> made = s.create_vault("benchmark password"); !made.ok()) return made.take_error();
      return s.write_snapshot(std::move(seed), {});
    });
    if (!saved.ok()) die("seed save: " + saved.error());
    bridge::BridgeSettings settings;
    settings.places.runtime_dir = dir;
    settings.places.tmp_root = dir;
    Result<std::unique_ptr<bridge::BridgeServer>> started = bridge::BridgeServer::start(state.vault, settings);
    if (!started.ok()) die("bridge: " + started.error());
    server = std::move(*started);
    host = std::make_unique<Host>(dir);
  }
  std::string dir;
  commands::AppState state{kBenchKdf};
  std::unique_ptr<bridge::BridgeServer> server;
  std::unique_ptr<Host> host;
};

BridgedVault& bridged() {
  static BridgedVault v;
  return v;
}

const std::string kPrepare = R"({"action":"prepare_capture","title":"Bench","url":"https://bench.example/login"})";

bool prepared(const std::string& reply) { return reply.rfind(R"({"data":{"identities":[{)", 0) == 0; }

// The vault's database committed to by another connection, outside the time.
void commit_beside_paused(benchmark::State& st) {
  st.PauseTiming();
  const bool committed = commit_beside(bridged().dir + "/tarnu.sqlite");
  st.ResumeTiming();
  if (!committed) st.SkipWithError("the commit beside did not show");
}

void BM_PrepareThroughHost(benchmark::State& st) {
  for (auto _ : st) {
    std::string reply = bridged().host->relay(kPrepare);
    if (!prepared(reply)) st.SkipWithError("prepare refused");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_PrepareInProcess(benchmark::State& st) {
  const bridge::Request request = bridge::read_request(*json::parse_value(kPrepare)).value();
  for (auto _ : st) {
    std::string reply = bridge::answer_request(*bridged().state.vault, request);
    if (!prepared(reply)) st.SkipWithError("prepare refused");
    benchmark::DoNotOptimize(reply);
  }
}

void read_snapshot_in_process(benchmark::State& st) {
  Result<vault::Snapshot> s = bridged().state.vault->with([](store::VaultSession& v) { return v.read_snapshot(); });
  if (!s.ok()) st.SkipWithError("read_snapshot failed");
  benchmark::DoNotOptimize(s);
}

void BM_PrepareThroughHostChanged(benchmark::State& st) {
  for (auto _ : st) {
    commit_beside_paused(st);
    std::string reply = bridged().host->relay(kPrepare);
    if (!prepared(reply)) st.SkipWithError("prepare refused");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_ReadSnapshotChanged(benchmark::State& st) {
  for (auto _ : st) {
    commit_beside_paused(st);
    read_snapshot_in_process(st);
  }
}

// A stand-in bridge for the relay: reads each whole frame and answers
// {"ok":true}, so the socket costs the same for the host and the reference.
struct FakeBridge {
  FakeBridge() {
    dir = private_dir("tarnu-relay-bench");
    path = dir + "/oskel-tarnu-" + std::to_string(::geteuid()) + ".sock";
    Result<platform::UnixListener> l = platform::UnixListener::listen_at(path);
    if (!l.ok()) die("fake bridge: " + l.error());
    listener = std::make_unique<platform::UnixListener>(std::move(*l));
    std::thread([this] { serve(); }).detach();
    host = std::make_unique<Host>(dir);
  }
  void serve() {
    for (;;) {
      Result<platform::Accepted> a = listener->accept_peer(-1);
      if (!a.ok()) continue;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      char header[4];
      if (platform::read_exact(a->connection.get(), header, 4, deadline) != platform::IoStatus::Done) continue;
      size_t size = 0;
      for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(header[i]);
      body.resize(size);
      if (platform::read_exact(a->connection.get(), body.data(), size, deadline) != platform::IoStatus::Done)
        continue;
      (void)bridge::write_bridge_frame(a->connection.get(), R"({"ok":true})", deadline);
    }
  }
  std::string dir, path, body;
  std::unique_ptr<platform::UnixListener> listener;
  std::unique_ptr<Host> host;
};

// Never destroyed: its detached thread waits in accept until the program
// exits and must not find its listener freed under it.
FakeBridge& fake() {
  static FakeBridge& f = *new FakeBridge;
  return f;
}

// About 1 MiB of records in any key order, with numbers of every kind and
// text that needs escapes.
const std::string& mebibyte_message() {
  static const std::string text = [] {
    std::string t = "[";
    for (int i = 0; t.size() < 1'040'000; ++i) {
      if (i > 0) t += ',';
      t += R"({"name":"Record )" + std::to_string(i) + R"( \"quoted\" é","id":"rec-)" + std::to_string(i) +
           R"(","tags":["a","b\n"],"n":)" + std::to_string(i * 7919) + R"(,"x":)" + std::to_string(i) +
           R"(.25,"neg":-)" + std::to_string(i + 1) + R"(,"ok":true,"none":null})";
    }
    return t + "]";
  }();
  return text;
}

void BM_HostRelay1MiB(benchmark::State& st) {
  const std::string& message = mebibyte_message();
  for (auto _ : st) {
    std::string reply = fake().host->relay(message);
    if (reply != R"({"ok":true})") st.SkipWithError("relay failed");
  }
}

void BM_CoreParseWriteSend1MiB(benchmark::State& st) {
  const std::string& message = mebibyte_message();
  for (auto _ : st) {
    Result<json::Value> v = json::parse_value(message, bridge::kMaxFrameDepth);
    if (!v.ok()) st.SkipWithError("parse failed");
    const std::string compact = json::to_compact_text(*v);
    Result<platform::UniqueFd> fd = platform::connect_unix_socket(fake().path);
    if (!fd.ok()) st.SkipWithError("connect failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    (void)bridge::write_bridge_frame(fd->get(), compact, deadline);
    Result<json::Value> reply = bridge::read_bridge_frame(fd->get(), deadline);
    if (!reply.ok()) st.SkipWithError("no reply");
  }
}

BENCHMARK(BM_PrepareThroughHost)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_PrepareInProcess)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_PrepareThroughHostChanged)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_ReadSnapshotChanged)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_HostRelay1MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(10));
BENCHMARK(BM_CoreParseWriteSend1MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(10));

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  const int status = run_with_ratios(
      argc, argv,
      [] {
        std::printf("prepare_capture: vault of 50,000 records (20,000 entities, 20,000 relations, 10,000 events)\n");
        std::printf("relay: a message of %zu bytes\n", mebibyte_message().size());
      },
      {{"prepare_capture through the host / read_snapshot, changed", "BM_PrepareThroughHostChanged",
        "BM_ReadSnapshotChanged", "at most 1.2"},
       {"prepare_capture through the host / in process", "BM_PrepareThroughHost", "BM_PrepareInProcess", "shown"},
       {"host relay of 1 MiB / core parse, write, send", "BM_HostRelay1MiB", "BM_CoreParseWriteSend1MiB",
        "at most 2"}});
  std::fflush(nullptr);
  ::_exit(status);  // the bridge and the fake bridge serve until the process ends
}
