// The speech program's stand-in for the voice tests: it behaves as its mode
// file says, "fake-speech-mode" in its working directory, one "key=value"
// a line:
//   fixture=PATH   copied to the result file, <-of>.json (none: no result)
//   sleep_ms=N     a pause after recording the call, before the result
//   wait_for=NAME  after that, a wait until the file NAME appears in the
//                  working directory (the test's release; two minutes at
//                  most, so a failed test leaves nothing running)
//   keep_input=1   the input file copied to "fake-speech-input.wav"
//   end=exit:N | end=segv | end=hang
// Before anything else it records the call in "fake-speech-call.txt" in its
// working directory: "arg=" lines in order, "cwd=", "pid=", "input_mode="
// and "dir_mode=" (octal), then "env=" lines, so a
// test can wait for that file to know the program runs. Links nothing of
// the application.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::map<std::string, std::string> read_mode() {
  std::map<std::string, std::string> mode;
  std::ifstream in("fake-speech-mode");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) mode[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return mode;
}

std::string argument_after(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
  }
  return "";
}

bool copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> mode = read_mode();
  {
    std::ostringstream call;
    for (int i = 1; i < argc; ++i) call << "arg=" << argv[i] << "\n";
    char cwd[PATH_MAX];
    call << "cwd=" << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") << "\n";
    call << "pid=" << getpid() << "\n";
    // The modes of the input file and of its directory, in octal.
    const std::string input = argument_after(argc, argv, "-f");
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0)
      call << "input_mode=" << std::oct << (st.st_mode & 07777) << std::dec << "\n";
    const std::string dir = input.substr(0, input.rfind('/'));
    if (::stat(dir.c_str(), &st) == 0) call << "dir_mode=" << std::oct << (st.st_mode & 07777) << std::dec << "\n";
    for (char** e = environ; *e != nullptr; ++e) call << "env=" << *e << "\n";
    // Written whole under a temporary name, so a reader never sees half.
    {
      std::ofstream out("fake-speech-call.tmp", std::ios::trunc);
      out << call.str();
    }
    std::rename("fake-speech-call.tmp", "fake-speech-call.txt");
  }
  if (mode["keep_input"] == "1") copy_file(argument_after(argc, argv, "-f"), "fake-speech-input.wav");
  if (!mode["sleep_ms"].empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(mode["sleep_ms"].c_str())));
  }
  if (!mode["wait_for"].empty()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::access(mode["wait_for"].c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!mode["fixture"].empty()) copy_file(mode["fixture"], argument_after(argc, argv, "-of") + ".json");
  const std::string end = mode["end"];
  if (end == "segv") {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (end == "hang") {
    for (;;) pause();
  }
  if (end.rfind("exit:", 0) == 0) return std::atoi(end.c_str() + 5);
  return 0;
}
