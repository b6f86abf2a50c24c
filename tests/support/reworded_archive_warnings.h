// libarchive's error texts reworded on demand, for test programs linked with
// reworded_archive_warnings.c: its archive_error_string() stands in front of libarchive's, so that
// a test sees what the code does when a later libarchive words its warnings otherwise.
#pragma once

extern "C" {
// From now on (`on` non-zero) or no longer, the text of a name that does not convert reads
// kRewordedNameWarning.
void kvtest_reword_archive_warnings(int on);
}

inline constexpr const char* kRewordedNameWarning = "The name of this entry does not convert";
