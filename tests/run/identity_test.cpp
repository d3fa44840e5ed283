/*
 * Checks the global identity strings made from the build stamp, and the static shell calls that
 * stand between the solver and a GUI. One attached shell is shared by the whole process: with none
 * attached the calls return 0 or null. A test that attaches a shell must therefore detach it, or
 * the test that expects none would depend on the order of the tests.
 */
#include "run/identity.h"

#include <gtest/gtest.h>

#include <string>

#include "run/shell.h"

namespace {

TEST(IdentityTest, StringsAreBuiltFromTheBuildStamp) {
    set_version_strings("12:34:56", "Dec 12 2026");
    using namespace identity;
    EXPECT_STREQ(version.text, "6.36s/OSX");
    EXPECT_STREQ(product.text, "Tervane");
    EXPECT_STREQ(name_and_version.text, "Tervane 6.36s");
    EXPECT_STREQ(build_line.text, " OSX  12:34:56  Dec 12 2026");
    EXPECT_STREQ(version_line.text, "Version 6.36s/OSX  12:34:56 Dec 12 2026");
    EXPECT_STREQ(full_version_line.text, "Tervane Version 6.36s/OSX  12:34:56 Dec 12 2026");
    EXPECT_STREQ(script_extension.text, ".pde");
    EXPECT_STREQ(dxf_extension.text, ".dxf");
    // The digit is the index plus 3 at both ends checked: 0 gives .pg3 and 3 gives .pg6.
    EXPECT_STREQ(plot_extension[0].text, ".pg3");
    EXPECT_STREQ(plot_extension[3].text, ".pg6");
    EXPECT_STREQ(log_extension.text, ".log");
    EXPECT_EQ(major_version, 6);
    EXPECT_GT(tagline.length, 0);
    // A second call gives the same strings, not a second "/OSX".
    set_version_strings("12:34:56", "Dec 12 2026");
    EXPECT_STREQ(version.text, "6.36s/OSX");
}

TEST(ShellTest, WithoutAGuiEveryCallIsANoOp) {
    EXPECT_FALSE(shell::attached());
    int argc = 0;
    EXPECT_EQ(shell::gui_start(argc, nullptr), 0);
    EXPECT_EQ(shell::create_job("a.pde", 1), nullptr);
    // Only a non-null address is needed here. No SidePanel lies behind it, so nothing may read
    // through it.
    auto *panel = reinterpret_cast<SidePanel *>(&argc);
    EXPECT_EQ(shell::report(panel, 0, "Stage", "1"), 0);
    EXPECT_EQ(shell::progress(panel), nullptr);
    EXPECT_EQ(shell::statusplot(panel, 0), nullptr);
    shell::editmode(nullptr, 9);
    shell::closeall();
}

TEST(ShellTest, TheShellReceivesTheCallsAndNullObjectsAreNotPassedOn) {
    // Static because a member function of a local struct cannot use an automatic variable of the
    // enclosing function.
    static int reports = 0;
    struct counting_shell : headless_shell {
        int32_t report_int(SidePanel *, int32_t i, const char *label, int32_t) override {
            ++reports;
            return label ? 1 : i;
        }
    } counting;
    shell::attach(&counting);
    EXPECT_TRUE(shell::attached());
    int object = 0;
    auto *panel = reinterpret_cast<SidePanel *>(&object);
    EXPECT_EQ(shell::report_int(panel, 0, "Nodes", 5), 1);
    shell::update_int(panel, 3, 7); // an update is a report without a label
    EXPECT_EQ(reports, 2);
    // The null panel gives 0, where the counting shell would have returned 1 for a label, and the
    // count stays at 2.
    EXPECT_EQ(shell::report_int(nullptr, 0, "Nodes", 5), 0);
    EXPECT_EQ(reports, 2);
    // The shell is a local object, so it must be detached before it goes out of scope.
    shell::attach(nullptr);
}

TEST(ShellTest, FontsExistBeforeTheGui) {
    EXPECT_STREQ(shell::editorfont().family, "Helvetica");
    EXPECT_EQ(shell::editorfont().size, 10);
    EXPECT_EQ(shell::editorfont().weight, 63);
    EXPECT_EQ(shell::statusfont().size, 12);
}

} // namespace
