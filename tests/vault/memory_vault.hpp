// A vault held in memory behind the read-and-write interface, for the tests
// of the operations that read and save the vault themselves. It keeps one
// stored snapshot, can be locked, counts its saves, and saves by the same
// rules as the store: unlock check, validation, read, save rules, replace.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vault/save_rules.hpp"
#include "vault/validation.hpp"
#include "vault/vault_access.hpp"

namespace tarnu::vault::testing {

class MemoryVault : public VaultAccess {
 public:
  explicit MemoryVault(Snapshot stored) : stored_(std::move(stored)) {}

  Result<void> require_unlocked() override {
    if (locked_) return fail("Vault 已锁定，请重新解锁");
    return {};
  }

  Result<Snapshot> read_snapshot() override {
    if (locked_) return fail("Vault 已锁定");
    return stored_;
  }

  Result<Snapshot> write_snapshot(Snapshot next, const std::vector<std::string>& unlink_ids) override {
    if (auto r = require_unlocked(); !r) return r.take_error();
    if (auto r = validate_snapshot(next); !r) return r.take_error();
    Result<Snapshot> stored = read_snapshot();
    if (!stored) return stored;
    Result<Snapshot> saved = prepare_save(*stored, std::move(next), unlink_ids);
    if (!saved) return saved;
    stored_ = *saved;
    ++saves_;
    return saved;
  }

  void lock() { locked_ = true; }
  const Snapshot& stored() const { return stored_; }
  int saves() const { return saves_; }

 private:
  Snapshot stored_;
  bool locked_ = false;
  int saves_ = 0;
};

}  // namespace tarnu::vault::testing
