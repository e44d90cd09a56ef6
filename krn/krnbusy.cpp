// The delivery order: the agents' queues that a delivery pass visits, in
// the order it visits them.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "krn/krnpriv.h"

namespace {

// A sorted array: it holds the queues with events in flight, a few as a
// rule, and a queue joins and leaves with nearly every event it gets, which
// here costs a search and a short move in memory already in the cache.
struct BUSY_ENTRY {
    uint64_t order;
    QUEUE *queue;
};
std::vector<BUSY_ENTRY> busy;
enum { BUSY_ROOM = 256 };
// Agent queues alive: the index keeps room for every one of them, so that a
// thread that starts waiting can always put its queue back in (see
// make_waiting).
size_t agent_queues = 0;
// While a walk runs: the place of the entry it visits, kept in step as
// entries join before it.
bool walking = false;
size_t walk_place = 0;

size_t busy_place(uint64_t order) {
    auto place = std::lower_bound(
        busy.begin(), busy.end(), order,
        [](const BUSY_ENTRY &entry, uint64_t wanted) { return entry.order < wanted; });
    return static_cast<size_t>(place - busy.begin());
}

// Takes the entry at the place out of the index. During a walk the entry
// is only emptied, and the walk's end takes the empty ones out together: a
// pass that finds thousands of queues done would otherwise move the rest of
// the index once for each.
void leave_at(size_t place) {
    busy[place].queue->listed = false;
    if (walking)
        busy[place].queue = NULL;
    else
        busy.erase(busy.begin() + static_cast<std::ptrdiff_t>(place));
}

// The place of a listed queue's entry: an emptied entry of the same order
// may stand behind it during a walk.
size_t place_of(const QUEUE *queue) {
    size_t place = busy_place(queue->order);
    while (busy[place].queue != queue) place++;
    return place;
}

} // namespace

namespace krn {

void busy_reset(void) {
    busy.clear();
    agent_queues = 0;
    walking = false;
    try {
        busy.reserve(BUSY_ROOM);
    } catch (const std::bad_alloc &) {
        // The index then grows as queues join.
    }
}

void busy_release(void) {
    busy.clear();
    busy.shrink_to_fit();
}

void busy_room_for_one_more(void) {
    if (busy.capacity() <= agent_queues) busy.reserve(2 * agent_queues + 1);
    agent_queues++;
}

void busy_one_less(void) {
    agent_queues--;
}

bool mark_busy(QUEUE *queue) {
    if (queue->listed) return true;
    const size_t place = busy_place(queue->order);
    try {
        busy.insert(busy.begin() + static_cast<std::ptrdiff_t>(place), {queue->order, queue});
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (walking && place <= walk_place) walk_place++;
    queue->listed = true;
    return true;
}

void mark_idle(QUEUE *queue) {
    leave_at(place_of(queue));
}

void visit_busy(bool (*function)(QUEUE *queue)) {
    // The function may fill queues or take them out: an entry that joins
    // behind the walk's place is visited in this walk, one before it in the
    // next (and moves the walk's place on). An entry that leaves stays in
    // place, emptied, until the walk ends.
    walking = true;
    for (walk_place = 0; walk_place < busy.size(); walk_place++) {
        QUEUE *queue = busy[walk_place].queue;
        if (queue == NULL) continue;
        if (queue->cur_events == 0 || !function(queue))
            if (busy[walk_place].queue == queue) leave_at(walk_place);
    }
    busy.erase(std::remove_if(busy.begin(), busy.end(),
                              [](const BUSY_ENTRY &entry) { return entry.queue == NULL; }),
               busy.end());
    walking = false;
}

} // namespace krn
