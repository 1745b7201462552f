// The local runtime on its fixed port 11435 with a fake runtime of our own
// (tests/support/fake_runtime.cpp): starting, replacing and refusing the
// child, and the whole installation from a ZIP served over loopback TLS to
// the pulled model, event by event. These run one suite at a time
// (RESOURCE_LOCK); the pull's line rules need no port.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ai/local_model_install.hpp"
#include "ai/local_runtime.hpp"
#include "support/fake_runtime_ready.hpp"
#include "support/noise.hpp"
#include "support/system_tools.hpp"
#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"
#include "support/zip_builder.hpp"

namespace tarnu::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnu::testing::RunningServer;
using test_support::PathOverride;

constexpr const char* kModel = "qwen3.5:4b-q4_K_M";
// The stage text of each download update, needed to build the expected events.
const std::string kDownload = "下载本地运行时（首次使用）";

// A file that cannot be opened gives an empty text. The helpers below count on this: they may look
// for files that the fake has not written yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Polls every 10 ms. The condition is tried once more after the limit, so one that came true
// during the last sleep still counts. The steady clock keeps changes of the system time from
// stretching or cutting the wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Reads the state letter from /proc. The program name stands in parentheses and may itself contain
// some, so the last one is searched for; the letter follows after a blank. In "123 (ollama) S 1"
// the parenthesis is at index 11 and the letter at 13. A zombie counts as ended, and so does a
// process without an entry, whose text is empty.
bool process_runs(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether nothing listens on 127.0.0.1:11435 any more.
bool port_free() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Allows the bind although old connections on the port are still winding down. On Linux a socket
  // that is listening there makes it fail all the same.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kLocalRuntimePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding is enough for the answer; the socket does not listen and is closed at once, which
  // leaves the port free for the caller.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Gives each test its own data directory, a slot for the child and settings fit for a slow
// machine. The tests talk to the fake through files next to its program: "mode" and "pull" steer
// it, while "record", "started" and "listed" show or hold its state. The port must be free before
// a test and is released again by stopping the child.
class Port11435Child : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnu-runtime-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable buffer.
    data_ = ::mkdtemp(pattern.data());
    // Must equal the directory name that the library uses, or the fake placed here would not be
    // found.
    runtime_dir_ = data_ + "/runtime-ollama-0.35.0";
    // The probes start once the fake is up; its first answers may still
    // take a while on a busy machine.
    settings_.spawned = [](pid_t pid) { EXPECT_TRUE(test_support::wait_for_fake_runtime(pid)); };
    // 200 probes of up to 300 ms with pauses of 50 ms allow about 70 s, so a loaded machine does
    // not turn into a false timeout.
    settings_.probes = 200;
    settings_.probe_timeout = 300ms;
    settings_.probe_pause = 50ms;
    // A name that PATH will not hold, so a real program installed on the machine cannot stand in
    // for the fake.
    settings_.system_program = "ollama-not-installed-here";
    ASSERT_TRUE(port_free()) << "port 11435 is taken";
  }
  void TearDown() override {
    // Stopping comes first, as a running child could still write into the directory while it is
    // removed.
    runtime_.stop();
    fs::remove_all(data_);
  }

  // Puts the fake where an installed runtime would be. An empty mode writes no file and leaves an
  // existing one alone, so a test that changes modes clears the directory first.
  void install_fake(const std::string& mode = "") {
    fs::create_directories(runtime_dir_);
    fs::copy_file(TARNU_FAKE_RUNTIME_PATH, program(), fs::copy_options::overwrite_existing);
    if (!mode.empty()) write_file(beside("mode"), mode);
  }
  std::string program() const { return runtime_dir_ + "/ollama"; }
  std::string beside(const std::string& name) const { return runtime_dir_ + "/" + name; }
  // The fake's log, one entry per line: its environment as "env NAME=value" and the requests it
  // received. Empty as long as the fake has not written it.
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    std::istringstream text(read_file(beside("record")));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // Counts the log lines that are not environment entries. With "env A=1", "env B=2" and one
  // request line the result is 1.
  size_t requests() const {
    size_t n = 0;
    for (const std::string& line : record()) n += line.rfind("env ", 0) != 0;
    return n;
  }
  // The process number that the fake noted itself. It is needed where the slot is empty again and
  // no longer knows the child; a missing file gives 0.
  pid_t started_pid() const { return std::atoi(read_file(beside("started")).c_str()); }
  Result<void> ensure() { return ensure_local_runtime(runtime_, data_, settings_); }

  std::string data_, runtime_dir_;
  RuntimeSettings settings_;
  RuntimeProcess runtime_;
};

TEST_F(Port11435Child, StartsOnceAndASecondCallSendsNothing) {
  install_fake();
  ::setenv("VARNELLO_ACCESS_TOKEN", "sync-bearer-token", 1);
  ::setenv("OLLAMA_HOST", "0.0.0.0:1", 1);
  // The call runs while the parent holds a token and a misleading OLLAMA_HOST. Both are removed
  // before the first assertion, which could otherwise leave the test early and hand them to later
  // tests.
  Result<void> started = ensure();
  ::unsetenv("VARNELLO_ACCESS_TOKEN");
  ::unsetenv("OLLAMA_HOST");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(runtime_.child.has_value());
  // The child leads its own process group, so a signal to the group also reaches processes it has
  // forked.
  EXPECT_EQ(::getpgid(runtime_.child->pid()), runtime_.child->pid());
  const size_t after_first = requests();
  EXPECT_GE(after_first, 1u);
  EXPECT_TRUE(fs::is_directory(data_ + "/models"));

  std::vector<std::string> env;
  for (const std::string& line : record()) {
    // Cuts off the four characters of "env ", leaving NAME=value.
    if (line.rfind("env ", 0) == 0) env.push_back(line.substr(4));
  }
  for (const std::string expected : {"OLLAMA_HOST=127.0.0.1:11435", "OLLAMA_NO_CLOUD=1", "OLLAMA_NUM_PARALLEL=1",
                                     "OLLAMA_MAX_LOADED_MODELS=1", "OLLAMA_KEEP_ALIVE=10m"}) {
    // Exactly one, not at least one: the value has to replace the inherited one, since a name
    // listed twice would leave the choice to the child.
    EXPECT_EQ(std::count(env.begin(), env.end(), expected), 1) << expected;
  }
  EXPECT_EQ(std::count(env.begin(), env.end(), "OLLAMA_MODELS=" + data_ + "/models"), 1);
  for (const std::string& entry : env) {
    EXPECT_NE(entry.rfind("VARNELLO_ACCESS_TOKEN=", 0), 0u) << "the sync token never reaches the runtime";
    EXPECT_NE(entry, "OLLAMA_HOST=0.0.0.0:1");
  }

  // The same process number and an unchanged request count together show that the second call
  // neither restarted nor probed the child.
  const pid_t pid = runtime_.child->pid();
  ASSERT_TRUE(ensure().ok());
  EXPECT_EQ(runtime_.child->pid(), pid);
  EXPECT_EQ(requests(), after_first) << "a running child is not probed again";

  runtime_.stop();
  EXPECT_TRUE(wait_until(port_free)) << "the drop kills the runtime";
}

TEST_F(Port11435Child, AKilledChildIsReplaced) {
  install_fake();
  ASSERT_TRUE(ensure().ok());
  const pid_t first = runtime_.child->pid();
  ::kill(first, SIGKILL);
  // Waitable once its last thread is gone (a leader shows as a zombie
  // before that).
  ASSERT_TRUE(wait_until([&] {
    // WNOWAIT leaves the exit status in place, so that ensure still finds the dead child itself.
    // With WNOHANG the call also returns 0 when nothing has ended, therefore the process number is
    // compared too, starting from a zeroed structure.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == first;
  }));
  Result<void> again = ensure();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(runtime_.child->pid(), first);
  std::vector<std::string> lines = record();
  // The log is appended to by both runs, so two host entries stand for two starts.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "env OLLAMA_HOST=127.0.0.1:11435"), 2)
      << "a second runtime started";
}

TEST_F(Port11435Child, RefusalsLeaveTheSlotEmpty) {
  struct Case {
    const char* what;
    const char* mode;  // none: nothing installed
    std::string answer;
    bool spawns;
  };
  // The probes are counted from the moment the fake has ended or listens.
  const Case cases[] = {
      {"no program anywhere: nothing starts", nullptr, std::string(kRuntimeNotPrepared), false},
      {"a runtime that ends at once", "exit", std::string(kRuntimePortTaken), true},
      {"a runtime that never answers is killed", "silent", std::string(kRuntimeStartTimedOut), true},
  };
  // Keeps the row with the silent runtime short: about 2 s instead of more than a minute.
  settings_.probes = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also removes the mode and "started" files of the row before, which would falsify this one.
    fs::remove_all(runtime_dir_);
    if (c.mode != nullptr) install_fake(c.mode);
    // With no usable PATH the first row cannot fall back on a program of the system.
    PathOverride path("/nonexistent");
    Result<void> done = ensure();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_FALSE(runtime_.child.has_value());
    // The fake writes this file when it starts, so it shows whether a child ran even though the
    // slot is empty.
    EXPECT_EQ(fs::exists(beside("started")), c.spawns);
    if (c.spawns) {
      pid_t pid = started_pid();
      // A refused child must not live on: the one that ends at once is gone already, and the
      // silent one has to be killed.
      EXPECT_TRUE(wait_until([&] { return !process_runs(pid); }));
    }
    EXPECT_TRUE(wait_until(port_free));
  }
}

TEST_F(Port11435Child, AnotherProgramOnThePortIsRefusedBeforeSpawning) {
  install_fake();
  RunningServer<> other;
  // Answers the version request as a runtime could, so a good reply alone must not be enough to
  // accept the listener.
  other.server.Get("/api/version",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
  ASSERT_TRUE(other.start("127.0.0.1", kLocalRuntimePort));
  Result<void> done = ensure();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kRuntimePortTaken);
  EXPECT_FALSE(runtime_.child.has_value());
  // Had the port been checked only after the start, the fake would have left its file here.
  EXPECT_FALSE(fs::exists(beside("started")));
}

TEST_F(Port11435Child, OurLeftoverIsKilledUnlessItServesAnotherStore) {
  install_fake();
  for (bool same_store : {true, false}) {
    SCOPED_TRACE(same_store ? "a leftover over our store" : "our program over another store");
    fs::remove(beside("started"));
    // A runtime of an earlier run that lost its parent.
    platform::ChildSpec spec;
    // Resolves links, so the leftover runs under its real path even when the temporary directory
    // is reached through a link.
    spec.program = fs::canonical(program()).string();
    spec.arguments = {"serve"};
    spec.environment =
        platform::child_environment(runtime_variables(same_store ? data_ + "/models" : data_ + "/other-models"));
    Result<platform::ChildProcess> leftover = platform::ChildProcess::spawn(spec);
    ASSERT_TRUE(leftover.ok());
    // ensure must meet a leftover that already listens; otherwise it would find a free port and
    // simply start its own.
    ASSERT_TRUE(wait_until([] { return !port_free(); }));
    // The leftover has written the file as well. Once it is removed, a new one can come only from
    // a start by ensure.
    fs::remove(beside("started"));

    Result<void> done = ensure();
    if (same_store) {
      ASSERT_TRUE(done.ok()) << done.error();
      // The leftover is a child of this test process, so its exit status is collected here;
      // otherwise it would stay behind as a zombie.
      Result<std::optional<int>> ended = leftover->try_wait();
      EXPECT_TRUE(wait_until([&] { return !process_runs(leftover->pid()); }));
      EXPECT_NE(runtime_.child->pid(), leftover->pid());
      // Frees the port for the second round, whose leftover has to bind it.
      runtime_.stop();
      ASSERT_TRUE(wait_until(port_free));
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error(), kRuntimePortTaken);
      EXPECT_FALSE(runtime_.child.has_value());
      EXPECT_FALSE(fs::exists(beside("started"))) << "no spawn";
      EXPECT_TRUE(process_runs(leftover->pid())) << "another store's runtime is not ours to kill";
    }
    // Needed for the second round, where the leftover is still running and holding the port.
    leftover->stop();
    ASSERT_TRUE(wait_until(port_free));
  }
}

TEST_F(Port11435Child, AListenerAnsweringForTheChildIsRefusedAndTheChildKilled) {
  // In this mode the fake runs without taking the port, which leaves it open for the impostor.
  install_fake("nobind");
  RunningServer<> impostor;
  impostor.server.Get("/api/version", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{}", "application/json");
  });
  // The impostor binds once the child runs, before the first probe.
  settings_.spawned = [&](pid_t) {
    ASSERT_TRUE(wait_until([&] { return fs::exists(beside("started")); }, 120s));
    ASSERT_TRUE(impostor.start("127.0.0.1", kLocalRuntimePort));
  };
  Result<void> done = ensure();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kRuntimePortTaken);
  EXPECT_FALSE(runtime_.child.has_value());
  // The slot has been emptied by the refusal, so the number comes from the fake's own file.
  pid_t pid = started_pid();
  EXPECT_TRUE(wait_until([&] { return !process_runs(pid); }));
}

TEST_F(Port11435Child, AForkingRuntimeServes) {
  install_fake("fork");
  Result<void> done = ensure();
  ASSERT_TRUE(done.ok()) << done.error();
  // The process that serves is a descendant of the child, so killing the child alone would leave
  // the port taken.
  runtime_.stop();
  EXPECT_TRUE(wait_until(port_free)) << "the forked server dies with its group";
}

// The installation, from a ZIP served by a loopback TLS server.
class Port11435Install : public Port11435Child {
 protected:
  void SetUp() override {
    // The base comes first, because it creates the directory whose name is used for the archive
    // below.
    Port11435Child::SetUp();
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    // Makes the download accept the test certificate, so the transfer runs with verification
    // switched on.
    settings_.download_ca_file = tarnu::testing::test_certificates().ca_file;
    // Lies beside the data directory, not in it, so it cannot be mistaken for something the
    // installation left behind. It therefore needs its own removal.
    archive_ = data_ + "-archive.zip";
  }
  void TearDown() override {
    // The handlers use members of this fixture, so the server goes before anything else is taken
    // down.
    server_.reset();
    fs::remove(archive_);
    Port11435Child::TearDown();
  }

  // Serves `entries` as the archive at /runtime.zip and points the
  // settings at it with its digest.
  void serve(const std::vector<tarnu::testing::ZipEntry>& entries, bool content_length = true) {
    ASSERT_TRUE(tarnu::testing::write_zip(archive_, entries));
    serve_file(content_length);
  }
  // Serves whatever is on disk now. A test may alter the archive first: the digest is computed
  // from the altered file, so the checksum passes and the unpacking rules are what gets tested.
  void serve_file(bool content_length = true) {
    zip_bytes_ = read_file(archive_);
    const auto& certs = tarnu::testing::test_certificates();
    server_ = std::make_unique<RunningServer<httplib::SSLServer>>(certs.cert_file.c_str(), certs.key_file.c_str());
    server_->server.Get("/runtime.zip", [this, content_length](const httplib::Request&, httplib::Response& r) {
      // Runs on a thread of the server while the test reads the counter, which is why the counter
      // is atomic.
      ++downloads_;
      if (content_length) {
        r.set_content(zip_bytes_, "application/zip");
        return;
      }
      // Chunked transfer sends no Content-Length, so the installer cannot know the total.
      r.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
        // Pieces of 300000 bytes, the last one shorter. An archive of 700000 bytes goes out as
        // 300000, 300000 and 100000; the end is reported as soon as offset plus piece equals the
        // size.
        size_t n = std::min<size_t>(300000, zip_bytes_.size() - offset);
        if (n > 0) sink.write(zip_bytes_.data() + offset, n);
        if (offset + n == zip_bytes_.size()) sink.done();
        return true;
      });
    });
    server_->server.Get("/redirect", [](const httplib::Request&, httplib::Response& r) {
      // Leads from https down to http. The installer is expected to refuse the step, so nothing
      // has to listen at the target.
      r.set_redirect("http://127.0.0.1:9/runtime.zip");
    });
    ASSERT_TRUE(server_->start());
    // The port is known only after the start, so the address is built here.
    settings_.archive_url = server_->origin("https") + "/runtime.zip";
    settings_.archive_sha256 = test_support::sha256sum_of_file(archive_);
    // A SHA-256 digest in hexadecimal has 64 characters; another length means that the digest tool
    // failed.
    ASSERT_EQ(settings_.archive_sha256.size(), 64u);
  }
  // 2.5 MiB that no compression shrinks, so the archive spans buffers.
  static std::string blob() { return test_support::noise(2621440); }
  // The mode bits are part of the entry, as unpacking must leave the program executable.
  tarnu::testing::ZipEntry fake_program() const { return {"ollama", read_file(TARNU_FAKE_RUNTIME_PATH), 0755}; }
  // Clears the events first, so that they describe this call alone.
  Result<void> install(const std::string& model = kModel) {
    events_.clear();
    return install_local_model(
        runtime_, data_, model, [this](const ProgressUpdate& u) { events_.push_back(u); }, settings_);
  }
  // Builds the updates the installer should send: one for each full MiB and one for the rest, with
  // the running sum. A size of 2500000 gives 1048576, 2097152 and 2500000. The total is passed in
  // because it is 0 when the length was not announced.
  std::vector<ProgressUpdate> download_events(uint64_t total) const {
    std::vector<ProgressUpdate> out;
    const uint64_t size = zip_bytes_.size();
    for (uint64_t done = 0; done < size;) {
      done = std::min<uint64_t>(done + 1048576, size);
      out.push_back({kDownload, done, total});
    }
    return out;
  }
  // What the fake answers to a pull (written beside it once installed).
  void script_pull(const std::string& lines) { pull_script_ = lines; }
  void place_pull_script() {
    if (!pull_script_.empty()) write_file(beside("pull"), pull_script_);
  }

  std::string archive_, zip_bytes_, pull_script_;
  std::unique_ptr<RunningServer<httplib::SSLServer>> server_;
  std::atomic<int> downloads_{0};
  std::vector<ProgressUpdate> events_;
};

TEST_F(Port11435Install, DownloadVerifyUnpackStartPullEventByEvent) {
  for (bool content_length : {true, false}) {
    SCOPED_TRACE(content_length ? "with Content-Length" : "without Content-Length: total 0");
    // The second round must start from nothing. With the runtime of the first still installed, the
    // download would be skipped.
    runtime_.stop();
    ASSERT_TRUE(wait_until(port_free));
    fs::remove_all(runtime_dir_);
    fs::remove_all(data_ + "/models");
    // A leftover of an interrupted unpacking goes first.
    fs::create_directories(runtime_dir_ + ".unpacking/stale");
    // Holds a directory entry, a small library and a large block of noise, so that nested paths
    // and several buffers are both covered.
    serve({fake_program(), {"lib/", "", 040755}, {"lib/helper.so", "so", 0644}, {"lib/blob", blob(), 0644, true}},
          content_length);

    // The pull is scripted through a file the fake reads once it is
    // installed; the sink puts it there when the runtime is started.
    std::vector<ProgressUpdate> seen;
    // Covers the odd forms of a pull: an empty status, counts written as 5.0, -1 and 1e3, and a
    // last line without a newline. The line must still be reported, and counts that are not plain
    // non-negative integers become 0.
    const std::string pull =
        "{\"status\":\"pulling manifest\"}\n"
        "{\"status\":\"downloading\",\"completed\":5,\"total\":10}\n"
        "{\"status\":\"\",\"completed\":5.0,\"total\":-1}\n"
        "{\"status\":\"success\",\"completed\":1e3}";
    Result<void> done = install_local_model(
        runtime_, data_, kModel,
        [&](const ProgressUpdate& u) {
          // This stage is reported after unpacking and before the pull, so the directory exists
          // and the fake finds the script in time. Writing it earlier would fail for lack of the
          // directory.
          if (u.stage == "启动本地运行时") write_file(beside("pull"), pull);
          seen.push_back(u);
        },
        settings_);
    ASSERT_TRUE(done.ok()) << done.error();

    // Without Content-Length the running count still grows, but the total stays 0 in each update.
    std::vector<ProgressUpdate> expected = download_events(content_length ? zip_bytes_.size() : 0);
    ASSERT_GE(expected.size(), 2u) << "the fake program spans more than one buffer";
    expected.push_back({"校验通过，解压运行时", 0, 0});
    expected.push_back({"启动本地运行时", 0, 0});
    expected.push_back({"pulling manifest", 0, 0});
    expected.push_back({"downloading", 5, 10});
    expected.push_back({"", 0, 0});
    expected.push_back({"success", 0, 0});
    expected.push_back({"模型已就绪", 1, 1});
    // The whole list is compared, so a missing, doubled or misplaced update fails as well.
    EXPECT_EQ(seen, expected);

    EXPECT_FALSE(fs::exists(data_ + "/ollama-runtime.zip.part"));
    EXPECT_FALSE(fs::exists(runtime_dir_ + ".unpacking"));
    EXPECT_EQ(read_file(runtime_dir_ + "/lib/helper.so"), "so");
    // The mask drops bits outside the permission set before comparing with the mode stored in the
    // archive.
    EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
    std::vector<std::string> lines = record();
    // The fake logs the request with its body, which proves the model name and the streaming flag
    // that were sent.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("POST /api/pull {\"model\":\"") + kModel + "\",\"stream\":true}"),
              lines.end());
  }

  // A rerun finds everything in place.
  runtime_.stop();
  ASSERT_TRUE(wait_until(port_free));
  const int downloads = downloads_;
  ASSERT_TRUE(install().ok());
  // Program and model are both in place, so neither download nor pull reports a stage; only the
  // start and the final update remain.
  EXPECT_EQ(events_, (std::vector<ProgressUpdate>{{"启动本地运行时", 0, 0}, {"模型已就绪", 1, 1}}));
  EXPECT_EQ(downloads_, downloads);
}

TEST_F(Port11435Install, ABadArchiveTouchesNothingInstalled) {
  auto big = [](std::string name, std::string content) { return tarnu::testing::ZipEntry{name, content, 0644}; };
  struct Case {
    const char* what;
    std::vector<tarnu::testing::ZipEntry> entries;
    // Changes the archive after it is written, for sizes that the entry's content does not bear
    // out. Empty for rows that need no change.
    std::function<void(const std::string&)> patch;
    std::string answer;
  };
  // The three declared sizes are 4294967294, 4294967294 and 2147483653, together 10737418241,
  // which is 10 GiB plus one byte. Each one fits into 32 bits, so only the sum can trip the limit.
  // The "data" entry goes the other way: it declares 100 bytes and inflates to 50000. A program
  // under "bin/" does not count, as it has to lie at the top of the archive.
  const Case cases[] = {
      {"climbs out", {fake_program(), big("../x", "x")}, nullptr, "运行时压缩包含非法路径"},
      {"absolute", {fake_program(), big("/x", "x")}, nullptr, "运行时压缩包含非法路径"},
      {"a drive", {fake_program(), big("C:/x", "x")}, nullptr, "运行时压缩包含非法路径"},
      {"a backslash climbs", {fake_program(), big("..\\x", "x")}, nullptr, "运行时压缩包含非法路径"},
      {"a symbolic link", {fake_program(), {"link", "/etc", 0120777}}, nullptr, "运行时压缩包不可包含符号链接"},
      {"10 GiB + 1 declared",
       {big("a", "a"), big("b", "b"), big("c", "c"), fake_program()},
       [](const std::string& path) {
         tarnu::testing::patch_declared_size(path, "a", 0xFFFFFFFEu);
         tarnu::testing::patch_declared_size(path, "b", 0xFFFFFFFEu);
         tarnu::testing::patch_declared_size(path, "c", 2147483653u);
       },
       "运行时解压超过容量限制"},
      {"an entry inflating past its size",
       {fake_program(), big("data", std::string(50000, 'd'))},
       [](const std::string& path) { tarnu::testing::patch_declared_size(path, "data", 100); },
       "运行时压缩包损坏"},
      {"no program at the top", {big("bin/ollama", "x")}, nullptr, "运行时缺少可执行文件"},
  };
  fs::create_directories(runtime_dir_);
  // A directory without the program counts as not installed, so the download runs; the file then
  // shows whether a failed attempt replaced the directory.
  write_file(runtime_dir_ + "/keep", "an earlier, incomplete installation");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tarnu::testing::write_zip(archive_, c.entries));
    if (c.patch) c.patch(archive_);
    // The old server must be gone before serve_file replaces the bytes that its handler sends.
    server_.reset();
    serve_file();
    Result<void> done = install();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_EQ(read_file(runtime_dir_ + "/keep"), "an earlier, incomplete installation");
    EXPECT_FALSE(fs::exists(runtime_dir_ + "/ollama"));
    // This is where "../x" would land if it were resolved from a directory directly below the data
    // directory.
    EXPECT_FALSE(fs::exists(data_ + "/x"));
    EXPECT_FALSE(runtime_.child.has_value());
  }
}

TEST_F(Port11435Install, DownloadsThatAreRefused) {
  serve({fake_program()});
  // Kept aside because the loop overwrites the settings on each pass.
  const std::string https_url = settings_.archive_url;
  struct Case {
    const char* what;
    std::string url;
    std::string digest;
    std::string answer;
  };
  // Each row alters the address, the digest or the model, and the last two must fail before any
  // transfer. A missing page has its own message, while a refused scheme or redirect shares the
  // one for a failed connection.
  const Case cases[] = {
      {"a digest that differs", https_url, std::string(64, '0'), "运行时校验失败，未安装或执行下载内容"},
      {"plain http", "http://127.0.0.1:" + std::to_string(server_->port) + "/runtime.zip", settings_.archive_sha256,
       "无法下载本地运行时，请检查网络后重试"},
      {"a redirect to http", server_->origin("https") + "/redirect", settings_.archive_sha256,
       "无法下载本地运行时，请检查网络后重试"},
      {"a status outside 2xx", server_->origin("https") + "/missing.zip", settings_.archive_sha256,
       "运行时下载失败"},
      {"no download in this build", "", "",
       "未找到 ollama-not-installed-here，此版本未配置可校验的下载；请先自行安装后重试"},
      {"a model that is not supported", https_url, settings_.archive_sha256,
       "Tarnu Local 使用固定本机地址和已支持的小模型"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.archive_url = c.url;
    settings_.archive_sha256 = c.digest;
    const int before = downloads_;
    // The row is recognised by the start of its expected answer, and only that one asks for a
    // model outside the supported set.
    Result<void> done = install(c.answer.rfind("Tarnu", 0) == 0 ? "llama3:8b" : kModel);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_FALSE(fs::exists(data_ + "/ollama-runtime.zip.part")) << "deleted after a mismatch";
    EXPECT_FALSE(fs::exists(runtime_dir_));
    EXPECT_FALSE(fs::exists(runtime_dir_ + ".unpacking"));
    // Matches the row without a configured download and the one with the unsupported model. Other
    // rows may reach the server, so the counter is not checked for them.
    if (c.digest.empty() || c.answer.rfind("Tarnu", 0) == 0) {
      EXPECT_EQ(downloads_, before) << "no request at all";
    }
  }
}

TEST_F(Port11435Install, ASystemProgramOnPathNeedsNoDownload) {
  serve({fake_program()});
  const std::string bin = data_ + "/bin";
  fs::create_directories(bin);
  fs::copy_file(TARNU_FAKE_RUNTIME_PATH, bin + "/ollama");
  // The fake reads the models it offers from this file, so the model counts as present and no pull
  // is needed.
  write_file(bin + "/listed", std::string(kModel) + "\n");
  settings_.system_program = "ollama";
  // A relative entry and an empty one come before the real directory; the search has to get past
  // both and find the program in the last.
  PathOverride path("relative/bin::" + bin);
  Result<void> done = install();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(downloads_, 0);
  // The program is run from where it was found, and nothing is copied into the data directory.
  EXPECT_FALSE(fs::exists(runtime_dir_));
  EXPECT_EQ(events_, (std::vector<ProgressUpdate>{{"启动本地运行时", 0, 0}, {"模型已就绪", 1, 1}}));
}

TEST_F(Port11435Install, PullsThatFail) {
  struct Case {
    const char* what;
    std::string script;
    std::string answer;
  };
  // The long line is 16382 letters, two quotes and a newline, 16385 bytes in all and one more than
  // 16 KiB. The error row checks that the runtime's own words, with their path, are replaced by a
  // fixed message. In the last row each line is fine, but the model has to be looked up again
  // after the stream ends.
  const Case cases[] = {
      {"the runtime reports an error (its words are not shown)",
       "{\"status\":\"a\"}\n{\"error\":\"disk full at /x\"}\n", "默认模型下载失败，请检查网络后重试"},
      {"an empty line", "{\"status\":\"a\"}\n\n", "模型下载响应无效"},
      {"not JSON", "{\"status\":\n", "模型下载响应无效"},
      {"a line over 16 KiB with its newline", "\"" + std::string(16382, 'x') + "\"\n", "模型下载响应过长"},
      {"the stream ends and the model is still not listed", "{\"status\":\"keep-unlisted\"}\n",
       "默认模型下载未完成，请重试"},
  };
  // With the program already in place no archive is needed, so these rows go straight to the pull.
  install_fake();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(beside("pull"), c.script);
    // A model that is listed would end the installation successfully without a pull.
    fs::remove(beside("listed"));
    Result<void> done = install();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
  }
  // A line of exactly 16 KiB with its newline is still one line.
  write_file(beside("pull"), "\"" + std::string(16381, 'x') + "\"\n");
  // With 16381 letters the line is exactly 16384 bytes. It is a JSON string and not an object,
  // which is accepted as progress without details.
  fs::remove(beside("listed"));
  Result<void> done = install();
  EXPECT_TRUE(done.ok()) << done.error();
}

TEST(PullLine, StagesAndCounts) {
  struct Case {
    const char* line;
    std::optional<ProgressUpdate> update;  // none: refused
  };
  // Counts keep the full unsigned 64-bit range, and those in another form, such as 5.0, 1e3 or -1,
  // become 0. A status that is absent or not a text gives the default stage, but an empty one
  // stays empty. Only an error that is a text refuses the line: an object under the same key is
  // passed over. Two documents on one line are refused like an empty line.
  const Case cases[] = {
      {R"({"status":"pulling manifest"})", ProgressUpdate{"pulling manifest", 0, 0}},
      {R"({"status":"downloading","completed":5,"total":10})", ProgressUpdate{"downloading", 5, 10}},
      {R"({"status":"","completed":5.0,"total":-1})", ProgressUpdate{"", 0, 0}},
      {R"({"completed":1e3,"total":18446744073709551615})", ProgressUpdate{"下载模型", 0, 18446744073709551615ULL}},
      {R"({"status":7})", ProgressUpdate{"下载模型", 0, 0}},
      {R"({"error":{"text":"no"},"status":"x"})", ProgressUpdate{"x", 0, 0}},
      {R"([1,2])", ProgressUpdate{"下载模型", 0, 0}},
      {R"({"error":"pull model manifest: file does not exist"})", std::nullopt},
      {"", std::nullopt},
      {"{} {}", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<ProgressUpdate> update = pull_line_progress(c.line);
    if (c.update) {
      ASSERT_TRUE(update.ok()) << c.line;
      EXPECT_EQ(*update, *c.update) << c.line;
    } else {
      EXPECT_FALSE(update.ok()) << c.line;
    }
  }
}

TEST(ProgressUpdateJson, KeysInTheirOrder) {
  EXPECT_EQ(progress_update_json({"模型已就绪", 1, 1}), R"({"stage":"模型已就绪","completed":1,"total":1})");
}

}  // namespace
}  // namespace tarnu::ai
