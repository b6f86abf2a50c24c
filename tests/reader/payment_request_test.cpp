// What the payment-request window takes from a container: the document among the files, the
// creator named in its text, and where a saved copy goes.
#include "client/reader/payment_request.h"

#include <gtest/gtest.h>

#include "client/app/client_texts.h"

namespace kv::client {
namespace {

// Records are split at "|" and their fields at tabs: index, name, size. The first name that ends
// in ".pdf", in any letter case, wins; index 0 with an empty name means no document was found.
TEST(PaymentDocument, FirstPdfBeforeAnyEmptyRecord) {
    const struct {
        const char* fileList;
        int64_t index;
        const char* name;
    } cases[] = {
        {"1\tnotes.txt\t12|2\tinvoice.pdf\t300", 2, "invoice.pdf"},
        {"1\tINVOICE.PDF\t300", 1, "INVOICE.PDF"},
        {"1\ta.pdf\t1|2\tb.pdf\t2", 1, "a.pdf"},
        {"1\tnotes.txt\t12||3\tlate.pdf\t5", 0, ""},  // the walk ends at the empty record
        {"1\tpdf\t1|2\tx.pdf.txt\t2|3\tfolder.pdf/readme\t3", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        const PaymentDocument d = choosePaymentDocument(c.fileList);
        EXPECT_EQ(d.index, c.index) << c.fileList;
        EXPECT_EQ(d.name, c.name) << c.fileList;
    }
}

TEST(PaymentDocument, CreatorAndText) {
    // Seven leading fields, so the kind lands in the eighth, the person's name in the ninth and
    // the company in the tenth.
    const std::string head = "a|b|c|d|e|f|g|";
    EXPECT_EQ(paymentSenderText(head + "person|Ann Lee|Lee & Co|x"), "Lee & Co (Ann Lee)");
    EXPECT_EQ(paymentSenderText(head + "person|Ann Lee|"), "Ann Lee");
    EXPECT_EQ(paymentSenderText(head + "organisation|Ann Lee|Lee & Co"), "Lee & Co");
    // The kind is compared with case: "Person" is not "person", so the company stands alone.
    EXPECT_EQ(paymentSenderText(head + "Person|Ann Lee|Lee & Co"), "Lee & Co");
    EXPECT_EQ(paymentSenderText(""), "");

    LoadMainLanguage("en");
    // 59 characters in all; the text keeps the first 50, so the extension is cut off as well.
    const std::string name = std::string(55, 'n') + ".pdf";
    EXPECT_EQ(paymentRequestText(name, "Lee & Co"),
              "You received\n" + std::string(50, 'n') +
                  "\nThe creator 'Lee & Co' has been authenticated and the message has been "
                  "transmitted securely.");
}

TEST(PaymentDocument, SavedCopyKeepsAnExtension) {
    EXPECT_EQ(paymentSaveTarget("/home/u/copy", "/tmp/x/Invoice.PDF"), "/home/u/copy.PDF");
    EXPECT_EQ(paymentSaveTarget("/home/u/copy.pdf", "/tmp/x/Invoice.PDF"), "/home/u/copy.pdf");
    // Only a dot after the last slash counts: "u.v" is a folder, so ".pdf" is still added.
    EXPECT_EQ(paymentSaveTarget("/home/u.v/copy", "/tmp/x/a.pdf"), "/home/u.v/copy.pdf");
    // The same holds for the source: "x.y" lends no extension.
    EXPECT_EQ(paymentSaveTarget("/home/u/copy", "/tmp/x.y/noext"), "/home/u/copy");
}

}  // namespace
}  // namespace kv::client
