# Every layer is one library made of the .cc files under its folder; the tests
# of each folder (files ending in _test.cc) form one executable for that folder,
# which keeps link time down while ctest still sees every test case.

include(GNUInstallDirs)

# The test kit and the fuzz entries are for this tree's own tests only.
set(QUOR_UNINSTALLED_LAYERS quor_testing quor_fuzz)

# g++ 12 in an optimised build takes libstdc++'s own "text" + std::string for
# copies that may overlap (-Wrestrict), a false positive. Test code
# concatenates so freely that the check is off for it alone; the libraries
# build their strings without tripping it.
set(QUOR_TEST_CODE_OPTIONS
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)

function(quor_layer_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cc")
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  if(NOT sources)
    # A layer that has no units yet still links as an empty library.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # quor_core is known to users as quor::core, and so on.
  string(REGEX REPLACE "^quor_" "" short "${name}")
  set_target_properties(${name} PROPERTIES EXPORT_NAME "${short}")
  add_library(quor::${short} ALIAS ${name})
  if(NOT name IN_LIST QUOR_UNINSTALLED_LAYERS)
    install(TARGETS ${name} EXPORT quor_multimodalTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # Header-only test helpers (test_*.h) sit beside the units they drive; they stay out.
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
    install(DIRECTORY "${dir}/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${rel}"
      FILES_MATCHING PATTERN "*.h" PATTERN "test_*.h" EXCLUDE)
  endif()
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
    target_compile_options(${exe} PRIVATE ${QUOR_TEST_CODE_OPTIONS})
    target_link_libraries(${exe} PRIVATE ${ARGN} quor_testing GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp;QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
