#include "desktop/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "config/app_identity.hpp"
#include "desktop/permission_manifests.hpp"

namespace tarnu::desktop {

namespace {

// Test builds only: TARNU_TEST_FAIL_CONTEXT names the step to break
// ("address", "version", "pattern" or "thread"), so that each failure path
// runs for real. The program itself is never built with this seam.
bool forced(const char* step) {
#ifdef TARNU_TEST_SEAMS
  const char* which = std::getenv("TARNU_TEST_FAIL_CONTEXT");
  return which && std::strcmp(which, step) == 0;
#else
  (void)step;
  return false;
#endif
}

}  // namespace

Result<AppContext> build_app_context(assets::AssetTable table) {
  AppContext c;
  Result<AppConfig> config =
      make_app_config(forced("address") ? std::string_view("http://[::1") : config::kDevelopmentPageAddress);
  if (!config) return config.take_error();
  c.config = std::move(*config);

  c.assets = std::make_unique<EmbeddedAssets>(table);

  c.package.name = config::kProductName;
  Result<Version> version = parse_version(forced("version") ? std::string_view("0.9.x") : config::kVersion);
  if (!version) return version.take_error();
  c.package.version = std::move(*version);
  c.package.package_name = config::kPackageName;

  ManifestMap manifests = build_permission_manifests();
  Capability capability = main_window_capability();
  if (forced("pattern")) capability.windows = {"main["};
  Result<ResolvedCommands> tables = resolve_capability(manifests, capability);
  if (!tables) return tables.take_error();
  // The application defines no permissions of its own, so its commands from
  // local pages are not looked up (flag off); the scope tables stay empty.
  c.authority = std::make_unique<PermissionAuthority>(std::move(manifests), std::move(tables->allowed),
                                                      std::move(tables->denied), std::map<uint64_t, ScopeValues>{},
                                                      std::map<std::string, ScopeValues>{}, false);
  return c;
}

namespace {

struct Job {
  assets::AssetTable table;
  std::optional<Result<AppContext>> result;
};

void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  job->result.emplace(build_app_context(job->table));
  return nullptr;
}

[[noreturn]] void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(kContextExitCode);
}

// The thread line with the system's reason, as strerror and errno give it.
[[noreturn]] void fail_thread(int error) {
  fail_start(std::string(kContextThreadFailure) + ": " + std::strerror(error) + " (os error " +
             std::to_string(error) + ")");
}

}  // namespace

AppContext build_context_on_thread(assets::AssetTable table) {
  Job job{table, std::nullopt};
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr); error != 0) fail_thread(error);
  // The seam asks for a stack no machine can map, so that the system
  // itself refuses the thread.
  const size_t stack_bytes = forced("thread") ? size_t{1} << 62 : kContextStackBytes;
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  if (error == 0) error = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) fail_thread(error);
  pthread_setname_np(thread, "tarnu-context");
  if (pthread_join(thread, nullptr) != 0 || !job.result || !job.result->ok()) fail_start(kContextBuildFailure);
  return std::move(*job.result).value();
}

}  // namespace tarnu::desktop
