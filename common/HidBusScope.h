// An optional extension of the hidapi implementation in use: the scope in
// which claims on its devices are shared (discovery/DeviceClaim). The
// system's hidapi does not define it, and every program of the machine then
// shares one scope, as they share the machine's USB devices. A simulated bus
// defines it: an in-process bus's devices are private to its process, a
// device server's devices are shared by the programs that talk to that
// server, so two test processes that simulate devices with the same serial
// never see each other's claims.
#pragma once

extern "C" {
// Returns a printable text, constant for the process's life; a null
// function (weak and undefined) means the machine's scope.
const char* mrq_hid_claim_scope(void) __attribute__((weak));
}
