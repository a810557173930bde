// What the runtime does when an exception finds no handler. Every callback
// and WinMain catch everything, so this runs only on a fault of the
// runtime's own; the default handler would name the exception's type
// through the demangler, which weighs more than the whole extractor's code.
#include "platform/win32/win32.h"

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() {
  w16bind::FatalCallbackError("the runtime");
}

} // namespace __gnu_cxx
