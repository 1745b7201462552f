// The entity types a proposal may give, the template a new entity of each
// type receives, and the normalised type of a stored entity's category.
//
// All comparisons are exact bytes (case-sensitive, no trimming). Pure; any
// thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnu::domain {

// The fifteen accepted values of a proposed entity's `type`.
inline constexpr std::array<std::string_view, 15> kProposalEntityTypes = {
    "Email",       "Domain",       "Server",       "Account",      "Project", "Service", "Provider", "Repository",
    "Phone / SIM", "Bank Account", "Payment Card", "Subscription", "Order",   "Client",  "Generic"};

bool is_proposal_entity_type(std::string_view type);

// The templateId of a newly created entity; "generic" for any other text.
std::string template_for_entity_type(std::string_view type);

// Older and alternative category names mapped onto the proposal types
// ("SIM" -> "Phone / SIM", "Identity" -> "Account", ...); others unchanged.
std::string normalise_entity_type(std::string_view category);

}  // namespace tarnu::domain
