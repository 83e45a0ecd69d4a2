# Install rules: the loader, the libraries with their headers under
# include/vendrel/, the CMake package "vendrel" and vendrel.pc. Two
# components, which are also the two Debian packages: "loader" and "dev".
include(CMakePackageConfigHelpers)

set(VENDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vendrel)
set(VENDREL_LOADER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vendrel-sample-loader)

install(TARGETS sample-loader
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT loader)

# The man page, with the project's version filled in and compressed as
# Debian wants it.
configure_file(${PROJECT_SOURCE_DIR}/docs/sample-loader.1 ${PROJECT_BINARY_DIR}/sample-loader.1 @ONLY)
set(VENDREL_MAN_PAGE ${PROJECT_BINARY_DIR}/sample-loader.1.gz)
add_custom_command(OUTPUT ${VENDREL_MAN_PAGE}
  COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\""
    ${PROJECT_BINARY_DIR}/sample-loader.1 ${VENDREL_MAN_PAGE}
  DEPENDS ${PROJECT_BINARY_DIR}/sample-loader.1
  VERBATIM)
add_custom_target(vendrel_man_page ALL DEPENDS ${VENDREL_MAN_PAGE})
install(FILES ${VENDREL_MAN_PAGE}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT loader)

# The operators' guide and the examples it shows, beside the man page.
install(FILES ${PROJECT_SOURCE_DIR}/docs/operators.md
  DESTINATION ${VENDREL_LOADER_DOC_DIR} COMPONENT loader)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/coordinator.conf.json
  ${PROJECT_SOURCE_DIR}/examples/vendrel-sample-data.service
  DESTINATION ${VENDREL_LOADER_DOC_DIR}/examples COMPONENT loader)

# The license, in Debian's machine-readable copyright format, in both
# packages.
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright
  DESTINATION ${VENDREL_LOADER_DOC_DIR} COMPONENT loader)
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvendrel-dev COMPONENT dev)

# Each library with its public headers, kept at their path from the source
# root; the internals that include the driver stay out.
foreach(name ${VENDREL_LIBRARIES})
  install(TARGETS vendrel_${name} EXPORT vendrel-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()

# Debian ships static libraries without their debug information (dh_strip
# --strip-debug), and so does cpack here, which installs with stripping on;
# install(TARGETS) itself strips programs only. Without --strip an install
# keeps the build's debug information.
foreach(name ${VENDREL_LIBRARIES})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vendrel_${name}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT dev)
endforeach()

install(EXPORT vendrel-targets
  NAMESPACE vendrel::
  DESTINATION ${VENDREL_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/vendrel-config.cmake.in
  ${PROJECT_BINARY_DIR}/vendrel-config.cmake
  INSTALL_DESTINATION ${VENDREL_CMAKE_DIR})
# 0.x releases keep the same-major rule too: find_package(vendrel 0.4)
# accepts any 0.y with y >= 4.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vendrel-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vendrel-config.cmake
  ${PROJECT_BINARY_DIR}/vendrel-config-version.cmake
  DESTINATION ${VENDREL_CMAKE_DIR} COMPONENT dev)

# vendrel.pc finds its prefix from its own place, so the same file serves
# /usr, /usr/local and a private prefix.
file(RELATIVE_PATH VENDREL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VENDREL_PC_TO_PREFIX "${VENDREL_PC_TO_PREFIX}")
configure_file(cmake/vendrel.pc.in ${PROJECT_BINARY_DIR}/vendrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vendrel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
