// expect: events must be in alphabetical order
#include "utl/utldlg.h"
#define T_STATES(X)  X(After_Init) X(Working) X(Defaults)
// Read_Event stands before Ok_Event on purpose: O sorts before R, so this list breaks the rule the
// expected message names.
#define T_EVENTS(X)  X(Read_Event) X(Ok_Event)
#define T_MODULES(X) X(Do_Work, do_work) X(Stop_It, stop_it)
DIALOG_DECLARE(t_dlg, DIALOG_MODULE, T_STATES, T_EVENTS, T_MODULES)
namespace {
namespace t_dlg {
constexpr Row rows[] = {
    {After_Init, Ok_Event, {Do_Work}, Working},
    {Defaults, Read_Event, {Stop_It}, Defaults},
};
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;
} // namespace t_dlg
} // namespace
static void do_work(void) {}
static void stop_it(void) {}
// Refers to the tables from outside their unnamed namespace, so they count as used.
const STANDALONE_DIALOG *use_tables = &t_dlg::tables;
