// One application object for a whole test program (window layer and program), on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/Forms.h"

namespace {

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        FApplication = new ui::TApplication;
        FApplication->Initialize();
        FApplication->SetTitle(u"PDF Klemmo");
    }
    void TearDown() override {
        delete FApplication;
        FApplication = nullptr;
    }

private:
    ui::TApplication* FApplication = nullptr;
};

[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
