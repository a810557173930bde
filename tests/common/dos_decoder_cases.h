// Requests whose answer the shared register decoder gives before any
// binding's call: every binding must answer them alike. Each is made on an
// existing file (path) and a handle open on it, so that no answer can come
// from a missing file or a bad handle instead.
#pragma once

#include "platform/dos.h"

namespace decodertest {

struct DecoderCase {
  const char *what;
  w16::WORD ax, bx, cx, dx;
  bool onHandle; // BX is the open handle
  w16::WORD error;
};

inline constexpr DecoderCase kDecoderCases[] = {
    {"a function DOS lacks", 0x0000, 0, 0, 0, false,
     w16::DOSERR_INVALID_FUNCTION},
    {"a long-name function DOS lacks", 0x71FF, 0, 0, 0, false,
     w16::DOS_LFN_UNSUPPORTED},
    {"open with access 3", 0x3D03, 0, 0, 0, false, w16::DOSERR_INVALID_ACCESS},
    {"long open with access 3", w16::DOS_LFN_OPEN, 3, 0, 0x01, false,
     w16::DOSERR_INVALID_ACCESS},
    {"long open that does nothing either way", w16::DOS_LFN_OPEN, 0, 0, 0x00,
     false, w16::DOSERR_INVALID_FUNCTION},
    {"long open with an unknown action for a file", w16::DOS_LFN_OPEN, 0, 0,
     0x03, false, w16::DOSERR_INVALID_FUNCTION},
    {"long open with an unknown action for no file", w16::DOS_LFN_OPEN, 0, 0,
     0x21, false, w16::DOSERR_INVALID_FUNCTION},
    {"seek from origin 3", 0x4203, 0, 0, 0, true, w16::DOSERR_INVALID_FUNCTION},
    {"64-bit seek from origin 3", w16::DOS_SEEK64, 0, 3, 0, true,
     w16::DOSERR_INVALID_FUNCTION},
    {"file time subfunction 2", 0x5702, 0, 0, 0, true,
     w16::DOSERR_INVALID_FUNCTION},
    {"path name of form 3", w16::DOS_LFN_PATH_NAME, 0, 3, 0, false,
     w16::DOSERR_INVALID_FUNCTION},
};

} // namespace decodertest
