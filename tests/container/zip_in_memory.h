// An archive's bytes in memory as the zip reader reads them (container/zip_directory.h), for the
// tests, the probe and the fuzz target of that reader. A read outside the archive is refused and
// counted: the reader asks only for bytes within size().
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "container/zip_directory.h"

namespace kvtest {

class ZipInMemory final : public kv::ZipBytes {
  public:
    explicit ZipInMemory(const std::string& bytes) : bytes_(bytes) {}
    int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
    bool read(int64_t at, unsigned char* into, size_t length, std::string* why) override {
        if (at < 0 || at > size() || static_cast<int64_t>(length) > size() - at) {
            ++outside_;
            *why = "a read outside the archive";
            return false;
        }
        if (length > 0) std::memcpy(into, bytes_.data() + at, length);
        return true;
    }
    // Reads asked for outside the archive.
    int outside() const { return outside_; }

  private:
    const std::string& bytes_;
    int outside_ = 0;
};

}  // namespace kvtest
