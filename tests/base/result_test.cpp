#include "base/result.h"

#include <string>

#include <gtest/gtest.h>

#include "base/scope_guard.h"

namespace kv {
namespace {

Result<int> parseDigit(char c) {
  if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
  return c - '0';
}

Result<int> sumOfDigits(const std::string& text) {
  int sum = 0;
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
  const Result<void> bad = check("x");
  ASSERT_FALSE(bad.ok());
  const ErrorTrace& trace = ErrorTrace::current();
  ASSERT_EQ(trace.count, 3u);  // fail in parseDigit, TRY in sumOfDigits, TRY in check
  for (size_t i = 0; i < trace.count; ++i)
    EXPECT_NE(std::string(trace.frames[i].file).find("result_test.cpp"), std::string::npos);
  EXPECT_LT(trace.frames[0].line, trace.frames[1].line);
  EXPECT_LT(trace.frames[1].line, trace.frames[2].line);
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
