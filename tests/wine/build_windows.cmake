# Cross-builds the Windows stub and the Wine test programs into BINARY_DIR
# with the toolchain file TOOLCHAIN of cmake/ (run as a test, so that a
# machine without mingw-w64 or nasm skips the Wine scenarios instead of
# failing the native build).
if(TOOLCHAIN MATCHES "i686")
  set(compiler i686-w64-mingw32-g++-posix)
else()
  set(compiler x86_64-w64-mingw32-g++-posix)
endif()
find_program(TV_MINGW_CXX ${compiler})
find_program(TV_NASM_FOUND nasm)
if(NOT TV_MINGW_CXX OR NOT TV_NASM_FOUND)
  message("skipped: needs ${compiler} and nasm")
  # ctest reads this line as the skip marker.
  message("TV_SKIP")
  return()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${TOOLCHAIN}
    -DCMAKE_BUILD_TYPE=Release -DTV_TESTS=OFF -DTV_WERROR=OFF
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the Windows build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the Windows build failed")
endif()
