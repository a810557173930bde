// The text-mode presenter: the dialog drawn in a terminal and keys turned
// into the input messages the dialog manager and the busy pump expect.
#include "platform/winsys/winsys.h"

namespace winsys {

std::unique_ptr<Presenter> MakeTerminalPresenter() {
  return nullptr;
}

} // namespace winsys
