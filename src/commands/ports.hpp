// What the commands need of the desktop, as interfaces: the file dialogs,
// the clipboard, the system's URL opener, the event channel to the page and
// the system-wide shortcuts.
// The window supplies the GTK implementations; tests supply doubles.
//
// Each call may block until the user has answered (a dialog) and may be
// made from any thread: an implementation that needs the GTK main thread
// posts the work there and waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::commands {

// One file-name filter of a dialog: its name and one extension without dot.
struct FileFilter {
  std::string name;
  std::string extension;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen file's path, or none when the dialog was cancelled.
  virtual std::optional<std::string> pick_file_to_open(const FileFilter& filter) = 0;
  virtual std::optional<std::string> pick_file_to_save(const FileFilter& filter,
                                                       std::string_view suggested_name) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; none when it holds no text or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address to the system's default handler (the browser), never
  // through a shell. false when the system could not open it.
  virtual bool open(std::string_view url) = 0;
};

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Delivers one event to the page; a failed delivery is ignored. The
  // payload is one compact JSON value, delivered as written, so a record
  // keeps the order of its key table.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

struct QuickCaptureShortcut;  // commands/quick_capture.hpp

class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  // Removes every shortcut this application registered; false on failure.
  virtual bool unregister_all() = 0;
  // false when the system refused (another program holds the keys).
  virtual bool register_shortcut(const QuickCaptureShortcut& shortcut) = 0;
};

// The desktop as the commands see it. Every member outlives the commands
// that use it.
struct Ports {
  FileDialogs* dialogs = nullptr;
  Clipboard* clipboard = nullptr;
  UrlOpener* opener = nullptr;
  EventEmitter* events = nullptr;
  ShortcutRegistrar* shortcuts = nullptr;
};

// Opens an address that carries a secret (the local web page's access
// token) without putting it on any command line: writes, in `directory`, a
// new file of mode 0600 whose page forwards the browser to `url`, and opens
// that file's file:// address. The previous forwarding file this call made
// in the process is removed first. false when the file cannot be written or
// the opener fails.
bool open_secret_url(UrlOpener& opener, const std::string& directory, std::string_view url);

// Removes the forwarding files of `directory`, which earlier runs left there
// (each holds a token of a server that is gone), at start-up.
void remove_secret_url_files(const std::string& directory);
// Removes the forwarding file this process made last, at a normal end.
void remove_own_secret_url_file();

}  // namespace tarnu::commands
