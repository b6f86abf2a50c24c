// The first member of zip archives as the one reader reads it: the archive's directory decides
// (zip_directory.h) before the member's data are unpacked (zip_member_data.h), whatever the pieces
// the data come in and however little room the output lends at a time; damaged and hostile
// archives refused, with why; and the file road of an extraction (unzipFirstMember, which reads a
// zip file with the same two) giving the same answer for each archive.
#include "container/zip_directory.h"

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "container/parallel_zip.h"
#include "container/part_extraction.h"
#include "container/zip_member_data.h"
#include "container/zip_packer.h"
#include "emitted_archive.h"
#include "open_fixture.h"
#include "platform/unique_fd.h"
#include "program_output.h"
#include "support/international_texts.h"
#include "support/temp_dir.h"
#include "zip_in_memory.h"

namespace kv {
namespace {

using Step = MemberData::Step;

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
    // The room lent, as it is now.
    const std::vector<unsigned char>& lent() const { return buffer_; }

  private:
    std::vector<unsigned char> buffer_;
};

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
    std::optional<uint32_t> localCrc;  // the local header's CRC-32, when not the one stated
    bool zip64LocalSizes = false;      // local sizes unset, held by a Zip64 block (zip -fz)
    std::string front;                 // bytes before the member, counted by the offsets
};

std::string craft(const Crafted& c) {
    const std::string localName = c.localName.value_or(c.name);
    const std::string packed = c.packed.value_or(c.stored ? c.data : rawDeflate(c.data));
    const auto crc = c.statedCrc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), static_cast<uInt>(c.data.size()))));
    const bool inDescriptor = c.descriptor && (!c.stored || c.storedDescriptor);
    const uint16_t method = c.method.value_or(c.stored ? 0 : 8);
    const uint16_t flags = (inDescriptor ? 0x0808 : 0x0800) | c.moreFlags;
    const uint64_t localCompressed = c.localCompressed.value_or(packed.size());
    const uint64_t localSize = c.localSize.value_or(c.data.size());
    std::string extra;
    if (c.zip64LocalSizes) {
        putLe(extra, 1, 2);
        putLe(extra, 16, 2);
        putLe(extra, localSize, 8);
        putLe(extra, localCompressed, 8);
    }
    if (c.zip64Local) {
        putLe(extra, 1, 2);
        putLe(extra, 16, 2);
        extra.append(16, '\0');  // both sizes in the descriptor
    }
    extra += c.localExtraTail;
    std::string zip = c.front;
    putLe(zip, 0x04034b50, 4);
    putLe(zip, 45, 2);
    putLe(zip, c.localFlags.value_or(flags), 2);
    putLe(zip, c.localMethod.value_or(method), 2);
    putLe(zip, 0x5d8e4bc0, 4);
    const bool localUnset = inDescriptor || c.localZeros;
    putLe(zip, localUnset || c.localCrcZero ? 0 : c.localCrc.value_or(crc), 4);
    putLe(zip, localUnset ? 0 : c.zip64LocalSizes ? 0xFFFFFFFF : localCompressed, 4);
    putLe(zip, localUnset ? 0 : c.zip64LocalSizes ? 0xFFFFFFFF : localSize, 4);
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
    putLe(zip, c.front.size(), 4);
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

// A Zip64 end record for one entry of `length` bytes at `at`.
std::string zip64EndRecord(uint64_t length, uint64_t at) {
    std::string record;
    putLe(record, 0x06064b50, 4);
    putLe(record, 44, 8);
    putLe(record, 45, 2);
    putLe(record, 45, 2);
    putLe(record, 0, 8);  // both disks
    putLe(record, 1, 8);
    putLe(record, 1, 8);
    putLe(record, length, 8);
    putLe(record, at, 8);
    return record;
}

// The members of two one-member archives (craft()) stored one after the other, each listed by a
// directory of its own that a Zip64 end record follows. The record right before the locator
// lists the member of `read` (0 or 1); the locator names the other record when `namesOther`, else
// the one before it.
std::string twoZip64Records(const std::string& a, const std::string& b, size_t read,
                            bool namesOther) {
    std::vector<std::string> entries;
    size_t offset = 0;
    for (const std::string* archive : {&a, &b}) {
        const size_t central = archive->rfind(std::string("PK\x01\x02", 4));
        std::string entry =
            archive->substr(central, archive->rfind(std::string("PK\x05\x06", 4)) - central);
        for (size_t i = 0; i < 4; ++i)
            entry[42 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        entries.push_back(entry);
        offset += membersOf(*archive).size();
    }
    std::string zip = membersOf(a) + membersOf(b);
    const std::string& other = entries[1 - read];
    const size_t otherAt = zip.size();
    zip += other;
    const size_t otherRecord = zip.size();
    zip += zip64EndRecord(other.size(), otherAt);
    const size_t readAt = zip.size();
    zip += entries[read];
    const size_t record = zip.size();
    zip += zip64EndRecord(entries[read].size(), readAt);
    putLe(zip, 0x07064b50, 4);
    putLe(zip, 0, 4);
    putLe(zip, namesOther ? otherRecord : record, 8);
    putLe(zip, 1, 4);
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0xFFFFFFFF, 4);  // both disks
    putLe(zip, 0xFFFFFFFF, 4);  // both counts
    putLe(zip, 0xFFFFFFFF, 4);
    putLe(zip, 0xFFFFFFFF, 4);
    putLe(zip, 0, 2);
    return zip;
}

using InMemory = kvtest::ZipInMemory;

// What the one reader makes of an archive: the member when it came out whole, else why not.
struct Answer {
    std::optional<std::string> member;
    std::string why;
    int64_t produced = 0;  // bytes the output was given
};

// Reads `archive` as an extraction does: its directory first, then the member's compressed data
// fed in slices of `slice` bytes to an output lending `room` bytes at a time; a member stating
// more than `maxBytes` is refused before its first byte, as unzipFirstMemberFrom refuses it.
Answer readFirstMember(const std::string& archive, size_t slice, size_t room,
                       int64_t maxBytes = kNoUnpackBound) {
    Answer answer;
    InMemory bytes(archive);
    ZipMember member;
    const bool found = findFirstMember(bytes, &member, &answer.why);
    EXPECT_EQ(bytes.outside(), 0);
    if (!found) return answer;
    EXPECT_LE(member.dataAt + member.compressedSize, member.end);
    EXPECT_LE(member.end, static_cast<int64_t>(archive.size()));
    answer.why = statedSizeFault(member);
    if (!answer.why.empty()) return answer;
    if (member.size > maxBytes) {
        answer.why = "it states more than allowed";
        return answer;
    }
    Collected out(room);
    MemberData data(member, out);
    const auto* compressed = reinterpret_cast<const unsigned char*>(archive.data()) + member.dataAt;
    const auto length = static_cast<size_t>(member.compressedSize);
    Step step = Step::Going;
    for (size_t at = 0; at < length && step == Step::Going; at += slice)
        step = data.feed(compressed + at, std::min(slice, length - at));
    if (step == Step::Going) step = data.finish();
    answer.produced = data.produced();
    EXPECT_EQ(answer.produced, static_cast<int64_t>(out.bytes.size()));
    EXPECT_LE(answer.produced, member.size);
    if (step == Step::Going)
        answer.member = out.bytes;
    else
        answer.why = data.why();
    return answer;
}

class ZipDirectoryTest : public testing::Test {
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

    // The file road's answer for `archive` saved to a file (unzipFirstMemberFrom, within
    // `maxBytes`): the member delivered (never with the member's mode), or nullopt, refused with
    // 70 and nothing left at the target.
    std::optional<std::string> unzipped(const std::string& archive,
                                        int64_t maxBytes = kNoUnpackBound, int64_t hint = 0) {
        const std::string zipPath = dir_.file("road.zip");
        const std::string target = dir_.file("member");
        kvtest::writeFile(zipPath, archive);
        const rt::UniqueFd in = rt::openForReading(zipPath);
        EXPECT_TRUE(in.valid());
        const int rc = unzipFirstMemberFrom(in.get(), zipPath, target, hint, maxBytes);
        if (rc != 0) {
            EXPECT_EQ(rc, 70);
            EXPECT_EQ(rt::fileSize(target), -1);
            return std::nullopt;
        }
        EXPECT_EQ(kvtest::modeOf(target), 0600);
        std::string member = kvtest::readFile(target);
        rt::removeFile(target);
        return member;
    }

    // One answer for `archive`, `expected` (nullopt: refused), in memory in any slices and on the
    // file road; a refusal says why.
    void expectAnswer(const std::string& archive, const std::optional<std::string>& expected,
                      int64_t maxBytes = kNoUnpackBound) {
        for (const size_t slice : {size_t{1}, size_t{7}, archive.size() + 1}) {
            SCOPED_TRACE("in slices of " + std::to_string(slice));
            const Answer answer = readFirstMember(archive, slice, 100, maxBytes);
            ASSERT_EQ(answer.member.has_value(), expected.has_value()) << answer.why;
            if (expected) {
                EXPECT_TRUE(*answer.member == *expected);
            } else {
                EXPECT_FALSE(answer.why.empty());
            }
        }
        const std::optional<std::string> file = unzipped(archive, maxBytes);
        ASSERT_EQ(file.has_value(), expected.has_value());
        if (expected) {
            EXPECT_TRUE(*file == *expected);
        }
    }

    kvtest::TempDir dir_;
    int made_ = 0;
};

TEST_F(ZipDirectoryTest, AnySlicingGivesTheWholeMember) {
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
                const Answer answer = readFirstMember(archive, slice, room);
                ASSERT_TRUE(answer.member) << answer.why;
                EXPECT_EQ(answer.member->size(), c.bytes.size());
                EXPECT_TRUE(*answer.member == c.bytes);
                EXPECT_EQ(answer.produced, static_cast<int64_t>(c.bytes.size()));
            }
        }
        const std::optional<std::string> file = unzipped(archive);
        ASSERT_TRUE(file);
        EXPECT_TRUE(*file == c.bytes);
    }
}

// Damaged archives are refused; the directory alone says which member is read, wherever it is
// stored and whatever stands in front of the archive.
TEST_F(ZipDirectoryTest, DamagedArchivesAreRefusedAndTheDirectoryNamesTheMember) {
    const std::string text = kvtest::textOfSize(100000);
    const std::string archive = zipOf("a.txt", text);
    std::string damaged = archive;
    damaged[archive.size() / 2] = static_cast<char>(damaged[archive.size() / 2] ^ 0x10);
    std::string otherCrc = archive;
    const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    otherCrc[central + 16] = static_cast<char>(otherCrc[central + 16] ^ 0x01);
    std::string otherOffset = archive;  // the directory's first entry one byte into the member
    otherOffset[central + 42] = 1;
    const std::string second = "das zweite Mitglied €";
    struct Case {
        const char* what;
        std::string archive;
        int64_t allowed;
        std::optional<std::string> expected;  // nullopt: refused
    };
    const Case cases[] = {
        {"one byte more than allowed", archive, static_cast<int64_t>(text.size()) - 1,
         std::nullopt},
        {"exactly as much as allowed", archive, static_cast<int64_t>(text.size()), text},
        {"cut inside the member", archive.substr(0, archive.size() / 3), kNoUnpackBound,
         std::nullopt},
        {"damaged deflate data", damaged, kNoUnpackBound, std::nullopt},
        {"a CRC-32 other than the directory's", otherCrc, kNoUnpackBound, std::nullopt},
        {"cut inside the end record", archive.substr(0, archive.size() - 5), kNoUnpackBound,
         std::nullopt},
        // A self-extracting stub, or any bytes, in front: the offsets count from the archive.
        {"bytes in front of the archive", "garbage Grüße " + archive, kNoUnpackBound, text},
        {"a stub of 4 KiB in front of the archive", kvtest::randomBytes(4096, 17) + archive,
         kNoUnpackBound, text},
        {"shorter than a local header", archive.substr(0, 20), kNoUnpackBound, std::nullopt},
        {"the directory's entry one byte into the member", otherOffset, kNoUnpackBound,
         std::nullopt},
        // Damage in a member the directory does not list, or more than allowed there: the member
        // it lists is read.
        {"damaged data, the directory listing another member", namingAnother(damaged),
         kNoUnpackBound, second},
        {"more than allowed, the directory listing another member", namingAnother(archive), 1000,
         second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.expected, c.allowed);
        // Nothing beyond what is allowed reaches the output.
        const Answer answer = readFirstMember(c.archive, 3, 4096, c.allowed);
        EXPECT_LE(answer.produced, c.allowed);
    }
}

// Data descriptors in each form a writer uses, and archives whose descriptor, headers or end
// records disagree with the data or name other disks: one answer in memory and on the file road.
TEST_F(ZipDirectoryTest, DataDescriptorsAndEndRecordsAgreeWithTheDirectory) {
    std::string text;
    for (const kvtest::InternationalText& row : kvtest::internationalTexts())
        if (row.fitsAFileName) text += row.sent + "\n";
    const std::string data = text + kvtest::textOfSize(6600 - text.size());
    struct Case {
        const char* what;
        void (*change)(Crafted&);  // what differs from a deflated member with a descriptor
        bool delivered;
    };
    const Case cases[] = {
        {"descriptor with signature", [](Crafted&) {}, true},
        {"descriptor without signature", [](Crafted& c) { c.signature = false; }, true},
        {"Zip64 descriptor with signature", [](Crafted& c) { c.zip64Local = true; }, true},
        {"Zip64 descriptor without signature",
         [](Crafted& c) {
             c.signature = false;
             c.zip64Local = true;
         },
         true},
        {"empty member with descriptor", [](Crafted& c) { c.data = ""; }, true},
        {"descriptor far before the directory",
         [](Crafted& c) { c.between = kvtest::randomBytes(3 << 19, 3); }, true},
        {"Zip64 end record", [](Crafted& c) { c.zip64End = true; }, true},
        {"stored, no descriptor", [](Crafted& c) { c.stored = true; }, true},
        {"stored, with descriptor",
         [](Crafted& c) {
             c.stored = true;
             c.storedDescriptor = true;
         },
         true},
        {"stored, with descriptor without signature",
         [](Crafted& c) {
             c.stored = true;
             c.storedDescriptor = true;
             c.signature = false;
         },
         true},
        {"deflated, no descriptor", [](Crafted& c) { c.descriptor = false; }, true},
        // As a fuzzer found it: the descriptor states another size, the end record disk 58.
        {"descriptor size disagrees, disk 58",
         [](Crafted& c) {
             c.descriptorSize = 530888;
             c.disk = 58;
             c.directoryDisk = 58;
         },
         false},
        {"descriptor size disagrees", [](Crafted& c) { c.descriptorSize = 530888; }, false},
        {"descriptor CRC-32 disagrees", [](Crafted& c) { c.descriptorCrc = 0x12345678; }, false},
        {"descriptor compressed size disagrees", [](Crafted& c) { c.descriptorCompressed = 7; },
         false},
        // Writers choose the descriptor's width in more ways than one: either is read when its
        // values are the directory's.
        {"4-byte descriptor sizes after a Zip64 local header",
         [](Crafted& c) {
             c.zip64Local = true;
             c.wideDescriptor = false;
         },
         true},
        {"8-byte descriptor sizes without Zip64 field", [](Crafted& c) { c.wideDescriptor = true; },
         true},
        {"no descriptor although announced", [](Crafted& c) { c.descriptorLeftOut = true; }, false},
        {"directory's compressed size disagrees, descriptor",
         [](Crafted& c) { c.directoryCompressed = 99; }, false},
        // As a fuzzer found it: an empty stored member of 54 bytes in the directory.
        {"directory's compressed size disagrees, stored",
         [](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.directoryCompressed = 54;
         },
         false},
        {"both headers' compressed size disagrees, deflated",
         [](Crafted& c) {
             c.descriptor = false;
             c.between = "€";
             c.localCompressed = c.directoryCompressed = rawDeflate(c.data).size() + 3;
         },
         false},
        // As a fuzzer found it: a folder's name in the local header only.
        {"local name of a folder", [](Crafted& c) { c.localName = "Счёт €/"; }, false},
        {"local name another", [](Crafted& c) { c.localName = "Счёт €.txt"; }, false},
        {"folder's name in both headers, stored",
         [](Crafted& c) {
             c.stored = true;
             c.name = "Ordner/";
         },
         false},
        // A name is a file's whatever its bytes.
        {"name ending in a backslash", [](Crafted& c) { c.name = "Счёт €\\"; }, true},
        {"name of a backslash", [](Crafted& c) { c.name = "\\"; }, true},
        {"name of two dots", [](Crafted& c) { c.name = ".."; }, true},
        {"extended timestamp in the directory as Info-ZIP writes it",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x05\x00\x03\x80\x9a\x3f\x69", 9); },
         true},
        {"extended timestamp of length 0 in the directory",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x00\x00", 4); }, true},
        // Where a Zip64 value may stand, the extra field must be whole.
        {"extra block running past its field in the directory",
         [](Crafted& c) { c.directoryExtra = std::string("UT\x09\x00\x01\x80\x9a\x3f", 8); },
         false},
        {"extra block of a kind outside the profile",
         [](Crafted& c) { c.directoryExtra = std::string("xl\x01\x00\x00", 5); }, true},
        {"end record with a comment", [](Crafted& c) { c.endComment = "Kommentar € 😀"; }, true},
        // The last end record signature is the one, whatever its comment's length says: one in
        // the comment stating other disks and a directory elsewhere refuses the archive.
        {"end record in the comment, its comment beyond the archive",
         [](Crafted& c) {
             c.endComment = std::string("PK\x05\x06", 4) + std::string(18, '\x01') + "x";
         },
         false},
        {"Zip64 locator in the comment",
         [](Crafted& c) { c.endComment = std::string("PK\x06\x07", 4) + std::string(16, '\0'); },
         true},
        {"Zip64 end record, the plain one stating every value",
         [](Crafted& c) {
             c.zip64End = true;
             c.endStatesAll = true;
         },
         true},
        // The Zip64 record, when there is one, places the directory.
        {"Zip64 end record, the plain one pointing elsewhere",
         [](Crafted& c) {
             c.zip64End = true;
             c.endStatesAll = true;
             c.endDirectoryAt = 0;
         },
         true},
        {"two bytes after the local header's extra blocks",
         [](Crafted& c) { c.localExtraTail = "PK"; }, true},
        {"a Zip64 local header followed by a block running past the field",
         [](Crafted& c) {
             c.zip64Local = true;
             c.localExtraTail = std::string("UT\x09\x00\x01", 5);
         },
         false},
        {"end record on disk 1", [](Crafted& c) { c.disk = 1; }, false},
        {"directory on disk 1", [](Crafted& c) { c.directoryDisk = 1; }, false},
        {"the member on disk 1 by its directory entry", [](Crafted& c) { c.entryDisk = 1; }, true},
        {"no entries on this disk", [](Crafted& c) { c.entriesHere = 0; }, false},
        {"Zip64 end record on disk 3",
         [](Crafted& c) {
             c.zip64End = true;
             c.zip64Disk = 3;
         },
         false},
        {"Zip64 locator on disk 2",
         [](Crafted& c) {
             c.zip64End = true;
             c.locatorDisk = 2;
         },
         false},
        {"Zip64 locator counts 2 disks",
         [](Crafted& c) {
             c.zip64End = true;
             c.disks = 2;
         },
         false},
        {"directory's size disagrees", [](Crafted& c) { c.directorySize = 6601; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Crafted crafted;
        crafted.data = data;
        c.change(crafted);
        expectAnswer(craft(crafted), c.delivered ? std::optional(crafted.data) : std::nullopt);
    }
}

// The end record is found as Python's zipfile finds it: the last signature within a comment's
// largest reach (65,535 bytes) of the archive's end, whatever follows it there, a comment of any
// length (even one its length says runs past the archive) or a block writer's zeros; nothing
// beyond that reach (Python's zipfile looks one byte further: it reads the rows of 65,536 bytes
// after the end record).
TEST_F(ZipDirectoryTest, TheEndRecordIsFoundWithinACommentsReach) {
    Crafted base;
    base.data = kvtest::textOfSize(3000) + "Счёт € 请款 😀";
    base.descriptor = false;
    const std::string plain = craft(base);
    const auto commented = [&](size_t length) {
        Crafted c = base;
        c.endComment = kvtest::randomBytes(length, static_cast<uint32_t>(length));
        return craft(c);
    };
    const auto padded = [&](size_t zeros) { return plain + std::string(zeros, '\0'); };
    // The end record's comment length set to `length`, whatever follows it.
    const auto stating = [](std::string zip, uint16_t length) {
        const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
        zip[end + 20] = static_cast<char>(length & 0xFF);
        zip[end + 21] = static_cast<char>(length >> 8);
        return zip;
    };
    // A stored member whose data are a whole archive, so that an end record lies in its data.
    Crafted outer;
    outer.data = plain;
    outer.name = "innen.zip";
    outer.stored = true;
    outer.descriptor = false;
    outer.endComment = "Kommentar €";
    Crafted signatureLate = base;  // a signature in the comment's last bytes, no record after it
    signatureLate.endComment = "Kommentar " + std::string("PK\x05\x06", 4) + "0123456789";
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a comment of 16,361 bytes", commented(16361), base.data},
        {"a comment of 16,362 bytes", commented(16362), base.data},
        {"a comment of 40,000 bytes", commented(40000), base.data},
        {"a comment of 65,535 bytes", commented(65535), base.data},
        // A block writer (bsdtar --format zip -b 64) pads the archive with zeros to its block.
        {"512 zeros after the end record", padded(512), base.data},
        {"16,385 zeros after the end record", padded(16385), base.data},
        {"32,746 zeros after the end record (a 32 KiB block)", padded(32768 - 22), base.data},
        {"65,535 zeros after the end record", padded(65535), base.data},
        {"65,536 zeros after the end record", padded(65536), std::nullopt},
        {"a comment of 65,535 bytes, one byte more after it", commented(65535) + "x", std::nullopt},
        // The last signature is the end record, whatever its comment's length says: never an
        // earlier one, such as an archive's within a member's data.
        {"a comment its length says runs past the archive", stating(commented(100), 8192),
         base.data},
        {"an archive within the member, the comment's length running past the archive",
         stating(craft(outer), 8192), outer.data},
        {"an archive within the member", craft(outer), outer.data},
        {"a signature in the comment's last 21 bytes", craft(signatureLate), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.expected);
    }
}

// The directory's entries are read and counted, whatever the end record states: an end record
// that hides an entry hides neither its overlap with the first member nor its damaged extra
// field, and a directory of more than kMaxZipEntries entries is refused.
TEST_F(ZipDirectoryTest, EntriesAreCountedAsTheyAreRead) {
    Crafted first;
    first.data = "das erste Mitglied € 😀";
    first.name = "erstes.txt";
    first.stored = true;
    first.descriptor = false;
    Crafted second = first;
    second.data = "das zweite Mitglied, 请款";
    second.name = "zweites.txt";
    // The end record's entry counts set to `count`.
    const auto stating = [](std::string zip, uint16_t count) {
        const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
        for (const size_t field : {size_t{8}, size_t{10}}) {
            zip[end + field] = static_cast<char>(count & 0xFF);
            zip[end + field + 1] = static_cast<char>(count >> 8);
        }
        return zip;
    };
    const std::string one = craft(first), other = craft(second);
    const std::string apart = joinMembers({one, other}, {0, 1});
    // The second entry's extra field: a timestamp block as Info-ZIP writes it, or one running
    // past the field.
    Crafted timestamped = second, damaged = second;
    timestamped.directoryExtra = std::string("UT\x05\x00\x03\x80\x9a\x3f\x69", 9);
    damaged.directoryExtra = std::string("UT\x09\x00\x01\x80\x9a\x3f", 8);
    const std::string overlapping = listedAt(membersOf(one), {{one, 0}, {other, 0}});
    // A third member, stored before the first or after the second; its entry third.
    Crafted third = first;
    third.data = "das dritte Mitglied שלום";
    third.name = "drittes.txt";
    const std::string last = craft(third);
    const std::string both = membersOf(one) + membersOf(other);
    // The Zip64 end record's entry counts set to `count` (the directory holds one entry).
    const auto statingZip64 = [&](uint64_t count) {
        Crafted c = first;
        c.zip64End = true;
        std::string zip = craft(c);
        const size_t record = zip.rfind(std::string("PK\x06\x06", 4));
        for (const size_t field : {size_t{24}, size_t{32}})
            for (size_t i = 0; i < 8; ++i)
                zip[record + field + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
        return zip;
    };
    struct Case {
        const char* what;
        std::string archive;
        bool delivered;
    };
    const Case cases[] = {
        {"one entry, stated as 0", stating(one, 0), false},
        {"one entry, the Zip64 end record stating the most entries read",
         statingZip64(kMaxZipEntries), true},
        {"one entry, the Zip64 end record stating one more than the most entries read",
         statingZip64(kMaxZipEntries + 1), false},
        {"one entry, the Zip64 end record stating 2^64-1", statingZip64(UINT64_MAX), false},
        {"two entries apart, stated as 2", apart, true},
        {"two entries apart, stated as 1", stating(apart, 1), true},
        {"two entries apart, stated as 3", stating(apart, 3), true},
        {"the second entry over the first member, stated as 2", overlapping, false},
        {"the second entry over the first member, stated as 1", stating(overlapping, 1), false},
        {"the second entry with a timestamp block", joinMembers({one, craft(timestamped)}, {0, 1}),
         true},
        {"the second entry's extra block running past its field",
         joinMembers({one, craft(damaged)}, {0, 1}), false},
        {"the second entry's extra block running past its field, stated as 1",
         stating(joinMembers({one, craft(damaged)}, {0, 1}), 1), false},
        // Every entry after the first is checked, not only the second.
        {"three entries apart", joinMembers({one, other, last}, {0, 1, 2}), true},
        {"the third entry over the first member",
         listedAt(both, {{one, 0}, {other, membersOf(one).size()}, {last, 0}}), false},
        {"the third entry within the first member's data",
         listedAt(both, {{one, 0}, {other, membersOf(one).size()}, {last, 45}}), false},
        {"the third entry over the first member, stated as 2",
         stating(listedAt(both, {{one, 0}, {other, membersOf(one).size()}, {last, 0}}), 2), false},
        {"the third entry a member stored before the first",
         joinMembers({last, one, other}, {1, 2, 0}), false},
        {"the first two stored after one not listed", joinMembers({last, one, other}, {1, 2}),
         true},
        {"the fourth entry a member stored before the first",
         joinMembers({last, one, other, craft(timestamped)}, {1, 2, 3, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.delivered ? std::optional(first.data) : std::nullopt);
    }
    // A directory of kMaxZipEntries entries and of one more, its end record stating 1: each entry
    // after the first places a member after the first one's bytes.
    const std::string members = membersOf(one);
    const size_t central = one.rfind(std::string("PK\x01\x02", 4));
    const std::string entry =
        one.substr(central, one.rfind(std::string("PK\x05\x06", 4)) - central);
    std::string later = entry;
    for (size_t i = 0; i < 4; ++i)
        later[42 + i] = static_cast<char>((members.size() >> (8 * i)) & 0xFF);
    for (const uint64_t entries : {kMaxZipEntries, kMaxZipEntries + 1}) {
        SCOPED_TRACE(std::to_string(entries) + " entries");
        std::string zip = members + entry;
        zip.reserve(members.size() + entries * entry.size() + 22);
        for (uint64_t i = 1; i < entries; ++i) zip += later;
        putLe(zip, 0x06054b50, 4);
        putLe(zip, 0, 4);
        putLe(zip, 1, 2);
        putLe(zip, 1, 2);
        putLe(zip, entries * entry.size(), 4);
        putLe(zip, members.size(), 4);
        putLe(zip, 0, 2);
        const Answer answer = readFirstMember(zip, 4096, 4096);
        if (entries == kMaxZipEntries) {
            ASSERT_TRUE(answer.member) << answer.why;
            EXPECT_EQ(*answer.member, first.data);
        } else {
            EXPECT_FALSE(answer.member);
            EXPECT_NE(answer.why.find("more than"), std::string::npos) << answer.why;
            EXPECT_FALSE(unzipped(zip));
        }
    }
}

// Zip64 values stand in the directory entry's Zip64 block in a fixed order, each only where its
// 32-bit field is unset: the size, the compressed size, the offset (Info-ZIP's zip -fz leaves the
// size alone to the block). Values small and distinct, so that any other order reads a size as
// an offset or the sizes swapped: the member is read only in the right order, in the first entry
// and in those after it, where the offset decides whether a member shares the first one's bytes.
TEST_F(ZipDirectoryTest, Zip64ValuesAreReadInTheirOrder) {
    const std::string data = kvtest::textOfSize(6000) + "Счёт € 请款 😀";
    const std::string stub = kvtest::randomBytes(300, 41);
    // The last directory entry's size, compressed size and offset, those the flags name, moved
    // into a Zip64 block that leads its extra field, their 32-bit fields left unset.
    const auto withBlock = [](std::string zip, bool size, bool compressed, bool offset) {
        const size_t central = zip.rfind(std::string("PK\x01\x02", 4));
        std::string block;
        for (const auto& [unset, field] :
             {std::pair{size, size_t{24}}, std::pair{compressed, size_t{20}},
              std::pair{offset, size_t{42}}}) {
            if (!unset) continue;
            uint64_t value = 0;
            for (size_t i = 0; i < 4; ++i)
                value |= uint64_t{static_cast<unsigned char>(zip[central + field + i])} << (8 * i);
            putLe(block, value, 8);
            for (size_t i = 0; i < 4; ++i) zip[central + field + i] = '\xFF';
        }
        std::string extra;
        putLe(extra, 1, 2);
        putLe(extra, block.size(), 2);
        extra += block;
        const size_t nameEnd = central + 46 + static_cast<unsigned char>(zip[central + 28]) +
                               (static_cast<unsigned char>(zip[central + 29]) << 8);
        const size_t extraLength = static_cast<unsigned char>(zip[central + 30]) +
                                   (static_cast<unsigned char>(zip[central + 31]) << 8) +
                                   extra.size();
        zip[central + 30] = static_cast<char>(extraLength & 0xFF);
        zip[central + 31] = static_cast<char>(extraLength >> 8);
        zip.insert(nameEnd, extra);
        const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
        const size_t directory = static_cast<unsigned char>(zip[end + 12]) +
                                 (static_cast<unsigned char>(zip[end + 13]) << 8) + extra.size();
        zip[end + 12] = static_cast<char>(directory & 0xFF);
        zip[end + 13] = static_cast<char>(directory >> 8);
        return zip;
    };
    Crafted deflated;
    deflated.data = data;
    deflated.descriptor = false;
    deflated.front = stub;  // a member not listed: the offset is not 0
    Crafted described = deflated;
    described.descriptor = true;
    Crafted stored = deflated;
    stored.stored = true;
    // Entries after the first: a small member stored after a larger first one, its entry's values
    // all in a Zip64 block, its sizes offsets within the first member; or its offset within the
    // first member, its sizes (which nothing reads) beyond it.
    Crafted large;
    large.data = data;
    large.name = "erstes.txt";
    large.stored = true;
    large.descriptor = false;
    Crafted small = large;
    small.data = "klein €";
    small.name = "zweites.txt";
    Crafted statingMore = small;
    statingMore.directorySize = statingMore.directoryCompressed = 1 << 20;
    const std::string first = craft(large);
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"deflated, size, compressed size and offset in the block",
         withBlock(craft(deflated), true, true, true), data},
        {"deflated with a descriptor, all three in the block",
         withBlock(craft(described), true, true, true), data},
        {"stored, all three in the block", withBlock(craft(stored), true, true, true), data},
        {"deflated, the size alone in the block (zip -fz)",
         withBlock(craft(deflated), true, false, false), data},
        {"deflated, the compressed size alone in the block",
         withBlock(craft(deflated), false, true, false), data},
        {"deflated, the offset alone in the block", withBlock(craft(deflated), false, false, true),
         data},
        {"deflated, the compressed size and the offset in the block",
         withBlock(craft(deflated), false, true, true), data},
        {"deflated, the size and the offset in the block",
         withBlock(craft(deflated), true, false, true), data},
        {"a second entry stored after the first, all three in its block",
         withBlock(joinMembers({first, craft(small)}, {0, 1}), true, true, true), large.data},
        {"a second entry over the first member by its Zip64 offset, its sizes beyond",
         withBlock(listedAt(membersOf(first), {{first, 0}, {craft(statingMore), 40}}), true, true,
                   true),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.expected);
    }
}

// Whatever the name the composer's writers give the member, it is read back whole: the name makes
// no folder and no path.
TEST_F(ZipDirectoryTest, AnyNameIsAFile) {
    std::vector<std::string> names = kvtest::attachmentNames();
    names.push_back("..");
    const std::string text = kvtest::textOfSize(4096);
    for (const std::string& name : names) {
        for (const bool packer : {false, true}) {
            SCOPED_TRACE(name + (packer ? " by the zip packer" : " by the parallel writer"));
            const std::string archive = packer ? zipOf(name, text) : parallelZipOf(name, text);
            const Answer answer = readFirstMember(archive, 4096, 4096);
            ASSERT_TRUE(answer.member) << answer.why;
            EXPECT_TRUE(*answer.member == text);
            const std::string zipPath = dir_.file("named.zip");
            const std::string target = dir_.file("member");
            kvtest::writeFile(zipPath, archive);
            ASSERT_EQ(unzipFirstMember(zipPath, target, 4096), 0);
            EXPECT_TRUE(kvtest::readFile(target) == text);
            rt::removeFile(target);
        }
    }
}

// The profile is not narrower than the common writers: Info-ZIP's zip (to a file, with its
// timestamp and Unix id blocks; to a pipe, with data descriptors; bzip2; with Zip64 records; a long
// comment; a self-extracting stub in front, with and without its offsets adjusted), Python's
// zipfile (to a file, with Zip64 fields; to a pipe; bzip2) and Java's (jar, with data
// descriptors). (The
// composer's writers and libarchive's are read in AnyNameIsAFile, Info-ZIP's from its standard
// input in InfoZipFromStandardInputIsDelivered.)
TEST_F(ZipDirectoryTest, CommonWritersAreRead) {
    const std::string text = kvtest::textOfSize(70000);
    kvtest::writeFile(dir_.file("report.txt"), text);
    kvtest::writeFile(dir_.file("stub"), kvtest::randomBytes(5000, 29));
    kvtest::writeFile(dir_.file("comment"), kvtest::textOfSize(40000));
    const std::string zipped = dir_.file("zipped.zip");
    const std::string python =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1],'w',int(sys.argv[3])) as z:\n"
        "    z.write(sys.argv[2],'report.txt')\n"
        "    z.open(zipfile.ZipInfo('Zip64.txt'),'w',force_zip64=True)"
        ".write(b'x')\n";
    const std::string pythonToPipe =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write(sys.argv[1],'report.txt')\n";
    const std::string pythonZip64 =
        "import sys,zipfile\n"
        "info=zipfile.ZipInfo('report.txt')\n"
        "info.compress_type=zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z, z.open(info,'w',force_zip64=True) as m:\n"
        "    m.write(open(sys.argv[2],'rb').read())\n";
    const std::string infoZip = "/usr/bin/zip -q " + zipped + " report.txt";
    struct Case {
        const char* what;
        std::vector<std::string> argv;  // writes the archive to `zipped` or to its output
        bool toOutput;
        uint16_t method;  // the member's, as its directory states it
    };
    const Case cases[] = {
        {"Info-ZIP to a file", {"/usr/bin/zip", "-q", zipped, "report.txt"}, false, 8},
        {"Info-ZIP to a pipe", {"/usr/bin/zip", "-q", "-", "report.txt"}, true, 8},
        {"Info-ZIP, bzip2", {"/usr/bin/zip", "-q", "-Z", "bzip2", zipped, "report.txt"}, false, 12},
        {"Info-ZIP, stored", {"/usr/bin/zip", "-q", "-0", zipped, "report.txt"}, false, 0},
        // Zip64 records forced: the local sizes in a Zip64 block, the directory's size alone,
        // a Zip64 end record and its locator. (To a pipe, zip -fz ends with an end record that
        // leaves the directory's offset to Zip64 records it does not write: every reader refuses
        // it.)
        {"Info-ZIP, Zip64 (-fz)", {"/usr/bin/zip", "-q", "-fz", zipped, "report.txt"}, false, 8},
        {"Info-ZIP, stored, Zip64 (-fz)",
         {"/usr/bin/zip", "-q", "-0", "-fz", zipped, "report.txt"},
         false,
         0},
        {"Info-ZIP, a comment of 40,000 bytes",
         {"/bin/sh", "-c", infoZip + " && /usr/bin/zip -q -z " + zipped + " < comment"},
         false,
         8},
        {"Info-ZIP behind a stub",
         {"/bin/sh", "-c", infoZip + " && cat stub " + zipped + " > sfx && mv sfx " + zipped},
         false,
         8},
        {"Info-ZIP behind a stub, its offsets adjusted (zip -A)",
         {"/bin/sh", "-c",
          infoZip + " && cat stub " + zipped + " > sfx && mv sfx " + zipped +
              " && /usr/bin/zip -q -A " + zipped},
         false,
         8},
        {"Python's zipfile",
         {"/usr/bin/python3", "-c", python, zipped, "report.txt", "8"},
         false,
         8},
        {"Python's zipfile, bzip2",
         {"/usr/bin/python3", "-c", python, zipped, "report.txt", "12"},
         false,
         12},
        {"Python's zipfile, Zip64 forced on the member",
         {"/usr/bin/python3", "-c", pythonZip64, zipped, "report.txt"},
         false,
         8},
        {"Python's zipfile to a pipe",
         {"/usr/bin/python3", "-c", pythonToPipe, "report.txt"},
         true,
         8},
        {"Java's jar",
         {"/usr/bin/jar", "--create", "--no-manifest", "--file", zipped, "report.txt"},
         false,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt::removeFile(zipped);
        std::string out;
        int status = -1;
        ASSERT_EQ(rt::runProcessCapture(c.argv, dir_.path(), &out, &status), 0);
        ASSERT_EQ(status, 0) << out;
        if (c.toOutput) kvtest::writeFile(zipped, out);
        const std::string archive = kvtest::readFile(zipped);
        InMemory bytes(archive);
        ZipMember member;
        std::string why;
        ASSERT_TRUE(findFirstMember(bytes, &member, &why)) << why;
        EXPECT_EQ(member.method, c.method);
        expectAnswer(archive, text);
    }
}

// What the directory makes a file is delivered (the written file never takes the member's
// mode), whatever its local header leaves to the directory or the host that made it, with or
// without a block writer's zeros after the archive; a folder, a link or a device is refused. The
// mode is a Unix host's (3), the folder attribute an MS-DOS host's (0), as libarchive reads them;
// Info-ZIP records a member it read from a pipe with a FIFO's mode.
TEST_F(ZipDirectoryTest, WhatTheDirectoryMakesAFileIsDelivered) {
    const std::string data = kvtest::textOfSize(5000);
    constexpr uint32_t kFifo = 0010600u << 16, kLink = 0120777u << 16, kFolder = 0040755u << 16;
    constexpr uint32_t kCharDevice = 0020600u << 16;
    struct Case {
        const char* what;
        void (*change)(Crafted&);
        bool delivered;
    };
    const Case cases[] = {
        {"stored, local CRC-32 and sizes 0 without descriptor",
         [](Crafted& c) {
             c.stored = true;
             c.localZeros = true;
         },
         true},
        {"deflated, local CRC-32 and sizes 0 without descriptor",
         [](Crafted& c) {
             c.descriptor = false;
             c.localZeros = true;
         },
         true},
        {"stored, local CRC-32 0 only",
         [](Crafted& c) {
             c.stored = true;
             c.localCrcZero = true;
         },
         true},
        {"deflated, local CRC-32 0 only",
         [](Crafted& c) {
             c.descriptor = false;
             c.localCrcZero = true;
         },
         true},
        // A CRC-32 has no value that leaves it to the directory but 0; unset sizes need their
        // Zip64 block, both values in it, the size first (unzip -t and libarchive refuse the
        // others; Python's zipfile reads the directory alone).
        {"stored, local CRC-32 0xFFFFFFFF",
         [](Crafted& c) {
             c.stored = true;
             c.localCrc = 0xFFFFFFFF;
         },
         false},
        {"deflated, local CRC-32 0xFFFFFFFF",
         [](Crafted& c) {
             c.descriptor = false;
             c.localCrc = 0xFFFFFFFF;
         },
         false},
        {"deflated, a CRC-32 of 0xFFFFFFFF in both headers",
         [](Crafted& c) {
             c.descriptor = false;
             c.data = withCrc32(c.data, 0xFFFFFFFF);
         },
         true},
        {"stored, a CRC-32 of 0xFFFFFFFF in both headers",
         [](Crafted& c) {
             c.stored = true;
             c.data = withCrc32(c.data, 0xFFFFFFFF);
         },
         true},
        {"stored, local sizes 0xFFFFFFFF without a Zip64 block",
         [](Crafted& c) {
             c.stored = true;
             c.localCompressed = c.localSize = 0xFFFFFFFF;
         },
         false},
        {"deflated, local sizes 0xFFFFFFFF without a Zip64 block",
         [](Crafted& c) {
             c.descriptor = false;
             c.localCompressed = c.localSize = 0xFFFFFFFF;
         },
         false},
        {"deflated, local size alone 0xFFFFFFFF without a Zip64 block",
         [](Crafted& c) {
             c.descriptor = false;
             c.localSize = 0xFFFFFFFF;
         },
         false},
        {"deflated, local sizes 0xFFFFFFFF, a Zip64 block of one value",
         [](Crafted& c) {
             c.descriptor = false;
             c.localCompressed = c.localSize = 0xFFFFFFFF;
             c.localExtraTail = std::string("\x01\x00\x08\x00", 4);
             putLe(c.localExtraTail, c.data.size(), 8);
         },
         false},
        {"deflated, local sizes in a Zip64 block (zip -fz)",
         [](Crafted& c) {
             c.descriptor = false;
             c.zip64LocalSizes = true;
         },
         true},
        {"stored, local sizes in a Zip64 block",
         [](Crafted& c) {
             c.stored = true;
             c.zip64LocalSizes = true;
         },
         true},
        {"deflated, local sizes in a Zip64 block, the compressed size first",
         [](Crafted& c) {
             c.descriptor = false;
             c.zip64LocalSizes = true;
             c.localSize = rawDeflate(c.data).size();
             c.localCompressed = c.data.size();
         },
         false},
        {"NTFS host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0A14;
             c.attributes = 0x10;
         },
         true},
        {"VFAT host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0E14;
             c.attributes = 0x10;
         },
         true},
        {"macOS host, link mode",
         [](Crafted& c) {
             c.madeBy = 0x1314;
             c.attributes = kLink;
         },
         true},
        {"macOS host, folder mode",
         [](Crafted& c) {
             c.madeBy = 0x1314;
             c.attributes = kFolder;
         },
         true},
        {"Unix host, FIFO mode (Info-ZIP reading a pipe)", [](Crafted& c) { c.attributes = kFifo; },
         true},
        {"Unix host, FIFO mode, stored",
         [](Crafted& c) {
             c.attributes = kFifo;
             c.stored = true;
         },
         true},
        {"Unix host, no mode, archive attribute", [](Crafted& c) { c.attributes = 0x20; }, true},
        {"Unix host, link mode", [](Crafted& c) { c.attributes = kLink; }, false},
        {"Unix host, folder mode", [](Crafted& c) { c.attributes = kFolder; }, false},
        {"Unix host, character device mode", [](Crafted& c) { c.attributes = kCharDevice; }, false},
        {"MS-DOS host, folder attribute",
         [](Crafted& c) {
             c.madeBy = 0x0014;
             c.attributes = 0x10;
         },
         false},
        {"folder's name in another script",
         [](Crafted& c) {
             c.name = "Папка 文件夹/";
             c.stored = true;
         },
         false},
    };
    for (const Case& c : cases) {
        for (const bool padded : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (padded ? ", 512 zero bytes after the archive" : ""));
            Crafted crafted;
            crafted.data = data;
            c.change(crafted);
            const std::string archive = craft(crafted) + std::string(padded ? 512 : 0, '\0');
            expectAnswer(archive, c.delivered ? std::optional(crafted.data) : std::nullopt);
        }
    }
}

// The size a container states is a hint: a member shorter or longer than stated is judged only
// by its own archive; one whose directory states another CRC-32 is refused and leaves nothing at
// the target.
TEST_F(ZipDirectoryTest, TheStatedSizeIsAHint) {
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
        int expected;
        std::string member;
    };
    const Case cases[] = {
        {"one byte less stated", good, 3999, 0, text},
        {"one byte more stated", good, 4001, 0, text},
        {"nothing stated", good, 0, 0, text},
        {"a negative size stated", good, -1, 0, text},
        {"empty, and stated so", craft(empty), 0, 0, ""},
        {"empty, 100 bytes stated", craft(empty), 100, 0, ""},
        {"a CRC-32 other than the data's", craft(otherCrc), 4000, 70, ""},
        {"a local header only, stating nothing", headerOnly, 500, 70, ""},
    };
    const std::string zipPath = dir_.file("stated.zip");
    const std::string target = dir_.file("member");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::writeFile(zipPath, c.archive);
        EXPECT_EQ(unzipFirstMember(zipPath, target, c.stated), c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(kvtest::readFile(target) == c.member);
            rt::removeFile(target);
        }
        EXPECT_EQ(rt::fileSize(target), -1);
    }
}

// The reader inflates with zlib: a damaged deflate stream that zlib refuses never comes out of
// it, even in an archive whose CRC-32 and sizes are those of what a laxer inflater (ISA-L) makes
// of the stream. Raw deflate streams of text and of a program, with 1 to 3 bits flipped (mostly
// in their block headers, where the inflaters differ).
TEST_F(ZipDirectoryTest, ADeflateStreamThatZlibRefusesNeverComesOut) {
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
    int zlibRefused = 0, laxerDiffers = 0, refusedDelivered = 0, delivered = 0;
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
        const Answer answer = readFirstMember(archive, 1000, 4096);
        if (!answer.member) continue;
        ++delivered;
        SCOPED_TRACE("stream " + std::to_string(k));
        if (!zlibTakes) ++refusedDelivered;
        // The file road delivers alike (looked at for the first ones: each goes through files).
        if (delivered > 40) continue;
        const std::optional<std::string> file = unzipped(archive);
        ASSERT_TRUE(file);
        EXPECT_TRUE(*file == *answer.member);
    }
    std::printf(
        "%d mutated streams: zlib refused %d, ISA-L took %d of those, the reader delivered %d of "
        "those (%d delivered in all)\n",
        kStreams, zlibRefused, laxerDiffers, refusedDelivered, delivered);
    EXPECT_EQ(refusedDelivered, 0);
    // The draw holds streams of the kind that told the inflaters apart.
    EXPECT_GE(laxerDiffers, 20);
    EXPECT_GE(delivered, 50);
}

// Names in any encoding are read alike: UTF-8 flagged as such, CP437 bytes unflagged, bytes
// flagged as UTF-8 that are none. The reader compares the headers' bytes, never their meaning:
// a local header that disagrees with the directory is refused whatever its name.
TEST_F(ZipDirectoryTest, AnyNameEncoding) {
    const std::string data = kvtest::textOfSize(3000);
    struct Case {
        const char* what;
        std::string name;
        bool utf8Flag;
        bool disagrees;  // the local header's CRC-32 is not the directory's
    };
    const Case cases[] = {
        {"UTF-8", "Счёт € 请款 שלום 😀.txt", true, false},
        {"CP437",
         "Gr\x81\xe1"
         "e \x9c.txt",
         false, false},
        {"flagged UTF-8 that is none", "caf\xe9 \xff\xfe.txt", true, false},
        {"UTF-8, ending in a backslash", "Счёт\\", true, false},
        {"UTF-8, local header disagrees", "Счёт € 😀.txt", true, true},
        {"flagged UTF-8 that is none, local header disagrees", "caf\xe9.txt", true, true},
        {"ASCII, local header disagrees", "report.txt", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Crafted crafted;
        crafted.data = data;
        crafted.name = c.name;
        crafted.stored = true;
        crafted.localCrcZero = !c.disagrees;  // left to the directory
        if (c.disagrees) crafted.directoryCrc = 0x01020304;
        std::string archive = craft(crafted);
        if (!c.utf8Flag) {
            archive[7] = 0;  // the local header's flag bit 11
            archive[archive.rfind(std::string("PK\x01\x02", 4)) + 9] = 0;
        }
        if (c.disagrees) {
            // The directory states the data's CRC-32, the local header another.
            const uint32_t crc = crc32Of(data);
            const size_t central = archive.rfind(std::string("PK\x01\x02", 4));
            for (size_t i = 0; i < 4; ++i) {
                archive[central + 16 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
                archive[14 + i] = static_cast<char>(0x55 + i);
            }
        }
        expectAnswer(archive, c.disagrees ? std::nullopt : std::optional(data));
    }
}

// What Python's zipfile reads as the member its directory lists first at `zipPath` (nullopt when
// it refuses), and whether `unzip -t` passes the archive.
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

std::string bzip2Of(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// Odd archives, each with one answer: a first member of compressed size 0, one whose local header
// or data descriptor differs from its directory, one that the directory does not list first,
// members over the same bytes, bzip2 members. Python's zipfile and `unzip -t` are the references:
// what the reader delivers, Python delivers alike; where Python delivers and the reader refuses,
// the reader is stricter on purpose (the local header and the data descriptor must agree with the
// directory, a member's compressed data must be one whole stream that ends with its stated
// bytes, members may not share bytes).
// `unzip -t` goes by the local header's method or flags, ignores a data descriptor (delivering an
// empty file for 5000 stored bytes) and refuses a member listed first but stored second; Python
// delivers several refused ones empty (losing the data or hiding the damage). Members over the
// same bytes `unzip -t` refuses all; Python where the first member's bytes reach the next
// header or the directory.
TEST_F(ZipDirectoryTest, OddArchivesHaveOneAnswer) {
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
    // The end record's counts understating the directory: 1 where it holds 2.
    const auto understated = [](std::string zip) {
        const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
        zip[end + 8] = zip[end + 10] = 1;
        return zip;
    };
    Crafted bzip2;
    bzip2.data = data;
    bzip2.packed = bzip2Of(data);
    bzip2.method = 12;
    bzip2.descriptor = false;
    Crafted bzip2Empty = bzip2;
    bzip2Empty.data = "";
    bzip2Empty.packed = bzip2Of("");
    Crafted bzip2Damaged = bzip2;
    (*bzip2Damaged.packed)[bzip2Damaged.packed->size() / 2] ^= 0x20;
    Crafted bzip2Longer = bzip2;  // two streams, the directory stating the first's size
    bzip2Longer.packed = *bzip2.packed + bzip2Of("mehr €");
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> member;  // what the reader delivers, nullopt: refused
        std::optional<std::string> python;  // what Python's zipfile reads, nullopt: refused
        bool unzipPasses;
    };
    const Case cases[] = {
        {"deflated, no stream bytes, CRC-32 and size 0", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
         }),
         std::nullopt, "", false},
        {"deflated, no stream bytes, another CRC-32", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.statedCrc = 0x5EC0DE;
         }),
         std::nullopt, std::nullopt, false},
        {"deflated, no stream bytes, CRC-32 0, 5000 bytes stated", crafted([](Crafted& c) {
             c.packed = "";
             c.statedCrc = 0;
         }),
         std::nullopt, "", false},
        {"stored, empty, another CRC-32", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.statedCrc = 0x5EC0DE;
         }),
         std::nullopt, std::nullopt, false},
        {"stored, empty, flagged encrypted", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
             c.moreFlags = 1;
         }),
         std::nullopt, std::nullopt, false},
        {"method 77 (unknown), no data bytes", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.method = 77;
         }),
         std::nullopt, std::nullopt, false},
        {"bzip2, no data bytes", crafted([](Crafted& c) {
             c.data = "";
             c.packed = "";
             c.method = 12;
         }),
         std::nullopt, "", false},
        {"bzip2", craft(bzip2), data, data, true},
        {"bzip2, empty", craft(bzip2Empty), "", "", true},
        {"bzip2, damaged", craft(bzip2Damaged), std::nullopt, std::nullopt, false},
        {"bzip2, a second stream after the stated one", craft(bzip2Longer), std::nullopt, data,
         true},
        {"5000 bytes and their descriptor, the directory stating 0 for CRC-32 and sizes",
         crafted([](Crafted& c) {
             c.descriptor = true;
             c.directoryCrc = 0;
             c.directoryCompressed = 0;
             c.directorySize = 0;
         }),
         std::nullopt, "", false},
        {"stored, 5000 bytes and their descriptor, the directory stating 0 for CRC-32 and sizes",
         crafted([](Crafted& c) {
             c.stored = true;
             c.descriptor = true;
             c.storedDescriptor = true;
             c.directoryCrc = 0;
             c.directoryCompressed = 0;
             c.directorySize = 0;
         }),
         std::nullopt, "", true},
        {"stored, 5000 bytes and their descriptor", crafted([](Crafted& c) {
             c.stored = true;
             c.descriptor = true;
             c.storedDescriptor = true;
         }),
         data, data, true},
        {"5000 bytes, their descriptor stating another CRC-32 than the directory",
         crafted([](Crafted& c) {
             c.descriptor = true;
             c.descriptorCrc = 0x5EC0DE;
             c.attributes = 0010644u << 16;  // a FIFO's mode
         }),
         std::nullopt, data, true},
        {"local header of another name",
         crafted([](Crafted& c) { c.localName = "ein anderer Name €.txt"; }), std::nullopt,
         std::nullopt, false},
        {"local header of another method", crafted([](Crafted& c) {
             c.stored = true;
             c.localMethod = 8;
         }),
         std::nullopt, data, false},
        // A reader going by the local header would inflate what the directory says is stored,
        // and deliver the data whose CRC-32 and size the directory states.
        {"local header deflated, the directory stored", crafted([](Crafted& c) {
             c.stored = true;
             c.packed = rawDeflate(c.data);
             c.localMethod = 8;
         }),
         std::nullopt, std::nullopt, true},
        {"local header flagged encrypted, the directory not",
         crafted([](Crafted& c) { c.localFlags = 0x0801; }), std::nullopt, data, true},
        {"local header announcing a descriptor, the directory not",
         crafted([](Crafted& c) { c.localFlags = 0x0808; }), std::nullopt, data, false},
        // A member the directory lists first but stores after another it lists: no writer
        // stores so, and a reader that goes by the local headers in their order reads another.
        {"the member stored first listed second",
         joinMembers({craft(stored), craft(listed)}, {1, 0}), std::nullopt, listed.data, true},
        {"the member stored first listed second, of the first listed's CRC-32 and size",
         joinMembers({craft(forged), craft(listed)}, {1, 0}), std::nullopt, listed.data, true},
        // Members over the same bytes, as no writer stores them: the first member listed twice,
        // holding another's local header in its data or in its data descriptor, holding the
        // directory; an end record hiding the entry that overlaps.
        {"the directory listing its one member twice",
         listedAt(membersOf(plain), {{plain, 0}, {plain, 0}}), std::nullopt, data, false},
        {"the directory listing its one member twice, the end record stating 1",
         understated(listedAt(membersOf(plain), {{plain, 0}, {plain, 0}})), std::nullopt, data,
         false},
        {"the first member's data holding the second's local header and data",
         listedAt(membersOf(craft(outer)), {{craft(outer), 0}, {inner, 30 + outer.name.size()}}),
         std::nullopt, std::nullopt, false},
        {"the first member's data holding the second's, the end record stating 1",
         understated(listedAt(membersOf(craft(outer)),
                              {{craft(outer), 0}, {inner, 30 + outer.name.size()}})),
         std::nullopt, std::nullopt, false},
        {"the second member's local header within the first's data descriptor",
         listedAt(membersOf(described) + membersOf(inner),
                  {{described, 0}, {inner, membersOf(described).size() - 4}}),
         std::nullopt, data, false},
        {"the first member's data holding the directory", directoryWithinMember(data), std::nullopt,
         std::nullopt, false},
        // Control rows: what is genuine stays delivered.
        {"stored, empty", crafted([](Crafted& c) {
             c.data = "";
             c.stored = true;
         }),
         "", "", true},
        {"deflated, empty", crafted([](Crafted& c) { c.data = ""; }), "", "", true},
        {"deflated", crafted([](Crafted&) {}), data, data, true},
        {"the member listed first stored after one not listed",
         joinMembers({craft(stored), craft(listed)}, {1}), listed.data, listed.data, true},
        {"made on MS-DOS, a name ending in a backslash, stored after one not listed",
         joinMembers({craft(stored), craft(dos)}, {1}), dos.data, dos.data, true},
    };
    const std::string zipPath = dir_.file("odd.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.member);
        kvtest::writeFile(zipPath, c.archive);
        const std::optional<std::string> python = readByPython(zipPath, dir_.path());
        EXPECT_EQ(python.has_value(), c.python.has_value());
        if (python && c.python) {
            EXPECT_TRUE(*python == *c.python);
        }
        // What the reader delivers, Python delivers alike.
        if (c.member) {
            EXPECT_TRUE(c.python && *c.python == *c.member);
        }
        EXPECT_EQ(passesUnzipTest(zipPath, dir_.path()), c.unzipPasses);
    }
}

// What `unzip -p` writes of the archive at `zipPath`: the members it reads, one after the other.
std::string readByUnzip(const std::string& zipPath, const std::string& folder) {
    std::string out;
    int status = -1;
    EXPECT_EQ(rt::runProcessCapture({"/usr/bin/unzip", "-p", zipPath}, folder, &out, &status), 0);
    return out;
}

// A Zip64 archive has one end record: the one right before its locator, which the locator must
// name, counted from the file's start. Info-ZIP's unzip (and libarchive) follow the locator,
// Python's zipfile takes the record before it: with two records, each delivers another member;
// with a locator that names nothing, they disagree on whether there is an archive. A Zip64
// archive put behind a stub, its offsets left as they were, is refused with them: no writer
// adjusts its locator (zip -A gives up on it), and unzip calls it an error; one written with its
// stub, its offsets counting it, is read.
TEST_F(ZipDirectoryTest, TheZip64LocatorNamesTheRecordRead) {
    Crafted first;
    first.data = "first.txt: what the sender sent € 😀\n";
    first.name = "first.txt";
    first.descriptor = false;
    Crafted evil = first;
    evil.data = "evil.txt: what another reader gets\n";
    evil.name = "evil.txt";
    const std::string a = craft(first), b = craft(evil);
    Crafted zip64 = first;
    zip64.zip64End = true;
    const std::string plain = craft(zip64);
    // The archive with its locator stating `offset`.
    const auto naming = [](std::string zip, uint64_t offset) {
        const size_t locator = zip.rfind(std::string("PK\x06\x07", 4));
        for (size_t i = 0; i < 8; ++i)
            zip[locator + 8 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        return zip;
    };
    const uint64_t record = plain.rfind(std::string("PK\x06\x06", 4));
    const std::string stub = "#!/bin/sh\nexit 0\n" + kvtest::randomBytes(5000, 43);
    Crafted withStub = zip64;
    withStub.front = stub;
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> member;  // nullopt: refused
        std::optional<std::string> python;  // what Python's zipfile reads, nullopt: refused
        std::string unzip;                  // what unzip -p writes
    };
    const Case cases[] = {
        {"one record, named by its locator", plain, first.data, first.data, first.data},
        {"two records, the locator naming the one before it", twoZip64Records(a, b, 0, false),
         first.data, first.data, first.data},
        {"two records, the one before the locator listing evil.txt, the locator first.txt's",
         twoZip64Records(a, b, 1, true), std::nullopt, evil.data, first.data},
        {"two records, the one before the locator listing first.txt, the locator evil.txt's",
         twoZip64Records(a, b, 0, true), std::nullopt, first.data, evil.data},
        {"the locator naming offset 0", naming(plain, 0), std::nullopt, first.data, first.data},
        {"the locator naming one byte after its record", naming(plain, record + 1), std::nullopt,
         first.data, first.data},
        {"the locator naming offset 2^32", naming(plain, uint64_t{1} << 32), std::nullopt,
         first.data, ""},
        {"the locator naming offset 2^64-1", naming(plain, UINT64_MAX), std::nullopt, first.data,
         ""},
        {"behind a stub, its offsets as written", stub + plain, std::nullopt, first.data,
         first.data},
        {"written with its stub, its offsets counting it", craft(withStub), first.data, first.data,
         first.data},
    };
    const std::string zipPath = dir_.file("zip64.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAnswer(c.archive, c.member);
        kvtest::writeFile(zipPath, c.archive);
        const std::optional<std::string> python = readByPython(zipPath, dir_.path());
        EXPECT_EQ(python, c.python);
        EXPECT_EQ(readByUnzip(zipPath, dir_.path()), c.unzip);
    }
}

// Info-ZIP's zip reading its standard input (`cmd | zip a.zip -`) records the member's mode as a
// FIFO, with its sizes in a data descriptor, to a file and to a pipe: the member is delivered, as
// the whole extraction of a container delivers it.
TEST_F(ZipDirectoryTest, InfoZipFromStandardInputIsDelivered) {
    struct Case {
        const char* what;
        std::string bytes;
        bool toOutput;  // the archive written to zip's own output
    };
    const Case cases[] = {
        {"text to a file", kvtest::textOfSize(70000), false},
        {"text to a pipe", kvtest::textOfSize(70000), true},
        {"noise to a file", kvtest::randomBytes(100000, 5), false},
        {"noise to a pipe, stored", kvtest::randomBytes(100000, 6), true},
        {"one byte to a file", "x", false},
        {"nothing to a file", "", false},
    };
    const std::string input = dir_.file("input");
    const std::string zipped = dir_.file("zipped.zip");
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
        expectAnswer(archive, c.bytes);
    }
}

// A member is bounded by what is exact: the size its directory states (a byte beyond it is
// refused at once, whatever the data would still give), and a stated size that the caller's bound
// cannot take or that its compressed data cannot give (refused before a byte is given out).
// Nothing genuine is refused: zeros at zlib's densest come out whole, whatever their ratio.
TEST_F(ZipDirectoryTest, TheMembersOwnSizesBoundIt) {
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
    Crafted fifoMode = stating(zeros, 1000);
    fifoMode.attributes = 010644u << 16;
    Crafted storedShort;  // stored, 1000 bytes stated of 5000
    storedShort.data = text.substr(0, 5000);
    storedShort.stored = true;
    storedShort.descriptor = false;
    storedShort.localSize = storedShort.directorySize = 1000;
    struct Case {
        const char* what;
        Crafted archive;
        int64_t allowed;
        bool delivered;
        int64_t mostProduced;
    };
    const Case cases[] = {
        {"20 MiB of zeros stated as 1000 bytes", stating(zeros, 1000), kNoUnpackBound, false, 1000},
        {"a size beyond what its compressed data give", stating(text, beyondDeflate),
         kNoUnpackBound, false, 0},
        {"a size exactly what its compressed data give at most",
         stating(text, kMaxDeflateRatio * packedText.size()), kNoUnpackBound, false, 100000},
        {"a stated size beyond the bound", stating(text, text.size()),
         static_cast<int64_t>(text.size()) - 1, false, 0},
        {"the directory alone states 1000 bytes", directoryOnly, kNoUnpackBound, false, 0},
        {"20 MiB of zeros stated as 1000 bytes with a FIFO mode", fifoMode, kNoUnpackBound, false,
         1000},
        {"stored, 1000 bytes stated of 5000", storedShort, kNoUnpackBound, false, 0},
        {"zeros at zlib's densest, exactly the bound", densest, static_cast<int64_t>(zeros.size()),
         true, static_cast<int64_t>(zeros.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = craft(c.archive);
        const Answer answer = readFirstMember(archive, size_t{1} << 16, size_t{1} << 20, c.allowed);
        EXPECT_EQ(answer.member.has_value(), c.delivered) << answer.why;
        EXPECT_LE(answer.produced, c.mostProduced);
        const std::optional<std::string> file = unzipped(archive, c.allowed);
        EXPECT_EQ(file.has_value(), c.delivered);
        if (file) {
            EXPECT_TRUE(*file == c.archive.data);
        }
    }
    // zlib's densest stream stays within the bound derived for deflate.
    EXPECT_LE(zeros.size(), kMaxDeflateRatio * densest.packed->size());
    std::cout << "20 MiB of zeros deflated at level 9: " << densest.packed->size() << " bytes, "
              << zeros.size() / densest.packed->size() << " to 1\n";
}

// Deflate data that zlib refuses (an invalid block type at the first byte) are refused at their
// first piece, before a byte comes out, where the directory lists the member first; where it
// lists another, that one is read.
TEST_F(ZipDirectoryTest, DeflateDamageIsRefusedAtOnce) {
    Crafted bad;
    bad.data = kvtest::textOfSize(5000);
    bad.packed = std::string("\x07", 1) + kvtest::randomBytes(3000, 21);
    bad.descriptor = false;
    const std::string named = craft(bad);
    InMemory bytes(named);
    ZipMember member;
    std::string why;
    ASSERT_TRUE(findFirstMember(bytes, &member, &why)) << why;
    Collected out(4096);
    MemberData data(member, out);
    const auto* compressed = reinterpret_cast<const unsigned char*>(named.data()) + member.dataAt;
    EXPECT_EQ(data.feed(compressed, 100), Step::Refused);
    EXPECT_NE(data.why().find("deflate data are damaged"), std::string::npos) << data.why();
    EXPECT_EQ(data.feed(compressed + 100, 100), Step::Refused);
    EXPECT_EQ(data.finish(), Step::Refused);
    EXPECT_EQ(out.bytes, "");
    expectAnswer(named, std::nullopt);
    expectAnswer(namingAnother(named), std::string("das zweite Mitglied €"));
}

// Bytes that zlib or bzip2 put into the output's room beyond the member's stated size are
// refused before the output counts them, and wiped where they lie: the output wipes only what it
// was given (a part's plain text must not stay in a buffer). Text stated as 1000 bytes, read in
// rooms of every size around it: after the refusal, the room holds nothing of it.
TEST_F(ZipDirectoryTest, BytesBeyondTheStatedSizeAreWiped) {
    const std::string text = kvtest::textOfSize(100000);
    for (const uint16_t method : {ZipMember::kDeflated, ZipMember::kBzip2}) {
        const std::string packed =
            method == ZipMember::kDeflated ? rawDeflate(text) : bzip2Of(text);
        for (const size_t room :
             {size_t{1}, size_t{7}, size_t{999}, size_t{1000}, size_t{1001}, size_t{65536}}) {
            SCOPED_TRACE("method " + std::to_string(method) + ", room " + std::to_string(room));
            ZipMember member;
            member.method = method;
            member.compressedSize = static_cast<int64_t>(packed.size());
            member.size = 1000;
            member.crc = crc32Of(text.substr(0, 1000));
            Collected out(room);
            MemberData data(member, out);
            EXPECT_EQ(
                data.feed(reinterpret_cast<const unsigned char*>(packed.data()), packed.size()),
                Step::Refused);
            EXPECT_NE(data.why().find("unpacks to more than"), std::string::npos) << data.why();
            EXPECT_TRUE(out.bytes == text.substr(0, out.bytes.size()));
            EXPECT_LE(out.bytes.size(), 1000u);
            size_t left = 0;
            for (const unsigned char byte : out.lent()) left += byte != 0 ? 1 : 0;
            EXPECT_EQ(left, 0u);
        }
    }
}

}  // namespace
}  // namespace kv
