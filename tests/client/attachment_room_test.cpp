// The chosen files go while the header their parts really give fits the readers' window; a set
// that does not fit is told with box 86 and the count the library found, before anything is
// registered: that many go, and one more is refused with the same count. The tree before the
// header was estimated composed exactly the sets whose real header fits: what it sent, this sends.
#include "client/app/attachment_room.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/compose/create_and_send.h"
#include "compose/compose_test_support.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "support/attachment_shapes.h"
#include "support/header_one_more.h"

namespace kv::client {
namespace {

constexpr int64_t kMaxHeaderBytes = 32767;

std::string jsonText(const std::string& text) {
    rt::JsonValue v;
    v.setString(text);
    return rt::jsonWrite(v);
}

class AttachmentRoom : public kvtest::ComposeStandinTest {
  protected:
    void SetUp() override {
        ComposeStandinTest::SetUp();
        ASSERT_EQ(InitClientDatabase(), 1);
        ASSERT_TRUE(standin_->admin("POST", "enforced", "[]"));
    }
    void TearDown() override {
        EXPECT_TRUE(standin_->admin("POST", "enforced", "[]"));
        ComposeStandinTest::TearDown();
        CloseClientDatabase();
    }

    // `count` files of `shape`, each in a folder of its own.
    std::vector<std::string> files(const kvtest::AttachmentShape& shape, size_t count) {
        const std::string folder = work(std::to_string(++sets_));
        EXPECT_EQ(rt::createFolder(folder, 0700), 0);
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; ++i) {
            const std::string inner = folder + "/" + std::to_string(i);
            EXPECT_EQ(rt::createFolder(inner, 0700), 0);
            paths.push_back(inner + "/" + shape.name(i));
            std::ofstream(paths.back(), std::ios::binary) << shape.content();
        }
        return paths;
    }

    // Create pressed with the form, stored under "stored.kvc"; the error boxes it showed are in
    // kvtest::errorBoxes. The header the container got, "" when none was stored.
    std::string create(const ComposeForm& form) {
        kvtest::errorBoxes.clear();
        rt::rtTestClearAnswers();
        rt::rtTestQueueChooserAnswer({work("stored")});
        kvtest::RecordingWindow window;
        EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
                  ComposeOutcome::Continued);
        rt::rtTestClearAnswers();
        const std::string header = kvtest::containerHeaderText(work("stored.kvc"));
        rt::removeFile(work("stored.kvc"));
        return header;
    }

    // Box 86 was the one box; the count it names that fit.
    size_t refusedFitting(size_t chosen) {
        EXPECT_EQ(kvtest::errorBoxes.size(), 1u);
        if (kvtest::errorBoxes.size() != 1) return 0;
        EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkTooManyAttachments);
        EXPECT_EQ(kvtest::errorBoxes[0].val2, std::to_string(chosen));
        return std::stoul("0" + kvtest::errorBoxes[0].val1);
    }

    size_t sets_ = 0;
};

// For each shape of names 249 files, as many as the client takes at once: short ASCII names go
// (the tree before the estimate sent them; the estimate refused them); of the others the box
// names the count that fits, before anything is registered, and that count is the real one.
TEST_F(AttachmentRoom, TheCountToldIsTheRealOne) {
    for (const kvtest::AttachmentShape& shape : kvtest::attachmentShapes()) {
        SCOPED_TRACE(shape.what);
        ComposeForm form = kvtest::validForm(bob_);
        form.subject = "Квартальный отчёт 第一四半期 €";
        form.attachments = files(shape, kMaxAttachments);
        const int before = kvtest::registrations(*standin_);
        std::string header = create(form);
        size_t fitting = kMaxAttachments;
        if (header.empty()) {
            fitting = refusedFitting(kMaxAttachments);
            RecordProperty(std::string("fitting_") + shape.what, std::to_string(fitting));
            ASSERT_GT(fitting, 0u);
            ASSERT_LT(fitting, kMaxAttachments);
            EXPECT_EQ(kvtest::registrations(*standin_), before);
            form.attachments.resize(fitting);
            header = create(form);
        }
        EXPECT_TRUE(kvtest::errorBoxes.empty()) << kvtest::errorBoxes[0].code;
        ASSERT_FALSE(header.empty());
        EXPECT_LE(static_cast<int64_t>(header.size()), kMaxHeaderBytes);
        EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
        if (fitting == kMaxAttachments) {
            EXPECT_EQ(shape.what, kvtest::attachmentShapes()[0].what);
            continue;
        }
        // One more of them does not fit, by the format, and is refused with the same count.
        EXPECT_GT(kvtest::headerBytesWithOneMore(header), kMaxHeaderBytes);
        form.attachments = files(shape, fitting + 1);
        EXPECT_TRUE(create(form).empty());
        EXPECT_EQ(refusedFitting(fitting + 1), fitting);
        EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
    }
}

// Documents the provider adds to every message take their room too: the box names the count
// that fits with them, that many go, and one more is refused with the same count.
TEST_F(AttachmentRoom, EnforcedDocumentsCountAsTheLibraryFindsThem) {
    std::string documents = "[";
    const kvtest::AttachmentShape document{"document", std::string(190, 'd'), ".txt", 12};
    for (size_t i = 0; i < 12; ++i) {
        if (i > 0) documents += ",";
        documents += R"({"file":)" + jsonText(document.name(i)) + R"(,"text":"agreed terms"})";
    }
    ASSERT_TRUE(standin_->admin("POST", "enforced", documents + "]"));
    const kvtest::AttachmentShape shape{"long names", std::string(60, 'm'), ".dat", 1};
    ComposeForm form = kvtest::validForm(bob_);
    form.attachments = files(shape, 130);
    const int before = kvtest::registrations(*standin_);
    EXPECT_TRUE(create(form).empty());
    const size_t fitting = refusedFitting(130);
    ASSERT_GT(fitting, 10u);
    EXPECT_EQ(kvtest::registrations(*standin_), before);

    form.attachments.resize(fitting);
    const std::string header = create(form);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_LE(static_cast<int64_t>(header.size()), kMaxHeaderBytes);
    EXPECT_NE(header.find("\nFileCount=" + std::to_string(fitting + 13) + "\n"), std::string::npos);
    EXPECT_EQ(kvtest::registrations(*standin_), before + 1);

    form.attachments = files(shape, fitting + 1);
    EXPECT_TRUE(create(form).empty());
    EXPECT_EQ(refusedFitting(fitting + 1), fitting);
    EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
}

}  // namespace
}  // namespace kv::client
