// Shared pieces of the MIME builder tests: a deterministic environment (clock, zone, random
// numbers, host name, a fake "mimetype" first on PATH), streaming a message into memory, and the
// independent check of a message with Python's email package.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/base64_hex.h"
#include "mime/mime_ids.h"
#include "mime/mime_message.h"
#include "mime/mime_stream.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kvtest {

// Fixed time 2024-03-05 08:07:02 UTC, zone UTC+1 without summer time, a counting random source,
// the host "test.example" and the fake mimetype program.
class MimeEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (std::string(KV_TEST_DATA_DIR) + "/mime/fakes:" + savedPath_).c_str(), 1);
        setenv("TZ", "CET-1", 1);
        tzset();
        rt::setTimeSource([] { return int64_t{1709626022} * 1000000; });
        kv::setMimeRandomSource(
            [n = uint64_t{0}](uint64_t bound) mutable { return (n++ * 7919 + 13) % bound; });
        kv::setMimeHostName("test.example");
        unsetenv("KV_FAKE_MIMETYPE_LOG");
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("TZ");
        tzset();
        rt::setTimeSource(nullptr);
        kv::setMimeRandomSource(nullptr);
        kv::setMimeHostName("");
    }

    TempDir dir_;

  private:
    std::string savedPath_;
};

// The whole stream, asked for in chunks of `chunk` bytes.
inline std::string streamAll(kv::MimeObject& mime, int64_t chunk = 4096) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    for (int64_t n; (n = kv::mimeWrite(buf.data(), chunk, &mime)) > 0;) out.append(buf.data(), n);
    return out;
}

inline std::string built(kv::MailMessage& message, int64_t chunk = 4096) {
    auto mime = kv::mimeCreate(message);
    EXPECT_TRUE(mime);
    return mime ? streamAll(*mime, chunk) : std::string();
}

// Lines for check_email.py.
class Expectations {
  public:
    Expectations& header(const std::string& name, const std::string& value) {
        return add({"header", name, value});
    }
    Expectations& noHeader(const std::string& name) { return add({"noheader", name}); }
    Expectations& text(const std::string& value) { return add({"text", value}); }
    Expectations& html(const std::string& value) { return add({"html", value}); }
    Expectations& htmlDocument(const std::string& holding) { return add({"htmldoc", holding}); }
    Expectations& attachment(const std::string& name, const std::string& data,
                             const std::string& type) {
        return add({"attach", name, data, type});
    }
    Expectations& parts(int count) {
        lines_ += "parts\t" + std::to_string(count) + "\n";
        return *this;
    }
    const std::string& text() const { return lines_; }

  private:
    Expectations& add(const std::vector<std::string>& fields) {
        lines_ += fields[0];
        for (size_t i = 1; i < fields.size(); ++i) lines_ += "\t" + kv::base64Encode(fields[i]);
        lines_ += "\n";
        return *this;
    }
    std::string lines_;
};

// Runs check_email.py on the message; returns its report ("" when everything matched).
inline std::string checkWithPython(const TempDir& dir, const std::string& message,
                                   const Expectations& expect, const std::string& stem = "m") {
    const std::string eml = dir.file(stem + ".eml"), exp = dir.file(stem + ".exp");
    writeFile(eml, message);
    writeFile(exp, expect.text());
    std::string output;
    int status = -1;
    const int rc = rt::runProcessCapture(
        {"/usr/bin/python3", std::string(KV_TEST_DATA_DIR) + "/mime/check_email.py", eml, exp}, "",
        &output, &status);
    if (rc != 0) return "python could not be started";
    if (status != 0 && output.empty()) return "python failed with status " + std::to_string(status);
    return output;
}

// The header section (up to the first empty line), split into lines.
inline std::vector<std::string> headerLines(const std::string& message) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t end; (end = message.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        if (end == pos) break;
        lines.push_back(message.substr(pos, end - pos));
    }
    return lines;
}

}  // namespace kvtest
