// The title bar's close box, as a window manager delivers it: a
// WM_DELETE_WINDOW message to the top-level window titled `title`, sent on a
// display connection of its own (so it may be sent from any thread while
// the window's thread is busy). Xlib's names stay in its own file.
#pragma once

void AskToClose(const char* title);
