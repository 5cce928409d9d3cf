// Whether this user may open a device at all, and what to tell them when
// not. hidraw nodes belong to root unless a udev rule hands them to the
// user at the seat; an open refused for that reason needs the rule, not a
// replug or a retry.
#pragma once

#include <cstddef>
#include <string>

// True when a failed open was refused for lack of rights, as the hidraw
// back end reports it: errno EACCES, or hid_error's text ending in
// "Permission denied". Any other failure (a device gone in between:
// ENOENT, ENODEV) is not.
bool IsPermissionRefusal(int errorNumber, const std::wstring& message);

struct NodeAccess {
    bool denied = false;   // the open was refused for lack of rights
    std::wstring message;  // hid_error's text when denied, else empty
};

// Opens the enumerated node at `path` and closes it at once (opening a
// hidraw node sends nothing to the device), holding the link's open lock.
// Only a permission refusal counts as denied; any other failure is left to
// the probe or the update to meet.
NodeAccess CheckDeviceAccess(const char* path);

// The commands that give this user access, one per line, each indented by
// four blanks.
std::string AccessFixCommands();

// Where the udev rule is installed ("" when in none of the folders udev
// reads: /etc/udev/rules.d by hand, /usr/lib or /lib/udev/rules.d by the
// package).
std::string InstalledRulePath();

// What to tell this user about access, for `refused` listed devices that
// could not be opened: with the rule installed (at `installedRule`), the
// seat and replug or trigger; without it, install the package or copy the
// rule and reload. "may not open" only when a device refused. Several
// lines.
std::string AccessFixText(size_t refused, const std::string& installedRule);
// The same, with the rule looked up on this machine.
std::string AccessFixText(size_t refused);

// One line for below the device list: how many devices cannot be opened,
// and that Help > Device access says what to do. Empty for 0.
std::string NoAccessHintLine(size_t devices);
