/*
 * Exercises Result, TRY and the error trace on a short chain in which check calls sumOfDigits and
 * that calls parseDigit, so an error made at the bottom passes through two TRY lines. ScopeGuard
 * is tested on its own at the end.
 */
#include "base/result.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/scope_guard.h"
#include "support/stderr_capture.h"

namespace kv {
namespace {

Result<int> parseDigit(char c) {
  if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
  return c - '0';
}

Result<int> sumOfDigits(const std::string& text) {
  int sum = 0;
  // TRY returns from this function at the first failure: for "12x4" the x ends the loop and the 4
  // is never parsed.
  for (const char c : text) sum += TRY(parseDigit(c));
  return sum;
}

Result<void> check(const std::string& text) {
  TRY(sumOfDigits(text));
  return {};
}

TEST(ResultTest, TryYieldsValuesAndPassesTheFirstErrorUpUnchanged) {
  EXPECT_EQ(sumOfDigits("123").value(), 6);
  const Result<int> bad = sumOfDigits("12x4");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), Error::InvalidCharacter);
  EXPECT_TRUE(check("9").ok());
  EXPECT_EQ(check("a").error(), Error::InvalidCharacter);
}

TEST(ResultTest, TraceRecordsWhereTheErrorAroseAndEachFrameItPassed) {
  ASSERT_FALSE(check("an earlier error leaves no frame behind").ok());
  ASSERT_FALSE(check("x").ok());
  const testing::StderrCapture capture;
  error_trace::print();
  // fail in parseDigit, TRY in sumOfDigits, TRY in check
  const std::string frame = "    .*result_test.cpp:([0-9]+)\n";
  const std::string text = capture.text();
  std::smatch lines;
  // The whole text has to match, so a frame left over from the earlier failure would break it.
  ASSERT_TRUE(
      std::regex_match(text, lines, std::regex("error return trace:\n" + frame + frame + frame)))
      << text;
  // Frames run from the origin outwards. Their line numbers rise only because parseDigit,
  // sumOfDigits and check stand in that order in this file; keep it.
  EXPECT_LT(std::stoi(lines[1]), std::stoi(lines[2]));
  EXPECT_LT(std::stoi(lines[2]), std::stoi(lines[3]));
}

TEST(ResultTest, ResultsOwnTheirValues) {
  Result<std::string> r = std::string(1000, 'a');
  Result<std::string> moved = std::move(r);
  EXPECT_EQ(moved.value().size(), 1000u);
}

TEST(ScopeGuardTest, GuardsRunInReverseOrderUnlessDismissed) {
  std::string order;
  {
    ScopeGuard first([&] { order += '1'; });
    ScopeGuard second([&] { order += '2'; });
    ScopeGuard third([&] { order += '3'; });
    second.dismiss();
  }
  EXPECT_EQ(order, "31");
}

}  // namespace
}  // namespace kv
