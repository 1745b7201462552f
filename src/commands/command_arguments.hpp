// The arguments of every command that takes any, each declared once as a
// struct plus its key table, and read whole by ArgReader::read<R>() in the
// entry's wording (command_args.hpp): the window's table and the local
// web's router read the same records, so an argument is named, typed and
// ordered here alone. A later key (LaterArg) is one the body takes when it
// reaches it; an optional one is taken leniently by the local web. Records
// shared by several commands carry the same argument under the same key.
// Pure data; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_config.hpp"
#include "ai/chat_request.hpp"
#include "capture/capture_records.hpp"
#include "capture/proposal.hpp"
#include "commands/command_args.hpp"
#include "json/record.hpp"
#include "platform/secret.hpp"
#include "sync/sync_records.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::commands {

// The name of an argument's key, as a template argument.
template <size_t N>
struct KeyName {
  char text[N];
  constexpr KeyName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One text argument under the key Name.
template <KeyName Name>
struct TextArg {
  std::string value;
};

template <KeyName Name>
constexpr auto json_record_of(json::RecordTag<TextArg<Name>>) {
  return json::record<TextArg<Name>>("TextArg", json::key<json::Text>(Name.view(), &TextArg<Name>::value));
}

// initialize_vault, unlock_vault, sync_adopt.
using PasswordArgs = TextArg<"password">;
using SearchArgs = TextArg<"query">;
using DismissCaptureArgs = TextArg<"captureId">;
// cloud_open: a path on the cloud site.
using CloudPathArgs = TextArg<"path">;
using VaultwardenArgs = TextArg<"reference">;
// import_tarnu_json, preview_tarnu_json: a plain vault file's text.
using VaultFileArgs = TextArg<"text">;
// sync_server_start, cloud_open_payment: an address.
using UrlArgs = TextArg<"url">;
using CloudConnectArgs = TextArg<"id">;

// set_device_unlock, set_quick_capture_enabled.
struct EnabledArgs {
  bool enabled = false;
};

constexpr auto json_record_of(json::RecordTag<EnabledArgs>) {
  using namespace json;
  return record<EnabledArgs>("EnabledArgs", key<Bool>("enabled", &EnabledArgs::enabled));
}

struct IdleMinutesArgs {
  uint32_t minutes = 0;
};

constexpr auto json_record_of(json::RecordTag<IdleMinutesArgs>) {
  using namespace json;
  return record<IdleMinutesArgs>("IdleMinutesArgs", key<U32>("minutes", &IdleMinutesArgs::minutes));
}

// unlinkIds: the ids whose links the save drops; none given, none dropped.
struct SaveSnapshotArgs {
  vault::Snapshot snapshot;
  std::vector<std::string> unlink_ids;
};

constexpr auto json_record_of(json::RecordTag<SaveSnapshotArgs>) {
  using namespace json;
  return record<SaveSnapshotArgs>("SaveSnapshotArgs",
                                  key<RecordArg<vault::Snapshot>>("snapshot", &SaveSnapshotArgs::snapshot),
                                  key<TextList>("unlinkIds", &SaveSnapshotArgs::unlink_ids).or_default());
}

struct ImpactArgs {
  std::string entity_id;
  uint64_t hops = 0;
};

constexpr auto json_record_of(json::RecordTag<ImpactArgs>) {
  using namespace json;
  return record<ImpactArgs>("ImpactArgs", key<Text>("entityId", &ImpactArgs::entity_id),
                            key<U64>("hops", &ImpactArgs::hops));
}

// begin_text_capture: inputType none means "text".
struct TextCaptureArgs {
  std::string text;
  std::optional<std::string> input_type;
};

constexpr auto json_record_of(json::RecordTag<TextCaptureArgs>) {
  using namespace json;
  return record<TextCaptureArgs>("TextCaptureArgs", key<Text>("text", &TextCaptureArgs::text),
                                 key<OptionalText>("inputType", &TextCaptureArgs::input_type).optional());
}

struct WebsiteCaptureArgs {
  capture::CaptureRequest request;
};

constexpr auto json_record_of(json::RecordTag<WebsiteCaptureArgs>) {
  using namespace json;
  return record<WebsiteCaptureArgs>("WebsiteCaptureArgs",
                                    key<ReadBy<capture::CaptureRequest, &capture::capture_request_from_value_ref>>(
                                        "request", &WebsiteCaptureArgs::request));
}

using ProposalArg = RecordArg<capture::Proposal>;

struct StageProposalArgs {
  std::string capture_id;
  capture::Proposal content;
  Later<std::string> provider;
};

constexpr auto json_record_of(json::RecordTag<StageProposalArgs>) {
  using namespace json;
  return record<StageProposalArgs>("StageProposalArgs", key<Text>("captureId", &StageProposalArgs::capture_id),
                                   key<ProposalArg>("content", &StageProposalArgs::content),
                                   key<LaterArg<Text>>("provider", &StageProposalArgs::provider));
}

struct ReviseProposalArgs {
  std::string proposal_id;
  capture::Proposal content;
};

constexpr auto json_record_of(json::RecordTag<ReviseProposalArgs>) {
  using namespace json;
  return record<ReviseProposalArgs>("ReviseProposalArgs", key<Text>("proposalId", &ReviseProposalArgs::proposal_id),
                                    key<ProposalArg>("content", &ReviseProposalArgs::content));
}

struct ConfirmProposalArgs {
  Later<std::string> proposal_id;
  Later<capture::Proposal> content;
};

constexpr auto json_record_of(json::RecordTag<ConfirmProposalArgs>) {
  using namespace json;
  return record<ConfirmProposalArgs>("ConfirmProposalArgs",
                                     key<LaterArg<Text>>("proposalId", &ConfirmProposalArgs::proposal_id),
                                     key<LaterArg<ProposalArg>>("content", &ConfirmProposalArgs::content));
}

struct UndoProposalArgs {
  Later<std::string> proposal_id;
};

constexpr auto json_record_of(json::RecordTag<UndoProposalArgs>) {
  using namespace json;
  return record<UndoProposalArgs>("UndoProposalArgs",
                                  key<LaterArg<Text>>("proposalId", &UndoProposalArgs::proposal_id));
}

// save_ai_config, ai_health, warm_local_model.
struct AiConfigArgs {
  ai::AiConfig config;
};

constexpr auto json_record_of(json::RecordTag<AiConfigArgs>) {
  using namespace json;
  return record<AiConfigArgs>("AiConfigArgs", key<RecordArg<ai::AiConfig>>("config", &AiConfigArgs::config));
}

struct AiChatArgs {
  ai::ChatRequest request;
};

constexpr auto json_record_of(json::RecordTag<AiChatArgs>) {
  using namespace json;
  return record<AiChatArgs>(
      "AiChatArgs", key<ReadBy<ai::ChatRequest, &ai::chat_request_from_value>>("request", &AiChatArgs::request));
}

// prepare_local_model: none prepares the default model.
struct LocalModelArgs {
  std::optional<std::string> model;
};

constexpr auto json_record_of(json::RecordTag<LocalModelArgs>) {
  using namespace json;
  return record<LocalModelArgs>("LocalModelArgs", key<OptionalText>("model", &LocalModelArgs::model).optional());
}

struct CloudRequestArgs {
  std::string path;
  std::optional<json::Value> body;
};

constexpr auto json_record_of(json::RecordTag<CloudRequestArgs>) {
  using namespace json;
  return record<CloudRequestArgs>("CloudRequestArgs", key<Text>("path", &CloudRequestArgs::path),
                                  key<Nullable<AnyValue>>("body", &CloudRequestArgs::body).optional());
}

// The recording is zeroed over its capacity when the record goes, also
// when the language after it was refused.
struct TranscribeVoiceArgs {
  std::string wav_base64;
  std::string language;

  TranscribeVoiceArgs() = default;
  TranscribeVoiceArgs(TranscribeVoiceArgs&&) = default;
  TranscribeVoiceArgs& operator=(TranscribeVoiceArgs&&) = default;
  ~TranscribeVoiceArgs() { platform::wipe_string(wav_base64); }
};

constexpr auto json_record_of(json::RecordTag<TranscribeVoiceArgs>) {
  using namespace json;
  return record<TranscribeVoiceArgs>("TranscribeVoiceArgs", key<Text>("wavBase64", &TranscribeVoiceArgs::wav_base64),
                                     key<Text>("language", &TranscribeVoiceArgs::language));
}

struct ImportBackupArgs {
  std::string payload;
  std::string password;
};

constexpr auto json_record_of(json::RecordTag<ImportBackupArgs>) {
  using namespace json;
  return record<ImportBackupArgs>("ImportBackupArgs", key<Text>("payload", &ImportBackupArgs::payload),
                                  key<Text>("password", &ImportBackupArgs::password));
}

struct ExportRedactedArgs {
  Later<bool> mask_private;
};

constexpr auto json_record_of(json::RecordTag<ExportRedactedArgs>) {
  using namespace json;
  return record<ExportRedactedArgs>("ExportRedactedArgs",
                                    key<LaterArg<Bool>>("maskPrivate", &ExportRedactedArgs::mask_private));
}

struct ExportFileArgs {
  std::string filename;
  std::string payload;
};

constexpr auto json_record_of(json::RecordTag<ExportFileArgs>) {
  using namespace json;
  return record<ExportFileArgs>("ExportFileArgs", key<Text>("filename", &ExportFileArgs::filename),
                                key<Text>("payload", &ExportFileArgs::payload));
}

struct ServerPollArgs {
  std::string url;
  std::string device_code;
  bool automatic = false;
};

constexpr auto json_record_of(json::RecordTag<ServerPollArgs>) {
  using namespace json;
  return record<ServerPollArgs>("ServerPollArgs", key<Text>("url", &ServerPollArgs::url),
                                key<Text>("deviceCode", &ServerPollArgs::device_code),
                                key<Bool>("automatic", &ServerPollArgs::automatic));
}

struct SyncConfigureArgs {
  sync::Config config;
};

constexpr auto json_record_of(json::RecordTag<SyncConfigureArgs>) {
  using namespace json;
  return record<SyncConfigureArgs>("SyncConfigureArgs", key<ReadBy<sync::Config, &sync::config_from_value>>(
                                                            "config", &SyncConfigureArgs::config));
}

// sync_run: none runs without a strategy.
struct SyncRunArgs {
  std::optional<std::string> strategy;
};

constexpr auto json_record_of(json::RecordTag<SyncRunArgs>) {
  using namespace json;
  return record<SyncRunArgs>("SyncRunArgs", key<OptionalText>("strategy", &SyncRunArgs::strategy).optional());
}

}  // namespace tarnu::commands
