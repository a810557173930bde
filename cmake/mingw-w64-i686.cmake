# The 32-bit Windows program: the same cross build for i686, whose image
# starts on every Windows (and on ARM64 Windows through its x86 emulation).
set(TV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
