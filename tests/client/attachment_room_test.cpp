// The chosen files are weighed by the header they make before anything is done: the client's
// estimate is never below the header the library really writes, whatever the names; files that
// do not fit are told with box 86 and how many of them do, and that many then go; where the
// library still finds no room (documents the provider adds) the user sees 86 too, never 77.
#include "client/app/attachment_room.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/compose/create_and_send.h"
#include "client/compose/create_container.h"
#include "compose/compose_test_support.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "support/sample_bytes.h"

namespace kv::client {
namespace {

// The header's bytes: everything before the end mark.
int64_t headerBytes(const std::string& container) {
    const std::string bytes = kvtest::readFile(container);
    const size_t mark = bytes.find('\xFF');
    return mark == std::string::npos ? -1 : static_cast<int64_t>(mark);
}

std::string jsonText(const std::string& text) {
    rt::JsonValue v;
    v.setString(text);
    return rt::jsonWrite(v);
}

std::string numbered(const std::string& stem, size_t i, const std::string& ext) {
    char number[24];
    std::snprintf(number, sizeof number, "%03zu", i);
    return stem + number + ext;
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

    std::string file(const std::string& name, const std::string& content) const {
        std::ofstream(work(name), std::ios::binary) << content;
        return work(name);
    }

    std::vector<std::string> files(size_t count, const std::string& stem, const std::string& ext) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; ++i) paths.push_back(file(numbered(stem, i, ext), "x"));
        return paths;
    }

    HeaderRoomRequest roomOf(const ComposeForm& form) const {
        return composeRoomRequest(recipientText(form.to, form.cc), form.subject, form.bodyHtml,
                                  form.attachments);
    }

    // Create pressed with the form, stored under "stored.kvc"; the error boxes it showed.
    ComposeOutcome create(const ComposeForm& form) {
        kvtest::errorBoxes.clear();
        kvtest::gateCalls = 0;
        rt::rtTestClearAnswers();
        rt::rtTestQueueChooserAnswer({work("stored")});
        kvtest::RecordingWindow window;
        const ComposeOutcome outcome = runCreateAndSend(ComposeAction::Create, form, window.access);
        rt::rtTestClearAnswers();
        return outcome;
    }
};

TEST_F(AttachmentRoom, EstimateIsNeverBelowTheHeaderTheLibraryWrites) {
    const struct {
        const char* what;
        std::string name;
    } names[] = {
        {"short ASCII", "f000.dat"},
        {"90 characters", std::string(86, 'q') + ".txt"},
        {"Chinese", "二〇二六年第一四半期売上高詳細分析最終版報告書.docx"},
        {"Cyrillic", "Договор аренды квартиры №12 подписанный.pdf"},
        {"emoji and euro", "😀🎉 Party € budget.TXT"},
        {"right-to-left", "تقرير الربع الأول.csv"},
    };
    const std::vector<std::string> contents = {"", std::string(100, 'a'), kvtest::textOfSize(300),
                                               kvtest::randomBytes(70000)};
    int kind = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        ++kind;
        ComposeForm form = kvtest::validForm(bob_);
        form.cc = "Carol@Example.com; dmitri@example.org";
        form.subject = "Квартальный отчёт 第一四半期 €";
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string folder = std::to_string(kind) + "-" + std::to_string(i);
            ASSERT_EQ(rt::createFolder(work(folder), 0700), 0);
            form.attachments.push_back(file(folder + "/" + n.name, contents[i]));
        }
        CreationRequest request;
        request.subject = form.subject;
        request.recipients = recipientText(form.to, form.cc);
        request.body = form.bodyHtml;
        request.attachmentsJson = attachmentListJson(form.attachments);
        kvtest::RecordingWindow window;
        const std::string made = ComposeCreateKVC(request, window.access);
        ASSERT_FALSE(made.empty()) << (kvtest::errorBoxes.empty() ? 0 : kvtest::errorBoxes[0].code);
        const int64_t real = headerBytes(made);
        rt::removeFile(made);
        ASSERT_GT(real, 0);
        const int64_t estimate = estimatedHeaderBytes(roomOf(form), form.attachments.size());
        EXPECT_GE(estimate, real);
        // Above it by the reserve for what the client cannot know and a few bytes a part: the
        // limit the user is told stays near the real one.
        EXPECT_LE(estimate - real, kHeaderReserve + 48 * int64_t(form.attachments.size()));
        RecordProperty(std::string("header_") + n.what,
                       std::to_string(real) + " estimated " + std::to_string(estimate));
    }
}

// 249 files named f000.dat... either go or are told with 86; 120 files with names of 90
// characters are told with 86 and the count that fits, before the password is asked; that many
// then go, whichever of the files are kept.
TEST_F(AttachmentRoom, FilesThatDoNotFitAreToldWithTheCountThatDoes) {
    const struct {
        const char* what;
        size_t chosen;
        std::string stem, ext;
        bool mayFit;
        size_t atLeast;
    } cases[] = {
        {"249 short names", 249, "f", ".dat", true, 200},
        {"120 names of 90 characters", 120, std::string(83, 'n'), ".txt", false, 90},
        {"120 Chinese names", 120, "季度报告销售数据分析第一季度报告销售数据分析第一季度报告",
         ".xlsx", false, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComposeForm form = kvtest::validForm(bob_);
        form.attachments = files(c.chosen, c.stem, c.ext);
        const int before = kvtest::registrations(*standin_);
        const ComposeOutcome first = create(form);
        for (const auto& box : kvtest::errorBoxes) EXPECT_NE(box.code, kSdkInvalidParameter);
        if (kvtest::errorBoxes.empty() && c.mayFit) {
            RecordProperty(std::string("fitting_") + c.what, "all");
            EXPECT_EQ(first, ComposeOutcome::Continued);
            EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
            continue;
        }
        EXPECT_EQ(first, ComposeOutcome::StoppedEarly);
        ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
        EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkTooManyAttachments);
        EXPECT_EQ(kvtest::errorBoxes[0].val2, std::to_string(c.chosen));
        const size_t fitting = std::stoul(kvtest::errorBoxes[0].val1);
        RecordProperty(std::string("fitting_") + c.what, std::to_string(fitting));
        EXPECT_LT(fitting, c.chosen);
        EXPECT_GE(fitting, c.atLeast);
        EXPECT_EQ(kvtest::gateCalls, 0);
        EXPECT_EQ(kvtest::registrations(*standin_), before);

        // The last ones kept, not the first: any that many fit.
        form.attachments.erase(form.attachments.begin(),
                               form.attachments.end() - static_cast<long>(fitting));
        EXPECT_EQ(create(form), ComposeOutcome::Continued);
        EXPECT_TRUE(kvtest::errorBoxes.empty()) << kvtest::errorBoxes[0].code;
        EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
        EXPECT_GT(headerBytes(work("stored.kvc")), 0);
        rt::removeFile(work("stored.kvc"));
    }
}

// Documents the provider adds to every message take more room than the client keeps for them:
// the library refuses, and the user is told the limit with a count below the files chosen.
TEST_F(AttachmentRoom, TheLibrarysRefusalIsToldAsTheLimit) {
    std::string documents = "[";
    for (int i = 0; i < 12; ++i) {
        if (i > 0) documents += ",";
        documents += R"({"file":)" + jsonText(numbered(std::string(190, 'd'), i, ".txt")) +
                     R"(,"text":"agreed terms"})";
    }
    ASSERT_TRUE(standin_->admin("POST", "enforced", documents + "]"));
    ComposeForm form = kvtest::validForm(bob_);
    form.attachments = files(130, std::string(60, 'm'), ".dat");
    const size_t clientFits = attachmentsThatFit(roomOf(form));
    ASSERT_GT(clientFits, 10u);
    form.attachments.resize(clientFits);
    const int before = kvtest::registrations(*standin_);
    EXPECT_EQ(create(form), ComposeOutcome::Continued);
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkTooManyAttachments);
    EXPECT_EQ(kvtest::errorBoxes[0].val2, std::to_string(clientFits));
    EXPECT_LT(std::stoul(kvtest::errorBoxes[0].val1), clientFits);
    EXPECT_EQ(kvtest::registrations(*standin_), before);
    EXPECT_LT(rt::fileSize(work("stored.kvc")), 0);
}

}  // namespace
}  // namespace kv::client
