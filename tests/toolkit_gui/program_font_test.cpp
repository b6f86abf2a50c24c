// The settings' font becomes the default font of the program's gadgets once the windows run.
#include <gtest/gtest.h>

#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/toolkit_windows.h"
#include "platform/gui/fonts.h"
#include "platform_gui/gui_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

class ProgramFont : public kvtest::GuiTest {};

TEST_F(ProgramFont, SettingsFontIsTheSharedLayoutsFont) {
    kvtest::TempDir dir;
    kvtest::ScopedEnv home("HOME", dir.path());
    const FrameServices before = frameServices();
    sharedLayout = GadgetLayout{};
    installToolkitWindows();
    LoadSettings();
    ASSERT_TRUE(rt::rtFontIsValid(sharedLayout.font));
    EXPECT_EQ(rt::rtFontFamily(sharedLayout.font), rt::rtFontResolveFamily("Lucida Grande"));
    EXPECT_EQ(rt::rtFontSize(sharedLayout.font), 11.0);
    // Loaded again, the new font replaces the old one in the layout.
    const int64_t first = sharedLayout.font;
    LoadSettings();
    EXPECT_TRUE(rt::rtFontIsValid(sharedLayout.font));
    EXPECT_NE(sharedLayout.font, first);
    installFrameServices(before);
    sharedLayout = GadgetLayout{};
}

}  // namespace
}  // namespace kv::client
