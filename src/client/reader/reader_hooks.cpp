#include "client/reader/reader_hooks.h"

#include "client/app/client_texts.h"
#include "client/app/windows_module.h"

namespace kv::client {

namespace {

void notAvailable(const std::string& what) {
    frameMsgBoxOk(GetMainText(1), what + " is not available in this build.");
}

}  // namespace

void readerReply(const OpenedMessage&, const std::string&, bool, int64_t) {
    notAvailable("Replying");
}

void readerShowIdentity(const OpenedMessage&, int64_t) {
    notAvailable("The identity display");
}

int readerOpenPaymentRequest(const std::string&) {
    notAvailable("The payment-request window");
    return 1;
}

}  // namespace kv::client
