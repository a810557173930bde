# The Windows programs a Wine suite runs, as the windows preset PRESET built
# them into BIN; scripts/test.sh builds every windows preset before ctest,
# so nothing is configured or built here. Skips where the cross compiler
# COMPILER or nasm is missing; fails where they are there and the programs
# are not.
find_program(TV_MINGW_CXX ${COMPILER})
find_program(TV_NASM_FOUND nasm)
if(NOT TV_MINGW_CXX OR NOT TV_NASM_FOUND)
  message("skipped: needs ${COMPILER} and nasm")
  # ctest reads this line as the skip marker.
  message("TV_SKIP")
  return()
endif()
set(missing)
foreach(program tarvik-sfx tarvik-wine-driver tarvik-wine-recorder
    tarvik-wine-binding-tests)
  if(NOT EXISTS ${BIN}/${program}.exe)
    list(APPEND missing ${program}.exe)
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${BIN} has no ${missing}: build the ${PRESET} preset "
    "first (cmake --preset ${PRESET} && cmake --build --preset ${PRESET}; "
    "scripts/test.sh does)")
endif()
message("the Windows programs of the ${PRESET} preset: ${BIN}")
