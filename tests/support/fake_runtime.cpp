// tarnu-fake-runtime: a stand-in for the local model runtime's "serve".
// It binds OLLAMA_HOST and serves /api/version, /api/tags, /api/pull,
// /api/chat and /api/generate. Files beside the program steer it:
//   "mode"   "exit" (end at once), "silent" (listen, never answer),
//            "nobind" (bind nothing), "fork" (a forked child serves);
//   "pull"   the NDJSON body of /api/pull, sent as it is;
//   "listed" the models /api/tags lists, one per line (a pull adds its
//            model when "pull" does not say "keep-unlisted");
// and it appends to "record" one "env NAME=value" line per variable it
// got, then one "METHOD path body" line per request. "started" (its
// process id) is written once it runs, "listening" (its process group: the
// spawned process's id, also when the forked child of "fork" binds) once
// its port is bound, so a test can tell that the runtime it started is up.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace {

std::string beside(const std::string& name) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + name;
}

std::string read_text(const std::string& name) {
  std::ifstream in(beside(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::mutex record_lock;
void record(const std::string& line) {
  std::lock_guard<std::mutex> hold(record_lock);
  std::ofstream(beside("record"), std::ios::app) << line << "\n";
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string tags_body() {
  std::istringstream lines(read_text("listed"));
  std::string body = R"({"models":[)";
  bool first = true;
  for (std::string model; std::getline(lines, model);) {
    if (model.empty()) continue;
    body +=
        (first ? "" : ",") + std::string(R"({"name":)") + json_text(model) + R"(,"model":)" + json_text(model) + "}";
    first = false;
  }
  return body + "]}";
}

std::string model_of(const std::string& body) {
  size_t at = body.find(R"("model":")");
  if (at == std::string::npos) return "";
  at += 9;
  return body.substr(at, body.find('"', at) - at);
}

void mark_listening() {
  // Written whole under a temporary name, so a reader never sees half.
  std::ofstream(beside("listening.tmp")) << ::getpgrp() << "\n";
  std::rename(beside("listening.tmp").c_str(), beside("listening").c_str());
}

// The real runtime, a Go program, listens with SO_REUSEADDR alone. The
// library's default sets SO_REUSEPORT instead, and the connections such a
// listener accepts leave TIME_WAIT entries that keep a later SO_REUSEADDR
// bind of the port (a test's check, the next runtime) out for a minute
// once the runtime is killed with a connection open.
void listen_as_the_runtime(httplib::Server& server) {
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

int serve(const std::string& host, int port) {
  httplib::Server server;
  listen_as_the_runtime(server);
  server.set_logger([](const httplib::Request& request, const httplib::Response&) {
    record(request.method + " " + request.path + " " + request.body);
  });
  server.Get("/api/version", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"0.35.0"})", "application/json");
  });
  server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(tags_body(), "application/json");
  });
  server.Post("/api/pull", [](const httplib::Request& request, httplib::Response& response) {
    std::string script = read_text("pull");
    if (script.find("keep-unlisted") == std::string::npos) {
      std::ofstream(beside("listed"), std::ios::app) << model_of(request.body) << "\n";
    }
    response.set_content(script, "application/x-ndjson");
  });
  server.Post("/api/chat", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"message":{"role":"assistant","content":"{}"},"done":true})", "application/json");
  });
  server.Post("/api/generate", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"done":true})", "application/json");
  });
  if (!server.bind_to_port(host, port)) return 2;
  mark_listening();
  return server.listen_after_bind() ? 0 : 2;
}

}  // namespace

int main() {
  for (char** entry = environ; *entry != nullptr; ++entry) record(std::string("env ") + *entry);
  std::ofstream(beside("started")) << getpid() << "\n";
  std::string mode = read_text("mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
  const char* address = std::getenv("OLLAMA_HOST");
  std::string host_port = address != nullptr ? address : "127.0.0.1:11434";
  std::string host = host_port.substr(0, host_port.rfind(':'));
  int port = std::atoi(host_port.substr(host_port.rfind(':') + 1).c_str());

  if (mode == "exit") return 0;
  if (mode == "nobind") {
    for (;;) ::pause();
  }
  if (mode == "silent") {
    httplib::Server server;
    listen_as_the_runtime(server);
    if (!server.bind_to_port(host, port)) return 2;
    mark_listening();
    // Listening, never accepting: every probe waits out its time.
    for (;;) ::pause();
  }
  if (mode == "fork") {
    pid_t child = ::fork();
    if (child == 0) return serve(host, port);
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
  }
  return serve(host, port);
}
