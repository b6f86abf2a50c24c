// The first member of zip archives read in one pass, whatever slices the archive comes in and
// however little room the output lends at a time; damaged archives refused, archives that cannot
// be read in order sent the other way.
#include "container/zip_first_member.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/zip_packer.h"
#include "open_fixture.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using Step = ZipFirstMember::Step;

// Collects the member, lending `room` bytes at a time.
class Collected final : public MemberOutput {
  public:
    explicit Collected(size_t room) : buffer_(room) {}
    unsigned char* room(size_t* size) override {
        *size = buffer_.size();
        return buffer_.data();
    }
    bool filled(size_t size) override {
        bytes.append(reinterpret_cast<const char*>(buffer_.data()), size);
        return true;
    }
    std::string bytes;

  private:
    std::vector<unsigned char> buffer_;
};

// Feeds `archive` in slices of `slice` bytes, then finishes.
Step readInSlices(ZipFirstMember& member, const std::string& archive, size_t slice) {
    const auto* data = reinterpret_cast<const unsigned char*>(archive.data());
    for (size_t at = 0; at < archive.size(); at += slice) {
        const Step step = member.feed(data + at, std::min(slice, archive.size() - at));
        if (step != Step::Going) return step;
    }
    return member.finish();
}

class ZipFirstMemberTest : public testing::Test {
  protected:
    // A zip of one member written by the zip packer (libarchive: sizes in a data descriptor).
    std::string zipOf(const std::string& name, const std::string& bytes) {
        const std::string source = dir_.file("source");
        kvtest::writeFile(source, bytes);
        const std::string path = dir_.file("archive-" + std::to_string(++made_) + ".zip");
        ZipPacker packer;
        EXPECT_EQ(packer.create(path), 0);
        EXPECT_EQ(packer.addFile(source, name), 0);
        EXPECT_EQ(packer.close(), 0);
        return kvtest::readFile(path);
    }

    kvtest::TempDir dir_;
    int made_ = 0;
};

TEST_F(ZipFirstMemberTest, AnySlicingGivesTheWholeMember) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"leer €.txt", ""},
        {"один.txt", "x"},
        {"文本 שלום 😀.txt", kvtest::textOfSize(70000)},
        {"noise.bin", kvtest::randomBytes(120000, 11)},
        {"\xff\xfe invalid.bin", kvtest::randomBytes(20, 12) + kvtest::textOfSize(80000)},
    };
    for (const Case& c : cases) {
        const std::string archive = zipOf(c.name, c.bytes);
        for (const size_t slice : {size_t{1}, size_t{2}, size_t{29}, size_t{31}, size_t{4096},
                                   size_t{65536}, archive.size()}) {
            for (const size_t room : {size_t{7}, size_t{1} << 20}) {
                SCOPED_TRACE(std::string(c.name) + " in slices of " + std::to_string(slice) +
                             ", room " + std::to_string(room));
                Collected out(room);
                ZipFirstMember member(static_cast<int64_t>(c.bytes.size()), out);
                ASSERT_EQ(readInSlices(member, archive, slice), Step::Going) << member.why();
                EXPECT_EQ(out.bytes.size(), c.bytes.size());
                EXPECT_TRUE(out.bytes == c.bytes);
                EXPECT_EQ(member.produced(), static_cast<int64_t>(c.bytes.size()));
            }
        }
    }
}

TEST_F(ZipFirstMemberTest, DamagedArchivesAreRefusedAndOthersSentTheOtherWay) {
    const std::string text = kvtest::textOfSize(100000);
    const std::string archive = zipOf("a.txt", text);
    std::string damaged = archive;
    damaged[archive.size() / 2] = static_cast<char>(damaged[archive.size() / 2] ^ 0x10);
    std::string otherCrc = archive;
    const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    otherCrc[central + 16] = static_cast<char>(otherCrc[central + 16] ^ 0x01);
    std::string otherOffset = archive;  // the directory's first entry is another member
    otherOffset[central + 42] = 1;
    struct Case {
        const char* what;
        std::string archive;
        int64_t allowed;
        Step expected;
    };
    const Case cases[] = {
        {"one byte more than allowed", archive, static_cast<int64_t>(text.size()) - 1,
         Step::Refused},
        {"cut inside the member", archive.substr(0, archive.size() / 3), 1 << 20, Step::Refused},
        {"damaged deflate data", damaged, 1 << 20, Step::Refused},
        {"a CRC-32 other than the directory's", otherCrc, 1 << 20, Step::Refused},
        {"cut inside the end record", archive.substr(0, archive.size() - 5), 1 << 20,
         Step::NotInOrder},
        {"no local header first", "garbage Grüße " + archive, 1 << 20, Step::NotInOrder},
        {"shorter than a local header", archive.substr(0, 20), 1 << 20, Step::NotInOrder},
        {"the directory starts with another member", otherOffset, 1 << 20, Step::NotInOrder},
    };
    for (const Case& c : cases) {
        for (const size_t slice : {size_t{3}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.what) + " in slices of " + std::to_string(slice));
            Collected out(4096);
            ZipFirstMember member(c.allowed, out);
            EXPECT_EQ(readInSlices(member, c.archive, slice), c.expected) << member.why();
            EXPECT_FALSE(member.why().empty());
            EXPECT_LE(member.produced(), c.allowed);
        }
    }
}

}  // namespace
}  // namespace kv
