// The placement that the check and the proof read: a turned barcode's box and quiet zones where
// the drawing puts them.
#include <gtest/gtest.h>

#include "placement.hpp"

namespace labelgen {
namespace {

TEST(Placement, TurnedBarcodeKeepsItsCornerAndTurnsItsQuietZones) {
    // The layout's barcode, 95 modules of U points, its lower-left corner at (X, Y) on the page
    // (the margin included).
    const double M = mm(2);
    const double X = mm(20) + M, Y = mm(15) + M, W = mm(31.35), H = mm(12), U = W / 95;
    struct Case {
        double rotate_deg;  // as the layout writes it
        BoxPt box;          // the bars on the page
        BoxPt quiet_left;   // the 11 modules before the first bar
        BoxPt quiet_right;  // the 7 after the last
    };
    const Case cases[] = {
        {0, {X, Y, X + W, Y + H}, {X - 11 * U, Y, X, Y + H}, {X + W, Y, X + W + 7 * U, Y + H}},
        // Upright: the bars run up the page, the first at the bottom.
        {90, {X, Y, X + H, Y + W}, {X, Y - 11 * U, X + H, Y}, {X, Y + W, X + H, Y + W + 7 * U}},
        // Upside down: the first bar on the right.
        {180, {X, Y, X + W, Y + H}, {X + W, Y, X + W + 11 * U, Y + H}, {X - 7 * U, Y, X, Y + H}},
        // A quarter turn clockwise, 270 once reduced.
        {-90, {X, Y, X + H, Y + W}, {X, Y + W, X + H, Y + W + 11 * U}, {X, Y - 7 * U, X + H, Y}},
    };
    auto expect_box = [](const BoxPt& got, const BoxPt& want) {
        EXPECT_NEAR(got.x0, want.x0, 1e-9);
        EXPECT_NEAR(got.y0, want.y0, 1e-9);
        EXPECT_NEAR(got.x1, want.x1, 1e-9);
        EXPECT_NEAR(got.y1, want.y1, 1e-9);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate_deg);
        BarcodeConfig b;
        b.x_mm = Number(20);
        b.y_mm = Number(15);
        b.width_mm = Number(31.35);
        b.height_mm = Number(12);
        b.rotate_deg = Number(c.rotate_deg);
        const BarcodePlacement p = barcode_placement(b, M);
        expect_box(p.frame.bounds(p.bars()), c.box);
        expect_box(p.frame.bounds(p.quiet_left()), c.quiet_left);
        expect_box(p.frame.bounds(p.quiet_right()), c.quiet_right);
    }
}

// On a printer's dots a turned barcode keeps its corner on the nearest dot across its bars and
// its height; a turn that is not a right angle cannot be put on them and keeps the layout's box.
// The dots run from the top-left corner of a page 60 mm high: 479.53 dots at 203 dpi.
TEST(Placement, BarcodeOnTheDotGrid) {
    const double dot = 72.0 / 203.0;
    const DotGrid grid{dot, mm(60)};
    // 31.35 mm (GS1's 100 %, 2.64 dots a module at 203 dpi) at x 5.37 mm, y 6.11 mm: 42.92 dots
    // from the left, 430.70 from the top.
    const double X = mm(5.37), Y = mm(6.11), W = mm(31.35), H = mm(12);
    const double x_on = 43 * dot, y_on = mm(60) - 431 * dot, w_on = 3 * 95 * dot;
    const struct {
        double rot;
        int module_dots;
        PlacedRect rect;
    } cases[] = {
        {0, 3, {x_on, Y, w_on, H}},
        {90, 3, {X, y_on, w_on, H}},
        {180, 3, {x_on, Y, w_on, H}},
        {270, 3, {X, y_on, w_on, H}},
        {45, 0, {X, Y, W, H}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rot);
        const BarcodePlacement p = place_barcode(X, Y, W, H, c.rot, grid);
        EXPECT_EQ(p.module_dots, c.module_dots);
        EXPECT_EQ(p.cannot_snap(), c.module_dots == 0);
        EXPECT_NEAR(p.rect.x, c.rect.x, 1e-9);
        EXPECT_NEAR(p.rect.y, c.rect.y, 1e-9);
        EXPECT_NEAR(p.rect.width, c.rect.width, 1e-9);
        EXPECT_DOUBLE_EQ(p.rect.height, H);
        EXPECT_DOUBLE_EQ(p.bar_reduction_pt(), c.module_dots ? dot / 4 : 0.0);
        // The frame is the snapped box's.
        const BarcodeFrame f = barcode_frame(p.rect.x, p.rect.y, p.rect.width, H, c.rot);
        EXPECT_DOUBLE_EQ(p.frame.ox, f.ox);
        EXPECT_DOUBLE_EQ(p.frame.oy, f.oy);
    }
    // The nearest dots, one more where they fall below GS1's smallest module and the box does
    // not; none below one dot.
    const struct {
        double module_mm;
        int dots;
    } modules[] = {{0.264, 3}, {0.297, 3}, {0.25, 2}, {0.4, 3}, {0.45, 4}, {0.01, 1}};
    for (const auto& m : modules) {
        SCOPED_TRACE(m.module_mm);
        EXPECT_EQ(place_barcode(0, 0, mm(m.module_mm * 95), H, 0, grid).module_dots, m.dots);
    }
    // Without a resolution, the layout's box.
    const BarcodePlacement plain = place_barcode(X, Y, W, H, 0, DotGrid{});
    EXPECT_FALSE(plain.on_dots());
    EXPECT_FALSE(plain.cannot_snap());
    EXPECT_DOUBLE_EQ(plain.rect.width, W);
}

TEST(Placement, QrSquareOnTheDotGrid) {
    const double dot = 72.0 / 300.0;
    const DotGrid grid{dot, mm(60)};  // 708.66 dots high
    const PlacedRect square{mm(7.77), mm(9.13), mm(20), mm(20)};
    // 25 modules across 20 mm: 9.45 dots each at 300 dpi.
    const QrPlacement p = qr_placement(square, 25, grid);
    EXPECT_EQ(p.module_dots, 9);
    EXPECT_NEAR(p.square.x, 92 * dot, 1e-9);             // 91.77 dots from the left
    EXPECT_NEAR(p.square.y, mm(60) - 601 * dot, 1e-9);  // 600.83 dots from the top
    EXPECT_NEAR(p.square.width, 225 * dot, 1e-9);
    EXPECT_DOUBLE_EQ(p.square.height, p.square.width);
    EXPECT_EQ(qr_placement({0, 0, 1, 1}, 25, grid).module_dots, 1);
    const QrPlacement plain = qr_placement(square, 25, DotGrid{});
    EXPECT_EQ(plain.module_dots, 0);
    EXPECT_DOUBLE_EQ(plain.square.width, square.width);
}

}  // namespace
}  // namespace labelgen
