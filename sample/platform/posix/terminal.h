// The terminal on standard input, switched to key-by-key input and put back as it was. The saved
// settings are the demo's one piece of process-wide state: the signal handlers that put the
// terminal back before the process dies or stops can reach nothing else. Main thread.
//
// Key mode: no canonical input, no echo, no XON/XOFF flow control (Ctrl+S and Ctrl+Q are keys,
// they do not freeze the output); signals stay on, so Ctrl+C, Ctrl+\ and Ctrl+Z act as usual.
//
// While in key mode the terminal is put back as it was before the process dies by SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE or SIGILL (then the same
// signal ends the process with its default action, so the exit status and any core are the
// signal's; a handler that was there before, such as a sanitizer's, runs instead of the default),
// before it stops on SIGTSTP (Ctrl+Z), and key mode comes back on SIGCONT once the process is in
// the foreground again. A signal ignored when key mode is first entered (nohup, a background
// job's SIGINT) stays ignored. The handlers stay installed for the rest of the process and do
// nothing to the terminal once it is restored.
#pragma once

// Saves the terminal's settings and switches `fd` to key mode; true when it is in key mode
// (also when it already was). False when `fd` is not a terminal or cannot be changed.
bool EnterKeyInputMode(int fd);

// Throws away what was typed on the terminal and not read yet. Harmless outside key mode.
void DiscardTypedInput();

// Puts the saved settings back. Harmless when not in key mode.
void RestoreTerminal();
