// Quick capture: three system-wide shortcuts that bring the window forward
// and tell the page which capture to open, the switch that turns them all
// on or off, and the file "quick-capture-settings.json" that keeps it.
//
// The file holds the bare literal true or false; any other content, or no
// file, means on. Registration goes through the ShortcutRegistrar port
// (keybinder on the desktop, a double in tests); the quick_capture slot of
// AppState keeps the last result, which the status command answers without
// asking the system again. Any thread; the registrar decides where it runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/ports.hpp"
#include "platform/result.hpp"

namespace tarnu::commands {

struct QuickCaptureShortcut {
  std::string_view action;       // "text", "clipboard" or "voice"
  std::string_view accelerator;  // GTK accelerator of the physical keys
  std::string_view label;        // what the page shows
};

inline constexpr std::array<QuickCaptureShortcut, 3> kQuickCaptureShortcuts{{
    {"text", "<Control><Shift>space", "Ctrl/⌘ Shift Space"},
    {"clipboard", "<Control><Alt>v", "Ctrl/⌘ Alt V"},
    {"voice", "<Control><Alt>r", "Ctrl/⌘ Alt R"},
}};

inline constexpr const char* kQuickCaptureSettingsFile = "quick-capture-settings.json";
inline constexpr const char* kQuickCaptureEvent = "tarnu-quick-capture";
inline constexpr const char* kShortcutsUpdateFailed = "无法更新全局快捷键，请重启 Tarnu 后重试";
inline constexpr const char* kQuickCaptureSaveFailed = "快捷键设置保存失败";

// The switch a settings file text gives: false only for a JSON document
// that is the literal false (white space around it allowed).
bool quick_capture_switch_from_text(std::string_view text);

// Unregisters, registers the three shortcuts when `enabled`, records the
// outcome in the slot and answers it.
Result<QuickCapture> apply_quick_capture_shortcuts(AppState& state, ShortcutRegistrar& registrar, bool enabled);

// Reads the switch from the file in `data_dir` (a failed resolution of the
// directory is passed in as its error) and applies it.
Result<void> load_quick_capture_settings(AppState& state, ShortcutRegistrar& registrar,
                                         const Result<std::string>& data_dir);

// Rewrites the file with "true" or "false", then applies the switch.
Result<QuickCapture> save_quick_capture_enabled(AppState& state, ShortcutRegistrar& registrar,
                                                const Result<std::string>& data_dir, bool enabled);

// The slot's last registration result.
Result<QuickCapture> quick_capture_status(AppState& state);

// The shortcut registered under `accelerator`, or nullptr.
const QuickCaptureShortcut* find_quick_capture_shortcut(std::string_view accelerator);

}  // namespace tarnu::commands
