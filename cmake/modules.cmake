# tarnu_module(NAME DEPS...): a static library from every .cpp in src/NAME.
# Adding a source file to a module needs no edit here (re-run cmake).
function(tarnu_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    # A module whose sources have not landed yet still links.
    set(sources ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(tarnu_${name} STATIC ${sources})
  target_include_directories(tarnu_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarnu_${name} PUBLIC ${ARGN})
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
  target_compile_definitions(tarnu_${name}_tests PRIVATE TARNU_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/${name}/data")
  gtest_discover_tests(tarnu_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
