// The real libkessvo2.so as a host sees it: opened with dlopen and its 57 functions looked up by
// name. Texts cross in the mode a test chooses (UTF-16, or UTF-8 after
// kessvoSetSingleByteEncoded(1)); the helpers below make arguments and read results in it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kessvo.h"
#include "platform/utf16.h"

namespace kvtest {

// The library's functions, each under its exported name.
struct KessvoLibrary {
#define KV_LIBRARY_MEMBER(name) name##_fn name = nullptr;
    KESSVO_EXPORTS(KV_LIBRARY_MEMBER)
#undef KV_LIBRARY_MEMBER
    void* handle = nullptr;
    std::vector<std::string> missing;  // names dlsym did not find
    std::string error;
};

inline std::string libraryPath() {
    return std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so";
}

// Opened once per process and never closed (its threads' records and the log must outlive every
// test of the program).
inline const KessvoLibrary& kessvo() {
    static const KessvoLibrary library = [] {
        KessvoLibrary lib;
        lib.handle = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            lib.error = ::dlerror();
            return lib;
        }
#define KV_LIBRARY_BIND(name)                                           \
    lib.name = reinterpret_cast<name##_fn>(::dlsym(lib.handle, #name)); \
    if (!lib.name) lib.missing.push_back(#name);
        KESSVO_EXPORTS(KV_LIBRARY_BIND)
#undef KV_LIBRARY_BIND
        return lib;
    }();
    return library;
}

// A test that calls the library, with texts in the mode of `utf8_`.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(kessvo().handle, nullptr) << kessvo().error;
        setUtf8(false);
        kessvo().kessvoLastError();
    }
    void TearDown() override {
        for (int64_t s : sessions_) kessvo().kessvoFreeSession(s);
        sessions_.clear();
        setUtf8(false);
    }

    const KessvoLibrary& lib() const { return kessvo(); }

    void setUtf8(bool utf8) {
        utf8_ = utf8;
        kessvo().kessvoSetSingleByteEncoded(utf8 ? 1 : 0);
    }

    // A text argument in the current mode; it lives as long as the test.
    const kessvo_char* T(const std::string& utf8) {
        if (utf8_) {
            bytes_.push_back(utf8);
            return reinterpret_cast<const kessvo_char*>(bytes_.back().c_str());
        }
        units_.push_back(rt::utf8ToUtf16(utf8));
        return units_.back().c_str();
    }

    // A text result read in the current mode, as UTF-8.
    std::string R(const kessvo_char* result) const {
        EXPECT_NE(result, nullptr) << "a text result is never null";
        if (!result) return "<null>";
        if (utf8_) return reinterpret_cast<const char*>(result);
        return rt::utf16ToUtf8(std::u16string_view(result));
    }

    // The thread's last error (read and cleared).
    int64_t lastError() const { return kessvo().kessvoLastError(); }

    // A session made by kessvoNewSession and freed after the test (0 when it failed).
    int64_t newSession(const std::string& url = "", const std::string& data = "",
                       const std::string& user = "", const std::string& password = "",
                       const std::string& identity = "") {
        const int64_t s =
            lib().kessvoNewSession(T(url), T(data), T(user), T(password), T(identity));
        if (s) sessions_.push_back(s);
        return s;
    }
    void freeSession(int64_t s) {
        std::erase(sessions_, s);
        lib().kessvoFreeSession(s);
    }

    bool utf8_ = false;
    std::deque<std::string> bytes_;
    std::deque<std::u16string> units_;
    std::vector<int64_t> sessions_;
};

}  // namespace kvtest
