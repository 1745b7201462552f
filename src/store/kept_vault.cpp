/*
 * Holds at most one decrypted vault, with its encodings and its written texts, for as long as the
 * database file shows the stamp it was kept under. keep stores a vault, and current hands it out
 * or drops it. A save empties the cache through take_for_save, puts its result in with keep_saved
 * and, after the commit, gives it the file's stamp with confirm_saved.
 */
#include "store/kept_vault.hpp"

#include "json/wipe.hpp"
#include "platform/beside.hpp"
#include "platform/secret.hpp"
#include "store/read_order.hpp"

namespace tarnu::store {

KeptVaultCache::Kept::Kept() = default;

KeptVaultCache::Kept::~Kept() {
  platform::wipe_string(text);
  json::wipe_record(snapshot);
  if (snapshot.cloud_session) platform::wipe_string(snapshot.cloud_session->token);  // it has no key
  // The forms are wiped by their last holder.
}

void KeptVaultCache::keep_form(std::string name, FormWriter write) {
  // A vault already kept lacks this form or has it from the old writer.
  drop();
  for (auto& form : forms_) {
    if (form.first == name) {
      form.second = write;
      return;
    }
  }
  forms_.emplace_back(std::move(name), write);
}

KeptVaultCache::Kept* KeptVaultCache::current(const std::string& db_path) {
  if (!kept_) return nullptr;
  // A file that yields no stamp, such as one with a journal beside it, never equals the kept one,
  // so the vault is dropped then too.
  if (read_database_stamp(db_path) != kept_->stamp) {
    drop();
    return nullptr;
  }
  return &*kept_;
}

// The stamp is in place before the snapshot is, so a caller that fails to fill it must drop it
// again.
KeptVaultCache::Kept& KeptVaultCache::start(const DatabaseStamp& stamp, KeptEncodings encodings) {
  drop();
  kept_.emplace();
  kept_->stamp = stamp;
  kept_->encodings = std::move(encodings);
  return *kept_;
}

void KeptVaultCache::write_forms(Kept& kept) const {
  for (const auto& [name, write] : forms_) {
    kept.forms.emplace_back(name, std::make_shared<platform::WipedString>());
    write(*kept.forms.back().second, kept.snapshot);
  }
}

void KeptVaultCache::keep(const vault::Snapshot& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings) {
  Kept& kept = start(stamp, std::move(encodings));
  // The list is filled before the copy begins, because write finds its strings by index while the
  // snapshot is being copied.
  for (const auto& form : forms_) kept.forms.emplace_back(form.first, std::make_shared<platform::WipedString>());
  const auto write = [&] {
    for (size_t i = 0; i < forms_.size(); ++i) forms_[i].second(*kept.forms[i].second, snapshot);
  };
  try {
    // The forms are written from `snapshot` while it is copied, each into
    // its own string.
    if (forms_.empty()) {
      kept.snapshot = snapshot;
    } else {
      platform::run_beside(write, [&] { kept.snapshot = snapshot; });
    }
  } catch (...) {
    drop();  // never a vault or a text cut short
    throw;
  }
}

void KeptVaultCache::keep(vault::Snapshot&& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings) {
  Kept& kept = start(stamp, std::move(encodings));
  kept.snapshot = std::move(snapshot);
  try {
    write_forms(kept);
  } catch (...) {
    drop();  // never a text cut short
    throw;
  }
}

std::optional<KeptVaultCache::Taken> KeptVaultCache::take_for_save(const std::optional<DatabaseStamp>& now) {
  std::optional<Taken> taken;
  // On a mismatch the caller gets nothing, and the cache still ends up empty.
  if (kept_ && now && *now == kept_->stamp) {
    taken.emplace();
    taken->snapshot = std::move(kept_->snapshot);
    // Leaves a fresh snapshot, not a moved-from one, for ~Kept to wipe.
    kept_->snapshot = vault::Snapshot();
    taken->encodings = std::move(kept_->encodings);
  }
  drop();
  return taken;
}

void KeptVaultCache::keep_saved(const vault::Snapshot& saved, vault::Snapshot& replaced, const ReusedPlaces& reused,
                                const ReadOrder& order, KeptEncodings encodings) noexcept {
  try {
    // No file shows this stamp: confirm_saved sets the real one after the commit.
    Kept& kept = start(DatabaseStamp{}, std::move(encodings));
    kept.saved = true;
    kept.snapshot = order.taken(saved, replaced, reused);
    // Texts are found by their place in a slot, so they must follow the snapshot's order.
    order.apply_to_texts(kept.encodings);
    write_forms(kept);
  } catch (...) {
    drop();  // a save that cannot copy its vault keeps nothing, and the next read reads the rows
  }
}

void KeptVaultCache::confirm_saved(const DatabaseStamp& stamp) {
  // Nothing is kept here if keep_saved failed.
  if (kept_) kept_->stamp = stamp;
}

const std::string& KeptVaultCache::compact_text(Kept& kept) {
  // Empty means not written yet; later calls reuse the text.
  if (kept.text.empty()) {
    std::string text;
    try {
      json::write_record(text, kept.snapshot);
    } catch (...) {
      // The partial text already holds plaintext of the vault.
      platform::wipe_string(text);
      throw;
    }
    kept.text = std::move(text);
  }
  return kept.text;
}

KeptVaultCache::SharedText KeptVaultCache::form_text(Kept& kept, std::string_view name, TextForm reform) {
  for (const auto& [form, text] : kept.forms) {
    if (form == name) return SharedText(text);
  }
  // A form that was not written beforehand is made once from the compact text, then found by the
  // loop above.
  kept.forms.emplace_back(std::string(name), std::make_shared<platform::WipedString>(reform(compact_text(kept))));
  return SharedText(kept.forms.back().second);
}

KeptVaultCache::SharedText KeptVaultCache::saved_form(std::string_view name) const {
  // A vault that did not come from keep_saved answers null, even if its forms are written.
  if (!kept_ || !kept_->saved) return nullptr;
  for (const auto& [form, text] : kept_->forms) {
    if (form == name) return SharedText(text);
  }
  return nullptr;
}

}  // namespace tarnu::store
