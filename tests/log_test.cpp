/*
 * Checks what the logger sends to standard error, down to the single write. Each test holds a
 * StderrCapture, which records every write as its own entry and can make writes fail or fall
 * short. The level functions and scoped() add a prefix and a line feed, and the level functions
 * gather the line in a buffer, while print() writes each piece directly. Tests about grouping
 * compare writes(), and those about content alone compare text().
 */
#include "log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"

namespace kv::logging {
namespace {

using Writes = std::vector<std::string>;
using kv::testing::StderrCapture;

TEST(LogTest, LevelsPrefixTheirTextAndEndTheLine) {
  StderrCapture capture;
  info("  Layers: {}", 61u);
  debug("Request: {s} {s}", "GET", "/health");
  // An Error passed as an argument is printed with "error." in front, while errorName() gives the
  // bare name, as the next call shows.
  err("Failed to listen on {s}:{d}: {}", "127.0.0.1", uint16_t{8080}, Error::AddressInUse);
  err("{s}", errorName(Error::AddressInUse));
  EXPECT_EQ(capture.writes(),
            (Writes{"info:   Layers: 61\n", "debug: Request: GET /health\n",
                    "error: Failed to listen on 127.0.0.1:8080: error.AddressInUse\n",
                    "error: AddressInUse\n"}));
}

TEST(LogTest, IntegersAreBareDecimalDigits) {
  StderrCapture capture;
  info("{} {d} {} {}", 0u, uint16_t{65535}, 129280u, uint64_t{18446744073709551615u});
  EXPECT_EQ(capture.text(), "info: 0 65535 129280 18446744073709551615\n");
}

TEST(LogTest, TextArgumentsPassUnchanged) {
  StderrCapture capture;
  // The length of 7 keeps the NUL and the z behind it, which a string made from the bare literal
  // would lose.
  const std::string odd("a\nb\r\xff\x00z", 7);
  info("Loading Tavrolen V3 model from: {s}", "");
  info("[{s}]", odd);
  EXPECT_EQ(capture.writes(),
            (Writes{"info: Loading Tavrolen V3 model from: \n", "info: [" + odd + "]\n"}));
}

TEST(LogTest, ALineUpTo4096BytesLeavesInOneWrite) {
  StderrCapture capture;
  // "info: " + 4089 bytes + "\n" = 4096.
  info("{s}", std::string(4089, 'x'));
  // Has to stop the test on failure, because the next line reads the first entry.
  ASSERT_EQ(capture.writes().size(), 1u);
  EXPECT_EQ(capture.writes()[0].size(), 4096u);
}

TEST(LogTest, LongerLinesSplitOnlyAtPieceBoundaries) {
  struct Case {
    size_t first, second;
    std::vector<size_t> write_sizes;
  };
  // The prefix "info: " takes 6 bytes. In the second row 6 + 2000 + 2091 is 4097, one too many, so
  // the 2006 held bytes leave first and the line feed then joins the second piece: 2091 + 1 =
  // 2092. In the last row the empty second piece causes no write.
  const Case cases[] = {
      // 6 + 2000 + 2090 fills the buffer exactly; the closing line feed goes alone.
      {2000, 2090, {4096, 1}},
      // The second piece does not fit: what is held goes first.
      {2000, 2091, {2006, 2092}},
      // A piece longer than the buffer is written straight through.
      {5000, 0, {6, 5000, 1}},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    const std::string a(c.first, 'a');
    const std::string b(c.second, 'b');
    info("{s}{s}", a, b);
    std::vector<size_t> sizes;
    for (const std::string& w : capture.writes()) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.write_sizes) << c.first << "+" << c.second;
    EXPECT_EQ(capture.text(), "info: " + a + b + "\n");
  }
}

TEST(LogTest, DirectPrintWritesEachNonEmptyPieceOnItsOwn) {
  StderrCapture capture;
  print("   Host: {s}:{d}\n", "127.0.0.1", uint16_t{8080});
  EXPECT_EQ(capture.writes(), (Writes{"   Host: ", "127.0.0.1", ":", "8080", "\n"}));
  capture.clear();
  // An empty argument is skipped altogether, so there is no write of zero bytes between the label
  // and the colon.
  print("   Host: {s}:{d}\n", "", uint16_t{0});
  EXPECT_EQ(capture.writes(), (Writes{"   Host: ", ":", "0", "\n"}));
  capture.clear();
  print("{}", Error::BrokenPipe);
  EXPECT_EQ(capture.writes(), (Writes{"error.", "BrokenPipe"}));
}

TEST(LogTest, AFailedWriteDropsTheRestOfThatLineOnly) {
  StderrCapture capture;
  // The first write carries only "info: ", because the 5000 bytes do not fit behind it. When it
  // fails, the long piece and the tail are dropped too, yet the next line comes out complete.
  capture.failWrite(1, EIO);
  info("{s}{s}", std::string(5000, 'a'), "tail");  // would be three writes
  info("next");
  EXPECT_EQ(capture.writes(), (Writes{"info: next\n"}));

  capture.clear();
  // The label is already out when the address fails, so it stays, and the colon, the port and the
  // line feed are given up.
  capture.failWrite(2, EPIPE);
  print("   Host: {s}:{d}\n", "127.0.0.1", uint16_t{8080});
  print("again\n");
  EXPECT_EQ(capture.writes(), (Writes{"   Host: ", "again\n"}));
}

TEST(LogTest, ShortAndInterruptedWritesAreResumed) {
  StderrCapture capture;
  capture.limitWrites(7, 3);
  const std::string message(300, 'm');
  info("{s} and {s}", message, "more");
  print("{s}|{d}\n", message, 65535u);
  // Only the joined text is compared, because the number of writes depends on how they were cut
  // short.
  EXPECT_EQ(capture.text(), "info: " + message + " and more\n" + message + "|65535\n");
}

TEST(LogTest, NamedScopeWritesItsNameInParentheses) {
  StderrCapture capture;
  // The "0x" in the result comes from {x} itself, so a format must not add its own.
  scoped(Level::err, "allocator", "leaked {d} bytes at {x}", 16u, 0xbeefu);
  EXPECT_EQ(capture.text(), "error(allocator): leaked 16 bytes at 0xbeef\n");
}

TEST(LogTest, TheLockIsRecursiveForItsOwnerAndExclusiveForOthers) {
  StderrCapture capture;
  lockStdErr();
  lockStdErr();
  info("owner");  // takes it a third time without waiting
  std::atomic<bool> other_done{false};
  std::thread other([&] {
    info("other");
    other_done = true;
  });
  // Two locks were taken, so one is still held after this. The lock inside info() was released
  // when that call returned.
  unlockStdErr();
  // Gives the other thread time to run into the lock. Its flag is set only after its info()
  // returns, so a flag that is still false means it has not got through.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(other_done.load()) << "another thread wrote while the lock was still held once";
  unlockStdErr();
  other.join();
  EXPECT_TRUE(other_done.load());
  // The order is certain, since the other thread can write only after the last unlock.
  EXPECT_EQ(capture.writes(), (Writes{"info: owner\n", "info: other\n"}));
}

}  // namespace
}  // namespace kv::logging
