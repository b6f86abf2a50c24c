// The header's room: before any part is made the narrowest and the widest header bound the one
// the parts really give, whatever their names and sizes; the count of attachments that fit is the
// real header's (that many fit, one more does not), and a set is refused before its parts are made
// only with that same count. When the addressing alone is too long, it is the invalid value it is.
#include "container/header_room.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/part_preparer.h"
#include "foundation/sdk_errors.h"
#include "platform/folder.h"
#include "support/attachment_shapes.h"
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
    // The body and then one attachment per (name, content), as the composer lists them; each
    // file in a folder of its own, so that names may repeat.
    ComposeList listOf(const std::vector<std::pair<std::string, std::string>>& files) {
        ComposeList list;
        for (size_t i = 0; i <= files.size(); ++i) {
            const std::string folder = dir_.file("f" + std::to_string(next_++));
            EXPECT_EQ(rt::createFolder(folder, 0700), 0);
            const std::string name = i == 0 ? "body.htm" : files[i - 1].first;
            const std::string path = folder + "/" + name;
            kvtest::writeFile(path, i == 0 ? "\xEF\xBB\xBF<html>body</html>" : files[i - 1].second);
            ComposeEntry e;
            e.source.path = path;
            e.name = name;
            list.push_back(std::move(e));
        }
        return list;
    }

    // The header with the entries the parts really give, every part planned as the composer
    // plans it (each file once: its entry but for the index-dependent name and the offset does
    // not depend on its place).
    ContainerHeader planned(const ContainerHeader& h, const ComposeList& list) {
        ContainerHeader real = h;
        int64_t offset = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            auto known = entries_.find(list[i].source.path);
            if (known == entries_.end()) {
                PlannedPart part;
                EXPECT_EQ(planPart(list[i].source, entryName(list[i]), list[i].enforced, i + 1,
                                   kKeys, dir_.path(), nullptr, &part),
                          0);
                known = entries_.emplace(list[i].source.path, part.entry).first;
            }
            ContainerFileEntry entry = known->second;
            entry.storedName = storedPartName(i, entry.extension);
            entry.offset = offset;
            offset += entry.length;
            real.entries.push_back(entry);
        }
        return real;
    }

    int64_t realBytes(const ContainerHeader& h, const ComposeList& list) {
        int64_t bytes = 0;
        EXPECT_EQ(measureHeaderText(planned(h, list), &bytes), 0);
        return bytes;
    }

    kvtest::TempDir dir_;
    size_t next_ = 0;
    std::map<std::string, ContainerFileEntry> entries_;  // planned, by source path
};

TEST_F(HeaderRoomTest, NarrowestAndWidestHoldTheRealHeader) {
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
    // random bytes grow in the archive, zeros shrink the most.
    const std::vector<std::string> contents = {
        "",
        std::string(15, 'a'),
        std::string(16, 'a'),
        std::string(249, 'x'),
        textOfSize(250),
        randomBytes(999),
        randomBytes(9999),
        textOfSize(99999),
        std::string(size_t{3} << 20, '\0'),
        randomBytes((size_t{1} << 20) + 1),
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& c : contents) files.emplace_back(n.name, c);
        const ContainerHeader h = addressing();
        const ComposeList list = listOf(files);
        int64_t narrowest = 0, widest = 0;
        ASSERT_EQ(headerBytesBounds(h, list, kKeys, &narrowest, &widest), 0);
        const int64_t real = realBytes(h, list);
        EXPECT_LE(narrowest, real);
        EXPECT_GE(widest, real);
        // Wider only where a bound takes a digit more (length and offset) or a zip letter that
        // was not needed: a few bytes per entry.
        EXPECT_LE(widest - real, 3 * static_cast<int64_t>(list.size()));
    }
}

// For each shape of names, more files than fit: the real header names the count, that many
// fit and one more does not; before the parts are made a set is refused only with that count,
// and a set of parts whose lengths are all known (stored as they are) is refused there. Where
// the count rests on zipped lengths, the parts of the first few settle it: the others are not
// made.
TEST_F(HeaderRoomTest, TheCountThatFitsIsTheRealHeaders) {
    const ContainerHeader h = addressing();
    for (const kvtest::AttachmentShape& shape : kvtest::attachmentShapes()) {
        SCOPED_TRACE(shape.what);
        constexpr size_t kChosen = 249;
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < kChosen; ++i) files.emplace_back(shape.name(i), shape.content());
        const ComposeList list = listOf(files);
        const auto first = [&list](size_t count) {
            return ComposeList(list.begin(), list.begin() + 1 + static_cast<long>(count));
        };
        RoomReport room, early;
        size_t toMake = 0;
        const int rc = checkHeaderRoom(planned(h, list), list, &room);
        const int earlyRc = precheckHeaderRoom(h, list, kKeys, &early, &toMake);
        EXPECT_EQ(room.chosen, kChosen);
        if (rc == 0) {
            EXPECT_EQ(room.fitting, kChosen);
            EXPECT_EQ(earlyRc, 0);
            EXPECT_EQ(toMake, kChosen);
            EXPECT_LE(realBytes(h, list), kMaxHeaderBytes);
            continue;
        }
        ASSERT_EQ(rc, kSdkTooManyAttachments);
        RecordProperty(std::string("fitting_") + shape.what, std::to_string(room.fitting));
        ASSERT_GT(room.fitting, 0u);
        EXPECT_LE(realBytes(h, first(room.fitting)), kMaxHeaderBytes);
        EXPECT_GT(realBytes(h, first(room.fitting + 1)), kMaxHeaderBytes);
        EXPECT_EQ(precheckHeaderRoom(h, first(room.fitting), kKeys), 0);
        if (shape.stored) {
            EXPECT_EQ(earlyRc, kSdkTooManyAttachments);
        }
        if (earlyRc != 0) {
            ASSERT_EQ(earlyRc, kSdkTooManyAttachments);
            EXPECT_EQ(early.fitting, room.fitting);
            EXPECT_EQ(early.chosen, kChosen);
            continue;
        }
        RecordProperty(std::string("made_") + shape.what, std::to_string(toMake));
        ASSERT_GT(toMake, room.fitting);
        ASSERT_LE(toMake, kChosen);
        const ComposeList made = firstAttachments(list, toMake);
        RoomReport settled;
        EXPECT_EQ(checkHeaderRoom(planned(h, made), made, &settled), kSdkTooManyAttachments);
        EXPECT_EQ(settled.fitting, room.fitting);
        // Small files: the bounds of their zipped lengths are near, and so is the count.
        if (shape.bytes < 1000) {
            EXPECT_LT(toMake, room.fitting + 10);
        }
    }
}

TEST_F(HeaderRoomTest, EnforcedDocumentsKeepTheirRoom) {
    std::vector<std::pair<std::string, std::string>> files(150,
                                                           {std::string(80, 'a') + ".dat", "x"});
    ComposeList list = listOf(files);
    RoomReport alone;
    EXPECT_EQ(precheckHeaderRoom(addressing(), list, kKeys, &alone), kSdkTooManyAttachments);
    ComposeList enforced = listOf(
        {{std::string(200, 'e') + ".pdf", "terms"}, {std::string(200, 'f') + ".pdf", "prices"}});
    for (size_t i = 1; i < enforced.size(); ++i) {
        enforced[i].enforced = true;
        list.push_back(enforced[i]);
    }
    RoomReport withDocuments, real;
    EXPECT_EQ(precheckHeaderRoom(addressing(), list, kKeys, &withDocuments),
              kSdkTooManyAttachments);
    EXPECT_EQ(checkHeaderRoom(planned(addressing(), list), list, &real), kSdkTooManyAttachments);
    EXPECT_EQ(withDocuments.fitting, real.fitting);
    EXPECT_EQ(real.chosen, 150u);
    EXPECT_LT(real.fitting, alone.fitting);
    EXPECT_GT(real.fitting, 0u);
}

TEST_F(HeaderRoomTest, AddressingThatCannotFitIsAnInvalidValue) {
    const ComposeList list = listOf({{"a.txt", "a"}});
    const ContainerHeader wide = addressing(std::string(33000, 'r'));
    RoomReport room{1, 1};
    EXPECT_EQ(precheckHeaderRoom(wide, list, kKeys, &room), kSdkInvalidParameter);
    EXPECT_EQ(room.fitting, 0u);
    room = {1, 1};
    EXPECT_EQ(checkHeaderRoom(planned(wide, list), list, &room), kSdkInvalidParameter);
    EXPECT_EQ(room.fitting, 0u);
    ContainerHeader broken = addressing();
    broken.subject = "two\nlines";
    EXPECT_EQ(precheckHeaderRoom(broken, list, kKeys), kSdkInvalidParameter);
}

}  // namespace
}  // namespace kv
