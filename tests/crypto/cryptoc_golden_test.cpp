// Every golden vector through libcryptoc: the exact texts that docs/crypto.md fixes and that
// check_golden_vectors.py recomputes with python3-cryptography.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/golden_vectors.h"
#include "support/temp_dir.h"

namespace {

using cctest::golden;
using cctest::lib;
using cctest::negotiate;
using cctest::str;

TEST(CryptocGolden, CodecsEncodeAndDecodeBothFormats) {
    for (const auto& v : golden().at("codec")) {
        const std::string bytes = cctest::hexToBytes(str(v, "bytes"));
        // Each format is paired with the name of the vector field that holds the expected text in
        // that format.
        for (auto [format, key] : {std::pair{CC_FORMAT_HEX, "hex"}, {CC_FORMAT_25519, "zbase32"}}) {
            auto enc = negotiate([&](char* out, int64_t* len) {
                return lib().ccEncodeBytes(bytes.data(), static_cast<int64_t>(bytes.size()), format,
                                           out, len);
            });
            ASSERT_EQ(enc.rc, 0) << enc.error;
            EXPECT_EQ(enc.text, str(v, key));

            int64_t len = 0;
            // CC_ERR_SIZE is the normal answer to a size query, not a failure; the length is then
            // set to the decoded byte count.
            ASSERT_EQ(lib().ccDecodeBytes(str(v, key).c_str(), format, nullptr, &len), CC_ERR_SIZE);
            EXPECT_EQ(len, static_cast<int64_t>(bytes.size()));  // bytes: no terminator
            // The buffer has exactly the announced size. Decoding writes raw bytes, so reserving
            // room for a terminator, as with text results, would leave a stray zero in the
            // comparison.
            std::string back(static_cast<size_t>(len), '\0');
            ASSERT_EQ(lib().ccDecodeBytes(str(v, key).c_str(), format, back.data(), &len), 0);
            EXPECT_EQ(back, bytes);
        }
    }
}

TEST(CryptocGolden, ByteCipherBothDirections) {
    for (const auto& v : golden().at("cipher_bytes")) {
        const std::string plain = cctest::hexToBytes(str(v, "plain"));
        // Both numbers come from the vector and are passed unchanged to encryption and decryption;
        // the two directions have to agree on them.
        const int pad = v.at("pad").get<int>(), format = v.at("format").get<int>();
        auto enc = negotiate([&](char* out, int64_t* len) {
            return lib().ccEncryptBytes(str(v, "algorithm").c_str(), plain.data(),
                                        static_cast<int64_t>(plain.size()), str(v, "key").c_str(),
                                        out, len, pad, format, str(v, "iv").c_str());
        });
        ASSERT_EQ(enc.rc, 0) << enc.error;
        EXPECT_EQ(enc.text, str(v, "cipher"));

        const std::string cipher = str(v, "cipher");
        // The length passed is the number of characters in the cipher text, not the number of
        // bytes it decodes to.
        auto dec = negotiate([&](char* out, int64_t* len) {
            return lib().ccDecryptBytes(str(v, "algorithm").c_str(), cipher.data(),
                                        static_cast<int64_t>(cipher.size()), str(v, "key").c_str(),
                                        out, len, pad, format, str(v, "iv").c_str());
        });
        ASSERT_EQ(dec.rc, 0) << dec.error;
        // Decrypted bytes come back in the format of the cipher text. For hex that is the vector's
        // own plain field; otherwise the plain bytes are first encoded as z-base-32. The lambda is
        // called on the spot so that the result can stay const.
        const std::string expected = format == CC_FORMAT_HEX ? str(v, "plain") : [&] {
            auto e = negotiate([&](char* out, int64_t* len) {
                return lib().ccEncodeBytes(plain.data(), static_cast<int64_t>(plain.size()),
                                           CC_FORMAT_25519, out, len);
            });
            return e.text;
        }();
        EXPECT_EQ(dec.text, expected);
    }
}

TEST(CryptocGolden, StringCipherAndItsByteForm) {
    for (const auto& v : golden().at("cipher_string")) {
        const std::string alg = str(v, "algorithm"), key = str(v, "key"), iv = str(v, "iv");
        const std::string text = str(v, "text"), cipher = str(v, "cipher");
        // The string call has no format argument and its result is compared as hex. The 1 stands
        // where the byte test passes the vector's pad, and the same 1 has to be given when
        // decrypting.
        auto enc = negotiate([&](char* out, int64_t* len) {
            return lib().ccEncryptString(alg.c_str(), text.c_str(), key.c_str(), out, len, 1,
                                         iv.c_str());
        });
        ASSERT_EQ(enc.rc, 0) << enc.error;
        EXPECT_EQ(enc.text, cipher);
        // The cipher text is read in either letter case (captions are upper-cased by callers).
        std::string lower = cipher;
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto dec = negotiate([&](char* out, int64_t* len) {
            return lib().ccDecryptString(alg.c_str(), lower.c_str(), key.c_str(), out, len, 1,
                                         iv.c_str());
        });
        ASSERT_EQ(dec.rc, 0) << dec.error;
        EXPECT_EQ(dec.text, text);
        // The byte interface decrypts the same cipher text to the text's UTF-8 bytes in hex.
        auto bytes = negotiate([&](char* out, int64_t* len) {
            return lib().ccDecryptBytes(alg.c_str(), cipher.data(),
                                        static_cast<int64_t>(cipher.size()), key.c_str(), out, len,
                                        1, CC_FORMAT_HEX, iv.c_str());
        });
        ASSERT_EQ(bytes.rc, 0) << bytes.error;
        EXPECT_EQ(bytes.text, cctest::bytesToHex(text));
    }
}

// Byte i has the value i modulo 256, so a vector needs to store just a size and not the content.
// With size 300, for example, the last byte is 299 - 256 = 43. Changing the pattern would
// invalidate the stored digests.
std::string patternBytes(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 256);
    return s;
}

// The return code is dropped, so a failed hash shows up only as a text that differs from the
// expected digest.
std::string sha256Hex(const std::string& bytes) {
    return negotiate([&](char* out, int64_t* len) {
               return lib().ccMemoryHash(bytes.data(), static_cast<int64_t>(bytes.size()),
                                         "sha-256", CC_FORMAT_HEX, out, len);
           })
        .text;
}

TEST(CryptocGolden, FileCipherBothDirections) {
    // One folder serves the whole loop and the same three names are used for each vector. The
    // library therefore has to replace an existing target completely: bytes left over from a
    // longer file would upset the length and the digest.
    kvtest::TempDir dir;
    for (const auto& v : golden().at("cipher_file")) {
        const std::string plain = patternBytes(v.at("size").get<size_t>());
        kvtest::writeFile(dir.file("plain"), plain);
        const std::string alg = str(v, "algorithm"), key = str(v, "key"), iv = str(v, "iv");
        // Both directions are given 2 where the string calls pass 1; the value used to encrypt has
        // to be repeated to decrypt.
        ASSERT_EQ(lib().ccEncryptFile(alg.c_str(), dir.file("plain").c_str(), key.c_str(),
                                      dir.file("cipher").c_str(), 2, iv.c_str()),
                  0)
            << lib().ccGetError();
        const std::string cipher = kvtest::readFile(dir.file("cipher"));
        // The vectors hold just the length and digest of the encrypted file. The length is checked
        // separately because a wrong one points at padding or extra bytes, which a differing
        // digest alone would not tell.
        EXPECT_EQ(static_cast<int64_t>(cipher.size()), v.at("cipher_length").get<int64_t>());
        EXPECT_EQ(sha256Hex(cipher), str(v, "cipher_sha256"));
        ASSERT_EQ(lib().ccDecryptFile(alg.c_str(), dir.file("cipher").c_str(), key.c_str(),
                                      dir.file("back").c_str(), 2, iv.c_str()),
                  0)
            << lib().ccGetError();
        // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints the size and not two
        // whole binary files.
        EXPECT_TRUE(kvtest::readFile(dir.file("back")) == plain) << "size " << plain.size();
    }
}

TEST(CryptocGolden, DigestsOfTextsAndBytes) {
    for (const auto& v : golden().at("digest")) {
        const std::string alg = str(v, "algorithm");
        const int format = v.at("format").get<int>();
        cctest::Outcome o;
        // A vector has either a text or bytes. Texts go through the C string call, which ends at
        // the first zero byte; bytes go with an explicit length and may contain zeros.
        if (v.contains("text")) {
            const std::string text = str(v, "text");
            o = negotiate([&](char* out, int64_t* len) {
                return lib().ccStringHash(text.c_str(), alg.c_str(), format, out, len);
            });
        } else {
            const std::string bytes = cctest::hexToBytes(str(v, "bytes"));
            o = negotiate([&](char* out, int64_t* len) {
                return lib().ccMemoryHash(bytes.data(), static_cast<int64_t>(bytes.size()),
                                          alg.c_str(), format, out, len);
            });
        }
        ASSERT_EQ(o.rc, 0) << o.error;
        EXPECT_EQ(o.text, str(v, "digest")) << alg;
    }
}

// Computes b to the power e modulo m on hex texts. This is the raw library call, where numbers can
// carry a trailing "h" that also comes back on the result; the wrapper adds and strips that
// marker, but here the texts pass as they are.
cctest::Outcome remainder(const std::string& b, const std::string& e, const std::string& m) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccGetRemainderFromGEM(b.c_str(), e.c_str(), m.c_str(), out, len);
    });
}

TEST(CryptocGolden, RemaindersKeepTheModulusDigitCount) {
    for (const auto& v : golden().at("remainder")) {
        auto o = remainder(str(v, "base"), str(v, "exponent"), str(v, "modulus"));
        ASSERT_EQ(o.rc, 0) << o.error;
        // Comparing texts, not numbers, also fixes the leading zeros and the marker.
        EXPECT_EQ(o.text, str(v, "remainder"));
    }
}

TEST(CryptocGolden, LoginAgreementGivesTheSameSessionKeyOnBothSides) {
    const auto& v = golden().at("login");
    const std::string p = str(v, "p"), g = str(v, "g");
    // Each side raises g to its own secret exponent, and then raises the other's result to that
    // exponent again. Both reach g to the product of the two. With p = 11, g = 2 and the exponents
    // 3 and 4, the public values are 8 and 5, and 5^3 = 125 and 8^4 = 4096 both leave 4.
    auto y = remainder(g, str(v, "Y"), p);
    auto x = remainder(g, str(v, "Ys"), p);
    ASSERT_EQ(y.rc, 0) << y.error;
    EXPECT_EQ(y.text, str(v, "y"));
    EXPECT_EQ(x.text, str(v, "x"));
    auto k = remainder(x.text, str(v, "Y"), p);
    auto kServer = remainder(y.text, str(v, "Ys"), p);
    EXPECT_EQ(k.text, str(v, "K"));
    EXPECT_EQ(kServer.text, str(v, "K"));
    // Checked with ASSERT because the substr below relies on it. The length is fixed since a
    // remainder keeps the digit count of the modulus; a dropped leading zero would change the
    // hashed text and so the session key.
    ASSERT_EQ(k.text.size(), 513u);  // 512 digits and the "h"

    // The session key is the SHA-256 of K's text without the "h", as the wrapper hands it on.
    const std::string kText = k.text.substr(0, 512);
    auto sk = negotiate([&](char* out, int64_t* len) {
        return lib().ccStringHash(kText.c_str(), "sha-256", CC_FORMAT_HEX, out, len);
    });
    EXPECT_EQ(sk.text, str(v, "session_key"));
    // The 64 hex digits of the digest serve directly as the AES-256 key text, without further
    // conversion.
    auto enc = negotiate([&](char* out, int64_t* len) {
        return lib().ccEncryptString("cbc-aes-256", str(v, "login_data").c_str(), sk.text.c_str(),
                                     out, len, 1, str(v, "iv").c_str());
    });
    EXPECT_EQ(enc.text, str(v, "enc_data"));
}

// Opens a block into a buffer of the block's character count, as the wrapper does.
cctest::Outcome openBlock(const std::string& block, const std::string& ownKey,
                          const std::string& third, std::string* sender = nullptr) {
    cctest::Outcome o;
    // A z-base-32 character carries 5 bits, so 8 characters hold 5 bytes and the block's decoded
    // bytes always fit in a buffer of its character count.
    std::vector<char> buffer(block.size());
    // The length goes in as the capacity of the buffer and is then used as the size of the opened
    // content.
    int64_t len = static_cast<int64_t>(block.size());
    o.rc = lib().cc25519Decrypt(block.c_str(), ownKey.c_str(), third.c_str(), buffer.data(), &len,
                                CC_FORMAT_25519);
    // Taken before the next library call, which could replace the text.
    o.error = lib().ccGetError();
    if (o.rc != 0) return o;
    const char* text = nullptr;
    // cc25519Get reads this as the content size and overwrites it with the item's length. It
    // therefore works on a copy of len, and is set again before the second call.
    int64_t itemLen = len;
    o.rc = lib().cc25519Get(buffer.data(), CC_25519_ITEM_TEXT, &text, &itemLen, CC_FORMAT_25519);
    if (o.rc != 0) return o;
    // The call hands out a pointer instead of filling a caller's buffer. Copying the text now
    // keeps the result valid after buffer is gone.
    o.text = text;
    // The item length leaves out the terminator, and equality also shows that the text has no zero
    // byte inside.
    EXPECT_EQ(itemLen, static_cast<int64_t>(o.text.size()));
    if (sender != nullptr) {
        const char* key = nullptr;
        itemLen = len;
        EXPECT_EQ(
            lib().cc25519Get(buffer.data(), CC_25519_ITEM_SENDER, &key, &itemLen, CC_FORMAT_25519),
            0);
        *sender = key ? key : "";
    }
    return o;
}

TEST(CryptocGolden, Curve25519BlocksOpenToTheirMessage) {
    const auto& section = golden().at("curve25519");
    const auto& keys = section.at("keys");
    for (const auto& b : section.at("blocks")) {
        // Blocks name their sender and recipient by index into the key list; at() throws on an
        // index outside it, so a bad vector fails the test.
        const auto& sender = keys.at(b.at("sender").get<size_t>());
        const auto& recipient = keys.at(b.at("recipient").get<size_t>());
        std::string senderKey;
        // Opening takes the recipient's whole pair but just the public text of the sender. The
        // sender read back from the block has to be that same text.
        auto o = openBlock(str(b, "block"), str(recipient, "pair_text"), str(sender, "public_text"),
                           &senderKey);
        ASSERT_EQ(o.rc, 0) << o.error;
        EXPECT_EQ(o.text, str(b, "message"));
        EXPECT_EQ(senderKey, str(sender, "public_text"));
    }
}

TEST(CryptocGolden, Curve25519KeyTextsAndOwnBlocksMatchTheVectors) {
    const auto& keys = golden().at("curve25519").at("keys");
    // Each key writes to the next one, so n keys make n - 1 blocks. Writing i + 1 on the left
    // avoids size() - 1, which would wrap round to a huge number for an empty list.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const auto& me = keys.at(i);
        const auto& peer = keys.at(i + 1);
        // The new block is opened with the peer's pair and not compared with a stored text; what
        // counts is that message and sender come back.
        auto block = negotiate([&](char* out, int64_t* len) {
            return lib().cc25519Encrypt("hello", str(me, "pair_text").c_str(),
                                        str(peer, "public_text").c_str(), out, len,
                                        CC_FORMAT_25519);
        });
        ASSERT_EQ(block.rc, 0) << block.error;
        // The block names the sender's public key, derived by the library from the private
        // half of the pair; it must be the text the vectors derived independently.
        std::string sender;
        auto o = openBlock(block.text, str(peer, "pair_text"), "", &sender);
        ASSERT_EQ(o.rc, 0) << o.error;
        EXPECT_EQ(o.text, "hello");
        EXPECT_EQ(sender, str(me, "public_text"));
    }
}

TEST(CryptocGolden, RsaSignaturesAreExactAndVerify) {
    const auto& section = golden().at("rsa");
    for (const auto& s : section.at("signatures")) {
        const auto& key = section.at("keys").at(s.at("key").get<size_t>());
        auto sig = negotiate([&](char* out, int64_t* len) {
            return lib().ccRSASign(str(key, "private").c_str(), str(s, "message").c_str(), out,
                                   len);
        });
        ASSERT_EQ(sig.rc, 0) << sig.error;
        // Exact equality can be asked for because signing the same message with the same key gives
        // the same text again, unlike the encryption in the next test.
        EXPECT_EQ(sig.text, str(s, "signature"));
        // The stored signature is verified, not the fresh one, so this check stays independent of
        // the signing above.
        EXPECT_EQ(lib().ccRSAVerify(str(key, "public").c_str(), str(s, "message").c_str(),
                                    str(s, "signature").c_str()),
                  0)
            << lib().ccGetError();
    }
}

TEST(CryptocGolden, RsaOaepCipherTextsDecryptAndOwnOnesRoundTrip) {
    const auto& section = golden().at("rsa");
    for (const auto& c : section.at("oaep")) {
        const auto& key = section.at("keys").at(c.at("key").get<size_t>());
        // Decrypting a stored cipher text shows that the library understands texts made elsewhere;
        // a round trip alone would also pass if both directions shared the same mistake.
        auto plain = negotiate([&](char* out, int64_t* len) {
            return lib().ccRSADecrypt(str(key, "private").c_str(), str(c, "cipher").c_str(), out,
                                      len);
        });
        ASSERT_EQ(plain.rc, 0) << plain.error;
        EXPECT_EQ(plain.text, str(c, "message"));

        auto own = negotiate([&](char* out, int64_t* len) {
            return lib().ccRSAEncrypt(str(key, "public").c_str(), str(c, "message").c_str(), out,
                                      len);
        });
        ASSERT_EQ(own.rc, 0) << own.error;
        // An RSA cipher text is as long as the key's modulus whatever the message, so two made
        // with the same key have equal length.
        EXPECT_EQ(own.text.size(), str(c, "cipher").size());
        EXPECT_NE(own.text, str(c, "cipher"));  // OAEP is randomised
        auto back = negotiate([&](char* out, int64_t* len) {
            return lib().ccRSADecrypt(str(key, "private").c_str(), own.text.c_str(), out, len);
        });
        EXPECT_EQ(back.text, str(c, "message"));
    }
}

}  // namespace
