// Helpers for the window tests: an event loop that runs until a condition
// holds (or a generous deadline passes), and synchronous control events.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <functional>

// Runs the event loop until `condition` is true; false when `timeoutMs`
// passed first.
bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Runs the event loop for `ms` (to show that something does NOT happen).
void RunEventsFor(int ms);

// Delivers a button press or a menu command as the control would, and
// returns after its handler ran (modal dialogs opened by it included).
void PressButton(wxWindow* button);
void ChooseMenuEntry(wxFrame* frame, const wxString& menu, const wxString& entry);

// wxWidgets assertions become test failures instead of message boxes.
void InstallAssertHandler();
