// The real native host through pipes: the caller check, relaying to fake
// bridges that answer, close, send a bad length or not JSON, the message
// limits, a closed standard output, a server of another uid, and the real
// bridge on a real vault, which lets nothing SECRET through.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_frame.hpp"
#include "host_bridge.hpp"
#include "host_json.hpp"
#include "bridge/bridge_server.hpp"
#include "bridge/secret_accounts.hpp"
#include "commands/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/unix_socket.hpp"
#include "support/socket_place_cases.hpp"
#include "vault/vault_fixture.hpp"

namespace tarnu::native_host {
namespace {

// Comes from the build as a macro and carries no trailing slash; tests that need one append it.
const std::string kOrigin = TARNU_TEST_EXTENSION_ORIGIN;
// Compared byte for byte with the host's output, so it is in compact form with its keys sorted:
// "error" before "ok". The host gives this same text for different failures, so tests look at the
// bridge's recorded requests to learn how far a message got.
const std::string kFixed = R"({"error":"请打开并解锁 Tarnu；若连接失败，请检查浏览器连接状态","ok":false})";
// Not JSON, so it cannot be mistaken for a message body.
constexpr const char* kEnd = "<end>";

// Puts a 4-byte length in the machine's own byte order before the body, as browsers do for native
// messaging: a body of 5 bytes gets 05 00 00 00 on a little-endian machine. The body goes in
// unchecked, so broken JSON can be framed too.
std::string native_message(std::string_view body) {
  const auto size = static_cast<uint32_t>(body.size());
  std::string m(4, '\0');
  std::memcpy(m.data(), &size, 4);
  return m + std::string(body);
}

// Expected text is made with the core's reader and writer, not with the host's own JSON code, so
// the two are compared rather than one with itself.
std::string compact(const std::string& text) {
  Result<json::Value> v = json::parse_value(text, 128);
  return v.ok() ? json::to_compact_text(*v) : "<not JSON>";
}

// nested(2) gives [[0]], so the argument is the array depth to compare with the limit of 128.
std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + "0" + std::string(static_cast<size_t>(levels), ']');
}

// The host program with its standard streams on pipes.
class HostProcess {
 public:
  // With ClosedPipe the host has a descriptor 1 whose reader is gone, so writing meets a broken
  // pipe and SIGPIPE. With Closed it starts with no descriptor 1 at all, so the write fails
  // without a signal.
  enum class Stdout { Pipe, ClosedPipe, Closed };

  // Starts the host with `args` after the program name and leaves the rest of the environment as
  // it is apart from XDG_RUNTIME_DIR. `early_input` must fit the pipe's buffer, because nothing
  // reads the pipe until the host runs and a larger write would block here.
  explicit HostProcess(std::vector<std::string> args, const std::string& runtime_dir, Stdout out = Stdout::Pipe,
                       const std::string& early_input = "") {
    int in[2], o[2];
    // O_CLOEXEC drops the original pipe ends at exec, while the copies dup2 makes on 0 and 1 stay
    // open. Without it the host would hold the write end of its own input and would not see end of
    // file when the test closes its side.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(o, O_CLOEXEC), 0);
    if (!early_input.empty()) {
      // Written before the fork, so the bytes are already waiting when the host makes its first
      // decision.
      EXPECT_EQ(::write(in[1], early_input.data(), early_input.size()), ssize_t(early_input.size()));
    }
    // Closed before the fork, so neither process holds a read end and the host's first write fails
    // whatever the timing.
    if (out == Stdout::ClosedPipe) ::close(o[0]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      if (out == Stdout::Closed) {
        ::close(1);
      } else {
        ::dup2(o[1], 1);
      }
      ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      // The pointers refer to the strings in `args`, which live until execv replaces the process;
      // the list has to end with a null pointer.
      std::vector<char*> argv = {const_cast<char*>(TARNU_NATIVE_HOST)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TARNU_NATIVE_HOST, argv.data());
      ::_exit(127);
    }
    // It also keeps a reader on the pipe after the host has ended, so a late send() raises no
    // SIGPIPE in the test process.
    stdin_read_ = in[0];  // kept, to see what the host left unread
    stdin_ = in[1];
    ::close(o[1]);
    // The test's copy of the write end is closed by now, so end of file here means that the host
    // closed its output or ended.
    stdout_ = out == Stdout::ClosedPipe ? -1 : o[0];
  }
  // Input is closed before waiting: a host that waits for its next message ends on end of file,
  // while waiting first would block both sides. The wait is skipped when exit_code() has already
  // collected the process.
  ~HostProcess() {
    close_input();
    if (pid_ > 0) (void)exit_code();
    if (stdout_ >= 0) ::close(stdout_);
    ::close(stdin_read_);
  }

  // Sends raw bytes without a length, which lets tests send bad or partial frames. A message
  // larger than the pipe's buffer blocks until the host has read enough of it.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(stdin_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void send_message(std::string_view body) { send(native_message(body)); }

  // The next message's body, or kEnd when the host closed its output.
  std::string reply() {
    // Blocks until the host answers or closes its output. End of file before a whole length gives
    // kEnd, while a length without its full body gives "<cut>", so a broken reply is not taken for
    // a clean end.
    uint32_t size = 0;
    if (!read_exact(reinterpret_cast<char*>(&size), 4)) return kEnd;
    std::string body(size, '\0');
    if (!read_exact(body.data(), size)) return "<cut>";
    return body;
  }

  // May be called again, as the destructor does: -1 marks the descriptor closed, so a number
  // reused by something else is not closed by mistake.
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // The exit code once the host has ended (-1 when killed by a signal).
  int exit_code() {
    // Blocks until the host ends, so the test must first have given it a reason to end, such as
    // closed input or a bad message. Clearing pid_ keeps the destructor from waiting again; call
    // it once per host.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Bytes of standard input the host never read.
  int unread_input() const {
    // The count is final only after the host has ended, since a running host may still take bytes
    // from the pipe.
    int n = 0;
    ::ioctl(stdin_read_, FIONREAD, &n);
    return n;
  }

 private:
  // A pipe may hand over fewer bytes than asked for, so reading goes on until `size` is reached.
  // End of file and errors both give false; a size of 0 succeeds without reading.
  bool read_exact(char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(stdout_, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // 0 means there is no process left to wait for.
  pid_t pid_ = 0;
  int stdin_ = -1, stdin_read_ = -1, stdout_ = -1;
};

// A stand-in for the application's bridge: records each request frame's
// body and answers with the raw bytes `answer` gives for it ("" closes
// without a reply).
class FakeBridge {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  // The socket is listening before the constructor returns, so a host started right afterwards can
  // connect even if the thread has not reached its first accept.
  FakeBridge(const std::string& path, Answer answer) : answer_(std::move(answer)) {
    Result<platform::UnixListener> l = platform::UnixListener::listen_at(path);
    EXPECT_TRUE(l.ok()) << l.error();
    listener_ = std::make_unique<platform::UnixListener>(std::move(*l));
    // O_CLOEXEC matters for stopping: a host started later would otherwise inherit the write end,
    // and closing it in the destructor would no longer give end of file on the read end.
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    // Started last, because serve() uses the listener and the stop pipe at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Closing the write end wakes accept_peer(), which then yields no connection, and serve()
  // returns. The read end is closed only after the join, since the thread waits on it until then.
  ~FakeBridge() {
    ::close(stop_[1]);
    thread_.join();
    ::close(stop_[0]);
  }

  // Returns a copy made under the lock, because the serving thread may be appending. A test that
  // already holds the reply to a request will find that request here.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts accepted connections, including ones that send no complete request, so 0 means that the
  // host did not connect at all.
  int connections() const { return connections_.load(); }

  static std::string frame(const std::string& body) { return bridge::frame_header(body.size()) + body; }

 private:
  // Serves one connection at a time and one request on each. The connection closes when `a` leaves
  // scope, whether the request was answered or given up with `continue`.
  void serve() {
    for (;;) {
      Result<platform::Accepted> a = listener_->accept_peer(stop_[0]);
      if (!a.ok()) continue;
      // An accept without a valid connection is the stop signal; a failed accept above is simply
      // tried again.
      if (!a->connection.valid()) return;
      ++connections_;
      // One deadline covers the header, the body and the reply, so a stalled host cannot keep the
      // thread, and the join waiting for it, for longer than ten seconds.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      char header[4];
      if (platform::read_exact(a->connection.get(), header, 4, deadline) != platform::IoStatus::Done) continue;
      size_t size = 0;
      // The length is little-endian, so the last byte is taken first: 01 02 00 00 gives 0, 0, 2
      // and then 2 * 256 + 1 = 513.
      for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(header[i]);
      std::string body(size, '\0');
      if (platform::read_exact(a->connection.get(), body.data(), size, deadline) != platform::IoStatus::Done)
        continue;
      {
        // Recorded before the answer goes out, so a host that has its reply implies a request
        // already in the list. The lock is released before answer_ runs.
        std::lock_guard lock(mutex_);
        requests_.push_back(body);
      }
      const std::string out = answer_(body);
      if (!out.empty()) (void)platform::write_all(a->connection.get(), out, deadline);
    }
  }

  // Runs on the serving thread, so whatever it captures by reference must outlive the bridge.
  Answer answer_;
  std::unique_ptr<platform::UnixListener> listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  // Guards requests_, which the serving thread writes and the test reads.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
};

// Gives each test its own scratch tree with a private runtime directory, and the socket path at
// which the host looks there. Hosts and bridges are locals of the test body, so they are gone
// before TearDown removes the tree.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::make_scratch_root("tarnu-host");
    runtime_dir_ = root_ + "/run";
    test_support::make_dir(runtime_dir_, 0700);
    // The uid is part of the name: for uid 0 it is oskel-tarnu-0.sock. A bridge listening
    // elsewhere would not be found by a host that was given runtime_dir_.
    socket_ = runtime_dir_ + "/oskel-tarnu-" + std::to_string(::geteuid()) + ".sock";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Gives the same reply whatever the request is. The reply has extra spaces, unsorted keys and an
  // escaped é, so a host that passed the bytes on without parsing and rewriting them would fail
  // the comparison.
  std::unique_ptr<FakeBridge> echo_bridge() {
    return std::make_unique<FakeBridge>(socket_, [](const std::string&) {
      return FakeBridge::frame(
          R"( { "ok" : true , "data" : { "z" : 1 , "a" : [ 2 , { "y" : null , "b" : "\u00e9" } ] } } )");
    });
  }

  std::string root_, runtime_dir_, socket_;
};

// Calls relay_to_app() directly instead of starting the host, so the list of places can be chosen
// freely.
TEST_F(HostTest, RelayTriesThePlacesInOrderAndStopsAtTheFirstServer) {
  const std::string second = root_ + "/second.sock";
  FakeBridge bridge(second, [](const std::string&) { return FakeBridge::frame(R"({"ok":true,"data":2})"); });
  JsonValue message;
  ASSERT_TRUE(parse_json(R"({"b":[1],"a":null})", message));
  JsonValue reply;
  // A place with no socket, then one with a stale socket file: both passed.
  { ASSERT_TRUE(platform::UnixListener::listen_at(socket_).ok()); }
  ASSERT_TRUE(relay_to_app(message, {root_ + "/absent.sock", socket_, second}, reply));
  std::string written;
  write_json(reply, written);
  EXPECT_EQ(written, R"({"data":2,"ok":true})");
  // One request in sorted form shows that the message was rewritten and that it was delivered
  // once.
  EXPECT_EQ(bridge.requests(), std::vector<std::string>{R"({"a":null,"b":[1]})"});
  EXPECT_FALSE(relay_to_app(message, {}, reply));
  EXPECT_FALSE(relay_to_app(message, {root_ + "/absent.sock"}, reply));
}

TEST_F(HostTest, OnlyTheAllowedOriginIsServed) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    bool served;
  };
  const std::vector<Case> cases = {
      {"the allowed origin", {kOrigin}, true},
      {"with a trailing /", {kOrigin + "/"}, true},
      {"with several trailing /", {kOrigin + "///"}, true},
      {"further arguments are ignored", {kOrigin + "/", "--parent-window=0"}, true},
      {"upper case", {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/"}, false},
      {"no argument", {}, false},
      {"empty argument", {""}, false},
      {"the bare scheme", {"chrome-extension://"}, false},
      {"another extension", {"chrome-extension://bbcdefghijklmnopabcdefghijklmnop"}, false},
      {"a longer id", {kOrigin + "x"}, false},
      {"a path after the id", {kOrigin + "/x"}, false},
      {"the id with its line break", {kOrigin + "\n"}, false},
  };
  // 4 length bytes and 28 bytes of JSON, 32 in all: the amount a refused caller must leave unread.
  const std::string first = native_message(R"({"action":"prepare_capture"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HostProcess host(c.args, runtime_dir_, HostProcess::Stdout::Pipe, first);
    if (c.served) {
      EXPECT_EQ(host.reply(), kFixed);  // no application: the fixed reply
      host.close_input();
      EXPECT_EQ(host.reply(), kEnd);
      EXPECT_EQ(host.exit_code(), 0);
    } else {
      // Input is still open here, so the host has to end by itself after refusing the caller and
      // not because of end of file.
      EXPECT_EQ(host.exit_code(), 0);
      EXPECT_EQ(host.reply(), kEnd);  // nothing written
      EXPECT_EQ(host.unread_input(), static_cast<int>(first.size())) << "standard input was read";
    }
  }
}

TEST_F(HostTest, AFailedRelayGetsTheFixedReplyAndTheNextMessageIsRelayed) {
  HostProcess host({kOrigin}, runtime_dir_);
  host.send_message(R"({"b":1,"a":2})");
  EXPECT_EQ(host.reply(), kFixed);
  // Started while the host is already running: the host must look for the socket again for each
  // message and not remember the earlier failure.
  auto bridge = echo_bridge();
  host.send_message(" {\"b\" : 1,\n \"a\":2 } ");
  EXPECT_EQ(host.reply(), R"({"data":{"a":[2,{"b":"é","y":null}],"z":1},"ok":true})");
  // The message that got the fixed reply is absent, so it was not kept and sent later.
  EXPECT_EQ(bridge->requests(), std::vector<std::string>{R"({"a":2,"b":1})"});
  host.close_input();
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(HostTest, ABridgeThatFailsGivesTheFixedReplyAndTheLoopGoesOn) {
  struct Case {
    const char* why;
    std::string answer;  // raw bytes; "" closes without a reply
  };
  const std::vector<Case> cases = {
      {"closes without a reply", ""},
      {"length 0", std::string(4, '\0')},
      {"length over 1 MiB", bridge::frame_header(bridge::kMaxFrameBytes + 1) + "{}"},
      {"cut short", bridge::frame_header(50) + R"({"ok":)"},
      {"not JSON", FakeBridge::frame("{nope")},
      {"JSON and more", FakeBridge::frame(R"({"ok":true} {})")},
      {"129 levels", FakeBridge::frame(nested(129))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    {
      // The answer is read through a reference to `c`, which outlives the bridge.
      FakeBridge bridge(socket_, [&](const std::string&) { return c.answer; });
      HostProcess host({kOrigin}, runtime_dir_);
      host.send_message(R"({"action":"prepare_capture"})");
      EXPECT_EQ(host.reply(), kFixed);
      // A second message to the same host shows that the failure did not end its loop.
      host.send_message("[1]");
      EXPECT_EQ(host.reply(), kFixed);
      // Two requests mean that the fixed replies came after contact with the bridge, not because
      // it was not found.
      EXPECT_EQ(bridge.requests().size(), 2u);
      host.close_input();
      EXPECT_EQ(host.exit_code(), 0);
    }
    // Frees the name for the next case's listener once this bridge has stopped; remove() accepts a
    // file that is already gone.
    std::filesystem::remove(socket_);
  }
}

TEST_F(HostTest, MessagesReachTheBridgeAsTheApplicationsCompactWriterWritesThem) {
  const std::vector<std::string> messages = {
      "[0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,-0]",
      "[1e2,1E2,0.1,1e15,1e16,0.00001,0.000001,1.5e-7,5e-324,1e-400,1.7976931348623157e308]",
      R"(["q\"b\\s\/","\b\f\n\r\t","\u0000\u001f","é😀","\u00e9\ud83d\ude00","\u2028\u007f"])",
      R"({"b":{"d":1,"c":2},"a":[{"z":1,"y":2}],"b":{"f":3,"e":4}})",
      R"({"k":1,"k":2})",
      " \t{ \"t\" : true , \"f\" : false , \"n\" : null }\r\n",
      nested(128),
  };
  auto bridge = echo_bridge();
  HostProcess host({kOrigin}, runtime_dir_);
  for (const std::string& m : messages) {
    host.send_message(m);
    // Waiting for each reply before the next send keeps the recorded requests in the order of
    // `messages`, which the comparison by index below needs.
    EXPECT_NE(host.reply(), kFixed) << m.substr(0, 60);
  }
  const std::vector<std::string> seen = bridge->requests();
  ASSERT_EQ(seen.size(), messages.size());
  // For example {"k":1,"k":2} must arrive as {"k":2}, and 1e2 as 100.0.
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(seen[i], compact(messages[i])) << messages[i].substr(0, 60);
  // 129 levels is a bad message: the loop ends without a reply.
  host.send_message(nested(129));
  EXPECT_EQ(host.reply(), kEnd);
  EXPECT_EQ(host.exit_code(), 0);
  EXPECT_EQ(bridge->requests().size(), messages.size());
}

TEST_F(HostTest, BadMessagesEndTheLoopWithoutAReply) {
  struct Case {
    const char* why;
    std::string bytes;
  };
  // The length 01 00 10 00 is 0x00100001 = 1048577, one byte over 1 MiB; its count of 4 is passed
  // because the text contains zero bytes. The body cut short keeps 4 length bytes and 3 of the 7
  // body bytes.
  const std::vector<Case> cases = {
      {"length 0", std::string(4, '\0')},
      {"length over 1 MiB", native_message("").replace(0, 4, "\x01\x00\x10\x00", 4)},
      {"length cut short", std::string("\x05\x00", 2)},
      {"body cut short", native_message("[1,2,3]").substr(0, 7)},
      {"not JSON", native_message("{nope")},
      {"two values", native_message("[1] [2]")},
  };
  auto bridge = echo_bridge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HostProcess host({kOrigin}, runtime_dir_);
    host.send(c.bytes);
    // Needed for the cases cut short: with input open, the host would go on waiting for the
    // missing bytes.
    host.close_input();
    EXPECT_EQ(host.reply(), kEnd);
    EXPECT_EQ(host.exit_code(), 0);
  }
  // Checked over all the cases: a bad message is refused before the host looks for the
  // application.
  EXPECT_EQ(bridge->connections(), 0);
}

TEST_F(HostTest, OneMebibyteIsAcceptedAndRelayedWhenItsCompactFormFits) {
  auto bridge = echo_bridge();
  HostProcess host({kOrigin}, runtime_dir_);
  // Spaces that the compact form drops: it fits.
  std::string shrinking = "[\"x\"";
  // The start is 4 bytes long, so the limit less 5 spaces and the closing bracket make exactly the
  // limit.
  shrinking += std::string(bridge::kMaxFrameBytes - shrinking.size() - 1, ' ') + "]";
  ASSERT_EQ(shrinking.size(), bridge::kMaxFrameBytes);
  host.send_message(shrinking);
  EXPECT_NE(host.reply(), kFixed);
  // 1e2 is written 100.0: the compact form grows past the limit.
  std::string growing = "[1e2";
  while (growing.size() + 5 <= bridge::kMaxFrameBytes) growing += ",1e2";
  // The loop leaves room for at least the bracket, and spaces fill the rest. At 1048576 bytes that
  // is 262143 numbers; each takes 5 bytes as 100.0, so the compact form has 1572859 bytes with
  // commas and brackets.
  growing += std::string(bridge::kMaxFrameBytes - 1 - growing.size(), ' ') + "]";
  ASSERT_EQ(growing.size(), bridge::kMaxFrameBytes);
  host.send_message(growing);
  EXPECT_EQ(host.reply(), kFixed);
  // The grown message is missing: it was given up before the bridge received a request.
  EXPECT_EQ(bridge->requests(), std::vector<std::string>{R"(["x"])"});
  // One byte more is a bad message, refused by its length alone.
  host.send(native_message(shrinking + " ").substr(0, 4));
  // Only the length was sent and input is still open, so the host must end without waiting for the
  // body.
  EXPECT_EQ(host.reply(), kEnd);
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(HostTest, AClosedStandardOutputEndsTheHostWithZero) {
  auto bridge = echo_bridge();
  for (HostProcess::Stdout out : {HostProcess::Stdout::ClosedPipe, HostProcess::Stdout::Closed}) {
    HostProcess host({kOrigin}, runtime_dir_, out);
    host.send_message("[1]");
    host.send_message("[2]");
    // Input was not closed, so the failed write has to end the host. A host killed by SIGPIPE
    // would give -1 here.
    EXPECT_EQ(host.exit_code(), 0) << "SIGPIPE or a failed write must not kill it";
  }
}

TEST_F(HostTest, AServerOfAnotherUidIsRefused) {
  // Changing to another uid and giving a directory away both need root.
  ASSERT_EQ(::geteuid(), 0u);
  // uid 65534 listens in its own directory; a link planted under our
  // socket's name points there. The directory checks pass; the peer's uid
  // does not.
  const std::string theirs = root_ + "/theirs";
  test_support::make_dir(theirs, 0755, test_support::kOtherUid);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The server is a separate process because its uid must differ from the host's. It reports
  // through the pipe once it is listening, so the link is not used too early.
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(ready[0]);
    // The group is changed first, since after setuid() the process no longer has the right to
    // change it.
    if (::setgid(test_support::kOtherUid) != 0 || ::setuid(test_support::kOtherUid) != 0) ::_exit(90);
    Result<platform::UnixListener> l = platform::UnixListener::listen_at(theirs + "/s.sock");
    if (!l.ok()) ::_exit(91);
    ::chmod((theirs + "/s.sock").c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      Result<platform::Accepted> a = l->accept_peer(-1);
      if (a.ok()) {
        // A well-formed success of 11 bytes, so a host that accepted this server would return it
        // and the fixed reply below would not appear.
        const std::string reply = bridge::frame_header(11) + R"({"ok":true})";
        (void)platform::write_all(a->connection.get(), reply,
                                  std::chrono::steady_clock::now() + std::chrono::seconds(5));
      }
    }
  }
  ::close(ready[1]);
  char byte;
  // Waits until the server listens. The test's own write end is closed, so a server that exits
  // early gives 0 bytes and a failure instead of a hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::filesystem::create_symlink(theirs + "/s.sock", socket_);
  {
    HostProcess host({kOrigin}, runtime_dir_);
    host.send_message("[1]");
    EXPECT_EQ(host.reply(), kFixed);
    host.close_input();
    EXPECT_EQ(host.exit_code(), 0);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
}

// The vault holding `snapshot`, unlocked, and the real bridge serving it at
// the test's runtime directory.
struct RealBridge {
  commands::AppState state{store::KdfParams{8192, 1, 1}};
  // Declared after `state` so that it is destroyed first: it serves the vault held there.
  std::unique_ptr<bridge::BridgeServer> server;
  uint64_t revision = 0;

  RealBridge(const std::string& root, const std::string& runtime_dir, const vault::Snapshot& snapshot) {
    Result<vault::Snapshot> made = state.vault->with([&](store::VaultSession& s) -> Result<vault::Snapshot> {
      s.set_db_path(root + "/tarnu.sqlite");
      if (Result<void> r = s.create_vault("correct horse battery"); !r.ok()) return r.take_error();
      vault::Snapshot next = snapshot;
      // The snapshot goes into a newly created vault, so its own revision is dropped; the one
      // returned by the write is kept for the expected replies.
      next.revision = 0;
      return s.write_snapshot(std::move(next), {});
    });
    EXPECT_TRUE(made.ok()) << made.error();
    if (made.ok()) revision = made->revision;
    bridge::BridgeSettings settings;
    // The same directory the host gets as XDG_RUNTIME_DIR, which is how the two meet; both places
    // lie inside the scratch tree.
    settings.places.runtime_dir = runtime_dir;
    settings.places.tmp_root = root;
    Result<std::unique_ptr<bridge::BridgeServer>> started = bridge::BridgeServer::start(state.vault, settings);
    EXPECT_TRUE(started.ok()) << started.error();
    // Stays null when the start fails, which the test checks before it uses the bridge.
    if (started.ok()) server = std::move(*started);
  }
};

TEST_F(HostTest, NothingSecretReachesTheBrowserThroughTheRealBridge) {
  RealBridge bridge(root_, runtime_dir_, bridge::testing::secret_accounts_vault());
  ASSERT_NE(bridge.server, nullptr);
  HostProcess host({kOrigin}, runtime_dir_);
  host.send_message(bridge::testing::kSecretVaultPrepare);
  EXPECT_EQ(host.reply(), bridge::testing::kSecretVaultPrepared);
  for (const bridge::testing::ReuseCase& c : bridge::testing::secret_reuse_cases()) {
    SCOPED_TRACE(c.why);
    host.send_message(c.request);
    const std::string reply = host.reply();
    EXPECT_EQ(reply, bridge::testing::with_revision(c.reply, bridge.revision));
    // Searched for even though the whole reply was just compared: this also catches an expected
    // reply that itself contains a secret.
    for (const std::string& secret : bridge::testing::secret_texts()) {
      EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
    }
  }
  host.close_input();
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(HostTest, PrepareAndCommitThroughTheRealBridge) {
  commands::AppState state(store::KdfParams{8192, 1, 1});
  Result<vault::Snapshot> made = state.vault->with([&](store::VaultSession& s) -> Result<vault::Snapshot> {
    s.set_db_path(root_ + "/tarnu.sqlite");
    if (Result<void> r = s.create_vault("correct horse battery"); !r.ok()) return r.take_error();
    vault::Snapshot snapshot = vault::test_vault::small_vault();
    snapshot.revision = 0;
    return s.write_snapshot(std::move(snapshot), {});
  });
  ASSERT_TRUE(made.ok()) << made.error();
  bridge::BridgeSettings settings;
  settings.places.runtime_dir = runtime_dir_;
  settings.places.tmp_root = root_;
  Result<std::unique_ptr<bridge::BridgeServer>> server = bridge::BridgeServer::start(state.vault, settings);
  ASSERT_TRUE(server.ok()) << server.error();

  HostProcess host({kOrigin + "/"}, runtime_dir_);
  host.send_message(R"({"url":"https://github.com/login?x=1","title":"GitHub","action":"prepare_capture"})");
  // The page's URL comes back reduced to its origin, without the path and query that were sent.
  EXPECT_EQ(host.reply(), R"({"data":{"identities":[{"category":"Email","id":"mail","name":"me@example.com"}],)"
                          R"("page":{"favicon":null,"title":"GitHub","url":"https://github.com"}},"ok":true})");
  host.send_message(
      R"({"action":"commit_capture","title":"GitHub","url":"https://github.com/login","identity_id":"mail"})");
  const std::string committed = host.reply();
  // Only this part is compared, since the new entity's id is not known beforehand; it is checked
  // against the vault below.
  EXPECT_NE(committed.find(R"("ok":true)"), std::string::npos) << committed;
  host.close_input();
  EXPECT_EQ(host.exit_code(), 0);

  // Read from the vault itself, so the commit is proved by what was stored and not by the reply
  // alone.
  Result<vault::Snapshot> after = state.vault->with([](store::VaultSession& s) { return s.read_snapshot(); });
  ASSERT_TRUE(after.ok());
  int accounts = 0;
  for (const domain::Entity& e : after->entities) {
    if (e.category == "Website Account") {
      ++accounts;
      EXPECT_EQ(e.name, "GitHub");
      EXPECT_NE(committed.find("\"entityId\":\"" + e.id + "\""), std::string::npos);
    }
  }
  // Counts the whole vault, so the starting vault must hold no entity of this category.
  EXPECT_EQ(accounts, 1);
}

}  // namespace
}  // namespace tarnu::native_host
