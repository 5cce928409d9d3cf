// The main window's size, position and list column widths, kept between
// runs in the user's configuration folder
// ($XDG_CONFIG_HOME/mrq03-configure/window.conf, by default
// ~/.config/mrq03-configure/window.conf) through the toolkit's persistence.
// A first start keeps the size the window gives itself; a remembered
// position that lies off every display is not used.
#pragma once

#include <wx/listctrl.h>
#include <wx/toplevel.h>

#include <string>

// The file the window's state is kept in; empty when neither
// XDG_CONFIG_HOME nor HOME names a folder.
std::string WindowMemoryPath();

// Gives the window and the list what the last run left (each only if it was
// kept). Returns whether the list's column widths were restored.
bool RestoreWindowState(wxTopLevelWindow* window, wxListCtrl* list);

// Keeps the window's size and position and the list's column widths, and
// writes them to the file. Called while both still exist.
void RememberWindowState(wxTopLevelWindow* window, wxListCtrl* list);

// Moves a window that would show less than a corner of itself on any
// display (a display since unplugged, a smaller screen) back onto the
// nearest one, and shrinks it to that display's work area.
void KeepOnDisplay(wxTopLevelWindow* window);
