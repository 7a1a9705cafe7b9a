// The terminal on standard input, switched to key-by-key input and put back as it was. The saved
// settings are the demo's one piece of process-wide state: the signal handlers that put the
// terminal back before the process dies can reach nothing else. Main thread.
#pragma once

// Saves the terminal's settings, switches off canonical input and echo (signals stay on) and
// installs handlers that restore the settings on SIGINT, SIGTERM and SIGHUP and then die by the
// same signal. False when `fd` is not a terminal or cannot be changed.
bool EnterKeyInputMode(int fd);

// Puts the saved settings back and removes the handlers. Harmless when nothing was saved.
void RestoreTerminal();
