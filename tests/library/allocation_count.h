// Counts the heap allocations of the threads that ask for it, for tests that prove real-time code
// allocates nothing: linked into a test program, allocation_count.cpp replaces operator new.
#pragma once

namespace tavrine::testing {

// Marks the calling thread counted (true) or not; a marked thread's allocations are counted.
void CountAllocationsHere(bool on) noexcept;
bool CountingAllocationsHere() noexcept;
// Allocations made by marked threads so far.
int CountedAllocations() noexcept;

}  // namespace tavrine::testing
