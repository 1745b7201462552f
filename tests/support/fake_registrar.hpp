// A ShortcutRegistrar without a desktop: records what is registered and
// can refuse single shortcuts or the unregistering.
#pragma once

#include <set>
#include <string>

#include "commands/quick_capture.hpp"

namespace tarnu::commands::testing {

class FakeRegistrar final : public ShortcutRegistrar {
 public:
  bool unregister_all() override {
    ++unregister_calls;
    registered.clear();
    return !fail_unregister;
  }
  bool register_shortcut(const QuickCaptureShortcut& shortcut) override {
    ++register_calls;
    if (held_elsewhere.count(std::string(shortcut.action))) return false;
    registered.insert(std::string(shortcut.accelerator));
    return true;
  }
  bool fail_unregister = false;
  std::set<std::string> held_elsewhere;
  std::set<std::string> registered;
  int unregister_calls = 0;
  int register_calls = 0;
};

}  // namespace tarnu::commands::testing
