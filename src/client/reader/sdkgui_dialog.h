// Opening a window of the embedded "sdkGui" dialog definition for the identity and unlock-code
// dialogs: the texts and values filled in, the active window's input held while it is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

class SdkGuiDialog {
  public:
    // Disables the active window (when there is one) and opens `windowName` of the filled-in
    // definition over it. window() is 0 when it failed: the failure is logged and the active
    // window's input given back.
    SdkGuiDialog(const std::string& windowName, const std::vector<std::string>& values);
    // Closes the window and gives the window that was active its input and the focus back.
    ~SdkGuiDialog();
    SdkGuiDialog(const SdkGuiDialog&) = delete;
    SdkGuiDialog& operator=(const SdkGuiDialog&) = delete;

    int64_t window() const { return window_; }
    int64_t gadget(const std::string& name) const;
    // Front and back colour (0xBBGGRR) of the control `name`.
    void setColours(const std::string& name, uint32_t front, uint32_t back) const;
    // Shows the embedded picture flattened on white in the image control `name`.
    void setPicture(const std::string& name, const std::string& artworkName) const;
    // Measures and places the controls again after their content changed.
    void refresh() const;

  private:
    int64_t dialog_ = 0;
    int64_t window_ = 0;
    int64_t previous_ = -1;
};

}  // namespace kv::client
