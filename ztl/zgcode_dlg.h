// The ZTL interpreter's dialog, run by zgcode's driver. Every script line's
// parse tree becomes an event by its node type; the event's list runs the
// command and, as a rule, fetches the next line. Errors raise Anomaly-Event,
// which only the Defaults state takes, and the run ends.
#pragma once

#include <array>

#include "utl/utldlg.h"
#include "ztl/zgcomm.h"

// Start has a single row: it takes Start_Event, fetches the first script line and moves on to
// Main. Each row of Main leads back to Main, so nesting of blocks, macros and included scripts is
// not held in the dialog's state but by the command functions. No row leads from Start or Main
// into Defaults; its one row serves an event that neither of the others lists. A command added to
// the language therefore needs a row in Main, not a state of its own.
#define ZGCODE_STATES(X)                                                                           \
    X(Start)                                                                                       \
    X(Main)                                                                                        \
    X(Defaults)

// All but four of these come from node_event, picked by the type of the line's parse tree. The
// other four are set by the code in zgcode.cpp: Start_Event by initialise_the_program,
// End_Of_Script_Event when parse_next_script_line returns 0, Finish_Event when pop_script_position
// finds nothing to restore, and Anomaly_Event on a failure. The names don't always match the node
// types: Literal_Event belongs to DIRECT while a LITERAL node is no command, Include_Event belongs
// to ZTL, and Text_Event serves TEXT, SUBSTITUTE and OPERATOR alike.
#define ZGCODE_EVENTS(X)                                                                           \
    X(Abort_Event)                                                                                 \
    X(Anomaly_Event)                                                                               \
    X(Append_Event)                                                                                \
    X(Call_Event)                                                                                  \
    X(Close_Event)                                                                                 \
    X(Comment_Event)                                                                               \
    X(Copy_Event)                                                                                  \
    X(Define_Event)                                                                                \
    X(Delete_Event)                                                                                \
    X(Echo_Event)                                                                                  \
    X(Else_Event)                                                                                  \
    X(Elsif_Event)                                                                                 \
    X(End_For_Event)                                                                               \
    X(End_Function_Event)                                                                          \
    X(End_If_Event)                                                                                \
    X(End_Macro_Event)                                                                             \
    X(End_New_Event)                                                                               \
    X(End_Of_Script_Event)                                                                         \
    X(End_Template_Event)                                                                          \
    X(End_While_Event)                                                                             \
    X(Finish_Event)                                                                                \
    X(For_Event)                                                                                   \
    X(Function_Event)                                                                              \
    X(If_Event)                                                                                    \
    X(Include_Event)                                                                               \
    X(Javascript_Event)                                                                            \
    X(Last_Event)                                                                                  \
    X(Literal_Event)                                                                               \
    X(Macro_Event)                                                                                 \
    X(Move_Event)                                                                                  \
    X(New_Event)                                                                                   \
    X(Next_Event)                                                                                  \
    X(Output_Event)                                                                                \
    X(Save_Event)                                                                                  \
    X(Sort_Event)                                                                                  \
    X(Start_Event)                                                                                 \
    X(Template_Event)                                                                              \
    X(Text_Event)                                                                                  \
    X(While_Event)                                                                                 \
    X(Xml_Event)

// Each entry pairs the name used in the action lists with the function of namespace zgcode that
// does the work. The functions take no argument and return nothing, so they pass results on only
// through shared run state and the driver's next event. Most wrap a global function of the same
// name and turn a nonzero result into Anomaly_Event. Close_Output_File instead ignores any result,
// Load_Source_Javascript always fails, and Pop_Script_Position tells a negative result
// (Anomaly_Event) from zero (Finish_Event). A new module needs an entry here, its function and a
// place in some row.
#define ZGCODE_MODULES(X)                                                                          \
    X(Get_Next_Script_Line, get_next_script_line)                                                  \
    X(Copy_Line_To_Output, copy_line_to_output)                                                    \
    X(Store_Symbol_Definition, store_symbol_definition)                                            \
    X(Store_Macro_Definition, store_macro_definition)                                              \
    X(Skip_Macro_Body, skip_macro_body)                                                            \
    X(Store_Function_Definition, store_function_definition)                                        \
    X(Skip_Function_Body, skip_function_body)                                                      \
    X(Push_Script_Position, push_script_position)                                                  \
    X(Initialise_Macro_Block, initialise_macro_block)                                              \
    X(Close_Macro_Block, close_macro_block)                                                        \
    X(Pop_Script_Position, pop_script_position)                                                    \
    X(Close_Function_Block, close_function_block)                                                  \
    X(Close_Output_File, close_output_file)                                                        \
    X(Open_File_For_Output, open_file_for_output)                                                  \
    X(Open_File_For_Append, open_file_for_append)                                                  \
    X(Prepare_To_Interpret_Ztl, prepare_to_interpret_ztl)                                          \
    X(Copy_Direct_To_Output, copy_direct_to_output)                                                \
    X(Load_Source_Xml, load_source_xml)                                                            \
    X(Load_Source_Javascript, load_source_javascript)                                              \
    X(Echo_Text_To_Console, echo_text_to_console)                                                  \
    X(Return_Abort_Feedback, return_abort_feedback)                                                \
    X(Terminate_The_Program, terminate_the_program)                                                \
    X(Initialise_New_Block, initialise_new_block)                                                  \
    X(Close_New_Block, close_new_block)                                                            \
    X(Delete_Xml_Item, delete_xml_item)                                                            \
    X(Move_Xml_Item, move_xml_item)                                                                \
    X(Copy_Xml_Item, copy_xml_item)                                                                \
    X(Save_Xml_File, save_xml_file)                                                                \
    X(Sort_Xml_Items, sort_xml_items)                                                              \
    X(Skip_If_Block_If_False, skip_if_block_if_false)                                              \
    X(Skip_Elsif_Block_Always, skip_elsif_block_always)                                            \
    X(Skip_Else_Block_Always, skip_else_block_always)                                              \
    X(Close_If_Block, close_if_block)                                                              \
    X(Initialise_For_Block, initialise_for_block)                                                  \
    X(Iterate_For_Block, iterate_for_block)                                                        \
    X(Initialise_While_Block, initialise_while_block)                                              \
    X(Iterate_While_Block, iterate_while_block)                                                    \
    X(Iterate_For_Or_While_Block, iterate_for_or_while_block)                                      \
    X(Terminate_For_Or_While_Block, terminate_for_or_while_block)                                  \
    X(Push_Template_Control, push_template_control)                                                \
    X(Pop_Template_Control, pop_template_control)                                                  \
    X(Verify_All_Controls_Closed, verify_all_controls_closed)                                      \
    X(Close_Script_File, close_script_file)                                                        \
    X(Return_Anomaly_Feedback, return_anomaly_feedback)

namespace zgcode {

// This has to come before node_event and rows, which are written with the state, event and module
// names from the three lists. The dialog must begin in Start, because the first event of a run is
// Start_Event and no other state has a row for it. The names end up in a zgcode_dlg namespace
// nested in an unnamed one, so each source file that includes this header gets its own copy;
// zgcode.cpp reaches them with a using directive and defines the module functions as statics of
// its own.
DIALOG_DECLARE_FROM(zgcode_dlg, DIALOG_MODULE, "Start", ZGCODE_STATES, ZGCODE_EVENTS,
                    ZGCODE_MODULES)

namespace {
namespace zgcode_dlg {

// Marks a node type that cannot stand as a line by itself. get_next_script_line compares the
// table's entry with this value before it sets the next event, so the marker never reaches the
// driver: the line is reported as an unknown construct and Anomaly_Event is raised. For example, a
// tree of type 0 gives Comment_Event and runs on, while one of type 4 gives -2 and ends the run.
// The value must stay different from every event's number, or a real command would be refused as
// unknown.
constexpr int16_t NOT_A_COMMAND = -2;

// The event of each node type; the types that only occur inside a line
// are no command.
constexpr int16_t node_event[] = {
    Comment_Event,      // COMMENT
    Text_Event,         // TEXT
    Text_Event,         // SUBSTITUTE
    Text_Event,         // OPERATOR
    NOT_A_COMMAND,      // LITERAL
    NOT_A_COMMAND,      // NUMBER
    NOT_A_COMMAND,      // SYMBOL
    NOT_A_COMMAND,      // MEMBER
    Call_Event,         // CALL
    NOT_A_COMMAND,      // OPERAND
    Output_Event,       // OUTPUT
    Append_Event,       // APPEND
    Close_Event,        // CLOSE
    If_Event,           // IF
    Elsif_Event,        // ELSIF
    Else_Event,         // ELSE
    End_If_Event,       // END_IF
    For_Event,          // FOR
    End_For_Event,      // END_FOR
    New_Event,          // NEW
    End_New_Event,      // END_NEW
    Delete_Event,       // DELETE
    Move_Event,         // MOVE
    Copy_Event,         // COPY
    While_Event,        // WHILE
    End_While_Event,    // END_WHILE
    Next_Event,         // NEXT
    Last_Event,         // LAST
    Macro_Event,        // MACRO
    End_Macro_Event,    // END_MACRO
    Function_Event,     // FUNCTION
    End_Function_Event, // END_FUNCTION
    NOT_A_COMMAND,      // RETURN
    Include_Event,      // ZTL
    Literal_Event,      // DIRECT
    Xml_Event,          // XML
    Javascript_Event,   // JAVASCRIPT
    NOT_A_COMMAND,      // SOURCE
    Template_Event,     // TEMPLATE
    End_Template_Event, // END_TEMPLATE
    Echo_Event,         // ECHO
    Abort_Event,        // ABORT
    Define_Event,       // DEFINE
    Save_Event,         // SAVE
    Sort_Event,         // SORT
    NOT_A_COMMAND,      // UNDEFINED
};
// The table is indexed directly with tree->type, and the check made before that lookup lets
// through 0 up to and including NODE_UNDEFINED, hence the + 1: with 46 entries, NODE_UNDEFINED has
// to be 45. A node type added without its entry stops the build here instead of causing a read
// past the end. Only the count is tested, though. Two entries in the wrong order still compile and
// would run the wrong command, so the order must follow the node types' numbers.
static_assert(std::size(node_event) == NODE_UNDEFINED + 1, "one entry per node type");

// A row gives state, event, action list and next state. Get_Next_Script_Line stands last because
// it replaces zg_run.script_root and picks the next event; a failing command raises its event
// first, so the fetch is skipped. Call and Include push the position before entering the new text,
// and their ends pop it before fetching, so reading resumes in the caller. When the outermost
// script ends, the pop finds nothing, raises Finish_Event and no fetch follows. Lists without a
// fetch must end in Terminate_The_Program, since get_external_event supplies no event.
constexpr Row rows[] = {
    {Start, Start_Event, {Get_Next_Script_Line}, Main},

    {Main, Comment_Event, {Get_Next_Script_Line}, Main},
    {Main, Text_Event, {Copy_Line_To_Output, Get_Next_Script_Line}, Main},
    {Main, Define_Event, {Store_Symbol_Definition, Get_Next_Script_Line}, Main},
    {Main, Macro_Event, {Store_Macro_Definition, Skip_Macro_Body, Get_Next_Script_Line}, Main},
    {Main,
     Function_Event,
     {Store_Function_Definition, Skip_Function_Body, Get_Next_Script_Line},
     Main},
    {Main, Call_Event, {Push_Script_Position, Initialise_Macro_Block, Get_Next_Script_Line}, Main},
    {Main, End_Macro_Event, {Close_Macro_Block, Pop_Script_Position, Get_Next_Script_Line}, Main},
    {Main,
     End_Function_Event,
     {Close_Function_Block, Pop_Script_Position, Get_Next_Script_Line},
     Main},
    {Main, Output_Event, {Close_Output_File, Open_File_For_Output, Get_Next_Script_Line}, Main},
    {Main, Append_Event, {Close_Output_File, Open_File_For_Append, Get_Next_Script_Line}, Main},
    {Main, Close_Event, {Close_Output_File, Get_Next_Script_Line}, Main},
    {Main,
     Include_Event,
     {Push_Script_Position, Prepare_To_Interpret_Ztl, Get_Next_Script_Line},
     Main},
    {Main, Literal_Event, {Copy_Direct_To_Output, Get_Next_Script_Line}, Main},
    {Main, Xml_Event, {Load_Source_Xml, Get_Next_Script_Line}, Main},
    {Main, Javascript_Event, {Load_Source_Javascript, Get_Next_Script_Line}, Main},
    {Main, Echo_Event, {Echo_Text_To_Console, Get_Next_Script_Line}, Main},
    {Main, Abort_Event, {Echo_Text_To_Console, Return_Abort_Feedback, Terminate_The_Program}, Main},
    {Main, New_Event, {Initialise_New_Block, Get_Next_Script_Line}, Main},
    {Main, End_New_Event, {Close_New_Block, Get_Next_Script_Line}, Main},
    {Main, Delete_Event, {Delete_Xml_Item, Get_Next_Script_Line}, Main},
    {Main, Move_Event, {Move_Xml_Item, Get_Next_Script_Line}, Main},
    {Main, Copy_Event, {Copy_Xml_Item, Get_Next_Script_Line}, Main},
    {Main, Save_Event, {Save_Xml_File, Get_Next_Script_Line}, Main},
    {Main, Sort_Event, {Sort_Xml_Items, Get_Next_Script_Line}, Main},
    {Main, If_Event, {Skip_If_Block_If_False, Get_Next_Script_Line}, Main},
    {Main, Elsif_Event, {Skip_Elsif_Block_Always, Get_Next_Script_Line}, Main},
    {Main, Else_Event, {Skip_Else_Block_Always, Get_Next_Script_Line}, Main},
    {Main, End_If_Event, {Close_If_Block, Get_Next_Script_Line}, Main},
    {Main, For_Event, {Initialise_For_Block, Get_Next_Script_Line}, Main},
    {Main, End_For_Event, {Iterate_For_Block, Get_Next_Script_Line}, Main},
    {Main, While_Event, {Initialise_While_Block, Get_Next_Script_Line}, Main},
    {Main, End_While_Event, {Iterate_While_Block, Get_Next_Script_Line}, Main},
    {Main, Next_Event, {Iterate_For_Or_While_Block, Get_Next_Script_Line}, Main},
    {Main, Last_Event, {Terminate_For_Or_While_Block, Get_Next_Script_Line}, Main},
    {Main, Template_Event, {Push_Template_Control, Get_Next_Script_Line}, Main},
    {Main, End_Template_Event, {Pop_Template_Control, Get_Next_Script_Line}, Main},
    {Main,
     End_Of_Script_Event,
     {Verify_All_Controls_Closed, Close_Script_File, Pop_Script_Position, Get_Next_Script_Line},
     Main},
    {Main, Finish_Event, {Terminate_The_Program}, Main},

    {Defaults, Anomaly_Event, {Return_Anomaly_Feedback, Terminate_The_Program}, Defaults},
};

// The form of the dialog that start_interpreter hands to execute_dialog. It is derived from rows
// at compile time, which is why rows must itself be constexpr, and a changed row needs no second
// edit here. The name is a reference to the one constant object, so nothing is copied or built
// when a run starts. What changes during a run, such as the next event, is kept in zgcode.cpp's
// driver; the same tables therefore serve one run after another, each begun afresh by
// initialise_the_program with Start_Event.
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace zgcode_dlg
} // namespace
} // namespace zgcode
