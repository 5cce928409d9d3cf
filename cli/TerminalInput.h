// One line typed on the terminal, for the password and the questions: the
// read gives up on end of input and on Ctrl-C (the signal itself goes to
// InterruptGuard's watcher, so the read is not cut short by it).
#pragma once

#include <string>

namespace cli {

// Shows `prompt` on standard error and reads a line from standard input,
// with echo off when `hidden`. False on end of input or Ctrl-C.
bool ReadTerminalLine(const std::string& prompt, bool hidden, std::string& line);

}  // namespace cli
