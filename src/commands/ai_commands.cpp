/*
 * Runs the AI commands: each reads its arguments, checks its preconditions, hands the work to a
 * task function and turns the result into an Answer. The tasks reach the model through
 * ModelOperations, a set of callables, and for a local model first pass local_runtime_gate, which
 * starts the runtime if needed. The runtime lives in a Slot shared by all commands and by
 * stop_local_runtime, which ends it. The two web functions at the end call the model client
 * directly.
 */
#include "commands/ai_commands.hpp"

#include <thread>

#include "ai/local_model_install.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_arguments.hpp"
#include "commands/command_host.hpp"

namespace tarnu::commands {
namespace {

bool is_local(const ai::AiConfig& config) { return config.kind == "local"; }

}  // namespace

ModelOperations model_operations(ai::ModelClientSettings settings, ai::RuntimeSettings runtime) {
  // The runtime's own model requests get the same client settings as the chat, health and warm-up
  // calls below.
  runtime.model = settings;
  return ModelOperations{
      [runtime](LocalRuntime& local) -> Result<void> {
        Result<std::string> data_dir = resolve_app_data_dir();
        if (!data_dir.ok()) return fail(kAppDirUnavailable);
        return ai::ensure_local_runtime(local.process, *data_dir, runtime);
      },
      [runtime](LocalRuntime& local, const std::string& model, const ai::ProgressSink& progress) -> Result<void> {
        Result<std::string> data_dir = resolve_app_data_dir();
        if (!data_dir.ok()) return fail(kAppDirUnavailable);
        return ai::install_local_model(local.process, *data_dir, model, progress, runtime);
      },
      [settings](const ai::ChatRequest& request) { return ai::send_chat_request(request, settings); },
      [settings](const ai::AiConfig& config) { return ai::check_model_available(config, settings); },
      [settings](const ai::AiConfig& config) { return ai::warm_up_local_model(config, settings); },
  };
}

Result<void> check_vault_unlocked(Slot<store::VaultSession>& vault) {
  return vault.with([](store::VaultSession& session) { return session.require_unlocked(); });
}

Result<void> local_runtime_gate(Slot<LocalRuntime>& local_runtime, const ModelOperations& model) {
  // The slot is held only while the runtime is made ready. It is free again before the chat,
  // health or warm-up request goes out, so a long answer does not block other users of the slot.
  return local_runtime.with([&](LocalRuntime& runtime) { return model.ensure_runtime(runtime); });
}

Result<std::string> ai_chat_task(const ai::ChatRequest& request, Slot<LocalRuntime>& local_runtime,
                                 const ModelOperations& model) {
  // Other kinds of configuration skip the gate and never touch the local runtime.
  if (is_local(request.config)) {
    if (Result<void> gate = local_runtime_gate(local_runtime, model); !gate.ok()) return gate.take_error();
  }
  return model.chat(request);
}

Result<bool> ai_health_task(const ai::AiConfig& config, Slot<LocalRuntime>& local_runtime,
                            const ModelOperations& model) {
  if (is_local(config)) {
    // A runtime that cannot be started means "not available"; a poisoned
    // slot is reported.
    Result<void> gate = local_runtime_gate(local_runtime, model);
    if (!gate.ok()) {
      // Both cases arrive as a failed gate, so the slot itself is asked which one it was.
      if (local_runtime.poisoned()) return gate.take_error();
      return false;
    }
  }
  return model.available(config);
}

Result<void> warm_local_model_task(const ai::AiConfig& config, Slot<LocalRuntime>& local_runtime,
                                   const ModelOperations& model) {
  // With a remote model there is nothing to load, which counts as success.
  if (!is_local(config)) return {};
  if (Result<void> gate = local_runtime_gate(local_runtime, model); !gate.ok()) return gate;
  return model.warm_up(config);
}

Result<void> prepare_local_model_task(const std::string& model_name, Slot<LocalRuntime>& local_runtime,
                                      const ModelOperations& model, const ai::ProgressSink& progress) {
  // Unlike the gate, this keeps the slot for the whole installation, progress calls included;
  // stop_local_runtime may find it busy all that time.
  return local_runtime.with([&](LocalRuntime& runtime) { return model.prepare(runtime, model_name, progress); });
}

// Tries to stop the runtime politely through its slot and falls back to ending the whole process
// group. The wait is bounded because an installation can hold the slot for long.
void stop_local_runtime(Slot<LocalRuntime>& local_runtime, ai::RuntimeGroup& group,
                        std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // try_with does not wait for the slot, so the deadline is looked at between attempts. Even a
    // patience of zero gets one attempt.
    Result<bool> stopped = local_runtime.try_with("busy", [](LocalRuntime& runtime) -> Result<bool> {
      runtime.process.stop();
      return true;
    });
    if (stopped.ok()) return;
    // Waiting does not help with a poisoned slot, so the loop ends at once.
    if (local_runtime.poisoned() || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached only when process.stop() could not be run through the slot.
  group.end();
}

Answer ai_chat(CommandHost& host, ArgReader& args) {
  Result<AiChatArgs> given = args.read<AiChatArgs>();
  if (!given.ok()) return given.take_error();
  // Checked before the task starts, so a locked vault neither launches the runtime nor sends a
  // message.
  if (Result<void> unlocked = check_vault_unlocked(*host.state.vault); !unlocked.ok()) return unlocked.take_error();
  // Required for remote models as well, although only the local operations use the directory.
  if (!resolve_app_data_dir().ok()) return fail(kAppDirUnavailable);
  return text_answer(ai_chat_task(given->request, *host.state.local_runtime, host.settings.model));
}

// Asks for the data directory but not for an unlocked vault, unlike the other three commands.
Answer ai_health(CommandHost& host, ArgReader& args) {
  Result<AiConfigArgs> given = args.read<AiConfigArgs>();
  if (!given.ok()) return given.take_error();
  if (!resolve_app_data_dir().ok()) return fail(kAppDirUnavailable);
  Result<bool> available = ai_health_task(given->config, *host.state.local_runtime, host.settings.model);
  if (!available.ok()) return available.take_error();
  // The answer is JSON text, so the boolean is spelled out.
  return std::string(*available ? "true" : "false");
}

Answer warm_local_model(CommandHost& host, ArgReader& args) {
  Result<AiConfigArgs> given = args.read<AiConfigArgs>();
  if (!given.ok()) return given.take_error();
  // Comes before the task looks at the kind, so a locked vault is an error even for a remote
  // model, where warming up would do nothing.
  if (Result<void> unlocked = check_vault_unlocked(*host.state.vault); !unlocked.ok()) return unlocked.take_error();
  if (!resolve_app_data_dir().ok()) return fail(kAppDirUnavailable);
  if (Result<void> warmed = warm_local_model_task(given->config, *host.state.local_runtime, host.settings.model);
      !warmed.ok()) {
    return warmed.take_error();
  }
  return null_answer();
}

Answer prepare_local_model(CommandHost& host, ArgReader& args) {
  // Without a model (missing or null) the default one is prepared; the
  // installation checks the name.
  Result<LocalModelArgs> given = args.read<LocalModelArgs>();
  if (!given.ok()) return given.take_error();
  // Only an absent name gets the default; an empty one is passed on as given.
  const std::string model = given->model.value_or(ai::default_ai_config().model);
  if (Result<void> unlocked = check_vault_unlocked(*host.state.vault); !unlocked.ok()) return unlocked.take_error();
  if (!resolve_app_data_dir().ok()) return fail(kAppDirUnavailable);
  EventEmitter* events = host.ports.events;
  // Captures the emitter pointer alone. Without an emitter the updates are dropped and the
  // installation still runs.
  ai::ProgressSink progress = [events](const ai::ProgressUpdate& update) {
    if (events != nullptr) events->emit(kModelProgressEvent, ai::progress_update_json(update));
  };
  if (Result<void> prepared =
          prepare_local_model_task(model, *host.state.local_runtime, host.settings.model, progress);
      !prepared.ok()) {
    return prepared.take_error();
  }
  return null_answer();
}

// Both web functions use the client's default settings, not the host's, and pass no gate: they
// neither start the local runtime nor check the vault.
Result<std::string> web_ai_chat(const ai::ChatRequest& request) { return ai::send_chat_request(request); }
Result<bool> web_ai_health(const ai::AiConfig& config) { return ai::check_model_available(config); }

}  // namespace tarnu::commands
