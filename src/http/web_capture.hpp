// The web router's capture, proposal and import bodies. Each runs under
// the vault lock the router holds, reads the vault once, changes that copy
// and saves it once; a body that fails saves nothing. Capture and proposal
// records that are missing or no longer pending answer "原文已处理" and
// "提案已处理". Internal to the http module.
#pragma once

#include "http/web_router.hpp"

namespace tarnu::http {

WebAnswer web_begin_text_capture(store::VaultSession& session, json::Value& args);
WebAnswer web_stage_proposal(store::VaultSession& session, json::Value& args);
WebAnswer web_revise_proposal(store::VaultSession& session, json::Value& args);
WebAnswer web_confirm_proposal(store::VaultSession& session, json::Value& args);
WebAnswer web_undo_proposal(store::VaultSession& session, json::Value& args);
WebAnswer web_dismiss_capture(store::VaultSession& session, json::Value& args);
WebAnswer web_import_tarnu_json(store::VaultSession& session, json::Value& args);
WebAnswer web_preview_tarnu_json(store::VaultSession& session, json::Value& args);

// The saved snapshot as the router answers it.
WebAnswer saved_snapshot_answer(Result<vault::Snapshot> saved);

}  // namespace tarnu::http
