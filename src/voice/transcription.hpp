// transcribe_wav: one short recording to text on this machine. It checks
// the recording, writes it into a private work directory ("voice-" plus six
// characters), runs the speech program on it with the model, polls it for
// its exit, the cancel counter and the time limit, reads its JSON result and
// answers the joined, trimmed text. Every way out kills and reaps the
// program's group and removes the directory; the recording and the result's
// bytes are zeroed. Blocks up to the time limit; call it off the window's
// threads, one at a time (the caller holds `voice_lock`).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "voice/voice_settings.hpp"

namespace tarnu::voice {

inline constexpr std::string_view kUnsupportedLanguage = "不支持的转写语言";
inline constexpr std::string_view kTranscriptionCancelled = "转写已取消";
inline constexpr std::string_view kVoiceNotPrepared = "请先在设置中下载并准备语音模型";
inline constexpr std::string_view kCannotCreateRecordingDir = "无法创建临时录音目录";
inline constexpr std::string_view kCannotWriteRecording = "临时录音写入失败";
inline constexpr std::string_view kSpeechProgramCannotStart = "语音运行时无法启动，请重新准备语音模型";
inline constexpr std::string_view kTranscriptionTimedOut = "转写超时，请缩短录音后重试";
inline constexpr std::string_view kSpeechProcessUnknown = "语音进程状态不可用";
inline constexpr std::string_view kTranscriptionFailed = "语音转写失败，请检查录音或重新准备语音模型";
inline constexpr std::string_view kResultMissing = "转写结果缺失";
inline constexpr std::string_view kResultUnreadable = "转写结果读取失败";
inline constexpr std::string_view kResultTooLong = "转写结果过长";
inline constexpr std::string_view kResultNotJson = "语音模型返回了无效结果";
inline constexpr std::string_view kResultWithoutText = "语音模型没有返回文字";
inline constexpr std::string_view kSegmentInvalid = "转写片段无效";
inline constexpr std::string_view kTranscriptTooLong = "转写超过 10000 字，请分段记录";
inline constexpr std::string_view kNothingRecognised = "没有识别到语言，请重新录音";

inline constexpr size_t kMaxResultBytes = 131072;
inline constexpr size_t kMaxTranscriptChars = 10000;

// The speech program's arguments after its name, in their fixed order.
std::vector<std::string> whisper_arguments(const std::string& model, const std::string& input,
                                           const std::string& output_base, std::string_view language,
                                           unsigned threads);

// The text of the program's result file: the `text` of each segment of
// `transcription` joined with nothing between, at most 10,000 characters
// (Unicode scalar values, counted before trimming), trimmed, not empty.
Result<std::string> parse_transcription_result(std::span<const uint8_t> bytes);

// `recording` is the whole WAV file; it is zeroed once written (or when
// the call ends before). `start_generation` is the counter's value that the
// caller read before; any change of `counter` cancels the call.
Result<std::string> transcribe_wav(const std::string& data_dir, platform::SecretBytes recording,
                                   std::string_view language, uint64_t start_generation,
                                   const std::atomic<uint64_t>& counter, const VoiceSettings& settings = {});

}  // namespace tarnu::voice
