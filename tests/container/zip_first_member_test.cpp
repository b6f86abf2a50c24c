// The first member of zip archives read in one pass, whatever slices the archive comes in and
// however little room the output lends at a time; damaged archives refused, archives that cannot
// be read in order sent the other way; and where it reads or refuses an archive, the reader by
// directory does the same.
#include "container/zip_first_member.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "container/parallel_zip.h"
#include "container/part_extraction.h"
#include "container/zip_packer.h"
#include "emitted_archive.h"
#include "open_fixture.h"
#include "platform/unique_fd.h"
#include "program_output.h"
#include "support/international_texts.h"
#include "support/temp_dir.h"

namespace kv {

void PrintTo(ZipFirstMember::Step step, std::ostream* out) {
    static const char* const kNames[] = {"Going", "NotInOrder", "Refused", "OutputFailed"};
    *out << kNames[static_cast<int>(step)];
}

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

void putLe(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string rawDeflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip of one member written field by field: deflated with its sizes in a data descriptor
// unless told otherwise. Values left unset are the data's.
struct Crafted {
    std::string data;
    std::string name = "Счёт € 请款 שלום 😀.txt";
    std::optional<std::string> localName;  // when not the directory's
    bool stored = false;
    bool descriptor = true;          // sizes after the data (general-purpose flag 8)
    bool descriptorLeftOut = false;  // announced, but the directory follows the data at once
    bool signature = true;           // the descriptor's optional signature
    bool zip64Local = false;         // a Zip64 field in the local header: 8-byte descriptor sizes
    std::optional<bool> wideDescriptor;  // the descriptor's size width, if not as announced
    std::optional<uint32_t> descriptorCrc;
    std::optional<uint64_t> descriptorCompressed, descriptorSize;
    std::optional<uint64_t> localCompressed, directoryCompressed, directorySize;
    std::optional<uint32_t> directoryCrc;
    std::string directoryExtra;  // the directory entry's extra field
    std::string endComment;
    std::string localExtraTail;  // bytes appended to the local header's extra field
    std::string between;         // bytes between the member and the directory
    uint16_t disk = 0, directoryDisk = 0;
    std::optional<uint16_t> entriesHere;
    bool zip64End = false;      // Zip64 end record and locator, the plain record's fields unset
    bool endStatesAll = false;  // ... or set, to these values
    std::optional<uint32_t> endDirectoryAt;  // where the plain end record says the directory is
    uint32_t zip64Disk = 0, locatorDisk = 0, disks = 1;
};

std::string craft(const Crafted& c) {
    const std::string localName = c.localName.value_or(c.name);
    const std::string packed = c.stored ? c.data : rawDeflate(c.data);
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), static_cast<uInt>(c.data.size())));
    const bool inDescriptor = c.descriptor && !c.stored;
    std::string extra;
    if (c.zip64Local) {
        putLe(extra, 1, 2);
        putLe(extra, 16, 2);
        extra.append(16, '\0');  // both sizes in the descriptor
    }
    extra += c.localExtraTail;
    std::string zip;
    putLe(zip, 0x04034b50, 4);
    putLe(zip, 45, 2);
    putLe(zip, inDescriptor ? 0x0808 : 0x0800, 2);
    putLe(zip, c.stored ? 0 : 8, 2);
    putLe(zip, 0x5d8e4bc0, 4);
    putLe(zip, inDescriptor ? 0 : crc, 4);
    putLe(zip, inDescriptor ? 0 : c.localCompressed.value_or(packed.size()), 4);
    putLe(zip, inDescriptor ? 0 : c.data.size(), 4);
    putLe(zip, localName.size(), 2);
    putLe(zip, extra.size(), 2);
    zip += localName + extra + packed;
    if (inDescriptor && !c.descriptorLeftOut) {
        const size_t width = c.wideDescriptor.value_or(c.zip64Local) ? 8 : 4;
        if (c.signature) putLe(zip, 0x08074b50, 4);
        putLe(zip, c.descriptorCrc.value_or(crc), 4);
        putLe(zip, c.descriptorCompressed.value_or(packed.size()), width);
        putLe(zip, c.descriptorSize.value_or(c.data.size()), width);
    }
    zip += c.between;
    const size_t directoryAt = zip.size();
    putLe(zip, 0x02014b50, 4);
    putLe(zip, 0x0314, 2);
    putLe(zip, 45, 2);
    putLe(zip, inDescriptor ? 0x0808 : 0x0800, 2);
    putLe(zip, c.stored ? 0 : 8, 2);
    putLe(zip, 0x5d8e4bc0, 4);
    putLe(zip, c.directoryCrc.value_or(crc), 4);
    putLe(zip, c.directoryCompressed.value_or(packed.size()), 4);
    putLe(zip, c.directorySize.value_or(c.data.size()), 4);
    putLe(zip, c.name.size(), 2);
    putLe(zip, c.directoryExtra.size(), 2);
    putLe(zip, 0, 6);               // comment, disk, internal attributes
    putLe(zip, 0100644u << 16, 4);  // a regular file
    putLe(zip, 0, 4);               // at the archive's start
    zip += c.name + c.directoryExtra;
    const size_t directorySize = zip.size() - directoryAt;
    if (c.zip64End) {
        const size_t recordAt = zip.size();
        putLe(zip, 0x06064b50, 4);
        putLe(zip, 44, 8);
        putLe(zip, 45, 2);
        putLe(zip, 45, 2);
        putLe(zip, c.zip64Disk, 4);
        putLe(zip, c.zip64Disk, 4);
        putLe(zip, 1, 8);
        putLe(zip, 1, 8);
        putLe(zip, directorySize, 8);
        putLe(zip, directoryAt, 8);
        putLe(zip, 0x07064b50, 4);
        putLe(zip, c.locatorDisk, 4);
        putLe(zip, recordAt, 8);
        putLe(zip, c.disks, 4);
    }
    const bool unset = c.zip64End && !c.endStatesAll;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, unset ? 0xFFFF : c.disk, 2);
    putLe(zip, unset ? 0xFFFF : c.directoryDisk, 2);
    putLe(zip, unset ? 0xFFFF : c.entriesHere.value_or(1), 2);
    putLe(zip, unset ? 0xFFFF : 1, 2);
    putLe(zip, unset ? 0xFFFFFFFF : directorySize, 4);
    putLe(zip, unset ? 0xFFFFFFFF : c.endDirectoryAt.value_or(directoryAt), 4);
    putLe(zip, c.endComment.size(), 2);
    return zip + c.endComment;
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

    // A zip of one member written as the composer writes it (the parallel writer).
    std::string parallelZipOf(const std::string& name, const std::string& bytes) {
        const std::string source = dir_.file("source");
        kvtest::writeFile(source, bytes);
        const rt::UniqueFd in = rt::openForReading(source);
        ParallelZip writer;
        EXPECT_EQ(writer.measure(in.get(), static_cast<int64_t>(bytes.size()), name, 1765000000,
                                 dir_.path(), nullptr),
                  0);
        std::string archive;
        EXPECT_EQ(kvtest::emitInto(writer, in.get(), &archive), 0);
        return archive;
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

// Data descriptors in each form the local header may announce, and archives whose descriptor,
// headers or end record disagree with the data or name other disks. Read in one pass, the member
// is the reader by directory's too; what the one pass refuses, the reader by directory refuses as
// well; what it cannot vouch for it hands over.
TEST_F(ZipFirstMemberTest, DataDescriptorsAndEndRecordsAgreeWithTheDirectory) {
    std::string text;
    for (const kvtest::InternationalText& row : kvtest::internationalTexts())
        if (row.fitsAFileName) text += row.sent + "\n";
    const std::string data = text + kvtest::textOfSize(6600 - text.size());
    struct Case {
        const char* what;
        void (*change)(Crafted&);  // what differs from a deflated member with a descriptor
        Step expected;
    };
    const Case cases[] = {
        {"descriptor with signature", [](Crafted&) {}, Step::Going},
        {"descriptor without signature", [](Crafted& c) { c.signature = false; }, Step::Going},
        {"Zip64 descriptor with signature", [](Crafted& c) { c.zip64Local = true; }, Step::Going},
        {"Zip64 descriptor without signature",
         [](Crafted& c) {
             c.signature = false;
             c.zip64Local = true;
         },
         Step::Going},
        {"empty member with descriptor", [](Crafted& c) { c.data = ""; }, Step::Going},
        // The descriptor after the data, the directory after 1.5 MiB more: out of the kept tail.
        {"descriptor far before the directory",
         [](Crafted& c) { c.between = kvtest::randomBytes(3 << 19, 3); }, Step::Going},
        {"Zip64 end record", [](Crafted& c) { c.zip64End = true; }, Step::Going},
        {"stored, no descriptor", [](Crafted& c) { c.stored = true; }, Step::Going},
        {"deflated, no descriptor", [](Crafted& c) { c.descriptor = false; }, Step::Going},
        // As a fuzzer found it: the descriptor states another size, the end record disk 58.
        {"descriptor size disagrees, disk 58",
         [](Crafted& c) {
             c.descriptorSize = 530888;
             c.disk = 58;
             c.directoryDisk = 58;
         },
         Step::NotInOrder},
        {"descriptor size disagrees", [](Crafted& c) { c.descriptorSize = 530888; },
         Step::NotInOrder},
        {"descriptor CRC-32 disagrees", [](Crafted& c) { c.descriptorCrc = 0x12345678; },
         Step::NotInOrder},
        {"descriptor compressed size disagrees", [](Crafted& c) { c.descriptorCompressed = 7; },
         Step::NotInOrder},
        {"4-byte descriptor sizes after a Zip64 local header",
         [](Crafted& c) {
             c.zip64Local = true;
             c.wideDescriptor = false;
         },
         Step::NotInOrder},
        {"8-byte descriptor sizes without Zip64 field", [](Crafted& c) { c.wideDescriptor = true; },
         Step::NotInOrder},
        {"no descriptor although announced", [](Crafted& c) { c.descriptorLeftOut = true; },
         Step::NotInOrder},
        {"directory's compressed size disagrees, descriptor",
         [](Crafted& c) { c.directoryCompressed = 99; }, Step::NotInOrder},
        // As a fuzzer found it: an empty stored member of 54 bytes in the directory.
        {"directory's compressed size disagrees, stored",
         [](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.directoryCompressed = 54;
         },
         Step::NotInOrder},
        {"both headers' compressed size disagrees, deflated",
         [](Crafted& c) {
             c.descriptor = false;
             c.between = "€";
             c.localCompressed = c.directoryCompressed = rawDeflate(c.data).size() + 3;
         },
         Step::NotInOrder},
        // As a fuzzer found it: a folder's name in the local header only.
        {"local name of a folder", [](Crafted& c) { c.localName = "Счёт €/"; }, Step::NotInOrder},
        {"local name another", [](Crafted& c) { c.localName = "Счёт €.txt"; }, Step::NotInOrder},
        // ASCII: a folder's name in other scripts libarchive reads as a file's in the C locale
        // (the one pass refuses it all the same).
        {"folder's name in both headers, stored",
         [](Crafted& c) {
             c.stored = true;
             c.name = "Ordner/";
         },
         Step::Refused},
        // A name is a file's whatever its bytes; libarchive would take this one for a folder's.
        {"name ending in a backslash", [](Crafted& c) { c.name = "Счёт €\\"; }, Step::Going},
        {"name of a backslash", [](Crafted& c) { c.name = "\\"; }, Step::Going},
        {"name of two dots", [](Crafted& c) { c.name = ".."; }, Step::Going},
        {"extended timestamp in the directory as Info-ZIP writes it",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x05\x00\x03\x80\x9a\x3f\x69", 9); },
         Step::Going},
        // As a fuzzer found them: libarchive refuses the directory, the one pass read it.
        {"extended timestamp of length 0 in the directory",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x00\x00", 4); }, Step::NotInOrder},
        {"extra block running past its field in the directory",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x09\x00\x01\x80\x9a\x3f", 8); },
         Step::NotInOrder},
        {"extra block of a kind outside the profile",
         [](Crafted& c) { c.directoryExtra = std::string("xl\x01\x00\x00", 5); }, Step::NotInOrder},
        {"end record with a comment", [](Crafted& c) { c.endComment = "Kommentar € 😀"; },
         Step::Going},
        {"end record in the comment",
         [](Crafted& c) {
             c.endComment = std::string("PK\x05\x06", 4) + std::string(18, '\x01') + "x";
         },
         Step::NotInOrder},
        {"Zip64 locator in the comment",
         [](Crafted& c) { c.endComment = std::string("PK\x06\x07", 4) + std::string(16, '\0'); },
         Step::NotInOrder},
        {"Zip64 end record, the plain one stating every value",
         [](Crafted& c) {
             c.zip64End = true;
             c.endStatesAll = true;
         },
         Step::Going},
        // As a fuzzer found it: libarchive goes by the Zip64 record, the one pass went by the
        // plain one.
        {"Zip64 end record, the plain one pointing elsewhere",
         [](Crafted& c) {
             c.zip64End = true;
             c.endStatesAll = true;
             c.endDirectoryAt = 0;
         },
         Step::NotInOrder},
        {"local extra field malformed", [](Crafted& c) { c.localExtraTail = "PK"; },
         Step::NotInOrder},
        {"end record on disk 1", [](Crafted& c) { c.disk = 1; }, Step::NotInOrder},
        {"directory on disk 1", [](Crafted& c) { c.directoryDisk = 1; }, Step::NotInOrder},
        {"no entries on this disk", [](Crafted& c) { c.entriesHere = 0; }, Step::NotInOrder},
        {"Zip64 end record on disk 3",
         [](Crafted& c) {
             c.zip64End = true;
             c.zip64Disk = 3;
         },
         Step::NotInOrder},
        {"Zip64 locator on disk 2",
         [](Crafted& c) {
             c.zip64End = true;
             c.locatorDisk = 2;
         },
         Step::NotInOrder},
        {"Zip64 locator counts 2 disks",
         [](Crafted& c) {
             c.zip64End = true;
             c.disks = 2;
         },
         Step::NotInOrder},
        {"directory's size disagrees", [](Crafted& c) { c.directorySize = 6601; }, Step::Refused},
    };
    const std::string zipPath = dir_.file("crafted.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        Crafted crafted;
        crafted.data = data;
        c.change(crafted);
        const std::string archive = craft(crafted);
        kvtest::writeFile(zipPath, archive);
        const int reference =
            unzipFirstMember(zipPath, target, static_cast<int64_t>(crafted.data.size()));
        for (const size_t slice : {size_t{1}, size_t{7}, archive.size()}) {
            SCOPED_TRACE(std::string(c.what) + " in slices of " + std::to_string(slice));
            Collected out(100);
            ZipFirstMember member(1 << 20, out);
            EXPECT_EQ(readInSlices(member, archive, slice), c.expected) << member.why();
            if (c.expected == Step::Going) {
                EXPECT_TRUE(out.bytes == crafted.data);
                ASSERT_EQ(reference, 0);
                EXPECT_TRUE(kvtest::readFile(target) == crafted.data);
            } else {
                EXPECT_FALSE(member.why().empty());
            }
            if (c.expected == Step::Refused) {
                EXPECT_NE(reference, 0);
            }
        }
        if (reference == 0) rt::removeFile(target);
    }
}

// Whatever the name the composer's writers give the member, both roads give back its bytes: the
// name makes no folder and no path, and libarchive's taking a trailing backslash for a folder's
// does not reach the directory road's result.
TEST_F(ZipFirstMemberTest, AnyNameIsAFileOnBothRoads) {
    std::vector<std::string> names = kvtest::attachmentNames();
    names.push_back("..");
    const std::string text = kvtest::textOfSize(4096);
    const std::string zipPath = dir_.file("named.zip");
    const std::string target = dir_.file("member");
    for (const std::string& name : names) {
        for (const bool packer : {false, true}) {
            SCOPED_TRACE(name + (packer ? " by the zip packer" : " by the parallel writer"));
            kvtest::writeFile(zipPath, packer ? zipOf(name, text) : parallelZipOf(name, text));
            ASSERT_EQ(unzipFirstMemberInOnePass(zipPath, target, 4096), 0);
            EXPECT_TRUE(kvtest::readFile(target) == text);
            rt::removeFile(target);
            ASSERT_EQ(unzipFirstMember(zipPath, target, 4096), 0);
            EXPECT_TRUE(kvtest::readFile(target) == text);
            rt::removeFile(target);
        }
    }
}

// The profile is not narrower than the common writers: Info-ZIP's zip (to a file, with its
// timestamp and Unix id blocks, and to a pipe, with data descriptors) and Python's zipfile (to a
// file, and with Zip64 fields) make archives the one pass takes.
TEST_F(ZipFirstMemberTest, CommonWritersTakeTheOnePass) {
    const std::string text = kvtest::textOfSize(70000);
    kvtest::writeFile(dir_.file("report.txt"), text);
    const std::string zipped = dir_.file("zipped.zip");
    const std::string python =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write(sys.argv[2],'report.txt')\n"
        "    z.open(zipfile.ZipInfo('Zip64.txt'),'w',force_zip64=True)"
        ".write(b'x')\n";
    struct Case {
        const char* what;
        std::vector<std::string> argv;  // writes the archive to `zipped` or to its output
        bool toOutput;
    };
    const Case cases[] = {
        {"Info-ZIP to a file", {"/usr/bin/zip", "-q", zipped, "report.txt"}, false},
        {"Info-ZIP to a pipe", {"/usr/bin/zip", "-q", "-", "report.txt"}, true},
        {"Python's zipfile",
         {"/usr/bin/python3", "-c", python, zipped, dir_.file("report.txt")},
         false},
    };
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt::removeFile(zipped);
        std::string out;
        int status = -1;
        ASSERT_EQ(rt::runProcessCapture(c.argv, dir_.path(), &out, &status), 0);
        ASSERT_EQ(status, 0);
        if (c.toOutput) kvtest::writeFile(zipped, out);
        EXPECT_EQ(unzipFirstMemberInOnePass(zipped, target, 70000), 0);
        EXPECT_TRUE(kvtest::readFile(target) == text);
        rt::removeFile(target);
    }
}

// A member other than the one stated, in size or CRC-32, is refused by both roads and leaves
// nothing at the target: never delivered short or empty.
TEST_F(ZipFirstMemberTest, BothRoadsRefuseAMemberOtherThanStated) {
    const std::string text = kvtest::textOfSize(4000);
    const std::string good = parallelZipOf("report.txt", text);
    Crafted otherCrc;
    otherCrc.data = text;
    otherCrc.descriptor = false;
    otherCrc.directoryCrc = 0x01020304;
    // As found: a deflated member whose local header states sizes of 0 and no CRC-32, and no
    // directory; read as a stream, libarchive gave an empty file.
    std::string headerOnly;
    putLe(headerOnly, 0x04034b50, 4);
    putLe(headerOnly, 20, 2);
    putLe(headerOnly, 0, 2);
    putLe(headerOnly, 8, 2);
    putLe(headerOnly, 0, 4);  // time, date
    putLe(headerOnly, 0, 4);  // CRC-32
    putLe(headerOnly, 0, 4);  // compressed size
    putLe(headerOnly, 0, 4);  // size
    putLe(headerOnly, 10, 2);
    putLe(headerOnly, 0, 2);
    headerOnly += "report.txt" + rawDeflate(text.substr(0, 500));
    struct Case {
        const char* what;
        std::string archive;
        int64_t stated;
        int onePass;  // the one pass's answer; the directory road refuses every case
    };
    const Case cases[] = {
        {"one byte less stated", good, 3999, 70},
        {"one byte more stated", good, 4001, 70},
        {"nothing stated", good, 0, 70},
        {"a directory CRC-32 other than the data's", craft(otherCrc), 4000, 70},
        {"a local header only, stating nothing", headerOnly, 500, kZipNotInOrder},
    };
    const std::string zipPath = dir_.file("stated.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::writeFile(zipPath, c.archive);
        EXPECT_EQ(unzipFirstMemberInOnePass(zipPath, target, c.stated), c.onePass);
        EXPECT_EQ(rt::fileSize(target), -1);
        EXPECT_EQ(unzipFirstMember(zipPath, target, c.stated), 70);
        EXPECT_EQ(rt::fileSize(target), -1);
    }
    kvtest::writeFile(zipPath, good);
    EXPECT_EQ(unzipFirstMember(zipPath, target, 4000), 0);
    EXPECT_TRUE(kvtest::readFile(target) == text);
}

}  // namespace
}  // namespace kv
