# Assembles our MS-DOS program and, after each link of the given target,
# puts it in place of the linker's.
find_program(TV_NASM nasm REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TV_DOSSTUB_SOURCE ${CMAKE_CURRENT_LIST_DIR}/dosstub.asm)
set(TV_DOSSTUB_TOOL ${CMAKE_CURRENT_LIST_DIR}/put_dos_stub.py)
set(TV_DOSSTUB_BINARY ${CMAKE_BINARY_DIR}/generated/dosstub/dosstub.bin)

add_custom_command(
  OUTPUT ${TV_DOSSTUB_BINARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/dosstub
  COMMAND ${TV_NASM} -f bin -o ${TV_DOSSTUB_BINARY} ${TV_DOSSTUB_SOURCE}
  DEPENDS ${TV_DOSSTUB_SOURCE}
  COMMENT "Assembling the MS-DOS program"
  VERBATIM)
add_custom_target(tv_dosstub DEPENDS ${TV_DOSSTUB_BINARY})

function(tv_put_dos_stub target)
  add_dependencies(${target} tv_dosstub)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${TV_DOSSTUB_TOOL}
      $<TARGET_FILE:${target}> ${TV_DOSSTUB_BINARY}
    COMMENT "Putting our MS-DOS program into ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${TV_DOSSTUB_BINARY} ${TV_DOSSTUB_TOOL})
endfunction()
