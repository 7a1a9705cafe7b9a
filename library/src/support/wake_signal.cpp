#include "support/wake_signal.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#endif

namespace tavrine {

#ifdef _WIN32
using SystemSemaphore = HANDLE;
#else
using SystemSemaphore = sem_t;
#endif
static_assert(sizeof(SystemSemaphore) <= 64, "the semaphore must fit its storage");

namespace {
SystemSemaphore* Sem(unsigned char* storage) {
  return std::launder(reinterpret_cast<SystemSemaphore*>(storage));
}

void CreateSystem(unsigned char* storage) {
#ifdef _WIN32
  HANDLE handle = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
  if (handle == nullptr) throw std::bad_alloc();
  new (storage) HANDLE(handle);
#else
  auto* sem = new (storage) sem_t;
  if (sem_init(sem, 0, 0) != 0) throw std::bad_alloc();
#endif
}

void DestroySystem(unsigned char* storage) {
#ifdef _WIN32
  CloseHandle(*Sem(storage));
#else
  sem_destroy(Sem(storage));
#endif
}

void PostSystem(unsigned char* storage) noexcept {
#ifdef _WIN32
  ReleaseSemaphore(*Sem(storage), 1, nullptr);
#else
  sem_post(Sem(storage));
#endif
}

bool WaitSystemSemaphore(unsigned char* storage, int64_t timeoutMs) noexcept;

}  // namespace

WakeSignal::WakeSignal() {
  CreateSystem(storage_);
}

WakeSignal::~WakeSignal() {
  DestroySystem(storage_);
}

CountingSemaphore::CountingSemaphore() {
  CreateSystem(storage_);
}

CountingSemaphore::~CountingSemaphore() {
  DestroySystem(storage_);
}

void CountingSemaphore::Post() noexcept {
  PostSystem(storage_);
}

bool CountingSemaphore::WaitFor(int64_t timeoutMs) noexcept {
  return WaitSystemSemaphore(storage_, timeoutMs);
}

void WakeSignal::Post() noexcept {
  // Only the first post after a wake-up reaches the system; the others find it pending.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  posts_.fetch_add(1, std::memory_order_acq_rel);
  PostSystem(storage_);
}

void WakeSignal::Wait() noexcept {
  WaitFor(std::chrono::milliseconds(-1));
}

bool WakeSignal::WaitFor(std::chrono::milliseconds timeout) noexcept {
  const bool posted = WaitSystem(timeout.count());
  wakeups_.fetch_add(1, std::memory_order_relaxed);
  // Cleared after the wake-up, so a post made from here on wakes the next wait: the owner
  // looks for work after this returns and cannot miss what was posted after it looked.
  // An exchange, not a store: it reads the last post folded into this wake-up, so what that
  // poster wrote before posting is visible here.
  if (posted) pending_.exchange(false, std::memory_order_acq_rel);
  return posted;
}

bool WakeSignal::WaitSystem(int64_t timeoutMs) noexcept {
  return WaitSystemSemaphore(storage_, timeoutMs);
}

namespace {

bool WaitSystemSemaphore(unsigned char* storage, int64_t timeoutMs) noexcept {
#ifdef _WIN32
  const DWORD ms =
      timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs > 0x7ffffffe ? 0x7ffffffe : timeoutMs);
  return WaitForSingleObject(*Sem(storage), ms) == WAIT_OBJECT_0;
#else
  sem_t* sem = Sem(storage);
  if (timeoutMs < 0) {
    while (sem_wait(sem) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(sem, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#endif
}

}  // namespace

void NameThisThread(const char* name) noexcept {
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on; looked up so older systems still load.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDescription>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                    : nullptr;
  if (set == nullptr) return;
  wchar_t wide[32];
  int i = 0;
  for (; name[i] != '\0' && i < 31; ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  wide[i] = L'\0';
  set(GetCurrentThread(), wide);
#else
  char shortName[16];
  int i = 0;
  for (; name[i] != '\0' && i < 15; ++i)
    shortName[i] = name[i];
  shortName[i] = '\0';
  pthread_setname_np(pthread_self(), shortName);
#endif
}

}  // namespace tavrine
