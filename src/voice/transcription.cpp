/*
 * Runs a separate speech program on a recording and turns its result file into text. The two sides
 * meet only through files with fixed names in a work directory and through the exit status.
 * transcribe_wav makes its checks before it creates the directory, then writes the input, starts
 * the program, waits in wait_for, and passes the bytes read to parse_transcription_result, which
 * needs no process or file. Scope guards and SecretBytes wipe the spoken text on error returns as
 * well as on success.
 */
#include "voice/transcription.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "ai/model_client.hpp"
#include "json/reader.hpp"
#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "voice/voice_status.hpp"
#include "voice/wav_check.hpp"
#include "voice/work_directory.hpp"

namespace tarnu::voice {
namespace {

constexpr std::string_view kInputName = "input.wav";
// Goes with the name below: the program gets the base without an extension and adds ".json"
// itself. Changing one alone makes read_result answer that the result is missing.
constexpr std::string_view kOutputBase = "result";
constexpr std::string_view kOutputName = "result.json";

bool is_supported_language(std::string_view language) {
  return language == "zh" || language == "en" || language == "ja" || language == "auto";
}

// A new 0600 file in the work directory holding `bytes`; never opens what
// is there already.
bool write_recording(const WorkDirectory& dir, std::span<const uint8_t> bytes) {
  const std::string name(kInputName);
  // Close-on-exec keeps this descriptor out of programs started while it is open.
  platform::UniqueFd fd(
      ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The close is checked because a write error may show up only there. release() gives up
  // ownership first, so the descriptor is not closed twice; when the write fails, the destructor
  // closes it.
  return platform::write_all(fd.get(), text) && ::close(fd.release()) == 0;
}

// Reads at most kMaxResultBytes + 1 bytes of the result into `out`.
Result<size_t> read_result(const WorkDirectory& dir, platform::SecretBytes& out) {
  const std::string name(kOutputName);
  // Any failure to open gives the same message, including a symbolic link under that name, which
  // O_NOFOLLOW refuses.
  platform::UniqueFd fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(kResultMissing);
  size_t used = 0;
  // One read may return fewer bytes than asked for, so the loop goes on until the end of the file
  // or a full buffer. An interrupted read is simply repeated.
  while (used < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kResultUnreadable);
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  return used;
}

// The answer of an exited program: none for a clean exit.
std::optional<std::string_view> exit_failure(int status) {
  // The exit code has a meaning only after a normal exit, hence the paired tests. A program ended
  // by a signal falls through to the general failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // The loader's code for a program it could not start (a missing shared
  // library, a wrong interpreter): the runtime must be prepared again.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return kSpeechProgramCannotStart;
  return kTranscriptionFailed;
}

// Waits for the program: its exit, a cancel or the time limit.
Result<void> wait_for(platform::ChildProcess& child, uint64_t start_generation, const std::atomic<uint64_t>& counter,
                      const VoiceSettings& settings) {
  // A steady clock, so setting the system time neither shortens nor extends the limit.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Tested before the time limit and the exit, so a cancel wins even when the program has
    // already finished. Any difference counts, not only a higher value.
    if (counter.load() != start_generation) return fail(kTranscriptionCancelled);
    if (std::chrono::steady_clock::now() - started > settings.time_limit) return fail(kTranscriptionTimedOut);
    Result<std::optional<int>> exited = child.try_wait();
    if (!exited.ok()) return fail(kSpeechProcessUnknown);
    if (!*exited) {
      // The pause bounds the load of polling, and also sets how late a cancel, a timeout or an
      // exit is noticed: about one `poll`.
      std::this_thread::sleep_for(settings.poll);
      continue;
    }
    if (std::optional<std::string_view> failure = exit_failure(**exited)) return fail(*failure);
    return {};
  }
}

}  // namespace

std::vector<std::string> whisper_arguments(const std::string& model, const std::string& input,
                                           const std::string& output_base, std::string_view language,
                                           unsigned threads) {
  // "-oj" asks for the JSON file that read_result opens. Beam size and best-of are both 1 and
  // "-nf" turns off the temperature fallback, which trades some accuracy for speed; "-nt" leaves
  // out timestamps.
  return {"-m",
          model,
          "-f",
          input,
          "-of",
          output_base,
          "-oj",
          "-l",
          std::string(language),
          "-t",
          std::to_string(threads),
          "-bs",
          "1",
          "-bo",
          "1",
          "-nf",
          "-np",
          "-nt"};
}

Result<std::string> parse_transcription_result(std::span<const uint8_t> bytes) {
  // Tested before parsing, so the parser never sees more than the limit.
  if (bytes.size() > kMaxResultBytes) return fail(kResultTooLong);
  Result<json::Value> parsed =
      json::parse_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed.ok()) return fail(kResultNotJson);
  // The parsed texts are copies of the result: zeroed with it.
  struct WipeSegments {
    json::Value& root;
    ~WipeSegments() {
      // The guard also runs when the result has the wrong shape, so each level is tested before it
      // is entered; other segments are still wiped when one is malformed.
      if (!root.is_object()) return;
      json::Value* list = root.as_object().find("transcription");
      if (list == nullptr || !list->is_array()) return;
      for (json::Value& segment : list->as_array()) {
        if (!segment.is_object()) continue;
        json::Value* text = segment.as_object().find("text");
        if (text != nullptr && text->is_string()) platform::wipe_string(text->as_string());
      }
    }
  } wipe_segments{*parsed};
  const json::Value* list = json::find_member(*parsed, "transcription");
  if (list == nullptr || !list->is_array()) return fail(kResultWithoutText);
  std::string joined;
  struct WipeJoined {
    std::string& text;
    ~WipeJoined() { platform::wipe_string(text); }
  } wipe_joined{joined};
  // Runs over all segments: 6000 and 4000 characters pass together, one more fails. The test comes
  // before the append, so `joined` never exceeds the limit.
  size_t chars = 0;
  for (const json::Value& segment : list->as_array()) {
    const json::Value* text = json::find_member(segment, "text");
    // One segment without a text string fails the whole result instead of leaving a gap in the
    // transcript.
    if (text == nullptr || !text->is_string()) return fail(kSegmentInvalid);
    // Counted before trimming, so leading and trailing blanks count too.
    chars += platform::count_chars(text->as_string());
    if (chars > kMaxTranscriptChars) return fail(kTranscriptTooLong);
    joined += text->as_string();
  }
  std::string_view trimmed = platform::trim_white_space(joined);
  // Also the answer for an empty segment list, which skips the loop.
  if (trimmed.empty()) return fail(kNothingRecognised);
  // `trimmed` is a view into `joined`; the returned copy is made before the guards wipe that
  // buffer.
  return std::string(trimmed);
}

Result<std::string> transcribe_wav(const std::string& data_dir, platform::SecretBytes recording,
                                   std::string_view language, uint64_t start_generation,
                                   const std::atomic<uint64_t>& counter, const VoiceSettings& settings) {
  if (Result<void> checked = check_recording(recording.span()); !checked.ok()) return checked.take_error();
  if (!is_supported_language(language)) return fail(kUnsupportedLanguage);
  // A cancel that came before this point ends the call without creating a directory or starting a
  // program.
  if (counter.load() != start_generation) return fail(kTranscriptionCancelled);
  if (!read_voice_status(data_dir, settings).ready) return fail(kVoiceNotPrepared);

  // Declared before the child: dropped after it, so the program is dead
  // before its directory goes.
  Result<WorkDirectory> dir = WorkDirectory::create(data_dir, kTranscriptionDirPrefix);
  if (!dir.ok()) return fail(kCannotCreateRecordingDir);
  if (!write_recording(*dir, recording.span())) return fail(kCannotWriteRecording);
  // Zeroed now rather than at return, so the audio does not stay in this buffer while the program
  // runs.
  recording.reset();

  // Looked up again after the readiness check, since the file may have gone in between.
  std::optional<std::string> program = whisper_cli_path(data_dir, settings);
  if (!program) return fail(kSpeechProgramCannotStart);
  platform::ChildSpec spec;
  spec.program = *program;
  spec.arguments = whisper_arguments(voice_model_path(data_dir, settings), dir->file(kInputName),
                                     dir->file(kOutputBase), language, ai::model_thread_count());
  spec.environment = platform::child_environment({});
  // The program runs in its own folder, not in the work directory, so input and output are given
  // as paths.
  spec.working_directory = platform::parent_directory(*program);
  Result<platform::ChildProcess> child = platform::ChildProcess::spawn(spec);
  if (!child.ok()) return fail(kSpeechProgramCannotStart);
  if (Result<void> done = wait_for(*child, start_generation, counter, settings); !done.ok())
    return done.take_error();

  // One byte more than allowed makes an oversized file visible: a longer result fills all 131073
  // bytes and the parser refuses it, instead of accepting a cut-off text.
  platform::SecretBytes bytes(kMaxResultBytes + 1);
  Result<size_t> used = read_result(*dir, bytes);
  if (!used.ok()) return used.take_error();
  return parse_transcription_result(bytes.span().first(*used));
}

}  // namespace tarnu::voice
