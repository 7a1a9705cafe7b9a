// The OpusSource_* entry points and Opus_SetSourceCallback: sources owned by the library
// context's table, reached through generation-checked handles, each call run through the guard
// of api/guard.h. The calls that play a source live beside the calls they mirror.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/guard.h"
#include "api/source_handles.h"
#include "core/library_context.h"
#include "core/source.h"
#include "io/host_stream.h"
#include "io/opus_source.h"
#include "io/stream_tags.h"
#include "support/last_error.h"
#include "support/text.h"
#include "tavrine.h"

namespace tavrine {

// The C pointer is a packed handle and is not dereferenced here: SourceHandleOf turns it back into
// a table handle, and the lookup decides whether it still names a source. The returned shared_ptr
// keeps the source alive for the rest of the caller's work even if another thread destroys the
// handle meanwhile. Null always comes with the last error set.
std::shared_ptr<Source> ResolveSource(LibraryContext& context, const char* operation, ::OpusSource* handle) {
  if (!handle) {
    SetLastError(operation, "null source handle");
    return nullptr;
  }
  std::shared_ptr<Source> source = context.sources().Lookup(SourceHandleOf(handle));
  if (!source) SetLastError(operation, "invalid or destroyed source handle");
  return source;
}

// For calls that need the loaded result. A handle that resolves can still give null, with an error
// that tells "wait" (loading) apart from "give up" (failed, with the load's own reason appended).
// Callers for which loading or failed is a valid answer use ResolveSource instead.
std::shared_ptr<Source> ResolveReadySource(LibraryContext& context, const char* operation,
                                           ::OpusSource* handle) {
  std::shared_ptr<Source> source = ResolveSource(context, operation, handle);
  // ResolveSource has already recorded the reason, so nothing is added that would overwrite it.
  if (!source) return nullptr;
  switch (source->state()) {
    case Source::State::kReady:
      return source;
    case Source::State::kLoading:
      SetLastError(
          operation,
          "the source is still loading (TAVRINE_SOURCE_ASYNC: wait for onLoaded or OpusSource_GetState)");
      return nullptr;
    case Source::State::kFailed:
      SetLastError(operation, "the source failed to load: " + source->Error());
      return nullptr;
  }
  // Reached only if state() gives a value outside the three cases above.
  return nullptr;
}

namespace {

constexpr uint32_t kKnownFlags = Source::kAsync | Source::kDecode;
// Lets the caller's flag word be tested directly against Source's constants, with no translation.
// A change to either side alone stops the build here.
static_assert(Source::kAsync == TAVRINE_SOURCE_ASYNC && Source::kDecode == TAVRINE_SOURCE_DECODE,
              "the flags of tavrine.h");
// Longest UTF-8 path: what the longest UTF-16 path takes at most.
constexpr size_t kMaxPathBytes = 3 * kMaxPathUnits;

// Only the decode bit goes into the source; the async bit is acted on by Create. Both get the same
// flag word, already checked by FlagsKnown.
std::shared_ptr<Source> MakeSource(SourceInput input, uint32_t flags) {
  return std::make_shared<Source>(std::move(input), (flags & Source::kDecode) != 0);
}

// Loads `source` on the calling thread, or queues it for the loader thread with
// TAVRINE_SOURCE_ASYNC. The handle, or null with the last error set. A host stream is closed
// exactly once whatever happens: by the load, by Abandon, or by the source's destructor.
::OpusSource* Create(LibraryContext& context, const char* operation, std::shared_ptr<Source> source,
                     uint32_t flags) {
  // The synchronous path loads before it inserts, so a failed load never gets a handle and there
  // is no table entry to undo.
  if ((flags & Source::kAsync) == 0) {
    if (!source->Load(context.fileBytes(), context.pcmBudget())) {
      SetLastError(operation, source->Error());
      return nullptr;
    }
    return ToCSource(context.sources().Insert(std::move(source)));
  }
  // The asynchronous path inserts first, because the queue entry carries the handle. The
  // shared_ptr is copied rather than moved: it is needed again for Enqueue and, on failure, for
  // Abandon.
  const Handle handle = context.sources().Insert(source);
  std::string cause;
  bool queued = false;
  try {
    queued = context.loader().Enqueue(source, handle, &cause);
  } catch (...) {
    // Swallowed here rather than left to the outer guard, since an exception leaving this function
    // would skip the rollback below and leave an unqueued source in the table.
    cause = "out of memory";
  }
  if (!queued) {
    // The handle has not been returned yet, so removing it takes nothing from the caller.
    context.sources().Remove(handle);
    source->Abandon("not queued");  // closes the host's stream here, inside the call
    SetLastError(operation, cause);
    return nullptr;
  }
  return ToCSource(handle);
}

bool FlagsKnown(const char* operation, uint32_t flags) {
  if ((flags & ~kKnownFlags) == 0) return true;
  // Masking with ~kKnownFlags leaves just the offending bits, so the message shows those and not
  // the whole word.
  SetLastError(operation, "unknown flags " + std::to_string(flags & ~kKnownFlags) +
                              " (TAVRINE_SOURCE_ASYNC and TAVRINE_SOURCE_DECODE are known)");
  return false;
}

// A NUL-terminated text of at most `max` bytes, else false with the last error.
bool BoundedText(const char* operation, const char* what, const char* text, size_t max) {
  // The bound is inclusive to leave room for the terminator: with max 3, "abc" passes at n = 3 and
  // "abcd" fails after four bytes are read. The loop stops at the first NUL, so a short text is
  // not read past its end.
  for (size_t n = 0; n <= max; ++n)
    if (!text[n]) return true;
  SetLastError(operation, std::string(what) + " is longer than " + std::to_string(max) + " bytes");
  return false;
}

::OpusSource* CreateFromPath(LibraryContext& context, const char* operation, std::string fileSystemPath,
                             uint32_t flags) {
  SourceInput input;
  input.kind = SourceInput::Kind::kFile;
  input.fileSystemPath = std::move(fileSystemPath);
  return Create(context, operation, MakeSource(std::move(input), flags), flags);
}

}  // namespace
}  // namespace tavrine

extern "C" {

TAVRINE_API OpusSource* OpusSource_CreateFromFile(const TavrineChar16* path, uint32_t flags) {
  constexpr const char* kOp = "OpusSource_CreateFromFile";
  using namespace tavrine;
  return WithLibrary(kOp, static_cast<::OpusSource*>(nullptr), [&](LibraryContext& context) -> ::OpusSource* {
    const char16_t* text = FromApiText(path);
    // The comma form records the error and then yields the null result. Null is tested before the
    // first unit is read, and every check comes before the path is converted.
    if (!text) return SetLastError(kOp, "null path"), nullptr;
    if (!text[0]) return SetLastError(kOp, "empty path"), nullptr;
    if (!PathFits(text))
      return SetLastError(kOp, "the path is longer than " + std::to_string(kMaxPathUnits) + " UTF-16 units"),
             nullptr;
    if (!FlagsKnown(kOp, flags)) return nullptr;
    return CreateFromPath(context, kOp, PathToFileSystemBytes(text), flags);
  });
}

TAVRINE_API OpusSource* OpusSource_CreateFromFileUtf8(const char* path, uint32_t flags) {
  constexpr const char* kOp = "OpusSource_CreateFromFileUtf8";
  using namespace tavrine;
  return WithLibrary(kOp, static_cast<::OpusSource*>(nullptr), [&](LibraryContext& context) -> ::OpusSource* {
    if (!path) return SetLastError(kOp, "null path"), nullptr;
    if (!path[0]) return SetLastError(kOp, "empty path"), nullptr;
    // Three bytes per UTF-16 unit is enough: a single unit needs at most 3 bytes in UTF-8, and a
    // surrogate pair needs 4 for its two units.
    if (!BoundedText(kOp, "the path", path, kMaxPathBytes)) return nullptr;
    if (!FlagsKnown(kOp, flags)) return nullptr;
    // Becomes a std::string here, so an asynchronous load does not depend on the caller's buffer
    // after the return.
    return CreateFromPath(context, kOp, path, flags);  // the bytes as the file system takes them
  });
}

TAVRINE_API OpusSource* OpusSource_CreateFromMemory(const void* data, int64_t bytes, uint32_t flags) {
  constexpr const char* kOp = "OpusSource_CreateFromMemory";
  using namespace tavrine;
  return WithLibrary(kOp, static_cast<::OpusSource*>(nullptr), [&](LibraryContext& context) -> ::OpusSource* {
    if (!data) return SetLastError(kOp, "null data"), nullptr;
    // Must precede the cast and the copy below: a negative count would turn into a huge unsigned
    // value and an invalid pointer range.
    if (bytes <= 0)
      return SetLastError(kOp, bytes == 0 ? "zero bytes, not an Opus stream (OP_ENOTFORMAT)"
                                          : "negative size " + std::to_string(bytes)),
             nullptr;
    if (static_cast<uint64_t>(bytes) > kMaxFileBytes)
      return SetLastError(kOp, "too large (" + std::to_string(bytes) + " bytes; streams up to " +
                                   std::to_string(kMaxFileBytes) + " bytes are taken)"),
             nullptr;
    if (!FlagsKnown(kOp, flags)) return nullptr;
    SourceInput input;
    input.kind = SourceInput::Kind::kMemory;
    const auto* first = static_cast<const unsigned char*>(data);
    // The caller may free or reuse `data` as soon as the call returns, even while an asynchronous
    // load is still queued.
    input.bytes = std::make_shared<const std::vector<unsigned char>>(first, first + bytes);  // the copy
    return Create(context, kOp, MakeSource(std::move(input), flags), flags);
  });
}

TAVRINE_API OpusSource* OpusSource_CreateFromIo(const OpusIoCallbacks* io, void* stream, uint32_t flags) {
  constexpr const char* kOp = "OpusSource_CreateFromIo";
  using namespace tavrine;
  // With no callbacks there is no close function to call, so `stream` stays with the caller.
  // WithLibrary is entered only to report the error as the other calls do.
  if (!io)
    return WithLibrary(kOp, static_cast<::OpusSource*>(nullptr), [](LibraryContext&) {
      return SetLastError(kOp, "null IO callbacks"), static_cast<::OpusSource*>(nullptr);
    });
  // The function pointers are copied, so the caller's OpusIoCallbacks need not outlive the call.
  HostStream host;
  host.read = io->read;
  host.seek = io->seek;
  host.tell = io->tell;
  host.close = io->close;
  host.stream = stream;
  // The stream is the source's from here: closed exactly once, by its load, or here when the
  // call fails before one begins.
  bool taken = false;
  ::OpusSource* made =
      WithLibrary(kOp, static_cast<::OpusSource*>(nullptr), [&](LibraryContext& context) -> ::OpusSource* {
        if (!host.read) return SetLastError(kOp, "the IO callbacks have no read function"), nullptr;
        if (!FlagsKnown(kOp, flags)) return nullptr;
        SourceInput input;
        input.kind = SourceInput::Kind::kIo;
        input.io = host;
        std::shared_ptr<Source> source = MakeSource(std::move(input), flags);
        // Set after the source exists but before Create, which may fail having already closed the
        // stream through the source. Setting it any later would let the line after the guard close
        // it a second time.
        taken = true;  // the source closes it from here
        return Create(context, kOp, std::move(source), flags);
      });
  // Covers a refused argument as well as a library that is not up, where the lambda never ran.
  if (!taken) CloseHostStream(host);
  return made;
}

TAVRINE_API void OpusSource_Destroy(OpusSource* handle) {
  constexpr const char* kOp = "OpusSource_Destroy";
  using namespace tavrine;
  WithLibraryVoid(kOp, [&](LibraryContext& context) {
    if (!handle) return SetLastError(kOp, "null source handle");
    // Removing first makes later lookups of this handle fail, and a second Destroy ends in the
    // error below. The local shared_ptr keeps the source valid for Cancel.
    std::shared_ptr<Source> source = context.sources().Remove(SourceHandleOf(handle));
    if (!source) return SetLastError(kOp, "invalid or destroyed source handle");
    source->Cancel();  // a load in progress stops at its next read
    context.WaitForCallbacksOf(SourceHandleOf(handle));
    // The bytes live on in the players and decks that loaded them, the PCM in the SE voices.
  });
}

TAVRINE_API int32_t OpusSource_GetState(OpusSource* handle) {
  constexpr const char* kOp = "OpusSource_GetState";
  using namespace tavrine;
  // Uses ResolveSource, since loading and failed are answers here. -1 means there is no state to
  // report, with the reason in the last error.
  return WithLibrary(kOp, int32_t{-1}, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Source> source = ResolveSource(context, kOp, handle);
    return source ? static_cast<int32_t>(source->state()) : -1;
  });
}

TAVRINE_API const char* OpusSource_GetError(OpusSource* handle) {
  constexpr const char* kOp = "OpusSource_GetError";
  using namespace tavrine;
  // Owns the text behind the returned pointer, one per thread and shared by all sources: the next
  // successful call on the same thread invalidates it, so callers copy what they keep.
  thread_local std::string keep;
  return WithLibrary(kOp, static_cast<const char*>(nullptr), [&](LibraryContext& context) -> const char* {
    std::shared_ptr<Source> source = ResolveSource(context, kOp, handle);
    if (!source) return nullptr;
    // A source that has not failed gives an empty string, which sets it apart from the null of a
    // bad handle.
    keep = source->state() == Source::State::kFailed ? source->Error() : std::string();
    return keep.c_str();
  });
}

TAVRINE_API int64_t OpusSource_GetTotalSamples(OpusSource* handle) {
  constexpr const char* kOp = "OpusSource_GetTotalSamples";
  using namespace tavrine;
  return WithLibrary(kOp, int64_t{0}, [&](LibraryContext& context) -> int64_t {
    std::shared_ptr<Source> source = ResolveReadySource(context, kOp, handle);
    // 0 also stands for a bad, loading or failed source; the last error tells which.
    return source ? source->TotalSamples() : 0;
  });
}

TAVRINE_API const TavrineChar16* OpusSource_GetTag(OpusSource* handle, const char* key) {
  constexpr const char* kOp = "OpusSource_GetTag";
  using namespace tavrine;
  thread_local std::u16string keep;
  return WithLibrary(kOp, static_cast<const TavrineChar16*>(nullptr),
                     [&](LibraryContext& context) -> const TavrineChar16* {
                       std::shared_ptr<Source> source = ResolveReadySource(context, kOp, handle);
                       if (!source) return nullptr;
                       std::string cause;
                       std::optional<std::u16string> value;
                       // Three outcomes: false is an error with its cause, true without a value
                       // means the tag is absent and gives null with no error set here, and true
                       // with a value returns the text.
                       if (!LookupTag(source->Tags().comments, key, &value, &cause)) {
                         SetLastError(kOp, cause);
                         return nullptr;
                       }
                       if (!value) return nullptr;
                       // Replaced only when a tag is found, so a failed or empty lookup leaves the
                       // thread's previously returned pointer valid.
                       keep = std::move(*value);
                       return ToApiText(keep.c_str());
                     });
}

TAVRINE_API int32_t Opus_SetSourceCallback(void (*onLoaded)(OpusSource* source, int32_t ok, void* user),
                                           void* user) {
  using namespace tavrine;
  return WithLibrary("Opus_SetSourceCallback", 0, [&](LibraryContext& context) {
    // The function and its user pointer are handed over as one value, so they are replaced
    // together.
    context.SetSourceCallback(SourceCallback{onLoaded, user});
    return 1;
  });
}

}  // extern "C"
