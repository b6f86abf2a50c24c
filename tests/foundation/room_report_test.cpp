// The status text that carries the count of attachments that fit reads back as written, and no
// other progress text passes for one.
#include "foundation/room_report.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(RoomReport, ReadsBackWhatItWrites) {
    // The pairs run from the smallest count to nine digits, and 9 of 10 has numbers of different
    // length. In each pair fitting is below chosen, as the parser demands.
    for (const RoomReport written : {RoomReport{0, 1}, RoomReport{113, 249}, RoomReport{9, 10},
                                     RoomReport{999999998, 999999999}}) {
        const std::string text = roomReportText(written);
        // No pair contains 7, so a parse that reports success without filling both fields is
        // noticed.
        RoomReport read{7, 7};
        ASSERT_TRUE(parseRoomReport(text, &read)) << text;
        EXPECT_EQ(read.fitting, written.fitting) << text;
        EXPECT_EQ(read.chosen, written.chosen) << text;
    }
    EXPECT_EQ(roomReportText({113, 249}), "header room: 113 of 249 attachments fit");
}

TEST(RoomReport, OtherTextsAreNoReport) {
    // Near misses of the valid form. A report needs fewer fitting than chosen, so 249 of 249 is
    // refused. 1000000000 is one above the largest count accepted in the test before.
    // 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64 bits, passing as 1 of 2.
    const char* texts[] = {
        "",
        "creating kessvo-file...",
        "header room: 113 of 249 attachments fit ",
        " header room: 113 of 249 attachments fit",
        "header room: 113 of 249 attachments fit\n",
        "Header room: 113 of 249 attachments fit",
        "header room: 0113 of 249 attachments fit",
        "header room: +113 of 249 attachments fit",
        "header room: -1 of 249 attachments fit",
        "header room: 113 of  249 attachments fit",
        "header room:  of 249 attachments fit",
        "header room: 249 of 249 attachments fit",
        "header room: 250 of 249 attachments fit",
        "header room: 1 of 1000000000 attachments fit",
        "header room: 18446744073709551617 of 2 attachments fit",
        "header room: １１３ of ２４９ attachments fit",
        "header room: 113 of 249 attachments fit\xF0\x9F\x98\x80",
    };
    for (const char* text : texts) {
        RoomReport read{7, 8};
        EXPECT_FALSE(parseRoomReport(text, &read)) << text;
        EXPECT_EQ(read.fitting, 7u) << text;
        EXPECT_EQ(read.chosen, 8u) << text;
    }
    RoomReport read;
    // The visible text has 35 characters, and the length of 36 takes in the zero byte behind it.
    // Without an explicit length the string would end before that byte and be a valid report.
    const std::string withNul("header room: 1 of 2 attachments fit\0", 36);
    EXPECT_FALSE(parseRoomReport(withNul, &read));
}

}  // namespace
}  // namespace kv
