// GoogleTest cases that pass, fail, crash and skip, for the test of scripts/test-summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Each case reaches its fixed outcome alone, sharing no state; the parameterized suites repeat a
// pass or a skip under several names.
TEST(Cases, Passes) {
  EXPECT_EQ(2 + 2, 4);
}

TEST(Cases, Fails) {
  for (int i = 0; i < 40; ++i)
    std::printf("line %d of noise\n", i);
  EXPECT_EQ(1, 2) << "one is not two";
}

TEST(Cases, Crashes) {
  std::printf("about to abort\n");
  // abort() need not flush stdio, so a buffered line could be lost when stdout is a pipe or file.
  std::fflush(stdout);
  std::abort();
}

TEST(Cases, Skips) {
  // The reason holds <, >, & and quotes, which XML has to escape.
  GTEST_SKIP() << "no <AVX2> & no \"SSE\" here";
}

class Named : public testing::TestWithParam<std::string> {};

TEST_P(Named, Passes) {
  EXPECT_FALSE(GetParam().empty());
}

INSTANTIATE_TEST_SUITE_P(Words, Named, testing::Values(std::string("alpha"), std::string("beta")));

class Unsupported : public testing::TestWithParam<int> {};

TEST_P(Unsupported, Skips) {
  GTEST_SKIP() << "no wide kernels here";
}

// Two instantiations of one body give three skips: Kernels/Unsupported.Skips/0, then
// Widths/Unsupported.Skips/0 and /1.
INSTANTIATE_TEST_SUITE_P(Kernels, Unsupported, testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Widths, Unsupported, testing::Values(2, 4));
