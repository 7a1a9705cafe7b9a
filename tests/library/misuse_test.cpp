// Misuse of the C API, as one table: every entry point before Opus_InternalInit, after
// Opus_FinalizeAll and while the library is up, with null, stale (destroyed, and from before a
// Finalize + re-init), garbage and foreign handles, NaN, infinities, negative and huge values,
// unusual files and empty or inverted segments. Each case of the live table runs three ways:
// directly, from inside a player callback, and from 8 threads at once. Then Opus_FinalizeAll
// races every case of the table on 8 threads.
//
// A case states the value its last call returns (as text: "1", "0", "null", "ptr", "handle", a
// tag's text...) and what Opus_GetLastError says afterwards: "" (cleared: a success), "*" (the
// case checks it itself) or alternatives, one of which the cause must contain, after the
// entry point's name and ": ". Before each call the thread's last error is made non-empty, so
// "cleared" means the call cleared it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render_helpers.h"
#include "storm_helpers.h"

namespace tavrine::testing {
namespace {

using std::chrono::seconds;

// A quiet NaN compares false with every number, so a plain range check written as two comparisons
// can let it slip through. The setter cases that pass it therefore expect a refusal with a "not a
// number" text and an unchanged value, while infinities and huge values are expected to clamp.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Used with both signs. An infinity still orders against the limits of a range, so the cases
// expect it to land on the nearer limit: volume +inf reads back as 1 and -inf as 0, pan as 1 and
// -1, rate as 2 and 0.5.
constexpr float kInf = std::numeric_limits<float>::infinity();
// The unit in which the cases move offline time on. Nothing is heard, ended or stopped at a frame
// until Render is called, so a step that checks such an effect first renders a few periods, as in
// Render(4 * kPeriod) after a scheduled stop.
constexpr long kPeriod = LibraryContext::kPeriodFrames;

// ---- Paths the cases use (UTF-16, as the C API takes them) ------------------------------------

struct Paths {
  // The expected numbers of many rows come from this file: 5 s at 48000 Hz is 5000 ms and 240000
  // samples, in 2 channels, with one comment. Replacing the fixture by one of another length means
  // changing those rows, the seek ends and the cue limits together.
  std::u16string stereo = FixturePath(fixtures::kStereoTone);  // 5 s, one title tag
  // Has an artist and an album, which the stereo tone lacks. The tag rows need both kinds of file:
  // one where the getter returns text, and one where an absent tag gives null with no error.
  std::u16string tagged = FixturePath(fixtures::kTagged);
  // The crossfade manager under test plays this one from the start. Tone B is the file the cases
  // then play or fade to.
  std::u16string xfadeA = FixturePath(fixtures::kCrossfadeA);
  std::u16string xfadeB = FixturePath(fixtures::kCrossfadeB);
  // Short on purpose. The "Ended" rows render 30 periods and expect the sound to be over, and
  // SePlayAt_Int64MaxHoldsAVoice counts on it having played out after 40.
  std::u16string ping = FixturePath(fixtures::kSePing);
  // Loaded into the trigger player, whose start event matters and not its sound. It is also the
  // file of the callback race, which relies on its total being 20 ms.
  std::u16string veryShort = FixturePath(fixtures::kVeryShort);
  std::u16string missing = FixturePath("no_such_file.opus");
  // Exists and can be read but holds no Opus stream. It separates the "not an Opus" cause from the
  // "No such file" cause of the path before it.
  std::u16string notOpus = FixturePath(fixtures::kNotOpus);
  std::u16string directory = Utf8ToUtf16(UnusualFiles::Get().directory);
  std::u16string fifo = Utf8ToUtf16(UnusualFiles::Get().fifo);
  std::u16string device = Utf8ToUtf16(UnusualFiles::Get().device);
  std::u16string tooLarge = Utf8ToUtf16(UnusualFiles::Get().tooLarge);
  std::u16string emptyFile = Utf8ToUtf16(UnusualFiles::Get().empty);
  // Derived from the member above, so it must stay declared after it: default member initialisers
  // run in declaration order, and moving this line up would convert a string that is not
  // constructed yet.
  std::string stereoUtf8 = Utf16ToUtf8(stereo);
  // The same directory as the UTF-16 member, for the entry point that takes UTF-8. Both rows
  // expect "not a regular file", so the two path encodings must end in the same check.
  std::string directoryUtf8 = UnusualFiles::Get().directory;
  // The whole file in memory, for the rows that create a source from a buffer or through host IO.
  // It lives as long as Paths, so a source made from this pointer does not outlast the bytes
  // during a case.
  std::vector<unsigned char> stereoBytes = ReadAll(fixtures::Path(fixtures::kStereoTone));
  std::vector<unsigned char> notOpusBytes = ReadAll(fixtures::Path(fixtures::kNotOpus));

  // Reads to the end through stream-buffer iterators, byte for byte, with no skipping of white
  // space. A file that cannot be opened gives an empty vector and no error here; the memory rows
  // would then show it as a mismatch, for example by a "zero bytes" text.
  static std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static const Paths& Get() {
    // Built at the first call and once for the process; the language makes the initialisation
    // thread-safe, so cases may reach it from several threads. Env keeps a reference to it and
    // rows pass c_str() pointers into it, which works because it is const and stays until exit.
    static const Paths paths;
    return paths;
  }
};

// ---- What the cases act on --------------------------------------------------------------------

struct Env {
  // From the library's previous life (made, then Opus_FinalizeAll, then Init again): stale.
  OpusPlayer* oldPlayer = nullptr;
  // Copied from `cf` before the first Opus_FinalizeAll. After the second start a manager made at
  // the same point of the same sequence exists, so the rows also check that this handle does not
  // act on that new one.
  OpusCrossfade* oldCf = nullptr;
  // The failure value of the play calls, so before initialisation the voice rows pass a handle
  // that no play returned. With the library down they still expect "not initialised", not a
  // complaint about the handle.
  int32_t oldVoice = -1;
  // Live (in the after-finalize state these are stale too; before init they are null).
  OpusPlayer* player = nullptr;   // the 5 s stereo tone loaded, stopped
  // Serves two groups of rows: those that expect "no file", and those that need somewhere to load
  // without disturbing `player`. A verify step can then tell a refused load by a total of 0 ms.
  OpusPlayer* empty = nullptr;    // no file loaded
  // The pointer is kept after OpusPlayer_Destroy on purpose. It is passed as a handle value to be
  // refused; nothing here reads through it.
  OpusPlayer* stale = nullptr;    // destroyed
  // Already played for 20 periods when the case starts, so its position is above 0 and a crossfade
  // from it can begin. Rows that pass a crossfade handle as a player check afterwards that this
  // one still plays.
  OpusCrossfade* cf = nullptr;    // playing tone A
  // Gives the "nothing is playing" refusals of the crossfade calls, and a fresh target for the
  // play rows, where IsPlaying turning to 1 can come from the call alone.
  OpusCrossfade* idle = nullptr;  // never played
  OpusCrossfade* staleCf = nullptr;
  // One period into its sound when the case starts. Verify steps use the active count of 1 that it
  // causes: a refused play that took a voice would make it 2, and an old handle that stopped it
  // would make it 0.
  int32_t voice = -1;             // a sounding sound effect in a pool of 8 voices
  // Kept apart from `player` because the case may destroy, reload or stop that one from inside the
  // callback. The trigger has to survive the call it is making.
  OpusPlayer* trigger = nullptr;  // runs the callback mode's calls from its started callback
  OpusBus* oldBus = nullptr;      // from the previous life
  OpusBus* bus = nullptr;         // live, nothing routed to it
  OpusBus* bus2 = nullptr;        // live, nothing routed to it
  // Null unless a prepare step fills it, as the three-bus duck cycle does. It is not made for the
  // other rows because a further bus would change how many can still be created before the limit
  // of 32.
  OpusBus* bus3 = nullptr;        // made by the cases that need a third
  OpusBus* staleBus = nullptr;    // destroyed
  ::OpusSource* oldSource = nullptr;
  ::OpusSource* source = nullptr;       // the 5 s stereo tone, ready
  ::OpusSource* pingSource = nullptr;   // the SE ping, ready
  ::OpusSource* staleSource = nullptr;  // destroyed
  // A reference, so making an Env copies no paths or file bytes; one is made per test and per race
  // round.
  const Paths& paths = Paths::Get();
};

// Results as text, so that a table can state them and a failure prints them.
std::string I(int64_t v) {
  // Takes 64 bits so that int32 results, sample positions and sums of results share one
  // conversion. A row may add the results of two calls: expecting "2" states that both returned 1.
  return std::to_string(v);
}
std::string F(float v) {
  // Handled apart because printf may put a sign before a NaN, giving "-nan" on some platforms.
  // With this a NaN result reads the same everywhere.
  if (std::isnan(v)) return "nan";
  char text[32];
  // %g drops trailing zeros, so a table can say "1" for 1.0f and "0" for 0.0f. It keeps six
  // significant digits; the float rows that go through here compare just 0 and 1, and finer values
  // are checked with EXPECT_FLOAT_EQ in verify steps.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
// An address differs from run to run, so a table can state no more than whether there is one.
std::string P(const void* p) {
  return p ? "ptr" : "null";
}
// Turns a null result into a word, since building a std::string from a null pointer is undefined.
// An empty text stays "", which keeps OpusSource_GetError's two answers apart: "" for a source
// that is ready and "null" for a refused handle.
std::string T(const char* text) {
  return text ? std::string(text) : "null";
}
// The UTF-16 twin of T: the expected tag texts and version in the tables are plain UTF-8 literals,
// so the result is converted before it is compared.
std::string W(const TavrineChar16* text) {
  return text ? Utf16ToUtf8(text) : "null";
}
// Stands in for the result of an entry point that returns nothing. Rows write (call, V()): the
// comma runs the call first and then yields this text, which leaves the last error as the thing
// that is really judged.
std::string V() {
  return "void";
}
// The number of a valid handle depends on the voice taken and how often it was used, so it is
// reduced to one word. A negative result is printed as it is, which makes a refused play read
// "-1".
std::string SeHandle(int32_t h) {
  return h >= 0 ? "handle" : I(h);
}
// For results whose exact value depends on the encoder or on the frames rendered so far. Zero or
// less is printed as a number, so a failed row shows what came back.
std::string Positive(int64_t v) {
  return v > 0 ? "positive" : I(v);
}

using Call = std::string (*)(Env&);
using Step = void (*)(Env&);

// One bit per way to run a case, so a row can combine them: kDirect | kInCallback is 3 and leaves
// out the threads, and kEveryMode is 1 + 2 + 4 = 7. Expand tests the bits one by one; a fourth
// mode would need its own bit, a larger kEveryMode and a branch in the test body.
enum Mode : unsigned { kDirect = 1, kInCallback = 2, kThreads = 4, kEveryMode = 7 };

// One row of a table, filled as an aggregate, so the order of the fields is the order of the
// values in the rows. The last three have defaults and can be left out from the end; a row that
// has a verify step but no prepare step must still write its modes and a nullptr in between.
struct Case {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores and
  // demands uniqueness. MisuseTables checks that no name occurs twice within one table; the live
  // and the down table may share names because they go to different suites.
  const char* name;   // unique, printable as a test name
  // Used in two places: Mismatch demands that the last error begins with it and ": ", and the
  // coverage test looks it up in the export list. In a row that makes several calls it must name
  // the last one, since that one's error text is what is read.
  const char* op;     // the entry point whose result is checked (the last one called)
  // A plain function pointer, so the lambda behind it cannot capture. Whatever it acts on comes
  // through Env or from statics, which is also what allows the same row to be run in a fresh Env,
  // in a callback or by many threads.
  Call call;          // the call(s); the value of the last one, as text
  const char* value;  // expected value
  const char* error;  // "" cleared, "*" not checked here, else "alt1|alt2": the cause contains one
  // Rows leave out kThreads where repetition changes the answer: 8 threads with 10 calls each make
  // 80, which is past the limit of 32 buses, asks for more voices than the pool's 8, destroys one
  // handle again and again, or starts a crossfade while one runs. Refusals are repeatable and
  // mostly keep the default.
  unsigned modes = kEveryMode;
  // Returns nothing so that ASSERT macros can be used in it; a fatal failure there ends the test
  // before the call. It runs ahead of Dirty, so errors it leaves behind do not reach the case.
  Step prepare = nullptr;  // on the test thread, before the call
  // Looks at side effects that a return value does not show, such as a refused call that changed
  // something anyway. It runs once even in thread mode, after the threads are joined, so it must
  // hold after 80 calls as well as after one.
  Step verify = nullptr;   // on the test thread, after the call (EXPECTs)
};

// Variadic because the expression may contain commas outside parentheses, as in lambdas and
// braces, which would otherwise split into several macro arguments. The explicit std::string
// return type lets an expression of type const char* be used. The cast of e silences the warning
// in rows that do not use it.
#define CALL(...)             \
  [](Env& e) -> std::string { \
    (void)e;                  \
    return __VA_ARGS__;       \
  }
// Takes statements instead of an expression; those between are separated by semicolons and the
// macro adds the last one. The void return type is what permits ASSERT macros inside, since they
// leave the function with a plain return.
#define STEP(...) \
  [](Env& e) {    \
    (void)e;      \
    __VA_ARGS__;  \
  }

// Causes, as alternatives.
constexpr char kNotInit[] = "not initialised";
// Matched as a substring of the cause, so it also covers longer texts such as "null data" or "the
// key is null". It can be given for a null handle and a null argument alike.
constexpr char kNull[] = "null";
// One list for handles that are destroyed, of the wrong kind, from an earlier life or invented.
// The rows leave open which of these words the library picks; they insist that one of them appears
// in the cause.
constexpr char kStale[] = "stale|destroyed|invalid|unknown";
constexpr char kNoFile[] = "no file";
constexpr char kNotANumber[] = "not a number";
constexpr char kNotRegular[] = "not a regular file";
constexpr char kTooLarge[] = "too large";
constexpr char kMissing[] = "No such file";
constexpr char kNotOpus[] = "not an Opus";
// Compared as a whole by Mismatch and not searched for, so no text has to contain a question mark.
// The prefix with the entry point's name, and something after it, are still required.
constexpr char kAnyCause[] = "?";  // any non-empty cause

// A handle of voice 0 whose generation no play reaches in a test run (2^25 - 7).
constexpr int32_t kNeverIssuedVoice = ((1 << 25) - 7) << 6;

// Garbage handles: never made by the library, each must be refused without being dereferenced.
OpusPlayer* const kGarbagePlayers[] = {reinterpret_cast<OpusPlayer*>(0x1234),
                                       reinterpret_cast<OpusPlayer*>(static_cast<intptr_t>(-1)),
                                       reinterpret_cast<OpusPlayer*>(0x5000000100000001ull)};
// Same idea for crossfade managers. The arrays are const and not constexpr because a
// reinterpret_cast is not allowed in a constant expression. OpusCrossfade_GetPositionMs is tried
// with the second element alone, so reordering changes that row.
OpusCrossfade* const kGarbageCfs[] = {reinterpret_cast<OpusCrossfade*>(0x1234),
                                      reinterpret_cast<OpusCrossfade*>(static_cast<intptr_t>(-1)),
                                      reinterpret_cast<OpusCrossfade*>(0x5800000100000001ull)};

// Relabels a live handle as another kind. The row built on it expects a refusal although the
// handle itself is valid, which shows that the library checks the kind and not just whether the
// handle exists. The value is passed on and not dereferenced here.
OpusBus* AsBus(OpusPlayer* p) {
  return reinterpret_cast<OpusBus*>(p);
}
// Overloaded with the crossfade version below; the argument's type picks the right one.
OpusPlayer* AsPlayer(OpusBus* b) {
  return reinterpret_cast<OpusPlayer*>(b);
}
std::string Levels(OpusBus* bus) {
  // Zeroed and then thrown away: the rows judge the return value and the last error, not the
  // measured levels. A null bus here means the master output, so Levels(nullptr) is a success
  // while the library is up; the null-argument row passes a null output pointer directly instead.
  OpusLevels levels{};
  return I(OpusBus_GetLevels(bus, &levels));
}

::OpusSource* AsSource(OpusPlayer* p) {
  // The leading :: names the C API's global handle type, whatever the enclosing namespaces may
  // declare under the same name. Keep it in new rows that declare or cast sources.
  return reinterpret_cast<::OpusSource*>(p);
}
// Lets the player rows be fed a live crossfade manager. Their verify steps then check that the
// manager still plays, so a player call that was refused in name but acted on it would show.
OpusPlayer* AsPlayer(OpusCrossfade* c) {
  return reinterpret_cast<OpusPlayer*>(c);
}
// The reverse direction, used to hand the loaded player to crossfade entry points.
OpusCrossfade* AsCf(OpusPlayer* p) {
  return reinterpret_cast<OpusCrossfade*>(p);
}

// Every garbage player handle refused by `f`: "refused" when each returned the failure value with
// a text naming `op`.
template <class F>
std::string EachGarbagePlayer(const char* op, F f) {
  for (OpusPlayer* g : kGarbagePlayers) {
    // The handle's return value is not looked at, because some of the entry points return nothing;
    // the verdict rests on the text left behind. A call that accepted the handle and cleared the
    // error would leave "" and fail the next test.
    f(g);
    // Copied at once, since the pointer refers to the thread's last error and the next turn of the
    // loop replaces it.
    const std::string error = Opus_GetLastError();
    // rfind with start 0 can match at index 0 and nowhere else, so this is a starts-with test.
    // Before the first handle the error is the one Dirty left, which begins with
    // OpusPlayer_GetVolume, so an entry point that writes no text at all is noticed too.
    if (error.rfind(std::string(op) + ": ", 0) != 0) return "accepted or no text: '" + error + "'";
  }
  // Reached after the three handles were refused; the first one that is not ends the loop early
  // with its text, so the failure message shows what was said.
  return "refused";
}

// OpusSePool_PlayAt of the SE ping on output frame 0 with the default parameters as `change`
// leaves them, as text.
template <class Change>
std::string SePlayAtWith(Change change) {
  OpusSeParams params;
  OpusSePool_DefaultParams(&params);
  // Runs after the defaults are filled in, so it can overwrite the size field too. That is how the
  // rows present a struct of size 0, one cut inside a field, or one that claims to be larger than
  // it is.
  change(params);
  // Frame 0 has already been rendered when a case runs, so the sound is due at once and the rows
  // are about the parameters, not the schedule. The path comes from the static Paths because no
  // Env is passed in.
  return SeHandle(OpusSePool_PlayAt(Paths::Get().ping.c_str(), &params, 0));
}

// The host's IO over bytes in memory, and a read that always fails.
struct MemoryStream {
  // Borrowed from the caller: the vector must outlive the stream. In the cases it belongs to the
  // static Paths.
  const std::vector<unsigned char>* bytes;
  // Has two meanings: the index of the next byte while the stream is open, and SIZE_MAX once
  // NoteClose has run. A real position cannot reach SIZE_MAX, so IoSource can tell the two apart.
  size_t pos = 0;
};
int32_t ReadMemory(void* stream, unsigned char* buffer, int32_t bytes) {
  auto* m = static_cast<MemoryStream*>(stream);
  // Gives what is left when less remains than was asked for: with 100 bytes left, a request for
  // 4096 returns 100 and the next one 0, which marks the end. The arithmetic is unsigned, so it
  // relies on a request that is not negative and on a stream that has not been closed.
  const size_t n = std::min(static_cast<size_t>(bytes), m->bytes->size() - m->pos);
  std::copy_n(m->bytes->data() + m->pos, n, buffer);
  // Advancing after the copy is what makes the following read continue where this one ended;
  // without it the caller would see the beginning of the file again and no end.
  m->pos += n;
  return static_cast<int32_t>(n);
}
int32_t ReadFails(void*, unsigned char*, int32_t) {
  // A negative count is the failure signal, as opposed to 0 for the end of the stream. The row
  // that uses it expects "the read callback failed" and a closed stream.
  return -5;
}
void NoteClose(void* stream) {
  static_cast<MemoryStream*>(stream)->pos = SIZE_MAX;  // closed
}
// A source of `bytes` made through the host's IO without TAVRINE_SOURCE_ASYNC (the stream lives
// on this stack), as text; "closed" is appended when close ran exactly then.
std::string IoSource(const OpusIoCallbacks& io, const std::vector<unsigned char>& bytes) {
  // Lives in this frame, which is enough because the flags are 0 and the rows expect the stream to
  // be closed by the time the call returns, whether a source was made or not.
  MemoryStream m{&bytes};
  // Finished and stored before `pos` is looked at in the next statement, so the close that happens
  // during creation is seen.
  const std::string made = P(OpusSource_CreateFromIo(&io, &m, 0));
  // Puts ownership into the result text: "null closed" says that a refused creation still closed
  // the stream it was given. If the library left it to the caller the row would read "null open"
  // and fail.
  return m.pos == SIZE_MAX ? made + " closed" : made + " open";
}
// The two middle callbacks stay null, and SrcIo_Fine still expects a source, so reading and
// closing are enough to load a stream. The same set serves the row with bytes that are not Opus,
// where the bytes are at fault and not the IO.
constexpr OpusIoCallbacks kMemoryIo{ReadMemory, nullptr, nullptr, NoteClose};
// Differs from the set above in its read function alone, so a different outcome comes from the
// failing read.
constexpr OpusIoCallbacks kFailingIo{ReadFails, nullptr, nullptr, NoteClose};
// Keeps its close function so that the row can check that the stream is closed even when the
// callbacks themselves are refused.
constexpr OpusIoCallbacks kNoReadIo{nullptr, nullptr, nullptr, NoteClose};
// Does nothing: the rows check that registering succeeds, not that it is called.
void IgnoreLoaded(::OpusSource*, int32_t, void*) {}
void IgnoreEnded(int32_t, int32_t, void*) {}

// OpusSePool_DefaultParams over a struct of garbage: "defaults" when every field is the default.
std::string Defaults() {
  OpusSeParams p;
  // Fills the struct with a pattern that is not a default, so a field that
  // OpusSePool_DefaultParams forgets to write is caught. With a zeroed struct a forgotten pan,
  // flags or bus would still pass, because their defaults are 0 and null.
  std::memset(&p, 0xa5, sizeof p);
  OpusSePool_DefaultParams(&p);
  // Exact comparison of floats is right here: 1.0f and 0.0f are represented exactly and are
  // copied, not computed. A field added to OpusSeParams needs a term here, or its default goes
  // unchecked.
  const bool ok = p.size == sizeof(OpusSeParams) && p.volume == 1.0f && p.pan == 0.0f && p.pitch == 1.0f &&
                  p.priority == 128 && p.flags == 0 && p.bus == nullptr;
  return ok ? "defaults" : "not the defaults";
}
// The default parameters changed by `change`.
template <class Change>
OpusSeParams SeParams(Change change) {
  OpusSeParams p;
  OpusSePool_DefaultParams(&p);
  // Applied last, so a row states just what differs from a valid parameter set, and the reason for
  // a refusal is the field it changed.
  change(p);
  return p;
}
// The SE ping played with the default parameters changed by `change`, as SeHandle text.
template <class Change>
std::string PlayPingEx(Env& e, Change change) {
  // The lambda a row passes may capture Env by reference, since it is used before this call
  // returns. The row's own outer lambda still captures nothing, which keeps it convertible to a
  // function pointer.
  const OpusSeParams p = SeParams(change);
  return SeHandle(OpusSePool_PlayEx(e.paths.ping.c_str(), &p));
}
template <class Change>
std::string PlaySourceEx(::OpusSource* source, Change change) {
  // Takes the source from the row and not from Env, so the same helper can be used with a live or
  // a stale one.
  const OpusSeParams p = SeParams(change);
  return SeHandle(OpusSePool_PlaySourceEx(source, &p));
}

// Opus_InitEx with options of `size` bytes, `output` and the other fields 0.
std::string InitWith(uint32_t size, int32_t output) {
  // Braces zero the fields, so the ones not set below hold 0 and not stack garbage. That way a
  // refusal can be traced to the size or the output that was passed in.
  OpusInitOptions options{};
  // Stored as given, even when it does not match the struct. Size 3 is expected to be refused as
  // "not a size of OpusInitOptions", while the bad-output row passes the true sizeof so that the
  // output is what gets refused.
  options.size = size;
  options.output = output;
  return I(Opus_InitEx(&options));
}
// Opus_Render of `frames` into a buffer of the calling thread's.
std::string RenderFrames(int32_t frames) {
  // Room for the largest legal request: two floats, left and right, per frame. It is thread-local
  // because the refusal rows run on 8 threads at once, and reusing it saves an allocation per
  // call. The row with one frame more than the maximum depends on the library refusing before it
  // writes, as the buffer has no space for it.
  thread_local std::vector<float> buffer(2 * TAVRINE_MAX_RENDER_FRAMES);
  return I(Opus_Render(buffer.data(), frames));
}
// What the device calls say where no device is opened.
constexpr char kNoDevice[] = "no device is opened with this output";
// Registered by rows that expect a refusal, because the offline library opens no device.
void IgnoreOutput(int32_t, const char*, void*) {}
// A device name one unit over the limit, NUL-terminated.
const TavrineChar16* LongDeviceName() {
  // 1024 units are the limit named in the expected error, so 1025 is the shortest name beyond it.
  // The string is static so that the returned pointer stays valid after this function ends.
  static const std::u16string name(1025, u'x');
  // char16_t and TavrineChar16 are treated as the same 16-bit units; the cast changes the pointer
  // type and copies nothing. c_str() supplies the terminating NUL that the API looks for.
  return reinterpret_cast<const TavrineChar16*>(name.c_str());
}
std::string NonNegative(int64_t v) {
  // How far the output has advanced depends on what was rendered while the objects were made, so a
  // table can state only that there is a frame. -1, the answer with the library down, stays
  // visible as a number.
  return v >= 0 ? "frame" : I(v);
}

// ---- The library up: one case or more for each entry point -----------------------------------

const std::vector<Case>& LiveCases() {
  // Static because Param and the race keep pointers to its rows, and a rebuilt or growing vector
  // would leave them dangling. Building it runs none of the calls, as the rows hold functions.
  // Rows are independent: each test gets its own Env and a finalized library afterwards, so one
  // row may destroy or exhaust what another uses.
  static const std::vector<Case> cases = {
      // Library as a whole.
      {"Init_SecondInitFails", "Opus_InternalInit", CALL(I(Opus_InternalInit())), "0", "already initialised"},
      {"InitEx_SecondInitFails", "Opus_InitEx", CALL(I(Opus_InitEx(nullptr))), "0", "already initialised"},
      {"InitEx_BadSize", "Opus_InitEx", CALL(InitWith(3, TAVRINE_OUTPUT_OFFLINE)), "0",
       "is not a size of OpusInitOptions"},
      // Offline: one thread renders at a time, so not from 8 at once (there: "in progress").
      {"Render_Fine", "Opus_Render", CALL(RenderFrames(480)), "1", "", kDirect | kInCallback},
      {"Render_OneFrame", "Opus_Render", CALL(RenderFrames(1)), "1", "", kDirect | kInCallback},
      {"Render_NullBuffer", "Opus_Render", CALL(I(Opus_Render(nullptr, 480))), "0", "null buffer"},
      {"Render_ZeroFrames", "Opus_Render", CALL(RenderFrames(0)), "0", "out of range"},
      {"Render_NegativeFrames", "Opus_Render", CALL(RenderFrames(-480)), "0", "out of range"},
      {"Render_TooManyFrames", "Opus_Render", CALL(RenderFrames(TAVRINE_MAX_RENDER_FRAMES + 1)), "0",
       "out of range"},
      {"OutputFrame_Fine", "Opus_GetOutputFrame", CALL(NonNegative(Opus_GetOutputFrame())), "frame", ""},
      // Devices: the table's library renders offline, where every device call is refused.
      {"DeviceCount_Offline", "Opus_GetOutputDeviceCount", CALL(I(Opus_GetOutputDeviceCount())), "-1",
       kNoDevice},
      {"DeviceName_Offline", "Opus_GetOutputDeviceName", CALL(W(Opus_GetOutputDeviceName(0))), "null",
       kNoDevice},
      {"DeviceName_NegativeOffline", "Opus_GetOutputDeviceName", CALL(W(Opus_GetOutputDeviceName(-1))),
       "null", kNoDevice},
      {"SetDevice_DefaultOffline", "Opus_SetOutputDevice", CALL(I(Opus_SetOutputDevice(nullptr))), "0",
       kNoDevice},
      {"SetDevice_UnknownOffline", "Opus_SetOutputDevice", CALL(I(Opus_SetOutputDevice(u"no such device"))),
       "0", kNoDevice},
      {"SetDevice_Empty", "Opus_SetOutputDevice", CALL(I(Opus_SetOutputDevice(u""))), "0", "name is empty"},
      {"SetDevice_LongName", "Opus_SetOutputDevice", CALL(I(Opus_SetOutputDevice(LongDeviceName()))), "0",
       "longer than 1024"},
      {"GetDevice_Offline", "Opus_GetOutputDevice", CALL(W(Opus_GetOutputDevice())), "null", kNoDevice},
      {"OutputCallback_Offline", "Opus_SetOutputCallback",
       CALL(I(Opus_SetOutputCallback(IgnoreOutput, nullptr))), "0", kNoDevice},
      {"Finalize_Succeeds", "Opus_FinalizeAll", CALL((Opus_FinalizeAll(), V())), "void", "", kDirect, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_Create(), nullptr); EXPECT_EQ(LibraryContext::Current(), nullptr))},
      {"Finalize_FromCallbackIsRefused", "Opus_FinalizeAll", CALL((Opus_FinalizeAll(), V())), "void",
       "callback", kInCallback, nullptr,
       STEP(EXPECT_NE(LibraryContext::Current(), nullptr);
            EXPECT_EQ(OpusPlayer_GetTotalMs(e.player), 5000) << Opus_GetLastError())},
      {"Version", "Opus_GetVersionString", CALL(W(Opus_GetVersionString())), "1.0.0", ""},
      {"BuildInfo", "Opus_GetBuildInfo", CALL(P(Opus_GetBuildInfo())), "ptr", ""},
      {"LastError_ReadingKeepsTheText", "Opus_GetLastError",
       CALL((OpusPlayer_Play(nullptr),
             std::string(Opus_GetLastError()) == Opus_GetLastError() &&
                     std::string(Opus_GetLastError()).rfind("OpusPlayer_Play: ", 0) == 0
                 ? "kept"
                 : "changed")),
       "kept", "*"},
      {"DebugSimd", "Opus_DebugSimd", CALL(P(Opus_DebugSimd())), "ptr", ""},
      {"DebugDumpAll", "Opus_DebugDumpAll",
       CALL(std::string(Opus_DebugDumpAll()).find("crossfade") != std::string::npos ? "dump" : "no dump"),
       "dump", ""},

      // Sources.
      {"SrcFile_Fine", "OpusSource_CreateFromFile",
       CALL(P(OpusSource_CreateFromFile(e.paths.stereo.c_str(), 0))), "ptr", ""},
      {"SrcFile_AsyncAndDecoded", "OpusSource_CreateFromFile",
       CALL(P(OpusSource_CreateFromFile(e.paths.ping.c_str(), TAVRINE_SOURCE_ASYNC | TAVRINE_SOURCE_DECODE))),
       "ptr", ""},
      {"SrcFile_NullPath", "OpusSource_CreateFromFile", CALL(P(OpusSource_CreateFromFile(nullptr, 0))),
       "null", kNull},
      {"SrcFile_EmptyPath", "OpusSource_CreateFromFile", CALL(P(OpusSource_CreateFromFile(u"", 0))), "null",
       "empty path"},
      {"SrcFile_Missing", "OpusSource_CreateFromFile",
       CALL(P(OpusSource_CreateFromFile(e.paths.missing.c_str(), 0))), "null", kMissing},
      {"SrcFile_Fifo", "OpusSource_CreateFromFile",
       CALL(P(OpusSource_CreateFromFile(e.paths.fifo.c_str(), 0))), "null", kNotRegular},
      {"SrcFile_UnknownFlags", "OpusSource_CreateFromFile",
       CALL(P(OpusSource_CreateFromFile(e.paths.stereo.c_str(), 4u))), "null", "unknown flags 4"},
      {"SrcFileUtf8_Fine", "OpusSource_CreateFromFileUtf8",
       CALL(P(OpusSource_CreateFromFileUtf8(e.paths.stereoUtf8.c_str(), 0))), "ptr", ""},
      {"SrcFileUtf8_Null", "OpusSource_CreateFromFileUtf8",
       CALL(P(OpusSource_CreateFromFileUtf8(nullptr, 0))), "null", kNull},
      {"SrcFileUtf8_Directory", "OpusSource_CreateFromFileUtf8",
       CALL(P(OpusSource_CreateFromFileUtf8(e.paths.directoryUtf8.c_str(), 0))), "null", kNotRegular},
      {"SrcFileUtf8_AllFlagBits", "OpusSource_CreateFromFileUtf8",
       CALL(P(OpusSource_CreateFromFileUtf8(e.paths.stereoUtf8.c_str(), UINT32_MAX))), "null",
       "unknown flags"},
      {"SrcMemory_Fine", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.stereoBytes.data(),
                                          static_cast<int64_t>(e.paths.stereoBytes.size()), 0))),
       "ptr", ""},
      {"SrcMemory_NullData", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(nullptr, 100, 0))), "null", "null data"},
      {"SrcMemory_ZeroBytes", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.stereoBytes.data(), 0, 0))), "null", "zero bytes"},
      {"SrcMemory_Int64Min", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.stereoBytes.data(), INT64_MIN, 0))), "null",
       "negative size"},
      {"SrcMemory_Int64Max", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.stereoBytes.data(), INT64_MAX, 0))), "null", kTooLarge},
      {"SrcMemory_NotOpus", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.notOpusBytes.data(),
                                          static_cast<int64_t>(e.paths.notOpusBytes.size()), 0))),
       "null", kNotOpus},
      {"SrcIo_Fine", "OpusSource_CreateFromIo", CALL(IoSource(kMemoryIo, e.paths.stereoBytes)), "ptr closed",
       ""},
      {"SrcIo_NullCallbacks", "OpusSource_CreateFromIo",
       CALL(P(OpusSource_CreateFromIo(nullptr, nullptr, 0))), "null", "null IO callbacks"},
      {"SrcIo_NoRead", "OpusSource_CreateFromIo", CALL(IoSource(kNoReadIo, e.paths.stereoBytes)),
       "null closed", "no read function"},
      {"SrcIo_ReadFails", "OpusSource_CreateFromIo", CALL(IoSource(kFailingIo, e.paths.stereoBytes)),
       "null closed", "the read callback failed"},
      {"SrcIo_NotOpus", "OpusSource_CreateFromIo", CALL(IoSource(kMemoryIo, e.paths.notOpusBytes)),
       "null closed", kNotOpus},
      {"SrcDestroy_Live", "OpusSource_Destroy", CALL((OpusSource_Destroy(e.source), V())), "void", "",
       kDirect | kInCallback, nullptr,
       STEP(EXPECT_EQ(OpusSource_GetState(e.source), -1);
            EXPECT_EQ(OpusPlayer_LoadSource(e.empty, e.source), 0))},
      {"SrcDestroy_Null", "OpusSource_Destroy", CALL((OpusSource_Destroy(nullptr), V())), "void", kNull},
      {"SrcDestroy_Destroyed", "OpusSource_Destroy", CALL((OpusSource_Destroy(e.staleSource), V())), "void",
       kStale},
      {"SrcDestroy_FromBeforeReinit", "OpusSource_Destroy", CALL((OpusSource_Destroy(e.oldSource), V())),
       "void", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusSource_GetState(e.source), 1) << "the old handle named the new source")},
      {"SrcDestroy_PlayerHandle", "OpusSource_Destroy", CALL((OpusSource_Destroy(AsSource(e.player)), V())),
       "void", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.player), 5000) << Opus_GetLastError())},
      {"SrcState_Ready", "OpusSource_GetState", CALL(I(OpusSource_GetState(e.source))), "1", ""},
      {"SrcState_Null", "OpusSource_GetState", CALL(I(OpusSource_GetState(nullptr))), "-1", kNull},
      {"SrcState_Destroyed", "OpusSource_GetState", CALL(I(OpusSource_GetState(e.staleSource))), "-1",
       kStale},
      {"SrcState_CrossfadeHandle", "OpusSource_GetState",
       CALL(I(OpusSource_GetState(reinterpret_cast<::OpusSource*>(e.cf)))), "-1", kStale},
      {"SrcError_ReadyIsEmpty", "OpusSource_GetError", CALL(T(OpusSource_GetError(e.source))), "", ""},
      {"SrcError_Null", "OpusSource_GetError", CALL(T(OpusSource_GetError(nullptr))), "null", kNull},
      {"SrcError_FromBeforeReinit", "OpusSource_GetError", CALL(T(OpusSource_GetError(e.oldSource))), "null",
       kStale},
      {"SrcTotal_Fine", "OpusSource_GetTotalSamples", CALL(I(OpusSource_GetTotalSamples(e.source))), "240000",
       ""},
      {"SrcTotal_Destroyed", "OpusSource_GetTotalSamples", CALL(I(OpusSource_GetTotalSamples(e.staleSource))),
       "0", kStale},
      {"SrcTag_AnyCase", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(e.source, "tItLe"))),
       fixtures::kStereoToneTitle, ""},
      {"SrcTag_AbsentIsNullAndNoFailure", "OpusSource_GetTag",
       CALL(W(OpusSource_GetTag(e.source, "LOOPSTART"))), "null", ""},
      {"SrcTag_NullKey", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(e.source, nullptr))), "null",
       "the key is null"},
      {"SrcTag_KeyWithEquals", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(e.source, "TITLE="))), "null",
       "the key holds a byte"},
      {"SrcTag_Null", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(nullptr, "TITLE"))), "null", kNull},
      {"SrcTag_FromBeforeReinit", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(e.oldSource, "TITLE"))),
       "null", kStale},
      {"SourceCallback_Set", "Opus_SetSourceCallback", CALL(I(Opus_SetSourceCallback(IgnoreLoaded, &e))), "1",
       ""},
      {"SourceCallback_Cleared", "Opus_SetSourceCallback", CALL(I(Opus_SetSourceCallback(nullptr, nullptr))),
       "1", ""},

      // Player: create and destroy.
      {"Create", "OpusPlayer_Create", CALL(P(OpusPlayer_Create())), "ptr", ""},
      {"Destroy_Live", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(e.player), V())), "void", "",
       kDirect | kInCallback, nullptr, STEP(EXPECT_EQ(OpusPlayer_Play(e.player), 0))},
      {"Destroy_Null", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(nullptr), V())), "void", kNull},
      {"Destroy_Destroyed", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(e.stale), V())), "void", kStale},
      {"Destroy_FromBeforeReinit", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(e.oldPlayer), V())), "void",
       kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.player), 5000) << Opus_GetLastError())},
      {"Destroy_CrossfadeHandle", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(AsPlayer(e.cf)), V())),
       "void", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1) << Opus_GetLastError())},
      {"Destroy_Garbage", "OpusPlayer_Destroy",
       CALL(EachGarbagePlayer("OpusPlayer_Destroy", [](OpusPlayer* g) { OpusPlayer_Destroy(g); })), "refused",
       "*"},

      // Player: files.
      {"Load_Fine", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.empty, e.paths.tagged.c_str()))), "1",
       ""},
      {"Load_NullPath", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, nullptr))), "0", kNull},
      {"Load_EmptyPath", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, u""))), "0",
       "empty path"},
      {"Load_Missing", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, e.paths.missing.c_str()))),
       "0", kMissing},
      {"Load_NotOpus", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, e.paths.notOpus.c_str()))),
       "0", kNotOpus},
      {"Load_EmptyFile", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(e.player, e.paths.emptyFile.c_str()))), "0", kAnyCause},
      {"Load_Directory", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(e.player, e.paths.directory.c_str()))), "0", kNotRegular},
      {"Load_Fifo", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, e.paths.fifo.c_str()))), "0",
       kNotRegular},
      {"Load_CharacterDevice", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(e.player, e.paths.device.c_str()))), "0", kNotRegular},
      {"Load_TooLarge", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(e.player, e.paths.tooLarge.c_str()))), "0", kTooLarge, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.player), 5000) << "a refused file leaves the loaded one")},
      {"Load_NullHandle", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(nullptr, e.paths.stereo.c_str()))), "0", kNull},
      {"Load_Destroyed", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.stale, e.paths.stereo.c_str()))),
       "0", kStale},
      {"Load_CrossfadeHandle", "OpusPlayer_LoadFile",
       CALL(I(OpusPlayer_LoadFile(AsPlayer(e.idle), e.paths.stereo.c_str()))), "0", kStale},

      {"LoadSource_Fine", "OpusPlayer_LoadSource", CALL(I(OpusPlayer_LoadSource(e.empty, e.source))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.empty), 5000) << Opus_GetLastError())},
      {"LoadSource_NullSource", "OpusPlayer_LoadSource", CALL(I(OpusPlayer_LoadSource(e.player, nullptr))),
       "0", kNull},
      {"LoadSource_DestroyedSource", "OpusPlayer_LoadSource",
       CALL(I(OpusPlayer_LoadSource(e.empty, e.staleSource))), "0", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.empty), 0) << "a refused source loads nothing")},
      {"LoadSource_SourceFromBeforeReinit", "OpusPlayer_LoadSource",
       CALL(I(OpusPlayer_LoadSource(e.player, e.oldSource))), "0", kStale},
      {"LoadSource_PlayerAsSource", "OpusPlayer_LoadSource",
       CALL(I(OpusPlayer_LoadSource(e.empty, AsSource(e.player)))), "0", kStale},
      {"LoadSource_NullPlayer", "OpusPlayer_LoadSource", CALL(I(OpusPlayer_LoadSource(nullptr, e.source))),
       "0", kNull},
      {"LoadSource_DestroyedPlayer", "OpusPlayer_LoadSource",
       CALL(I(OpusPlayer_LoadSource(e.stale, e.source))), "0", kStale},

      // Player: transport.
      {"Play_Fine", "OpusPlayer_Play", CALL(I(OpusPlayer_Play(e.player))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1))},
      {"Play_NoFile", "OpusPlayer_Play", CALL(I(OpusPlayer_Play(e.empty))), "0", kNoFile},
      {"Play_Null", "OpusPlayer_Play", CALL(I(OpusPlayer_Play(nullptr))), "0", kNull},
      {"Play_FromBeforeReinit", "OpusPlayer_Play", CALL(I(OpusPlayer_Play(e.oldPlayer))), "0", kStale,
       kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 0) << "the old handle named the new player")},
      {"Play_Garbage", "OpusPlayer_Play",
       CALL(EachGarbagePlayer("OpusPlayer_Play", [](OpusPlayer* g) { OpusPlayer_Play(g); })), "refused", "*"},
      {"Stop_Fine", "OpusPlayer_Stop", CALL(I(OpusPlayer_Stop(e.player))), "1", ""},
      {"Stop_NoFile", "OpusPlayer_Stop", CALL(I(OpusPlayer_Stop(e.empty))), "0", kNoFile},
      {"Stop_Destroyed", "OpusPlayer_Stop", CALL(I(OpusPlayer_Stop(e.stale))), "0", kStale},
      {"PlayAt_FirstFrame", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.player, 0))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1))},
      {"PlayAt_Int64MaxWaits", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.player, INT64_MAX))), "1", "",
       kEveryMode, nullptr,
       STEP(Render(4 * kPeriod); EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1);
            EXPECT_EQ(OpusPlayer_GetPositionSamples(e.player), 0) << "heard before its frame")},
      {"PlayAt_Minus1", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.player, -1))), "0",
       "the output frame -1 is negative", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 0) << "a refused start started")},
      {"PlayAt_Int64Min", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.player, INT64_MIN))), "0",
       "is negative"},
      {"PlayAt_NoFile", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.empty, 0))), "0", kNoFile},
      {"PlayAt_Null", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(nullptr, 0))), "0", kNull},
      {"PlayAt_NullAndNegative", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(nullptr, -1))), "0", kNull},
      {"PlayAt_Destroyed", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.stale, 0))), "0", kStale},
      {"PlayAt_FromBeforeReinit", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.oldPlayer, 0))), "0",
       kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 0) << "the old handle named the new player")},
      {"PlayAt_CrossfadeHandle", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(AsPlayer(e.cf), 0))), "0",
       kStale},
      {"PlayAt_Garbage", "OpusPlayer_PlayAt",
       CALL(EachGarbagePlayer("OpusPlayer_PlayAt", [](OpusPlayer* g) { OpusPlayer_PlayAt(g, 0); })),
       "refused", "*"},
      {"StopAt_FirstFrame", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.player, 0))), "1", "", kEveryMode,
       STEP(ASSERT_EQ(OpusPlayer_Play(e.player), 1)),
       STEP(Render(4 * kPeriod); EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 0))},
      {"StopAt_Int64MaxWaits", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.player, INT64_MAX))), "1", "",
       kEveryMode, STEP(ASSERT_EQ(OpusPlayer_Play(e.player), 1)),
       STEP(Render(4 * kPeriod); EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1))},
      {"StopAt_Minus1", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.player, -1))), "0",
       "the output frame -1 is negative", kEveryMode, STEP(ASSERT_EQ(OpusPlayer_Play(e.player), 1)),
       STEP(Render(4 * kPeriod); EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1) << "a refused stop stopped")},
      {"StopAt_NoFile", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.empty, 0))), "0", kNoFile},
      {"StopAt_Null", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(nullptr, 0))), "0", kNull},
      {"StopAt_Destroyed", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.stale, 0))), "0", kStale},
      {"StopAt_FromBeforeReinit", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.oldPlayer, 0))), "0",
       kStale, kEveryMode, STEP(ASSERT_EQ(OpusPlayer_Play(e.player), 1)),
       STEP(Render(4 * kPeriod);
            EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1) << "the old handle stopped it")},
      {"Pause_Fine", "OpusPlayer_Pause", CALL(I(OpusPlayer_Pause(e.player, 1))), "1", ""},
      {"Pause_AnyNonzeroPauses", "OpusPlayer_Pause", CALL(I(OpusPlayer_Pause(e.player, INT_MIN))), "1", "",
       kEveryMode, STEP(OpusPlayer_Play(e.player)), STEP(EXPECT_EQ(OpusPlayer_IsPaused(e.player), 1))},
      {"Pause_Null", "OpusPlayer_Pause", CALL(I(OpusPlayer_Pause(nullptr, 1))), "0", kNull},
      {"SetLoop_Fine", "OpusPlayer_SetLoop", CALL(I(OpusPlayer_SetLoop(e.player, 7))), "1", ""},
      {"SetLoop_Destroyed", "OpusPlayer_SetLoop", CALL(I(OpusPlayer_SetLoop(e.stale, 1))), "0", kStale},
      {"Seek_Fine", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, 1234))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusPlayer_GetPositionMs(e.player), 1234))},
      {"Seek_NegativeGoesTo0", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, -5000))), "1", "",
       kEveryMode, STEP(OpusPlayer_SeekMs(e.player, 2000)),
       STEP(EXPECT_EQ(OpusPlayer_GetPositionMs(e.player), 0))},
      {"Seek_Int64MinGoesTo0", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, INT64_MIN))), "1", "",
       kEveryMode, STEP(OpusPlayer_SeekMs(e.player, 2000)),
       STEP(EXPECT_EQ(OpusPlayer_GetPositionMs(e.player), 0))},
      {"Seek_PastTheEndGoesToTheEnd", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, 99000))), "1",
       "", kEveryMode, nullptr, STEP(EXPECT_EQ(OpusPlayer_GetPositionMs(e.player), 5000))},
      {"Seek_Int64MaxGoesToTheEnd", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, INT64_MAX))), "1",
       "", kEveryMode, nullptr, STEP(EXPECT_EQ(OpusPlayer_GetPositionMs(e.player), 5000))},
      {"Seek_NoFile", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.empty, 10))), "0", kNoFile},
      {"Seek_Null", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(nullptr, 10))), "0", kNull},
      {"SeekSamples_Fine", "OpusPlayer_SeekSamples", CALL(I(OpusPlayer_SeekSamples(e.player, 12345))), "1",
       "", kEveryMode, nullptr, STEP(EXPECT_EQ(OpusPlayer_GetPositionSamples(e.player), 12345))},
      {"SeekSamples_Int64MinGoesTo0", "OpusPlayer_SeekSamples",
       CALL(I(OpusPlayer_SeekSamples(e.player, INT64_MIN))), "1", "", kEveryMode,
       STEP(OpusPlayer_SeekMs(e.player, 2000)), STEP(EXPECT_EQ(OpusPlayer_GetPositionSamples(e.player), 0))},
      {"SeekSamples_Int64MaxGoesToTheEnd", "OpusPlayer_SeekSamples",
       CALL(I(OpusPlayer_SeekSamples(e.player, INT64_MAX))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetPositionSamples(e.player), 240000))},
      {"SeekSamples_NoFile", "OpusPlayer_SeekSamples", CALL(I(OpusPlayer_SeekSamples(e.empty, 10))), "0",
       kNoFile},
      {"SeekSamples_Null", "OpusPlayer_SeekSamples", CALL(I(OpusPlayer_SeekSamples(nullptr, 10))), "0",
       kNull},

      // Player: getters.
      {"Position_Fine", "OpusPlayer_GetPositionMs", CALL(I(OpusPlayer_GetPositionMs(e.player))), "0", ""},
      {"Position_NoFile", "OpusPlayer_GetPositionMs", CALL(I(OpusPlayer_GetPositionMs(e.empty))), "0",
       kNoFile},
      {"Position_Destroyed", "OpusPlayer_GetPositionMs", CALL(I(OpusPlayer_GetPositionMs(e.stale))), "0",
       kStale},
      {"PositionSamples_Fine", "OpusPlayer_GetPositionSamples",
       CALL(I(OpusPlayer_GetPositionSamples(e.player))), "0", ""},
      {"PositionSamples_NoFile", "OpusPlayer_GetPositionSamples",
       CALL(I(OpusPlayer_GetPositionSamples(e.empty))), "0", kNoFile},
      {"PositionSamples_CrossfadeHandle", "OpusPlayer_GetPositionSamples",
       CALL(I(OpusPlayer_GetPositionSamples(AsPlayer(e.cf)))), "0", kStale},
      {"TotalMs_Fine", "OpusPlayer_GetTotalMs", CALL(I(OpusPlayer_GetTotalMs(e.player))), "5000", ""},
      {"TotalMs_FromBeforeReinit", "OpusPlayer_GetTotalMs", CALL(I(OpusPlayer_GetTotalMs(e.oldPlayer))), "0",
       kStale},
      {"TotalSamples_Fine", "OpusPlayer_GetTotalSamples", CALL(I(OpusPlayer_GetTotalSamples(e.player))),
       "240000", ""},
      {"TotalSamples_Null", "OpusPlayer_GetTotalSamples", CALL(I(OpusPlayer_GetTotalSamples(nullptr))), "0",
       kNull},
      {"SampleRate_Fine", "OpusPlayer_GetSampleRate", CALL(I(OpusPlayer_GetSampleRate(e.player))), "48000",
       ""},
      {"SampleRate_Destroyed", "OpusPlayer_GetSampleRate", CALL(I(OpusPlayer_GetSampleRate(e.stale))), "0",
       kStale},
      {"Channels_Fine", "OpusPlayer_GetChannels", CALL(I(OpusPlayer_GetChannels(e.player))), "2", ""},
      {"Channels_CrossfadeHandle", "OpusPlayer_GetChannels", CALL(I(OpusPlayer_GetChannels(AsPlayer(e.cf)))),
       "0", kStale},
      {"Bitrate_Fine", "OpusPlayer_GetBitrate", CALL(Positive(OpusPlayer_GetBitrate(e.player))), "positive",
       ""},
      {"Bitrate_Null", "OpusPlayer_GetBitrate", CALL(I(OpusPlayer_GetBitrate(nullptr))), "0", kNull},
      {"IsPlaying_Fine", "OpusPlayer_IsPlaying", CALL(I(OpusPlayer_IsPlaying(e.player))), "0", ""},
      {"IsPlaying_Destroyed", "OpusPlayer_IsPlaying", CALL(I(OpusPlayer_IsPlaying(e.stale))), "0", kStale},
      {"IsPaused_Fine", "OpusPlayer_IsPaused", CALL(I(OpusPlayer_IsPaused(e.player))), "0", ""},
      {"IsPaused_Null", "OpusPlayer_IsPaused", CALL(I(OpusPlayer_IsPaused(nullptr))), "0", kNull},
      {"IsMuted_Fine", "OpusPlayer_IsMuted", CALL(I(OpusPlayer_IsMuted(e.player))), "0", ""},
      {"IsMuted_FromBeforeReinit", "OpusPlayer_IsMuted", CALL(I(OpusPlayer_IsMuted(e.oldPlayer))), "0",
       kStale},

      // Player: gains.
      {"Volume_Fine", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, 0.25f))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 0.25f))},
      {"Volume_NaNRefused", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, kNaN))), "0",
       "the volume is not a number (ignored)", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 1.0f))},
      {"Volume_PlusInfinityClamps", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, kInf))),
       "1", "", kEveryMode, STEP(OpusPlayer_SetVolume(e.player, 0.5f)),
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 1.0f))},
      {"Volume_MinusInfinityClamps", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, -kInf))),
       "1", "", kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 0.0f))},
      {"Volume_NegativeClamps", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, -0.5f))), "1",
       "", kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 0.0f))},
      {"Volume_HugeClamps", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, 1e30f))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetVolume(e.player), 1.0f))},
      {"Volume_WithoutAFile", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.empty, 0.5f))), "1", ""},
      {"Volume_Null", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(nullptr, 0.5f))), "0", kNull},
      {"GetVolume_Fine", "OpusPlayer_GetVolume", CALL(F(OpusPlayer_GetVolume(e.player))), "1", ""},
      {"GetVolume_Destroyed", "OpusPlayer_GetVolume", CALL(F(OpusPlayer_GetVolume(e.stale))), "0", kStale},
      {"Mute_Fine", "OpusPlayer_SetMute", CALL(I(OpusPlayer_SetMute(e.player, 1))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusPlayer_IsMuted(e.player), 1))},
      {"Mute_Null", "OpusPlayer_SetMute", CALL(I(OpusPlayer_SetMute(nullptr, 1))), "0", kNull},
      {"FadeIn_Fine", "OpusPlayer_StartFadeIn", CALL(I(OpusPlayer_StartFadeIn(e.player, 500))), "1", ""},
      {"FadeIn_ZeroIsAtOnce", "OpusPlayer_StartFadeIn", CALL(I(OpusPlayer_StartFadeIn(e.player, 0))), "1",
       ""},
      {"FadeIn_NegativeIsAtOnce", "OpusPlayer_StartFadeIn",
       CALL(I(OpusPlayer_StartFadeIn(e.player, INT_MIN))), "1", ""},
      {"FadeIn_Huge", "OpusPlayer_StartFadeIn", CALL(I(OpusPlayer_StartFadeIn(e.player, INT_MAX))), "1", ""},
      {"FadeIn_NoFile", "OpusPlayer_StartFadeIn", CALL(I(OpusPlayer_StartFadeIn(e.empty, 10))), "0", kNoFile},
      {"FadeOut_Fine", "OpusPlayer_StartFadeOut", CALL(I(OpusPlayer_StartFadeOut(e.player, 500))), "1", ""},
      {"FadeOut_NegativeIsAtOnce", "OpusPlayer_StartFadeOut", CALL(I(OpusPlayer_StartFadeOut(e.player, -1))),
       "1", ""},
      {"FadeOut_Huge", "OpusPlayer_StartFadeOut", CALL(I(OpusPlayer_StartFadeOut(e.player, INT_MAX))), "1",
       ""},
      {"FadeOut_Destroyed", "OpusPlayer_StartFadeOut", CALL(I(OpusPlayer_StartFadeOut(e.stale, 10))), "0",
       kStale},
      {"Pan_Fine", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, -0.25f))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPan(e.player), -0.25f))},
      {"Pan_NaNRefused", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, kNaN))), "0",
       "the pan is not a number (ignored)", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPan(e.player), 0.0f))},
      {"Pan_PlusInfinityClamps", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, kInf))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPan(e.player), 1.0f))},
      {"Pan_MinusInfinityClamps", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, -kInf))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPan(e.player), -1.0f))},
      {"Pan_HugeClamps", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, -3e38f))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPan(e.player), -1.0f))},
      {"Pan_Destroyed", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.stale, 0.0f))), "0", kStale},
      {"GetPan_Fine", "OpusPlayer_GetPan", CALL(F(OpusPlayer_GetPan(e.player))), "0", ""},
      {"GetPan_Null", "OpusPlayer_GetPan", CALL(F(OpusPlayer_GetPan(nullptr))), "0", kNull},

      // Player: rate.
      {"Rate_Fine", "OpusPlayer_SetPlaybackRate", CALL(I(OpusPlayer_SetPlaybackRate(e.player, 1.5f))), "1",
       "", kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 1.5f))},
      {"Rate_NaNRefused", "OpusPlayer_SetPlaybackRate", CALL(I(OpusPlayer_SetPlaybackRate(e.player, kNaN))),
       "0", "the rate is not a number (ignored)", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 1.0f))},
      {"Rate_PlusInfinityClamps", "OpusPlayer_SetPlaybackRate",
       CALL(I(OpusPlayer_SetPlaybackRate(e.player, kInf))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 2.0f))},
      {"Rate_MinusInfinityClamps", "OpusPlayer_SetPlaybackRate",
       CALL(I(OpusPlayer_SetPlaybackRate(e.player, -kInf))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 0.5f))},
      {"Rate_ZeroClamps", "OpusPlayer_SetPlaybackRate", CALL(I(OpusPlayer_SetPlaybackRate(e.player, 0.0f))),
       "1", "", kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 0.5f))},
      {"Rate_NegativeClamps", "OpusPlayer_SetPlaybackRate",
       CALL(I(OpusPlayer_SetPlaybackRate(e.player, -1.0f))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 0.5f))},
      {"Rate_Null", "OpusPlayer_SetPlaybackRate", CALL(I(OpusPlayer_SetPlaybackRate(nullptr, 1.0f))), "0",
       kNull},
      {"RateHQ_Fine", "OpusPlayer_SetPlaybackRateHQ",
       CALL(I(OpusPlayer_SetPlaybackRateHQ(e.player, 0.75f, 1))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 0.75f))},
      {"RateHQ_NaNRefused", "OpusPlayer_SetPlaybackRateHQ",
       CALL(I(OpusPlayer_SetPlaybackRateHQ(e.player, kNaN, 0))), "0", "the rate is not a number (ignored)"},
      {"RateHQ_HugeClamps", "OpusPlayer_SetPlaybackRateHQ",
       CALL(I(OpusPlayer_SetPlaybackRateHQ(e.player, 1e30f, -7))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 2.0f))},
      {"RateHQ_TinyClamps", "OpusPlayer_SetPlaybackRateHQ",
       CALL(I(OpusPlayer_SetPlaybackRateHQ(e.player, 1e-30f, 0))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusPlayer_GetPlaybackRate(e.player), 0.5f))},
      {"RateHQ_Destroyed", "OpusPlayer_SetPlaybackRateHQ",
       CALL(I(OpusPlayer_SetPlaybackRateHQ(e.stale, 1.0f, 0))), "0", kStale},
      {"GetRate_Fine", "OpusPlayer_GetPlaybackRate", CALL(F(OpusPlayer_GetPlaybackRate(e.player))), "1", ""},
      {"GetRate_FromBeforeReinit", "OpusPlayer_GetPlaybackRate",
       CALL(F(OpusPlayer_GetPlaybackRate(e.oldPlayer))), "0", kStale},

      // Player: repeat segment.
      {"Segment_Fine", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 1000, 2000))), "1", ""},
      {"Segment_OneMs", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 1000, 1001))), "1", ""},
      {"Segment_EndBeforeStart", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 2000, 1000))), "0", kAnyCause},
      {"Segment_Empty", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 1000, 1000))), "0", kAnyCause},
      {"Segment_WhollyPastTheEnd", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 6000, 7000))), "0", kAnyCause},
      {"Segment_EndPastTheEndClamps", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, 4000, 99999))), "1", ""},
      {"Segment_NegativeStartClamps", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, -100, 1000))), "1", ""},
      {"Segment_WholeIntRange", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, INT_MIN, INT_MAX))), "1", ""},
      {"Segment_BothNegative", "OpusPlayer_SetRepeatSegment",
       CALL(I(OpusPlayer_SetRepeatSegment(e.player, -2000, -1000))), "0", kAnyCause},
      {"Segment_NoFile", "OpusPlayer_SetRepeatSegment", CALL(I(OpusPlayer_SetRepeatSegment(e.empty, 0, 100))),
       "0", kNoFile},
      {"SegmentSamples_Fine", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.player, 48000, 48001))), "1", ""},
      {"SegmentSamples_Empty", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.player, 48000, 48000))), "0", "empty segment"},
      {"SegmentSamples_WholeInt64Range", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.player, INT64_MIN, INT64_MAX))), "1", ""},
      {"SegmentSamples_WhollyPastTheEnd", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.player, 240000, INT64_MAX))), "0", "empty segment"},
      {"SegmentSamples_NoFile", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.empty, 0, 100))), "0", kNoFile},
      {"ClearSegment_Fine", "OpusPlayer_ClearRepeatSegment", CALL(I(OpusPlayer_ClearRepeatSegment(e.player))),
       "1", "", kEveryMode, STEP(OpusPlayer_SetRepeatSegment(e.player, 0, 100))},
      {"ClearSegment_Destroyed", "OpusPlayer_ClearRepeatSegment",
       CALL(I(OpusPlayer_ClearRepeatSegment(e.stale))), "0", kStale},

      // Player: cue points.
      {"Cue_Fine", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 1000, INT_MIN))), "1",
       ""},
      {"Cue_AtZero", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 0, 1))), "1", ""},
      {"Cue_AtTheEnd", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 5000, 1))), "1", ""},
      {"Cue_Negative", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, -1, 1))), "0",
       "outside"},
      {"Cue_IntMin", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, INT_MIN, 1))), "0",
       "outside"},
      {"Cue_PastTheEnd", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 5001, 1))), "0",
       "outside"},
      {"Cue_IntMax", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, INT_MAX, 1))), "0",
       "outside"},
      {"Cue_257th", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 4000, 256))), "0",
       "too many", kEveryMode,
       STEP(for (int i = 0; i < 256; ++i) ASSERT_EQ(OpusPlayer_AddCuePoint(e.player, i, i), 1))},
      {"Cue_NoFile", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.empty, 0, 1))), "0", kNoFile},
      {"CueSamples_Fine", "OpusPlayer_AddCuePointSamples",
       CALL(I(OpusPlayer_AddCuePointSamples(e.player, 480, 1))), "1", ""},
      {"CueSamples_Negative", "OpusPlayer_AddCuePointSamples",
       CALL(I(OpusPlayer_AddCuePointSamples(e.player, INT64_MIN, 1))), "0", "outside the stream"},
      {"CueSamples_PastTheEnd", "OpusPlayer_AddCuePointSamples",
       CALL(I(OpusPlayer_AddCuePointSamples(e.player, 240001, 1))), "0", "outside the stream"},
      {"CueSamples_Destroyed", "OpusPlayer_AddCuePointSamples",
       CALL(I(OpusPlayer_AddCuePointSamples(e.stale, 0, 1))), "0", kStale},
      {"ClearCues_Fine", "OpusPlayer_ClearCuePoints", CALL(I(OpusPlayer_ClearCuePoints(e.player))), "1", ""},
      {"ClearCues_Null", "OpusPlayer_ClearCuePoints", CALL(I(OpusPlayer_ClearCuePoints(nullptr))), "0",
       kNull},

      // Player: tags.
      {"Title_Fine", "OpusPlayer_GetTitle", CALL(W(OpusPlayer_GetTitle(e.player))),
       fixtures::kStereoToneTitle, ""},
      {"Title_Destroyed", "OpusPlayer_GetTitle", CALL(W(OpusPlayer_GetTitle(e.stale))), "null", kStale},
      {"Artist_AbsentIsNullAndNoFailure", "OpusPlayer_GetArtist", CALL(W(OpusPlayer_GetArtist(e.player))),
       "null", ""},
      {"Artist_Tagged", "OpusPlayer_GetArtist", CALL(W(OpusPlayer_GetArtist(e.empty))),
       fixtures::kTaggedArtist, "", kEveryMode,
       STEP(ASSERT_EQ(OpusPlayer_LoadFile(e.empty, e.paths.tagged.c_str()), 1))},
      {"Artist_Null", "OpusPlayer_GetArtist", CALL(W(OpusPlayer_GetArtist(nullptr))), "null", kNull},
      {"Album_Tagged", "OpusPlayer_GetAlbum", CALL(W(OpusPlayer_GetAlbum(e.empty))), fixtures::kTaggedAlbum,
       "", kEveryMode, STEP(ASSERT_EQ(OpusPlayer_LoadFile(e.empty, e.paths.tagged.c_str()), 1))},
      {"Album_CrossfadeHandle", "OpusPlayer_GetAlbum", CALL(W(OpusPlayer_GetAlbum(AsPlayer(e.cf)))), "null",
       kStale},
      {"CommentCount_Fine", "OpusPlayer_GetCommentCount", CALL(I(OpusPlayer_GetCommentCount(e.player))), "1",
       ""},
      {"CommentCount_Destroyed", "OpusPlayer_GetCommentCount", CALL(I(OpusPlayer_GetCommentCount(e.stale))),
       "0", kStale},
      {"Tag_AnyCase", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.player, "tItLe"))),
       fixtures::kStereoToneTitle, ""},
      {"Tag_AbsentIsNullAndNoFailure", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.player, "LOOPSTART"))),
       "null", ""},
      {"Tag_NullKey", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.player, nullptr))), "null",
       "the key is null"},
      {"Tag_EmptyKey", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.player, ""))), "null",
       "the key is empty"},
      {"Tag_NoFile", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.empty, "TITLE"))), "null", kNoFile},
      {"Tag_Garbage", "OpusPlayer_GetTag",
       CALL(EachGarbagePlayer("OpusPlayer_GetTag", [](OpusPlayer* g) { OpusPlayer_GetTag(g, "TITLE"); })),
       "refused", "*"},
      {"LoopTags_NoneInTheFile", "OpusPlayer_GetLoopTags",
       CALL(I(OpusPlayer_GetLoopTags(e.player, nullptr, nullptr))), "0", "no loop tags"},
      {"LoopTags_Null", "OpusPlayer_GetLoopTags", CALL(I(OpusPlayer_GetLoopTags(nullptr, nullptr, nullptr))),
       "0", kNull},
      {"LoopTags_FromBeforeReinit", "OpusPlayer_GetLoopTags",
       CALL(I(OpusPlayer_GetLoopTags(e.oldPlayer, nullptr, nullptr))), "0", kStale},
      {"ApplyLoopTags_NoneInTheFile", "OpusPlayer_ApplyLoopTags", CALL(I(OpusPlayer_ApplyLoopTags(e.player))),
       "0", "no loop tags"},
      {"ApplyLoopTags_NoFile", "OpusPlayer_ApplyLoopTags", CALL(I(OpusPlayer_ApplyLoopTags(e.empty))), "0",
       kNoFile},
      {"ApplyLoopTags_Destroyed", "OpusPlayer_ApplyLoopTags", CALL(I(OpusPlayer_ApplyLoopTags(e.stale))), "0",
       kStale},

      // Player: callbacks and dump.
      {"SetCallbacks_AllNull", "OpusPlayer_SetCallbacks",
       CALL(I(OpusPlayer_SetCallbacks(e.player, nullptr, nullptr, nullptr, nullptr, nullptr))), "1", ""},
      {"SetCallbacks_Destroyed", "OpusPlayer_SetCallbacks",
       CALL(I(OpusPlayer_SetCallbacks(e.stale, nullptr, nullptr, nullptr, nullptr, nullptr))), "0", kStale},
      {"SetCallbacks_Garbage", "OpusPlayer_SetCallbacks",
       CALL(EachGarbagePlayer(
           "OpusPlayer_SetCallbacks",
           [](OpusPlayer* g) { OpusPlayer_SetCallbacks(g, nullptr, nullptr, nullptr, nullptr, nullptr); })),
       "refused", "*"},
      {"Dump_Fine", "OpusPlayer_DumpState", CALL(P(OpusPlayer_DumpState(e.player))), "ptr", ""},
      {"Dump_NoFile", "OpusPlayer_DumpState", CALL(P(OpusPlayer_DumpState(e.empty))), "ptr", ""},
      {"Dump_Destroyed", "OpusPlayer_DumpState", CALL(P(OpusPlayer_DumpState(e.stale))), "null", kStale},
      {"Dump_FromBeforeReinit", "OpusPlayer_DumpState", CALL(P(OpusPlayer_DumpState(e.oldPlayer))), "null",
       kStale},

      // Crossfade manager.
      {"CfCreate", "OpusCrossfade_Create", CALL(P(OpusCrossfade_Create())), "ptr", ""},
      {"CfDestroy_Live", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(e.cf), V())), "void", "",
       kDirect | kInCallback, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 0))},
      {"CfDestroy_Null", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(nullptr), V())), "void", kNull},
      {"CfDestroy_Destroyed", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(e.staleCf), V())), "void",
       kStale},
      {"CfDestroy_FromBeforeReinit", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(e.oldCf), V())),
       "void", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1) << Opus_GetLastError())},
      {"CfDestroy_PlayerHandle", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(AsCf(e.player)), V())),
       "void", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusPlayer_GetTotalMs(e.player), 5000) << Opus_GetLastError())},
      {"CfDestroy_Garbage", "OpusCrossfade_Destroy", CALL([] {
         // Written out here because EachGarbagePlayer takes players. The lambda captures nothing
         // and is called on the spot, so the row's value is the text it returns.
         for (OpusCrossfade* g : kGarbageCfs) {
           OpusCrossfade_Destroy(g);
           // OpusCrossfade_Destroy returns nothing, so the text it leaves is the evidence of a
           // refusal. The first handle whose refusal does not name the entry point ends the loop
           // and makes the row fail.
           if (std::string(Opus_GetLastError()).rfind("OpusCrossfade_Destroy: ", 0) != 0) return "accepted";
         }
         // A const char* like the other return, which the lambda's deduced type requires; CALL
         // turns it into a std::string.
         return "refused";
       }()),
       "refused", "*"},
      {"CfPlay_Fine", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.idle, e.paths.xfadeB.c_str(), 0))),
       "1", "", kEveryMode, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.idle), 1))},
      {"CfPlay_OtherFlagBitsIgnored", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.idle, e.paths.xfadeB.c_str(), ~int32_t{TAVRINE_PLAY_LOOP_TAGS}))), "1",
       ""},
      {"CfPlay_LoopTagsAskedForAndMissing", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.cf, e.paths.xfadeB.c_str(), TAVRINE_PLAY_LOOP_TAGS))), "0", "no loop tags",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfPlay_NullPath", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.cf, nullptr, 0))), "0", kNull},
      {"CfPlay_Missing", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.cf, e.paths.missing.c_str(), 0))),
       "0", kMissing, kEveryMode, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfPlay_NotOpus", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.cf, e.paths.notOpus.c_str(), 0))),
       "0", kNotOpus},
      {"CfPlay_Directory", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.cf, e.paths.directory.c_str(), 0))), "0", kNotRegular},
      {"CfPlay_Fifo", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.cf, e.paths.fifo.c_str(), 0))), "0",
       kNotRegular},
      {"CfPlay_CharacterDevice", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.cf, e.paths.device.c_str(), 0))), "0", kNotRegular},
      {"CfPlay_TooLarge", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.cf, e.paths.tooLarge.c_str(), 0))), "0", kTooLarge},
      {"CfPlay_Destroyed", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(e.staleCf, e.paths.xfadeB.c_str(), 0))), "0", kStale},
      {"CfPlay_PlayerHandle", "OpusCrossfade_Play",
       CALL(I(OpusCrossfade_Play(AsCf(e.player), e.paths.xfadeB.c_str(), 0))), "0", kStale},
      {"CfTo_Fine", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 1000, 0))), "1", "",
       kDirect | kInCallback, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 1))},
      {"CfTo_ZeroIsAtOnce", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 0, 0))), "1", "",
       kDirect | kInCallback},
      {"CfTo_NegativeIsAtOnce", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), INT_MIN, 0))), "1", "",
       kDirect | kInCallback},
      {"CfTo_Huge", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), INT_MAX, 1))), "1", "",
       kDirect | kInCallback},
      {"CfTo_WhileCrossfading", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeA.c_str(), 500, 0))), "0", kAnyCause, kEveryMode,
       STEP(ASSERT_EQ(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 1000, 0), 1))},
      {"CfTo_NothingPlays", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.idle, e.paths.xfadeB.c_str(), 500, 0))), "0", kAnyCause},
      {"CfTo_Paused", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 500, 0))), "0", kAnyCause, kEveryMode,
       STEP(OpusCrossfade_Pause(e.cf, 1))},
      {"CfTo_Fifo", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.fifo.c_str(), 500, 0))), "0", kNotRegular, kEveryMode,
       nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 0); EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfTo_TooLarge", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.tooLarge.c_str(), 500, 0))), "0", kTooLarge},
      {"CfTo_NullPath", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, nullptr, 500, 0))), "0", kNull},
      {"CfTo_FromBeforeReinit", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.oldCf, e.paths.xfadeB.c_str(), 500, 0))), "0", kStale, kEveryMode,
       nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 0) << "the old handle named the new manager")},
      {"CfPlaySource_Fine", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.idle, e.source, 0))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.idle), 1))},
      {"CfPlaySource_OtherFlagBitsIgnored", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.idle, e.source, ~int32_t{TAVRINE_PLAY_LOOP_TAGS}))), "1", ""},
      {"CfPlaySource_LoopTagsAskedForAndMissing", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.cf, e.source, TAVRINE_PLAY_LOOP_TAGS))), "0", "no loop tags",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfPlaySource_NullSource", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.cf, nullptr, 0))), "0", kNull, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfPlaySource_DestroyedSource", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.idle, e.staleSource, 0))), "0", kStale},
      {"CfPlaySource_DestroyedManager", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(e.staleCf, e.source, 0))), "0", kStale},
      {"CfPlaySource_PlayerHandle", "OpusCrossfade_PlaySource",
       CALL(I(OpusCrossfade_PlaySource(AsCf(e.player), e.source, 0))), "0", kStale},
      {"CfToSource_Fine", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.source, 1000, 0))), "1", "", kDirect | kInCallback,
       nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 1))},
      {"CfToSource_NegativeIsAtOnce", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.source, INT_MIN, 1))), "1", "", kDirect | kInCallback},
      {"CfToSource_NothingPlays", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.idle, e.source, 500, 0))), "0", "nothing is playing"},
      {"CfToSource_WhileCrossfading", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.source, 500, 0))), "0", "already running", kEveryMode,
       STEP(ASSERT_EQ(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 1000, 0), 1))},
      {"CfToSource_LoopTagsAskedForAndMissing", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.source, 500, TAVRINE_PLAY_LOOP_TAGS))), "0",
       "no loop tags", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 0); EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1))},
      {"CfToSource_NullSource", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, nullptr, 500, 0))), "0", kNull},
      {"CfToSource_SourceFromBeforeReinit", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.oldSource, 500, 0))), "0", kStale, kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusCrossfade_IsCrossfading(e.cf), 0))},
      {"CfToSource_FromBeforeReinit", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.oldCf, e.source, 500, 0))), "0", kStale},
      {"CfStop_Fine", "OpusCrossfade_Stop", CALL(I(OpusCrossfade_Stop(e.cf, 100))), "1", ""},
      {"CfStop_NegativeIsTheShortRamp", "OpusCrossfade_Stop", CALL(I(OpusCrossfade_Stop(e.cf, INT_MIN))), "1",
       ""},
      {"CfStop_Huge", "OpusCrossfade_Stop", CALL(I(OpusCrossfade_Stop(e.cf, INT_MAX))), "1", ""},
      {"CfStop_Null", "OpusCrossfade_Stop", CALL(I(OpusCrossfade_Stop(nullptr, 0))), "0", kNull},
      {"CfPause_Fine", "OpusCrossfade_Pause", CALL(I(OpusCrossfade_Pause(e.cf, 1))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 0))},
      {"CfPause_Destroyed", "OpusCrossfade_Pause", CALL(I(OpusCrossfade_Pause(e.staleCf, 1))), "0", kStale},
      {"CfVolume_Fine", "OpusCrossfade_SetVolume", CALL(I(OpusCrossfade_SetVolume(e.cf, 0.5f))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(e.cf), 0.5f))},
      {"CfVolume_NaNRefused", "OpusCrossfade_SetVolume", CALL(I(OpusCrossfade_SetVolume(e.cf, kNaN))), "0",
       "the volume is not a number (ignored)", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(e.cf), 1.0f))},
      {"CfVolume_PlusInfinityClamps", "OpusCrossfade_SetVolume", CALL(I(OpusCrossfade_SetVolume(e.cf, kInf))),
       "1", "", kEveryMode, STEP(OpusCrossfade_SetVolume(e.cf, 0.5f)),
       STEP(EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(e.cf), 1.0f))},
      {"CfVolume_MinusInfinityClamps", "OpusCrossfade_SetVolume",
       CALL(I(OpusCrossfade_SetVolume(e.cf, -kInf))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(e.cf), 0.0f))},
      {"CfVolume_PlayerHandle", "OpusCrossfade_SetVolume",
       CALL(I(OpusCrossfade_SetVolume(AsCf(e.player), 0.5f))), "0", kStale},
      {"CfGetVolume_Fine", "OpusCrossfade_GetVolume", CALL(F(OpusCrossfade_GetVolume(e.cf))), "1", ""},
      {"CfGetVolume_Null", "OpusCrossfade_GetVolume", CALL(F(OpusCrossfade_GetVolume(nullptr))), "0", kNull},
      {"CfIsPlaying_Fine", "OpusCrossfade_IsPlaying", CALL(I(OpusCrossfade_IsPlaying(e.cf))), "1", ""},
      {"CfIsPlaying_Idle", "OpusCrossfade_IsPlaying", CALL(I(OpusCrossfade_IsPlaying(e.idle))), "0", ""},
      {"CfIsPlaying_FromBeforeReinit", "OpusCrossfade_IsPlaying", CALL(I(OpusCrossfade_IsPlaying(e.oldCf))),
       "0", kStale},
      {"CfIsCrossfading_Fine", "OpusCrossfade_IsCrossfading", CALL(I(OpusCrossfade_IsCrossfading(e.cf))), "0",
       ""},
      {"CfIsCrossfading_Destroyed", "OpusCrossfade_IsCrossfading",
       CALL(I(OpusCrossfade_IsCrossfading(e.staleCf))), "0", kStale},
      {"CfPosition_Fine", "OpusCrossfade_GetPositionMs", CALL(Positive(OpusCrossfade_GetPositionMs(e.cf))),
       "positive", ""},
      {"CfPosition_Garbage", "OpusCrossfade_GetPositionMs",
       CALL(I(OpusCrossfade_GetPositionMs(kGarbageCfs[1]))), "0", kStale},

      // Sound-effect pool.
      {"SeInit_AlreadyUp", "OpusSePool_Init", CALL(I(OpusSePool_Init(8))), "0", "already"},
      {"SeInit_AfterPoolFinalize", "OpusSePool_Init", CALL(I(OpusSePool_Init(64))), "1", "",
       kDirect | kInCallback, STEP(OpusSePool_Finalize())},
      {"SeInit_Zero", "OpusSePool_Init", CALL(I(OpusSePool_Init(0))), "0", "range", kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeInit_65", "OpusSePool_Init", CALL(I(OpusSePool_Init(65))), "0", "range", kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeInit_IntMin", "OpusSePool_Init", CALL(I(OpusSePool_Init(INT_MIN))), "0", "range", kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeFinalize", "OpusSePool_Finalize", CALL((OpusSePool_Finalize(), V())), "void", "", kEveryMode,
       nullptr,
       STEP(EXPECT_EQ(OpusSePool_GetActiveCount(), 0); EXPECT_NE(std::string(Opus_GetLastError()), ""))},
      {"SePlay_Fine", "OpusSePool_Play", CALL(SeHandle(OpusSePool_Play(e.paths.ping.c_str(), 0.5f))),
       "handle", ""},
      {"SePlay_NaNRefused", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.ping.c_str(), kNaN))), "-1",
       "the volume is not a number (ignored)"},
      {"SePlay_PlusInfinityClamps", "OpusSePool_Play",
       CALL(SeHandle(OpusSePool_Play(e.paths.ping.c_str(), kInf))), "handle", ""},
      {"SePlay_MinusInfinityClamps", "OpusSePool_Play",
       CALL(SeHandle(OpusSePool_Play(e.paths.ping.c_str(), -kInf))), "handle", ""},
      {"SePlay_NullPath", "OpusSePool_Play", CALL(I(OpusSePool_Play(nullptr, 1.0f))), "-1", kNull},
      {"SePlay_Missing", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.missing.c_str(), 1.0f))), "-1",
       kMissing},
      {"SePlay_NotOpus", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.notOpus.c_str(), 1.0f))), "-1",
       kNotOpus},
      {"SePlay_Directory", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.directory.c_str(), 1.0f))), "-1",
       kNotRegular},
      {"SePlay_Fifo", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.fifo.c_str(), 1.0f))), "-1",
       kNotRegular},
      {"SePlay_CharacterDevice", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.device.c_str(), 1.0f))),
       "-1", kNotRegular},
      {"SePlay_TooLarge", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.tooLarge.c_str(), 1.0f))), "-1",
       kTooLarge},
      {"SePlay_NoPool", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.ping.c_str(), 1.0f))), "-1",
       kNotInit, kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePlaySource_Fine", "OpusSePool_PlaySource",
       CALL(SeHandle(OpusSePool_PlaySource(e.pingSource, 0.5f))), "handle", ""},
      {"SePlaySource_NaNRefused", "OpusSePool_PlaySource", CALL(I(OpusSePool_PlaySource(e.pingSource, kNaN))),
       "-1", "the volume is not a number (ignored)"},
      {"SePlaySource_MinusInfinityClamps", "OpusSePool_PlaySource",
       CALL(SeHandle(OpusSePool_PlaySource(e.pingSource, -kInf))), "handle", ""},
      {"SePlaySource_NullSource", "OpusSePool_PlaySource", CALL(I(OpusSePool_PlaySource(nullptr, 1.0f))),
       "-1", kNull},
      {"SePlaySource_DestroyedSource", "OpusSePool_PlaySource",
       CALL(I(OpusSePool_PlaySource(e.staleSource, 1.0f))), "-1", kStale},
      {"SePlaySource_PlayerHandle", "OpusSePool_PlaySource",
       CALL(I(OpusSePool_PlaySource(AsSource(e.player), 1.0f))), "-1", kStale},
      {"SePlaySource_NoPool", "OpusSePool_PlaySource", CALL(I(OpusSePool_PlaySource(e.pingSource, 1.0f))),
       "-1", kNotInit, kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePlayAt_FirstFrame", "OpusSePool_PlayAt",
       CALL(SeHandle(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, 0))), "handle", ""},
      {"SePlayAt_Int64MaxHoldsAVoice", "OpusSePool_PlayAt",
       CALL(SeHandle(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, INT64_MAX))), "handle", "",
       kDirect | kInCallback, nullptr,
       STEP(Render(40 * kPeriod); EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "the ping played out, the "
                                                                               "scheduled sound waits")},
      {"SePlayAt_Minus1", "OpusSePool_PlayAt", CALL(I(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, -1))),
       "-1", "the output frame -1 is negative", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "a refused play took a voice")},
      {"SePlayAt_Int64Min", "OpusSePool_PlayAt",
       CALL(I(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, INT64_MIN))), "-1", "is negative"},
      {"SePlayAt_ShortParams", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([](OpusSeParams& p) { p.size = offsetof(OpusSeParams, pan); })), "handle", ""},
      {"SePlayAt_ParamsSizeZero", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([](OpusSeParams& p) { p.size = 0; })), "-1",
       "params.size 0 is not a size of OpusSeParams"},
      {"SePlayAt_ParamsSizeInsideAField", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([](OpusSeParams& p) { p.size = offsetof(OpusSeParams, volume) + 2; })), "-1",
       "is not a size of OpusSeParams"},
      {"SePlayAt_ParamsTooLarge", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([](OpusSeParams& p) { p.size = sizeof(OpusSeParams) + 8; })), "-1",
       "is not a size of OpusSeParams"},
      {"SePlayAt_VolumeNaN", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([](OpusSeParams& p) { p.volume = kNaN; })), "-1", "params.volume is not a number"},
      {"SePlayAt_PanNaN", "OpusSePool_PlayAt", CALL(SePlayAtWith([](OpusSeParams& p) { p.pan = kNaN; })),
       "-1", "params.pan is not a number"},
      {"SePlayAt_PitchNaN", "OpusSePool_PlayAt", CALL(SePlayAtWith([](OpusSeParams& p) { p.pitch = kNaN; })),
       "-1", "params.pitch is not a number"},
      {"SePlayAt_OutOfRangeClamps", "OpusSePool_PlayAt", CALL(SePlayAtWith([](OpusSeParams& p) {
         // Values beyond the limits in four fields at once, and still a handle is expected: being
         // out of range is corrected, whereas NaN in one of the float fields is refused by the
         // rows above. The commas chain the assignments into one statement, evaluated from left to
         // right.
         p.volume = kInf, p.pan = -kInf, p.pitch = 100.0f, p.priority = INT32_MIN;
       })),
       "handle", ""},
      {"SePlayAt_DestroyedBus", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([&e](OpusSeParams& p) { p.bus = e.staleBus; })), "-1", "invalid or destroyed bus",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "a refused play took a voice")},
      {"SePlayAt_PlayerAsBus", "OpusSePool_PlayAt",
       CALL(SePlayAtWith([&e](OpusSeParams& p) { p.bus = AsBus(e.player); })), "-1",
       "invalid or destroyed bus"},
      {"SePlayAt_NullPath", "OpusSePool_PlayAt", CALL(I(OpusSePool_PlayAt(nullptr, nullptr, 0))), "-1",
       kNull},
      {"SePlayAt_Missing", "OpusSePool_PlayAt",
       CALL(I(OpusSePool_PlayAt(e.paths.missing.c_str(), nullptr, 0))), "-1", kMissing},
      {"SePlayAt_NoPool", "OpusSePool_PlayAt", CALL(I(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, 0))),
       "-1", kNotInit, kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePlayAt_NoPoolComesFirst", "OpusSePool_PlayAt",
       CALL(I(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, -1))), "-1", kNotInit, kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeStop_Fine", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(e.voice))), "1", "", kDirect | kInCallback},
      {"SeStop_Minus1", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(-1))), "0", kAnyCause},
      {"SeStop_IntMin", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(INT_MIN))), "0", kAnyCause},
      {"SeStop_IntMax", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(INT_MAX))), "0", kAnyCause},
      {"SeStop_NeverIssued", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(12345))), "0", kAnyCause},
      {"SeStop_FromBeforeReinit", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(e.oldVoice))), "0", kAnyCause,
       kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "the old handle stopped a new sound")},
      {"SeStop_NoPool", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(e.voice))), "0", kNotInit, kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeStopAll", "OpusSePool_StopAll", CALL((OpusSePool_StopAll(), V())), "void", "", kEveryMode, nullptr,
       STEP(Render(4 * kPeriod); EXPECT_EQ(OpusSePool_GetActiveCount(), 0))},
      {"SeStopAll_NoPool", "OpusSePool_StopAll", CALL((OpusSePool_StopAll(), V())), "void", "", kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeActive_Fine", "OpusSePool_GetActiveCount", CALL(I(OpusSePool_GetActiveCount())), "1", ""},
      {"SeActive_NoPool", "OpusSePool_GetActiveCount", CALL(I(OpusSePool_GetActiveCount())), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"SeDefaults_Fill", "OpusSePool_DefaultParams", CALL(Defaults()), "defaults", ""},
      {"SeDefaults_Null", "OpusSePool_DefaultParams", CALL((OpusSePool_DefaultParams(nullptr), V())), "void",
       ""},
      {"SeDefaults_NoPool", "OpusSePool_DefaultParams", CALL(Defaults()), "defaults", "", kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SePlayEx_NullParams", "OpusSePool_PlayEx",
       CALL(SeHandle(OpusSePool_PlayEx(e.paths.ping.c_str(), nullptr))), "handle", ""},
      {"SePlayEx_Defaults", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams&) {})), "handle", ""},
      {"SePlayEx_EverythingSet", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e,
                       [&](OpusSeParams& p) {
                         // Moves the fields after `size` away from their defaults together, to
                         // catch a combination that is refused although its parts are allowed. The
                         // bus is the live one from Env, hence the capture by reference.
                         p.volume = 0.5f, p.pan = -0.5f, p.pitch = 1.5f, p.priority = 200,
                         p.flags = TAVRINE_SE_LOOP, p.bus = e.bus;
                       })),
       "handle", ""},
      {"SePlayEx_SizeZero", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = 0; })),
       "-1", "params.size 0 is not a size of OpusSeParams"},
      {"SePlayEx_SizeThree", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = 3; })),
       "-1", "params.size 3 is not a size of OpusSeParams"},
      {"SePlayEx_SizeOnlyItself", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e,
                       [](OpusSeParams& p) {
                         // 4 bytes are the size field itself, so the struct claims to contain
                         // nothing after it. The NaN volume and the invented bus lie beyond that
                         // claim; had the library read either one, the row would get -1 in place
                         // of a handle. This is how an older caller with a shorter struct is meant
                         // to be served.
                         p.size = 4, p.volume = kNaN, p.bus = reinterpret_cast<OpusBus*>(0x1234);  // not read
                       })),
       "handle", ""},
      {"SePlayEx_SizeInsideAField", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = 14; })), "-1",
       "params.size 14 is not a size of OpusSeParams"},
      {"SePlayEx_SizeOneMore", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = sizeof(OpusSeParams) + 1; })), "-1",
       "is not a size of OpusSeParams"},
      {"SePlayEx_SizeMax", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = UINT32_MAX; })), "-1",
       "params.size 4294967295 is not a size"},
      {"SePlayEx_NaNVolume", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [](OpusSeParams& p) { p.volume = kNaN; })), "-1",
       "params.volume is not a number (ignored)"},
      {"SePlayEx_NaNPan", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams& p) { p.pan = kNaN; })),
       "-1", "params.pan is not a number (ignored)"},
      {"SePlayEx_NaNPitch", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams& p) { p.pitch = kNaN; })),
       "-1", "params.pitch is not a number (ignored)"},
      {"SePlayEx_InfinitiesAndHugeClamp", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e,
                       [](OpusSeParams& p) {
                         // Includes the loop flag among 32 set bits, and a handle is still
                         // expected, so unknown flag bits are ignored here. That differs from the
                         // source creation calls, whose rows expect "unknown flags" for bits they
                         // do not know.
                         p.volume = kInf, p.pan = -kInf, p.pitch = kInf, p.priority = INT32_MIN,
                         p.flags = UINT32_MAX;
                       })),
       "handle", ""},
      {"SePlayEx_PriorityHuge", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [](OpusSeParams& p) { p.priority = 1000; })), "handle", ""},
      {"SePlayEx_PlayerAsBus", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [&](OpusSeParams& p) { p.bus = AsBus(e.player); })), "-1",
       "invalid or destroyed bus handle", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusSePool_GetActiveCount(), 1) << "a refused play sounds")},
      {"SePlayEx_CrossfadeAsBus", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [&](OpusSeParams& p) { p.bus = reinterpret_cast<OpusBus*>(e.cf); })), "-1",
       "invalid or destroyed bus handle"},
      {"SePlayEx_DestroyedBus", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [&](OpusSeParams& p) { p.bus = e.staleBus; })), "-1",
       "invalid or destroyed bus handle"},
      {"SePlayEx_BusFromBeforeFinalize", "OpusSePool_PlayEx",
       CALL(PlayPingEx(e, [&](OpusSeParams& p) { p.bus = e.oldBus; })), "-1",
       "invalid or destroyed bus handle"},
      {"SePlayEx_GarbageBus", "OpusSePool_PlayEx",
       CALL(
           PlayPingEx(e, [](OpusSeParams& p) { p.bus = reinterpret_cast<OpusBus*>(0x4200000100000021ull); })),
       "-1", "invalid or destroyed bus handle"},
      {"SePlayEx_NullPath", "OpusSePool_PlayEx", CALL(I(OpusSePool_PlayEx(nullptr, nullptr))), "-1", kNull},
      {"SePlayEx_Missing", "OpusSePool_PlayEx", CALL(I(OpusSePool_PlayEx(e.paths.missing.c_str(), nullptr))),
       "-1", kMissing},
      {"SePlayEx_Fifo", "OpusSePool_PlayEx", CALL(I(OpusSePool_PlayEx(e.paths.fifo.c_str(), nullptr))), "-1",
       kNotRegular},
      {"SePlayEx_NoPool", "OpusSePool_PlayEx", CALL(I(OpusSePool_PlayEx(e.paths.ping.c_str(), nullptr))),
       "-1", kNotInit, kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePlaySourceEx_NullParams", "OpusSePool_PlaySourceEx",
       CALL(SeHandle(OpusSePool_PlaySourceEx(e.pingSource, nullptr))), "handle", ""},
      {"SePlaySourceEx_Loop", "OpusSePool_PlaySourceEx",
       CALL(PlaySourceEx(e.pingSource, [](OpusSeParams& p) { p.flags = TAVRINE_SE_LOOP, p.pitch = 0.5f; })),
       "handle", ""},
      {"SePlaySourceEx_SizeOneMore", "OpusSePool_PlaySourceEx",
       CALL(PlaySourceEx(e.pingSource, [](OpusSeParams& p) { p.size = sizeof(OpusSeParams) + 8; })), "-1",
       "is not a size of OpusSeParams"},
      {"SePlaySourceEx_NaNPan", "OpusSePool_PlaySourceEx",
       CALL(PlaySourceEx(e.pingSource, [](OpusSeParams& p) { p.pan = -kNaN; })), "-1",
       "params.pan is not a number (ignored)"},
      {"SePlaySourceEx_PlayerAsBus", "OpusSePool_PlaySourceEx",
       CALL(PlaySourceEx(e.pingSource, [&](OpusSeParams& p) { p.bus = AsBus(e.player); })), "-1",
       "invalid or destroyed bus handle"},
      {"SePlaySourceEx_NullSource", "OpusSePool_PlaySourceEx",
       CALL(I(OpusSePool_PlaySourceEx(nullptr, nullptr))), "-1", kNull},
      {"SePlaySourceEx_DestroyedSource", "OpusSePool_PlaySourceEx",
       CALL(I(OpusSePool_PlaySourceEx(e.staleSource, nullptr))), "-1", kStale},
      {"SePlaySourceEx_SourceFromBeforeFinalize", "OpusSePool_PlaySourceEx",
       CALL(I(OpusSePool_PlaySourceEx(e.oldSource, nullptr))), "-1", kStale},
      {"SePlaySourceEx_NoPool", "OpusSePool_PlaySourceEx",
       CALL(I(OpusSePool_PlaySourceEx(e.pingSource, nullptr))), "-1", kNotInit, kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeVolume_Fine", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, 0.5f))), "1", ""},
      {"SeVolume_NaNRefused", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, kNaN))), "0",
       "the volume is not a number (ignored)"},
      {"SeVolume_InfinitiesClamp", "OpusSePool_SetVolume",
       CALL(I(OpusSePool_SetVolume(e.voice, kInf) + OpusSePool_SetVolume(e.voice, -kInf))), "2", ""},
      {"SeVolume_Minus1", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(-1, 0.5f))), "0",
       "invalid voice handle -1"},
      {"SeVolume_IntMin", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(INT_MIN, 0.5f))), "0",
       "invalid voice handle"},
      {"SeVolume_NoSuchVoice", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(63, 0.5f))), "0",
       "voice handle 63 names no voice of this pool"},
      {"SeVolume_NeverIssued", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(kNeverIssuedVoice, 0.5f))),
       "0", "not playing"},
      {"SeVolume_FromBeforeReinit", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.oldVoice, 0.5f))),
       "0", "not playing"},
      {"SeVolume_Ended", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, 0.5f))), "0",
       "not playing", kEveryMode, STEP(Render(30 * kPeriod))},
      {"SeVolume_Stopped", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, 0.5f))), "0",
       "not playing", kEveryMode, STEP(ASSERT_EQ(OpusSePool_Stop(e.voice), 1))},
      {"SeVolume_NoPool", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, 0.5f))), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePan_Fine", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.voice, -0.5f))), "1", ""},
      {"SePan_NaNRefused", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.voice, kNaN))), "0",
       "the pan is not a number (ignored)"},
      {"SePan_HugeClamps", "OpusSePool_SetPan",
       CALL(I(OpusSePool_SetPan(e.voice, -3e38f) + OpusSePool_SetPan(e.voice, kInf))), "2", ""},
      {"SePan_Minus1", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(-1, 0.0f))), "0",
       "invalid voice handle -1"},
      {"SePan_FromBeforeReinit", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.oldVoice, 0.0f))), "0",
       "not playing"},
      {"SePan_Ended", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.voice, 0.0f))), "0", "not playing",
       kEveryMode, STEP(Render(30 * kPeriod))},
      {"SePan_NoPool", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.voice, 0.0f))), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePitch_Fine", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(e.voice, 0.75f))), "1", ""},
      {"SePitch_NaNRefused", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(e.voice, kNaN))), "0",
       "the pitch is not a number (ignored)"},
      {"SePitch_OutOfRangeClamps", "OpusSePool_SetPitch",
       CALL(I(OpusSePool_SetPitch(e.voice, 0.0f) + OpusSePool_SetPitch(e.voice, -kInf) +
              OpusSePool_SetPitch(e.voice, 1e30f))),
       "3", ""},
      {"SePitch_IntMax", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(INT_MAX, 2.0f))), "0",
       "names no voice of this pool"},
      {"SePitch_FromBeforeReinit", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(e.oldVoice, 2.0f))), "0",
       "not playing"},
      {"SePitch_NoPool", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(e.voice, 2.0f))), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"SePause_Fine", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, 1))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusSePool_IsPlaying(e.voice), 0) << "paused, it plays")},
      {"SePause_Resume", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, 0))), "1", "", kEveryMode,
       STEP(ASSERT_EQ(OpusSePool_Pause(e.voice, 1), 1)),
       STEP(EXPECT_EQ(OpusSePool_IsPlaying(e.voice), 1) << "resumed, it does not play")},
      {"SePause_AnyNonzeroPauses", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, INT_MIN))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusSePool_IsPlaying(e.voice), 0))},
      {"SePause_Minus1", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(-1, 1))), "0",
       "invalid voice handle -1"},
      {"SePause_Ended", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, 1))), "0", "not playing",
       kEveryMode, STEP(Render(30 * kPeriod))},
      {"SePause_FromBeforeReinit", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.oldVoice, 1))), "0",
       "not playing", kEveryMode, nullptr, STEP(EXPECT_EQ(OpusSePool_IsPlaying(e.voice), 1))},
      {"SePause_NoPool", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, 1))), "0", kNotInit, kEveryMode,
       STEP(OpusSePool_Finalize())},
      {"SeIsPlaying_Fine", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "1", ""},
      {"SeIsPlaying_Paused", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "0", "",
       kEveryMode, STEP(ASSERT_EQ(OpusSePool_Pause(e.voice, 1), 1))},
      {"SeIsPlaying_Ended", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "0", "",
       kEveryMode, STEP(Render(30 * kPeriod))},
      {"SeIsPlaying_Stopped", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "0", "",
       kEveryMode, STEP(ASSERT_EQ(OpusSePool_Stop(e.voice), 1))},
      {"SeIsPlaying_FromBeforeReinit", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.oldVoice))), "0",
       ""},
      {"SeIsPlaying_Minus1", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(-1))), "0",
       "invalid voice handle -1"},
      {"SeIsPlaying_IntMin", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(INT_MIN))), "0",
       "invalid voice handle"},
      {"SeIsPlaying_NoSuchVoice", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(8))), "0",
       "voice handle 8 names no voice of this pool"},
      {"SeIsPlaying_NoPool", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"SeCallback_Set", "OpusSePool_SetCallback", CALL(I(OpusSePool_SetCallback(IgnoreEnded, nullptr))), "1",
       ""},
      {"SeCallback_Null", "OpusSePool_SetCallback", CALL(I(OpusSePool_SetCallback(nullptr, &e))), "1", ""},
      {"SeCallback_NoPool", "OpusSePool_SetCallback", CALL(I(OpusSePool_SetCallback(IgnoreEnded, nullptr))),
       "1", "", kEveryMode, STEP(OpusSePool_Finalize())},

      // Buses and the master.
      {"BusCreate_Fine", "OpusBus_Create", CALL(P(OpusBus_Create())), "ptr", "", kDirect | kInCallback},
      {"BusCreate_33rd", "OpusBus_Create", CALL(P(OpusBus_Create())), "null", "too many buses (32)",
       kEveryMode,
       STEP(for (int i = 0; i < 30; ++i) ASSERT_NE(OpusBus_Create(), nullptr) << Opus_GetLastError()),
       STEP(OpusBus_Destroy(e.bus); EXPECT_NE(OpusBus_Create(), nullptr) << "no room after a destroy")},
      {"BusDestroy_Fine", "OpusBus_Destroy", CALL((OpusBus_Destroy(e.bus2), V())), "void", "",
       kDirect | kInCallback, nullptr, STEP(EXPECT_EQ(OpusBus_SetMute(e.bus2, 1), 0))},
      {"BusDestroy_Twice", "OpusBus_Destroy", CALL((OpusBus_Destroy(e.staleBus), V())), "void", kStale},
      {"BusDestroy_Null", "OpusBus_Destroy", CALL((OpusBus_Destroy(nullptr), V())), "void", kNull},
      {"BusDestroy_PlayerHandle", "OpusBus_Destroy", CALL((OpusBus_Destroy(AsBus(e.player)), V())), "void",
       kStale, kEveryMode, nullptr, STEP(EXPECT_EQ(OpusPlayer_GetVolume(e.player), 1.0f))},
      {"BusDestroy_WhileItsMembersPlay", "OpusBus_Destroy", CALL((OpusBus_Destroy(e.bus2), V())), "void", "",
       kDirect | kInCallback,
       STEP(ASSERT_EQ(OpusPlayer_SetBus(e.player, e.bus2), 1); ASSERT_EQ(OpusBus_SetVolume(e.bus2, 0.0f), 1);
            ASSERT_EQ(OpusCrossfade_SetBus(e.cf, e.bus2), 1); ASSERT_EQ(OpusSePool_SetDefaultBus(e.bus2), 1);
            ASSERT_EQ(OpusPlayer_Play(e.player), 1); Render(4 * kPeriod)),
       STEP(Render(2 * kPeriod); const Stereo s = Render(10 * kPeriod);
            EXPECT_GT(Peak(s, 0, s.frames()), 0.3f) << "the members did not move to the master";
            EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 1); EXPECT_EQ(OpusPlayer_SetBus(e.player, e.bus2), 0))},
      {"BusVolume_Fine", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.bus, 0.5f))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(OpusBus_GetVolume(e.bus), 0.5f))},
      {"BusVolume_NaNRefused", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.bus, kNaN))), "0", kNotANumber,
       kEveryMode, STEP(OpusBus_SetVolume(e.bus, 0.25f)), STEP(EXPECT_EQ(OpusBus_GetVolume(e.bus), 0.25f))},
      {"BusVolume_PlusInfinityClamps", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.bus, kInf))), "1", "",
       kEveryMode, STEP(OpusBus_SetVolume(e.bus, 0.25f)), STEP(EXPECT_EQ(OpusBus_GetVolume(e.bus), 1.0f))},
      {"BusVolume_NegativeClamps", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.bus, -3.0f))), "1", "",
       kEveryMode, nullptr, STEP(EXPECT_EQ(OpusBus_GetVolume(e.bus), 0.0f))},
      {"BusVolume_Null", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(nullptr, 0.5f))), "0", kNull},
      {"BusVolume_Destroyed", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.staleBus, 0.5f))), "0", kStale},
      {"BusVolume_FromBeforeFinalize", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.oldBus, 0.5f))), "0",
       kStale},
      {"BusVolume_PlayerHandle", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(AsBus(e.player), 0.5f))), "0",
       kStale},
      {"BusVolume_Garbage", "OpusBus_SetVolume",
       CALL(I(OpusBus_SetVolume(reinterpret_cast<OpusBus*>(0x4200000100000021ull), 0.5f))), "0", kStale},
      {"BusGetVolume_Fine", "OpusBus_GetVolume", CALL(F(OpusBus_GetVolume(e.bus))), "1", ""},
      {"BusGetVolume_Destroyed", "OpusBus_GetVolume", CALL(F(OpusBus_GetVolume(e.staleBus))), "0", kStale},
      {"BusMute_Fine", "OpusBus_SetMute", CALL(I(OpusBus_SetMute(e.bus, 1))), "1", "", kEveryMode, nullptr,
       STEP(EXPECT_EQ(OpusBus_GetVolume(e.bus), 1.0f) << "mute changed the volume")},
      {"BusMute_Destroyed", "OpusBus_SetMute", CALL(I(OpusBus_SetMute(e.staleBus, 1))), "0", kStale},
      {"BusPause_Fine", "OpusBus_Pause", CALL(I(OpusBus_Pause(e.bus, 1))), "1", ""},
      {"BusPause_CrossfadeHandle", "OpusBus_Pause",
       CALL(I(OpusBus_Pause(reinterpret_cast<OpusBus*>(e.cf), 1))), "0", kStale},
      {"BusStop_Fine", "OpusBus_Stop", CALL(I(OpusBus_Stop(e.bus, 20))), "1", "", kEveryMode,
       STEP(ASSERT_EQ(OpusPlayer_SetBus(e.player, e.bus), 1); ASSERT_EQ(OpusPlayer_Play(e.player), 1)),
       STEP(Render(10 * kPeriod); EXPECT_EQ(OpusPlayer_IsPlaying(e.player), 0);
            EXPECT_EQ(OpusCrossfade_IsPlaying(e.cf), 1) << "a manager on the master was stopped")},
      {"BusStop_HugeAndNegativeFadesClamp", "OpusBus_Stop",
       CALL(I(OpusBus_Stop(e.bus, INT32_MIN) + OpusBus_Stop(e.bus, INT32_MAX))), "2", ""},
      {"BusStop_Destroyed", "OpusBus_Stop", CALL(I(OpusBus_Stop(e.staleBus, 0))), "0", kStale},
      {"BusDuck_Fine", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, e.bus2, 0.5f, 10, 10))), "1", ""},
      {"BusDuck_GainOneRemoves", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, e.bus2, 1.0f, 10, 10))),
       "1", "", kEveryMode, STEP(ASSERT_EQ(OpusBus_SetDuck(e.bus, e.bus2, 0.5f, 10, 10), 1)),
       STEP(EXPECT_EQ(OpusBus_SetDuck(e.bus2, e.bus, 0.5f, 10, 10), 1) << "a removed duck still counts")},
      {"BusDuck_OnItself", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, e.bus, 0.5f, 10, 10))), "0",
       "cannot duck itself"},
      {"BusDuck_TwoCycle", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus2, e.bus, 0.5f, 10, 10))), "0",
       "cycle", kEveryMode, STEP(ASSERT_EQ(OpusBus_SetDuck(e.bus, e.bus2, 0.5f, 10, 10), 1))},
      {"BusDuck_ThreeCycle", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus3, e.bus, 0.5f, 10, 10))), "0",
       "cycle", kEveryMode,
       STEP(e.bus3 = OpusBus_Create(); ASSERT_EQ(OpusBus_SetDuck(e.bus, e.bus2, 0.5f, 10, 10), 1);
            ASSERT_EQ(OpusBus_SetDuck(e.bus2, e.bus3, 0.5f, 10, 10), 1)),
       STEP(EXPECT_EQ(OpusBus_SetDuck(e.bus3, e.bus, 1.0f, 10, 10), 1) << "removing is always allowed";
            EXPECT_EQ(OpusBus_SetDuck(e.bus, e.bus3, 0.5f, 10, 10), 1) << "no cycle: a second trigger")},
      {"BusDuck_NaNRefused", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, e.bus2, kNaN, 10, 10))), "0",
       kNotANumber},
      {"BusDuck_OutOfRangeClamps", "OpusBus_SetDuck",
       CALL(I(OpusBus_SetDuck(e.bus, e.bus2, -kInf, INT32_MIN, INT32_MAX))), "1", ""},
      {"BusDuck_NullTrigger", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, nullptr, 0.5f, 10, 10))), "0",
       kNull},
      {"BusDuck_DestroyedTarget", "OpusBus_SetDuck",
       CALL(I(OpusBus_SetDuck(e.staleBus, e.bus, 0.5f, 10, 10))), "0", kStale},
      {"BusDuck_PlayerAsTrigger", "OpusBus_SetDuck",
       CALL(I(OpusBus_SetDuck(e.bus, AsBus(e.player), 0.5f, 10, 10))), "0", kStale},
      {"PlayerBus_Fine", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(e.player, e.bus))), "1", ""},
      {"PlayerBus_NullIsTheMaster", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(e.player, nullptr))), "1",
       ""},
      {"PlayerBus_DestroyedBus", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(e.player, e.staleBus))), "0",
       kStale},
      {"PlayerBus_BusAsPlayer", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(AsPlayer(e.bus), e.bus))), "0",
       kStale},
      {"PlayerBus_NullPlayer", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(nullptr, e.bus))), "0", kNull},
      {"CfBus_Fine", "OpusCrossfade_SetBus", CALL(I(OpusCrossfade_SetBus(e.cf, e.bus))), "1", ""},
      {"CfBus_DestroyedBus", "OpusCrossfade_SetBus", CALL(I(OpusCrossfade_SetBus(e.cf, e.staleBus))), "0",
       kStale},
      {"CfBus_PlayerHandle", "OpusCrossfade_SetBus", CALL(I(OpusCrossfade_SetBus(AsCf(e.player), e.bus))),
       "0", kStale},
      {"SeBus_Fine", "OpusSePool_SetDefaultBus", CALL(I(OpusSePool_SetDefaultBus(e.bus))), "1", ""},
      {"SeBus_DestroyedBus", "OpusSePool_SetDefaultBus", CALL(I(OpusSePool_SetDefaultBus(e.staleBus))), "0",
       kStale},
      {"SeBus_NoPool", "OpusSePool_SetDefaultBus", CALL(I(OpusSePool_SetDefaultBus(e.bus))), "0", kNotInit,
       kEveryMode, STEP(OpusSePool_Finalize())},
      {"Master_Fine", "Opus_SetMasterVolume", CALL(I(Opus_SetMasterVolume(0.5f))), "1", "", kEveryMode,
       nullptr, STEP(EXPECT_EQ(Opus_GetMasterVolume(), 0.5f))},
      {"Master_NaNRefused", "Opus_SetMasterVolume", CALL(I(Opus_SetMasterVolume(kNaN))), "0", kNotANumber,
       kEveryMode, nullptr, STEP(EXPECT_EQ(Opus_GetMasterVolume(), 1.0f))},
      {"Master_HugeClamps", "Opus_SetMasterVolume", CALL(I(Opus_SetMasterVolume(1e30f))), "1", "", kEveryMode,
       STEP(Opus_SetMasterVolume(0.5f)), STEP(EXPECT_EQ(Opus_GetMasterVolume(), 1.0f))},
      {"GetMaster_Fine", "Opus_GetMasterVolume", CALL(F(Opus_GetMasterVolume())), "1", ""},
      {"Levels_Master", "OpusBus_GetLevels", CALL(Levels(nullptr)), "1", ""},
      {"Levels_Bus", "OpusBus_GetLevels", CALL(Levels(e.bus)), "1", ""},
      {"Levels_NullOut", "OpusBus_GetLevels", CALL(I(OpusBus_GetLevels(e.bus, nullptr))), "0", kNull},
      {"Levels_Destroyed", "OpusBus_GetLevels", CALL(Levels(e.staleBus)), "0", kStale},
      {"Levels_PlayerHandle", "OpusBus_GetLevels", CALL(Levels(AsBus(e.player))), "0", kStale},
  };
  // Returned by reference to the one static vector. Taking a copy and keeping pointers into it
  // would tie those pointers to the copy's lifetime.
  return cases;
}

// ---- The library down (before Opus_InternalInit, after Opus_FinalizeAll) ----------------------

const std::vector<Case>& DownCases() {
  // 1 + 4 = 5. Callback mode is left out because it needs a loaded trigger player and a running
  // library to call back from, and this table is about having neither.
  constexpr unsigned kModes = kDirect | kThreads;
  // Run twice, with null handles before initialisation and with handles of an ended life after it.
  // Both expect the same "not initialised" text, so that check has to come before those of handles
  // and arguments: a NaN volume and a params size of 0 also report it. The rows that expect "" are
  // the calls that work or do nothing while the library is down, apart from the last one.
  static const std::vector<Case> cases = {
      {"Finalize_IsHarmless", "Opus_FinalizeAll", CALL((Opus_FinalizeAll(), V())), "void", "", kModes},
      {"Version", "Opus_GetVersionString", CALL(W(Opus_GetVersionString())), "1.0.0", "", kModes},
      {"BuildInfo", "Opus_GetBuildInfo", CALL(P(Opus_GetBuildInfo())), "ptr", "", kModes},
      {"LastError_ReadingKeepsTheText", "Opus_GetLastError",
       CALL((OpusPlayer_Play(nullptr),
             std::string(Opus_GetLastError()) == Opus_GetLastError() &&
                     std::string(Opus_GetLastError()).find(kNotInit) != std::string::npos
                 ? "kept"
                 : "changed")),
       "kept", "*", kModes},
      {"DebugSimd", "Opus_DebugSimd", CALL(P(Opus_DebugSimd())), "ptr", "", kModes},
      {"DebugDumpAll", "Opus_DebugDumpAll", CALL(T(Opus_DebugDumpAll())), "library: not initialised\n",
       kNotInit, kModes},
      {"SrcFile", "OpusSource_CreateFromFile", CALL(P(OpusSource_CreateFromFile(e.paths.stereo.c_str(), 0))),
       "null", kNotInit, kModes},
      {"SrcFileUtf8", "OpusSource_CreateFromFileUtf8",
       CALL(P(OpusSource_CreateFromFileUtf8(e.paths.stereoUtf8.c_str(), TAVRINE_SOURCE_ASYNC))), "null",
       kNotInit, kModes},
      {"SrcMemory", "OpusSource_CreateFromMemory",
       CALL(P(OpusSource_CreateFromMemory(e.paths.stereoBytes.data(),
                                          static_cast<int64_t>(e.paths.stereoBytes.size()), 0))),
       "null", kNotInit, kModes},
      {"SrcIo_ClosesTheStream", "OpusSource_CreateFromIo", CALL(IoSource(kMemoryIo, e.paths.stereoBytes)),
       "null closed", kNotInit, kModes},
      {"SrcDestroy", "OpusSource_Destroy", CALL((OpusSource_Destroy(e.source), V())), "void", kNotInit,
       kModes},
      {"SrcState", "OpusSource_GetState", CALL(I(OpusSource_GetState(e.source))), "-1", kNotInit, kModes},
      {"SrcError", "OpusSource_GetError", CALL(T(OpusSource_GetError(e.source))), "null", kNotInit, kModes},
      {"SrcTotal", "OpusSource_GetTotalSamples", CALL(I(OpusSource_GetTotalSamples(e.source))), "0", kNotInit,
       kModes},
      {"SrcTag", "OpusSource_GetTag", CALL(W(OpusSource_GetTag(e.source, "TITLE"))), "null", kNotInit,
       kModes},
      {"SourceCallback", "Opus_SetSourceCallback", CALL(I(Opus_SetSourceCallback(IgnoreLoaded, nullptr))),
       "0", kNotInit, kModes},
      {"LoadSource", "OpusPlayer_LoadSource", CALL(I(OpusPlayer_LoadSource(e.player, e.source))), "0",
       kNotInit, kModes},
      {"CfPlaySource", "OpusCrossfade_PlaySource", CALL(I(OpusCrossfade_PlaySource(e.cf, e.source, 0))), "0",
       kNotInit, kModes},
      {"CfToSource", "OpusCrossfade_CrossfadeToSource",
       CALL(I(OpusCrossfade_CrossfadeToSource(e.cf, e.source, 10, 0))), "0", kNotInit, kModes},
      {"SePlaySource", "OpusSePool_PlaySource", CALL(I(OpusSePool_PlaySource(e.source, 1.0f))), "-1",
       kNotInit, kModes},
      {"Create", "OpusPlayer_Create", CALL(P(OpusPlayer_Create())), "null", kNotInit, kModes},
      {"Destroy", "OpusPlayer_Destroy", CALL((OpusPlayer_Destroy(e.player), V())), "void", kNotInit, kModes},
      {"Load", "OpusPlayer_LoadFile", CALL(I(OpusPlayer_LoadFile(e.player, e.paths.stereo.c_str()))), "0",
       kNotInit, kModes},
      {"Play", "OpusPlayer_Play", CALL(I(OpusPlayer_Play(e.player))), "0", kNotInit, kModes},
      {"Stop", "OpusPlayer_Stop", CALL(I(OpusPlayer_Stop(e.player))), "0", kNotInit, kModes},
      {"PlayAt", "OpusPlayer_PlayAt", CALL(I(OpusPlayer_PlayAt(e.player, 0))), "0", kNotInit, kModes},
      {"StopAt", "OpusPlayer_StopAt", CALL(I(OpusPlayer_StopAt(e.player, 0))), "0", kNotInit, kModes},
      {"Pause", "OpusPlayer_Pause", CALL(I(OpusPlayer_Pause(e.player, 1))), "0", kNotInit, kModes},
      {"SetLoop", "OpusPlayer_SetLoop", CALL(I(OpusPlayer_SetLoop(e.player, 1))), "0", kNotInit, kModes},
      {"Seek", "OpusPlayer_SeekMs", CALL(I(OpusPlayer_SeekMs(e.player, 10))), "0", kNotInit, kModes},
      {"Position", "OpusPlayer_GetPositionMs", CALL(I(OpusPlayer_GetPositionMs(e.player))), "0", kNotInit,
       kModes},
      {"SeekSamples", "OpusPlayer_SeekSamples", CALL(I(OpusPlayer_SeekSamples(e.player, 10))), "0", kNotInit,
       kModes},
      {"PositionSamples", "OpusPlayer_GetPositionSamples", CALL(I(OpusPlayer_GetPositionSamples(e.player))),
       "0", kNotInit, kModes},
      {"SegmentSamples", "OpusPlayer_SetRepeatSegmentSamples",
       CALL(I(OpusPlayer_SetRepeatSegmentSamples(e.player, 0, 100))), "0", kNotInit, kModes},
      {"CueSamples", "OpusPlayer_AddCuePointSamples", CALL(I(OpusPlayer_AddCuePointSamples(e.player, 0, 1))),
       "0", kNotInit, kModes},
      {"Tag", "OpusPlayer_GetTag", CALL(W(OpusPlayer_GetTag(e.player, "TITLE"))), "null", kNotInit, kModes},
      {"LoopTags", "OpusPlayer_GetLoopTags", CALL(I(OpusPlayer_GetLoopTags(e.player, nullptr, nullptr))), "0",
       kNotInit, kModes},
      {"ApplyLoopTags", "OpusPlayer_ApplyLoopTags", CALL(I(OpusPlayer_ApplyLoopTags(e.player))), "0",
       kNotInit, kModes},
      {"TotalMs", "OpusPlayer_GetTotalMs", CALL(I(OpusPlayer_GetTotalMs(e.player))), "0", kNotInit, kModes},
      {"TotalSamples", "OpusPlayer_GetTotalSamples", CALL(I(OpusPlayer_GetTotalSamples(e.player))), "0",
       kNotInit, kModes},
      {"Volume", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, 0.5f))), "0", kNotInit,
       kModes},
      {"VolumeNaN", "OpusPlayer_SetVolume", CALL(I(OpusPlayer_SetVolume(e.player, kNaN))), "0", kNotInit,
       kModes},
      {"GetVolume", "OpusPlayer_GetVolume", CALL(F(OpusPlayer_GetVolume(e.player))), "0", kNotInit, kModes},
      {"IsPlaying", "OpusPlayer_IsPlaying", CALL(I(OpusPlayer_IsPlaying(e.player))), "0", kNotInit, kModes},
      {"IsPaused", "OpusPlayer_IsPaused", CALL(I(OpusPlayer_IsPaused(e.player))), "0", kNotInit, kModes},
      {"Mute", "OpusPlayer_SetMute", CALL(I(OpusPlayer_SetMute(e.player, 1))), "0", kNotInit, kModes},
      {"IsMuted", "OpusPlayer_IsMuted", CALL(I(OpusPlayer_IsMuted(e.player))), "0", kNotInit, kModes},
      {"FadeIn", "OpusPlayer_StartFadeIn", CALL(I(OpusPlayer_StartFadeIn(e.player, 10))), "0", kNotInit,
       kModes},
      {"FadeOut", "OpusPlayer_StartFadeOut", CALL(I(OpusPlayer_StartFadeOut(e.player, 10))), "0", kNotInit,
       kModes},
      {"SampleRate", "OpusPlayer_GetSampleRate", CALL(I(OpusPlayer_GetSampleRate(e.player))), "0", kNotInit,
       kModes},
      {"Channels", "OpusPlayer_GetChannels", CALL(I(OpusPlayer_GetChannels(e.player))), "0", kNotInit,
       kModes},
      {"Bitrate", "OpusPlayer_GetBitrate", CALL(I(OpusPlayer_GetBitrate(e.player))), "0", kNotInit, kModes},
      {"Pan", "OpusPlayer_SetPan", CALL(I(OpusPlayer_SetPan(e.player, 0.5f))), "0", kNotInit, kModes},
      {"GetPan", "OpusPlayer_GetPan", CALL(F(OpusPlayer_GetPan(e.player))), "0", kNotInit, kModes},
      {"Rate", "OpusPlayer_SetPlaybackRate", CALL(I(OpusPlayer_SetPlaybackRate(e.player, 1.5f))), "0",
       kNotInit, kModes},
      {"RateHQ", "OpusPlayer_SetPlaybackRateHQ", CALL(I(OpusPlayer_SetPlaybackRateHQ(e.player, 1.5f, 1))),
       "0", kNotInit, kModes},
      {"GetRate", "OpusPlayer_GetPlaybackRate", CALL(F(OpusPlayer_GetPlaybackRate(e.player))), "0", kNotInit,
       kModes},
      {"Segment", "OpusPlayer_SetRepeatSegment", CALL(I(OpusPlayer_SetRepeatSegment(e.player, 0, 100))), "0",
       kNotInit, kModes},
      {"ClearSegment", "OpusPlayer_ClearRepeatSegment", CALL(I(OpusPlayer_ClearRepeatSegment(e.player))), "0",
       kNotInit, kModes},
      {"Cue", "OpusPlayer_AddCuePoint", CALL(I(OpusPlayer_AddCuePoint(e.player, 0, 1))), "0", kNotInit,
       kModes},
      {"ClearCues", "OpusPlayer_ClearCuePoints", CALL(I(OpusPlayer_ClearCuePoints(e.player))), "0", kNotInit,
       kModes},
      {"Title", "OpusPlayer_GetTitle", CALL(W(OpusPlayer_GetTitle(e.player))), "null", kNotInit, kModes},
      {"Artist", "OpusPlayer_GetArtist", CALL(W(OpusPlayer_GetArtist(e.player))), "null", kNotInit, kModes},
      {"Album", "OpusPlayer_GetAlbum", CALL(W(OpusPlayer_GetAlbum(e.player))), "null", kNotInit, kModes},
      {"CommentCount", "OpusPlayer_GetCommentCount", CALL(I(OpusPlayer_GetCommentCount(e.player))), "0",
       kNotInit, kModes},
      {"SetCallbacks", "OpusPlayer_SetCallbacks",
       CALL(I(OpusPlayer_SetCallbacks(e.player, nullptr, nullptr, nullptr, nullptr, nullptr))), "0", kNotInit,
       kModes},
      {"Dump", "OpusPlayer_DumpState", CALL(P(OpusPlayer_DumpState(e.player))), "null", kNotInit, kModes},
      {"CfCreate", "OpusCrossfade_Create", CALL(P(OpusCrossfade_Create())), "null", kNotInit, kModes},
      {"CfDestroy", "OpusCrossfade_Destroy", CALL((OpusCrossfade_Destroy(e.cf), V())), "void", kNotInit,
       kModes},
      {"CfPlay", "OpusCrossfade_Play", CALL(I(OpusCrossfade_Play(e.cf, e.paths.xfadeB.c_str(), 0))), "0",
       kNotInit, kModes},
      {"CfTo", "OpusCrossfade_CrossfadeTo",
       CALL(I(OpusCrossfade_CrossfadeTo(e.cf, e.paths.xfadeB.c_str(), 10, 0))), "0", kNotInit, kModes},
      {"CfStop", "OpusCrossfade_Stop", CALL(I(OpusCrossfade_Stop(e.cf, 0))), "0", kNotInit, kModes},
      {"CfPause", "OpusCrossfade_Pause", CALL(I(OpusCrossfade_Pause(e.cf, 1))), "0", kNotInit, kModes},
      {"CfVolume", "OpusCrossfade_SetVolume", CALL(I(OpusCrossfade_SetVolume(e.cf, 0.5f))), "0", kNotInit,
       kModes},
      {"CfGetVolume", "OpusCrossfade_GetVolume", CALL(F(OpusCrossfade_GetVolume(e.cf))), "0", kNotInit,
       kModes},
      {"CfIsPlaying", "OpusCrossfade_IsPlaying", CALL(I(OpusCrossfade_IsPlaying(e.cf))), "0", kNotInit,
       kModes},
      {"CfIsCrossfading", "OpusCrossfade_IsCrossfading", CALL(I(OpusCrossfade_IsCrossfading(e.cf))), "0",
       kNotInit, kModes},
      {"CfPosition", "OpusCrossfade_GetPositionMs", CALL(I(OpusCrossfade_GetPositionMs(e.cf))), "0", kNotInit,
       kModes},
      {"SeInit", "OpusSePool_Init", CALL(I(OpusSePool_Init(8))), "0", kNotInit, kModes},
      {"SeFinalize_IsHarmless", "OpusSePool_Finalize", CALL((OpusSePool_Finalize(), V())), "void", "",
       kModes},
      {"SePlay", "OpusSePool_Play", CALL(I(OpusSePool_Play(e.paths.ping.c_str(), 1.0f))), "-1", kNotInit,
       kModes},
      {"SePlayAt", "OpusSePool_PlayAt", CALL(I(OpusSePool_PlayAt(e.paths.ping.c_str(), nullptr, 0))), "-1",
       kNotInit, kModes},
      {"SeStop", "OpusSePool_Stop", CALL(I(OpusSePool_Stop(e.voice))), "0", kNotInit, kModes},
      {"SeStopAll_IsHarmless", "OpusSePool_StopAll", CALL((OpusSePool_StopAll(), V())), "void", "", kModes},
      {"SeActive", "OpusSePool_GetActiveCount", CALL(I(OpusSePool_GetActiveCount())), "0", kNotInit, kModes},
      {"SeDefaults_Works", "OpusSePool_DefaultParams", CALL(Defaults()), "defaults", "", kModes},
      {"SePlayEx", "OpusSePool_PlayEx", CALL(I(OpusSePool_PlayEx(e.paths.ping.c_str(), nullptr))), "-1",
       kNotInit, kModes},
      {"SePlayEx_BadParams", "OpusSePool_PlayEx", CALL(PlayPingEx(e, [](OpusSeParams& p) { p.size = 0; })),
       "-1", kNotInit, kModes},
      {"SePlaySourceEx", "OpusSePool_PlaySourceEx", CALL(I(OpusSePool_PlaySourceEx(e.source, nullptr))), "-1",
       kNotInit, kModes},
      {"SeVolume", "OpusSePool_SetVolume", CALL(I(OpusSePool_SetVolume(e.voice, 0.5f))), "0", kNotInit,
       kModes},
      {"SePan", "OpusSePool_SetPan", CALL(I(OpusSePool_SetPan(e.voice, 0.5f))), "0", kNotInit, kModes},
      {"SePitch", "OpusSePool_SetPitch", CALL(I(OpusSePool_SetPitch(e.voice, 2.0f))), "0", kNotInit, kModes},
      {"SePause", "OpusSePool_Pause", CALL(I(OpusSePool_Pause(e.voice, 1))), "0", kNotInit, kModes},
      {"SeIsPlaying", "OpusSePool_IsPlaying", CALL(I(OpusSePool_IsPlaying(e.voice))), "0", kNotInit, kModes},
      {"SeCallback", "OpusSePool_SetCallback", CALL(I(OpusSePool_SetCallback(IgnoreEnded, nullptr))), "0",
       kNotInit, kModes},
      {"BusCreate", "OpusBus_Create", CALL(P(OpusBus_Create())), "null", kNotInit, kModes},
      {"BusDestroy", "OpusBus_Destroy", CALL((OpusBus_Destroy(e.bus), V())), "void", kNotInit, kModes},
      {"BusVolume", "OpusBus_SetVolume", CALL(I(OpusBus_SetVolume(e.bus, 0.5f))), "0", kNotInit, kModes},
      {"BusGetVolume", "OpusBus_GetVolume", CALL(F(OpusBus_GetVolume(e.bus))), "0", kNotInit, kModes},
      {"BusMute", "OpusBus_SetMute", CALL(I(OpusBus_SetMute(e.bus, 1))), "0", kNotInit, kModes},
      {"BusPause", "OpusBus_Pause", CALL(I(OpusBus_Pause(e.bus, 1))), "0", kNotInit, kModes},
      {"BusStop", "OpusBus_Stop", CALL(I(OpusBus_Stop(e.bus, 0))), "0", kNotInit, kModes},
      {"BusDuck", "OpusBus_SetDuck", CALL(I(OpusBus_SetDuck(e.bus, e.bus2, 0.5f, 1, 1))), "0", kNotInit,
       kModes},
      {"PlayerBus", "OpusPlayer_SetBus", CALL(I(OpusPlayer_SetBus(e.player, e.bus))), "0", kNotInit, kModes},
      {"CfBus", "OpusCrossfade_SetBus", CALL(I(OpusCrossfade_SetBus(e.cf, e.bus))), "0", kNotInit, kModes},
      {"SeBus", "OpusSePool_SetDefaultBus", CALL(I(OpusSePool_SetDefaultBus(e.bus))), "0", kNotInit, kModes},
      {"Master", "Opus_SetMasterVolume", CALL(I(Opus_SetMasterVolume(0.5f))), "0", kNotInit, kModes},
      {"GetMaster", "Opus_GetMasterVolume", CALL(F(Opus_GetMasterVolume())), "0", kNotInit, kModes},
      {"Levels", "OpusBus_GetLevels", CALL(Levels(nullptr)), "0", kNotInit, kModes},
      {"InitEx_BadOutputStaysDown", "Opus_InitEx", CALL(InitWith(sizeof(OpusInitOptions), 7)), "0",
       "is not an output", kModes, nullptr, STEP(EXPECT_EQ(LibraryContext::Current(), nullptr))},
      {"Render", "Opus_Render", CALL(RenderFrames(480)), "0", kNotInit, kModes},
      {"OutputFrame", "Opus_GetOutputFrame", CALL(I(Opus_GetOutputFrame())), "-1", kNotInit, kModes},
      {"DeviceCount", "Opus_GetOutputDeviceCount", CALL(I(Opus_GetOutputDeviceCount())), "-1", kNotInit,
       kModes},
      {"DeviceName", "Opus_GetOutputDeviceName", CALL(W(Opus_GetOutputDeviceName(0))), "null", kNotInit,
       kModes},
      {"SetDevice", "Opus_SetOutputDevice", CALL(I(Opus_SetOutputDevice(nullptr))), "0", kNotInit, kModes},
      {"GetDevice", "Opus_GetOutputDevice", CALL(W(Opus_GetOutputDevice())), "null", kNotInit, kModes},
      {"OutputCallback", "Opus_SetOutputCallback", CALL(I(Opus_SetOutputCallback(IgnoreOutput, nullptr))),
       "0", kNotInit, kModes},
      // Last: brings the library up (on the dummy output: SDL_AUDIODRIVER=dummy).
      {"Init_BringsTheLibraryUp", "Opus_InternalInit", CALL(I(Opus_InternalInit())), "1", "", kDirect,
       nullptr, STEP(EXPECT_NE(LibraryContext::Current(), nullptr))},
  };
  return cases;
}

#undef CALL
#undef STEP

// ---- Running a case ---------------------------------------------------------------------------

struct Outcome {
  // What the call returned, already turned into text by the row.
  std::string value;
  // A copy and not the library's pointer, so it survives later calls, and in callback mode it can
  // be read by a thread other than the one that made the call.
  std::string error;
};

// Leaves a failure as the thread's last error, so that a success that does not clear it shows.
void Dirty() {
  // Fails in either state, for a null handle with the library up and for a missing library with it
  // down, so a non-empty text is left in both. A getter is used because it changes no player even
  // if it were to go wrong.
  OpusPlayer_GetVolume(nullptr);
}

Outcome RunOnce(const Case& c, Env& env) {
  // Has to run on the thread that makes the call, since the last error belongs to a thread. That
  // is why it sits here and not in the test body, which in two of the three modes runs elsewhere.
  Dirty();
  Outcome o;
  o.value = c.call(env);
  // Read directly after the call, before another API function on this thread can replace the text.
  // Rows that make several calls are judged by what the last one left.
  o.error = Opus_GetLastError();
  return o;
}

// True when `text` contains one of the parts of `alternatives` separated by '|'. For
// "stale|destroyed" the first turn searches for "stale" (positions 0 to 4) and the next starts at
// 6. An empty part matches any text, so a list must not end in a bar or hold two in a row;
// Mismatch handles the empty list before it gets here.
bool ContainsAny(const std::string& text, const std::string& alternatives) {
  size_t from = 0;
  while (from <= alternatives.size()) {
    size_t bar = alternatives.find('|', from);
    // The last alternative has no bar after it, so the end of the string takes that role. `from`
    // then becomes size + 1 below, which ends the loop.
    if (bar == std::string::npos) bar = alternatives.size();
    if (text.find(alternatives.substr(from, bar - from)) != std::string::npos) return true;
    from = bar + 1;
  }
  return false;
}

// Empty when `o` is what the case expects, else what differs.
std::string Mismatch(const Case& c, const Outcome& o) {
  // Collects both differences, in the value and in the error, so that one failing test shows the
  // whole outcome. Callers compare the result with "", and the thread workers keep it as their
  // record of the first failure.
  std::string why;
  if (o.value != c.value) why += "returned '" + o.value + "', expected '" + c.value + "'; ";
  const std::string expected = c.error;
  const std::string prefix = std::string(c.op) + ": ";
  // The row has judged the text itself, inside its call, as the garbage-handle rows do. The value
  // is still compared, since that is where such a row reports its verdict.
  if (expected == "*") return why;
  // An empty expectation means success, and success must have removed the text Dirty left. An
  // entry point that returns the right value but forgets to clear the error fails here.
  if (expected.empty()) {
    if (!o.error.empty()) why += "last error not cleared: '" + o.error + "'";
    return why;
  }
  // Two conditions in one: the text starts with the entry point's name, and something follows it.
  // The length test rejects a bare "OpusPlayer_Play: ", which would name no cause.
  if (o.error.rfind(prefix, 0) != 0 || o.error.size() == prefix.size()) {
    why += "last error '" + o.error + "' does not start with '" + prefix + "' and a cause";
  } else if (expected != kAnyCause && !ContainsAny(o.error.substr(prefix.size()), expected)) {
    // The search for the cause skips the prefix, so a word that happens to be part of the entry
    // point's own name cannot satisfy the expectation.
    why += "last error '" + o.error + "' does not name the cause (" + expected + ")";
  }
  return why;
}

// The library states a case can start in. MakeEnv turns them into actions, and they differ in how
// far it goes: not at all, one life ended, or one life ended and a second one running.
enum class State { kBeforeInit, kAfterFinalize, kUp };

// In callback mode the trigger's started callback makes the call on the event thread.
struct CallbackJob {
  const Case* c = nullptr;
  Env* env = nullptr;
  // Written by the callback's thread and read by the test's, without being atomic. The test reads
  // it only after FlushEvents and after checking `runs`.
  Outcome outcome;
  // Counts the calls of the callback, including ones that do nothing, so that a second start event
  // shows as 2 and fails the check for exactly 1.
  std::atomic<int> runs{0};
};

void RunFromCallback(void* user) {
  auto* job = static_cast<CallbackJob*>(user);
  // Lets the first call through and turns the others away, so a repeated start event cannot run
  // the case twice and overwrite the first outcome. The increment happens in either case.
  if (job->runs++ > 0) return;
  // Goes through the same RunOnce as the direct mode, so the error is dirtied and read on the
  // callback's thread, whose last error is separate from the test thread's.
  job->outcome = RunOnce(*job->c, *job->env);
}

// The objects of the live table: made in a first life, Opus_FinalizeAll, made again.
void MakeObjects(Env& e) {
  // Needs an initialised library. It runs twice for the live state, in the same order, so a
  // library that numbered its handles afresh after each start would give the new player the old
  // one's handle; the "FromBeforeReinit" rows would notice. An ASSERT here leaves just this
  // function, so callers must wrap it in ASSERT_NO_FATAL_FAILURE.
  e.player = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(e.player, e.paths.stereo.c_str()), 1) << Opus_GetLastError();
  e.empty = OpusPlayer_Create();
  e.stale = OpusPlayer_Create();
  // The handle stays in Env after this and becomes the destroyed one. Had the player not been made
  // first, the rows would be testing null and not a stale handle.
  OpusPlayer_Destroy(e.stale);
  e.trigger = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(e.trigger, e.paths.veryShort.c_str()), 1) << Opus_GetLastError();
  e.cf = OpusCrossfade_Create();
  e.idle = OpusCrossfade_Create();
  e.staleCf = OpusCrossfade_Create();
  OpusCrossfade_Destroy(e.staleCf);
  // Played before the sound effect is started, because the render that follows would otherwise use
  // up the short ping as well.
  ASSERT_EQ(OpusCrossfade_Play(e.cf, e.paths.xfadeA.c_str(), 0), 1) << Opus_GetLastError();
  // Moves the manager's position above 0, which CfPosition_Fine expects.
  Render(20 * kPeriod);
  // Without the async flag, the source is loaded by the time the call returns; SrcState_Ready
  // reads state 1 right away and many rows play from it at once.
  e.source = OpusSource_CreateFromFile(e.paths.stereo.c_str(), 0);
  ASSERT_NE(e.source, nullptr) << Opus_GetLastError();
  // Decoded ahead as a whole, unlike the stereo source, so the sound-effect rows cover that kind
  // of source while the player and crossfade rows use the other.
  e.pingSource = OpusSource_CreateFromFile(e.paths.ping.c_str(), TAVRINE_SOURCE_DECODE);
  ASSERT_NE(e.pingSource, nullptr) << Opus_GetLastError();
  e.staleSource = OpusSource_CreateFromFile(e.paths.stereo.c_str(), 0);
  OpusSource_Destroy(e.staleSource);
  // 8 voices make the handle rows possible: handle 8 and handle 63 name voices beyond or outside
  // this pool, and their expected texts say so. A larger pool would change what those numbers
  // mean.
  ASSERT_EQ(OpusSePool_Init(8), 1) << Opus_GetLastError();
  // The pool is new in this life and this is its first play, as it was in the previous one. The
  // old voice handle must nevertheless not stop or change this sound.
  e.voice = OpusSePool_Play(e.paths.ping.c_str(), 1.0f);
  ASSERT_GE(e.voice, 0) << Opus_GetLastError();
  // One period is enough for the voice to be sounding and short enough for the ping not to have
  // ended when the case begins.
  Render(kPeriod);
  // Verify steps compare against this 1 later, so the starting point is checked here and a wrong
  // count is not blamed on the case.
  ASSERT_EQ(OpusSePool_GetActiveCount(), 1);
  // Three are made and one is destroyed, which leaves two. BusCreate_33rd builds on that: its
  // prepare step makes 30 more to reach 32, so an additional bus here would break that row.
  e.bus = OpusBus_Create();
  e.bus2 = OpusBus_Create();
  e.staleBus = OpusBus_Create();
  ASSERT_TRUE(e.bus && e.bus2 && e.staleBus) << Opus_GetLastError();
  // Destroyed last, after the check above has shown that it was really created.
  OpusBus_Destroy(e.staleBus);
}

void MakeEnv(State state, Env& e) {
  // Leaves the Env at its initial values, null handles and voice -1. The library is down at this
  // point because an earlier test in the same process finalizes it in TearDown.
  if (state == State::kBeforeInit) return;
  std::string cause;
  // The offline start makes time advance through Render alone, so cases do not depend on a device
  // or on real time.
  ASSERT_TRUE(InitOffline(&cause)) << cause;
  ASSERT_NO_FATAL_FAILURE(MakeObjects(e));
  // Copied while the first life is still running, then made stale by the finalize below. The other
  // handles are not copied: a kind needs one old example, and MakeObjects overwrites the rest in
  // the second life.
  e.oldPlayer = e.player;
  e.oldCf = e.cf;
  e.oldVoice = e.voice;
  e.oldBus = e.bus;
  e.oldSource = e.source;
  // Called with players, sources, buses and a sounding voice still alive, so each live case also
  // goes through a finalize that has something to take down.
  Opus_FinalizeAll();
  // The handles in `player`, `cf` and the others keep their values from the ended life, which is
  // what this state wants to pass.
  if (state == State::kAfterFinalize) return;
  ASSERT_TRUE(InitOffline(&cause)) << cause;
  // From here on `player` and its neighbours are live again, while the old ones still refer to the
  // first life.
  ASSERT_NO_FATAL_FAILURE(MakeObjects(e));
}

// One test: a row, the state to start from and a single mode. It is small and copied freely by
// GoogleTest.
struct Param {
  State state;
  // Points into one of the static tables, so it stays valid for the whole run.
  const Case* c;
  // One bit, not a combination; Expand has already split the row's modes.
  Mode mode;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  std::string name = p.c->name;
  // Makes the names of one row's tests differ: Play_Fine becomes Play_Fine_Direct,
  // Play_Fine_InCallback and Play_Fine_8Threads. Only letters, digits and underscores may be used
  // here.
  name += p.mode == kDirect ? "_Direct" : p.mode == kInCallback ? "_InCallback" : "_8Threads";
  return name;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Param's namespace.
// Without it a Param would be printed as raw bytes, pointer included.
void PrintTo(const Param& p, std::ostream* out) {
  *out << p.c->name;
}

// Turns rows into tests: a row with the default modes gives three, one with kDirect | kInCallback
// gives two, and one with kDirect gives one. `cases` must outlive the result, because its elements
// are pointed to.
std::vector<Param> Expand(State state, const std::vector<Case>& cases) {
  std::vector<Param> all;
  // The reference matters: with a copy, &c would be the address of the loop variable, which is
  // gone when the tests run.
  for (const Case& c : cases)
    for (Mode m : {kDirect, kInCallback, kThreads})
      if (c.modes & m) all.push_back(Param{state, &c, m});
  return all;
}

class Misuse : public ::testing::TestWithParam<Param> {
 protected:
  // The last argument 0 keeps a value that is already set, so a run can choose another driver from
  // outside. It matters for the row that calls Opus_InternalInit, which is not the offline start.
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 0); }
  void TearDown() override {
    // Runs even when the test body left early on a failed ASSERT, so the next test does not meet a
    // library that is already up. With the library down it is a call without effect, as the first
    // row of the down table states.
    Opus_FinalizeAll();
    EXPECT_EQ(LibraryContext::Current(), nullptr) << "the library stayed up";
  }
};

TEST_P(Misuse, Case) {
  const Param& p = GetParam();
  const Case& c = *p.c;
  // Limits a case to 60 s, so that a deadlock between a call and the callback or render side ends
  // as a failure with the case's name and not as a hung run.
  Watchdog watchdog(std::string("misuse case ") + c.name, seconds(60));
  Env env;
  // The macro is needed because an ASSERT inside MakeEnv returns from that function alone; without
  // it the case would go on with half-made objects.
  ASSERT_NO_FATAL_FAILURE(MakeEnv(p.state, env));
  if (c.prepare) {
    // Same reason as for MakeEnv: if the preparation failed, the outcome of the call would say
    // nothing about the row.
    ASSERT_NO_FATAL_FAILURE(c.prepare(env));
  }

  if (p.mode == kDirect) {
    // On the test thread, with nothing else calling the API, so this mode is the baseline: a row
    // that fails here is wrong in itself, and one that fails only in the others points to threads
    // or callbacks.
    const Outcome o = RunOnce(c, env);
    EXPECT_EQ(Mismatch(c, o), "");
  } else if (p.mode == kInCallback) {
    CallbackJob job;
    job.c = &c;
    job.env = &env;
    // The first callback slot is the start event. The job travels as the user pointer because the
    // callback is a plain function.
    ASSERT_EQ(OpusPlayer_SetCallbacks(env.trigger, RunFromCallback, nullptr, nullptr, nullptr, &job), 1);
    ASSERT_EQ(OpusPlayer_Play(env.trigger), 1);
    // The start event comes out of rendering, so a period has to be produced before there is
    // anything to deliver.
    Render(kPeriod);
    // Waits for the events raised so far to be delivered. Without it the check of `runs` could
    // come before the callback has run.
    LibraryContext::Current()->FlushEvents();
    // Fatal, because an outcome that was never filled in would be compared below and reported as a
    // misleading mismatch.
    ASSERT_EQ(job.runs.load(), 1) << "the started callback did not run once";
    EXPECT_EQ(Mismatch(c, job.outcome), "");
  } else {
    // 80 calls in all on one shared Env. Rows in this mode must give the same answer to the first
    // and to the last of them.
    constexpr int kThreadCount = 8, kCallsEach = 10;
    // Holds the threads until the 8 have arrived. Starting a thread takes longer than most of
    // these calls, so without it the first could be finished before the last begins.
    StartLine start(kThreadCount);
    // One slot per thread, sized before the threads start, so they write to separate strings and
    // the vector does not move while they do.
    std::vector<std::string> firstMismatch(kThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadCount; ++t) {
      // `t` is captured by value because the loop goes on changing it; the rest is shared by
      // reference and stays alive until the joins below.
      threads.emplace_back([&, t] {
        start.ArriveAndWait();
        // Stops at the first mismatch, which keeps it as the result. Going on would overwrite it
        // with the outcome of a later call, often an empty one.
        for (int i = 0; i < kCallsEach && firstMismatch[t].empty(); ++i)
          firstMismatch[t] = Mismatch(c, RunOnce(c, env));
      });
    }
    // The joins come before the results are read and before verify runs, so neither has to be
    // guarded.
    for (std::thread& t : threads)
      t.join();
    for (int t = 0; t < kThreadCount; ++t)
      EXPECT_EQ(firstMismatch[t], "") << "thread " << t;
  }
  // Runs after a mismatch too, because the state left behind helps to explain it, but not after a
  // fatal failure. A mismatch is a non-fatal EXPECT, so HasFatalFailure stays false for it.
  if (c.verify && !HasFatalFailure()) c.verify(env);
}

// The first argument prefixes the test names, as in Up/Misuse.Case/Play_Fine_Direct, and keeps
// this set apart from the next two. Expand runs when the tests are registered, before the library
// is started.
INSTANTIATE_TEST_SUITE_P(Up, Misuse, ::testing::ValuesIn(Expand(State::kUp, LiveCases())), ParamName);
// Same rows as the suite below but with an Env of null handles. A row of the down table therefore
// has to hold for both kinds of handle.
INSTANTIATE_TEST_SUITE_P(BeforeInit, Misuse, ::testing::ValuesIn(Expand(State::kBeforeInit, DownCases())),
                         ParamName);
// The handles here are those of a life that ended with Opus_FinalizeAll. An entry point that
// looked at its handle before asking whether the library is up could behave differently from the
// suite above.
INSTANTIATE_TEST_SUITE_P(AfterFinalize, Misuse,
                         ::testing::ValuesIn(Expand(State::kAfterFinalize, DownCases())), ParamName);

// ---- The tables cover the whole API -----------------------------------------------------------

// Every function the library exports (its one list), the demo's 61 among them.
std::vector<std::string> EntryPoints() {
  // Filled by the included list itself: the macro is defined to append a function's name, the
  // header is expanded in the middle of this function, and the macro is removed again. A function
  // added to the list is picked up here without a change, and the coverage test then asks for its
  // rows.
  std::vector<std::string> names;
// #name makes a string of the function's name; the result type and the parameters are accepted and
// dropped.
#define TAVRINE_EXPORT(result, name, params) names.push_back(#name);
#include "api/exports.h"
#undef TAVRINE_EXPORT
  return names;
}

TEST(MisuseTables, CoverEveryEntryPointUpAndDown) {
  const std::vector<std::string> names = EntryPoints();
  // Guards against an include that expands to little or nothing: with an empty list the loop over
  // the names would demand no coverage at all.
  ASSERT_GE(names.size(), 61u);
  // Both tables are held to the same demand, so an exported function needs at least one row with
  // the library up and one with it down.
  for (const auto* table : {&LiveCases(), &DownCases()}) {
    // Declared inside the loop and so empty for each table; coverage in one does not excuse a gap
    // in the other.
    std::set<std::string> covered, caseNames;
    for (const Case& c : *table) {
      covered.insert(c.op);
      // insert reports false in .second when the name was there already. Two equal names would
      // give two tests of the same name in one suite.
      EXPECT_TRUE(caseNames.insert(c.name).second) << "two cases named " << c.name;
      // The opposite direction of the check below: it catches a misspelt `op`, which would also
      // make Mismatch look for a prefix that no error text has.
      EXPECT_NE(std::find(names.begin(), names.end(), c.op), names.end()) << c.op << " is no entry point";
    }
    // A set counts 0 or 1 however many rows an entry point has, so this asks for presence and not
    // for a single row.
    for (const std::string& n : names)
      EXPECT_EQ(covered.count(n), 1u)
          << n << " has no case in the " << (table == &LiveCases() ? "live" : "down") << " table";
  }
}

// ---- Opus_FinalizeAll racing every case -------------------------------------------------------

// Entry points that succeed with the library down.
bool WorksWhileDown(const std::string& op) {
  // Must agree with the down table: these are the operations whose rows there expect "" or check
  // their own text. Opus_DebugDumpAll is absent because it returns a text but still reports "not
  // initialised". A new function that works without the library has to be added here as well.
  return op == "Opus_GetVersionString" || op == "Opus_GetBuildInfo" || op == "Opus_GetLastError" ||
         op == "Opus_DebugSimd" || op == "Opus_FinalizeAll" || op == "OpusSePool_Finalize" ||
         op == "OpusSePool_StopAll" || op == "OpusSePool_DefaultParams";
}

TEST(MisuseRace, FinalizeAllRacesEveryEntryPoint) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  // Covers the three rounds together. A finalize that waits for a call which in turn waits for the
  // finalize would end here.
  Watchdog watchdog("Opus_FinalizeAll racing the API", seconds(120));
  // Rows with a prepare step are left out, since their calls assume a setup that is not done here.
  // The two initialisers would bring the library back after it went down, and Opus_FinalizeAll is
  // reserved for the main thread. The modes of a row are not looked at, because the race judges
  // the error text and not the returned value.
  std::vector<const Case*> racing;
  for (const Case& c : LiveCases())
    if (!c.prepare && std::string(c.op) != "Opus_InternalInit" && std::string(c.op) != "Opus_InitEx" &&
        std::string(c.op) != "Opus_FinalizeAll")
      racing.push_back(&c);

  // The rounds differ in the random order of the calls, and each starts with a new library and new
  // objects.
  constexpr int kRounds = 3, kThreadCount = 8;
  // Summed over the rounds. Together they show that calls of both outcomes were seen in passes
  // begun before the finalize was known to be over.
  long refusedDuring = 0, completedDuring = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Shared by the 8 threads without a lock. That works because the rows chosen read it and do
    // not assign to it; the row that stores into `bus3` does so in a prepare step and is not among
    // them.
    Env env;
    ASSERT_NO_FATAL_FAILURE(MakeEnv(State::kUp, env));
    // Tells the threads that Opus_FinalizeAll has returned. From then on "not initialised" is the
    // one acceptable refusal.
    std::atomic<bool> finalized{false};
    // Lets the main thread wait until calls are under way, so that the finalize does not find the
    // threads still starting.
    std::atomic<int> passesBefore{0};
    // The first wrong outcome of each thread, in its own slot; a non-empty one also makes that
    // thread stop.
    std::vector<std::string> bad(kThreadCount);
    std::vector<long> refused(kThreadCount), completed(kThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadCount; ++t) {
      threads.emplace_back([&, t] {
        // Seeded from round and thread: thread 5 of round 2 uses 2005. The threads pick different
        // orders, and a rerun picks the same ones again, although their interleaving still varies.
        Rng rng(1000 * round + t);
        bool counted = false;
        int passesAfter = 0;
        // Two complete passes after the finalize give calls that certainly began with the library
        // down, on top of those that met it halfway.
        while (passesAfter < 2 && bad[t].empty()) {
          // Read once, before the pass, and used for the whole of it. If the finalize returns in
          // the middle of a pass, its remaining calls are judged by the looser rule, while a pass
          // that starts with true contains no call begun before the library was down.
          const bool afterFinalize = finalized.load();
          for (size_t k = 0; k < racing.size() && bad[t].empty(); ++k) {
            // Drawn with repetition: a pass makes as many calls as there are rows but may repeat
            // some and skip others. Different threads therefore hit the same objects with
            // different calls.
            const Case& c = *racing[rng.Below(static_cast<uint32_t>(racing.size()))];
            // The value is ignored: a successful row may legitimately be refused here, and
            // destroying rows change what the others find.
            const Outcome o = RunOnce(c, env);
            const std::string prefix = std::string(c.op) + ": ";
            // The same form that Mismatch asks for, the name followed by a non-empty cause.
            const bool named = o.error.rfind(prefix, 0) == 0 && o.error.size() > prefix.size();
            // Such a row leaves the text of an inner call or of its own checks, so neither rule
            // below can be applied to it.
            if (std::string(c.error) == "*") continue;  // the case checks its own text
            if (afterFinalize) {
              // Finalize has returned: the library is down for every call begun since.
              if (WorksWhileDown(c.op) ? !o.error.empty()
                                       : !(named && o.error.find(kNotInit) != std::string::npos))
                bad[t] = std::string(c.name) + " after Opus_FinalizeAll: '" + o.error + "'";
            } else if (!o.error.empty() && !named) {
              // While the finalize is running a call may succeed or be refused, but a refusal has
              // to say which entry point it comes from. A text without that name would be one left
              // by another call, such as the one Dirty made.
              bad[t] = std::string(c.name) + " refused without its name: '" + o.error + "'";
            } else {
              (o.error.empty() ? completed[t] : refused[t])++;
            }
          }
          // Counted by the flag read at the start of the pass, so a pass during which the finalize
          // ended does not count.
          if (afterFinalize) ++passesAfter;
          if (!counted) {
            counted = true;
            // Counted once per thread, at the end of its first pass. A thread that stopped on a
            // wrong outcome gets here too, which keeps the wait below from hanging.
            passesBefore++;
          }
        }
      });
    }
    // Half of the threads, 4 of 8, have made a full pass and go on calling, while others may still
    // be in their first. The finalize then starts in the midst of calls.
    while (passesBefore.load() < kThreadCount / 2)
      std::this_thread::yield();
    // The call under test. It has to get along with 8 threads inside the API that hold handles to
    // what it takes down.
    Opus_FinalizeAll();
    EXPECT_EQ(LibraryContext::Current(), nullptr);
    // Set after the return and not before the call: a thread that reads true may then rely on the
    // library being down.
    finalized = true;
    // Joined inside the round, because the lambdas refer to locals of the round, Env among them.
    for (std::thread& t : threads)
      t.join();
    for (int t = 0; t < kThreadCount; ++t) {
      EXPECT_EQ(bad[t], "") << "thread " << t;
      refusedDuring += refused[t];
      completedDuring += completed[t];
    }
    // The library is down already, so this asks for a second finalize to be harmless and leaves a
    // defined state for the next round.
    Opus_FinalizeAll();
  }
  // Both outcomes happened: the race was real.
  EXPECT_GT(completedDuring, 0);
  // Fails if no call was refused before the flag was seen, in which case the checks above would
  // have exercised one half of the rule.
  EXPECT_GT(refusedDuring, 0);
}

// A callback in progress when Opus_FinalizeAll starts: Finalize waits for it, and the calls it
// makes meanwhile either complete or are refused as the library goes down.
struct InFlight {
  OpusPlayer* player = nullptr;
  // A handshake in three steps: the callback sets `entered`, the test answers with `finalizing`,
  // and the callback sets `done` when its calls are over. They are atomic because two threads spin
  // on or read them.
  std::atomic<bool> entered{false}, finalizing{false}, done{false};
  // Plain vectors filled by the callback. The test reads them after Opus_FinalizeAll has returned
  // and `done` was checked.
  std::vector<std::string> errors;
  // Entry i belongs to errors[i]: the value and the text of the same call, which are judged as a
  // pair.
  std::vector<int32_t> totals;
};

void CallWhileFinalizing(void* user) {
  auto* f = static_cast<InFlight*>(user);
  // exchange returns the previous value, so the first start event goes on and another one leaves
  // at once. Two of them at work would mix their entries.
  if (f->entered.exchange(true)) return;
  // Keeps the callback open until the test is about to finalize; otherwise its calls could be over
  // before there is anything to overlap with.
  while (!f->finalizing.load())
    std::this_thread::yield();
  // 200 calls with 200 microseconds between them take at least 40 ms, long enough for the finalize
  // on the other thread to begin while calls are still being made.
  for (int i = 0; i < 200; ++i) {
    f->totals.push_back(OpusPlayer_GetTotalMs(f->player));
    // Directly after the call it belongs to; another API call in between would replace the text.
    f->errors.push_back(Opus_GetLastError());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The last action of the callback, so a finalize that returned early would let the test see
  // false.
  f->done = true;
}

TEST(MisuseRace, FinalizeWaitsForACallbackInProgressWhoseCallsCompleteOrAreRefused) {
  Watchdog watchdog("Opus_FinalizeAll during a callback", seconds(60));
  ASSERT_TRUE(InitOffline());
  InFlight f;
  f.player = OpusPlayer_Create();
  // Its 20 ms total is the value by which a completed call is recognised below, and it differs
  // from the 0 of a refused one.
  ASSERT_EQ(OpusPlayer_LoadFile(f.player, Paths::Get().veryShort.c_str()), 1);
  // `f` is on this stack and is used by the callback's thread. It stays in place because the
  // finalize, which waits for the callback, comes before the end of the test.
  OpusPlayer_SetCallbacks(f.player, CallWhileFinalizing, nullptr, nullptr, nullptr, &f);
  OpusPlayer_Play(f.player);
  Render(kPeriod);
  // The finalize must not start before the callback is running, or there would be nothing in
  // progress to wait for. The watchdog ends this loop if the event does not come.
  while (!f.entered.load())
    std::this_thread::yield();
  // Set just before the call, since nothing can be set once this thread is inside it. The
  // callback's many spaced calls cover the short gap between the two.
  f.finalizing = true;
  Opus_FinalizeAll();
  EXPECT_TRUE(f.done.load()) << "Opus_FinalizeAll returned while the callback still ran";
  EXPECT_EQ(LibraryContext::Current(), nullptr);
  // Fatal, because the loop below would otherwise accept a callback that recorded too little.
  ASSERT_EQ(f.errors.size(), 200u);
  for (size_t i = 0; i < f.errors.size(); ++i) {
    const std::string& e = f.errors[i];
    // The value and the error have to agree: 20 with no error. 20 with an error, or 0 without one,
    // is neither completed nor refused and fails.
    const bool completed = e.empty() && f.totals[i] == 20;
    // ContainsAny is given the whole text here, prefix included. That does no harm, since
    // "OpusPlayer_GetTotalMs" contains none of the alternatives; for another entry point it might.
    const bool refused = f.totals[i] == 0 && e.rfind("OpusPlayer_GetTotalMs: ", 0) == 0 &&
                         ContainsAny(e, "finaliz|not initialised|stale|destroyed|invalid");
    EXPECT_TRUE(completed || refused) << "call " << i << ": " << f.totals[i] << " '" << e << "'";
  }
}

// ---- Tag texts outlive a reload or destroy from another thread --------------------------------

TEST(MisuseTags, TextStaysValidUntilTheSameGetterIsCalledAgainOnTheThread) {
  Watchdog watchdog("tag texts", seconds(60));
  ASSERT_TRUE(InitOffline());
  OpusPlayer* p = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p, Paths::Get().tagged.c_str()), 1);
  // Raw pointers are kept on purpose, without copying the text: whether they stay readable is the
  // question. Title and artist come from different getters, so taking the second must not disturb
  // the first.
  const TavrineChar16* title = OpusPlayer_GetTitle(p);
  const TavrineChar16* artist = OpusPlayer_GetArtist(p);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(artist, nullptr);
  // Another thread loads another file into the player, then destroys it.
  std::thread([p] {
    // Replaces the file whose tags the pointers came from. The stereo tone has a different title
    // and no artist, so a text that followed the player would be seen to change.
    EXPECT_EQ(OpusPlayer_LoadFile(p, Paths::Get().stereo.c_str()), 1);
    // Removes the player as well. The join right after it makes both steps complete before the
    // texts are looked at.
    OpusPlayer_Destroy(p);
  }).join();
  // Allocations in between, so that freed memory is reused.
  std::vector<std::u16string> churn(64, std::u16string(40, u'x'));
  // Read on the thread that called the getter. A text kept in the player's own memory would by now
  // be freed and perhaps overwritten by the strings above.
  EXPECT_EQ(Utf16ToUtf8(title), fixtures::kTaggedTitle);
  EXPECT_EQ(Utf16ToUtf8(artist), fixtures::kTaggedArtist);
  // Placed after the comparisons, so the test makes no claim about the texts once the library has
  // been taken down.
  Opus_FinalizeAll();
}

TEST(MisuseTags, ReadersSeeWholeTitlesWhileAnotherThreadReloads) {
  Watchdog watchdog("tag texts under reloads", seconds(120));
  ASSERT_TRUE(InitOffline());
  OpusPlayer* p = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p, Paths::Get().tagged.c_str()), 1);
  std::atomic<bool> stop{false};
  // One slot per reader, and an empty string means that reader has found nothing wrong so far.
  std::vector<std::string> bad(4);
  // Atomic because the main thread polls the counts while the readers raise them.
  std::vector<std::atomic<long>> reads(4);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load() && bad[t].empty()) {
        // Each reader gets its own text for its thread, so four of them calling the same getter
        // must not invalidate each other's pointers.
        const TavrineChar16* title = OpusPlayer_GetTitle(p);
        // Fetched before the yield so that it describes this very call. A title with an error, or
        // no title and no error, is reported as wrong further down.
        const std::string error = Opus_GetLastError();
        std::this_thread::yield();  // let the writer swap the file under the text
        if (title) {
          const std::string text = Utf16ToUtf8(title);
          // The two titles are the only ones the player can have had, whichever file was loaded at
          // the moment of the call. Anything else is a mixture of both or memory that was reused.
          if (text != fixtures::kTaggedTitle && text != fixtures::kStereoToneTitle)
            bad[t] = "torn title: " + text;
          if (!error.empty()) bad[t] = "a title and an error: " + error;
          // Counts texts that were really compared, not calls, so refusals after the destroy do
          // not help to satisfy the final check.
          ++reads[t];
        } else if (error.empty()) {
          // Both files have a title, so null can come from a refusal alone, and a refusal has to
          // leave a text.
          bad[t] = "null title without an error";
        }
      }
    });
  }
  // Waits until the readers are at work, so the reloads below overlap with them. The second
  // condition ends the wait for a reader that stopped on a failure before it could count a title.
  for (int t = 0; t < 4; ++t)
    while (reads[t].load() == 0 && bad[t].empty())
      std::this_thread::yield();
  // Even turns load the stereo tone and odd ones the tagged file. As the tagged file was loaded at
  // first, each of the 200 loads changes the title, and no reload goes unnoticed by replacing a
  // file with itself.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(OpusPlayer_LoadFile(p, (i % 2 ? Paths::Get().tagged : Paths::Get().stereo).c_str()), 1);
  OpusPlayer_Destroy(p);  // readers now get refusals, their last texts stay readable
  // After the destroy and not before it, so that readers may still call the getter with a handle
  // that has just become stale.
  stop = true;
  for (std::thread& t : readers)
    t.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(bad[t], "") << "reader " << t;
    // A reader that compared nothing would pass the check above without having tested anything.
    EXPECT_GT(reads[t].load(), 0) << "reader " << t;
  }
  Opus_FinalizeAll();
}

// ---- Segments shorter than a period -----------------------------------------------------------

struct CueCount {
  // Atomic because the callback may run on another thread than the one that reads it.
  std::atomic<int> cues{0};
};
void CountCue(int32_t, void* user) {
  // The cue's id is ignored, as a single cue point is set.
  static_cast<CueCount*>(user)->cues++;
}

TEST(MisuseSegments, OneMillisecondSegmentPlaysAndItsCueFiresAtMostOncePerPeriod) {
  Watchdog watchdog("a 1 ms repeat segment", seconds(60));
  ASSERT_TRUE(InitOffline());
  OpusPlayer* p = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(p, Paths::Get().stereo.c_str()), 1);
  // Its address is given to the library, so it must live until Opus_FinalizeAll at the end of the
  // test.
  CueCount count;
  // The cue event is the fourth callback slot; the others stay null, which the library accepts.
  OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, CountCue, &count);
  // Placed at the very start of the segment, so each time playback jumps back it meets the cue
  // again. A cue outside the segment would not be reached.
  ASSERT_EQ(OpusPlayer_AddCuePoint(p, 1000, 1), 1) << Opus_GetLastError();
  // 1 ms at 48000 Hz is 48 samples, so playback wraps many times within a single period. That is
  // the difficulty here: the jump back cannot be handled just once per period.
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, 1000, 1001), 1) << Opus_GetLastError();
  // Starts inside the segment, so the position check holds from the first period and the run does
  // not first play the second that precedes it.
  ASSERT_EQ(OpusPlayer_SeekMs(p, 1000), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  constexpr int kPeriods = 100;
  double peak = 0, energy = 0;
  for (int i = 0; i < kPeriods; ++i) {
    const Stereo out = Render(kPeriod);
    // The largest sample over the whole run. It is compared with full scale at the end, so a wrap
    // that added the old and the new signal above 1.0 would show.
    peak = std::max(peak, static_cast<double>(Peak(out, 0, out.frames())));
    // Adds up the level of channel 0 per period. It is a test for silence, not an energy in the
    // strict sense: one period that sounds is enough to lift it above 0.
    energy += Rms(out, 0, 0, out.frames());
    // Asked after each period, because a wrap that now and then overshoots would be missed by a
    // single check at the end. 1001 is allowed, as the position may stand at the segment's end.
    const int32_t pos = OpusPlayer_GetPositionMs(p);
    ASSERT_GE(pos, 1000) << "period " << i;
    ASSERT_LE(pos, 1001) << "period " << i;
  }
  // Events still under way are delivered before the count is read; without this the lower bound
  // could fail and the upper one could pass by accident.
  LibraryContext::Current()->FlushEvents();
  EXPECT_GE(count.cues.load(), 1);
  // Allows one per rendered period, 100 in all, although the cue is passed far more often than
  // that. It keeps a tiny segment from flooding the host with events.
  EXPECT_LE(count.cues.load(), kPeriods) << "more than one cue per period";
  EXPECT_LE(peak, 1.0);
  // Shows that the player is not just reporting a position but producing sound from so short a
  // loop.
  EXPECT_GT(energy, 0.0) << "the 48-sample segment sounds";
  Opus_FinalizeAll();
}

}  // namespace
}  // namespace tavrine::testing
