# Installation: the programs' manual pages, both libraries, the public header, a pkg-config
# file and a CMake package (find_package(Veltamor) gives Veltamor::veltamor, the shared
# library). The programs are installed where they are declared (src/programs).
include(CMakePackageConfigHelpers)

install(TARGETS veltamor EXPORT VeltamorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS veltamor_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VeltamorTargets NAMESPACE Veltamor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltamor)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeltamorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VeltamorConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltamor)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VeltamorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VeltamorConfig.cmake ${CMAKE_BINARY_DIR}/VeltamorConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltamor)

# The pkg-config file finds the prefix from its own place, so the installed tree can move.
file(RELATIVE_PATH VELTAMOR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/veltamor.pc.in ${CMAKE_BINARY_DIR}/veltamor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/veltamor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vltuncrypt.1 ${PROJECT_SOURCE_DIR}/docs/man/vlt.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(VELTAMOR_BUILD_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vlt-milter.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
