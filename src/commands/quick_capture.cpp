/*
 * Carries the quick capture switch between its settings file, the system's shortcut registrations
 * and the shared slot. Loading and saving both end in apply_quick_capture_shortcuts, which works
 * on the registrar first and replaces the slot last, so the status reads back what that call
 * recorded. Saving writes the file before it touches any shortcut, so a failed write leaves the
 * registrations and the slot as they were.
 */
#include "commands/quick_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/app_paths.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"

namespace tarnu::commands {
namespace {

constexpr size_t kSettingsReadLimit = 4096;

std::string settings_path(const std::string& data_dir) { return data_dir + "/" + kQuickCaptureSettingsFile; }

// Creates or truncates the file in place and writes `text`.
bool write_in_place(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link; mode 0600 counts only
  // when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = platform::write_all(fd, text);
  // A write error can surface as late as close, so a failed close also fails the save.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool quick_capture_switch_from_text(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  // The number 0 and the string "false" are no booleans, so both leave the switch on.
  if (!value.ok() || !value->is_bool()) return true;
  return value->as_bool();
}

Result<QuickCapture> apply_quick_capture_shortcuts(AppState& state, ShortcutRegistrar& registrar, bool enabled) {
  // Returning here leaves the slot with its previous result.
  if (!registrar.unregister_all()) return fail(kShortcutsUpdateFailed);
  QuickCapture next;
  next.enabled = enabled;
  for (const QuickCaptureShortcut& shortcut : kQuickCaptureShortcuts) {
    // When off, the registrar is not asked; a refused shortcut is recorded as unregistered and the
    // rest are still tried.
    const bool registered = enabled && registrar.register_shortcut(shortcut);
    next.shortcuts.push_back({std::string(shortcut.action), std::string(shortcut.label), registered});
  }
  return state.quick_capture->with([&](QuickCapture& slot) -> Result<QuickCapture> {
    slot = next;
    return slot;
  });
}

Result<void> load_quick_capture_settings(AppState& state, ShortcutRegistrar& registrar,
                                         const Result<std::string>& data_dir) {
  if (!data_dir.ok()) return fail(kAppDirUnavailable);
  std::string text;
  bool enabled = true;
  if (platform::read_file_limited(settings_path(*data_dir), kSettingsReadLimit, text) == platform::FileError::None) {
    enabled = quick_capture_switch_from_text(text);
  }
  Result<QuickCapture> applied = apply_quick_capture_shortcuts(state, registrar, enabled);
  // A refused shortcut is no error here.
  if (!applied.ok()) return applied.take_error();
  return {};
}

Result<QuickCapture> save_quick_capture_enabled(AppState& state, ShortcutRegistrar& registrar,
                                                const Result<std::string>& data_dir, bool enabled) {
  if (!data_dir.ok()) return fail(kAppDirUnavailable);
  if (!write_in_place(settings_path(*data_dir), enabled ? "true" : "false")) return fail(kQuickCaptureSaveFailed);
  return apply_quick_capture_shortcuts(state, registrar, enabled);
}

Result<QuickCapture> quick_capture_status(AppState& state) {
  return state.quick_capture->with([](QuickCapture& slot) -> Result<QuickCapture> { return slot; });
}

// Compares exactly, case included; the pointer stays valid because the table is static.
const QuickCaptureShortcut* find_quick_capture_shortcut(std::string_view accelerator) {
  for (const QuickCaptureShortcut& shortcut : kQuickCaptureShortcuts) {
    if (shortcut.accelerator == accelerator) return &shortcut;
  }
  return nullptr;
}

}  // namespace tarnu::commands
