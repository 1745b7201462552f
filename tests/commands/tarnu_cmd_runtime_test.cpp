// tarnu-cmd with the fake local runtime installed in its data directory,
// on the fixed port 11435 (RESOURCE_LOCK): prepare_local_model's events
// before its reply, a local chat that starts the runtime, and the runtime
// dying with the program however it ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd_process.hpp"
#include "command_fixture.hpp"

namespace tarnu::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The address carries the port that port_free() probes, and the model is the name SetUp writes
// into "listed"; a change to either has to be made in those places too.
constexpr const char* kLocalConfig =
    R"({"kind":"local","baseUrl":"http://127.0.0.1:11435","model":"qwen3.5:4b-q4_K_M","apiKey":"","responseFormat":"json_object"})";

bool port_free() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets the bind succeed over old connections in TIME_WAIT, while a live listener
  // still makes it fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(11435);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The last done() after the deadline counts a condition that came true during the final 10 ms
// sleep; a limit of zero still checks once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A file that does not exist reads as empty text, so runtimes_started() answers 0 before a runtime
// has written its record.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One tarnu-cmd over `data_home`, with the settings file and a sync token
// in its environment that its children must not see.
class Cmd : public testing::CmdProcess {
 public:
  Cmd(const std::string& data_home, const std::string& settings_file)
      : CmdProcess(data_home, {"--settings", settings_file}, {"VARNELLO_ACCESS_TOKEN=sync-server-bearer"}) {}

  // Sends one request; answers the lines up to and including the reply.
  std::vector<std::string> send(const std::string& request) {
    send_line(request);
    std::vector<std::string> lines;
    for (;;) {
      std::string line = read_line();
      lines.push_back(line);
      // rfind from position 0 is a plain prefix test. Event lines are collected and the first
      // other line ends the loop as the reply; an empty line ends it too, so a program that prints
      // nothing more cannot keep the test here.
      if (line.empty() || line.rfind("{\"event\":", 0) != 0) return lines;
    }
  }
};

class Port11435Cmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a foreign listener is not
    // mistaken for the runtime.
    ASSERT_TRUE(port_free()) << "port 11435 is taken";
    data_dir_ = home_.path + "/data/org.pexoni.tarnu";
    runtime_dir_ = data_dir_ + "/runtime-ollama-0.35.0";
    fs::create_directories(runtime_dir_);
    fs::copy_file(TARNU_FAKE_RUNTIME_PATH, runtime_dir_ + "/ollama");
    // The temporary stream is destroyed at the semicolon, so the file is written and closed before
    // a program starts.
    std::ofstream(runtime_dir_ + "/listed") << "qwen3.5:4b-q4_K_M\n";
    settings_ = home_.path + "/settings.json";
    std::ofstream(settings_) << R"({"probes":200,"probeTimeoutMs":300,"probePauseMs":50,"systemProgram":"none-here",)"
                                R"("awaitFakeRuntime":true})";
  }
  // Passes the parent of data_dir_: the program adds org.pexoni.tarnu itself. Calling start()
  // again gives a new program over the same vault.
  std::unique_ptr<Cmd> start() { return std::make_unique<Cmd>(home_.path + "/data", settings_); }
  std::string initialize() {
    return R"({"command":"initialize_vault","args":{"password":"correct horse battery staple"}})";
  }
  std::string local_chat() {
    return std::string(R"({"command":"ai_chat","args":{"request":{"config":)") + kLocalConfig +
           R"(,"messages":[{"role":"user","content":"hi"}],"schema":{}}}})";
  }
  // Counts starts over the whole test, since the record outlives a program. The comparison yields
  // 0 or 1, so a line that merely contains the address adds nothing.
  size_t runtimes_started() const {
    std::istringstream lines(read_file(runtime_dir_ + "/record"));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line == "env OLLAMA_HOST=127.0.0.1:11435";
    return n;
  }

  testing::TempDir home_;
  std::string data_dir_, runtime_dir_, settings_;
};

TEST_F(Port11435Cmd, PrepareLocalModelPrintsItsEventsBeforeTheReply) {
  auto cmd = start();
  // The whole list is compared, so the refusal must come without an event line before it.
  EXPECT_EQ(cmd->send(R"({"command":"prepare_local_model","args":{"model":"qwen3.5:4b-q4_K_M"}})"),
            std::vector<std::string>{R"({"ok":false,"error":"Vault 已锁定，请重新解锁"})"});
  cmd->send(initialize());
  EXPECT_EQ(cmd->send(R"({"command":"prepare_local_model","args":{"model":"qwen3.5:4b-q4_K_M"}})"),
            (std::vector<std::string>{
                R"({"event":"tarnu-model-progress","payload":{"stage":"启动本地运行时","completed":0,"total":0}})",
                R"({"event":"tarnu-model-progress","payload":{"stage":"模型已就绪","completed":1,"total":1}})",
                R"({"ok":true,"data":null})",
            }));
  EXPECT_EQ(read_file(runtime_dir_ + "/record").find("VARNELLO_ACCESS_TOKEN"), std::string::npos)
      << "the sync token never reaches the runtime";
  cmd->close_input();
  // wait() answers the raw wait status; 0 means a normal exit with code 0.
  EXPECT_EQ(cmd->wait(), 0);
  EXPECT_TRUE(wait_until(port_free)) << "after the end of input no runtime is left";
}

TEST_F(Port11435Cmd, ALocalChatStartsTheRuntimeWhichDiesWithTheProgram) {
  // The three programs share one data directory: the first creates the vault, the later two must
  // unlock it.
  bool first = true;
  for (int quitting : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(quitting));
    auto cmd = start();
    cmd->send(first ? initialize()
                    : R"({"command":"unlock_vault","args":{"password":"correct horse battery staple"}})");
    first = false;
    EXPECT_EQ(cmd->send(local_chat()), std::vector<std::string>{R"({"ok":true,"data":"{}"})"});
    // Proves that the chat really started a listener; without this the wait for a free port below
    // would pass with nothing started.
    ASSERT_FALSE(port_free());
    cmd->signal(quitting);
    int status = cmd->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a clean end, not death by signal";
    EXPECT_TRUE(wait_until(port_free)) << "no runtime is left";
  }
}

TEST_F(Port11435Cmd, AfterAKilledProgramTheNextOneTakesThePortBack) {
  {
    auto cmd = start();
    cmd->send(initialize());
    EXPECT_EQ(cmd->send(local_chat()), std::vector<std::string>{R"({"ok":true,"data":"{}"})"});
    // SIGKILL cannot be caught, so the program gets no chance to stop its runtime.
    cmd->signal(SIGKILL);
    cmd->wait();
  }
  ASSERT_FALSE(port_free()) << "the orphaned runtime still holds the port";
  auto next = start();
  next->send(R"({"command":"unlock_vault","args":{"password":"correct horse battery staple"}})");
  EXPECT_EQ(next->send(local_chat()), std::vector<std::string>{R"({"ok":true,"data":"{}"})"});
  // One start by the killed program and one by the next: the orphan was replaced, not reused.
  EXPECT_EQ(runtimes_started(), 2u);
  next->close_input();
  next->wait();
  EXPECT_TRUE(wait_until(port_free));
}

}  // namespace
}  // namespace tarnu::commands
