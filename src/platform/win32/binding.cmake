enable_language(RC)

# The Windows program: the system's code, the win32 binding and the shared
# platform code, as one GUI executable with the runtime linked in, whose
# MS-DOS part is our own small program.
file(GLOB TV_WIN32_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
file(GLOB TV_WIN32_COMMON CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/common/*.cpp)
# The code page conversions of the keyboard are the system's own here.
list(FILTER TV_WIN32_COMMON EXCLUDE REGEX "/keyboard\\.cpp$")

# The C++ library's container checks report through the Linux stub's small
# versions here too: the library's own link a second string implementation.
add_executable(tarvik-sfx WIN32 ${TV_WIN32_SOURCES} ${TV_WIN32_COMMON}
  ${CMAKE_SOURCE_DIR}/src/platform/posix/main/runtime.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win32/tarvik.rc)
target_include_directories(tarvik-sfx PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvik-sfx PRIVATE tv_core tv_warnings)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/win32/tarvik.rc APPEND
  PROPERTY COMPILE_DEFINITIONS TV_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  TV_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  TV_VERSION_PATCH=${PROJECT_VERSION_PATCH})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/win32/tarvik.rc APPEND
  PROPERTY OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/tarvik.ico)
target_compile_options(tarvik-sfx PRIVATE ${TV_SIZE_OPTIONS})
target_link_options(tarvik-sfx PRIVATE ${TV_SIZE_LINK})
target_link_options(tarvik-sfx PRIVATE -static -static-libgcc
  -static-libstdc++ -mwindows)
# No link time in the header: the same sources give the same bytes.
target_link_options(tarvik-sfx PRIVATE -Wl,--no-insert-timestamp)
set_target_properties(tarvik-sfx PROPERTIES OUTPUT_NAME tarvik-sfx SUFFIX .exe)
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  target_link_options(tarvik-sfx PRIVATE -s)
endif()
install(TARGETS tarvik-sfx RUNTIME DESTINATION lib/tarvik)

# Our DOS program replaces the linker's.
include(${CMAKE_SOURCE_DIR}/tools/dosstub/dosstub.cmake)
tv_put_dos_stub(tarvik-sfx)
tv_check_stub_size(tarvik-sfx) # as shipped, with the DOS program in place
