// The events the test pages name, numbered as a dialog numbers its own.
#pragma once

#include <cstdint>

namespace formtest_dlg {
enum Event : int16_t {
    Back_Event = 3,
    Delete_Event = 18,
    Help_Event = 30,
    Next_Event = 41,
    Ok_Event = 42,
    Save_Event = 49,
    Undo_Event = 63,
};
} // namespace formtest_dlg
