#include "desktop/display_loss.hpp"

#include <unistd.h>

// Last: Xlib's macros (Bool, Status, None) would break headers after it.
#include <gdk/gdkx.h>

namespace tarnu::desktop {
namespace {

XIOErrorHandler gdk_handler = nullptr;
void (*words)() = nullptr;

// Xlib calls this with the connection gone; it must not return.
int on_connection_lost(Display* display) {
  if (words != nullptr) words();
  if (gdk_handler != nullptr) gdk_handler(display);  // GDK's message, then its _exit
  _exit(1);
}

}  // namespace

void before_display_loss_exit(void (*last_words)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  words = last_words;
  gdk_handler = XSetIOErrorHandler(on_connection_lost);
}

}  // namespace tarnu::desktop
