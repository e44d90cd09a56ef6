// Points against a rectangle, a circle, a square and a concave polygon; on
// edges and vertices the crossings rule decides as it is written.
#include <gtest/gtest.h>

#include "utl/utlmath.h"

namespace {

struct Case {
    double x, y;
    Bool inside;
};

void expect_cases(const char *shape, Bool (*test)(const GEO_POINT *), const Case *cases,
                  size_t count) {
    for (size_t i = 0; i < count; i++) {
        const GEO_POINT point = {cases[i].x, cases[i].y};
        EXPECT_EQ(test(&point), cases[i].inside)
            << shape << " (" << cases[i].x << ", " << cases[i].y << ")";
    }
}

const GEO_POINT rect[2] = {{2, 3}, {8, 6}};
const GEO_POINT circle[2] = {{5, 5}, {8, 9}}; // radius 5
const GEO_POINT square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// A "U": the notch from x 4 to 6 reaches down to y 4.
const GEO_POINT u_shape[8] = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {4, 4}, {4, 10}, {0, 10}};

TEST(Geometry, Rectangle) {
    const Case cases[] = {
        {5, 4, TRUE},   {2, 3, TRUE},     {8, 6, TRUE},     {2, 6, TRUE},  {5, 3, TRUE},
        {8, 4.5, TRUE}, {1.99, 4, FALSE}, {5, 6.01, FALSE}, {9, 7, FALSE}, {0, 0, FALSE},
    };
    expect_cases(
        "rect", [](const GEO_POINT *p) { return point_in_rect(p, rect); }, cases, std::size(cases));
}

TEST(Geometry, Circle) {
    const Case cases[] = {
        {5, 5, TRUE},      {8, 9, TRUE},  {2, 1, TRUE},  {10, 5, TRUE},
        {5, 10.01, FALSE}, {9, 9, FALSE}, {0, 0, FALSE},
    };
    expect_cases(
        "circle", [](const GEO_POINT *p) { return point_in_circle(p, circle); }, cases,
        std::size(cases));
    // A circle whose edge point is its centre holds that point only.
    const GEO_POINT dot[2] = {{1, 1}, {1, 1}};
    const GEO_POINT centre = {1, 1}, beside = {1, 1.001};
    EXPECT_TRUE(point_in_circle(&centre, dot));
    EXPECT_FALSE(point_in_circle(&beside, dot));
}

TEST(Geometry, Square) {
    const Case cases[] = {
        {5, 5, TRUE},
        {15, 5, FALSE},
        {5, -1, FALSE},
        {-1, 5, FALSE},
        {5, 11, FALSE},
        // Edges: the right and top ones count as inside, the left and bottom
        // ones not, as the ray rule has it.
        {10, 5, TRUE},
        {5, 10, TRUE},
        {0, 5, FALSE},
        {5, 0, FALSE},
        // Vertices: only the top right one is on the inside.
        {10, 10, TRUE},
        {0, 0, FALSE},
        {10, 0, FALSE},
        {0, 10, FALSE},
        {9.999, 0.001, TRUE},
    };
    expect_cases(
        "square", [](const GEO_POINT *p) { return point_in_poly(p, square, 4); }, cases,
        std::size(cases));
}

TEST(Geometry, ConcavePolygon) {
    const Case cases[] = {
        {2, 8, TRUE},
        {8, 8, TRUE},
        {5, 2, TRUE},
        {5, 8, FALSE},
        {5, 4.5, FALSE},
        {5, 3.9, TRUE},
        {11, 8, FALSE},
        {-1, 2, FALSE},
        // The notch's edges: its left wall (x 4) is a right-hand edge of the
        // solid, its right wall (x 6) a left-hand one.
        {4, 8, TRUE},
        {6, 8, FALSE},
    };
    expect_cases(
        "U", [](const GEO_POINT *p) { return point_in_poly(p, u_shape, 8); }, cases,
        std::size(cases));
}

TEST(Geometry, DegeneratePolygons) {
    const GEO_POINT point = {1, 1};
    EXPECT_FALSE(point_in_poly(&point, nullptr, 0));
    const GEO_POINT line[2] = {{0, 0}, {2, 2}};
    EXPECT_FALSE(point_in_poly(&point, line, 2));
    // A triangle given clockwise works as one given anticlockwise.
    const GEO_POINT cw[3] = {{0, 0}, {0, 4}, {4, 0}}, ccw[3] = {{0, 0}, {4, 0}, {0, 4}};
    EXPECT_TRUE(point_in_poly(&point, cw, 3));
    EXPECT_TRUE(point_in_poly(&point, ccw, 3));
}

} // namespace
