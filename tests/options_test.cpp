/*
 * Checks how command-line words become a configuration and how the chosen backend is made.
 * parsePort is tested alone first, then scanArgs, which takes whole words from left to right until
 * they run out or one of them ends the scan. There are two ways to fail: a bad port is an error of
 * the Result, while help and an unknown backend are ordinary values told apart by ArgScan::end.
 * The last test follows a choice through initBackend, including the fallback for webgpu.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main.h"
#include "support/stderr_capture.h"
#include "support/test_allocator.h"

namespace kv::main {
namespace {

// Either port or error counts, depending on ok; the other one is only a filler.
struct PortCase {
  std::string text;
  bool ok;
  uint16_t port;
  Error error;
};

TEST(OptionsTest, PortTexts) {
  // One sign may lead, and underscores may stand between digits, even two in a row, but not first
  // or last. A minus is accepted for zero alone: "-0_0" is 0, "-001" overflows. Otherwise the
  // first fault from the left decides: "99999x" has overflowed before the x is reached, while in
  // "9x9999" the x comes first. A trailing underscore is the exception, as "99999_" is an invalid
  // character and not an overflow.
  const PortCase cases[] = {
      {"8080", true, 8080, {}},
      {"+8080", true, 8080, {}},
      {"8_080", true, 8080, {}},
      {"8__080", true, 8080, {}},
      {"080", true, 80, {}},
      {"0", true, 0, {}},
      {"-0", true, 0, {}},
      {"-00", true, 0, {}},
      {"-0_0", true, 0, {}},
      {"65535", true, 65535, {}},
      {"", false, 0, Error::InvalidCharacter},
      {"+", false, 0, Error::InvalidCharacter},
      {"-", false, 0, Error::InvalidCharacter},
      {"_80", false, 0, Error::InvalidCharacter},
      {"80_", false, 0, Error::InvalidCharacter},
      {"+_80", false, 0, Error::InvalidCharacter},
      {"-80_", false, 0, Error::InvalidCharacter},
      {"80a", false, 0, Error::InvalidCharacter},
      {"0x50", false, 0, Error::InvalidCharacter},
      {"++80", false, 0, Error::InvalidCharacter},
      {"+-80", false, 0, Error::InvalidCharacter},
      {"8.0", false, 0, Error::InvalidCharacter},
      {" 80", false, 0, Error::InvalidCharacter},
      {"80 ", false, 0, Error::InvalidCharacter},
      {"65536", false, 0, Error::Overflow},
      {"99999", false, 0, Error::Overflow},
      {"-1", false, 0, Error::Overflow},
      {"-80", false, 0, Error::Overflow},
      {"-001", false, 0, Error::Overflow},
      {"99999x", false, 0, Error::Overflow},
      {"x99999", false, 0, Error::InvalidCharacter},
      {"9x9999", false, 0, Error::InvalidCharacter},
      {"99999_", false, 0, Error::InvalidCharacter},
      {"-0x", false, 0, Error::InvalidCharacter},
      {"6553_6", false, 0, Error::Overflow},
  };
  for (const PortCase& c : cases) {
    const Result<uint16_t> r = parsePort(c.text);
    ASSERT_EQ(r.ok(), c.ok) << "'" << c.text << "'";
    // value() and error() each belong to one outcome, so only the matching one is read.
    if (c.ok) {
      EXPECT_EQ(r.value(), c.port) << "'" << c.text << "'";
    } else {
      EXPECT_EQ(r.error(), c.error) << "'" << c.text << "'";
    }
  }
}

Result<ArgScan> scan(std::vector<std::string_view> words) {
  // scanArgs takes the first word for the program name, so one has to stand in front or the first
  // option of a case would be skipped.
  words.insert(words.begin(), "tavrolen-v3-qel");
  return scanArgs(words);
}

TEST(OptionsTest, DefaultsWithNoWordsOrOnlyTheProgramName) {
  // The empty list checks that the program name is not taken for granted.
  for (const std::vector<std::string_view>& words :
       {std::vector<std::string_view>{}, std::vector<std::string_view>{"prog"}}) {
    const ArgScan s = scanArgs(words).value();
    EXPECT_EQ(s.end, ArgScan::End::config);
    EXPECT_EQ(s.config.host, "127.0.0.1");
    EXPECT_FALSE(s.config.model_path.has_value());
    EXPECT_EQ(s.config.server_setting, 100u);
    EXPECT_EQ(s.config.max_context_length, 32768u);
    EXPECT_EQ(s.config.port, 8080);
    EXPECT_EQ(s.config.backend, Config::Backend::cpu);
  }
}

TEST(OptionsTest, ScanTakesWholeWordsLeftToRightAndALaterOptionWins) {
  using B = Config::Backend;
  struct Case {
    std::vector<std::string_view> words;
    std::string_view host;
    uint16_t port;
    B backend;
    const char* model;  // nullptr: absent
  };
  // An option takes the next word whatever it looks like: after "--host", "--port" is the host,
  // and the "80" left over is ignored, so the port stays 8080. An option in last place has no
  // value and changes nothing. Words that match no option exactly, such as "--port=8080" or
  // "--PORT", are passed over without an error.
  const Case cases[] = {
      {{"--port"}, "127.0.0.1", 8080, B::cpu, nullptr},
      {{"--port", "3000", "--port"}, "127.0.0.1", 3000, B::cpu, nullptr},
      {{"--port", "1", "--port", "2"}, "127.0.0.1", 2, B::cpu, nullptr},
      {{"--host", "--help"}, "--help", 8080, B::cpu, nullptr},
      {{"--host", "--port", "80"}, "--port", 8080, B::cpu, nullptr},
      {{"--backend", "metal", "--backend", "cpu"}, "127.0.0.1", 8080, B::cpu, nullptr},
      {{"--backend", "webgpu"}, "127.0.0.1", 8080, B::webgpu, nullptr},
      {{"--backend", "cuda", "--model"}, "127.0.0.1", 8080, B::cuda, nullptr},
      {{"--model", ""}, "127.0.0.1", 8080, B::cpu, ""},
      {{"--model", "a.bin", "--model", "b.bin"}, "127.0.0.1", 8080, B::cpu, "b.bin"},
      {{"--host", ""}, "", 8080, B::cpu, nullptr},
      {{"--port", "0"}, "127.0.0.1", 0, B::cpu, nullptr},
      {{"--port=8080", "-p", "--PORT", "-help", "serve", "9"}, "127.0.0.1", 8080, B::cpu, nullptr},
      {{"--host", "0.0.0.0", "--port", "+03000"}, "0.0.0.0", 3000, B::cpu, nullptr},
  };
  for (const Case& c : cases) {
    const ArgScan s = scan(c.words).value();
    ASSERT_EQ(s.end, ArgScan::End::config) << c.words.size();
    EXPECT_EQ(s.config.host, c.host);
    EXPECT_EQ(s.config.port, c.port);
    EXPECT_EQ(s.config.backend, c.backend);
    // Presence is checked apart from the text, because an empty model path is present and differs
    // from none.
    EXPECT_EQ(s.config.model_path.has_value(), c.model != nullptr);
    // EXPECT carries on after a failure, so the optional is tested again before it is read.
    if (c.model != nullptr && s.config.model_path) {
      EXPECT_EQ(*s.config.model_path, c.model);
    }
  }
}

TEST(OptionsTest, TheFirstWordThatEndsTheScanDecides) {
  struct Case {
    std::vector<std::string_view> words;
    ArgScan::End end;
    std::string_view unknown;
  };
  // Help wins only if the scan reaches it. In {"--backend", "--help"} it is the backend's value,
  // so that name is reported as unknown; in {"--help", "--backend", "nope"} the bad name is never
  // looked at. "--" is skipped like other unknown words and does not end the options.
  const Case cases[] = {
      {{"--help"}, ArgScan::End::help, ""},
      {{"-h", "--help"}, ArgScan::End::help, ""},
      {{"-p", "--help"}, ArgScan::End::help, ""},
      {{"--port=8080", "--help"}, ArgScan::End::help, ""},
      {{"--", "--help"}, ArgScan::End::help, ""},
      {{"--port", "3000", "--backend", "webgpu", "-h"}, ArgScan::End::help, ""},
      {{"--help", "--backend", "nope"}, ArgScan::End::help, ""},
      {{"--backend", "--help"}, ArgScan::End::unknown_backend, "--help"},
      {{"--backend", "CPU"}, ArgScan::End::unknown_backend, "CPU"},
      {{"--backend", " cpu"}, ArgScan::End::unknown_backend, " cpu"},
      {{"--backend", "nope", "--help"}, ArgScan::End::unknown_backend, "nope"},
  };
  for (const Case& c : cases) {
    const ArgScan s = scan(c.words).value();
    EXPECT_EQ(s.end, c.end) << c.words[0];
    EXPECT_EQ(s.unknown_backend, c.unknown);
  }
}

TEST(OptionsTest, ARejectedPortEndsTheScanWithItsError) {
  // "--help" is used up as the port's value and fails at its second character, since just one sign
  // is allowed.
  EXPECT_EQ(scan({"--port", "--help"}).error(), Error::InvalidCharacter);
  // 99999 is above 65535, and the scan stops there without getting to the help word.
  EXPECT_EQ(scan({"--port", "99999", "--help"}).error(), Error::Overflow);
  EXPECT_EQ(scan({"--port", "x", "--backend", "nope"}).error(), Error::InvalidCharacter);
}

TEST(OptionsTest, BackendNamesMatchExactly) {
  EXPECT_EQ(backendName(Config::Backend::cpu), "cpu");
  EXPECT_EQ(backendName(Config::Backend::metal), "metal");
  EXPECT_EQ(backendName(Config::Backend::cuda), "cuda");
  EXPECT_EQ(backendName(Config::Backend::webgpu), "webgpu");
  // No trimming and no change of case takes place, and a longer name that begins with a valid one
  // does not match.
  for (const std::string_view bad : {"", "Cpu", "cpu ", "gpu", "webgpu\n"})
    EXPECT_FALSE(backendFromName(bad).has_value()) << bad;
}

TEST(BackendChoiceTest, EachChoiceGivesItsKindAndWebgpuFallsBackWithANotice) {
  using B = Config::Backend;
  using K = backend::BackendKind;
  struct Case {
    B choice;
    K kind;
    // Empty means that nothing at all may be written.
    std::string notice;
  };
  const Case cases[] = {
      {B::cpu, K::cpu, ""},
      {B::metal, K::metal, ""},
      {B::cuda, K::cuda, ""},
      {B::webgpu, K::cpu, "WebGPU backend not yet implemented, falling back to CPU\n"},
  };
  testing::TestAllocator allocator;
  for (const Case& c : cases) {
    testing::StderrCapture capture;
    const backend::Backend chosen = initBackend(allocator.allocator(), c.choice);
    EXPECT_EQ(chosen.kind, c.kind);
    EXPECT_EQ(chosen.aux, 0u);
    // The backend has to carry the caller's allocator, recognised by its context pointer.
    EXPECT_EQ(chosen.allocator.ctx, &allocator);
    EXPECT_EQ(capture.text(), c.notice);
    // The notice must go out in one write, not in pieces.
    EXPECT_LE(capture.writes().size(), 1u);
  }
  EXPECT_EQ(allocator.allocations(), 0u);
}

}  // namespace
}  // namespace kv::main
