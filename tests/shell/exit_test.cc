// The Exit entry: releases what exists, reports it, ends with status 1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <X11/Xutil.h>

#include "harness/gui_harness.h"
#include "shell/shell.h"

using namespace harness;

namespace {

// An 8-bit image over a buffer of the toolkit's allocator, as the screen
// reader and the zoom window make them.
XImage *make_image(unsigned char **buffer, int w, int h)
{
    *buffer = static_cast<unsigned char *>(std::calloc(1, (size_t)(w * h)));
    Display *dpy = display();
    return XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 8, ZPixmap, 0,
                        reinterpret_cast<char *>(*buffer), (unsigned)w, (unsigned)h, 8, 0);
}

struct ExitCase {
    bool screen, magnified, zoom;
    const char *report;
};

// Test names and failures show what was on the screen, not the raw bytes.
void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << (c.screen ? "screen" : "no screen") << (c.magnified ? ", magnified zoom" : "")
        << (c.zoom ? ", zoom" : "");
}

class ExitEntry : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitEntry, ReportsWhatItReleasesAndEndsWithStatus1)
{
    const ExitCase &c = GetParam();
    viewer();
    // The report goes to standard output; the death test matches standard
    // error, so the child sends its output there.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            if (c.screen)
                image = make_image(&display_data, 512, 512);
            if (c.magnified)
                magnified_image = make_image(&zoom_data, 40, 20);
            if (c.zoom)
                subimage = make_image(&sub_sample_sonar, 20, 10);
            fp1 = open("/dev/null", O_RDONLY);
            exit_callback(require("exitButton"), nullptr, nullptr);
        },
        ::testing::ExitedWithCode(1), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    WhatIsShown, ExitEntry,
    ::testing::Values(
        ExitCase{false, false, false, "^$"},
        ExitCase{true, false, false, "^destroyed image and display_data\n$"},
        ExitCase{true, true, true,
                 "^destroyed image and display_data\ndestroyed magnified image\n"
                 "destroyed subimage\n$"},
        ExitCase{true, false, true, "^destroyed image and display_data\ndestroyed subimage\n$"}));

}  // namespace
