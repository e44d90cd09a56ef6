// Plane geometry for image maps: is a point in a rectangle, a circle or a
// polygon.
#pragma once

#include "utl/utlsyst.h"

struct GEO_POINT {
    double x;
    double y;
};

// TRUE when the point lies from the first corner (the smaller coordinates)
// to the second, bounds included.
Bool point_in_rect(const GEO_POINT *point, const GEO_POINT rect[2]);
// TRUE when the point is no farther from the centre (circle[0]) than the
// edge point (circle[1]).
Bool point_in_circle(const GEO_POINT *point, const GEO_POINT circle[2]);
// TRUE when the point is inside the polygon of `count` points (closed from
// the last point back to the first) by the crossings test: a ray towards
// increasing x crosses its edges an odd number of times. A vertex at the
// point's y counts as above it, an edge at the point's x as crossed.
Bool point_in_poly(const GEO_POINT *point, const GEO_POINT *poly, int count);
