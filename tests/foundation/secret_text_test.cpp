// The self-wiping secret text: every buffer it gives back or leaves behind (destruction,
// assignment, clear, the source of a move, the string it takes over) is overwritten, seen through
// the wipe observer of test builds rather than by reading freed memory.
#include "foundation/secret_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

struct SeenBuffer {
    const char* address;
    std::string bytes;
};

std::vector<SeenBuffer>& seen() {
    static std::vector<SeenBuffer> buffers;
    return buffers;
}

void observe(std::string_view buffer) {
    seen().push_back({buffer.data(), std::string(buffer)});
}

// The last wipe of the buffer at `address`, or null when it was never wiped.
const SeenBuffer* wipeAt(const char* address) {
    for (auto it = seen().rbegin(); it != seen().rend(); ++it)
        if (it->address == address) return &*it;
    return nullptr;
}

// The buffer at `address` was wiped over at least `length` bytes, and nothing but zeros is left.
void expectWiped(const char* address, size_t length) {
    const SeenBuffer* buffer = wipeAt(address);
    ASSERT_NE(buffer, nullptr) << "the buffer was not wiped";
    EXPECT_GE(buffer->bytes.size(), length);
    EXPECT_EQ(buffer->bytes.find_first_not_of('\0'), std::string::npos);
}

// A secret kept inside the object (short) and one on the heap (long).
class SecretTextTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        seen().clear();
        setWipeObserverForTesting(&observe);
    }
    void TearDown() override { setWipeObserverForTesting(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(
    Lengths, SecretTextTest,
    ::testing::Values(std::string("pin 4711"),
                      std::string("correct horse battery staple, said twice")));

TEST_P(SecretTextTest, DestructionWipesTheBuffer) {
    const char* address = nullptr;
    {
        const SecretText secret{std::string(GetParam())};
        EXPECT_EQ(static_cast<const std::string&>(secret), GetParam());
        address = secret.c_str();
    }
    expectWiped(address, GetParam().size());
}

TEST_P(SecretTextTest, AssignmentAndClearWipeWhatWasHeld) {
    SecretText secret{std::string(GetParam())};
    const char* address = secret.c_str();
    secret = std::string("x");
    expectWiped(address, GetParam().size());
    EXPECT_EQ(secret.str(), "x");

    const SecretText other{std::string(GetParam())};
    secret = other;
    address = secret.c_str();
    secret = SecretText{std::string("y")};
    expectWiped(address, GetParam().size());
    EXPECT_EQ(secret.str(), "y");

    secret = other;
    address = secret.c_str();
    secret.clear();
    expectWiped(address, GetParam().size());
    EXPECT_TRUE(secret.empty());
}

TEST_P(SecretTextTest, MovesLeaveNothingBehind) {
    SecretText source{std::string(GetParam())};
    SecretText moved{std::move(source)};
    EXPECT_EQ(moved.str(), GetParam());
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    expectWiped(source.c_str(), 0);

    SecretText target{std::string("an older secret, long enough for the heap")};
    const char* older = target.c_str();
    target = std::move(moved);
    EXPECT_EQ(target.str(), GetParam());
    expectWiped(older, 41);
    expectWiped(moved.c_str(), 0);  // NOLINT(bugprone-use-after-move)

    std::string plain = GetParam();
    const SecretText taken{std::move(plain)};
    EXPECT_EQ(taken.str(), GetParam());
    EXPECT_TRUE(plain.empty());  // NOLINT(bugprone-use-after-move)
    expectWiped(plain.data(), 0);
}

TEST_P(SecretTextTest, WipeTextReachesBeyondTheEndOfAShortenedText) {
    std::string text = GetParam();
    text.resize(2);
    const char* address = text.data();
    wipeText(text);
    EXPECT_TRUE(text.empty());
    expectWiped(address, GetParam().size());
}

}  // namespace
}  // namespace kv
