# The libraries other programs build on: vendrel::NAME inside this build,
# under add_subdirectory or FetchContent, and in the installed package alike.
#
# They are static. The layer's classes and interfaces still change from one
# release to the next, and a shared library would promise a stable ABI that
# nobody keeps: a consumer links the copy it was built against, and a new
# release means a rebuild. Position-independent code lets a consumer put
# them into a shared library of its own.
set(VENDREL_LIBRARIES utils model mongo config database)

foreach(name ${VENDREL_LIBRARIES})
  set(target vendrel_${name})
  add_library(vendrel::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${name}
    POSITION_INDEPENDENT_CODE ON)
  # The headers use C++20; consumers get it with the target.
  target_compile_features(${target} PUBLIC cxx_std_20)
endforeach()

# The public headers, one path under vendrel/ a line, from the libraries'
# FILE_SETs: the one list of what is installed, which the package test reads.
set(VENDREL_PUBLIC_HEADERS "")
foreach(name ${VENDREL_LIBRARIES})
  get_target_property(headers vendrel_${name} HEADER_SET)
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${VENDREL_INCLUDE_DIR}/vendrel ${header})
    list(APPEND VENDREL_PUBLIC_HEADERS ${relative})
  endforeach()
endforeach()
list(SORT VENDREL_PUBLIC_HEADERS)
list(JOIN VENDREL_PUBLIC_HEADERS "\n" public_list)
file(WRITE ${PROJECT_BINARY_DIR}/public-headers.txt "${public_list}\n")
