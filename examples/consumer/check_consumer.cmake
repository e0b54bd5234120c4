# Installs the build into a fresh prefix, then configures, builds and runs the
# consumer project against that prefix alone. Expects BUILD_DIR, SOURCE_DIR,
# WORK_DIR, CXX_COMPILER and GENERATOR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
# The command installs beside the libraries and runs from there.
run("${WORK_DIR}/prefix/bin/quor-media" --help)
if(NOT out MATCHES "^usage: quor-media ")
  message(FATAL_ERROR "unexpected quor-media --help output: '${out}'")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run(convert -size 4x3 xc:red "png:${WORK_DIR}/made.png")
run("${WORK_DIR}/build/consumer" "${WORK_DIR}/made.png")
if(NOT out STREQUAL "image/png 4x3\nsegments of 2 durations\n")
  message(FATAL_ERROR "unexpected consumer output: '${out}'")
endif()
message(STATUS "consumer printed: ${out}")
