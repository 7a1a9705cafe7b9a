// How every entry point runs its body: the last error is cleared first (a success leaves it
// empty), and no C++ exception leaves the library: one is caught, named as the failure of the
// operation, and the entry point returns its failure value.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "core/library_context.h"
#include "support/last_error.h"
#include "tavrine.h"

namespace tavrine {

// The header's UTF-16 unit is wchar_t on Windows and char16_t elsewhere, 16-bit UTF-16 on both;
// the library works in char16_t. The texts are only passed across, never written through both.
static_assert(sizeof(TavrineChar16) == sizeof(char16_t), "UTF-16 units on both sides");
inline const char16_t* FromApiText(const TavrineChar16* text) {
  return reinterpret_cast<const char16_t*>(text);
}
inline const TavrineChar16* ToApiText(const char16_t* text) {
  return reinterpret_cast<const TavrineChar16*>(text);
}

// Runs body() and returns its result, or `failure` with the last error set when it throws.
template <class R, class Body>
R Guarded(const char* operation, R failure, Body&& body) noexcept {
  ClearLastError();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(operation, "out of memory");
  } catch (const std::exception& e) {
    SetLastError(operation, e.what());
  } catch (...) {
    SetLastError(operation, "unexpected internal error");
  }
  return failure;
}

// As Guarded, with the library held up for the call: body(LibraryContext&) runs only while the
// library is up (else `failure` with "<operation>: the library is not initialised ..."), and
// Opus_FinalizeAll waits until it returns.
template <class R, class Body>
R WithLibrary(const char* operation, R failure, Body&& body) noexcept {
  return Guarded(operation, failure, [&]() -> R {
    LibraryUse use;
    if (!use.context()) {
      SetLastError(operation, use.cause());
      return failure;
    }
    return body(*use.context());
  });
}

// The same for entry points without a result.
template <class Body>
void GuardedVoid(const char* operation, Body&& body) noexcept {
  Guarded(operation, 0, [&] {
    body();
    return 0;
  });
}
template <class Body>
void WithLibraryVoid(const char* operation, Body&& body) noexcept {
  WithLibrary(operation, 0, [&](LibraryContext& context) {
    body(context);
    return 0;
  });
}

}  // namespace tavrine
