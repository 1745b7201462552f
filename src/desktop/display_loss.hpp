// The last moment of a program whose display went away. GDK ends the
// process at once when its connection to the X server is lost (the server
// was stopped, or killed with the session), without returning from the main
// loop, so nothing of the orderly end runs. `before_display_loss_exit` runs
// `last_words` on that path first, on the main thread, outside any signal
// handler. Call once after gtk_init, on the main thread; on a display that
// is not X11 it does nothing.
#pragma once

namespace tarnu::desktop {

void before_display_loss_exit(void (*last_words)());

}  // namespace tarnu::desktop
