/*
 * Shows file dialogs, reads the clipboard, opens URLs and binds global shortcuts for the command
 * layer. Dialog, clipboard and shortcut calls wrap their work in a run_on_main step, whose last
 * argument is the answer given once the main loop has ended; GioOpener::open works directly on the
 * calling thread. A key press travels the other way, from keybinder into on_key, which hands the
 * matching table entry to pressed_.
 */
#include "desktop/gtk_ports.hpp"

#include <gio/gio.h>
#include <keybinder.h>

#include <string>

#include "desktop/main_thread.hpp"
#include "platform/child_process.hpp"

namespace tarnu::desktop {

using MaybeText = std::optional<std::string>;

MaybeText GtkFileDialogs::run(GtkFileChooserAction action, const commands::FileFilter& filter,
                              std::string_view suggested_name) {
  return run_on_main<MaybeText>(
      [&]() -> MaybeText {
        // An empty std::function throws when called, so parent_ is tested first; without a parent
        // the dialog belongs to no window.
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, parent_ ? parent_() : nullptr, action, nullptr, nullptr);
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        // The extension comes without its dot: "json" gives the pattern "*.json".
        gtk_file_filter_add_pattern(file_filter, ("*." + filter.extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);  // takes the filter
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
          gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
          gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), std::string(suggested_name).c_str());
        }
        MaybeText chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          // An accepted choice can still have no local path; chosen then stays empty, just as
          // after a cancel.
          if (path != nullptr) chosen = std::string(path);
          g_free(path);
        }
        g_object_unref(dialog);
        return chosen;
      },
      std::nullopt);
}

MaybeText GtkFileDialogs::pick_file_to_open(const commands::FileFilter& filter) {
  return run(GTK_FILE_CHOOSER_ACTION_OPEN, filter, {});
}

MaybeText GtkFileDialogs::pick_file_to_save(const commands::FileFilter& filter, std::string_view suggested_name) {
  return run(GTK_FILE_CHOOSER_ACTION_SAVE, filter, suggested_name);
}

MaybeText GtkClipboardText::read_text() {
  return run_on_main<MaybeText>(
      []() -> MaybeText {
        // GTK runs the main loop while it waits for the clipboard's owner, so other handlers may
        // run before this returns.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (text == nullptr) return std::nullopt;
        std::string out(text);
        g_free(text);
        return out;
      },
      std::nullopt);
}

bool GioOpener::open(std::string_view url) {
  const std::string uri(url);
  // The handler (the browser) starts with our environment less what no
  // child of ours is given.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* name : platform::kHiddenFromChildren) g_app_launch_context_unsetenv(context, name);
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  g_object_unref(context);
  return opened;
}

bool KeybinderShortcuts::unregister_all() {
  return run_on_main<bool>(
      [] {
        for (const commands::QuickCaptureShortcut& shortcut : commands::kQuickCaptureShortcuts) {
          // Every accelerator of the table is unbound, bound or not, so no record of the current
          // one is needed.
          keybinder_unbind_all(std::string(shortcut.accelerator).c_str());
        }
        return true;
      },
      false);
}

bool KeybinderShortcuts::register_shortcut(const commands::QuickCaptureShortcut& shortcut) {
  return run_on_main<bool>(
      [&] {
        // keybinder keeps the bare this pointer, so the object must outlive the binding.
        return keybinder_bind(std::string(shortcut.accelerator).c_str(), &KeybinderShortcuts::on_key, this) != FALSE;
      },
      false);
}

void KeybinderShortcuts::on_key(const char* keystring, void* data) {
  auto* self = static_cast<KeybinderShortcuts*>(data);
  if (keystring == nullptr) return;
  const commands::QuickCaptureShortcut* shortcut = commands::find_quick_capture_shortcut(keystring);
  if (shortcut != nullptr) self->pressed_(*shortcut);
}

}  // namespace tarnu::desktop
