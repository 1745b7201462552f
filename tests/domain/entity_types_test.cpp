/*
 * Pins how an entity type's text selects a template id, which texts count as proposal types, and
 * how category aliases are rewritten. The template lookup answers "generic" for a text it does not
 * know, while the acceptance check refuses it, so both calls run over the same texts. Matching is
 * exact in letter case and spacing.
 */
#include "domain/entity_types.hpp"

#include <gtest/gtest.h>

namespace tarnu::domain {
namespace {

TEST(TemplateForEntityType, TheFifteenTypes) {
  struct Case {
    const char* type;
    const char* template_id;
  } cases[] = {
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
      {"Order", "generic"},
      {"Client", "generic"},
      {"Generic", "generic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(template_for_entity_type(c.type), c.template_id) << c.type;
    EXPECT_TRUE(is_proposal_entity_type(c.type)) << c.type;
  }
  // Catches a type added to the list without a row in the table above.
  EXPECT_EQ(kProposalEntityTypes.size(), 15u);
}

TEST(TemplateForEntityType, OtherTextsAreGenericAndNotAccepted) {
  for (const char* type : {"account", "Account ", "SIM", "Phone/SIM", "", "Website Account"}) {
    EXPECT_EQ(template_for_entity_type(type), "generic") << type;
    EXPECT_FALSE(is_proposal_entity_type(type)) << type;
  }
}

// "SIM" has to pass through here first: it becomes "Phone / SIM", which selects "sim", whereas
// "SIM" itself selects "generic".
TEST(NormaliseEntityType, MapsAliasesOnly) {
  struct Case {
    const char* category;
    const char* normalised;
  } cases[] = {
      {"SIM", "Phone / SIM"},
      {"Identity", "Account"},
      {"Website Account", "Account"},
      {"AI Provider Account", "Account"},
      {"Sim", "Sim"},
      {"Email", "Email"},
      {"identity", "identity"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_entity_type(c.category), c.normalised);
}

}  // namespace
}  // namespace tarnu::domain
