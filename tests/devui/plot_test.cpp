// The line plot's axes, runs broken at missing samples, dots, edges and the logarithmic bottom
// row; the level meter's zones, its peak timing and the fixed table of peak records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/devui.h"
#include "devui/draw.h"
#include "devui/plot.h"
#include "devui/style.h"
#include "devui/widgets.h"

namespace {

string_view sv(const char* s) {
    return sv_cstr(s);
}

class Plot : public widgets::WidgetTest {
protected:
    // The polylines drawn between two vertex counts: each is a run of segments in the line colour.
    struct run {
        std::vector<devui_vec2> points;
    };
    std::vector<run> runs(uint32_t from, uint32_t to, uint32_t colour) const {
        std::vector<run> out;
        bool joined = false;
        for (uint32_t i = from; i < to; i += 6) {
            const devui_vertex& v = g_devui_draw.vertices[i];
            if (v.kind != DEVUI_KIND_SEGMENT || v.colour != colour) continue;
            if (!joined || !(v.flags & DEVUI_SEG_PREV)) out.push_back(run{{devui_vec2{v.seg[0], v.seg[1]}}});
            out.back().points.push_back(devui_vec2{v.seg[2], v.seg[3]});
            joined = (v.flags & DEVUI_SEG_NEXT) != 0;
        }
        return out;
    }
    devui_plot_spec spec() const {
        devui_plot_spec s{};
        s.x = devui_plot_axis{0, 9, 0};
        s.y = devui_plot_axis{0, 1, 0};
        s.first_x = 0;
        s.x_step = 1;
        s.line_width = 1;
        s.line_colour = 0xff00ff00u;
        return s;
    }
    static constexpr devui_rect R{10, 10, 114, 64};  // inner 100 x 50 at (17, 17)
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Skin, Plot, ::testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Skinned") : std::string("Plain");
});

TEST(PlotAxis, ValidityAndLogarithmicRefusals) {
    struct {
        devui_plot_axis axis;
        uint8_t valid;
    } cases[] = {
        {{0, 1, 0}, 1},          {{1, 1, 0}, 0},        {{2, 1, 0}, 0},          {{NAN, 1, 0}, 0},
        {{0, INFINITY, 0}, 0},   {{-1e308, 1e308, 0}, 0},  // the span overflows
        {{0, 10, 1}, 0},         {{-1, 10, 1}, 0},      {{1, 10, 1}, 1},         {{1e-300, 1e300, 1}, 1},
        {{1, 10, 2}, 1},  // 2 is linear
        {{-5, 10, 2}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devui_plot_axis_valid(&c.axis), c.valid) << c.axis.min << ".." << c.axis.max << " log "
                                                          << int(c.axis.logarithmic);
    const devui_plot_axis lg{1, 100, 1};
    EXPECT_DOUBLE_EQ(devui_plot_fraction(&lg, 10), 0.5);
    EXPECT_EQ(devui_plot_fraction(&lg, 0), -INFINITY);
    EXPECT_NEAR(devui_plot_fraction(&lg, 1.0000001), 1e-7 / std::log(100.0), 1e-12);  // log1p near 1
}

TEST_P(Plot, NaNGapsSplitTheLineAndALoneSampleIsADot) {
    const float s[10] = {0.1f, 0.2f, 0.3f, NAN, 0.5f, NAN, 0.7f, 0.8f, 0.9f, 1.0f};
    const devui_plot_spec sp = spec();
    begin_at(0, 0);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_plot(R, s, 10, &sp);
    const std::vector<run> got = runs(before, g_devui_draw.vertex_count, sp.line_colour);
    end();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].points.size(), 3u);
    ASSERT_EQ(got[1].points.size(), 2u);  // the dot: one point twice
    EXPECT_EQ(got[1].points[0].x, got[1].points[1].x);
    EXPECT_EQ(got[1].points[0].y, got[1].points[1].y);
    EXPECT_EQ(got[2].points.size(), 4u);
    // Sample 4 at x 4 of 0..9 in an inner width of 100: 4/9 x 99 + 17 + 0.5.
    EXPECT_FLOAT_EQ(got[1].points[0].x, float(4.0 / 9.0 * 99.0 + 17.0 + 0.5));
}

TEST_P(Plot, ALogarithmicYAxisPutsValuesAtOrBelowZeroOnTheBottomRow) {
    const float s[3] = {10.0f, 0.0f, -3.0f};
    devui_plot_spec sp = spec();
    sp.x = devui_plot_axis{0, 2, 0};
    sp.y = devui_plot_axis{1, 100, 1};
    begin_at(0, 0);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_plot(R, s, 3, &sp);
    const std::vector<run> got = runs(before, g_devui_draw.vertex_count, sp.line_colour);
    end();
    ASSERT_EQ(got.size(), 1u);  // not broken
    ASSERT_EQ(got[0].points.size(), 3u);
    const float bottom = float(49.0 + 17.0 + 0.5);
    EXPECT_FLOAT_EQ(got[0].points[1].y, bottom);
    EXPECT_FLOAT_EQ(got[0].points[2].y, bottom);
    EXPECT_FLOAT_EQ(got[0].points[0].y, float(49.0 * 0.5 + 17.0 + 0.5));
    // A logarithmic value axis with a minimum of 0 is refused: the well only.
    sp.y = devui_plot_axis{0, 100, 1};
    begin_at(0, 0);
    const uint32_t b2 = g_devui_draw.vertex_count;
    devui_plot(R, s, 3, &sp);
    EXPECT_EQ(runs(b2, g_devui_draw.vertex_count, sp.line_colour).size(), 0u);
    end();
}

TEST_P(Plot, SamplesLeftOfTheRangeEnterAtTheLeftSideAndColumnsKeepTwoPoints) {
    std::vector<float> s(1000);
    for (size_t i = 0; i < s.size(); i++) s[i] = float(i % 2);  // every column holds 0 and 1
    devui_plot_spec sp = spec();
    sp.x = devui_plot_axis{500, 999, 0};
    begin_at(0, 0);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_plot(R, s.data(), uint32_t(s.size()), &sp);
    const std::vector<run> got = runs(before, g_devui_draw.vertex_count, sp.line_colour);
    end();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0].points.size(), 2u * 100 + 2);
    EXPECT_GE(got[0].points.size(), 2u * 100);
    // The edge sample 499, just left of x min, starts the line left of the first column's centre.
    EXPECT_LT(got[0].points[0].x, 17.5f);
    EXPECT_GT(got[0].points[0].x, 16.5f);

    // All samples but one left of x min: the line enters at the left side, cut to the limit.
    const float few[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    sp.x = devui_plot_axis{8.5, 20, 0};
    begin_at(0, 0);
    const uint32_t b2 = g_devui_draw.vertex_count;
    devui_plot(R, few, 10, &sp);
    const std::vector<run> entry = runs(b2, g_devui_draw.vertex_count, sp.line_colour);
    end();
    ASSERT_EQ(entry.size(), 1u);
    ASSERT_EQ(entry[0].points.size(), 2u);
    const double limit = (1.5 + 0.5) / 99.0;
    EXPECT_NEAR(entry[0].points[0].x, -limit * 99.0 + 17.5, 1e-3);
    // Moved along the line from sample 8 (fraction -0.5/11.5) to sample 9 (0.5/11.5).
    const double f8 = -0.5 / 11.5, f9 = 0.5 / 11.5;
    const double y8 = 49.0 + 17.5, y9 = 17.5;
    EXPECT_NEAR(entry[0].points[0].y, y8 + (-limit - f8) / (f9 - f8) * (y9 - y8), 1e-3);
}

TEST_P(Plot, AnExhaustedClipDepthDrawsOnlyTheWell) {
    const float s[2] = {0.2f, 0.8f};
    const devui_plot_spec sp = spec();
    begin_at(0, 0);
    const devui_rect nested[DEVUI_CLIP_DEPTH] = {{0, 0, 400, 400}, {5, 5, 390, 390}, {6, 6, 300, 300}, {7, 7, 200, 200}};
    for (const devui_rect& r : nested) devui_clip_begin(r);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_plot(R, s, 2, &sp);
    const uint32_t after = g_devui_draw.vertex_count;
    EXPECT_EQ(runs(before, after, sp.line_colour).size(), 0u);
    EXPECT_GT(after, before);  // the well
    for (uint32_t i = 0; i < DEVUI_CLIP_DEPTH; i++) devui_clip_end();
    end();
}

TEST(MeterSpan, ZonesAtTheirBoundaries) {
    const devui_rect r{0, 0, 10, 600};
    const devui_rect first = meter_span(r, -60.0f, -12.0f);
    EXPECT_EQ(first.h, 480);
    EXPECT_EQ(first.y, 120);
    const devui_rect second = meter_span(r, -12.0f, -11.9f);
    EXPECT_EQ(second.h, 1);  // at least one pixel
    EXPECT_EQ(second.y, 119);
    const devui_rect top = meter_span(r, 0.0f, 0.0f);
    EXPECT_EQ(top.y, 0);
    EXPECT_EQ(top.h, 1);
    const devui_rect wide = meter_span(devui_rect{5, 5, 120, 8}, -30.0f, 0.0f);
    EXPECT_EQ(wide.x, 65);
    EXPECT_EQ(wide.w, 60);
}

TEST_P(Plot, MeterZonesAtMinus12AndMinus11_9) {
    struct {
        float db;
        uint32_t spans;  // background + zones + peak line
    } cases[] = {{-12.0f, 3}, {-11.9f, 4}, {-60.0f, 1}, {0.0f, 5}};
    for (const auto& c : cases) {
        begin_at(0, 0);
        const uint32_t before = g_devui_draw.vertex_count;
        devui_level_meter(sv(("m" + std::to_string(c.db)).c_str()), devui_rect{10, 10, 10, 120},
                          std::pow(10.0f, c.db / 20.0f));
        EXPECT_EQ((g_devui_draw.vertex_count - before) / 6, c.spans) << c.db;
        end();
    }
}

TEST(MeterPeak, HoldsThenFallsWithAFixedDt) {
    // dt of 1/8 s adds up exactly in f32.
    devui_meter_peak p{1, -60.0f, 0.0f, 0};
    devui_meter_step(&p, 0.0f, 0.125f);
    EXPECT_EQ(p.peak, 0.0f);
    for (int i = 0; i < 12; i++) devui_meter_step(&p, -60.0f, 0.125f);
    EXPECT_EQ(p.peak, 0.0f);  // held for 1.5 s (1.5 - 1.5 is not above 0)
    devui_meter_step(&p, -60.0f, 0.125f);
    EXPECT_EQ(p.peak, -2.5f);  // then 20 dB per second
    devui_meter_step(&p, -60.0f, 0.125f);
    EXPECT_EQ(p.peak, -5.0f);
    devui_meter_step(&p, -3.0f, 0.125f);  // at or above the peak: taken at once
    EXPECT_EQ(p.peak, -3.0f);
    EXPECT_EQ(p.hold, 0.0f);
    for (int i = 0; i < 13; i++) devui_meter_step(&p, -4.0f, 0.125f);
    EXPECT_EQ(p.peak, -4.0f);  // never below the current level
}

TEST_P(Plot, The65thMeterShowsNoHeldPeak) {
    begin_at(0, 0);
    for (uint32_t i = 0; i < DEVUI_METERS; i++)
        devui_level_meter(sv(("meter" + std::to_string(i)).c_str()), devui_rect{0, 0, 4, 100}, 0.5f);
    const uint32_t before = g_devui_draw.vertex_count;
    devui_level_meter(sv("one too many"), devui_rect{0, 0, 4, 100}, 0.5f);
    // Background, two zones and the peak at the level: a temporary record holds it for this call
    // only, so the next frame starts again at -60.
    const uint32_t drawn = (g_devui_draw.vertex_count - before) / 6;
    end();
    EXPECT_EQ(drawn, 4u);
    // The next frame: the temporary record does not remember the 0.5 once silence comes.
    begin_at(0, 0);
    for (uint32_t i = 0; i < DEVUI_METERS; i++)
        devui_level_meter(sv(("meter" + std::to_string(i)).c_str()), devui_rect{0, 0, 4, 100}, 0.5f);
    const uint32_t b2 = g_devui_draw.vertex_count;
    devui_level_meter(sv("one too many"), devui_rect{0, 0, 4, 100}, 0.0f);
    EXPECT_EQ((g_devui_draw.vertex_count - b2) / 6, 1u);  // only the background
    end();
    // A meter of the table fed silence keeps its peak line.
    begin_at(0, 0);
    for (uint32_t i = 1; i < DEVUI_METERS; i++)
        devui_level_meter(sv(("meter" + std::to_string(i)).c_str()), devui_rect{0, 0, 4, 100}, 0.5f);
    const uint32_t b3 = g_devui_draw.vertex_count;
    devui_level_meter(sv("meter0"), devui_rect{0, 0, 4, 100}, 0.0f);
    EXPECT_EQ((g_devui_draw.vertex_count - b3) / 6, 2u);  // background and the held peak
    end();
}
