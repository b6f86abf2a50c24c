#include <cstdio>

#include "client/app/client_info.h"
#include "foundation/error_box.h"
#include "foundation/language_tables.h"
#include "foundation/message_texts.h"
#include "foundation/thread_state.h"

int main() {
    kv::currentThreadState().threadName = "main";
    kv::UseClientErrorBox();
    kv::LoadErrorMessages(kv::chooseLanguage(""));
    std::printf("%s\n", kv::client::versionLine().c_str());
    return 0;
}
