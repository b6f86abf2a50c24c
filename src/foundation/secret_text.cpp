/*
 * Overwrites secrets before their buffers are reused or released. The assignments wipe the old
 * value first, because std::string may free or only partly overwrite the old buffer when it takes
 * a new one. Operations that move also wipe the source afterwards.
 */
#include "foundation/secret_text.h"

#include <openssl/crypto.h>

#include <utility>

namespace kv {

#ifdef KV_TEST_HOOKS
namespace {
WipeObserver gWipeObserver = nullptr;
}  // namespace

void setWipeObserverForTesting(WipeObserver observer) {
    gWipeObserver = observer;
}
#endif

void wipeMemory(void* data, size_t size) noexcept {
    if (size != 0) OPENSSL_cleanse(data, size);
#ifdef KV_TEST_HOOKS
    if (gWipeObserver) gWipeObserver(std::string_view(static_cast<const char*>(data), size));
#endif
}

void wipeText(std::string& text) noexcept {
    // Growing to the capacity never reallocates; it makes the whole buffer the text's own, so
    // that what lies beyond the end of the text is overwritten too.
    text.resize(text.capacity());
    // A text of 5 characters in a buffer of 15 has 15 bytes overwritten here.
    OPENSSL_cleanse(text.data(), text.size());
#ifdef KV_TEST_HOOKS
    if (gWipeObserver) gWipeObserver(text);
#endif
    text.clear();
}

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) {
    // A short text lies inside the string object, so moving it copies the characters and may leave
    // them behind in the source.
    wipeText(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipeText(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
    // Without this test, assigning an object to itself would wipe the secret and then copy the
    // emptied text.
    if (this != &other) {
        wipeText(text_);
        text_ = other.text_;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipeText(text_);
        text_ = std::move(other.text_);
        wipeText(other.text_);
    }
    return *this;
}

SecretText& SecretText::operator=(std::string&& text) noexcept {
    wipeText(text_);
    text_ = std::move(text);
    wipeText(text);
    return *this;
}

SecretText& SecretText::operator=(const std::string& text) {
    // str() hands out a reference to text_ itself, so the argument can be the very string about to
    // be wiped.
    if (&text != &text_) {
        wipeText(text_);
        text_ = text;
    }
    return *this;
}

}  // namespace kv
