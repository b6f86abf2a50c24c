// What the libcryptoc tests share: the library opened from the build tree the way the library
// opens it (dlopen, functions by name), the two-call size negotiation, and the golden vectors.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptoc.h"

namespace cctest {

struct Cryptoc {
#define CCTEST_FUNCTION(name) decltype(&::name) name = nullptr;
    CCTEST_FUNCTION(ccGetError)
    CCTEST_FUNCTION(ccEncryptBytes)
    CCTEST_FUNCTION(ccDecryptBytes)
    CCTEST_FUNCTION(ccEncryptString)
    CCTEST_FUNCTION(ccDecryptString)
    CCTEST_FUNCTION(ccEncryptFile)
    CCTEST_FUNCTION(ccDecryptFile)
    CCTEST_FUNCTION(ccGenerateRandom)
    CCTEST_FUNCTION(ccGetRemainderFromGEM)
    CCTEST_FUNCTION(ccHashInit)
    CCTEST_FUNCTION(ccHashUpdate)
    CCTEST_FUNCTION(ccHashFinish)
    CCTEST_FUNCTION(ccStringHash)
    CCTEST_FUNCTION(ccMemoryHash)
    CCTEST_FUNCTION(ccFileHash)
    CCTEST_FUNCTION(ccDecodeBytes)
    CCTEST_FUNCTION(ccEncodeBytes)
    CCTEST_FUNCTION(cc25519NewKey)
    CCTEST_FUNCTION(cc25519Encrypt)
    CCTEST_FUNCTION(cc25519Decrypt)
    CCTEST_FUNCTION(cc25519Get)
    CCTEST_FUNCTION(ccRSAEncrypt)
    CCTEST_FUNCTION(ccRSADecrypt)
    CCTEST_FUNCTION(ccRSASign)
    CCTEST_FUNCTION(ccRSAVerify)
    CCTEST_FUNCTION(ccGenerateRSAKey)
#undef CCTEST_FUNCTION
    int bound = 0;  // how many of the 26 names were found
};

inline std::string libraryPath() {
    return std::string(KV_BINARY_DIR) + "/lib/libcryptoc.so";
}

// The library, opened once per test program and kept open.
inline const Cryptoc& lib() {
    static const Cryptoc table = [] {
        Cryptoc t;
        void* handle = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
#define CCTEST_BIND(name)                                                 \
    t.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    t.bound += t.name != nullptr;
        CCTEST_BIND(ccGetError)
        CCTEST_BIND(ccEncryptBytes)
        CCTEST_BIND(ccDecryptBytes)
        CCTEST_BIND(ccEncryptString)
        CCTEST_BIND(ccDecryptString)
        CCTEST_BIND(ccEncryptFile)
        CCTEST_BIND(ccDecryptFile)
        CCTEST_BIND(ccGenerateRandom)
        CCTEST_BIND(ccGetRemainderFromGEM)
        CCTEST_BIND(ccHashInit)
        CCTEST_BIND(ccHashUpdate)
        CCTEST_BIND(ccHashFinish)
        CCTEST_BIND(ccStringHash)
        CCTEST_BIND(ccMemoryHash)
        CCTEST_BIND(ccFileHash)
        CCTEST_BIND(ccDecodeBytes)
        CCTEST_BIND(ccEncodeBytes)
        CCTEST_BIND(cc25519NewKey)
        CCTEST_BIND(cc25519Encrypt)
        CCTEST_BIND(cc25519Decrypt)
        CCTEST_BIND(cc25519Get)
        CCTEST_BIND(ccRSAEncrypt)
        CCTEST_BIND(ccRSADecrypt)
        CCTEST_BIND(ccRSASign)
        CCTEST_BIND(ccRSAVerify)
        CCTEST_BIND(ccGenerateRSAKey)
#undef CCTEST_BIND
        if (t.bound != 26) throw std::runtime_error("libcryptoc lacks some of its 26 functions");
        return t;
    }();
    return table;
}

// The outcome of one negotiated call: status, output text and the library's error text.
struct Outcome {
    int rc = -1;
    std::string text;
    std::string error;
};

// Runs `call(out, len)` the way the wrappers do: a size query with a null buffer, then the call
// with a buffer of exactly the size the query asked for. The test fails when the size query
// answers 68 but the text then written does not use the announced size exactly.
inline Outcome negotiate(const std::function<int(char*, int64_t*)>& call) {
    Outcome o;
    int64_t len = 0;
    int rc = call(nullptr, &len);
    if (rc != CC_ERR_SIZE) {
        o.rc = rc;
        o.error = lib().ccGetError();
        return o;
    }
    EXPECT_GT(len, 0) << "size answer without a size";
    EXPECT_STREQ(lib().ccGetError(), "") << "a size answer is not an error";
    std::vector<char> buffer(static_cast<size_t>(len) + 8, '\x7f');
    const int64_t announced = len;
    o.rc = call(buffer.data(), &len);
    o.error = lib().ccGetError();
    if (o.rc == CC_OK) {
        o.text.assign(buffer.data());
        EXPECT_EQ(static_cast<int64_t>(o.text.size()) + 1, announced) << "size query not exact";
        EXPECT_EQ(buffer[static_cast<size_t>(announced)], '\x7f') << "wrote past the buffer";
    }
    return o;
}

inline const nlohmann::json& golden() {
    static const nlohmann::json vectors = [] {
        std::ifstream in(std::string(KV_TEST_DATA_DIR) + "/crypto/golden_vectors.json");
        if (!in) throw std::runtime_error("golden_vectors.json not found");
        return nlohmann::json::parse(in);
    }();
    return vectors;
}

inline std::string str(const nlohmann::json& j, const char* key) {
    return j.at(key).get<std::string>();
}

inline std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string bytesToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace cctest
