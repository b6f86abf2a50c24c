// Tests that open containers against the stand-in provider: private HOME and TMPDIR per test,
// sessions logged in with an account's own identity (or the built-in one), composing through
// the library's composer, and checks on what is left in folders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "container/composer.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "session/standin_fixture.h"
#include "support/sample_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kvtest {

// The entry index of the attachment named `name` in a file list (kessvoParseFileList); 0 when it
// is not there.
inline int indexOf(const std::string& list, const std::string& name) {
    std::vector<std::string> items;
    kv::splitToArray(list, "|", items);
    for (size_t i = 1; i < items.size(); ++i) {
        std::vector<std::string> f;
        kv::splitToArray(items[i], "\t", f);
        if (f.size() > 2 && f[2] == name) return std::stoi(f[1]);
    }
    return 0;
}

class OpenFixture : public StandinSessionTest {
  protected:
    void SetUp() override {
        StandinSessionTest::SetUp();
        for (const char* sub : {"home", "tmp", "files", "out"})
            ASSERT_EQ(rt::createFolder(dir_.file(sub), 0700), 0);
        home_ = std::make_unique<ScopedEnv>("HOME", dir_.file("home"));
        tmp_ = std::make_unique<ScopedEnv>("TMPDIR", dir_.file("tmp"));
        ASSERT_TRUE(standin().admin("POST", "enforced", "[]"));
    }
    void TearDown() override {
        StandinSessionTest::TearDown();
        tmp_.reset();
        home_.reset();
    }

    // A logged-in session: with the account's first identity when it has one, else the
    // built-in identity.
    kv::SdkSession* reader(const std::string& user) {
        const StandinAccount* a = standin().account(user);
        if (!a) return nullptr;
        std::string identity;
        if (!a->identities.empty()) {
            identity = dir_.file(user + ".id");
            writeFile(identity, a->identities[0].identityText);
        }
        kv::SdkSession* s = userSession(user, a->password, identity);
        return s && kv::kessvoLogin(s) == 1 ? s : nullptr;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file("files/" + name);
        writeFile(path, bytes);
        return path;
    }

    // Composes `body` and the files at `paths` into files/<name>; the path, or "" on failure.
    std::string compose(kv::SdkSession* sender, const std::string& name,
                        const std::vector<std::string>& paths, const std::string& body,
                        const std::string& recipients, const std::string& subject = "Subject") {
        rt::JsonDocumentPtr list = rt::jsonNewDocument();
        for (const std::string& p : paths) list->root().putString(p, "");
        const std::string output = dir_.file("files/" + name);
        kv::OpObj* op = kv::kvComposeContainer(sender, output, rt::jsonWrite(list->root()), body,
                                               recipients, subject, "Sender Name", "", "", 0, "");
        EXPECT_NE(op, nullptr) << "compose failed with " << kv::lastError();
        if (!op) return "";
        kv::kessvoCleanup(op);
        return output;
    }

    // The user's private temporary folder of this test (where work folders live).
    std::string privateTemp() const {
        return dir_.file("tmp/kessvo-" + std::to_string(::geteuid()));
    }

    TempDir dir_;
    std::unique_ptr<ScopedEnv> home_;
    std::unique_ptr<ScopedEnv> tmp_;
};

}  // namespace kvtest
