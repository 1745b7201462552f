/*
 * Looks up entity type names in small fixed tables by linear search, the first equal row winning.
 * Aliases are not resolved by the template lookup: "SIM" alone gives "generic", but normalised
 * first to "Phone / SIM" it gives "sim".
 */
#include "domain/entity_types.hpp"

#include <utility>

namespace tarnu::domain {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Order, Client and Generic are accepted proposal types without a row here, so they receive
// "generic".
constexpr std::array<Pair, 12> kTemplates = {{
    {"Email", "email"},
    {"Domain", "domain"},
    {"Server", "server"},
    {"Account", "website-account"},
    {"Project", "project"},
    {"Service", "service"},
    {"Provider", "provider"},
    {"Repository", "repository"},
    {"Phone / SIM", "sim"},
    {"Bank Account", "bank-account"},
    {"Payment Card", "payment-card"},
    {"Subscription", "subscription"},
}};

constexpr std::array<Pair, 4> kCategoryAliases = {{
    {"SIM", "Phone / SIM"},
    {"Identity", "Account"},
    {"Website Account", "Account"},
    {"AI Provider Account", "Account"},
}};

}  // namespace

bool is_proposal_entity_type(std::string_view type) {
  for (std::string_view accepted : kProposalEntityTypes) {
    if (type == accepted) return true;
  }
  return false;
}

std::string template_for_entity_type(std::string_view type) {
  for (const auto& [name, template_id] : kTemplates) {
    if (type == name) return std::string(template_id);
  }
  return "generic";
}

// One lookup, not repeated on its result, so an alias must map straight to a final type. Unknown
// categories pass through, so the result need not be an accepted proposal type.
std::string normalise_entity_type(std::string_view category) {
  for (const auto& [alias, type] : kCategoryAliases) {
    if (category == alias) return std::string(type);
  }
  return std::string(category);
}

}  // namespace tarnu::domain
