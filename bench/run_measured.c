// Runs one program and reports what it cost, measured on that program alone: its CPU and peak
// resident set from wait4 and, with --instructions, the user-space instructions its threads
// retired (a hardware counter set on the child, inherited by every thread it starts, counting
// from its exec). The counter is optional because it is not free: on a virtual machine it makes
// every context switch dearer (the floor's 10 s took 0.5 s of CPU counted, 0.2 s without), so
// CPU seconds are read from runs without it.
//
// The runner (run_bench.py) starts this instead of the program: a Python child's ru_maxrss would
// keep the interpreter's peak from before its exec (about 13 MB), this child's is this small
// program's. The report goes to the descriptor given, in lines:
//   pid <pid>                       as soon as the program is forked
//   status <wait status> cpu <user + sys s> maxrss_kib <n> instructions <n or ->   once it ended
// ("-": not asked for, or the machine does not let us count).
// Run: run_measured [--instructions] <report fd> <program> [args...]
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A counter of the instructions of `pid` and of the threads it starts, in user space or in the
// kernel, enabled when it execs; -1 when the machine does not let us count (no PMU, perf_event_paranoid, a
// sandbox).
static int OpenInstructionCounter(pid_t pid, int kernel) {
  struct perf_event_attr attr;
  memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.disabled = 1;
  attr.enable_on_exec = 1;
  attr.inherit = 1;
  attr.exclude_user = kernel;
  attr.exclude_kernel = !kernel;
  attr.exclude_hv = 1;
  return (int)syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

int main(int argc, char** argv) {
  const int count = argc > 1 && strcmp(argv[1], "--instructions") == 0;
  argv += count;
  argc -= count;
  if (argc < 3) {
    fprintf(stderr, "usage: run_measured [--instructions] <report fd> <program> [args...]\n");
    return 2;
  }
  const int report = atoi(argv[1]);
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
    fprintf(stderr, "run_measured: report descriptor %d: %s\n", report, strerror(errno));
    return 2;
  }
  FILE* out = fdopen(report, "w");
  if (out == NULL) return 2;
  // The child waits on this pipe until its counter is set, so none of its exec goes uncounted.
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    char c;
    close(go[1]);
    while (read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    execv(argv[2], argv + 2);
    _exit(127);
  }
  close(go[0]);
  // [0] user space, [1] the kernel on the program's behalf (system calls, page faults).
  const int counters[2] = {count ? OpenInstructionCounter(child, 0) : -1,
                           count ? OpenInstructionCounter(child, 1) : -1};
  if (write(go[1], "g", 1) != 1) return 2;
  close(go[1]);
  fprintf(out, "pid %d\n", (int)child);
  fflush(out);

  int status = 0;
  struct rusage ru;
  while (wait4(child, &status, 0, &ru) < 0) {
    if (errno != EINTR) return 2;
  }
  long long instructions[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    long long value = 0;
    if (counters[i] < 0) continue;
    if (read(counters[i], &value, sizeof value) == (ssize_t)sizeof value) instructions[i] = value;
    close(counters[i]);
  }
  const double cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6 +
                     (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec * 1e-6;
  fprintf(out, "status %d cpu %.6f maxrss_kib %ld", status, cpu, ru.ru_maxrss);
  const char* names[2] = {"instructions", "kernel_instructions"};
  for (int i = 0; i < 2; ++i) {
    if (instructions[i] >= 0)
      fprintf(out, " %s %lld", names[i], instructions[i]);
    else
      fprintf(out, " %s -", names[i]);
  }
  fprintf(out, "\n");
  fclose(out);
  return 0;
}
