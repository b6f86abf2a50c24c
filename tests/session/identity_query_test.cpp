// Identity queries for every kind of handle: the built-in identity (0), a session, the sender of
// an opened container (an operation object) and an identity file named by a path text; and
// released handles, which are never read as addresses.
#include "session/identity_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container_opener.h"
#include "container/header_queries.h"
#include "container/open_fixture.h"
#include "foundation/json_access.h"
#include "session/library_globals.h"

namespace kvtest {
namespace {

using kv::lastError;

// The first twelve names stand in the order of the fields in a Certificate line. The last two are
// not part of that line.
const char* const kMembers[] = {
    "UserID",     "PublicKey",    "KeyLength",         "KeyType",     "KeyDate",
    "ProviderID", "ProviderName", "OwnerType",         "OwnerName",   "OwnerOrganisation",
    "AuthLevel",  "VATNumber",    "PublicCertificate", "IdentityHash"};

// The members of an identity JSON; fails the test when it is not 14 strings.
std::map<std::string, std::string> membersOf(const std::string& json) {
    std::map<std::string, std::string> out;
    rt::JsonDocumentPtr document = rt::jsonParse(json);
    EXPECT_TRUE(document) << json;
    // EXPECT does not stop the function, so this return keeps the null document from being used.
    // ASSERT cannot be used in a function that returns a value.
    if (!document) return out;
    EXPECT_EQ(document->root().size(), 14u) << json;
    for (const char* name : kMembers) {
        const rt::JsonValue* value = kv::jsonGetMember(&document->root(), name, rt::kJsonString);
        EXPECT_NE(value, nullptr) << name;
        if (value) out[name] = value->stringValue();
    }
    // Asked for by name as well, so that a leaked private key is reported as such and not just as
    // a wrong member count.
    EXPECT_EQ(document->root().member("PrivateKey"), nullptr);
    return out;
}

// Reads the path text at an address, as the export does in UTF-8 mode; counts its calls.
int pathReads = 0;
std::optional<std::string> readUtf8At(int64_t address) {
    ++pathReads;
    return std::string(reinterpret_cast<const char*>(address));
}

// The number only borrows the text's memory: the string must stay alive and unchanged until the
// query has returned.
int64_t addressOf(const std::string& text) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str()));
}

class IdentityQueryTest : public OpenFixture {
  protected:
    // Presets the last error, so a test can tell a query that sets it from one that leaves it
    // alone.
    std::string query(int64_t handle, int64_t lastErrorBefore = 4711) {
        kv::setLastError(lastErrorBefore);
        return kv::kessvoGetIdentity(handle, &readUtf8At);
    }

    // An operation object holding `header` as a loaded container header.
    kv::OpObj* withHeader(kv::SdkSession* s, const std::string& header) {
        kv::OpObj* op = kv::newOpObj(s);
        op->data.assign(header.begin(), header.end());
        // The 0xFF byte closes the header and is counted in the size, so the offset points just
        // past it. For "Certificate=\n", 13 bytes of text, size and offset are both 14.
        op->data.push_back(0xFF);
        op->dataSize = static_cast<int64_t>(op->data.size());
        op->dataOffset = op->dataSize;
        return op;
    }
};

TEST_F(IdentityQueryTest, BuiltInIdentityForZeroAndForSessionsUsingIt) {
    const std::string builtIn = query(0);
    EXPECT_EQ(lastError(), 0);
    const auto members = membersOf(builtIn);
    kv::SdkIdentity expected;
    // The expected values are parsed from the built-in text itself, so the test follows the key
    // material when that changes.
    ASSERT_EQ(kv::identityFileStringToStruct(expected, kv::getDefaultIdentityText()), 0);
    EXPECT_EQ(members.at("UserID"), "1");
    EXPECT_EQ(members.at("PublicKey"), expected.PublicKey);
    EXPECT_EQ(members.at("PublicCertificate"), expected.PublicCertificate);
    EXPECT_EQ(members.at("IdentityHash"), expected.IdentityHash);
    EXPECT_FALSE(members.at("PublicCertificate").empty());
    EXPECT_FALSE(members.at("IdentityHash").empty());
    // Searches the whole output for the start of the private key, so it would be found in any
    // member, not just under its own name.
    EXPECT_EQ(builtIn.find(expected.PrivateKey.str().substr(0, 32)), std::string::npos);

    kv::SdkSession* s = account("carol");  // user set with the built-in identity
    ASSERT_NE(s, nullptr);
    // The session answers with exactly the text of handle 0. They differ in the last error: handle
    // 0 sets it to 0, a session leaves the 33.
    EXPECT_EQ(query(kv::sessionHandle(s), 33), builtIn);
    EXPECT_EQ(lastError(), 33) << "a session query leaves the last error";

    kv::SdkSession* empty = kv::kvNewSession(standin().url(), standin().providerData(), "", "", "");
    ASSERT_NE(empty, nullptr);
    sessions_.push_back(empty);
    // A session without a user still gives all fourteen members, each of them empty, and not an
    // empty result.
    for (const auto& [name, value] : membersOf(query(kv::sessionHandle(empty))))
        EXPECT_EQ(value, "") << name;
    // Handle 0 and both sessions were recognised as such, so none was taken for the address of a
    // path.
    EXPECT_EQ(pathReads, 0);
}

TEST_F(IdentityQueryTest, SessionWithItsOwnIdentityFile) {
    kv::SdkSession* s = reader("alice");
    ASSERT_NE(s, nullptr);
    const auto members = membersOf(query(kv::sessionHandle(s)));
    EXPECT_EQ(members.at("UserID"), "1001");
    EXPECT_EQ(members.at("OwnerOrganisation"), "Example GmbH");
    EXPECT_EQ(members.at("IdentityHash"), standin().account("alice")->identities[0].identityHash);
    EXPECT_EQ(members.at("PublicCertificate"), s->identity.PublicCertificate);
}

TEST_F(IdentityQueryTest, SenderOfAnOpenedContainer) {
    kv::SdkSession* alice = reader("alice");
    kv::SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string path = compose(alice, "hello.kvc", {}, "<p>Hello Bob</p>", "bob@example.com");
    ASSERT_FALSE(path.empty());
    kv::OpObj* opened = kv::kessvoDecryptContainer(bob, path);
    ASSERT_NE(opened, nullptr) << lastError();

    // Bob opened the container, yet the members are Alice's: an operation object answers with the
    // sender and not with the session it belongs to.
    const auto members = membersOf(query(kv::opObjHandle(opened)));
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(members.at("UserID"), "1001");
    EXPECT_EQ(members.at("OwnerName"), "Alice Example");
    EXPECT_EQ(members.at("VATNumber"), "DE123456789");
    EXPECT_EQ(members.at("AuthLevel"), "3");
    EXPECT_EQ(members.at("PublicKey"), alice->identity.PublicKey);
    // The header's certificate line ends with the VAT number, so these two have no source and stay
    // empty although Alice's own identity has them.
    EXPECT_EQ(members.at("PublicCertificate"), "");
    EXPECT_EQ(members.at("IdentityHash"), "");

    // An object of a composition holds no container.
    kv::OpObj* composed = kv::kvComposeContainer(alice, dir_.file("files/c.kvc"), "", "Hi",
                                                 "bob@example.com", "s", "", "", "", 0, "");
    ASSERT_NE(composed, nullptr) << lastError();
    EXPECT_EQ(query(kv::opObjHandle(composed)), "");
    // No container loaded is 61, in contrast to 99 below for a loaded header without a usable
    // Certificate line.
    EXPECT_EQ(lastError(), 61);
    EXPECT_EQ(pathReads, 0);
}

TEST_F(IdentityQueryTest, CertificateFieldsAreTakenByPosition) {
    kv::SdkSession* s = account("bob");
    ASSERT_NE(s, nullptr);
    // Only "|" separates fields, so the blank, slashes and colons in the date stay in the fifth
    // one. The seven fields that are missing come out empty.
    const std::string five = "Certificate=7|KEY|2048|RSA|2024/01/02 03:04:05\nFileCount=0\n";
    auto members = membersOf(query(kv::opObjHandle(withHeader(s, "Type=velmo\n" + five))));
    EXPECT_EQ(members.at("UserID"), "7");
    EXPECT_EQ(members.at("KeyDate"), "2024/01/02 03:04:05");
    EXPECT_EQ(members.at("ProviderID"), "");
    EXPECT_EQ(members.at("VATNumber"), "");

    // Each value equals its position, so a shift by one shows at once: the first field goes to
    // UserID and the twelfth to VATNumber.
    const std::string thirteen = "Certificate=1|2|3|4|5|6|7|8|9|10|11|12|13\n";
    members = membersOf(query(kv::opObjHandle(withHeader(s, thirteen))));
    EXPECT_EQ(members.at("UserID"), "1");
    EXPECT_EQ(members.at("VATNumber"), "12") << "the thirteenth field is ignored";

    // A value that merely holds "Certificate=" is no Certificate line.
    EXPECT_EQ(query(kv::opObjHandle(withHeader(s, "Subject=Certificate=1|2\nFileCount=0\n"))), "");
    EXPECT_EQ(lastError(), 99);
    // A Certificate line with an empty value counts as none and gives the same code.
    EXPECT_EQ(query(kv::opObjHandle(withHeader(s, "Certificate=\n"))), "");
    EXPECT_EQ(lastError(), 99);

    kv::SdkIdentity untouched;
    untouched.UserID = "5";
    // An empty text returns 0 and changes nothing, so the UserID set before survives.
    EXPECT_EQ(kv::parseIdentityString("", untouched), 0);
    EXPECT_EQ(untouched.UserID, "5");
    untouched.PrivateKey = "secret";
    untouched.IdentityHash = "kept";
    // A text with fields returns 1 and replaces what was there: the private key is cleared
    // although the text has no field for it, while the identity hash is kept.
    EXPECT_EQ(kv::parseIdentityString("9|K", untouched), 1);
    EXPECT_EQ(untouched.UserID, "9");
    EXPECT_EQ(untouched.PrivateKey, "");
    EXPECT_EQ(untouched.IdentityHash, "kept");
}

TEST_F(IdentityQueryTest, IdentityFileNamedByAPathText) {
    const StandinIdentity& bob = standin().account("bob")->identities[0];
    const std::string plain = dir_.file("files/bob.id");
    const std::string sealed = dir_.file("files/bob-sealed.id");
    writeFile(plain, bob.identityText);
    // Saves the same identity in a second file form. Both files must give the same members below.
    ASSERT_EQ(kv::SaveIdentityFile(bob.identityText, sealed, 1), 0);
    // The list holds copies of the two paths that live until the loop ends, so the address taken
    // from each one stays valid during its query.
    for (const std::string& path : {plain, sealed}) {
        const auto members = membersOf(query(addressOf(path)));
        EXPECT_EQ(lastError(), 0) << path;
        EXPECT_EQ(members.at("UserID"), "1002") << path;
        EXPECT_EQ(members.at("IdentityHash"), bob.identityHash) << path;
    }
    const std::string missing = dir_.file("files/missing.id");
    EXPECT_EQ(query(addressOf(missing)), "");
    EXPECT_EQ(lastError(), 65);
    // An empty text still has an address, so it is read as a path and fails with 65. It is not the
    // same as handle 0, which names the built-in identity.
    const std::string blank;
    EXPECT_EQ(query(addressOf(blank)), "");
    EXPECT_EQ(lastError(), 65);
}

TEST_F(IdentityQueryTest, ReleasedHandlesAreRefusedAndNeverReadAsAddresses) {
    kv::SdkSession* s = account("bob");
    ASSERT_NE(s, nullptr);
    kv::OpObj* op = kv::newOpObj(s);
    // Both handles are taken while the objects exist, since nothing may be asked of them after the
    // release.
    const int64_t opHandle = kv::opObjHandle(op);
    const int64_t sessionHandle = kv::sessionHandle(s);
    // A handle of 0 would ask for the built-in identity and would not test a released one.
    ASSERT_NE(opHandle, 0);
    kv::kessvoCleanup(op);
    release(s);
    // The counter is shared by the whole program and the path test raises it, so it starts from
    // zero here.
    pathReads = 0;
    for (const int64_t handle : {opHandle, sessionHandle}) {
        EXPECT_EQ(query(handle), "");
        EXPECT_EQ(lastError(), 77);
        EXPECT_EQ(kv::identityHandleKind(handle), kv::IdentityHandleKind::kReleased);
    }
    // Had a stale handle been treated as an address, the reader would have been called and would
    // have read whatever lies there. The count shows that the refusal came first.
    EXPECT_EQ(pathReads, 0);
}

}  // namespace
}  // namespace kvtest
