// Child program of context_test: builds the context the way start-up does,
// on its own thread, in a build with the test seams (TARNU_TEST_FAIL_CONTEXT
// breaks one step). Exits 0 with a finished context.
#include <cstdlib>

#include "assets/embedded.hpp"
#include "desktop/app_context.hpp"

int main() {
  tarnu::desktop::AppContext c = tarnu::desktop::build_context_on_thread(tarnu::assets::window_asset_table());
  return c.authority && c.assets ? 0 : 3;
}
