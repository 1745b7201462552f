// The Proposal: the change set drawn up for one capture (entities to create,
// update and delete, relations and events to create and delete, finance
// actions to book, open questions) and its key table, read and written by
// the record codec (json/record.hpp), and the reading of a window command's
// argument `content`.
//
// The form checks keys and kinds of values only; limits and meaning are the
// capture engine's rules. Items and finance actions are read and written by
// their own tables on the same input and output. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/proposal_items.hpp"
#include "json/record.hpp"
#include "ledger/action.hpp"

namespace tarnu::capture {

struct Proposal {
  std::vector<ledger::Action> finance_actions;
  bool numbers_reviewed = false;
  std::vector<ProposedEntity> entities_to_create, entities_to_update;
  std::vector<ProposedRelation> relations_to_create;
  std::vector<ProposedEvent> events_to_create;
  std::vector<std::string> uncertainty;
  std::vector<ProposedRemoval> entities_to_delete, relations_to_delete, events_to_delete;
  friend bool operator==(const Proposal&, const Proposal&) = default;
};

// financeActions and the three delete lists: absent (or cut off by a short
// array form) is empty, empty is left out, null is refused. numbersReviewed:
// absent is false, always written. The five lists between are required and
// always written, [] included.
constexpr auto json_record_of(json::RecordTag<Proposal>) {
  using namespace json;
  return record<Proposal>(
      "Proposal",
      key<ListOf<ledger::ActionKind>>("financeActions", &Proposal::finance_actions).or_default().omit_when_empty(),
      key<Bool>("numbersReviewed", &Proposal::numbers_reviewed).or_default(),
      key<ListOf<RecordOf<ProposedEntity>>>("entitiesToCreate", &Proposal::entities_to_create),
      key<ListOf<RecordOf<ProposedEntity>>>("entitiesToUpdate", &Proposal::entities_to_update),
      key<ListOf<RecordOf<ProposedRelation>>>("relationsToCreate", &Proposal::relations_to_create),
      key<ListOf<RecordOf<ProposedEvent>>>("eventsToCreate", &Proposal::events_to_create),
      key<TextList>("uncertainty", &Proposal::uncertainty),
      key<ListOf<RecordOf<ProposedRemoval>>>("entitiesToDelete", &Proposal::entities_to_delete)
          .or_default()
          .omit_when_empty(),
      key<ListOf<RecordOf<ProposedRemoval>>>("relationsToDelete", &Proposal::relations_to_delete)
          .or_default()
          .omit_when_empty(),
      key<ListOf<RecordOf<ProposedRemoval>>>("eventsToDelete", &Proposal::events_to_delete)
          .or_default()
          .omit_when_empty());
}


// The argument `arg` (`content` for stage_proposal, revise_proposal and
// confirm_proposal) of the window command `command`, read in place from the
// command's arguments. Failures: "invalid args `content` for command
// `stage_proposal`: {cause}", the cause being "command stage_proposal missing
// required key content" when the key is absent (or the arguments are not an
// object), or the reader's text (null: "invalid type: null, expected struct
// Proposal").
Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg, const json::Object& args);
Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg, const json::Value& args);

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::Proposal);
