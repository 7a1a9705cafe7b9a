// Opus_DebugDumpAll describes every live object: players, the SE pool, crossfade managers.
#include <string>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

// Checks the text of the dump by substring search, first on a library with no pool or manager,
// then with a pool and two managers put in different states. ManagerBlocks cuts the dump into one
// piece per manager, so that an expectation on one manager cannot be met by text about the other.
// Render moves the audio on by a fixed number of frames, which lets the test expect an exact
// position.
class DebugDump : public OfflineLibrary {
 protected:
  static std::string DumpAll() { return Opus_DebugDumpAll(); }
  // The blocks of the crossfade managers, each from its "crossfade <handle>:" line on.
  static std::vector<std::string> ManagerBlocks(const std::string& dump) {
    std::vector<size_t> starts;
    // The newline in the pattern ties a match to the start of a line; the stored start is one past
    // it.
    for (size_t at = dump.find("\ncrossfade "); at != std::string::npos;
         at = dump.find("\ncrossfade ", at + 1))
      starts.push_back(at + 1);
    std::vector<std::string> blocks;
    // A block runs up to the next start, and the last one to the end of the dump: starts 100 and
    // 250 give a length of 150, then npos.
    for (size_t i = 0; i < starts.size(); ++i)
      blocks.push_back(
          dump.substr(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::string::npos));
    return blocks;
  }
};

TEST_F(DebugDump, SaysWhenThereIsNoPoolAndNoManager) {
  const std::string dump = DumpAll();
  EXPECT_NE(dump.find("SE pool: not initialised"), std::string::npos) << dump;
  EXPECT_NE(dump.find("crossfade managers: none"), std::string::npos) << dump;
}

TEST_F(DebugDump, ListsThePoolAndEveryManagerWithTheirDecks) {
  ASSERT_EQ(OpusSePool_Init(8), 1) << Opus_GetLastError();
  const std::u16string ping = FixturePath(fixtures::kSePing);
  // The same clip twice: two voices sound, but the cache holds one clip, decoded once.
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0) << Opus_GetLastError();
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0) << Opus_GetLastError();

  OpusCrossfade* fading = OpusCrossfade_Create();
  OpusCrossfade* idle = OpusCrossfade_Create();
  ASSERT_NE(fading, nullptr);
  ASSERT_NE(idle, nullptr);
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  ASSERT_EQ(OpusCrossfade_Play(fading, a.c_str(), 1), 1) << Opus_GetLastError();
  Render(4800);
  ASSERT_EQ(OpusCrossfade_CrossfadeTo(fading, b.c_str(), 1000, 0), 1) << Opus_GetLastError();
  OpusCrossfade_SetVolume(idle, 0.5f);
  // 100 ms into a fade of 1000 ms, so both decks are still there.
  Render(4800);

  const std::string dump = DumpAll();
  EXPECT_NE(dump.find("SE pool: 2/8 voices sounding, cache 1 clips"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" 1 decodes"), std::string::npos) << dump;
  // One block per manager, in creation order; the fading one shows both decks playing.
  const std::vector<std::string> blocks = ManagerBlocks(dump);
  ASSERT_EQ(blocks.size(), 2u) << dump;
  const std::string& fadingPart = blocks[0];
  const std::string& idlePart = blocks[1];
  EXPECT_NE(fadingPart.find("crossfading"), std::string::npos) << fadingPart;
  // The active deck is already B, 4800 frames (100 ms) in; A has played for 200 ms.
  EXPECT_NE(fadingPart.find("active deck:\nstate playing, position 100 / 10000 ms"), std::string::npos)
      << fadingPart;
  EXPECT_NE(fadingPart.find("fading deck:\nstate playing"), std::string::npos) << fadingPart;
  EXPECT_NE(idlePart.find("volume 0.5"), std::string::npos) << idlePart;
  // The idle manager never played, so neither an active nor a fading deck may appear.
  EXPECT_EQ(idlePart.find("deck:"), std::string::npos) << idlePart;

  OpusCrossfade_Destroy(idle);
  const std::vector<std::string> left = ManagerBlocks(DumpAll());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("crossfading"), std::string::npos) << left[0];
}

}  // namespace
}  // namespace tavrine::testing
