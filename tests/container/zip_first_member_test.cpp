// The first member of zip archives read in one pass, whatever slices the archive comes in and
// however little room the output lends at a time; damaged archives refused, archives that cannot
// be read in order sent the other way; and where it reads or refuses an archive, the reader by
// directory does the same.
#include "container/zip_first_member.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <random>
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
#include "support/reworded_archive_warnings.h"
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

std::string rawDeflate(const std::string& data, int level = 6) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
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
    std::optional<std::string> packed;  // the member's deflate data, when not those of `data`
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
    std::optional<uint64_t> localCompressed, localSize, directoryCompressed, directorySize;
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
    uint16_t entryDisk = 0;                // the disk the directory entry says the member starts on
    uint16_t madeBy = 0x0314;              // host 3 (Unix), version 2.0
    uint32_t attributes = 0100644u << 16;  // a regular file
    bool localZeros = false;            // CRC-32 and sizes 0 in a local header without descriptor
    bool localCrcZero = false;          // only the CRC-32 0 there
    std::optional<uint32_t> statedCrc;  // the CRC-32 every header states, when not the data's
    std::optional<uint16_t> method;     // both headers' method, when not 0 or 8 as `stored` says
    std::optional<uint16_t> localMethod;
    uint16_t moreFlags = 0;         // general-purpose flags set in both headers
    bool storedDescriptor = false;  // a data descriptor after stored data too
    std::optional<uint16_t> localFlags;
};

std::string craft(const Crafted& c) {
    const std::string localName = c.localName.value_or(c.name);
    const std::string packed = c.packed.value_or(c.stored ? c.data : rawDeflate(c.data));
    const auto crc = c.statedCrc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), static_cast<uInt>(c.data.size()))));
    const bool inDescriptor = c.descriptor && (!c.stored || c.storedDescriptor);
    const uint16_t method = c.method.value_or(c.stored ? 0 : 8);
    const uint16_t flags = (inDescriptor ? 0x0808 : 0x0800) | c.moreFlags;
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
    putLe(zip, c.localFlags.value_or(flags), 2);
    putLe(zip, c.localMethod.value_or(method), 2);
    putLe(zip, 0x5d8e4bc0, 4);
    const bool localUnset = inDescriptor || c.localZeros;
    putLe(zip, localUnset || c.localCrcZero ? 0 : crc, 4);
    putLe(zip, localUnset ? 0 : c.localCompressed.value_or(packed.size()), 4);
    putLe(zip, localUnset ? 0 : c.localSize.value_or(c.data.size()), 4);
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
    putLe(zip, c.madeBy, 2);
    putLe(zip, 45, 2);
    putLe(zip, flags, 2);
    putLe(zip, method, 2);
    putLe(zip, 0x5d8e4bc0, 4);
    putLe(zip, c.directoryCrc.value_or(crc), 4);
    putLe(zip, c.directoryCompressed.value_or(packed.size()), 4);
    putLe(zip, c.directorySize.value_or(c.data.size()), 4);
    putLe(zip, c.name.size(), 2);
    putLe(zip, c.directoryExtra.size(), 2);
    putLe(zip, 0, 2);  // comment
    putLe(zip, c.entryDisk, 2);
    putLe(zip, 0, 2);  // internal attributes
    putLe(zip, c.attributes, 4);
    putLe(zip, 0, 4);  // at the archive's start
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

// The first member of `first` (of one member) as only its local header names it, then a member
// "das zweite Mitglied €" that the directory names alone.
std::string namingAnother(const std::string& first) {
    Crafted other;
    other.data = "das zweite Mitglied €";
    std::string tail = craft(other);
    const std::string lead = first.substr(0, first.rfind(std::string("PK\x01\x02", 4)));
    const size_t entry = tail.rfind(std::string("PK\x01\x02", 4));
    const size_t end = tail.rfind(std::string("PK\x05\x06", 4));
    for (size_t i = 0; i < 4; ++i) {
        tail[entry + 42 + i] = static_cast<char>((lead.size() >> (8 * i)) & 0xFF);
        tail[end + 16 + i] = static_cast<char>(((lead.size() + entry) >> (8 * i)) & 0xFF);
    }
    return lead + tail;
}

uint32_t crc32Of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// `data` and four bytes more that give it the CRC-32 `wanted` (the CRC is linear: each of the
// four table indices that lead to `wanted` follows from its top byte, found backwards).
std::string withCrc32(const std::string& data, uint32_t wanted) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        table[i] = r;
    }
    uint32_t index[4];
    uint32_t r = wanted ^ 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) {
        index[k] = 0;
        while ((table[index[k]] >> 24) != (r >> 24)) ++index[k];
        r = (r ^ table[index[k]]) << 8;
    }
    std::string out = data;
    uint32_t reg = crc32Of(data) ^ 0xFFFFFFFFu;
    for (const uint32_t i : index) {
        out += static_cast<char>((i ^ reg) & 0xFF);
        reg = (reg >> 8) ^ table[i];
    }
    EXPECT_EQ(crc32Of(out), wanted);
    return out;
}

// Archives of one member each (craft()) joined into one: their members stored in the order given,
// listed by the directory in the order of `listed` (a member left out is stored, not listed).
std::string joinMembers(const std::vector<std::string>& archives,
                        const std::vector<size_t>& listed) {
    std::string stored;
    std::vector<std::string> entries;
    for (const std::string& archive : archives) {
        const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
        const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
        std::string entry = archive.substr(central, end - central);
        for (size_t i = 0; i < 4; ++i)
            entry[42 + i] = static_cast<char>((stored.size() >> (8 * i)) & 0xFF);
        entries.push_back(entry);
        stored += archive.substr(0, central);
    }
    std::string directory;
    for (const size_t i : listed) directory += entries[i];
    std::string zip = stored + directory;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0, 4);  // both disks
    putLe(zip, listed.size(), 2);
    putLe(zip, listed.size(), 2);
    putLe(zip, directory.size(), 4);
    putLe(zip, stored.size(), 4);
    putLe(zip, 0, 2);
    return zip;
}

// The bytes `stored` listed by the directory entries of one-member archives (craft()), each at
// the offset given: members that share bytes, as no writer stores them.
std::string listedAt(const std::string& stored,
                     const std::vector<std::pair<std::string, size_t>>& entries) {
    std::string directory;
    for (const auto& [archive, offset] : entries) {
        const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
        std::string entry =
            archive.substr(central, archive.rfind(std::string("PK\x05\x06", 4)) - central);
        for (size_t i = 0; i < 4; ++i)
            entry[42 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        directory += entry;
    }
    std::string zip = stored + directory;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0, 4);  // both disks
    putLe(zip, entries.size(), 2);
    putLe(zip, entries.size(), 2);
    putLe(zip, directory.size(), 4);
    putLe(zip, stored.size(), 4);
    putLe(zip, 0, 2);
    return zip;
}

// The bytes before the directory of a one-member archive.
std::string membersOf(const std::string& archive) {
    return archive.substr(0, archive.rfind(std::string("PK\x01\x02", 4)));
}

// `prefix`, four bytes, `suffix`: the four chosen so that the whole has the CRC-32 `wanted`. The
// CRC-32 of the whole is affine in those 32 bits: solved bit by bit.
std::string withCrc32Before(const std::string& prefix, const std::string& suffix, uint32_t wanted) {
    const auto crcWith = [&](uint32_t four) {
        std::string whole = prefix;
        putLe(whole, four, 4);
        return crc32Of(whole + suffix);
    };
    const uint32_t base = crcWith(0);
    uint32_t value[32] = {}, combination[32] = {};  // a basis, by its highest bit
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t v = crcWith(uint32_t{1} << bit) ^ base, c = uint32_t{1} << bit;
        for (int b = 31; b >= 0 && v != 0; --b) {
            if (!((v >> b) & 1)) continue;
            if (value[b] == 0) {
                value[b] = v;
                combination[b] = c;
                break;
            }
            v ^= value[b];
            c ^= combination[b];
        }
    }
    uint32_t target = wanted ^ base, four = 0;
    for (int b = 31; b >= 0; --b)
        if ((target >> b) & 1) {
            target ^= value[b];
            four ^= combination[b];
        }
    std::string whole = prefix;
    putLe(whole, four, 4);
    whole += suffix;
    EXPECT_EQ(crc32Of(whole), wanted);
    return whole;
}

// A stored member whose data hold the archive's whole directory, of the CRC-32 and size it states:
// the directory lies within the member.
std::string directoryWithinMember(const std::string& lead) {
    constexpr uint32_t kCrc = 0x7E57AB1E;
    Crafted c;
    c.name = "verschachtelt €.txt";
    c.stored = true;
    c.descriptor = false;
    c.statedCrc = kCrc;
    c.data = std::string(lead.size() + 4 + 46 + c.name.size(), 'x');
    const std::string shape = craft(c);
    const size_t central = shape.rfind(std::string("PK\x01\x02", 4));
    const size_t end = shape.rfind(std::string("PK\x05\x06", 4));
    const std::string directory = shape.substr(central, end - central);
    std::string zip = shape.substr(0, 30 + c.name.size()) + withCrc32Before(lead, directory, kCrc);
    std::string endRecord = shape.substr(end);
    const size_t directoryAt = zip.size() - directory.size();
    for (size_t i = 0; i < 4; ++i)
        endRecord[16 + i] = static_cast<char>((directoryAt >> (8 * i)) & 0xFF);
    return zip + endRecord;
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
    const std::string damagedBeforeOther = namingAnother(damaged);
    const std::string largeBeforeOther = namingAnother(archive);
    struct Case {
        const char* what;
        std::string archive;
        int64_t allowed;
        Step expected;
    };
    const Case cases[] = {
        {"one byte more than allowed", archive, static_cast<int64_t>(text.size()) - 1,
         Step::Refused},
        // No directory within its last bytes: the reader by directory decides (and refuses it).
        {"cut inside the member", archive.substr(0, archive.size() / 3), 1 << 20, Step::NotInOrder},
        {"damaged deflate data", damaged, 1 << 20, Step::Refused},
        {"a CRC-32 other than the directory's", otherCrc, 1 << 20, Step::Refused},
        {"cut inside the end record", archive.substr(0, archive.size() - 5), 1 << 20,
         Step::NotInOrder},
        {"no local header first", "garbage Grüße " + archive, 1 << 20, Step::NotInOrder},
        {"shorter than a local header", archive.substr(0, 20), 1 << 20, Step::NotInOrder},
        {"the directory starts with another member", otherOffset, 1 << 20, Step::NotInOrder},
        // Damage in a member the directory does not name: the reader by directory reads another.
        {"damaged data, the directory naming another member", damagedBeforeOther, 1 << 20,
         Step::NotInOrder},
        {"more than allowed, the directory naming another member", largeBeforeOther, 1000,
         Step::NotInOrder},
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
    const std::string zipPath = dir_.file("other.zip");
    const std::string target = dir_.file("member");
    for (const std::string& archive : {damagedBeforeOther, largeBeforeOther}) {
        kvtest::writeFile(zipPath, archive);
        ASSERT_EQ(unzipFirstMember(zipPath, target, 0), 0);
        EXPECT_EQ(kvtest::readFile(target), "das zweite Mitglied €");
        rt::removeFile(target);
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
        // The reader by directory decides about a folder (and refuses it).
        {"folder's name in both headers, stored",
         [](Crafted& c) {
             c.stored = true;
             c.name = "Ordner/";
         },
         Step::NotInOrder},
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
        {"the member on disk 1 by its directory entry", [](Crafted& c) { c.entryDisk = 1; },
         Step::NotInOrder},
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

// The profile is not narrower than the common writers, and the directory road's checks refuse none
// of them: Info-ZIP's zip (to a file, with its timestamp and Unix id blocks, and to a pipe, with
// data descriptors), Python's zipfile (to a file, with Zip64 fields, and to a pipe) and Java's
// (jar, with data descriptors) make archives both roads take alike. (The composer's writers and
// libarchive's are read on both roads in AnyNameIsAFileOnBothRoads, Info-ZIP's from its standard
// input in InfoZipFromStandardInputIsDelivered.)
TEST_F(ZipFirstMemberTest, CommonWritersTakeBothRoads) {
    const std::string text = kvtest::textOfSize(70000);
    kvtest::writeFile(dir_.file("report.txt"), text);
    const std::string zipped = dir_.file("zipped.zip");
    const std::string python =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write(sys.argv[2],'report.txt')\n"
        "    z.open(zipfile.ZipInfo('Zip64.txt'),'w',force_zip64=True)"
        ".write(b'x')\n";
    const std::string pythonToPipe =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write(sys.argv[1],'report.txt')\n";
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
        {"Python's zipfile to a pipe",
         {"/usr/bin/python3", "-c", pythonToPipe, dir_.file("report.txt")},
         true},
        {"Java's jar",
         {"/usr/bin/jar", "--create", "--no-manifest", "--file", zipped, "report.txt"},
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
        EXPECT_EQ(unzipFirstMember(zipped, target, 70000), 0);
        EXPECT_TRUE(kvtest::readFile(target) == text);
        rt::removeFile(target);
    }
}

// Archives outside the profile that the reader by directory reads are handed to it, never
// refused for good by the one pass: it decides, and delivers what libarchive reads as a regular
// file (the written file never takes the member's mode), refuses what it reads as anything else.
TEST_F(ZipFirstMemberTest, OutsideTheProfileTheDirectoryRoadDecides) {
    const std::string data = kvtest::textOfSize(5000);
    constexpr uint32_t kFifo = 0010600u << 16, kLink = 0120777u << 16, kFolder = 0040755u << 16;
    struct Case {
        const char* what;
        void (*change)(Crafted&);
        int directoryRoad;  // 0: the member delivered, 70: refused
    };
    const Case cases[] = {
        {"stored, local CRC-32 and sizes 0 without descriptor",
         [](Crafted& c) {
             c.stored = true;
             c.localZeros = true;
         },
         0},
        {"deflated, local CRC-32 and sizes 0 without descriptor",
         [](Crafted& c) {
             c.descriptor = false;
             c.localZeros = true;
         },
         0},
        {"stored, local CRC-32 0 only",
         [](Crafted& c) {
             c.stored = true;
             c.localCrcZero = true;
         },
         0},
        {"deflated, local CRC-32 0 only",
         [](Crafted& c) {
             c.descriptor = false;
             c.localCrcZero = true;
         },
         0},
        {"NTFS host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0A14;
             c.attributes = 0x10;
         },
         0},
        {"VFAT host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0E14;
             c.attributes = 0x10;
         },
         0},
        {"macOS host, link mode",
         [](Crafted& c) {
             c.madeBy = 0x1314;
             c.attributes = kLink;
         },
         0},
        {"macOS host, folder mode",
         [](Crafted& c) {
             c.madeBy = 0x1314;
             c.attributes = kFolder;
         },
         0},
        {"Unix host, FIFO mode (Info-ZIP reading a pipe)", [](Crafted& c) { c.attributes = kFifo; },
         0},
        {"Unix host, FIFO mode, stored",
         [](Crafted& c) {
             c.attributes = kFifo;
             c.stored = true;
         },
         0},
        {"Unix host, link mode", [](Crafted& c) { c.attributes = kLink; }, 70},
        {"Unix host, folder mode", [](Crafted& c) { c.attributes = kFolder; }, 70},
        {"MS-DOS host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0014;
             c.attributes = 0x10;
         },
         70},
        {"folder's name in another script",
         [](Crafted& c) {
             c.name = "Папка 文件夹/";
             c.stored = true;
         },
         70},
    };
    const std::string zipPath = dir_.file("outside.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        for (const bool padded : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (padded ? ", 512 zero bytes after the archive" : ""));
            Crafted crafted;
            crafted.data = data;
            c.change(crafted);
            const std::string archive = craft(crafted) + std::string(padded ? 512 : 0, '\0');
            Collected out(100);
            ZipFirstMember member(1 << 20, out);
            EXPECT_EQ(readInSlices(member, archive, 7), Step::NotInOrder) << member.why();
            kvtest::writeFile(zipPath, archive);
            EXPECT_EQ(unzipFirstMemberInOnePass(zipPath, target, 5000), kZipNotInOrder);
            EXPECT_EQ(rt::fileSize(target), -1);
            ASSERT_EQ(unzipFirstMember(zipPath, target, 5000), c.directoryRoad);
            if (c.directoryRoad == 0) {
                EXPECT_TRUE(kvtest::readFile(target) == crafted.data);
                EXPECT_EQ(kvtest::modeOf(target), 0600);
                rt::removeFile(target);
            }
            EXPECT_EQ(rt::fileSize(target), -1);
        }
    }
}

// The size a container states is a hint: a member shorter or longer than stated is judged only
// by its own archive, on both roads; one whose directory states another CRC-32 is refused by
// both and leaves nothing at the target.
TEST_F(ZipFirstMemberTest, TheStatedSizeIsAHint) {
    const std::string text = kvtest::textOfSize(4000);
    const std::string good = parallelZipOf("report.txt", text);
    Crafted otherCrc;
    otherCrc.data = text;
    otherCrc.directoryCrc = 0x01020304;
    otherCrc.descriptorCrc = 0x01020304;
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
    Crafted empty;
    empty.descriptor = false;
    struct Case {
        const char* what;
        std::string archive;
        int64_t stated;
        int onePass;    // the one pass's answer
        int directory;  // the reader by directory's
        std::string member;
    };
    const Case cases[] = {
        {"one byte less stated", good, 3999, 0, 0, text},
        {"one byte more stated", good, 4001, 0, 0, text},
        {"nothing stated", good, 0, 0, 0, text},
        {"a negative size stated", good, -1, 0, 0, text},
        {"empty, and stated so", craft(empty), 0, 0, 0, ""},
        {"empty, 100 bytes stated", craft(empty), 100, 0, 0, ""},
        {"a CRC-32 other than the data's", craft(otherCrc), 4000, 70, 70, ""},
        {"a local header only, stating nothing", headerOnly, 500, kZipNotInOrder, 70, ""},
    };
    const std::string zipPath = dir_.file("stated.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::writeFile(zipPath, c.archive);
        EXPECT_EQ(unzipFirstMemberInOnePass(zipPath, target, c.stated), c.onePass);
        if (c.onePass == 0) {
            EXPECT_TRUE(kvtest::readFile(target) == c.member);
            rt::removeFile(target);
        }
        EXPECT_EQ(rt::fileSize(target), -1);
        EXPECT_EQ(unzipFirstMember(zipPath, target, c.stated), c.directory);
        if (c.directory == 0) {
            EXPECT_TRUE(kvtest::readFile(target) == c.member);
            rt::removeFile(target);
        }
        EXPECT_EQ(rt::fileSize(target), -1);
    }
}

// The one pass inflates as the reader by directory does (zlib): a damaged deflate stream that
// zlib refuses never comes out of it, even in an archive whose CRC-32 and sizes are those of
// what a laxer inflater (ISA-L) makes of the stream. Raw deflate streams of text and of a
// program, with 1 to 3 bits flipped (mostly in their block headers, where the inflaters differ).
TEST_F(ZipFirstMemberTest, ADeflateStreamThatZlibRefusesNeverComesOut) {
    // Each inflater's output, and how many bytes of the stream it took.
    const auto inflateWith = [](bool zlib, const std::string& in, std::string* out, size_t* took) {
        out->assign(size_t{256} << 10, '\0');  // 40 times the largest stream's text
        if (zlib) {
            z_stream z{};
            if (inflateInit2(&z, -15) != Z_OK) return false;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = reinterpret_cast<Bytef*>(out->data());
            z.avail_out = static_cast<uInt>(out->size());
            const int rc = ::inflate(&z, Z_FINISH);
            out->resize(z.total_out);
            *took = z.total_in;
            inflateEnd(&z);
            return rc == Z_STREAM_END;
        }
        inflate_state st;
        isal_inflate_init(&st);
        st.crc_flag = ISAL_GZIP_NO_HDR;
        st.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
        st.avail_in = static_cast<uint32_t>(in.size());
        st.next_out = reinterpret_cast<uint8_t*>(out->data());
        st.avail_out = static_cast<uint32_t>(out->size());
        const int rc = isal_inflate(&st);
        out->resize(st.total_out);
        *took = in.size() - st.avail_in - static_cast<size_t>(std::max(st.read_in_length, 0) / 8);
        return rc >= 0 && st.block_state == ISAL_BLOCK_FINISH;
    };
    std::vector<std::string> streams;
    const std::string program = kvtest::readFile("/bin/sh").substr(4096, 6000);
    std::string texts;
    for (const kvtest::InternationalText& row : kvtest::internationalTexts()) texts += row.sent;
    texts += kvtest::textOfSize(6000);
    for (const std::string& source : {program, texts})
        for (const size_t length : {size_t{300}, size_t{1500}, size_t{6000}})
            for (const int level : {1, 6, 9})
                streams.push_back(rawDeflate(source.substr(0, length), level));
    std::mt19937_64 random(20261215);
    constexpr int kStreams = 1500;
    int zlibRefused = 0, laxerDiffers = 0, onePassDelivered = 0, delivered = 0;
    const std::string zipPath = dir_.file("mutated.zip");
    const std::string target = dir_.file("member");
    for (int k = 0; k < kStreams; ++k) {
        std::string stream = streams[random() % streams.size()];
        const size_t region = k % 4 == 0 ? stream.size() : std::min<size_t>(stream.size(), 48);
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
            const size_t bit = random() % (region * 8);
            stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (1 << (bit % 8)));
        }
        std::string byZlib, byLaxer;
        size_t zlibTook = 0, laxerTook = 0;
        const bool zlibTakes = inflateWith(true, stream, &byZlib, &zlibTook);
        const bool laxerTakes = inflateWith(false, stream, &byLaxer, &laxerTook);
        zlibRefused += zlibTakes ? 0 : 1;
        if (!laxerTakes) continue;
        laxerDiffers += zlibTakes ? 0 : 1;
        // The archive as the laxer inflater reads it: its output's CRC-32 and sizes.
        Crafted crafted;
        crafted.packed = stream.substr(0, laxerTook);
        crafted.data = byLaxer;
        crafted.descriptor = k % 2 == 0;
        const std::string archive = craft(crafted);
        Collected out(4096);
        ZipFirstMember member(1 << 24, out);
        const Step step = readInSlices(member, archive, 1000);
        if (step != Step::Going) continue;
        ++delivered;
        SCOPED_TRACE("stream " + std::to_string(k));
        if (!zlibTakes) ++onePassDelivered;
        // Whatever the one pass delivers, the reader by directory delivers alike (looked at for
        // the first ones: each goes through files).
        if (delivered > 40) continue;
        kvtest::writeFile(zipPath, archive);
        EXPECT_EQ(unzipFirstMember(zipPath, target, static_cast<int64_t>(out.bytes.size())), 0);
        EXPECT_TRUE(rt::fileSize(target) < 0 || kvtest::readFile(target) == out.bytes);
        rt::removeFile(target);
    }
    std::printf(
        "%d mutated streams: zlib refused %d, ISA-L took %d of those, the one pass "
        "delivered %d of those (%d delivered in all)\n",
        kStreams, zlibRefused, laxerDiffers, onePassDelivered, delivered);
    EXPECT_EQ(onePassDelivered, 0);
    // The draw holds streams of the kind that told the inflaters apart.
    EXPECT_GE(laxerDiffers, 20);
    EXPECT_GE(delivered, 50);
}

// Names in any encoding take the reader by directory alike, whatever the locale makes of them:
// UTF-8 flagged as such, CP437 bytes unflagged, bytes flagged as UTF-8 that are none. It decides
// by the headers' values, not by the words of libarchive's warnings (read as they are, and as a
// later libarchive may word them): a header that disagrees with the directory is refused
// whatever its name.
TEST_F(ZipFirstMemberTest, AnyNameEncodingOnTheDirectoryRoad) {
    const std::string data = kvtest::textOfSize(3000);
    struct Case {
        const char* what;
        std::string name;
        bool utf8Flag;
        bool disagrees;  // the local header's CRC-32 is not the directory's
        int expected;
    };
    const Case cases[] = {
        {"UTF-8", "Счёт € 请款 שלום 😀.txt", true, false, 0},
        {"CP437",
         "Gr\x81\xe1"
         "e \x9c.txt",
         false, false, 0},
        {"flagged UTF-8 that is none", "caf\xe9 \xff\xfe.txt", true, false, 0},
        {"UTF-8, ending in a backslash", "Счёт\\", true, false, 0},
        {"UTF-8, local header disagrees", "Счёт € 😀.txt", true, true, 70},
        {"flagged UTF-8 that is none, local header disagrees", "caf\xe9.txt", true, true, 70},
        {"ASCII, local header disagrees", "report.txt", true, true, 70},
    };
    const std::string zipPath = dir_.file("named.zip");
    const std::string target = dir_.file("member");
    struct Reworded {
        explicit Reworded(bool on) { kvtest_reword_archive_warnings(on ? 1 : 0); }
        ~Reworded() { kvtest_reword_archive_warnings(0); }
    };
    for (const bool reworded : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (reworded ? ", warnings reworded" : ""));
            const Reworded wording(reworded);
            Crafted crafted;
            crafted.data = data;
            crafted.name = c.name;
            crafted.stored = true;
            // Read by directory: the one pass hands the archive over for its zero local CRC-32.
            crafted.localCrcZero = !c.disagrees;
            if (c.disagrees) crafted.directoryCrc = 0x01020304;
            std::string archive = craft(crafted);
            if (!c.utf8Flag) {
                archive[7] = 0;  // the local header's flag bit 11
                archive[archive.rfind(std::string("PK\x01\x02", 4)) + 9] = 0;
            }
            if (c.disagrees) {
                // The directory states the data's CRC-32, the local header another.
                const auto crc =
                    static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                static_cast<uInt>(data.size())));
                const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
                for (size_t i = 0; i < 4; ++i) {
                    archive[central + 16 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
                    archive[14 + i] = static_cast<char>(0x55 + i);
                }
            }
            kvtest::writeFile(zipPath, archive);
            if (c.utf8Flag && !c.disagrees) {
                // In this program's locale (C) libarchive warns about the name, in the words given.
                struct archive* reader = archive_read_new();
                archive_read_support_format_zip_seekable(reader);
                struct archive_entry* entry = nullptr;
                ASSERT_EQ(archive_read_open_filename(reader, zipPath.c_str(), 4096), ARCHIVE_OK);
                EXPECT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_WARN);
                const std::string text = archive_error_string(reader);
                EXPECT_EQ(text == kRewordedNameWarning, reworded) << text;
                archive_read_free(reader);
            }
            EXPECT_EQ(unzipFirstMemberInOnePass(zipPath, target, 3000), kZipNotInOrder);
            EXPECT_EQ(unzipFirstMember(zipPath, target, 3000), c.expected);
            if (c.expected == 0) {
                EXPECT_TRUE(kvtest::readFile(target) == data);
                rt::removeFile(target);
            }
            EXPECT_EQ(rt::fileSize(target), -1);
        }
}

// The reference readers' answer for the archive at `zipPath`: what Python's zipfile reads as the
// member its directory lists first (nullopt when it refuses), and whether `unzip -t` passes it.
std::optional<std::string> readByPython(const std::string& zipPath, const std::string& folder) {
    const std::string script =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    sys.stdout.buffer.write(z.read(z.infolist()[0]))\n";
    std::string out;
    int status = -1;
    EXPECT_EQ(
        rt::runProcessCapture({"/usr/bin/python3", "-c", script, zipPath}, folder, &out, &status),
        0);
    if (status != 0) return std::nullopt;
    return out;
}

bool passesUnzipTest(const std::string& zipPath, const std::string& folder) {
    std::string out;
    int status = -1;
    EXPECT_EQ(rt::runProcessCapture({"/usr/bin/unzip", "-tqq", zipPath}, folder, &out, &status), 0);
    return status == 0;
}

// Odd archives, each with one answer on both roads: a first member of compressed size 0 (which
// libarchive ends before any check), one whose local header or data descriptor differs from its
// directory, one that the directory does not list first. Where the one pass hands an archive over
// (kZipNotInOrder), the directory road's answer is the extraction's. Python's zipfile and
// `unzip -t` are the references: `unzip -t` refuses the archives refused here but where it, like
// libarchive, goes by the local header's method or flags, reads the member listed first while
// another is stored first, or ignores a data descriptor (delivering an empty file for 5000 stored
// bytes); Python delivers several refused ones empty (losing the data or hiding the damage) and
// reads others by the directory alone. Members over the same bytes `unzip -t` refuses all;
// Python only where the first member's data reach the next header or the directory.
TEST_F(ZipFirstMemberTest, OddArchivesHaveOneAnswerOnBothRoads) {
    std::string text;
    for (const kvtest::InternationalText& row : kvtest::internationalTexts())
        if (row.fitsAFileName) text += row.sent + "\n";
    ASSERT_LT(text.size(), 5000u);
    const std::string data = text + kvtest::textOfSize(5000 - text.size());
    const auto crafted = [&](void (*change)(Crafted&)) {
        Crafted c;
        c.data = data;
        c.descriptor = false;
        change(c);
        return craft(c);
    };
    Crafted stored;
    stored.data = "zuerst gespeichert, als zweites gelistet €";
    stored.stored = true;
    Crafted listed;
    listed.data = "als erstes gelistet, danach gespeichert 😀";
    listed.name = "zweites.txt";
    // Stored first, listed second, of the CRC-32 and size the directory states for the member it
    // lists first: only the order tells them apart.
    Crafted forged = stored;
    forged.data = withCrc32(kvtest::randomBytes(listed.data.size() - 4, 7), crc32Of(listed.data));
    Crafted dos = listed;  // made on MS-DOS, its name ending in a backslash
    dos.name = "Счёт\\";
    dos.madeBy = 0x0014;
    dos.attributes = 0x20;
    const std::string plain = crafted([](Crafted&) {});
    const std::string inner = craft(listed);
    Crafted outer;  // stored, its data another member's local header and data
    outer.data = membersOf(inner);
    outer.name = "außen.zip";
    outer.stored = true;
    outer.descriptor = false;
    Crafted withDescriptor;
    withDescriptor.data = data;
    const std::string described = craft(withDescriptor);
    struct Case {
        const char* what;
        std::string archive;
        int onePass;                        // 0, 70 or kZipNotInOrder
        int directory;                      // 0 or 70
        std::string member;                 // when delivered
        std::optional<std::string> python;  // what Python's zipfile reads, nullopt: refused
        bool unzipPasses;
    };
    const Case cases[] = {
        {"deflated, no stream bytes, CRC-32 and size 0", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
         }),
         70, 70, "", "", false},
        {"deflated, no stream bytes, another CRC-32", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.statedCrc = 0x5EC0DE;
         }),
         70, 70, "", std::nullopt, false},
        {"deflated, no stream bytes, CRC-32 0, 5000 bytes stated", crafted([](Crafted& c) {
             c.packed = "";
             c.statedCrc = 0;
         }),
         70, 70, "", "", false},
        {"stored, empty, another CRC-32", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.statedCrc = 0x5EC0DE;
         }),
         70, 70, "", std::nullopt, false},
        {"stored, empty, flagged encrypted", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.moreFlags = 1;
         }),
         kZipNotInOrder, 70, "", std::nullopt, false},
        {"method 77 (unknown), no data bytes", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.method = 77;
         }),
         kZipNotInOrder, 70, "", std::nullopt, false},
        {"bzip2, no data bytes", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.method = 12;
         }),
         kZipNotInOrder, 70, "", "", false},
        {"5000 bytes and their descriptor, the directory stating 0 for CRC-32 and sizes",
         crafted([](Crafted& c) {
             c.descriptor = true;
             c.directoryCrc = 0;
             c.directoryCompressed = 0;
             c.directorySize = 0;
         }),
         70, 70, "", "", false},
        {"stored, 5000 bytes and their descriptor, the directory stating 0 for CRC-32 and sizes",
         crafted([](Crafted& c) {
             c.stored = true;
             c.descriptor = true;
             c.storedDescriptor = true;
             c.directoryCrc = 0;
             c.directoryCompressed = 0;
             c.directorySize = 0;
         }),
         kZipNotInOrder, 70, "", "", true},
        {"5000 bytes, their descriptor stating another CRC-32 than the directory",
         crafted([](Crafted& c) {
             c.descriptor = true;
             c.descriptorCrc = 0x5EC0DE;
             c.attributes = 0010644u << 16;  // a FIFO's mode: the directory road reads it
         }),
         kZipNotInOrder, 70, "", data, true},
        {"local header of another name",
         crafted([](Crafted& c) { c.localName = "ein anderer Name €.txt"; }), kZipNotInOrder, 70,
         "", std::nullopt, false},
        {"local header of another method", crafted([](Crafted& c) {
             c.stored = true;
             c.localMethod = 8;
         }),
         kZipNotInOrder, 70, "", data, false},
        // libarchive would inflate what the directory says is stored, and deliver the data whose
        // CRC-32 and size the directory states.
        {"local header deflated, the directory stored", crafted([](Crafted& c) {
             c.stored = true;
             c.packed = rawDeflate(c.data);
             c.localMethod = 8;
         }),
         kZipNotInOrder, 70, "", std::nullopt, true},
        {"local header flagged encrypted, the directory not",
         crafted([](Crafted& c) { c.localFlags = 0x0801; }), kZipNotInOrder, 70, "", data, true},
        {"local header announcing a descriptor, the directory not",
         crafted([](Crafted& c) { c.localFlags = 0x0808; }), kZipNotInOrder, 70, "", data, false},
        {"the member stored first listed second",
         joinMembers({craft(stored), craft(listed)}, {1, 0}), kZipNotInOrder, 70, "", listed.data,
         true},
        {"the member stored first listed second, of the first listed's CRC-32 and size",
         joinMembers({craft(forged), craft(listed)}, {1, 0}), kZipNotInOrder, 70, "", listed.data,
         true},
        // Members over the same bytes, as no writer stores them: the first member listed twice,
        // holding another's local header in its data or in its data descriptor, holding the
        // directory.
        {"the directory listing its one member twice",
         listedAt(membersOf(plain), {{plain, 0}, {plain, 0}}), kZipNotInOrder, 70, "", data, false},
        {"the first member's data holding the second's local header and data",
         listedAt(membersOf(craft(outer)), {{craft(outer), 0}, {inner, 30 + outer.name.size()}}),
         kZipNotInOrder, 70, "", std::nullopt, false},
        {"the second member's local header within the first's data descriptor",
         listedAt(membersOf(described) + membersOf(inner),
                  {{described, 0}, {inner, membersOf(described).size() - 4}}),
         kZipNotInOrder, 70, "", data, false},
        {"the first member's data holding the directory", directoryWithinMember(data),
         kZipNotInOrder, 70, "", std::nullopt, false},
        // Control rows: what is genuine stays delivered.
        {"stored, empty", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
         }),
         0, 0, "", "", true},
        {"deflated, empty", crafted([](Crafted& c) { c.data = ""; }), 0, 0, "", "", true},
        {"deflated", crafted([](Crafted&) {}), 0, 0, data, data, true},
        {"the member listed first stored after one not listed",
         joinMembers({craft(stored), craft(listed)}, {1}), kZipNotInOrder, 0, listed.data,
         listed.data, true},
        // libarchive reads the local header that the directory lists (not the archive's first)
        // as made on Unix, or it takes the name for a folder's.
        {"made on MS-DOS, a name ending in a backslash, stored after one not listed",
         joinMembers({craft(stored), craft(dos)}, {1}), kZipNotInOrder, 0, dos.data, dos.data,
         true},
    };
    const std::string zipPath = dir_.file("odd.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::writeFile(zipPath, c.archive);
        const int onePass = unzipFirstMemberInOnePass(zipPath, target, 5000);
        EXPECT_EQ(onePass, c.onePass);
        if (onePass == 0) EXPECT_TRUE(kvtest::readFile(target) == c.member);
        if (onePass != 0) EXPECT_EQ(rt::fileSize(target), -1);
        rt::removeFile(target);
        const int directory = unzipFirstMember(zipPath, target, 5000);
        EXPECT_EQ(directory, c.directory);
        if (directory == 0) EXPECT_TRUE(kvtest::readFile(target) == c.member);
        if (directory != 0) EXPECT_EQ(rt::fileSize(target), -1);
        rt::removeFile(target);
        // One answer: what one road refuses, the other does not deliver.
        if (c.onePass != kZipNotInOrder) EXPECT_EQ(c.onePass, c.directory);
        const std::optional<std::string> python = readByPython(zipPath, dir_.path());
        EXPECT_EQ(python.has_value(), c.python.has_value());
        if (python && c.python) EXPECT_TRUE(*python == *c.python);
        EXPECT_EQ(passesUnzipTest(zipPath, dir_.path()), c.unzipPasses);
    }
}

// Info-ZIP's zip reading its standard input (`cmd | zip a.zip -`) records the member's mode as a
// FIFO, with its sizes in a data descriptor, to a file and to a pipe: both roads together (the
// one pass hands it over) deliver the member, as the whole extraction of a container does.
TEST_F(ZipFirstMemberTest, InfoZipFromStandardInputIsDelivered) {
    struct Case {
        const char* what;
        std::string bytes;
        bool toOutput;  // the archive written to zip's own output
    };
    const Case cases[] = {
        {"text to a file", kvtest::textOfSize(70000), false},
        {"text to a pipe", kvtest::textOfSize(70000), true},
        {"noise to a file", kvtest::randomBytes(100000, 5), false},
        {"one byte to a file", "x", false},
        {"nothing to a file", "", false},
    };
    const std::string input = dir_.file("input");
    const std::string zipped = dir_.file("zipped.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::writeFile(input, c.bytes);
        rt::removeFile(zipped);
        const std::string command = "cat " + input + " | /usr/bin/zip -q " +
                                    (c.toOutput ? "- - > " + zipped : zipped + " -");
        std::string out;
        int status = -1;
        ASSERT_EQ(rt::runProcessCapture({"/bin/sh", "-c", command}, dir_.path(), &out, &status), 0);
        ASSERT_EQ(status, 0) << out;
        const std::string archive = kvtest::readFile(zipped);
        const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        EXPECT_EQ(static_cast<unsigned char>(archive[central + 41]) >> 4, 01);  // S_IFIFO
        const auto size = static_cast<int64_t>(c.bytes.size());
        EXPECT_EQ(unzipFirstMemberInOnePass(zipped, target, size), kZipNotInOrder);
        ASSERT_EQ(unzipFirstMember(zipped, target, size), 0);
        EXPECT_TRUE(kvtest::readFile(target) == c.bytes);
        EXPECT_EQ(kvtest::modeOf(target), 0600);
        rt::removeFile(target);
    }
}

// A member is bounded by what is exact: the size its headers state (a byte beyond it is refused
// at once, whatever the data would still give), a stated size that the output cannot take or that
// its compressed data cannot give (refused before a byte is written), and, where no size is stated
// before the data, the bytes the output may take. Nothing genuine is refused: zeros at zlib's
// densest come out whole, whatever their ratio.
TEST_F(ZipFirstMemberTest, TheMembersOwnSizesBoundIt) {
    const std::string zeros(size_t{20} << 20, '\0');
    const std::string text = kvtest::textOfSize(100000);
    const std::string packedText = rawDeflate(text);
    const auto stating = [](std::string data, uint64_t size) {
        Crafted c;
        c.data = std::move(data);
        c.descriptor = false;
        c.localSize = size;
        c.directorySize = size;
        return c;
    };
    Crafted densest;
    densest.data = zeros;
    densest.packed = rawDeflate(zeros, 9);
    densest.descriptor = false;
    const uint64_t beyondDeflate = kMaxDeflateRatio * packedText.size() + 1;
    Crafted directoryOnly = stating(zeros, 1000);  // the local header states the truth
    directoryOnly.localSize.reset();
    Crafted fifoMode = stating(zeros, 1000);  // read by the directory alone
    fifoMode.attributes = 010644u << 16;
    struct Case {
        const char* what;
        Crafted archive;
        int64_t allowed;
        Step expected;
        int64_t mostProduced;
        int directoryRoad;  // unzipFirstMember's answer
    };
    const int64_t plenty = int64_t{1} << 30;
    const Case cases[] = {
        {"20 MiB of zeros stated as 1000 bytes", stating(zeros, 1000), plenty, Step::Refused, 1000,
         70},
        {"a size beyond what its compressed data give", stating(text, beyondDeflate), plenty,
         Step::Refused, 0, 70},
        // (The file system of the directory road's target has the room.)
        {"a stated size beyond the room", stating(text, text.size()),
         static_cast<int64_t>(text.size()) - 1, Step::Refused, 0, 0},
        {"the directory alone states 1000 bytes", directoryOnly, plenty, Step::NotInOrder,
         static_cast<int64_t>(zeros.size()), 70},
        {"20 MiB of zeros stated as 1000 bytes with a FIFO mode", fifoMode, plenty,
         Step::NotInOrder, 1000, 70},
        {"zeros at zlib's densest, exactly the room", densest, static_cast<int64_t>(zeros.size()),
         Step::Going, static_cast<int64_t>(zeros.size()), 0},
    };
    const std::string zipPath = dir_.file("bounded.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = craft(c.archive);
        Collected out(size_t{1} << 20);
        ZipFirstMember member(c.allowed, out);
        EXPECT_EQ(readInSlices(member, archive, size_t{1} << 16), c.expected) << member.why();
        EXPECT_LE(member.produced(), c.mostProduced);
        EXPECT_LE(static_cast<int64_t>(out.bytes.size()), c.mostProduced);
        kvtest::writeFile(zipPath, archive);
        EXPECT_EQ(unzipFirstMember(zipPath, target, 0), c.directoryRoad);
        EXPECT_EQ(rt::fileSize(target),
                  c.directoryRoad == 0 ? static_cast<int64_t>(c.archive.data.size()) : -1);
        rt::removeFile(target);
    }
    // zlib's densest stream stays within the bound derived for deflate.
    EXPECT_LE(zeros.size(), kMaxDeflateRatio * densest.packed->size());
    std::cout << "20 MiB of zeros deflated at level 9: " << densest.packed->size() << " bytes, "
              << zeros.size() / densest.packed->size() << " to 1\n";
}

// Deflate data that zlib refuses (an invalid block type at the first byte) are refused only once
// the archive's end showed a directory that names the member first: until then every piece is
// taken. Where the directory names another member, the reader by directory reads that one.
TEST_F(ZipFirstMemberTest, DeflateDamageIsRefusedOnlyOnceTheDirectoryNamesTheMember) {
    Crafted bad;
    bad.data = kvtest::textOfSize(5000);
    bad.packed = std::string("\x07", 1) + kvtest::randomBytes(3000, 21);
    bad.descriptor = false;
    const std::string named = craft(bad);
    const std::string other = namingAnother(named);
    for (const auto& [archive, expected] :
         {std::pair{named, Step::Refused}, std::pair{other, Step::NotInOrder}}) {
        SCOPED_TRACE(expected == Step::Refused ? "named first" : "another named first");
        Collected out(4096);
        ZipFirstMember member(1 << 20, out);
        const auto* data = reinterpret_cast<const unsigned char*>(archive.data());
        for (size_t at = 0; at < archive.size(); at += 100)
            ASSERT_EQ(member.feed(data + at, std::min<size_t>(100, archive.size() - at)),
                      Step::Going)
                << "at " << at << ": " << member.why();
        EXPECT_EQ(member.finish(), expected) << member.why();
        EXPECT_EQ(out.bytes, "");
        if (expected == Step::Refused)
            EXPECT_NE(member.why().find("deflate data are damaged"), std::string::npos)
                << member.why();
    }
    const std::string zipPath = dir_.file("other.zip");
    const std::string target = dir_.file("member");
    kvtest::writeFile(zipPath, named);
    EXPECT_EQ(unzipFirstMember(zipPath, target, 0), 70);
    kvtest::writeFile(zipPath, other);
    ASSERT_EQ(unzipFirstMember(zipPath, target, 0), 0);
    EXPECT_EQ(kvtest::readFile(target), "das zweite Mitglied €");
}

}  // namespace
}  // namespace kv
