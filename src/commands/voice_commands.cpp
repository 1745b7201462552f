// The voice bodies: the status of the speech program and its model, and a
// transcription: the vault check, the length and Base64 checks, the cancel
// counter read once after decoding, the work under `voice_lock` (only
// tried), and the vault check again before a transcript leaves.

#include "commands/ai_commands.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_bodies.hpp"
#include "commands/strict_base64.hpp"
#include "platform/secret.hpp"
#include "voice/transcription.hpp"
#include "voice/voice_status.hpp"

namespace tarnu::commands {
namespace {

// Zeros a text over its capacity when the scope ends, however it ends.
struct WipedOnExit {
  std::string& text;
  ~WipedOnExit() { platform::wipe_string(text); }
};

}  // namespace

Result<voice::VoiceStatus> voice_status(const voice::VoiceSettings& settings) {
  Result<std::string> data_dir = resolve_app_data_dir();
  if (!data_dir.ok()) return fail(kAppDirUnavailable);
  return voice::read_voice_status(*data_dir, settings);
}

Result<std::string> transcribe_voice_task(Slot<bool>& voice_lock, const Transcriber& transcribe,
                                          const std::string& data_dir, platform::SecretBytes recording,
                                          std::string_view language, uint64_t start_generation,
                                          const std::atomic<uint64_t>& counter) {
  return voice_lock.try_with(kTranscriptionBusy, [&](bool&) -> Result<std::string> {
    return transcribe(data_dir, std::move(recording), language, start_generation, counter);
  });
}

Result<std::string> transcribe_voice(CommandHost& host, std::string& wav_base64, std::string_view language) {
  WipedOnExit wipe_base64{wav_base64};
  if (Result<void> unlocked = check_vault_unlocked(*host.state.vault); !unlocked.ok()) return unlocked.take_error();
  // Refused before decoding: an oversized text costs nothing more.
  if (wav_base64.size() > kMaxRecordingBase64) return fail(kRecordingTooLong);
  platform::SecretBytes recording;
  if (!decode_strict_base64(wav_base64, recording)) return fail(kRecordingEncoding);
  platform::wipe_string(wav_base64);
  // Read once, after decoding: a cancel from now on stops this run, one
  // from before does not.
  const uint64_t start_generation = host.state.voice_cancel_generation->load();
  Result<std::string> data_dir = resolve_app_data_dir();
  if (!data_dir.ok()) return fail(kAppDirUnavailable);

  const voice::VoiceSettings settings = host.settings.voice;
  Transcriber transcribe = host.settings.transcribe;
  if (!transcribe) {
    transcribe = [settings](const std::string& dir, platform::SecretBytes wav, std::string_view lang,
                            uint64_t generation, const std::atomic<uint64_t>& counter) {
      return voice::transcribe_wav(dir, std::move(wav), lang, generation, counter, settings);
    };
  }
  Result<std::string> transcript =
      transcribe_voice_task(*host.state.voice_lock, transcribe, *data_dir, std::move(recording), language,
                            start_generation, *host.state.voice_cancel_generation);
  if (!transcript.ok()) return transcript;
  // The vault may have locked (by command or idle time) while the program
  // ran: the transcript is then dropped, never sent.
  if (Result<void> unlocked = check_vault_unlocked(*host.state.vault); !unlocked.ok()) {
    platform::wipe_string(*transcript);
    return unlocked.take_error();
  }
  return transcript;
}

}  // namespace tarnu::commands
