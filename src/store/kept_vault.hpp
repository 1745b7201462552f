// KeptVaultCache: the vault as the last verified read or own save of the
// session found it, kept so that the next read answers without decrypting
// and the next save encodes only what it changed: the snapshot (its lists
// in the order a read of the rows gives them, its cloud session included),
// the plaintext of each of its records as its row holds it, its compact
// text once asked for, and the forms written from it. It stands for the
// database only while the file shows the stamp it was kept under, and is
// dropped as soon as it does not. Every text is wiped when it is dropped,
// the snapshot's own included.
// One thread at a time (the vault session's, under the vault mutex); a
// save keeps its vault on a thread beside its SQLite write, which uses
// nothing of the cache.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wiped_string.hpp"
#include "store/database_stamp.hpp"
#include "store/kept_encodings.hpp"
#include "store/record_codec.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store {

class ReadOrder;

class KeptVaultCache {
 public:
  using SharedText = std::shared_ptr<const platform::WipedString>;
  // Writes a form of the snapshot into `out` (see keep_form).
  using FormWriter = void (*)(std::string& out, const vault::Snapshot& snapshot);
  // Rewrites the compact text into another form.
  using TextForm = std::string (*)(std::string_view compact);

  // What is kept of one vault.
  struct Kept {
    DatabaseStamp stamp;
    KeptEncodings encodings;
    vault::Snapshot snapshot;
    std::string text;  // the compact text, empty until asked for
    std::vector<std::pair<std::string, std::shared_ptr<platform::WipedString>>> forms;
    bool saved = false;  // kept by a save beside its write, not by a read
    // Out of line: inside the enclosing class, clang does not yet count a
    // nested class with member initializers as default-constructible.
    Kept();
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept();
  };
  // The snapshot and texts taken out for a save (take_for_save).
  struct Taken {
    vault::Snapshot snapshot;
    KeptEncodings encodings;
  };

  KeptVaultCache() = default;
  KeptVaultCache(const KeptVaultCache&) = delete;
  KeptVaultCache& operator=(const KeptVaultCache&) = delete;

  // Makes the form `name` one written straight from the snapshot whenever a
  // vault is kept; what is kept now is dropped.
  void keep_form(std::string name, FormWriter write);

  // The kept vault while the database at `db_path` shows its stamp; when
  // it does not, what was kept is dropped and none is answered.
  Kept* current(const std::string& db_path);
  // The kept vault, whatever the database shows (none when nothing is kept).
  Kept* held() { return kept_ ? &*kept_ : nullptr; }
  void drop() { kept_.reset(); }
  // The bytes of record plaintext held for the next save.
  size_t text_bytes() const { return kept_ ? kept_->encodings.bytes() : 0; }

  // Keeps a read's vault under `stamp`, a copy or the vault itself, with
  // every form written from it; what was kept before is dropped. Nothing
  // is kept when the copy or a form cannot be made.
  void keep(const vault::Snapshot& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings);
  void keep(vault::Snapshot&& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings);

  // Inside a save's transaction, where no other commit can land: the kept
  // snapshot and its texts moved out when `now` is their stamp (the stored
  // vault is then the kept one), else none. Either way nothing stays kept.
  std::optional<Taken> take_for_save(const std::optional<DatabaseStamp>& now);
  // A save's vault, kept while its rows are written: `saved` in read order
  // (each record taken from `replaced`, the vault the save replaces, where
  // `reused` pairs it with an equal one there, else copied), its records'
  // texts in the same order, and the forms written from it. Its stamp is
  // none that a file shows until confirm_saved. Nothing is kept when the
  // vault cannot be made.
  void keep_saved(const vault::Snapshot& saved, vault::Snapshot& replaced, const ReusedPlaces& reused,
                  const ReadOrder& order, KeptEncodings encodings) noexcept;
  // The save's commit shows as exactly that save's: what keep_saved kept
  // stands for the database under `stamp`.
  void confirm_saved(const DatabaseStamp& stamp);

  // The kept vault's compact text, written at the first call.
  static const std::string& compact_text(Kept& kept);
  // The form `name` of `kept`: a kept form, or `reform` of the compact
  // text, kept under that name from the first call.
  static SharedText form_text(Kept& kept, std::string_view name, TextForm reform);

  // The form `name` (one of keep_form's) of the vault the last save kept
  // beside its write, as written then: what a caller answers for that
  // save without writing the form again. None when what is kept came from
  // a read, when the save kept nothing, or when no such form is written.
  SharedText saved_form(std::string_view name) const;

 private:
  // A new kept vault with no snapshot yet, what was kept dropped.
  Kept& start(const DatabaseStamp& stamp, KeptEncodings encodings);
  // Each form of forms_ written from `kept`'s snapshot.
  void write_forms(Kept& kept) const;

  std::vector<std::pair<std::string, FormWriter>> forms_;
  std::optional<Kept> kept_;
};

}  // namespace tarnu::store
