// libtavrine for C++17: owners of the C API's handles, errors as exceptions, paths as
// std::u16string_view or std::filesystem::path, callbacks as any callable. Header only, over
// tavrine.h, which stays the reference: every member calls the C function it is named after
// (without the object's prefix and "Get": Player::PositionMs is OpusPlayer_GetPositionMs; the
// factories Create, Open and FromFile are the C API's Create, Init and CreateFrom calls) and does
// what that function documents, and nothing else.
//
// - Owners (Library, Player, Crossfade, Source, Bus, SePool) are move-only. Destroying one
//   releases its handle (Opus_FinalizeAll, OpusPlayer_Destroy, ...); a moved-from owner is empty
//   (get() is null, operator bool false) and releases nothing. An owner of a handle that outlives
//   the Library releases nothing either: Opus_FinalizeAll destroyed its object already (the
//   handle is refused). The SE pool has no handle, one per library: destroy a SePool before its
//   Library, or it finalizes the pool of the next one.
// - A call that fails throws tavrine::Error carrying the calling thread's last-error text
//   ("OpusPlayer_LoadFile: cannot open '...': No such file or directory"). A getter's failure is
//   told apart from a zero result by that text, as tavrine.h says. Destructors never throw.
// - Callbacks take any callable. Each owner keeps its callables on the heap (their address does
//   not move with the owner) and frees them only once the library has said they are not running:
//   after the C setter that replaced them returned, or after the handle was released. A callable
//   that throws has its exception dropped (an exception must not cross the C API). Calling a
//   setter from the very callable it replaces is not supported (the callable would be freed
//   while it runs).
// - Getters that return the library's texts return std::u16string copies; absent tags are
//   std::nullopt.
//
// The classes are in an inline namespace, so their symbols never meet the library's own when it
// is linked statically.
#ifndef TAVRINE_HPP
#define TAVRINE_HPP

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tavrine.h"

namespace tavrine {
inline namespace v1 {

// A failed call of the library: what() is the last-error text of the call.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

namespace detail {

// Throws the calling thread's last error when it is not empty (every call of the library empties
// it first, so it is empty exactly after a success), else passes the result through.
template <class R>
R Checked(R result) {
  const char* text = Opus_GetLastError();
  if (text != nullptr && text[0] != '\0') throw Error(text);
  return result;
}
inline void Check() {
  Checked(0);
}

// The library's UTF-16 text as std::u16string (wchar_t on Windows is 16 bits wide).
inline std::u16string ToU16(const TavrineChar16* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text)
    out.push_back(static_cast<char16_t>(*text));
  return out;
}

// POSIX path bytes as the library's UTF-16: UTF-8 decoded, each byte that is not part of a valid
// UTF-8 sequence as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which the library turns
// back into that byte.
inline void AppendUtf8AsUtf16(std::string_view bytes, std::basic_string<TavrineChar16>& out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = byte(i);
    size_t length = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      length = 1, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07, min = 0x10000;
    }
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out.push_back(static_cast<TavrineChar16>(0xDC00 + b));
      i += 1;
      continue;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<TavrineChar16>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<TavrineChar16>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<TavrineChar16>(cp));
    }
    i += length;
  }
}

}  // namespace detail

// A path as the library takes it (NUL-terminated UTF-16), made from UTF-16 text or a
// std::filesystem::path: on Windows its wide native form as it is, on POSIX its bytes (see
// detail::AppendUtf8AsUtf16, so a name that is not UTF-8 reaches the same file). A NUL inside
// the text is refused (the library would see a shorter path).
class PathArg {
 public:
  PathArg(std::u16string_view text) {  // NOLINT: implicit on purpose
    text_.reserve(text.size());
    for (char16_t c : text)
      text_.push_back(static_cast<TavrineChar16>(c));
    CheckNoNul();
  }
  PathArg(const char16_t* text) : PathArg(std::u16string_view(text)) {}        // NOLINT
  PathArg(const std::u16string& text) : PathArg(std::u16string_view(text)) {}  // NOLINT
  PathArg(const std::filesystem::path& path) {                                 // NOLINT
#if defined(_WIN32)
    const std::wstring& native = path.native();
    text_.assign(native.begin(), native.end());
#else
    detail::AppendUtf8AsUtf16(path.native(), text_);
#endif
    CheckNoNul();
  }
  const TavrineChar16* c_str() const {
    return text_.c_str();
  }
  const std::basic_string<TavrineChar16>& text() const {
    return text_;
  }

 private:
  void CheckNoNul() const {
    if (text_.find(TavrineChar16{0}) != std::basic_string<TavrineChar16>::npos)
      throw Error("tavrine::PathArg: the path holds a NUL character");
  }
  std::basic_string<TavrineChar16> text_;
};

namespace detail {

// The common part of the owners: the handle, moved out and emptied, released by `Release`.
template <class Handle, void (*Release)(Handle*)>
class Owner {
 public:
  Owner() = default;
  explicit Owner(Handle* handle) : handle_(handle) {}
  Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { reset(); }

  Handle* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without releasing it.
  Handle* release() { return std::exchange(handle_, nullptr); }
  // Releases the handle now (a handle the library no longer knows is refused there, harmlessly).
  void reset() {
    if (handle_ != nullptr) Release(std::exchange(handle_, nullptr));
  }

 protected:
  // The handle, or an Error when the owner is empty (a moved-from owner used by mistake).
  Handle* handle(const char* what) const {
    if (handle_ == nullptr) throw Error(std::string(what) + ": the owner is empty (moved from or released)");
    return handle_;
  }

 private:
  Handle* handle_ = nullptr;
};

}  // namespace detail

// ---- Sources -------------------------------------------------------------------------------

class Source : public detail::Owner<OpusSource, OpusSource_Destroy> {
 public:
  Source() = default;
  explicit Source(OpusSource* handle) : Owner(handle) {}

  static Source FromFile(const PathArg& path, uint32_t flags = 0) {
    return Source(detail::Checked(OpusSource_CreateFromFile(path.c_str(), flags)));
  }
  // Bytes of the file system as they are on POSIX, UTF-8 on Windows.
  static Source FromFileUtf8(const std::string& path, uint32_t flags = 0) {
    return Source(detail::Checked(OpusSource_CreateFromFileUtf8(path.c_str(), flags)));
  }
  static Source FromMemory(const void* data, int64_t bytes, uint32_t flags = 0) {
    return Source(detail::Checked(OpusSource_CreateFromMemory(data, bytes, flags)));
  }
  static Source FromIo(const OpusIoCallbacks& io, void* stream, uint32_t flags = 0) {
    return Source(detail::Checked(OpusSource_CreateFromIo(&io, stream, flags)));
  }

  // 0 loading, 1 ready, -1 failed (a failed source is no error of this call).
  int32_t State() const { return detail::Checked(OpusSource_GetState(handle("OpusSource_GetState"))); }
  // OpusSource_GetError: why the source failed to load.
  std::string LoadError() const {
    return detail::Checked(OpusSource_GetError(handle("OpusSource_GetError")));
  }
  int64_t TotalSamples() const {
    return detail::Checked(OpusSource_GetTotalSamples(handle("OpusSource_GetTotalSamples")));
  }
  std::optional<std::u16string> Tag(const char* key) const {
    const TavrineChar16* value = detail::Checked(OpusSource_GetTag(handle("OpusSource_GetTag"), key));
    if (value == nullptr) return std::nullopt;
    return detail::ToU16(value);
  }
};

// ---- Buses ---------------------------------------------------------------------------------

class Bus : public detail::Owner<OpusBus, OpusBus_Destroy> {
 public:
  // Creates a bus (OpusBus_Create).
  static Bus Create() { return Bus(detail::Checked(OpusBus_Create())); }
  Bus() = default;
  explicit Bus(OpusBus* handle) : Owner(handle) {}

  void SetVolume(float volume) { detail::Checked(OpusBus_SetVolume(handle("OpusBus_SetVolume"), volume)); }
  float Volume() const { return detail::Checked(OpusBus_GetVolume(handle("OpusBus_GetVolume"))); }
  void SetMute(bool mute) { detail::Checked(OpusBus_SetMute(handle("OpusBus_SetMute"), mute ? 1 : 0)); }
  void Pause(bool pause) { detail::Checked(OpusBus_Pause(handle("OpusBus_Pause"), pause ? 1 : 0)); }
  void Stop(int32_t fadeMs = 0) { detail::Checked(OpusBus_Stop(handle("OpusBus_Stop"), fadeMs)); }
  // Ducks this bus (the target) while `trigger` plays.
  void SetDuck(const Bus& trigger, float gain, int32_t attackMs, int32_t releaseMs) {
    detail::Checked(OpusBus_SetDuck(handle("OpusBus_SetDuck"), trigger.get(), gain, attackMs, releaseMs));
  }
  OpusLevels Levels() const {
    OpusLevels levels{};
    detail::Checked(OpusBus_GetLevels(handle("OpusBus_GetLevels"), &levels));
    return levels;
  }
};

// ---- Players -------------------------------------------------------------------------------

// A player's event callables; an empty one leaves its event ignored.
struct PlayerCallbacks {
  std::function<void()> started;
  std::function<void()> stopped;
  std::function<void()> streamEnded;
  std::function<void(int32_t cueId)> cuePoint;
};

namespace detail {
template <class F, class... Args>
void CallDropping(const F& f, Args... args) noexcept {
  try {
    f(args...);
  } catch (...) {
  }
}
}  // namespace detail

class Player {
 public:
  // Creates a player (OpusPlayer_Create).
  static Player Create() { return Player(detail::Checked(OpusPlayer_Create())); }
  Player() = default;
  explicit Player(OpusPlayer* handle) : handle_(handle) {}
  Player(Player&&) noexcept = default;
  Player& operator=(Player&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::move(other.handle_);
      callbacks_ = std::move(other.callbacks_);
    }
    return *this;
  }
  ~Player() { reset(); }

  OpusPlayer* get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  // Gives the handle up without destroying it; its callables stay allocated for good (the
  // library may still call them).
  OpusPlayer* release() {
    callbacks_.release();
    return handle_.release();
  }
  // Destroys the player now; its callables are freed once none can run.
  void reset() {
    handle_.reset();
    callbacks_.reset();
  }

  void LoadFile(const PathArg& path) {
    detail::Checked(OpusPlayer_LoadFile(h("OpusPlayer_LoadFile"), path.c_str()));
  }
  void LoadSource(const Source& source) {
    detail::Checked(OpusPlayer_LoadSource(h("OpusPlayer_LoadSource"), source.get()));
  }
  void Play() { detail::Checked(OpusPlayer_Play(h("OpusPlayer_Play"))); }
  void PlayAt(int64_t outputFrame) {
    detail::Checked(OpusPlayer_PlayAt(h("OpusPlayer_PlayAt"), outputFrame));
  }
  void Stop() { detail::Checked(OpusPlayer_Stop(h("OpusPlayer_Stop"))); }
  void StopAt(int64_t outputFrame) {
    detail::Checked(OpusPlayer_StopAt(h("OpusPlayer_StopAt"), outputFrame));
  }
  void Pause(bool pause) { detail::Checked(OpusPlayer_Pause(h("OpusPlayer_Pause"), pause ? 1 : 0)); }
  void SetLoop(bool loop) { detail::Checked(OpusPlayer_SetLoop(h("OpusPlayer_SetLoop"), loop ? 1 : 0)); }
  void SeekMs(int64_t positionMs) { detail::Checked(OpusPlayer_SeekMs(h("OpusPlayer_SeekMs"), positionMs)); }
  void SeekSamples(int64_t sample) {
    detail::Checked(OpusPlayer_SeekSamples(h("OpusPlayer_SeekSamples"), sample));
  }
  int32_t PositionMs() const {
    return detail::Checked(OpusPlayer_GetPositionMs(h("OpusPlayer_GetPositionMs")));
  }
  int64_t PositionSamples() const {
    return detail::Checked(OpusPlayer_GetPositionSamples(h("OpusPlayer_GetPositionSamples")));
  }
  int32_t TotalMs() const { return detail::Checked(OpusPlayer_GetTotalMs(h("OpusPlayer_GetTotalMs"))); }
  int64_t TotalSamples() const {
    return detail::Checked(OpusPlayer_GetTotalSamples(h("OpusPlayer_GetTotalSamples")));
  }
  void SetVolume(float volume) { detail::Checked(OpusPlayer_SetVolume(h("OpusPlayer_SetVolume"), volume)); }
  float Volume() const { return detail::Checked(OpusPlayer_GetVolume(h("OpusPlayer_GetVolume"))); }
  bool IsPlaying() const { return detail::Checked(OpusPlayer_IsPlaying(h("OpusPlayer_IsPlaying"))) != 0; }
  bool IsPaused() const { return detail::Checked(OpusPlayer_IsPaused(h("OpusPlayer_IsPaused"))) != 0; }
  void SetMute(bool mute) { detail::Checked(OpusPlayer_SetMute(h("OpusPlayer_SetMute"), mute ? 1 : 0)); }
  bool IsMuted() const { return detail::Checked(OpusPlayer_IsMuted(h("OpusPlayer_IsMuted"))) != 0; }
  void StartFadeIn(int32_t durationMs) {
    detail::Checked(OpusPlayer_StartFadeIn(h("OpusPlayer_StartFadeIn"), durationMs));
  }
  void StartFadeOut(int32_t durationMs) {
    detail::Checked(OpusPlayer_StartFadeOut(h("OpusPlayer_StartFadeOut"), durationMs));
  }
  int32_t SampleRate() const {
    return detail::Checked(OpusPlayer_GetSampleRate(h("OpusPlayer_GetSampleRate")));
  }
  int32_t Channels() const { return detail::Checked(OpusPlayer_GetChannels(h("OpusPlayer_GetChannels"))); }
  int32_t Bitrate() const { return detail::Checked(OpusPlayer_GetBitrate(h("OpusPlayer_GetBitrate"))); }
  void SetPan(float pan) { detail::Checked(OpusPlayer_SetPan(h("OpusPlayer_SetPan"), pan)); }
  float Pan() const { return detail::Checked(OpusPlayer_GetPan(h("OpusPlayer_GetPan"))); }
  void SetPlaybackRate(float rate) {
    detail::Checked(OpusPlayer_SetPlaybackRate(h("OpusPlayer_SetPlaybackRate"), rate));
  }
  void SetPlaybackRateHQ(float rate, bool highQuality) {
    detail::Checked(
        OpusPlayer_SetPlaybackRateHQ(h("OpusPlayer_SetPlaybackRateHQ"), rate, highQuality ? 1 : 0));
  }
  float PlaybackRate() const {
    return detail::Checked(OpusPlayer_GetPlaybackRate(h("OpusPlayer_GetPlaybackRate")));
  }
  void SetRepeatSegment(int32_t startMs, int32_t endMs) {
    detail::Checked(OpusPlayer_SetRepeatSegment(h("OpusPlayer_SetRepeatSegment"), startMs, endMs));
  }
  void SetRepeatSegmentSamples(int64_t startSample, int64_t endSample) {
    detail::Checked(
        OpusPlayer_SetRepeatSegmentSamples(h("OpusPlayer_SetRepeatSegmentSamples"), startSample, endSample));
  }
  void ClearRepeatSegment() {
    detail::Checked(OpusPlayer_ClearRepeatSegment(h("OpusPlayer_ClearRepeatSegment")));
  }
  void AddCuePoint(int32_t positionMs, int32_t cueId) {
    detail::Checked(OpusPlayer_AddCuePoint(h("OpusPlayer_AddCuePoint"), positionMs, cueId));
  }
  void AddCuePointSamples(int64_t sample, int32_t cueId) {
    detail::Checked(OpusPlayer_AddCuePointSamples(h("OpusPlayer_AddCuePointSamples"), sample, cueId));
  }
  void ClearCuePoints() { detail::Checked(OpusPlayer_ClearCuePoints(h("OpusPlayer_ClearCuePoints"))); }
  std::optional<std::u16string> Title() const { return Text(OpusPlayer_GetTitle(h("OpusPlayer_GetTitle"))); }
  std::optional<std::u16string> Artist() const {
    return Text(OpusPlayer_GetArtist(h("OpusPlayer_GetArtist")));
  }
  std::optional<std::u16string> Album() const { return Text(OpusPlayer_GetAlbum(h("OpusPlayer_GetAlbum"))); }
  int32_t CommentCount() const {
    return detail::Checked(OpusPlayer_GetCommentCount(h("OpusPlayer_GetCommentCount")));
  }
  std::optional<std::u16string> Tag(const char* key) const {
    return Text(OpusPlayer_GetTag(h("OpusPlayer_GetTag"), key));
  }
  // The loop tags' region [first, second) in samples.
  std::pair<int64_t, int64_t> LoopTags() const {
    std::pair<int64_t, int64_t> region{0, 0};
    detail::Checked(OpusPlayer_GetLoopTags(h("OpusPlayer_GetLoopTags"), &region.first, &region.second));
    return region;
  }
  void ApplyLoopTags() { detail::Checked(OpusPlayer_ApplyLoopTags(h("OpusPlayer_ApplyLoopTags"))); }
  // Routes the player to `bus`; null: the master.
  void SetBus(const Bus* bus) {
    detail::Checked(OpusPlayer_SetBus(h("OpusPlayer_SetBus"), bus != nullptr ? bus->get() : nullptr));
  }
  std::string DumpState() const { return detail::Checked(OpusPlayer_DumpState(h("OpusPlayer_DumpState"))); }

  // Replaces the event callables (OpusPlayer_SetCallbacks); the old ones are freed once the
  // library has said none of them runs.
  void SetCallbacks(PlayerCallbacks callbacks) {
    auto next = std::make_unique<PlayerCallbacks>(std::move(callbacks));
    const PlayerCallbacks& c = *next;
    detail::Checked(OpusPlayer_SetCallbacks(h("OpusPlayer_SetCallbacks"), c.started ? &Started : nullptr,
                                            c.stopped ? &Stopped : nullptr, c.streamEnded ? &Ended : nullptr,
                                            c.cuePoint ? &Cue : nullptr, next.get()));
    callbacks_ = std::move(next);
  }

 private:
  static void Started(void* user) { detail::CallDropping(static_cast<PlayerCallbacks*>(user)->started); }
  static void Stopped(void* user) { detail::CallDropping(static_cast<PlayerCallbacks*>(user)->stopped); }
  static void Ended(void* user) { detail::CallDropping(static_cast<PlayerCallbacks*>(user)->streamEnded); }
  static void Cue(int32_t cueId, void* user) {
    detail::CallDropping(static_cast<PlayerCallbacks*>(user)->cuePoint, cueId);
  }
  static std::optional<std::u16string> Text(const TavrineChar16* value) {
    detail::Check();
    if (value == nullptr) return std::nullopt;
    return detail::ToU16(value);
  }
  OpusPlayer* h(const char* what) const {
    if (!handle_) throw Error(std::string(what) + ": the owner is empty (moved from or released)");
    return handle_.get();
  }

  struct Destroy {
    void operator()(OpusPlayer* p) const { OpusPlayer_Destroy(p); }
  };
  // Declared first so that it is destroyed last: the callables outlive the handle.
  std::unique_ptr<PlayerCallbacks> callbacks_;
  std::unique_ptr<OpusPlayer, Destroy> handle_;
};

// ---- Crossfade managers --------------------------------------------------------------------

class Crossfade : public detail::Owner<OpusCrossfade, OpusCrossfade_Destroy> {
 public:
  // Creates a manager (OpusCrossfade_Create).
  static Crossfade Create() { return Crossfade(detail::Checked(OpusCrossfade_Create())); }
  Crossfade() = default;
  explicit Crossfade(OpusCrossfade* handle) : Owner(handle) {}

  // flags: 1 loops the track, TAVRINE_PLAY_LOOP_TAGS its tagged region.
  void Play(const PathArg& path, int32_t flags = 0) {
    detail::Checked(OpusCrossfade_Play(handle("OpusCrossfade_Play"), path.c_str(), flags));
  }
  void CrossfadeTo(const PathArg& path, int32_t durationMs, int32_t flags = 0) {
    detail::Checked(
        OpusCrossfade_CrossfadeTo(handle("OpusCrossfade_CrossfadeTo"), path.c_str(), durationMs, flags));
  }
  void PlaySource(const Source& source, int32_t flags = 0) {
    detail::Checked(OpusCrossfade_PlaySource(handle("OpusCrossfade_PlaySource"), source.get(), flags));
  }
  void CrossfadeToSource(const Source& source, int32_t durationMs, int32_t flags = 0) {
    detail::Checked(OpusCrossfade_CrossfadeToSource(handle("OpusCrossfade_CrossfadeToSource"), source.get(),
                                                    durationMs, flags));
  }
  void Stop(int32_t fadeMs = 0) { detail::Checked(OpusCrossfade_Stop(handle("OpusCrossfade_Stop"), fadeMs)); }
  void Pause(bool pause) {
    detail::Checked(OpusCrossfade_Pause(handle("OpusCrossfade_Pause"), pause ? 1 : 0));
  }
  void SetVolume(float volume) {
    detail::Checked(OpusCrossfade_SetVolume(handle("OpusCrossfade_SetVolume"), volume));
  }
  float Volume() const { return detail::Checked(OpusCrossfade_GetVolume(handle("OpusCrossfade_GetVolume"))); }
  bool IsPlaying() const {
    return detail::Checked(OpusCrossfade_IsPlaying(handle("OpusCrossfade_IsPlaying"))) != 0;
  }
  bool IsCrossfading() const {
    return detail::Checked(OpusCrossfade_IsCrossfading(handle("OpusCrossfade_IsCrossfading"))) != 0;
  }
  int32_t PositionMs() const {
    return detail::Checked(OpusCrossfade_GetPositionMs(handle("OpusCrossfade_GetPositionMs")));
  }
  // Routes the decks to `bus`; null: the master.
  void SetBus(const Bus* bus) {
    detail::Checked(
        OpusCrossfade_SetBus(handle("OpusCrossfade_SetBus"), bus != nullptr ? bus->get() : nullptr));
  }
};

// ---- The sound-effect pool -----------------------------------------------------------------

// The parameters of a play, with the defaults (OpusSePool_DefaultParams).
inline OpusSeParams SeParams() {
  OpusSeParams params;
  OpusSePool_DefaultParams(&params);
  return params;
}

// The library's one pool: OpusSePool_Init on creation, OpusSePool_Finalize on destruction.
// Voices are the C API's int32_t handles.
class SePool {
 public:
  static SePool Create(int32_t voiceCount) {
    detail::Checked(OpusSePool_Init(voiceCount));
    return SePool(true);
  }
  SePool() = default;
  SePool(SePool&& other) noexcept : live_(std::exchange(other.live_, false)) {}
  SePool& operator=(SePool&& other) noexcept {
    if (this != &other) {
      reset();
      live_ = std::exchange(other.live_, false);
    }
    return *this;
  }
  SePool(const SePool&) = delete;
  SePool& operator=(const SePool&) = delete;
  ~SePool() { reset(); }
  explicit operator bool() const { return live_; }
  void reset() {
    if (std::exchange(live_, false)) OpusSePool_Finalize();
  }

  int32_t Play(const PathArg& path, float volume = 1.0f) {
    return detail::Checked(OpusSePool_Play(path.c_str(), volume));
  }
  int32_t Play(const PathArg& path, const OpusSeParams& params) {
    return detail::Checked(OpusSePool_PlayEx(path.c_str(), &params));
  }
  int32_t PlayAt(const PathArg& path, const OpusSeParams& params, int64_t outputFrame) {
    return detail::Checked(OpusSePool_PlayAt(path.c_str(), &params, outputFrame));
  }
  int32_t PlaySource(const Source& source, float volume = 1.0f) {
    return detail::Checked(OpusSePool_PlaySource(source.get(), volume));
  }
  int32_t PlaySource(const Source& source, const OpusSeParams& params) {
    return detail::Checked(OpusSePool_PlaySourceEx(source.get(), &params));
  }
  void Stop(int32_t voice) { detail::Checked(OpusSePool_Stop(voice)); }
  void StopAll() {
    OpusSePool_StopAll();
    detail::Check();
  }
  int32_t ActiveCount() const { return detail::Checked(OpusSePool_GetActiveCount()); }
  void SetVolume(int32_t voice, float volume) { detail::Checked(OpusSePool_SetVolume(voice, volume)); }
  void SetPan(int32_t voice, float pan) { detail::Checked(OpusSePool_SetPan(voice, pan)); }
  void SetPitch(int32_t voice, float pitch) { detail::Checked(OpusSePool_SetPitch(voice, pitch)); }
  void Pause(int32_t voice, bool pause) { detail::Checked(OpusSePool_Pause(voice, pause ? 1 : 0)); }
  bool IsPlaying(int32_t voice) const { return detail::Checked(OpusSePool_IsPlaying(voice)) != 0; }
  // The bus of the plays that name none; null: the master.
  void SetDefaultBus(const Bus* bus) {
    detail::Checked(OpusSePool_SetDefaultBus(bus != nullptr ? bus->get() : nullptr));
  }

 private:
  explicit SePool(bool live) : live_(live) {}
  bool live_ = false;
};

// ---- The library ---------------------------------------------------------------------------

class Library {
 public:
  using OutputCallback = std::function<void(int32_t event, std::string_view text)>;
  using SourceCallback = std::function<void(OpusSource* source, bool ok)>;
  using SeEndCallback = std::function<void(int32_t voice, int32_t reason)>;

  // Opus_InternalInit: the default device (or the silent fallback, whose notice Notice() keeps).
  static Library Open() {
    const int32_t ok = Opus_InternalInit();
    std::string notice = Opus_GetLastError();
    if (ok == 0) throw Error(notice);
    return Library(std::move(notice));
  }
  // Opus_InitEx; `size` is filled in.
  static Library Open(OpusInitOptions options) {
    options.size = sizeof options;
    const int32_t ok = Opus_InitEx(&options);
    std::string notice = Opus_GetLastError();
    if (ok == 0) throw Error(notice);
    return Library(std::move(notice));
  }
  // TAVRINE_OUTPUT_OFFLINE: Render decodes and mixes on the calling thread.
  static Library Offline(int32_t sampleRate = 48000) {
    OpusInitOptions options{};
    options.output = TAVRINE_OUTPUT_OFFLINE;
    options.sampleRate = sampleRate;
    return Open(options);
  }
  // TAVRINE_OUTPUT_HOST: the host's audio thread calls Render.
  static Library Host(int32_t sampleRate = 48000, int32_t periodFrames = 0) {
    OpusInitOptions options{};
    options.output = TAVRINE_OUTPUT_HOST;
    options.sampleRate = sampleRate;
    options.periodFrames = periodFrames;
    return Open(options);
  }

  Library() = default;
  Library(Library&& other) noexcept
      : live_(std::exchange(other.live_, false)),
        notice_(std::move(other.notice_)),
        callbacks_(std::move(other.callbacks_)) {}
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      reset();
      live_ = std::exchange(other.live_, false);
      notice_ = std::move(other.notice_);
      callbacks_ = std::move(other.callbacks_);
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { reset(); }

  explicit operator bool() const { return live_; }
  // Opus_FinalizeAll now; every handle goes stale, and the callables are freed after it.
  void reset() {
    if (std::exchange(live_, false)) Opus_FinalizeAll();
    callbacks_.reset();
  }
  // The bring-up's notice (the silent fallback's), empty with a device or in the other modes.
  const std::string& Notice() const { return notice_; }

  // HOST and OFFLINE: the next `frames` frames, interleaved stereo float32. Allocates nothing
  // on success.
  void Render(float* interleavedStereo, int32_t frames) {
    detail::Checked(Opus_Render(interleavedStereo, frames));
  }
  int64_t OutputFrame() const { return detail::Checked(Opus_GetOutputFrame()); }

  void SetMasterVolume(float volume) { detail::Checked(Opus_SetMasterVolume(volume)); }
  float MasterVolume() const { return detail::Checked(Opus_GetMasterVolume()); }
  // The master's levels, after the limiter.
  OpusLevels MasterLevels() const {
    OpusLevels levels{};
    detail::Checked(OpusBus_GetLevels(nullptr, &levels));
    return levels;
  }

  int32_t OutputDeviceCount() const { return detail::Checked(Opus_GetOutputDeviceCount()); }
  std::u16string OutputDeviceName(int32_t index) const {
    return detail::ToU16(detail::Checked(Opus_GetOutputDeviceName(index)));
  }
  // An empty name: the system default.
  void SetOutputDevice(std::u16string_view name) {
    if (name.empty()) {
      detail::Checked(Opus_SetOutputDevice(nullptr));
    } else {
      PathArg text(name);  // the same NUL-terminated conversion as a path's
      detail::Checked(Opus_SetOutputDevice(text.c_str()));
    }
  }
  std::u16string OutputDevice() const { return detail::ToU16(detail::Checked(Opus_GetOutputDevice())); }

  // The library-wide callbacks; an empty callable removes one. Each replaced callable is freed
  // once the C setter has returned (it is not running then).
  void SetOutputCallback(OutputCallback callback) {
    Replace(callbacks().output, std::move(callback),
            [](OutputCallback* f) { return Opus_SetOutputCallback(f != nullptr ? &OnOutput : nullptr, f); });
  }
  void SetSourceCallback(SourceCallback callback) {
    Replace(callbacks().source, std::move(callback),
            [](SourceCallback* f) { return Opus_SetSourceCallback(f != nullptr ? &OnLoaded : nullptr, f); });
  }
  void SetSeEndCallback(SeEndCallback callback) {
    Replace(callbacks().seEnd, std::move(callback),
            [](SeEndCallback* f) { return OpusSePool_SetCallback(f != nullptr ? &OnSeEnded : nullptr, f); });
  }

  // Texts that need no library.
  static std::u16string Version() { return detail::ToU16(Opus_GetVersionString()); }
  static std::u16string BuildInfo() { return detail::ToU16(Opus_GetBuildInfo()); }
  static std::string DebugDump() { return Opus_DebugDumpAll(); }

 private:
  struct Callbacks {
    std::unique_ptr<OutputCallback> output;
    std::unique_ptr<SourceCallback> source;
    std::unique_ptr<SeEndCallback> seEnd;
  };
  explicit Library(std::string notice) : live_(true), notice_(std::move(notice)) {}
  Callbacks& callbacks() {
    if (!live_) throw Error("tavrine::Library: the owner is empty (moved from or released)");
    if (!callbacks_) callbacks_ = std::make_unique<Callbacks>();
    return *callbacks_;
  }
  template <class F, class Set>
  static void Replace(std::unique_ptr<F>& slot, F callback, Set set) {
    std::unique_ptr<F> next = callback ? std::make_unique<F>(std::move(callback)) : nullptr;
    detail::Checked(set(next.get()));
    slot = std::move(next);
  }
  static void OnOutput(int32_t event, const char* text, void* user) {
    detail::CallDropping(*static_cast<OutputCallback*>(user), event,
                         std::string_view(text != nullptr ? text : ""));
  }
  static void OnLoaded(OpusSource* source, int32_t ok, void* user) {
    detail::CallDropping(*static_cast<SourceCallback*>(user), source, ok != 0);
  }
  static void OnSeEnded(int32_t voice, int32_t reason, void* user) {
    detail::CallDropping(*static_cast<SeEndCallback*>(user), voice, reason);
  }

  bool live_ = false;
  std::string notice_;
  std::unique_ptr<Callbacks> callbacks_;
};

// The calling thread's last error, for calls made through the C API directly.
inline std::string LastError() {
  return Opus_GetLastError();
}

}  // namespace v1
}  // namespace tavrine

#endif  // TAVRINE_HPP
