// A case of the reader's tests against the stand-in provider: a work folder of its own, the
// frame's services with the program password passed and no advertisement, English texts; the
// frame, the command line and the session are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/client_test_support.h"
#include "platform/folder.h"

namespace kvtest {

class ReaderCase : public StandinClientTest {
  protected:
    void SetUp() override {
        using namespace kv::client;
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        FrameServices services = defaultFrameServices();
        services.CheckProgramPassword = [] { return int(1); };
        services.ShowAdWindow = [](const std::string&) {};
        saved_ = installFrameServices(services);
        LoadMainLanguage("en");
    }
    void TearDown() override {
        using namespace kv::client;
        if (program().session != 0) program().library.kessvoLogout(program().session);
        program().session = 0;
        installFrameServices(saved_);
        commandLineMap().clear();
    }

    // Alice's message to bob (and `recipients`) with `body` and the files named, made by the client
    // program; bob's settings are in place afterwards. The container's path ("" when it was not
    // made).
    std::string messageFromAlice(const std::string& body, const std::vector<std::string>& files,
                                 const std::string& subject = "Ending € Привет",
                                 const std::string& recipients = "bob@example.com") {
        configureStandinAccount(*standin_, "alice");
        std::vector<std::string> args = {"-M",
                                         "-o",
                                         work_ + "/msg.kvc",
                                         "-i",
                                         write("body.html", body),
                                         "-s",
                                         subject,
                                         "-r",
                                         recipients,
                                         "-d",
                                         "3"};
        args.insert(args.end(), files.begin(), files.end());
        const RunResult r = runClient(args, work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        configureStandinAccount(*standin_, "bob");
        return r.status == 0 ? work_ + "/msg.kvc" : "";
    }

    // Writes `content` to `name` in the work folder; its path.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(work_ + "/" + name, std::ios::binary) << content;
        return work_ + "/" + name;
    }

    std::string work_;
    kv::client::FrameServices saved_{};
};

}  // namespace kvtest
