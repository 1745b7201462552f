// The web command router: runs one command of the local web API against
// the shared vault. It takes the vault lock before it looks at the name and
// holds it for the whole command; a poisoned lock answers "Vault 状态不可用"
// for every name, and a name outside its table "当前入口不支持此操作". The
// two model calls (ai_chat, ai_health) only check the vault under the lock
// and call the model with nothing held.
//
// Its rows read their arguments ("参数 {key} 无效") where the commands'
// bodies reach them and answer a JSON value, written as compact text with
// the keys of every object sorted, or one error text. Called by the local
// web server, one request at a time.
#pragma once

#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/slot.hpp"
#include "http/result_envelope.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"
#include "store/vault_session.hpp"

namespace tarnu::http {

inline constexpr std::string_view kUnsupportedCommand = "当前入口不支持此操作";

// A result as compact JSON text, keys sorted at every depth: the answer's
// own, or (load_snapshot) the kept vault's bytes shared with the session.
using WebAnswer = Result<ReplyText>;
using VaultSlot = commands::Slot<store::VaultSession>;

// Runs `name` with `args` (taken over) under the vault lock. The
// sync-server sign-in keeps its pace in `server_login`, the server's own.
WebAnswer dispatch_web_command(std::string_view name, json::Value args, VaultSlot& vault,
                               commands::ServerLoginSlot& server_login);

// One parsed command call {"command": name, "args": value}: "命令缺失" when
// the body is no object or its `command` is no text; absent `args` are null.
WebAnswer invoke_web_command(json::Value body, VaultSlot& vault, commands::ServerLoginSlot& server_login);

// A value tree's answer (value trees keep their keys sorted), and a
// snapshot's, written straight from its records with its keys in order.
WebAnswer value_answer(const json::Value& value);
WebAnswer snapshot_answer(const vault::Snapshot& snapshot);

// The local web's form of the kept vault (load_snapshot's bytes): the
// snapshot's compact text with its keys sorted, written straight from it.
// The server has the session keep it (VaultSession::keep_form).
inline constexpr std::string_view kWebSnapshotForm = "local-web";
void write_web_snapshot(std::string& out, const vault::Snapshot& snapshot);

}  // namespace tarnu::http
