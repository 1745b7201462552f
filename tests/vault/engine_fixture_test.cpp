// The engine tests' base vault must itself be a valid vault, or every
// refusal they expect could come from the fixture.
#include "engine_fixture.hpp"

namespace tarnu::vault::testing {
namespace {

TEST(EngineFixture, BaseVaultIsValid) {
  const Result<void> r = validate_snapshot(base_vault());
  EXPECT_TRUE(r.ok()) << r.error();
}

}  // namespace
}  // namespace tarnu::vault::testing
