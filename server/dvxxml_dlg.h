// The ZTL and XML page agent's dialog. A request is decoded and its kind
// decided (Ztl-File-Event, Xml-File-Event, Other-Event); the page is built,
// run and answered in one action list. Not-Found-Event, raised by a module
// that cannot go on, answers 404; Exception-Event follows a module that
// has answered already. Free-Xml-File ends every request.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Have_Request lasts only from the decoding of a request to the choice of its action list: the
// event that decode_wsx_request leaves picks the row. Defaults holds the rows for events that a
// state does not list itself. A missing page, for instance, gives Not_Found_Event in Have_Request,
// which has no such row, so the one under Defaults answers it.
#define DVXXML_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(Expect_Request)                                                                              \
    X(Have_Request)                                                                                \
    X(Defaults)

// kind_of returns four of these: a name without a dot gives Other_Event and so a 403, "a.ztl" that
// is a directory gives Not_Found_Event, and "a.ZTL" is not taken as a script by its extension but
// judged by its first byte. Ok_Event comes from the initialiser, while Request_Event and
// Shutdown_Event are handed to wsx_agent_start.
#define DVXXML_EVENTS(X)                                                                           \
    X(Exception_Event)                                                                             \
    X(Not_Found_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Other_Event)                                                                                 \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Xml_File_Event)                                                                              \
    X(Ztl_File_Event)

// Each row pairs the name used in the action lists with the function that does the work. The order
// within a list matters: Set_Standard_Attributes needs the data item and the resolve_script flag
// left by the load or create step, Process_Xml_File needs the switches made after that, and the
// reply reads the page buffer. Free_Xml_File comes last because the replies still use the call it
// releases.
#define DVXXML_MODULES(X)                                                                          \
    X(Decode_Wsx_Request, decode_wsx_request)                                                      \
    X(Create_Empty_Xml_File, create_empty_xml_file)                                                \
    X(Load_Xml_File, load_xml_file)                                                                \
    X(Set_Standard_Attributes, set_standard_attributes)                                            \
    X(Process_Xml_File, process_xml_file)                                                          \
    X(Reply_Wsx_With_Output, reply_wsx_with_output)                                                \
    X(Reply_Illegal_Access, reply_illegal_access)                                                  \
    X(Reply_Not_Found, reply_not_found)                                                            \
    X(Free_Xml_File, free_xml_file)                                                                \
    X(Terminate_The_Thread, terminate_the_thread)

// This has to precede the rows, which are written with the state, event and module names from the
// three lists.
DIALOG_DECLARE(dvxxml_dlg, MODULE_FN, DVXXML_STATES, DVXXML_EVENTS, DVXXML_MODULES)

namespace {
namespace dvxxml_dlg {

// clang-format off
constexpr Row rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Ok_Event,
        {},
        Expect_Request},

    {Expect_Request, Request_Event,
        {Decode_Wsx_Request},
        Have_Request},

    {Have_Request, Other_Event,
        {Reply_Illegal_Access, Free_Xml_File},
        Expect_Request},
    {Have_Request, Xml_File_Event,
        {Load_Xml_File, Set_Standard_Attributes, Process_Xml_File, Reply_Wsx_With_Output,
         Free_Xml_File},
        Expect_Request},
    {Have_Request, Ztl_File_Event,
        {Create_Empty_Xml_File, Set_Standard_Attributes, Process_Xml_File, Reply_Wsx_With_Output,
         Free_Xml_File},
        Expect_Request},

    {Defaults, Exception_Event,
        {Free_Xml_File},
        Expect_Request},
    {Defaults, Not_Found_Event,
        {Reply_Not_Found, Free_Xml_File},
        Expect_Request},
    {Defaults, Shutdown_Event,
        {Terminate_The_Thread},
        Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvxxml_dlg
} // namespace
