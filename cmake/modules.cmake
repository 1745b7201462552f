# tarnu_module(NAME DEPS...): a static library from every .cpp in src/NAME.
# Adding a source file to a module needs no edit here (re-run cmake).
# Modules are declared lowest first and may link only modules declared
# before them, so the link graph is the module order. Each module's headers
# may include its own and those of the modules it reaches through its links
# (recorded for the module-order test). tarnu_declare_module records a
# module whose library is made elsewhere.
function(tarnu_declare_module name)
  set(allowed ${name})
  foreach(dep ${ARGN})
    if(dep MATCHES "^tarnu_(.+)$")
      set(below ${CMAKE_MATCH_1})
      get_property(known GLOBAL PROPERTY TARNU_MODULES)
      if(NOT below IN_LIST known)
        message(FATAL_ERROR "module ${name} links ${below}, which is not a module below it")
      endif()
      get_property(reach GLOBAL PROPERTY TARNU_ALLOWED_${below})
      list(APPEND allowed ${reach})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL APPEND PROPERTY TARNU_MODULES ${name})
  set_property(GLOBAL PROPERTY TARNU_ALLOWED_${name} ${allowed})
endfunction()

# A folder outside src/ whose headers a module may include (the built-in
# configuration of config/).
function(tarnu_allow_include_root name root)
  set_property(GLOBAL APPEND PROPERTY TARNU_ALLOWED_${name} ${root})
endfunction()

# Module sources compiled alone in batched builds: a test program links
# its own copy with the test seams switched on, which replaces the
# library's object only when that object holds nothing else.
set(TARNU_MODULE_SEAM_SOURCES ai/ai_config_check.cpp cloud/cloud_settings.cpp desktop/app_context.cpp)

function(tarnu_module name)
  tarnu_declare_module(${name} ${ARGN})

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    # A module whose sources have not landed yet still links.
    set(sources ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(tarnu_${name} STATIC ${sources})
  target_include_directories(tarnu_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarnu_${name} PUBLIC ${ARGN})
  if(TARNU_UNITY_MODULES)
    set_target_properties(tarnu_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(seam ${TARNU_MODULE_SEAM_SOURCES})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/src/${seam} TARGET_DIRECTORY tarnu_${name}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# tarnu_test_program_options(TARGET): what every GoogleTest program's own
# sources are compiled with. GoogleTest and the standard headers the tests
# use are precompiled once per program: parsing them was about a quarter of
# each test source's compile time.
set(TARNU_TEST_PRECOMPILED_HEADERS
    <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional>
    <future> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
# Test sources compiled on their own in batched builds: their helpers in
# anonymous namespaces share names with those of another source of the
# same program.
set(TARNU_UNITY_ALONE
    bridge/bridge_serve_test.cpp http/web_sync_test.cpp ledger/ledger_merge_test.cpp
    ledger/validation_records_test.cpp native-host/host_program_test.cpp platform/zip_extract_test.cpp
    store/vault_header_test.cpp store/vault_session_test.cpp sync/sync_killed_run_test.cpp sync/sync_webdav_test.cpp
    vault/deletions_test.cpp
    vault/finance_actions_test.cpp vault/proposal_life_test.cpp vault/save_rules_test.cpp vault/snapshot_test.cpp
    vault/staging_test.cpp vault/validation_graph_test.cpp vault/validation_snapshot_test.cpp
    vault/website_capture_test.cpp)
function(tarnu_test_program_options target)
  if(TARNU_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 with the sanitizers reports json::Value temporaries in test
    # tables as maybe uninitialized (a known false report); the library
    # code keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(TARNU_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${TARNU_TEST_COMPILE_OPTIONS})
  endif()
  if(TARNU_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${TARNU_TEST_PRECOMPILED_HEADERS})
  endif()
  if(TARNU_UNITY_TESTS)
    # Eight test sources per compiler run: the templates and inline code
    # they share are compiled once per batch instead of once per source.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${source})
      if(relative IN_LIST TARNU_UNITY_ALONE)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# tarnu_module_tests(NAME LIBS...): one GoogleTest program per module from
# every *_test.cpp in tests/NAME, each test registered with CTest.
function(tarnu_module_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tarnu_${name}_tests ${sources})
  target_include_directories(tarnu_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(tarnu_${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  tarnu_test_program_options(tarnu_${name}_tests)
  target_compile_definitions(tarnu_${name}_tests PRIVATE TARNU_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/${name}/data"
                             TARNU_SHARED_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # Tests on the local runtime's fixed port 11435 are registered apart,
  # each module's under one lock (see tests/CMakeLists.txt). The kill-loop
  # suites get more time: the store's crash points run a whole operation
  # once for each of its system calls, syncing the file each time, and the
  # crash-safety suites kill a saving or syncing child again and again,
  # each round followed by reads and syncs that check what it left. Beside
  # the other tests on a loaded machine they take several minutes. Sync's
  # paces its kills by one turn of two syncs timed at its start, so its
  # rounds grow with the load: about two minutes on a quiet machine, past
  # fifteen on a machine several times over its cores. The killed-run
  # suite kills a child at each point of its writes, and the runs at the
  # size limits build, seal and read sync documents of close to 128 MiB
  # several times over, which no smaller vault can stand in for: about two
  # minutes beside the other tests, near five on two loaded cores.
  set(kill_loops_store "CrashPoints.*:CrashSafety.*")
  set(kill_loops_sync "SyncCrashSafety.*:SyncKilledRun.*:SyncRun.*PastThe*Limit*")
  set(kill_loop_minutes_store 15)
  set(kill_loop_minutes_sync 30)
  set(kill_loops "${kill_loops_${name}}")
  if(kill_loops)
    math(EXPR kill_loop_seconds "${kill_loop_minutes_${name}} * 60")
    gtest_discover_tests(tarnu_${name}_tests TEST_FILTER "-Port11435*:${kill_loops}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
    # A high cost puts them first in a run that has no timings yet (a fresh
    # build), so that they do not end the run alone.
    gtest_discover_tests(tarnu_${name}_tests TEST_FILTER "${kill_loops}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${kill_loop_seconds} COST 60)
  else()
    gtest_discover_tests(tarnu_${name}_tests TEST_FILTER "-Port11435*" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Writes the module order for the module-order test: every module and the
# modules whose headers it may include.
function(tarnu_write_module_order file)
  get_property(modules GLOBAL PROPERTY TARNU_MODULES)
  set(text "set(TARNU_MODULES ${modules})\n")
  foreach(m ${modules})
    get_property(allowed GLOBAL PROPERTY TARNU_ALLOWED_${m})
    string(APPEND text "set(TARNU_ALLOWED_${m} ${allowed})\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
