// The readers of the crypto library for outside text: hex and z-base-32 codecs, hex DER keys
// (SubjectPublicKeyInfo, PKCS#8), hex messages, signatures and cipher texts, Curve25519 key and
// block texts. Nothing may crash or leak, every size answer (68) must be honoured by the next
// call, and what decodes must encode back to the same text.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cryptoc.h"
#include "fuzz_input.h"

using kvfuzz::check;

namespace {

// Calls `call` once to learn the size, then with a buffer of it; the text, or nothing.
template <typename Call>
bool textOf(Call call, std::string* out) {
    int64_t len = 0;
    int rc = call(nullptr, &len);
    if (rc != 68) return rc == 0;
    check(len > 0 && len < (int64_t{1} << 26));
    std::vector<char> buffer(static_cast<size_t>(len));
    rc = call(buffer.data(), &len);
    if (rc != 0) return false;
    check(len >= 0 && static_cast<size_t>(len) <= buffer.size());
    out->assign(buffer.data(), std::find(buffer.data(), buffer.data() + buffer.size(), '\0'));
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const int which = data[0] % 5;
    // A key text and a message text, each without zero bytes inside.
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 3);
    const char* key = f[0].c_str();
    const char* message = f[1].c_str();
    const char* third = f[2].c_str();
    std::string out;
    switch (which) {
        case 0: {  // the codecs, both formats
            for (int format : {20, 21}) {
                int64_t len = 0;
                const int rc = ccDecodeBytes(key, format, nullptr, &len);
                if (rc != 68 && rc != 0) continue;
                std::vector<unsigned char> bytes(static_cast<size_t>(std::max<int64_t>(len, 1)));
                len = static_cast<int64_t>(bytes.size());
                if (ccDecodeBytes(key, format, bytes.data(), &len) != 0) continue;
                check(len >= 0 && static_cast<size_t>(len) <= bytes.size());
                std::string text;
                check(textOf(
                    [&](char* o, int64_t* l) {
                        return ccEncodeBytes(bytes.data(), len, format, o, l);
                    },
                    &text));
                check(upper(text) == upper(key));
            }
            break;
        }
        case 1:  // public key readers
            textOf([&](char* o, int64_t* l) { return ccRSAEncrypt(key, message, o, l); }, &out);
            ccRSAVerify(key, message, third);
            break;
        case 2:  // private key readers
            textOf([&](char* o, int64_t* l) { return ccRSASign(key, message, o, l); }, &out);
            textOf([&](char* o, int64_t* l) { return ccRSADecrypt(key, message, o, l); }, &out);
            break;
        case 3:  // hex cipher texts, keys and IVs of the symmetric ciphers
            for (const char* algorithm : {"cbc-aes-256", "ecb-aes-256"})
                textOf(
                    [&](char* o, int64_t* l) {
                        return ccDecryptString(algorithm, message, key, o, l, 1, third);
                    },
                    &out);
            textOf([&](char* o,
                       int64_t* l) { return ccGetRemainderFromGEM(key, message, third, o, l); },
                   &out);
            break;
        case 4: {  // Curve25519 key and block texts
            int64_t len = static_cast<int64_t>(f[1].size()) + 1;
            std::vector<char> buffer(static_cast<size_t>(len) + 1);
            if (cc25519Decrypt(message, key, third, buffer.data(), &len, 21) == 0) {
                const char* text = nullptr;
                int64_t textLen = len;
                cc25519Get(buffer.data(), CC_25519_ITEM_TEXT, &text, &textLen, 21);
            }
            textOf([&](char* o, int64_t* l) { return cc25519Encrypt("m", key, third, o, l, 21); },
                   &out);
            break;
        }
    }
    return 0;
}
