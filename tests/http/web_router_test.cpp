// The web command router over HTTP: argument errors and the order in which
// each body reads its arguments and the vault, the capture and proposal
// bodies' own texts, the fixed stubs, and a poisoned vault lock.

#include <algorithm>
#include <stdexcept>

#include "commands/command_bodies.hpp"
#include "http/web_fixture.hpp"
#include "http/web_router.hpp"
#include "json/sorted_keys.hpp"

namespace tarnu::http::testing {
namespace {

constexpr const char* kProposal =
    R"({"entitiesToCreate":[{"ref":"s1","name":"web-01","type":"Server","status":"ACTIVE","attributes":{},)"
    R"("notes":"","evidence":"服务器 web-01"}],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],)"
    R"("uncertainty":[]})";
constexpr const char* kEmptyFile =
    R"({"format":"oskel-tarnu","version":1,"snapshot":{"revision":0,"entities":[],"relations":[],"events":[]}})";

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found != nullptr ? *found : kNull;
}

class WebRouterTest : public WebServerTest {
 protected:
  void create_vault() { ASSERT_EQ(error_of("initialize_vault", kPassword), ""); }

  // A PENDING capture of `text` (each test's texts differ); its id.
  std::string capture(std::string_view text) {
    json::Value snapshot = data_of("begin_text_capture", R"({"text":)" + json_text(text) + "}");
    return member(record_where(snapshot, "captures", "rawText", text), "id").as_string();
  }
  // The record of `list` whose `key` is `value` (null when none): a save's
  // answer lists its records in the order a reload gives, not in the
  // order they were added.
  static const json::Value& record_where(const json::Value& snapshot, std::string_view list, std::string_view key,
                                         std::string_view value) {
    static const json::Value kNull;
    for (const json::Value& record : member(snapshot, list).as_array()) {
      if (member(record, key).is_string() && member(record, key).as_string() == value) return record;
    }
    return kNull;
  }
  json::Value stage(const std::string& capture_id) {
    return data_of("stage_proposal", R"({"captureId":)" + json_text(capture_id) + R"(,"content":)" + kProposal +
                                         R"(,"provider":"test"})");
  }
  // `count` entities named `name` and their number, written by another
  // session on the same file.
  void add_entities(size_t count, const std::string& name) {
    store::VaultSession other(dir_ + "/tarnu.sqlite", kTestKdf);
    Result<vault::Snapshot> read = other.unlock_with_password("correct horse battery staple");
    ASSERT_TRUE(read.ok()) << read.error();
    for (size_t i = 0; i < count; ++i) {
      domain::Entity e;
      e.id = "added-" + std::to_string(read->entities.size());
      e.name = name + std::to_string(i);
      e.category = "service";
      e.status = "ACTIVE";
      e.privacy = "PRIVATE";
      e.created_at = "2026-01-01T00:00:00+00:00";
      e.updated_at = e.created_at;
      read->entities.push_back(e);
    }
    ASSERT_TRUE(other.write_snapshot(std::move(*read), {}).ok());
  }
  // The proposals' statuses, sorted.
  static std::vector<std::string> statuses(const json::Value& snapshot) {
    std::vector<std::string> out;
    for (const json::Value& p : member(snapshot, "proposals").as_array())
      out.push_back(member(p, "status").as_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct ErrorCase {
  const char* command;
  std::string args;
  std::string error;  // "" when the call must succeed
};

TEST_F(WebRouterTest, WithoutAVaultArgumentsComeInTheirOrder) {
  const ErrorCase cases[] = {
      {"unlock_vault", "null", "参数 password 无效"},
      {"unlock_vault", "[]", "参数 password 无效"},
      {"unlock_vault", "5", "参数 password 无效"},
      {"initialize_vault", R"({"password":null})", "参数 password 无效"},
      {"initialize_vault", R"({"password":7})", "参数 password 无效"},
      // These read the vault before their arguments.
      {"export_redacted", "{}", "Vault 已锁定"},
      {"confirm_proposal", "{}", "Vault 已锁定"},
      {"undo_proposal", "null", "Vault 已锁定"},
      // And these check their text before the vault.
      {"begin_text_capture", R"({"text":"key sk-proj-abc123"})", "检测到凭据，请改用 Vaultwarden 引用"},
      {"begin_text_capture", R"({"text":" \n\t "})", "请输入 1–10000 字的记忆"},
      {"begin_text_capture", R"({"text":"hello","inputType":"Voice"})", "输入来源无效"},
      {"begin_text_capture", R"({"text":"hello","inputType":3})", "Vault 已锁定"},
      {"begin_text_capture", R"({"inputType":"text"})", "参数 text 无效"},
      {"import_tarnu_json", R"({"text":)" + json_text(kEmptyFile) + "}", "Vault 已锁定"},
      {"preview_tarnu_json", R"({"text":)" + json_text(kEmptyFile) + "}", "Vault 已锁定"},
      {"stage_proposal", R"({"captureId":"c"})", "参数 content 无效"},
      {"revise_proposal", R"({"content":{}})", "参数 proposalId 无效"},
      {"dismiss_capture", "{}", "参数 captureId 无效"},
      {"save_snapshot", R"({"snapshot":[]})", "参数 snapshot 无效"},
      {"capture_website_account", "{}", "参数 request 无效"},
      {"save_ai_config", "{}", "参数 config 无效"},
      {"set_idle_minutes", R"({"minutes":15.0})", "参数 minutes 无效"},
      {"set_idle_minutes", R"({"minutes":-1})", "参数 minutes 无效"},
      {"set_idle_minutes", R"({"minutes":"15"})", "参数 minutes 无效"},
      {"set_idle_minutes", R"({"minutes":4294967296})", "参数 minutes 无效"},
      {"load_snapshot", "null", "Vault 已锁定"},
      {"export_backup", "null", "Vault 已锁定"},
      {"import_backup", R"({"password":"p"})", "参数 payload 无效"},
      {"import_backup", R"({"payload":"{}","password":5})", "参数 password 无效"},
      {"sync_status", "null", "Vault 已锁定"},
      {"cloud_status", "null", "Vault 已锁定"},
      // Switching sync off needs no unlocked vault; a vault without sync is fine.
      {"sync_disconnect", "null", ""},
      {"lock_vault", "[1]", ""},
      {"warm_local_model", R"({"config":5})", ""},
      // The model calls check the vault before their argument.
      {"ai_health", "{}", "Vault 已锁定，请重新解锁"},
      {"ai_chat", "{}", "Vault 已锁定，请重新解锁"},
      // The sync target is read before the vault is reached.
      {"sync_configure", "{}", "参数 config 无效"},
      {"sync_configure", R"({"config":{"url":"https://dav.example/f","username":"","password":"p"}})",
       "参数 config 无效"},
      {"sync_configure",
       R"({"config":{"url":"https://dav.example/f","username":"","password":"p","automatic":true}})",
       "Vault 已锁定，请重新解锁"},
      {"export_sync_backup", "{}", "Vault 已锁定"},
      // A run checks the vault before anything; an adoption reads its password first.
      {"sync_run", "{}", "Vault 已锁定"},
      {"sync_run", R"({"strategy":"nonsense"})", "Vault 已锁定"},
      {"sync_adopt", "{}", "参数 password 无效"},
      {"sync_adopt", R"({"password":5})", "参数 password 无效"},
      {"sync_adopt", R"({"password":"p"})", "Vault 已锁定"},
      // The local model is prepared from the window only.
      {"prepare_local_model", R"({"model":"qwen3.5:4b-q4_K_M"})", "当前入口不支持此操作"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args;
  // A file that is not one is refused by its parse, before the vault is read.
  std::string parse_error = error_of("import_tarnu_json", R"({"text":"not a file"})");
  EXPECT_NE(parse_error, "");
  EXPECT_NE(parse_error, "Vault 已锁定");
  EXPECT_EQ(json::to_compact_text(data_of("vault_status")),
            R"({"deviceUnlockEnabled":false,"entityCount":0,"exists":false,"idleMinutes":0,"unlocked":false})");
}

TEST_F(WebRouterTest, WithAnUnlockedVault) {
  create_vault();
  const std::string ten_thousand_han = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "记";
    return s;
  }();
  const ErrorCase cases[] = {
      {"export_redacted", "{}", "参数 maskPrivate 无效"},
      {"export_redacted", R"({"maskPrivate":true})", ""},
      {"begin_text_capture", R"({"text":)" + json_text(" " + std::string(10000, 'x')) + "}",
       "请输入 1–10000 字的记忆"},
      {"begin_text_capture", R"({"text":)" + json_text(ten_thousand_han) + "}", ""},
      {"stage_proposal", R"({"captureId":"nope","content":)" + std::string(kProposal) + R"(,"provider":"p"})",
       "原文已处理"},
      {"revise_proposal", R"({"proposalId":"nope","content":)" + std::string(kProposal) + "}", "提案已处理"},
      {"dismiss_capture", R"({"captureId":"nope"})", "原文已处理"},
      {"confirm_proposal", "{}", "参数 proposalId 无效"},
      {"undo_proposal", "{}", "参数 proposalId 无效"},
      {"set_idle_minutes", R"({"minutes":15})", ""},
      {"ai_health", "{}", "参数 config 无效"},
      {"ai_health", R"({"config":{"kind":"local"}})", "参数 config 无效"},
      {"ai_chat", "null", "参数 request 无效"},
      {"ai_chat", R"({"request":{"config":null,"messages":[],"schema":{}}})", "参数 request 无效"},
      {"unlock_vault", R"({"password":"wrong password here"})", "认证失败：密码错误或数据被篡改"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.substr(0, 80);
  }
  // A refused minute count is the store's own refusal, past the reader.
  std::string seven = error_of("set_idle_minutes", R"({"minutes":7})");
  EXPECT_NE(seven, "");
  EXPECT_NE(seven, "参数 minutes 无效");
}

TEST_F(WebRouterTest, StatusAnswers) {
  create_vault();
  ASSERT_EQ(error_of("set_idle_minutes", R"({"minutes":15})"), "");
  EXPECT_EQ(json::to_compact_text(data_of("vault_status")),
            R"({"deviceUnlockEnabled":false,"entityCount":0,"exists":true,"idleMinutes":15,"unlocked":true})");
  EXPECT_EQ(
      json::to_compact_text(data_of("sync_status")),
      R"({"automatic":false,"configured":false,"conflicts":[],"kind":"webdav","lastSync":null,"url":"","username":""})");
  EXPECT_EQ(json::to_compact_text(data_of("cloud_status")), R"({"connected":false})");
  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(member(data_of("vault_status"), "unlocked").as_bool(), false);
  EXPECT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(member(data_of("vault_status"), "unlocked").as_bool(), true);
}

TEST_F(WebRouterTest, CaptureTextIsStoredTrimmedWithItsInputType) {
  create_vault();
  json::Value snapshot = data_of("begin_text_capture", R"({"text":"  我买了一台服务器 \n","inputType":3})");
  const json::Value& entry = member(snapshot, "captures").as_array().at(0);
  EXPECT_EQ(member(entry, "rawText").as_string(), "我买了一台服务器");
  EXPECT_EQ(member(entry, "inputType").as_string(), "text");
  EXPECT_EQ(member(entry, "status").as_string(), "PENDING");
  json::Value voiced = data_of("begin_text_capture", R"({"text":"语音","inputType":"voice"})");
  EXPECT_EQ(member(record_where(voiced, "captures", "rawText", "语音"), "inputType").as_string(), "voice");
}

TEST_F(WebRouterTest, StagingTwiceDismissesTheFirstAndAMissingProviderKeepsIt) {
  create_vault();
  std::string id = capture("我在 Hetzner 租了一台服务器 web-01");
  EXPECT_EQ(statuses(stage(id)), (std::vector<std::string>{"PENDING"}));
  // The provider is read last: nothing of the staging is kept without it.
  EXPECT_EQ(error_of("stage_proposal", R"({"captureId":)" + json_text(id) + R"(,"content":)" + kProposal + "}"),
            "参数 provider 无效");
  EXPECT_EQ(statuses(data_of("load_snapshot")), (std::vector<std::string>{"PENDING"}));
  json::Value twice = stage(id);
  EXPECT_EQ(statuses(twice), (std::vector<std::string>{"DISMISSED", "PENDING"}));
  EXPECT_EQ(member(record_where(twice, "proposals", "status", "PENDING"), "provider").as_string(), "test");
}

TEST_F(WebRouterTest, ConfirmingTwiceAnswersTheVaultUnchanged) {
  create_vault();
  std::string id = capture("我在 Hetzner 租了一台服务器 web-01");
  json::Value staged = stage(id);
  std::string proposal_id = member(member(staged, "proposals").as_array().back(), "id").as_string();
  json::Value confirmed =
      data_of("confirm_proposal", R"({"proposalId":)" + json_text(proposal_id) + R"(,"content":)" + kProposal + "}");
  EXPECT_EQ(statuses(confirmed), (std::vector<std::string>{"CONFIRMED"}));
  uint64_t revision = member(confirmed, "revision").as_u64();
  json::Value again = data_of("confirm_proposal", R"({"proposalId":)" + json_text(proposal_id) + "}");
  EXPECT_EQ(member(again, "revision").as_u64(), revision);
  EXPECT_EQ(
      error_of("revise_proposal", R"({"proposalId":)" + json_text(proposal_id) + R"(,"content":)" + kProposal + "}"),
      "提案已处理");
  EXPECT_EQ(error_of("stage_proposal",
                     R"({"captureId":)" + json_text(id) + R"(,"content":)" + kProposal + R"(,"provider":"p"})"),
            "原文已处理");
  json::Value undone = data_of("undo_proposal", R"({"proposalId":)" + json_text(proposal_id) + "}");
  EXPECT_NE(statuses(undone), (std::vector<std::string>{"CONFIRMED"}));
}

TEST_F(WebRouterTest, DismissingACaptureDismissesItsPendingProposal) {
  create_vault();
  std::string id = capture("我在 Hetzner 租了一台服务器 web-01");
  stage(id);
  json::Value dismissed = data_of("dismiss_capture", R"({"captureId":)" + json_text(id) + "}");
  EXPECT_EQ(member(record_where(dismissed, "captures", "id", id), "status").as_string(), "DISMISSED");
  EXPECT_EQ(statuses(dismissed), (std::vector<std::string>{"DISMISSED"}));
  EXPECT_EQ(error_of("dismiss_capture", R"({"captureId":)" + json_text(id) + "}"), "原文已处理");
}

TEST_F(WebRouterTest, PreviewAndImportOfAPlainFile) {
  create_vault();
  std::string file =
      R"({"format":"oskel-tarnu","version":1,"snapshot":{"revision":3,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})";
  EXPECT_EQ(json::to_compact_text(data_of("preview_tarnu_json", R"({"text":)" + json_text(file) + "}")),
            R"({"duplicateEntityCount":0,"duplicateEventCount":0,"duplicateRelationCount":0,"entityCount":1,)"
            R"("eventCount":0,"relationCount":0,"transactionCount":0})");
  json::Value merged = data_of("import_tarnu_json", R"({"text":)" + json_text(file) + "}");
  EXPECT_EQ(member(merged, "entities").as_array().size(), 1u);
  EXPECT_EQ(
      member(data_of("preview_tarnu_json", R"({"text":)" + json_text(file) + "}"), "duplicateEntityCount").as_u64(),
      1u);
}

TEST_F(WebRouterTest, AnExportedBackupRestoresTheVaultAsItWas) {
  create_vault();
  capture("第一条");
  json::Value backup = data_of("export_backup");
  ASSERT_TRUE(backup.is_string());
  capture("第二条");
  std::string restore = R"({"payload":)" + json_text(backup.as_string()) + R"(,"password":"wrong password here"})";
  EXPECT_EQ(error_of("import_backup", restore), "认证失败：密码错误或数据被篡改");
  EXPECT_EQ(member(data_of("load_snapshot"), "captures").as_array().size(), 2u);

  restore = R"({"payload":)" + json_text(backup.as_string()) + R"(,"password":"correct horse battery staple"})";
  json::Value restored = data_of("import_backup", restore);
  EXPECT_EQ(member(restored, "captures").as_array().size(), 1u);
  EXPECT_TRUE(member(restored, "restoreWarning").is_null());
  EXPECT_EQ(json::to_compact_text(data_of("load_snapshot")), json::to_compact_text(restored));
}

TEST_F(WebRouterTest, SnapshotRepliesHaveTheirKeysSortedAtEveryDepth) {
  create_vault();
  std::string id = capture("我在 Hetzner 租了一台服务器 web-01");
  stage(id);
  Reply reply = invoke_raw(R"({"command":"load_snapshot"})");
  Result<json::Value> parsed = json::parse_value(reply.body);
  ASSERT_TRUE(parsed.ok());
  // The tree keeps its keys sorted, so writing it again gives the same
  // bytes only when the reply was sorted throughout.
  EXPECT_EQ(json::to_compact_text(*parsed), reply.body);
  EXPECT_NE(reply.body.find(R"("captureId")"), std::string::npos);
}

// Every saving command answers the vault as the next load reads it back,
// byte for byte: its lists in the order of the rows' storage ids, which
// each save draws afresh, not in the order the page sent them or the body
// added to them. Seven captures stand in page order by chance once in 5,040.
TEST_F(WebRouterTest, ASavesAnswerIsTheVaultAsTheNextLoadReadsIt) {
  create_vault();
  for (const char* text : {"第一条", "第二条", "第三条", "第四条", "第五条", "第六条"}) capture(text);
  const std::string load = R"({"command":"load_snapshot"})";
  auto answer_and_load = [&](std::string_view command, const std::string& args) {
    const Reply answered = invoke_raw(R"({"command":")" + std::string(command) + R"(","args":)" + args + "}");
    EXPECT_EQ(answered.status, 200) << command;
    EXPECT_NE(answered.body.find(R"("ok":true)"), std::string::npos) << command << ": " << answered.body;
    EXPECT_EQ(answered.body, invoke_raw(load).body) << command;
  };
  answer_and_load("begin_text_capture", R"({"text":"我在 Hetzner 租了一台服务器 web-01"})");
  const std::string id =
      member(record_where(data_of("load_snapshot"), "captures", "rawText", "我在 Hetzner 租了一台服务器 web-01"),
             "id")
          .as_string();
  answer_and_load("stage_proposal",
                  R"({"captureId":)" + json_text(id) + R"(,"content":)" + kProposal + R"(,"provider":"test"})");
  // The page's own save, its captures sent in reverse.
  json::Value sent = data_of("load_snapshot");
  json::Array& captures = sent.as_object().find("captures")->as_array();
  std::reverse(captures.begin(), captures.end());
  answer_and_load("save_snapshot", R"({"snapshot":)" + json::to_compact_text(sent) + "}");
  answer_and_load("dismiss_capture", R"({"captureId":)" + json_text(id) + "}");
  EXPECT_EQ(member(data_of("load_snapshot"), "captures").as_array().size(), 7u);
}

// The poll names the reply it holds by its tag: the same vault is answered
// 304 without a body, a changed one (or a wrong tag) in full with a new tag.
TEST_F(WebRouterTest, AnUnchangedVaultLoadIsAnswered304ToItsOwnTag) {
  create_vault();
  capture("第一条记忆");
  const std::string load = R"({"command":"load_snapshot"})";
  const Reply first = invoke_raw(load);
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("etag");
  ASSERT_EQ(tag.size(), 66u) << tag;
  EXPECT_EQ(tag.front(), '"');

  const Reply same = invoke_raw(load, {{"If-None-Match", tag}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.header("etag"), tag);

  const Reply wrong = invoke_raw(load, {{"If-None-Match", "\"" + std::string(64, '0') + "\""}});
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, first.body);

  capture("第二条记忆");
  const Reply changed = invoke_raw(load, {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.header("etag"), tag);
  EXPECT_NE(changed.body.find("第二条记忆"), std::string::npos);

  // A change by another session on the same file gets a new tag too; a
  // vault unlocked again as it was keeps its tag.
  add_entities(1, "另一个窗口");
  const Reply other = invoke_raw(load, {{"If-None-Match", changed.header("etag")}});
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.header("etag"), changed.header("etag"));
  EXPECT_NE(other.body.find("另一个窗口"), std::string::npos);
  ASSERT_EQ(error_of("lock_vault"), "");
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(invoke_raw(load, {{"If-None-Match", other.header("etag")}}).status, 304);

  // Only the vault load is tagged, and a refusal never is.
  EXPECT_FALSE(invoke_raw(R"({"command":"vault_status"})").has("etag"));
  ASSERT_EQ(error_of("lock_vault"), "");
  const Reply locked = invoke_raw(load, {{"If-None-Match", other.header("etag")}});
  EXPECT_EQ(locked.status, 200);
  EXPECT_FALSE(locked.has("etag"));
  EXPECT_NE(locked.body.find("Vault 已锁定"), std::string::npos);
}

// The page polls load_snapshot and compares the reply's bytes before it
// parses them: an unchanged vault answers the very same bytes, in each
// entry's own form, and any change (this session's, another session's on
// the same file) or a lock shows at once.
TEST_F(WebRouterTest, AnUnchangedVaultLoadsAsTheSameBytesInEachEntrysForm) {
  create_vault();
  capture("我在 Hetzner 租了一台服务器 web-01");
  auto web_load = [&] { return invoke_raw(R"({"command":"load_snapshot"})").body; };
  auto window_load = [&]() -> std::string {
    commands::VaultHold vault = commands::VaultHold::locking(*state_->vault);
    Result<std::string> text = commands::load_snapshot_text(vault);
    return text.ok() ? *text : "error: " + text.error();
  };
  const std::string web = web_load();
  const std::string window = window_load();
  EXPECT_EQ(web_load(), web);
  EXPECT_EQ(window_load(), window);
  EXPECT_EQ(web, R"({"data":)" + json::sort_object_keys(window) + R"(,"ok":true})");
  EXPECT_NE(window, json::sort_object_keys(window)) << "the window's form keeps the declaration order";

  // This session's own save.
  capture("第二条记忆");
  const std::string after_capture = web_load();
  EXPECT_NE(after_capture, web);
  EXPECT_NE(after_capture.find("第二条记忆"), std::string::npos);
  EXPECT_NE(window_load().find("第二条记忆"), std::string::npos);

  // Another session on the same file.
  add_entities(1, "另一个窗口");
  EXPECT_EQ(member(data_of("vault_status"), "entityCount").as_u64(), 1u);
  const std::string after_other = web_load();
  EXPECT_NE(after_other.find("另一个窗口"), std::string::npos);
  EXPECT_NE(window_load().find("另一个窗口"), std::string::npos);

  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(error_of("load_snapshot"), "Vault 已锁定");
  EXPECT_EQ(window_load(), "error: Vault 已锁定");
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(web_load(), after_other);
}

// A load's reply is sent from the kept vault's text itself: a lock that
// drops it while the reply is still on its way (the client reads slowly)
// leaves the reply whole and unchanged.
TEST_F(WebRouterTest, ALoadStillBeingSentWhenTheVaultLocksArrivesWhole) {
  create_vault();
  add_entities(4000, std::string(600, 'x'));
  const std::string load = R"({"command":"load_snapshot"})";
  const Reply whole = invoke_raw(load);
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), 2000000u);

  const int sock = connect_with_window(port_, 4096);
  ASSERT_GE(sock, 0);
  const std::vector<Header> headers = {{"Host", host_}, {"Authorization", "Bearer " + kToken}};
  ASSERT_TRUE(send_all(sock, request_text("POST", "/api/invoke", headers, load)));
  // The reply has started. The bounds only keep a broken server from
  // hanging the test: a slow run (a sanitizer's, a loaded machine's) waits.
  pollfd p{sock, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPatientQuietMs), 1);

  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(error_of("load_snapshot"), "Vault 已锁定");
  std::string pending;
  const Reply slow = read_reply(sock, pending, 0, kPatientQuietMs);
  ::close(sock);
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.header("etag"), whole.header("etag"));
  EXPECT_TRUE(slow.body == whole.body) << slow.body.size() << " bytes of " << whole.body.size();
}

TEST_F(WebRouterTest, APoisonedVaultLockAnswersForEveryName) {
  create_vault();
  try {
    (void)state_->vault->with([](store::VaultSession&) -> Result<bool> { throw std::runtime_error("fault"); });
  } catch (const commands::SlotFault&) {
  }
  for (const char* name : {"vault_status", "load_snapshot", "unlock_vault", "voice_status", "warm_local_model",
                           "ai_chat", "ai_health", "web_open", "no_such_command", ""}) {
    EXPECT_EQ(error_of(name, "{}"), "Vault 状态不可用") << name;
  }
}

}  // namespace
}  // namespace tarnu::http::testing
