// Linking and unlinking of caller-defined records that begin with RING_LINKS.
#pragma once

#include <cstddef>

#include "utl/utllist.h"

void *node_create(void *after, size_t size);
void node_destroy(void *node);
void *node_relink_after(void *node, void *after);
void *node_relink_before(void *node, void *before);
void *node_unlink(void *node);
void *node_relink(void *left, void *node, void *right);
