// The placement that the check and the proof read: a turned barcode's box and quiet zones where
// the drawing puts them.
#include <gtest/gtest.h>

#include "placement.hpp"

namespace labelgen {
namespace {

TEST(Placement, TurnedBarcodeKeepsItsCornerAndTurnsItsQuietZones) {
    constexpr double X = 60, Y = 50, W = 95, H = 30;  // one point per module
    struct Case {
        double rot;
        BoxPt box;          // the bars on the page
        BoxPt quiet_left;   // the 11 modules before the first bar
        BoxPt quiet_right;  // the 7 after the last
    };
    const Case cases[] = {
        {0, {X, Y, X + W, Y + H}, {X - 11, Y, X, Y + H}, {X + W, Y, X + W + 7, Y + H}},
        // Upright: the bars run up the page, the first at the bottom.
        {90, {X, Y, X + H, Y + W}, {X, Y - 11, X + H, Y}, {X, Y + W, X + H, Y + W + 7}},
        // Upside down: the first bar on the right.
        {180, {X, Y, X + W, Y + H}, {X + W, Y, X + W + 11, Y + H}, {X - 7, Y, X, Y + H}},
        {270, {X, Y, X + H, Y + W}, {X, Y + W, X + H, Y + W + 11}, {X, Y - 7, X + H, Y}},
    };
    auto expect_box = [](const BoxPt& got, const BoxPt& want) {
        EXPECT_DOUBLE_EQ(got.x0, want.x0);
        EXPECT_DOUBLE_EQ(got.y0, want.y0);
        EXPECT_DOUBLE_EQ(got.x1, want.x1);
        EXPECT_DOUBLE_EQ(got.y1, want.y1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rot);
        BarcodePlacement p;
        p.rect = {X, Y, W, H};
        p.rot = c.rot;
        p.frame = barcode_frame(X, Y, W, H, c.rot);
        expect_box(p.frame.bounds(p.bars()), c.box);
        expect_box(p.frame.bounds(p.quiet_left()), c.quiet_left);
        expect_box(p.frame.bounds(p.quiet_right()), c.quiet_right);
    }
}

}  // namespace
}  // namespace labelgen
