/*
 * Checks that parse accepts four decimal parts from 0 to 255 joined by dots, and nothing looser.
 * For other texts the kind of error matters as much as the refusal: reading goes from left to
 * right and the earliest fault is the one reported.
 */
#include "os/ipv4.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace kv::ipv4 {
namespace {

TEST(Ipv4Test, AcceptsStrictDottedQuads) {
  struct Case {
    std::string_view text;
    std::array<uint8_t, 4> parts;
  };
  const Case cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"10.200.3.99", {10, 200, 3, 99}},
  };
  for (const Case& c : cases) {
    const Result<Address> address = parse(c.text);
    ASSERT_TRUE(address.ok()) << c.text;
    EXPECT_EQ(address.value().parts, c.parts) << c.text;
  }
}

TEST(Ipv4Test, TheFirstOffendingByteNamesTheError) {
  struct Case {
    std::string_view text;
    Error error;
  };
  // A zero followed by a digit is at fault at that digit, so "0256" is NonCanonical before its
  // value can overflow. A dot after the fourth part is InvalidEnd, while a space there is
  // InvalidCharacter. Text that stops too early, even right after a dot, is Incomplete.
  const Case cases[] = {
      {"localhost", Error::InvalidCharacter},
      {"::1", Error::InvalidCharacter},
      {".1.2.3", Error::InvalidCharacter},
      {"1..2.3", Error::InvalidCharacter},
      {"1.2.3.4 ", Error::InvalidCharacter},
      {"1.2.3.-4", Error::InvalidCharacter},
      {"127.0.0.01", Error::NonCanonical},
      {"00.0.0.0", Error::NonCanonical},
      {"256.0.0.1", Error::Overflow},
      {"1.2.3.1000", Error::Overflow},
      {"1.2.3", Error::Incomplete},
      {"1.2.3.", Error::Incomplete},
      {"", Error::Incomplete},
      {"1.2.3.4.5", Error::InvalidEnd},
      {"1.2.3.4.", Error::InvalidEnd},
      // Earlier bytes win over later faults.
      {"1.2.3x.999", Error::InvalidCharacter},
      {"01.2.3.999", Error::NonCanonical},
      {"300.2.3.4.5", Error::Overflow},
      {"1.2.3.4.x", Error::InvalidEnd},
      {"0256.1.1.1", Error::NonCanonical},
  };
  for (const Case& c : cases) {
    const Result<Address> address = parse(c.text);
    ASSERT_FALSE(address.ok()) << c.text;
    // Names are compared so that a failure prints words instead of numbers.
    EXPECT_EQ(errorName(address.error()), errorName(c.error)) << c.text;
  }
}

}  // namespace
}  // namespace kv::ipv4
