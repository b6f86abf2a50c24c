/*
 * Compares what an ELF file's headers claim with the size fstat reports, and words the first
 * mismatch as a phrase. sharedObjectFault opens the file and reads its header, then runs three
 * checks in order, each only while the fault is still empty. The order matters: the two table
 * checks take offsets, counts and entry sizes from header fields, which can be relied on to mean
 * that only after headerFault has accepted the class, byte order and version.
 */
#include "platform/shared_object_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/standard_numbers.h"
#include "platform/unique_fd.h"

namespace rt {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#else
#error "name this machine's ELF machine number"
#endif

#if UINTPTR_MAX == UINT64_MAX
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// More program headers than any linker writes; a count above it is a damaged header.
constexpr uint64_t kMaxProgramHeaders = 4096;

// Whether [offset, offset + length) lies within a file of `size` bytes, without overflow.
bool within(uint64_t offset, uint64_t length, uint64_t size) {
    // The subtraction is reached only when offset <= size, so it cannot wrap, while offset +
    // length could with 64-bit values from a damaged header. With size 100, offset 90 and length
    // 20, the test is 20 <= 10 and fails. An empty range at offset 100 passes.
    return offset <= size && length <= size - offset;
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. Reaching the
// end of the file early fails just as an error does, so true means the whole buffer was filled.
bool readAt(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, at, length, static_cast<off_t>(offset));
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::string headerFault(const Ehdr& header) {
    if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
        header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3)
        return "not an ELF file";
    // The identification bytes sit at the same places in every ELF file, so they are tested before
    // the wider fields, whose position or value depends on the class and byte order.
    if (header.e_ident[EI_CLASS] != kClass) return "an ELF file of another word size";
    if (header.e_ident[EI_DATA] != kByteOrder) return "an ELF file of another byte order";
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
        return "an ELF file of an unknown version";
    if (header.e_type != ET_DYN) return "an ELF file that is not a shared library";
    if (header.e_machine != kMachine) return "a shared library of another machine";
    if (header.e_ehsize < sizeof(Ehdr)) return "a damaged ELF header";
    return "";
}

std::string programHeadersFault(int fd, const Ehdr& header, uint64_t size) {
    // The limit is tested before the vector is sized from this count. With 56-byte entries in a
    // 64-bit process, the table stays at or below 229376 bytes.
    if (header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders)
        return "a damaged ELF header: no usable program header count";
    // Entries are read straight into an array of Phdr, so the file's entry size must match
    // exactly.
    if (header.e_phentsize != sizeof(Phdr)) return "a damaged ELF header: program header size";
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Phdr);
    if (!within(header.e_phoff, tableSize, size))
        return "the file is cut off: its program header table ends past its end";
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), tableSize, header.e_phoff))
        return "the program header table cannot be read";
    bool loads = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Phdr& segment = segments[i];
        // Segments of every type are checked, not just the loadable ones. The file size counts
        // here, not the memory size, because the part of a segment beyond p_filesz has no bytes in
        // the file.
        if (!within(segment.p_offset, segment.p_filesz, size))
            return "the file is cut off: segment " + std::to_string(i) + " ends past its end";
        if (segment.p_type == PT_LOAD) {
            if (segment.p_filesz > segment.p_memsz) return "a damaged loadable segment";
            loads = true;
        }
    }
    return loads ? "" : "a shared library without a loadable segment";
}

std::string sectionHeadersFault(int fd, const Ehdr& header, uint64_t size) {
    if (header.e_shoff == 0) return "";  // a library may carry no section headers
    if (header.e_shentsize != sizeof(Shdr)) return "a damaged ELF header: section header size";
    // Room for one entry comes first, since the count may have to be read from that entry.
    if (!within(header.e_shoff, sizeof(Shdr), size))
        return "the file is cut off: its section header table starts past its end";
    // With more sections than the header's field holds, the first entry carries the count.
    uint64_t count = header.e_shnum;
    if (count == 0) {
        Shdr first{};
        if (!readAt(fd, &first, sizeof first, header.e_shoff))
            return "the section header table cannot be read";
        count = first.sh_size;
    }
    // The division guards the multiplication after it: a count taken from sh_size can be any value
    // and could overflow the product. A 6400-byte file with 64-byte entries allows at most 100 of
    // them before the offset is even considered.
    if (count > size / sizeof(Shdr) || !within(header.e_shoff, count * sizeof(Shdr), size))
        return "the file is cut off: its section header table ends past its end";
    return "";
}

}  // namespace

std::string sharedObjectFault(const std::string& path) {
    // Not blocking: a named pipe in the library's place must not hang the start.
    UniqueFd fd(aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (!fd.valid()) return "cannot be opened";
    struct stat st {};
    // Asking the open descriptor rather than the path ties the size to the same file that is read
    // below. Directories and pipes, which can also be opened for reading, end here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    const auto size = static_cast<uint64_t>(st.st_size);
    Ehdr header{};
    if (size < sizeof header || !readAt(fd.get(), &header, sizeof header, 0))
        return "too short to be a shared library";
    std::string fault = headerFault(header);
    if (fault.empty()) fault = programHeadersFault(fd.get(), header, size);
    if (fault.empty()) fault = sectionHeadersFault(fd.get(), header, size);
    return fault;
}

}  // namespace rt
