// Secrets in memory: passwords, keys, machine codes, one-time keys, identity texts. A SecretText
// overwrites every byte of its buffer, up to the capacity (so a short text kept inside the object
// and the tail of a shortened one go too), before the buffer is reused or given back: on
// destruction, on assignment, on clear(), and in the object a move leaves behind. A copy is a
// secret of its own. Callees read it as a const std::string&; one that copies it into a plain
// std::string wipes that copy itself (wipeText).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Overwrites every byte of the text's buffer and empties it; the buffer stays allocated.
void wipeText(std::string& text) noexcept;

// Overwrites `size` bytes at `data` with zeros, in a way the compiler does not drop.
void wipeMemory(void* data, size_t size) noexcept;

class SecretText {
  public:
    SecretText() = default;
    // Takes the text over; the string handed in is left empty and wiped.
    SecretText(std::string&& text) noexcept;  // NOLINT(google-explicit-constructor)
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText& operator=(std::string&& text) noexcept;
    SecretText& operator=(const std::string& text);
    SecretText& operator=(const char* text) { return *this = std::string(text); }
    ~SecretText() { wipeText(text_); }

    const std::string& str() const noexcept { return text_; }
    operator const std::string&() const noexcept { return text_; }  // NOLINT
    const char* c_str() const noexcept { return text_.c_str(); }
    size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    void clear() noexcept { wipeText(text_); }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }
    friend bool operator==(const SecretText& a, const std::string& b) { return a.text_ == b; }

  private:
    std::string text_;
};

#ifdef KV_TEST_HOOKS
// Called by wipeText with the whole buffer after it was overwritten and before it is emptied, and
// by wipeMemory with the bytes it overwrote (null removes it): a test sees what a wipe leaves
// without reading freed memory.
using WipeObserver = void (*)(std::string_view buffer);
void setWipeObserverForTesting(WipeObserver observer);
#endif

}  // namespace kv
