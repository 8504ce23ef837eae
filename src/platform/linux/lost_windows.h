// One of our own top-level windows (a GdkWindow*). Another program may
// destroy it; requests already on their way then fail with BadWindow or
// BadDrawable before the toolkit hears of the destruction, and the toolkit's
// handler would end the process. Those errors are expected and dropped, and
// once such a loss is known, so are the same kinds of error on resources that
// went with the window (the toolkit's drawables and RENDER pictures, child windows);
// every other error goes on to the handler that was there. Its widget is
// destroyed as soon as the destruction is known, before the toolkit's own
// handling of it. Main thread (a widget's realize).
#pragma once

namespace sorvel_desktop_lib::platform {

void tolerate_loss_of(void* gdk_window);

}  // namespace sorvel_desktop_lib::platform
