// Shared libraries are checked whole before the loader maps them: a cut-off copy, a file of
// another machine or word size, and headers that point past the file's end are refused with a
// reason, where mapping them would end the process with SIGBUS.
#include "platform/shared_object_check.h"

#include <elf.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dynlib.h"
#include "platform/folder.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"
#include "support/without_proc.h"

namespace rt {
namespace {

const std::string kLibrary = std::string(KV_BINARY_DIR) + "/lib/libcryptoc.so";

Elf64_Ehdr& headerOf(std::string& bytes) {
    return *reinterpret_cast<Elf64_Ehdr*>(bytes.data());
}

Elf64_Phdr& segmentOf(std::string& bytes, Elf64_Half type) {
    const Elf64_Ehdr& header = headerOf(bytes);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        auto& segment =
            *reinterpret_cast<Elf64_Phdr*>(bytes.data() + header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type == type) return segment;
    }
    throw std::runtime_error("no such segment");
}

Elf64_Shdr& firstSectionOf(std::string& bytes) {
    return *reinterpret_cast<Elf64_Shdr*>(bytes.data() + headerOf(bytes).e_shoff);
}

// The section count in the form for more sections than the header's field holds: 0 there, and
// the count in the first section header's size.
void countSectionsInTheFirstEntry(std::string& bytes, uint64_t count) {
    headerOf(bytes).e_shnum = 0;
    firstSectionOf(bytes).sh_size = count;
}

struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* reason;  // a piece of the reason given
};

const Damage kDamages[] = {
    {"empty", [](std::string& b) { b.clear(); }, "too short"},
    {"first 63 bytes", [](std::string& b) { b.resize(63); }, "too short"},
    {"ELF header only", [](std::string& b) { b.resize(sizeof(Elf64_Ehdr)); },
     "program header table ends past"},
    {"first 4096 bytes", [](std::string& b) { b.resize(4096); }, "ends past its end"},
    {"half", [](std::string& b) { b.resize(b.size() / 2); }, "past its end"},
    {"last byte missing", [](std::string& b) { b.pop_back(); }, "ends past its end"},
    {"text", [](std::string& b) { b = std::string(200, 'x'); }, "not an ELF file"},
    {"32-bit class", [](std::string& b) { headerOf(b).e_ident[EI_CLASS] = ELFCLASS32; },
     "another word size"},
    {"big-endian", [](std::string& b) { headerOf(b).e_ident[EI_DATA] = ELFDATA2MSB; },
     "another byte order"},
    {"other machine", [](std::string& b) { headerOf(b).e_machine = EM_AARCH64; },
     "another machine"},
    {"program, not library", [](std::string& b) { headerOf(b).e_type = ET_REL; },
     "not a shared library"},
    {"no program headers", [](std::string& b) { headerOf(b).e_phnum = 0; }, "program header count"},
    // Entries of another size would be read at the wrong offsets, past the table's checked end.
    {"program header entries larger",
     [](std::string& b) { headerOf(b).e_phentsize = sizeof(Elf64_Phdr) + 8; },
     "program header size"},
    {"program header entries smaller",
     [](std::string& b) { headerOf(b).e_phentsize = sizeof(Elf64_Phdr) / 2; },
     "program header size"},
    {"loadable segment holds more of the file than of memory",
     [](std::string& b) {
         Elf64_Phdr& segment = segmentOf(b, PT_LOAD);
         segment.p_memsz = segment.p_filesz - 1;
     },
     "damaged loadable segment"},
    {"program header table past the end",
     [](std::string& b) { headerOf(b).e_phoff = b.size() - 8; }, "program header table ends"},
    {"program header offset wraps around",
     [](std::string& b) { headerOf(b).e_phoff = UINT64_MAX - 16; }, "program header table ends"},
    {"loadable segment past the end",
     [](std::string& b) { segmentOf(b, PT_LOAD).p_filesz = b.size() + 1; }, "ends past its end"},
    {"segment offset wraps around",
     [](std::string& b) { segmentOf(b, PT_DYNAMIC).p_offset = UINT64_MAX - 4; },
     "ends past its end"},
    {"section header table past the end", [](std::string& b) { headerOf(b).e_shnum = 0xfff0; },
     "section header table ends"},
    {"extended section count past the end",
     [](std::string& b) { countSectionsInTheFirstEntry(b, 0xfff0); }, "section header table ends"},
    {"extended section count one too many",
     [](std::string& b) {
         const uint64_t count = (b.size() - headerOf(b).e_shoff) / sizeof(Elf64_Shdr);
         countSectionsInTheFirstEntry(b, count + 1);
     },
     "section header table ends"},
    {"section header table starts past the end",
     [](std::string& b) { headerOf(b).e_shoff = b.size() + 1; }, "section header table starts"},
};

class SharedObjectCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        whole = kvtest::readFile(kLibrary);
        ASSERT_GT(whole.size(), 4096u) << kLibrary;
    }
    std::string whole;
    kvtest::TempDir dir;
};

TEST_F(SharedObjectCheck, WholeLibraryPassesAndLoads) {
    EXPECT_EQ(sharedObjectFault(kLibrary), "");
    const std::string copy = dir.file("libcryptoc € копия.so");
    kvtest::writeFile(copy, whole);
    EXPECT_EQ(sharedObjectFault(copy), "");
    std::string error;
    void* library = openLibrary(copy, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(findSymbol(library, "ccGetError"), nullptr);

    // The same library with its section count in the first section header's size.
    std::string extended = whole;
    countSectionsInTheFirstEntry(extended, headerOf(extended).e_shnum);
    const std::string extendedCopy = dir.file("extended section count.so");
    kvtest::writeFile(extendedCopy, extended);
    EXPECT_EQ(sharedObjectFault(extendedCopy), "");
}

TEST_F(SharedObjectCheck, DamagedCopiesAreRefusedWithTheirReasonAndNeverMapped) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        std::string bytes = whole;
        damage.apply(bytes);
        const std::string path = dir.file(std::string(damage.name) + ".so");
        kvtest::writeFile(path, bytes);
        const std::string fault = sharedObjectFault(path);
        EXPECT_NE(fault.find(damage.reason), std::string::npos) << fault;
        // The loader never sees it: mapping a cut-off copy would end this process with SIGBUS.
        std::string error;
        EXPECT_EQ(openLibrary(path, &error), nullptr);
        EXPECT_EQ(error, path + ": " + fault);
    }
}

TEST_F(SharedObjectCheck, WhatIsNoFileIsRefusedWithoutWaiting) {
    EXPECT_EQ(sharedObjectFault(dir.file("missing.so")), "cannot be opened");
    EXPECT_EQ(sharedObjectFault(dir.path()), "not a regular file");
    // A named pipe nobody writes to would block an ordinary open.
    const std::string pipe = dir.file("pipe.so");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(sharedObjectFault(pipe), "not a regular file");
    EXPECT_EQ(openLibrary(pipe), nullptr);
}

TEST(ObjectFolder, IsTheFolderTheLoaderOpenedTheFileFrom) {
    void* library = openLibrary(kLibrary);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(folderOfObjectAt(findSymbol(library, "ccGetError")),
              std::string(KV_BINARY_DIR) + "/lib/");
    // The C library's folder holds the C library.
    const std::string libc =
        folderOfObjectAt(reinterpret_cast<const void*>(&::gnu_get_libc_version));
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ(libc.back(), '/');
    struct stat st {};
    EXPECT_EQ(::stat((libc + "libc.so.6").c_str(), &st), 0) << libc;
    EXPECT_EQ(folderOfObjectAt(nullptr), "");

    // Opened through a link in another folder: the folder of the link's target.
    kvtest::TempDir dir;
    const std::string link = dir.file("libcryptoc.so");
    ASSERT_EQ(::symlink(kLibrary.c_str(), link.c_str()), 0);
    void* linked = openLibrary(link);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(folderOfObjectAt(findSymbol(linked, "ccGetError")),
              std::string(KV_BINARY_DIR) + "/lib/");
}

// A noted folder is the one named when it was noted, opened by its path only while that path
// names it: renamed, or with another folder put at its old name, it is not opened, with /proc as
// without; back at its name, it is opened again. What is taken through the opened folder comes
// from it while another folder is exchanged with it; without /proc nothing leads through it. It
// holds no descriptor but while the caller holds it open, and a process without a descriptor to
// spare is told so.
TEST(ObjectFolder, ANotedFolderIsTheFolderItWasWhenNoted) {
    kvtest::TempDir dir;
    const std::string folder = dir.file("lib €/"), renamed = dir.file("alt 旧"),
                      other = dir.file("andere");
    const std::string named = folder.substr(0, folder.size() - 1);
    for (const std::string& f : {folder, other}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    kvtest::writeFile(folder + "x.so", "noted");
    kvtest::writeFile(other + "/x.so", "other");
    const auto openDescriptors = [] {
        std::vector<std::string> names;
        listFolder("/proc/self/fd", &names);
        return names.size();
    };
    using Found = NotedFolder::Found;
    // What opening the noted folder finds, and the file x.so read through it ("" for none).
    const auto take = [](const NotedFolder& noted, Found* found) {
        const UniqueFd opened = noted.open(found);
        if (!opened.valid()) return std::string();
        const std::string through = pathInHeldFolder(opened.get(), "x.so");
        return through.empty() ? "no path" : kvtest::readFile(through);
    };
    const size_t before = openDescriptors();
    const NotedFolder noted(folder);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(noted.path(), folder);
    Found found = Found::Other;
    {
        const UniqueFd opened = noted.open(&found);
        ASSERT_EQ(found, Found::Same);
        const std::string through = pathInHeldFolder(opened.get(), "x.so");
        ASSERT_EQ(::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE),
                  0);
        EXPECT_EQ(kvtest::readFile(through), "noted");
        EXPECT_EQ(kvtest::readFile(folder + "x.so"), "other");
        ASSERT_EQ(::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE),
                  0);
    }
    EXPECT_EQ(openDescriptors(), before);

    ASSERT_EQ(::rename(named.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(take(noted, &found), "");
    EXPECT_EQ(found, Found::Other);
    ASSERT_EQ(::rename(other.c_str(), named.c_str()), 0);
    EXPECT_EQ(take(noted, &found), "");
    EXPECT_EQ(found, Found::Other);
    ASSERT_EQ(::rename(named.c_str(), other.c_str()), 0);
    ASSERT_EQ(::rename(renamed.c_str(), named.c_str()), 0);
    EXPECT_EQ(take(noted, &found), "noted");
    EXPECT_EQ(found, Found::Same);
    const kvtest::ProcFreeRun withoutProc = kvtest::runWithoutProc(kvtest::kStayRoot, [&] {
        Found there = Found::Other;
        const std::string taken = take(noted, &there);
        return taken == "no path" && there == Found::Same ? std::string() : "taken: " + taken;
    });
    if (!withoutProc.skipped) {
        EXPECT_EQ(withoutProc.failure, "");
    }

    // The lowest free number is the last one allowed.
    const int status = kvtest::statusOfChild([&] {
        const int spare = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        ::close(spare);
        const rlimit none{static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
        if (spare < 0 || ::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(2);
        Found there = Found::Same;
        const bool opened = noted.open(&there).valid();
        ::_exit(!opened && there == Found::Unopened && errno == EMFILE ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(NotedFolder("").open(&found).valid());
    EXPECT_EQ(found, Found::Other);
}

// The folder noted for a loaded library is the one holding the very file mapped: a folder
// exchanged with another at its path after the loader opened the file (an upgrade switching
// release folders while a host's dlopen runs) is not taken for it; the mapped file's folder under
// its new name is, and a file named like it in the folder now at the old path is not.
TEST(ObjectFolder, TheFolderNotedHoldsTheFileMapped) {
    kvtest::TempDir dir;
    const std::string folder = dir.file("Release € 1"), other = dir.file("Release 2 新");
    for (const std::string& f : {folder, other}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    kvtest::writeFile(folder + "/libnoted.so", kvtest::readFile(kLibrary));
    kvtest::writeFile(other + "/libnoted.so", kvtest::readFile(kLibrary));
    void* library = openLibrary(folder + "/libnoted.so");
    ASSERT_NE(library, nullptr);
    const void* inside = findSymbol(library, "ccGetError");
    ASSERT_NE(inside, nullptr);
    NotedFolder::Found found = NotedFolder::Found::Other;
    EXPECT_EQ(NotedFolder::ofObjectAt(inside).path(), folder + "/");
    EXPECT_TRUE(NotedFolder::ofObjectAt(inside).open(&found).valid());

    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    const NotedFolder noted = NotedFolder::ofObjectAt(inside);
    EXPECT_EQ(noted.path(), other + "/");
    EXPECT_TRUE(noted.open(&found).valid());
    EXPECT_EQ(found, NotedFolder::Found::Same);
    ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
}

// A library taken from a folder held open comes from that folder, also when another folder is
// exchanged with it after it was opened, with /proc as without (a copy of its own for each, so that
// the loader does not hand back the one it loaded already).
TEST(ObjectFolder, ALibraryIsLoadedFromTheFolderHeldOpen) {
    kvtest::TempDir dir;
    const std::string folder = dir.file("lib €"), other = dir.file("andere");
    for (const std::string& f : {folder, other}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    for (const char* name : {"/libheld.so", "/libheld without proc.so"}) {
        kvtest::writeFile(folder + name, kvtest::readFile(kLibrary));
        kvtest::writeFile(other + name, "not a library");
    }
    // "" when the library `name` of the folder opened was loaded.
    const auto load = [&](const std::string& name) {
        UniqueFd opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
            return std::string("no exchange");
        bool reached = false;
        std::string error;
        void* handle =
            openLibraryInFolder(std::move(opened), name, folder + "/" + name, &reached, &error);
        ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
        if (!reached) return "not reached: " + error;
        if (!handle) return "not loaded: " + error;
        return findSymbol(handle, "ccGetError") ? std::string() : std::string("another library");
    };
    EXPECT_EQ(load("libheld.so"), "");
    const kvtest::ProcFreeRun withoutProc =
        kvtest::runWithoutProc(kvtest::kStayRoot, [&] { return load("libheld without proc.so"); });
    if (!withoutProc.skipped) {
        EXPECT_EQ(withoutProc.failure, "");
    }
}

}  // namespace
}  // namespace rt
