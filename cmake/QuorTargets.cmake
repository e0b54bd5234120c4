# Every layer is one library made of the .cc files under its folder; the tests
# of each folder (files ending in _test.cc) form one executable for that folder,
# which keeps link time down while ctest still sees every test case.

function(quor_layer_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cc")
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  if(NOT sources)
    # A layer that has no units yet still links as an empty library.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# quor_layer_tests(<dir> <libraries...>): one gtest executable per folder below <dir>.
function(quor_layer_tests dir)
  if(NOT QUOR_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${dir}/*_test.cc")
  set(folders "")
  foreach(t IN LISTS tests)
    get_filename_component(folder "${t}" DIRECTORY)
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB folder_tests CONFIGURE_DEPENDS "${folder}/*_test.cc")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${folder}")
    string(REPLACE "/" "_" exe "${rel}")
    set(exe "${exe}_tests")
    add_executable(${exe} ${folder_tests})
    target_link_libraries(${exe} PRIVATE ${ARGN} quor_testing GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp;QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
