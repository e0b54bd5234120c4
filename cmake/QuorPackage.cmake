# Installs the layers' exported targets with a package configuration, so that
# another project can find_package(quor_multimodal CONFIG) and link quor::multimodal.
include(CMakePackageConfigHelpers)

# A sanitised build's objects need the sanitizer runtimes wherever they are linked.
if(QUOR_SANITIZE)
  target_link_options(quor_core INTERFACE $<INSTALL_INTERFACE:${QUOR_SANITIZER_FLAGS}>)
endif()

set(QUOR_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quor_multimodal")
install(EXPORT quor_multimodalTargets NAMESPACE quor:: DESTINATION "${QUOR_CMAKE_INSTALL_DIR}")
configure_package_config_file(cmake/quor_multimodalConfig.cmake.in
  "${PROJECT_BINARY_DIR}/quor_multimodalConfig.cmake" INSTALL_DESTINATION "${QUOR_CMAKE_INSTALL_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/quor_multimodalConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES cmake/QuorDependencies.cmake
  "${PROJECT_BINARY_DIR}/quor_multimodalConfig.cmake"
  "${PROJECT_BINARY_DIR}/quor_multimodalConfigVersion.cmake"
  DESTINATION "${QUOR_CMAKE_INSTALL_DIR}")
