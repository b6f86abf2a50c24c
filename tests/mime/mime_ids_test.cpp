/*
 * Checks the zone offset, date header, unique id and message id against a replaced clock, random
 * source and host name. These replacements and TZ are state of the whole process, so the fixture
 * undoes them after each test. Tests that need a certain time or zone set it before calling the
 * function under test.
 */
#include "mime/mime_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/clock.h"

namespace {

// Sets TZ for the test and restores the system clock afterwards.
class ZoneAndClock : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so no test hands its clock, random source, host name or
    // zone to the next.
    void TearDown() override {
        rt::setTimeSource(nullptr);
        kv::setMimeRandomSource(nullptr);
        kv::setMimeHostName("");
        unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        // The 1 overwrites a value already set; tzset then makes the C library read it.
        setenv("TZ", tz, 1);
        tzset();
    }
    static void at(int64_t epochSeconds) {
        // The time source gives microseconds, hence the factor of a million.
        rt::setTimeSource([epochSeconds] { return epochSeconds * 1000000; });
    }
};

TEST_F(ZoneAndClock, ZoneOffsetSignAndDigits) {
    at(1709625622);  // 2024-03-05 08:00:22 UTC
    // TZ strings count hours west of UTC as positive, the reverse of the mail header: "XST3:30"
    // gives "-0330".
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "+0000"}, {"XST3:30", "-0330"}, {"NPT-5:45", "+0545"}, {"CET-1", "+0100"}};
    for (const auto& [tz, offset] : cases) {
        zone(tz);
        EXPECT_EQ(kv::mimeZoneOffset(), offset) << tz;
    }
}

TEST_F(ZoneAndClock, DateHeaderUsesTheOffsetInForceNow) {
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    at(1719835200);  // a summer day: +0200 now
    // 2024-01-07 08:05:09 local, a Sunday in winter: the summer offset is written.
    const int64_t winterLocal = 1704614709;
    EXPECT_EQ(kv::mimeDateHeader(winterLocal), "Date: Sun, 07 Jan 2024 08:05:09 +0200");
    at(1709625622);  // 2024-03-05 08:00:22 UTC = 09:00:22 CET
    // Zero stands for the current time, here converted to local time.
    EXPECT_EQ(kv::mimeDateHeader(0), "Date: Tue, 05 Mar 2024 09:00:22 +0100");
}

TEST_F(ZoneAndClock, UniqueIdIsMd5OfTimeAndRandomAsUtf16) {
    zone("UTC0");
    at(1709625622);
    kv::setMimeRandomSource([](uint64_t bound) { return bound - 1; });  // 1073741824
    // MD5 of the UTF-16LE bytes of "08:00:221073741824", fixed by an independent computation.
    EXPECT_EQ(kv::mimeUniqueId(), "4d02071907c1d2100f2bc098c78c45af");
}

TEST_F(ZoneAndClock, UniqueIdsDifferWithinOneSecond) {
    at(1709625622);
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = kv::mimeUniqueId();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
        ids.insert(id);
    }
    // The clock stands still, so only the random part tells ids apart; one chance repeat among 200
    // is tolerated.
    EXPECT_GE(ids.size(), 199u);
}

TEST_F(ZoneAndClock, MessageIdShapeAndHostSeam) {
    const std::string id = kv::mimeMessageId();
    EXPECT_TRUE(std::regex_match(id, std::regex("kvc[A-Z]{34}kvc@kessvo\\.internal"))) << id;
    // 41 is 3 + 34 + 3 for the two marks and the letters, plus 1 for the "@".
    EXPECT_EQ(id.size(), 41u + std::string(kv::kMimeDefaultHostName).size());
    kv::setMimeHostName("mail.test");
    // A constant 2 picks the third letter, so all 34 are "C".
    kv::setMimeRandomSource([](uint64_t) { return 2; });
    EXPECT_EQ(kv::mimeMessageId(), "kvc" + std::string(34, 'C') + "kvc@mail.test");
}

TEST_F(ZoneAndClock, MessageIdsAreUniqueAcrossThreads) {
    std::mutex mutex;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            // Ids are gathered without the lock, so the calls of the eight threads can overlap;
            // the lock guards just the merge.
            for (int i = 0; i < 2000; ++i) mine.push_back(kv::mimeMessageId());
            std::lock_guard lock(mutex);
            ids.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    // The set drops duplicates, so 8 × 2000 entries remain only if no id came twice.
    EXPECT_EQ(ids.size(), 16000u);
}

}  // namespace
