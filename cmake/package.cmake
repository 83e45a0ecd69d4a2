# Debian packages, made by `cpack -G DEB` in the build folder:
#   vendrel-sample-loader  the loader, its man page, the operators' guide,
#                          an example configuration and systemd unit;
#                          Depends from dpkg-shlibdeps
#   libvendrel-dev         headers, static libraries, the CMake package and
#                          vendrel.pc; the libraries without debug
#                          information, and no debug package: a program
#                          debugged into them builds them from source
# Split because the headers need the C driver's development packages, which
# a machine that only runs the loader should not have to carry.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vendrel)
set(CPACK_PACKAGE_VENDOR "Vendrel contributors")
# The project has no mail address; the Maintainer field names the holder.
set(CPACK_PACKAGE_CONTACT "Vendrel contributors")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vendrel contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL loader dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_LOADER_PACKAGE_NAME vendrel-sample-loader)
set(CPACK_DEBIAN_LOADER_PACKAGE_SECTION database)
set(CPACK_DEBIAN_LOADER_PACKAGE_SHLIBDEPS ON)
# The first line of a description is the package's summary.
set(CPACK_DEBIAN_LOADER_DESCRIPTION "Vendrel Coordinator sample-data loader
sample-loader reads a Vendrel Coordinator configuration file, connects to
the MongoDB database it names and stores five sample checks and two sample
alerts there.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvendrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The MongoDB layer's headers include the C driver's; consumers link it.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libmongoc-dev (>= 1.23), libbson-dev (>= 1.23), libssl-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Vendrel Coordinator libraries: development files
The record model, the MongoDB repositories and the configuration of the
Vendrel Coordinator as static C++20 libraries, with their headers, the
CMake package vendrel and vendrel.pc.")

include(CPack)
