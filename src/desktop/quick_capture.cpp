/*
 * Keeps the on/off switch for the quick-capture shortcuts in a small settings file and brings the
 * registered shortcuts in line with it. Loading and saving both end in
 * apply_quick_capture_shortcuts, which registers the shortcuts and stores the outcome in the
 * shared state. The status query reads that stored outcome and does not ask the registrar again.
 */
#include "desktop/quick_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/app_paths.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace tarnu::desktop {
namespace {

constexpr size_t kSettingsReadLimit = 4096;

std::string settings_path(const std::string& data_dir) { return data_dir + "/" + kQuickCaptureSettingsFile; }

// Creates or truncates the file in place and writes `text`.
bool write_in_place(const std::string& path, std::string_view text) {
  // The old content is gone once this succeeds. O_NOFOLLOW makes the open fail if the path's last
  // part is a symbolic link, and the 0600 mode applies only to a newly created file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may take just part of the text, so the loop goes on with the remainder. Zero bytes
    // counts as failure, or the loop might never end.
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<size_t>(n));
  }
  // Some write errors surface only at close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

// Anything but a JSON boolean means on: "false" switches off, while "0" or broken text leaves the
// shortcuts enabled.
bool quick_capture_switch_from_text(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  if (!value.ok() || !value->is_bool()) return true;
  return value->as_bool();
}

std::string quick_capture_status_json(const commands::QuickCapture& status) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_object();
  w.key("enabled");
  w.boolean(status.enabled);
  w.key("shortcuts");
  w.begin_array();
  for (const commands::ShortcutEntry& entry : status.shortcuts) {
    w.element();
    w.begin_object();
    w.key("action");
    w.string(entry.action);
    w.key("key");
    w.string(entry.key);
    w.key("registered");
    w.boolean(entry.registered);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

Result<std::string> apply_quick_capture_shortcuts(commands::AppState& state, ShortcutRegistrar& registrar,
                                                  bool enabled) {
  // Old registrations go first, so applying twice does not register a shortcut on top of itself.
  // If this fails, the stored status stays as it was.
  if (!registrar.unregister_all()) return fail(kShortcutsUpdateFailed);
  commands::QuickCapture next;
  next.enabled = enabled;
  for (const QuickCaptureShortcut& shortcut : kQuickCaptureShortcuts) {
    // When disabled, the registrar is not called, yet every shortcut is still listed as
    // unregistered. A refused registration does not fail the call; it shows in the status.
    const bool registered = enabled && registrar.register_shortcut(shortcut);
    next.shortcuts.push_back({std::string(shortcut.action), std::string(shortcut.label), registered});
  }
  return state.quick_capture->with([&](commands::QuickCapture& slot) -> Result<std::string> {
    slot = next;
    return quick_capture_status_json(slot);
  });
}

Result<void> load_quick_capture_settings(commands::AppState& state, ShortcutRegistrar& registrar,
                                         const Result<std::string>& data_dir) {
  if (!data_dir.ok()) return fail(commands::kAppDirUnavailable);
  std::string text;
  bool enabled = true;
  // A file that cannot be read, as on a first start, is no error and keeps the default of enabled.
  if (platform::read_file_limited(settings_path(*data_dir), kSettingsReadLimit, text) == platform::FileError::None) {
    enabled = quick_capture_switch_from_text(text);
  }
  Result<std::string> applied = apply_quick_capture_shortcuts(state, registrar, enabled);
  if (!applied.ok()) return applied.take_error();
  return {};
}

Result<std::string> save_quick_capture_enabled(commands::AppState& state, ShortcutRegistrar& registrar,
                                               const Result<std::string>& data_dir, bool enabled) {
  if (!data_dir.ok()) return fail(commands::kAppDirUnavailable);
  // The file is written before anything is applied, so a failed write leaves registrations and
  // status untouched.
  if (!write_in_place(settings_path(*data_dir), enabled ? "true" : "false")) return fail(kQuickCaptureSaveFailed);
  return apply_quick_capture_shortcuts(state, registrar, enabled);
}

Result<std::string> quick_capture_status(commands::AppState& state) {
  return state.quick_capture->with(
      [](commands::QuickCapture& slot) -> Result<std::string> { return quick_capture_status_json(slot); });
}

// Compares the accelerator text exactly. The result points at the table entry itself, or is null
// when none matches.
const QuickCaptureShortcut* find_quick_capture_shortcut(std::string_view accelerator) {
  for (const QuickCaptureShortcut& shortcut : kQuickCaptureShortcuts) {
    if (shortcut.accelerator == accelerator) return &shortcut;
  }
  return nullptr;
}

}  // namespace tarnu::desktop
