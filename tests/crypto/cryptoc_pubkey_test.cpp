// libcryptoc's Curve25519 keys and blocks, the remainder, and RSA: refusals, tampering and the
// forms of generated keys.
#include <gtest/gtest.h>

#include <set>

#include "crypto/golden_vectors.h"

namespace {

using cctest::golden;
using cctest::lib;
using cctest::negotiate;
using cctest::Outcome;
using cctest::str;

// A character's index here is its 5-bit value: 'y' is 0 and '9' is 31. The tampering test relies
// on that order.
const std::string kZbase32 = "ybndrfg8ejkmcpqxot1uwisza345h769";

// Gives the C string the library wrote. The reported length 105 counts the terminator, so the text
// itself has 104 characters. The zero-filled buffer ends the string even when the call fails, and
// the caller then gets an empty key.
std::string newKey() {
    std::vector<char> buffer(130, '\0');
    int64_t len = 130;
    EXPECT_EQ(lib().cc25519NewKey(buffer.data(), &len, CC_FORMAT_25519), 0);
    EXPECT_EQ(len, 105);
    return buffer.data();
}

// The message goes in as a C string, so it must hold no zero byte. The peer is the 52-character
// public half, not a pair.
Outcome seal(const std::string& message, const std::string& own, const std::string& peer) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().cc25519Encrypt(message.c_str(), own.c_str(), peer.c_str(), out, len,
                                    CC_FORMAT_25519);
    });
}

// The wrapper's way: a buffer of the block's character count, then item 33.
Outcome open(const std::string& block, const std::string& own, const std::string& third = "") {
    Outcome o;
    // One byte more than the length the library is told, which also gives an empty block a buffer
    // that is not empty.
    std::vector<char> buffer(block.size() + 1);
    int64_t len = static_cast<int64_t>(block.size());
    o.rc = lib().cc25519Decrypt(block.c_str(), own.c_str(), third.c_str(), buffer.data(), &len,
                                CC_FORMAT_25519);
    // Taken right after the decryption, so a failure of the item call below would still show this
    // text.
    o.error = lib().ccGetError();
    if (o.rc != 0) return o;
    const char* text = nullptr;
    // len went in above as the capacity and now goes in as the length the decryption left there;
    // the item call needs the record's length.
    o.rc = lib().cc25519Get(buffer.data(), CC_25519_ITEM_TEXT, &text, &len, CC_FORMAT_25519);
    // Copied while buffer still lives, so the result outlasts this function.
    if (o.rc == 0) o.text = text;
    return o;
}

// A pair is 52 characters of private key followed by 52 of public key: 32 bytes are 256 bits, and
// 5 bits a character round up to 52. A text shorter than 52 characters makes substr throw.
std::string publicHalf(const std::string& pair) {
    return pair.substr(52);
}

TEST(CryptocCurve25519, NewKeysArePairTextsOfTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string key = newKey();
        ASSERT_EQ(key.size(), 104u);
        EXPECT_EQ(key.find_first_not_of(kZbase32), std::string::npos) << key;
        seen.insert(key);
    }
    // The set drops duplicates, so 20 entries mean that no key came twice.
    EXPECT_EQ(seen.size(), 20u);
    // The size query and a short buffer are answered, not overrun.
    int64_t len = 0;
    EXPECT_EQ(lib().cc25519NewKey(nullptr, &len, CC_FORMAT_25519), CC_ERR_SIZE);
    EXPECT_EQ(len, 105);
    char small[50];
    len = sizeof small;
    EXPECT_EQ(lib().cc25519NewKey(small, &len, CC_FORMAT_25519), CC_ERR_SIZE);
    // There is room enough again, so the refusal below is about the format and not the size.
    len = 130;
    std::vector<char> buffer(130);
    EXPECT_EQ(lib().cc25519NewKey(buffer.data(), &len, CC_FORMAT_HEX), CC_ERR_INVALID);
}

TEST(CryptocCurve25519, RoundTripWithPairOrPrivateKeyAlone) {
    const std::string alice = newKey(), bob = newKey();
    // 32 + 96 = 128 characters. The block is then 60 + 128 = 188 bytes, or 1504 bits, and (1504 +
    // 4) / 5 gives 301 characters, the + 4 rounding up the last partial group.
    const std::string message = "A1B2C3D4E5F60718293A4B5C6D7E8F90" + std::string(96, 'C');
    Outcome block = seal(message, alice, publicHalf(bob));
    ASSERT_EQ(block.rc, 0) << block.error;
    // Block size: the sender key, nonce and tag (60 bytes) and the text, in z-base-32.
    EXPECT_EQ(block.text.size(), ((60 + message.size()) * 8 + 4) / 5);
    // The recipient may give the whole pair, the private half alone, or also name the sender; all
    // three must lead to the same text.
    EXPECT_EQ(open(block.text, bob).text, message);
    EXPECT_EQ(open(block.text, bob.substr(0, 52)).text, message);
    EXPECT_EQ(open(block.text, bob, publicHalf(alice)).text, message);
    // The third text names the expected sender when it is a key; another text is not used.
    Outcome other = open(block.text, bob, publicHalf(newKey()));
    // The third text is a well-formed key, but not Alice's, so it is the comparison with the
    // block's sender that refuses.
    EXPECT_EQ(other.rc, CC_ERR_INVALID);
    EXPECT_NE(other.error.find("peer key"), std::string::npos) << other.error;
    EXPECT_EQ(open(block.text, bob, block.text).text, message);
    // Two blocks of one message differ (fresh nonce).
    EXPECT_NE(seal(message, alice, publicHalf(bob)).text, block.text);
}

TEST(CryptocCurve25519, EveryChangedCharacterOrWrongKeyFailsCleanly) {
    const std::string alice = newKey(), bob = newKey();
    // 15 characters make 75 bytes, exactly 600 bits or 120 characters. The last character
    // therefore has no spare bits, and a change at any position alters a byte of the block.
    // Another message length could lose that property.
    Outcome block = seal("the message key", alice, publicHalf(bob));
    ASSERT_EQ(block.rc, 0);
    int refused = 0;
    for (size_t i = 0; i < block.text.size(); ++i) {
        std::string tampered = block.text;
        size_t at = kZbase32.find(tampered[i]);
        // The next letter of the alphabet, with '9' wrapping to 'y', is always different and
        // always valid, so the refusal cannot come from the alphabet check.
        tampered[i] = kZbase32[(at + 1) % 32];
        Outcome o = open(tampered, bob);
        EXPECT_NE(o.rc, 0) << "position " << i;
        EXPECT_TRUE(o.text.empty());
        refused += o.rc == CC_ERR_INVALID;
    }
    // The loop accepts any nonzero code; this count demands CC_ERR_INVALID at every position.
    EXPECT_EQ(refused, static_cast<int>(block.text.size()));

    // The block has 120 characters. Cutting 8 leaves 70 whole bytes, still more than the 60 fixed
    // ones, while 90 characters hold only 56 bytes. '0' is not in the alphabet.
    const struct {
        const char* what;
        std::string block;
    } broken[] = {
        {"shortened", block.text.substr(0, block.text.size() - 8)},
        {"one character more", block.text + "y"},
        {"too short for a block", block.text.substr(0, 90)},
        {"empty", ""},
        {"not the alphabet", "0" + block.text.substr(1)},
    };
    for (const auto& b : broken) EXPECT_EQ(open(b.block, bob).rc, CC_ERR_INVALID) << b.what;

    // A well-formed key that is not the recipient's gets as far as the decryption, hence the other
    // error text.
    Outcome wrong = open(block.text, newKey());
    EXPECT_EQ(wrong.rc, CC_ERR_INVALID);
    EXPECT_NE(wrong.error.find("does not open"), std::string::npos) << wrong.error;
    // The block names only its sender. Alice's private key is thus combined with her own public
    // key instead of Bob's, which gives another shared value, so a sender cannot reopen the block
    // this way.
    Outcome self = open(block.text, alice);
    EXPECT_EQ(self.rc, CC_ERR_INVALID);
}

TEST(CryptocCurve25519, KeyArgumentsAreChecked) {
    const std::string alice = newKey(), bob = newKey();
    // A pair whose halves do not belong together.
    std::string mixed = alice.substr(0, 52) + publicHalf(bob);
    // Each half is a good key by itself; only checking that they match can refuse this pair.
    EXPECT_EQ(seal("m", mixed, publicHalf(bob)).rc, CC_ERR_INVALID);
    EXPECT_EQ(seal("m", alice.substr(0, 51), publicHalf(bob)).rc, CC_ERR_INVALID);
    EXPECT_EQ(seal("m", alice, publicHalf(bob).substr(1)).rc, CC_ERR_INVALID);
    EXPECT_EQ(seal("m", alice, "").rc, CC_ERR_INVALID);
    // The all-zero public key (and other small-order points) give no shared value.
    Outcome zero = seal("m", alice, std::string(52, 'y'));
    // 'y' stands for 0, so 52 of them decode to 32 zero bytes.
    EXPECT_EQ(zero.rc, CC_ERR_INVALID);
    EXPECT_NE(zero.error.find("not a usable"), std::string::npos) << zero.error;
    // A null buffer with length 0 is otherwise a size query. Getting CC_ERR_INVALID instead of
    // CC_ERR_SIZE shows that the arguments are checked before the size is answered.
    int64_t len = 0;
    EXPECT_EQ(lib().cc25519Encrypt("m", alice.c_str(), publicHalf(bob).c_str(), nullptr, &len,
                                   CC_FORMAT_HEX),
              CC_ERR_INVALID);
    EXPECT_EQ(lib().cc25519Encrypt(nullptr, alice.c_str(), publicHalf(bob).c_str(), nullptr, &len,
                                   CC_FORMAT_25519),
              CC_ERR_INVALID);
}

TEST(CryptocCurve25519, OpenedBufferAndItems) {
    const std::string alice = newKey(), bob = newKey();
    Outcome block = seal("hello", alice, publicHalf(bob));
    std::vector<char> buffer(block.text.size());
    int64_t len = 10;  // too small: answered with the size needed, nothing written
    EXPECT_EQ(lib().cc25519Decrypt(block.text.c_str(), bob.c_str(), "", buffer.data(), &len,
                                   CC_FORMAT_25519),
              CC_ERR_SIZE);
    // 5 is the length of "hello"; the rest of the record takes 66 bytes.
    EXPECT_EQ(len, 66 + 5);
    // The refused call replaced len with 71, so the real capacity is set again: 65 block bytes
    // make 104 characters, more than the 71 needed.
    len = static_cast<int64_t>(buffer.size());
    ASSERT_EQ(lib().cc25519Decrypt(block.text.c_str(), bob.c_str(), "", buffer.data(), &len,
                                   CC_FORMAT_25519),
              0);
    // The item calls take their length by address, so each one below starts again from this saved
    // value.
    const int64_t used = len;
    const char* text = nullptr;
    int64_t itemLen = used;
    ASSERT_EQ(
        lib().cc25519Get(buffer.data(), CC_25519_ITEM_SENDER, &text, &itemLen, CC_FORMAT_25519), 0);
    EXPECT_EQ(std::string(text), publicHalf(alice));
    itemLen = used;
    EXPECT_EQ(lib().cc25519Get(buffer.data(), 35, &text, &itemLen, CC_FORMAT_25519),
              CC_ERR_INVALID);
    itemLen = used - 1;  // a length that does not cover the record
    EXPECT_EQ(lib().cc25519Get(buffer.data(), CC_25519_ITEM_TEXT, &text, &itemLen, CC_FORMAT_25519),
              CC_ERR_INVALID);
    // The length is ample here, so it is the content that must be refused. There is no terminator
    // anywhere in it either.
    std::vector<char> garbage(200, 'q');
    itemLen = 200;
    EXPECT_EQ(
        lib().cc25519Get(garbage.data(), CC_25519_ITEM_TEXT, &text, &itemLen, CC_FORMAT_25519),
        CC_ERR_INVALID);
    EXPECT_EQ(lib().cc25519Get(nullptr, CC_25519_ITEM_TEXT, &text, &itemLen, CC_FORMAT_25519),
              CC_ERR_INVALID);
}

// --- remainder ------------------------------------------------------------------------------

Outcome remainder(const char* b, const char* e, const char* m) {
    // The numbers are passed on as raw pointers so that a test can hand the library a null one.
    return negotiate(
        [&](char* out, int64_t* len) { return lib().ccGetRemainderFromGEM(b, e, m, out, len); });
}

TEST(CryptocRemainder, MalformedNumbersAreRefused) {
    // Each row spoils one of the three numbers and leaves the other two well formed, so a refusal
    // has a single cause. A third number of zero is refused however many digits it is written
    // with.
    const struct {
        const char *b, *e, *m;
    } bad[] = {
        {"2", "Ah", "Bh"},    {"2h", "A", "Bh"},     {"2h", "Ah", "B"},   {"h", "Ah", "Bh"},
        {"-2h", "Ah", "Bh"},  {"2 h", "Ah", "Bh"},   {"2h", "Ah", "0h"},  {"2h", "Ah", "000h"},
        {"2h", "0xAh", "Bh"}, {nullptr, "Ah", "Bh"}, {"2hh", "Ah", "Bh"},
    };
    for (const auto& c : bad) {
        Outcome o = remainder(c.b, c.e, c.m);
        EXPECT_EQ(o.rc, CC_ERR_INVALID) << (c.b ? c.b : "null") << " " << c.e << " " << c.m;
        EXPECT_FALSE(o.error.empty());
    }
    // 4097 good digits and the suffix: only the length is wrong.
    std::string huge(4097, 'F');
    huge += "h";
    EXPECT_EQ(remainder("2h", huge.c_str(), "Bh").rc, CC_ERR_INVALID);
    // 2 to the power 10 is 1024 = 93 * 11 + 1, so the remainder is 1. The next line wants the same
    // for digits and suffix in the other case.
    EXPECT_EQ(remainder("2h", "Ah", "Bh").text, "1h");
    EXPECT_EQ(remainder("2h", "ah", "bH").text, "1h");
}

// --- RSA ------------------------------------------------------------------------------------

const nlohmann::json& rsaKey(size_t i) {
    return golden().at("rsa").at("keys").at(i);
}

TEST(CryptocRsa, VerificationRefusesEveryChange) {
    const auto& s = golden().at("rsa").at("signatures").at(1);
    const std::string pub = str(rsaKey(s.at("key").get<size_t>()), "public");
    const std::string msg = str(s, "message"), sig = str(s, "signature");
    // The untouched triple must verify first, or the refusals below would prove nothing.
    ASSERT_EQ(lib().ccRSAVerify(pub.c_str(), msg.c_str(), sig.c_str()), 0);

    std::string otherMsg = msg;
    // Swapping between 'A' and 'B' always changes the digit and keeps the text valid hex.
    otherMsg[0] = otherMsg[0] == 'A' ? 'B' : 'A';
    std::string otherSig = sig;
    otherSig[10] = otherSig[10] == 'A' ? 'B' : 'A';
    // The golden file's keys 0 and 1 are each other's counterpart; any other index would wrap
    // around and make at() throw.
    const std::string otherKey = str(rsaKey(1 - s.at("key").get<size_t>()), "public");
    // Cutting two digits removes one whole byte and keeps the hex valid, while one digit more
    // leaves the message with an odd count.
    const struct {
        const char* what;
        std::string pub, msg, sig;
    } cases[] = {
        {"message changed", pub, otherMsg, sig},
        {"signature changed", pub, msg, otherSig},
        {"signature shortened", pub, msg, sig.substr(2)},
        {"other key", otherKey, msg, sig},
        {"signature not hex", pub, msg, "XY" + sig.substr(2)},
        {"message not hex", pub, msg + "1", sig},
        {"key not hex", "Q" + pub.substr(1), msg, sig},
        {"key cut", pub.substr(0, pub.size() - 2), msg, sig},
        {"key with trailing bytes", pub + "00", msg, sig},
        {"private key as public", str(rsaKey(0), "private"), msg, sig},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib().ccRSAVerify(c.pub.c_str(), c.msg.c_str(), c.sig.c_str()), CC_ERR_INVALID)
            << c.what;
        EXPECT_FALSE(std::string(lib().ccGetError()).empty()) << c.what;
    }
}

TEST(CryptocRsa, EncryptionLimitsAndWrongKeys) {
    // OAEP with SHA-256 takes 2 * 32 + 2 bytes of the 128-byte modulus, which leaves 62, or 124
    // hex digits. The cipher text is as long as the modulus, 256 digits.
    const std::string pub = str(rsaKey(1), "public");  // 1024 bits: 62 bytes fit
    Outcome fits = negotiate([&](char* out, int64_t* len) {
        return lib().ccRSAEncrypt(pub.c_str(), std::string(124, 'A').c_str(), out, len);
    });
    EXPECT_EQ(fits.rc, 0) << fits.error;
    EXPECT_EQ(fits.text.size(), 256u);
    // 126 digits are 63 bytes, one too many.
    Outcome tooLong = negotiate([&](char* out, int64_t* len) {
        return lib().ccRSAEncrypt(pub.c_str(), std::string(126, 'A').c_str(), out, len);
    });
    EXPECT_EQ(tooLong.rc, CC_ERR_INVALID);
    EXPECT_NE(tooLong.error.find("62 bytes"), std::string::npos) << tooLong.error;

    // Decrypting with the other key, or a changed cipher text, never gives a plain text.
    Outcome wrong = negotiate([&](char* out, int64_t* len) {
        return lib().ccRSADecrypt(str(rsaKey(0), "private").c_str(), fits.text.c_str(), out, len);
    });
    EXPECT_EQ(wrong.rc, CC_ERR_INVALID);
    std::string changed = fits.text;
    changed[100] = changed[100] == '1' ? '2' : '1';
    Outcome damaged = negotiate([&](char* out, int64_t* len) {
        return lib().ccRSADecrypt(str(rsaKey(1), "private").c_str(), changed.c_str(), out, len);
    });
    EXPECT_EQ(damaged.rc, CC_ERR_INVALID);
    // The key is the right one here, so the refusal comes from the decryption itself and its text
    // can be checked.
    EXPECT_NE(damaged.error.find("does not decrypt"), std::string::npos) << damaged.error;

    Outcome publicAsPrivate = negotiate(
        [&](char* out, int64_t* len) { return lib().ccRSASign(pub.c_str(), "00", out, len); });
    EXPECT_EQ(publicAsPrivate.rc, CC_ERR_INVALID);
    EXPECT_NE(publicAsPrivate.error.find("PKCS#8"), std::string::npos);
}

TEST(CryptocRsa, GeneratedKeysHaveTheDocumentedForms) {
    int64_t privLen = 0, pubLen = 0;
    ASSERT_EQ(lib().ccGenerateRSAKey(1024, nullptr, &privLen, nullptr, &pubLen), CC_ERR_SIZE);
    // One call with null buffers reported both sizes, terminators included.
    std::vector<char> priv(static_cast<size_t>(privLen)), pub(static_cast<size_t>(pubLen));
    ASSERT_EQ(lib().ccGenerateRSAKey(1024, priv.data(), &privLen, pub.data(), &pubLen), 0)
        << lib().ccGetError();
    const std::string privText = priv.data(), pubText = pub.data();
    EXPECT_EQ(privLen, static_cast<int64_t>(privText.size()) + 1);
    // SubjectPublicKeyInfo of rsaEncryption and PKCS#8 start with these DER bytes.
    EXPECT_EQ(pubText.substr(0, 4), "3081");
    EXPECT_NE(pubText.find("06092A864886F70D0101010500"), std::string::npos);
    // 30 82 announces a two-byte length and 30 81 a one-byte length up to 255. These prefixes hold
    // for 1024 bits; a 2048-bit public key would start with 3082 too.
    EXPECT_EQ(privText.substr(0, 4), "3082");
    EXPECT_NE(privText.find("020100300D06092A864886F70D0101010500"), std::string::npos);

    Outcome sig = negotiate([&](char* out, int64_t* len) {
        return lib().ccRSASign(privText.c_str(), "C0FFEE", out, len);
    });
    ASSERT_EQ(sig.rc, 0);
    // Signed as "C0FFEE" and verified as "c0ffee": the signature covers the bytes, not the
    // spelling of the hex.
    EXPECT_EQ(lib().ccRSAVerify(pubText.c_str(), "c0ffee", sig.text.c_str()), 0);
    // The buffers and lengths still fit a 1024-bit key, so only the 512 bits can be the reason for
    // the refusal.
    EXPECT_EQ(lib().ccGenerateRSAKey(512, priv.data(), &privLen, pub.data(), &pubLen),
              CC_ERR_INVALID);
}

}  // namespace
