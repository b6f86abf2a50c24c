// The text encryption exports (cryptoEncrypt, then cryptoDecrypt of its result) through the real
// libkessvo2.so as a host calls them, in both text encodings, against what the work needs at
// the least: OpenSSL's AES-256-CBC over the same UTF-8 bytes plus a hexadecimal encoding of the
// cipher text and its decoding, in this process.
//   - ratio export / reference for the large text (goal <= 4.0x: the exports also convert UTF-16
//     to UTF-8 and back on each side, and wipe their copies);
//   - growth: seconds per byte of the large text against a text a tenth of its size (goal
//     <= 1.5x: linear).
// Run by hand: bench_text_cipher [MiB, default 100] [path of libkessvo2.so]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "kessvo.h"

namespace {

using kvbench::boundExport;
using kvbench::Clock;
using kvbench::secondsSince;

const char kKey[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const char kIv[] = "6465666768696A6B6C6D6E6F70717273";

std::vector<unsigned char> unhex(const char* hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// AES-256-CBC of `text` to upper-case hex and back, as plain OpenSSL calls: the floor.
double referenceSeconds(const std::string& text) {
    const std::vector<unsigned char> key = unhex(kKey), iv = unhex(kIv);
    const auto start = Clock::now();
    std::vector<unsigned char> cipher(text.size() + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, cipher.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + n, &tail);
    cipher.resize(static_cast<size_t>(n + tail));
    static const char digits[] = "0123456789ABCDEF";
    std::string hex(cipher.size() * 2, '\0');
    for (size_t i = 0; i < cipher.size(); ++i) {
        hex[2 * i] = digits[cipher[i] >> 4];
        hex[2 * i + 1] = digits[cipher[i] & 15];
    }
    std::vector<unsigned char> back(hex.size() / 2);
    for (size_t i = 0; i < back.size(); ++i) {
        const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        back[i] = static_cast<unsigned char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    }
    std::vector<unsigned char> plain(back.size() + 16);
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(ctx, plain.data(), &n, back.data(), static_cast<int>(back.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    const double seconds = secondsSince(start);
    if (static_cast<size_t>(n + tail) != text.size()) std::fprintf(stderr, "reference broken\n");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string path = argc > 2 ? argv[2] : std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so";
    void* lib = kvbench::openAsHost(path);
    auto setSingleByte =
        boundExport<kessvoSetSingleByteEncoded_fn>(lib, "kessvoSetSingleByteEncoded");
    auto encrypt = boundExport<cryptoEncrypt_fn>(lib, "cryptoEncrypt");
    auto decrypt = boundExport<cryptoDecrypt_fn>(lib, "cryptoDecrypt");
    auto lastError = boundExport<kessvoLastError_fn>(lib, "kessvoLastError");

    bool allMet = true;
    for (int utf8 = 0; utf8 <= 1; ++utf8) {
        setSingleByte(utf8);
        // Seconds of one encryption and decryption of a text of `bytes` ASCII characters.
        const auto exportSeconds = [&](size_t bytes, std::string* text8) {
            *text8 = std::string(bytes, 'x');
            for (size_t i = 0; i < bytes; i += 61) (*text8)[i] = static_cast<char>('a' + i % 26);
            const std::u16string text16(text8->begin(), text8->end());
            const auto arg = [&](const std::string& s8, const std::u16string& s16) {
                return utf8 ? reinterpret_cast<const kessvo_char*>(s8.c_str()) : s16.c_str();
            };
            const std::u16string alg16 = u"cbc-aes-256", key16(kKey, kKey + 64),
                                 iv16(kIv, kIv + 32);
            const std::string alg8 = "cbc-aes-256", key8 = kKey, iv8 = kIv;
            const auto start = Clock::now();
            const kessvo_char* sealed =
                encrypt(arg(alg8, alg16), arg(*text8, text16), arg(key8, key16), arg(iv8, iv16));
            // The result buffer is the thread's; the host copies it before the next call.
            std::string sealed8;
            std::u16string sealed16;
            if (utf8)
                sealed8 = reinterpret_cast<const char*>(sealed);
            else
                sealed16 = sealed;
            const kessvo_char* opened =
                decrypt(arg(alg8, alg16), arg(sealed8, sealed16), arg(key8, key16), arg(iv8, iv16));
            const double seconds = secondsSince(start);
            const bool same = utf8 ? std::string(reinterpret_cast<const char*>(opened)) == *text8
                                   : std::u16string(opened) == text16;
            if (!same || lastError() != 0) {
                std::fprintf(stderr, "the round trip failed\n");
                std::exit(1);
            }
            return seconds;
        };
        const size_t large = mib << 20, small = large / 10;
        std::string text;
        const double smallSeconds = exportSeconds(small, &text);
        const double largeSeconds = exportSeconds(large, &text);
        const double reference = referenceSeconds(text);
        const std::string encoding = utf8 ? "UTF-8" : "UTF-16";
        std::printf(
            "%s: %zu MiB through cryptoEncrypt + cryptoDecrypt %.2f s (%.1f ns/byte), "
            "OpenSSL + hex %.2f s; %zu MiB %.2f s\n",
            encoding.c_str(), mib, largeSeconds, largeSeconds * 1e9 / double(large), reference,
            mib / 10, smallSeconds);
        allMet &= kvbench::reportGoal("text cipher exports " + encoding, largeSeconds / reference,
                                      kvbench::Goal::atMost, 4.0, "of OpenSSL + hex",
                                      kvbench::peakRssMiB());
        allMet &= kvbench::reportGoal(
            "text cipher growth " + encoding,
            (largeSeconds / double(large)) / (smallSeconds / double(small)), kvbench::Goal::atMost,
            1.5, "per byte, large against a tenth", kvbench::peakRssMiB());
    }
    return allMet ? 0 : 2;
}
