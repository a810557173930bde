# The posix binding: KERNEL, KEYBOARD and DOS over Linux; the in-process
# window system stands in for USER and GDI.
file(GLOB TV_POSIX_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/common/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/posix/kernel/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/posix/dos/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/posix/hostfs/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/winsys/*.cpp)
add_library(tv_posix OBJECT ${TV_POSIX_SOURCES} ${TV_FONT_SOURCE})
# The start-up hands over to the system through its shell header.
target_include_directories(tv_posix PUBLIC ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_BINARY_DIR}/generated)
add_dependencies(tv_posix tv_message_data)
# libX11 is opened at run time (dlopen), never linked.
target_link_libraries(tv_posix PRIVATE tv_warnings PUBLIC ${CMAKE_DL_LIBS})
target_compile_options(tv_posix PRIVATE ${TV_SIZE_OPTIONS})
# Built for size, gcc copies a run of unknown length with rep movsb; the
# C library's memcpy moves the 2 K reads and writes of a stored member
# faster (2.8 % off its copy). Only the read-ahead's and the write-behind's
# files: the same for every file cost the small-files case 2 %.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/src/platform/posix/dos/readahead.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/posix/dos/writebehind.cpp
  TARGET_DIRECTORY tv_posix PROPERTIES COMPILE_OPTIONS -fno-builtin-memcpy)
if(TARGET tv_font_data)
  add_dependencies(tv_posix tv_font_data)
endif()

add_executable(tarvik-sfx src/platform/posix/main/main.cpp
  src/platform/posix/main/runtime.cpp)
target_link_libraries(tarvik-sfx PRIVATE tv_core tv_posix tv_warnings)
if(NOT TV_SANITIZE)
  # The stub carries the C++ runtime it uses rather than mapping all of
  # libstdc++: a smaller resident set, and one file to ship.
  # Code and read-only data share one mapped segment (no page of padding
  # between them), and the file carries no build id; the stub stays a
  # position-independent executable with its relocations read-only, all
  # of them bound at start (-z now: the import table joins the read-only
  # part, whose end is page-aligned, so less padding). Its relative
  # relocations are packed (a bitmap instead of 24 bytes each: a page less,
  # for a C library of 2.36 or later). One link partition: split four ways,
  # the link copied shared helpers into each part.
  target_link_options(tarvik-sfx PRIVATE -static-libstdc++ -static-libgcc
    -Wl,--as-needed ${TV_SIZE_LINK}
    "$<$<CONFIG:Release>:-Wl,-z,noseparate-code;-Wl,--build-id=none;-Wl,-z,now;-Wl,-z,pack-relative-relocs;-flto-partition=one;-Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub_relro.ld>")
  set_property(TARGET tarvik-sfx APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_SOURCE_DIR}/cmake/stub_relro.ld)
endif()
target_compile_options(tarvik-sfx PRIVATE ${TV_SIZE_OPTIONS})
# The stripped stub loses its section header table too: with no writable
# data stored, the file then ends where its last segment does.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TV_SANITIZE AND TV_STRIP)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(TARGET tarvik-sfx POST_BUILD
    COMMAND Python3::Interpreter
      ${CMAKE_SOURCE_DIR}/cmake/drop_section_headers.py $<TARGET_FILE:tarvik-sfx>
    VERBATIM)
endif()
tv_check_stub_size(tarvik-sfx)
# Installed beside the Windows stubs in lib/tarvik, where the builder looks
# (a stub is no command of its own).
install(TARGETS tarvik-sfx RUNTIME DESTINATION lib/tarvik)
