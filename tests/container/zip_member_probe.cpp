// zip_member_probe ARCHIVE OUT: the first member of the zip archive ARCHIVE as an extraction reads
// it (unzipFirstMember), written to OUT. Exits 0 when it was delivered; 70 when it was refused,
// with why on the standard error ("refused: ..."), as the reader itself says it
// (findFirstMember, statedSizeFault, MemberData); 2 when the file road and the reader's own steps
// disagree, or on a usage error. Used by zip_differential.py against Python's zipfile.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container/part_extraction.h"
#include "container/zip_directory.h"
#include "container/zip_member_data.h"
#include "platform/file.h"
#include "zip_in_memory.h"

namespace {

class Counted final : public kv::MemberOutput {
  public:
    unsigned char* room(size_t* size) override {
        *size = buffer_.size();
        return buffer_.data();
    }
    bool filled(size_t) override { return true; }

  private:
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(size_t{1} << 16);
};

// Why the reader refuses `archive`, or "" when it delivers its first member.
std::string whyRefused(const std::string& archive) {
    kvtest::ZipInMemory bytes(archive);
    kv::ZipMember member;
    std::string why;
    if (!kv::findFirstMember(bytes, &member, &why)) return why;
    if (std::string fault = kv::statedSizeFault(member); !fault.empty()) return fault;
    Counted out;
    kv::MemberData data(member, out);
    const auto* compressed = reinterpret_cast<const unsigned char*>(archive.data()) + member.dataAt;
    if (data.feed(compressed, static_cast<size_t>(member.compressedSize)) !=
            kv::MemberData::Step::Going ||
        data.finish() != kv::MemberData::Step::Going)
        return data.why();
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_member_probe ARCHIVE OUT\n");
        return 2;
    }
    std::string archive;
    if (rt::readWholeFile(argv[1], &archive) != 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string why = whyRefused(archive);
    const int rc = kv::unzipFirstMember(argv[1], argv[2], 0);
    if ((rc == 0) != why.empty()) {
        std::fprintf(stderr, "the file road says %d, the reader's steps \"%s\"\n", rc, why.c_str());
        return 2;
    }
    if (rc != 0) std::fprintf(stderr, "refused: %s\n", why.c_str());
    return rc == 0 ? 0 : 70;
}
