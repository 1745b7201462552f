// The bridge under load: 8 clients send 4,000 requests (prepares, commits
// of distinct sites, bad frames, idle connections) at a 1,000-record vault
// with a 1 s time-out. Every reply is right, the vault holds exactly the
// committed accounts, and the threads return to their number at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"

namespace tarnu::bridge::testing {
namespace {

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 500;
// Of every 50 requests of a client: 1 commit, 4 prepares (each decrypts the
// whole vault under its lock), 1 idle connection every 100, bad frames else.
constexpr int kCycle = 50;
const std::string kBad = R"({"error":"请求格式无效","ok":false})";

vault::Snapshot thousand_records() {
  using namespace vault::test_vault;
  vault::Snapshot s = identity_vault();
  size_t records =
      s.entities.size() + s.relations.size() + s.events.size() + s.ledger_accounts.size() + s.transactions.size();
  for (int i = 0; records < 1000; ++i, ++records) {
    const std::string id = "note-" + std::to_string(i);
    s.entities.push_back(make_entity(id, "Note " + std::to_string(i), "Note"));
    s.entities.back().fields = {make_field(id, "body", "text", json::Value("text of note " + std::to_string(i)))};
  }
  return s;
}

// The identities of a prepare reply as "id:category:name" in sorted order
// (the store's order changes with every save), and its page; or why not.
std::string prepare_shape(const std::string& reply) {
  Result<json::Value> v = json::parse_value(reply);
  if (!v.ok() || !v->is_object()) return "not JSON: " + reply;
  const json::Value* data = v->as_object().find("data");
  if (data == nullptr || !data->is_object()) return "no data: " + reply;
  std::vector<std::string> ids;
  for (const json::Value& c : data->as_object().find("identities")->as_array()) {
    const json::Object& o = c.as_object();
    ids.push_back(o.find("id")->as_string() + ":" + o.find("category")->as_string() + ":" +
                  o.find("name")->as_string());
  }
  std::sort(ids.begin(), ids.end());
  std::string shape;
  for (const std::string& id : ids) shape += id + ";";
  return shape + json::to_compact_text(*data->as_object().find("page"));
}

TEST_F(BridgeTest, EightClientsFourThousandRequests) {
  create_vault(thousand_records());
  settings_.timeout = std::chrono::seconds(1);
  start();
  const int threads_at_start = thread_count();
  const std::string expected_prepare =
      "mail:Email:me@example.com;me:Identity:Me;work:Email:work@example.com;"
      R"({"favicon":null,"title":"T","url":"https://load.example"})";
  const std::vector<std::string> bad_frames = {
      std::string(4, '\0'),
      frame_of("{nope"),
      frame_of(R"(["prepare_capture","T","https://load.example/",null,"x"])"),
  };

  std::vector<std::vector<std::string>> faults(kClients);
  std::vector<std::vector<std::string>> committed(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      std::vector<std::string>& fault = faults[static_cast<size_t>(t)];
      std::optional<platform::UniqueFd> idle;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const int kind = i % kCycle;
        if (kind == 0) {
          const std::string url = "https://site-" + std::to_string(t) + "-" + std::to_string(i) + ".example";
          const std::string reply =
              round_trip(server_->socket_path(), R"({"action":"commit_capture","title":"S","url":")" + url +
                                                     R"(/login","identity_id":"mail"})");
          if (reply.rfind(R"({"data":{"entityId":")", 0) != 0 || reply.find(url) == std::string::npos) {
            fault.push_back("commit: " + reply.substr(0, 200));
          }
          committed[static_cast<size_t>(t)].push_back(url);
        } else if (kind <= 4) {
          const std::string reply = round_trip(
              server_->socket_path(), R"({"action":"prepare_capture","title":"T","url":"https://load.example/p"})");
          if (prepare_shape(reply) != expected_prepare) fault.push_back("prepare: " + reply.substr(0, 200));
        } else if (i % 100 == 5) {
          // One idle connection at a time per client, closed by the bridge.
          if (idle && !closed_within(idle->get(), std::chrono::seconds(5))) fault.push_back("idle kept open");
          Result<platform::UniqueFd> fd = platform::connect_unix_socket(server_->socket_path());
          if (fd.ok()) idle = std::move(*fd);
        } else {
          const std::string reply =
              round_trip_bytes(server_->socket_path(), bad_frames[static_cast<size_t>(i) % bad_frames.size()]);
          if (reply != kBad) fault.push_back("bad frame: " + reply.substr(0, 200));
        }
      }
      if (idle && !closed_within(idle->get(), std::chrono::seconds(5))) fault.push_back("idle kept open");
    });
  }
  for (std::thread& c : clients) c.join();
  for (const auto& f : faults) {
    EXPECT_TRUE(f.empty()) << f.size() << " faults, the first: " << f.front();
  }

  std::set<std::string> expected_origins;
  for (const auto& list : committed) expected_origins.insert(list.begin(), list.end());
  ASSERT_EQ(expected_origins.size(), size_t{kClients * kRequestsPerClient / kCycle});
  std::set<std::string> stored_origins;
  for (const domain::Entity& e : stored().entities) {
    if (e.category == "Website Account") stored_origins.insert(e.fields.at(0).value.as_string());
  }
  EXPECT_EQ(stored_origins, expected_origins);
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0 && thread_count() == threads_at_start; }))
      << thread_count() << " threads, " << threads_at_start << " at start";
}

}  // namespace
}  // namespace tarnu::bridge::testing
