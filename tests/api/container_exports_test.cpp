// Composing and opening containers through the real library's exports, against the stand-in.
#include <algorithm>

#include "api/provider_fixture.h"
#include "platform/json.h"
#include "support/without_proc.h"

namespace kvtest {
namespace {

// The fields of the file list entry whose name is `name` ("index TAB name TAB flags TAB size"
// entries joined by "|"); empty when there is none.
std::vector<std::string> fileEntry(const std::string& list, const std::string& name) {
    // Walks the list entry by entry. A missing "|" is turned into the list's length, so the last
    // entry is handled like the others, and the loop ends once start has passed the end.
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find('|', start), list.size());
        std::vector<std::string> fields;
        size_t f = start;
        // Running up to and including end keeps an empty last field: "1 TAB b TAB" gives "1", "b"
        // and "".
        while (f <= end) {
            // The search may find a tab of a later entry; the limit keeps the field inside this
            // one.
            const size_t tab = std::min(list.find('\t', f), end);
            fields.push_back(list.substr(f, tab - f));
            f = tab + 1;
        }
        // An entry without exactly four fields is passed over, and the first one with the name
        // wins.
        if (fields.size() == 4 && fields[1] == name) return fields;
        start = end + 1;
    }
    // Callers must check the size before they use the index in the first field.
    return {};
}

// The parameter selects UTF-8 (true) or UTF-16 (false) and exists for TEST_P cases alone. The
// TEST_F cases on this fixture must not call GetParam, which GoogleTest refuses outside a
// parameterized test.
class ContainerExportsTest : public ProviderTest, public ::testing::WithParamInterface<bool> {
  protected:
    // A file list with one attachment per path.
    static std::string fileList(const std::vector<std::string>& paths) {
        std::string json = "{";
        // Builds text such as {"a":{},"b":{}}; the comma is added once something follows the
        // opening brace. Paths go in unescaped, so they must hold no quote or backslash.
        for (const std::string& p : paths)
            json += (json.size() > 1 ? "," : "") + ("\"" + p + "\":{}");
        return json + "}";
    }
};

// alice composes for bob with a non-ASCII subject and attachment; bob opens it and reads every
// part back, in UTF-16 and in UTF-8 mode.
TEST_P(ContainerExportsTest, ComposeThenOpenRoundTrip) {
    setUtf8(GetParam());
    // The last character lies outside the basic plane, so it takes a surrogate pair in UTF-16 mode
    // and four bytes in UTF-8 mode.
    const std::string subject = "Rechnung M\xC3\xA4rz \xF0\x9F\x93\x84";
    // The "e" is written as \x65 because a plain "e" after \x9F would be read as another digit of
    // that escape.
    const std::string body =
        "<html><body><p>Gr\xC3\xBC\xC3\x9F\x65 an [USERNAME]</p></body></html>";
    // The literal is split so that the "b" is not taken as a further hex digit of \xBC.
    const std::string attachmentName =
        "\xC3\xBC"
        "bersicht.txt";
    const std::string attachment = file(attachmentName, std::string(5000, 'x') + "\xE4\xB8\xAD");
    const std::string output = dir_.file("out/message.kvc");

    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const int64_t op =
        lib().kessvoComposeVelmo(alice, T(output), T(fileList({attachment})), T(body),
                                 T("bob@example.com"), T(subject), T("Alice"), T(""), 7);
    ASSERT_NE(op, 0) << lastError();
    EXPECT_EQ(lastError(), 0);
    const std::string tids = R(lib().kessvoGetTransactionIds(op));
    ASSERT_FALSE(tids.empty());
    EXPECT_EQ(tids.find('|'), std::string::npos);  // one recipient, one id
    // The first cleanup releases the operation object and the second finds its handle unknown. The
    // container file outlives the object, since bob opens it below.
    EXPECT_EQ(lib().kessvoCleanup(op), 1);
    EXPECT_EQ(lib().kessvoCleanup(op), 0);
    EXPECT_EQ(lastError(), 77);

    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    const int64_t opened = lib().kessvoDecryptContainer(bob, T(output));
    ASSERT_NE(opened, 0) << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(R(lib().kessvoGetTransactionIds(opened)), tids);
    EXPECT_EQ(R(lib().kessvoParseHeader(opened, T("Subject"))), subject);
    EXPECT_EQ(R(lib().kessvoParseHeader(opened, T("no such key"))), "");
    // The placeholder is filled with the name of the account that opens the container, here bob,
    // not with that of the sender.
    EXPECT_EQ(R(lib().kessvoParseBody(opened)),
              "<html><body><p>Gr\xC3\xBC\xC3\x9F\x65 an bob</p></body></html>");
    const std::vector<std::string> entry =
        fileEntry(R(lib().kessvoParseFileList(opened)), attachmentName);
    ASSERT_EQ(entry.size(), 4u);
    const std::string target = dir_.file("out/" + attachmentName);
    // The file is addressed by the index from its list entry and not by name. An index that is not
    // in the list, such as 99 below, fails with 77.
    EXPECT_EQ(lib().kessvoParseExtractFile(opened, std::stoll(entry[0]), T(target)), 1)
        << lastError();
    EXPECT_EQ(readFile(target), readFile(attachment));
    EXPECT_EQ(lib().kessvoParseExtractFile(opened, 99, T(target)), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(lib().kessvoParseSenderAuthenticated(opened), 3);  // alice's identity
    const std::string sender = R(lib().kessvoGetIdentity(opened));
    EXPECT_NE(sender.find(R"("OwnerName":"Alice Example")"), std::string::npos) << sender;

    freeSession(bob);  // releases the opened container with it
    EXPECT_EQ(R(lib().kessvoParseBody(opened)), "");
    EXPECT_EQ(lastError(), 77);
}

INSTANTIATE_TEST_SUITE_P(Modes, ContainerExportsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

TEST_F(ContainerExportsTest, ChatAndPaymentRequestProducts) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    // The attachment is shared by the chat and the payment request; the mail between them is
    // composed with an empty file list.
    const std::string files = fileList({file("note.pdf", "%PDF-1.4\n%%EOF\n")});
    const int64_t chat = lib().kessvoComposeQuillo(alice, T(dir_.file("out/chat.kvc")), T(files),
                                                   T("hi"), T("bob@example.com"), T("chat"), T(""),
                                                   T(""), 2, T("chat-token-1"));
    ASSERT_NE(chat, 0) << lastError();
    const std::string chatTid = R(lib().kessvoGetTransactionIds(chat));
    const std::string chatInfo = adminGet("transactions/" + chatTid);
    EXPECT_NE(chatInfo.find(R"("protocol":"C")"), std::string::npos) << chatInfo;
    EXPECT_NE(chatInfo.find(R"("token":"chat-token-1")"), std::string::npos) << chatInfo;

    // Two recipients give two transaction ids joined by one "|", where a single recipient gives an
    // id without a separator.
    const int64_t mail = lib().kessvoComposeVelmo(alice, T(dir_.file("out/mail.kvc")), T(""),
                                                  T("hi"), T("bob@example.com, carol@example.com"),
                                                  T("mail"), T(""), T(""), 2);
    ASSERT_NE(mail, 0) << lastError();
    const std::string mailTids = R(lib().kessvoGetTransactionIds(mail));
    EXPECT_EQ(std::count(mailTids.begin(), mailTids.end(), '|'), 1) << mailTids;

    const int64_t pay =
        lib().kessvoComposeDunrix(alice, T(dir_.file("out/pay.kvc")), T(files), T("please pay"),
                                  T("bob@example.com"), T("invoice"), T(""), T(""), 14);
    ASSERT_NE(pay, 0) << lastError();
    const std::string payInfo = adminGet("transactions/" + R(lib().kessvoGetTransactionIds(pay)));
    EXPECT_NE(payInfo.find(R"("protocol":"P")"), std::string::npos) << payInfo;
    // A payment request takes one recipient. Here ";" separates the two addresses and further down
    // "," does, and both lists are refused with 79.
    EXPECT_EQ(
        lib().kessvoComposeDunrix(alice, T(dir_.file("out/pay2.kvc")), T(files), T("x"),
                                  T("bob@example.com;carol@example.com"), T("s"), T(""), T(""), 14),
        0);
    EXPECT_EQ(lastError(), 79);
    // The one-recipient rule comes before the session check.
    EXPECT_EQ(lib().kessvoComposeDunrix(0x7654321, T(dir_.file("out/pay3.kvc")), T(""), T("x"),
                                        T("a@example.com,b@example.com"), T("s"), T(""), T(""), 1),
              0);
    EXPECT_EQ(lastError(), 79);
}

// The transaction's communication address: the given sender address, else the reply address
// of this login, else the account's mail address.
TEST_F(ContainerExportsTest, SenderAddressFallsBackToReplyThenAccountAddress) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    // Composes a container with the given sender and reads back the address recorded for its
    // transaction. Each call needs its own file name, or it would write over the container before
    // it.
    auto commAddress = [&](const std::string& name, const std::string& sender) {
        const int64_t op =
            lib().kessvoComposeVelmo(alice, T(dir_.file("out/" + name)), T(""), T("b"),
                                     T("bob@example.com"), T("s"), T(""), T(sender), 1);
        // EXPECT is used because GoogleTest's ASSERT macros return without a value, which a lambda
        // returning a string does not allow.
        EXPECT_NE(op, 0) << lastError();
        const std::string info = adminGet("transactions/" + R(lib().kessvoGetTransactionIds(op)));
        const size_t at = info.find(R"("commAddress":")");
        // The searched text is 15 characters long, so the value starts at + 15 and runs to the
        // next quote. If the member is missing, the whole answer is returned, so the failed
        // comparison prints it.
        return at == std::string::npos ? info
                                       : info.substr(at + 15, info.find('"', at + 15) - at - 15);
    };
    EXPECT_EQ(commAddress("a.kvc", "sender@example.org"), "sender@example.org");
    EXPECT_EQ(lib().kessvoSetReplyAddress(alice, T("alice.reply@example.com")), 1);
    EXPECT_EQ(commAddress("b.kvc", ""), "alice.reply@example.com");
    // Logs out and in again on the same session, so it is the new login and not a new session that
    // drops the reply address.
    EXPECT_EQ(lib().kessvoLogout(alice), 1);
    ASSERT_EQ(lib().kessvoLogin(alice), 1);  // a new login forgets the reply address
    EXPECT_EQ(commAddress("c.kvc", ""), "alice@example.com");
}

TEST_F(ContainerExportsTest, ChatWithoutTokenLeavesItOut) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string files = fileList({file("note.pdf", "%PDF-1.4\n%%EOF\n")});
    const int64_t chat =
        lib().kessvoComposeQuillo(alice, T(dir_.file("out/chat.kvc")), T(files), T("hi"),
                                  T("bob@example.com"), T("chat"), T(""), T(""), 2, T(""));
    ASSERT_NE(chat, 0) << lastError();  // the stand-in refuses an empty "token" member
    // The composition has succeeded at this point, so what is left to show is that a chat without
    // a token is still recorded as a chat.
    const std::string info = adminGet("transactions/" + R(lib().kessvoGetTransactionIds(chat)));
    EXPECT_NE(info.find(R"("protocol":"C")"), std::string::npos) << info;
}

TEST_F(ContainerExportsTest, CompositionFailures) {
    // This session has its user set but is not logged in, which composing refuses with 66.
    const int64_t offline = account("alice");
    EXPECT_EQ(lib().kessvoComposeVelmo(offline, T(dir_.file("out/a.kvc")), T(""), T("b"),
                                       T("bob@example.com"), T("s"), T(""), T(""), 1),
              0);
    EXPECT_EQ(lastError(), 66);
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    // One malformed address fails the whole call with 72; the valid one beside it is not served on
    // its own.
    EXPECT_EQ(
        lib().kessvoComposeVelmo(alice, T(dir_.file("out/a.kvc")), T(""), T("b"),
                                 T("bob@example.com; not-an-address"), T("s"), T(""), T(""), 1),
        0);
    EXPECT_EQ(lastError(), 72);
    // The file list must be a JSON object keyed by path, so a well-formed array is refused too.
    EXPECT_EQ(lib().kessvoComposeVelmo(alice, T(dir_.file("out/a.kvc")), T("[1, 2]"), T("b"),
                                       T("bob@example.com"), T("s"), T(""), T(""), 1),
              0);
    EXPECT_EQ(lastError(), 77);
    // The three failing calls above name the same output path, so this one check covers them all.
    EXPECT_EQ(modeOf(dir_.file("out/a.kvc")), -1);  // no partial container left
}

TEST_F(ContainerExportsTest, ResettingTheUserReleasesOperationObjects) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    std::vector<int64_t> ops;
    for (const char* name : {"out/one.kvc", "out/two.kvc"}) {
        ops.push_back(lib().kessvoComposeVelmo(alice, T(dir_.file(name)), T(""), T("b"),
                                               T("bob@example.com"), T("s"), T(""), T(""), 1));
        ASSERT_NE(ops.back(), 0) << lastError();
    }
    // Sets a different code first, so that the 77 expected below has to come from the cleanup
    // calls.
    lib().kessvoGetUsername(0);  // 64
    const StandinAccount* a = standin().account("alice");
    // Setting the same user with the same password still counts as a reset: both handles are gone
    // afterwards.
    EXPECT_EQ(lib().kessvoSetUser(alice, T("alice"), T(a->password), T("")), 1);
    for (int64_t op : ops) {
        EXPECT_EQ(lib().kessvoCleanup(op), 0);
        EXPECT_EQ(lastError(), 77);
    }
    EXPECT_NE(modeOf(dir_.file("out/one.kvc")), -1);  // the containers stay for the caller
}

TEST_F(ContainerExportsTest, OpeningFailures) {
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    EXPECT_EQ(lib().kessvoDecryptContainer(bob, T(dir_.file("out/missing.kvc"))), 0);
    EXPECT_EQ(lastError(), 60);
    // The file exists and can be read but is no container, which gives 62 where a missing file
    // gives 60.
    EXPECT_EQ(lib().kessvoDecryptContainer(bob, T(file("plain.kvc", "just some text\n"))), 0);
    EXPECT_EQ(lastError(), 62);
    // The file is missing here as well, yet the answer is 66: the login is checked before the
    // file.
    EXPECT_EQ(lib().kessvoDecryptContainer(account("bob"), T(dir_.file("out/missing.kvc"))), 0);
    EXPECT_EQ(lastError(), 66);
}

// Where /proc is not mounted, as root and as an unprivileged user: alice composes over an existing
// container with an attachment for upload (the body, the upload zip and its encrypted copy are
// work files without a name), and bob opens it and extracts the attachment.
class ContainerWithoutProc : public ProviderTest, public ::testing::WithParamInterface<uid_t> {};

TEST_P(ContainerWithoutProc, ComposeAndOpen) {
    const uid_t user = GetParam();
    const std::string attachmentName = "Übersicht Отчёт 报告.txt";
    const std::string text = std::string(300000, 'x') + "€ 😀 שלום";
    const std::string attachment = file(attachmentName, text);
    const std::string output = dir_.file("out/message.kvc");
    // An existing file at the output path makes the composition replace it instead of creating a
    // new one.
    writeFile(output, "an older container");
    const std::string ca = dir_.file("ca.pem");
    // The test's own copy of the CA file lies in the tree handed over below, so the run does not
    // depend on the user's access to the original.
    writeFile(ca, readFile(standin().caFile()));
    // Must follow the preparation of the input files, so that attachment, old container and CA
    // copy are handed over as well.
    handOverTree(dir_.path(), user);

    // The steps report through the returned text, where an empty one means success, and stop at
    // the first failure. Results needed afterwards go through files: the transaction ids are
    // written to out/tids and read back below.
    const ProcFreeRun run = runWithoutProc(user, [&]() -> std::string {
        lib().kessvoSetCACertFile(T(ca));
        const int64_t alice = loggedIn("alice");
        if (alice == 0) return "alice cannot log in: " + std::to_string(lastError());
        const std::string list =
            "{\"" + attachment + "\":{\"upload\":true,\"meta\":[\"Bestellung 17\"]}}";
        const int64_t op =
            lib().kessvoComposeVelmo(alice, T(output), T(list), T("Grüße, [USERNAME]"),
                                     T("bob@example.com"), T("März"), T("Alice"), T(""), 7);
        if (op == 0) return "composing failed with " + std::to_string(lastError());
        writeFile(dir_.file("out/tids"), R(lib().kessvoGetTransactionIds(op)));
        std::string failure;
        const int64_t opened = openedByBob(output, &failure);
        if (opened == 0) return failure;
        if (R(lib().kessvoParseBody(opened)) != "Grüße, bob") return "the body differs";
        const std::vector<std::string> entry =
            fileEntry(R(lib().kessvoParseFileList(opened)), attachmentName);
        // Guards the use of the index below: fileEntry returns an empty list when the attachment
        // is not found.
        if (entry.size() != 4) return "no entry for the attachment";
        if (lib().kessvoParseExtractFile(opened, std::stoll(entry[0]),
                                         T(dir_.file("out/" + attachmentName))) != 1)
            return "extracting failed with " + std::to_string(lastError());
        return "";
    });
    // A run that could not take place is reported as skipped, with its reason, and not as a
    // failure.
    if (run.skipped) GTEST_SKIP() << run.failure;
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(readFile(dir_.file("out/" + attachmentName)), text);
    const rt::JsonDocumentPtr info =
        rt::jsonParse(adminGet("transactions/" + readFile(dir_.file("out/tids"))));
    const rt::JsonValue* upload = info ? info->root().member("upload") : nullptr;
    // The checks below follow pointers into this object, so the test has to stop here if the
    // upload is missing.
    ASSERT_TRUE(upload && upload->isObject());
    // The expected list is parsed and written again, so both sides pass through the same writer
    // and differences in escaping or spacing do not matter. The member's name in the zip is the
    // file's key, a hyphen and the attachment name.
    EXPECT_EQ(rt::jsonWrite(*upload->member("members")),
              rt::jsonWrite(rt::jsonParse("[\"f1-" + attachmentName + "\"]")->root()));
    const rt::JsonValue* f1 = upload->member("files")->member("f1");
    ASSERT_TRUE(f1);
    EXPECT_EQ(rt::jsonWrite(*f1->member("meta")), R"(["Bestellung 17"])");
    // The user's work directory, tmp/kessvo-0 for root, must have no entries left once composing
    // and opening are done.
    EXPECT_EQ(treeOf(dir_.file("tmp/kessvo-" + std::to_string(user))), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Users, ContainerWithoutProc, ::testing::Values(kStayRoot, kNobody),
                         [](const auto& info) { return info.param == 0 ? "Root" : "Nobody"; });

}  // namespace
}  // namespace kvtest
