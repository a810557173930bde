# Windows programs of the tests under Wine, cross-built with the stub: the
# driver that reads and operates the stub's windows, and a recorder that
# stands in for the programs the stub starts.
add_executable(tarvik-wine-driver
  ${CMAKE_CURRENT_LIST_DIR}/programs/driver.cpp)
target_link_options(tarvik-wine-driver PRIVATE -static -static-libgcc
  -static-libstdc++ -mconsole)
# The system's version calls read a program's version record.
target_link_libraries(tarvik-wine-driver PRIVATE version)
add_executable(tarvik-wine-recorder WIN32
  ${CMAKE_CURRENT_LIST_DIR}/programs/recorder.cpp)
target_link_options(tarvik-wine-recorder PRIVATE -static -static-libgcc
  -static-libstdc++ -mwindows)
foreach(program tarvik-wine-driver tarvik-wine-recorder)
  target_link_libraries(${program} PRIVATE tv_warnings)
  set_target_properties(${program} PROPERTIES SUFFIX .exe)
endforeach()

# The binding's own tests: the binding driven directly.
file(GLOB TV_BINDING_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
list(FILTER TV_BINDING_TEST_SOURCES EXCLUDE REGEX "/(main|start)\\.cpp$")
# The file layer is checked over the binding too, so the system's code is
# linked in.
add_executable(tarvik-wine-binding-tests
  ${CMAKE_CURRENT_LIST_DIR}/programs/binding_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/programs/file_layer_tests.cpp
  ${TV_BINDING_TEST_SOURCES} ${TV_WIN32_COMMON})
target_include_directories(tarvik-wine-binding-tests PRIVATE
  ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvik-wine-binding-tests PRIVATE tv_core tv_warnings)
target_link_options(tarvik-wine-binding-tests PRIVATE -static -static-libgcc
  -static-libstdc++ -mconsole)
set_target_properties(tarvik-wine-binding-tests PROPERTIES SUFFIX .exe)
