/*
 * Tests a point against a rectangle, circle or polygon by plain arithmetic on the caller's
 * coordinates, keeping no state between calls.
 */
#include "utl/utlmath.h"

#include <cstddef>

static const char module_name[] = "utlmath";

Bool point_in_rect(const GEO_POINT *point, const GEO_POINT rect[2]) {
    sys_check(point != NULL && rect != NULL);
    return point->x >= rect[0].x && point->x <= rect[1].x && point->y >= rect[0].y &&
           point->y <= rect[1].y;
}

// Left squared: comparing two squares orders distances the same way without a square root.
static double distance_squared(const GEO_POINT &a, const GEO_POINT &b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

Bool point_in_circle(const GEO_POINT *point, const GEO_POINT circle[2]) {
    sys_check(point != NULL && circle != NULL);
    return distance_squared(*point, circle[0]) <= distance_squared(circle[1], circle[0]);
}

Bool point_in_poly(const GEO_POINT *point, const GEO_POINT *poly, int count) {
    sys_check(point != NULL && count >= 0 && (poly != NULL || count == 0));
    const double tx = point->x, ty = point->y;
    bool inside = false;
    // j trails i by one, starting at the last point, so the first pass takes the closing edge; a
    // count of 0 gives FALSE without touching poly.
    for (int i = 0, j = count - 1; i < count; j = i++) {
        const GEO_POINT &from = poly[j], &to = poly[i];
        // Only an edge with its ends on both sides of the point's y can
        // cross the ray.
        if ((from.y >= ty) == (to.y >= ty)) continue;
        const bool from_right = from.x >= tx, to_right = to.x >= tx;
        // Mixed ends need the edge's x at ty: (0,0) to (4,4) with point (1,2) gives 4 - 2 * -4 /
        // -4 = 2, crossed. The y test above rules out a zero divisor.
        if (from_right && to_right)
            inside = !inside;
        else if (from_right != to_right &&
                 to.x - (to.y - ty) * (from.x - to.x) / (from.y - to.y) >= tx)
            inside = !inside;
    }
    return inside ? TRUE : FALSE;
}
