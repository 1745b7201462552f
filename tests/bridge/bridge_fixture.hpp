// A browser bridge over a fresh vault in a scratch directory, with a raw
// client that sends one frame's bytes and reads the reply frame (or the
// close), and the vaults the tests fill it with.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_frame.hpp"
#include "bridge/bridge_server.hpp"
#include "commands/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/socket_place_cases.hpp"
#include "vault/vault_fixture.hpp"

namespace tarnu::bridge::testing {

inline constexpr store::KdfParams kTestKdf{8192, 1, 1};
inline constexpr const char* kPassword = "correct horse battery";

// The threads of this process.
inline int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Waits up to `limit` for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// True when the bridge closed `fd` without a reply before `within`.
inline bool closed_within(int fd, std::chrono::milliseconds within) {
  char byte;
  return platform::read_exact(fd, &byte, 1, std::chrono::steady_clock::now() + within) == platform::IoStatus::Closed;
}

// A frame of `body` with its true length.
inline std::string frame_of(std::string_view body) { return frame_header(body.size()) + std::string(body); }

// The reply's bytes after sending `bytes`: the reply frame's body, or how
// the bridge ended the connection without one. "<closed>": it closed before
// a reply; "<write failed>": it closed before the request was even written
// (the same close, come sooner). Both are the bridge's close, never a
// time-out or a socket error of the client, which are told apart.
inline std::string round_trip_bytes(const std::string& socket, std::string_view bytes, bool half_close = true) {
  Result<platform::UniqueFd> fd = platform::connect_unix_socket(socket);
  if (!fd.ok()) return "<no connection: " + fd.error() + ">";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto other = [](platform::IoStatus status, const char* step) {
    return std::string("<") + step + (status == platform::IoStatus::TimedOut ? " timed out>" : " error>");
  };
  const platform::IoStatus written = platform::write_all(fd->get(), bytes, deadline);
  if (written == platform::IoStatus::Closed) return "<write failed>";
  if (written != platform::IoStatus::Done) return other(written, "write");
  if (half_close) ::shutdown(fd->get(), SHUT_WR);
  char header[4];
  const platform::IoStatus headed = platform::read_exact(fd->get(), header, 4, deadline);
  if (headed == platform::IoStatus::Closed) return "<closed>";
  if (headed != platform::IoStatus::Done) return other(headed, "read");
  size_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(header[i]);
  std::string body(size, '\0');
  if (platform::read_exact(fd->get(), body.data(), size, deadline) != platform::IoStatus::Done) return "<cut>";
  return body;
}

inline std::string round_trip(const std::string& socket, std::string_view request) {
  return round_trip_bytes(socket, frame_of(request));
}

// An e-mail address, an identity and the small vault's service and server.
inline vault::Snapshot identity_vault() {
  using namespace vault::test_vault;
  vault::Snapshot s = small_vault();
  s.entities.push_back(make_entity("me", "Me", "Identity"));
  s.entities.back().status = "ARCHIVED";
  s.entities.push_back(make_entity("lower", "x@example.com", "email"));
  s.entities.push_back(make_entity("work", "work@example.com", "Email"));
  return s;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::make_scratch_root("tarnu-bridge");
    settings_.places.runtime_dir = root_ + "/run";
    settings_.places.tmp_root = root_;
    test_support::make_dir(settings_.places.runtime_dir, 0700);
    state_ = std::make_unique<commands::AppState>(kTestKdf);
    (void)state_->vault->with([&](store::VaultSession& s) -> Result<bool> {
      s.set_db_path(root_ + "/tarnu.sqlite");
      return true;
    });
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  // A vault holding `snapshot`, unlocked.
  void create_vault(const vault::Snapshot& snapshot = identity_vault()) {
    Result<vault::Snapshot> written = state_->vault->with([&](store::VaultSession& s) -> Result<vault::Snapshot> {
      if (Result<void> made = s.create_vault(kPassword); !made.ok()) return made.take_error();
      vault::Snapshot next = snapshot;
      next.revision = 0;
      return s.write_snapshot(std::move(next), {});
    });
    ASSERT_TRUE(written.ok()) << written.error();
  }

  void start() {
    Result<std::unique_ptr<BridgeServer>> server = BridgeServer::start(state_->vault, settings_);
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::move(*server);
  }

  std::string call(std::string_view request) { return round_trip(server_->socket_path(), request); }

  vault::Snapshot stored() {
    Result<vault::Snapshot> s =
        state_->vault->with([](store::VaultSession& session) { return session.read_snapshot(); });
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : vault::Snapshot();
  }

  std::string root_;
  BridgeSettings settings_;
  std::unique_ptr<commands::AppState> state_;
  std::unique_ptr<BridgeServer> server_;
};

}  // namespace tarnu::bridge::testing
