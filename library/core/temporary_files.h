// Temporary outputs that a stopping signal must not leave behind.
//
// An output written through a temporary file (output_file.h) registers that
// file here for as long as it exists. A program
// installs `install_stopping_handlers` at its start: SIGTERM, SIGINT, SIGHUP
// (a batch system's time limit, Ctrl-C, a closed terminal) and SIGXCPU (a CPU
// time limit) then remove every registered file before the process ends by
// that signal, as it would have without the handler. A library caller that
// installs nothing keeps its own signal dispositions; the registry is then
// mere bookkeeping.
//
// The registry is a fixed set of slots, each taken and given back with one
// atomic exchange, so several threads can register files at once and a
// handler always sees a whole path or none. A file is registered from before
// it exists until after it has been renamed or removed.
#pragma once

#include <csignal>
#include <string>

namespace core {

// Registers `path`; returns its slot, or -1 when every slot is taken.
int register_temporary(const std::string& path);

// Gives the slot back (-1: nothing to do). The path's copy is freed unless a
// handler is running, which may still hold it.
void forget_temporary(int slot);

// The signals after which a registered file is removed.
inline constexpr int stopping_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGXCPU};

// Installs the removing handler for each stopping signal that is not being
// ignored (a signal ignored by whoever started the program stays ignored).
void install_stopping_handlers();

}  // namespace core
