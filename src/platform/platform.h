// The platform layer as the system's code sees it: the Windows 3.x and DOS
// calls it makes, with their Windows 3.x names, types and values. System
// code includes this header (or one of its parts) and nothing else of the
// platform. A binding that also sees the real Windows headers defines
// W16_NO_USING and names everything through w16::.
#pragma once

#include "platform/dos.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "platform/types.h"
#include "platform/user.h"

#ifndef W16_NO_USING
using namespace w16;
#endif
