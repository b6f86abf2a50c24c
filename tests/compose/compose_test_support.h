// Helpers of the Create-and-Send tests: a compose form, a window that records what the work asks
// of it, the frame's boxes recorded, and the stand-in's registrations counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/compose/compose_form.h"
#include "foundation/folders.h"
#include "platform/folder.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/json.h"

namespace kvtest {

// What the work asked of the window.
struct RecordingWindow {
    kv::client::ComposeWindowAccess access;
    int resets = 0;
    int pumps = 0;
    std::vector<int> inputStates;  // every disableInput argument, in order
    std::function<void()> onReset;

    RecordingWindow() {
        access.window = 0;
        access.resetForm = [this] {
            ++resets;
            if (onReset) onReset();
        };
        access.disableInput = [this](int state) { inputStates.push_back(state); };
        access.pumpEvents = [this] { ++pumps; };
    }
};

// The error boxes for library codes, recorded instead of shown.
struct ErrorBoxRecord {
    int64_t code;
    std::string val1, val2;
};
inline std::vector<ErrorBoxRecord> errorBoxes;
inline int gateCalls = 0;
inline std::vector<std::string> infoBoxes;

inline int recordErrorBox(int64_t code, const std::string&, const std::string& val1,
                          const std::string& val2) {
    errorBoxes.push_back({code, val1, val2});
    return 0;
}
inline int passGate() {
    ++gateCalls;
    return 1;
}
inline int recordInfoBox(const std::string& text) {
    infoBoxes.push_back(text);
    return 0;
}
inline void noAdvertisement(const std::string&) {}

// The frame's services with the recorders above installed; the previous table comes back when
// the guard goes.
class RecordedFrame {
  public:
    RecordedFrame() {
        kv::client::FrameServices services = kv::client::defaultFrameServices();
        services.ShowMessageBox = recordErrorBox;
        services.CheckProgramPassword = passGate;
        services.ShowInfoBox = recordInfoBox;
        services.ShowAdWindow = noAdvertisement;
        saved_ = kv::client::installFrameServices(services);
        errorBoxes.clear();
        infoBoxes.clear();
        gateCalls = 0;
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
    }
    ~RecordedFrame() { kv::client::installFrameServices(saved_); }

  private:
    kv::client::FrameServices saved_{};
};

// The boxes and choosers shown since the last clear, as "kind|title|text" lines.
inline std::vector<std::string> shownRequesters() {
    std::vector<std::string> out;
    for (const rt::ShownRequester& r : rt::rtTestShownRequesters())
        out.push_back(r.kind + "|" + r.title + "|" + r.text);
    return out;
}

// A form that passes every check: one recipient, a subject, an HTML body, no attachments.
inline kv::client::ComposeForm validForm(const std::string& to) {
    kv::client::ComposeForm form;
    form.to = to;
    form.subject = "Quarterly figures";
    form.bodyHtml =
        "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=latin1\">"
        "</head><body><p>Hello <b>Bob</b></p></body></html>";
    form.bodyRead = true;
    return form;
}

// The containers (*.kvc) in a folder.
inline std::vector<std::string> containersIn(const std::string& folder) {
    std::vector<std::string> names, found;
    rt::listFolder(folder, &names);
    for (const std::string& n : names)
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".kvc") == 0) found.push_back(n);
    return found;
}

// Number of registrations at the stand-in; -1 when it cannot be asked.
inline int registrations(const StandinProvider& standin) {
    std::string answer;
    if (!standin.admin("GET", "transactions", "", &answer)) return -1;
    rt::JsonDocumentPtr doc = rt::jsonParse(answer);
    return doc && doc->root().isArray() ? int(doc->root().size()) : -1;
}

// Runs a Python `script` on a stored mail as `script EML OUT [EXTRA]` (Python's mail parser, an
// implementation of its own); `out` is its output path, `out`.py the script's. True on exit 0.
inline bool runMailScript(const std::string& script, const std::string& eml, const std::string& out,
                          const std::string& extra = "") {
    const std::string scriptFile = out + ".py";
    std::ofstream(scriptFile) << script;
    std::string command = "/usr/bin/python3 '" + scriptFile + "' '" + eml + "' '" + out + "'";
    if (!extra.empty()) command += " '" + extra + "'";
    return std::system(command.c_str()) == 0;
}

// The first attachment of a stored mail, decoded, written to `out` (Python's mail parser, an
// implementation of its own); false when the mail has none.
inline bool extractMailAttachment(const std::string& eml, const std::string& out,
                                  std::string* fileName = nullptr) {
    const std::string script =
        "import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "for p in m.walk():\n"
        "  if p.get_filename():\n"
        "    open(sys.argv[2],'wb').write(p.get_payload(decode=True))\n"
        "    open(sys.argv[2]+'.name','w').write(p.get_filename())\n"
        "    sys.exit(0)\n"
        "sys.exit(1)\n";
    if (!runMailScript(script, eml, out)) return false;
    if (fileName) *fileName = readFile(out + ".name");
    return true;
}

// The decoded text of the first body part of that type ("text/plain", "text/html") of a stored
// mail, read by Python's mail parser; `out` is a scratch path. False when the mail has none.
inline bool mailBodyPart(const std::string& eml, const std::string& type, const std::string& out,
                         std::string* text) {
    const std::string script =
        "import email,email.policy,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "  if p.get_content_type()==sys.argv[3] and p.get_content_disposition() is None:\n"
        "    open(sys.argv[2],'w',encoding='utf-8').write(p.get_content())\n"
        "    sys.exit(0)\n"
        "sys.exit(1)\n";
    if (!runMailScript(script, eml, out, type)) return false;
    *text = readFile(out);
    return true;
}

// The fixture of the tests against the stand-in: alice's account configured, the frame's boxes
// recorded, English texts, a fresh work folder per test and bob as the recipient.
class ComposeStandinTest : public StandinClientTest {
  protected:
    void SetUp() override {
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        frame_ = std::make_unique<RecordedFrame>();
        configureStandinAccount(*standin_, "alice");
        kv::client::LoadMainLanguage("en");
        kv::client::program().settings.lastSafePosition = "";
        bob_ = standin_->account("bob")->email;
    }
    void TearDown() override { frame_.reset(); }

    std::string work(const std::string& name) const { return work_ + "/" + name; }

    std::string work_, bob_;
    std::unique_ptr<RecordedFrame> frame_;
};

}  // namespace kvtest
