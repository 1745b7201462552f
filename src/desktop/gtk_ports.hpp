// The desktop's side of the command layer's ports on GTK 3: native file
// dialogs, the clipboard, the system's opener (GIO) and the global
// shortcuts (keybinder, X11 only).
//
// Dialogs, the clipboard and the shortcuts run on the GTK main thread: a
// call from a worker posts the step there and waits for it. Once the main
// loop has ended they answer as if cancelled (no file, no text, refused).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "commands/ports.hpp"
#include "commands/quick_capture.hpp"

namespace tarnu::desktop {

class GtkFileDialogs final : public commands::FileDialogs {
 public:
  // `parent` answers the window the dialogs belong to (may give nullptr).
  explicit GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  std::optional<std::string> pick_file_to_open(const commands::FileFilter& filter) override;
  std::optional<std::string> pick_file_to_save(const commands::FileFilter& filter,
                                               std::string_view suggested_name) override;

 private:
  std::optional<std::string> run(GtkFileChooserAction action, const commands::FileFilter& filter,
                                 std::string_view suggested_name);
  std::function<GtkWindow*()> parent_;
};

class GtkClipboardText final : public commands::Clipboard {
 public:
  std::optional<std::string> read_text() override;
};

class GioOpener final : public commands::UrlOpener {
 public:
  bool open(std::string_view url) override;
};

class KeybinderShortcuts final : public commands::ShortcutRegistrar {
 public:
  // `pressed` runs on the main thread with the shortcut that fired.
  explicit KeybinderShortcuts(std::function<void(const commands::QuickCaptureShortcut&)> pressed)
      : pressed_(std::move(pressed)) {}
  bool unregister_all() override;
  bool register_shortcut(const commands::QuickCaptureShortcut& shortcut) override;

 private:
  static void on_key(const char* keystring, void* self);
  std::function<void(const commands::QuickCaptureShortcut&)> pressed_;
};

}  // namespace tarnu::desktop
