// The model commands (chat, availability, warm-up), written once over the
// shared slots; the window's table and the web router only add rows. The
// window: argument, vault check (not for ai_health), application directory,
// then the work, kind "local" first through the local-runtime gate. The web
// entry: vault check under its lock, then argument and call, never the gate.
// No lock is held during a model call. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ai/chat_request.hpp"
#include "ai/local_runtime.hpp"
#include "ai/model_client.hpp"
#include "ai/progress_update.hpp"
#include "commands/app_state.hpp"
#include "commands/command_args.hpp"
#include "commands/dispatcher.hpp"

namespace tarnu::commands {

class CommandHost;

inline constexpr std::string_view kLocalModelNotPrepared = ai::kRuntimeNotPrepared;
inline constexpr std::string_view kModelProgressEvent = "tarnu-model-progress";

// The model calls the commands make; tests put doubles here.
struct ModelOperations {
  // Inside the gate, with `local_runtime` held: makes sure the runtime
  // process runs. Without a runtime program: kLocalModelNotPrepared.
  std::function<Result<void>(LocalRuntime&)> ensure_runtime;
  // With `local_runtime` held for the whole call: installs what is missing
  // and pulls the model, reporting each step.
  std::function<Result<void>(LocalRuntime&, const std::string& model, const ai::ProgressSink&)> prepare;
  std::function<Result<std::string>(const ai::ChatRequest&)> chat;
  std::function<Result<bool>(const ai::AiConfig&)> available;
  std::function<Result<void>(const ai::AiConfig&)> warm_up;
};

// The model client's own operations with these settings, the runtime in
// the application data directory.
ModelOperations model_operations(ai::ModelClientSettings settings = {}, ai::RuntimeSettings runtime = {});

// The vault check: lock (the slot's text when poisoned), require_unlocked
// (an activity for the idle lock), release at once.
Result<void> check_vault_unlocked(Slot<store::VaultSession>& vault);

// The local-runtime gate: lock `local_runtime` (waiting while a model
// preparation holds it), make sure the runtime runs, release.
Result<void> local_runtime_gate(Slot<LocalRuntime>& local_runtime, const ModelOperations& model);

// The work of the three window commands, after their checks.
Result<std::string> ai_chat_task(const ai::ChatRequest& request, Slot<LocalRuntime>& local_runtime,
                                 const ModelOperations& model);
Result<bool> ai_health_task(const ai::AiConfig& config, Slot<LocalRuntime>& local_runtime,
                            const ModelOperations& model);
Result<void> warm_local_model_task(const ai::AiConfig& config, Slot<LocalRuntime>& local_runtime,
                                   const ModelOperations& model);
// Holds `local_runtime` across the whole preparation.
Result<void> prepare_local_model_task(const std::string& model_name, Slot<LocalRuntime>& local_runtime,
                                      const ModelOperations& model, const ai::ProgressSink& progress);

// At the application's end (which skips destructors): kills the runtime
// and waits for it. A command still holding the slot after `patience` (a
// model download) is not waited for: the runtime is ended through `group`,
// and the command fails as the runtime goes.
void stop_local_runtime(Slot<LocalRuntime>& local_runtime, ai::RuntimeGroup& group,
                        std::chrono::milliseconds patience);

// The window's rows.
Answer ai_chat(CommandHost& host, ArgReader& args);
Answer ai_health(CommandHost& host, ArgReader& args);
Answer warm_local_model(CommandHost& host, ArgReader& args);
// Window only: each step reaches the page as kModelProgressEvent.
Answer prepare_local_model(CommandHost& host, ArgReader& args);

// The web entry's calls, after its vault check and its argument.
Result<std::string> web_ai_chat(const ai::ChatRequest& request);
Result<bool> web_ai_health(const ai::AiConfig& config);

}  // namespace tarnu::commands
