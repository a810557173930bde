# A cross build cannot run what its own compiler makes, so the host programs
# it runs while building (the message-table generator) come from a native
# configuration of the same sources in a folder of its own.
if(NOT CMAKE_CROSSCOMPILING OR TV_MSGGEN_EXECUTABLE)
  return()
endif()
include(ExternalProject)
set(TV_HOST_BUILD_DIR ${CMAKE_BINARY_DIR}/host)
set(TV_MSGGEN_EXECUTABLE ${TV_HOST_BUILD_DIR}/bin/tarvik-msggen)
ExternalProject_Add(tv_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${TV_HOST_BUILD_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTV_TESTS=OFF -DTV_WERROR=${TV_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${TV_HOST_BUILD_DIR} --target tarvik-msggen
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TV_MSGGEN_EXECUTABLE})
