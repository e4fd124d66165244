# What a client builds against once the SDK is installed: the CMake package
# (find_package(Nx4400io) -> Nx4400io::Nx4400io) and the pkg-config file nx4400io.pc.
include(CMakePackageConfigHelpers)

set(NX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nx4400io)
install(EXPORT Nx4400ioTargets NAMESPACE Nx4400io:: DESTINATION ${NX_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Nx4400ioConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/Nx4400ioConfig.cmake
                              INSTALL_DESTINATION ${NX_CMAKE_PACKAGE_DIR})
# The soname changes with the major version, and so does what a client may ask for.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/Nx4400ioConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/Nx4400ioConfig.cmake ${CMAKE_BINARY_DIR}/Nx4400ioConfigVersion.cmake
        DESTINATION ${NX_CMAKE_PACKAGE_DIR})

# The .pc file is written at install time, for the prefix really installed to
# (`cmake --install --prefix` may differ from the configured one).
install(CODE "
  set(NX_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/nx4400io.pc.in\")
  set(NX_PC_STAGING \"${CMAKE_BINARY_DIR}/pkgconfig/nx4400io.pc\")
  set(NX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(NX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(NX_PC_VERSION \"${PROJECT_VERSION}\")
  set(NX_PC_SYSTEM_LIBDIRS \"${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES};${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake\")
")
