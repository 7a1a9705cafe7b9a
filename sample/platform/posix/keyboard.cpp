#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/clock.h"
#include "platform/posix/terminal.h"

namespace {

constexpr int kInput = STDIN_FILENO;
// A lone Esc is told from the start of an escape sequence by the silence after it.
constexpr int kSequenceTimeoutMs = 50;
constexpr int kMaxSequenceLength = 32;
// Should poll itself fail, the wait looks again after this long rather than spin.
constexpr int kRetryMs = 20;

bool InputReady(int timeoutMs) {
  pollfd input{kInput, POLLIN, 0};
  int ready;
  do {
    ready = poll(&input, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;  // POLLIN, or POLLHUP / POLLERR, which a read reports as the end
}

// One byte, or -1 at the end of input or on a read error.
int ReadByte() {
  unsigned char byte;
  ssize_t count;
  do {
    count = read(kInput, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? byte : -1;
}

// The next byte of a sequence if it comes within the timeout, else -1.
int ReadSequenceByte() {
  return InputReady(kSequenceTimeoutMs) ? ReadByte() : -1;
}

struct SequenceKey {
  const char* sequence;  // after ESC
  int secondCode;
};

constexpr SequenceKey kSequenceKeys[] = {
    {"[A", 72},  {"[B", 80},  {"[C", 77},  {"[D", 75},  {"OA", 72},  {"OB", 80},  {"OC", 77},
    {"OD", 75},  {"[H", 71},  {"OH", 71},  {"[1~", 71}, {"[7~", 71}, {"[F", 79},  {"OF", 79},
    {"[4~", 79}, {"[8~", 79}, {"[2~", 82}, {"[3~", 83}, {"[5~", 73}, {"[6~", 81},
};

int SecondCodeOf(const char* sequence) {
  for (const SequenceKey& key : kSequenceKeys) {
    if (std::strcmp(key.sequence, sequence) == 0) return key.secondCode;
  }
  return kNoSecondCode;
}

// Reads the rest of a sequence that began with ESC and `introducer`, whole: for "[" the
// parameter and intermediate bytes up to the final byte, for "O" one more byte, for anything
// else nothing more. Returns the extended key's second code.
int ReadEscapeSequence(int introducer) {
  char sequence[kMaxSequenceLength + 1];
  int length = 0;
  sequence[length++] = static_cast<char>(introducer);
  if (introducer == '[') {
    while (length < kMaxSequenceLength) {
      const int byte = ReadSequenceByte();
      if (byte < 0x20 || byte > 0x7E) break;  // timeout or not part of a sequence: give up
      sequence[length++] = static_cast<char>(byte);
      if (byte >= 0x40) break;  // the final byte
    }
  } else if (introducer == 'O') {
    const int byte = ReadSequenceByte();
    if (byte >= 0x20 && byte <= 0x7E) sequence[length++] = static_cast<char>(byte);
  }
  sequence[length] = '\0';
  return SecondCodeOf(sequence);
}

}  // namespace

// The program entered key mode at its start (entry_point.cpp), so that keys typed during the
// bring-up are not echoed. They are thrown away here rather than run: they were typed before the
// key help was shown and before there was anything to act on, and a key held down meanwhile
// would otherwise replay a burst of commands. Keys from a pipe are all read.
void OpenKeyboard(Keyboard& keyboard) {
  keyboard = Keyboard{};
  keyboard.isTerminal = EnterKeyInputMode(kInput);
  if (keyboard.isTerminal) DiscardTypedInput();
}

void CloseKeyboard(Keyboard& keyboard) {
  if (keyboard.isTerminal) RestoreTerminal();
  keyboard.isTerminal = false;
}

// One poll until a byte (or the end) is readable or the time is up; a signal in between (SIGCONT,
// SIGWINCH) only makes it poll again for what is left.
bool WaitForKeyOrTimeout(Keyboard& keyboard, uint32_t timeoutMs) {
  if (keyboard.pendingCode >= 0 || keyboard.endOfInput) return true;
  const uint32_t start = TickCountMs();
  for (;;) {
    const uint32_t elapsed = TickCountMs() - start;
    const uint32_t left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
    const int wait = left < static_cast<uint32_t>(INT_MAX) ? static_cast<int>(left) : INT_MAX;
    pollfd input{kInput, POLLIN, 0};
    const int ready = poll(&input, 1, wait);
    if (ready >= 0) return ready > 0;  // POLLIN, or POLLHUP / POLLERR, which a read reports as the end
    if (left == 0) return false;
    if (errno != EINTR) poll(nullptr, 0, wait < kRetryMs ? wait : kRetryMs);
  }
}

int ReadKey(Keyboard& keyboard) {
  if (keyboard.pendingCode >= 0) {
    const int code = keyboard.pendingCode;
    keyboard.pendingCode = -1;
    return code;
  }
  if (keyboard.endOfInput) return kKeyEscape;
  const int byte = ReadByte();
  if (byte < 0) {
    keyboard.endOfInput = true;  // the loop has no other way out
    return kKeyEscape;
  }
  if (!keyboard.isTerminal) return byte;

  if (byte == kKeyEscape) {
    const int introducer = ReadSequenceByte();
    if (introducer < 0) return kKeyEscape;
    keyboard.pendingCode = ReadEscapeSequence(introducer);
    return kKeyPrefix;
  }
  if (byte == 0 || byte == kKeyPrefix) {
    // A typed NUL or a UTF-8 lead byte 0xE0 must not take the next key as its second code.
    keyboard.pendingCode = kNoSecondCode;
    return kKeyPrefix;
  }
  return byte;
}
