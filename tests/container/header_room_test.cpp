// The header's room is settled before any part is made: the widest header is never shorter than
// the one the parts really give, whatever their names and sizes, and one that does not fit is
// refused as too many attachments with the count that fits, or, when the addressing alone is too
// long, as the invalid value it is.
#include "container/header_room.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/part_preparer.h"
#include "foundation/sdk_errors.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::randomBytes;
using kvtest::textOfSize;

const PartKeys kKeys{
    "cbc-aes-256", std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
    "0F0E0D0C0B0A09080706050403020100"};

ContainerHeader addressing(const std::string& recipient = "bob@example.org") {
    ContainerHeader h;
    h.type = "velmo";
    h.recipient = recipient;
    h.sender = "Ann Example";
    h.senderAddress = "ann@example.org";
    h.cipher = "cbc-aes-256|" + kKeys.iv;
    h.subject = "Quarterly figures";
    h.bodyFormat = "HTML";
    h.bodyFilename = "body.htm";
    h.creationDate = "2026/12/17 02:00:00";
    h.certificate = "2|ABCD|2048|RSA|2026/01/01 00:00:00|7|Provider|person|Ann||3|";
    return h;
}

class HeaderRoomTest : public ::testing::Test {
  protected:
    // The body and then one attachment per (name, content), as the composer lists them.
    ComposeList listOf(const std::vector<std::pair<std::string, std::string>>& files) {
        ComposeList list;
        for (size_t i = 0; i <= files.size(); ++i) {
            const std::string path = dir_.file("f" + std::to_string(next_++));
            kvtest::writeFile(path, i == 0 ? "\xEF\xBB\xBF<html>body</html>" : files[i - 1].second);
            ComposeEntry e;
            e.source.path = path;
            e.name = i == 0 ? "body.htm" : files[i - 1].first;
            list.push_back(std::move(e));
        }
        return list;
    }

    // The header the parts really give, every part planned as the composer plans it.
    std::string realHeader(const ContainerHeader& h, const ComposeList& list) {
        ContainerHeader real = h;
        int64_t offset = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            PlannedPart part;
            EXPECT_EQ(planPart(list[i].source, entryName(list[i]), list[i].enforced, i + 1, kKeys,
                               dir_.path(), nullptr, &part),
                      0);
            part.entry.offset = offset;
            offset += part.entry.length;
            real.entries.push_back(part.entry);
        }
        std::string text;
        EXPECT_EQ(buildHeaderText(real, &text), 0);
        return text;
    }

    kvtest::TempDir dir_;
    size_t next_ = 0;
};

TEST_F(HeaderRoomTest, WidestHeaderIsNeverShorterThanTheRealOne) {
    const std::string ninety(90, 'n');
    const struct {
        const char* what;
        std::string name;
    } names[] = {
        {"short ASCII", "f000.dat"},
        {"90 characters", ninety.substr(0, 86) + ".txt"},
        {"Chinese", "二〇二六年第一四半期売上高詳細分析最終版報告書.docx"},
        {"Cyrillic", "Договор аренды квартиры №12 подписанный.pdf"},
        {"emoji", "😀🎉 party €.TXT"},
        {"right-to-left", "تقرير الربع الأول.csv"},
        {"invalid UTF-8", "bad\xC3\x28name\xFF.log"},
        {"no extension", "README"},
    };
    // Sizes on both sides of the zip threshold, the block size and digit counts; text shrinks,
    // random bytes grow in the archive.
    const std::vector<std::string> contents = {
        "",
        std::string(15, 'a'),
        std::string(16, 'a'),
        std::string(249, 'x'),
        textOfSize(250),
        randomBytes(999),
        randomBytes(9999),
        textOfSize(99999),
        randomBytes((size_t{1} << 20) + 1),
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& c : contents) files.emplace_back(n.name, c);
        const ContainerHeader h = addressing();
        const ComposeList list = listOf(files);
        int64_t widest = 0;
        ASSERT_EQ(widestHeaderBytes(h, list, kKeys, &widest), 0);
        const int64_t real = static_cast<int64_t>(realHeader(h, list).size());
        EXPECT_GE(widest, real);
        // Wider only where a bound takes a digit more (length and offset) or a zip letter that
        // was not needed: a few bytes per entry, so the limit stays where users meet it.
        EXPECT_LE(widest - real, 3 * static_cast<int64_t>(list.size()));
    }
}

TEST_F(HeaderRoomTest, TooManyIsRefusedWithTheCountThatFits) {
    const struct {
        const char* what;
        std::string stem;
        size_t chosen;
    } cases[] = {
        {"249 short names", "f", 249},
        {"120 names of 90 characters", std::string(82, 'l'), 120},
        {"120 Chinese names", std::string("季度报告") + std::string(60, 'x'), 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < c.chosen; ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%03zu", i);
            files.emplace_back(c.stem + number + ".dat", "x");
        }
        const ContainerHeader h = addressing();
        const ComposeList list = listOf(files);
        size_t fitting = 0;
        const int rc = precheckHeaderRoom(h, list, kKeys, &fitting);
        if (rc == 0) {
            EXPECT_EQ(fitting, c.chosen);
            EXPECT_LE(static_cast<int64_t>(realHeader(h, list).size()), kMaxHeaderBytes);
            continue;
        }
        ASSERT_EQ(rc, kSdkTooManyAttachments);
        RecordProperty(std::string("fitting_") + c.what, std::to_string(fitting));
        ASSERT_LT(fitting, c.chosen);
        ASSERT_GT(fitting, 0u);
        // That many go, one more does not, and that many really make a header that fits.
        const ComposeList kept(list.begin(), list.begin() + 1 + static_cast<long>(fitting));
        ComposeList oneMore(list.begin(), list.begin() + 2 + static_cast<long>(fitting));
        EXPECT_EQ(precheckHeaderRoom(h, kept, kKeys), 0);
        EXPECT_EQ(precheckHeaderRoom(h, oneMore, kKeys), kSdkTooManyAttachments);
        EXPECT_LE(static_cast<int64_t>(realHeader(h, kept).size()), kMaxHeaderBytes);
    }
}

TEST_F(HeaderRoomTest, EnforcedDocumentsKeepTheirRoom) {
    std::vector<std::pair<std::string, std::string>> files(150,
                                                           {std::string(80, 'a') + ".dat", "x"});
    ComposeList list = listOf(files);
    size_t alone = 0;
    precheckHeaderRoom(addressing(), list, kKeys, &alone);
    ComposeList enforced = listOf(
        {{std::string(200, 'e') + ".pdf", "terms"}, {std::string(200, 'f') + ".pdf", "prices"}});
    for (size_t i = 1; i < enforced.size(); ++i) {
        enforced[i].enforced = true;
        list.push_back(enforced[i]);
    }
    size_t withDocuments = 0;
    EXPECT_EQ(precheckHeaderRoom(addressing(), list, kKeys, &withDocuments),
              kSdkTooManyAttachments);
    EXPECT_LT(withDocuments, alone);
    EXPECT_GT(withDocuments, 0u);
}

TEST_F(HeaderRoomTest, AddressingThatCannotFitIsAnInvalidValue) {
    const ComposeList list = listOf({{"a.txt", "a"}});
    size_t fitting = 1;
    EXPECT_EQ(precheckHeaderRoom(addressing(std::string(33000, 'r')), list, kKeys, &fitting),
              kSdkInvalidParameter);
    EXPECT_EQ(fitting, 0u);
    ContainerHeader broken = addressing();
    broken.subject = "two\nlines";
    EXPECT_EQ(precheckHeaderRoom(broken, list, kKeys), kSdkInvalidParameter);
}

}  // namespace
}  // namespace kv
