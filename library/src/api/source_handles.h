// Source handles at the C edge, shared by the entry points that take an OpusSource*.
#pragma once

#include <memory>

#include "core/handles.h"
#include "core/library_context.h"
#include "core/source.h"
#include "tavrine.h"

namespace tavrine {

inline Handle SourceHandleOf(::OpusSource* source) {
  return Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source)));
}
inline ::OpusSource* ToCSource(Handle h) {
  return reinterpret_cast<::OpusSource*>(static_cast<uintptr_t>(h.Pack()));
}

// The live source of `handle` in any state, or null with "<operation>: null source handle" or
// "<operation>: invalid or destroyed source handle" as the last error.
std::shared_ptr<Source> ResolveSource(LibraryContext& context, const char* operation, ::OpusSource* handle);
// As ResolveSource, and the source must be ready: a loading one fails with "<operation>: the
// source is still loading ...", a failed one with "<operation>: the source failed to load: <why>".
std::shared_ptr<Source> ResolveReadySource(LibraryContext& context, const char* operation,
                                           ::OpusSource* handle);

}  // namespace tavrine
