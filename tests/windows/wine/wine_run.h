// Runs the Windows build of the demo under wine through the Linux tests' harness (pipes or a
// pseudo-terminal, the fake's script and call log), and turns the Linux tests' expected texts
// into the bytes the Windows program writes to a file or pipe.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_process.h"

namespace wine_test {

// Where the build put the copies of tavrine_sample.exe: "alone" (no tavrine.dll beside it) or
// beside a variant of the fake ("full", "no_set_callbacks", ...).
std::string ProgramIn(const std::string& directory);
// The program beside the real tavrine.dll.
std::string RealProgram();
// An audio fixture made for these tests ("tone_long.opus", "se_ping.opus").
std::string FixturePath(const std::string& name);
// The ALSA configuration the others extend, or "" when the machine has none.
std::string AlsaConfiguration();

// Options for running `program` (a Windows path or a path of this machine) under wine in the
// prefix the test fixture made, with wine's own messages off.
demo_test::RunOptions UnderWine(const std::string& program, const std::vector<std::string>& args);

// A Linux test's expected text as the Windows program writes it: the Windows names of the
// program and the library, "\r\n" line ends, CP932. Throws when a character has no CP932 form.
std::string WindowsBytes(const std::string& linuxText);
// CP932 bytes as UTF-8, for failure messages (bytes that are not CP932 become '?').
std::string Utf8FromCp932(const std::string& bytes);
// The Windows output without the status line's segments ("\r" up to the next "\r"; a "\r\n" is
// a line end and stays).
std::string WithoutStatusLines(const std::string& bytes);
// Equal bytes, or both shown as text.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Keys as the pipe tests give them (arrows as prefix 224 and a code) as a terminal sends them.
std::string TerminalKeys(const std::string& pipeKeys);

// Wine starts slowly, and more slowly on a busy machine: deadlines for the first output and for
// each acknowledgement after it.
constexpr int kStartMs = 120000;
constexpr int kAckMs = 60000;

// Reads the program's output until it has exited; its wait status, or -1 at the deadline. Unlike
// DemoProcess::WaitForExit it does not wait for the end of the output pipe, which processes that
// the program's wine started for the prefix (its services) may hold open for longer.
int WaitForWineExit(demo_test::DemoProcess& process, int timeoutMs);

// Reads the program's output until the output without status lines contains `expected` from
// byte `from` (of that output) on; false on timeout or exit.
bool WaitForText(demo_test::DemoProcess& process, const std::string& expected, size_t from, int timeoutMs);

}  // namespace wine_test
