// Published test vectors through libcryptoc: NIST AES-256 CBC and ECB, the Twofish paper's
// known answers for 256-bit keys, RFC 7748 X25519 and NIST / pyca RSA signature and OAEP vectors
// (all but Twofish read from Debian's python3-cryptography-vectors).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "crypto/golden_vectors.h"
#include "support/temp_dir.h"

namespace {

using cctest::bytesToHex;
using cctest::hexToBytes;
using cctest::lib;
using cctest::negotiate;
using cctest::Outcome;
using Record = std::map<std::string, std::string>;

// Ends in a slash because the tests append relative paths directly. Without the files the tests
// fail; they are not skipped.
const std::string kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/";

// Brings the hex of the vector files to the upper case in which results are compared as text. The
// cast matters because toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// '\r' is included so that files with CRLF line ends read the same. For a blank line both searches
// give npos, and the check on a returns before b would matter.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Reads "NAME = value" lines. Values carry over from record to record (key blocks stated once
// per section); `emitOn` names the line that completes a record.
std::vector<Record> readRsp(const std::string& path, const std::string& emitOn) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "missing vector file " << path;
    std::vector<Record> records;
    // Never cleared between records. A record can therefore hold a field left from an earlier one,
    // and callers must test the section or another field before trusting that it is its own.
    Record state;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // The section is kept with its brackets, as in "[ENCRYPT]", and carries over like the
            // other values.
            state["section"] = line;
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // The + 3 skips " = ". The split is at the first one, so a value may contain another.
        state[key] = line.substr(eq + 3);
        // This stores a copy of the state so far. Lines after emitOn in the same block land only
        // in the next record, so emitOn must name the last line a caller needs.
        if (key == emitOn) records.push_back(state);
    }
    return records;
}

// --- AES ------------------------------------------------------------------------------------

Outcome aes(bool encrypt, const std::string& alg, const std::string& keyHex,
            const std::string& ivHex, const std::string& dataHex, int pad) {
    // Encryption takes raw bytes, decryption takes the cipher text as hex digits; data.size()
    // below counts whichever it is.
    const std::string data = encrypt ? hexToBytes(dataHex) : dataHex;
    return negotiate([&](char* out, int64_t* len) {
        auto fn = encrypt ? lib().ccEncryptBytes : lib().ccDecryptBytes;
        return fn(alg.c_str(), data.data(), static_cast<int64_t>(data.size()), keyHex.c_str(), out,
                  len, pad, CC_FORMAT_HEX, ivHex.c_str());
    });
}

void runAesFile(const std::string& file, const std::string& alg, bool cbc) {
    // The last line of a record is CIPHERTEXT in encrypt sections and PLAINTEXT in decrypt ones;
    // COUNT starts every record, so a record is taken when its second text arrives.
    std::ifstream in(file);
    // readRsp only notes a missing file and goes on; this assertion ends the function at once.
    ASSERT_TRUE(in.good()) << file;
    int checked = 0;
    for (const Record& r : readRsp(file, "CIPHERTEXT")) {
        if (r.count("PLAINTEXT") == 0) continue;  // decrypt section: handled below
        const std::string key = upper(r.at("KEY")), iv = cbc ? upper(r.at("IV")) : "";
        const std::string plain = upper(r.at("PLAINTEXT")), cipher = upper(r.at("CIPHERTEXT"));
        // In a decrypt section CIPHERTEXT comes before its PLAINTEXT, so such a record still
        // carries the plain text of an earlier one. The test above lets it through once any
        // PLAINTEXT has been seen; this one drops it.
        if (r.at("section") != "[ENCRYPT]") continue;
        Outcome e = aes(true, alg, key, iv, plain, CC_PAD_NONE);
        ASSERT_EQ(e.rc, 0) << e.error;
        EXPECT_EQ(e.text, cipher) << file << " count " << r.at("COUNT");
        // With PKCS#7 the same blocks come first and one padding block follows.
        Outcome padded = aes(true, alg, key, iv, plain, CC_PAD_TEXT);
        EXPECT_EQ(padded.text.substr(0, cipher.size()), cipher);
        // The vectors are whole blocks, so PKCS#7 adds a full block of 16 bytes, which is 32 hex
        // digits.
        EXPECT_EQ(padded.text.size(), cipher.size() + 32);
        EXPECT_EQ(aes(false, alg, key, iv, padded.text, CC_PAD_TEXT).text, plain);
        ++checked;
    }
    // The second pass takes records at PLAINTEXT, the last line in decrypt sections. In encrypt
    // sections that line comes before its CIPHERTEXT, so the section test must drop those.
    for (const Record& r : readRsp(file, "PLAINTEXT")) {
        if (r.at("section") != "[DECRYPT]") continue;
        const std::string key = upper(r.at("KEY")), iv = cbc ? upper(r.at("IV")) : "";
        Outcome d = aes(false, alg, key, iv, upper(r.at("CIPHERTEXT")), CC_PAD_NONE);
        ASSERT_EQ(d.rc, 0) << d.error;
        EXPECT_EQ(d.text, upper(r.at("PLAINTEXT"))) << file << " count " << r.at("COUNT");
        ++checked;
    }
    // Without this, a file in which no section matched would pass with nothing tested.
    EXPECT_GT(checked, 0) << file;
}

TEST(CryptocReferenceVectors, NistAes256Cbc) {
    for (const char* name : {"GFSbox", "KeySbox", "MMT", "VarKey", "VarTxt"}) {
        // The first name gives ".../CBC/CBCGFSbox256.rsp". A failed ASSERT leaves only runAesFile,
        // so the remaining files still run.
        runAesFile(kVectors + "ciphers/AES/CBC/CBC" + name + "256.rsp", "cbc-aes-256", true);
    }
}

TEST(CryptocReferenceVectors, NistAes256Ecb) {
    for (const char* name : {"GFSbox", "KeySbox", "MMT", "VarKey", "VarTxt"}) {
        // With cbc false the IV is passed as an empty string, since ECB has none.
        runAesFile(kVectors + "ciphers/AES/ECB/ECB" + name + "256.rsp", "ecb-aes-256", false);
    }
}

// --- Twofish ----------------------------------------------------------------------------------

// "cbc-tf-256" with an IV of zeros and no padding is the plain block cipher on a single block.
const std::string kZeroIv(32, '0');

Outcome twofishFile(bool encrypt, const kvtest::TempDir& dir, const std::string& data,
                    const std::string& key, const std::string& iv, int pad) {
    // Every call uses the same two names, "in" and "out", so one directory serves a whole test.
    // The output is returned as a string and does not depend on the file afterwards.
    kvtest::writeFile(dir.file("in"), data);
    const auto fn = encrypt ? lib().ccEncryptFile : lib().ccDecryptFile;
    Outcome o;
    o.rc = fn("cbc-tf-256", dir.file("in").c_str(), key.c_str(), dir.file("out").c_str(), pad,
              iv.c_str());
    o.error = lib().ccGetError();
    // Read only after success; otherwise a failed run could hand back the output of the call
    // before it.
    if (o.rc == 0) o.text = kvtest::readFile(dir.file("out"));
    return o;
}

// The paper's known answers (Appendix A) and the first rows of its ecb_tbl.txt for 256-bit keys,
// each through the byte, string and file ciphers in both directions.
TEST(CryptocReferenceVectors, TwofishPaperKnownAnswersFor256BitKeys) {
    const std::string zero(32, '0');
    const std::string zeroKey(64, '0');
    struct Vector {
        std::string key, plain, cipher;
    };
    // The first four rows form a chain: each plain text is the cipher text of the row above, and
    // each key is that row's plain text followed by the first half of its key. The last row stands
    // alone.
    const Vector vectors[] = {
        {zeroKey, zero, "57FF739D4DC92C1BD7FC01700CC8216F"},
        {zeroKey, "57FF739D4DC92C1BD7FC01700CC8216F", "D43BB7556EA32E46F2A282B7D45B4E0D"},
        {"57FF739D4DC92C1BD7FC01700CC8216F" + zero, "D43BB7556EA32E46F2A282B7D45B4E0D",
         "90AFE91BB288544F2C32DC239B2635E6"},
        {"D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F",
         "90AFE91BB288544F2C32DC239B2635E6", "6CB4561C40BF0A9705931CB6D408E7FA"},
        {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", zero,
         "37527BE0052334B89F0CFCCAE87CFA20"},
    };
    kvtest::TempDir dir;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key + " " + v.plain);
        Outcome e = aes(true, "cbc-tf-256", v.key, kZeroIv, v.plain, CC_PAD_NONE);
        ASSERT_EQ(e.rc, 0) << e.error;
        EXPECT_EQ(e.text, v.cipher);
        // The name is in capitals here and in small letters above, so both spellings must select
        // the same cipher.
        Outcome d = aes(false, "CBC-TF-256", v.key, kZeroIv, v.cipher, CC_PAD_NONE);
        ASSERT_EQ(d.rc, 0) << d.error;
        EXPECT_EQ(d.text, v.plain);
        // The file cipher works on raw bytes, so the hex is converted on the way in and back for
        // the comparison. f.text is then fed unconverted to the decryption.
        Outcome f = twofishFile(true, dir, hexToBytes(v.plain), v.key, kZeroIv, CC_PAD_NONE);
        ASSERT_EQ(f.rc, 0) << f.error;
        EXPECT_EQ(bytesToHex(f.text), v.cipher);
        Outcome back = twofishFile(false, dir, f.text, v.key, kZeroIv, CC_PAD_NONE);
        ASSERT_EQ(back.rc, 0) << back.error;
        EXPECT_EQ(bytesToHex(back.text), v.plain);
    }
}

// The 49 chained encryptions of ecb_tbl.txt (each plain text the last cipher text, each key the
// last plain text followed by the first half of the last key) end in the table's last row.
TEST(CryptocReferenceVectors, TwofishChainOfTheKnownAnswerTable) {
    // Raw zero bytes, not hex digits; they are converted for each call.
    std::string key(32, '\0'), plain(16, '\0');
    for (int i = 0; i < 49; ++i) {
        Outcome e =
            aes(true, "cbc-tf-256", bytesToHex(key), kZeroIv, bytesToHex(plain), CC_PAD_NONE);
        ASSERT_EQ(e.rc, 0) << e.error;
        // The key must change first, while plain still holds the text just encrypted. The 16 + 32
        // bytes are cut to 32, which keeps all of plain and the first 16 bytes of the old key.
        key = (plain + key).substr(0, 32);
        plain = hexToBytes(e.text);
    }
    EXPECT_EQ(bytesToHex(plain), "37FE26FF1CF66175F5DDF4C33B97A205");
}

// CBC chains blocks: two zero blocks under a zero key and IV give the first two rows of the
// table one after the other. The padded forms decrypt back whole, in memory and streamed from a
// file of several pieces, and the IV is used.
TEST(CryptocReferenceVectors, TwofishChainsBlocksAndPads) {
    const std::string zeroKey(64, '0');
    Outcome two = aes(true, "cbc-tf-256", zeroKey, kZeroIv, std::string(64, '0'), CC_PAD_NONE);
    ASSERT_EQ(two.rc, 0) << two.error;
    // The second zero block is XORed with the first cipher block before encryption, so what gets
    // encrypted is that cipher block itself, the plain text of the table's second row.
    EXPECT_EQ(two.text, "57FF739D4DC92C1BD7FC01700CC8216FD43BB7556EA32E46F2A282B7D45B4E0D");

    const std::string key = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    const std::string iv = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    std::string data;
    // 3 MiB and 7 bytes, so the last block is partial. The pattern repeats every 251 bytes, which
    // does not line up with 16-byte blocks, so pieces lost or swapped would show.
    for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) data += char(i * 31 % 251);
    kvtest::TempDir dir;
    Outcome file = twofishFile(true, dir, data, key, iv, CC_PAD_FILE);
    ASSERT_EQ(file.rc, 0) << file.error;
    // 3145735 / 16 is 196608 with 7 left over, so the file becomes 196609 blocks, or 3145744
    // bytes, 9 of them padding.
    EXPECT_EQ(file.text.size(), (data.size() / 16 + 1) * 16);
    Outcome memory = aes(true, "cbc-tf-256", key, iv, bytesToHex(data), CC_PAD_TEXT);
    ASSERT_EQ(memory.rc, 0) << memory.error;
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(bytesToHex(file.text) == memory.text);
    Outcome back = twofishFile(false, dir, file.text, key, iv, CC_PAD_FILE);
    ASSERT_EQ(back.rc, 0) << back.error;
    EXPECT_TRUE(back.text == data);
    // In CBC the first blocks depend only on the data up to them, so encrypting 32 bytes is enough
    // to compare with the first 64 digits of the long result.
    Outcome otherIv =
        aes(true, "cbc-tf-256", key, kZeroIv, bytesToHex(data.substr(0, 32)), CC_PAD_TEXT);
    EXPECT_NE(otherIv.text.substr(0, 64), memory.text.substr(0, 64));

    // A text in many scripts, through the string cipher, and a damaged last block refused.
    const std::string text = "€ Привет 你好 שלום 😀";
    Outcome sealed = cctest::negotiate([&](char* out, int64_t* len) {
        return lib().ccEncryptString("cbc-tf-256", text.c_str(), key.c_str(), out, len, 1,
                                     iv.c_str());
    });
    ASSERT_EQ(sealed.rc, 0) << sealed.error;
    // The string cipher must give back the UTF-8 text byte for byte, characters of two, three and
    // four bytes included.
    Outcome opened = cctest::negotiate([&](char* out, int64_t* len) {
        return lib().ccDecryptString("cbc-tf-256", sealed.text.c_str(), key.c_str(), out, len, 1,
                                     iv.c_str());
    });
    ASSERT_EQ(opened.rc, 0) << opened.error;
    EXPECT_EQ(opened.text, text);
    std::string damaged = sealed.text;
    // A change in the last cipher block scrambles the whole last plain block, padding included.
    // Scrambled bytes can by chance look like padding, but key, IV and text are fixed, so the
    // outcome is the same on every run; check it again after changing any of them.
    damaged.back() = damaged.back() == '0' ? '1' : '0';
    Outcome refused = aes(false, "cbc-tf-256", key, iv, damaged, CC_PAD_TEXT);
    EXPECT_EQ(refused.rc, CC_ERR_INVALID);
    EXPECT_NE(refused.error.find("padding"), std::string::npos) << refused.error;
}

// --- X25519 ---------------------------------------------------------------------------------

std::string zbase32(const std::string& bytes) {
    // Uses the library's own encoder with an explicit length, so zero bytes in keys and blocks are
    // kept.
    return negotiate([&](char* out, int64_t* len) {
               return lib().ccEncodeBytes(bytes.data(), static_cast<int64_t>(bytes.size()),
                                          CC_FORMAT_25519, out, len);
           })
        .text;
}

std::string zbase32Bytes(const std::string& text) {
    // The first call has no buffer and only reports the size; the second one fills the string.
    int64_t len = 0;
    lib().ccDecodeBytes(text.c_str(), CC_FORMAT_25519, nullptr, &len);
    // The length must be exact, since gcm takes the last 16 bytes of a block as its tag and one
    // byte more would shift it.
    std::string bytes(static_cast<size_t>(len), '\0');
    EXPECT_EQ(lib().ccDecodeBytes(text.c_str(), CC_FORMAT_25519, bytes.data(), &len), 0) << text;
    return bytes;
}

// The block key as the library defines it, computed here with OpenSSL from a known X25519
// output, so the library's own X25519 is what the vectors check.
std::string blockKey(const std::string& shared, const std::string& senderPub,
                     const std::string& recipientPub) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The order counts: the sender's key comes first, then the recipient's. Swapping them gives
    // another key, which is why the two directions of the RFC 7748 test pass them in opposite
    // order.
    std::string salt = senderPub + recipientPub;
    char digest[] = "SHA256";
    std::string info = "cryptoc curve25519 block v1";
    // These parameters hold pointers, not copies, so digest, salt, info and shared must stay alive
    // until the derivation is done. The size 0 for the digest name lets OpenSSL measure the
    // string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(shared.data()),
                                          shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    std::string key(32, '\0');
    EXPECT_EQ(EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(key.data()), 32, params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return key;
}

// AES-256-GCM; on decryption `data` ends in the tag. Empty result when the tag is wrong.
std::string gcm(bool encrypt, const std::string& key, const std::string& nonce,
                const std::string& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    // No IV length is set, so GCM's default of 12 bytes applies and the nonce must have that size.
    EVP_CipherInit_ex2(ctx, EVP_aes_256_gcm(), k, n, encrypt ? 1 : 0, nullptr);
    // When decrypting, data must hold at least the 16 bytes of the tag.
    std::string body = encrypt ? data : data.substr(0, data.size() - 16);
    std::string out(body.size() + 16, '\0');
    int got = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &got,
                     reinterpret_cast<const unsigned char*>(body.data()),
                     static_cast<int>(body.size()));
    if (!encrypt) {
        std::string tag = data.substr(data.size() - 16);
        // The expected tag has to be set before the final call, because that call does the
        // comparison.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    }
    int fin = 0;
    bool ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + got, &fin);
    // Drops the spare 16 bytes, so that on encryption the tag follows the cipher text directly.
    out.resize(body.size());
    if (encrypt) {
        std::string tag(16, '\0');
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        out += tag;
    }
    EVP_CIPHER_CTX_free(ctx);
    // Text that failed the tag check is not handed out. An empty message would decrypt to the same
    // empty string, so the tests use texts that are not empty.
    return ok ? out : std::string();
}

std::string x25519Public(const std::string& privateKey) {
    // privateKey must be 32 raw bytes; the length is fixed here and not taken from the string.
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(privateKey.data()), 32);
    std::string pub(32, '\0');
    // Goes in as the room in pub and comes back as the length written.
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &n);
    EVP_PKEY_free(k);
    return pub;
}

TEST(CryptocReferenceVectors, Rfc7748X25519InBothDirections) {
    auto records = readRsp(kVectors + "asymmetric/X25519/rfc7748.txt", "OUTPUT_U");
    ASSERT_GE(records.size(), 3u);
    for (const Record& r : records) {
        const std::string scalar = hexToBytes(r.at("INPUT_SCALAR"));
        const std::string u = hexToBytes(r.at("INPUT_U"));
        const std::string shared = hexToBytes(r.at("OUTPUT_U"));
        const std::string ownPub = x25519Public(scalar);

        // The library seals with scalar and u; the key from the published output opens it.
        Outcome block = negotiate([&](char* out, int64_t* len) {
            // 32 bytes encode to 52 characters, so the library receives a private half alone and
            // must work out the sender's public key itself.
            return lib().cc25519Encrypt("rfc 7748", zbase32(scalar).c_str(), zbase32(u).c_str(),
                                        out, len, CC_FORMAT_25519);
        });
        ASSERT_EQ(block.rc, 0) << block.error;
        const std::string bytes = zbase32Bytes(block.text);
        // The block starts with the sender's public key in bytes 0 to 31, then the nonce in 32 to
        // 43, then the cipher text with its tag from 44 on.
        ASSERT_EQ(bytes.substr(0, 32), ownPub);
        const std::string key = blockKey(shared, ownPub, u);
        EXPECT_EQ(gcm(false, key, bytes.substr(32, 12), bytes.substr(44)), "rfc 7748")
            << "count " << r.at("COUNT");

        // A block sealed here from u's side with the published output opens in the library.
        const std::string nonce(12, '\x5a');
        // Now u is the sender and ownPub the recipient, so their order in blockKey is reversed.
        // The shared value is the same from either side, which is why the private key behind u is
        // not needed.
        const std::string sealed = u + nonce + gcm(true, blockKey(shared, u, ownPub), nonce, "ok");
        std::vector<char> buffer(200);
        int64_t len = 200;
        const std::string text = zbase32(sealed);
        ASSERT_EQ(lib().cc25519Decrypt(text.c_str(), zbase32(scalar).c_str(), "", buffer.data(),
                                       &len, CC_FORMAT_25519),
                  0)
            << lib().ccGetError();
        const char* plain = nullptr;
        // len now holds what the decryption left there, the record's length, as the item call
        // requires.
        ASSERT_EQ(
            lib().cc25519Get(buffer.data(), CC_25519_ITEM_TEXT, &plain, &len, CC_FORMAT_25519), 0);
        EXPECT_STREQ(plain, "ok");
    }
}

// --- RSA ------------------------------------------------------------------------------------

BIGNUM* bn(const std::string& hex) {
    // A null pointer makes BN_hex2bn allocate the number. The caller owns it and must free it.
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex.c_str());
    return b;
}

// Hex DER of an RSA key from its numbers: SubjectPublicKeyInfo, or PKCS#8 when d, p and q are
// given (the CRT values are computed when missing).
std::string rsaDer(const Record& r, bool withPrivate) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = bn(r.at("n")), *e = bn(r.at("e"));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param has run, so they are
    // collected here and freed only at the end.
    std::vector<BIGNUM*> owned{n, e};
    if (withPrivate) {
        BIGNUM *d = bn(r.at("d")), *p = bn(r.at("p")), *q = bn(r.at("q"));
        // With p = 11, q = 3 and d = 7, dp is 7 mod 10 = 7, dq is 7 mod 2 = 1, and qi is 4,
        // because 3 * 4 = 12 leaves 1 modulo 11.
        BIGNUM *dp = BN_new(), *dq = BN_new(), *qi = BN_new(), *t = BN_new();
        BN_sub(t, p, BN_value_one());
        BN_mod(dp, d, t, ctx);
        BN_sub(t, q, BN_value_one());
        BN_mod(dq, d, t, ctx);
        // The inverse of q modulo p, not the other way round: the coefficient belongs to factor 1,
        // which is p below.
        BN_mod_inverse(qi, q, p, ctx);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi);
        owned.insert(owned.end(), {d, p, q, dp, dq, qi, t});
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pctx);
    EVP_PKEY_fromdata(pctx, &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    // A null der tells the i2d functions to allocate the output, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    int len = -1;
    // key stays null when OpenSSL does not accept the numbers. len is then still -1, the hex stays
    // empty, and the check at the end reports it.
    if (key != nullptr && withPrivate) {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
        len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        PKCS8_PRIV_KEY_INFO_free(info);
    } else if (key != nullptr) {
        len = i2d_PUBKEY(key, &der);
    }
    // The length is passed on because DER contains zero bytes.
    std::string hex = len > 0 ? bytesToHex(std::string(reinterpret_cast<char*>(der), len)) : "";
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : owned) BN_free(b);
    BN_CTX_free(ctx);
    EXPECT_FALSE(hex.empty()) << "could not build the key";
    return hex;
}

TEST(CryptocReferenceVectors, NistPkcs1v15Sha256SignatureVerification) {
    int valid = 0, invalid = 0, signedHere = 0;
    const auto records =
        readRsp(kVectors + "asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "Result");
    for (const Record& r : records) {
        if (r.at("SHAAlg") != "SHA256") continue;
        const std::string pub = rsaDer(r, false);
        const std::string msg = upper(r.at("Msg")), sig = upper(r.at("S"));
        // Only the first letter decides; a refused signature's line may go on with a reason, which
        // is printed if the test fails.
        const bool pass = r.at("Result")[0] == 'P';
        int rc = lib().ccRSAVerify(pub.c_str(), msg.c_str(), sig.c_str());
        if (pass) {
            EXPECT_EQ(rc, 0) << lib().ccGetError();
            ++valid;
            // PKCS#1 v1.5 is deterministic: the library's own signature is the published one.
            const std::string priv = rsaDer(r, true);
            Outcome own = negotiate([&](char* out, int64_t* len) {
                return lib().ccRSASign(priv.c_str(), msg.c_str(), out, len);
            });
            EXPECT_EQ(own.text, sig) << own.error;
            ++signedHere;
        } else {
            EXPECT_EQ(rc, CC_ERR_INVALID) << r.at("Result");
            ++invalid;
        }
    }
    // Both kinds must occur, or a verifier that always gave the same answer could pass.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
    EXPECT_EQ(signedHere, valid);
}

TEST(CryptocReferenceVectors, NistPkcs1v15Sha256SignaturesVerify) {
    int checked = 0;
    for (const Record& r :
         readRsp(kVectors + "asymmetric/RSA/FIPS_186-2/SigGen15_186-3.rsp", "S")) {
        // This file has no result line: every signature in it is valid, so each SHA-256 record
        // must verify.
        if (r.at("SHAAlg") != "SHA256") continue;
        const std::string pub = rsaDer(r, false);
        EXPECT_EQ(
            lib().ccRSAVerify(pub.c_str(), upper(r.at("Msg")).c_str(), upper(r.at("S")).c_str()), 0)
            << lib().ccGetError();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The pyca OAEP-SHA-256/MGF1-SHA-256 file: "# Name:" lines followed by hex lines.
std::vector<std::pair<Record, std::vector<std::pair<std::string, std::string>>>> readOaep(
    const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    // One entry per key: its numbers under the names rsaDer expects, and its pairs of message and
    // cipher text in file order.
    std::vector<std::pair<Record, std::vector<std::pair<std::string, std::string>>>> keys;
    // field is the heading whose hex lines are being gathered; message waits there until its
    // cipher text arrives.
    std::string line, field, message;
    Record key;
    bool inPrivate = false;
    auto store = [&](const std::string& value) {
        // Headings outside this list, such as those of other key values, are ignored.
        static const std::map<std::string, std::string> names = {{"Modulus", "n"},
                                                                 {"Public exponent", "e"},
                                                                 {"Exponent", "d"},
                                                                 {"Prime 1", "p"},
                                                                 {"Prime 2", "q"}};
        if (field == "Message") {
            message = value;
        } else if (field == "Encryption") {
            // Needs an entry to exist already, so a "# Public key" line must come before the first
            // example.
            keys.back().second.emplace_back(upper(message), upper(value));
        } else if (inPrivate && names.count(field)) {
            // The public block repeats the modulus and exponent; only those of the private block
            // are taken.
            keys.back().first[names.at(field)] = value;
        }
    };
    std::string value;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.rfind("# ", 0) == 0 || line.empty()) {
            // A heading or blank line ends the value before it, so that value is stored under the
            // old heading before both are cleared.
            if (!field.empty() && !value.empty()) store(value);
            value.clear();
            field.clear();
            if (line == "# Private key") inPrivate = true;
            // The public block comes first for each key, so it is what opens a new entry; the
            // private block then fills it.
            if (line == "# Public key") {
                inPrivate = false;
                keys.emplace_back();
            }
            // "# Modulus:" has 10 characters; taking 10 - 3 = 7 from position 2 drops the "# " and
            // the colon and leaves "Modulus".
            if (!line.empty() && line.back() == ':') field = line.substr(2, line.size() - 3);
            continue;
        }
        // Long numbers span several lines, which are joined without a separator.
        value += line;
    }
    // The last value has no heading after it, and without a blank line at the end of the file
    // nothing else would store it.
    if (!field.empty() && !value.empty()) store(value);
    return keys;
}

TEST(CryptocReferenceVectors, OaepSha256CipherTextsDecrypt) {
    auto keys = readOaep(kVectors + "asymmetric/RSA/oaep-custom/oaep-sha256-sha256.txt");
    ASSERT_FALSE(keys.empty());
    int checked = 0;
    for (const auto& [numbers, examples] : keys) {
        // rsaDer needs all of n, e, d, p and q and would throw on a missing one, so an incomplete
        // key is passed over.
        if (numbers.size() < 5) continue;
        const std::string priv = rsaDer(numbers, true);
        for (const auto& [message, cipher] : examples) {
            Outcome o = negotiate([&](char* out, int64_t* len) {
                return lib().ccRSADecrypt(priv.c_str(), cipher.c_str(), out, len);
            });
            ASSERT_EQ(o.rc, 0) << o.error;
            EXPECT_EQ(o.text, message);
            ++checked;
        }
    }
    // Guards against a parser that quietly finds few examples or none.
    EXPECT_GE(checked, 10);
}

}  // namespace
