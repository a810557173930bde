# Windows programs of the tests under Wine, cross-built with the stub: the
# driver that reads and operates the stub's windows, and a recorder that
# stands in for the programs the stub starts.
add_executable(tarvik-wine-driver
  ${CMAKE_CURRENT_LIST_DIR}/programs/driver.cpp)
target_link_options(tarvik-wine-driver PRIVATE -static -static-libgcc
  -static-libstdc++ -mconsole)
add_executable(tarvik-wine-recorder WIN32
  ${CMAKE_CURRENT_LIST_DIR}/programs/recorder.cpp)
target_link_options(tarvik-wine-recorder PRIVATE -static -static-libgcc
  -static-libstdc++ -mwindows)
foreach(program tarvik-wine-driver tarvik-wine-recorder)
  target_link_libraries(${program} PRIVATE tv_warnings)
  set_target_properties(${program} PROPERTIES SUFFIX .exe)
endforeach()
