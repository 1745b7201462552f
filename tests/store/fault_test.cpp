// Saves that meet a fault of the machine: a process killed in the middle of
// a save, a full disk, a read-only database and a database another
// connection holds. The vault must always open afterwards with the old or
// the new snapshot, and every failure must answer one of the store's texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "store/database.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::TempDir;

struct FaultVault {
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  FaultVault() { EXPECT_TRUE(session.create_vault(kPassword).ok()); }
};

// Runs `body` in a child process and answers the text it reports (the
// child's failure text, or "" for success) through a pipe.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    [[maybe_unused]] ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return text;
}

std::string save_error(VaultSession& session, vault::Snapshot s) {
  Result<vault::Snapshot> r = session.write_snapshot(std::move(s), {});
  return r.ok() ? "" : r.error();
}

// The stored vault names its own revision in its one entity, so a load
// shows whether it is a whole snapshot of one save.
vault::Snapshot numbered(uint64_t revision) {
  vault::Snapshot s;
  s.revision = revision;
  s.entities = {entity("counter", "revision " + std::to_string(revision + 1))};
  for (int i = 0; i < 20; ++i) s.entities.push_back(entity("filler-" + std::to_string(i)));
  return s;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewSnapshot) {
  FaultVault v;
  // Kills fall anywhere within about three saves, however fast this
  // machine (or this build) saves.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(save_error(v.session, numbered(0)), "");
  const auto one_save =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, static_cast<int>(3 * one_save.count()) + 2000);
  uint64_t last = 1;
  for (int round = 0; round < 200; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) {
        Result<vault::Snapshot> s = v.session.read_snapshot();
        if (!s.ok() || !v.session.write_snapshot(numbered(s->revision), {}).ok()) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own in round " << round;
    Result<vault::Snapshot> s = v.session.read_snapshot();
    ASSERT_TRUE(s.ok()) << "round " << round << ": " << s.error();
    ASSERT_EQ(s->entities.size(), 21u);
    const auto counter =
        std::find_if(s->entities.begin(), s->entities.end(), [](const auto& e) { return e.id == "counter"; });
    ASSERT_NE(counter, s->entities.end());
    EXPECT_EQ(counter->name, "revision " + std::to_string(s->revision)) << "round " << round;
    EXPECT_GE(s->revision, last) << "a save never goes back";
    last = s->revision;
  }
  EXPECT_GT(last, 1u) << "some saves completed";
}

// The texts a save can answer when the disk refuses to write.
const std::set<std::string> kWriteTexts = {"数据库初始化失败", "无法启动存储事务", "存储事务失败", "库头写入失败",
                                           "记录事务失败",     "记录写入失败",     "存储提交失败"};

TEST(Faults, AFullDiskLeavesThePreviousVaultReadable) {
  FaultVault v;
  vault::Snapshot before;
  before.entities = {entity("kept")};
  ASSERT_EQ(save_error(v.session, before), "");
  const auto size = std::filesystem::file_size(v.session.db_path());
  const std::string answer = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(size + 16384), static_cast<rlim_t>(size + 16384)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    vault::Snapshot big;
    big.revision = 1;
    for (int i = 0; i < 40; ++i) big.entities.push_back(testing::bulky_entity("big" + std::to_string(i), 50000));
    return save_error(v.session, big);
  });
  EXPECT_TRUE(kWriteTexts.count(answer)) << answer;
  Result<vault::Snapshot> s = v.session.read_snapshot();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->entities.size(), 1u);
  EXPECT_EQ(s->revision, 1u);
}

// A first run on a full disk fails with the database's text and leaves
// nothing at the vault's path: once there is room, a first run succeeds.
TEST(Faults, AFirstRunOnAFullDiskCanBeRepeated) {
  TempDir dir;
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  const std::string answer = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Result<void> created = session.create_vault(kPassword);
    return created.ok() ? std::string() : created.error();
  });
  EXPECT_TRUE(kWriteTexts.count(answer)) << answer;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << "no half-made vault, no building file";
  EXPECT_EQ(error_of(session.create_vault(kPassword)), "");
}

// Each save journals every page of the vault first: with less room than
// the vault's size no save starts, and the text says the transaction failed.
TEST(Faults, ADiskWithLessRoomThanTheVaultRefusesEverySave) {
  FaultVault v;
  vault::Snapshot before;
  for (int i = 0; i < 10; ++i) before.entities.push_back(testing::bulky_entity("kept" + std::to_string(i), 50000));
  ASSERT_EQ(save_error(v.session, before), "");
  const auto size = std::filesystem::file_size(v.session.db_path());
  const std::string answer = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(size / 2), static_cast<rlim_t>(size / 2)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    vault::Snapshot smaller;
    smaller.revision = 1;
    smaller.entities = {entity("small")};
    return save_error(v.session, smaller);
  });
  EXPECT_EQ(answer, "存储事务失败");
  Result<vault::Snapshot> s = v.session.read_snapshot();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->entities.size(), 10u);
}

// Two processes on one vault (two windows, or a window and a second start)
// save at the same moment, each the snapshot it has just read: one of them
// must learn that the vault changed, and no save may be lost.
TEST(Faults, TwoProcessesSavingAtOnceNeverBothSaveOverTheSameRevision) {
  FaultVault v;
  constexpr int kRounds = 30;
  struct Child {
    int go[2];
    int answer[2];
    pid_t pid;
  };
  Child children[2];
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(::pipe(children[c].go), 0);
    ASSERT_EQ(::pipe(children[c].answer), 0);
    children[c].pid = ::fork();
    if (children[c].pid == 0) {
      for (int round = 0; round < kRounds; ++round) {
        char go = 0;
        if (::read(children[c].go[0], &go, 1) != 1) ::_exit(2);
        std::string text;
        Result<vault::Snapshot> s = v.session.read_snapshot();
        if (!s.ok()) {
          text = "read: " + s.error();
        } else {
          s->entities.push_back(entity("c" + std::to_string(c) + "-r" + std::to_string(round)));
          Result<vault::Snapshot> saved = v.session.write_snapshot(std::move(*s), {});
          text = saved.ok() ? "ok " + std::to_string(saved->revision) : saved.error();
        }
        text.resize(200, ' ');
        if (::write(children[c].answer[1], text.data(), text.size()) != 200) ::_exit(3);
      }
      ::_exit(0);
    }
  }
  auto answer_of = [](int fd) {
    std::string text(200, ' ');
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n <= 0) return std::string("no answer");
      done += static_cast<size_t>(n);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  std::set<std::string> expected_entities;
  uint64_t saves = 0;
  int conflicts = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (Child& child : children) ASSERT_EQ(::write(child.go[1], "g", 1), 1);
    std::string answers[2] = {answer_of(children[0].answer[0]), answer_of(children[1].answer[0])};
    for (int c = 0; c < 2; ++c) {
      if (answers[c].rfind("ok ", 0) == 0) {
        ++saves;
        expected_entities.insert("c" + std::to_string(c) + "-r" + std::to_string(round));
      } else {
        EXPECT_EQ(answers[c], "数据已在插件或其他入口更新；请刷新后重试") << "round " << round;
        ++conflicts;
      }
    }
    EXPECT_NE(answers[0], answers[1]) << "round " << round << ": both saved over one revision";
  }
  for (Child& child : children) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Result<vault::Snapshot> s = v.session.read_snapshot();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->revision, saves) << "every answered save is one revision";
  std::set<std::string> stored;
  for (const domain::Entity& e : s->entities) stored.insert(e.id);
  EXPECT_EQ(stored, expected_entities) << "every answered save is in the vault";
  EXPECT_GT(conflicts, 0) << "the two saves met at least once";
}

TEST(Faults, AReadOnlyDatabaseIsRefusedWithoutChange) {
  FaultVault v;
  ASSERT_EQ(save_error(v.session, vault::Snapshot{}), "");
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    // Root writes whatever the mode says: the child must drop root first.
    ASSERT_EQ(::chown(v.dir.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(v.session.db_path().c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod(v.session.db_path().c_str(), 0400), 0);
  ASSERT_EQ(::chmod(v.dir.path().c_str(), 0500), 0);
  const std::string answer = in_child([&] {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return std::string("cannot drop root");
    vault::Snapshot next;
    next.revision = 1;
    next.entities = {entity("new")};
    return save_error(v.session, next);
  });
  EXPECT_EQ(answer, "数据库初始化失败");
  ::chmod(v.dir.path().c_str(), 0700);
  ::chmod(v.session.db_path().c_str(), 0600);
  Result<vault::Snapshot> s = v.session.read_snapshot();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->revision, 1u);
  EXPECT_TRUE(s->entities.empty());
}

// Another process saving (here a connection holding the write lock) past
// the busy timeout: a save and an unlock say the database is busy, not that
// it is damaged, and each after one busy timeout: an operation that opened
// the file twice would wait out the timeout twice before answering. Every
// wait of SQLite's lasts at least the timeout, so two waits take at least
// twice as long, however loaded the machine; one wait leaves that much
// slack.
TEST(Faults, ADatabaseHeldByAnotherConnectionIsBusyAfterOneBusyTimeout) {
  struct Case {
    const char* name;
    std::function<std::string(VaultSession&)> run;
  };
  const Case cases[] = {
      {"a save", [](VaultSession& session) { return save_error(session, vault::Snapshot{}); }},
      {"an unlock", [](VaultSession& session) { return error_of(session.unlock_keeping(kPassword)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultVault v;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(v.session.db_path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM encrypted_records;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = c.run(v.session);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, "数据库正忙，请稍后重试");
    EXPECT_GE(waited, std::chrono::milliseconds(kBusyTimeoutMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kBusyTimeoutMs * 2)) << "waited out the timeout twice";
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(c.run(v.session), "") << "the vault is whole once the other lets go";
  }
}

}  // namespace
}  // namespace tarnu::store
