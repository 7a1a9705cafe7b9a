// tavrine.hpp compiled as a strict consumer compiles it (tests/cpp/CMakeLists.txt: pedantic,
// shadowing, conversions and old-style casts as errors), its templates instantiated: a warning
// in the header would be every C++ user's.
#include "tavrine.hpp"

namespace {

[[maybe_unused]] void UsesEveryOwner(const std::filesystem::path& path) {
  tavrine::Library library = tavrine::Library::Offline();
  library.SetSeEndCallback([](int32_t, int32_t) {});
  library.SetSourceCallback([](OpusSource*, bool) {});
  tavrine::Bus bus = tavrine::Bus::Create();
  bus.SetDuck(bus, 0.5f, 10, 10);
  tavrine::Player player = tavrine::Player::Create();
  player.LoadFile(path);
  player.LoadFile(u"x.opus");
  player.SetBus(&bus);
  player.SetCallbacks({[] {}, {}, [] {}, [](int32_t) {}});
  const std::optional<std::u16string> title = player.Title();
  (void)title;
  tavrine::Crossfade crossfade = tavrine::Crossfade::Create();
  crossfade.Play(path, TAVRINE_PLAY_LOOP_TAGS);
  tavrine::Source source = tavrine::Source::FromFile(path, TAVRINE_SOURCE_DECODE);
  tavrine::SePool pool = tavrine::SePool::Create(4);
  pool.PlaySource(source, tavrine::SeParams());
  float buffer[2 * 64];
  library.Render(buffer, 64);
}

}  // namespace
