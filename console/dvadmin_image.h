// The console's button images, compiled into the program: each the whole
// reply for its name (header lines, an empty line, a GIF89a picture).
#pragma once

#include <cstdint>

struct DVADMIN_IMAGE {
    const char *name;           // "back.gif"
    uint32_t size;              // bytes of the reply
    const unsigned char *bytes; // the reply
};

// Sorted by name (byte order).
extern const DVADMIN_IMAGE lookup_dvadmin[];
extern const int lookup_dvadmin_size;

// The image of the name, exactly; NULL when there is none.
const DVADMIN_IMAGE *dvadmin_image(const char *name);
