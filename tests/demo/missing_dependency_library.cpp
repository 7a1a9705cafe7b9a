// Two test libraries from one source: libtavrine_test_absent.so, and one that needs it. The tests
// load a copy of the second where the first is nowhere to be found.
#ifdef TAVRINE_TEST_ABSENT
extern "C" int TavrineTestAbsent() {
  return 1;
}
#else
extern "C" int TavrineTestAbsent();
extern "C" int TavrineTestNeedsAbsent() {
  return TavrineTestAbsent();
}
#endif
