# Fails when the stub at STUB weighs more than LIMIT bytes. Every
# self-extractor carries the stub, so its size is checked at each build.
file(SIZE "${STUB}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR
    "${STUB}: ${size} bytes, more than the ${LIMIT} a stub may weigh")
endif()
