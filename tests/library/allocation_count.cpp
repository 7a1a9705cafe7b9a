/*
 * Replaces the program's global operator new and delete with malloc and free, so that allocations
 * can be counted without changing the code under test. Each thread has its own flag, and an
 * allocation made while it is up adds one to a counter shared by all threads. That counter only
 * grows, so a count covers the whole run so far.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tavrine::testing {
namespace {

thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

void* Allocate(std::size_t size) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void CountAllocationsHere(bool on) noexcept {
  t_counting = on;
}

bool CountingAllocationsHere() noexcept {
  return t_counting;
}

int CountedAllocations() noexcept {
  return g_allocations.load();
}

}  // namespace tavrine::testing

void* operator new(std::size_t size) {
  return tavrine::testing::Allocate(size);
}
void* operator new[](std::size_t size) {
  return tavrine::testing::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tavrine::testing::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return tavrine::testing::AllocateOrNull(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
