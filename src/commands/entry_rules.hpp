// Where the window and the local web entry differ on a command both serve,
// each difference meant. The bodies and the argument reader take the
// entry's EntryRules for the differences they decide (the rows of the
// struct below); the entries make the others by their own shape:
//
//   difference                    window                          local web
//   ----------------------------  ------------------------------  ------------------------------
//   vault lock                    taken where a body needs it     taken before the name, held
//                                                                 for the whole command
//   poisoned vault lock           that command answers its text   every name answers it
//   key order of answers          declaration order               sorted (value trees)
//   voice, quick capture, model   their bodies                    fixed answers
//   cloud sign-in                 works locked (a session parks   needs the vault open; the
//                                 in AppState), opens the         login in the VaultSession,
//                                 browser; start texts of the     the page opens the address;
//                                 window, empty codes pass        the web's texts
//   cloud_request                 vault released for the call;    vault held throughout;
//                                 "请先在设置中登录官网云账户"          "请先在设置中登录官网账户"
//   sync target from environment  never                           after initialize/unlock_vault
//                                                                 and import_backup
//   export_sync_backup            not served                      served
//   sync-server sign-in           start needs no vault lock       under the vault lock; the
//                                 (its pace in AppState), opens   server's own pace slot; the
//                                 the browser                     page opens the address
//
// and the rows of EntryRules below. A body that reaches the window's own
// state for a difference (the pending sign-ins, a parked cloud session,
// the voice work) takes the entry as a Caller (command_bodies.hpp), which
// carries that state for the window's calls alone. Pure data; any thread.
#pragma once

#include <string_view>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_login.hpp"

namespace tarnu::commands {

// How ArgReader (command_args.hpp) words a refused argument and reads the
// optional and later keys of an argument record; EntryRules::wording.
enum class ArgWording { Window, LocalWeb };

struct EntryRules {
  // ArgReader's wording of a refused argument (command_args.hpp), which
  // also says how it reads the optional and the later keys of an argument
  // record: the window refuses an optional key of another kind and reads
  // every key before the body runs; the local web takes such a key as
  // absent (a list keeps the elements of its kind) and reads a later key
  // when the body takes it.
  ArgWording wording;
  // stage_proposal: no PENDING capture with the id.
  std::string_view stage_capture_not_pending;
  // revise_proposal: no PENDING proposal with the id.
  std::string_view revise_proposal_not_pending;
  // dismiss_capture: no PENDING capture with the id.
  std::string_view dismiss_capture_not_pending;
  // vault_status: a vault that is unlocked but cannot be read is counted as
  // 0 entities (false) or answers the read's error (true).
  bool status_read_error_is_answer;
  // vault_status: deviceUnlockEnabled asks for the device-unlock file
  // (true) or is always false (the local web cannot use it).
  bool status_reports_device_unlock;
  // vault_status: the answer carries the key bridgeError (always null).
  bool status_has_bridge_error;
  // initialize_vault, unlock_vault, unlock_device: a cloud session that
  // finished while the vault was locked, parked in the window's state,
  // moves into the vault just opened (true); the local web parks none.
  bool unlock_moves_parked_session;
  // lock_vault: also cancels a transcription in progress and drops the
  // sign-ins waiting in the window's state (true), or locks the session
  // only.
  bool lock_stops_window_work;
  // sync_server_start: opens the verification page in the system browser.
  bool server_login_opens_browser;
  // cloud_device_start: the start request's checks and texts.
  cloud::LoginEntry cloud_login;
  // cloud_device_start, cloud_device_poll, cloud_logout: the sign-in in
  // progress waits in the vault session, which a start and a poll need
  // unlocked (true), or in the window's own state (false): start and poll
  // work with the vault locked, and a session finished while it is locked
  // is device-unlocked into the vault or parks there until the next unlock.
  bool cloud_login_waits_in_vault;
  // cloud_device_start: opens the verification page in the system browser
  // (true) or answers its address for the page to open (false).
  bool cloud_login_opens_browser;
  // cloud_device_poll: no sign-in in progress; its device code expired.
  std::string_view cloud_no_login;
  std::string_view cloud_login_expired;
  // cloud_request: no session, or one expired.
  std::string_view cloud_not_signed_in;
};

inline constexpr EntryRules kWindowEntry{
    .wording = ArgWording::Window,
    .stage_capture_not_pending = "原始输入不存在或已处理",
    .revise_proposal_not_pending = "提案不存在或已处理",
    .dismiss_capture_not_pending = "原文不存在或已处理",
    .status_read_error_is_answer = false,
    .status_reports_device_unlock = true,
    .status_has_bridge_error = true,
    .unlock_moves_parked_session = true,
    .lock_stops_window_work = true,
    .server_login_opens_browser = true,
    .cloud_login = cloud::LoginEntry::Window,
    .cloud_login_waits_in_vault = false,
    .cloud_login_opens_browser = true,
    .cloud_no_login = "请先发起桌面登录",
    .cloud_login_expired = "设备码已过期，请重新连接",
    .cloud_not_signed_in = cloud::kWindowNotSignedIn,
};

inline constexpr EntryRules kLocalWebEntry{
    .wording = ArgWording::LocalWeb,
    .stage_capture_not_pending = "原文已处理",
    .revise_proposal_not_pending = "提案已处理",
    .dismiss_capture_not_pending = "原文已处理",
    .status_read_error_is_answer = true,
    .status_reports_device_unlock = false,
    .status_has_bridge_error = false,
    .unlock_moves_parked_session = false,
    .lock_stops_window_work = false,
    .server_login_opens_browser = false,
    .cloud_login = cloud::LoginEntry::LocalWeb,
    .cloud_login_waits_in_vault = true,
    .cloud_login_opens_browser = false,
    .cloud_no_login = "请先发起登录",
    .cloud_login_expired = "设备码已过期，请重新登录",
    .cloud_not_signed_in = cloud::kWebNotSignedIn,
};

}  // namespace tarnu::commands
