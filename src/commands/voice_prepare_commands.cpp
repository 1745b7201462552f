// prepare_voice_model: the vault check, the application directory, then the
// speech program and its model prepared while `voice_lock` is held (only
// tried: a transcription or another preparation in progress answers busy,
// and so does a poisoned lock, for good). Each step reaches the page as a
// "tarnu-voice-progress" event.

#include "commands/ai_commands.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_bodies.hpp"
#include "voice/voice_prepare.hpp"

namespace tarnu::commands {

Result<void> prepare_voice_model(AppState& state, EventEmitter* events, const voice::VoiceSettings& settings,
                                 const voice::VoiceDownloads& downloads) {
  if (Result<void> unlocked = check_vault_unlocked(*state.vault); !unlocked.ok()) return unlocked;
  Result<std::string> data_dir = resolve_app_data_dir();
  if (!data_dir.ok()) return fail(kAppDirUnavailable);
  ai::ProgressSink progress = [events](const ai::ProgressUpdate& update) {
    if (events != nullptr) events->emit(kVoiceProgressEvent, ai::progress_update_json(update));
  };
  return state.voice_lock->try_with(kVoiceBusy, [&](bool&) -> Result<void> {
    return voice::prepare_voice_model_files(*data_dir, progress, settings, downloads);
  });
}

}  // namespace tarnu::commands
